// What the archive-level benchmarks share: their scratch folders, the trees they archive, the
// clocks they read and the peers they time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace qvbench {

using Clock = std::chrono::steady_clock;

// $TMPDIR/<name> (or /tmp/<name>): where a benchmark keeps its trees and archives between runs.
std::filesystem::path WorkDir(const char* name);

// 3000 files of 200 bytes to 12 KB in 30 folders below `root`, alternating text and binary
// slices of the corpora; made once (a "done" marker says the tree is whole).
std::filesystem::path SmallTree(const std::filesystem::path& root);

void WriteBytes(const std::filesystem::path& path, const uint8_t* data, size_t size);

// Seconds of a steady-clock interval.
double Seconds(Clock::duration d);
// CPU seconds (user and system) used so far by this process (RUSAGE_SELF) or by its finished
// children (RUSAGE_CHILDREN).
double CpuSeconds(int who);
// A file's size in millions of bytes, 0 when it is missing.
double MB(const std::filesystem::path& p);

// `zip -q -r -6` of everything below `source` into `archive` (made under another name and
// renamed, so a half-made archive is never taken for a finished one). Aborts when zip fails.
void ZipTreeOrAbort(const std::filesystem::path& source, const std::filesystem::path& archive);

// How a peer's command is timed: wall-clock time, or the processor time of the child.
enum class PeerClock { kWall, kChildCpu };

// The least time of `rounds` runs of a peer's command line that writes `archive` (removed before
// each run), and the archive's size in MB. Seconds is 0 when the command fails (peer missing).
void TimePeer(const std::string& command, const std::filesystem::path& archive, int rounds,
              PeerClock clock, double* seconds, double* size);

}  // namespace qvbench
