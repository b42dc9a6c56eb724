/*
 * Three services for extraction output. Directory checks and creation cover host-given ANSI paths.
 * A library-wide list of host filters rewrites the drive and leading directory of UTF-8 output
 * paths. SplitMemberName turns stored member names into relative drive, directory and file parts.
 * AddUnZipPathFilter appends pairs to the shared static list, ApplyPathFilters reads it, and
 * ClearPathFilters empties it, so filters must be added before the extraction that uses them.
 */
#include "output_paths.h"

#include <new>
#include <utility>
#include <vector>

#include "file_primitives.h"
#include "os.h"

namespace qv {
namespace {

bool IsDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// s must not be empty; FilterPart calls it only on a non-empty part.
bool EndsInPathMark(std::string_view s) {
    const char last = s.back();
    return last == '\\' || last == '/' || last == ':';
}

// The host's path filters, in the order registered. Library-wide: they are set before a call
// to Qv4UnZip and serve that one extraction.
struct PathFilterList {
    std::vector<std::pair<std::string, std::string>> pairs;  // (from, to), UTF-8
};

// A function-local static: every caller shares one list, built on first use.
PathFilterList& PathFilters() {
    static PathFilterList list;
    return list;
}

// An ANSI text as a filter part, in UTF-8 as the output paths it rewrites: null is empty;
// a separator is appended when it has none.
std::string FilterPart(const char* ansi) {
    std::string part = ansi ? os::AnsiToUtf8(ansi) : std::string();
    if (!part.empty() && !EndsInPathMark(part)) part += '\\';
    return part;
}

// Whether dir begins with prefix, byte for byte except that "\" and "/" are the same.
bool BeginsWithDirectory(std::string_view dir, std::string_view prefix) {
    if (prefix.size() > dir.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        const char a = dir[i], b = prefix[i];
        if (a == b || (os::IsSeparator(a) && os::IsSeparator(b))) continue;
        return false;
    }
    return true;
}

}  // namespace

bool DirectoryExists(std::string_view ansiPath) {
    if (ansiPath.empty()) return false;
    const uint32_t attributes = os::GetFileAttributes(ansiPath);
    return attributes != os::kInvalidAttributes && (attributes & os::kAttrDirectory) != 0;
}

Result CreateOutputDirs(std::string_view ansiPath) {
    // n - 1 indexes a candidate separator, and the prefix before it is the directory to make. For
    // "C:\a\b\f.txt", the separator after "C:" is skipped, then "C:\a" and "C:\a\b" are made, and
    // "f.txt" is never touched. Starting at 2 means a leading separator never yields an empty
    // prefix.
    for (size_t n = 2; n <= ansiPath.size(); ++n) {
        if (!os::IsSeparator(ansiPath[n - 1]) || ansiPath[n - 2] == ':') continue;
        const std::string ansiPrefix(ansiPath.substr(0, n - 1));
        if (DirectoryExists(ansiPrefix)) continue;
        // Someone else may make it between the test and the creation; that is no failure.
        QV_CHECK(os::CreateDirectory(ansiPrefix) || DirectoryExists(ansiPrefix), QV_E_PATH);
    }
    return QV_OK;
}

Result AddUnZipPathFilter(const char* ansiFrom, const char* ansiTo) {
    std::string from = FilterPart(ansiFrom);
    std::string to = FilterPart(ansiTo);
    QV_CHECK(!(from.empty() && to.empty()), QV_E_NOTHING_NAMED);
    try {
        PathFilters().pairs.emplace_back(std::move(from), std::move(to));
    } catch (const std::bad_alloc&) {
        ClearPathFilters();
        QV_FAIL(QV_E_MEMORY);
    }
    return QV_OK;
}

bool HavePathFilters() {
    return !PathFilters().pairs.empty();
}

void ClearPathFilters() {
    PathFilters().pairs.clear();
    // Releases the vector's capacity as well, not just its elements.
    PathFilters().pairs.shrink_to_fit();
}

void ApplyPathFilters(std::string& utf8Path) {
    std::string drive, directory, file;
    SplitPathName(utf8Path, &drive, &directory, &file);
    for (const auto& [from, to] : PathFilters().pairs) {
        // AddUnZipPathFilter never stores such a pair, so this stop only guards the loop.
        if (from.empty() && to.empty()) break;
        std::string fromDrive, fromDirectory, toDrive, toDirectory;
        SplitPathName(from, &fromDrive, &fromDirectory, nullptr);
        SplitPathName(to, &toDrive, &toDirectory, nullptr);
        if (!BeginsWithDirectory(directory, fromDirectory)) continue;
        std::string newDrive;
        // Equal drives take the "to" drive. For example, the path splits into "C:", "\in\x\" and
        // "f.txt", "from" into "C:" and "\in\", and "to" into "D:" and "\out\"; the result is
        // "D:\out\x\f.txt".
        if (CompareNames(fromDrive, drive) == 0)
            newDrive = toDrive;
        else if (fromDrive.empty())
            newDrive = drive;
        else
            continue;
        // BeginsWithDirectory has already shown that directory is at least as long as
        // fromDirectory, so the substr start is in range.
        utf8Path = newDrive + toDirectory + directory.substr(fromDirectory.size()) + file;
        return;
    }
}

MemberOutputName SplitMemberName(std::string_view name, bool keepAbsolute) {
    MemberOutputName out;
    std::string_view rest = name;
    // A drive: "X:" or a network "\\server\share".
    if (rest.size() >= 2 && os::IsSeparator(rest[0]) && os::IsSeparator(rest[1])) {
        size_t pos = 2;
        while (pos < rest.size() && !os::IsSeparator(rest[pos])) ++pos;  // server
        if (pos < rest.size()) ++pos;
        while (pos < rest.size() && !os::IsSeparator(rest[pos])) ++pos;  // share
        out.drive = rest.substr(0, pos);
        rest = rest.substr(pos);
    } else if (rest.size() >= 2 && rest[1] == ':' && IsDriveLetter(rest[0])) {
        out.drive = rest.substr(0, 2);
        rest = rest.substr(2);
    }
    // Tested after the drive is removed, so "C:\x" counts as rooted and "C:x" does not.
    const bool rooted = !rest.empty() && os::IsSeparator(rest[0]);
    if (!keepAbsolute) {
        if (!out.drive.empty() || rooted) out.dropped = true;
        out.drive.clear();
    } else {
        for (char& c : out.drive)
            if (c == '/') c = '\\';
    }

    std::vector<std::string> parts;
    bool endsAsDirectory = rest.empty() || os::IsSeparator(rest.back());
    size_t pos = 0;
    // The <= bound visits the empty part after a trailing separator, so that part marks the name
    // as a directory. Setting pos to end + 1 then ends the loop.
    while (pos <= rest.size()) {
        size_t end = pos;
        while (end < rest.size() && !os::IsSeparator(rest[end])) ++end;
        const std::string_view part = rest.substr(pos, end - pos);
        const bool last = end >= rest.size();
        // Only ".." marks the name as dropped. It does not remove the part before it: "a/../b.txt"
        // gives directory "a\" and file "b.txt".
        if (part == "..") out.dropped = true;
        if (part.empty() || part == "." || part == "..") {
            if (last) endsAsDirectory = true;
        } else {
            std::string component(part);
            // A ":" inside a component would name a drive or a stream on Windows.
            for (char& c : component)
                if (c == ':') c = '_';
            parts.push_back(std::move(component));
        }
        pos = end + 1;
    }

    if (keepAbsolute && rooted) out.directory.assign(1, '\\');
    // When !endsAsDirectory, the last part was non-empty and was pushed, so parts has at least one
    // entry and the subtraction cannot underflow.
    const size_t directoryParts = endsAsDirectory ? parts.size() : parts.size() - 1;
    for (size_t i = 0; i < directoryParts; ++i) out.directory += parts[i] + '\\';
    if (!endsAsDirectory) out.file = parts.back();
    return out;
}

}  // namespace qv

// ---- Exports -----------------------------------------------------------------------------------

QV_API int32_t QV_CALL Qv4DirExist(const char* path) {
    // Null and any exception both report "no directory" as 0 rather than as an error code.
    if (path == nullptr) return 0;
    try {
        return qv::DirectoryExists(path) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

QV_API ResultCode QV_CALL Qv4AddUnZipPathFilter(const char* from, const char* to) {
    return qv::Guarded([&]() { return qv::AddUnZipPathFilter(from, to); });
}
