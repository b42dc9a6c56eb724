#include "identify.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "byte_order.h"
#include "file_primitives.h"
#include "format_facts.h"
#include "os.h"
#include "owned_file.h"

namespace qv {
namespace {

bool ReadAt(FileHandle h, uint64_t offset, void* buffer, uint32_t count) {
    if (os::SetFilePointer64(h, static_cast<int64_t>(offset), os::kFileBegin) != offset)
        return false;
    return ReadBytes(h, buffer, count) == count;
}

// True when the last 22 bytes of the file are an end record.
bool EndRecordAtEnd(FileHandle h, uint64_t size) {
    if (size < format::kEndRecordSize) return false;
    uint8_t rec[format::kEndRecordSize];
    if (!ReadAt(h, size - format::kEndRecordSize, rec, sizeof rec)) return false;
    return GetLe32(rec) == format::kEndRecordSignature;
}

// True when four bytes at offset of the file are the signature given.
bool SignatureAt(FileHandle h, uint64_t size, uint64_t offset, uint32_t signature) {
    uint8_t bytes[4];
    return offset + 4 <= size && ReadAt(h, offset, bytes, 4) && GetLe32(bytes) == signature;
}

// True when an end record of a single-volume archive ends the file: in its last 22 bytes, or
// further in with an archive comment. Whatever comes before it (a self-extractor's program,
// a script) is data in front of the archive. Failing that, an end record followed by bytes
// that are not its comment (padding, or junk appended by a transfer) counts when its
// directory is where it says or, with data in front that the offsets leave out, right before
// it; or when a Zip64 locator stands before it. The search covers the stretch the longest
// comment could take, nearest its start first, as the directory search does.
bool EndsWithZipArchive(FileHandle h, uint64_t size) {
    // Both disk numbers 0: the archive is whole, no volume of a set.
    const auto whole = [](const uint8_t* p) { return GetLe16(p + 4) == 0 && GetLe16(p + 6) == 0; };
    if (size < format::kEndRecordSize) return false;
    const auto window =
        static_cast<uint32_t>(std::min<uint64_t>(size, 65535 + format::kEndRecordSize));
    std::vector<uint8_t> tail(window);
    const uint64_t base = size - window;
    if (!ReadAt(h, base, tail.data(), window)) return false;
    if (EndRecordEndingTail(tail.data(), window, whole) >= 0) return true;
    for (uint32_t pos = 0; pos + format::kEndRecordSize <= window; ++pos) {
        const uint8_t* p = tail.data() + pos;
        if (GetLe32(p) != format::kEndRecordSignature || !whole(p)) continue;
        const uint64_t at = base + pos;
        if (at >= format::kZip64LocatorSize &&
            SignatureAt(h, size, at - format::kZip64LocatorSize, format::kZip64LocatorSignature))
            return true;
        const uint64_t dirSize = GetLe32(p + 12);
        const uint64_t dirOffset = GetLe32(p + 16);
        if (GetLe16(p + 10) == 0 || dirSize > at) continue;
        if ((dirOffset < at && SignatureAt(h, size, dirOffset, format::kCentralHeaderSignature)) ||
            SignatureAt(h, size, at - dirSize, format::kCentralHeaderSignature))
            return true;
    }
    return false;
}

bool ExtensionIs(std::string_view oemName, std::string_view ext) {
    const PathParts parts = SplitPath(oemName);
    return CompareNames(parts.extension, ext) == 0;
}

// The tests on the first bytes, in their fixed order; -1 when none matched.
Result Classify(FileHandle h, uint64_t size, std::string_view oemName, uint16_t* type,
                bool* fellThrough) {
    uint8_t head[4];
    QV_CHECK(ReadBytes(h, head, 4) == 4, QV_E_NOT_ARCHIVE);
    const uint32_t sig = GetLe32(head);
    if (std::memcmp(head, format::kSqsMagic, 4) == 0) {
        *type = QV_TYPE_SQS;
        return QV_OK;
    }
    if (GetLe16(head) == format::kExeMagic) {
        uint8_t mark[6];
        QV_CHECK(ReadAt(h, format::kPkliteMarkOffset, mark, 6), QV_E_NOT_ARCHIVE);
        if (std::memcmp(mark, format::kPkliteMark, 6) == 0 || EndRecordAtEnd(h, size) ||
            EndsWithZipArchive(h, size)) {
            *type = QV_TYPE_EXE;  // PKLITE program or self-extracting ZIP
            return QV_OK;
        }
        QV_FAIL(QV_E_NOT_ARCHIVE);
    }
    if (std::memcmp(head, format::kSplitMagic, 4) == 0) {
        uint8_t ver[2];
        QV_CHECK(ReadBytes(h, ver, 2) == 2, QV_E_NOT_ARCHIVE);
        const uint16_t version = GetLe16(ver);
        QV_CHECK(version >= 1 && version <= 3, QV_E_NOT_ARCHIVE);
        *type = version == 3 ? QV_TYPE_SPLIT3 : QV_TYPE_SPLIT12;
        return QV_OK;
    }
    if (sig == format::kCentralHeaderSignature) {
        *type = QV_TYPE_DIRVOLUME;
        return QV_OK;
    }
    if (sig == format::kSpanningMarker) {
        *type = QV_TYPE_SPANNED;
        return QV_OK;
    }
    if (sig == format::kLocalHeaderSignature || sig == format::kEndRecordSignature) {
        *type = QV_TYPE_ZIP;
        return QV_OK;
    }
    if (GetLe16(head) == format::kArjHeaderId) {
        *type = QV_TYPE_ARJ;
        return QV_OK;
    }
    if (std::memcmp(head, format::kGzipMagic, 3) == 0) {
        *type = QV_TYPE_GZIP;
        return QV_OK;
    }
    if (head[0] == format::kArcMark && head[1] < 32 && head[2] != 0) {
        *type = QV_TYPE_ARC;
        return QV_OK;
    }
    // The tests at fixed offsets; when they fail, however they fail, the spanned-volume test
    // runs.
    *fellThrough = true;
    uint8_t lh[3];
    QV_CHECK(ReadAt(h, format::kLhaMethodOffset, lh, 3), QV_E_NOT_ARCHIVE);
    if (std::memcmp(lh, "-lh", 3) == 0) {
        *type = QV_TYPE_LHA;
        return QV_OK;
    }
    uint8_t zoo[4];
    QV_CHECK(ReadAt(h, format::kZooTagOffset, zoo, 4), QV_E_NOT_ARCHIVE);
    if (GetLe32(zoo) == format::kZooTag) {
        *type = QV_TYPE_ZOO;
        return QV_OK;
    }
    uint8_t ustar[6];
    QV_CHECK(ReadAt(h, format::kTarMagicOffset, ustar, 6), QV_E_NOT_ARCHIVE);
    if (std::memcmp(ustar, "ustar\0", 6) == 0 || ExtensionIs(oemName, ".TAR")) {
        *type = QV_TYPE_TAR;
        return QV_OK;
    }
    QV_FAIL(QV_E_NOT_ARCHIVE);
}

}  // namespace

bool EndsAsLaterVolume(FileHandle h, uint64_t size) {
    return EndRecordEndingFile(h, size, [](const uint8_t* p) { return GetLe16(p + 4) != 0; }) >= 0;
}

int64_t EndRecordEndingFile(FileHandle h, uint64_t size,
                            const std::function<bool(const uint8_t*)>& accept) {
    if (size < format::kEndRecordSize) return -1;
    const auto window =
        static_cast<uint32_t>(std::min<uint64_t>(size, 65535 + format::kEndRecordSize));
    std::vector<uint8_t> tail(window);
    if (!ReadAt(h, size - window, tail.data(), window)) return -1;
    const int64_t pos = EndRecordEndingTail(tail.data(), window, accept);
    return pos < 0 ? -1 : static_cast<int64_t>(size - window) + pos;
}

int64_t EndRecordEndingTail(const uint8_t* tail, uint32_t window,
                            const std::function<bool(const uint8_t*)>& accept) {
    if (window < format::kEndRecordSize) return -1;
    for (uint32_t pos = window - format::kEndRecordSize + 1; pos-- > 0;) {
        const uint8_t* p = tail + pos;
        if (GetLe32(p) != format::kEndRecordSignature) continue;
        const uint32_t commentLength = GetLe16(p + 20);
        if (pos + format::kEndRecordSize + commentLength != window) continue;
        if (accept(p)) return pos;
    }
    return -1;
}

Result IdentifyFile(std::string_view ansiName, uint16_t* type) {
    *type = QV_TYPE_NONE;
    const std::string oemName = os::AnsiToOem(ansiName);
    OwnedFile file(os::CreateFile(ansiName, os::kGenericRead, os::kShareRead, os::kOpenExisting,
                                  os::kFlagRandomAccess));
    QV_CHECK(file.get() != kInvalidHandle, QV_E_FILE);
    const uint64_t size = os::GetFileSize64(file.get());
    QV_CHECK(size != os::kInvalidPosition64, QV_E_NOT_ARCHIVE);
    if (size == 0) {
        // An empty file is a new archive: ".SQS" for the single-file format, else ZIP.
        *type = ExtensionIs(oemName, ".SQS") ? QV_TYPE_SQS : QV_TYPE_ZIP;
        return QV_OK;
    }
    bool fellThrough = false;
    Result result = Classify(file.get(), size, oemName, type, &fellThrough);
    if (fellThrough) {
        // A later volume of a spanned set starts with continued member data and ends with an
        // end record whose disk number is not 0.
        if (EndsAsLaterVolume(file.get(), size)) {
            *type = QV_TYPE_SPANNED;
            return QV_OK;
        }
        // An archive with data in front of it (a program or script it was appended to).
        if (result == QV_E_NOT_ARCHIVE && EndsWithZipArchive(file.get(), size)) {
            *type = QV_TYPE_ZIP;
            return QV_OK;
        }
    }
    if (!result.ok()) *type = QV_TYPE_NONE;
    return result;
}

}  // namespace qv

QV_API ResultCode QV_CALL Qv4IdentifyFile(const char* name, uint16_t* typeOut) {
    return qv::Guarded([&]() -> qv::Result {
        uint16_t type = 0;
        if (name == nullptr) {
            if (typeOut) *typeOut = 0;
            QV_FAIL(QV_E_FILE);
        }
        qv::Result r = qv::IdentifyFile(name, &type);
        if (typeOut) *typeOut = type;
        return r;
    });
}
