#!/bin/sh
# Windows builds, cross-compiled with MinGW-w64 on Debian:
#   1. the 32-bit QvArc32.dll and its import library, with the export-table check, and a smoke
#      run of the qvarc tool on it when a 32-bit Wine can run here;
#   2. the 64-bit library, the qvarc tool and the test programs, each program run under Wine,
#      so the Win32 platform layer goes through the same tests as the POSIX one.
# Installs what it needs when it is missing. Build directories: build-win32, build-win64.
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)

# ---- Tools ---------------------------------------------------------------------------------
need=""
command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || need="$need g++-mingw-w64-i686"
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || need="$need g++-mingw-w64-x86-64"
[ -f /usr/x86_64-w64-mingw32/lib/libz.a ] || need="$need libz-mingw-w64-dev"
[ -x /usr/lib/wine/wine64 ] || need="$need wine64 wine"
[ -f /usr/src/googletest/CMakeLists.txt ] || need="$need googletest"
command -v python3 >/dev/null 2>&1 || need="$need python3"
command -v cmake >/dev/null 2>&1 || need="$need cmake"
if [ -n "$need" ]; then
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO=sudo
  echo "-- installing:$need"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $need >/dev/null
fi

# Optimised like the native build, without debug information (it only slows the links).
FLAGS_C="-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
FLAGS_CXX="-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"

# Wine: a prefix of our own, no display, no prompts to install Mono or Gecko.
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# ---- 32-bit: QvArc32.dll ------------------------------------------------------------------------
echo "== windows 32-bit: QvArc32.dll"
cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DQV_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "$FLAGS_C" "$FLAGS_CXX" >/dev/null
cmake --build build-win32 -j2 --target qvarc32 qvarc
.ci/check_exports.sh build-win32

# The tool calls the DLL through its import library, as a host program does.
if [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1 &&
   WINEPREFIX="$ROOT/build-win32/wineprefix" /usr/lib/wine/wine cmd /c exit 0 >/dev/null 2>&1; then
  echo "-- 32-bit smoke run: qvarc demo"
  rm -rf build-win32/demo
  out=$(cd build-win32 && WINEPREFIX="$ROOT/build-win32/wineprefix" WINEPATH="$(pwd)" \
        /usr/lib/wine/wine tools/qvarc/qvarc.exe demo demo 2>&1) || { echo "$out"; exit 1; }
  echo "$out" | grep -q "hello.zip *type  1" || { echo "$out"; echo "32-bit smoke run: no ZIP identified"; exit 1; }
else
  echo "-- 32-bit smoke run skipped: no 32-bit Wine can run on this machine (wine32:i386 and a kernel that runs i386 programs)"
fi

# ---- 64-bit: the library and the tests under Wine ----------------------------------------------------
echo "== windows 64-bit: library and tests under Wine"
cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "$FLAGS_C" "$FLAGS_CXX" >/dev/null
cmake --build build-win64 -j2 --target qvarc32 qvarc32_static qvarc

# Test programs with a source that needs POSIX headers; their owners are adding Windows
# guards. Each is still built: one that builds is run like the others.
POSIX_ONLY_PROGRAMS="qv_test_frame qv_test_util"

# Tests that cannot pass under Windows as written, each with its reason. Remove a line once
# the test guards itself (GTEST_SKIP on _WIN32) or is made portable.
NOT_ON_WINDOWS="
Files.ReadOnlyAttributeBlocksWritesAndDeletes     POSIX emulation: dot files hidden
Search.WindowsWildcards                           Wine matches '*.' against every name
Paths.FullPathsAndTempFiles                       POSIX path forms (/a/b, no drive)
Volumes.ReadingASpannedSetChecksLabelsAndAsksAgain      simulated drive uses directory symlinks
Volumes.WritingLabelsTheNewDiskAndTakesItsFreeSpace     simulated drive uses directory symlinks
Volumes.RequestVolumeForNumberedAndLastDisks            simulated drive uses directory symlinks
PeerListing.QvarcListCommand                      POSIX shell quoting ('...') in the command
QvarcExtract.ExtractsAndTestsWithTheLibrarysOptions  POSIX shell quoting ('...') in the command
QvarcExtract.SkippedMembersAreReportedAndSetTheExitStatus  POSIX shell quoting ('...') in the command
ExtractPeers.InfoZipSplitSetsAsSpannedSetsOnSimulatedDisks  simulated drive uses directory symlinks
ExtractPeers.SplitSetsOfOtherToolsInOneFolder      POSIX shell commands (cd, quoting) make its sets
PpmdMembers.ExtractTestAndDecodeToMemoryAs7ZipDoes  fails instead of skipping when 7z is missing
Extract.VolumeLabelsAreRestoredOnlyWhenAskedFor   simulated drive uses directory symlinks
DirectoryEnumeration.NameLongerInUtf8IsCutAtACharacter  assumes UTF-8 as the ANSI code page
ConvertedListing.GzipWithAndWithoutStoredName     reads the listing file the library holds exclusively
ConvertedListing.TarNamesSizesAndDirectories      reads the listing file the library holds exclusively
ConvertedListing.TarSizeFieldPastTheEndStops      reads the listing file the library holds exclusively
ConvertedListing.LhaEveryHeaderLevel              reads the listing file the library holds exclusively
ConvertedListing.ArjAndArc                        reads the listing file the library holds exclusively
ConvertedListing.OwnSplitSetHeader                reads the listing file the library holds exclusively
ConvertedListing.AgreesWithTheFormatsOwnTools     fails instead of skipping when arj/lha are missing
ExtractPeers.CommittedFixturesMatchInfoZipUnzip   fails instead of skipping when unzip is missing
Extract.AFlippedBitInAnyKindOfMemberIsACrcMismatch      fails instead of skipping when zip is missing
ExtractPeers.EveryFileComesOutByteForByteWithItsTime    std::filesystem cannot set the time of a read-only file
MemberNames.*                                     assumes UTF-8 as the ANSI code page (Wine's is 1252)
MemberNameEncoding.*                              assumes UTF-8 as the ANSI code page (Wine's is 1252)
Utf8Names.*                                       assumes UTF-8 as the ANSI code page (Wine's is 1252)
Hostile.StreamedMembersWithDescriptorsAreNotMistakenForOverlaps  fails instead of skipping when zip is missing
ParallelWriter.*                                  std::filesystem cannot set a folder's time under Wine
DirectoryPaths.StoredDirectoriesAreReplacedInPlaceOrIntoASecondArchive  assumes UTF-8 as the ANSI code page (Wine's is 1252)
MemberComments.MatchingMembersGetTheCommentAndNothingElseChanges  assumes UTF-8 as the ANSI code page (Wine's is 1252)
MemberEncoderTest.NamesAndLongNameBlocks          assumes UTF-8 as the ANSI code page (Wine's is 1252)
MultiVolume.RefusedSetsLeaveNoFile                simulated drive uses directory symlinks
MultiVolume.SpannedSetAcrossDisksWithLabelsAndPrompts  simulated drive uses directory symlinks
MultiVolume.LocalHeaderNeverStartsInTheLast29BytesOfADisk  simulated drive uses directory symlinks
MultiVolume.DiskPromptCancelledOrUnansweredEndsTheCall  simulated drive uses directory symlinks
MultiVolume.DirectoryFirstSetBeginsWithTheDirectoryAndEndsWithFiller  simulated drive uses directory symlinks
MultiVolume.SetsSplitOnOneDiskAreReadFromTheirZnnFiles  simulated drive uses directory symlinks
MultiVolume.LastFileBeginningWithTheDirectoryIsStillASpannedVolume  simulated drive uses directory symlinks
MultiVolume.DrivesLargerThan4GiBCountWithoutOverflow  simulated drive uses directory symlinks
QvarcEdits.EveryOutcomeIsReportedWithItsStatus    POSIX shell quoting ('...') in the command
QvarcTool.AddReportsEveryOutcomeWithItsStatus     POSIX shell quoting ('...') in the command
QvarcTool.AddWritesSplitAndRefusesToSpanAFixedDisk  POSIX shell quoting ('...') in the command
Zip64AndPrefixed.PeerArchivesListTestAndExtract  POSIX shell commands (cd, cat, pipes, quoting) make its archives
Zip64Writer.PeerZip64ArchivesAreChanged          POSIX shell commands (cd, pipes, quoting) make its archives
"
filter="-$(echo "$NOT_ON_WINDOWS" | awk 'NF { printf "%s%s", sep, $1; sep = ":" }')"

programs=$(cmake --build build-win64 --target help | sed -n 's/^\.\.\. \(qv_test_[a-z_]*\).*/\1/p' | sort)
export WINEPREFIX="$ROOT/build-win64/wineprefix"
# The tests find the DLL and the tool beside the build; Z: is the file system's root, so the
# tests' absolute paths to their fixtures work as they are.
export WINEPATH="Z:$(echo "$ROOT/build-win64" | tr / '\\')"
failed=""
for program in $programs; do
  case " $POSIX_ONLY_PROGRAMS " in
    *" $program "*)
      if ! cmake --build build-win64 -j2 --target "$program" >"build-win64/$program.build.log" 2>&1; then
        echo "-- $program: not built for Windows (POSIX-only source):"
        grep -m3 "error" "build-win64/$program.build.log" | sed 's/^/     /'
        continue
      fi
      echo "-- $program now builds for Windows: take it off POSIX_ONLY_PROGRAMS" ;;
    *) cmake --build build-win64 -j2 --target "$program" ;;
  esac
  echo "-- $program"
  if ! (cd build-win64/tests && timeout 900 /usr/lib/wine/wine64 "./$program.exe" "--gtest_filter=$filter" \
          >"$program.wine.log" 2>&1); then
    grep -E "Failure|FAILED|error" "build-win64/tests/$program.wine.log" | head -40
    failed="$failed $program"
  fi
  grep -E "^\[  (PASSED|SKIPPED|FAILED) +\] [0-9]+ test" "build-win64/tests/$program.wine.log" | sed 's/^/     /'
done
if [ -n "$failed" ]; then
  echo "windows: failing under Wine:$failed (logs: build-win64/tests/*.wine.log)"
  exit 1
fi
echo "windows builds passed"
