// heap_watch.cpp - a counting operator new and delete for the benchmarks' memory figures.
#include "heap_watch.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<size_t> gLive{0}, gPeak{0}, gStart{0};
std::atomic<bool> gWatch{false};
}  // namespace

// The counting allocator stays out of line, so that no caller's inlined view mixes it up
// with the C allocator it is built on.
__attribute__((noinline)) void* operator new(size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    const size_t live = gLive.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    if (gWatch.load(std::memory_order_relaxed)) {
        size_t peak = gPeak.load();
        while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
        }
    }
    return p;
}
void* operator new[](size_t size) {
    return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
    if (!p) return;
    gLive.fetch_sub(malloc_usable_size(p));
    std::free(p);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete(void* p, size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, size_t) noexcept {
    operator delete(p);
}

namespace qvbench {

void StartHeapWatch() {
    gStart = gLive.load();
    gPeak = gStart.load();
    gWatch = true;
}

size_t StopHeapWatch() {
    gWatch = false;
    return gPeak.load() - gStart.load();
}

}  // namespace qvbench
