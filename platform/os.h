// os.h - the narrow operating-system layer.
//
// Everything above platform/ talks to the system through this Win32-shaped interface and
// never calls POSIX or Win32 directly. os_posix.cpp emulates the Win32 behaviour the library
// relies on (share modes, case-insensitive names, DOS attributes, FILETIMEs, temporary names,
// code pages, message boxes); os_win32.cpp maps each call onto the real API.
//
// Names passed here are ANSI: UTF-8 on POSIX, the system code page on Windows; the calls
// whose names end in Utf8 take UTF-8 on both. Both "\" and "/" are path separators.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qv::os {

// ---- Handles ---------------------------------------------------------------------------
// A file handle is a 32-bit value, as ArchiveHandle is; kInvalidHandle means none.
using FileHandle = uint32_t;
inline constexpr FileHandle kInvalidHandle = 0xFFFFFFFFu;

// Access rights.
inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kGenericReadWrite = kGenericRead | kGenericWrite;
// Share modes.
inline constexpr uint32_t kShareNone = 0;
inline constexpr uint32_t kShareRead = 1;
inline constexpr uint32_t kShareWrite = 2;
inline constexpr uint32_t kShareDelete = 4;
// Create dispositions.
inline constexpr uint32_t kCreateNew = 1;
inline constexpr uint32_t kCreateAlways = 2;
inline constexpr uint32_t kOpenExisting = 3;
inline constexpr uint32_t kOpenAlways = 4;
inline constexpr uint32_t kTruncateExisting = 5;
// File attributes (DOS attribute bits) and flags.
inline constexpr uint32_t kAttrReadOnly = 0x01;
inline constexpr uint32_t kAttrHidden = 0x02;
inline constexpr uint32_t kAttrSystem = 0x04;
inline constexpr uint32_t kAttrVolume = 0x08;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;
inline constexpr uint32_t kAttrNormal = 0x80;
inline constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;
inline constexpr uint32_t kFlagRandomAccess = 0x10000000u;
inline constexpr uint32_t kFlagSequentialScan = 0x08000000u;
// Seek origins.
inline constexpr uint32_t kFileBegin = 0;
inline constexpr uint32_t kFileCurrent = 1;
inline constexpr uint32_t kFileEnd = 2;
inline constexpr uint32_t kInvalidPosition = 0xFFFFFFFFu;

// Error values reported by LastError (the Win32 numbers).
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorNoMoreFiles = 18;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorAlreadyExists = 183;

uint32_t LastError();
void SetLastError(uint32_t error);

// ---- Names -------------------------------------------------------------------------------------
// How a name is found. A name a host gives (an archive's name, a file specification, an
// output folder) that does not exist as spelled is found ignoring letter case, as Windows
// hosts expect. A name made from an archive member is taken exactly as spelled, so that two
// members whose names differ only in case become two files wherever the file system tells
// them apart. Windows file systems ignore case either way.
enum class NameCase : uint8_t { kFold, kExact };

// The name as the file system spells it: each component that does not exist as spelled but
// exists in another letter case takes that spelling; the rest stays as given.
std::string ResolveName(std::string_view name);

// While one lives, what the case-insensitive lookup learns (each folder's names, folded),
// the current directory, the local time zone's offset and the file mode mask are kept, so one
// operation reads each folder at most once and the zone file not once per file; a deletion
// uses what GetFileAttributes found of the same name just before. The layer's own creations,
// deletions and renames keep what is kept right; changes others make meanwhile are not seen
// (a change of the TZ variable is). Scopes nest; the outermost one drops what was kept.
class LookupScope {
public:
    LookupScope();
    ~LookupScope();
    LookupScope(const LookupScope&) = delete;
    LookupScope& operator=(const LookupScope&) = delete;
};

// A count that moves whenever this layer writes, truncates, closes, moves, copies or
// deletes a file: bytes read ahead before it last moved may no longer be what a file holds.
uint64_t FileChangeCount();

// Opens or creates a file. Share modes are enforced against every other open of the same
// file made through this layer. Returns kInvalidHandle on failure (LastError tells why).
FileHandle CreateFile(std::string_view name, uint32_t access, uint32_t shareMode,
                      uint32_t disposition, uint32_t flagsAndAttributes,
                      NameCase names = NameCase::kFold);
// Reads up to count bytes; *done receives the number read (0 at end of file).
bool ReadFile(FileHandle h, void* buffer, uint32_t count, uint32_t* done);
bool WriteFile(FileHandle h, const void* buffer, uint32_t count, uint32_t* done);
// Moves the file pointer; returns the new position or kInvalidPosition.
uint32_t SetFilePointer(FileHandle h, int32_t distance, uint32_t origin);
// Size of an open file, or kInvalidPosition.
uint32_t GetFileSize(FileHandle h);
// The same with 64-bit positions, for archives past 4 GiB (Zip64): the new position, or
// kInvalidPosition64 (a move before the start of the file fails and leaves it where it was).
inline constexpr uint64_t kInvalidPosition64 = ~uint64_t{0};
uint64_t SetFilePointer64(FileHandle h, int64_t distance, uint32_t origin);
uint64_t GetFileSize64(FileHandle h);
bool SetEndOfFile(FileHandle h);
bool CloseHandle(FileHandle h);

// Keeping a handle's value across the replacement of its file. A file the process holds
// open cannot be renamed over on every system (Windows refuses), so a writer lets go of its
// archive before the replacement and opens it again afterwards, while the host goes on using
// the handle value it was given.
//
// ReleaseHandle lets go of the file h names. POSIX keeps the descriptor number reserved (it
// names the null device until ReattachHandle), so no other open of the process can be given
// that number meanwhile; Windows closes the handle.
bool ReleaseHandle(FileHandle h);
// Gives the file `to` the access rights of the file `from`, so a file that replaces another
// is no more open to others than the one it replaces: POSIX permission bits (and owner and
// group where the process may set them); the attributes on Windows, where a renamed file
// keeps the access control of its own.
bool CopyAccessRights(std::string_view from, std::string_view to);
// Opens name for a handle released by ReleaseHandle. POSIX puts the new open on the number
// *h kept (dup2), so every copy of the value stays valid; Windows cannot choose a handle's
// value and stores the new handle in *h. On failure POSIX leaves *h reserved (closing it
// frees it) and Windows stores kInvalidHandle.
bool ReattachHandle(FileHandle* h, std::string_view name, uint32_t access, uint32_t shareMode,
                    uint32_t disposition, uint32_t flagsAndAttributes);

bool DeleteFile(std::string_view name, NameCase names = NameCase::kFold);
bool CopyFile(std::string_view source, std::string_view destination, bool failIfExists);
bool MoveFile(std::string_view source, std::string_view destination);
// Puts replacement in target's place in one step: a rename over the target, so at every
// moment target names either its old or its new contents (the two must be on one volume).
// target need not exist. Fails, leaving both files as they were, when either is held open
// by the library without delete sharing (on Windows the system insists on that too).
bool ReplaceFile(std::string_view replacement, std::string_view target);
bool CreateDirectory(std::string_view name, NameCase names = NameCase::kFold);
bool RemoveDirectory(std::string_view name);

uint32_t GetFileAttributes(std::string_view name, NameCase names = NameCase::kFold);
bool SetFileAttributes(std::string_view name, uint32_t attributes,
                       NameCase names = NameCase::kFold);

// ---- Names in UTF-8 ------------------------------------------------------------------------
// The same calls for names in UTF-8 rather than ANSI: names made from archive members, which
// can hold characters the system's ANSI page lacks. Windows passes them to the file system
// through its wide-character calls, so a file gets its real name whatever the ANSI page; on
// POSIX the ANSI page is UTF-8 and these are the calls above.
FileHandle CreateFileUtf8(std::string_view name, uint32_t access, uint32_t shareMode,
                          uint32_t disposition, uint32_t flagsAndAttributes,
                          NameCase names = NameCase::kFold);
bool DeleteFileUtf8(std::string_view name, NameCase names = NameCase::kFold);
bool CreateDirectoryUtf8(std::string_view name, NameCase names = NameCase::kFold);
uint32_t GetFileAttributesUtf8(std::string_view name, NameCase names = NameCase::kFold);
bool SetFileAttributesUtf8(std::string_view name, uint32_t attributes,
                           NameCase names = NameCase::kFold);

// ---- Times -------------------------------------------------------------------------------
// FILETIME: 100-nanosecond intervals since 1 January 1601 (UTC unless called local).
using FileTime = uint64_t;

struct SystemTime {
    uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};

// Reads and sets the creation, last-access and last-write times; null pointers are skipped.
bool GetFileTime(FileHandle h, FileTime* creation, FileTime* lastAccess, FileTime* lastWrite);
bool SetFileTime(FileHandle h, const FileTime* creation, const FileTime* lastAccess,
                 const FileTime* lastWrite);
void GetSystemTime(SystemTime* out);
void GetLocalTime(SystemTime* out);
bool FileTimeToLocalFileTime(FileTime utc, FileTime* local);
bool LocalFileTimeToFileTime(FileTime local, FileTime* utc);
bool FileTimeToSystemTime(FileTime time, SystemTime* out);
bool SystemTimeToFileTime(const SystemTime& time, FileTime* out);
// DOS date and time of a (local) FILETIME; fails for years outside 1980 to 2107.
bool FileTimeToDosDateTime(FileTime local, uint16_t* dosDate, uint16_t* dosTime);
bool DosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, FileTime* local);
int CompareFileTime(FileTime a, FileTime b);

// ---- Directory search ------------------------------------------------------------------------
struct FindData {
    uint32_t attributes = 0;
    FileTime creationTime = 0;
    FileTime lastAccessTime = 0;
    FileTime lastWriteTime = 0;
    uint64_t size = 0;
    std::string name;       // the entry's name (no directory)
    std::string shortName;  // 8.3 alias; empty when the name is already a valid short name
    // What the entry refers to (links followed): the volume's serial number and the file's
    // index on it, as GetFileInformationByHandle gives them; both 0 when not reported (the
    // Windows back end reports them for folders only).
    // Walkers use them to search each directory once.
    uint64_t volumeSerial = 0;
    uint64_t fileIndex = 0;
    // The entry has no data to read as a file: a link that leads nowhere or round in a loop,
    // a FIFO, socket or device (POSIX; never set on Windows). The other fields then describe
    // the entry itself.
    bool notAFile = false;
};
using FindHandle = intptr_t;
inline constexpr FindHandle kInvalidFind = -1;

// Searches a directory with Windows wildcard semantics ("*", "?", "*.*" matching every name,
// letter case ignored). The directory part of pattern has no wildcards. "." and ".." are
// reported, as Windows reports them.
FindHandle FindFirstFile(std::string_view pattern, FindData* out);
bool FindNextFile(FindHandle h, FindData* out);
void FindClose(FindHandle h);

// ---- Paths ---------------------------------------------------------------------------------
std::string GetCurrentDirectory();
bool SetCurrentDirectory(std::string_view path);
// Absolute, normalised form of name ("." and ".." resolved); empty on failure.
std::string GetFullPathName(std::string_view name);
// The temporary directory, ending in a separator.
std::string GetTempPath();
// Creates a new, empty, uniquely named file "<prefix><hex>.TMP" in directory and returns its
// full name; empty on failure.
std::string GetTempFileName(std::string_view directory, std::string_view prefix);
// A new file without a name in directory (empty: the current one), open for reading and
// writing and shared with no other open, for data that is either given a name at the end of
// the work or dropped: a process that dies before leaves nothing behind. kInvalidHandle where
// the system or the file system cannot make one; callers then use a named temporary file.
FileHandle CreateUnnamedFile(std::string_view directory);
// Processes that change one file take turns through an exclusive advisory lock on it, held by
// a handle of its own (close it with UnlockForChange); readers are never held up. While
// another process holds the lock, wait() is called between tries, and false from it gives up
// (*outcome kLockGivenUp). Where the system or the file system has no such locks
// (*outcome kLockUnsupported, as on Windows), or the file cannot be opened, kInvalidHandle:
// the change goes ahead unlocked.
enum class LockOutcome : uint8_t { kLocked, kLockUnsupported, kLockGivenUp };
FileHandle LockForChange(std::string_view name, const std::function<bool()>& wait,
                         LockOutcome* outcome);
void UnlockForChange(FileHandle lock);
// True when the two handles are open on one file; false also when either cannot be asked.
bool SameFile(FileHandle a, FileHandle b);
// True when name (now) names the file h is open on.
bool NamesFile(std::string_view name, FileHandle h);

// Gives a file made by CreateUnnamedFile the name `name` (within its directory), which must
// not exist; false when it cannot.
bool NameUnnamedFile(FileHandle h, std::string_view name);
// True for "\" and "/".
constexpr bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// ---- Code pages --------------------------------------------------------------------------
// ANSI is UTF-8 on POSIX; OEM is CP437. Characters the OEM page lacks become "_".
std::string AnsiToOem(std::string_view ansi);
std::string OemToAnsi(std::string_view oem);
// Upper-cases an ANSI string (letters of the OEM repertoire included).
std::string CharUpper(std::string_view ansi);
// Copies an ANSI string into a zero-terminated buffer of capacity bytes, cutting at a
// character boundary; returns false when it had to cut.
bool CopyAnsiCut(std::string_view ansi, char* buffer, size_t capacity);
// Names and comments an archive stores in UTF-8. Utf8ToAnsi maps characters the ANSI page
// lacks to "_" (on POSIX the ANSI page is UTF-8, so nothing is lost); AnsiToUtf8 is exact.
std::string Utf8ToAnsi(std::string_view utf8);
std::string AnsiToUtf8(std::string_view ansi);
// How many bytes of text, from its start, are ASCII (names mostly are all ASCII: read eight at
// a time).
size_t AsciiRun(std::string_view text);
// True when text is well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing beyond U+10FFFF.
bool IsUtf8(std::string_view text);
// An OEM (code page 437) text in UTF-8, every character kept.
std::string OemToUtf8(std::string_view oem);
// True when every character of the ANSI text exists in the OEM page, so AnsiToOem loses
// nothing.
bool FitsOem(std::string_view ansi);

// The code page of member names and comments an archive stores without a UTF-8 mark: 437
// unless a host names another. SetNameCodePage takes a name the system's converter knows
// ("CP866", "866", "windows-1251", "Shift_JIS", ...; empty for 437 again) and is false, the
// setting unchanged, when there is no such conversion here. NameCodePageToUtf8 converts text
// from the page set; false when none is set, for ASCII text (the same in every page), and
// for bytes that are no text in that page (then read them as 437).
bool SetNameCodePage(std::string_view name);
std::string NameCodePage();
bool NameCodePageToUtf8(std::string_view text, std::string* utf8);

// ---- User interface stand-ins --------------------------------------------------------------
inline constexpr uint32_t kMbOk = 0x00;
inline constexpr uint32_t kMbOkCancel = 0x01;
inline constexpr uint32_t kMbYesNoCancel = 0x03;
inline constexpr uint32_t kMbIconQuestion = 0x20;
inline constexpr uint32_t kMbIconExclamation = 0x30;
inline constexpr uint32_t kMbDefButton2 = 0x100;
inline constexpr int kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7;

// Shows a message box. Without a window system the text goes to standard error and the
// answer is that of a user who cannot answer: OK for notices, No when No is offered, Cancel
// for other questions. Never blocks.
int MessageBox(std::string_view text, std::string_view caption, uint32_t type);
// Replaces the message box (tests); an empty function restores the default.
using MessageBoxFn = std::function<int(std::string_view text, std::string_view caption, uint32_t type)>;
void SetMessageBoxHandler(MessageBoxFn handler);
// Lets the system deliver pending messages to the calling thread's windows.
void PeekMessages();

// ---- Profile settings --------------------------------------------------------------------------
// The system's short-date order: 0 month-day-year, 1 day-month-year, 2 year-month-day.
int DateOrder();
// Overrides DateOrder (tests); a negative value restores the system's.
void SetDateOrderOverride(int order);

// ---- Volumes ------------------------------------------------------------------------------------
inline constexpr uint32_t kDriveUnknown = 0, kDriveNoRootDir = 1, kDriveRemovable = 2,
                          kDriveFixed = 3, kDriveRemote = 4, kDriveCdrom = 5, kDriveRamdisk = 6;

// Removable drives, free space and labels, replaceable so tests can simulate removable disks.
class VolumeService {
public:
    virtual ~VolumeService() = default;
    virtual uint32_t DriveType(std::string_view root) = 0;
    virtual bool FreeSpace(std::string_view root, uint64_t* bytes) = 0;
    virtual bool GetLabel(std::string_view root, std::string* label) = 0;
    virtual bool SetLabel(std::string_view root, std::string_view label) = 0;
};
VolumeService& Volumes();
// Installs a service (tests); null restores the system's.
void SetVolumeService(VolumeService* service);

// ---- Fault injection (tests) ----------------------------------------------------------------
// Makes the nth write, seek, truncation or rename from now on fail as the system would fail
// it (a full disk for writes, an invalid parameter otherwise), counting the four kinds
// together; 0 turns it off. Off, it costs one atomic increment beside each system call. A test walks n over
// every such call of an operation (FaultPointsPassed after a run without faults tells how
// many there are) and checks that each failure leaves the files as they were.
void InjectFault(uint32_t nth);
// The same, but the nth call ends the process at once (exit code kKilledExitCode), as a kill
// would: for tests that run the operation in a child process and look at what it left.
inline constexpr int kKilledExitCode = 77;
void InjectKill(uint32_t nth);
// The writes, seeks, truncations and renames counted since the last InjectFault.
uint32_t FaultPointsPassed();
// Called by the back ends at each such call: true when this one is to fail.
bool FaultDue();

// ---- Worker threads ------------------------------------------------------------------------------
// Threads exist only inside one exported call: a call that wants helpers starts them and
// joins them before it returns, so none is ever made or left running while the library is
// loaded or unloaded. Windows threads come from the C run-time the DLL already uses, so no
// further run-time DLL is needed.

// The processors this process may run on: at least 1.
unsigned ProcessorCount();

// A lock with one condition, for a call's worker threads and its calling thread.
class Monitor {
public:
    Monitor();
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;
    void Lock();
    void Unlock();
    // Two conditions share the lock, so that threads waiting for one kind of event are not
    // woken by the other kind: the calling thread waits on kCallerWaits for results, the
    // workers on kWorkersWait for work.
    static constexpr unsigned kCallerWaits = 0;
    static constexpr unsigned kWorkersWait = 1;
    static constexpr unsigned kConditions = 2;
    // Waits on `condition`, the lock held, until notified or (for a limit other than 0) until
    // `milliseconds` have passed. Wakes may also come without cause: callers test their
    // condition again.
    void Wait(uint32_t milliseconds = 0, unsigned condition = 0);
    // Wakes the threads waiting on `condition`; the lock need not be held (notifying after
    // releasing it spares the woken threads from blocking on it at once).
    void NotifyAll(unsigned condition = 0);
    // Wakes one thread waiting on `condition`, if any.
    void NotifyOne(unsigned condition = 0);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class MonitorLock {
public:
    explicit MonitorLock(Monitor& m) : m_(m) { m_.Lock(); }
    ~MonitorLock() { m_.Unlock(); }
    MonitorLock(const MonitorLock&) = delete;
    MonitorLock& operator=(const MonitorLock&) = delete;

private:
    Monitor& m_;
};

// A group of threads running body(index). The destructor joins them, on every path.
class ThreadGroup {
public:
    ThreadGroup();
    ~ThreadGroup();
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    // Starts up to `count` threads; returns how many the system gave (0 when none).
    unsigned Start(unsigned count, std::function<void(unsigned index)> body);
    // Waits for every thread started to end.
    void Join();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---- Random bytes -------------------------------------------------------------------------------
// size bytes from the operating system's cryptographic generator (getrandom or /dev/urandom on
// POSIX, RtlGenRandom on Windows), for salts and keys; false when it cannot give them.
bool RandomBytes(void* buffer, size_t size);

// ---- The library lock ---------------------------------------------------------------------------
// One lock for the whole library, taken by every exported call that touches library-wide
// state, so calls from several threads take turns. It is recursive: the host's status
// callback runs on the calling thread and may call back into the library.
void LockLibrary();
void UnlockLibrary();

class LibraryLockGuard {
public:
    LibraryLockGuard() { LockLibrary(); }
    ~LibraryLockGuard() { UnlockLibrary(); }
    LibraryLockGuard(const LibraryLockGuard&) = delete;
    LibraryLockGuard& operator=(const LibraryLockGuard&) = delete;
};

}  // namespace qv::os
