#include "delete_pass.h"

#include <algorithm>
#include <string>
#include <vector>

#include "archive_edits.h"
#include "archive_writer.h"
#include "name_matching.h"
#include "option_parser.h"
#include "os.h"
#include "private_extra.h"
#include "staged_archive.h"
#include "status_reporting.h"

namespace qv {
namespace {

// Kinds this library cannot rebuild as a plain ZIP file: converted listings and the
// library's own single-file format.
constexpr uint16_t kUnwritableKinds = AR_LISTED | AR_SQS | AR_EXE;

// The name a member is known by to the specifications: its long name when long names are in
// force, else its stored name; "\" separators, OEM.
std::string MatchName(const CentralEntry& entry, uint32_t flags) {
    std::string name = entry.name;
    if (flags & ZIPOPT_LONG_NAMES)
        if (const auto longName = FindLongName(entry.extra)) name = std::string(*longName);
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

void ReportDeleted(const std::string& oemName) {
    StatusBlock& block = Status().block;
    block.kind = QV_STATUS_PROGRESS;
    block.operation = QV_OP_DELETING;
    block.totalSize = block.processedSize = 0;
    os::CopyAnsiCut(os::OemToAnsi(oemName), block.fileName, sizeof block.fileName);
    ReportStatus(block);
}

}  // namespace

Result DeleteMembers(ArchiveRecord& record, ArchiveHandle* handlePtr, const char* fileSpec,
                     const char* excludeSpec, uint32_t flags) {
    record.flags &= ~AR_LOCATED;
    StatusBlock& block = Status().block;
    os::CopyAnsiCut(os::OemToAnsi(record.name), block.archiveName, sizeof block.archiveName);
    block.operation = QV_OP_DELETING;

    if (!(record.access & os::kGenericWrite)) return QV_E_ACCESS_MODE;
    if (record.flags & kUnwritableKinds) return QV_E_UNCHANGEABLE;
    if (!fileSpec || !*fileSpec) return QV_E_NOTHING;

    // The archive's own time, kept for ZIPOPT_KEEP_DATE.
    uint16_t keptDate = 0, keptTime = 0;
    if (flags & ZIPOPT_KEEP_DATE) {
        os::FileTime written = 0, local = 0;
        if (!os::GetFileTime(record.handle, nullptr, nullptr, &written)) return QV_E_FILE;
        if (!os::FileTimeToLocalFileTime(written, &local) ||
            !os::FileTimeToDosDateTime(local, &keptDate, &keptTime))
            keptDate = keptTime = 0;
    }

    StoredDirectory stored;
    QV_TRY(ReadStoredDirectory(record, &stored));

    // Which members go is settled before anything is written, so that a specification that
    // matches nothing leaves the archive file untouched, time included.
    const std::string spec = os::AnsiToOem(fileSpec);
    const std::string exclude = excludeSpec ? os::AnsiToOem(excludeSpec) : std::string();
    const bool recursive = (flags & ZIPOPT_RECURSE) != 0;
    std::vector<bool> drop(stored.members.size(), false);
    size_t dropped = 0;
    for (size_t i = 0; i < stored.members.size(); ++i) {
        const std::string name = MatchName(stored.members[i], flags);
        std::string drive, directory, file;
        SplitPathName(name, &drive, &directory, &file);
        if (IncludeFile(name, drive + directory, file, spec, exclude, recursive,
                        /*checkOpenNames=*/false)) {
            drop[i] = true;
            ++dropped;
        }
    }
    if (dropped == 0) return QV_E_NOTHING;

    StagedArchive staged;
    QV_TRY(staged.Create(record.name));
    bool anyKept = false;
    uint16_t newestDate = 0, newestTime = 0;
    for (size_t i = 0; i < stored.members.size(); ++i) {
        const CentralEntry& m = stored.members[i];
        if (drop[i]) {
            ReportDeleted(m.name);
            continue;
        }
        QV_TRY(staged.CopyMember(record.handle, m));
        if (!anyKept || m.record.date > newestDate ||
            (m.record.date == newestDate && m.record.time > newestTime)) {
            newestDate = m.record.date;
            newestTime = m.record.time;
            anyKept = true;
        }
    }
    QV_TRY(staged.Finish(stored.end, stored.comment));
    QV_TRY(staged.ReplaceArchive(record, handlePtr));

    // The new archive is in place: a failure to set its time does not take it back.
    if (flags & ZIPOPT_KEEP_DATE) return SetArchiveDate(record.handle, keptDate, keptTime);
    if ((flags & ZIPOPT_LATEST_DATE) && anyKept)
        return SetArchiveDate(record.handle, newestDate, newestTime);
    return QV_OK;
}

}  // namespace qv
