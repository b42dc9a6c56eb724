// member_selection.h - which members of an archive a host's specification names.
//
// Extraction, extraction to memory, delete and member comments all pick members the same
// way: by the member's real name (UTF-8, its long name when long names are in force, "\"
// separators), so a character code page 437 lacks matches only itself; and, where the ANSI
// page lacks some of the name's characters, also by the name the host was shown (with "_"
// for those characters, in OEM), since the host may name the member so.
#pragma once

#include <string>
#include <string_view>

#include "directory_enumeration.h"
#include "name_matching.h"

namespace qv {

class MemberSelection {
public:
    // A list of specification tokens and an exclusion list (ANSI; empty for none), as
    // extraction and delete take them (name_matching.h: IncludeFile). checkOpenNames: names
    // the library holds open are never selected.
    static MemberSelection List(std::string_view spec, std::string_view exclude, bool recursive,
                                bool checkOpenNames);
    // One name or pattern (ANSI), blanks and all, as extraction to memory and member comments
    // take it: no tokens, no exclusions, no recursion; an empty name part stands for "*".
    static MemberSelection OneName(std::string_view name);

    // The name a member is matched by: its long name with longNames (when it has one), else
    // its stored name; in UTF-8 whatever page it is stored in, with "\" separators.
    static std::string NameOf(const CentralEntry& entry, bool longNames);

    // True when the selection takes the member whose name (NameOf) is utf8Name.
    bool Selects(std::string_view utf8Name) const;

private:
    struct Spelling {
        std::string spec, exclude;      // List: the specification and the exclusions
        std::string directory, name;    // OneName: the name split, drive included
    };
    bool Matches(std::string_view name, const Spelling& spelling, NameText text) const;

    bool list_ = true;
    bool recursive_ = false;
    bool checkOpenNames_ = false;
    Spelling utf8_;
    Spelling oem_;
};

}  // namespace qv
