// encode_queue.cpp - new members encoded on worker threads, placed in order by the caller.
#include "encode_queue.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "file_primitives.h"
#include "owned_file.h"

namespace qv {
namespace {

// A member larger than this share of the budget is encoded into a file of its own.
constexpr uint64_t kOwnFileShare = 4;
// A worker claims consecutive small members up to these totals at once.
constexpr size_t kBatchMembers = 32;
constexpr uint64_t kBatchBytes = 1u << 20;
// The calling thread looks at progress and the host at least this often while it waits.
constexpr uint32_t kWaitMilliseconds = 20;
// Placed data moves through a buffer of this size.
constexpr uint32_t kCopyChunk = 1u << 20;

// The largest encoded size a member of `size` bytes can reach while it is encoded: deflate
// output may pass the input a little before the fallback to storing cuts it back, and an
// encryption header comes in front.
uint64_t LargestEncoded(uint64_t size) {
    return size + size / 8 + 4096;
}

// A sink in memory up to a limit, then in a temporary file: a member whose encoding turns
// out larger than its claim (a file that grew since it was listed) moves to a file instead
// of growing in memory.
class SpillSink final : public MemberSink {
public:
    using MakeFile = std::function<Result(OutputFile*)>;
    SpillSink(uint64_t limit, MakeFile makeFile) : limit_(limit), makeFile_(std::move(makeFile)) {}

    Result Append(const void* data, uint32_t size) override {
        if (!file_ && memory_.Size() + size > limit_) QV_TRY(Spill());
        return Active().Append(data, size);
    }
    uint64_t Size() const override { return file_ ? file_->Size() : memory_.Size(); }
    Result Truncate(uint64_t size) override { return Active().Truncate(size); }
    Result ReadAt(uint64_t offset, void* data, uint32_t size) override {
        return Active().ReadAt(offset, data, size);
    }
    Result WriteAt(uint64_t offset, const void* data, uint32_t size) override {
        return Active().WriteAt(offset, data, size);
    }

    bool spilled() const { return file_ != nullptr; }
    const std::vector<uint8_t>& bytes() const { return memory_.bytes; }
    FileHandle file() const { return output_.get(); }
    void Reserve(uint64_t size) {
        try {
            memory_.bytes.reserve(static_cast<size_t>(std::min(size, limit_)));
        } catch (const std::bad_alloc&) {
            // Growing as needed will tell whether memory is short.
        }
    }

private:
    MemberSink& Active() { return file_ ? static_cast<MemberSink&>(*file_) : memory_; }

    Result Spill() {
        QV_TRY(makeFile_(&output_));
        file_ = std::make_unique<FileSink>(output_.get());
        if (!memory_.bytes.empty())
            QV_TRY(file_->Append(memory_.bytes.data(), static_cast<uint32_t>(memory_.bytes.size())));
        std::vector<uint8_t>().swap(memory_.bytes);
        return QV_OK;
    }

    const uint64_t limit_;
    MakeFile makeFile_;
    MemorySink memory_;
    OutputFile output_;
    std::unique_ptr<FileSink> file_;
};

}  // namespace

unsigned EncodeThreadsFor(unsigned setting) {
    const unsigned wanted = setting == 0 ? os::ProcessorCount() : setting;
    return std::clamp(wanted, 1u, kMaxEncodeThreads);
}

struct EncodeQueue::Job {
    MemberSource source;
    EncodeOptions options;
    EncodedMember member;
    Result refused;            // found by the writer before any work
    Result result;             // of preparing, then of encoding
    uint64_t listedSize = 0;
    uint64_t claim = 0;        // budget held while the member is in memory
    bool ownFile = false;
    bool finished = false;     // guarded by the monitor
    std::unique_ptr<SpillSink> sink;
    // Published by the worker as it reads; polled by the calling thread.
    std::atomic<bool> reporting{false};
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> total{0};
};

EncodeQueue::EncodeQueue(unsigned workers, uint64_t budget) : budget_(budget) {
    if (workers != 0) workers_ = threads_.Start(workers, [this](unsigned index) { Work(index); });
}

EncodeQueue::~EncodeQueue() {
    Stop();
    threads_.Join();
}

void EncodeQueue::Stop() {
    {
        os::MonitorLock lock(monitor_);
        stopping_ = true;
    }
    monitor_.NotifyAll(os::Monitor::kWorkersWait);
    monitor_.NotifyAll(os::Monitor::kCallerWaits);
}

void EncodeQueue::Submit(const MemberSource& source, const EncodeOptions& options, uint64_t size,
                         Result refused) {
    auto job = std::make_unique<Job>();
    job->source = source;
    job->options = options;
    job->refused = refused;
    job->listedSize = size;
    if (refused.ok()) {
        job->result = PrepareMember(source, options, &job->member);
        const uint64_t largest = LargestEncoded(size);
        job->ownFile = largest > budget_ / kOwnFileShare;
        job->claim = job->ownFile ? 0 : largest;
    }
    bool wake;
    {
        os::MonitorLock lock(monitor_);
        jobs_.push_back(std::move(job));
        wake = idleWorkers_ != 0;
    }
    if (wake) monitor_.NotifyAll(os::Monitor::kWorkersWait);
}

Result EncodeQueue::NextRefusal() const {
    os::MonitorLock lock(monitor_);
    if (nextTake_ >= jobs_.size()) return QV_E_WRITE;
    return jobs_[nextTake_]->refused;
}

const MemberSource& EncodeQueue::NextSource() const {
    os::MonitorLock lock(monitor_);
    return jobs_[nextTake_]->source;
}

// Claims the next jobs for one worker, with the monitor held: false when none may be taken
// now (all claimed, or the budget is full).
bool EncodeQueue::ClaimLocked(std::vector<Job*>* batch) {
    uint64_t batchBytes = 0;
    while (nextClaim_ < jobs_.size() && batch->size() < kBatchMembers) {
        Job& job = *jobs_[nextClaim_];
        // Large members go alone; small ones are gathered up to a batch's size.
        if (!batch->empty() && (job.ownFile || batchBytes + job.listedSize > kBatchBytes)) break;
        // A member held in memory waits until it fits the budget; with nothing in memory it
        // always fits, since members that could not are given files of their own.
        if (job.claim != 0 && inMemory_ != 0 && inMemory_ + job.claim > budget_) break;
        inMemory_ += job.claim;
        batchBytes += job.listedSize;
        batch->push_back(&job);
        ++nextClaim_;
        if (job.ownFile) break;
    }
    return !batch->empty();
}

void EncodeQueue::Encode(Job& job) {
    if (!job.refused.ok() || !job.result.ok()) return;
    auto makeFile = [this](OutputFile* out) -> Result {
        // A file without a name where the system makes one: it is gone with its handle.
        const std::string folder = os::GetTempPath();
        if (const FileHandle unnamed = os::CreateUnnamedFile(folder); unnamed != kInvalidHandle) {
            out->Adopt({}, unnamed);
            return QV_OK;
        }
        // Temporary names are made one at a time.
        os::MonitorLock lock(monitor_);
        const std::string name = os::GetTempFileName(os::GetTempPath(), "QVT");
        QV_CHECK(!name.empty(), QV_E_WRITE);
        const FileHandle h = os::CreateFile(name, os::kGenericReadWrite, os::kShareNone,
                                            os::kOpenExisting, os::kFlagSequentialScan);
        if (h == kInvalidHandle) {
            os::DeleteFile(name);
            QV_FAIL(QV_E_WRITE);
        }
        out->Adopt(name, h);
        return QV_OK;
    };
    job.sink = std::make_unique<SpillSink>(job.ownFile ? 0 : job.claim, makeFile);
    if (!job.ownFile) job.sink->Reserve(job.listedSize + kEncryptionHeaderSize);
    const ProgressFn progress = [this, &job](uint64_t done, uint64_t total) {
        job.total.store(total, std::memory_order_relaxed);
        job.done.store(done, std::memory_order_relaxed);
        job.reporting.store(true, std::memory_order_release);
        os::MonitorLock lock(monitor_);
        return !stopping_;
    };
    job.result = EncodeMemberData(job.source, job.options, *job.sink, progress, &job.member);
}

void EncodeQueue::Work(unsigned) {
    std::vector<Job*> batch;
    for (;;) {
        batch.clear();
        {
            os::MonitorLock lock(monitor_);
            while (!stopping_ && !ClaimLocked(&batch)) {
                ++idleWorkers_;
                monitor_.Wait(0, os::Monitor::kWorkersWait);
                --idleWorkers_;
            }
            if (stopping_) return;
        }
        for (Job* job : batch) {
            Encode(*job);
            bool wake;
            {
                os::MonitorLock lock(monitor_);
                job->finished = true;
                wake = callerWaiting_;
            }
            if (wake) monitor_.NotifyAll(os::Monitor::kCallerWaits);
        }
    }
}

Result EncodeQueue::EncodeInPlace(Job& job, StagedArchive& staged, const ProgressFn& progress) {
    QV_TRY(job.result);
    if (!MemberHasData(job.source)) {
        CompleteDataless(&job.member.record);
        return staged.AddMember(&job.member, nullptr, false);
    }
    // Opened and checked first: a member that cannot be encoded leaves nothing written.
    OpenedSource opened;
    QV_TRY(OpenSource(job.source, job.options, &opened));
    // The size tells the staged archive whether the local header needs Zip64 room.
    job.member.record.uncompressedSize64 = opened.size;
    return staged.AddMember(
        &job.member,
        [&](MemberSink& sink) -> Result {
            QV_TRY(EncodeOpened(opened, job.options, sink, progress, &job.member));
            QV_CHECK(opened.file.Close(), QV_E_FILE);
            return QV_OK;
        },
        /*rewriteHeader=*/true);
}

Result EncodeQueue::TakeAndPlace(StagedArchive& staged, const ProgressFn& progress,
                                 const WaitFn& idle, EncodedMember* member) {
    Job* job = nullptr;
    {
        os::MonitorLock lock(monitor_);
        QV_CHECK(nextTake_ < jobs_.size(), QV_E_WRITE);
        job = jobs_[nextTake_].get();
    }
    QV_TRY(job->refused);
    if (workers_ == 0) {
        // No workers: the calling thread encodes the member straight into the archive, and
        // the host hears of it from the encoder itself.
        QV_TRY(EncodeInPlace(*job, staged, progress));
        *member = job->member;
        os::MonitorLock lock(monitor_);
        ++nextTake_;
        return QV_OK;
    }

    // The host hears of the member as the single-threaded writer would tell it: 0 first,
    // the bytes read as they grow, all of them last, and nothing for members without data.
    bool started = false;
    uint64_t shown = 0;
    auto report = [&](uint64_t done) {
        if (!progress) return true;
        const uint64_t total = job->total.load(std::memory_order_relaxed);
        if (!started) {
            started = true;
            if (!progress(0, total)) return false;
        }
        // Counts only grow: a worker that falls back to storing reads the file again from
        // its start, and the host need not see that.
        if (done <= shown) return true;
        shown = done;
        return progress(done, total);
    };
    for (;;) {
        bool finished;
        {
            os::MonitorLock lock(monitor_);
            if (!job->finished) {
                callerWaiting_ = true;
                monitor_.Wait(kWaitMilliseconds, os::Monitor::kCallerWaits);
                callerWaiting_ = false;
            }
            finished = job->finished;
        }
        if (finished) break;
        if (job->reporting.load(std::memory_order_acquire) &&
            !report(job->done.load(std::memory_order_relaxed))) {
            Stop();
            QV_FAIL(QV_E_CANCELLED);
        }
        if (idle && !idle()) {
            Stop();
            QV_FAIL(QV_E_CANCELLED);
        }
    }
    QV_TRY(job->result);
    if (job->reporting.load(std::memory_order_acquire) &&
        !report(job->total.load(std::memory_order_relaxed))) {
        Stop();
        QV_FAIL(QV_E_CANCELLED);
    }

    // Placing: the local header, the data as the worker encoded it, the central record.
    SpillSink* sink = job->sink.get();
    QV_TRY(staged.AddMember(
        &job->member,
        [&](MemberSink& out) -> Result {
            if (!sink || sink->Size() == 0) return QV_OK;
            if (!sink->spilled())
                return out.Append(sink->bytes().data(), static_cast<uint32_t>(sink->Size()));
            QV_CHECK(SeekTo(sink->file(), 0), QV_E_FILE);
            std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCopyChunk]);
            QV_CHECK(buffer, QV_E_MEMORY);
            for (uint64_t left = sink->Size(); left != 0;) {
                const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(left, kCopyChunk));
                QV_CHECK(ReadBytes(sink->file(), buffer.get(), step) == step, QV_E_EOF);
                QV_TRY(out.Append(buffer.get(), step));
                left -= step;
                if (idle && !idle()) {
                    Stop();
                    QV_FAIL(QV_E_CANCELLED);
                }
            }
            return QV_OK;
        },
        /*rewriteHeader=*/false));
    *member = job->member;

    // The member is in the archive: its memory and file go, and its claim with them.
    std::unique_ptr<SpillSink> placed;
    bool wake;
    {
        os::MonitorLock lock(monitor_);
        placed = std::move(job->sink);
        inMemory_ -= job->claim;
        job->claim = 0;
        ++nextTake_;
        wake = idleWorkers_ != 0;
    }
    if (wake) monitor_.NotifyAll(os::Monitor::kWorkersWait);
    return QV_OK;
}

}  // namespace qv
