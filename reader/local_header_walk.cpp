#include "local_header_walk.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "directory_enumeration.h"
#include "directory_locator.h"
#include "file_primitives.h"
#include "format_facts.h"
#include "open_names.h"
#include "os.h"
#include "owned_file.h"
#include "private_extra.h"

namespace qv {
namespace {

constexpr uint64_t kNotFound = 0xFFFFFFFFu;

// How much of the file one scan read takes, and how many bytes beyond it a candidate
// descriptor may need: the longest form (signature, CRC and two 8-byte sizes) and the
// signature of the record behind it.
constexpr uint32_t kScanChunk = 64 * 1024;
constexpr uint32_t kScanOverlap = 24 + 4;

// Info-ZIP's Unix extra fields: a member that carries one was made on Unix, so its name is
// the file system's bytes (UTF-8 in practice) rather than code page 437.
constexpr uint16_t kInfoZipUnixId = 0x7875;
constexpr uint16_t kInfoZipOldUnixId = 0x5855;
constexpr uint16_t kMadeByUnix = uint16_t{format::kHostUnix} << 8 | format::kVersionMadeBy;

bool IsRecordSignature(uint32_t sig) {
    return sig == format::kLocalHeaderSignature || sig == format::kCentralHeaderSignature ||
           sig == format::kEndRecordSignature || sig == format::kZip64EndRecordSignature;
}

// Calls f(id, body) for each block of an extra field; a block cut short ends the walk.
template <typename F>
void ForEachExtraBlock(std::string_view extra, F f) {
    const auto* p = reinterpret_cast<const uint8_t*>(extra.data());
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        const uint16_t id = GetLe16(p + at);
        const size_t length = GetLe16(p + at + 2);
        if (at + 4 + length > extra.size()) return;
        f(id, extra.substr(at, 4 + length));
        at += 4 + length;
    }
}

// The block that marks a cut member.
std::string CutBlock() {
    return std::string{kPrivateExtraId[0], kPrivateExtraId[1], 2, 0, kCutSubTag[0], kCutSubTag[1]};
}

}  // namespace

bool MarkedCut(std::string_view extra) {
    bool cut = false;
    ForEachExtraBlock(extra, [&](uint16_t, std::string_view block) {
        if (block.size() == 6 && block.substr(0, 2) == std::string_view(kPrivateExtraId, 2) &&
            block.substr(4, 2) == std::string_view(kCutSubTag, 2))
            cut = true;
    });
    return cut;
}

bool LocalHeaderWalk::ReadAt(uint64_t offset, uint8_t* buffer, uint32_t count) {
    if (offset > size_ || size_ - offset < count) return false;
    return SeekTo(file_, offset) && ReadBytes(file_, buffer, count) == count;
}

bool LocalHeaderWalk::RecordFollows(uint64_t offset) {
    if (offset > size_) return false;
    if (size_ - offset < 4) return true;  // the end of the file, or a record cut by it
    uint8_t sig[4];
    return ReadAt(offset, sig, 4) && IsRecordSignature(GetLe32(sig));
}

bool LocalHeaderWalk::FindFirst() {
    constexpr uint32_t kHeader = format::kLocalHeaderSize;
    window_.resize(kScanChunk + kHeader);
    for (uint64_t base = 0; base + kHeader <= size_; base += kScanChunk) {
        const auto count =
            static_cast<uint32_t>(std::min<uint64_t>(size_ - base, kScanChunk + kHeader));
        if (!ReadAt(base, window_.data(), count)) return false;
        for (uint32_t i = 0; i + kHeader <= count && i < kScanChunk; ++i) {
            const uint8_t* p = window_.data() + i;
            if (GetLe32(p) != format::kLocalHeaderSignature) continue;
            // At the start of the file the header is taken as it is. Further in, the
            // signature may be a program's own bytes: a header counts when it names a
            // member, asks for a version there is (6.3 is the highest) and fits in the file.
            const uint16_t nameLength = GetLe16(p + 26);
            const uint64_t dataStart = base + i + kHeader + nameLength + GetLe16(p + 28);
            if (base + i == 0 ||
                (nameLength != 0 && (GetLe16(p + 4) & 0xFF) <= 63 && dataStart <= size_)) {
                position_ = base + i;
                return true;
            }
        }
    }
    return false;
}

bool LocalHeaderWalk::FindDescriptor(uint64_t dataStart, bool stored, CentralRecord* record,
                                     uint64_t* descriptorEnd) {
    window_.resize(kScanChunk + kScanOverlap);
    for (uint64_t base = dataStart; base < size_; base += kScanChunk) {
        const auto filled =
            static_cast<uint32_t>(std::min<uint64_t>(size_ - base, kScanChunk + kScanOverlap));
        if (!ReadAt(base, window_.data(), filled)) return false;
        const uint8_t* w = window_.data();
        // What follows a candidate is usually in the window already: only a candidate near
        // the end of the file costs a read.
        const auto follows = [&](uint64_t offset) {
            const uint64_t in = offset - base;
            if (in + 4 <= filled) return IsRecordSignature(GetLe32(w + in));
            return RecordFollows(offset);
        };
        for (uint32_t i = 0; i < kScanChunk && i + 12 <= filled; ++i) {
            const uint8_t* q = w + i;
            const uint64_t at = base + i;
            const uint64_t distance = at - dataStart;
            const auto take = [&](uint32_t crc, uint64_t packed, uint64_t size, uint32_t length) {
                record->crc = crc;
                record->compressedSize64 = packed;
                record->uncompressedSize64 = size;
                *descriptorEnd = at + length;
            };
            // With its signature: CRC, then 4-byte sizes (16 bytes) or 8-byte ones (24).
            if (GetLe32(q) == format::kSpanningMarker) {
                if (i + 16 <= filled && GetLe32(q + 8) == distance &&
                    (!stored || GetLe32(q + 12) == distance) && follows(at + 16)) {
                    take(GetLe32(q + 4), distance, GetLe32(q + 12), 16);
                    return true;
                }
                if (i + 24 <= filled && GetLe64(q + 8) == distance &&
                    (!stored || GetLe64(q + 16) == distance) && follows(at + 24)) {
                    take(GetLe32(q + 4), distance, GetLe64(q + 16), 24);
                    return true;
                }
            }
            // Without it: 12 or 20 bytes.
            if (GetLe32(q + 4) == distance && (!stored || GetLe32(q + 8) == distance) &&
                follows(at + 12)) {
                take(GetLe32(q), distance, GetLe32(q + 8), 12);
                return true;
            }
            if (i + 20 <= filled && GetLe64(q + 4) == distance &&
                (!stored || GetLe64(q + 12) == distance) && follows(at + 20)) {
                take(GetLe32(q), distance, GetLe64(q + 12), 20);
                return true;
            }
        }
    }
    return false;
}

Result LocalHeaderWalk::Next(WalkedMember* out) {
    *out = WalkedMember{};
    if (over_) return QV_E_NOTHING;
    if (!started_) {
        started_ = true;
        if (!FindFirst()) {
            over_ = true;
            return QV_E_NOTHING;
        }
    }
    uint8_t fixed[format::kLocalHeaderSize];
    if (!ReadAt(position_, fixed, sizeof fixed)) {
        over_ = true;
        return QV_E_NOTHING;
    }
    const LocalHeader local = DecodeLocalHeader(fixed);
    const uint64_t variable = uint64_t{local.nameLength} + local.extraLength;
    const uint64_t dataStart = position_ + format::kLocalHeaderSize + variable;
    // Another record, junk, or a header whose name or extra field the file cuts: the walk
    // ends.
    if (local.signature != format::kLocalHeaderSignature || dataStart > size_) {
        over_ = true;
        return QV_E_NOTHING;
    }
    std::string variablePart(static_cast<size_t>(variable), '\0');
    QV_CHECK(variable == 0 || ReadAt(position_ + format::kLocalHeaderSize,
                                     reinterpret_cast<uint8_t*>(variablePart.data()),
                                     static_cast<uint32_t>(variable)),
             QV_E_FILE);
    out->name = variablePart.substr(0, local.nameLength);
    out->extra = variablePart.substr(local.nameLength);

    CentralRecord& r = out->record;
    r.versionMadeBy = format::kVersionMadeBy;
    ForEachExtraBlock(out->extra, [&](uint16_t id, std::string_view) {
        if (id == kInfoZipUnixId || id == kInfoZipOldUnixId) r.versionMadeBy = kMadeByUnix;
    });
    r.versionNeeded = local.versionNeeded;
    r.flags = local.flags;
    r.method = local.method;
    r.time = local.time;
    r.date = local.date;
    r.crc = local.crc;
    r.compressedSize = local.compressedSize;
    r.uncompressedSize = local.uncompressedSize;
    r.compressedSize64 = local.compressedSize;
    r.uncompressedSize64 = local.uncompressedSize;
    // Sizes too large for the header are in its Zip64 field (uncompressed size first).
    ApplyZip64Field(r, out->extra);
    r.localHeaderOffset64 = position_;
    r.localHeaderOffset = Fit32(position_);

    const bool described = (local.flags & format::kFlagDataDescriptor) != 0;
    const bool zip64 = local.compressedSize == format::kZip64Marker32 ||
                       local.uncompressedSize == format::kZip64Marker32;
    uint64_t next = 0;
    if (described && r.compressedSize64 == 0) {
        // The header leaves the sizes to the descriptor behind the data.
        if (!FindDescriptor(dataStart, local.method == format::kMethodStored, &r, &next)) {
            out->cut = true;
            r.compressedSize64 = size_ - dataStart;
        }
    } else if (r.compressedSize64 > size_ - dataStart) {
        out->cut = true;
        r.compressedSize64 = size_ - dataStart;
    } else {
        next = dataStart + r.compressedSize64;
        if (described) {
            // The sizes are in the header as well (as Info-ZIP writes encrypted members); the
            // descriptor is stepped over, and gives the CRC where the header has none.
            uint8_t word[8] = {};
            const bool signature =
                ReadAt(next, word, 8) && GetLe32(word) == format::kSpanningMarker;
            if (!signature && IsRecordSignature(GetLe32(word))) {
                // No descriptor after all.
            } else {
                if (r.crc == 0) r.crc = GetLe32(signature ? word + 4 : word);
                next += (signature ? 16 : 12) + (zip64 ? 8 : 0);
            }
            next = std::min(next, size_);
        }
    }
    r.compressedSize = Fit32(r.compressedSize64);
    r.uncompressedSize = Fit32(r.uncompressedSize64);
    if (out->cut) {
        over_ = true;
        position_ = size_;
    } else {
        position_ = next;
    }
    return QV_OK;
}

namespace {

// The listing of a salvaged archive, removed again unless it is handed over.
class SalvageListing {
public:
    SalvageListing() {
        name_ = MakeTempName();
        if (!name_.empty())
            file_.Reset(CreateOemFile(name_, os::kGenericReadWrite, os::kShareNone, os::kOpenAlways,
                                      os::kFlagRandomAccess));
    }
    ~SalvageListing() {
        file_.Close();
        if (name_.empty()) return;
        DeleteOemFile(name_);
        RemoveOpenName(name_);
    }
    SalvageListing(const SalvageListing&) = delete;
    SalvageListing& operator=(const SalvageListing&) = delete;

    bool ok() const { return file_.valid(); }
    uint64_t count() const { return count_; }

    // The member's central record: the local extra field without its Zip64 field, then a
    // Zip64 field of its own where a size or the offset needs one.
    Result Add(const WalkedMember& m) {
        CentralRecord r = m.record;
        std::string extra;
        ForEachExtraBlock(m.extra, [&](uint16_t id, std::string_view block) {
            if (id != format::kZip64ExtraId) extra += block;
        });
        std::string zip64;
        const auto put64 = [&zip64](uint64_t v) {
            for (int i = 0; i < 8; ++i) zip64 += static_cast<char>(v >> (8 * i));
        };
        r.uncompressedSize = Fit32(r.uncompressedSize64);
        r.compressedSize = Fit32(r.compressedSize64);
        r.localHeaderOffset = Fit32(r.localHeaderOffset64);
        if (r.uncompressedSize == format::kZip64Marker32) put64(r.uncompressedSize64);
        if (r.compressedSize == format::kZip64Marker32) put64(r.compressedSize64);
        if (r.localHeaderOffset == format::kZip64Marker32) put64(r.localHeaderOffset64);
        if (!zip64.empty()) {
            const auto length = static_cast<uint16_t>(zip64.size());
            zip64.insert(
                0, std::string{static_cast<char>(format::kZip64ExtraId & 0xFF),
                               static_cast<char>(format::kZip64ExtraId >> 8),
                               static_cast<char>(length & 0xFF), static_cast<char>(length >> 8)});
        }
        if (m.cut) zip64 += CutBlock();
        // The local fields are kept while there is room for them beside the Zip64 field.
        if (extra.size() + zip64.size() > 0xFFFF) extra.clear();
        extra += zip64;
        r.signature = format::kCentralHeaderSignature;
        r.nameLength = static_cast<uint16_t>(m.name.size());
        r.extraLength = static_cast<uint16_t>(extra.size());
        r.commentLength = 0;
        r.diskStart = 0;
        r.internalAttributes = 0;
        r.externalAttributes = 0;
        uint8_t fixed[format::kCentralHeaderSize];
        EncodeCentralRecord(r, fixed);
        QV_TRY(WriteBytes(file_.get(), fixed, sizeof fixed));
        if (!m.name.empty())
            QV_TRY(WriteBytes(file_.get(), m.name.data(), static_cast<uint32_t>(m.name.size())));
        if (!extra.empty())
            QV_TRY(WriteBytes(file_.get(), extra.data(), static_cast<uint32_t>(extra.size())));
        ++count_;
        size_ += format::kCentralHeaderSize + m.name.size() + extra.size();
        return QV_OK;
    }

    // The end record: the directory at offset 0 of the listing. Its 16-bit counts and 32-bit
    // size hold what fits; the readers walk the records up to the end record.
    Result Finish() {
        EndRecord end;
        end.entriesOnDisk = end.entriesTotal =
            static_cast<uint16_t>(std::min<uint64_t>(count_, 0xFFFF));
        end.directorySize = Fit32(size_);
        return WriteEndRecord(file_.get(), end, {});
    }

    void Release(FileHandle* handle, std::string* name) {
        *handle = file_.Release();
        *name = std::move(name_);
        name_.clear();
    }

private:
    std::string name_;
    OwnedFile file_;
    uint64_t count_ = 0;
    uint64_t size_ = 0;
};

// True when the located directory can be read: its first record is there, or it is the
// empty directory of an archive without members.
Result DirectoryUsable(ArchiveRecord& archive, bool* usable) {
    *usable = false;
    if (archive.endOffset == kNotFound || archive.dirOffset == kNotFound) return QV_OK;
    uint64_t position = archive.dirOffset;
    CentralEntry entry;
    const Result first = ReadCentralEntry(archive.handle, &position, &entry);
    if (first.ok() || first == QV_E_TOO_LONG) {
        *usable = true;
    } else if (first == QV_E_NOTHING) {
        EndRecord end;
        *usable = ReadEndRecord(archive.handle, &end, nullptr, 0).ok() && end.entriesTotal == 0;
    }
    return QV_OK;
}

}  // namespace

Result SalvageArchive(FileHandle handle) {
    ArchiveRecord* archive = nullptr;
    QV_TRY(FindArchive(handle, &archive));
    if ((archive->flags & (AR_LISTED | AR_SQS | AR_SALVAGED)) ||
        (archive->access & os::kGenericWrite))
        return QV_OK;
    QV_TRY(LocateDirectory(handle));
    bool usable = false;
    QV_TRY(DirectoryUsable(*archive, &usable));
    if (usable) return QV_OK;

    const uint64_t size = os::GetFileSize64(archive->handle);
    QV_CHECK(size != os::kInvalidPosition64, QV_E_FILE);
    SalvageListing listing;
    QV_CHECK(listing.ok(), QV_E_FILE);
    LocalHeaderWalk walk(archive->handle, size);
    for (;;) {
        WalkedMember member;
        const Result r = walk.Next(&member);
        if (r == QV_E_NOTHING) break;
        QV_TRY(r);
        QV_TRY(listing.Add(member));
    }
    QV_CHECK(listing.count() != 0, QV_E_NO_DIRECTORY);
    QV_TRY(listing.Finish());
    listing.Release(&archive->listingHandle, &archive->listingName);
    archive->flags |= AR_SALVAGED;
    archive->flags &= ~(AR_LOCATED | AR_ZIP64);
    archive->offsetCorrection = 0;
    return QV_W_SKIPPED;
}

}  // namespace qv
