// arguments.cpp - the command line of the archive commands (add, extract, test, delete): one
// reader for -C, -X, "--", the command's own options and the library's option string.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "commands.h"

namespace qvarc {

std::string SpecToken(const char* arg) {
    std::string token(arg);
    if (token.find(' ') != std::string::npos) token = '"' + token + '"';
    return token;
}

bool HasPasswordOption(const std::string& options) {
    for (size_t at = options.find("-s"); at != std::string::npos; at = options.find("-s", at + 2))
        if (at == 0 || options[at - 1] == ' ') return true;
    return false;
}

namespace {

// What an option letter of the library's option strings does, for the message about an
// argument that is also a file.
const char* OptionMeaning(const char* arg) {
    if (std::strcmp(arg, "-d") == 0) return "-d (delete members, or restore folders)";
    if (std::strcmp(arg, "-m") == 0) return "-m (move: delete the files added)";
    if (std::strcmp(arg, "-o") == 0) return "-o (overwrite, or date the archive)";
    return arg;
}

// True when the argument names something on disk (a dangling link too).
bool NamesAFile(const char* arg) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(arg, ec));
}

}  // namespace

int CodePageOption(int argc, char** argv, int* i) {
    if (std::strcmp(argv[*i], "-O") != 0 || !UnixHabits()) return 0;
    if (*i + 1 >= argc) {
        std::fprintf(stderr, "qvarc %s: -O needs a code page (CP866, CP1251, CP932, ...)\n",
                     argv[0]);
        return 100 + kExitUsage;
    }
    const char* page = argv[++*i];
    if (Qv4SetNameCodePage(page) != QV_OK) {
        std::fprintf(stderr, "qvarc %s: this system knows no code page '%s'\n", argv[0], page);
        return 100 + kExitUsage;
    }
    return 1;
}

int ReadArchiveArguments(int argc, char** argv, bool takesDirectory, ArchiveArguments* out,
                         ExtraOption extra, void* context) {
    const char* command = argv[0];
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
            if (std::strcmp(arg, "--") == 0) {
                optionsEnded = true;
                continue;
            }
            // After the archive, a shell's wildcard may have handed over a file whose name
            // looks like an option: neither reading is guessed at.
            if (out->archive && NamesAFile(arg))
                return RefuseAmbiguous(command, arg, OptionMeaning(arg));
            if (extra) {
                const int taken = extra(argc, argv, &i, context);
                if (taken >= 100) return taken - 100;
                if (taken == 1) continue;
            }
            const bool directory = std::strcmp(arg, "-C") == 0;
            if (directory || std::strcmp(arg, "-X") == 0) {
                if (directory && !takesDirectory) return RefuseOption(command, arg);
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "qvarc %s: %s needs a value\n", command, arg);
                    PrintCommandUsage(command);
                    return kExitUsage;
                }
                const char* value = argv[++i];
                if (directory) {
                    out->directory = value;
                } else {
                    if (!out->exclusions.empty()) out->exclusions += ' ';
                    out->exclusions += SpecToken(value);
                }
                continue;
            }
            // Any other option belongs to the library's option string ("/" begins absolute
            // paths on this side, so options begin with "-" only).
            if (!out->options.empty()) out->options += ' ';
            out->options += arg;
            continue;
        }
        if (!out->archive) {
            out->archive = arg;
            continue;
        }
        out->specNames.push_back(arg);
        if (!out->specs.empty()) out->specs += ' ';
        out->specs += SpecToken(arg);
    }
    if (!out->archive) return RefuseUsage(command, "name the archive");
    return -1;
}

}  // namespace qvarc
