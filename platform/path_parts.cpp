/*
 * Splits a path into drive, directory, base name and extension, and joins pieces back together.
 * SplitPath first finds the drive part: a leading pair of separators with the server and share
 * after it, or a letter and a colon. It hands the rest to SplitAfterDrive, which cuts at the last
 * separator and then at the last dot. SplitPathName copies SplitPath's results into whichever
 * outputs are given, with the base name and extension joined again.
 */
#include "path_parts.h"

#include "os.h"

namespace qv {

bool HasExtension(std::string_view name) {
    // Scanning back from the end finds the last dot first; a dot at index 0, as in ".profile",
    // counts as no extension.
    for (size_t i = name.size(); i-- > 0;) {
        const char c = name[i];
        if (c == '\\' || c == '/' || c == ':') return false;
        if (c == '.') return i != 0;
    }
    return false;
}

namespace {

// Directory, base name and extension of what follows the drive part.
void SplitAfterDrive(std::string_view rest, PathParts& parts) {
    size_t lastSep = std::string_view::npos;
    for (size_t i = 0; i < rest.size(); ++i)
        if (os::IsSeparator(rest[i])) lastSep = i;
    if (lastSep != std::string_view::npos) {
        parts.directory = rest.substr(0, lastSep + 1);
        rest = rest.substr(lastSep + 1);
    }
    // The dot is sought only after the directory is cut off, so "a.d\file" gives base "file" and
    // no extension; unlike HasExtension, ".profile" gives an empty base name and extension
    // ".profile".
    const size_t dot = rest.find_last_of('.');
    if (dot == std::string_view::npos) {
        parts.baseName = rest;
    } else {
        parts.baseName = rest.substr(0, dot);
        parts.extension = rest.substr(dot);
    }
}

}  // namespace

PathParts SplitPath(std::string_view path) {
    PathParts parts;
    size_t driveEnd = 0;
    if (path.size() >= 2 && os::IsSeparator(path[0]) && os::IsSeparator(path[1])) {
        // Network path: "\\server\share" is the drive part.
        driveEnd = 2;
        while (driveEnd < path.size() && !os::IsSeparator(path[driveEnd])) ++driveEnd;  // server
        // With no separator after the server, as in "\\srv", the drive is the whole path and the
        // rest stays empty.
        if (driveEnd < path.size()) ++driveEnd;  // its separator
        while (driveEnd < path.size() && !os::IsSeparator(path[driveEnd])) ++driveEnd;  // share
    } else if (path.size() >= 2 && path[1] == ':' &&
               ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        driveEnd = 2;
    }
    // Example "\\srv\share\a.txt": drive "\\srv\share", directory "\", base "a", extension ".txt".
    parts.drive = path.substr(0, driveEnd);
    SplitAfterDrive(path.substr(driveEnd), parts);
    return parts;
}

void SplitPathName(std::string_view path, std::string* drive, std::string* directory,
                   std::string* fileName) {
    PathParts parts = SplitPath(path);
    if (drive) *drive = parts.drive;
    if (directory) *directory = parts.directory;
    if (fileName) *fileName = parts.baseName + parts.extension;
}

std::string JoinParts(const char* a, const char* b, const char* c, const char* d) {
    std::string out;
    for (const char* part : {a, b, c, d})
        if (part) out += part;
    return out;
}

}  // namespace qv
