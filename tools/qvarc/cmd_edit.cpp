// qvarc delete (d), comment and paths: changes to an existing archive.
//
//   qvarc delete [-X SPECS] [OPTION...] ARCHIVE SPEC...   the members SPECs match go
//   qvarc comment ARCHIVE [TEXT]                          the archive comment
//   qvarc comment -m SPEC ARCHIVE [TEXT]                  the comment of the members SPEC matches
//   qvarc paths [-o OUTPUT] [-l] ARCHIVE OLD NEW          stored directories OLD become NEW
//
// SPECs are matched against the stored member names ("DOCS\*.TXT"; a name without a wildcard
// only in its own directory). Without TEXT the comment is read from standard input; an empty
// TEXT removes it. Every command leaves the archive as it was when it fails.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "commands.h"

namespace qvarc {
namespace {

// What a result of an edit means for the archive, in the words of the command line; then the
// code itself through ReportResult (exit status 0, or 3 for a failure).
int Report(const char* archive, ResultCode result, const char* nothingText) {
    const char* text = nullptr;
    switch (result) {
        case QV_OK:
            return 0;
        case QV_E_NOTHING:
            text = nothingText;
            break;
        case QV_E_ACCESS_MODE:
            text = "the archive cannot be opened for writing";
            break;
        case QV_E_UNCHANGEABLE:
            text =
                "multi-volume sets, Zip64 archives, archives with data in front that their "
                "offsets do not count and archives of other kinds are not changed";
            break;
        case QV_E_TOO_MANY:
            text = "more than 65535 members would stay";
            break;
        case QV_E_TOO_LONG:
            text = "too long: a comment, specification or stored name passes its limit";
            break;
        case QV_E_NO_DIRECTORY:
        case QV_E_EOF:
            text = "the archive is damaged (its directory or a member's header is not valid)";
            break;
        case QV_E_WRITE:
        case QV_E_FILE:
            text = "a file could not be read, written or replaced (the archive is as it was)";
            break;
        case QV_E_BAD_NAME: {
            std::error_code ec;
            if (!std::filesystem::exists(archive, ec)) return ReportOpenFailure(archive, result);
            text = "the archive is missing or empty";
            break;
        }
        case QV_E_CANCELLED:
            text = "cancelled (the archive is as it was)";
            break;
        default:
            break;
    }
    if (text) std::fprintf(stderr, "qvarc: %s\n", text);
    return ReportResult(archive, result);
}

// The members the directory holds, walked (the end record's count may be wrong), and of them
// those whose comment is `comment` when it is given.
uint64_t WalkMembers(ArchiveHandle handle, const std::string* comment = nullptr,
                     uint64_t* withComment = nullptr) {
    DirectoryRecord record{};
    char name[QV_NAME_BUFFER_SIZE];
    std::vector<char> text(comment ? 65535 : 1);  // sizes are taken in 16 bits
    const uint32_t size = comment ? static_cast<uint32_t>(text.size()) : 0;
    uint64_t count = 0;
    if (withComment) *withComment = 0;
    for (ResultCode r = Qv4ZipFindFirst(handle, &record, name, nullptr, 0,
                                        comment ? text.data() : nullptr, size);
         r == QV_OK || r == QV_E_TOO_LONG;
         r = Qv4ZipFindNext(handle, &record, name, nullptr, 0, comment ? text.data() : nullptr,
                            size)) {
        ++count;
        if (comment && withComment && *comment == text.data()) ++*withComment;
    }
    return count;
}

int DeleteCommand(int argc, char** argv) {
    ArchiveArguments args;
    if (const int status = ReadArchiveArguments(argc, argv, false, &args); status >= 0)
        return status;
    if (args.specNames.empty()) return RefuseUsage(argv[0], "name the members to delete");
    const char* archive = args.archive;
    const std::string options = args.options.empty() ? "-d" : "-d " + args.options;
    ArchiveHandle handle = QV_NO_HANDLE;
    ResultCode result = Qv4ZipOpen(archive, QV_OPEN_UPDATE, &handle);
    if (result != QV_OK) return ReportOpenFailure(archive, result);
    const uint64_t before = WalkMembers(handle);
    result = Qv4Zip(&handle, args.specs.c_str(),
                    args.exclusions.empty() ? nullptr : args.exclusions.c_str(), options.c_str());
    const bool counted = result == QV_OK;
    const uint64_t after = counted ? WalkMembers(handle) : 0;
    Qv4ZipClose(&handle);
    EndProgress();
    if (result == QV_E_OPTIONS || result == QV_E_CONFLICT || result == QV_E_BAD_DATE) {
        std::fprintf(stderr, "qvarc: option string \"%s\": error at character %u\n",
                     options.c_str(), Qv4GetParsePlace());
    } else if (result == QV_OK && counted) {
        std::fprintf(stderr, "%s: %s deleted, %u left\n", archive,
                     Count(static_cast<unsigned>(before - after), "member", "members").c_str(),
                     static_cast<unsigned>(after));
    }
    const std::string nothing = "no member matches '" + args.specNames[0] + "'" +
                                (args.specNames.size() > 1 ? " (nor the other names)" : "") +
                                " (the archive is unchanged)";
    return Report(archive, result, nothing.c_str());
}

int CommentCommand(int argc, char** argv) {
    const char* command = argv[0];
    const char* memberSpec = nullptr;
    const char* archive = nullptr;
    const char* text = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!archive && std::strcmp(arg, "-m") == 0 && i + 1 < argc) {
            memberSpec = argv[++i];
        } else if (!archive) {
            archive = arg;
        } else if (!text) {
            text = arg;
        } else {
            return RefuseUsage(command, "give the comment as one argument (quote it)");
        }
    }
    if (!archive) return RefuseUsage(command, "name the archive");
    std::string comment;
    if (text) {
        comment = text;
    } else {
        comment.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        if (comment.find('\0') != std::string::npos) {
            std::fprintf(stderr, "qvarc: a comment cannot hold a zero byte\n");
            return kExitUsage;
        }
    }
    ArchiveHandle handle = QV_NO_HANDLE;
    ResultCode result = Qv4ZipOpen(archive, QV_OPEN_UPDATE, &handle);
    if (result != QV_OK) return ReportOpenFailure(archive, result);
    result = memberSpec ? Qv4ZipNewFileComment(&handle, memberSpec, comment.c_str())
                        : Qv4ZipNewComment(handle, comment.c_str());
    // The library leaves the archive alone when no member matches: a member that matched
    // now holds the comment (a removal cannot be told from a match of members without one).
    uint64_t holding = 0;
    if (result == QV_OK && memberSpec && !comment.empty()) {
        WalkMembers(handle, &comment, &holding);
        if (holding == 0) result = QV_E_NOTHING;
    }
    Qv4ZipClose(&handle);
    if (result == QV_OK)
        std::fprintf(stderr, "%s: %s %s\n", archive,
                     memberSpec ? "member comments" : "archive comment",
                     comment.empty() ? "removed" : "set");
    const std::string nothing = memberSpec ? "no member matches '" + std::string(memberSpec) +
                                                 "' (the archive is unchanged)"
                                           : std::string("nothing to do");
    return Report(archive, result, nothing.c_str());
}

// A directory as the library expects it: ending in a separator (empty stays empty).
std::string AsDirectory(const char* path) {
    std::string d(path);
    if (!d.empty() && d.back() != '/' && d.back() != '\\') d += '\\';
    return d;
}

int PathsCommand(int argc, char** argv) {
    const char* command = argv[0];
    const char* output = nullptr;
    bool longNames = false;
    const char* operands[3] = {};
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (count == 0 && std::strcmp(arg, "-o") == 0 && i + 1 < argc) {
            output = argv[++i];
        } else if (count == 0 && std::strcmp(arg, "-l") == 0) {
            longNames = true;
        } else if (count < 3) {
            operands[count++] = arg;
        } else {
            count = 4;
        }
    }
    if (count != 3) return RefuseUsage(command, "give the archive, the old and the new directory");
    const char* archive = operands[0];
    const std::string oldPath = AsDirectory(operands[1]), newPath = AsDirectory(operands[2]);
    uint16_t changed = 0;
    const ResultCode result = Qv4ChangeDirPaths(archive, output, oldPath.c_str(), newPath.c_str(),
                                                longNames ? 1 : 0, &changed);
    if (result == QV_OK) {
        if (changed == 0 && !output)
            std::fprintf(stderr, "%s: no stored name begins with %s (the archive is unchanged)\n",
                         archive, oldPath.c_str());
        else
            std::fprintf(stderr, "%s: %u name%s changed\n", output ? output : archive, changed,
                         changed == 1 ? "" : "s");
    }
    return Report(archive, result, "nothing to do");
}
}  // namespace

int RunDelete(int argc, char** argv) {
    return DeleteCommand(argc, argv);
}
int RunComment(int argc, char** argv) {
    return CommentCommand(argc, argv);
}
int RunPaths(int argc, char** argv) {
    return PathsCommand(argc, argv);
}

}  // namespace qvarc
