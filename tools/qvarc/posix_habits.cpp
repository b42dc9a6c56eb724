// posix_habits.cpp - what makes qvarc a Unix citizen: the default habits, signals that cancel
// through the library, and arguments that are both an option and a file.
#include <atomic>
#include <csignal>
#include <cstdio>

#include "commands.h"

namespace qvarc {
namespace {

#if defined(_WIN32)
bool gDos = true;
#else
bool gDos = false;
#endif
volatile std::sig_atomic_t gSignal = 0;

extern "C" void OnCancelSignal(int signal) {
    gSignal = signal;
    // An atomic store in the library: safe in a signal handler. The call under way ends
    // with QV_E_CANCELLED and undoes its work (the archive stays as it was, no partial file).
    Qv4Cancel();
}

}  // namespace

bool UnixHabits() { return !gDos; }
void SetDosHabits() { gDos = true; }

void InstallCancelSignals() {
#if !defined(_WIN32)
    struct sigaction action {};
    action.sa_handler = &OnCancelSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#else
    std::signal(SIGINT, &OnCancelSignal);
    std::signal(SIGTERM, &OnCancelSignal);
#endif
}

int SignalExitStatus() { return gSignal ? 128 + gSignal : 0; }

int RefuseAmbiguous(const char* command, const char* arg, const char* meaning) {
    std::fprintf(stderr,
                 "qvarc %s: '%s' is both the option %s and the name of a file here; nothing "
                 "was changed.\n  Write './%s' (or put it after '--') for the file, or put the "
                 "option before the archive.\n",
                 command, arg, meaning, arg);
    return kExitUsage;
}

}  // namespace qvarc
