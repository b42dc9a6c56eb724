// memory_archive.cpp - Qv4ZipPtr: a memory buffer added as one member.
//
// The bytes are written to a file named as the member is to be, which is then added like any
// other file, so every option and update rule applies unchanged. The file is made in a
// directory of this call's own inside the temporary directory: a file of the same name that
// already sits in the temporary directory is never overwritten or deleted.
#include <algorithm>
#include <string>
#include <vector>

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
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) os::RemoveDirectory(*it);
        if (!reserved_.empty()) os::DeleteFile(reserved_);
    }

    // folders: the member's directory, one name per level; name: its file name.
    Result Create(const std::vector<std::string>& folders, std::string_view name,
                  const uint8_t* bytes, uint32_t length) {
        const std::string temp = os::GetTempPath();
        QV_CHECK(!temp.empty(), QV_E_WRITE);
        reserved_ = os::GetTempFileName(temp, "QVT");
        QV_CHECK(!reserved_.empty(), QV_E_WRITE);
        std::string directory = reserved_ + ".D";
        QV_CHECK(os::CreateDirectory(directory), QV_E_WRITE);
        folders_.push_back(directory);
        for (const std::string& folder : folders) {
            directory += "/" + folder;
            QV_CHECK(os::CreateDirectory(directory), QV_E_WRITE);
            folders_.push_back(directory);
        }
        const std::string path = directory + "/" + std::string(name);
        const FileHandle h = os::CreateFile(path, os::kGenericReadWrite, os::kShareNone,
                                            os::kCreateNew, os::kAttrArchive | os::kFlagRandomAccess);
        QV_CHECK(h != kInvalidHandle, QV_E_WRITE);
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
    std::vector<std::string> folders_;  // the private directory first
    std::string file_;
};

// Splits a member name into its folders and its file name: false for a name that would not
// stay inside the private directory or names no file (absolute, with a drive, "." or "..",
// an empty part, a trailing separator).
bool SplitMemberName(std::string_view name, std::vector<std::string>* folders, std::string* file) {
    if (name.find(':') != std::string_view::npos) return false;
    size_t start = 0;
    for (;;) {
        const size_t end = name.find_first_of("\\/", start);
        const std::string_view part =
            name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string_view::npos) {
            *file = std::string(part);
            return true;
        }
        folders->emplace_back(part);
        start = end + 1;
    }
}

Result ZipBuffer(ArchiveHandle* handlePtr, const void* buffer, int32_t length,
                 const char* memberName, const char* options) {
    if (!memberName || !*memberName) return QV_E_BAD_NAME;
    // The member is one file of the private directory, in subfolders for its directory part:
    // a name that would lie outside it (or climb out of it with "..") is refused as a file
    // that cannot be made there.
    std::vector<std::string> folders;
    std::string name;
    if (!SplitMemberName(memberName, &folders, &name)) return QV_E_WRITE;
    const uint32_t count = length > 0 ? static_cast<uint32_t>(length) : 0;
    if (count != 0 && buffer == nullptr) return QV_E_BAD_NAME;
    PrivateTempFile file;
    QV_TRY(file.Create(folders, name, static_cast<const uint8_t*>(buffer), count));
    // Quoted, so blanks in the temporary directory's path do not split the specification.
    const std::string spec = "\"" + file.path() + "\"";
    // Stored under the host's directory, whichever directory options the call has.
    std::string directory;
    for (const std::string& folder : folders) directory += folder + "\\";
    return ZipFiles(handlePtr, spec.c_str(), nullptr, options, directory);
}

}  // namespace
}  // namespace qv

QV_API ResultCode QV_CALL Qv4ZipPtr(ArchiveHandle* handlePtr, const void* buffer, int32_t length,
                                    const char* memberName, const char* options) {
    return qv::Guarded(
        [&]() { return qv::ZipBuffer(handlePtr, buffer, length, memberName, options); });
}
