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

// One row of the command table: FindCommand, the help texts, the usage lines and RunCommand's
// dispatch all read from it.
struct CommandInfo {
    const char* name;
    const char* alias;      // or null
    const char* arguments;  // what follows the name
    const char* summary;
    const char* details;  // the options, one per line, for "qvarc NAME --help"
    CommandFn run;
};

// Appended to every command's details by PrintCommandHelp, since RunCommand handles these options
// for every command.
constexpr const char kQuietLine[] =
    "  -q         quiet: no progress and no line per member; errors still show\n"
    "  --dos      the DOS-flavoured habits of earlier versions (see qvarc --help)\n";

// Help text only; the options themselves are read by the command and the library.
constexpr const char kAddDetails[] =
    "  Folders are added with their whole trees, stored under the paths as given\n"
    "  (without \"./\", a leading \"/\" or \"..\"), names as they are, with modes, times\n"
    "  (UTC, to the second), owners and symbolic links as links. FIFOs, sockets and\n"
    "  devices are passed over with a notice. SOURCE_DATE_EPOCH clamps later times.\n"
    "  -C DIR     take the files below DIR (ARCHIVE stays where it is)\n"
    "  -X SPECS   leave out the files SPECS match (may be repeated)\n"
    "  --follow   follow symbolic links       --no-owner  store no uid/gid\n"
    "  -j N       encode on N threads (1: alone, 0: one per processor, the default)\n"
    "  --volume-size N  a new split set ARCHIVE.001, .002, ... of N bytes (K, M, G)\n"
    "  --span     a new spanned set, one removable disk after the other\n"
    "  --aes      encrypt with AES-256 (WinZip AE-2); needs -s/PW/\n"
    "  options of the library's archiving option string, passed on as given:\n"
    "  -u  update: only newer files      -f  freshen: only existing members\n"
    "  -m  move: delete added files      -k / -o  keep / newest date on the archive\n"
    "  -et store   -ed0..-ed3 deflate, fastest .. smallest   -s/PW/ password\n"
    "  with --dos: -r recurse, -p / -n relative / full paths, -.L / -.LR long names,\n"
    "  -wH -wS hidden / system files, -$ volume label, -tA / -tB DATE date filters\n";

constexpr const char kExtractDetails[] =
    "  Folders are kept; modes, times and symbolic links are restored. A link is made\n"
    "  only when its target stays inside the destination, and nothing is ever written\n"
    "  through a link.\n"
    "  -C DIR     extract below DIR (default: the current directory)\n"
    "  -X SPECS   leave out the members SPECS match (may be repeated)\n"
    "  -j N       decode on N threads (1 alone, 0 one per processor: the default)\n"
    "  --flat     every file into DIR itself, without its folders\n"
    "  -O CP      names without UTF-8 are in code page CP (CP866, CP1251, CP932)\n"
    "  options of the library's unzip option string, passed on as given:\n"
    "  -o / -o-   always / never overwrite    -f / -n   freshen / only newer\n"
    "  '-s\"PW\"'   password (any delimiter)   -r+ / -r- replace / keep read-only files\n"
    "  -.UO       also owner and group        -.US      also setuid, setgid, sticky\n"
    "  with --dos: -d keep folders, -$ volume label, -.D drives and absolute paths,\n"
    "  -.L long names, -.V / -.VE file versions, -jHSRN drop attributes\n"
    "  Without a password, encrypted members make qvarc ask for one on the terminal.\n";

constexpr const char kTestDetails[] =
    "  -X SPECS   leave out the members SPECS match (may be repeated)\n"
    "  -j N       decode on N threads (1 alone, 0 one per processor: the default)\n"
    "  -O CP      names without UTF-8 are in code page CP (CP866, CP1251, CP932)\n"
    "  options of the library's unzip option string, passed on as given:\n"
    "  '-s\"PW\"'   password (any delimiter)   -.L  long names\n"
    "  Without a password, encrypted members make qvarc ask for one on the terminal.\n";

constexpr const char kDeleteDetails[] =
    "  -X SPECS   spare the members SPECS match (may be repeated)\n"
    "  options of the library's option string, passed on as given:\n"
    "  -r         recurse\n"
    "  -k / -o    keep the archive's date / give it the newest member's\n"
    "  -.L        match members by their long names\n";

// Every command, in the order the help lists them.
constexpr CommandInfo kCommands[] = {
    {"list", "l", "[-c] [-l] [-v] [-O CP] ARCHIVE", "list the members",
     "  -c         show member comments\n"
     "  -l         long form: mode, host, size, method, time (with --dos: long names)\n"
     "  --long-names  show effective (long) names\n"
     "  -v         every field of each member's directory record\n"
     "  -O CP      names without UTF-8 are in code page CP (CP866, CP1251, CP932)\n",
     &RunList},
    {"extract", "x", "[-C DIR] [-X SPECS] [--flat] [OPTION...] ARCHIVE [SPEC...]",
     "extract members", kExtractDetails, &RunExtract},
    {"test", "t", "[-X SPECS] [OPTION...] ARCHIVE [SPEC...]", "test members", kTestDetails,
     &RunTest},
    {"add", "a", "[-C DIR] [-X SPECS] [OPTION...] ARCHIVE PATH...",
     "add files and folders (-u update, -f freshen, -m move)", kAddDetails, &RunAdd},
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
    {"demo", nullptr, "[DIR]", "a round trip through every command, in DIR",
     "  writes sample files of every kind into DIR (default: qvarc-demo), identifies\n"
     "  them, and makes, lists, tests, updates, comments, extracts and splits an\n"
     "  archive, with the library's own option grammar (--dos)\n",
     &RunDemo},
};

// Linear search through the table; the first row whose name or alias matches exactly, letter case
// included, wins; null when none does.
const CommandInfo* FindCommand(const char* name) {
    for (const auto& c : kCommands)
        if (std::strcmp(name, c.name) == 0 || (c.alias && std::strcmp(name, c.alias) == 0))
            return &c;
    return nullptr;
}

// The first help column, for example "extract, x", or just the name when there is no alias.
std::string NameColumn(const CommandInfo& c) {
    return c.alias ? std::string(c.name) + ", " + c.alias : std::string(c.name);
}

// The general help goes to stdout, unlike the per-command usage printed on errors.
void PrintHelp() {
    std::puts("qvarc - ZIP archives with the QvArc32 library\n\nusage: qvarc COMMAND [ARGS]\n");
    std::puts("Options may come before or after the archive; \"--\" ends them, so that the");
    std::puts("words after it are names even when they begin with \"-\". A word after the");
    std::puts("archive that is both an option and an existing file stops the command.");
    std::puts("Every command takes -q (quiet) and --help. Exit status: 0 success, 1 warnings");
    std::puts("(members skipped), 2 wrong use, 3 failure, 130 / 143 stopped by SIGINT /");
    std::puts("SIGTERM (the archive as it was, no partial file).\n");
#if !defined(_WIN32)
    std::puts("Unix habits: add takes folders with their trees and keeps modes, times and");
    std::puts("links; extract keeps folders and restores them; list shows \"/\". --dos (with");
    std::puts("any command) brings back the DOS-flavoured habits: no recursion unless -r,");
    std::puts("upper-case 8.3 names, no folders unless -d, DOS attributes and times.\n");
#endif
    std::puts("commands:");
    // The width starts at the fixed "--version, -V" row (13 characters), longer than any table
    // entry such as "identify, id" (12), so every summary starts in the same column.
    size_t nameWidth = std::strlen("--version, -V");
    for (const auto& c : kCommands) nameWidth = std::max(nameWidth, NameColumn(c).size());
    const auto row = [&](const std::string& name, const char* summary) {
        std::printf("  %-*s  %s\n", static_cast<int>(nameWidth), name.c_str(), summary);
    };
    for (const auto& c : kCommands) row(NameColumn(c), c.summary);
    row("--help", "this text (qvarc COMMAND --help: its arguments and options)");
    row("--version, -V", "the versions of qvarc and of the library it runs on");
}

// Prints to stdout the usage line, summary, the command's own options, the common -q and --dos
// lines, and the alias when there is one.
void PrintCommandHelp(const CommandInfo& c) {
    std::printf("usage: qvarc %s %s\n  %s\n%s%s", c.name, c.arguments, c.summary, c.details,
                kQuietLine);
    if (c.alias) std::printf("  (also: qvarc %s)\n", c.alias);
}

// The file the library was loaded from, as the loader found it; empty when unknown.
std::string LibraryFile() {
#if defined(_WIN32)
    // The address of Qv4ZipOpen locates the module the library lives in; the unchanged-refcount
    // flag means no handle needs to be released afterwards.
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
    // dladdr returns 0 when the address lies in no loaded object; dli_fname is checked as well
    // before use.
    if (dladdr(reinterpret_cast<void*>(&Qv4ZipOpen), &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    // canonical resolves symbolic links, so an unversioned link name leads to the file the link
    // points to, whose name carries the version.
    const auto real = std::filesystem::canonical(info.dli_fname, ec);
    // If the path cannot be resolved, the name the loader reported is used as it is.
    return ec ? std::string(info.dli_fname) : real.string();
#endif
}

void PrintVersion() {
    std::printf("qvarc %s\n", QVARC_VERSION);
    const std::string file = LibraryFile();
    // The shared library's file name carries its version: libqvarc32.so.MAJOR.MINOR.PATCH.
    const std::string name = std::filesystem::path(file).filename().string();
    const std::string stem = "libqvarc32.so.";
    // The version is printed only when the file name begins with the stem and has something after
    // it; otherwise the whole path, or "(linked in)" when no file was found.
    if (name.compare(0, stem.size(), stem) == 0 && name.size() > stem.size())
        std::printf("QvArc32 library %s (%s)\n", name.c_str() + stem.size(), file.c_str());
    else if (!file.empty())
        std::printf("QvArc32 library %s\n", file.c_str());
    else
        std::printf("QvArc32 library (linked in)\n");
}

// Exact matches only; forms such as "--help=x" are not taken.
bool IsHelp(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}
bool IsQuiet(const char* arg) {
    return std::strcmp(arg, "-q") == 0 || std::strcmp(arg, "--quiet") == 0;
}

}  // namespace

// Looks up the command, takes the options every command shares out of its arguments, and calls the
// command with what remains, in argv form.
int RunCommand(int argc, char** argv) {
    const CommandInfo* c = FindCommand(argv[0]);
    if (!c) {
        std::fprintf(stderr, "qvarc: unknown command '%s' (try qvarc --help)\n", argv[0]);
        return kExitUsage;
    }
    // The options every command takes, up to a lone "--".
    std::vector<char*> rest{argv[0]};
    // Set at the first lone "--"; after it no argument is treated as --help, -q or --dos.
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        // Help wins wherever it stands before "--", even after other arguments: the command does
        // not run and the status is 0.
        if (!ended && IsHelp(argv[i])) {
            PrintCommandHelp(*c);
            return kExitOk;
        }
        // -q and --dos are removed here, so the command never sees them; after "--" they pass
        // through as names.
        if (!ended && IsQuiet(argv[i])) {
            SetQuiet(true);
            continue;
        }
        if (!ended && std::strcmp(argv[i], "--dos") == 0) {
            SetDosHabits();
            continue;
        }
        // The "--" itself is kept, so the command's own argument reader also sees where its
        // options end.
        if (std::strcmp(argv[i], "--") == 0) ended = true;
        rest.push_back(argv[i]);
    }
    // A null entry closes the array as in argv; the count passed leaves it out.
    rest.push_back(nullptr);
    return c->run(static_cast<int>(rest.size()) - 1, rest.data());
}

// For a name that is no command nothing is printed.
void PrintCommandUsage(const char* name) {
    const CommandInfo* c = FindCommand(name);
    if (c)
        std::fprintf(stderr, "usage: qvarc %s %s\n  (qvarc %s --help lists its options)\n", c->name,
                     c->arguments, c->name);
}

// Prints to stderr and always returns kExitUsage (2).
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

// Handles the top-level help and version, installs the status callback and signal handlers, takes
// a leading --dos and -q, runs the command, and lets a signal's status override the command's.
int main(int argc, char** argv) {
    using namespace qvarc;
    // No arguments prints the help with status 2; an explicit --help or -h gives 0. Only the first
    // argument is checked here.
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        PrintHelp();
        return argc < 2 ? kExitUsage : kExitOk;
    }
    // Version and help return before the callback and signal handlers are installed.
    if (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0) {
        PrintVersion();
        return kExitOk;
    }
    // Both are installed before any command runs, so its first call already reports to the console
    // and can be cancelled.
    InstallConsoleStatus();
    InstallCancelSignals();
    // A leading --dos is consumed only when something follows it, and only before -q: "qvarc -q
    // --dos list" reaches RunCommand with "--dos" as the command name, which is refused.
    if (std::strcmp(argv[1], "--dos") == 0 && argc > 2) {
        SetDosHabits();
        --argc;
        ++argv;
    }
    // "qvarc -q COMMAND ..." as well as "qvarc COMMAND -q ...".
    int status = 0;
    // A leading -q is taken only when a command follows; "qvarc -q" alone reaches RunCommand with
    // "-q" as the name and ends with status 2.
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
