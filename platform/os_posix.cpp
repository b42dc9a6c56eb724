// os_posix.cpp - the platform layer on POSIX systems: Win32 behaviour emulated.
//
// Handles are file descriptors. Share modes are enforced among the opens made through this
// layer (a registry keyed by device and inode), so an exclusive open makes a second open of
// the same file fail as it does on Windows. A name that does not exist as spelled is looked
// up again ignoring letter case, as Windows hosts expect ("backup" + ".ZIP" finds backup.zip).
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <thread>
#include <langinfo.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "os.h"

namespace qv::os {
namespace {

thread_local uint32_t gLastError = 0;

uint32_t ErrorFromErrno(int e) {
    switch (e) {
        case ENOENT: return kErrorFileNotFound;
        case ENOTDIR: return kErrorPathNotFound;
        case ENAMETOOLONG: return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS: return kErrorAccessDenied;
        case EEXIST: return kErrorFileExists;
        case ENOSPC:
        case EDQUOT: return kErrorDiskFull;
        case EBADF: return kErrorInvalidHandle;
        case ENOMEM: return kErrorNotEnoughMemory;
        default: return kErrorInvalidParameter;
    }
}

bool Fail(uint32_t error) {
    gLastError = error;
    return false;
}
bool FailErrno() { return Fail(ErrorFromErrno(errno)); }

// ---- Names ----------------------------------------------------------------------------------

std::string ToPosix(std::string_view name) {
    std::string out(name);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// ---- What one operation learns of folders ------------------------------------------------------

// Lookups that ignore letter case read whole folders. While a LookupScope lives, each folder
// read is kept (its entries grouped by folded name, in the order the folder lists them), and
// so is the current directory; the layer's own creations and removals are entered as they
// happen. The time zone's offset of the last local time converted is kept too: the C
// library's conversion looks at the zone file each time, once per extracted file.
struct LookupCache {
    int depth = 0;
    std::unordered_map<std::string, std::unordered_map<std::string, std::vector<std::string>>>
        folders;
    bool haveCwd = false;
    std::string cwd;
    bool haveOffset = false;
    long offset = 0;      // seconds east of UTC
    int64_t checkedLocal = INT64_MIN;  // the last local second found to have that offset
    bool tzSet = false;   // the TZ variable when the offset was found
    std::string tz;
    std::atomic<int> umask{-1};  // the process's file mode mask once read, else -1
    uint64_t generation = 0;     // moves as each outermost scope begins

    void Clear() {
        folders.clear();
        haveCwd = false;
        cwd.clear();
        haveOffset = false;
        umask = -1;
    }
};

LookupCache& Lookups() {
    static LookupCache cache;
    return cache;
}

// One spelling per folder, so that "a//b/", "./a/b" and "a/b" share their entry.
std::string FolderKey(std::string_view dir) {
    std::string key;
    const bool rooted = !dir.empty() && dir[0] == '/';
    size_t pos = 0;
    while (pos <= dir.size()) {
        size_t end = dir.find('/', pos);
        if (end == std::string_view::npos) end = dir.size();
        const std::string_view comp = dir.substr(pos, end - pos);
        if (!comp.empty() && comp != ".") {
            if (!key.empty()) key += '/';
            key += comp;
        }
        pos = end + 1;
    }
    if (rooted) return "/" + key;
    return key.empty() ? "." : key;
}

// The folder and the last component of a path ("" when it names a root).
std::pair<std::string, std::string> FolderAndName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return {".", std::string(path)};
    return {FolderKey(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}

void NoteCreated(std::string_view path) {
    LookupCache& cache = Lookups();
    if (cache.depth == 0 || cache.folders.empty()) return;
    auto [folder, name] = FolderAndName(path);
    const auto it = cache.folders.find(folder);
    if (it == cache.folders.end() || name.empty()) return;
    auto& spellings = it->second[CharUpper(name)];
    if (std::find(spellings.begin(), spellings.end(), name) == spellings.end())
        spellings.push_back(std::move(name));
}

void NoteRemoved(std::string_view path) {
    LookupCache& cache = Lookups();
    if (cache.depth == 0 || cache.folders.empty()) return;
    auto [folder, name] = FolderAndName(path);
    cache.folders.erase(FolderKey(path));  // a removed folder has no entries left to find
    const auto it = cache.folders.find(folder);
    if (it == cache.folders.end()) return;
    const auto group = it->second.find(CharUpper(name));
    if (group == it->second.end()) return;
    std::erase(group->second, name);
    if (group->second.empty()) it->second.erase(group);
}

// The entry of folder dir whose name is comp but for letter case; empty when there is none.
std::string FindFolded(const std::string& dir, const std::string& comp) {
    const std::string wanted = CharUpper(comp);
    LookupCache& cache = Lookups();
    if (cache.depth == 0) {
        std::string found;
        if (DIR* d = ::opendir(dir.c_str())) {
            while (dirent* e = ::readdir(d)) {
                if (CharUpper(e->d_name) == wanted) {
                    found = e->d_name;
                    break;
                }
            }
            ::closedir(d);
        }
        return found;
    }
    const std::string key = FolderKey(dir);
    auto it = cache.folders.find(key);
    if (it == cache.folders.end()) {
        DIR* d = ::opendir(dir.c_str());
        if (!d) return {};  // nothing is kept of a folder that cannot be read
        std::unordered_map<std::string, std::vector<std::string>> entries;
        while (dirent* e = ::readdir(d)) entries[CharUpper(e->d_name)].emplace_back(e->d_name);
        ::closedir(d);
        it = cache.folders.emplace(key, std::move(entries)).first;
    }
    const auto group = it->second.find(wanted);
    return group == it->second.end() || group->second.empty() ? std::string()
                                                              : group->second.front();
}

// The name as it exists on disk: with NameCase::kFold each component that does not exist as
// spelled is matched against the folder's entries ignoring letter case. Components that
// match nothing are kept as given, so a new file takes the name it was given.
std::string ResolveCase(std::string_view name, NameCase names = NameCase::kFold) {
    std::string path = ToPosix(name);
    if (names == NameCase::kExact || path.empty() || Exists(path)) return path;
    std::string resolved;
    size_t pos = 0;
    if (path[0] == '/') {
        resolved = "/";
        pos = 1;
    }
    bool matching = true;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        std::string comp = path.substr(pos, end - pos);
        if (!comp.empty()) {
            std::string candidate = resolved + comp;
            if (matching && !Exists(candidate) && comp != "." && comp != "..") {
                const std::string found = FindFolded(resolved.empty() ? "." : resolved, comp);
                if (found.empty())
                    matching = false;
                else
                    candidate = resolved + found;
            }
            resolved = candidate;
        }
        if (end < path.size()) resolved += '/';
        pos = end + 1;
    }
    return resolved;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return base;
}

uint32_t AttributesOf(const struct stat& st, const std::string& path) {
    uint32_t attrs = 0;
    if (S_ISDIR(st.st_mode))
        attrs |= kAttrDirectory;
    else
        attrs |= kAttrArchive;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attrs |= kAttrReadOnly;
    const std::string base = BaseName(path);
    if (base.size() > 1 && base[0] == '.' && base != "..") attrs |= kAttrHidden;
    return attrs;
}

// A file made without the read-only attribute is not read-only, whatever the umask takes
// away: its owner may write it, as SetFileAttributes would leave it.
bool WritableUnlessReadOnly(int fd, const struct stat& made, uint32_t attributes) {
    if ((attributes & kAttrReadOnly) || (made.st_mode & S_IWUSR)) return true;
    return ::fchmod(fd, (made.st_mode & 07777) | S_IWUSR) == 0;
}

// The process's file mode mask, read once per operation (-1 outside one; all bits where the
// system does not tell it without changing it).
int OperationUmask() {
    LookupCache& cache = Lookups();
    if (cache.depth == 0) return -1;
    if (cache.umask.load() < 0) {
        int mask = 0777;  // not told: every new file's mode is looked at
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Umask:", 0) != 0) continue;
            mask = static_cast<int>(std::strtol(line.c_str() + 6, nullptr, 8) & 0777);
            break;
        }
        cache.umask.store(mask);
    }
    return cache.umask.load();
}

// ---- Share modes --------------------------------------------------------------------------------

struct OpenFile {
    dev_t dev;
    ino_t ino;
    uint32_t access;
    uint32_t share;
    // A file the layer has just made is known by its handle alone until another open or a
    // deletion has to compare files: most are closed before that happens, and finding the
    // identity is a system call per file.
    bool identified = true;
};

// The layer's open files by descriptor: a handful at a time, so a flat list (every
// extracted file enters and leaves it; a tree node each time showed in profiles).
class OpenFiles {
public:
    OpenFile& operator[](int fd) {
        for (auto& entry : entries_)
            if (entry.first == fd) return entry.second;
        return entries_.emplace_back(fd, OpenFile{}).second;
    }
    void erase(int fd) {
        for (auto& entry : entries_) {
            if (entry.first != fd) continue;
            entry = entries_.back();
            entries_.pop_back();
            return;
        }
    }
    std::vector<std::pair<int, OpenFile>>::iterator begin() { return entries_.begin(); }
    std::vector<std::pair<int, OpenFile>>::iterator end() { return entries_.end(); }

private:
    std::vector<std::pair<int, OpenFile>> entries_;
};

struct Registry {
    std::mutex lock;
    OpenFiles byHandle;
};

// Namespace-scope objects live longer than any function-local static of the library, so
// files closed while the library unloads still find them.
Registry gRegistry;
std::atomic<uint64_t> gFileChanges{0};

void NoteChange() { gFileChanges.fetch_add(1, std::memory_order_relaxed); }

// Moves whenever this layer changes a file's mode.
std::atomic<uint64_t> gModeChanges{0};

// What GetFileAttributes found last on this thread within an operation (lstat of a name that
// is not a link), for a deletion of that name that follows before the layer changes a file or
// a mode: extraction over existing files asks whether one is there and then deletes it.
// It is trivially destructible (a name longer than its buffer is not kept): a thread-local
// object with a destructor would be set up while the library unloads, and fail.
struct LastLook {
    bool have = false;
    uint64_t generation = 0;
    uint64_t changes = 0;
    uint64_t modeChanges = 0;
    uint32_t pathLength = 0;
    char path[1024];
    struct stat st;
};

LastLook& ThisThreadsLook() {
    thread_local LastLook look;
    return look;
}

void RememberLook(const std::string& path, const struct stat& st) {
    const LookupCache& cache = Lookups();
    LastLook& look = ThisThreadsLook();
    look.have = false;
    if (cache.depth == 0 || path.size() > sizeof look.path) return;
    look.have = true;
    look.generation = cache.generation;
    look.changes = gFileChanges.load(std::memory_order_relaxed);
    look.modeChanges = gModeChanges.load(std::memory_order_relaxed);
    look.pathLength = static_cast<uint32_t>(path.size());
    std::memcpy(look.path, path.data(), path.size());
    look.st = st;
}

// The lstat of `path` that GetFileAttributes just found, once.
bool TakeLook(const std::string& path, struct stat* st) {
    const LookupCache& cache = Lookups();
    LastLook& look = ThisThreadsLook();
    if (cache.depth == 0 || !look.have) return false;
    look.have = false;
    if (look.generation != cache.generation ||
        std::string_view(look.path, look.pathLength) != path ||
        look.changes != gFileChanges.load(std::memory_order_relaxed) ||
        look.modeChanges != gModeChanges.load(std::memory_order_relaxed))
        return false;
    *st = look.st;
    return true;
}

Registry& Opens() { return gRegistry; }

// Fills in the identity of an open file registered without it.
void Identify(int fd, OpenFile& f) {
    if (f.identified) return;
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        f.dev = st.st_dev;
        f.ino = st.st_ino;
    }
    f.identified = true;
}

// Whether a new open with access and share can coexist with every open of (dev, ino).
bool ShareAllows(dev_t dev, ino_t ino, uint32_t access, uint32_t share) {
    for (auto& [fd, f] : Opens().byHandle) {
        Identify(fd, f);
        if (f.dev != dev || f.ino != ino) continue;
        if ((access & kGenericRead) && !(f.share & kShareRead)) return false;
        if ((access & kGenericWrite) && !(f.share & kShareWrite)) return false;
        if ((f.access & kGenericRead) && !(share & kShareRead)) return false;
        if ((f.access & kGenericWrite) && !(share & kShareWrite)) return false;
    }
    return true;
}

bool DeleteAllowed(dev_t dev, ino_t ino) {
    for (auto& [fd, f] : Opens().byHandle) {
        Identify(fd, f);
        if (f.dev == dev && f.ino == ino && !(f.share & kShareDelete)) return false;
    }
    return true;
}

// ---- Times -----------------------------------------------------------------------------------

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kEpochDelta = 11'644'473'600;  // seconds from 1601-01-01 to 1970-01-01

FileTime FromTimespec(const struct timespec& ts) {
    const int64_t secs = static_cast<int64_t>(ts.tv_sec) + kEpochDelta;
    if (secs < 0) return 0;
    return static_cast<FileTime>(secs) * kTicksPerSecond + static_cast<FileTime>(ts.tv_nsec / 100);
}

struct timespec ToTimespec(FileTime ft) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(ft / kTicksPerSecond) - kEpochDelta);
    ts.tv_nsec = static_cast<long>((ft % kTicksPerSecond) * 100);
    return ts;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

unsigned DaysInMonth(int64_t y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return days[m - 1];
}

// ---- Searches --------------------------------------------------------------------------------

struct Search {
    std::string directory;
    std::string pattern;  // upper-cased
    std::vector<std::string> names;
    size_t next = 0;
    bool denied = false;  // a name matched but could not be looked at (EACCES)
};

std::map<FindHandle, std::unique_ptr<Search>>& Searches() {
    static std::map<FindHandle, std::unique_ptr<Search>> searches;
    return searches;
}

// Glob match of upper-cased strings: "*" any run, "?" one character.
bool Glob(std::string_view name, std::string_view pat) {
    size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pat.size() && (pat[p] == '?' || pat[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pat.size() && pat[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

// Windows wildcard semantics: "*" and "*.*" match every name; a pattern ending in ".*" also
// matches the name without an extension; a pattern ending in "." matches names without one.
bool WildcardMatch(const std::string& upperName, const std::string& upperPattern) {
    if (upperPattern == "*" || upperPattern == "*.*") return true;
    if (Glob(upperName, upperPattern)) return true;
    const bool hasDot = upperName.find('.') != std::string::npos;
    if (upperPattern.size() >= 2 && upperPattern.ends_with(".*") && !hasDot)
        return Glob(upperName, upperPattern.substr(0, upperPattern.size() - 2));
    if (upperPattern.ends_with(".") && !hasDot)
        return Glob(upperName, upperPattern.substr(0, upperPattern.size() - 1));
    return false;
}

bool FillFindData(const Search& s, const std::string& name, FindData* out) {
    const std::string full = s.directory + "/" + name;
    struct stat st;
    const bool reached = ::stat(full.c_str(), &st) == 0;
    if (!reached && ::lstat(full.c_str(), &st) != 0) return false;
    out->notAFile = !reached || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
    out->attributes = AttributesOf(st, name);
    if (name == "." || name == "..") out->attributes &= ~kAttrHidden;
    out->creationTime = FromTimespec(st.st_mtim);
    out->lastAccessTime = FromTimespec(st.st_atim);
    out->lastWriteTime = FromTimespec(st.st_mtim);
    out->size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    out->name = name;
    out->shortName.clear();
    out->volumeSerial = static_cast<uint64_t>(st.st_dev);
    out->fileIndex = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool Advance(Search& s, FindData* out) {
    while (s.next < s.names.size()) {
        const std::string& name = s.names[s.next++];
        if (!WildcardMatch(CharUpper(name), s.pattern)) continue;
        if (FillFindData(s, name, out)) return true;
        // A folder that can be read but not searched lists names it cannot look at.
        if (errno == EACCES) s.denied = true;
    }
    return Fail(kErrorNoMoreFiles);
}

// ---- Message boxes, date order, volumes ---------------------------------------------------------

MessageBoxFn& MessageBoxHandler() {
    static MessageBoxFn handler;
    return handler;
}

int gDateOrderOverride = -1;

class PosixVolumes final : public VolumeService {
public:
    uint32_t DriveType(std::string_view root) override {
        struct stat st;
        const std::string path = RootPath(root);
        if (::stat(path.c_str(), &st) != 0) return kDriveNoRootDir;
        // A block device is removable when the kernel says so (its own or its disk's flag).
        char sys[128];
        std::snprintf(sys, sizeof sys, "/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev));
        for (const char* rel : {"/removable", "/../removable"}) {
            std::ifstream f(std::string(sys) + rel);
            int flag = 0;
            if (f >> flag) return flag == 1 ? kDriveRemovable : kDriveFixed;
        }
        return kDriveFixed;
    }
    bool FreeSpace(std::string_view root, uint64_t* bytes) override {
        struct statvfs vfs;
        if (::statvfs(RootPath(root).c_str(), &vfs) != 0) return FailErrno();
        *bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        return true;
    }
    // POSIX file systems have no label we can set portably; the label of a medium is kept in
    // a small file at its root.
    bool GetLabel(std::string_view root, std::string* label) override {
        std::ifstream f(RootPath(root) + "/.qvlabel");
        if (!f) {
            label->clear();
            return true;
        }
        std::getline(f, *label);
        return true;
    }
    bool SetLabel(std::string_view root, std::string_view label) override {
        std::ofstream f(RootPath(root) + "/.qvlabel", std::ios::trunc);
        f << label << '\n';
        return static_cast<bool>(f) || Fail(kErrorAccessDenied);
    }

private:
    static std::string RootPath(std::string_view root) {
        std::string path = ResolveCase(root);
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        return path.empty() ? "." : path;
    }
};

VolumeService*& VolumeOverride() {
    static VolumeService* service = nullptr;
    return service;
}

}  // namespace

uint32_t LastError() { return gLastError; }
void SetLastError(uint32_t error) { gLastError = error; }

// ---- Names -------------------------------------------------------------------------------------

std::string ResolveName(std::string_view name) { return ResolveCase(name); }

LookupScope::LookupScope() {
    if (Lookups().depth++ == 0) ++Lookups().generation;
}

LookupScope::~LookupScope() {
    if (--Lookups().depth == 0) Lookups().Clear();
}

uint64_t FileChangeCount() { return gFileChanges.load(std::memory_order_relaxed); }

// ---- Files -------------------------------------------------------------------------------------

FileHandle CreateFile(std::string_view name, uint32_t access, uint32_t shareMode,
                      uint32_t disposition, uint32_t flagsAndAttributes, NameCase names) {
    if (name.empty()) {
        Fail(kErrorFileNotFound);
        return kInvalidHandle;
    }
    const std::string path = ResolveCase(name, names);
    int accessFlags = O_RDONLY;
    if ((access & kGenericRead) && (access & kGenericWrite))
        accessFlags = O_RDWR;
    else if (access & kGenericWrite)
        accessFlags = O_WRONLY;
    const mode_t mode = (flagsAndAttributes & kAttrReadOnly) ? 0444 : 0666;
    // Where a new file may be made, making it is tried first: nothing is there in the common
    // case (extraction into a fresh folder), and what is there is looked at only when the
    // creation finds something.
    if (disposition == kCreateNew || disposition == kCreateAlways || disposition == kOpenAlways) {
        const int fd = ::open(path.c_str(), accessFlags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            // The new file's mode is known without asking when the mask leaves its owner
            // the write permission (or a read-only file was asked for).
            const int mask = OperationUmask();
            const bool known =
                (flagsAndAttributes & kAttrReadOnly) || (mask >= 0 && (mask & S_IWUSR) == 0);
            struct stat made = {};
            if (!known && (::fstat(fd, &made) != 0 ||
                           !WritableUnlessReadOnly(fd, made, flagsAndAttributes))) {
                FailErrno();
                ::close(fd);
                ::unlink(path.c_str());
                return kInvalidHandle;
            }
            std::lock_guard guard(Opens().lock);
            Opens().byHandle[fd] = OpenFile{made.st_dev, made.st_ino, access, shareMode, !known};
            NoteCreated(path);
            gLastError = 0;
            return static_cast<FileHandle>(fd);
        }
        if (errno != EEXIST) {
            FailErrno();
            return kInvalidHandle;
        }
        // Something has the name: a new file cannot be made, whatever it is (as on Windows,
        // a folder of that name is a name that exists). Nothing more need be looked at.
        if (disposition == kCreateNew) {
            Fail(kErrorFileExists);
            return kInvalidHandle;
        }
    }
    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        Fail(kErrorAccessDenied);
        return kInvalidHandle;
    }
    switch (disposition) {
        case kCreateNew:
            if (exists) {
                Fail(kErrorFileExists);
                return kInvalidHandle;
            }
            break;
        case kOpenExisting:
        case kTruncateExisting:
            if (!exists) {
                Fail(kErrorFileNotFound);
                return kInvalidHandle;
            }
            break;
        case kCreateAlways:
        case kOpenAlways: break;
        default: Fail(kErrorInvalidParameter); return kInvalidHandle;
    }
    const bool truncate = exists && (disposition == kCreateAlways || disposition == kTruncateExisting);
    const bool writes = (access & kGenericWrite) != 0 || truncate;
    std::lock_guard guard(Opens().lock);
    if (exists) {
        // Windows refuses to write a read-only file, even to an administrator.
        if (writes && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            Fail(kErrorAccessDenied);
            return kInvalidHandle;
        }
        if (!ShareAllows(st.st_dev, st.st_ino, access, shareMode)) {
            Fail(kErrorSharingViolation);
            return kInvalidHandle;
        }
    }
    int flags = O_CLOEXEC | accessFlags;
    if (truncate && !(access & kGenericWrite)) flags = (flags & ~O_ACCMODE) | O_RDWR;
    if (!exists) flags |= O_CREAT | O_EXCL;
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0) {
        FailErrno();
        return kInvalidHandle;
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || (truncate && ::ftruncate(fd, 0) != 0) ||
        (!exists && !WritableUnlessReadOnly(fd, opened, flagsAndAttributes))) {
        FailErrno();
        ::close(fd);
        return kInvalidHandle;
    }
    Opens().byHandle[fd] = OpenFile{opened.st_dev, opened.st_ino, access, shareMode};
    if (!exists) NoteCreated(path);
    if (truncate) NoteChange();
    gLastError = exists && (disposition == kCreateAlways || disposition == kOpenAlways)
                     ? kErrorAlreadyExists
                     : 0;
    return static_cast<FileHandle>(fd);
}

bool ReadFile(FileHandle h, void* buffer, uint32_t count, uint32_t* done) {
    uint32_t total = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (total < count) {
        const ssize_t n = ::read(static_cast<int>(h), p + total, count - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done) *done = total;
            return FailErrno();
        }
        if (n == 0) break;
        total += static_cast<uint32_t>(n);
    }
    if (done) *done = total;
    return true;
}

bool WriteFile(FileHandle h, const void* buffer, uint32_t count, uint32_t* done) {
    if (FaultDue()) {
        if (done) *done = 0;
        return Fail(kErrorDiskFull);
    }
    uint32_t total = 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (total < count) {
        NoteChange();
        const ssize_t n = ::write(static_cast<int>(h), p + total, count - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done) *done = total;
            return FailErrno();
        }
        total += static_cast<uint32_t>(n);
    }
    if (done) *done = total;
    return true;
}

uint32_t SetFilePointer(FileHandle h, int32_t distance, uint32_t origin) {
    const int whence = origin == kFileBegin ? SEEK_SET : origin == kFileCurrent ? SEEK_CUR : SEEK_END;
    if (origin > kFileEnd || FaultDue()) {
        Fail(kErrorInvalidParameter);
        return kInvalidPosition;
    }
    if (whence == SEEK_CUR) {
        // One call for the common move from where the file stands; a move past what a 32-bit
        // position can name is taken back.
        const off_t at = ::lseek(static_cast<int>(h), static_cast<off_t>(distance), SEEK_CUR);
        if (at < 0) {
            FailErrno();
            return kInvalidPosition;
        }
        if (at >= static_cast<off_t>(kInvalidPosition)) {
            ::lseek(static_cast<int>(h), at - distance, SEEK_SET);
            Fail(kErrorInvalidParameter);
            return kInvalidPosition;
        }
        return static_cast<uint32_t>(at);
    }
    off_t base = 0;
    if (whence != SEEK_SET) {
        base = ::lseek(static_cast<int>(h), 0, whence);
        if (base < 0) {
            FailErrno();
            return kInvalidPosition;
        }
    }
    const int64_t target = static_cast<int64_t>(base) + distance;
    // Positions are 32-bit, as in the archive format.
    if (target < 0 || target >= static_cast<int64_t>(kInvalidPosition)) {
        Fail(kErrorInvalidParameter);
        return kInvalidPosition;
    }
    if (::lseek(static_cast<int>(h), static_cast<off_t>(target), SEEK_SET) < 0) {
        FailErrno();
        return kInvalidPosition;
    }
    return static_cast<uint32_t>(target);
}

uint64_t SetFilePointer64(FileHandle h, int64_t distance, uint32_t origin) {
    const int whence = origin == kFileBegin ? SEEK_SET : origin == kFileCurrent ? SEEK_CUR : SEEK_END;
    if (origin > kFileEnd || FaultDue()) {
        Fail(kErrorInvalidParameter);
        return kInvalidPosition64;
    }
    off_t base = 0;
    if (whence != SEEK_SET) {
        base = ::lseek(static_cast<int>(h), 0, whence);
        if (base < 0) {
            FailErrno();
            return kInvalidPosition64;
        }
    }
    if (distance < 0 && static_cast<uint64_t>(-(distance + 1)) >= static_cast<uint64_t>(base)) {
        Fail(kErrorInvalidParameter);
        return kInvalidPosition64;
    }
    const off_t target =
        ::lseek(static_cast<int>(h), base + static_cast<off_t>(distance), SEEK_SET);
    if (target < 0) {
        FailErrno();
        return kInvalidPosition64;
    }
    return static_cast<uint64_t>(target);
}

uint64_t GetFileSize64(FileHandle h) {
    struct stat st;
    if (::fstat(static_cast<int>(h), &st) != 0) {
        FailErrno();
        return kInvalidPosition64;
    }
    return static_cast<uint64_t>(st.st_size);
}

uint32_t GetFileSize(FileHandle h) {
    struct stat st;
    if (::fstat(static_cast<int>(h), &st) != 0) {
        FailErrno();
        return kInvalidPosition;
    }
    if (st.st_size >= static_cast<off_t>(kInvalidPosition)) {
        Fail(kErrorInvalidParameter);
        return kInvalidPosition;
    }
    return static_cast<uint32_t>(st.st_size);
}

bool SetEndOfFile(FileHandle h) {
    if (FaultDue()) return Fail(kErrorDiskFull);
    NoteChange();
    const off_t pos = ::lseek(static_cast<int>(h), 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(static_cast<int>(h), pos) != 0) return FailErrno();
    return true;
}

bool CloseHandle(FileHandle h) {
    if (h == kInvalidHandle) return Fail(kErrorInvalidHandle);
    NoteChange();
    {
        std::lock_guard guard(Opens().lock);
        Opens().byHandle.erase(static_cast<int>(h));
    }
    if (::close(static_cast<int>(h)) != 0) return FailErrno();
    return true;
}

bool ReleaseHandle(FileHandle h) {
    if (h == kInvalidHandle) return Fail(kErrorInvalidHandle);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) return FailErrno();
    // dup2 closes the file and gives the number to the null device in one step.
    const bool moved = ::dup2(null, static_cast<int>(h)) >= 0;
    const int err = errno;
    ::close(null);
    if (!moved) {
        errno = err;
        return FailErrno();
    }
    NoteChange();
    std::lock_guard guard(Opens().lock);
    Opens().byHandle.erase(static_cast<int>(h));
    return true;
}

bool CopyAccessRights(std::string_view from, std::string_view to) {
    struct stat st;
    const std::string source = ResolveCase(from);
    const std::string target = ResolveCase(to);
    if (::stat(source.c_str(), &st) != 0) return FailErrno();
    // Owner and group first (only possible for a privileged process or a group it is in):
    // changing them may clear the set-ID bits, which chmod then restores.
    if (::chown(target.c_str(), st.st_uid, st.st_gid) != 0) {
        (void)::chown(target.c_str(), static_cast<uid_t>(-1), st.st_gid);
    }
    if (::chmod(target.c_str(), st.st_mode & 07777) != 0) return FailErrno();
    return true;
}

bool ReattachHandle(FileHandle* h, std::string_view name, uint32_t access, uint32_t shareMode,
                    uint32_t disposition, uint32_t flagsAndAttributes) {
    const FileHandle opened = CreateFile(name, access, shareMode, disposition, flagsAndAttributes);
    if (opened == kInvalidHandle) return false;
    if (*h == kInvalidHandle) {
        *h = opened;
        return true;
    }
    std::lock_guard guard(Opens().lock);
    if (::dup2(static_cast<int>(opened), static_cast<int>(*h)) < 0) {
        const int err = errno;
        Opens().byHandle.erase(static_cast<int>(opened));
        ::close(static_cast<int>(opened));
        errno = err;
        return FailErrno();
    }
    // The share registry follows the open to its new number.
    const OpenFile moved = Opens().byHandle[static_cast<int>(opened)];
    Opens().byHandle[static_cast<int>(*h)] = moved;
    Opens().byHandle.erase(static_cast<int>(opened));
    ::close(static_cast<int>(opened));
    return true;
}

bool DeleteFile(std::string_view name, NameCase names) {
    const std::string path = ResolveCase(name, names);
    struct stat st;
    if (!TakeLook(path, &st) && ::lstat(path.c_str(), &st) != 0) return FailErrno();
    if (S_ISDIR(st.st_mode)) return Fail(kErrorAccessDenied);
    if (!S_ISLNK(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return Fail(kErrorAccessDenied);
    {
        std::lock_guard guard(Opens().lock);
        if (!DeleteAllowed(st.st_dev, st.st_ino)) return Fail(kErrorSharingViolation);
    }
    NoteChange();
    if (::unlink(path.c_str()) != 0) return FailErrno();
    NoteRemoved(path);
    return true;
}

bool CopyFile(std::string_view source, std::string_view destination, bool failIfExists) {
    const std::string from = ResolveCase(source);
    const std::string to = ResolveCase(destination);
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) return FailErrno();
    if (S_ISDIR(st.st_mode)) return Fail(kErrorAccessDenied);
    const FileHandle in = CreateFile(from, kGenericRead, kShareRead, kOpenExisting, 0);
    if (in == kInvalidHandle) return false;
    const FileHandle out = CreateFile(to, kGenericWrite, kShareNone,
                                      failIfExists ? kCreateNew : kCreateAlways, 0);
    if (out == kInvalidHandle) {
        const uint32_t err = gLastError;
        CloseHandle(in);
        return Fail(err);
    }
    std::vector<uint8_t> buf(1 << 20);
    bool ok = true;
    for (;;) {
        uint32_t got = 0;
        if (!ReadFile(in, buf.data(), static_cast<uint32_t>(buf.size()), &got)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        uint32_t put = 0;
        if (!WriteFile(out, buf.data(), got, &put) || put != got) {
            ok = false;
            break;
        }
    }
    const uint32_t err = gLastError;
    // The copy keeps the source's times and read-only state, as Windows does.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(static_cast<int>(out), times);
    ::fchmod(static_cast<int>(out), st.st_mode & 07777);
    CloseHandle(in);
    CloseHandle(out);
    NoteChange();
    if (!ok) {
        ::unlink(to.c_str());
        NoteRemoved(to);
        return Fail(err);
    }
    return true;
}

bool MoveFile(std::string_view source, std::string_view destination) {
    if (FaultDue()) return Fail(kErrorAccessDenied);
    const std::string from = ResolveCase(source);
    const std::string to = ResolveCase(destination);
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return FailErrno();
    if (Exists(to) && to != from) return Fail(kErrorAlreadyExists);
    {
        std::lock_guard guard(Opens().lock);
        if (!DeleteAllowed(st.st_dev, st.st_ino)) return Fail(kErrorSharingViolation);
    }
    NoteChange();
    if (::rename(from.c_str(), to.c_str()) != 0) return FailErrno();
    if (S_ISDIR(st.st_mode)) {
        Lookups().folders.clear();  // every folder below moved with it
    } else {
        NoteRemoved(from);
        NoteCreated(to);
    }
    return true;
}

bool ReplaceFile(std::string_view replacement, std::string_view target) {
    if (FaultDue()) return Fail(kErrorAccessDenied);
    const std::string from = ResolveCase(replacement);
    const std::string to = ResolveCase(target);
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return FailErrno();
    if (S_ISDIR(st.st_mode)) return Fail(kErrorAccessDenied);
    {
        std::lock_guard guard(Opens().lock);
        if (!DeleteAllowed(st.st_dev, st.st_ino)) return Fail(kErrorSharingViolation);
        struct stat old;
        if (::lstat(to.c_str(), &old) == 0) {
            if (S_ISDIR(old.st_mode)) return Fail(kErrorAccessDenied);
            if (!DeleteAllowed(old.st_dev, old.st_ino)) return Fail(kErrorSharingViolation);
        }
    }
    NoteChange();
    if (::rename(from.c_str(), to.c_str()) != 0) return FailErrno();
    NoteRemoved(from);
    NoteCreated(to);
    return true;
}

bool CreateDirectory(std::string_view name, NameCase names) {
    const std::string path = ResolveCase(name, names);
    if (::mkdir(path.c_str(), 0777) != 0)
        return errno == EEXIST ? Fail(kErrorAlreadyExists) : FailErrno();
    NoteCreated(path);
    return true;
}

bool RemoveDirectory(std::string_view name) {
    const std::string path = ResolveCase(name);
    if (::rmdir(path.c_str()) != 0) return FailErrno();
    NoteRemoved(path);
    return true;
}

uint32_t GetFileAttributes(std::string_view name, NameCase names) {
    if (name.empty()) {
        Fail(kErrorFileNotFound);
        return kInvalidAttributes;
    }
    std::string path = ResolveCase(name, names);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st;
    // Within an operation the name itself is looked at first: what a link points to is
    // looked up only for a link, and a deletion that follows needs nothing more.
    if (Lookups().depth != 0 && ::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        RememberLook(path, st);
        return AttributesOf(st, path);
    }
    if (::stat(path.c_str(), &st) != 0) {
        FailErrno();
        return kInvalidAttributes;
    }
    return AttributesOf(st, path);
}

bool SetFileAttributes(std::string_view name, uint32_t attributes, NameCase names) {
    const std::string path = ResolveCase(name, names);
    gModeChanges.fetch_add(1, std::memory_order_relaxed);  // a deletion checks the mode
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return FailErrno();
    if (S_ISDIR(st.st_mode)) return true;  // only the read-only bit maps, and not for folders
    mode_t mode = st.st_mode & 07777;
    if (attributes & kAttrReadOnly)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    if (mode != (st.st_mode & 07777) && ::chmod(path.c_str(), mode) != 0) return FailErrno();
    return true;
}

// ---- Times -------------------------------------------------------------------------------------

bool GetFileTime(FileHandle h, FileTime* creation, FileTime* lastAccess, FileTime* lastWrite) {
    struct stat st;
    if (::fstat(static_cast<int>(h), &st) != 0) return FailErrno();
    // POSIX keeps no creation time; the modification time stands in for it.
    if (creation) *creation = FromTimespec(st.st_mtim);
    if (lastAccess) *lastAccess = FromTimespec(st.st_atim);
    if (lastWrite) *lastWrite = FromTimespec(st.st_mtim);
    return true;
}

bool SetFileTime(FileHandle h, const FileTime* /*creation*/, const FileTime* lastAccess,
                 const FileTime* lastWrite) {
    struct timespec times[2];
    times[0] = lastAccess ? ToTimespec(*lastAccess) : timespec{0, UTIME_OMIT};
    times[1] = lastWrite ? ToTimespec(*lastWrite) : timespec{0, UTIME_OMIT};
    if (::futimens(static_cast<int>(h), times) != 0) return FailErrno();
    return true;
}

void GetSystemTime(SystemTime* out) {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    FileTimeToSystemTime(FromTimespec(ts), out);
}

void GetLocalTime(SystemTime* out) {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    FileTime local = 0;
    FileTimeToLocalFileTime(FromTimespec(ts), &local);
    FileTimeToSystemTime(local, out);
}

bool FileTimeToLocalFileTime(FileTime utc, FileTime* local) {
    const time_t secs = static_cast<time_t>(static_cast<int64_t>(utc / kTicksPerSecond) - kEpochDelta);
    struct tm tm;
    if (!::localtime_r(&secs, &tm)) return Fail(kErrorInvalidParameter);
    const int64_t shifted = static_cast<int64_t>(utc) + static_cast<int64_t>(tm.tm_gmtoff) * kTicksPerSecond;
    if (shifted < 0) return Fail(kErrorInvalidParameter);
    *local = static_cast<FileTime>(shifted);
    return true;
}

namespace {

// Within a LookupScope: the UTC time of a local time by the zone offset of the last one
// converted, when that offset holds there (the local time names exactly that instant) and
// the TZ variable is as it was. False sends the caller to the C library.
bool LocalByKnownOffset(FileTime local, FileTime* utc) {
    LookupCache& cache = Lookups();
    if (cache.depth == 0 || !cache.haveOffset || local >= 0x8000000000000000ull) return false;
    const char* tz = std::getenv("TZ");
    if ((tz != nullptr) != cache.tzSet || (tz && cache.tz != tz)) return false;
    const int64_t localSecs = static_cast<int64_t>(local / kTicksPerSecond) - kEpochDelta;
    const time_t guess = static_cast<time_t>(localSecs - cache.offset);
    // Members of one archive often share their second: that one is checked once.
    if (localSecs != cache.checkedLocal) {
        struct tm tm;
        if (!::localtime_r(&guess, &tm) || tm.tm_gmtoff != cache.offset) return false;
        cache.checkedLocal = localSecs;
    }
    const int64_t ticks = (static_cast<int64_t>(guess) + kEpochDelta) * kTicksPerSecond +
                          static_cast<int64_t>(local % kTicksPerSecond);
    if (ticks < 0) return false;
    *utc = static_cast<FileTime>(ticks);
    return true;
}

void KeepOffset(time_t secs) {
    LookupCache& cache = Lookups();
    struct tm tm;
    if (cache.depth == 0 || !::localtime_r(&secs, &tm)) return;
    const char* tz = std::getenv("TZ");
    cache.tzSet = tz != nullptr;
    cache.tz = tz ? tz : "";
    cache.offset = tm.tm_gmtoff;
    cache.haveOffset = true;
    cache.checkedLocal = INT64_MIN;
}

}  // namespace

bool LocalFileTimeToFileTime(FileTime local, FileTime* utc) {
    if (LocalByKnownOffset(local, utc)) return true;
    SystemTime s;
    if (!FileTimeToSystemTime(local, &s)) return false;
    struct tm tm {};
    tm.tm_year = s.year - 1900;
    tm.tm_mon = s.month - 1;
    tm.tm_mday = s.day;
    tm.tm_hour = s.hour;
    tm.tm_min = s.minute;
    tm.tm_sec = s.second;
    tm.tm_isdst = -1;
    const time_t secs = ::mktime(&tm);
    if (secs == static_cast<time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31))
        return Fail(kErrorInvalidParameter);
    const int64_t ticks = (static_cast<int64_t>(secs) + kEpochDelta) * kTicksPerSecond +
                          static_cast<int64_t>(local % kTicksPerSecond);
    if (ticks < 0) return Fail(kErrorInvalidParameter);
    *utc = static_cast<FileTime>(ticks);
    KeepOffset(secs);
    return true;
}

bool FileTimeToSystemTime(FileTime time, SystemTime* out) {
    if (time >= 0x8000000000000000ull) return Fail(kErrorInvalidParameter);
    const int64_t secs = static_cast<int64_t>(time / kTicksPerSecond) - kEpochDelta;
    int64_t days = secs / 86400;
    int64_t rem = secs % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, &y, &m, &d);
    out->year = static_cast<uint16_t>(y);
    out->month = static_cast<uint16_t>(m);
    out->day = static_cast<uint16_t>(d);
    out->dayOfWeek = static_cast<uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    out->hour = static_cast<uint16_t>(rem / 3600);
    out->minute = static_cast<uint16_t>(rem / 60 % 60);
    out->second = static_cast<uint16_t>(rem % 60);
    out->milliseconds = static_cast<uint16_t>(time % kTicksPerSecond / 10000);
    return true;
}

bool SystemTimeToFileTime(const SystemTime& t, FileTime* out) {
    if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > DaysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 59 ||
        t.milliseconds > 999)
        return Fail(kErrorInvalidParameter);
    const int64_t days = DaysFromCivil(t.year, t.month, t.day);
    const int64_t secs = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second + kEpochDelta;
    *out = static_cast<FileTime>(secs) * kTicksPerSecond + static_cast<FileTime>(t.milliseconds) * 10000;
    return true;
}

bool FileTimeToDosDateTime(FileTime local, uint16_t* dosDate, uint16_t* dosTime) {
    SystemTime s;
    if (!FileTimeToSystemTime(local, &s)) return false;
    if (s.year < 1980 || s.year > 2107) return Fail(kErrorInvalidParameter);
    if (dosDate) *dosDate = static_cast<uint16_t>(((s.year - 1980) << 9) | (s.month << 5) | s.day);
    if (dosTime) *dosTime = static_cast<uint16_t>((s.hour << 11) | (s.minute << 5) | (s.second / 2));
    return true;
}

bool DosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, FileTime* local) {
    SystemTime s{};
    s.year = static_cast<uint16_t>(1980 + (dosDate >> 9));
    s.month = static_cast<uint16_t>((dosDate >> 5) & 0x0F);
    s.day = static_cast<uint16_t>(dosDate & 0x1F);
    s.hour = static_cast<uint16_t>(dosTime >> 11);
    s.minute = static_cast<uint16_t>((dosTime >> 5) & 0x3F);
    s.second = static_cast<uint16_t>((dosTime & 0x1F) * 2);
    return SystemTimeToFileTime(s, local);
}

int CompareFileTime(FileTime a, FileTime b) { return a < b ? -1 : a > b ? 1 : 0; }

// ---- Directory search ----------------------------------------------------------------------------

FindHandle FindFirstFile(std::string_view pattern, FindData* out) {
    std::string path = ToPosix(pattern);
    const size_t slash = path.find_last_of('/');
    auto search = std::make_unique<Search>();
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    if (slash == 0) dir = "/";
    search->directory = ResolveCase(dir);
    search->pattern = CharUpper(slash == std::string::npos ? path : path.substr(slash + 1));
    if (search->pattern.empty()) {
        Fail(kErrorFileNotFound);
        return kInvalidFind;
    }
    // A name without wildcards that exists as spelled is that entry: one lookup, not a read
    // of the whole folder (which made naming each of n files in a folder cost n^2).
    const std::string spelled = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat st;
    if (spelled.find_first_of("*?") == std::string::npos &&
        ::lstat((search->directory + "/" + spelled).c_str(), &st) == 0) {
        search->names.push_back(spelled);
    } else {
        DIR* d = ::opendir(search->directory.c_str());
        if (!d) {
            Fail(errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound : ErrorFromErrno(errno));
            return kInvalidFind;
        }
        while (dirent* e = ::readdir(d)) search->names.emplace_back(e->d_name);
        ::closedir(d);
        // A stable order, so that the same tree always gives the same archive.
        std::sort(search->names.begin(), search->names.end(),
                  [](const std::string& a, const std::string& b) {
                      const std::string ua = CharUpper(a), ub = CharUpper(b);
                      return ua != ub ? ua < ub : a < b;
                  });
    }
    if (!Advance(*search, out)) {
        Fail(search->denied ? kErrorAccessDenied : kErrorFileNotFound);
        return kInvalidFind;
    }
    static FindHandle nextId = 1;
    const FindHandle id = nextId++;
    Searches()[id] = std::move(search);
    return id;
}

bool FindNextFile(FindHandle h, FindData* out) {
    auto it = Searches().find(h);
    if (it == Searches().end()) return Fail(kErrorInvalidHandle);
    return Advance(*it->second, out);
}

void FindClose(FindHandle h) { Searches().erase(h); }

// ---- Paths ---------------------------------------------------------------------------------------

std::string GetCurrentDirectory() {
    LookupCache& cache = Lookups();
    if (cache.depth != 0 && cache.haveCwd) return cache.cwd;
    std::vector<char> buf(4096);
    if (!::getcwd(buf.data(), buf.size())) {
        FailErrno();
        return {};
    }
    if (cache.depth != 0) {
        cache.cwd = buf.data();
        cache.haveCwd = true;
    }
    return buf.data();
}

bool SetCurrentDirectory(std::string_view path) {
    const std::string resolved = ResolveCase(path);
    // Relative folders name other folders now.
    Lookups().Clear();
    if (::chdir(resolved.c_str()) != 0) return FailErrno();
    return true;
}

std::string GetFullPathName(std::string_view name) {
    if (name.empty()) {
        Fail(kErrorInvalidParameter);
        return {};
    }
    std::string path = ToPosix(name);
    if (path[0] != '/') {
        const std::string cwd = GetCurrentDirectory();
        if (cwd.empty()) return {};
        path = cwd + "/" + path;
    }
    const bool trailing = path.back() == '/';
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        const std::string comp = path.substr(pos, end - pos);
        if (comp == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!comp.empty() && comp != ".") {
            parts.push_back(comp);
        }
        pos = end + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    if (out.empty()) out = "/";
    if (trailing && out != "/") out += '/';
    return out;
}

std::string GetTempPath() {
    const char* dir = std::getenv("TMPDIR");
    std::string path = dir && *dir ? dir : "/tmp";
    if (path.back() != '/') path += '/';
    return path;
}

FileHandle LockForChange(std::string_view name, const std::function<bool()>& wait,
                         LockOutcome* outcome) {
    *outcome = LockOutcome::kLockUnsupported;
    const std::string path = ResolveCase(name);
    // A descriptor of its own, outside the share registry: it only carries the lock.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        FailErrno();
        return kInvalidHandle;
    }
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            *outcome = LockOutcome::kLocked;
            return static_cast<FileHandle>(fd);
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            // No locks here (some network and user-space file systems).
            FailErrno();
            ::close(fd);
            return kInvalidHandle;
        }
        if (wait && !wait()) {
            *outcome = LockOutcome::kLockGivenUp;
            ::close(fd);
            return kInvalidHandle;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void UnlockForChange(FileHandle lock) {
    if (lock != kInvalidHandle) ::close(static_cast<int>(lock));
}

bool SameFile(FileHandle a, FileHandle b) {
    struct stat sa = {}, sb = {};
    if (::fstat(static_cast<int>(a), &sa) != 0 || ::fstat(static_cast<int>(b), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool NamesFile(std::string_view name, FileHandle h) {
    struct stat sn = {}, sh = {};
    const std::string path = ResolveCase(name);
    if (::stat(path.c_str(), &sn) != 0 || ::fstat(static_cast<int>(h), &sh) != 0) return false;
    return sn.st_dev == sh.st_dev && sn.st_ino == sh.st_ino;
}

FileHandle CreateUnnamedFile(std::string_view directory) {
#ifdef O_TMPFILE
    std::string dir = directory.empty() ? std::string(".") : ResolveCase(directory);
    if (dir.empty()) dir = ".";
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        FailErrno();
        return kInvalidHandle;
    }
    struct stat made = {};
    if (::fstat(fd, &made) != 0) {
        FailErrno();
        ::close(fd);
        return kInvalidHandle;
    }
    std::lock_guard guard(Opens().lock);
    Opens().byHandle[fd] =
        OpenFile{made.st_dev, made.st_ino, kGenericReadWrite, kShareNone, true};
    gLastError = 0;
    return static_cast<FileHandle>(fd);
#else
    (void)directory;
    Fail(kErrorInvalidParameter);
    return kInvalidHandle;
#endif
}

bool NameUnnamedFile(FileHandle h, std::string_view name) {
    if (FaultDue()) return Fail(kErrorAccessDenied);
    const std::string path = ResolveCase(name);
    // Through the process's view of its descriptors: linking the descriptor itself
    // (AT_EMPTY_PATH) needs a privilege an ordinary user lacks.
    const std::string self = "/proc/self/fd/" + std::to_string(static_cast<int>(h));
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
        ::linkat(static_cast<int>(h), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) != 0)
        return FailErrno();
    NoteCreated(path);
    return true;
}

std::string GetTempFileName(std::string_view directory, std::string_view prefix) {
    std::string dir = ResolveCase(directory);
    if (dir.empty()) dir = ".";
    if (dir.back() != '/') dir += '/';
    const std::string pre(prefix.substr(0, std::min<size_t>(3, prefix.size())));
    static uint32_t counter = 0;
    uint32_t seed = static_cast<uint32_t>(::getpid()) * 2654435761u ^
                    static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (uint32_t attempt = 0; attempt < 65535; ++attempt) {
        const uint32_t unique = ((seed + ++counter * 40503u) & 0xFFFF) | 1;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%X.TMP", unique);
        const std::string candidate = dir + pre + buf;
        const int fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            NoteCreated(candidate);
            return candidate;
        }
        if (errno != EEXIST) {
            FailErrno();
            return {};
        }
    }
    Fail(kErrorFileExists);
    return {};
}

// ---- User interface stand-ins ----------------------------------------------------------------------

int MessageBox(std::string_view text, std::string_view caption, uint32_t type) {
    if (MessageBoxHandler()) return MessageBoxHandler()(text, caption, type);
    std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    const uint32_t buttons = type & 0x0F;
    if (buttons == kMbYesNoCancel) return kIdNo;
    if (buttons == kMbOkCancel && (type & 0xF0) == kMbIconQuestion) return kIdCancel;
    return kIdOk;
}

void SetMessageBoxHandler(MessageBoxFn handler) { MessageBoxHandler() = std::move(handler); }

void PeekMessages() {}

int DateOrder() {
    if (gDateOrderOverride >= 0) return gDateOrderOverride;
    locale_t loc = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    const char* fmt = loc ? ::nl_langinfo_l(D_FMT, loc) : "%m/%d/%y";
    std::string f = fmt ? fmt : "%m/%d/%y";
    if (loc) ::freelocale(loc);
    // Expand the composite forms, then see which field comes first.
    for (auto [from, to] : {std::pair{"%D", "%m/%d/%y"}, std::pair{"%F", "%Y-%m-%d"}}) {
        size_t at;
        while ((at = f.find(from)) != std::string::npos) f.replace(at, 2, to);
    }
    auto place = [&](std::initializer_list<const char*> keys) {
        size_t best = std::string::npos;
        for (const char* k : keys) best = std::min(best, f.find(k));
        return best;
    };
    const size_t day = place({"%d", "%e"}), month = place({"%m", "%b", "%B"}), year = place({"%y", "%Y"});
    if (year < month && year < day) return 2;
    if (day < month) return 1;
    return 0;
}

void SetDateOrderOverride(int order) { gDateOrderOverride = order; }

VolumeService& Volumes() {
    static PosixVolumes system;
    return VolumeOverride() ? *VolumeOverride() : system;
}

void SetVolumeService(VolumeService* service) { VolumeOverride() = service; }

// The status callback runs on the calling thread and may call back in, hence recursive.
std::recursive_mutex& LibraryMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}
void LockLibrary() { LibraryMutex().lock(); }
void UnlockLibrary() { LibraryMutex().unlock(); }

}  // namespace qv::os

#endif  // !_WIN32
