#include "member_bounds.h"

#include <algorithm>
#include <vector>

#include "directory_enumeration.h"
#include "directory_locator.h"
#include "file_io.h"
#include "format_facts.h"
#include "os.h"
#include "zip_records.h"

namespace qv {
namespace {

// A data descriptor holds the CRC and both sizes, 4 bytes each (8-byte sizes for a Zip64
// member), after an optional signature: 12, 16, 20 or 24 bytes.
constexpr uint64_t kShortestDescriptor = 12;
constexpr uint64_t kDescriptorSignatureSize = 4;
constexpr uint64_t kZip64DescriptorExtra = 8;

// The most bytes one read of local headers takes: headers that lie within this of each other
// come in one read, and nothing between headers further apart is read.
constexpr uint32_t kHeaderBatch = 256 * 1024;

// The bytes one member takes on the volume it starts on: [start, end). Until its local
// header is read, end is the least the central record implies (the central name, no extra
// field) and tail what follows the local name and extra field (the data, and for members of
// multi-volume sets the shortest descriptor the central flags announce). zip64: the sizes
// are 64-bit, so a descriptor would carry 8-byte sizes.
struct Span {
    uint16_t disk;
    uint64_t start;
    uint64_t end;
    uint64_t tail;
    bool zip64;
};

// Local headers read in offset order: a header that lies within the bytes of the last read
// costs nothing, and one read takes every header that follows within kHeaderBatch. Nothing
// writes the archive while the check runs.
class HeaderReader {
public:
    HeaderReader(FileHandle file, const std::vector<Span>& spans) : file_(file), spans_(spans) {}

    // The local header of spans_[i] (spans_ sorted by start); false when it cannot be read.
    bool Header(size_t i, LocalHeader* local) {
        const uint64_t at = spans_[i].start;
        if (at < start_ || at + format::kLocalHeaderSize > start_ + filled_) {
            // Up to the last header within a batch of this one, and no byte further.
            uint64_t last = at;
            for (size_t j = i + 1; j < spans_.size() &&
                                   spans_[j].start + format::kLocalHeaderSize - at <= kHeaderBatch;
                 ++j)
                last = spans_[j].start;
            const uint64_t count = last + format::kLocalHeaderSize - at;
            if (buffer_.size() < count) buffer_.resize(count);
            start_ = at;
            filled_ = SeekTo(file_, at)
                          ? ReadBytes(file_, buffer_.data(), static_cast<uint32_t>(count))
                          : 0;
            if (format::kLocalHeaderSize > filled_) return false;
        }
        const uint8_t* bytes = buffer_.data() + (at - start_);
        *local = DecodeLocalHeader(bytes);
        return true;
    }

    // The four bytes at offset, from the last read when it holds them (a descriptor usually
    // lies just before the next header); false when the file has no four bytes there.
    bool Word(uint64_t offset, uint32_t* word) {
        uint8_t bytes[4];
        if (offset >= start_ && offset + 4 <= start_ + filled_) {
            *word = GetLe32(buffer_.data() + (offset - start_));
            return true;
        }
        if (!SeekTo(file_, offset) || ReadBytes(file_, bytes, 4) != 4) return false;
        *word = GetLe32(bytes);
        return true;
    }

private:
    FileHandle file_;
    const std::vector<Span>& spans_;
    std::vector<uint8_t> buffer_;
    uint64_t start_ = 0;
    uint64_t filled_ = 0;
};

}  // namespace

Result CheckMembersApart(ArchiveRecord& archive) {
    const bool gathered = (archive.flags & AR_MULTI_VOLUME) != 0;
    if (!gathered && (archive.flags & (AR_LISTED | AR_SQS))) return QV_OK;

    // The directory first, through read-ahead: each member's span as its central record
    // implies it.
    std::vector<Span> spans;
    const FileHandle directory = DirectoryFile(archive);
    DirectoryReader records;
    uint64_t position = archive.dirOffset;
    for (;;) {
        CentralEntry entry;
        // A directory that cannot be read to its end is reported by the reader that meets the
        // fault; the members before it are still compared.
        if (!records.Read(directory, &position, &entry).ok()) break;
        const CentralRecord& central = entry.record;
        uint64_t tail = central.compressedSize64;
        // Only the local header of a plain archive tells whether a descriptor follows (the
        // central flags of some writers announce one that is not there); a volume's member
        // is taken as its central record says.
        if (gathered && (central.flags & format::kFlagDataDescriptor)) tail += kShortestDescriptor;
        const uint64_t start = central.localHeaderOffset64;
        const bool zip64 = central.compressedSize64 >= format::kZip64Marker32 ||
                           central.uncompressedSize64 >= format::kZip64Marker32;
        spans.push_back(Span{gathered ? central.diskStart : uint16_t{0}, start,
                             start + format::kLocalHeaderSize + central.nameLength + tail, tail,
                             zip64});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.disk != b.disk ? a.disk < b.disk : a.start < b.start;
    });

    if (!gathered) {
        // The local headers tell how far the members really run (a local extra field often
        // differs from the central one); they are read in the order they lie in the file.
        // One that cannot be read is left to extraction, which reports it; its span stays the
        // least the central record implies.
        HeaderReader headers(archive.handle, spans);
        for (size_t i = 0; i < spans.size(); ++i) {
            LocalHeader local;
            if (!headers.Header(i, &local) || local.signature != format::kLocalHeaderSignature)
                continue;
            Span& span = spans[i];
            span.end = span.start + format::kLocalHeaderSize + local.nameLength +
                       local.extraLength + span.tail;
            // A descriptor counts only where the local header says one follows, and only as
            // long as its form must be: with its signature when that stands behind the data,
            // with 8-byte sizes when the sizes need them (a writer may use them for smaller
            // members too, but need not).
            if (local.flags & format::kFlagDataDescriptor) {
                uint32_t word = 0;
                const bool signed_ = headers.Word(span.end, &word) &&
                                     word == format::kSpanningMarker;
                span.end += kShortestDescriptor + (signed_ ? kDescriptorSignatureSize : 0) +
                            (span.zip64 ? kZip64DescriptorExtra : 0);
            }
        }
        // In a plain archive the directory, up to the end of the end record, is nobody's
        // data. A record pointing into the directory is refused, and so is data running into
        // it. Data claimed past the end of the file is a member cut short rather: it is
        // reported when extraction reads that far.
        // A salvaged archive has no directory in the file (its records are in a listing).
        if (archive.endOffset >= archive.dirOffset && !(archive.flags & AR_SALVAGED)) {
            const uint64_t directoryStart = archive.dirOffset;
            const uint64_t directoryEnd = archive.endOffset + format::kEndRecordSize;
            const uint64_t fileSize = os::GetFileSize64(archive.handle);
            for (const Span& span : spans) {
                const bool into = span.start >= directoryStart && span.start < directoryEnd;
                const bool over = span.start < directoryStart && span.end > directoryStart &&
                                  span.end <= fileSize;
                if (into || over) return QV_E_NO_DIRECTORY;
            }
        }
    }

    for (size_t i = 1; i < spans.size(); ++i) {
        // Sorted by start: a span overlaps another exactly when it starts before the one in
        // front of it ends.
        if (spans[i].disk == spans[i - 1].disk && spans[i].start < spans[i - 1].end)
            return QV_E_NO_DIRECTORY;
    }
    return QV_OK;
}

}  // namespace qv
