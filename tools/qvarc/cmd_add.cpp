// qvarc add (a): files into an archive, new or existing.
//
//   qvarc add [-C DIR] [-X SPECS] [-j N] [--volume-size N] [--span] [OPTION...] ARCHIVE SPEC...
//
// Every other argument before ARCHIVE that begins with "-" is an option of the library's own
// archiving option string, passed on as it is ("-r" recurse, "-p" relative paths, "-n" full
// paths, "-u" update, "-f" freshen, "-m" move, "-k" keep the archive's date, "-o" newest
// member's date, "-et" store, "-ed0".."-ed3" deflate levels, "-s/PW/" password, "-.L" long
// names, ...). SPECs name the files ("*.txt", "docs\*"); with -C they are taken below DIR
// (ARCHIVE stays relative to where qvarc was started). Without any SPEC, "-o" sets the
// archive's date from its newest member. -j N encodes on N threads (1: the calling thread
// alone; 0, the default: one per processor). Progress goes to standard error.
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
#include <string>

#include "commands.h"

namespace qvarc {
namespace {

const char kAddUsage[] =
    "[-C DIR] [-X SPECS] [-j N] [--volume-size N] [--span] [OPTION...] ARCHIVE SPEC...   add files";

void PrintUsage(const char* command) {
    std::fprintf(
        stderr,
        "usage: qvarc %s %s\n"
        "  -C DIR     take the files below DIR\n"
        "  -X SPECS   leave out the files SPECS match\n"
        "  -j N       encode on N threads (1 alone, 0 one per processor: the default)\n"
        "  --volume-size N  a new split set of N-byte files ARCHIVE.001, .002, ... (K, M, G)\n"
        "  --span     a new spanned set on a removable drive, one disk after the other\n"
        "  options of the library's archiving option string, passed on as given:\n"
        "  -r         recurse into directories   -p / -n    relative / full paths\n"
        "  -u         update: only newer files   -f         freshen: only existing members\n"
        "  -m         move: delete added files   -k / -o    keep / newest date on the archive\n"
        "  -et        store                      -ed0..-ed3 deflate, fastest .. smallest\n"
        "  -s/PW/     password (any delimiter)   -.L / -.LR long names / long names as they are\n"
        "  -wH -wS    take hidden / system files -$         store the volume label\n"
        "  -i         archive bit set only       -tA DATE / -tB DATE   changed after / before\n",
        command, kAddUsage);
}

// A specification token; names with blanks are quoted.
std::string SpecToken(const char* arg) {
    std::string token(arg);
    if (token.find(' ') != std::string::npos) {
        token.insert(token.begin(), '"');
        token.push_back('"');
    }
    return token;
}

// A volume size: digits with an optional K, M or G; false for anything else or past 32 bits.
bool ParseVolumeSize(const char* text, uint32_t* size) {
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text) return false;
    switch (*end) {
        case 'k': case 'K': value <<= 10; ++end; break;
        case 'm': case 'M': value <<= 20; ++end; break;
        case 'g': case 'G': value <<= 30; ++end; break;
        default: break;
    }
    if (*end != '\0' || value == 0 || value > 0xFFFFFFFFull) return false;
    *size = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

int RunAdd(int argc, char** argv) {
    const char* command = argv[0];
    std::string directory, exclusions, options, specs;
    int threads = 0;
    const char* archive = nullptr;
    uint32_t volumeSize = 0;
    bool span = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            PrintUsage(command);
            return 0;
        }
        if (!archive && std::strcmp(arg, "--span") == 0) {
            span = true;
            continue;
        }
        if (!archive && std::strcmp(arg, "--volume-size") == 0) {
            if (i + 1 >= argc || !ParseVolumeSize(argv[++i], &volumeSize)) {
                std::fprintf(stderr, "qvarc: --volume-size needs a size in bytes (K, M, G)\n");
                return 2;
            }
            continue;
        }
        if (!archive && std::strcmp(arg, "-j") == 0) {
            char* end = nullptr;
            const long n = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : -1;
            if (n < 0 || !end || *end != '\0') {
                PrintUsage(command);
                return 2;
            }
            threads = static_cast<int>(std::min(n, 1024L));
            ++i;
            continue;
        }
        if (!archive && (std::strcmp(arg, "-C") == 0 || std::strcmp(arg, "-X") == 0)) {
            if (i + 1 >= argc) {
                PrintUsage(command);
                return 2;
            }
            if (arg[1] == 'C') {
                directory = argv[++i];
            } else {
                if (!exclusions.empty()) exclusions += ' ';
                exclusions += SpecToken(argv[++i]);
            }
            continue;
        }
        if (!archive && arg[0] == '-' && arg[1] != '\0') {
            if (!options.empty()) options += ' ';
            options += arg;
            continue;
        }
        if (!archive) {
            archive = arg;
            continue;
        }
        if (!specs.empty()) specs += ' ';
        specs += SpecToken(arg);
    }
    if (!archive) {
        PrintUsage(command);
        return 2;
    }
    // The archive's name is fixed before moving to DIR.
    std::error_code ec;
    const std::string archivePath = std::filesystem::absolute(archive, ec).string();
    if (!directory.empty()) {
        std::filesystem::current_path(directory, ec);
        if (ec) {
            std::fprintf(stderr, "qvarc: %s: %s\n", directory.c_str(), ec.message().c_str());
            return 2;
        }
    }

    Qv4SetThreads(threads);
    ArchiveHandle handle = QV_NO_HANDLE;
    const bool set = span || volumeSize != 0;
    ResultCode result =
        set ? Qv4ZipCreateMV(archivePath.c_str(), span ? QV_TYPE_SPANNED : QV_TYPE_SPLIT12,
                             volumeSize, volumeSize, &handle)
            : Qv4ZipOpen(archivePath.c_str(), QV_OPEN_CHOOSE, &handle);
    if (result == QV_E_NOT_REMOVABLE)
        std::fprintf(stderr, "qvarc: --span needs a removable drive (--volume-size writes "
                             "numbered files on any disk)\n");
    if (result != QV_OK) return ReportResult(archive, result);
    result = Qv4Zip(&handle, specs.c_str(), exclusions.empty() ? nullptr : exclusions.c_str(),
                    options.c_str());
    uint16_t members = 0;
    // A set's first volume is not a ZIP file to count in.
    const bool counted = result == QV_OK && !set && Qv4ZipCount(handle, &members) == QV_OK;
    Qv4ZipClose(&handle);
    switch (result) {
        case QV_OK:
            if (set)
                std::fprintf(stderr, "%s: %s set written\n", archive, span ? "spanned" : "split");
            else if (counted)
                std::fprintf(stderr, "%s: %u member%s\n", archive, members, members == 1 ? "" : "s");
            break;
        case QV_E_OPTIONS:
        case QV_E_CONFLICT:
        case QV_E_BAD_DATE:
            std::fprintf(stderr, "qvarc: option string \"%s\": error at character %u\n",
                         options.c_str(), Qv4GetParsePlace());
            break;
        case QV_E_NOTHING:
            std::fprintf(stderr, "qvarc: no file to add (the archive is unchanged)\n");
            break;
        case QV_E_NOTHING_NAMED:
            std::fprintf(stderr, "qvarc: name the files to add (or give -o to date the archive)\n");
            break;
        case QV_E_UNCHANGEABLE:
            std::fprintf(stderr, "qvarc: this archive cannot be changed by adding (a multi-volume "
                                 "set is written once; deleting is not available)\n");
            break;
        case QV_E_TOO_LONG:
            std::fprintf(stderr, "qvarc: the archive would reach 4 GiB, or a file or name is "
                                 "too long (the archive is unchanged)\n");
            break;
        default: break;
    }
    return ReportResult(archive, result);
}

}  // namespace qvarc
