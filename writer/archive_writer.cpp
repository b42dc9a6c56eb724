#include "archive_writer.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive_lock.h"
#include "delete_pass.h"
#include "directory_enumeration.h"
#include "directory_locator.h"
#include "edit_plan.h"
#include "encode_queue.h"
#include "file_list.h"
#include "member_encoder.h"
#include "member_names.h"
#include "os.h"
#include "private_extra.h"
#include "staged_archive.h"
#include "status_reporting.h"
#include "volume_layout.h"

namespace qv {
namespace {


// The newest DOS date and time seen so far.
struct NewestDate {
    uint16_t date = 0;
    uint16_t time = 0;
    bool any = false;
    void Note(uint16_t d, uint16_t t) {
        if (!any || d > date || (d == date && t > time)) {
            date = d;
            time = t;
            any = true;
        }
    }
};

// The last component of a stored name ("\\" or "/" separators).
std::string FileNamePart(std::string_view name) {
    const size_t slash = name.find_last_of("\\/");
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// Progress of one file to the host; false when the host has asked to cancel.
bool ReportEncoding(uint64_t done, uint64_t total) {
    StatusBlock& block = Status().block;
    block.kind = QV_STATUS_PROGRESS;
    block.operation = QV_OP_ZIPPING;
    block.totalSize = static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu));
    block.processedSize = static_cast<uint32_t>(std::min<uint64_t>(done, 0xFFFFFFFFu));
    ReportStatus(block);
    PumpMessages();
    return !ConsumeCancel();
}

// The host's turn while the writer waits for a member: false when it has asked to cancel.
bool KeepWaiting() {
    PumpMessages();
    return !ConsumeCancel();
}

// True when a source file is 4 GiB or larger now, too large for the 32-bit sizes of a
// member of a set. A file that cannot be opened is left to the encoder to report.
bool SourceTooLarge(const std::string& ansiPath) {
    const FileHandle h =
        os::CreateFile(ansiPath, os::kGenericRead, os::kShareRead, os::kOpenExisting, 0);
    if (h == kInvalidHandle) return false;
    const uint64_t size = os::GetFileSize64(h);
    const bool tooLarge = size != os::kInvalidPosition64 && size >= 0xFFFFFFFFull;
    os::CloseHandle(h);
    return tooLarge;
}

// Everything one archiving call holds; destroyed with the call, which discards the staged
// archive unless it was committed.
class ArchiveWriter {
public:
    ArchiveWriter(ArchiveRecord& record, const ZipOptionSet& options)
        : record_(record), options_(options) {
        encode_.level = options.level;
        if (options.flags & ZIPOPT_PASSWORD) encode_.password = options.password;
        encode_.versionInfo = (options.flags & ZIPOPT_VERSION_INFO) != 0;
        encode_.longNames = (options.flags & ZIPOPT_LONG_NAMES) != 0;
        encode_.longNamesAsIs = (options.flags & ZIPOPT_LONG_NAMES_AS_IS) != 0;
        encode_.aes = (options.flags & ZIPOPT_AES) != 0;
        encode_.unixAttributes = (options.flags & ZIPOPT_UNIX) != 0;
        encode_.unixIds = (options.flags & ZIPOPT_NO_OWNER_IDS) == 0;
    }

    // Directories and files the file walk passed over with a notice.
    uint32_t PassedOver() const { return list_.passedOver(); }

    Result Run(ArchiveHandle* handlePtr, const char* fileSpec, const char* excludeSpec,
               std::string_view memberDirectory);

private:
    MemberSource SourceFor(const EditStep& step, const std::vector<PlannedMember>& planned,
                           const std::string& label, uint64_t* listedSize) const;
    Result Refusal(const MemberSource& source, uint64_t listedSize) const;
    uint32_t NextHeaderSeed();
    void SubmitAll(const std::vector<EditStep>& plan, const std::vector<PlannedMember>& planned,
                   const std::string& label);
    Result DirectoryRoom(const std::vector<EditStep>& plan,
                         const std::vector<PlannedMember>& planned, const std::string& label,
                         uint64_t* room) const;
    Result Encode();
    Result AfterCommit(const std::vector<EditStep>& plan, uint16_t keptDate, uint16_t keptTime);

    ArchiveRecord& record_;
    const ZipOptionSet& options_;
    EncodeOptions encode_;
    FileList list_;
    ArchiveLock lock_;  // declared before the staged archive: released after the commit
    StagedArchive staged_;
    NewestDate newest_;
    uint32_t memberIndex_ = 0;
    // New members in plan order: encoded by workers, or by the calling thread as each is
    // taken when there are none.
    std::unique_ptr<EncodeQueue> queue_;
};

MemberSource ArchiveWriter::SourceFor(const EditStep& step,
                                      const std::vector<PlannedMember>& planned,
                                      const std::string& label, uint64_t* listedSize) const {
    MemberSource source;
    *listedSize = 0;
    if (step.action == EditAction::AddLabel) {
        source.storedName = label;
        source.attributes = kVolumeLabelAttribute;
        return source;
    }
    const FileEntry& e = list_[step.entry];
    source.sourcePath = e.sourcePath;
    const bool replace = step.action == EditAction::Replace;
    source.storedName = replace ? planned[step.member].name : e.storedName;
    source.storedNameAnsi = replace ? planned[step.member].nameAnsi : e.storedNameAnsi;
    source.attributes = e.attributes;
    source.dosDate = e.dosDate;
    source.dosTime = e.dosTime;
    source.hasUnix = e.hasUnix;
    source.unix = e.unix;
    *listedSize = e.size > 0 ? static_cast<uint64_t>(e.size) : 0;
    return source;
}

// What refuses a member before any work: a name too long, a file too large.
Result ArchiveWriter::Refusal(const MemberSource& source, uint64_t listedSize) const {
    QV_CHECK(source.storedName.size() <= kMaxNewMemberName, QV_E_TOO_LONG);
    // A set records sizes in 32 bits: a file of 4 GiB or more cannot become a member. The
    // file list gives 0 for every file of 2 GiB or more; those are looked at again. Other
    // archives take such files with Zip64 records.
    const bool link = source.hasUnix && os::IsLinkMode(source.unix.mode);
    if (!encode_.zip64 && listedSize == 0 && !source.sourcePath.empty() && !link &&
        !(source.attributes & os::kAttrDirectory) && SourceTooLarge(source.sourcePath))
        return QV_E_TOO_LONG;
    return QV_OK;
}

// Encryption headers differ from member to member and from run to run, as the cipher needs;
// everything else of an archive is reproducible from its files and their times. Taken in
// member order on the calling thread, whichever thread encodes the member.
uint32_t ArchiveWriter::NextHeaderSeed() {
    os::SystemTime now{};
    os::GetSystemTime(&now);
    return (uint32_t{now.second} * 1000u + now.milliseconds) * 2654435761u + ++memberIndex_;
}

// Hands every new member of the plan to the queue, in order, up to the first refused one
// (the call ends there).
void ArchiveWriter::SubmitAll(const std::vector<EditStep>& plan,
                              const std::vector<PlannedMember>& planned, const std::string& label) {
    for (const EditStep& step : plan) {
        if (step.action == EditAction::Keep || step.action == EditAction::Drop) continue;
        uint64_t size = 0;
        const MemberSource source = SourceFor(step, planned, label, &size);
        const Result refused = Refusal(source, size);
        if (refused.ok() && !encode_.password.empty()) encode_.headerSeed = NextHeaderSeed();
        queue_->Submit(source, encode_, size, refused);
        if (!refused.ok()) break;
    }
}

// The bytes the directory of a new set takes: every member of a set is new, the volume label
// among them, and each central record is counted as the encoder will make it.
Result ArchiveWriter::DirectoryRoom(const std::vector<EditStep>& plan,
                                    const std::vector<PlannedMember>& planned,
                                    const std::string& label, uint64_t* room) const {
    std::vector<MemberSource> sources;
    for (const EditStep& step : plan) {
        if (step.action == EditAction::Keep || step.action == EditAction::Drop) continue;
        uint64_t size = 0;
        sources.push_back(SourceFor(step, planned, label, &size));
    }
    return qv::DirectoryRoom(sources, encode_, room);
}

// Takes the next new member from the queue into the archive, showing the host its name.
Result ArchiveWriter::Encode() {
    QV_TRY(queue_->NextRefusal());
    const MemberSource& source = queue_->NextSource();
    StatusBlock& block = Status().block;
    std::string shown = !source.sourcePath.empty()       ? source.sourcePath
                        : !source.storedNameAnsi.empty() ? source.storedNameAnsi
                                                         : os::OemToAnsi(source.storedName);
    std::replace(shown.begin(), shown.end(), '/', '\\');
    os::CopyAnsiCut(shown, block.fileName, sizeof block.fileName);
    block.method = static_cast<uint16_t>(options_.level);
    EncodedMember member;
    QV_TRY(queue_->TakeAndPlace(staged_, &ReportEncoding, &KeepWaiting, &member));
    newest_.Note(member.record.date, member.record.time);
    return QV_OK;
}

// What follows the commit (or a plan that changed nothing): the archive's date, and the
// files moved or their archive bits cleared. None of it can take the new archive back.
Result ArchiveWriter::AfterCommit(const std::vector<EditStep>& plan, uint16_t keptDate,
                                  uint16_t keptTime) {
    const uint32_t flags = options_.flags;
    Result result;
    if (flags & ZIPOPT_KEEP_DATE)
        result = SetArchiveDate(record_.handle, keptDate, keptTime);
    else if ((flags & ZIPOPT_LATEST_DATE) && newest_.any)
        result = SetArchiveDate(record_.handle, newest_.date, newest_.time);
    if (flags & (ZIPOPT_MOVE | ZIPOPT_CLEAR_ARCHIVE_BIT)) {
        for (const EditStep& step : plan) {
            if (step.action != EditAction::Replace && step.action != EditAction::Add) continue;
            const FileEntry& e = list_[step.entry];
            if (e.attributes & os::kAttrDirectory) continue;  // folders are not moved
            if (flags & ZIPOPT_MOVE) {
                os::DeleteFile(e.sourcePath);
            } else {
                const uint32_t attributes = os::GetFileAttributes(e.sourcePath);
                if (attributes != os::kInvalidAttributes && (attributes & os::kAttrArchive))
                    os::SetFileAttributes(e.sourcePath, attributes & (os::kAttrReadOnly |
                                                                      os::kAttrHidden |
                                                                      os::kAttrSystem));
            }
        }
    }
    return result;
}

Result ArchiveWriter::Run(ArchiveHandle* handlePtr, const char* fileSpec, const char* excludeSpec,
                          std::string_view memberDirectory) {
    const uint32_t flags = options_.flags;
    record_.flags &= ~AR_LOCATED;
    StatusBlock& block = Status().block;
    os::CopyAnsiCut(os::OemToAnsi(record_.name), block.archiveName, sizeof block.archiveName);
    block.operation = QV_OP_ZIPPING;

    QV_CHECK(record_.access & os::kGenericWrite, QV_E_ACCESS_MODE);
    QV_CHECK(!(record_.flags & AR_UNWRITABLE) || IsCreatedSet(record_), QV_E_UNCHANGEABLE);
    // A set is written by the one call that fills it; any other archive is changed in turn
    // with other processes, from what the last of them wrote.
    if (!WritesVolumes(record_)) QV_TRY(lock_.Take(record_, handlePtr));
    const uint64_t length = os::GetFileSize64(record_.handle);
    QV_CHECK(length != os::kInvalidPosition64, QV_E_FILE);
    if (length == 0 && (flags & ZIPOPT_FRESHEN)) return QV_E_NOTHING;
    const bool existing = length != 0;
    // A set is written by one call: once its first volume holds anything it is complete.
    QV_CHECK(!(existing && (flags & ZIPOPT_MULTI_VOLUME)), QV_E_UNCHANGEABLE);

    // A set counts its members in 16 bits; other archives take Zip64 records past that.
    list_.SetMaxEntries(WritesVolumes(record_) ? kMaxFileEntries : kMaxMembersZip64);
    QV_TRY(BuildFileList(list_, fileSpec ? fileSpec : "", excludeSpec ? excludeSpec : "", flags,
                         static_cast<uint16_t>(options_.afterDate),
                         static_cast<uint16_t>(options_.beforeDate)));
    if (!memberDirectory.empty()) {
        // The host named the member's directory itself: its files go under it by name.
        for (uint32_t i = 0; i < list_.size(); ++i) {
            const FileEntry& e = list_[i];
            const std::string oem = os::AnsiToOem(memberDirectory) + FileNamePart(e.storedName);
            const std::string ansi =
                std::string(memberDirectory) + FileNamePart(e.storedNameAnsi);
            QV_CHECK(list_.Rename(i, oem, ansi), QV_E_WRITE);
        }
    }

    // The archive's own date, kept for ZIPOPT_KEEP_DATE.
    uint16_t keptDate = 0, keptTime = 0;
    if (flags & ZIPOPT_KEEP_DATE) {
        os::FileTime written = 0, local = 0;
        QV_CHECK(os::GetFileTime(record_.handle, nullptr, nullptr, &written), QV_E_FILE);
        if (!os::FileTimeToLocalFileTime(written, &local) ||
            !os::FileTimeToDosDateTime(local, &keptDate, &keptTime))
            keptDate = keptTime = 0;
    }

    StoredDirectory stored;
    if (existing) QV_TRY(ReadDirectoryToChange(record_, &stored));
    const std::vector<CentralEntry>& members = stored.members;

    std::string label;
    if (flags & ZIPOPT_VOLUME_LABEL) label = VolumeLabel(options_.labelDrive);

    std::vector<PlannedMember> planned(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        const CentralEntry& m = members[i];
        planned[i].name = m.name;
        planned[i].nameAnsi = MemberNameAnsi(m.record, m.name, m.extra);
        // With long names a member is known by its long name, as hosts see it.
        if (flags & ZIPOPT_LONG_NAMES)
            if (const auto longName = FindLongName(m.extra)) {
                planned[i].name = *longName;
                planned[i].nameAnsi = os::OemToAnsi(*longName);
            }
        planned[i].date = m.record.date;
        planned[i].time = m.record.time;
        planned[i].externalAttributes = m.record.externalAttributes;
    }
    const std::vector<EditStep> plan = PlanEdit(planned, list_, flags, !label.empty());

    // A plan that keeps every member as it is leaves the archive file alone, time and all.
    if (std::all_of(plan.begin(), plan.end(),
                    [](const EditStep& s) { return s.action == EditAction::Keep; })) {
        if (!existing) return QV_E_NOTHING;
        for (const CentralEntry& m : members) newest_.Note(m.record.date, m.record.time);
        return AfterCommit(plan, keptDate, keptTime);
    }

    encode_.zip64 = !WritesVolumes(record_);
    QV_TRY(staged_.Create(record_, handlePtr, encode_.versionInfo, [&](uint64_t* room) {
        return DirectoryRoom(plan, planned, label, room);
    }));
    const unsigned threads = EncodeThreadsFor(Status().threads);
    queue_ = std::make_unique<EncodeQueue>(threads > 1 ? threads : 0);
    SubmitAll(plan, planned, label);
    for (const EditStep& step : plan) {
        switch (step.action) {
            case EditAction::Drop: break;
            case EditAction::Keep: {
                const CentralEntry& m = members[step.member];
                QV_TRY(staged_.CopyMember(record_.handle, m));
                newest_.Note(m.record.date, m.record.time);
                break;
            }
            case EditAction::Replace:
            case EditAction::Add:
            case EditAction::AddLabel:
                QV_TRY(Encode());
                break;
        }
    }
    queue_.reset();  // every worker has ended
    if (staged_.memberCount() == 0 && !existing) return QV_E_NOTHING;
    QV_TRY(staged_.Finish(existing ? std::string_view(stored.comment) : std::string_view()));
    QV_TRY(staged_.Commit(record_, handlePtr));
    return AfterCommit(plan, keptDate, keptTime);
}

}  // namespace

Result SetArchiveDate(FileHandle archive, uint16_t dosDate, uint16_t dosTime) {
    os::FileTime local = 0, utc = 0;
    if (!os::DosDateTimeToFileTime(dosDate, dosTime, &local) ||
        !os::LocalFileTimeToFileTime(local, &utc) ||
        !os::SetFileTime(archive, nullptr, nullptr, &utc))
        return QV_E_FILE;
    return QV_OK;
}

Result TouchArchiveDate(ArchiveRecord& record) {
    QV_CHECK(record.access & os::kGenericWrite, QV_E_ACCESS_MODE);
    record.flags &= ~AR_LOCATED;
    StoredDirectory stored;
    QV_TRY(ReadDirectoryToChange(record, &stored));
    NewestDate newest;
    for (const CentralEntry& m : stored.members) newest.Note(m.record.date, m.record.time);
    if (!newest.any) return QV_E_NOTHING;
    return SetArchiveDate(record.handle, newest.date, newest.time);
}

Result WriteArchive(ArchiveRecord& record, ArchiveHandle* handlePtr, const char* fileSpec,
                    const char* excludeSpec, const ZipOptionSet& options,
                    std::string_view memberDirectory) {
    ArchiveWriter writer(record, options);
    const Result result = writer.Run(handlePtr, fileSpec, excludeSpec, memberDirectory);
    // What the walk passed over is missing from a run that otherwise went well.
    return result == QV_OK && writer.PassedOver() != 0 ? Result(QV_W_SKIPPED) : result;
}

Result ZipFiles(ArchiveHandle* handlePtr, const char* fileSpec, const char* excludeSpec,
                const char* optionText, std::string_view memberDirectory) {
    QV_CHECK(handlePtr, QV_E_HANDLE);
    ArchiveRecord* record = nullptr;
    QV_TRY(FindArchive(*handlePtr, &record));
    ZipOptionSet options;
    if (record->flags & AR_MULTI_VOLUME) options.flags |= ZIPOPT_MULTI_VOLUME;
    QV_TRY(ParseOptionsZip(optionText, &options));
    // Long names stick to the archive once used.
    if (options.flags & ZIPOPT_LONG_NAMES)
        record->flags |= AR_LONGNAMES;
    else if (record->flags & AR_LONGNAMES)
        options.flags |= ZIPOPT_LONG_NAMES;
    if (!(options.flags & ZIPOPT_LONG_NAMES)) options.flags |= ZIPOPT_SHORT_NAMES;

    // Deleting runs its own pass (the option parser refuses "-d" for a multi-volume set).
    if (options.flags & ZIPOPT_DELETE)
        return DeleteMembers(*record, handlePtr, fileSpec, excludeSpec, options.flags);
    if (fileSpec && *fileSpec) {
        return WriteArchive(*record, handlePtr, fileSpec, excludeSpec, options, memberDirectory);
    }
    if (!(options.flags & ZIPOPT_LATEST_DATE)) return QV_E_NOTHING_NAMED;
    QV_CHECK(!(options.flags & ZIPOPT_MULTI_VOLUME), QV_E_UNCHANGEABLE);
    return TouchArchiveDate(*record);
}

}  // namespace qv

QV_API ResultCode QV_CALL Qv4Zip(ArchiveHandle* handlePtr, const char* fileSpec,
                                 const char* excludeSpec, const char* options) {
    return qv::Guarded([&]() { return qv::ZipFiles(handlePtr, fileSpec, excludeSpec, options); });
}

QV_API ResultCode QV_CALL Qv4QZip(const char* archiveName, const char* fileSpec,
                                  const char* options) {
    // One turn on the library lock for the whole open, work and close, so another thread
    // cannot come between them (an archive opened here is not shared with it).
    const qv::os::LibraryLockGuard lock;
    ArchiveHandle handle = QV_NO_HANDLE;
    const ResultCode opened = Qv4ZipOpen(archiveName, QV_OPEN_CHOOSE, &handle);
    if (opened != QV_OK) return opened;
    const ResultCode result = Qv4Zip(&handle, fileSpec, nullptr, options);
    Qv4ZipClose(&handle);
    return result;
}
