// writer_harness.h - what the writer tests share: an independent reading of a ZIP file's
// members and their exact byte spans, the peers that must accept what the writer makes, a
// status callback that can act in the middle of a run, and a look at what a call left behind.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "le_bytes.h"
#include "qvarc32.h"
#include "test_support.h"

namespace writertest {

using qvtest::Bytes;
using qvtest::Get16;
using qvtest::Get32;
namespace fs = std::filesystem;

struct ZipMember {
    std::string name;
    uint32_t localOffset = 0;
    uint16_t flags = 0, method = 0, date = 0, time = 0;
    uint32_t crc = 0, compressedSize = 0, uncompressedSize = 0;
    Bytes central;  // the whole central record with its local-header offset zeroed
    Bytes span;     // local header to the next member or the directory: data and descriptor
};

struct ZipView {
    bool ok = false;
    std::vector<ZipMember> members;
    uint32_t dirOffset = 0;
    Bytes comment;
};

// Reads a plain ZIP file the simple way: end record at the end (after a comment), central
// records one after the other.
inline ZipView ParseZip(const Bytes& z) {
    ZipView v;
    if (z.size() < 22) return v;
    size_t end = z.size() - 22 + 1;
    while (end-- > 0)
        if (Get32(z, end) == 0x06054B50u && end + 22 + Get16(z, end + 20) == z.size()) break;
    if (end == static_cast<size_t>(-1)) return v;
    v.dirOffset = Get32(z, end + 16);
    v.comment.assign(z.begin() + end + 22, z.end());
    size_t p = v.dirOffset;
    for (unsigned i = 0; i < Get16(z, end + 10); ++i) {
        if (p + 46 > end || Get32(z, p) != 0x02014B50u) return v;
        ZipMember m;
        m.flags = Get16(z, p + 8);
        m.method = Get16(z, p + 10);
        m.time = Get16(z, p + 12);
        m.date = Get16(z, p + 14);
        m.crc = Get32(z, p + 16);
        m.compressedSize = Get32(z, p + 20);
        m.uncompressedSize = Get32(z, p + 24);
        const size_t length = 46u + Get16(z, p + 28) + Get16(z, p + 30) + Get16(z, p + 32);
        m.name.assign(z.begin() + p + 46, z.begin() + p + 46 + Get16(z, p + 28));
        m.localOffset = Get32(z, p + 42);
        m.central.assign(z.begin() + p, z.begin() + p + length);
        std::fill(m.central.begin() + 42, m.central.begin() + 46, 0);
        v.members.push_back(m);
        p += length;
    }
    std::vector<uint32_t> starts;
    for (const auto& m : v.members) starts.push_back(m.localOffset);
    starts.push_back(v.dirOffset);
    std::sort(starts.begin(), starts.end());
    for (auto& m : v.members) {
        const uint32_t next = *std::upper_bound(starts.begin(), starts.end(), m.localOffset);
        if (next > z.size() || next < m.localOffset) return v;
        m.span.assign(z.begin() + m.localOffset, z.begin() + next);
    }
    v.ok = true;
    return v;
}

inline std::vector<std::string> Names(const ZipView& v) {
    std::vector<std::string> names;
    for (const auto& m : v.members) names.push_back(m.name);
    return names;
}

inline const ZipMember* Find(const ZipView& v, const std::string& name) {
    for (const auto& m : v.members)
        if (m.name == name) return &m;
    return nullptr;
}

// Each installed peer tests every member of the archive (with the password when given);
// the failures are returned, one line each.
inline std::string PeerFailures(const std::string& zip, const std::string& password = "") {
    std::string failures;
    auto run = [&](const char* tool, const std::string& command) {
        if (!qvtest::HaveTool(tool)) return;
        std::string out;
        if (qvtest::RunCommand(command, &out) != 0) failures += std::string(tool) + ": " + out + "\n";
    };
    const std::string q = "'" + zip + "'";
    run("unzip", "unzip -tqq " + (password.empty() ? "" : "-P '" + password + "' ") + q);
    run("7z", "7z t -bd " + std::string(password.empty() ? "-p-" : "'-p" + password + "'") + " " + q);
    run("bsdtar", "bsdtar -tf " + q + " >/dev/null");
    // Python reads every member and checks its CRC.
    run("python3", "python3 -c \"import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                   "z.setpassword(sys.argv[2].encode())\nassert z.testzip() is None\n"
                   "for i in z.infolist(): z.read(i)\" " +
                       q + " '" + password + "'");
    return failures;
}

// Temporary files a call left in a directory ("QVT....TMP" and the staging names).
inline std::vector<std::string> Leftovers(const fs::path& dir) {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.rfind("QVT", 0) == 0) left.push_back(n);
    }
    return left;
}

// A status callback that runs an action at a chosen progress report.
struct Hook {
    std::function<void(const StatusBlock&)> onProgress;
    int progressReports = 0;
};
inline Hook& TheHook() {
    static Hook hook;
    return hook;
}
inline int16_t QV_CALL HookStatus(StatusBlock block) {
    if (block.kind == QV_STATUS_PROGRESS) {
        ++TheHook().progressReports;
        if (TheHook().onProgress) TheHook().onProgress(block);
    }
    return block.kind == QV_STATUS_QUESTION ? static_cast<int16_t>(QV_ANSWER_CANCEL)
                                            : static_cast<int16_t>(QV_ANSWER_OK);
}
class StatusHook {
public:
    explicit StatusHook(std::function<void(const StatusBlock&)> action = {}) {
        TheHook() = Hook{std::move(action), 0};
        Qv4CPrintHook(&HookStatus);
        Qv4SetCPrint(1);
    }
    ~StatusHook() {
        Qv4SetCPrint(0);
        Qv4CPrintHook(nullptr);
        TheHook() = Hook{};
    }
};

// Sets and reads a file's modification time (seconds since 1970, UTC). The file clock's
// epoch is the library's business, so its distance from the system clock is measured.
inline std::chrono::nanoseconds FileClockOffset() {
    const auto sys = std::chrono::system_clock::now().time_since_epoch();
    const auto file = fs::file_time_type::clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(file) -
           std::chrono::duration_cast<std::chrono::nanoseconds>(sys);
}
inline void SetTime(const std::string& path, int64_t unixSeconds) {
    const auto since = std::chrono::nanoseconds(std::chrono::seconds(unixSeconds)) + FileClockOffset();
    fs::last_write_time(path, fs::file_time_type(
                                  std::chrono::duration_cast<fs::file_time_type::duration>(since)));
}
inline int64_t GetTime(const std::string& path) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           fs::last_write_time(path).time_since_epoch()) -
                       FileClockOffset();
    // Rounded to the nearest second: the offset is measured, not exact.
    return (since.count() + 500000000) / 1000000000;
}

}  // namespace writertest
