// fault_seam.cpp - the test seam that makes one chosen write, seek, truncation or rename fail.
#include <atomic>
#include <cstdlib>

#include "os.h"

namespace qv::os {
namespace {

std::atomic<uint32_t> gFaultAt{0};    // the call that fails, counted from arming; 0 off
std::atomic<uint32_t> gFaultSeen{0};  // calls counted since arming
std::atomic<bool> gKill{false};       // the chosen call ends the process instead

}  // namespace

void InjectFault(uint32_t nth) {
    gFaultSeen.store(0, std::memory_order_relaxed);
    gKill.store(false, std::memory_order_relaxed);
    gFaultAt.store(nth, std::memory_order_relaxed);
}

void InjectKill(uint32_t nth) {
    InjectFault(nth);
    gKill.store(true, std::memory_order_relaxed);
}

uint32_t FaultPointsPassed() {
    return gFaultSeen.load(std::memory_order_relaxed);
}

bool FaultDue() {
    const uint32_t at = gFaultAt.load(std::memory_order_relaxed);
    const uint32_t seen = gFaultSeen.fetch_add(1, std::memory_order_relaxed) + 1;
    if (at == 0 || seen != at) return false;
    // A kill: the process ends before the call, with nothing after it run.
    if (gKill.load(std::memory_order_relaxed)) std::_Exit(kKilledExitCode);
    return true;
}

}  // namespace qv::os
