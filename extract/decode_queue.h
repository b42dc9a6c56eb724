// decode_queue.h - members decoded on worker threads while the calling thread goes on
// through the directory; the reverse of the writer's encode queue.
//
// The extraction driver does everything the host can see on the calling thread: it decides
// on each member (questions, notices, the output file made) before handing it over, then
// gives the queue the member's compressed bytes (read into memory) and its output file. A
// worker decodes the member into that file, computes its CRC, and records what the calling
// thread would have reported meanwhile: each progress report and each place where it would
// have looked for a cancel request. The driver takes members back strictly in the order given
// and replays those records through the status callback as the worker makes them, so the
// host sees the same calls, in the same order, with the same values, as with one thread; a
// cancel request that arrives during the replay stops the member where one thread would have
// stopped it.
//
// Memory stays bounded: the compressed bytes of the members given and not yet taken back may
// together hold at most the budget, and each worker decodes through fixed buffers of its own.
// A member larger than kDecodeInMemoryMember (or a quarter of the budget) is not read into
// memory: it comes with a handle of its own on the archive, and its worker streams it through
// those buffers.
//
// The workers live as long as the queue; its destructor stops them (a member under way ends
// at its next chunk) and joins them, on every path.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "member_decoder.h"
#include "os.h"
#include "result.h"
#include "traditional_cipher.h"

namespace qv {

// The most compressed bytes held for members given and not taken back.
inline constexpr uint64_t kDecodeMemoryBudget = 64ull << 20;
// The largest member whose compressed bytes are handed over in memory.
inline constexpr uint64_t kDecodeInMemoryMember = 1ull << 20;
// The largest member of a method whose decoder state grows with the member (LZMA, XZ,
// Zstandard) that goes to a worker: each worker then holds at most about this much state.
inline constexpr uint64_t kDecodeSizedStateMember = 64ull << 20;
// The most members given and not taken back: this many per worker, and at least
// kDecodeJobsAhead. Members are taken back in order: while a large one at the front is still
// decoding, the other workers go on with those behind it (with 16 members ahead, two workers
// ran out of small members and waited: testing a tree of libraries and headers took 8 % longer
// than with 64). The memory budget bounds their bytes; each may hold its output file open.
inline constexpr unsigned kDecodeJobsPerWorker = 8;
inline constexpr unsigned kDecodeJobsAhead = 64;
// Idle workers are woken once this many members wait unclaimed, or for a member this large.
inline constexpr size_t kWakeMembers = 4;
inline constexpr size_t kWakeBytes = 64 * 1024;
// The most worker threads an extraction starts, whatever the processor count.
inline constexpr unsigned kMaxDecodeThreads = 16;

// Worker threads for a setting of Qv4SetThreads (0 one per processor) on this machine:
// 1 means the calling thread decodes alone.
unsigned DecodeThreadsFor(unsigned setting);

// One member handed to the queue.
struct DecodeJob {
    DecodeJob() = default;
    DecodeJob(const DecodeJob&) = delete;
    DecodeJob& operator=(const DecodeJob&) = delete;
    ~DecodeJob() { CloseArchive(); }
    void CloseArchive() {
        if (archive != kInvalidHandle) os::CloseHandle(archive);
        archive = kInvalidHandle;
    }

    // Given by the calling thread.
    std::vector<uint8_t> packed;  // the compressed bytes, unless `archive` is given
    // A large member: a handle of the job's own on the archive, at the member's data, and the
    // member's compressed size there (closed when the job goes).
    FileHandle archive = kInvalidHandle;
    uint64_t streamedSize = 0;
    FileHandle output = kInvalidHandle;  // kInvalidHandle when testing
    uint64_t uncompressedSize = 0;
    MethodCode method = kCodeStored;
    uint32_t flags = 0;
    // A traditionally encrypted member: the keys as the password check left them, past the
    // encryption header, for the worker to decrypt with.
    bool decrypt = false;
    cipher::CipherKeys keys;

    // Set by the worker (read once `done`).
    Result result;
    uint32_t crc = 0;
};

class DecodeQueue {
public:
    // Record markers among the progress counts a worker records.
    static constexpr uint64_t kChunkEnd = ~uint64_t{0};
    static constexpr uint64_t kLoopEnd = ~uint64_t{0} - 1;

    explicit DecodeQueue(unsigned workers, uint64_t budget = kDecodeMemoryBudget);
    ~DecodeQueue();
    DecodeQueue(const DecodeQueue&) = delete;
    DecodeQueue& operator=(const DecodeQueue&) = delete;

    unsigned workers() const { return workers_; }

    // Whether a member of `packedSize` compressed bytes may be queued in memory; a larger one
    // goes with a handle of its own on the archive (a handle costs less than copying its
    // bytes through memory that is new to the process).
    bool Accepts(uint64_t packedSize) const {
        return workers_ > 0 && packedSize <= std::min(budget_ / 4, kDecodeInMemoryMember);
    }
    // Whether it may be queued now, beside the members not yet taken back.
    bool HasRoom(uint64_t packedSize) const;
    // The most members given and not taken back.
    size_t JobLimit() const {
        return std::max<size_t>(size_t{workers_} * kDecodeJobsPerWorker, kDecodeJobsAhead);
    }
    // Members given and not yet taken back.
    size_t Pending() const;

    // A job to fill, its `packed` of `size` bytes, made from one taken back earlier where
    // there is one: a member's bytes do not cost new pages each time.
    std::unique_ptr<DecodeJob> NewJob(uint64_t size);
    // Gives a job taken back for NewJob to use again.
    void Recycle(std::unique_ptr<DecodeJob> job);

    // Hands a member to the workers (Accepts and HasRoom have said yes).
    void Submit(std::unique_ptr<DecodeJob> job);

    // Waits until the oldest half of the members given are done (at least the oldest), so
    // that the calling thread, when it has no room, is woken once for several members.
    void WaitForSeveral();
    // True when there is a member to take back and the oldest is done: TakeOldest returns at
    // once.
    bool OldestDone() const;

    // Takes back the oldest member, replaying what it records through `report` (a progress
    // count, or one of the markers; false from report stops the member, which then ends with
    // -4) as the worker makes it; returns once the member is done and every record is
    // replayed. Waits as long as that takes.
    template <class Report>
    std::unique_ptr<DecodeJob> TakeOldest(Report&& report) {
        std::unique_ptr<DecodeJob> job;
        size_t replayed = 0;
        for (;;) {
            std::vector<uint64_t> fresh;
            bool done = false;
            WaitOldest(&replayed, &fresh, &done);
            for (const uint64_t record : fresh) {
                if (!report(record)) StopOldest();
            }
            if (done) break;
        }
        return PopOldest();
    }

    // Stops every worker and waits for them: members under way end at their next chunk. The
    // members not taken back stay unfinished; their output files are the caller's to remove.
    void Stop();

private:
    struct Entry;
    void Work();
    // Wakes idle workers when members wait unclaimed (before the calling thread waits; the
    // monitor is held).
    void WakeForUnclaimed();
    void WaitOldest(size_t* replayed, std::vector<uint64_t>* fresh, bool* done);
    void StopOldest();
    std::unique_ptr<DecodeJob> PopOldest();

    const uint64_t budget_;
    unsigned workers_ = 0;
    mutable os::Monitor monitor_;
    // Guarded by monitor_.
    std::vector<std::unique_ptr<Entry>> entries_;  // in the order given, oldest first
    size_t nextClaim_ = 0;  // first entry no worker has claimed
    uint64_t held_ = 0;     // compressed bytes of the entries
    bool stopping_ = false;
    size_t waitingFor_ = 0;  // the calling thread waits until this many oldest are done
    unsigned idleWorkers_ = 0;  // workers waiting for a member
    std::vector<std::unique_ptr<DecodeJob>> spare_;  // jobs taken back, for NewJob
    uint64_t spareBytes_ = 0;                        // their buffers' capacity
    // Declared last: its destructor joins the workers before the members above go.
    os::ThreadGroup threads_;
};

}  // namespace qv
