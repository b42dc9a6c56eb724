#include "archive_edits.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "archive_lock.h"
#include "archive_writer.h"
#include "directory_locator.h"
#include "member_names.h"
#include "member_selection.h"
#include "name_matching.h"
#include "os.h"
#include "owned_file.h"
#include "staged_archive.h"
#include "status_reporting.h"

namespace qv {
namespace {

// The end record's comment length field lies 20 bytes into the record.
constexpr uint32_t kCommentLengthField = 20;

std::string Slashes(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

// True for a directory that keeps names below the folder they are extracted into: not
// rooted, without a drive, and no ".." among its parts.
bool StaysInside(std::string_view path) {
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return false;
    if (path.find(':') != std::string_view::npos) return false;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = path.find_first_of("\\/", start);
        const std::string_view part = path.substr(start, end == std::string_view::npos
                                                             ? std::string_view::npos
                                                             : end - start);
        if (part == "..") return false;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return true;
}

// An archive this operation opened itself, closed when the operation ends.
class OpenedArchive {
public:
    ~OpenedArchive() {
        if (handle_ != QV_NO_HANDLE) Qv4ZipClose(&handle_);
    }
    ArchiveHandle* handle() { return &handle_; }

private:
    ArchiveHandle handle_ = QV_NO_HANDLE;
};

}  // namespace

Result SetArchiveComment(FileHandle handle, const char* comment) {
    ArchiveRecord* record = nullptr;
    QV_TRY(FindArchive(handle, &record));
    QV_CHECK(record->access & os::kGenericWrite, QV_E_ACCESS_MODE);
    QV_CHECK(!(record->flags & (AR_MULTI_VOLUME | AR_UNWRITABLE)), QV_E_UNCHANGEABLE);
    const std::string text = comment ? os::AnsiToOem(comment) : std::string();
    // The length field holds 16 bits: a longer comment would disagree with its own length.
    QV_CHECK(text.size() <= kMaxArchiveComment, QV_E_TOO_LONG);
    QV_CHECK(!CommentHidesEndRecord(text), QV_E_NO_DIRECTORY);
    // In turn with other processes that change the archive; POSIX keeps the handle's value
    // when the archive must be opened again, and Windows takes no lock.
    ArchiveLock lock;
    QV_TRY(lock.Take(*record, nullptr));
    handle = record->handle;
    if (!(record->flags & AR_LOCATED)) QV_TRY(LocateDirectory(handle));

    // What lies behind the length field now, so that a failed edit can be written back.
    // Without an end record (the locator then leaves 0xFFFFFFFF) there is no field to write.
    const uint64_t fileSize = os::GetFileSize64(handle);
    if (fileSize == os::kInvalidPosition64 || record->endOffset >= fileSize ||
        fileSize - record->endOffset < format::kEndRecordSize)
        return QV_E_EOF;
    const uint64_t lengthAt = record->endOffset + kCommentLengthField;
    QV_CHECK(SeekTo(handle, lengthAt), QV_E_EOF);
    std::string old(static_cast<size_t>(fileSize - lengthAt), '\0');
    if (ReadBytes(handle, old.data(), static_cast<uint32_t>(old.size())) != old.size())
        return QV_E_FILE;

    // In an order that leaves a sound archive wherever a kill stops it: the length to 0 (no
    // comment; the old bytes behind the record are none of the archive's), the cut behind
    // the record (no comment), the new bytes (still no comment), and last the length that
    // makes them the comment. Readers take bytes behind an end record for what they are.
    uint8_t length[2];
    const uint8_t none[2] = {0, 0};
    PutLe16(length, static_cast<uint16_t>(text.size()));
    Result result = QV_OK;
    if (!SeekTo(handle, lengthAt))
        result = QV_E_EOF;
    else if (WriteBytes(handle, none, sizeof none))
        result = QV_E_WRITE;
    else if (!os::SetEndOfFile(handle))
        result = QV_E_WRITE;
    else if (!text.empty() && WriteBytes(handle, text.data(), static_cast<uint32_t>(text.size())))
        result = QV_E_WRITE;
    else if (!text.empty() && (!SeekTo(handle, lengthAt) || WriteBytes(handle, length, sizeof length)))
        result = QV_E_WRITE;
    if (result.ok()) return QV_OK;
    // Put the old length, comment and file end back.
    if (SeekTo(handle, lengthAt) &&
        WriteBytes(handle, old.data(), static_cast<uint32_t>(old.size())) == 0 &&
        SeekTo(handle, fileSize))
        os::SetEndOfFile(handle);
    return result;
}

Result SetMemberComments(ArchiveHandle* handlePtr, const char* fileSpec, const char* comment) {
    QV_CHECK(handlePtr, QV_E_HANDLE);
    ArchiveRecord* record = nullptr;
    QV_TRY(FindArchive(*handlePtr, &record));
    QV_CHECK(!(record->flags & AR_MULTI_VOLUME), QV_E_UNCHANGEABLE);
    record->flags &= ~AR_LOCATED;
    StatusBlock& block = Status().block;
    os::CopyAnsiCut(os::OemToAnsi(record->name), block.archiveName, sizeof block.archiveName);
    QV_CHECK(record->access & os::kGenericWrite, QV_E_ACCESS_MODE);
    QV_CHECK(!(record->flags & AR_UNWRITABLE), QV_E_UNCHANGEABLE);
    const std::string_view commentText = comment ? comment : "";
    const std::string_view specText = fileSpec ? fileSpec : "";
    if (commentText.size() > kMaxMemberComment || specText.size() > kMaxCommentSpec)
        return QV_E_TOO_LONG;
    // Stored in code page 437 when it holds every character, else in UTF-8 (flag bit 11).
    bool commentUtf8 = false;
    const std::string newComment = StoredMemberText(commentText, &commentUtf8);
    const MemberSelection selection = MemberSelection::OneName(specText);

    const uint64_t length = os::GetFileSize64(record->handle);
    QV_CHECK(length != os::kInvalidPosition64, QV_E_FILE);
    QV_CHECK(length != 0, QV_E_BAD_NAME);

    ArchiveLock lock;
    QV_TRY(lock.Take(*record, handlePtr));
    StoredDirectory stored;
    QV_TRY(ReadDirectoryToChange(*record, &stored));
    // Which members change is settled first: a specification that matches nothing leaves the
    // archive file alone (its content would come out unchanged).
    std::vector<bool> selected(stored.members.size());
    for (size_t i = 0; i < stored.members.size(); ++i)
        selected[i] = selection.Selects(MemberSelection::NameOf(stored.members[i], false));
    if (std::find(selected.begin(), selected.end(), true) == selected.end()) return QV_OK;
    StagedArchive staged;
    QV_TRY(staged.Create(record->name));
    for (size_t i = 0; i < stored.members.size(); ++i) {
        CentralEntry& m = stored.members[i];
        if (!selected[i]) {
            QV_TRY(staged.CopyMember(record->handle, m));
            continue;
        }
        // Flag bit 11 covers the name and the comment alike: a member already flagged takes
        // its comment in UTF-8, and a comment that needs UTF-8 has the member's name stored
        // in UTF-8 too, in both headers, so neither loses a character.
        const bool memberUtf8 = (m.record.flags & format::kFlagUtf8) != 0;
        const std::string text =
            memberUtf8 && !commentUtf8 ? os::AnsiToUtf8(commentText) : newComment;
        m.comment = text;
        m.record.commentLength = static_cast<uint16_t>(text.size());
        if (commentUtf8 && !memberUtf8) {
            // The name as stored, in UTF-8: never through the ANSI page, which may lack some
            // of its characters.
            QV_TRY(staged.CopyRenamed(record->handle, m, MemberNameUtf8(m.record, m.name, m.extra),
                                      format::kFlagUtf8));
        } else {
            QV_TRY(staged.CopyMember(record->handle, m));
        }
    }
    QV_TRY(staged.Finish(stored.end, stored.comment));
    return staged.Commit(*record, handlePtr);
}

bool ReplaceDirPrefix(std::string_view oldPath, std::string_view newPath, std::string* name) {
    std::string oldDrive, oldDirectory, newDrive, newDirectory, drive, directory, file;
    SplitPathName(oldPath, &oldDrive, &oldDirectory, nullptr);
    SplitPathName(newPath, &newDrive, &newDirectory, nullptr);
    SplitPathName(*name, &drive, &directory, &file);
    if (!directory.starts_with(oldDirectory)) return false;
    if (!oldDrive.empty() && oldDrive != drive) return false;
    const bool sameDrive = oldDrive == drive;
    std::string renamed = (sameDrive ? newDrive : drive) + newDirectory +
                          directory.substr(oldDirectory.size()) + file;
    if (renamed == *name) return false;
    *name = std::move(renamed);
    return true;
}

Result ChangeDirPaths(const char* archiveName, const char* newArchiveName, const char* oldPath,
                      const char* newPath, bool longNames, uint16_t* changedCount) {
    if (changedCount) *changedCount = 0;
    QV_CHECK(archiveName && *archiveName, QV_E_BAD_NAME);
    // Paths are compared with the members' real names (UTF-8, "/" separators), whichever
    // code page a name is stored in. The old path is upper-cased in ANSI, so letters outside
    // ASCII are capitalised by the same rule as the names the library stores in capitals.
    const std::string oldUtf8 =
        Slashes(os::AnsiToUtf8(os::CharUpper(oldPath ? oldPath : "")), '\\', '/');
    const std::string newAnsi = newPath ? newPath : "";
    // A new directory must keep the names inside the folder they are extracted into.
    QV_CHECK(StaysInside(newAnsi), QV_E_BAD_NAME);
    const bool inPlace =
        !newArchiveName || !*newArchiveName || std::strcmp(newArchiveName, archiveName) == 0;

    OpenedArchive opened;
    // An archive that does not exist is not created for an edit.
    const ResultCode openResult = Qv4ZipOpen(
        archiveName, QV_OPEN_UPDATE | (longNames ? QV_OPEN_LONGNAMES : 0), opened.handle());
    if (openResult != QV_OK) return Result(openResult);
    ArchiveRecord* record = nullptr;
    QV_TRY(FindArchive(*opened.handle(), &record));
    QV_CHECK(!(record->flags & (AR_MULTI_VOLUME | AR_UNWRITABLE)), QV_E_UNCHANGEABLE);
    record->flags &= ~AR_LOCATED;
    // Without long names stored names are in capitals, and so must the new directory be.
    const std::string newUtf8 =
        Slashes(os::AnsiToUtf8((record->flags & AR_LONGNAMES) ? newAnsi : os::CharUpper(newAnsi)),
                '\\', '/');

    ArchiveLock lock;
    QV_TRY(lock.Take(*record, opened.handle()));
    StoredDirectory stored;
    QV_TRY(ReadDirectoryToChange(*record, &stored));
    StagedArchive staged;
    // One new name for both records of each member, so the local and central names agree.
    // A renamed member is stored in code page 437 when that page holds its new name, else in
    // UTF-8 with flag bit 11; a name that was read as UTF-8 stays UTF-8, now marked by the
    // bit (a Unicode Path field or a Unix host no longer vouches for the new bytes).
    std::vector<std::string> names;
    std::vector<uint16_t> addFlags;
    names.reserve(stored.members.size());
    addFlags.reserve(stored.members.size());
    uint32_t changed = 0;
    for (const CentralEntry& m : stored.members) {
        const std::string real = MemberNameUtf8(m.record, m.name, m.extra);
        std::string name = real;
        uint16_t flags = 0;
        if (ReplaceDirPrefix(oldUtf8, newUtf8, &name)) {
            ++changed;
            bool utf8 = real != os::OemToUtf8(m.name);
            if (!utf8) name = StoredMemberTextUtf8(name, &utf8);
            if (utf8) flags = format::kFlagUtf8;
        } else {
            name = m.name;
        }
        QV_CHECK(name.size() <= kMaxNewMemberName, QV_E_TOO_LONG);
        names.push_back(std::move(name));
        addFlags.push_back(flags);
    }
    // Nothing renamed and the caller counting: the archive is left as it is, time and all.
    if (inPlace && changedCount && changed == 0) return QV_OK;
    QV_TRY(staged.Create(inPlace ? record->name : os::AnsiToOem(newArchiveName)));
    for (size_t i = 0; i < stored.members.size(); ++i)
        QV_TRY(staged.CopyRenamed(record->handle, stored.members[i], names[i], addFlags[i]));
    QV_TRY(staged.Finish(stored.end, stored.comment));
    if (inPlace)
        QV_TRY(staged.Commit(*record, opened.handle()));
    else
        QV_TRY(staged.CommitAs(os::AnsiToOem(newArchiveName)));
    if (changedCount) *changedCount = static_cast<uint16_t>(std::min<uint32_t>(changed, 0xFFFF));
    return QV_OK;
}

Result CopyFileWithTime(std::string_view source, std::string_view destination) {
    const uint32_t attributes = os::GetFileAttributes(source);
    QV_CHECK(attributes != os::kInvalidAttributes, QV_E_FILE);
    OwnedFile from(os::CreateFile(source, os::kGenericRead, os::kShareRead, os::kOpenExisting,
                                  os::kFlagSequentialScan));
    QV_CHECK(from.valid(), QV_E_FILE);
    OutputFile to(std::string(destination),
                  os::CreateFile(destination, os::kGenericWrite, os::kShareNone, os::kCreateAlways,
                                 os::kAttrArchive));
    QV_CHECK(to.valid(), QV_E_FILE);
    const uint64_t size = os::GetFileSize64(from.get());
    QV_CHECK(size != os::kInvalidPosition64, QV_E_FILE);
    QV_CHECK(CopyLong(from.get(), to.get(), size).ok(), QV_E_FILE);
    os::FileTime written = 0;
    if (!os::GetFileTime(from.get(), nullptr, nullptr, &written) ||
        !os::SetFileTime(to.get(), nullptr, nullptr, &written))
        return QV_E_FILE;
    QV_CHECK(to.Keep(), QV_E_FILE);
    const uint32_t kept = attributes & (os::kAttrReadOnly | os::kAttrHidden | os::kAttrSystem);
    QV_CHECK(os::SetFileAttributes(destination, kept | os::kAttrArchive), QV_E_FILE);
    return QV_OK;
}

}  // namespace qv

QV_API ResultCode QV_CALL Qv4ZipNewComment(ArchiveHandle handle, const char* comment) {
    return qv::Guarded([&]() { return qv::SetArchiveComment(handle, comment); });
}

QV_API ResultCode QV_CALL Qv4ZipNewFileComment(ArchiveHandle* handlePtr, const char* fileSpec,
                                               const char* comment) {
    return qv::Guarded([&]() { return qv::SetMemberComments(handlePtr, fileSpec, comment); });
}

QV_API ResultCode QV_CALL Qv4ChangeDirPaths(const char* archiveName, const char* newArchiveName,
                                            const char* oldPath, const char* newPath,
                                            int16_t longNames, uint16_t* changedCount) {
    return qv::Guarded([&]() {
        return qv::ChangeDirPaths(archiveName, newArchiveName, oldPath, newPath, longNames != 0,
                                  changedCount);
    });
}
