#include "archive_handles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "byte_order.h"
#include "file_primitives.h"
#include "format_facts.h"
#include "identify.h"
#include "open_names.h"
#include "os.h"
#include "owned_file.h"

namespace qv {
namespace {

// The open archives, newest first, and what lives while any of them is open.
struct OpenArchives {
    ArchiveRecord* head = nullptr;
    uint16_t count = 0;
    std::unique_ptr<uint8_t[]> buffers[2];

    ~OpenArchives();
};

OpenArchives& Archives() {
    static OpenArchives archives;
    return archives;
}

bool AllocateBuffers() {
    auto& a = Archives();
    for (auto& b : a.buffers) {
        b.reset(new (std::nothrow) uint8_t[kTransferBufferSize]);
        if (!b) {
            a.buffers[0].reset();
            a.buffers[1].reset();
            return false;
        }
    }
    return true;
}

void FreeBuffers() {
    for (auto& b : Archives().buffers) b.reset();
}

// Types whose read-only open needs a converted listing.
bool NeedsListing(uint16_t type) {
    return type != QV_TYPE_ZIP && type != QV_TYPE_SQS && type != QV_TYPE_EXE;
}

// Types that cannot be opened for update.
bool Unwritable(uint16_t type) {
    return (type >= QV_TYPE_SPLIT12 && type <= QV_TYPE_ARC) || type == QV_TYPE_SPLIT3 ||
           type == QV_TYPE_EXE;
}

// True when the file ends in an end record that names a disk after the first (the last
// volume may carry the set's comment after it).
bool EndsOnALaterDisk(const std::string& ansiName) {
    const OwnedFile file(os::CreateFile(ansiName, os::kGenericRead, os::kShareRead,
                                        os::kOpenExisting, os::kFlagRandomAccess));
    if (!file.valid()) return false;
    const uint64_t size = os::GetFileSize64(file.get());
    return size != os::kInvalidPosition64 && EndsAsLaterVolume(file.get(), size);
}

Result Identify(const std::string& oemName, uint16_t* type) {
    const std::string ansiName = os::OemToAnsi(oemName);
    QV_TRY(IdentifyFile(ansiName, type));
    // The last file of a set split on one disk by other tools ("name.zip" beside "name.z01",
    // ...) may begin with a whole local header or with the directory: with its first volume
    // beside it and an end record that names a later disk, it is opened as the spanned
    // volume it is. (Without the ".z01" file it is read as the single archive it claims
    // to be.)
    if ((*type == QV_TYPE_ZIP || *type == QV_TYPE_DIRVOLUME) && EndsOnALaterDisk(ansiName)) {
        const PathParts parts = SplitPath(ansiName);
        const uint32_t first =
            os::GetFileAttributes(parts.drive + parts.directory + parts.baseName + ".z01");
        if (first != os::kInvalidAttributes && !(first & os::kAttrDirectory))
            *type = QV_TYPE_SPANNED;
    }
    return QV_OK;
}

}  // namespace

namespace {

// The name of piece `n` of a set of raw pieces whose first is oemFirst ("...001").
std::string PieceName(const std::string& oemFirst, unsigned n) {
    char number[8];
    std::snprintf(number, sizeof number, "%03u", n);
    return oemFirst.substr(0, oemFirst.size() - 3) + number;
}

// True when the open file h, named oemName, is the first of a set of raw pieces: its name ends
// in ".001", it begins with a local header, no end record lies in its last 64 KiB (a whole
// archive in a ".001" file has one), and a ".002" lies beside it.
bool IsFirstRawPiece(const std::string& oemName, FileHandle h) {
    if (oemName.size() < 5 || oemName.compare(oemName.size() - 4, 4, ".001") != 0) return false;
    uint8_t head[4];
    if (os::SetFilePointer(h, 0, os::kFileBegin) != 0 || ReadBytes(h, head, 4) != 4 ||
        GetLe32(head) != format::kLocalHeaderSignature)
        return false;
    const uint64_t size = os::GetFileSize64(h);
    if (size == os::kInvalidPosition64) return false;
    const uint64_t tail = std::min<uint64_t>(size, 0xFFFF + format::kEndRecordSize);
    std::vector<uint8_t> bytes(static_cast<size_t>(tail));
    if (os::SetFilePointer64(h, static_cast<int64_t>(size - tail), os::kFileBegin) !=
            size - tail ||
        ReadBytes(h, bytes.data(), static_cast<uint32_t>(tail)) != tail)
        return false;
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (GetLe32(&bytes[i]) == format::kEndRecordSignature) return false;
    return os::GetFileAttributes(os::OemToAnsi(PieceName(oemName, 2))) != os::kInvalidAttributes;
}

// Joins the pieces of the set whose first is oemFirst, as many as lie side by side, into a
// new temporary file: its name in *joined, open for reading in *handle.
Result JoinRawPieces(const std::string& oemFirst, std::string* joined, FileHandle* handle) {
    *joined = MakeTempName();
    QV_CHECK(!joined->empty(), QV_E_FILE);
    OwnedFile out(CreateOemFile(*joined, os::kGenericReadWrite, os::kShareNone, os::kOpenAlways,
                                0));
    Result result = out.valid() ? Result(QV_OK) : Result(QV_E_FILE);
    for (unsigned n = 1; result.ok() && n <= format::kLastVolumeNumber; ++n) {
        OwnedFile piece(CreateOemFile(PieceName(oemFirst, n), os::kGenericRead, os::kShareRead,
                                      os::kOpenExisting, 0));
        if (!piece.valid()) break;
        const uint64_t size = os::GetFileSize64(piece.get());
        result = size == os::kInvalidPosition64 ? Result(QV_E_FILE)
                                                : CopyLong(piece.get(), out.get(), size);
    }
    out.Close();
    if (result.ok()) {
        *handle = CreateOemFile(*joined, os::kGenericRead, os::kShareRead, os::kOpenExisting,
                                os::kFlagRandomAccess);
        if (*handle == kInvalidHandle) result = QV_E_FILE;
    }
    if (!result.ok()) {
        DeleteOemFile(*joined);
        RemoveOpenName(*joined);
        joined->clear();
    }
    return result;
}

}  // namespace

Result OpenArchive(const char* rawName, uint32_t rawMode, ListingBuilder buildListing,
                   ArchiveHandle* handleOut) {
    *handleOut = QV_NO_HANDLE;
    QV_CHECK(rawName != nullptr, QV_E_BAD_NAME);
    std::string_view ansi(rawName);
    QV_CHECK(ansi.find_first_of("?*") == std::string_view::npos, QV_E_BAD_NAME);
    size_t start = 0;
    while (start < ansi.size() && static_cast<uint8_t>(ansi[start]) >= 1 &&
           static_cast<uint8_t>(ansi[start]) <= 32)
        ++start;
    QV_CHECK(start != ansi.size(), QV_E_BAD_NAME);

    std::string name = os::AnsiToOem(ansi.substr(start));
    if (!HasExtension(name)) name += ".ZIP";
    const std::string ansiName = os::OemToAnsi(name);

    uint16_t mode = static_cast<uint16_t>(rawMode);
    uint16_t flags = 0;
    if (mode & QV_OPEN_LONGNAMES) {
        mode &= ~QV_OPEN_LONGNAMES;
        flags |= AR_LONGNAMES;
    }

    uint16_t type = 0;
    bool identified = false;
    const bool chosen = (mode & 7) == 0;
    if (chosen) {
        const uint32_t attrs = os::GetFileAttributes(ansiName);
        // Only a missing or empty file is made into a new archive. A file too short to be a
        // ZIP archive is still someone's data: it is identified like any other, so that a
        // file that is no archive is refused rather than replaced.
        bool hasData = false;
        if (attrs != os::kInvalidAttributes && !(attrs & os::kAttrDirectory)) {
            os::FindData fd;
            const OwnedFind search(os::FindFirstFile(ansiName, &fd));
            hasData = search.valid() && fd.size > 0;
        }
        if (hasData) {
            QV_TRY(Identify(name, &type));
            identified = true;
            flags |= FlagOfType(type);
            const bool readOnly = (attrs & os::kAttrReadOnly) != 0;
            if (type == QV_TYPE_ZIP || type == QV_TYPE_SQS)
                mode = readOnly ? QV_OPEN_READ : QV_OPEN_UPDATE;
            else
                mode = QV_OPEN_READ;
        } else {
            mode = QV_OPEN_CREATE;
        }
    }

    FileHandle h = kInvalidHandle;
    uint32_t access = 0, shareMode = 0;
    FileHandle listingHandle = kInvalidHandle;
    std::string listingName;
    std::string joinedName;
    uint16_t diskNumber = 0;
    bool created = false;

    // Whatever fails after the file is open closes it, and deletes it only if this call made it.
    auto failOpen = [&](Result r) -> Result {
        if (h != kInvalidHandle) os::CloseHandle(h);
        if (created) os::DeleteFile(ansiName);
        if (!joinedName.empty()) {
            DeleteOemFile(joinedName);
            RemoveOpenName(joinedName);
        }
        return r;
    };

    switch (mode) {
        case QV_OPEN_READ: {
            const uint32_t attrs = os::GetFileAttributes(ansiName);
            QV_CHECK(attrs != os::kInvalidAttributes && !(attrs & os::kAttrDirectory),
                     QV_E_BAD_NAME);
            if (!identified) {
                QV_TRY(Identify(name, &type));
                flags |= FlagOfType(type);
            }
            access = os::kGenericRead;
            shareMode = os::kShareRead;
            h = os::CreateFile(ansiName, access, shareMode, os::kOpenAlways, os::kFlagRandomAccess);
            QV_CHECK(h != kInvalidHandle, QV_E_FILE);
            if (type == QV_TYPE_ZIP && IsFirstRawPiece(name, h)) {
                os::CloseHandle(h);
                h = kInvalidHandle;
                QV_TRY(JoinRawPieces(name, &joinedName, &h));
            }
            if (NeedsListing(type)) {
                // Without a listing converter these kinds cannot be read.
                if (!buildListing) return failOpen(QV_E_NO_DIRECTORY);
                Result r = buildListing(&h, name, type, &listingHandle, &listingName, &diskNumber);
                if (!r.ok()) return failOpen(r);
            }
            break;
        }
        case QV_OPEN_UPDATE: {
            const uint32_t attrs = os::GetFileAttributes(ansiName);
            QV_CHECK(attrs != os::kInvalidAttributes && !(attrs & os::kAttrDirectory),
                     QV_E_BAD_NAME);
            if (!identified) QV_TRY(Identify(name, &type));
            QV_CHECK(!Unwritable(type), QV_E_UNCHANGEABLE);
            access = os::kGenericReadWrite;
            shareMode = os::kShareNone;
            h = os::CreateFile(ansiName, access, shareMode, os::kOpenAlways, os::kFlagRandomAccess);
            QV_CHECK(h != kInvalidHandle, QV_E_FILE);
            break;
        }
        case QV_OPEN_CREATE: {
            access = os::kGenericReadWrite;
            shareMode = os::kShareNone;
            // A new archive chosen because the name held nothing (or an empty file) is not
            // cut short: another process may have put its archive there since we looked, and
            // the writer then builds on that one (it changes archives in turn, under a lock).
            h = os::CreateFile(ansiName, access, shareMode,
                               chosen ? os::kOpenAlways : os::kCreateAlways,
                               os::kAttrArchive | os::kFlagRandomAccess);
            QV_CHECK(h != kInvalidHandle, QV_E_FILE);
            os::CloseHandle(h);
            h = os::CreateFile(ansiName, access, shareMode, os::kOpenAlways, os::kFlagRandomAccess);
            QV_CHECK(h != kInvalidHandle, QV_E_FILE);  // the empty file stays
            created = true;
            flags |= AR_CREATED;
            break;
        }
        default:
            QV_FAIL(QV_E_ACCESS_MODE);
    }

    auto& list = Archives();
    auto dropListing = [&]() {
        if (listingHandle != kInvalidHandle) os::CloseHandle(listingHandle);
        if (!listingName.empty()) {
            DeleteOemFile(listingName);
            RemoveOpenName(listingName);
        }
    };
    if (list.count == 0 && !AllocateBuffers()) {
        dropListing();
        return failOpen(QV_E_MEMORY);
    }
    auto* record = new (std::nothrow) ArchiveRecord;
    if (!record) {
        dropListing();
        if (list.count == 0) FreeBuffers();
        return failOpen(QV_E_MEMORY);
    }
    record->next = list.head;
    record->name = name;
    record->access = access;
    record->shareMode = shareMode;
    record->handle = h;
    record->flags = flags;
    record->listingHandle = listingHandle;
    record->listingName = listingName;
    record->joinedName = joinedName;
    record->diskNumber = diskNumber;
    list.head = record;
    ++list.count;
    *handleOut = h;
    (void)AddOpenName(name);  // cannot fail: the name is not empty
    return QV_OK;
}

namespace {

void CloseArchive(ArchiveHandle* handlePtr) {
    if (handlePtr == nullptr) return;
    auto& list = Archives();
    ArchiveRecord* prev = nullptr;
    ArchiveRecord* rec = list.head;
    for (uint16_t i = 0; rec != nullptr && i < list.count; ++i) {
        if (rec->handle == *handlePtr) break;
        prev = rec;
        rec = rec->next;
    }
    if (rec == nullptr || rec->handle != *handlePtr) return;

    rec->flags &= ~AR_LOCATED;
    if (!(rec->flags & AR_MULTI_VOLUME)) {
        // A new archive that never received a member is removed again.
        uint8_t head[4];
        bool empty = false;
        if (os::SetFilePointer(rec->handle, 0, os::kFileBegin) != os::kInvalidPosition &&
            ReadBytes(rec->handle, head, 4) == 4) {
            empty = GetLe32(head) == format::kEndRecordSignature;
        }
        const uint32_t size = os::GetFileSize(rec->handle);
        if (size != os::kInvalidPosition && size <= format::kEndRecordSize) empty = true;
        // Only the file this handle made: another process may have put its archive under
        // the name since.
        const bool ours = os::NamesFile(os::OemToAnsi(rec->name), rec->handle);
        os::CloseHandle(rec->handle);
        if (empty && ours && (rec->flags & AR_CREATED)) DeleteOemFile(rec->name);
    } else {
        os::CloseHandle(rec->handle);
    }
    RemoveOpenName(rec->name);
    if (!rec->joinedName.empty()) {
        DeleteOemFile(rec->joinedName);
        RemoveOpenName(rec->joinedName);
    }
    if ((rec->flags & (AR_LISTED | AR_SALVAGED)) && !(rec->access & os::kGenericWrite)) {
        if (rec->listingHandle != kInvalidHandle) os::CloseHandle(rec->listingHandle);
        if (!rec->listingName.empty()) {
            DeleteOemFile(rec->listingName);
            RemoveOpenName(rec->listingName);
        }
    }
    (prev ? prev->next : list.head) = rec->next;
    delete rec;
    if (--list.count == 0) FreeBuffers();
}

OpenArchives::~OpenArchives() {
    // The library is being unloaded: close what the host left open, at most 255 archives.
    for (int i = 0; i < 255 && head != nullptr; ++i) {
        ArchiveHandle h = head->handle;
        CloseArchive(&h);
    }
}

}  // namespace

Result LinkArchive(ArchiveRecord* record) {
    auto& list = Archives();
    if (list.count == 0 && !AllocateBuffers()) return QV_E_MEMORY;
    record->next = list.head;
    list.head = record;
    ++list.count;
    (void)AddOpenName(record->name);  // cannot fail: the name is not empty
    return QV_OK;
}

uint16_t FlagOfType(uint16_t type) {
    switch (type) {
        case QV_TYPE_SPLIT12: return AR_SPLIT12;
        case QV_TYPE_SPANNED: return AR_SPANNED;
        case QV_TYPE_DIRVOLUME: return AR_DIRVOLUME;
        case QV_TYPE_LHA:
        case QV_TYPE_ARJ:
        case QV_TYPE_ZOO:
        case QV_TYPE_ARC: return AR_FOREIGN;
        case QV_TYPE_SQS: return AR_SQS;
        case QV_TYPE_SPLIT3: return AR_SPLIT3;
        case QV_TYPE_TAR: return AR_TAR;
        case QV_TYPE_GZIP: return AR_GZIP;
        case QV_TYPE_EXE: return AR_EXE;
        default: return 0;
    }
}

ArchiveRecord* FindArchive(FileHandle h) {
    for (ArchiveRecord* r = Archives().head; r != nullptr; r = r->next)
        if (r->handle == h) return r;
    return nullptr;
}

Result FindArchive(FileHandle h, ArchiveRecord** out) {
    *out = FindArchive(h);
    QV_CHECK(*out, QV_E_HANDLE);
    return QV_OK;
}

uint8_t* TransferBuffer(int which) { return Archives().buffers[which & 1].get(); }
uint16_t OpenArchiveCount() { return Archives().count; }
ArchiveRecord* FirstArchive() { return Archives().head; }

}  // namespace qv

QV_API void QV_CALL Qv4ZipClose(ArchiveHandle* handlePtr) {
    try {
        qv::CloseArchive(handlePtr);
    } catch (...) {
    }
}

QV_API uint32_t QV_CALL Qv4ZipPercent(int32_t total, int32_t remaining) {
    if (total < 1 || remaining >= total) return 0;
    if (remaining < 0) return 100;
    while (remaining > 21474836) {
        total >>= 1;
        remaining >>= 1;
    }
    if (total == 0) return 100;
    const int32_t pct = remaining * 100 / total;
    return static_cast<uint32_t>(100 - (pct > 100 ? 100 : pct));
}
