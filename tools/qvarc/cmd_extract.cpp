// qvarc extract (x) and qvarc test (t): members out of an archive, or checked in place.
//
//   qvarc extract [-C DIR] [-X SPECS] [OPTION...] ARCHIVE [SPEC...]
//   qvarc test [-X SPECS] [OPTION...] ARCHIVE [SPEC...]
//
// Every other argument that begins with "-" is an option of the library's own unzip option
// string, passed on as it is ("-d" restore directories, "-o" overwrite, "-o-" never overwrite,
// "-f" freshen, "-n" newer only, '-s"password"', "-r+" replace read-only files, "-.L" long
// names, ...). Options may stand before or after the archive; a lone "--" ends them, so a
// member whose name begins with "-" can still be named. SPECs choose members ("*.txt",
// "sub\*"); without one every member is taken. Progress, notices and the overwrite question
// go through the console status callback, which also counts what became of each member for
// the closing line. "-j N" (a separate number) decodes members on N threads (1: the calling
// thread alone; 0, the default: one per processor); what is shown and made is the same.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"

namespace qvarc {
namespace {

// How many members of the open archive are encrypted.
unsigned EncryptedMembers(ArchiveHandle handle) {
    DirectoryRecord record{};
    char name[QV_NAME_BUFFER_SIZE];
    unsigned encrypted = 0;
    for (ResultCode r = Qv4ZipFindFirst(handle, &record, name, nullptr, 0, nullptr, 0);
         r == QV_OK || r == QV_E_TOO_LONG;
         r = Qv4ZipFindNext(handle, &record, name, nullptr, 0, nullptr, 0))
        if (record.flags & 1) ++encrypted;
    return encrypted;
}

// The password as a "-s" option, delimited by a character it does not hold.
bool PasswordOption(const std::string& password, std::string* option) {
    for (const char delimiter : {'"', '/', '|', '#', '\'', '!', '~', '^'}) {
        if (password.find(delimiter) != std::string::npos) continue;
        *option = std::string("-s") + delimiter + password + delimiter;
        return true;
    }
    return false;
}

// extract's and test's own options. "-j N": threads to decode on (a "-j" that letters follow,
// "-jHS", is the library's option that drops attributes, and so is a "-j" without a number
// after it). "--flat" (extract): every member into the destination itself (Unix habits).
struct OwnOptions {
    int threads = 0;
    bool flat = false;
    bool testing = false;
};

int OwnOption(int argc, char** argv, int* i, void* context) {
    OwnOptions& own = *static_cast<OwnOptions*>(context);
    if (const int taken = CodePageOption(argc, argv, i)) return taken;
    if (!own.testing && std::strcmp(argv[*i], "--flat") == 0) {
        own.flat = true;
        return 1;
    }
    if (std::strcmp(argv[*i], "-j") != 0 || *i + 1 >= argc) return 0;
    char* end = nullptr;
    const long n = std::strtol(argv[*i + 1], &end, 10);
    if (n < 0 || end == argv[*i + 1] || *end != '\0') return 0;
    own.threads = static_cast<int>(std::min(n, 1024L));
    ++*i;
    return 1;
}

int Run(int argc, char** argv, bool testing) {
    const char* command = argv[0];
    ArchiveArguments args;
    OwnOptions own;
    own.testing = testing;
    if (const int status = ReadArchiveArguments(argc, argv, !testing, &args, OwnOption, &own);
        status >= 0)
        return status;
    Qv4SetThreads(own.threads);
    const char* archive = args.archive;
    std::string options = args.options;
    if (testing) options += options.empty() ? "-t" : " -t";
    // Unix habits: folders kept (unless --flat), modes, times and links restored safely.
    if (!testing && UnixHabits()) options += std::string(options.empty() ? "" : " ") +
                                             (own.flat ? "-.U" : "-d -.U");
    const std::string specs = args.specs.empty() ? std::string("*") : args.specs;  // every member

    ArchiveHandle handle = QV_NO_HANDLE;
    // An archive without a usable directory (cut short) is read from its local headers.
    ResultCode result = Qv4ZipOpen(archive, QV_OPEN_READ | QV_OPEN_SALVAGE, &handle);
    const bool salvaged = result == QV_W_SKIPPED;
    if (salvaged) ReportSalvage(archive);
    if (result != QV_OK && !salvaged) return ReportOpenFailure(archive, result);
    // Encrypted members and no password: ask once on the terminal. With nobody to ask, the
    // other members are still extracted and the encrypted ones are skipped (a warning).
    if (!HasPasswordOption(options)) {
        if (const unsigned encrypted = EncryptedMembers(handle)) {
            std::string password, option;
            const std::string what = Count(encrypted, "encrypted member", "encrypted members");
            const std::string prompt = "Password for " + what + " of " + archive + ": ";
            const bool asked = AskPassword(prompt.c_str(), &password);
            if (!asked)
                std::fprintf(
                    stderr,
                    "qvarc: '%s' has %s and no password was given, and there is no "
                    "terminal to ask on, so encrypted members are skipped (give the password with "
                    "'-s\"PASSWORD\"')\n",
                    archive, what.c_str());
            if (asked && !PasswordOption(password, &option)) {
                Qv4ZipClose(&handle);
                return RefuseUsage(command, "the password holds every delimiter qvarc can use");
            }
            if (asked) options += ' ' + option;
        }
    }
    ResetTally();
    result =
        Qv4UnZip(&handle, args.directory.empty() ? nullptr : args.directory.c_str(), specs.c_str(),
                 args.exclusions.empty() ? nullptr : args.exclusions.c_str(), options.c_str());
    Qv4ZipClose(&handle);
    const Tally& tally = CurrentTally();
    switch (result) {
        case QV_E_OPTIONS:
        case QV_E_CONFLICT:
        case QV_E_BAD_DATE:
            std::fprintf(stderr, "qvarc: option string \"%s\" is malformed at character %u\n",
                         args.options.c_str(), Qv4GetParsePlace());
            break;
        case QV_E_NOTHING:
            if (!args.specNames.empty()) {
                std::fprintf(stderr, "qvarc: no member matches '%s'%s\n", args.specNames[0].c_str(),
                             args.specNames.size() > 1 ? " (nor the other names)" : "");
                return kExitFailed;
            }
            std::fprintf(stderr, "qvarc: %s: no member to %s\n", archive,
                         testing ? "test" : "extract");
            return kExitFailed;
        default:
            break;
    }
    if (result != QV_OK && result != QV_W_SKIPPED) {
        if (tally.finished + tally.failed != 0)
            std::fprintf(stderr, "%s: stopped after %s\n", archive,
                         Count(tally.finished, testing ? "member tested" : "member extracted",
                               testing ? "members tested" : "members extracted")
                             .c_str());
        return ReportResult(archive, result);
    }
    // The closing line: what became of the members. The library's result may be 0 while its
    // notices said that members could not be done (a method it cannot decode): those count.
    std::string line = Count(tally.finished, testing ? "member OK" : "member extracted",
                             testing ? "members OK" : "members extracted");
    if (tally.failed != 0)
        line += ", " + std::to_string(tally.failed) + (testing ? " failed" : " not extracted") +
                " (see above)";
    if (tally.warned != 0) line += ", " + Count(tally.warned, "warning", "warnings");
    if (salvaged) line += "; the archive is damaged (no central directory)";
    if (testing && tally.failed == 0 && tally.warned == 0 && result == QV_OK)
        line = "all members OK (" + std::to_string(tally.finished) + " tested)";
    std::fprintf(stderr, "%s: %s\n", archive, line.c_str());
    if (result == QV_W_SKIPPED || tally.failed != 0 || tally.warned != 0) return kExitWarning;
    return kExitOk;
}

}  // namespace

int RunExtract(int argc, char** argv) {
    return Run(argc, argv, false);
}
int RunTest(int argc, char** argv) {
    return Run(argc, argv, true);
}

}  // namespace qvarc
