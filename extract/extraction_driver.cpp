#include "extraction_driver.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "aes_extra.h"
#include "archive_handles.h"
#include "directory_enumeration.h"
#include "directory_locator.h"
#include "decode_queue.h"
#include "dos_time.h"
#include "file_primitives.h"
#include "file_version.h"
#include "local_header_walk.h"
#include "member_bounds.h"
#include "member_decoder.h"
#include "member_names.h"
#include "member_selection.h"
#include "name_matching.h"
#include "open_names.h"
#include "option_parser.h"
#include "output_paths.h"
#include "owned_file.h"
#include "password_check.h"
#include "ppmd_decoder.h"
#include "private_extra.h"
#include "status_reporting.h"
#include "traditional_cipher.h"
#include "unix_attributes.h"
#include "volume_change.h"
#include "zip_records.h"

namespace qv {
namespace {

// Output files are made with the archive attribute, for random access.
constexpr uint32_t kOutputAttributes = os::kAttrArchive;
constexpr uint32_t kOutputFlags = kOutputAttributes | os::kFlagRandomAccess;

void SetStatusName(char (&field)[260], std::string_view ansi) {
    os::CopyAnsiCut(ansi, field, sizeof field);
}

// A UTF-8 path in OEM, as the open-name list and the length limit count it.
std::string OemOf(std::string_view utf8) {
    return os::AnsiToOem(os::Utf8ToAnsi(utf8));
}

// A notice about the current member; the host's OK goes on, anything else cancels.
Result NotifyHost(int16_t code) {
    StatusBlock& block = Status().block;
    block.kind = QV_STATUS_NOTICE;
    block.code = code;
    return ReportStatus(block) == QV_ANSWER_OK ? Result(QV_OK) : Result(QV_E_CANCELLED);
}

// The file into which a member of a multi-volume set is gathered from its volumes. Its name
// is made once per extraction; the file goes with the extraction.
class GatherFile {
public:
    GatherFile() = default;
    GatherFile(const GatherFile&) = delete;
    GatherFile& operator=(const GatherFile&) = delete;
    ~GatherFile() {
        file_.Close();
        if (name_.empty()) return;
        RemoveOpenName(name_);
        DeleteOemFile(name_);
    }
    void MakeName() { name_ = MakeTempName(); }
    // An empty file, open for reading and writing.
    Result Open() {
        QV_CHECK(!name_.empty(), QV_E_FILE);
        // The last member's handle goes first: it shares the file with nobody.
        file_.Close();
        file_.Reset(
            CreateOemFile(name_, os::kGenericReadWrite, os::kShareNone, os::kOpenAlways, 0));
        QV_CHECK(file_.valid(), QV_E_FILE);
        QV_CHECK(SeekTo(file_.get(), 0) && os::SetEndOfFile(file_.get()), QV_E_FILE);
        return QV_OK;
    }
    FileHandle get() const { return file_.get(); }
    void Close() { file_.Close(); }

private:
    std::string name_;
    OwnedFile file_;
};

// The folders an extraction has made or found, so that each member's folder is looked at
// once rather than once per member. Their names come from the members and are taken exactly
// as stored: a folder that differs from an existing one only in letter case is a new folder
// wherever the file system tells them apart.
class OutputFolders {
public:
    // Makes the folders of path (UTF-8, up to its last separator) that lie beyond its first
    // `from` characters, which name a folder made already.
    Result Make(std::string_view path, size_t from) {
        size_t end = path.size();
        while (end > 0 && !os::IsSeparator(path[end - 1])) --end;
        if (end == 0 || end <= from) return QV_OK;
        if (known_.contains(std::string(path.substr(0, end - 1)))) return QV_OK;
        for (size_t n = std::max<size_t>(from, 1); n < end; ++n) {
            if (!os::IsSeparator(path[n]) || os::IsSeparator(path[n - 1]) || path[n - 1] == ':')
                continue;
            std::string folder(path.substr(0, n));
            if (known_.contains(folder)) continue;
            if (!os::CreateDirectoryUtf8(folder, os::NameCase::kExact)) {
                const uint32_t found = os::GetFileAttributesUtf8(folder, os::NameCase::kExact);
                QV_CHECK(found != os::kInvalidAttributes && (found & os::kAttrDirectory),
                         QV_E_PATH);
            } else {
                made_.push_back(folder);
            }
            known_.insert(std::move(folder));
        }
        return QV_OK;
    }

    // Folders made so far.
    size_t MadeCount() const { return made_.size(); }
    // Removes the folders made after the first `count` again (those left empty), newest
    // first: a run stopped early leaves only what it would have made with one thread.
    void RemoveMadeAfter(size_t count) {
        while (made_.size() > count) {
            os::RemoveDirectory(os::Utf8ToAnsi(made_.back()));
            known_.erase(made_.back());
            made_.pop_back();
        }
    }

private:
    std::unordered_set<std::string> known_;  // without their last separator
    std::vector<std::string> made_;          // in the order made
};

// Local headers and the data of small members, read through one window of the archive:
// members lie one after another, so an archive of many small members costs one read per
// window rather than seeks and reads per member. Nothing writes the archive while an
// extraction runs, so what the window holds stays true for the call.
class MemberWindow {
public:
    static constexpr uint32_t kSize = 256 * 1024;

    // Points *bytes at count (at most kSize) bytes of file from offset: the number there is,
    // fewer where the file ends, 0 when it cannot be positioned.
    uint32_t Get(FileHandle file, uint64_t offset, uint32_t count, const uint8_t** bytes) {
        if (file == file_ && offset >= start_ && offset + count <= start_ + filled_) {
            *bytes = buffer_.data() + (offset - start_);
            return count;
        }
        if (buffer_.empty()) buffer_.resize(kSize);
        file_ = file;
        start_ = offset;
        filled_ = SeekTo(file, offset) ? ReadBytes(file, buffer_.data(), kSize) : 0;
        *bytes = buffer_.data();
        return std::min(filled_, count);
    }

private:
    std::vector<uint8_t> buffer_;
    FileHandle file_ = kInvalidHandle;
    uint64_t start_ = 0;
    uint32_t filled_ = 0;
};

// The file an AES member is decoded into, beside its target: it takes the target's place
// only once the member's authentication code holds, so no unauthenticated byte is ever left
// under the member's name. Until then the file goes with the object.
class PendingOutput {
public:
    PendingOutput() = default;
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;
    ~PendingOutput() { Discard(); }

    // A new file in target's folder; false when none can be made.
    bool Create(const std::string& target) {
        for (int n = 0; n < 100 && !file_.valid(); ++n) {
            path_ = target + ".qvaes" + std::to_string(n);
            file_.Reset(os::CreateFileUtf8(path_, os::kGenericReadWrite, os::kShareNone,
                                           os::kCreateNew, kOutputFlags, os::NameCase::kExact));
        }
        if (!file_.valid()) path_.clear();
        return file_.valid();
    }
    FileHandle get() const { return file_.get(); }
    // Puts the file in target's place.
    Result Commit(const std::string& target) {
        QV_CHECK(file_.Close(), QV_E_FILE);
        QV_CHECK(os::ReplaceFile(os::Utf8ToAnsi(path_), os::Utf8ToAnsi(target)), QV_E_FILE);
        path_.clear();
        return QV_OK;
    }
    void Discard() {
        file_.Close();
        if (!path_.empty()) os::DeleteFileUtf8(path_, os::NameCase::kExact);
        path_.clear();
    }

private:
    std::string path_;
    OwnedFile file_;
};

// Path filters serve one extraction, however it ends.
struct PathFilterReset {
    ~PathFilterReset() { ClearPathFilters(); }
};

class Extraction {
public:
    Extraction(ArchiveHandle* handle, ArchiveRecord* archive)
        : handle_(handle), archive_(archive) {}
    ~Extraction() { DiscardQueued(); }

    Result Run(const char* destination, const char* specs, const char* exclusions,
               const char* options);

private:
    // A member's output file: where it is and what finishing it takes.
    struct OutputFile {
        std::string diskPath;
        uint16_t date = 0, time = 0;
        uint8_t attributes = 0;
        // With Unix attributes: what the archive says of the member, and for a link member
        // the path the link goes to once its target (decoded into a private file) is known.
        MemberUnixFacts unixFacts;
        std::string linkPath;
        // Closes the output and removes its file (nothing of the member is left).
        void Remove(OwnedFile& out) const {
            out.Close();
            os::DeleteFileUtf8(diskPath, os::NameCase::kExact);
        }
    };

    // ---- Members decoded on worker threads (see decode_queue.h) ----
    // What the status block says of a member while it is decoded.
    struct ShownMember {
        char fileName[260] = {};
        uint16_t method = 0;
        uint32_t totalSize = 0, packedSize = 0;
        uint8_t extra[4] = {};
        // What the block shows now; the block made to show it again.
        static ShownMember Capture();
        void Show() const;
    };
    // A member handed to the queue, with what finishing it takes on the calling thread.
    struct QueuedFile {
        std::unique_ptr<OwnedFile> out;
        OutputFile file;
        uint32_t crc32 = 0;
        ShownMember shown;
        size_t foldersMade = 0;  // folders made by the time it was queued
    };
    // Whether ExtractFile may hand the member to the queue.
    bool Queueable(MethodCode method, uint64_t size) const;
    // Whether a PPMd member's header (at the front of its bytes) asks for a model small
    // enough for a worker to hold.
    static bool SmallModel(const std::vector<uint8_t>& packed);
    // Reads the member's compressed bytes and hands it to the queue. *queued false: they could
    // not all be read, the source is back at the data, and the member is decoded here.
    Result Enqueue(OwnedFile& out, const OutputFile& file, const DirectoryRecord& record,
                   MethodCode method, const uint8_t* packed, FileHandle source,
                   uint64_t packedSize, uint64_t size, bool* queued);
    // Takes back the oldest queued member: replays its reports, finishes its file, and reports
    // what one thread would have after it. -4 when a cancel request waits after it.
    Result RetireOldest();
    // Takes back every queued member, before anything else reaches the host.
    Result Drain() {
        while (!queued_.empty()) QV_TRY(RetireOldest());
        return QV_OK;
    }
    // After a failure: stops the workers and removes the files of the members not taken back.
    void DiscardQueued();
    // The end of a member's file: its time, closing, attributes, and the damage notice.
    // With Unix attributes the member's facts are applied (file.linkPath: where a link
    // member's link goes, its target having been decoded into file.diskPath).
    Result FinishFile(OwnedFile& out, const OutputFile& file, bool damaged, FileHandle target,
                      PendingOutput* pending);
    Result Notify(int16_t code) {
        QV_TRY(Drain());
        return NotifyHost(code);
    }

    Result Member(const CentralEntry& entry);
    static uint8_t MemberAttributes(const CentralRecord& central, const std::string& name);
    // Decodes the data a directory member carries to nowhere and reports it when it is
    // damaged (counted as a skip) or has no decoder.
    Result TestDirectoryData(FileHandle source, const uint8_t* packed,
                             const DirectoryRecord& record);
    // A member of an LHA, ARJ, ZOO or ARC archive: directories and labels are made as for
    // ZIP members (these kinds have no passwords to check); a file has no decoder here and is
    // reported as of an unknown method, nothing written.
    Result ListedOnlyMember(const CentralRecord& central, const std::string& name,
                            const MemberOutputName& clean, const std::string& output);
    // Copies a multi-volume member (local header, name, extra field, data) into the gather
    // file, changing volumes as it crosses them, and leaves that file at its start.
    Result GatherMember(const CentralRecord& record);
    Result GatherBytes(uint64_t count);
    // Changes to the volume archive_->diskNumber names. The caller's handle follows the
    // record's whatever happens: a failed change has closed the old volume, and the caller
    // closes the archive by the handle it holds.
    Result ChangeArchiveVolume() {
        const Result changed = ChangeVolume(*archive_, false);
        *handle_ = archive_->handle;
        return changed;
    }
    // packed: the member's compressed bytes when the window holds them, else null (the data
    // is read from source).
    Result ExtractFile(const CentralEntry& entry, DirectoryRecord& record, uint8_t attributes,
                       FileHandle source, const uint8_t* packed, const MemberOutputName& clean,
                       const std::string& output);
    // Reads the member's local header at source; with packed set, its data is in the window
    // and nothing is positioned, else the file stands at the first data byte.
    Result LocalHeaderAndData(const CentralRecord& central, FileHandle source, LocalHeader* local,
                              const uint8_t** packed);
    Result Decide(const CentralEntry& entry, const DirectoryRecord& record,
                  const std::string& output, const std::string& diskPath, bool* proceed);
    // The name under which the file system is asked for an output path: the destination as
    // its folder is spelled on disk (the host's name for it may differ in letter case), then
    // the member's part exactly as stored.
    std::string DiskPath(const MemberOutputName& clean, const std::string& output) const {
        if (Has(UNZIPOPT_DOT_D)) return output;
        return diskDestination_ + (Has(UNZIPOPT_DIRS) ? clean.directory : std::string()) +
               clean.file;
    }
    // Where the member's own folders begin in a DiskPath.
    size_t MemberFoldersFrom() const { return Has(UNZIPOPT_DOT_D) ? 0 : diskDestination_.size(); }
    // Makes the folder a directory member names, and the folders it lies in. Its name need
    // not end in a separator: a DOS directory may be marked by its attribute alone.
    Result MakeMemberFolder(const MemberOutputName& clean, const std::string& output) {
        std::string path = DiskPath(clean, output);
        if (!path.empty() && !os::IsSeparator(path.back())) path += '\\';
        return folders_.Make(path, MemberFoldersFrom());
    }
    // A directory member: its folder made (unless testing) and the member counted; *taken
    // false when its output path is refused.
    Result DirectoryMember(const MemberOutputName& clean, const std::string& output,
                           bool* taken = nullptr) {
        if (taken) *taken = false;
        if (!testing_) {
            bool usable = false;
            QV_TRY(CheckOutputPath(clean, output, &usable));
            if (!usable) return QV_OK;
            QV_TRY(MakeDestination());
            QV_TRY(LinkFree(DiskPath(clean, output), &usable));
            if (!usable) return QV_OK;
            QV_TRY(MakeMemberFolder(clean, output));
        }
        ++selected_;
        if (taken) *taken = true;
        return QV_OK;
    }
    // A volume-label member: the destination's label set (unless testing), counted as selected
    // or, when it cannot be set, as skipped.
    void LabelMember(const std::string& label) {
        if (!testing_ && !SetLabel(destination_, label).ok())
            ++skipped_;
        else
            ++selected_;
    }
    // True when the member's data has a decoder here (TAR and GZIP members always do).
    bool Decodable(const DirectoryRecord& record) const {
        return Listed(AR_TAR | AR_GZIP) || (IsExtractableMethod(record.method) &&
                                            HasDecoder(MethodCodeOf(record.method, record.flags)));
    }
    // A member left unextracted because nothing here decodes its method: reported and
    // skipped, so that a run that wrote nothing of it never ends as a success.
    Result UndecodableMember() {
        QV_TRY(Notify(QV_E_METHOD));
        ++skipped_;
        return QV_OK;
    }
    Result WrongPassword() {
        QV_TRY(Notify(QV_E_PASSWORD));
        ++skipped_;
        return QV_OK;
    }
    // Password check for the member at source (TAR and GZIP members have none): 0 accepted,
    // 1 refused (reported and skipped), or an error.
    Result Password(FileHandle source, DirectoryRecord& record, bool* accepted);
    // The checks every output path passes before anything is made for it: it must fit, and
    // dropped name components are reported. *usable false: the member is skipped.
    Result CheckOutputPath(const MemberOutputName& clean, const std::string& output, bool* usable);
    // Makes the destination folder, once, before the first thing is put into it.
    Result MakeDestination() {
        if (destinationMade_ || ansiDestination_.empty()) return QV_OK;
        QV_TRY(CreateOutputDirs(ansiDestination_));
        diskDestination_ = os::AnsiToUtf8(os::ResolveName(ansiDestination_));
        destinationMade_ = true;
        return QV_OK;
    }
    // With Unix attributes, an output path that passes through a link inside the
    // destination is refused (reported, skipped): nothing is written through a link.
    // foldersOnly: its last name is not looked at.
    Result LinkFree(const std::string& diskPath, bool* usable, bool foldersOnly = false) {
        *usable = true;
        if (!unix_->Active() || Has(UNZIPOPT_DOT_D) ||
            unix_->PathIsSafe(diskDestination_, diskPath, foldersOnly))
            return QV_OK;
        *usable = false;
        QV_TRY(Notify(QV_W_SKIPPED));
        ++skipped_;
        return QV_OK;
    }
    bool Has(uint32_t option) const { return (options_.flags & option) != 0; }
    bool Listed(uint16_t kind) const { return (archive_->flags & kind) != 0; }
    // The CRC of the current member is checked unless it is an AE-2 member, which has none.
    bool CrcChecked() const { return !aes_ || aes_->CrcKept(); }
    winzip_aes::MemberCipher* AesCipher() { return aes_ ? &aesCipher_ : nullptr; }

    ArchiveHandle* handle_;
    ArchiveRecord* archive_;
    UnzipOptionSet options_;
    bool testing_ = false;
    uint32_t attributeMask_ = 0;
    std::string destination_;  // OEM, ending in a separator when not empty
    // The same in ANSI: output paths are built in ANSI, because a member's name (UTF-8 in
    // many archives) can hold characters the OEM page lacks.
    std::string ansiDestination_;
    // The same in UTF-8. Output paths are given to the file system in UTF-8, so that a member
    // gets its real name also where the ANSI page lacks some of its characters; the host
    // sees them in ANSI.
    std::string utf8Destination_;
    std::string diskDestination_;  // UTF-8, as spelled on disk, once it is made
    bool destinationMade_ = false;
    OutputFolders folders_;
    MemberSelection selection_;
    uint32_t selected_ = 0, skipped_ = 0;
    // The last output name looked at was taken by a file: an extraction over an earlier one
    // looks before it creates, rather than failing an exclusive create for every member.
    bool lastExisted_ = false;
    GatherFile gather_;
    // Nothing writes the directory while an extraction runs: it is read ahead for the call.
    DirectoryReader directory_;
    MemberWindow window_;
    // The current member's WinZip AES field, and its cipher once the password is accepted.
    std::optional<AesField> aes_;
    winzip_aes::MemberCipher aesCipher_;
    // Where the current member's data starts in the archive.
    uint64_t dataOffset_ = 0;
    std::unique_ptr<DecodeQueue> queue_;  // none when one thread decodes
    std::deque<QueuedFile> queued_;       // the queue's members, oldest first
    // After a failure: the folders made by then that one thread would also have made.
    size_t keepFolders_ = SIZE_MAX;
    // Modes, exact times and links (UNZIPOPT_UNIX); inactive without the option.
    std::optional<UnixRestorer> unix_;
    NameCodePageScope codePage_;  // "-.C": this call's code page of names
};

Result Extraction::Run(const char* destination, const char* specs, const char* exclusions,
                       const char* options) {
    StatusBlock& block = Status().block;
    SetStatusName(block.archiveName, os::OemToAnsi(archive_->name));
    QV_TRY(ParseOptionsUnzip(options, &options_));
    if (!options_.codePage.empty()) QV_CHECK(codePage_.Set(options_.codePage), QV_E_OPTIONS);
    if (Has(UNZIPOPT_DOT_L)) archive_->flags |= AR_LONGNAMES;
    if (archive_->flags & AR_LONGNAMES) options_.flags |= UNZIPOPT_DOT_L;
    attributeMask_ = AttributeMask(static_cast<uint8_t>(options_.flags & kAttributeMaskBits));
    testing_ = Has(UNZIPOPT_TEST);
    unix_.emplace(testing_ ? 0u : options_.flags);
    if (testing_) {
        block.operation = QV_OP_TESTING;
    } else {
        block.operation = QV_OP_UNZIPPING;
        std::string dest = destination ? destination : "";
        if (!dest.empty() && dest.back() != ':' && !os::IsSeparator(dest.back())) dest += '\\';
        ansiDestination_ = dest;
        utf8Destination_ = os::AnsiToUtf8(dest);
        destination_ = os::AnsiToOem(dest);
    }
    selection_ = MemberSelection::List(specs ? specs : "", exclusions ? exclusions : "",
                                       /*recursive=*/false, /*checkOpenNames=*/true);
    if (Listed(AR_MULTI_VOLUME)) gather_.MakeName();
    // Members are decoded on worker threads where nothing but the member's own data and file
    // is involved: not across volumes, not from TAR or GZIP, not while salvaging.
    const unsigned threads = DecodeThreadsFor(Status().threads);
    if (threads > 1 && !Listed(AR_MULTI_VOLUME | AR_TAR | AR_GZIP | AR_SALVAGED | AR_FOREIGN))
        queue_ = std::make_unique<DecodeQueue>(threads);

    QV_TRY(CheckDirectoryAccess(*archive_));
    if (!(archive_->flags & AR_LOCATED)) QV_TRY(LocateDirectory(archive_->handle));
    QV_TRY(CheckDirectoryFound(*archive_));
    QV_TRY(CheckMembersApart(*archive_));
    if (Listed(AR_SALVAGED)) {
        // The archive has no directory: the host hears so before any member, and the run
        // cannot end as a success.
        SetStatusName(block.fileName, os::OemToAnsi(archive_->name));
        QV_TRY(Notify(QV_E_NO_DIRECTORY));
    }
    archive_->cursor = archive_->dirOffset;
    Result result;
    CentralEntry entry;  // one for the walk: each read refills it, reusing its strings
    for (;;) {
        if (CancelPending()) break;
        archive_->flags &= ~AR_KEEPNAMELEN;  // the directory is read as stored
        const Result read = directory_.Read(DirectoryFile(*archive_), &archive_->cursor, &entry);
        if (read == QV_E_NOTHING) break;
        if (!read.ok()) {
            result = read;
            break;
        }
        result = Member(entry);
        if (!result.ok()) break;
    }
    if (result.ok()) result = Drain();
    if (!result.ok()) DiscardQueued();
    if (ConsumeCancel() && result.ok()) result = QV_E_CANCELLED;
    QV_TRY(result);
    // Links are made, and folders get their modes and times, once everything is written.
    QV_TRY(unix_->Finish(diskDestination_, [this, &block](const std::string& path) {
        SetStatusName(block.fileName, os::Utf8ToAnsi(path));
        QV_TRY(Notify(QV_W_SKIPPED));
        ++skipped_;
        return Result(QV_OK);
    }));
    if (skipped_ != 0) return QV_W_SKIPPED;
    if (selected_ == 0) return QV_E_NOTHING;
    return Listed(AR_SALVAGED) ? Result(QV_W_SKIPPED) : Result(QV_OK);
}

Result Extraction::Password(FileHandle source, DirectoryRecord& record, bool* accepted) {
    *accepted = true;
    if (Listed(AR_TAR | AR_GZIP)) return QV_OK;
    const Result r = aes_ ? CheckAesPassword(source, *aes_, &record, options_.password.c_str(),
                                             &aesCipher_)
                          : CheckPassword(source, &record, options_.password.c_str());
    // The check itself tells the host nothing; what follows a refusal comes after everything
    // the members queued before this one report.
    if (!r.ok()) QV_TRY(Drain());
    if (r == QV_E_PASSWORD_MISMATCH) {
        *accepted = false;
        return WrongPassword();
    }
    return r;
}

Result Extraction::CheckOutputPath(const MemberOutputName& clean, const std::string& output,
                                   bool* usable) {
    *usable = false;
    // Measured in characters, as the OEM page holds them one to a byte.
    if (OemOf(output).size() > kMaxOutputPath) {
        // Never cut a path to make it fit: the member is refused.
        QV_TRY(Notify(QV_E_TOO_LONG));
        ++skipped_;
        return QV_OK;
    }
    // Components of the stored name that would have climbed out of the destination, or made
    // it absolute, were dropped: the host hears of it, and the member goes where it is safe.
    if (clean.dropped && Has(UNZIPOPT_DIRS)) QV_TRY(Notify(QV_E_PATH));
    *usable = true;
    return QV_OK;
}

Result Extraction::GatherBytes(uint64_t count) {
    while (count > 0) {
        const uint32_t size = os::GetFileSize(archive_->handle);
        const uint32_t at = os::SetFilePointer(archive_->handle, 0, os::kFileCurrent);
        QV_CHECK(size != os::kInvalidPosition && at != os::kInvalidPosition, QV_E_EOF);
        const uint64_t piece = std::min<uint64_t>(count, size > at ? size - at : 0);
        for (uint64_t done = 0; done < piece;) {
            const auto step = static_cast<int32_t>(std::min<uint64_t>(piece - done, 0x40000000));
            QV_TRY(CopyBytes(archive_->handle, gather_.get(), step));
            done += static_cast<uint64_t>(step);
        }
        count -= piece;
        if (count == 0) break;
        // The rest is on the next volume.
        QV_CHECK(archive_->diskNumber < format::kLastVolumeNumber, QV_E_EOF);
        ++archive_->diskNumber;
        QV_TRY(ChangeArchiveVolume());
    }
    return QV_OK;
}

Result Extraction::GatherMember(const CentralRecord& record) {
    const uint16_t wanted =
        Listed(AR_SPLIT12) ? record.diskStart : static_cast<uint16_t>(record.diskStart + 1);
    if (archive_->diskNumber != wanted) {
        archive_->diskNumber = wanted;
        QV_TRY(ChangeArchiveVolume());
    }
    QV_CHECK(SeekTo(archive_->handle, record.localHeaderOffset), QV_E_FILE);
    QV_TRY(gather_.Open());
    // The local header first: its own name and extra lengths tell how far the member runs
    // (a local extra field is often longer than the central one).
    QV_TRY(GatherBytes(format::kLocalHeaderSize));
    uint8_t fixed[format::kLocalHeaderSize];
    QV_CHECK(
        SeekTo(gather_.get(), 0) && ReadBytes(gather_.get(), fixed, sizeof fixed) == sizeof fixed,
        QV_E_EOF);
    const LocalHeader local = DecodeLocalHeader(fixed);
    QV_TRY(GatherBytes(uint64_t{local.nameLength} + local.extraLength + record.compressedSize));
    QV_CHECK(SeekTo(gather_.get(), 0), QV_E_EOF);
    return QV_OK;
}

Result Extraction::Member(const CentralEntry& entry) {
    StatusBlock& block = Status().block;
    const CentralRecord& central = entry.record;
    // The member's name as the file system sees it (UTF-8) and as the host sees it (ANSI):
    // its long name when asked for, "\" separators.
    const std::string utf8Name =
        MemberSelection::NameOf(entry, (archive_->flags & AR_LONGNAMES) != 0);
    if (!selection_.Selects(utf8Name)) return QV_OK;
    const std::string name = os::Utf8ToAnsi(utf8Name);

    // The output path is UTF-8; the host is shown it in ANSI.
    const MemberOutputName clean = SplitMemberName(utf8Name, Has(UNZIPOPT_DOT_D));
    std::string output;
    if (!testing_) {
        output = (Has(UNZIPOPT_DOT_D) ? clean.drive : std::string()) + utf8Destination_ +
                 (Has(UNZIPOPT_DIRS) ? clean.directory : std::string()) + clean.file;
        if (Has(UNZIPOPT_DOT_D) && HavePathFilters()) ApplyPathFilters(output);
    }
    SetStatusName(block.fileName, testing_ ? name : os::Utf8ToAnsi(output));

    // Members of LHA, ARJ, ZOO and ARC archives are listed, never decoded: their records
    // point at no ZIP data.
    if (Listed(AR_FOREIGN)) return ListedOnlyMember(central, name, clean, output);
    // A salvaged member that the end of the file cuts is reported, and nothing of it written.
    if (Listed(AR_SALVAGED) && MarkedCut(entry.extra)) {
        QV_TRY(Notify(QV_E_EOF));
        ++skipped_;
        return QV_OK;
    }

    // Position the archive (or the gathered copy of a multi-volume member) at the member.
    FileHandle source = archive_->handle;
    const uint8_t* packed = nullptr;
    LocalHeader local;
    if (Listed(AR_MULTI_VOLUME)) {
        QV_TRY(GatherMember(central));
        source = gather_.get();
        QV_TRY(ReadLocalHeader(source, &local));
    } else if (!Listed(AR_TAR | AR_GZIP)) {
        QV_TRY(LocalHeaderAndData(central, source, &local, &packed));
    }

    if (Listed(AR_GZIP)) {
        block.method = kCodeDeflateNormal;
        block.totalSize = central.uncompressedSize;
        block.packedSize = central.compressedSize;
    } else if (Listed(AR_TAR)) {
        block.method = kCodeStored;
        block.totalSize = block.packedSize = central.uncompressedSize;
    } else {
        block.method = MethodCodeOf(local.method, local.flags);
        // A streamed member's local header leaves its sizes to the descriptor behind the data.
        const bool described = (local.flags & 0x0008) != 0;
        // So does a Zip64 one, with all ones in the fields its Zip64 field fills.
        const bool zip64 = local.uncompressedSize == format::kZip64Marker32 ||
                           local.compressedSize == format::kZip64Marker32;
        block.totalSize = described || zip64 ? central.uncompressedSize : local.uncompressedSize;
        block.packedSize = described || zip64 ? central.compressedSize : local.compressedSize;
    }
    std::memcpy(Status().extra, &central.date, 2);
    std::memcpy(Status().extra + 2, &central.time, 2);

    if (Listed(AR_TAR | AR_GZIP)) {
        QV_CHECK(SeekTo(source, central.localHeaderOffset), QV_E_EOF);
    } else if (Listed(AR_MULTI_VOLUME)) {
        QV_CHECK(os::SetFilePointer(source, int32_t{local.nameLength} + local.extraLength,
                                    os::kFileCurrent) != os::kInvalidPosition,
                 QV_E_EOF);
    }

    DirectoryRecord record = ToDirectoryRecord(central);
    // A WinZip AES member is handled as a member of its real method, decrypted on the way.
    // Without a valid field (or without the encryption flag) method 99 stays a method nothing
    // here decodes.
    aes_.reset();
    if (!Listed(AR_TAR | AR_GZIP) && record.method == format::kMethodAes &&
        (record.flags & kFlagEncrypted)) {
        aes_ = FindAesField(entry.extra);
        if (aes_) {
            record.method = aes_->method;
            block.method = MethodCodeOf(aes_->method, record.flags);
        }
    }
    const uint8_t attributes = MemberAttributes(central, name);

    bool accepted = false;
    if (attributes & os::kAttrDirectory) {
        if (!testing_ && !Has(UNZIPOPT_DIRS)) return QV_OK;
        QV_TRY(Password(source, record, &accepted));
        if (!accepted) return QV_OK;
        bool taken = false;
        QV_TRY(DirectoryMember(clean, output, &taken));
        if (taken && !testing_ && unix_->Active())
            unix_->FolderMade(DiskPath(clean, output), ReadMemberUnixFacts(central, entry.extra));
        // A directory holds no data; one whose record says otherwise has it tested, so that
        // nothing damaged passes unread.
        if (taken && record.compressedSize > 0 && !Listed(AR_TAR | AR_GZIP))
            QV_TRY(TestDirectoryData(source, packed, record));
        return QV_OK;
    }
    if (attributes & os::kAttrVolume) {
        if (!testing_ && !Has(UNZIPOPT_VOLUME_LABEL)) {
            ++skipped_;
            return QV_OK;
        }
        QV_TRY(Password(source, record, &accepted));
        if (!accepted) return QV_OK;
        LabelMember(os::AnsiToOem(name));
        return QV_OK;
    }
    // The method is looked at before the password: a member nothing here decodes is not
    // extracted whatever the password, and a WinZip AES member (method 99) carries its own
    // encryption, which the traditional check would take for a wrong password. Reported
    // before anything is touched: an existing file stays as it is.
    if (!Decodable(record)) return UndecodableMember();
    QV_TRY(Password(source, record, &accepted));
    if (!accepted) return QV_OK;
    ++selected_;
    return ExtractFile(entry, record, attributes, source, packed, clean, output);
}

// The DOS attributes a member is extracted by. They are DOS attributes only on records made
// on MS-DOS; a name ending in a separator is a directory whoever made it, and so is a DOS
// member marked as one that holds no data (no size, packed or not), though its name ends in
// none. A directory holds no data: a member marked as one that carries data under a file's
// name is a file, so its data is tested and extracted like any other's.
uint8_t Extraction::MemberAttributes(const CentralRecord& central, const std::string& name) {
    uint8_t attributes =
        (central.versionMadeBy >> 8) == 0 ? static_cast<uint8_t>(central.externalAttributes) : 0;
    if (!name.empty() && os::IsSeparator(name.back()))
        attributes |= os::kAttrDirectory;
    else if (central.compressedSize64 > 0 || central.uncompressedSize64 > 0)
        attributes &= static_cast<uint8_t>(~os::kAttrDirectory);
    return attributes;
}

Result Extraction::TestDirectoryData(FileHandle source, const uint8_t* packed,
                                     const DirectoryRecord& record) {
    const MethodCode method = MethodCodeOf(record.method, record.flags);
    if (!IsExtractableMethod(record.method) || !HasDecoder(method)) return Notify(QV_E_METHOD);
    QV_TRY(Drain());
    uint32_t crc = 0;
    // A small member's data may already be in memory (never an encrypted one).
    const Result decoded =
        packed ? DecodeMemberToFile(packed, kInvalidHandle, record.compressedSize,
                                    record.uncompressedSize, method, record.flags, &crc, false)
               : DecodeMemberToFile(source, kInvalidHandle, record.compressedSize,
                                    record.uncompressedSize, method, record.flags, &crc,
                                    (record.flags & kFlagEncrypted) != 0, AesCipher());
    if (decoded != QV_E_DATA) QV_TRY(decoded);
    if (decoded == QV_E_DATA || (CrcChecked() && crc != record.crc32)) {
        QV_TRY(Notify(QV_E_DATA));
        ++skipped_;
    }
    return QV_OK;
}

Result Extraction::ListedOnlyMember(const CentralRecord& central, const std::string& name,
                                    const MemberOutputName& clean, const std::string& output) {
    const uint8_t attributes = MemberAttributes(central, name);
    if (attributes & os::kAttrDirectory) {
        if (!testing_ && !Has(UNZIPOPT_DIRS)) return QV_OK;
        return DirectoryMember(clean, output);
    }
    if (attributes & os::kAttrVolume) {
        if (!testing_ && !Has(UNZIPOPT_VOLUME_LABEL)) {
            ++skipped_;
            return QV_OK;
        }
        LabelMember(name);
        return QV_OK;
    }
    // As a ZIP member of a method without a decoder: reported and skipped.
    return UndecodableMember();
}

Result Extraction::Decide(const CentralEntry& entry, const DirectoryRecord& record,
                          const std::string& output, const std::string& diskPath, bool* proceed) {
    *proceed = false;
    // What is there may be a queued member's file, and a question may follow.
    QV_TRY(Drain());
    const uint32_t existing = os::GetFileAttributesUtf8(diskPath, os::NameCase::kExact);
    const bool exists = existing != os::kInvalidAttributes && !(existing & os::kAttrDirectory);
    lastExisted_ = exists;
    if (!exists) {
        *proceed = !Has(UNZIPOPT_FRESHEN);
        return QV_OK;
    }
    size_t versionAt = 0;
    const auto* extra = reinterpret_cast<const uint8_t*>(entry.extra.data());
    if (Has(UNZIPOPT_NO_OVERWRITE)) {
        *proceed = false;
    } else if (Has(UNZIPOPT_OVERWRITE)) {
        *proceed = true;
    } else if (Has(UNZIPOPT_DOT_V | UNZIPOPT_DOT_VE) &&
               FindVersionExtra(extra, entry.extra.size(), &versionAt)) {
        uint8_t have[kFileVersionBytes];
        if (!ReadFileVersionUtf8(output, have, os::NameCase::kExact).ok()) {
            *proceed = true;
        } else {
            const int order = std::memcmp(have, extra + versionAt, kFileVersionBytes);
            *proceed = (Has(UNZIPOPT_DOT_VE) && order <= 0) || (Has(UNZIPOPT_DOT_V) && order < 0);
        }
    } else if (!Has(UNZIPOPT_FRESHEN | UNZIPOPT_NEWER)) {
        StatusBlock& block = Status().block;
        block.kind = QV_STATUS_QUESTION;
        block.code = QV_ASK_OVERWRITE;
        const int16_t answer = ReportStatus(block);
        if (answer == QV_ANSWER_YES)
            *proceed = true;
        else if (answer != QV_ANSWER_NO)
            QV_FAIL(QV_E_CANCELLED);
    } else {
        // Freshen and newer: only a member later than the file replaces it.
        os::FileTime local = 0, memberTime = 0, fileTime = 0;
        OwnedFile file(os::CreateFileUtf8(diskPath, os::kGenericRead,
                                          os::kShareRead | os::kShareWrite | os::kShareDelete,
                                          os::kOpenExisting, 0, os::NameCase::kExact));
        *proceed = DosToFileTime(record.date, record.time, &local) &&
                   os::LocalFileTimeToFileTime(local, &memberTime) && file.valid() &&
                   os::GetFileTime(file.get(), nullptr, nullptr, &fileTime) &&
                   os::CompareFileTime(memberTime, fileTime) > 0;
    }
    if (!*proceed) return QV_OK;

    bool keep = false;  // the file stays; creating the output will fail and be reported
    if (existing & os::kAttrReadOnly) {
        if (Has(UNZIPOPT_R_MINUS)) {
            *proceed = false;
            return QV_OK;
        }
        if (Has(UNZIPOPT_R_PLUS) &&
            !os::SetFileAttributesUtf8(diskPath, os::kAttrArchive, os::NameCase::kExact)) {
            if (Has(UNZIPOPT_DOT_O)) {
                *proceed = false;
                ++skipped_;
                return QV_OK;
            }
            keep = true;
        }
        if (!Has(UNZIPOPT_R_PLUS)) keep = true;
    }
    if (!keep) {
        RemoveOpenName(OemOf(output));
        if (!os::DeleteFileUtf8(diskPath, os::NameCase::kExact)) {
            QV_CHECK(Has(UNZIPOPT_DOT_O), QV_E_FILE);
            *proceed = false;
            ++skipped_;
        }
    }
    return QV_OK;
}

Result Extraction::LocalHeaderAndData(const CentralRecord& central, FileHandle source,
                                      LocalHeader* local, const uint8_t** packed) {
    *packed = nullptr;
    const uint64_t at = central.localHeaderOffset64;
    // What the directory says the member spans; its local extra field may be a little longer.
    const uint64_t span = format::kLocalHeaderSize + uint64_t{central.nameLength} +
                          central.extraLength + central.compressedSize64;
    // An encrypted member's header is read from the file by the password check.
    if ((central.flags & kFlagEncrypted) || span > MemberWindow::kSize / 2) {
        QV_CHECK(SeekTo(source, at), QV_E_EOF);
        QV_TRY(ReadLocalHeader(source, local));
        dataOffset_ = at + format::kLocalHeaderSize + local->nameLength + local->extraLength;
        QV_CHECK(SeekTo(source, dataOffset_), QV_E_EOF);
        return QV_OK;
    }
    const uint8_t* bytes = nullptr;
    QV_CHECK(window_.Get(source, at, format::kLocalHeaderSize, &bytes) == format::kLocalHeaderSize,
             QV_E_EOF);
    *local = DecodeLocalHeader(bytes);
    const uint64_t data = at + format::kLocalHeaderSize + local->nameLength + local->extraLength;
    dataOffset_ = data;
    const uint64_t end = data + central.compressedSize64;
    if (end - at <= MemberWindow::kSize &&
        window_.Get(source, at, static_cast<uint32_t>(end - at), &bytes) == end - at) {
        *packed = bytes + (data - at);
        return QV_OK;
    }
    QV_CHECK(SeekTo(source, data), QV_E_EOF);
    return QV_OK;
}

Result Extraction::ExtractFile(const CentralEntry& entry, DirectoryRecord& record,
                               uint8_t attributes, FileHandle source, const uint8_t* packed,
                               const MemberOutputName& clean, const std::string& output) {
    const bool tar = Listed(AR_TAR);
    const MethodCode method = Listed(AR_GZIP) ? MethodCode{kCodeDeflateNormal}
                                              : MethodCodeOf(record.method, record.flags);

    OwnedFile out;
    OutputFile file;
    file.date = record.date;
    file.time = record.time;
    file.attributes = attributes;
    if (!testing_) {
        bool usable = false;
        QV_TRY(CheckOutputPath(clean, output, &usable));
        if (!usable) return QV_OK;
        QV_TRY(MakeDestination());
        file.diskPath = DiskPath(clean, output);
        if (unix_->Active()) file.unixFacts = ReadMemberUnixFacts(entry.record, entry.extra);
        // The last name is looked at only if something is there (below): a file made new
        // never goes through a link.
        QV_TRY(LinkFree(file.diskPath, &usable, true));
        if (!usable) return QV_OK;
        if (Has(UNZIPOPT_DIRS) && !clean.directory.empty())
            QV_TRY(folders_.Make(file.diskPath, MemberFoldersFrom()));
        if (unix_->Active()) {
            const std::string linkData =
                file.unixFacts.IsLink() && !Has(UNZIPOPT_DOT_D) ? unix_->LinkDataPath() : "";
            if (!linkData.empty()) {
                file.linkPath = file.diskPath;
                file.diskPath = linkData;
            }
        }

        // Nothing is there in the common case: the file is made at once, and what is there is
        // looked at only when that fails. Freshening wants an existing file, so it looks first,
        // and so does an extraction that met a file at the last name (over an earlier one).
        if (!Has(UNZIPOPT_FRESHEN) && !lastExisted_) {
            out.Reset(os::CreateFileUtf8(file.diskPath, os::kGenericReadWrite, os::kShareNone,
                                         os::kCreateNew, kOutputFlags, os::NameCase::kExact));
        }
        if (!out.valid()) {
            // Something is there: a link at the name is refused (a link member's name is
            // dealt with when its link is made).
            if (!file.unixFacts.IsLink()) {
                QV_TRY(LinkFree(file.diskPath, &usable));
                if (!usable) return QV_OK;
            }
            bool proceed = false;
            QV_TRY(Decide(entry, record, output, file.diskPath, &proceed));
            if (!proceed) return QV_OK;
            out.Reset(os::CreateFileUtf8(file.diskPath, os::kGenericReadWrite, os::kShareNone,
                                         os::kCreateAlways, kOutputFlags, os::NameCase::kExact));
        }
        if (!out.valid()) {
            if (!Has(UNZIPOPT_DOT_O)) QV_TRY(Notify(QV_E_FILE));
            ++skipped_;
            return QV_OK;
        }
    }

    PendingOutput pending;
    if (aes_ && !testing_) {
        // The name is free now (made so or found so); the data goes beside it until it is
        // authenticated.
        file.Remove(out);
        if (!pending.Create(file.diskPath)) {
            if (!Has(UNZIPOPT_DOT_O)) QV_TRY(Notify(QV_E_FILE));
            ++skipped_;
            return QV_OK;
        }
    }
    const FileHandle target = aes_ && !testing_ ? pending.get() : out.get();

    uint32_t crc = 0;
    Result decoded;
    // The member's sizes past 4 GiB too; the password check took the encryption header off
    // the record's compressed size.
    const CentralRecord& central = entry.record;
    const uint64_t size = central.uncompressedSize64;
    const uint64_t packedSize =
        central.compressedSize64 - (central.compressedSize - record.compressedSize);
    // Every member goes, however small: on a tree of small files the calling thread, which
    // makes the files and reports on them, is what limits the pace, and decoding a member
    // costs it more than handing it over (a tree of 3000 files of 200 bytes to 12 KB is
    // extracted in 0.7 of the time it took when members under 16 KB were decoded here while
    // the queue was empty).
    if (Queueable(method, size)) {
        bool queued = false;
        QV_TRY(Enqueue(out, file, record, method, packed, source, packedSize, size, &queued));
        if (queued) return QV_OK;
    }
    // Decoded here: what the host hears of it follows what it heard of the queued members.
    if (const Result drained = Drain(); !drained.ok()) {
        if (!testing_) {
            pending.Discard();
            file.Remove(out);
        }
        return drained;
    }
    if (tar) {
        // TAR data is stored as it is; testing reads it through to see that it is all there.
        decoded = DecodeMemberToFile(source, out.get(), size, size, kCodeStored, 0, &crc, false);
    } else if (packed) {
        decoded = DecodeMemberToFile(packed, out.get(), packedSize, size, method, record.flags,
                                     &crc, false);
    } else {
        decoded = DecodeMemberToFile(source, target, packedSize, size, method, record.flags,
                                     &crc, (record.flags & kFlagEncrypted) != 0, AesCipher());
    }
    // A cancelled member leaves no part of itself behind.
    if (decoded == QV_E_CANCELLED && !testing_) {
        pending.Discard();
        file.Remove(out);
    }
    // A member that decodes to more than it declares was cut at its declared size; it is
    // reported as damaged below, as a CRC mismatch is. So is an AES member whose
    // authentication code does not hold.
    const bool overrun = decoded == QV_E_DATA;
    if (!overrun && !decoded.ok() && !testing_ && !aes_) {
        // A member cut short by a cancel or an error leaves no partial file behind.
        file.Remove(out);
    }
    if (!overrun) QV_TRY(decoded);
    gather_.Close();
    const bool damaged = overrun || (!tar && CrcChecked() && crc != record.crc32);
    // What is read from an archive without a directory is kept only when it is sound.
    if (Listed(AR_SALVAGED) && damaged) {
        if (!testing_ && aes_) {
            pending.Discard();
        } else if (!testing_) {
            out.Close();
            QV_CHECK(os::DeleteFileUtf8(file.diskPath, os::NameCase::kExact), QV_E_FILE);
        }
        QV_TRY(Notify(QV_E_DATA));
        ++skipped_;
        return QV_OK;
    }

    if (!testing_ && aes_ && damaged) {
        // Nothing of a damaged AES member is kept.
        pending.Discard();
        QV_TRY(Notify(QV_E_DATA));
        ++skipped_;
        return QV_OK;
    }
    return FinishFile(out, file, damaged, target, aes_ ? &pending : nullptr);
}

Result Extraction::FinishFile(OwnedFile& out, const OutputFile& file, bool damaged,
                              FileHandle target, PendingOutput* pending) {
    const std::string& diskPath = file.diskPath;
    if (!testing_) {
        // The file was made with the archive attribute alone: only other attributes are set.
        uint32_t value = (file.attributes & attributeMask_) | os::kAttrArchive;
        // With Unix attributes, a plain file's mode and time go through its handle, when
        // nothing is set by name after them.
        const bool unixSet = unix_->Active() && file.linkPath.empty() && !pending &&
                             value == kOutputAttributes &&
                             unix_->SetThroughHandle(target, file.unixFacts);
        // A time the DOS fields cannot name (a damaged record) leaves the file's own time.
        os::FileTime local = 0, utc = 0;
        const bool timed = !(unixSet && file.unixFacts.modified) &&
                           DosToFileTime(file.date, file.time, &local) &&
                           os::LocalFileTimeToFileTime(local, &utc);
        QV_CHECK(!timed || os::SetFileTime(target, nullptr, nullptr, &utc), QV_E_FILE);
        QV_CHECK(out.Close(), QV_E_FILE);
        if (pending) QV_TRY(pending->Commit(diskPath));
        if (value != kOutputAttributes &&
            !os::SetFileAttributesUtf8(diskPath, value, os::NameCase::kExact)) {
            value &= ~os::kAttrNormal;
            QV_CHECK((file.attributes & attributeMask_ & os::kAttrNormal) &&
                         os::SetFileAttributesUtf8(diskPath, value, os::NameCase::kExact),
                     QV_E_FILE);
        }
        if (unix_->Active() && !file.linkPath.empty() && damaged) {
            unix_->LinkDropped(diskPath);
        } else if (unixSet) {
            unix_->SetOwners(diskPath, file.unixFacts);
        } else if (unix_->Active()) {
            unix_->FileWritten(diskPath, file.linkPath.empty() ? diskPath : file.linkPath,
                               file.unixFacts);
        }
    }
    if (damaged) {
        QV_TRY(NotifyHost(QV_E_DATA));
        ++skipped_;
    }
    return QV_OK;
}

bool Extraction::Queueable(MethodCode method, uint64_t size) const {
    // Traditionally encrypted members go with the keys the password check left (AES members
    // are decrypted here).
    if (!queue_ || aes_) return false;
    // LZMA, XZ and Zstandard size their state by the member's header, within the member's
    // size: each worker may hold one at a time, so only those of members up to a bound go.
    // (A PPMd model is as large as its header asks, whatever the member: see Enqueue.)
    if (method == kCodeLzma || method == kCodeXz || method == kCodeZstd)
        return size <= kDecodeSizedStateMember;
    return true;
}

bool Extraction::SmallModel(const std::vector<uint8_t>& packed) {
    ppmd::Properties props;
    return packed.size() >= 2 && ppmd::ReadZipHeader(packed.data(), &props) &&
           props.memoryBytes <= kDecodeSizedStateMember;
}

Result Extraction::Enqueue(OwnedFile& out, const OutputFile& file,
                           const DirectoryRecord& record, MethodCode method, const uint8_t* packed,
                           FileHandle source, uint64_t packedSize, uint64_t size, bool* queued) {
    *queued = false;
    // A member too large to hold in memory is read by its worker through a handle of its own,
    // when the archive can be opened once more (else it is decoded here). An encrypted
    // member's data begins past the encryption header the password check read.
    const bool inMemory = queue_->Accepts(packedSize);
    const bool encrypted = (record.flags & kFlagEncrypted) != 0;
    const uint64_t dataStart = dataOffset_ + (encrypted ? cipher::kHeaderSize : 0);
    // A PPMd member goes when its bytes in memory show a model of moderate size.
    const bool ppmd = method == kCodePpmd;
    if (ppmd && (!inMemory || encrypted)) return QV_OK;
    OwnedFile own;
    if (!inMemory) {
        own.Reset(CreateOemFile(archive_->name, os::kGenericRead, os::kShareRead,
                                os::kOpenExisting, 0));
        if (!own.valid()) return QV_OK;
        if (os::GetFileSize64(own.get()) != os::GetFileSize64(source) ||
            !SeekTo(own.get(), dataStart))
            return QV_OK;
    }
    const uint64_t claim = inMemory ? packedSize : 0;
    // Room for it: when there is none, several of the oldest members are taken back at once
    // (all those done by then), so that the next wait, too, is for several.
    bool waited = false;
    if (!queue_->HasRoom(claim)) {
        queue_->WaitForSeveral();
        waited = true;
    }
    while (!queue_->HasRoom(claim) || (waited && queue_->OldestDone())) {
        if (const Result retired = RetireOldest(); !retired.ok()) {
            if (!testing_) {
                file.Remove(out);
            }
            return retired;
        }
    }
    std::unique_ptr<DecodeJob> job = queue_->NewJob(claim);
    if (!inMemory) {
        job->archive = own.Release();
        job->streamedSize = packedSize;
    } else if (packed) {
        if (packedSize != 0) std::memcpy(job->packed.data(), packed, job->packed.size());
    } else {
        for (uint64_t done = 0; done < packedSize;) {
            const auto step = static_cast<uint32_t>(std::min<uint64_t>(packedSize - done, 1u << 30));
            if (ReadBytes(source, job->packed.data() + done, step) != step) {
                // The archive ends inside the member: decoded here, as one thread would.
                QV_CHECK(SeekTo(source, dataStart), QV_E_EOF);
                return QV_OK;
            }
            done += step;
        }
    }
    if (encrypted) {
        job->decrypt = true;
        job->keys = cipher::ProcessKeys();
    }
    if (ppmd && !SmallModel(job->packed)) {
        queue_->Recycle(std::move(job));
        if (!packed) QV_CHECK(SeekTo(source, dataStart), QV_E_EOF);
        return QV_OK;
    }
    job->output = testing_ ? kInvalidHandle : out.get();
    job->uncompressedSize = size;
    job->method = method;
    job->flags = record.flags;
    QueuedFile entry;
    entry.out = std::make_unique<OwnedFile>(out.Release());
    entry.file = file;
    entry.crc32 = record.crc32;
    entry.shown = ShownMember::Capture();
    entry.foldersMade = folders_.MadeCount();
    queued_.push_back(std::move(entry));
    queue_->Submit(std::move(job));
    *queued = true;
    return QV_OK;
}

Extraction::ShownMember Extraction::ShownMember::Capture() {
    const StatusState& status = Status();
    ShownMember m;
    std::memcpy(m.fileName, status.block.fileName, sizeof m.fileName);
    m.method = status.block.method;
    m.totalSize = status.block.totalSize;
    m.packedSize = status.block.packedSize;
    std::memcpy(m.extra, status.extra, sizeof m.extra);
    return m;
}

void Extraction::ShownMember::Show() const {
    StatusState& status = Status();
    std::memcpy(status.block.fileName, fileName, sizeof fileName);
    status.block.method = method;
    status.block.totalSize = totalSize;
    status.block.packedSize = packedSize;
    std::memcpy(status.extra, extra, sizeof extra);
}

Result Extraction::RetireOldest() {
    StatusState& status = Status();
    QueuedFile entry = std::move(queued_.front());
    queued_.pop_front();
    // The block shows the member while its reports are made; what the reports themselves set
    // (the kind, the code of the last notice) stays, as it would with one thread.
    const ShownMember current = ShownMember::Capture();
    entry.shown.Show();

    // The reports as one thread would have made them: it stops at the first chunk end that
    // finds a cancel request, takes the request at the end of its loop, then reports the total.
    bool skipping = false, cancelled = false;
    std::unique_ptr<DecodeJob> job = queue_->TakeOldest([&](uint64_t record) {
        if (record == DecodeQueue::kChunkEnd) {
            if (skipping || !CancelPending()) return true;
            skipping = true;
            return false;
        }
        if (record == DecodeQueue::kLoopEnd) {
            skipping = false;
            cancelled = ConsumeCancel();
            return true;
        }
        if (!skipping) {
            StatusBlock& block = status.block;
            block.kind = QV_STATUS_PROGRESS;
            block.processedSize = static_cast<uint32_t>(std::min<uint64_t>(record, 0xFFFFFFFFu));
            ReportStatus(block);
            PumpMessages();
        }
        return true;
    });
    Result decoded = job->result;
    const uint32_t crc = job->crc;
    queue_->Recycle(std::move(job));
    if (cancelled && decoded.ok()) decoded = QV_E_CANCELLED;
    Result result;
    if (decoded == QV_E_CANCELLED) {
        // A cancelled member leaves no part of itself behind.
        if (!testing_) {
            entry.file.Remove(*entry.out);
        }
        result = decoded;
    } else if (decoded != QV_E_DATA && !decoded.ok()) {
        result = decoded;
    } else {
        const bool damaged = decoded == QV_E_DATA || crc != entry.crc32;
        result = FinishFile(*entry.out, entry.file, damaged, entry.out->get(), nullptr);
    }
    current.Show();
    // One thread would stop here on a failure, or on a cancel request before its next member.
    if (result.ok() && CancelPending()) result = QV_E_CANCELLED;
    if (!result.ok()) keepFolders_ = std::min(keepFolders_, entry.foldersMade);
    return result;
}

void Extraction::DiscardQueued() {
    if (queue_) queue_->Stop();
    for (QueuedFile& entry : queued_) {
        if (testing_) continue;
        entry.file.Remove(*entry.out);
    }
    queued_.clear();
    if (!testing_ && keepFolders_ != SIZE_MAX) folders_.RemoveMadeAfter(keepFolders_);
    keepFolders_ = SIZE_MAX;
}

}  // namespace

Result UnZip(ArchiveHandle* handle, const char* destination, const char* specs,
             const char* exclusions, const char* options) {
    PathFilterReset filterReset;
    // Folders read for names found ignoring case, and the current directory, are read once
    // for the whole extraction.
    os::LookupScope lookups;
    QV_CHECK(handle != nullptr, QV_E_HANDLE);
    ArchiveRecord* archive = nullptr;
    QV_TRY(FindArchive(*handle, &archive));
    Extraction extraction(handle, archive);
    return extraction.Run(destination, specs, exclusions, options);
}

}  // namespace qv

// ---- Exports -----------------------------------------------------------------------------------

QV_API ResultCode QV_CALL Qv4UnZip(ArchiveHandle* handle, const char* destination,
                                   const char* specs, const char* exclusions, const char* options) {
    return qv::Guarded(
        [&]() { return qv::UnZip(handle, destination, specs, exclusions, options); });
}

QV_API ResultCode QV_CALL Qv4QUnZip(const char* archiveName, const char* destination,
                                    const char* specs, const char* options) {
    // One turn on the library lock for the whole open, work and close, so another thread
    // cannot come between them (an archive opened here is not shared with it).
    const qv::os::LibraryLockGuard lock;
    ArchiveHandle handle = QV_NO_HANDLE;
    const ResultCode opened = Qv4ZipOpen(archiveName, QV_OPEN_READ, &handle);
    if (opened != QV_OK) return opened;
    const ResultCode result = Qv4UnZip(&handle, destination, specs, nullptr, options);
    Qv4ZipClose(&handle);
    return result;
}
