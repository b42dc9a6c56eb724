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
             uint8_t* buffers)
        : monitor_(monitor), records_(records), stop_(stop), buffers_(buffers) {}
    void Progress(uint64_t processed) override {
        Add(std::min(processed, DecodeQueue::kLoopEnd - 1));
    }
    void ChunkEnd() override { Add(DecodeQueue::kChunkEnd); }
    void LoopEnd() override { Add(DecodeQueue::kLoopEnd); }
    bool Stopped() const override { return stop_.load(std::memory_order_relaxed); }
    uint8_t* Buffers() override { return buffers_; }

private:
    // The calling thread is not woken for each record: it looks every few hundredths of a
    // second, and is woken when the member is done.
    void Add(uint64_t record) {
        const os::MonitorLock lock(monitor_);
        records_.push_back(record);
    }
    os::Monitor& monitor_;
    std::vector<uint64_t>& records_;
    const std::atomic<bool>& stop_;
    uint8_t* buffers_;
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
        monitor_.NotifyAll();
    }
    threads_.Join();
}

bool DecodeQueue::HasRoom(uint64_t packedSize) const {
    const os::MonitorLock lock(monitor_);
    return entries_.size() < size_t{workers_} * kDecodeJobsPerWorker &&
           held_ + packedSize <= budget_;
}

size_t DecodeQueue::Pending() const {
    const os::MonitorLock lock(monitor_);
    return entries_.size();
}

void DecodeQueue::Submit(std::unique_ptr<DecodeJob> job) {
    auto entry = std::make_unique<Entry>();
    entry->job = std::move(job);
    const os::MonitorLock lock(monitor_);
    held_ += entry->job->packed.size();
    entries_.push_back(std::move(entry));
    monitor_.NotifyAll();
}

void DecodeQueue::Work() {
    // The worker's transfer buffers, for every member it decodes (none: each member makes its
    // own).
    std::unique_ptr<uint8_t[]> buffers(new (std::nothrow) uint8_t[2 * size_t{kTransferBufferSize}]);
    for (;;) {
        Entry* entry = nullptr;
        {
            const os::MonitorLock lock(monitor_);
            while (!stopping_ && nextClaim_ == entries_.size()) monitor_.Wait();
            if (stopping_) return;
            entry = entries_[nextClaim_++].get();
        }
        DecodeJob& job = *entry->job;
        Recorder recorder(monitor_, entry->records, entry->stop, buffers.get());
        uint32_t crc = 0;
        const Result result =
            DecodeMemberObserved(job.packed.data(), job.output, job.packed.size(),
                                 job.uncompressedSize, job.method, job.flags, &crc, recorder);
        const os::MonitorLock lock(monitor_);
        job.result = result;
        job.crc = crc;
        entry->done = true;
        monitor_.NotifyAll();
    }
}

void DecodeQueue::WaitOldest(size_t* replayed, std::vector<uint64_t>* fresh, bool* done) {
    const os::MonitorLock lock(monitor_);
    Entry& entry = *entries_.front();
    while (entry.records.size() == *replayed && !entry.done) monitor_.Wait(50);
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
