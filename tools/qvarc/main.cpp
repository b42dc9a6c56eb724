// qvarc - command-line host for the QvArc32 library, built on its public interface only.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qvarc {
namespace {

struct CommandInfo {
    const char* name;
    const char* alias;      // or null
    const char* arguments;  // what follows the name
    const char* summary;
    const char* details;  // the options, one per line, for "qvarc NAME --help"
    CommandFn run;
};

constexpr const char kQuietLine[] =
    "  -q         quiet: no progress, no line per member; errors and the closing line stay\n";

constexpr const char kAddDetails[] =
    "  -C DIR     take the files below DIR (ARCHIVE stays relative to the current directory)\n"
    "  -X SPECS   leave out the files SPECS match (may be repeated)\n"
    "  -j N       encode on N threads (1 alone, 0 one per processor: the default)\n"
    "  --volume-size N  a new split set of N-byte files ARCHIVE.001, .002, ... (K, M, G)\n"
    "  --span     a new spanned set on a removable drive, one disk after the other\n"
    "  --aes      encrypt with AES-256 (WinZip AE-2, as 7-Zip and WinZip read it); needs -s/PW/\n"
    "  options of the library's archiving option string, passed on as given:\n"
    "  -r         recurse into directories   -p / -n    relative / full paths\n"
    "  -u         update: only newer files   -f         freshen: only existing members\n"
    "  -m         move: delete added files   -k / -o    keep / newest date on the archive\n"
    "  -et        store                      -ed0..-ed3 deflate, fastest .. smallest\n"
    "  -s/PW/     password (any delimiter)   -.L / -.LR long names / long names as they are\n"
    "  -wH -wS    take hidden / system files -$         store the volume label\n"
    "  -i         archive bit set only       -tA DATE / -tB DATE   changed after / before\n"
    "  A directory named without -r adds nothing: give -r for its tree, or DIR/* for its files.\n";

constexpr const char kExtractDetails[] =
    "  -C DIR     extract below DIR (default: the current directory)\n"
    "  -X SPECS   leave out the members SPECS match (may be repeated)\n"
    "  options of the library's unzip option string, passed on as given:\n"
    "  -d         restore directories      -o / -o-   always / never overwrite\n"
    "  -f         freshen existing files   -n         only newer members\n"
    "  '-s\"PW\"'   password (any delimiter)  -r+ / -r-  replace / keep read-only files\n"
    "  -$         restore a volume label   -.D        keep drives and absolute paths\n"
    "  -.L        long names               -.V / -.VE newer / not older file version\n"
    "  -.O        skip inaccessible files silently   -jHSRN   drop attributes\n"
    "  Without a password, encrypted members make qvarc ask for one on the terminal.\n";

constexpr const char kTestDetails[] =
    "  -X SPECS   leave out the members SPECS match (may be repeated)\n"
    "  options of the library's unzip option string, passed on as given:\n"
    "  '-s\"PW\"'   password (any delimiter)  -.L        long names\n"
    "  Without a password, encrypted members make qvarc ask for one on the terminal.\n";

constexpr const char kDeleteDetails[] =
    "  -X SPECS   spare the members SPECS match (may be repeated)\n"
    "  options of the library's option string, passed on as given:\n"
    "  -r         recurse   -k / -o   keep the archive's date / give it the newest member's\n"
    "  -.L        match members by their long names\n";

// Every command, in the order the help lists them.
constexpr CommandInfo kCommands[] = {
    {"list", "l", "[-c] [-l] [-v] ARCHIVE", "list the members (-c comments, -l long names)",
     "  -c         show member comments\n"
     "  -l         show effective (long) names\n"
     "  -v         every field of each member's directory record\n",
     &RunList},
    {"extract", "x", "[-C DIR] [-X SPECS] [OPTION...] ARCHIVE [SPEC...]", "extract members",
     kExtractDetails, &RunExtract},
    {"test", "t", "[-X SPECS] [OPTION...] ARCHIVE [SPEC...]", "test members", kTestDetails,
     &RunTest},
    {"add", "a",
     "[-C DIR] [-X SPECS] [-j N] [--volume-size N] [--span] [OPTION...] ARCHIVE SPEC...",
     "add files (update, freshen, move with -u, -f, -m)", kAddDetails, &RunAdd},
    {"delete", "d", "[-X SPECS] [OPTION...] ARCHIVE SPEC...", "delete members", kDeleteDetails,
     &RunDelete},
    {"comment", nullptr, "[-m SPEC] ARCHIVE [TEXT]", "set the archive or member comment",
     "  without TEXT the comment is read from standard input; \"\" removes it\n"
     "  -m SPEC    set the comment of the members SPEC matches instead\n",
     &RunComment},
    {"paths", nullptr, "[-o OUTPUT] [-l] ARCHIVE OLD NEW", "replace stored directories",
     "  stored names beginning with the directory OLD begin with NEW instead\n"
     "  (\"\" for OLD puts NEW in front of every name, \"\" for NEW removes OLD)\n"
     "  -o OUTPUT  write the result to OUTPUT and leave ARCHIVE as it is\n"
     "  -l         open with long names (NEW keeps its letter case)\n",
     &RunPaths},
    {"identify", "id", "FILE...", "which kind of archive each file is",
     "  prints a type number, the kind and the name of each FILE\n", &RunIdentify},
    {"uuencode", nullptr, "FILE [OUTPUT] [-s SPLIT] [-c]", "UUencode a file",
     "  -s SPLIT   parts OUTPUT.1, .2, ... of SPLIT kilobytes (below 2048) or bytes\n"
     "  -c         cut-here lines between the parts\n",
     &RunUuencode},
    {"uudecode", nullptr, "FILE [DIR]", "UUdecode a file or a series",
     "  FILE.1 decodes a series of parts; the file goes into DIR (default: here)\n", &RunUudecode},
    {"crlf", nullptr, "SOURCE DEST [-z]", "LF line ends to CR LF",
     "  -z         end DEST with Ctrl-Z\n", &RunCrlf},
    {"lf", nullptr, "SOURCE DEST", "CR LF line ends to LF",
     "  lone CRs become LF too; the copy stops at a Ctrl-Z\n", &RunLf},
    {"demo", nullptr, "[DIR]", "a round trip through every command, in DIR (qvarc-demo)",
     "  writes sample files of every kind into DIR (default: qvarc-demo), identifies them,\n"
     "  and makes, lists, tests, updates, comments, extracts and splits an archive\n",
     &RunDemo},
};

const CommandInfo* FindCommand(const char* name) {
    for (const auto& c : kCommands)
        if (std::strcmp(name, c.name) == 0 || (c.alias && std::strcmp(name, c.alias) == 0))
            return &c;
    return nullptr;
}

std::string NameColumn(const CommandInfo& c) {
    return c.alias ? std::string(c.name) + ", " + c.alias : std::string(c.name);
}

void PrintHelp() {
    std::puts("qvarc - ZIP archives with the QvArc32 library\n\nusage: qvarc COMMAND [ARGS]\n");
    std::puts("Options may come before or after the archive; \"--\" ends them, so that the words");
    std::puts("after it are names even when they begin with \"-\". Every command takes -q (quiet)");
    std::puts("and --help. Exit status: 0 success, 1 warnings (members skipped), 2 wrong use,");
    std::puts("3 failure.\n");
    std::puts("commands:");
    size_t nameWidth = std::strlen("--version, -V"), argumentWidth = 0;
    for (const auto& c : kCommands) {
        nameWidth = std::max(nameWidth, NameColumn(c).size());
        argumentWidth = std::max(argumentWidth, std::strlen(c.arguments));
    }
    const auto row = [&](const std::string& name, const char* arguments, const char* summary) {
        std::printf("  %-*s  %-*s  %s\n", static_cast<int>(nameWidth), name.c_str(),
                    static_cast<int>(argumentWidth), arguments, summary);
    };
    for (const auto& c : kCommands) row(NameColumn(c), c.arguments, c.summary);
    row("--help", "", "this text (qvarc COMMAND --help: the command's options)");
    row("--version, -V", "", "the versions of qvarc and of the library it runs on");
}

void PrintCommandHelp(const CommandInfo& c) {
    std::printf("usage: qvarc %s %s\n  %s\n%s%s", c.name, c.arguments, c.summary, c.details,
                kQuietLine);
    if (c.alias) std::printf("  (also: qvarc %s)\n", c.alias);
}

// The file the library was loaded from, as the loader found it; empty when unknown.
std::string LibraryFile() {
#if defined(_WIN32)
    HMODULE module = nullptr;
    char path[MAX_PATH];
    if (GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&Qv4ZipOpen), &module) &&
        GetModuleFileNameA(module, path, sizeof path) != 0)
        return path;
    return {};
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&Qv4ZipOpen), &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    const auto real = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::string(info.dli_fname) : real.string();
#endif
}

void PrintVersion() {
    std::printf("qvarc %s\n", QVARC_VERSION);
    const std::string file = LibraryFile();
    // The shared library's file name carries its version: libqvarc32.so.MAJOR.MINOR.PATCH.
    const std::string name = std::filesystem::path(file).filename().string();
    const std::string stem = "libqvarc32.so.";
    if (name.compare(0, stem.size(), stem) == 0 && name.size() > stem.size())
        std::printf("QvArc32 library %s (%s)\n", name.c_str() + stem.size(), file.c_str());
    else if (!file.empty())
        std::printf("QvArc32 library %s\n", file.c_str());
    else
        std::printf("QvArc32 library (linked in)\n");
}

bool IsHelp(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}
bool IsQuiet(const char* arg) {
    return std::strcmp(arg, "-q") == 0 || std::strcmp(arg, "--quiet") == 0;
}

}  // namespace

int RunCommand(int argc, char** argv) {
    const CommandInfo* c = FindCommand(argv[0]);
    if (!c) {
        std::fprintf(stderr, "qvarc: unknown command '%s' (try qvarc --help)\n", argv[0]);
        return kExitUsage;
    }
    // The options every command takes, up to a lone "--".
    std::vector<char*> rest{argv[0]};
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        if (!ended && IsHelp(argv[i])) {
            PrintCommandHelp(*c);
            return kExitOk;
        }
        if (!ended && IsQuiet(argv[i])) {
            SetQuiet(true);
            continue;
        }
        if (!ended && std::strcmp(argv[i], "--dos") == 0) {
            SetDosHabits();
            continue;
        }
        if (std::strcmp(argv[i], "--") == 0) ended = true;
        rest.push_back(argv[i]);
    }
    rest.push_back(nullptr);
    return c->run(static_cast<int>(rest.size()) - 1, rest.data());
}

void PrintCommandUsage(const char* name) {
    const CommandInfo* c = FindCommand(name);
    if (c)
        std::fprintf(stderr, "usage: qvarc %s %s\n  (qvarc %s --help lists its options)\n", c->name,
                     c->arguments, c->name);
}

int RefuseOption(const char* command, const char* option) {
    std::fprintf(
        stderr, "qvarc %s: unknown option '%s' (a name that begins with \"-\" goes after \"--\")\n",
        command, option);
    PrintCommandUsage(command);
    return kExitUsage;
}

int RefuseUsage(const char* command, const char* text) {
    std::fprintf(stderr, "qvarc %s: %s\n", command, text);
    PrintCommandUsage(command);
    return kExitUsage;
}

}  // namespace qvarc

int main(int argc, char** argv) {
    using namespace qvarc;
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        PrintHelp();
        return argc < 2 ? kExitUsage : kExitOk;
    }
    if (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0) {
        PrintVersion();
        return kExitOk;
    }
    InstallConsoleStatus();
    InstallCancelSignals();
    if (std::strcmp(argv[1], "--dos") == 0 && argc > 2) {
        SetDosHabits();
        --argc;
        ++argv;
    }
    // "qvarc -q COMMAND ..." as well as "qvarc COMMAND -q ...".
    int status = 0;
    if (IsQuiet(argv[1]) && argc > 2) {
        SetQuiet(true);
        status = RunCommand(argc - 2, argv + 2);
    } else {
        status = RunCommand(argc - 1, argv + 1);
    }
    // Stopped by SIGINT or SIGTERM: the call was cancelled and undone.
    if (const int signalled = SignalExitStatus()) return signalled;
    return status;
}
