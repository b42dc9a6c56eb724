// volume_layout.h - the members of a new multi-volume set, placed onto its volumes.
//
// The staged archive writes each member of a set made by Qv4ZipCreateMV at the end of its
// body file as for any archive; a VolumeWriter, its placement, then moves the member onto
// the volumes, splitting it wherever a volume is full, and at the end writes the directory in
// the place the set's layout gives it:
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
#include "staged_archive.h"

namespace qv {

// True for a record the writer fills through a VolumeWriter.
inline bool WritesVolumes(const ArchiveRecord& record) {
    return (record.flags & AR_MULTI_VOLUME) != 0;
}

// True for a set made by Qv4ZipCreateMV (any type): the writer may write it although an
// archive of that kind opened by name could not be changed.
bool IsCreatedSet(const ArchiveRecord& record);

// Bytes the directory of these members will take: each central record with its stored name
// and extra field exactly as the encoder will make them (long-name blocks and version blocks
// included), so the room reserved for it on the first volume always holds it.
Result DirectoryRoom(const std::vector<MemberSource>& sources, const EncodeOptions& options,
                     uint64_t* room);

class VolumeWriter final : public MemberPlacement {
public:
    // record is the set's open record; *hostHandle the host's copy of its handle, kept equal
    // to the record's as volumes change.
    VolumeWriter(ArchiveRecord& record, ArchiveHandle* hostHandle, bool versionInfo)
        : record_(record), hostHandle_(hostHandle), versionInfo_(versionInfo) {}

    // The start of the first volume: the spanning marker (spanned sets) or the index header's
    // place (split sets), -10 without room for it; then, for split and directory-first sets,
    // room for the directory, -21 without room for it.
    Result Start(const DirectoryRoomFn& directoryRoom) override;

    // Moves the member at the end of body onto the volumes and takes it out of the body. A
    // local header never starts in the last 29 bytes of a spanned disk; the record receives
    // the volume and offset where the header landed.
    Result Place(FileHandle body, uint32_t start, CentralRecord* record) override;

    // Writes the directory and ends the set: -10 when the last volume and the one after it
    // have no room for what the layout puts there.
    Result Finish(std::string_view directory, uint32_t memberCount) override;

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
