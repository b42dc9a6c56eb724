// member_names.h - which code page a stored member name and comment are in.
//
// ZIP stores names in code page 437 unless it says otherwise, and most archives made today
// say otherwise: they carry UTF-8. A name is UTF-8 when
//   1. flag bit 11 of its record is set, or else
//   2. a Unicode Path extra field (version 1) whose CRC-32 matches the stored name carries
//      it (its UTF-8 name then stands for the stored one), or else
//   3. it comes from a Unix-like host (Unix, OS X) and its bytes are well-formed UTF-8, as
//      Info-ZIP's unzip reads it;
// otherwise it is code page 437, or the code page a host named (os::SetNameCodePage) where
// the bytes are text in it. A comment is UTF-8 when bit 11 is set, else read the same way. Text that claims to
// be UTF-8 but is malformed is read as code page 437, so no host ever sees malformed text.
//
// These are the one place a stored name becomes the name a host or the file system sees:
// everything that shows, matches or creates a member's name takes it from here.
#pragma once

#include <string>
#include <string_view>

#include "zip_records.h"

namespace qv {

// The member name as the host and the file system see it: ANSI, separators as stored.
std::string MemberNameAnsi(const CentralRecord& record, std::string_view storedName,
                           std::string_view extra);

// The same name in UTF-8, every character kept: what the file system is given, so that a
// member whose name holds characters the ANSI page lacks is still made under that name.
std::string MemberNameUtf8(const CentralRecord& record, std::string_view storedName,
                           std::string_view extra);

// The member comment in ANSI.
std::string MemberCommentAnsi(const CentralRecord& record, std::string_view storedComment);

// The bytes to store for a member name (or comment) a host gave in ANSI: its OEM form when
// every character exists in code page 437, as DOS-era readers and this library's own hosts
// expect; else UTF-8, and *utf8 is set so the record gets flag bit 11. No character is ever
// replaced by "_", so two names that differ only in such characters stay two names.
std::string StoredMemberText(std::string_view ansi, bool* utf8);

// The same for a name in UTF-8 (one made from a member's real name).
std::string StoredMemberTextUtf8(std::string_view utf8Text, bool* utf8);

// A code page named for one call (the extracting option "-.C"): the setting while the scope
// lives, the one before it afterwards.
class NameCodePageScope {
public:
    NameCodePageScope() = default;
    NameCodePageScope(const NameCodePageScope&) = delete;
    NameCodePageScope& operator=(const NameCodePageScope&) = delete;
    ~NameCodePageScope();
    // False, nothing changed, when the system has no such page.
    bool Set(std::string_view name);

private:
    std::string before_;
    bool active_ = false;
};

// The UTF-8 name of a Unicode Path extra field that stands for storedName: present, of
// version 1 and with a CRC-32 equal to the stored name's. Empty when there is none.
std::string UnicodePathName(std::string_view extra, std::string_view storedName);

}  // namespace qv
