#include "directory_enumeration.h"

#include <algorithm>
#include <cstring>

#include "directory_locator.h"
#include "member_names.h"
#include "os.h"
#include "private_extra.h"

namespace qv {
namespace {

void Backslashes(std::string& name) {
    std::replace(name.begin(), name.end(), '/', '\\');
}

}  // namespace

std::string EffectiveName(std::string_view ansiStoredName, std::string_view extra) {
    if (const auto longName = FindLongName(extra)) {
        std::string name = os::OemToAnsi(*longName);
        Backslashes(name);
        return name;
    }
    return std::string(ansiStoredName);
}

namespace {

// Each refill reads twice as far ahead as the one before, up to a bound.
constexpr uint32_t kMostReadAhead = 256 * 1024;

// The host's walk through the Find calls and Qv4ReadCDR: one window, for the directory file
// read last. A Find-first call starts from the file; so does any read after the platform
// layer has written, truncated, moved, deleted or closed a file, so that nothing the library
// changed (or an archive closed and another opened under the same handle) is served from it.
struct HostWalk {
    const ArchiveRecord* archive = nullptr;
    FileHandle file = kInvalidHandle;
    uint64_t changes = 0;
    DirectoryReader reader;
    // The whole external attributes and "version made by" of the record last read, which
    // the host's DirectoryRecord shows only for members made on MS-DOS.
    bool found = false;
    uint32_t externalAttributes = 0;
    uint16_t versionMadeBy = 0;
};

HostWalk& Walk() {
    static HostWalk walk;
    return walk;
}

}  // namespace

void DirectoryReader::Reset() {
    file_ = kInvalidHandle;
    filled_ = 0;
    nextFill_ = first_;
}

int64_t DirectoryReader::Bytes(FileHandle file, uint64_t position, uint32_t count,
                               const uint8_t** bytes) {
    if (file != file_) {
        Reset();
        file_ = file;
    }
    const uint64_t end = start_ + filled_;
    if (filled_ != 0 && position >= start_ && uint64_t{position} + count <= end) {
        *bytes = window_.data() + (position - start_);
        return count;
    }
    const uint32_t want = std::max(count, nextFill_);
    nextFill_ = std::min(kMostReadAhead, nextFill_ * 2);
    if (window_.size() < want) window_.resize(want);
    if (!(positioned_ && position == end) && !SeekTo(file, position)) {
        filled_ = 0;
        return -1;
    }
    start_ = position;
    filled_ = ReadBytes(file, window_.data(), want);
    positioned_ = true;
    *bytes = window_.data();
    return std::min(filled_, count);
}

Result DirectoryReader::Read(FileHandle file, uint32_t* position, CentralEntry* out) {
    uint64_t wide = *position;
    const Result r = Read(file, &wide, out);
    *position = static_cast<uint32_t>(std::min<uint64_t>(wide, 0xFFFFFFFFu));
    return r;
}

Result DirectoryReader::Read(FileHandle file, uint64_t* position, CentralEntry* out) {
    positioned_ = false;  // between reads others may move the file
    out->name.clear();
    out->extra.clear();
    out->comment.clear();
    const uint8_t* bytes = nullptr;
    const int64_t got = Bytes(file, *position, format::kCentralHeaderSize, &bytes);
    QV_CHECK(got >= 0, QV_E_FILE);
    uint8_t fixed[format::kCentralHeaderSize] = {};
    std::memcpy(fixed, bytes, static_cast<size_t>(got));
    out->record = DecodeCentralRecord(fixed);
    // The end record closes the directory, however little of it the read could reach; in a
    // Zip64 archive the Zip64 end record comes first.
    if (got >= 4 && (out->record.signature == format::kEndRecordSignature ||
                     out->record.signature == format::kZip64EndRecordSignature))
        return QV_E_NOTHING;
    QV_CHECK(got == sizeof fixed, QV_E_EOF);
    QV_CHECK(out->record.signature == format::kCentralHeaderSignature, QV_E_NO_DIRECTORY);
    const CentralRecord& r = out->record;
    if (r.nameLength > kMaxStoredNameLength) {
        // The record is refused, but a walk steps over it: a host that takes -18 as the
        // warning it usually is reads the next record instead of this one again.
        *position += format::kCentralHeaderSize + r.VariableLength();
        QV_FAIL(QV_E_TOO_LONG);
    }

    // Nothing is sized beyond what the 16-bit lengths allow.
    const uint32_t rest = r.VariableLength();
    if (rest != 0) {
        const int64_t more = Bytes(file, *position + format::kCentralHeaderSize, rest, &bytes);
        QV_CHECK(more >= 0, QV_E_FILE);
        QV_CHECK(more == rest, QV_E_EOF);
        const auto* text = reinterpret_cast<const char*>(bytes);
        out->name.assign(text, r.nameLength);
        out->extra.assign(text + r.nameLength, r.extraLength);
        out->comment.assign(text + r.nameLength + r.extraLength, r.commentLength);
    }
    *position += format::kCentralHeaderSize + rest;
    ApplyZip64Field(out->record, out->extra);
    // Offsets of an archive with data in front that they leave out are corrected here, once
    // for every reader.
    if (const ArchiveRecord* archive = FindArchive(file))
        CorrectLocalOffset(out->record, archive->offsetCorrection);
    return QV_OK;
}

Result ReadCentralEntry(FileHandle file, uint64_t* position, CentralEntry* out) {
    // One record: no more than it needs is read.
    DirectoryReader reader(0);
    return reader.Read(file, position, out);
}

Result ReadCentralEntry(FileHandle file, uint32_t* position, CentralEntry* out) {
    DirectoryReader reader(0);
    return reader.Read(file, position, out);
}

Result ReadDirectoryRecord(ArchiveRecord& archive, uint64_t* position, DirectoryRecord* out,
                           char* name, uint8_t* extra, uint16_t extraSize, char* comment,
                           uint16_t commentSize) {
    const bool keepNameLength = (archive.flags & AR_KEEPNAMELEN) != 0;
    archive.flags &= ~AR_KEEPNAMELEN;  // one-shot, whatever this read gives
    if (name) name[0] = '\0';
    if (comment && commentSize != 0) comment[0] = '\0';

    CentralEntry entry;
    HostWalk& walk = Walk();
    const FileHandle file = DirectoryFile(archive);
    if (walk.archive != &archive || walk.file != file || walk.changes != os::FileChangeCount()) {
        walk.reader.Reset();
        walk.archive = &archive;
        walk.file = file;
        walk.changes = os::FileChangeCount();
    }
    walk.found = false;
    const Result read = walk.reader.Read(file, position, &entry);
    archive.lastMember.valid = read.ok();
    if (read == QV_E_FILE) return read;  // nothing was read
    if (read.ok()) {
        walk.found = true;
        walk.externalAttributes = entry.record.externalAttributes;
        walk.versionMadeBy = entry.record.versionMadeBy;
    }
    if (out) *out = ToDirectoryRecord(entry.record);
    if (!read.ok()) return read;
    archive.lastMember.uncompressedSize = entry.record.uncompressedSize64;
    archive.lastMember.compressedSize = entry.record.compressedSize64;
    archive.lastMember.localHeaderOffset = entry.record.localHeaderOffset64;

    bool cut = false;
    std::string ansiName = MemberNameAnsi(entry.record, entry.name, entry.extra);
    Backslashes(ansiName);
    const bool effective = (archive.flags & AR_LONGNAMES) && entry.record.extraLength != 0;
    if (effective) ansiName = EffectiveName(ansiName, entry.extra);
    if (name) {
        // A name can grow when it becomes UTF-8: it is cut at a character boundary rather
        // than overflow the host's buffer.
        if (!os::CopyAnsiCut(ansiName, name, QV_NAME_BUFFER_SIZE)) cut = true;
        if (effective && !keepNameLength && out)
            out->nameLength = static_cast<uint16_t>(std::strlen(name));
    } else if (effective && !keepNameLength && out) {
        out->nameLength = static_cast<uint16_t>(std::min<size_t>(ansiName.size(), 0xFFFF));
    }

    if (extra && !entry.extra.empty()) {
        const size_t n = std::min<size_t>(entry.extra.size(), extraSize);
        std::memcpy(extra, entry.extra.data(), n);
        if (n < entry.extra.size()) cut = true;
    }

    if (comment && !entry.comment.empty()) {
        // The whole comment when the buffer is larger than it, else size - 1 characters;
        // a UTF-8 comment is cut at a character boundary.
        const size_t length = entry.comment.size();
        const size_t n = commentSize > length ? length : (commentSize == 0 ? 0 : commentSize - 1u);
        if (n < length) cut = true;
        const std::string_view stored = (entry.record.flags & format::kFlagUtf8)
                                            ? std::string_view(entry.comment)
                                            : std::string_view(entry.comment).substr(0, n);
        if (commentSize != 0 &&
            !os::CopyAnsiCut(MemberCommentAnsi(entry.record, stored), comment, commentSize))
            cut = true;
    }

    // Attribute bits mean DOS attributes only on records made on MS-DOS.
    if (out && (entry.record.versionMadeBy >> 8) != 0) out->externalAttributes = 0;
    return cut ? QV_E_TOO_LONG : QV_OK;
}

Result FindFirstRecord(FileHandle archive, DirectoryRecord* out, char* name, uint8_t* extra,
                       uint16_t extraSize, char* comment, uint16_t commentSize) {
    ArchiveRecord* rec = nullptr;
    QV_TRY(FindArchive(archive, &rec));
    QV_TRY(CheckDirectoryAccess(*rec));
    if (!(rec->flags & AR_LOCATED)) QV_TRY(LocateDirectory(archive));
    rec->cursor = rec->dirOffset;
    QV_TRY(CheckDirectoryFound(*rec));
    Walk().reader.Reset();  // every walk starts from the file
    return ReadDirectoryRecord(*rec, &rec->cursor, out, name, extra, extraSize, comment,
                               commentSize);
}

Result FindNextRecord(FileHandle archive, DirectoryRecord* out, char* name, uint8_t* extra,
                      uint16_t extraSize, char* comment, uint16_t commentSize) {
    ArchiveRecord* rec = nullptr;
    QV_TRY(FindArchive(archive, &rec));
    QV_TRY(CheckDirectoryAccess(*rec));
    if (!(rec->flags & AR_LOCATED)) return QV_E_NOT_STARTED;
    return ReadDirectoryRecord(*rec, &rec->cursor, out, name, extra, extraSize, comment,
                               commentSize);
}

Result ReadStoredDirectory(ArchiveRecord& record, uint32_t maxEntries, StoredDirectory* out) {
    if (!(record.flags & AR_LOCATED)) QV_TRY(LocateDirectory(record.handle));
    // The locator leaves the end offset unset when it found no end record.
    QV_CHECK(record.endOffset != 0xFFFFFFFFu, QV_E_NO_DIRECTORY);
    QV_CHECK(SeekTo(record.handle, record.endOffset), QV_E_FILE);
    uint8_t endBytes[format::kEndRecordSize];
    QV_CHECK(ReadBytes(record.handle, endBytes, sizeof endBytes) == sizeof endBytes, QV_E_EOF);
    out->end = DecodeEndRecord(endBytes);
    out->comment.assign(out->end.commentLength, '\0');
    if (out->end.commentLength != 0) {
        // A comment cut by the end of the file keeps what is there.
        out->comment.resize(ReadBytes(record.handle, out->comment.data(), out->end.commentLength));
    }
    out->members.clear();
    // The window grows as the walk goes on: a large directory costs a few large reads.
    DirectoryReader reader(64 * 1024);
    uint64_t position = record.dirOffset;
    for (;;) {
        CentralEntry entry;
        const Result r = reader.Read(record.handle, &position, &entry);
        if (r == QV_E_NOTHING) break;
        QV_TRY(r);
        QV_CHECK(out->members.size() < maxEntries, QV_E_TOO_MANY);
        out->members.push_back(std::move(entry));
    }
    return QV_OK;
}

}  // namespace qv

// ---- Exports ----------------------------------------------------------------------------------

namespace {

uint16_t Low16(uint32_t v) {
    return static_cast<uint16_t>(v & 0xFFFF);
}

}  // namespace

QV_API ResultCode QV_CALL Qv4ZipCount(ArchiveHandle handle, uint16_t* count) {
    uint16_t ignored = 0;
    uint16_t* out = count ? count : &ignored;
    *out = 0;
    return qv::Guarded([&]() -> qv::Result {
        qv::EndRecord end;
        QV_TRY(qv::ReadEndRecord(handle, &end, nullptr, 0));
        *out = end.entriesTotal;
        return QV_OK;
    });
}

QV_API ResultCode QV_CALL Qv4ZipCount64(ArchiveHandle handle, uint64_t* count) {
    uint64_t ignored = 0;
    uint64_t* out = count ? count : &ignored;
    *out = 0;
    return qv::Guarded([&]() { return qv::ReadMemberCount(handle, out); });
}

QV_API ResultCode QV_CALL Qv4ZipMemberSizes64(ArchiveHandle handle, uint64_t* uncompressedSize,
                                              uint64_t* compressedSize,
                                              uint64_t* localHeaderOffset) {
    return qv::Guarded([&]() -> qv::Result {
        qv::ArchiveRecord* rec = nullptr;
        QV_TRY(qv::FindArchive(handle, &rec));
        QV_CHECK(rec->lastMember.valid, QV_E_NOT_STARTED);
        if (uncompressedSize) *uncompressedSize = rec->lastMember.uncompressedSize;
        if (compressedSize) *compressedSize = rec->lastMember.compressedSize;
        if (localHeaderOffset) *localHeaderOffset = rec->lastMember.localHeaderOffset;
        return QV_OK;
    });
}

QV_API ResultCode QV_CALL Qv4ZipComment(ArchiveHandle handle, char* comment, uint32_t size) {
    return qv::Guarded([&]() -> qv::Result {
        qv::EndRecord end;
        return qv::ReadEndRecord(handle, &end, comment, Low16(size));
    });
}

// Positions the 32-bit interface cannot name are all ones (-1), as the archive has them.
QV_API int32_t QV_CALL Qv4GetCDR(ArchiveHandle handle) {
    const qv::ArchiveRecord* rec = qv::FindArchive(handle);
    return rec ? static_cast<int32_t>(qv::Fit32(rec->dirOffset)) : -1;
}

QV_API int32_t QV_CALL Qv4GetNextCDR(ArchiveHandle handle) {
    const qv::ArchiveRecord* rec = qv::FindArchive(handle);
    return rec ? static_cast<int32_t>(qv::Fit32(rec->cursor)) : -1;
}

QV_API ResultCode QV_CALL Qv4ReadCDR(ArchiveHandle handle, uint32_t* position,
                                     DirectoryRecord* record, char* name, void* extra,
                                     uint32_t extraSize, char* comment, uint32_t commentSize) {
    return qv::Guarded([&]() -> qv::Result {
        qv::ArchiveRecord* rec = nullptr;
        QV_TRY(qv::FindArchive(handle, &rec));
        if (position == nullptr) {  // no position to read from
            rec->flags &= ~qv::AR_KEEPNAMELEN;
            QV_FAIL(QV_E_FILE);
        }
        uint64_t at = *position;
        const qv::Result read =
            qv::ReadDirectoryRecord(*rec, &at, record, name, static_cast<uint8_t*>(extra),
                                    Low16(extraSize), comment, Low16(commentSize));
        *position = qv::Fit32(at);
        return read;
    });
}

QV_API ResultCode QV_CALL Qv4ZipFoundAttributes(ArchiveHandle handle, uint32_t* attributes,
                                               uint16_t* versionMadeBy) {
    return qv::Guarded([&]() -> qv::Result {
        qv::ArchiveRecord* rec = nullptr;
        QV_TRY(qv::FindArchive(handle, &rec));
        const qv::HostWalk& walk = qv::Walk();
        QV_CHECK(walk.found && walk.archive == rec, QV_E_NOTHING);
        if (attributes) *attributes = walk.externalAttributes;
        if (versionMadeBy) *versionMadeBy = walk.versionMadeBy;
        return QV_OK;
    });
}

QV_API ResultCode QV_CALL Qv4ZipFindFirst(ArchiveHandle handle, DirectoryRecord* record, char* name,
                                          void* extra, uint32_t extraSize, char* comment,
                                          uint32_t commentSize) {
    return qv::Guarded([&]() {
        return qv::FindFirstRecord(handle, record, name, static_cast<uint8_t*>(extra),
                                   Low16(extraSize), comment, Low16(commentSize));
    });
}

QV_API ResultCode QV_CALL Qv4ZipFindNext(ArchiveHandle handle, DirectoryRecord* record, char* name,
                                         void* extra, uint32_t extraSize, char* comment,
                                         uint32_t commentSize) {
    return qv::Guarded([&]() {
        return qv::FindNextRecord(handle, record, name, static_cast<uint8_t*>(extra),
                                  Low16(extraSize), comment, Low16(commentSize));
    });
}

// The aligned layout goes through the packed one: in field by field, out field by field.
QV_API ResultCode QV_CALL Qv4ZipFindFirstVB32(ArchiveHandle handle, DirectoryRecordVB* record,
                                              char* name, void* extra, uint32_t extraSize,
                                              char* comment, uint32_t commentSize) {
    DirectoryRecord packed = record ? qv::FromDirectoryRecordVB(*record) : DirectoryRecord{};
    const ResultCode r = Qv4ZipFindFirst(handle, record ? &packed : nullptr, name, extra, extraSize,
                                         comment, commentSize);
    if (record) *record = qv::ToDirectoryRecordVB(packed);
    return r;
}

QV_API ResultCode QV_CALL Qv4ZipFindNextVB32(ArchiveHandle handle, DirectoryRecordVB* record,
                                             char* name, void* extra, uint32_t extraSize,
                                             char* comment, uint32_t commentSize) {
    DirectoryRecord packed = record ? qv::FromDirectoryRecordVB(*record) : DirectoryRecord{};
    const ResultCode r = Qv4ZipFindNext(handle, record ? &packed : nullptr, name, extra, extraSize,
                                        comment, commentSize);
    if (record) *record = qv::ToDirectoryRecordVB(packed);
    return r;
}

QV_API ResultCode QV_CALL Qv4EffectiveFileName(const char* storedName, const void* extra,
                                               uint32_t extraLength, char* output) {
    return qv::Guarded([&]() -> qv::Result {
        if (output == nullptr) return QV_OK;
        const std::string_view field =
            extra ? std::string_view(static_cast<const char*>(extra), Low16(extraLength))
                  : std::string_view();
        const std::string name = qv::EffectiveName(storedName ? storedName : "", field);
        return qv::os::CopyAnsiCut(name, output, QV_NAME_BUFFER_SIZE) ? QV_OK : QV_E_TOO_LONG;
    });
}
