// link_safety.cpp - link targets that stay inside the destination.
#include "link_safety.h"

#include <vector>

namespace qv {
namespace {

bool IsSeparatorChar(char c) { return c == '/' || c == '\\'; }

// The components of a path, empty ones and "." left out.
std::vector<std::string_view> Components(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !IsSeparatorChar(path[i])) continue;
        const std::string_view part = path.substr(start, i - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = i + 1;
    }
    return parts;
}

}  // namespace

std::optional<std::string> ContainedLinkTarget(std::string_view linkPath, std::string_view target) {
    if (target.empty() || IsSeparatorChar(target[0])) return std::nullopt;
    // A drive ("C:...") makes it absolute on Windows; a NUL would cut it short.
    if (target.size() >= 2 && target[1] == ':') return std::nullopt;
    if (target.find('\0') != std::string_view::npos) return std::nullopt;

    std::vector<std::string_view> folder = Components(linkPath);
    if (folder.empty()) return std::nullopt;
    folder.pop_back();  // the link's own name
    for (std::string_view part : folder)
        if (part == "..") return std::nullopt;

    bool descending = false;
    for (std::string_view part : Components(target)) {
        if (part == "..") {
            // Climbing after a step down could pass through a link to a place whose parent
            // is outside; climbing above the destination is leaving it.
            if (descending || folder.empty()) return std::nullopt;
            folder.pop_back();
            continue;
        }
        descending = true;
        folder.push_back(part);
    }
    std::string out;  // empty: the destination itself
    for (std::string_view part : folder) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

}  // namespace qv
