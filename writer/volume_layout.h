// volume_layout.h - writing a new archive straight onto the volumes of a multi-volume set.
//
// The writer encodes each member into its body file as for any archive; for a set made by
// Qv4ZipCreateMV a VolumeWriter then moves the member from the body file onto the volumes,
// splitting it wherever a volume is full, and at the end writes the directory in the place
// the set's layout gives it:
//   spanned sets      the spanning marker first; the directory and end record on the last disk;
//   directory-first   room for the directory at the start of the first disk, filled at the
//                     end; a filler and end record on the last disk;
//   split sets        room for the index at the start of the first file, filled at the end.
// Volumes are written directly: after a failure the set is incomplete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive_handles.h"
#include "member_encoder.h"
#include "result.h"

namespace qv {

// The layouts written onto several volumes (a set of type 10 is one ordinary archive).
inline constexpr uint16_t kVolumeKinds = AR_SPANNED | AR_SPLIT12 | AR_DIRVOLUME;

// True for a record the writer fills through a VolumeWriter.
inline bool WritesVolumes(const ArchiveRecord& record) {
    return (record.flags & kVolumeKinds) != 0;
}

// True for a set made by Qv4ZipCreateMV (any type): the writer may write it although an
// archive of that kind opened by name could not be changed.
bool IsCreatedSet(const ArchiveRecord& record);

// Where the writer keeps its body and directory files for record, as a name whose folder is
// used: beside an ordinary archive (the body is renamed over it), in the temporary folder for
// a set on volumes (so the staging files take no room on the disks).
std::string StagingPlace(const ArchiveRecord& record);

// Bytes the directory of these members will take: each central record with its stored name
// and extra field exactly as the encoder will make them (long-name blocks and version blocks
// included), so the room reserved for it on the first volume always holds it.
Result DirectoryRoom(const std::vector<MemberSource>& sources, const EncodeOptions& options,
                     uint64_t* room);

class VolumeWriter {
public:
    // record is the set's open record; *hostHandle the host's copy of its handle, kept equal
    // to the record's as volumes change.
    VolumeWriter(ArchiveRecord& record, ArchiveHandle* hostHandle, bool versionInfo)
        : record_(record), hostHandle_(hostHandle), versionInfo_(versionInfo) {}

    // The start of the first volume: the spanning marker (spanned sets) or the index header's
    // place (split sets), -10 without room for it; then, for split and directory-first sets,
    // directoryRoom bytes for the directory, -21 without room for them.
    Result Start(uint64_t directoryRoom);

    // Moves the member just encoded (its local header at offset 0 of body, its central record
    // the last one of directory) onto the volumes and empties the body file. A local header
    // never starts in the last 29 bytes of a spanned disk; the central record is rewritten
    // with the volume and offset where the header landed.
    Result Place(FileHandle body, FileHandle directory, const EncodedMember& member);

    // Writes the directory and ends the set: -10 when the last volume and the one after it
    // have no room for what the layout puts there.
    Result Finish(FileHandle directory, uint32_t memberCount);

private:
    Result Write(const void* data, uint32_t size);
    Result CopyOnto(FileHandle source, uint32_t size);
    Result NextVolume();
    Result FirstVolumeAgain();
    void FollowHandle(const std::string& oldName);

    ArchiveRecord& record_;
    ArchiveHandle* hostHandle_;
    bool versionInfo_;
    uint32_t directoryStart_ = 0;  // where the reserved room begins on the first volume
    uint64_t directoryRoom_ = 0;
};

}  // namespace qv
