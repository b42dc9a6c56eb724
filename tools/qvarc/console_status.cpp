// console_status.cpp - the host's status callback on a console: a progress bar on a terminal,
// notices, a tally of what happened to each member, questions answered at the keyboard (or
// refused when nobody can answer), and the password prompt.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "commands.h"

#if defined(_WIN32)
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>
#define QVARC_ISATTY _isatty
#define QVARC_FILENO _fileno
#else
#include <termios.h>
#include <unistd.h>
#define QVARC_ISATTY isatty
#define QVARC_FILENO fileno
#endif

namespace qvarc {
namespace {

// Set only through SetQuiet; ConsoleStatus reads it only in the progress branch, so notices,
// questions and prompts still print when quiet.
bool gQuiet = false;

// Maps the operation code of a status block to the verb shown in the progress line; any code not
// listed shows as "working".
const char* OperationWord(int16_t op) {
    switch (op) {
        case QV_OP_ZIPPING:
            return "adding";
        case QV_OP_UNZIPPING:
            return "extracting";
        case QV_OP_DELETING:
            return "deleting";
        case QV_OP_TESTING:
            return "testing";
        case QV_OP_INDEXING:
            return "indexing";
        default:
            return "working";
    }
}

bool StderrIsTerminal() {
    // The static is initialised on the first call and kept for the whole process, so the answer is
    // computed once.
    static const bool terminal = QVARC_ISATTY(QVARC_FILENO(stderr)) != 0;
    return terminal;
}

// The progress bar: one line on stderr, redrawn in place at most ten times a second (a
// report per chunk of every member would cost more than extracting small files). Only on a
// terminal: a file or a pipe gets no line per member at all.
class ProgressBar {
public:
    // Draws one progress line for the member being worked on; number is the member's ordinal from
    // the Tracker, percent may exceed 100 and is clamped.
    void Show(int16_t operation, const std::string& file, uint32_t percent, unsigned number) {
        const auto now = std::chrono::steady_clock::now();
        // While a line is on screen, a call within 100 ms of the last draw is dropped; lastDraw_
        // moves only when something is drawn, and after Clear the next call draws at once.
        if (shown_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = now;
        constexpr int kWidth = 20;
        // Example: 37 percent gives 37 * 20 / 100 = 7 '#' characters followed by 13 '.'
        // characters; 150 percent is clamped to 100 and fills all 20.
        const int filled = static_cast<int>(std::min<uint32_t>(percent, 100)) * kWidth / 100;
        char bar[kWidth + 1];
        std::memset(bar, '.', kWidth);
        // Overwrites the first filled dots of the buffer just set, so the bar is '#' up to the
        // filled mark and '.' after it.
        std::memset(bar, '#', filled);
        bar[kWidth] = '\0';
        std::string name = file;
        constexpr size_t kNameWidth = 36;
        // Long names keep their tail: a 50-character name becomes "..." plus its last 33
        // characters, 36 in all, so the part that differs between members stays visible.
        if (name.size() > kNameWidth) name = "..." + name.substr(name.size() - kNameWidth + 3);
        char line[160];
        // Fixed columns (ordinal 6 wide, verb 10, name padded to 36) keep the bar and percentage
        // in the same place from one draw to the next.
        const int length = std::snprintf(line, sizeof line, "%6u %-10s %-*s [%s] %3u%%", number,
                                         OperationWord(operation), static_cast<int>(kNameWidth),
                                         name.c_str(), bar, std::min<uint32_t>(percent, 100));
        // The leading carriage return moves back to the start of the line and no newline follows,
        // so each draw overwrites the previous one.
        std::fprintf(stderr, "\r%s", line);
        // The widest line drawn so far is kept so that Clear can blank everything a longer earlier
        // line left behind.
        width_ = std::max(width_, length);
        shown_ = true;
        std::fflush(stderr);
    }
    void Clear() {
        if (!shown_) return;
        // Writes width_ spaces between two carriage returns, so the next text starts at column 0
        // on an empty line.
        std::fprintf(stderr, "\r%*s\r", width_, "");
        std::fflush(stderr);
        shown_ = false;
    }

private:
    bool shown_ = false;
    int width_ = 0;
    std::chrono::steady_clock::time_point lastDraw_{};
};

// One bar for the process, shared by ConsoleStatus and every caller of EndProgress.
ProgressBar gBar;

// Follows the reports member by member: a member is done when its progress reaches its size;
// a notice before that marks it failed, a notice after it too (a CRC mismatch is found at the
// end), except the warnings that are given before a member is written and let it be written.
class Tracker {
public:
    // Discards the open member without committing it, unlike Finish.
    void Reset() {
        tally_ = Tally{};
        current_.clear();
        open_ = false;
    }
    // A report for a new name first commits the previous member; done only latches on and is
    // cleared by Commit.
    void Progress(const std::string& file, bool done) {
        Switch(file);
        if (done) done_ = true;
    }
    void Notice(const std::string& file, int16_t code) {
        Switch(file);
        // After the member reached its size, any notice counts as a failure; before that, only
        // QV_E_TOO_LONG and QV_E_PATH are taken as warnings that still let the member count as
        // finished.
        if (done_ || !IsWarning(code)) {
            failed_ = true;
            tally_.lastFailure = code;
        } else {
            warned_ = true;
        }
    }
    // The ordinal shown in the bar; a member that ended neither done nor failed is not counted, so
    // the next member can show the same number.
    unsigned Number() const { return tally_.finished + tally_.failed + 1; }
    // Commits the open member so that it enters the counts; open_ is then false, so a second call
    // adds nothing.
    const Tally& Finish() {
        Commit();
        return tally_;
    }

private:
    static bool IsWarning(int16_t code) { return code == QV_E_TOO_LONG || code == QV_E_PATH; }
    // Only consecutive reports with the same name belong to one member; a name reported again
    // after another one starts a new member.
    void Switch(const std::string& file) {
        if (open_ && file == current_) return;
        Commit();
        current_ = file;
        tally_.lastFile = file;
        open_ = true;
    }
    // Failure outranks completion, and a warning is counted only for a member that also finished;
    // a member with neither flag is dropped from the counts.
    void Commit() {
        if (!open_) return;
        if (failed_)
            ++tally_.failed;
        else if (done_) {
            ++tally_.finished;
            if (warned_) ++tally_.warned;
        }
        open_ = done_ = failed_ = warned_ = false;
    }
    Tally tally_;
    std::string current_;
    bool open_ = false, done_ = false, failed_ = false, warned_ = false;
};

Tracker gTracker;

// Reads one answer line; empty when nobody can answer (no terminal, end of input).
std::string AskLine(const char* prompt) {
    // Clears the progress line first so the prompt starts at the beginning of an empty line.
    EndProgress();
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    // Only standard input is checked here; with no terminal the refusal is printed after the
    // prompt and the empty answer makes the callers choose No or Cancel.
    if (!QVARC_ISATTY(QVARC_FILENO(stdin))) {
        std::fprintf(stderr, "(no console: refused)\n");
        return {};
    }
    char line[64];
    // At most 63 characters are read; the rest of a longer answer stays in stdin. Pressing Enter
    // alone gives "\n", which is not empty; empty means end of input.
    if (!std::fgets(line, sizeof line, stdin)) return {};
    return line;
}

// What a notice means for the member or file it names.
const char* NoticeText(const StatusBlock& block) {
    // The same code means different things depending on the operation, so the pairs are checked
    // before the general text of ResultText.
    if (block.code == QV_W_SKIPPED && block.operation == QV_OP_ZIPPING)
        return "passed over (a FIFO, socket, device or broken link has no data to read)";
    if (block.code == QV_E_FILE && block.operation == QV_OP_ZIPPING)
        return "passed over (a folder that cannot be read or searched)";
    if (block.code == QV_W_SKIPPED && block.operation == QV_OP_UNZIPPING)
        return "not made (a link out of the destination, a path through a link, or the "
               "name is taken)";
    return ResultText(block.code);
}

// Answers every status block from the library: progress feeds the tracker and the bar, notices are
// printed and tallied, questions are asked on the console.
int16_t QV_CALL ConsoleStatus(StatusBlock block) {
    // fileName is a fixed array that may fill up without a terminating NUL; strnlen keeps the copy
    // inside the array.
    std::string file(block.fileName, strnlen(block.fileName, sizeof block.fileName));
#if !defined(_WIN32)
    std::replace(file.begin(), file.end(), '\\', '/');  // the library's paths use "\\"
#endif
    switch (block.kind) {
        case QV_STATUS_PROGRESS: {
            // A member is done once processed reaches total, so a zero-size member is done at its
            // first report.
            const bool done = block.processedSize >= block.totalSize;
            gTracker.Progress(file, done);
            // The tracker is updated before this test, so the tally stays complete when quiet or
            // when stderr is a file or pipe.
            if (gQuiet || !StderrIsTerminal()) return QV_ANSWER_OK;
            // The library helper is given the total and the remaining size, both cast to signed
            // 32-bit values; a finished member always shows 100.
            const uint32_t percent =
                done ? 100u
                     : Qv4ZipPercent(static_cast<int32_t>(block.totalSize),
                                     static_cast<int32_t>(block.totalSize - block.processedSize));
            gBar.Show(block.operation, file, percent, gTracker.Number());
            return QV_ANSWER_OK;
        }
        case QV_STATUS_NOTICE:
            // The notice that an archive is read from its local headers concerns no member;
            // the command said so when it opened the archive.
            if (block.code == QV_E_NO_DIRECTORY) return QV_ANSWER_OK;
            gTracker.Notice(file, block.code);
            EndProgress();
            // Notices print even with -q, indented under the member, after the bar's line is
            // cleared.
            std::fprintf(stderr, "  %s: %s\n", file.c_str(), NoticeText(block));
            return QV_ANSWER_OK;
        case QV_STATUS_QUESTION: {
            // "y" answers yes and "c" cancels; any other answer, an empty one, end of input or no
            // console means no.
            if (block.code == QV_ASK_OVERWRITE) {
                const std::string a = AskLine((file + " exists. Overwrite it? [y/N/c] ").c_str());
                if (a.empty()) return QV_ANSWER_NO;
                if (a[0] == 'y' || a[0] == 'Y') return QV_ANSWER_YES;
                if (a[0] == 'c' || a[0] == 'C') return QV_ANSWER_CANCEL;
                return QV_ANSWER_NO;
            }
            // The insert-disk question names the disk from the block; every other question asks
            // for the last disk of the set.
            const std::string prompt =
                block.code == QV_ASK_INSERT_DISK
                    ? "Insert disk # " + std::to_string(block.disk) +
                          " and press Enter (c to cancel) "
                    : std::string("Insert the last disk of the set and press Enter (c to cancel) ");
            const std::string a = AskLine(prompt.c_str());
            // Enter alone gives "\n" and answers OK; only an empty result (no console or end of
            // input) or a leading "c" cancels.
            if (a.empty() || a[0] == 'c' || a[0] == 'C') return QV_ANSWER_CANCEL;
            return QV_ANSWER_OK;
        }
        // Status kinds not handled above are answered OK without any output.
        default:
            return QV_ANSWER_OK;
    }
}

}  // namespace

void InstallConsoleStatus() {
    // ConsoleStatus is handed to the library first, then the hook is switched on with
    // Qv4SetCPrint(1).
    Qv4CPrintHook(&ConsoleStatus);
    Qv4SetCPrint(1);
}

void SetQuiet(bool quiet) {
    gQuiet = quiet;
}
bool Quiet() {
    return gQuiet;
}
void EndProgress() {
    gBar.Clear();
}
void ResetTally() {
    gTracker.Reset();
}
// Clears the bar, then commits the open member; a later report with the same name then opens it
// again as a new member.
const Tally& CurrentTally() {
    EndProgress();
    return gTracker.Finish();
}

bool HaveConsole() {
#if defined(_WIN32)
    // _isatty is true for NUL as well; a console answers GetConsoleMode.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) &&
           QVARC_ISATTY(QVARC_FILENO(stderr));
#else
    // Both are needed: the question is read from stdin and the prompt goes to stderr.
    return QVARC_ISATTY(QVARC_FILENO(stdin)) && QVARC_ISATTY(QVARC_FILENO(stderr));
#endif
}

bool AskPassword(const char* prompt, std::string* password) {
    if (!HaveConsole()) return false;
    EndProgress();
    // A password longer than 255 characters is cut there and the rest stays in stdin.
    char line[256];
    bool read = false;
    // Echo goes off before the prompt shows, so nothing typed after it is echoed or lost.
#if defined(_WIN32)
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    GetConsoleMode(input, &mode);
    SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    read = std::fgets(line, sizeof line, stdin) != nullptr;
    SetConsoleMode(input, mode);
#else
    termios saved{};
    // When stdin's settings cannot be read, echo is left as it is and nothing is restored later.
    const bool changed = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (changed) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    read = std::fgets(line, sizeof line, stdin) != nullptr;
    // The saved settings come back right after the read, whether or not it succeeded.
    if (changed) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
#endif
    // The user's Enter was not echoed, so a newline is written to end the prompt's line.
    std::fputc('\n', stderr);
    if (!read) return false;
    password->assign(line);
    // Strips every trailing newline and carriage return, so "secret\r\n" becomes "secret"; other
    // characters, blanks included, are kept.
    while (!password->empty() && (password->back() == '\n' || password->back() == '\r'))
        password->pop_back();
    return true;
}

// Codes not listed fall through to "unknown result".
const char* ResultText(int code) {
    switch (code) {
        case QV_OK:
            return "ok";
        case QV_E_BAD_NAME:
            return "bad or missing file name";
        case QV_E_PATH:
            return "a directory cannot be made or a path component is missing";
        case QV_E_FILE:
            return "file cannot be opened, read or written (access denied)";
        case QV_E_HANDLE:
            return "no open archive has this handle";
        case QV_E_MEMORY:
            return "out of memory";
        case QV_E_NOT_ARCHIVE:
            return "not an archive of a known kind";
        case QV_E_NO_DIRECTORY:
            return "no valid central directory (none found, or damaged)";
        case QV_E_METHOD:
            return "compression method not available";
        case QV_E_CANCELLED:
            return "cancelled";
        case QV_E_NOTHING:
            return "nothing to do";
        case QV_W_SKIPPED:
            return "finished with members skipped";
        case QV_E_OPTIONS:
            return "malformed option string";
        case QV_E_WRITE:
            return "writing failed";
        case QV_E_EOF:
            return "unexpected end of data (cut short)";
        case QV_E_TOO_LONG:
            return "too long for the buffer or limit";
        case QV_E_NOTHING_NAMED:
            return "nothing was named";
        case QV_E_CONFLICT:
            return "options repeated or in conflict";
        case QV_E_TOO_MANY:
            return "too many members";
        case QV_E_BAD_DATE:
            return "bad date";
        case QV_E_ACCESS_MODE:
            return "not allowed in this access mode";
        case QV_E_PASSWORD:
            return "wrong password";
        case QV_E_DATA:
            return "damaged (data error: CRC or size mismatch)";
        case QV_E_UNCHANGEABLE:
            return "archive of this kind cannot be changed";
        case QV_E_NOT_STARTED:
            return "enumeration not started";
        case QV_E_NOT_REMOVABLE:
            return "not a removable drive";
        case QV_E_VERSION:
            return "unsupported format version";
        case QV_E_PASSWORD_MISMATCH:
            return "password does not match";
        default:
            return "unknown result";
    }
}

int ReportResult(const char* what, int code) {
    // Success prints nothing; QV_W_SKIPPED maps to exit status 1 and every other code to 3, always
    // printed with its number.
    if (code == QV_OK) return kExitOk;
    EndProgress();
    std::fprintf(stderr, "qvarc: %s: %s (%d)\n", what, ResultText(code), code);
    return code == QV_W_SKIPPED ? kExitWarning : kExitFailed;
}

bool ReportIfWriteProtected(const char* archive, int code) {
    // Only QV_E_FILE and QV_E_ACCESS_MODE lead to the permission check; other codes return false
    // at once.
    if (code != QV_E_FILE && code != QV_E_ACCESS_MODE) return false;
    std::error_code ec;
    const auto status = std::filesystem::status(archive, ec);
    // Returns false when the status cannot be read, the path is not a regular file, or the owner's
    // write bit is set; only the owner bit is looked at.
    if (ec || !std::filesystem::is_regular_file(status) ||
        (status.permissions() & std::filesystem::perms::owner_write) !=
            std::filesystem::perms::none)
        return false;
    EndProgress();
    std::fprintf(stderr, "qvarc: '%s' is write-protected (read-only): it is not changed (%d)\n",
                 archive, code);
    return true;
}

int ReportOpenFailure(const char* archive, int code) {
    // A write-protected archive gets its own message and exit status 3.
    if (ReportIfWriteProtected(archive, code)) return kExitFailed;
    std::error_code ec;
    // When the check itself fails, ec is set and the file counts as absent, so the text says "no
    // such file".
    const bool exists = std::filesystem::exists(archive, ec);
    const char* text = nullptr;
    switch (code) {
        case QV_E_BAD_NAME:
        case QV_E_FILE:
        case QV_E_PATH:
            text = exists ? "cannot be opened (access denied, or in use)" : "no such file";
            break;
        case QV_E_NOT_ARCHIVE:
            text = "not an archive of a kind the library knows";
            break;
        case QV_E_NO_DIRECTORY:
            text = "no ZIP central directory found, and no member either (damaged, or not a "
                   "ZIP archive)";
            break;
        case QV_E_EOF:
            text = "no valid ZIP directory (damaged, cut short, or not a ZIP archive)";
            break;
        case QV_E_ACCESS_MODE:
            text = "cannot be opened for writing";
            break;
        default:
            // Codes without an open-specific text get the general report, which can give exit
            // status 1 for QV_W_SKIPPED instead of 3.
            return ReportResult(archive, code);
    }
    EndProgress();
    std::fprintf(stderr, "qvarc: cannot read '%s': %s (%d)\n", archive, text, code);
    return kExitFailed;
}

void ReportSalvage(const char* archive) {
    EndProgress();
    std::fprintf(stderr,
                 "qvarc: '%s' has no usable central directory (damaged or cut short): its members "
                 "are read from their local headers\n",
                 archive);
}

std::string Count(unsigned n, const char* one, const char* many) {
    // Only 1 takes the singular form: 0 gives "0 members".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace qvarc
