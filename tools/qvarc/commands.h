// commands.h - the qvarc subcommands and the console side of the status callback.
#pragma once

#include <cstdint>

#include "qvarc32.h"

namespace qvarc {

// A subcommand: argv[0] is the name it was called by, the rest are its arguments; the
// result is the process exit status.
using CommandFn = int (*)(int argc, char** argv);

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

// Runs a command by its name or alias (argv[0]); 2 when there is none.
int RunCommand(int argc, char** argv);
// Prints "usage: qvarc NAME ARGUMENTS" for the command named to stderr, from the table of
// commands.
void PrintCommandUsage(const char* name);
// Reports an option a command does not know, naming it, with the command's usage; returns 2.
int RefuseOption(const char* command, const char* option);

// Installs the console status callback: progress on stderr, questions asked on the console.
void InstallConsoleStatus();
// Prints a result code with its meaning to stderr; returns the process exit status for it.
int ReportResult(const char* what, int code);
// The meaning of a result code.
const char* ResultText(int code);

}  // namespace qvarc
