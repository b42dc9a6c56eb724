#include "archive_writer.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

constexpr uint16_t kMultiVolumeKinds = AR_SPANNED | AR_SPLIT12 | AR_DIRVOLUME;
// Kinds the writer cannot rebuild as a plain ZIP file: converted listings and the library's
// own single-file format.
constexpr uint16_t kUnwritableKinds = AR_LISTED | AR_SQS | AR_EXE;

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

// The archive's existing members, in directory order, read as stored.
Result ReadMembers(ArchiveRecord& record, std::vector<CentralEntry>* members,
                   std::string* comment) {
    QV_TRY(LocateDirectory(record.handle));
    // A file with an archive's name but no end record: nothing can be carried over.
    // Zip64 records, and offsets that leave out data in front of the archive, are read but
    // never written: such an archive is not changed.
    if ((record.flags & AR_ZIP64) || record.offsetCorrection != 0) return QV_E_UNCHANGEABLE;
    if (record.endOffset == 0xFFFFFFFFu) return QV_E_NO_DIRECTORY;
    // The end record and the comment, byte for byte as they are.
    if (!SeekTo(record.handle, record.endOffset)) return QV_E_FILE;
    uint8_t endBytes[format::kEndRecordSize];
    if (ReadBytes(record.handle, endBytes, sizeof endBytes) != sizeof endBytes) return QV_E_EOF;
    const EndRecord end = DecodeEndRecord(endBytes);
    comment->assign(end.commentLength, '\0');
    if (end.commentLength != 0) {
        // A comment cut by the end of the file keeps what is there.
        comment->resize(ReadBytes(record.handle, comment->data(), end.commentLength));
    }
    uint32_t position = record.dirOffset;
    for (;;) {
        CentralEntry entry;
        const Result r = ReadCentralEntry(record.handle, &position, &entry);
        if (r == QV_E_NOTHING) break;
        QV_TRY(r);
        if (members->size() >= kMaxMembers) return QV_E_TOO_MANY;
        members->push_back(std::move(entry));
    }
    return QV_OK;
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
// member. Sizes that large cannot even be reported; a file that cannot be opened is left to
// the encoder to report.
bool SourceTooLarge(const std::string& ansiPath) {
    const FileHandle h =
        os::CreateFile(ansiPath, os::kGenericRead, os::kShareRead, os::kOpenExisting, 0);
    if (h == kInvalidHandle) return false;
    const bool tooLarge = os::GetFileSize(h) == os::kInvalidPosition;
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
    }

    Result Run(ArchiveHandle* handlePtr, const char* fileSpec, const char* excludeSpec);

private:
    MemberSource SourceFor(const EditStep& step, const std::vector<PlannedMember>& planned,
                           const std::string& label, uint64_t* listedSize) const;
    Result Refusal(const MemberSource& source, uint64_t listedSize) const;
    uint32_t NextHeaderSeed();
    Result SubmitAll(const std::vector<EditStep>& plan, const std::vector<PlannedMember>& planned,
                     const std::string& label);
    Result Encode(const MemberSource& source, uint64_t listedSize);

    ArchiveRecord& record_;
    const ZipOptionSet& options_;
    EncodeOptions encode_;
    FileList list_;
    StagedArchive staged_;
    std::optional<VolumeWriter> volumes_;  // sets made by Qv4ZipCreateMV: members go onto volumes
    NewestDate newest_;
    uint32_t memberIndex_ = 0;
    // With more than one thread, new members are encoded by workers and placed in order.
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
    *listedSize = e.size > 0 ? static_cast<uint64_t>(e.size) : 0;
    return source;
}

// What refuses a member before any work: a name too long, a file too large.
Result ArchiveWriter::Refusal(const MemberSource& source, uint64_t listedSize) const {
    if (source.storedName.size() > kMaxNewMemberName) return QV_E_TOO_LONG;
    // Sizes are recorded in 32 bits: a file of 4 GiB or more cannot become a member. The
    // file list gives 0 for every file of 2 GiB or more; those are looked at again.
    if (listedSize == 0 && !source.sourcePath.empty() &&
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
Result ArchiveWriter::SubmitAll(const std::vector<EditStep>& plan,
                                const std::vector<PlannedMember>& planned,
                                const std::string& label) {
    for (const EditStep& step : plan) {
        if (step.action != EditAction::Replace && step.action != EditAction::Add &&
            step.action != EditAction::AddLabel)
            continue;
        uint64_t size = 0;
        const MemberSource source = SourceFor(step, planned, label, &size);
        const Result refused = Refusal(source, size);
        if (refused.ok() && !encode_.password.empty()) encode_.headerSeed = NextHeaderSeed();
        QV_TRY(queue_->Submit(source, encode_, size, refused));
        if (!refused.ok()) break;
    }
    return QV_OK;
}

Result ArchiveWriter::Encode(const MemberSource& source, uint64_t listedSize) {
    QV_TRY(queue_ ? queue_->NextRefusal() : Refusal(source, listedSize));
    QV_TRY(staged_.ReserveMember());
    StatusBlock& block = Status().block;
    std::string shown = !source.sourcePath.empty()       ? source.sourcePath
                        : !source.storedNameAnsi.empty() ? source.storedNameAnsi
                                                         : os::OemToAnsi(source.storedName);
    std::replace(shown.begin(), shown.end(), '/', '\\');
    os::CopyAnsiCut(shown, block.fileName, sizeof block.fileName);
    block.method = static_cast<uint16_t>(options_.level);
    EncodedMember member;
    if (queue_) {
        QV_TRY(queue_->TakeAndPlace(staged_.body(), staged_.directory(), &ReportEncoding,
                                    &KeepWaiting, &member));
    } else {
        if (!encode_.password.empty()) encode_.headerSeed = NextHeaderSeed();
        QV_TRY(AddMember(source, encode_, staged_.body(), staged_.directory(), &ReportEncoding,
                         &member));
    }
    if (volumes_) QV_TRY(volumes_->Place(staged_.body(), staged_.directory(), member));
    newest_.Note(member.record.date, member.record.time);
    return staged_.CheckSize();
}

Result ArchiveWriter::Run(ArchiveHandle* handlePtr, const char* fileSpec, const char* excludeSpec) {
    const uint32_t flags = options_.flags;
    record_.flags &= ~AR_LOCATED;
    StatusBlock& block = Status().block;
    os::CopyAnsiCut(os::OemToAnsi(record_.name), block.archiveName, sizeof block.archiveName);
    block.operation = QV_OP_ZIPPING;

    if (!(record_.access & os::kGenericWrite)) return QV_E_ACCESS_MODE;
    if ((record_.flags & kUnwritableKinds) && !IsCreatedSet(record_)) return QV_E_UNCHANGEABLE;
    const uint32_t length = os::GetFileSize(record_.handle);
    if (length == os::kInvalidPosition) return QV_E_FILE;
    if (length == 0 && (flags & ZIPOPT_FRESHEN)) return QV_E_NOTHING;
    const bool existing = length != 0;
    // A set is written by one call: once its first volume holds anything it is complete.
    if (existing && (flags & ZIPOPT_MULTI_VOLUME)) return QV_E_UNCHANGEABLE;

    QV_TRY(BuildFileList(list_, fileSpec ? fileSpec : "", excludeSpec ? excludeSpec : "", flags,
                         static_cast<uint16_t>(options_.afterDate),
                         static_cast<uint16_t>(options_.beforeDate)));

    // The archive's own date, kept for ZIPOPT_KEEP_DATE.
    uint16_t keptDate = 0, keptTime = 0;
    if (flags & ZIPOPT_KEEP_DATE) {
        os::FileTime written = 0, local = 0;
        if (!os::GetFileTime(record_.handle, nullptr, nullptr, &written)) return QV_E_FILE;
        if (!os::FileTimeToLocalFileTime(written, &local) ||
            !os::FileTimeToDosDateTime(local, &keptDate, &keptTime))
            keptDate = keptTime = 0;
    }

    std::vector<CentralEntry> members;
    std::string comment;
    if (existing) QV_TRY(ReadMembers(record_, &members, &comment));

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

    QV_TRY(staged_.Create(StagingPlace(record_)));
    if (WritesVolumes(record_)) {
        // Every member of a new set is added, the volume label among them: the room for the
        // directory counts each one's record as the encoder will make it.
        std::vector<MemberSource> sources;
        for (const EditStep& step : plan) {
            if (step.action == EditAction::Drop || step.action == EditAction::Keep) continue;
            uint64_t size = 0;
            sources.push_back(SourceFor(step, planned, label, &size));
        }
        // Nothing to write leaves the set empty, to be filled by another call.
        if (sources.empty()) return QV_E_NOTHING;
        uint64_t room = 0;
        QV_TRY(DirectoryRoom(sources, encode_, &room));
        volumes_.emplace(record_, handlePtr, encode_.versionInfo);
        QV_TRY(volumes_->Start(room));
    }
    const unsigned threads = EncodeThreadsFor(Status().threads);
    if (threads > 1) {
        queue_ = std::make_unique<EncodeQueue>(threads);
        // Without a worker the calling thread encodes alone.
        if (queue_->workers() == 0) queue_.reset();
    }
    if (queue_) QV_TRY(SubmitAll(plan, planned, label));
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
            case EditAction::AddLabel: {
                uint64_t size = 0;
                const MemberSource source = SourceFor(step, planned, label, &size);
                QV_TRY(Encode(source, size));
                break;
            }
        }
    }
    queue_.reset();  // every worker has ended
    if (staged_.memberCount() == 0 && !existing) return QV_E_NOTHING;
    if (volumes_) {
        QV_TRY(volumes_->Finish(staged_.directory(), staged_.memberCount()));
    } else {
        QV_TRY(staged_.Finish(existing ? std::string_view(comment) : std::string_view()));
        QV_TRY(staged_.ReplaceArchive(record_, handlePtr));
    }

    // The new archive is in place: what follows cannot take it back.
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
    if (!(record.access & os::kGenericWrite)) return QV_E_ACCESS_MODE;
    record.flags &= ~AR_LOCATED;
    std::vector<CentralEntry> members;
    std::string comment;
    QV_TRY(ReadMembers(record, &members, &comment));
    NewestDate newest;
    for (const CentralEntry& m : members) newest.Note(m.record.date, m.record.time);
    if (!newest.any) return QV_E_NOTHING;
    return SetArchiveDate(record.handle, newest.date, newest.time);
}

Result WriteArchive(ArchiveRecord& record, ArchiveHandle* handlePtr, const char* fileSpec,
                    const char* excludeSpec, const ZipOptionSet& options) {
    ArchiveWriter writer(record, options);
    return writer.Run(handlePtr, fileSpec, excludeSpec);
}

Result ZipFiles(ArchiveHandle* handlePtr, const char* fileSpec, const char* excludeSpec,
           const char* optionText) {
    if (!handlePtr) return QV_E_HANDLE;
    ArchiveRecord* record = nullptr;
    QV_TRY(FindArchive(*handlePtr, &record));
    ZipOptionSet options;
    if (record->flags & kMultiVolumeKinds) options.flags |= ZIPOPT_MULTI_VOLUME;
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
        return WriteArchive(*record, handlePtr, fileSpec, excludeSpec, options);
    }
    if (!(options.flags & ZIPOPT_LATEST_DATE)) return QV_E_NOTHING_NAMED;
    if (options.flags & ZIPOPT_MULTI_VOLUME) return QV_E_UNCHANGEABLE;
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
