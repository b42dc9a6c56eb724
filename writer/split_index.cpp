/*
 * Builds a split set's index on its first volume from the writer's central directory. A 12-byte
 * header goes at offset 0; each re-encoded record fills the next fixed-size slot behind it, and
 * its name and extra field go to a second area that starts after all slots. Both areas advance
 * together, one record at a time.
 */
#include "split_index.h"

#include <cstring>
#include <string>

#include "format_facts.h"
#include "zip_records.h"

namespace qv {
namespace {

// Every write seeks first because slot and name writes alternate; a failed seek or write both give
// QV_E_WRITE.
Result WriteAt(FileHandle file, uint32_t offset, const void* data, uint32_t size) {
    QV_CHECK(SeekTo(file, offset), QV_E_WRITE);
    QV_CHECK(WriteBytes(file, data, size) == 0, QV_E_WRITE);
    return QV_OK;
}

}  // namespace

Result WriteSplitIndex(FileHandle volume, std::string_view directory, uint16_t count,
                       uint16_t volumes, bool versionInfo) {
    uint8_t header[kSplitIndexHeaderSize];
    std::memcpy(header, format::kSplitMagic, 4);
    PutLe16(header + 4, versionInfo ? 2 : 1);
    PutLe16(header + 6, count);
    PutLe16(header + 8, volumes);
    PutLe16(header + 10, kSplitIndexHeaderSize);
    QV_TRY(WriteAt(volume, 0, header, sizeof header));

    const auto* bytes = reinterpret_cast<const uint8_t*>(directory.data());
    size_t at = 0;
    uint32_t slot = kSplitIndexHeaderSize;
    // With 46-byte entries, three records put the first name at 12 + 138 = 150.
    uint32_t nameArea = kSplitIndexHeaderSize + uint32_t{count} * format::kCentralHeaderSize;
    std::string variable;
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t fixed[format::kCentralHeaderSize];
        // at never passes the size, so this subtraction cannot wrap; a short directory stops with
        // QV_E_EOF before decoding.
        QV_CHECK(directory.size() - at >= sizeof fixed, QV_E_EOF);
        CentralRecord record = DecodeCentralRecord(bytes + at);
        at += sizeof fixed;
        QV_CHECK(directory.size() - at >= record.VariableLength(), QV_E_EOF);
        variable.assign(directory.data() + at, record.VariableLength());
        at += record.VariableLength();
        // The index keeps names and extra fields only; members written here have no comment.
        variable.resize(uint32_t{record.nameLength} + record.extraLength);
        record.commentLength = 0;
        ++record.diskStart;  // volumes are counted from 1 in the index
        EncodeCentralRecord(record, fixed);
        // The index's own signature for its records: "QV" 01 02.
        fixed[0] = 'Q';
        fixed[1] = 'V';
        QV_TRY(WriteAt(volume, slot, fixed, sizeof fixed));
        QV_TRY(WriteAt(volume, nameArea, variable.data(), static_cast<uint32_t>(variable.size())));
        slot += format::kCentralHeaderSize;
        nameArea += static_cast<uint32_t>(variable.size());
    }
    return QV_OK;
}

}  // namespace qv
