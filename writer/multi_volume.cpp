#include "multi_volume.h"

#include <memory>
#include <new>
#include <string>

#include "file_primitives.h"
#include "os.h"
#include "volume_change.h"

namespace qv {
namespace {

// The record flag of each type a set can be made of; 0 for the others.
uint16_t SetFlagOfType(uint32_t type) {
    switch (static_cast<uint16_t>(type)) {  // a 16-bit argument in a 32-bit slot
        case QV_TYPE_SPLIT12:
            return AR_SPLIT12;
        case QV_TYPE_SPANNED:
            return AR_SPANNED;
        case QV_TYPE_DIRVOLUME:
            return AR_DIRVOLUME;
        case QV_TYPE_SPLIT3:
            return AR_SPLIT3;
        default:
            return 0;
    }
}

// The name of the first volume: split sets and type 10 end in ".001" whatever extension was
// given; the others get ".ZIP" when they have none.
std::string FirstVolumeName(std::string oemName, bool numbered) {
    if (!HasExtension(oemName)) return oemName + (numbered ? ".001" : ".ZIP");
    if (numbered) oemName.replace(oemName.rfind('.'), std::string::npos, ".001");
    return oemName;
}

// The first volume's file while the set is being made: deleted again unless kept.
class NewVolumeFile {
public:
    ~NewVolumeFile() {
        if (handle != kInvalidHandle) {
            os::CloseHandle(handle);
            DeleteOemFile(name);
        }
    }
    void Keep() { handle = kInvalidHandle; }
    std::string name;
    FileHandle handle = kInvalidHandle;
};

}  // namespace

Result CreateMultiVolume(const char* archiveName, uint32_t type, uint32_t firstSize,
                         uint32_t laterSize, ArchiveHandle* handleOut) {
    *handleOut = QV_NO_HANDLE;
    QV_CHECK(archiveName != nullptr, QV_E_BAD_NAME);
    std::string_view ansi(archiveName);
    QV_CHECK(ansi.find_first_of("?*") == std::string_view::npos, QV_E_BAD_NAME);
    size_t start = 0;
    while (start < ansi.size() && static_cast<uint8_t>(ansi[start]) >= 1 &&
           static_cast<uint8_t>(ansi[start]) <= 32)
        ++start;
    QV_CHECK(start < ansi.size(), QV_E_BAD_NAME);
    const uint16_t kind = SetFlagOfType(type);
    QV_CHECK(kind != 0, QV_E_NOT_ARCHIVE);

    const bool numbered = (kind & (AR_SPLIT12 | AR_SPLIT3)) != 0;
    const bool labelled = (kind & (AR_SPANNED | AR_DIRVOLUME)) != 0;
    NewVolumeFile file;
    file.name = FirstVolumeName(os::AnsiToOem(ansi.substr(start)), numbered);
    const std::string root = VolumeRootOf(file.name);
    if (labelled)
        QV_CHECK(os::Volumes().DriveType(os::OemToAnsi(root)) == os::kDriveRemovable,
                 QV_E_NOT_REMOVABLE);

    file.handle = CreateOemFile(file.name, os::kGenericReadWrite, os::kShareNone, os::kCreateAlways,
                                os::kAttrArchive | os::kFlagRandomAccess);
    QV_CHECK(file.handle != kInvalidHandle, QV_E_FILE);
    // FreeSpace counts a drive larger than 4 GiB as 4 GiB less one byte: capacities are
    // 32-bit and never wrap.
    const uint32_t capacity = firstSize != 0 ? firstSize : FreeSpace(file.name);
    QV_CHECK(capacity != 0, QV_E_WRITE);
    if (labelled) QV_TRY(SetLabel(root, SpannedVolumeLabel(1)));

    auto record = std::unique_ptr<ArchiveRecord>(new (std::nothrow) ArchiveRecord);
    QV_CHECK(record != nullptr, QV_E_MEMORY);
    record->name = file.name;
    record->access = os::kGenericReadWrite;
    record->shareMode = os::kShareNone;
    record->handle = file.handle;
    record->flags = static_cast<uint16_t>(kind | AR_CREATED);
    record->diskNumber = 1;
    record->volumeSize = firstSize;
    record->volumeParam = laterSize;
    record->volumeCapacity = capacity;
    QV_TRY(LinkArchive(record.get()));
    record.release();
    *handleOut = file.handle;
    file.Keep();
    return QV_OK;
}

}  // namespace qv

QV_API ResultCode QV_CALL Qv4ZipCreateMV(const char* archiveName, uint32_t type, uint32_t firstSize,
                                         uint32_t laterSize, ArchiveHandle* handleOut) {
    ArchiveHandle ignored;
    ArchiveHandle* out = handleOut ? handleOut : &ignored;
    *out = QV_NO_HANDLE;
    return qv::Guarded(
        [&]() { return qv::CreateMultiVolume(archiveName, type, firstSize, laterSize, out); });
}
