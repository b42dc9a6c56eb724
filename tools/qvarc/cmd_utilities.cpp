// The utility subcommands: UUencode and UUdecode of files, and line-ending conversion.
//
//   qvarc uuencode FILE [OUTPUT] [-s SPLIT] [-c]   FILE as UU text (OUTPUT, or FILE's name with
//                                                  ".uue"); -s splits into parts OUTPUT.1, .2,
//                                                  ... below SPLIT (kilobytes below 2048, else
//                                                  bytes); -c adds cut-here lines
//   qvarc uudecode FILE [DIR]                      the file a UU text (or series FILE.1) holds
//   qvarc crlf SOURCE DEST [-z]                    LF to CR LF; -z ends DEST with Ctrl-Z
//   qvarc lf SOURCE DEST                           CR LF (and lone CR) to LF, up to a Ctrl-Z
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"

namespace qvarc {
namespace {

// Splits arguments after the command name into plain words and single-letter switches; a
// switch listed in withValue takes the next argument as its value, and a lone "--" makes
// every later argument a word. False on an unknown switch (named on stderr) or a missing
// value.
struct Arguments {
    std::vector<const char*> words;
    std::string flags;                // switches seen
    std::vector<const char*> values;  // value of each switch in flags (or null)
};

bool Parse(int argc, char** argv, const char* allowed, const char* withValue, Arguments* out) {
    bool switchesEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (switchesEnded || a[0] != '-' || a[1] == '\0') {
            out->words.push_back(a);
            continue;
        }
        if (std::strcmp(a, "--") == 0) {
            switchesEnded = true;
            continue;
        }
        if (a[2] != '\0' || !std::strchr(allowed, a[1])) {
            std::fprintf(stderr, "qvarc %s: unknown option '%s'\n", argv[0], a);
            return false;
        }
        const char* value = nullptr;
        if (std::strchr(withValue, a[1])) {
            if (++i >= argc) return false;
            value = argv[i];
        }
        out->flags += a[1];
        out->values.push_back(value);
    }
    return true;
}

const char* Value(const Arguments& a, char flag) {
    const size_t at = a.flags.find(flag);
    return at == std::string::npos ? nullptr : a.values[at];
}

// The command's usage line, then what its arguments need explained; returns 2.
int Usage(const char* command, const char* notes = nullptr) {
    PrintCommandUsage(command);
    if (notes) std::fprintf(stderr, "  %s\n", notes);
    return 2;
}

// A failure in words: a source that is not there is named as such.
int Report(const char* source, ResultCode r) {
    std::error_code ec;
    if ((r == QV_E_BAD_NAME || r == QV_E_FILE) && !std::filesystem::exists(source, ec))
        return ReportOpenFailure(source, r);
    return ReportResult(source, r);
}

constexpr const char* kUuencodeNotes =
    "SPLIT: part size, in kilobytes below 2048, in bytes from 2048; -c: cut-here lines";
constexpr const char* kUudecodeNotes = "FILE.1 decodes a series of parts";
constexpr const char* kCrlfNotes = "-z: end DEST with Ctrl-Z";

}  // namespace

int RunUuencode(int argc, char** argv) {
    Arguments a;
    if (!Parse(argc, argv, "sc", "s", &a) || a.words.empty() || a.words.size() > 2)
        return Usage(argv[0], kUuencodeNotes);
    long split = 0;
    if (const char* s = Value(a, 's')) {
        char* end = nullptr;
        split = std::strtol(s, &end, 10);
        if (*s == '\0' || *end != '\0' || split < 1 || split > 0x7FFFFFFF)
            return Usage(argv[0], kUuencodeNotes);
    }
    uint16_t parts = 0;
    const ResultCode r =
        Qv4UUEncode(a.words[0], a.words.size() > 1 ? a.words[1] : "", static_cast<int32_t>(split),
                    a.flags.find('c') != std::string::npos ? 1 : 0, &parts);
    if (r != QV_OK) return Report(a.words[0], r);
    std::printf("%s: %u part%s\n", a.words[0], parts, parts == 1 ? "" : "s");
    return 0;
}

int RunUudecode(int argc, char** argv) {
    Arguments a;
    if (!Parse(argc, argv, "", "", &a) || a.words.empty() || a.words.size() > 2)
        return Usage(argv[0], kUudecodeNotes);
    return Report(a.words[0], Qv4UUDecode(a.words[0], a.words.size() > 1 ? a.words[1] : ""));
}

int RunCrlf(int argc, char** argv) {
    Arguments a;
    if (!Parse(argc, argv, "z", "", &a) || a.words.size() != 2) return Usage(argv[0], kCrlfNotes);
    const int endMark = a.flags.find('z') != std::string::npos ? 1 : 0;
    return Report(a.words[0], Qv4LfToCrLf(a.words[0], a.words[1], endMark));
}

int RunLf(int argc, char** argv) {
    Arguments a;
    if (!Parse(argc, argv, "", "", &a) || a.words.size() != 2) return Usage(argv[0]);
    return Report(a.words[0], Qv4CrLfToLf(a.words[0], a.words[1]));
}

}  // namespace qvarc
