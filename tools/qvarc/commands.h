// commands.h - the qvarc subcommands, their shared argument reader and the console side of
// the status callback.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvarc32.h"

namespace qvarc {

// A subcommand: argv[0] is the name it was called by, the rest are its arguments; the
// result is the process exit status.
using CommandFn = int (*)(int argc, char** argv);

// Exit statuses: success; finished with warnings (members skipped or not decodable, names or
// comments cut); a mistake on the command line (unknown command or option, missing argument,
// a file that is not there); the operation failed (the library's error, in words and code).
enum ExitStatus { kExitOk = 0, kExitWarning = 1, kExitUsage = 2, kExitFailed = 3 };

int RunList(int argc, char** argv);
int RunExtract(int argc, char** argv);
int RunTest(int argc, char** argv);
int RunIdentify(int argc, char** argv);
int RunUuencode(int argc, char** argv);
int RunUudecode(int argc, char** argv);
int RunCrlf(int argc, char** argv);
int RunLf(int argc, char** argv);
int RunAdd(int argc, char** argv);
int RunDelete(int argc, char** argv);
int RunComment(int argc, char** argv);
int RunPaths(int argc, char** argv);
int RunDemo(int argc, char** argv);

// Runs a command by its name or alias (argv[0]): "--help" or "-h" among its arguments (before
// a lone "--") prints its help, "-q" or "--quiet" there is taken out and makes the console
// quiet; 2 for a name that is no command.
int RunCommand(int argc, char** argv);
// Prints "usage: qvarc NAME ARGUMENTS" for the command named to stderr, from the table of
// commands, then a pointer to its --help.
void PrintCommandUsage(const char* name);
// Reports an option a command does not know, naming it, with the command's usage; returns 2.
int RefuseOption(const char* command, const char* option);
// Prints "qvarc: TEXT" and the command's usage to stderr; returns 2.
int RefuseUsage(const char* command, const char* text);

// ---- The archive commands' arguments (add, extract, test, delete) --------------------------
struct ArchiveArguments {
    const char* archive = nullptr;
    std::string directory;               // -C DIR
    std::string exclusions;              // -X SPECS, as one specification string
    std::string options;                 // every other "-" argument: the library's option string
    std::string specs;                   // the words after the archive, as one specification string
    std::vector<std::string> specNames;  // the same words as given, for messages
};
// Reads "-C DIR" (when takesDirectory), "-X SPECS" (repeatable), "--" and, through extra (may
// be null), the command's own options; every other argument that begins with "-" joins the
// option string. Options may stand before or after the archive. extra answers 1 when it took
// the argument (it may advance *i to take a value), 0 when it is not its own, or an exit
// status + 100 to stop. Returns -1 when the command goes on, else the exit status (the
// usage has been printed).
using ExtraOption = int (*)(int argc, char** argv, int* i, void* context);
int ReadArchiveArguments(int argc, char** argv, bool takesDirectory, ArchiveArguments* out,
                         ExtraOption extra = nullptr, void* context = nullptr);
// "-O CODEPAGE" (Unix habits, as unzip's): names stored without UTF-8 are read in that code
// page. 1 when taken (the page is set), 100 + the exit status when the page is missing or
// unknown (said), 0 for any other argument.
int CodePageOption(int argc, char** argv, int* i);
// A specification token; names with blanks are quoted.
std::string SpecToken(const char* arg);
// True when the option string holds a password option ("-s" and its delimited word).
bool HasPasswordOption(const std::string& options);

// ---- Unix habits (posix_habits.cpp) ------------------------------------------------------------
// On POSIX systems qvarc speaks Unix by default: add takes folders with their trees under the
// paths as given, with modes, exact times, owners and links ("-.U"); extract keeps folders and
// restores modes, times and links; list shows "/" and, with -l, the mode. "--dos" (any
// command) brings back the DOS-flavoured behaviour of earlier versions. On Windows the DOS
// behaviour is the only one.
bool UnixHabits();
void SetDosHabits();
// SIGINT and SIGTERM cancel the running call through Qv4Cancel; the exit status then is
// 128 + the signal's number (130, 143), as shells expect.
void InstallCancelSignals();
// 0 when no signal came, else the exit status for it.
int SignalExitStatus();
// An argument after the archive that begins with "-", is read as an option and also names an
// existing file is not guessed at: the message names both readings and the command stops
// (exit 2) with nothing changed. Returns -1 when no argument is ambiguous.
int RefuseAmbiguous(const char* command, const char* arg, const char* meaning);

// ---- The console ------------------------------------------------------------------------------
// Installs the console status callback: a progress bar on a terminal (nothing per member
// elsewhere), notices, and questions asked on the console.
void InstallConsoleStatus();
// -q: no progress and no per-member lines; errors and closing lines stay.
void SetQuiet(bool quiet);
bool Quiet();
// Clears the progress bar's line (before other text goes to stderr).
void EndProgress();
// What the status callback saw since the last ResetTally.
struct Tally {
    unsigned finished = 0;    // members or files worked through without a notice
    unsigned failed = 0;      // members with a notice that kept them from being done
    unsigned warned = 0;      // members done with a warning (name cut, drive dropped)
    int16_t lastFailure = 0;  // the code of the last failure notice
    std::string lastFile;     // the last file or member reported
};
void ResetTally();
const Tally& CurrentTally();
// True when standard input and standard error are a terminal (someone can answer).
bool HaveConsole();
// Asks for a password on the terminal without echo; false when there is no terminal or the
// input ended.
bool AskPassword(const char* prompt, std::string* password);

// Prints a result code with its meaning to stderr; returns the process exit status for it.
int ReportResult(const char* what, int code);
// Says in words why an archive could not be opened, then ReportResult.
int ReportOpenFailure(const char* archive, int code);
// For a failure to open or change an archive (105, -23) whose file is write-protected: says
// so and returns true.
bool ReportIfWriteProtected(const char* archive, int code);
// Says that an archive opened with QV_OPEN_SALVAGE had to be read from its local headers
// (Qv4ZipOpen gave QV_W_SKIPPED): the command then ends with at least exit status 1.
void ReportSalvage(const char* archive);
// The meaning of a result code.
const char* ResultText(int code);
// "1 member", "2 members".
std::string Count(unsigned n, const char* one, const char* many);

}  // namespace qvarc
