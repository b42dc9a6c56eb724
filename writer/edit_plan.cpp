/*
 * Turns the archive's members and the file list into an ordered list of steps without touching any
 * file. Each existing member gives one step in directory order, then come Add steps for files no
 * member claimed (skipped under freshen), then an optional AddLabel step. MemberIsOlder decides
 * Replace or Keep when update or freshen is set.
 */
#include "edit_plan.h"

#include "option_parser.h"

namespace qv {
namespace {

// True when the member was written before the file was last changed (DOS date, then time).
bool MemberIsOlder(const PlannedMember& member, const FileEntry& file) {
    // Dates decide first; on equal dates the times decide, so equal date and time counts as not
    // older and the member is kept.
    if (member.date != file.dosDate) return member.date < file.dosDate;
    return member.time < file.dosTime;
}

}  // namespace

std::vector<EditStep> PlanEdit(const std::vector<PlannedMember>& members, const FileList& list,
                               uint32_t flags, bool addLabel) {
    const bool conditional = (flags & (ZIPOPT_FRESHEN | ZIPOPT_UPDATE)) != 0;
    std::vector<EditStep> steps;
    steps.reserve(members.size() + list.size() + 1);
    // Entries an existing member has taken (replaced or kept) are not added again.
    std::vector<bool> taken(list.size(), false);
    for (uint32_t i = 0; i < members.size(); ++i) {
        const PlannedMember& m = members[i];
        EditStep step;
        step.member = i;
        // A label is dropped before any lookup, so a file of its name is never marked taken and is
        // added anew.
        if ((flags & ZIPOPT_VOLUME_LABEL) && (m.externalAttributes & kVolumeLabelAttribute)) {
            step.action = EditAction::Drop;
            steps.push_back(step);
            continue;
        }
        uint32_t entry = kNoFileEntry;
        const bool found = m.nameAnsi.empty() ? FindFileEntry(list, m.name, &entry)
                                              : FindFileEntryAnsi(list, m.nameAnsi, &entry);
        if (found) {
            step.entry = entry;
            // Marked even when kept, so a file that is not newer is not also added as a duplicate.
            taken[entry] = true;
            const bool replace = !conditional || MemberIsOlder(m, list[entry]);
            step.action = replace ? EditAction::Replace : EditAction::Keep;
        }
        steps.push_back(step);
    }
    // Freshen only refreshes existing members and never adds new ones.
    if (!(flags & ZIPOPT_FRESHEN)) {
        for (uint32_t e = 0; e < list.size(); ++e) {
            if (taken[e]) continue;
            EditStep step;
            step.action = EditAction::Add;
            step.entry = e;
            steps.push_back(step);
        }
    }
    if (addLabel) {
        EditStep step;
        step.action = EditAction::AddLabel;
        steps.push_back(step);
    }
    return steps;
}

}  // namespace qv
