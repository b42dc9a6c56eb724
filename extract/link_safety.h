// link_safety.h - whether a symbolic link an archive asks for may be made.
//
// A link member names its target as text. Made as it stands, a target such as "/etc/passwd"
// or "../../.bashrc" would let a later write, or a reader of the extracted tree, reach files
// outside the folder the archive was extracted into. A link is made only when its target,
// read from the link's own folder, stays inside the destination:
//   - the target is relative (no leading separator, no drive) and not empty;
//   - ".." components come only at its start, and no more of them than the link's folder
//     lies below the destination, so the target never climbs above the destination;
//   - (checked on disk when the link is made) no folder the target passes through is itself
//     a link, so that a link already there cannot lead the target elsewhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The target's path below the destination ("/" separators, no "." or ".." left), or nothing
// when the target is refused by the rules above. linkPath is the link's own path below the
// destination ("/" or "\" separators).
std::optional<std::string> ContainedLinkTarget(std::string_view linkPath, std::string_view target);

}  // namespace qv
