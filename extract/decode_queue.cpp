#include "decode_queue.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "archive_handles.h"

namespace qv {

unsigned DecodeThreadsFor(unsigned setting) {
    const unsigned wanted = setting == 0 ? os::ProcessorCount() : setting;
    return std::clamp(wanted, 1u, kMaxDecodeThreads);
}

struct DecodeQueue::Entry {
    std::unique_ptr<DecodeJob> job;
    std::vector<uint64_t> records;  // guarded by the queue's monitor
    bool done = false;              // likewise
    std::atomic<bool> stop{false};
};

namespace {

// Records what the worker's member would have reported, for the calling thread.
class Recorder : public DecodeObserver {
public:
    Recorder(os::Monitor& monitor, std::vector<uint64_t>& records, const std::atomic<bool>& stop,
             uint8_t* buffers, std::vector<uint8_t>& state)
        : monitor_(monitor), records_(records), stop_(stop), buffers_(buffers), state_(state) {}
    void Progress(uint64_t processed) override {
        local_.push_back(std::min(processed, DecodeQueue::kLoopEnd - 1));
    }
    // Records go to the calling thread a chunk at a time.
    void ChunkEnd() override {
        local_.push_back(DecodeQueue::kChunkEnd);
        Publish();
    }
    void LoopEnd() override {
        local_.push_back(DecodeQueue::kLoopEnd);
        Publish();
    }
    // The records not yet handed over; the monitor is held.
    void PublishLocked() {
        records_.insert(records_.end(), local_.begin(), local_.end());
        local_.clear();
    }
    bool Stopped() const override { return stop_.load(std::memory_order_relaxed); }
    uint8_t* Buffers() override { return buffers_; }
    uint8_t* StateBlock(uint32_t size) override {
        if (state_.size() < size) {
            try {
                state_.resize(size);
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
        }
        return state_.data();
    }

private:
    // The calling thread is not woken for records: it looks every few hundredths of a
    // second, and is woken when the member is done.
    void Publish() {
        const os::MonitorLock lock(monitor_);
        PublishLocked();
    }
    std::vector<uint64_t> local_;
    os::Monitor& monitor_;
    std::vector<uint64_t>& records_;
    const std::atomic<bool>& stop_;
    uint8_t* buffers_;
    std::vector<uint8_t>& state_;
};

}  // namespace

DecodeQueue::DecodeQueue(unsigned workers, uint64_t budget) : budget_(budget) {
    if (workers == 0) return;
    workers_ = threads_.Start(workers, [this](unsigned) { Work(); });
}

DecodeQueue::~DecodeQueue() {
    Stop();
}

void DecodeQueue::Stop() {
    {
        const os::MonitorLock lock(monitor_);
        stopping_ = true;
        for (auto& entry : entries_) entry->stop.store(true, std::memory_order_relaxed);
    }
    monitor_.NotifyAll(os::Monitor::kWorkersWait);
    monitor_.NotifyAll(os::Monitor::kCallerWaits);
    threads_.Join();
}

bool DecodeQueue::HasRoom(uint64_t packedSize) const {
    const os::MonitorLock lock(monitor_);
    return entries_.size() < JobLimit() &&
           held_ + packedSize <= budget_;
}

size_t DecodeQueue::Pending() const {
    const os::MonitorLock lock(monitor_);
    return entries_.size();
}

void DecodeQueue::Submit(std::unique_ptr<DecodeJob> job) {
    auto entry = std::make_unique<Entry>();
    entry->job = std::move(job);
    bool wake = false;
    {
        const os::MonitorLock lock(monitor_);
        held_ += entry->job->packed.size();
        const bool large =
            entry->job->packed.size() >= kWakeBytes || entry->job->archive != kInvalidHandle;
        entries_.push_back(std::move(entry));
        // An idle worker is woken for a few small members at once, or for a large one, and
        // a second only if members pile up while the first is busy (one woken for each would
        // mostly find the work taken and, on a small machine, displace the calling thread);
        // the calling thread wakes them all before it waits itself.
        wake = idleWorkers_ != 0 && (large || entries_.size() - nextClaim_ >= kWakeMembers);
    }
    if (wake) monitor_.NotifyOne(os::Monitor::kWorkersWait);
}

std::unique_ptr<DecodeJob> DecodeQueue::NewJob(uint64_t size) {
    std::unique_ptr<DecodeJob> job;
    {
        const os::MonitorLock lock(monitor_);
        // The spare whose buffer fits best: the smallest that holds the member, else the
        // largest (spares are kept sorted by their buffers' capacity).
        if (!spare_.empty()) {
            auto it = std::find_if(spare_.begin(), spare_.end(), [size](const auto& spare) {
                return spare->packed.capacity() >= size;
            });
            if (it == spare_.end()) --it;
            job = std::move(*it);
            spareBytes_ -= job->packed.capacity();
            spare_.erase(it);
        }
    }
    if (!job) job = std::make_unique<DecodeJob>();
    job->CloseArchive();
    job->streamedSize = 0;
    job->output = kInvalidHandle;
    job->uncompressedSize = 0;
    job->method = kCodeStored;
    job->flags = 0;
    job->decrypt = false;
    job->result = QV_OK;
    job->crc = 0;
    job->packed.resize(static_cast<size_t>(size));
    return job;
}

void DecodeQueue::Recycle(std::unique_ptr<DecodeJob> job) {
    const os::MonitorLock lock(monitor_);
    // Spares hold at most a budget's worth of buffers, as many as the queue holds jobs; the
    // smallest give way, so that the buffers of large members are kept for the next ones.
    if (job->packed.capacity() > budget_) return;
    const size_t capacity = job->packed.capacity();
    const auto at = std::upper_bound(
        spare_.begin(), spare_.end(), capacity,
        [](size_t c, const auto& spare) { return c < spare->packed.capacity(); });
    spare_.insert(at, std::move(job));
    spareBytes_ += capacity;
    while (spare_.size() > JobLimit() || spareBytes_ > budget_) {
        spareBytes_ -= spare_.front()->packed.capacity();
        spare_.erase(spare_.begin());
    }
}

void DecodeQueue::WaitForSeveral() {
    const os::MonitorLock lock(monitor_);
    WakeForUnclaimed();
    waitingFor_ = std::max<size_t>(1, entries_.size() / 2);
    auto ready = [this] {
        for (size_t i = 0; i < waitingFor_ && i < entries_.size(); ++i)
            if (!entries_[i]->done) return false;
        return true;
    };
    while (!ready()) monitor_.Wait(50, os::Monitor::kCallerWaits);
    waitingFor_ = 0;
}

bool DecodeQueue::OldestDone() const {
    const os::MonitorLock lock(monitor_);
    return !entries_.empty() && entries_.front()->done;
}

void DecodeQueue::WakeForUnclaimed() {
    // The lock is held: the workers woken take it once the calling thread waits.
    if (nextClaim_ < entries_.size() && idleWorkers_ != 0)
        monitor_.NotifyAll(os::Monitor::kWorkersWait);
}

void DecodeQueue::Work() {
    // The worker's transfer buffers, for every member it decodes (none: each member makes its
    // own).
    std::unique_ptr<uint8_t[]> buffers(new (std::nothrow) uint8_t[2 * size_t{kTransferBufferSize}]);
    std::vector<uint8_t> state;  // the decoder state, likewise (as large as the largest asked)
    for (;;) {
        Entry* entry = nullptr;
        {
            const os::MonitorLock lock(monitor_);
            while (!stopping_ && nextClaim_ == entries_.size()) {
                ++idleWorkers_;
                monitor_.Wait(0, os::Monitor::kWorkersWait);
                --idleWorkers_;
            }
            if (stopping_) return;
            entry = entries_[nextClaim_++].get();
        }
        DecodeJob& job = *entry->job;
        Recorder recorder(monitor_, entry->records, entry->stop, buffers.get(), state);
        uint32_t crc = 0;
        cipher::CipherKeys* const keys = job.decrypt ? &job.keys : nullptr;
        const Result result =
            job.archive != kInvalidHandle
                ? DecodeMemberObserved(job.archive, job.output, job.streamedSize,
                                       job.uncompressedSize, job.method, job.flags, &crc, keys,
                                       recorder)
                : DecodeMemberObserved(job.packed.data(), job.output, job.packed.size(),
                                       job.uncompressedSize, job.method, job.flags, &crc, keys,
                                       recorder);
        job.CloseArchive();
        bool wake;
        {
            const os::MonitorLock lock(monitor_);
            recorder.PublishLocked();
            job.result = result;
            job.crc = crc;
            entry->done = true;
            // The calling thread is woken when what it waits for may be there: the oldest
            // member done, or the last of the several it waits for.
            const bool oldest = !entries_.empty() && entries_.front().get() == entry;
            bool several = waitingFor_ != 0;
            for (size_t i = 0; several && i < waitingFor_ && i < entries_.size(); ++i)
                several = entries_[i]->done;
            wake = (oldest && waitingFor_ == 0) || several;
        }
        if (wake) monitor_.NotifyAll(os::Monitor::kCallerWaits);
    }
}

void DecodeQueue::WaitOldest(size_t* replayed, std::vector<uint64_t>* fresh, bool* done) {
    const os::MonitorLock lock(monitor_);
    WakeForUnclaimed();
    Entry& entry = *entries_.front();
    while (entry.records.size() == *replayed && !entry.done)
        monitor_.Wait(50, os::Monitor::kCallerWaits);
    fresh->assign(entry.records.begin() + static_cast<ptrdiff_t>(*replayed), entry.records.end());
    *replayed = entry.records.size();
    // Done only once every record has been handed out: none can follow the flag.
    *done = entry.done;
}

void DecodeQueue::StopOldest() {
    const os::MonitorLock lock(monitor_);
    entries_.front()->stop.store(true, std::memory_order_relaxed);
}

std::unique_ptr<DecodeJob> DecodeQueue::PopOldest() {
    const os::MonitorLock lock(monitor_);
    std::unique_ptr<DecodeJob> job = std::move(entries_.front()->job);
    held_ -= job->packed.size();
    entries_.erase(entries_.begin());
    --nextClaim_;
    return job;
}

}  // namespace qv
