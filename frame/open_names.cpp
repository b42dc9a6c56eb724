#include "open_names.h"

#include <algorithm>
#include <string_view>

#include "file_primitives.h"
#include "os.h"

namespace qv {
namespace {

// A namespace-scope object: it outlives the list of open archives, whose destructor closes
// what a host left open when the library unloads and takes the names off this list.
std::string gOpenNames;

std::string& List() {
    return gOpenNames;
}

// The longest full path the list holds: longer ones are cut to it.
constexpr size_t kMaxListedPath = 255;

// The full path, in OEM, of an OEM name resolved against the current directory (at most 255
// characters, as the list has always held them).
std::string FullOemPath(std::string_view oemName) {
    std::string full = os::AnsiToOem(os::GetFullPathName(os::OemToAnsi(oemName)));
    if (full.size() > kMaxListedPath) full.resize(kMaxListedPath);
    return full;
}

// What follows a path's last separator or drive colon.
std::string_view LastPart(std::string_view path) {
    const size_t cut = path.find_last_of("\\/:");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Calls visit(entry) for each quoted entry of the list, in order, until it returns true;
// returns whether one did. The entries are views into the list, which must not change meanwhile.
template <class Visit>
bool AnyEntry(Visit visit) {
    const std::string_view list = List();
    size_t pos = 0;
    while ((pos = list.find('"', pos)) != std::string_view::npos) {
        const size_t end = list.find('"', pos + 1);
        if (end == std::string_view::npos) break;
        if (visit(list.substr(pos + 1, end - pos - 1))) return true;
        pos = end + 1;
    }
    return false;
}

// Names compared as CompareNames does, quickly where both are ASCII (which the OEM and ANSI
// pages hold alike, and whose letters fold as their upper-case forms).
bool SameName(std::string_view a, std::string_view b) {
    const auto ascii = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
    };
    if (!ascii(a) || !ascii(b)) return CompareNames(a, b) == 0;
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

// False when oemName's full path cannot be among entries, found without making that path:
// every member of an archive is checked against the few files the library holds open. The
// last part of a full path is the name's own unless the name ends in a separator, "." or
// ".." (resolved away) or in a dot or blank (which Windows drops); an entry of 255
// characters may have been cut, so it is compared in full.
bool MayBeListed(std::string_view oemName) {
    const std::string_view last = LastPart(oemName);
    if (last.empty() || last.back() == '.' || last.back() == ' ') return true;
    return AnyEntry([&](std::string_view entry) {
        return entry.size() >= kMaxListedPath || SameName(LastPart(entry), last);
    });
}

}  // namespace

Result AddOpenName(std::string_view oemName) {
    QV_CHECK(!oemName.empty(), QV_E_BAD_NAME);
    const std::string full = FullOemPath(oemName);
    std::string& list = List();
    if (!list.empty()) list += ' ';
    list += '"' + full + '"';
    return QV_OK;
}

void RemoveOpenName(std::string_view oemName) {
    if (oemName.empty() || List().empty() || !MayBeListed(oemName)) return;
    const std::string full = FullOemPath(oemName);
    std::string rebuilt;
    bool removed = false;
    AnyEntry([&](std::string_view entry) {
        if (!removed && CompareNames(entry, full) == 0) {
            removed = true;
            return false;
        }
        if (!rebuilt.empty()) rebuilt += ' ';
        rebuilt.append(1, '"').append(entry).append(1, '"');
        return false;
    });
    List().swap(rebuilt);
    if (List().empty()) List().shrink_to_fit();
}

bool IsOpenName(std::string_view oemName) {
    if (oemName.empty() || List().empty() || !MayBeListed(oemName)) return false;
    const std::string full = FullOemPath(oemName);
    return AnyEntry([&](std::string_view entry) { return CompareNames(entry, full) == 0; });
}

const std::string& OpenNames() {
    return List();
}

}  // namespace qv
