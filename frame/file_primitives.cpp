/*
 * Implements the file helpers the archive code relies on: name comparison through ANSI upper case,
 * temporary files entered on the open-name list, volume labels, buffered copies that honour cancel
 * requests, and attribute masks.
 */
#include "file_primitives.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "open_names.h"
#include "status_reporting.h"

namespace qv {

// Both names go to ANSI and upper case first; when one is a prefix of the other the shorter
// compares smaller, so "AB" against "ABC" gives -1.
int CompareNames(std::string_view a, std::string_view b) {
    const std::string ua = os::CharUpper(os::OemToAnsi(a));
    const std::string ub = os::CharUpper(os::OemToAnsi(b));
    const size_t n = std::min(ua.size(), ub.size());
    for (size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<uint8_t>(ua[i]), cb = static_cast<uint8_t>(ub[i]);
        if (ca != cb) return ca > cb ? 1 : -1;
    }
    return ua.size() == ub.size() ? 0 : ua.size() > ub.size() ? 1 : -1;
}

std::string MakeTempName() {
    const std::string dir = os::GetTempPath();
    if (dir.empty()) return {};
    const std::string ansi = os::GetTempFileName(dir, "QVT");
    if (ansi.empty()) return {};
    std::string oem = os::AnsiToOem(ansi);
    // When this yields true, the temporary file just created is deleted, and the empty name tells
    // the caller it failed.
    if (AddOpenName(oem)) {
        os::DeleteFile(ansi);
        return {};
    }
    return oem;
}

std::string VolumeLabel(std::string_view rootPath) {
    std::string label;
    if (!os::Volumes().GetLabel(os::OemToAnsi(rootPath), &label)) return {};
    return os::AnsiToOem(label);
}

Result CopyLong(FileHandle source, FileHandle destination, uint64_t count) {
    constexpr uint64_t kPiece = 0x40000000;  // 1 GiB: CopyBytes takes a signed count
    while (count > 0) {
        // Counts are split into pieces of at most 1 GiB: 3.5 GiB makes four calls, the last one of
        // 0.5 GiB.
        const uint64_t piece = std::min(count, kPiece);
        QV_TRY(CopyBytes(source, destination, static_cast<int32_t>(piece)));
        count -= piece;
    }
    return QV_OK;
}

Result CopyBytes(FileHandle source, FileHandle destination, int32_t count) {
    QV_CHECK(source != kInvalidHandle && destination != kInvalidHandle, QV_E_FILE);
    if (count < 1) return QV_OK;
    // Take the largest transfer buffer the system gives, up to 512 KiB.
    std::unique_ptr<uint8_t[]> buffer;
    uint32_t size = 524288;
    // Halves from 512 KiB until an allocation succeeds; size then stays the chunk length for the
    // loop.
    for (; size >= 1; size /= 2) {
        buffer.reset(new (std::nothrow) uint8_t[size]);
        if (buffer) break;
    }
    QV_CHECK(buffer, QV_E_MEMORY);
    Result result;
    uint32_t remaining = static_cast<uint32_t>(count);
    while (remaining > 0 && result.ok()) {
        if (CancelPending()) break;
        const uint32_t chunk = std::min(remaining, size);
        // A short read ends the copy with QV_E_EOF.
        if (ReadBytes(source, buffer.get(), chunk) != chunk) {
            result = QV_E_EOF;
        } else if (Result written = WriteBytes(destination, buffer.get(), chunk); !written.ok()) {
            result = written;
        } else {
            remaining -= chunk;
        }
        PumpMessages();
    }
    // A pending cancel returns QV_E_CANCELLED in place of any read or write error.
    QV_CHECK(!ConsumeCancel(), QV_E_CANCELLED);
    return result;
}

uint32_t AttributeMask(uint8_t optionBits) {
    // All bits start out kept, and each option bit clears one attribute: 0x0A clears read-only and
    // hidden.
    uint32_t mask = 0xFFFFFFFFu;
    if (optionBits & 0x08) mask &= ~os::kAttrReadOnly;
    if (optionBits & 0x02) mask &= ~os::kAttrHidden;
    if (optionBits & 0x04) mask &= ~os::kAttrSystem;
    if (optionBits & 0x10) mask &= ~os::kAttrNormal;
    return mask;
}

}  // namespace qv
