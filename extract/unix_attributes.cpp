// unix_attributes.cpp - modes, exact times, owners and links set on what an extraction wrote.
#include "unix_attributes.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "format_facts.h"
#include "link_safety.h"
#include "option_parser.h"
#include "os.h"
#include "unix_files.h"

namespace qv {
namespace {

uint32_t Le(std::string_view bytes, size_t at, int count) {
    uint32_t v = 0;
    for (int i = count - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

// Seconds since 1970 of a FILETIME (100 ns units since 1601).
int64_t UnixOfFileTime(uint64_t fileTime) {
    // Whole seconds first: a FILETIME of the field's full range then never overflows.
    constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
    return static_cast<int64_t>(fileTime / 10000000) - kSecondsFrom1601To1970;
}

void ReadExtendedTime(std::string_view data, MemberUnixFacts* facts) {
    if (data.size() >= 5 && (static_cast<uint8_t>(data[0]) & format::kExtendedTimeModified))
        facts->modified = static_cast<int32_t>(Le(data, 1, 4));
}

void ReadNtfsTimes(std::string_view data, MemberUnixFacts* facts) {
    size_t at = 4;  // reserved
    while (at + 4 <= data.size()) {
        const uint32_t tag = Le(data, at, 2);
        const uint32_t size = Le(data, at + 2, 2);
        at += 4;
        if (size > data.size() - at) return;
        if (tag == format::kNtfsTimesTag && size >= 24) {
            const uint64_t modified = Le(data, at, 4) | (uint64_t{Le(data, at + 4, 4)} << 32);
            if (modified != 0) facts->modified = UnixOfFileTime(modified);
            return;
        }
        at += size;
    }
}

void ReadUnixIds(std::string_view data, MemberUnixFacts* facts) {
    if (data.size() < 3 || static_cast<uint8_t>(data[0]) != format::kUnixIdsVersion) return;
    const size_t uidSize = static_cast<uint8_t>(data[1]);
    if (uidSize > 4 || data.size() < 2 + uidSize + 1) return;
    const size_t gidSize = static_cast<uint8_t>(data[2 + uidSize]);
    if (gidSize > 4 || data.size() < 3 + uidSize + gidSize) return;
    facts->uid = Le(data, 2, static_cast<int>(uidSize));
    facts->gid = Le(data, 3 + uidSize, static_cast<int>(gidSize));
}

// The path below the destination of a disk path (both UTF-8; "" destination: the current
// folder); nothing when it does not lie below it.
std::optional<std::string> RelativeTo(std::string_view destination, std::string_view path) {
    if (destination.empty()) {
        if (!path.empty() && os::IsSeparator(path[0])) return std::nullopt;
        return std::string(path);
    }
    if (path.size() <= destination.size() || path.substr(0, destination.size()) != destination)
        return std::nullopt;
    if (!os::IsSeparator(destination.back()) && !os::IsSeparator(path[destination.size()]))
        return std::nullopt;
    return std::string(path.substr(destination.size()));
}

}  // namespace

bool MemberUnixFacts::IsLink() const { return mode != 0 && os::IsLinkMode(mode); }
bool MemberUnixFacts::IsDirectory() const { return mode != 0 && os::IsDirectoryMode(mode); }

MemberUnixFacts ReadMemberUnixFacts(const CentralRecord& record, std::string_view extra) {
    MemberUnixFacts facts;
    const uint8_t host = static_cast<uint8_t>(record.versionMadeBy >> 8);
    if (host == format::kHostUnix || host == format::kHostOsx)
        facts.mode = record.externalAttributes >> 16;
    // Hosts that keep DOS attributes in the low byte (DOS, Windows NTFS, VFAT, and Unix
    // tools that fill both halves).
    facts.readOnly = facts.mode == 0 && (record.externalAttributes & os::kAttrReadOnly) != 0;
    std::optional<int64_t> ntfs;
    for (size_t at = 0; at + 4 <= extra.size();) {
        const uint32_t id = Le(extra, at, 2);
        const uint32_t size = Le(extra, at + 2, 2);
        at += 4;
        if (size > extra.size() - at) break;
        const std::string_view data = extra.substr(at, size);
        if (id == format::kExtendedTimeExtraId) {
            ReadExtendedTime(data, &facts);
        } else if (id == format::kNtfsExtraId) {
            MemberUnixFacts n;
            ReadNtfsTimes(data, &n);
            ntfs = n.modified;
        } else if (id == format::kUnixIdsExtraId) {
            ReadUnixIds(data, &facts);
        }
        at += size;
    }
    if (!facts.modified) facts.modified = ntfs;
    return facts;
}

UnixRestorer::UnixRestorer(uint32_t flags)
    : active_((flags & UNZIPOPT_UNIX) != 0),
      owners_((flags & UNZIPOPT_OWNERS) != 0),
      specialBits_((flags & UNZIPOPT_SPECIAL_BITS) != 0),
      overwrite_((flags & UNZIPOPT_OVERWRITE) != 0) {
    if (active_) umask_ = os::ProcessUmask();
}

UnixRestorer::~UnixRestorer() {
    if (linkDataDir_.empty()) return;
    for (unsigned n = 0; n < linkDataCount_; ++n)
        os::DeleteFileUtf8(linkDataDir_ + "/" + std::to_string(n), os::NameCase::kExact);
    os::RemoveDirectory(linkDataDir_);
}

bool UnixRestorer::PathIsSafe(std::string_view destination, std::string_view diskPath,
                              bool foldersOnly) const {
    const std::optional<std::string> relative = RelativeTo(destination, diskPath);
    if (!relative) return false;
    size_t cut = relative->size();
    while (cut > 0 && !os::IsSeparator((*relative)[cut - 1])) --cut;
    const std::string_view folder = std::string_view(*relative).substr(0, cut);
    // The member's folders: each walked once, and known to be a real folder from then on
    // (the links this extraction makes come at Finish, which forgets them). The walk starts
    // at the deepest folder known.
    size_t known = folder.size();
    while (known > 0 && realFolders_.count(std::string(folder.substr(0, known))) == 0) {
        --known;
        while (known > 0 && !os::IsSeparator(folder[known - 1])) --known;
    }
    if (known < folder.size()) {
        size_t found = 0;
        if (os::CheckBeneath(diskPath.substr(0, destination.size() + known),
                             folder.substr(known), &found) != os::BeneathState::kClear)
            return false;
        for (size_t end = known + 1; end <= known + found; ++end) {
            if (os::IsSeparator(folder[end - 1]) || end == known + found)
                realFolders_.insert(std::string(folder.substr(0, end)));
        }
        // A folder not there yet holds nothing, the member's name included.
        if (known + found < folder.size()) return true;
    }
    if (foldersOnly || cut == relative->size()) return true;
    return os::CheckLastName(diskPath) == os::BeneathState::kClear;
}

std::string UnixRestorer::LinkDataPath() {
    if (!os::kHaveSymbolicLinks) return {};
    if (linkDataDir_.empty()) {
        // A private folder in the temporary folder: a unique name made as a file, then
        // taken for a folder that only this user may enter.
        const std::string dir = os::GetTempPath();
        for (int attempt = 0; attempt < 10 && linkDataDir_.empty(); ++attempt) {
            const std::string name = os::GetTempFileName(dir, "QVL");
            if (name.empty()) return {};
            os::DeleteFile(name);
            if (os::CreateDirectoryUtf8(name, os::NameCase::kExact)) {
                os::SetUnixMode(name, 0700);
                linkDataDir_ = name;
            }
        }
        if (linkDataDir_.empty()) return {};
    }
    return linkDataDir_ + "/" + std::to_string(linkDataCount_++);
}

void UnixRestorer::SetOwners(const std::string& path, const MemberUnixFacts& facts) const {
    // Only where the system permits (normally for root): a refusal leaves the extractor's.
    if (owners_ && facts.uid && facts.gid) (void)os::SetUnixOwner(path, *facts.uid, *facts.gid);
}

std::optional<uint32_t> UnixRestorer::ModeToSet(const MemberUnixFacts& facts) const {
    const uint32_t keep = os::kModePermissions | (specialBits_ ? os::kModeSpecialBits : 0);
    if (facts.mode != 0) return facts.mode & keep;
    // A read-only member without a mode: what a new file gets, less the write bits.
    if (facts.readOnly) return (0666 & ~umask_) & ~0222u;
    return std::nullopt;
}

bool UnixRestorer::SetThroughHandle(os::FileHandle handle, const MemberUnixFacts& facts) const {
    const std::optional<uint32_t> mode = ModeToSet(facts);
    if (mode && !os::SetUnixModeOf(handle, *mode)) return false;
    return !facts.modified || os::SetUnixTimeOf(handle, *facts.modified);
}

void UnixRestorer::FileWritten(const std::string& writtenPath, const std::string& diskPath,
                               const MemberUnixFacts& facts) {
    if (facts.IsLink() && writtenPath != diskPath) {
        std::ifstream in(writtenPath, std::ios::binary);
        std::string target((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        os::DeleteFileUtf8(writtenPath, os::NameCase::kExact);
        links_.push_back({diskPath, std::move(target), facts});
        return;
    }
    if (const std::optional<uint32_t> mode = ModeToSet(facts)) os::SetUnixMode(diskPath, *mode);
    if (facts.modified) os::SetUnixTime(diskPath, *facts.modified);
    SetOwners(diskPath, facts);
}

void UnixRestorer::LinkDropped(const std::string& writtenPath) {
    os::DeleteFileUtf8(writtenPath, os::NameCase::kExact);
}

void UnixRestorer::FolderMade(const std::string& diskPath, const MemberUnixFacts& facts) {
    folders_.push_back({diskPath, facts});
}

bool UnixRestorer::MakeLink(std::string_view destination, const PendingLink& link) {
    const std::optional<std::string> relative = RelativeTo(destination, link.path);
    if (!relative || link.target.empty() || link.target.size() > os::kMaxLinkTarget) return false;
    const std::optional<std::string> resolved = ContainedLinkTarget(*relative, link.target);
    if (!resolved) return false;
    // The link's folders and every folder its target passes through must be real folders
    // now; the target itself may be a link this extraction made.
    if (!PathIsSafe(destination, link.path, true)) return false;
    const size_t cut = resolved->rfind('/');
    const std::string targetFolder = cut == std::string::npos ? "" : resolved->substr(0, cut);
    if (os::CheckBeneath(destination, targetFolder) != os::BeneathState::kClear) return false;
    if (!resolved->empty() &&
        os::CheckBeneath(destination, *resolved) == os::BeneathState::kThroughLink &&
        std::find(madeLinks_.begin(), madeLinks_.end(), *resolved) == madeLinks_.end())
        return false;
    if (!os::MakeSymbolicLink(link.target, link.path)) {
        // A link from an earlier extraction is replaced when overwriting is asked for; a
        // file or folder of that name never is.
        os::UnixFileFacts there;
        if (!os::ReadUnixFacts(link.path, false, &there) || !os::IsLinkMode(there.mode))
            return false;
        // The same link made by an earlier extraction is this one.
        const bool same = there.linkTarget == link.target;
        if (!same && (!overwrite_ || !os::DeleteFileUtf8(link.path, os::NameCase::kExact) ||
                      !os::MakeSymbolicLink(link.target, link.path)))
            return false;
    }
    std::string made = *relative;
    std::replace(made.begin(), made.end(), '\\', '/');
    madeLinks_.push_back(std::move(made));
    if (link.facts.modified) os::SetUnixTime(link.path, *link.facts.modified);
    SetOwners(link.path, link.facts);
    return true;
}

Result UnixRestorer::Finish(std::string_view destination,
                            const std::function<Result(const std::string&)>& refused) {
    if (!active_) return QV_OK;
    realFolders_.clear();
    std::vector<PendingLink> links = std::move(links_);
    links_.clear();
    for (const PendingLink& link : links)
        if (!MakeLink(destination, link)) QV_TRY(refused(link.path));
    // Deepest first, so that a folder's time is set after everything in it.
    std::stable_sort(folders_.begin(), folders_.end(),
                     [](const PendingFolder& a, const PendingFolder& b) {
                         return a.path.size() > b.path.size();
                     });
    const uint32_t keep = os::kModePermissions | (specialBits_ ? os::kModeSpecialBits : 0);
    for (const PendingFolder& folder : folders_) {
        std::string path = folder.path;
        while (path.size() > 1 && os::IsSeparator(path.back())) path.pop_back();
        // A folder replaced by a link since is left alone.
        if (!PathIsSafe(destination, path)) continue;
        if (folder.facts.mode != 0) os::SetUnixMode(path, folder.facts.mode & keep);
        if (folder.facts.modified) os::SetUnixTime(path, *folder.facts.modified);
        SetOwners(path, folder.facts);
    }
    folders_.clear();
    return QV_OK;
}

}  // namespace qv
