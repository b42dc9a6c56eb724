// archive_open.cpp - Qv4ZipOpen: the frame's open cycle with the reader's listing converter.
//
// The frame opens archives but cannot build a converted listing (that needs the ZIP records
// of this component), so the export that opens them lives here and hands the converter over
// by name. Nothing depends on which objects a host links in or on the order they start in.
#include "archive_handles.h"
#include "converted_listing.h"
#include "local_header_walk.h"
#include "os.h"

QV_API ResultCode QV_CALL Qv4ZipOpen(const char* name, uint32_t mode, ArchiveHandle* handleOut) {
    ArchiveHandle ignored;
    ArchiveHandle* out = handleOut ? handleOut : &ignored;
    *out = QV_NO_HANDLE;
    // Salvage is asked for by a bit beside the mode; the open itself does not see it.
    const bool salvage = (mode & QV_OPEN_SALVAGE) != 0;
    mode &= ~uint32_t{QV_OPEN_SALVAGE};
    // One turn on the library lock for the open and the salvage: no other call sees the
    // archive before its directory is settled.
    const qv::os::LibraryLockGuard lock;
    const ResultCode opened =
        qv::Guarded([&]() { return qv::OpenArchive(name, mode, &qv::BuildListing, out); });
    if (opened != QV_OK || !salvage) return opened;
    const ResultCode salvaged = qv::Guarded([&]() { return qv::SalvageArchive(*out); });
    if (salvaged == QV_OK || salvaged == QV_W_SKIPPED) return salvaged;
    Qv4ZipClose(out);
    *out = QV_NO_HANDLE;
    return salvaged;
}
