// memory_archive.cpp - Qv4ZipPtr: a memory buffer added as one member.
//
// The bytes are written to a file named as the member is to be, which is then added like any
// other file, so every option and update rule applies unchanged. The file is made in a
// directory of this call's own inside the temporary directory: a file of the same name that
// already sits in the temporary directory is never overwritten or deleted.
#include <algorithm>
#include <string>

#include "archive_handles.h"
#include "archive_writer.h"
#include "file_primitives.h"
#include "os.h"

namespace qv {
namespace {

// A private directory in the temporary directory and the one file written into it; both are
// removed when it goes. The directory's name is that of a unique temporary file (made
// exclusively, kept while the directory lives) with ".D" appended, so no other user of
// temporary names can come up with it.
class PrivateTempFile {
public:
    ~PrivateTempFile() {
        if (!file_.empty()) os::DeleteFile(file_);
        if (!directory_.empty()) os::RemoveDirectory(directory_);
        if (!reserved_.empty()) os::DeleteFile(reserved_);
    }

    Result Create(std::string_view ansiName, const uint8_t* bytes, uint32_t length) {
        const std::string temp = os::GetTempPath();
        if (temp.empty()) return QV_E_WRITE;
        reserved_ = os::GetTempFileName(temp, "QVT");
        if (reserved_.empty()) return QV_E_WRITE;
        const std::string directory = reserved_ + ".D";
        if (!os::CreateDirectory(directory)) return QV_E_WRITE;
        directory_ = directory;
        const std::string path = directory_ + "/" + std::string(ansiName);
        const FileHandle h = os::CreateFile(path, os::kGenericReadWrite, os::kShareNone,
                                            os::kCreateNew, os::kAttrArchive | os::kFlagRandomAccess);
        if (h == kInvalidHandle) return QV_E_WRITE;
        file_ = path;
        Result result;
        for (uint32_t done = 0; done < length && result.ok();) {
            const uint32_t piece = std::min(length - done, kTransferBufferSize);
            if (WriteBytes(h, bytes + done, piece) != 0) result = QV_E_WRITE;
            done += piece;
        }
        if (!os::CloseHandle(h) && result.ok()) result = QV_E_WRITE;
        return result;
    }

    const std::string& path() const { return file_; }

private:
    std::string reserved_;
    std::string directory_;
    std::string file_;
};

Result ZipBuffer(ArchiveHandle* handlePtr, const void* buffer, int32_t length,
                 const char* memberName, const char* options) {
    if (!memberName || !*memberName) return QV_E_BAD_NAME;
    const std::string_view name(memberName);
    // The member is one file of the private directory: a directory part would lie outside
    // it (or climb out of it with ".."), and is refused as a file that cannot be made there.
    if (name.find_first_of("\\/:") != std::string_view::npos || name == "." || name == "..")
        return QV_E_WRITE;
    const uint32_t count = length > 0 ? static_cast<uint32_t>(length) : 0;
    if (count != 0 && buffer == nullptr) return QV_E_BAD_NAME;
    PrivateTempFile file;
    QV_TRY(file.Create(name, static_cast<const uint8_t*>(buffer),
                       count));
    // Quoted, so blanks in the temporary directory's path do not split the specification.
    const std::string spec = "\"" + file.path() + "\"";
    return ZipFiles(handlePtr, spec.c_str(), nullptr, options);
}

}  // namespace
}  // namespace qv

QV_API ResultCode QV_CALL Qv4ZipPtr(ArchiveHandle* handlePtr, const void* buffer, int32_t length,
                                    const char* memberName, const char* options) {
    return qv::Guarded(
        [&]() { return qv::ZipBuffer(handlePtr, buffer, length, memberName, options); });
}
