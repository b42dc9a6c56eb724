// unix_files.cpp - modes, owners, times to the second, symbolic links and walks beneath a
// folder that never follow a link.
#include "unix_files.h"

#ifdef _WIN32

namespace qv::os {

// Each reader and setter answers false, so callers treat the fact as unavailable; the walks below
// report kClear with no real folders.
bool ReadUnixFacts(std::string_view, bool, UnixFileFacts*) { return false; }
bool MakeSymbolicLink(std::string_view, std::string_view) { return false; }
bool SetUnixMode(std::string_view, uint32_t) { return false; }
bool SetUnixTime(std::string_view, int64_t) { return false; }
bool SetUnixOwner(std::string_view, uint32_t, uint32_t) { return false; }
bool SetUnixModeOf(FileHandle, uint32_t) { return false; }
bool SetUnixTimeOf(FileHandle, int64_t) { return false; }
BeneathState CheckBeneath(std::string_view, std::string_view, size_t* realFolders) {
    if (realFolders) *realFolders = 0;
    return BeneathState::kClear;
}
BeneathState CheckLastName(std::string_view) { return BeneathState::kClear; }
uint32_t ProcessUmask() { return 0; }

}  // namespace qv::os

#else

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace qv::os {
namespace {

// Archive names may use "\" as a separator, which the system calls do not know.
std::string PosixPath(std::string_view name) {
    std::string out(name);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// A descriptor closed with its object.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The old descriptor is closed before the new one is taken, so a walk holds only one folder
    // open at a time.
    void Reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

bool ReadUnixFacts(std::string_view path, bool followLinks, UnixFileFacts* out) {
    const std::string p = PosixPath(path);
    struct stat st {};
    // lstat describes a link itself, so its mode carries the link type and its target is read
    // below.
    if ((followLinks ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) != 0) return false;
    out->mode = static_cast<uint32_t>(st.st_mode);
    out->uid = static_cast<uint32_t>(st.st_uid);
    out->gid = static_cast<uint32_t>(st.st_gid);
    out->modified = static_cast<int64_t>(st.st_mtime);
    out->linkTarget.clear();
    if (S_ISLNK(st.st_mode)) {
        // readlink adds no terminator and cuts a long target short; one byte beyond the limit lets
        // a target longer than kMaxLinkTarget show up as n above the limit, which is refused.
        char buffer[kMaxLinkTarget + 1];
        const ssize_t n = ::readlink(p.c_str(), buffer, sizeof buffer);
        if (n < 0 || static_cast<size_t>(n) > kMaxLinkTarget) return false;
        out->linkTarget.assign(buffer, static_cast<size_t>(n));
    }
    return true;
}

bool MakeSymbolicLink(std::string_view target, std::string_view path) {
    return ::symlink(std::string(target).c_str(), PosixPath(path).c_str()) == 0;
}

bool SetUnixMode(std::string_view path, uint32_t mode) {
    const std::string p = PosixPath(path);
    struct stat st {};
    // Links have no mode of their own to set, and chmod would reach their target.
    if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
    // Only permission and setuid/setgid/sticky bits reach chmod; callers that must drop the
    // special bits clear them before the call.
    return ::chmod(p.c_str(), static_cast<mode_t>(mode & (kModePermissions | kModeSpecialBits))) ==
           0;
}

namespace {

// Access and modification time both set to modified.
struct BothTimes {
    // Nanoseconds are zero, so times are set to the whole second.
    explicit BothTimes(int64_t modified)
        : times{{static_cast<time_t>(modified), 0}, {static_cast<time_t>(modified), 0}} {}
    struct timespec times[2];
};

}  // namespace

bool SetUnixTime(std::string_view path, int64_t modified) {
    const BothTimes t(modified);
    // AT_SYMLINK_NOFOLLOW gives a link its own times rather than its target's.
    return ::utimensat(AT_FDCWD, PosixPath(path).c_str(), t.times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SetUnixModeOf(FileHandle handle, uint32_t mode) {
    return ::fchmod(static_cast<int>(handle),
                    static_cast<mode_t>(mode & (kModePermissions | kModeSpecialBits))) == 0;
}

bool SetUnixTimeOf(FileHandle handle, int64_t modified) {
    const BothTimes t(modified);
    return ::futimens(static_cast<int>(handle), t.times) == 0;
}

bool SetUnixOwner(std::string_view path, uint32_t uid, uint32_t gid) {
    // lchown changes a link itself, never what it points at.
    return ::lchown(PosixPath(path).c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) ==
           0;
}

BeneathState CheckBeneath(std::string_view base, std::string_view relative, size_t* realFolders) {
    if (realFolders) *realFolders = 0;
    // An empty base means the current folder.
    const std::string b = base.empty() ? std::string(".") : PosixPath(base);
    Descriptor dir(::open(b.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return BeneathState::kUnreadable;
    const std::string rel = PosixPath(relative);
    size_t pos = 0;
    while (pos < rel.size()) {
        size_t end = rel.find('/', pos);
        if (end == std::string::npos) end = rel.size();
        const std::string component = rel.substr(pos, end - pos);
        // pos moves past the separator; empty components from doubled or trailing separators are
        // skipped.
        pos = end + 1;
        if (component.empty()) continue;
        // Each component is looked at relative to the folder before it, without following
        // it, and a folder is entered only through a descriptor opened with O_NOFOLLOW.
        struct stat st {};
        if (::fstatat(dir.get(), component.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // A missing component ends the walk clear: nothing beyond it exists to be a link.
            if (errno == ENOENT) return BeneathState::kClear;
            // ENOTDIR: something before it is a file, which making the member will report.
            return errno == ENOTDIR ? BeneathState::kClear : BeneathState::kUnreadable;
        }
        if (S_ISLNK(st.st_mode)) return BeneathState::kThroughLink;
        // A file or other non-folder ends the walk clear; components after it are not looked at.
        if (!S_ISDIR(st.st_mode)) return BeneathState::kClear;
        dir.Reset(::openat(dir.get(), component.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // If the component was replaced by a link after fstatat, O_NOFOLLOW makes openat fail with
        // ELOOP, reported as passing through a link.
        if (dir.get() < 0) return errno == ELOOP ? BeneathState::kThroughLink
                                                 : BeneathState::kUnreadable;
        // pos is just past this component's separator, so the count includes it; min clamps the
        // last component. Example: "a/b/c" with a and b folders and c missing gives 4 ("a/b/").
        if (realFolders) *realFolders = std::min(pos, rel.size());
    }
    return BeneathState::kClear;
}

BeneathState CheckLastName(std::string_view path) {
    struct stat st {};
    // lstat follows any links among the folders of path; only the last name is checked.
    if (::lstat(PosixPath(path).c_str(), &st) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? BeneathState::kClear
                                                   : BeneathState::kUnreadable;
    }
    return S_ISLNK(st.st_mode) ? BeneathState::kThroughLink : BeneathState::kClear;
}

uint32_t ProcessUmask() {
    // Reading the status file leaves the mask untouched; only when no Umask line is found is umask
    // set and at once restored to learn it.
    std::ifstream status("/proc/self/status");
    std::string line;
    // The value after "Umask:" is octal and strtol skips the tab before it, so "Umask:\t0022"
    // gives 022.
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<uint32_t>(std::strtol(line.c_str() + 6, nullptr, 8) & 0777);
    // Not told: ask, and put it back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return static_cast<uint32_t>(mask);
}

}  // namespace qv::os

#endif
