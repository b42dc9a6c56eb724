// path_parts.h - paths taken apart and put together, as Windows spells them: an optional
// drive ("C:" or "\\server\share"), a directory, a base name and an extension. Both "\" and
// "/" separate components.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// Buffers for names and paths hold 260 characters, the Win32 path limit.
inline constexpr size_t kMaxPath = 260;

// True when name has an extension: a "." met scanning back from the end before a "\", "/",
// ":" or the first character.
bool HasExtension(std::string_view name);

struct PathParts {
    std::string drive;      // "C:" or "\\server\share"
    std::string directory;  // up to and including the last separator
    std::string baseName;   // up to the last "."
    std::string extension;  // from the last "." (empty when none)
};
PathParts SplitPath(std::string_view path);
// Drive, directory and file name (base name and extension joined).
void SplitPathName(std::string_view path, std::string* drive, std::string* directory,
                   std::string* fileName);
// Concatenates the parts that are given, adding no separators.
std::string JoinParts(const char* a, const char* b = nullptr, const char* c = nullptr,
                      const char* d = nullptr);

}  // namespace qv
