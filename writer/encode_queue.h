// encode_queue.h - new members encoded on worker threads and handed back in the order given.
//
// The writer gives the queue every new member of a call, in archive order, before writing
// anything; worker threads encode them (read, CRC, text test, deflate, fallback to storing,
// encryption) each into a sink of its own; the calling thread takes them back one by one, in
// the same order, and places each into the new archive. Everything the host sees (progress,
// the message pump, the cancel request) stays on the calling thread: while it waits for a
// member, it reports that member's progress from counters the workers publish.
//
// A member's bytes do not depend on the thread that encoded it or on the number of threads:
// each is the same self-contained encoding the single-threaded writer makes, only its local
// header offset is set when it is placed.
//
// Memory stays bounded: members held in memory (encoded, or being encoded, but not yet
// placed) may together claim at most the budget, counted by their largest possible encoded
// size; a member larger than a quarter of the budget goes through a temporary file of its
// own. Workers claim small members in batches, so a tree of small files costs few handoffs.
//
// The workers live as long as the queue: its destructor stops them (an encoding under way
// ends at its next chunk) and joins them, on every path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "member_encoder.h"
#include "os.h"
#include "result.h"
#include "staged_archive.h"

namespace qv {

// The most members held in memory at once, counted by their largest encoded size.
inline constexpr uint64_t kEncodeMemoryBudget = 64ull << 20;
// The most worker threads a call starts, whatever the processor count.
inline constexpr unsigned kMaxEncodeThreads = 16;

// Worker threads for a setting of Qv4SetThreads (0 one per processor) on this machine:
// 1 means the calling thread encodes alone.
unsigned EncodeThreadsFor(unsigned setting);

// Called on the calling thread while it waits; false cancels.
using WaitFn = std::function<bool()>;

class EncodeQueue {
public:
    // workers: threads to start, 0 for none (the calling thread then encodes each member
    // when it is taken); budget: bytes of members held in memory.
    explicit EncodeQueue(unsigned workers, uint64_t budget = kEncodeMemoryBudget);
    ~EncodeQueue();
    EncodeQueue(const EncodeQueue&) = delete;
    EncodeQueue& operator=(const EncodeQueue&) = delete;

    // Adds the next member (calling thread). `refused` is a failure the writer found before
    // any work (a name too long, a file too large), handed back by Take in its place in the
    // order. Otherwise the member is prepared here (PrepareMember; its failure, too, waits
    // for Take), and encoded by a worker; `size` is the file's size as listed, which sets the
    // member's claim on the budget.
    void Submit(const MemberSource& source, const EncodeOptions& options, uint64_t size,
                Result refused = QV_OK);

    // The refusal of the next member in order, if any, without waiting: -10 when every
    // member was taken.
    Result NextRefusal() const;

    // The source of the next member in order (NextRefusal has said there is one).
    const MemberSource& NextSource() const;

    // Waits for the next member in order and adds it to the staged archive; *member receives
    // its record. While waiting, progress(done, total) reports the member's bytes read (first
    // 0, last the total, and only for members with data), and idle() is called at least every
    // few hundredths of a second; either returning false stops the workers and yields -4.
    // Without workers the member is encoded here, straight into the archive, with progress
    // handed to the encoder. The member's own failure (encoding, or its refusal) is returned
    // as it is.
    Result TakeAndPlace(StagedArchive& staged, const ProgressFn& progress, const WaitFn& idle,
                        EncodedMember* member);

    // Stops the workers now: encodings under way end at their next chunk.
    void Stop();

    unsigned workers() const { return workers_; }

private:
    struct Job;
    void Work(unsigned index);
    bool ClaimLocked(std::vector<Job*>* batch);
    void Encode(Job& job);
    Result EncodeInPlace(Job& job, StagedArchive& staged, const ProgressFn& progress);

    const uint64_t budget_;
    unsigned workers_ = 0;
    mutable os::Monitor monitor_;
    // Guarded by monitor_.
    std::vector<std::unique_ptr<Job>> jobs_;
    size_t nextClaim_ = 0;    // first job no worker has claimed
    size_t nextTake_ = 0;     // first job not yet taken by the calling thread
    uint64_t inMemory_ = 0;   // claims of jobs held in memory, claimed and not yet placed
    bool stopping_ = false;
    bool callerWaiting_ = false;
    unsigned idleWorkers_ = 0;
    // Declared last: its destructor joins the workers before the members above go.
    os::ThreadGroup threads_;
};

}  // namespace qv
