// os_threads.cpp - worker threads, a lock and a condition for them, and the processor count.
//
// POSIX uses the C++ thread library. Windows uses the system's own slim lock and condition
// variable and threads made by the C run-time (_beginthreadex, so the run-time's per-thread
// data is set up and torn down): the posix-thread C++ library of MinGW would otherwise pull
// in libwinpthread.
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "os.h"

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <process.h>
#include <windows.h>

namespace qv::os {

unsigned ProcessorCount() {
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned count = 0;
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors != 0 ? info.dwNumberOfProcessors : 1;
}

struct Monitor::Impl {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE conditions[kConditions] = {CONDITION_VARIABLE_INIT,
                                                  CONDITION_VARIABLE_INIT};
};

Monitor::Monitor() : impl_(std::make_unique<Impl>()) {}
Monitor::~Monitor() = default;
void Monitor::Lock() { ::AcquireSRWLockExclusive(&impl_->lock); }
void Monitor::Unlock() { ::ReleaseSRWLockExclusive(&impl_->lock); }
void Monitor::Wait(uint32_t milliseconds, unsigned condition) {
    ::SleepConditionVariableSRW(&impl_->conditions[condition], &impl_->lock,
                                milliseconds == 0 ? INFINITE : milliseconds, 0);
}
void Monitor::NotifyAll(unsigned condition) {
    ::WakeAllConditionVariable(&impl_->conditions[condition]);
}
void Monitor::NotifyOne(unsigned condition) {
    ::WakeConditionVariable(&impl_->conditions[condition]);
}

namespace {

struct ThreadStart {
    std::function<void(unsigned)>* body;
    unsigned index;
};

unsigned __stdcall RunThread(void* argument) {
    const ThreadStart start = *static_cast<ThreadStart*>(argument);
    delete static_cast<ThreadStart*>(argument);
    (*start.body)(start.index);
    return 0;
}

}  // namespace

struct ThreadGroup::Impl {
    std::function<void(unsigned)> body;
    std::vector<HANDLE> threads;
};

ThreadGroup::ThreadGroup() : impl_(std::make_unique<Impl>()) {}
ThreadGroup::~ThreadGroup() { Join(); }

unsigned ThreadGroup::Start(unsigned count, std::function<void(unsigned)> body) {
    Join();
    impl_->body = std::move(body);
    for (unsigned i = 0; i < count; ++i) {
        auto* start = new (std::nothrow) ThreadStart{&impl_->body, i};
        if (!start) break;
        const uintptr_t h = ::_beginthreadex(nullptr, 0, &RunThread, start, 0, nullptr);
        if (h == 0) {
            delete start;
            break;
        }
        impl_->threads.push_back(reinterpret_cast<HANDLE>(h));
    }
    return static_cast<unsigned>(impl_->threads.size());
}

void ThreadGroup::Join() {
    for (HANDLE h : impl_->threads) {
        ::WaitForSingleObject(h, INFINITE);
        ::CloseHandle(h);
    }
    impl_->threads.clear();
}

}  // namespace qv::os

#else  // POSIX

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace qv::os {

unsigned ProcessorCount() {
    // The processors this process may use (a pinned process sees its own set).
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

struct Monitor::Impl {
    std::mutex mutex;
    std::condition_variable conditions[kConditions];
};

Monitor::Monitor() : impl_(std::make_unique<Impl>()) {}
Monitor::~Monitor() = default;
void Monitor::Lock() { impl_->mutex.lock(); }
void Monitor::Unlock() { impl_->mutex.unlock(); }
void Monitor::Wait(uint32_t milliseconds, unsigned condition) {
    // The caller holds the lock; the wait takes it over and hands it back.
    std::unique_lock<std::mutex> held(impl_->mutex, std::adopt_lock);
    if (milliseconds == 0)
        impl_->conditions[condition].wait(held);
    else
        impl_->conditions[condition].wait_for(held, std::chrono::milliseconds(milliseconds));
    held.release();
}
void Monitor::NotifyAll(unsigned condition) { impl_->conditions[condition].notify_all(); }
void Monitor::NotifyOne(unsigned condition) { impl_->conditions[condition].notify_one(); }

struct ThreadGroup::Impl {
    std::function<void(unsigned)> body;
    std::vector<std::thread> threads;
};

ThreadGroup::ThreadGroup() : impl_(std::make_unique<Impl>()) {}
ThreadGroup::~ThreadGroup() { Join(); }

unsigned ThreadGroup::Start(unsigned count, std::function<void(unsigned)> body) {
    Join();
    impl_->body = std::move(body);
    for (unsigned i = 0; i < count; ++i) {
        try {
            impl_->threads.emplace_back([this, i] { impl_->body(i); });
        } catch (const std::exception&) {
            break;  // the system gave no more threads (std::system_error) or no memory
        }
    }
    return static_cast<unsigned>(impl_->threads.size());
}

void ThreadGroup::Join() {
    for (std::thread& t : impl_->threads)
        if (t.joinable()) t.join();
    impl_->threads.clear();
}

}  // namespace qv::os

#endif
