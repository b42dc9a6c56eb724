#include "member_bounds.h"

#include <algorithm>
#include <vector>

#include "directory_enumeration.h"
#include "directory_locator.h"
#include "format_facts.h"
#include "os.h"
#include "zip_records.h"

namespace qv {
namespace {

// A data descriptor holds the CRC and both sizes; its signature is optional, so 12 bytes is
// the least it takes.
constexpr uint64_t kShortestDescriptor = 12;

// The bytes one member takes on the volume it starts on: [start, end).
struct Span {
    uint16_t disk;
    uint64_t start;
    uint64_t end;
};

// Where a member's data ends: local header, name, extra field, data, descriptor.
uint64_t MemberEnd(const CentralRecord& central, uint16_t nameLength, uint16_t extraLength) {
    uint64_t end = central.localHeaderOffset64 + format::kLocalHeaderSize + nameLength +
                   extraLength + central.compressedSize64;
    if (central.flags & format::kFlagDataDescriptor) end += kShortestDescriptor;
    return end;
}

}  // namespace

Result CheckMembersApart(ArchiveRecord& archive) {
    constexpr uint16_t kGathered = AR_SPANNED | AR_SPLIT12 | AR_DIRVOLUME;
    const bool gathered = (archive.flags & kGathered) != 0;
    if (!gathered && (archive.flags & (AR_LISTED | AR_SQS))) return QV_OK;

    std::vector<Span> spans;
    // In a plain archive the directory, up to the end of the end record, is nobody's data.
    const bool plainDirectory = !gathered && archive.endOffset >= archive.dirOffset;
    const uint64_t directoryStart = archive.dirOffset;
    const uint64_t directoryEnd = archive.endOffset + format::kEndRecordSize;
    const uint64_t fileSize = plainDirectory ? os::GetFileSize64(archive.handle) : 0;

    const FileHandle directory = DirectoryFile(archive);
    uint64_t position = archive.dirOffset;
    for (;;) {
        CentralEntry entry;
        const Result read = ReadCentralEntry(directory, &position, &entry);
        // A directory that cannot be read to its end is reported by the reader that meets the
        // fault; the members before it are still compared.
        if (!read.ok()) break;
        const CentralRecord& central = entry.record;
        uint16_t nameLength = central.nameLength, extraLength = 0;
        if (!gathered) {
            // The local header tells how far the member really runs (its extra field often
            // differs from the central one). One that cannot be read is left to extraction,
            // which reports it; its span is then the least the central record implies.
            LocalHeader local;
            if (SeekTo(archive.handle, central.localHeaderOffset64) &&
                ReadLocalHeader(archive.handle, &local).ok() &&
                local.signature == format::kLocalHeaderSignature) {
                nameLength = local.nameLength;
                extraLength = local.extraLength;
            }
        }
        const Span span{gathered ? central.diskStart : uint16_t{0}, central.localHeaderOffset64,
                        MemberEnd(central, nameLength, extraLength)};
        if (plainDirectory) {
            // A record pointing into the directory is refused, and so is data running into
            // it. Data claimed past the end of the file is a member cut short rather: it is
            // reported when extraction reads that far.
            const bool into = span.start >= directoryStart && span.start < directoryEnd;
            const bool over =
                span.start < directoryStart && span.end > directoryStart && span.end <= fileSize;
            if (into || over) return QV_E_NO_DIRECTORY;
        }
        spans.push_back(span);
    }

    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.disk != b.disk ? a.disk < b.disk : a.start < b.start;
    });
    for (size_t i = 1; i < spans.size(); ++i) {
        // Sorted by start: a span overlaps another exactly when it starts before the one in
        // front of it ends.
        if (spans[i].disk == spans[i - 1].disk && spans[i].start < spans[i - 1].end)
            return QV_E_NO_DIRECTORY;
    }
    return QV_OK;
}

}  // namespace qv
