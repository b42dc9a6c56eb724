// archive_lock.h - changes to one archive by several processes take turns.
//
// Every change replaces the archive with a new file built from the old one, so two processes
// that change one archive at once would each build on the same old archive, and the later
// replacement would lose what the earlier one added. A change therefore holds an advisory
// lock on the archive from before it reads the directory until after the new archive is in
// place. A process that waited for the lock finds the name holding a new file: it opens that
// file instead and reads its directory. Readers take no lock and are never held up. Where the
// system has no such locks (Windows, and file systems without them), changes go ahead
// unlocked, as they always did.
#pragma once

#include "archive_handles.h"
#include "result.h"

namespace qv {

class ArchiveLock {
public:
    ArchiveLock() = default;
    ~ArchiveLock();
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;

    // Takes the lock on the archive record names, waiting for another process that holds it
    // (the host's message pump runs, and a cancel request gives -4). When the name no longer
    // holds the file record is open on (another process replaced the archive since it was
    // opened here), the record and *hostHandle are opened again on the file it holds now,
    // and its directory is located anew. 105 when that file cannot be opened.
    Result Take(ArchiveRecord& record, ArchiveHandle* hostHandle);

private:
    FileHandle lock_ = kInvalidHandle;
};

}  // namespace qv
