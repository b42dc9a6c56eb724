#include "archive_lock.h"

#include "os.h"
#include "status_reporting.h"

namespace qv {
namespace {

// A name replaced again and again while this process waits is given up on after this many
// rounds: the change then goes ahead on the file it last locked.
constexpr int kMostRounds = 1000;

}  // namespace

ArchiveLock::~ArchiveLock() { os::UnlockForChange(lock_); }

Result ArchiveLock::Take(ArchiveRecord& record, ArchiveHandle* hostHandle) {
    const std::string name = os::OemToAnsi(record.name);
    const auto keepWaiting = [] {
        PumpMessages();
        return !ConsumeCancel();
    };
    for (int round = 0; round < kMostRounds; ++round) {
        os::LockOutcome outcome = os::LockOutcome::kLockUnsupported;
        const FileHandle lock = os::LockForChange(name, keepWaiting, &outcome);
        QV_CHECK(outcome != os::LockOutcome::kLockGivenUp, QV_E_CANCELLED);
        if (lock == kInvalidHandle) return QV_OK;  // no locks here: unlocked, as before
        // The archive was replaced while this process waited: the lock is on a file the name
        // no longer holds, so take it on the new one.
        if (!os::NamesFile(name, lock) && round + 1 < kMostRounds) {
            os::UnlockForChange(lock);
            continue;
        }
        os::UnlockForChange(lock_);
        lock_ = lock;
        break;
    }
    if (os::SameFile(lock_, record.handle)) return QV_OK;
    // Another process changed the archive since it was opened here: go on from what it wrote.
    FileHandle h = record.handle;
    QV_CHECK(os::ReleaseHandle(h), QV_E_FILE);
    const bool reopened = os::ReattachHandle(&h, name, record.access, record.shareMode,
                                             os::kOpenExisting, os::kFlagRandomAccess);
    record.handle = h;
    if (hostHandle) *hostHandle = h;
    // The file is no longer one this open made.
    record.flags &= ~(AR_LOCATED | AR_CREATED);
    QV_CHECK(reopened, QV_E_FILE);
    return QV_OK;
}

}  // namespace qv
