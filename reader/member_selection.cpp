/*
 * Converts a host's specification into a UTF-8 spelling and an OEM spelling once, then tests
 * member names against them. Selects tries the UTF-8 name from NameOf first. The OEM spelling is
 * tried only when the ANSI page cannot hold that name.
 */
#include "member_selection.h"

#include <algorithm>

#include "member_names.h"
#include "name_matching.h"
#include "os.h"
#include "path_parts.h"
#include "private_extra.h"

namespace qv {
namespace {

// Splits a name into its directory (drive included) and its name part.
void Split(std::string_view path, std::string* directory, std::string* name) {
    std::string drive;
    SplitPathName(path, &drive, directory, name);
    // The drive goes back at the front, so the directory keeps it when it is compared with the
    // specification's.
    directory->insert(0, drive);
}

}  // namespace

MemberSelection MemberSelection::List(std::string_view spec, std::string_view exclude,
                                      bool recursive, bool checkOpenNames) {
    MemberSelection s;
    s.list_ = true;
    s.recursive_ = recursive;
    s.checkOpenNames_ = checkOpenNames;
    s.utf8_.spec = os::AnsiToUtf8(spec);
    s.utf8_.exclude = os::AnsiToUtf8(exclude);
    s.oem_.spec = os::AnsiToOem(spec);
    s.oem_.exclude = os::AnsiToOem(exclude);
    return s;
}

MemberSelection MemberSelection::OneName(std::string_view name) {
    MemberSelection s;
    s.list_ = false;
    Split(os::AnsiToUtf8(name), &s.utf8_.directory, &s.utf8_.name);
    Split(os::AnsiToOem(name), &s.oem_.directory, &s.oem_.name);
    // (One character appended, not a string assigned: GCC 12 warns falsely on the latter.)
    if (s.utf8_.name.empty()) s.utf8_.name.push_back('*');
    if (s.oem_.name.empty()) s.oem_.name.push_back('*');
    return s;
}

std::string MemberSelection::NameOf(const CentralEntry& entry, bool longNames) {
    std::string name = MemberNameUtf8(entry.record, entry.name, entry.extra);
    if (longNames)
        if (const auto longName = FindLongName(entry.extra)) name = os::OemToUtf8(*longName);
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

bool MemberSelection::Matches(std::string_view name, const Spelling& spelling,
                              NameText text) const {
    std::string directory, file;
    Split(name, &directory, &file);
    // A list selection goes through tokens and exclusions. A single name is compared
    // non-recursively against its split directory and name.
    if (list_)
        return IncludeFile(name, directory, file, spelling.spec, spelling.exclude, recursive_,
                           checkOpenNames_, text);
    return MatchSpec(directory, file, spelling.directory, spelling.name, /*recursive=*/false,
                     text);
}

bool MemberSelection::Selects(std::string_view utf8Name) const {
    if (Matches(utf8Name, utf8_, NameText::kUtf8)) return true;
    const std::string ansi = os::Utf8ToAnsi(utf8Name);
    // A lossless round trip means the host saw this same name, which the UTF-8 test has already
    // rejected.
    if (os::AnsiToUtf8(ansi) == utf8Name) return false;
    return Matches(os::AnsiToOem(ansi), oem_, NameText::kOem);
}

}  // namespace qv
