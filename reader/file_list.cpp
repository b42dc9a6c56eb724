// file_list.cpp - building the file list of an archiving call by walking the disk.
#include "file_list.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <optional>
#include <set>
#include <utility>

#include "dos_time.h"
#include "file_primitives.h"
#include "name_matching.h"
#include "option_parser.h"
#include "owned_file.h"
#include "qvarc32.h"
#include "status_reporting.h"

namespace qv {
namespace {

// A queued directory's path below the searched one may have at most 258 characters (OEM),
// the room its line had in the walk queue of earlier versions.
constexpr size_t kMaxQueuedPath = 259;

// The DOS attributes that select what a directory search returns.
constexpr uint32_t kSearchableAttributes =
    os::kAttrHidden | os::kAttrSystem | os::kAttrVolume | os::kAttrDirectory;

// The key an entry is indexed under: its name as CompareNames sees it (ANSI, upper case),
// with "/" for "\", so that a member name finds the entry of its file.
std::string FoldedAnsiName(std::string_view ansiName, bool exact = false) {
    std::string folded = exact ? std::string(ansiName) : os::CharUpper(ansiName);
    for (char& c : folded)
        if (c == '\\') c = '/';
    // Without a trailing separator, so that a folder's member ("SUB/") finds its folder.
    while (folded.size() > 1 && folded.back() == '/') folded.pop_back();
    return folded;
}

// Local DOS date and time of a file's (UTC) last-write time; both 0 when it has no DOS form.
void LocalDosTime(os::FileTime lastWrite, uint16_t* dosDate, uint16_t* dosTime) {
    os::FileTime local = 0;
    if (!os::FileTimeToLocalFileTime(lastWrite, &local) ||
        !FileTimeToDos(local, dosDate, dosTime)) {
        *dosDate = 0;
        *dosTime = 0;
    }
}

// The date filter on a file's DOS date.
bool DatePasses(uint16_t date, uint32_t flags, uint16_t after, uint16_t before) {
    const bool useAfter = flags & ZIPOPT_AFTER_DATE;
    const bool useBefore = flags & ZIPOPT_BEFORE_DATE;
    if (useAfter && useBefore) {
        // A window when after-date comes first; otherwise the gap between the two is left out.
        if (after < before) return after <= date && date < before;
        return !(before <= date && date < after);
    }
    if (useAfter) return date >= after;
    if (useBefore) return date < before;
    return true;
}

// The current drive's letter, or 0 on systems without drive letters.
char CurrentDriveLetter() {
    const std::string dir = os::GetCurrentDirectory();
    if (dir.size() >= 2 && dir[1] == ':' &&
        ((dir[0] >= 'A' && dir[0] <= 'Z') || (dir[0] >= 'a' && dir[0] <= 'z')))
        return dir[0];
    return 0;
}

bool IsDriveLetterRoot(std::string_view drive) {
    return drive.size() == 3 && drive[1] == ':' && os::IsSeparator(drive[2]);
}

// A directory part for a stored name: "." components dropped and ".." components taken
// back, so that a member never lands above the folder it is extracted into.
std::string ContainedDirectory(std::string_view directory) {
    std::vector<std::string_view> parts;
    std::vector<char> separators;
    size_t start = 0;
    for (size_t i = 0; i < directory.size(); ++i) {
        if (!os::IsSeparator(directory[i])) continue;
        const std::string_view part = directory.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
                separators.pop_back();
            }
            continue;
        }
        parts.push_back(part);
        separators.push_back(directory[i]);
    }
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        out += parts[i];
        out += separators[i];
    }
    return out;
}

// The identity of a directory (0, 0 when the system does not report one).
std::pair<uint64_t, uint64_t> DirectoryIdentity(const std::string& ansiDirectory) {
    os::FindData found;
    const os::FindHandle h = os::FindFirstFile(ansiDirectory + ".", &found);
    if (h == os::kInvalidFind) return {0, 0};
    os::FindClose(h);
    return {found.volumeSerial, found.fileIndex};
}

// SOURCE_DATE_EPOCH, the reproducible-builds convention's latest time, when set and valid.
std::optional<int64_t> SourceDateEpoch() {
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (*end != '\0' || value < 0) return std::nullopt;
    return static_cast<int64_t>(value);
}

// The file time of a Unix time (seconds since 1970, UTC).
os::FileTime FileTimeOfUnix(int64_t seconds) {
    constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
    // Times the DOS fields cannot hold anyway are kept within the range of the arithmetic.
    seconds = std::clamp<int64_t>(seconds, -kSecondsFrom1601To1970, int64_t{1} << 40);
    return static_cast<os::FileTime>(seconds + kSecondsFrom1601To1970) * 10000000u;
}

// DOS values of a UTC time in seconds since 1970, taken as it stands (no time zone).
void UtcDosTime(int64_t seconds, uint16_t* dosDate, uint16_t* dosTime) {
    if (!FileTimeToDos(FileTimeOfUnix(seconds), dosDate, dosTime)) *dosDate = *dosTime = 0;
}

// Tells the host of what the walk passes over and counts it: a directory that cannot be read
// (code QV_E_FILE), or a file with no data to read (QV_W_SKIPPED: a FIFO, socket or device, or
// a link that leads nowhere when links are followed). The host's OK goes on without it, any
// other answer cancels.
Result ReportPassedOver(FileList& list, const std::string& ansiPath, int16_t code) {
    list.NotePassedOver();
    StatusBlock& block = Status().block;
    os::CopyAnsiCut(ansiPath, block.fileName, sizeof block.fileName);
    block.kind = QV_STATUS_NOTICE;
    block.code = code;
    return ReportStatus(block) == QV_ANSWER_OK ? Result(QV_OK) : Result(QV_E_CANCELLED);
}

// One specification token being walked.
class TokenWalk {
public:
    TokenWalk(FileList& list, uint32_t flags, uint16_t afterDate, uint16_t beforeDate,
              const std::string& utf8Spec, const std::string& utf8Exclude)
        : list_(list),
          flags_(flags),
          afterDate_(afterDate),
          beforeDate_(beforeDate),
          utf8Spec_(utf8Spec),
          utf8Exclude_(utf8Exclude) {
        searchAttributes_ = 0;
        if (flags & ZIPOPT_HIDDEN) searchAttributes_ |= os::kAttrHidden;
        if (flags & ZIPOPT_SYSTEM) searchAttributes_ |= os::kAttrSystem;
        if (flags & (ZIPOPT_FULL_DIRS | ZIPOPT_RECURSE)) searchAttributes_ |= os::kAttrDirectory;
    }

    Result Walk(std::string_view token);

private:
    Result SetUp(std::string_view token);
    Result SearchDirectory(const std::string& subdirectory);
    Result TakeEntry(const std::string& subdirectory, const os::FindData& found);
    // The stored name in OEM (oem true) or ANSI (oem false) from parts given in that form.
    std::string StoredName(const std::string& subdirectory, const std::string& name,
                           bool oem) const;

    FileList& list_;
    const uint32_t flags_;
    const uint16_t afterDate_, beforeDate_;
    // The specification and exclusions in UTF-8: names are matched as the characters they are.
    const std::string& utf8Spec_;
    const std::string& utf8Exclude_;
    uint32_t searchAttributes_;

    // The token: drive (with the root separator, when there is one), directory and
    // pattern, ANSI as the file system wants them.
    std::string drive_, directory_, pattern_, searchPattern_;
    std::optional<int64_t> sourceDateEpoch_ = SourceDateEpoch();
    // ZIPOPT_UNIX without recursion: a token that names an existing file is that file alone,
    // matched byte for byte ("star*.txt" is not "starX.txt", "Case.txt" not "case.txt").
    bool literal_ = false;
    std::deque<std::string> queue_;  // subdirectories still to search, breadth first
    std::set<std::pair<uint64_t, uint64_t>> searched_;
};

Result TokenWalk::SetUp(std::string_view token) {
    std::string name;
    SplitPathName(token, &drive_, &directory_, &name);
    if (flags_ & ZIPOPT_LONG_NAMES) {
        // The long form of each directory component, as the directory search spells it.
        std::string longForm;
        size_t start = 0;
        for (size_t i = 0; i < directory_.size(); ++i) {
            if (!os::IsSeparator(directory_[i])) continue;
            const std::string part = directory_.substr(start, i - start);
            start = i + 1;
            if (part.empty() || part == "." || part == "..") {
                longForm += part + directory_[i];
                continue;
            }
            os::FindData found;
            const os::FindHandle h = os::FindFirstFile(drive_ + longForm + part, &found);
            QV_CHECK(h != os::kInvalidFind, QV_E_PATH);
            os::FindClose(h);
            longForm += found.name + directory_[i];
        }
        directory_ = longForm;
    }
    // A rooted directory gives its separator to the drive, so stored names never begin
    // with one.
    if (!directory_.empty() && os::IsSeparator(directory_[0])) {
        drive_ += directory_[0];
        directory_.erase(0, 1);
    }
    pattern_ = name.empty() ? "*" : name;
    searchPattern_ = (flags_ & ZIPOPT_RECURSE) ? "*" : pattern_;
    return QV_OK;
}

Result TokenWalk::Walk(std::string_view token) {
    QV_TRY(SetUp(token));
    os::UnixFileFacts facts;
    literal_ = (flags_ & ZIPOPT_UNIX) && !(flags_ & ZIPOPT_RECURSE) &&
               os::ReadUnixFacts(token, false, &facts);
    if (flags_ & ZIPOPT_RECURSE) {
        const auto identity = DirectoryIdentity(drive_ + directory_);
        if (identity.second != 0) searched_.insert(identity);
    }
    std::string subdirectory;
    for (;;) {
        QV_TRY(SearchDirectory(subdirectory));
        if (queue_.empty()) return QV_OK;
        subdirectory = std::move(queue_.front());
        queue_.pop_front();
        if (os::AnsiToOem(subdirectory).size() >= kMaxQueuedPath) return QV_W_SKIPPED;
    }
}

Result TokenWalk::SearchDirectory(const std::string& subdirectory) {
    const std::string where = drive_ + directory_ + subdirectory;
    os::FindData found;
    const OwnedFind search(os::FindFirstFile(where + searchPattern_, &found));
    if (!search.valid()) {
        const uint32_t error = os::LastError();
        // Nothing found is no error for a token.
        if (error == os::kErrorFileNotFound || error == os::kErrorPathNotFound ||
            error == os::kErrorNoMoreFiles)
            return QV_OK;
        return ReportPassedOver(list_, where, QV_E_FILE);
    }
    const std::string utf8SearchPattern = os::AnsiToUtf8(searchPattern_);
    do {
        if (AcceptEntry(found, searchAttributes_, utf8SearchPattern) &&
            (!literal_ || found.name == pattern_))
            QV_TRY(TakeEntry(subdirectory, found));
    } while (os::FindNextFile(search.get(), &found));
    return QV_OK;
}

Result TokenWalk::TakeEntry(const std::string& subdirectory, const os::FindData& found) {
    const std::string& name =
        (flags_ & ZIPOPT_SHORT_NAMES) && !found.shortName.empty() ? found.shortName : found.name;
    uint32_t attributes = found.attributes;
    // Without Unix facts links are followed, and one that leads nowhere has nothing to read.
    bool passOver = found.notAFile && !(flags_ & ZIPOPT_UNIX);
    bool hasUnix = false;
    os::UnixFileFacts unix;
    if (flags_ & ZIPOPT_UNIX) {
        const std::string path = drive_ + directory_ + subdirectory + name;
        const bool follow = (flags_ & ZIPOPT_FOLLOW_LINKS) != 0;
        // A link that leads nowhere is stored as the link it is, also when links are followed.
        hasUnix = os::ReadUnixFacts(path, follow, &unix) ||
                  (follow && os::ReadUnixFacts(path, false, &unix));
        // Nothing is read from a FIFO, socket or device (a FIFO would block the call).
        passOver = hasUnix && os::IsSpecialMode(unix.mode);
        // A link is a member of its own, never a folder to descend into.
        if (hasUnix && os::IsLinkMode(unix.mode)) attributes &= ~os::kAttrDirectory;
    }
    if (attributes & os::kAttrDirectory) {
        if (flags_ & ZIPOPT_RECURSE) {
            // Each directory is searched once, however many links lead to it.
            const std::pair<uint64_t, uint64_t> identity{found.volumeSerial, found.fileIndex};
            if (identity.second == 0 || searched_.insert(identity).second)
                queue_.push_back(subdirectory + name + "\\");
            if (!(flags_ & (ZIPOPT_FULL_DIRS | ZIPOPT_RELATIVE_DIRS))) return QV_OK;
        } else if (!(flags_ & ZIPOPT_FULL_DIRS)) {
            return QV_OK;
        }
    }
    if ((flags_ & ZIPOPT_ARCHIVE_BIT_ONLY) && !(found.attributes & os::kAttrArchive)) return QV_OK;
    uint16_t dosDate, dosTime;
    LocalDosTime(found.lastWriteTime, &dosDate, &dosTime);
    if (hasUnix) {
        // The entry's own time: a link's, not its target's.
        if (sourceDateEpoch_) {
            unix.modified = std::min(unix.modified, *sourceDateEpoch_);
            UtcDosTime(unix.modified, &dosDate, &dosTime);
        } else {
            LocalDosTime(FileTimeOfUnix(unix.modified), &dosDate, &dosTime);
        }
    }
    if (!DatePasses(dosDate, flags_, afterDate_, beforeDate_)) return QV_OK;

    const std::string utf8Directory = os::AnsiToUtf8(drive_ + directory_ + subdirectory);
    const std::string utf8Name = os::AnsiToUtf8(name);
    // The search finds a file by its long name or by its short alias, and so does the
    // specification (and an exclusion): a long name given without long names still names
    // the file that is then stored by its alias.
    const std::string utf8Other = name != found.name ? os::AnsiToUtf8(found.name) : std::string();
    if (!IncludeFile(utf8Directory + utf8Name, utf8Directory, utf8Name, utf8Spec_, utf8Exclude_,
                     flags_ & ZIPOPT_RECURSE, true, NameText::kUtf8, utf8Other))
        return QV_OK;
    if (passOver)
        return ReportPassedOver(list_, drive_ + directory_ + subdirectory + name, QV_W_SKIPPED);
    const std::string oemName = os::AnsiToOem(name);
    const std::string stored = StoredName(os::AnsiToOem(subdirectory), oemName, true);
    const std::string storedAnsi = StoredName(subdirectory, name, false);
    const uint32_t before = list_.size();
    QV_TRY(AddFileEntry(list_, drive_ + directory_ + subdirectory + name, stored, attributes,
                        found.lastWriteTime, flags_, found.size, storedAnsi));
    if (hasUnix && list_.size() > before) {
        FileEntry& entry = list_[before];
        entry.hasUnix = true;
        entry.unix = std::move(unix);
        entry.dosDate = dosDate;
        entry.dosTime = dosTime;
        if (os::IsLinkMode(entry.unix.mode))
            entry.size = static_cast<int32_t>(entry.unix.linkTarget.size());
    }
    return QV_OK;
}

std::string TokenWalk::StoredName(const std::string& subdirectory, const std::string& name,
                                  bool oem) const {
    const auto form = [oem](const std::string& ansi) { return oem ? os::AnsiToOem(ansi) : ansi; };
    std::string driveText;
    if (flags_ & ZIPOPT_DRIVE) {
        if (drive_.size() == 1 && os::IsSeparator(drive_[0])) {
            // A rooted path on the current drive; systems without drive letters have none.
            if (const char letter = CurrentDriveLetter())
                driveText = std::string(1, letter) + ":\\";
        } else {
            driveText = form(drive_);
        }
    }
    if (flags_ & ZIPOPT_FULL_DIRS)
        return driveText + ContainedDirectory(form(directory_) + subdirectory) + name;
    if (flags_ & ZIPOPT_RELATIVE_DIRS) return driveText + ContainedDirectory(subdirectory) + name;
    // The name alone, after a drive letter without its root ("C:NAME").
    if (IsDriveLetterRoot(driveText)) driveText.pop_back();
    return driveText + name;
}

}  // namespace

Result BuildFileList(FileList& list, std::string_view fileSpec, std::string_view excludeSpec,
                     uint32_t flags, uint16_t afterDate, uint16_t beforeDate) {
    const std::vector<std::string> tokens = SpecificationTokens(fileSpec);
    if (tokens.empty()) return QV_E_NOTHING;
    const std::string utf8Spec = os::AnsiToUtf8(fileSpec);
    const std::string utf8Exclude = os::AnsiToUtf8(excludeSpec);
    const uint32_t before = list.size();
    if (before == 0) list.SetExactNames((flags & ZIPOPT_UNIX) != 0);
    for (const std::string& token : tokens) {
        TokenWalk walk(list, flags, afterDate, beforeDate, utf8Spec, utf8Exclude);
        QV_TRY(walk.Walk(token));
    }
    return list.size() == before ? Result(QV_E_NOTHING) : Result(QV_OK);
}

bool AcceptEntry(const os::FindData& found, uint32_t searchAttributes,
                 std::string_view utf8Pattern) {
    // Read-only, archive, normal and the attributes Windows added later (compressed,
    // not indexed, ...) do not decide whether a search returns an entry.
    const uint32_t significant = found.attributes & kSearchableAttributes;
    if ((significant & ~searchAttributes) != 0) return false;
    if (found.name == "." || found.name == "..") return false;
    return NameMatches(os::AnsiToUtf8(found.name), utf8Pattern, NameText::kUtf8);
}

Result AddFileEntry(FileList& list, std::string_view sourcePath, std::string_view storedName,
                    uint32_t attributes, os::FileTime lastWriteTime, uint32_t flags, uint64_t size,
                    std::string_view storedNameAnsi) {
    const std::string ansi =
        storedNameAnsi.empty() ? os::OemToAnsi(storedName) : std::string(storedNameAnsi);
    std::string key = FoldedAnsiName(ansi, list.exactNames_);
    if (list.index_.count(key)) return QV_OK;
    QV_CHECK(list.entries_.size() < list.maxEntries_, QV_E_TOO_MANY);
    FileEntry entry;
    entry.storedName = storedName;
    entry.storedNameAnsi = ansi;
    entry.sourcePath = sourcePath;
    const bool directory = attributes & os::kAttrDirectory;
    entry.size = directory || size >= 0x80000000u ? 0 : static_cast<int32_t>(size);
    entry.attributes = attributes & AttributeMask(static_cast<uint8_t>(flags & 0xFF));
    LocalDosTime(lastWriteTime, &entry.dosDate, &entry.dosTime);
    list.entries_.push_back(std::move(entry));
    try {
        list.index_.emplace(std::move(key), list.size() - 1);
    } catch (...) {
        list.entries_.pop_back();  // an entry is listed only when it can be found
        throw;
    }
    // A name stored in UTF-8 takes the room of its ANSI (UTF-8) form.
    list.storedNameTotal_ += std::max(storedName.size(), ansi.size());
    return QV_OK;
}

bool FileList::Rename(uint32_t index, std::string_view storedName,
                      std::string_view storedNameAnsi) {
    FileEntry& entry = entries_[index];
    const std::string newKey = FoldedAnsiName(storedNameAnsi, exactNames_);
    const std::string oldKey = FoldedAnsiName(entry.storedNameAnsi, exactNames_);
    if (newKey != oldKey && index_.count(newKey)) return false;
    index_.erase(oldKey);
    index_[newKey] = index;
    storedNameTotal_ -= std::max(entry.storedName.size(), entry.storedNameAnsi.size());
    entry.storedName = storedName;
    entry.storedNameAnsi = storedNameAnsi;
    storedNameTotal_ += std::max(entry.storedName.size(), entry.storedNameAnsi.size());
    return true;
}

bool FindFileEntry(const FileList& list, std::string_view storedName, uint32_t* index,
                   std::string* sourcePath) {
    return FindFileEntryAnsi(list, os::OemToAnsi(storedName), index, sourcePath);
}

bool FindFileEntryAnsi(const FileList& list, std::string_view ansiName, uint32_t* index,
                       std::string* sourcePath) {
    const auto it = list.index_.find(FoldedAnsiName(ansiName, list.exactNames_));
    if (it == list.index_.end()) {
        *index = kNoFileEntry;
        return false;
    }
    *index = it->second;
    if (sourcePath) *sourcePath = list.entries_[it->second].sourcePath;
    return true;
}

}  // namespace qv
