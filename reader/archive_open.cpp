// archive_open.cpp - Qv4ZipOpen: the frame's open cycle with the reader's listing converter.
//
// The frame opens archives but cannot build a converted listing (that needs the ZIP records
// of this component), so the export that opens them lives here and hands the converter over
// by name. Nothing depends on which objects a host links in or on the order they start in.
#include "archive_handles.h"
#include "converted_listing.h"

QV_API ResultCode QV_CALL Qv4ZipOpen(const char* name, uint32_t mode, ArchiveHandle* handleOut) {
    ArchiveHandle ignored;
    ArchiveHandle* out = handleOut ? handleOut : &ignored;
    *out = QV_NO_HANDLE;
    return qv::Guarded([&]() { return qv::OpenArchive(name, mode, &qv::BuildListing, out); });
}
