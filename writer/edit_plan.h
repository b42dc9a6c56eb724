// edit_plan.h - what an archiving call does with each existing member and each file.
//
// The plan is worked out before anything is written, from the members the archive holds, the
// file list and the option flags, so the rules of update, freshen and volume labels live in
// one pure function that can be checked as a table. Its steps come in the order of the new
// archive: the existing members in directory order (each kept, replaced by its file, or
// dropped), then the files that are not yet members, then the volume label.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_list.h"

namespace qv {

// What the plan needs to know of an existing member.
struct PlannedMember {
    std::string name;          // the name files are looked up by (OEM; the long name with long names)
    uint16_t date = 0;         // DOS date and time of the member
    uint16_t time = 0;
    uint32_t externalAttributes = 0;
    // The same name as hosts read it (ANSI, MemberNameAnsi); when given, files are looked up
    // by it, so a member stored in UTF-8 finds its file.
    std::string nameAnsi = {};
};

enum class EditAction : uint8_t {
    Keep,      // copy the existing member unchanged
    Replace,   // encode the entry's file under the member's name
    Drop,      // leave the member out (an old volume label)
    Add,       // encode the entry's file as a new member
    AddLabel,  // a member named by the drive's volume label
};

struct EditStep {
    EditAction action = EditAction::Keep;
    uint32_t member = 0;             // index into the members (Keep, Replace, Drop)
    uint32_t entry = kNoFileEntry;   // index into the file list (Replace, Add; Keep when found)
};

// DOS attribute bit of a volume-label entry.
inline constexpr uint32_t kVolumeLabelAttribute = 0x08;

// The steps for members, list and ZIPOPT_* flags. addLabel: ZIPOPT_VOLUME_LABEL was given and
// the drive has a label to store. With ZIPOPT_VOLUME_LABEL every old label entry is dropped.
// A file replaces its member unless ZIPOPT_UPDATE or ZIPOPT_FRESHEN is set and the member is
// not older than the file; files that are no member are added unless ZIPOPT_FRESHEN is set.
std::vector<EditStep> PlanEdit(const std::vector<PlannedMember>& members, const FileList& list,
                               uint32_t flags, bool addLabel);

}  // namespace qv
