// qvarc add (a): files into an archive, new or existing.
//
//   qvarc add [-C DIR] [-X SPECS] [-j N] [--volume-size N] [--span] [OPTION...] ARCHIVE SPEC...
//
// Every other argument that begins with "-" is an option of the library's own archiving
// option string, passed on as it is ("-r" recurse, "-p" relative paths, "-n" full paths, "-u"
// update, "-f" freshen, "-m" move, "-k" keep the archive's date, "-o" newest member's date,
// "-et" store, "-ed0".."-ed3" deflate levels, "-s/PW/" password, "-.L" long names, ...).
// SPECs name the files ("*.txt", "docs\*"); with -C they are taken below DIR (ARCHIVE stays
// relative to where qvarc was started). Without any SPEC, "-o" sets the archive's date from
// its newest member. -j N encodes on N threads (1: the calling thread alone; 0, the default:
// one per processor).
//
// --aes encrypts the new members with AES-256 as WinZip defines it (the library's "-.A"),
// with the password of the -s option, which it needs.
//
// --volume-size N writes a new split set instead: files ARCHIVE.001, .002, ... of N bytes each
// (K, M and G multiply by 1024), on any disk. --span writes a new spanned set on a removable
// drive, asking for each next disk; with --volume-size each disk takes at most N bytes,
// otherwise what is free on it. Either replaces an archive of that name.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands.h"

namespace fs = std::filesystem;

namespace qvarc {
namespace {

// A volume size: digits with an optional K, M or G; false for anything else or past 32 bits.
bool ParseVolumeSize(const char* text, uint32_t* size) {
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text) return false;
    switch (*end) {
        case 'k':
        case 'K':
            value <<= 10;
            ++end;
            break;
        case 'm':
        case 'M':
            value <<= 20;
            ++end;
            break;
        case 'g':
        case 'G':
            value <<= 30;
            ++end;
            break;
        default:
            break;
    }
    if (*end != '\0' || value == 0 || value > 0xFFFFFFFFull) return false;
    *size = static_cast<uint32_t>(value);
    return true;
}

struct AddOptions {
    int threads = 0;
    uint32_t volumeSize = 0;
    bool span = false;
    bool aes = false;
    bool follow = false;   // --follow: links are followed (Unix habits)
    bool noOwner = false;  // --no-owner: no uid/gid stored (Unix habits)
};

// add's own options: --span, --volume-size N, -j N, --aes.
int AddOption(int argc, char** argv, int* i, void* context) {
    auto* o = static_cast<AddOptions*>(context);
    const char* arg = argv[*i];
    if (std::strcmp(arg, "--span") == 0) {
        o->span = true;
        return 1;
    }
    if (std::strcmp(arg, "--aes") == 0) {
        o->aes = true;
        return 1;
    }
    if (std::strcmp(arg, "--follow") == 0) {
        o->follow = true;
        return 1;
    }
    if (std::strcmp(arg, "--no-owner") == 0) {
        o->noOwner = true;
        return 1;
    }
    if (std::strcmp(arg, "--volume-size") == 0) {
        if (*i + 1 >= argc || !ParseVolumeSize(argv[++*i], &o->volumeSize))
            return 100 + RefuseUsage(argv[0], "--volume-size needs a size in bytes (K, M, G)");
        return 1;
    }
    if (std::strcmp(arg, "-j") == 0) {
        char* end = nullptr;
        const long n = *i + 1 < argc ? std::strtol(argv[*i + 1], &end, 10) : -1;
        if (n < 0 || !end || *end != '\0')
            return 100 +
                   RefuseUsage(argv[0], "-j needs a number of threads (0: one per processor)");
        o->threads = static_cast<int>(std::min(n, 1024L));
        ++*i;
        return 1;
    }
    return 0;
}

bool HasOption(const std::string& options, const char* option) {
    const size_t length = std::strlen(option);
    for (size_t at = options.find(option); at != std::string::npos;
         at = options.find(option, at + 1))
        if ((at == 0 || options[at - 1] == ' ') &&
            (at + length == options.size() || options[at + length] == ' '))
            return true;
    return false;
}

// A file the library cannot read below the places the specifications name (a dangling
// symbolic link, a file without read permission); empty when none is found. Only the folder
// of each specification is looked at (its whole tree with -r); wildcards are not matched.
std::string FindUnreadable(const ArchiveArguments& args, bool recurse) {
    std::error_code ec;
    const auto unreadable = [](const fs::path& p) {
        std::error_code e;
        const auto status = fs::status(p, e);
        if (e || !fs::exists(status)) return true;  // a link to nothing
        if (fs::is_directory(status)) return false;
        return !std::ifstream(p, std::ios::binary).is_open();
    };
    for (const std::string& spec : args.specNames) {
        fs::path base = fs::path(spec).parent_path();
        if (fs::is_directory(spec, ec)) base = spec;
        if (base.empty()) base = ".";
        if (!fs::is_directory(base, ec)) continue;
        if (recurse) {
            for (auto it = fs::recursive_directory_iterator(
                     base, fs::directory_options::skip_permission_denied, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                if (unreadable(it->path())) return it->path().lexically_normal().string();
        } else {
            for (auto it = fs::directory_iterator(base, ec); !ec && it != fs::directory_iterator();
                 it.increment(ec))
                if (unreadable(it->path())) return it->path().lexically_normal().string();
        }
    }
    return {};
}

// One archiving call: its specification and option string.
struct AddCall {
    std::string specs;
    std::string options;
};

void AppendWord(std::string* text, const std::string& word) {
    if (!text->empty()) *text += ' ';
    *text += word;
}

// With Unix habits, the paths named become at most two calls: every named folder's tree
// ("DIR/*" with -r), then the named files and the folders' own entries (without -r, so that a
// file's name is not searched for in every folder below). Names are stored under the paths as
// given ("-n": relative, without "./", a leading "/" or ".."), hidden files too, with Unix
// attributes. A set is written by one call: its folders' trees alone (without the folders'
// own entries, which extraction makes anyway), or its files alone.
std::vector<AddCall> UnixCalls(const ArchiveArguments& args, const AddOptions& own, bool set) {
    std::string options = args.options;
    AppendWord(&options, "-n -wHS -.U");
    if (own.follow) options += 'F';
    if (own.noOwner) options += 'N';
    std::string folders, files;
    for (const std::string& name : args.specNames) {
        std::error_code ec;
        const fs::file_status status = own.follow ? fs::status(name, ec) : fs::symlink_status(name, ec);
        std::string path = name;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        if (!ec && fs::is_directory(status)) AppendWord(&folders, SpecToken((path + "/*").c_str()));
        AppendWord(&files, SpecToken(path.c_str()));
    }
    std::vector<AddCall> calls;
    if (!folders.empty()) calls.push_back({folders, options + " -r"});
    if (!files.empty() && !(set && !folders.empty())) calls.push_back({files, options});
    return calls;
}

// The files of a split set made from archivePath: ARCHIVE.001, .002, ... (the extension
// replaced), as many as exist in a row.
std::vector<fs::path> SplitVolumes(const std::string& archivePath) {
    std::vector<fs::path> volumes;
    std::error_code ec;
    for (unsigned n = 1; n <= 999; ++n) {
        char number[8];
        std::snprintf(number, sizeof number, ".%03u", n);
        fs::path volume = archivePath;
        volume.replace_extension(number);
        if (!fs::exists(volume, ec)) break;
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

}  // namespace

int RunAdd(int argc, char** argv) {
    ArchiveArguments args;
    AddOptions own;
    if (const int status = ReadArchiveArguments(argc, argv, true, &args, &AddOption, &own);
        status >= 0)
        return status;
    const char* archive = args.archive;
    if (own.aes && !HasPasswordOption(args.options))
        return RefuseUsage(argv[0], "--aes needs a password: give it with -s/PASSWORD/");
    if (own.aes) args.options += args.options.empty() ? "-.A" : " -.A";
    const std::string& options = args.options;
    // The archive's name is fixed before moving to DIR.
    std::error_code ec;
    const std::string archivePath = fs::absolute(archive, ec).string();
    if (!args.directory.empty()) {
        fs::current_path(args.directory, ec);
        if (ec) {
            std::fprintf(stderr, "qvarc: cannot use '%s' for -C: %s\n", args.directory.c_str(),
                         ec.message().c_str());
            return kExitUsage;
        }
    }

    Qv4SetThreads(own.threads);
    ArchiveHandle handle = QV_NO_HANDLE;
    const bool set = own.span || own.volumeSize != 0;
    if (set && UnixHabits()) {
        size_t folders = 0;
        for (const std::string& name : args.specNames)
            if (fs::is_directory(own.follow ? fs::status(name, ec) : fs::symlink_status(name, ec)))
                ++folders;
        if (folders != 0 && folders != args.specNames.size())
            return RefuseUsage(argv[0],
                               "a set is written by one call: name folders or files, not both");
    }
    // A split set that is not written leaves no volume of its own behind (see below).
    const size_t volumesBefore = set && !own.span ? SplitVolumes(archivePath).size() : 0;
    ResultCode result =
        set ? Qv4ZipCreateMV(archivePath.c_str(), own.span ? QV_TYPE_SPANNED : QV_TYPE_SPLIT12,
                             own.volumeSize, own.volumeSize, &handle)
            : Qv4ZipOpen(archivePath.c_str(), QV_OPEN_CHOOSE, &handle);
    if (result == QV_E_NOT_REMOVABLE)
        std::fprintf(stderr,
                     "qvarc: --span needs a removable drive (--volume-size writes "
                     "numbered files on any disk)\n");
    if (result != QV_OK) return ReportResult(archive, result);
    uint64_t before = 0;
    if (!set) Qv4ZipCount64(handle, &before);
    ResetTally();
    const bool deleting = HasOption(options, "-d");
    const char* exclusions = args.exclusions.empty() ? nullptr : args.exclusions.c_str();
    if (UnixHabits() && !deleting && !args.specNames.empty()) {
        // Each call is whole or nothing; a later one that finds nothing new is no failure.
        // What one call passes over leaves the next to do its part.
        result = QV_E_NOTHING;
        bool passedOver = false;
        for (const AddCall& call : UnixCalls(args, own, set)) {
            ResultCode r = Qv4Zip(&handle, call.specs.c_str(), exclusions, call.options.c_str());
            if (r == QV_W_SKIPPED) {
                passedOver = true;
                r = QV_OK;
            }
            if (r != QV_E_NOTHING) result = r;
            if (r != QV_OK && r != QV_E_NOTHING) break;
        }
        if (passedOver && result == QV_OK) result = QV_W_SKIPPED;
    } else {
        result = Qv4Zip(&handle, args.specs.c_str(), exclusions, options.c_str());
    }
    uint64_t members = 0;
    // A set's first volume is not a ZIP file to count in.
    const bool written = result == QV_OK || result == QV_W_SKIPPED;
    const bool counted = written && !set && Qv4ZipCount64(handle, &members) == QV_OK;
    Qv4ZipClose(&handle);
    if (set && !own.span && !written) {
        const std::vector<fs::path> volumes = SplitVolumes(archivePath);
        // The volumes past those there before go; so does the first, which creating the set
        // made afresh (nothing of an older set is left in it).
        for (size_t i = volumesBefore; i < volumes.size(); ++i) fs::remove(volumes[i], ec);
        if (volumesBefore != 0 && !volumes.empty()) fs::remove(volumes[0], ec);
    }
    const Tally& tally = CurrentTally();
    const bool recurse = HasOption(options, "-r");
    if (!set && ReportIfWriteProtected(archive, result)) return kExitFailed;
    switch (result) {
        case QV_OK:
        case QV_W_SKIPPED: {
            // Files are counted as their progress finishes (an empty file or a directory
            // may report none), and new members at least were added.
            const uint64_t newMembers = members > before ? members - before : 0u;
            const std::string added =
                deleting ? std::to_string(before > members ? before - members : 0) + " deleted"
                         : std::to_string(std::max<uint64_t>(tally.finished, newMembers)) +
                               " added";
            // Files and folders the walk could not take were named as it passed them.
            const std::string passed =
                result == QV_W_SKIPPED
                    ? ", " + Count(tally.failed, "name", "names") + " passed over"
                    : std::string();
            if (set)
                std::fprintf(stderr, "%s: %s, %s set written%s\n", archive, added.c_str(),
                             own.span ? "spanned" : "split", passed.c_str());
            else if (counted)
                std::fprintf(stderr, "%s: %s, %s%s\n", archive, added.c_str(),
                             Count(static_cast<unsigned>(members), "member", "members").c_str(),
                             passed.c_str());
            return result == QV_OK ? kExitOk : kExitWarning;
        }
        case QV_E_OPTIONS:
        case QV_E_CONFLICT:
        case QV_E_BAD_DATE:
            std::fprintf(stderr, "qvarc: option string \"%s\": error at character %u\n",
                         options.c_str(), Qv4GetParsePlace());
            break;
        case QV_E_NOTHING:
            std::fprintf(stderr, "qvarc: no file to add (the archive is unchanged)\n");
            for (const std::string& spec : args.specNames)
                if (!recurse && !UnixHabits() && fs::is_directory(spec, ec))
                    std::fprintf(stderr,
                                 "qvarc: '%s' is a directory: give -r for its whole tree, or "
                                 "'%s/*' for the files in it\n",
                                 spec.c_str(), spec.c_str());
            break;
        case QV_E_NOTHING_NAMED:
            std::fprintf(stderr, "qvarc: name the files to add (or give -o to date the archive)\n");
            break;
        case QV_E_UNCHANGEABLE:
            std::fprintf(stderr,
                         "qvarc: this archive cannot be changed (a multi-volume set is "
                         "written once; an archive with data in front that its offsets do not "
                         "count is only read)\n");
            break;
        case QV_E_TOO_MANY:
        case QV_E_WRITE:
            if (!set || own.volumeSize == 0) break;
            std::fprintf(stderr,
                         "qvarc: the set was not written: volumes of %u bytes are too small "
                         "for it (the first holds the whole directory), or a volume could not "
                         "be written\n",
                         own.volumeSize);
            return kExitFailed;
        case QV_E_TOO_LONG:
            std::fprintf(stderr,
                         "qvarc: the archive would reach 4 GiB, or a file or name is "
                         "too long (the archive is unchanged)\n");
            break;
        case QV_E_FILE:
        case QV_E_PATH: {
            // The library stops at the first file it cannot open; the status callback has
            // seen the files before it.
            const std::string culprit = FindUnreadable(args, recurse);
            if (!culprit.empty())
                std::fprintf(stderr, "qvarc: cannot read '%s' (the archive is unchanged)\n",
                             culprit.c_str());
            else if (!tally.lastFile.empty())
                std::fprintf(stderr,
                             "qvarc: a file after '%s' could not be read (the archive "
                             "is unchanged)\n",
                             tally.lastFile.c_str());
            break;
        }
        default:
            break;
    }
    return ReportResult(archive, result);
}

}  // namespace qvarc
