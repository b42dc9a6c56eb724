// The plan of an archiving call: which members are kept, replaced or dropped, which files are
// added, for every combination of update, freshen and volume label.
#include "edit_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "option_parser.h"

namespace {

using qv::EditAction;

constexpr uint16_t kDay1 = (21 << 9) | (2 << 5) | 3;  // 2001-02-03
constexpr uint16_t kDay2 = (21 << 9) | (2 << 5) | 4;  // 2001-02-04
constexpr uint16_t kNoon = 12 << 11, kOne = 13 << 11;

// A list with the files OLD.TXT (older than its member), NEW.TXT (newer), SAME.TXT (same time
// as its member) and ADDED.TXT (no member).
qv::FileList Files() {
    qv::FileList list;
    const char* names[] = {"old.txt", "NEW.TXT", "SAME.TXT", "ADDED.TXT"};
    for (const char* n : names) EXPECT_EQ(qv::AddFileEntry(list, n, n, 0x20, 0, 0, 5), QV_OK);
    // AddFileEntry takes a file time; the plan only reads the DOS fields.
    list[0].dosDate = kDay1, list[0].dosTime = kNoon;
    list[1].dosDate = kDay2, list[1].dosTime = kNoon;
    list[2].dosDate = kDay1, list[2].dosTime = kOne;
    list[3].dosDate = kDay1, list[3].dosTime = kNoon;
    return list;
}

std::vector<qv::PlannedMember> Members() {
    return {
        {"OLD.TXT", kDay1, kOne, 0x20},      // newer than its file
        {"NEW.TXT", kDay1, kOne, 0x20},      // older than its file
        {"SAME.TXT", kDay1, kOne, 0x20},     // as old as its file
        {"OTHER.TXT", kDay1, kOne, 0x20},    // no file
        {"BACKUP", 0, 0, 0x08},              // a volume label
    };
}

std::string Describe(const std::vector<qv::EditStep>& steps) {
    std::string s;
    for (const auto& step : steps) {
        switch (step.action) {
            case EditAction::Keep: s += "K"; break;
            case EditAction::Replace: s += "R"; break;
            case EditAction::Drop: s += "D"; break;
            case EditAction::Add: s += "A"; break;
            case EditAction::AddLabel: s += "L"; break;
        }
    }
    return s;
}

TEST(EditPlan, UpdateFreshenAndLabelRules) {
    // One letter per step: members in order (OLD, NEW, SAME, OTHER, label), then additions.
    struct {
        uint32_t flags;
        bool label;
        const char* steps;
    } cases[] = {
        {0, false, "RRRKKA"},  // every file replaces its member, letter case ignored
        {qv::ZIPOPT_UPDATE, false, "KRKKKA"},   // only older members are replaced
        {qv::ZIPOPT_FRESHEN, false, "KRKKK"},   // and nothing is added
        {qv::ZIPOPT_FRESHEN | qv::ZIPOPT_UPDATE, false, "KRKKK"},
        {qv::ZIPOPT_VOLUME_LABEL, true, "RRRKDAL"},  // the old label goes, the new one comes last
        {qv::ZIPOPT_VOLUME_LABEL, false, "RRRKDA"},  // an empty label drops the old one only
        {0, true, "RRRKKAL"},
    };
    const qv::FileList list = Files();
    for (const auto& c : cases) {
        const auto steps = qv::PlanEdit(Members(), list, c.flags, c.label);
        EXPECT_EQ(Describe(steps), c.steps) << std::hex << c.flags;
    }
}

TEST(EditPlan, StepsPointAtTheirMemberAndFile) {
    const qv::FileList list = Files();
    const auto steps = qv::PlanEdit(Members(), list, qv::ZIPOPT_UPDATE, false);
    ASSERT_EQ(steps.size(), 6u);
    // A kept member still knows its file (for the mark of a kept entry); OTHER.TXT has none.
    EXPECT_EQ(steps[0].entry, 0u);
    EXPECT_EQ(steps[1].member, 1u);
    EXPECT_EQ(steps[1].entry, 1u);
    EXPECT_EQ(steps[3].entry, qv::kNoFileEntry);
    EXPECT_EQ(steps[5].action, EditAction::Add);
    EXPECT_EQ(steps[5].entry, 3u);
    // Two members of one name (a damaged or hand-made archive) both take the file; it is
    // not added a second time.
    std::vector<qv::PlannedMember> twice = {{"ADDED.TXT", 0, 0, 0x20}, {"added.txt", 0, 0, 0x20}};
    EXPECT_EQ(Describe(qv::PlanEdit(twice, list, 0, false)), "RRAAA");
}

}  // namespace
