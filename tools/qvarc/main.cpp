// qvarc - command-line host for the QvArc32 library, built on its public interface only.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"

namespace qvarc {
namespace {

struct CommandInfo {
    const char* name;
    const char* alias;      // or null
    const char* arguments;  // what follows the name
    const char* summary;
    CommandFn run;
};

// Every command, in the order the help lists them.
constexpr CommandInfo kCommands[] = {
    {"list", "l", "[-c] [-l] ARCHIVE", "list the members (-c comments, -l long names)", &RunList},
    {"extract", "x", "[-C DIR] [-X SPECS] [OPTION...] ARCHIVE [SPEC...]", "extract members",
     &RunExtract},
    {"test", "t", "[-X SPECS] [OPTION...] ARCHIVE [SPEC...]", "test members", &RunTest},
    {"add", "a", "[-C DIR] [-X SPECS] [-j N] [--volume-size N] [--span] [OPTION...] ARCHIVE SPEC...",
     "add files (update, freshen, move with -u, -f, -m)", &RunAdd},
    {"delete", "d", "[-X SPECS] [OPTION...] ARCHIVE SPEC...", "delete members", &RunDelete},
    {"comment", nullptr, "[-m SPEC] ARCHIVE [TEXT]", "set the archive or member comment",
     &RunComment},
    {"paths", nullptr, "[-o OUTPUT] [-l] ARCHIVE OLD NEW", "replace stored directories",
     &RunPaths},
    {"identify", "id", "FILE...", "which kind of archive each file is", &RunIdentify},
    {"uuencode", nullptr, "FILE [OUTPUT] [-s SPLIT] [-c]", "UUencode a file", &RunUuencode},
    {"uudecode", nullptr, "FILE [DIR]", "UUdecode a file or a series", &RunUudecode},
    {"crlf", nullptr, "SOURCE DEST [-z]", "LF line ends to CR LF", &RunCrlf},
    {"lf", nullptr, "SOURCE DEST", "CR LF line ends to LF", &RunLf},
    {"demo", nullptr, "[DIR]", "write sample files, identify, archive and extract them", &RunDemo},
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
    std::puts("after it are names even when they begin with \"-\".\n");
    std::puts("commands:");
    size_t nameWidth = std::strlen("--help"), argumentWidth = 0;
    for (const auto& c : kCommands) {
        nameWidth = std::max(nameWidth, NameColumn(c).size());
        argumentWidth = std::max(argumentWidth, std::strlen(c.arguments));
    }
    const auto row = [&](const std::string& name, const char* arguments, const char* summary) {
        std::printf("  %-*s  %-*s  %s\n", static_cast<int>(nameWidth), name.c_str(),
                    static_cast<int>(argumentWidth), arguments, summary);
    };
    for (const auto& c : kCommands) row(NameColumn(c), c.arguments, c.summary);
    row("--help", "", "this text");
}

}  // namespace

int RunCommand(int argc, char** argv) {
    if (const CommandInfo* c = FindCommand(argv[0])) return c->run(argc, argv);
    std::fprintf(stderr, "qvarc: unknown command '%s' (try qvarc --help)\n", argv[0]);
    return 2;
}

void PrintCommandUsage(const char* name) {
    const CommandInfo* c = FindCommand(name);
    if (c) std::fprintf(stderr, "usage: qvarc %s %s\n", c->name, c->arguments);
}

int RefuseOption(const char* command, const char* option) {
    std::fprintf(
        stderr, "qvarc %s: unknown option '%s' (a name that begins with \"-\" goes after \"--\")\n",
        command, option);
    PrintCommandUsage(command);
    return 2;
}

}  // namespace qvarc

int main(int argc, char** argv) {
    using namespace qvarc;
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        PrintHelp();
        return argc < 2 ? 2 : 0;
    }
    InstallConsoleStatus();
    return RunCommand(argc - 1, argv + 1);
}
