#include "delete_pass.h"

#include <algorithm>
#include <string>
#include <vector>

#include "archive_edits.h"
#include "archive_lock.h"
#include "archive_writer.h"
#include "member_names.h"
#include "member_selection.h"
#include "name_matching.h"
#include "option_parser.h"
#include "os.h"
#include "private_extra.h"
#include "staged_archive.h"
#include "status_reporting.h"

namespace qv {
namespace {


// Copies the members that stay in runs: in a plain archive members follow one another, so
// every run of kept members between two deleted ones is one stretch of bytes, copied whole,
// and the central records are written together with their offsets moved. Each kept member's
// local header is checked first (its signature, and that header, name, extra field, data and
// any data descriptor fit before the next member). *done is false, with nothing written,
// when the layout is not that simple (members that overlap, share a header or lie beyond
// the directory): the caller then copies member by member.
Result CopyKeptRuns(FileHandle archive, StagedArchive& staged, const StoredDirectory& stored,
                    const std::vector<bool>& drop, uint64_t dirOffset, bool* done) {
    *done = false;
    const std::vector<CentralEntry>& members = stored.members;
    const size_t count = members.size();
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return members[a].record.localHeaderOffset64 < members[b].record.localHeaderOffset64;
    });
    // Each member reaches to the next one's local header, the last to the directory.
    std::vector<uint64_t> extentEnd(count);
    for (size_t k = 0; k < count; ++k) {
        const uint64_t start = members[order[k]].record.localHeaderOffset64;
        const uint64_t next =
            k + 1 < count ? members[order[k + 1]].record.localHeaderOffset64 : dirOffset;
        if (next <= start) return QV_OK;
        extentEnd[order[k]] = next;
    }
    for (size_t i = 0; i < count; ++i) {
        if (drop[i]) continue;
        const CentralRecord& r = members[i].record;
        QV_CHECK(SeekTo(archive, r.localHeaderOffset64), QV_E_EOF);
        uint8_t fixed[format::kLocalHeaderSize];
        QV_CHECK(ReadBytes(archive, fixed, sizeof fixed) == sizeof fixed, QV_E_EOF);
        const LocalHeader local = DecodeLocalHeader(fixed);
        QV_CHECK(local.signature == format::kLocalHeaderSignature, QV_E_NO_DIRECTORY);
        // The smallest data descriptor is 12 bytes (CRC and two 4-byte sizes).
        const uint64_t least = r.localHeaderOffset64 + format::kLocalHeaderSize +
                               local.nameLength + local.extraLength + r.compressedSize64 +
                               ((r.flags & format::kFlagDataDescriptor) ? 12 : 0);
        if (least > extentEnd[i]) return QV_OK;
    }

    // The runs, in the order the members lie in the archive.
    std::vector<uint64_t> newOffset(count);
    for (size_t k = 0; k < count;) {
        if (drop[order[k]]) {
            ++k;
            continue;
        }
        const uint64_t start = members[order[k]].record.localHeaderOffset64;
        size_t last = k;
        while (last + 1 < count && !drop[order[last + 1]]) ++last;
        uint64_t newStart = 0;
        QV_TRY(staged.CopyRun(archive, start, extentEnd[order[last]], &newStart));
        for (size_t j = k; j <= last; ++j)
            newOffset[order[j]] = newStart + (members[order[j]].record.localHeaderOffset64 - start);
        k = last + 1;
    }
    // The central records in directory order.
    for (size_t i = 0; i < count; ++i)
        if (!drop[i]) QV_TRY(staged.AddCopiedRecord(members[i], newOffset[i]));
    *done = true;
    return QV_OK;
}

void ReportDeleted(const CentralEntry& member) {
    StatusBlock& block = Status().block;
    block.kind = QV_STATUS_PROGRESS;
    block.operation = QV_OP_DELETING;
    block.totalSize = block.processedSize = 0;
    os::CopyAnsiCut(MemberNameAnsi(member.record, member.name, member.extra), block.fileName,
                    sizeof block.fileName);
    ReportStatus(block);
}

}  // namespace

Result DeleteMembers(ArchiveRecord& record, ArchiveHandle* handlePtr, const char* fileSpec,
                     const char* excludeSpec, uint32_t flags) {
    record.flags &= ~AR_LOCATED;
    StatusBlock& block = Status().block;
    os::CopyAnsiCut(os::OemToAnsi(record.name), block.archiveName, sizeof block.archiveName);
    block.operation = QV_OP_DELETING;

    QV_CHECK(record.access & os::kGenericWrite, QV_E_ACCESS_MODE);
    QV_CHECK(!(record.flags & AR_UNWRITABLE), QV_E_UNCHANGEABLE);
    if (!fileSpec || !*fileSpec) return QV_E_NOTHING;

    // The archive's own time, kept for ZIPOPT_KEEP_DATE.
    uint16_t keptDate = 0, keptTime = 0;
    if (flags & ZIPOPT_KEEP_DATE) {
        os::FileTime written = 0, local = 0;
        QV_CHECK(os::GetFileTime(record.handle, nullptr, nullptr, &written), QV_E_FILE);
        if (!os::FileTimeToLocalFileTime(written, &local) ||
            !os::FileTimeToDosDateTime(local, &keptDate, &keptTime))
            keptDate = keptTime = 0;
    }

    ArchiveLock lock;
    QV_TRY(lock.Take(record, handlePtr));
    StoredDirectory stored;
    QV_TRY(ReadDirectoryToChange(record, &stored));

    // Which members go is settled before anything is written, so that a specification that
    // matches nothing leaves the archive file untouched, time included.
    const MemberSelection selection =
        MemberSelection::List(fileSpec, excludeSpec ? excludeSpec : "",
                              (flags & ZIPOPT_RECURSE) != 0, /*checkOpenNames=*/false);
    std::vector<bool> drop(stored.members.size(), false);
    size_t dropped = 0;
    for (size_t i = 0; i < stored.members.size(); ++i) {
        if (selection.Selects(
                MemberSelection::NameOf(stored.members[i], (flags & ZIPOPT_LONG_NAMES) != 0))) {
            drop[i] = true;
            ++dropped;
        }
    }
    if (dropped == 0) return QV_E_NOTHING;

    StagedArchive staged;
    QV_TRY(staged.Create(record.name));
    bool copied = false;
    QV_TRY(CopyKeptRuns(record.handle, staged, stored, drop, record.dirOffset, &copied));
    bool anyKept = false;
    uint16_t newestDate = 0, newestTime = 0;
    for (size_t i = 0; i < stored.members.size(); ++i) {
        const CentralEntry& m = stored.members[i];
        if (drop[i]) {
            ReportDeleted(m);
            continue;
        }
        if (!copied) QV_TRY(staged.CopyMember(record.handle, m));
        if (!anyKept || m.record.date > newestDate ||
            (m.record.date == newestDate && m.record.time > newestTime)) {
            newestDate = m.record.date;
            newestTime = m.record.time;
            anyKept = true;
        }
    }
    QV_TRY(staged.Finish(stored.end, stored.comment));
    QV_TRY(staged.Commit(record, handlePtr));

    // The new archive is in place: a failure to set its time does not take it back.
    if (flags & ZIPOPT_KEEP_DATE) return SetArchiveDate(record.handle, keptDate, keptTime);
    if ((flags & ZIPOPT_LATEST_DATE) && anyKept)
        return SetArchiveDate(record.handle, newestDate, newestTime);
    return QV_OK;
}

}  // namespace qv
