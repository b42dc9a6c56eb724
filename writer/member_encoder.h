// member_encoder.h - turning one file (or directory, or volume label) into one ZIP member.
//
// Encoding a member is one self-contained step: a source and the options in, the member's
// name, extra field, record and encoded bytes out. It touches no library-wide state: progress
// and cancel travel through the caller's ProgressFn, the cipher keys are the member's own, and
// the deflate work areas are allocated per member. So several members can be encoded at once
// on worker threads, each into a sink of its own, while the calling thread writes them out in
// order; without workers the calling thread encodes each straight into the new archive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "file_primitives.h"
#include "owned_file.h"
#include "result.h"
#include "traditional_cipher.h"
#include "unix_files.h"
#include "winzip_aes.h"
#include "zip_records.h"

namespace qv {

// One new member as the file list describes it.
struct MemberSource {
    std::string sourcePath;   // ANSI, as the file system spells it; empty for a volume label
    std::string storedName;   // OEM; "\" or "/" separators
    // The same name in ANSI, every character kept; empty: storedName stands for it. A name
    // with characters code page 437 lacks is stored from it in UTF-8.
    std::string storedNameAnsi;
    uint32_t attributes = 0;  // masked DOS attributes; 0x10 directory, 0x08 volume label
    uint16_t dosDate = 0;
    uint16_t dosTime = 0;
    // The file's Unix facts, stored with EncodeOptions::unixAttributes. A link's member holds
    // the link's target as its data.
    bool hasUnix = false;
    os::UnixFileFacts unix;
};

// The options of the call that bear on one member.
struct EncodeOptions {
    int level = 3;             // level code 0-9
    std::string password;      // empty: no encryption
    // ZIPOPT_AES: with a password, WinZip AES-256 (AE-2, method 99 and the 0x9901 field, a
    // fresh random salt per member) in place of the traditional cipher.
    bool aes = false;
    bool versionInfo = false;  // ZIPOPT_VERSION_INFO: a version block in the private extra field
    bool longNames = false;    // ZIPOPT_LONG_NAMES
    bool longNamesAsIs = false;  // ZIPOPT_LONG_NAMES_AS_IS
    // ZIPOPT_UNIX: made by Unix with the mode in the external attributes, the extended
    // timestamp and (unixIds) the owner ids; names exactly as spelled.
    bool unixAttributes = false;
    bool unixIds = true;  // off with ZIPOPT_NO_OWNER_IDS
    // Seeds the encryption header's generator bytes, so the same inputs give the same archive.
    uint32_t headerSeed = 0;
    // Sizes may pass 32 bits (the archive takes Zip64 records); false for a set, whose
    // records are plain: larger files are refused with -18.
    bool zip64 = true;
};

// Called as the data is read: bytes done and the file's size. Returning false cancels (the
// encoder then fails with QV_E_CANCELLED).
using ProgressFn = std::function<bool(uint64_t done, uint64_t total)>;

// Where a member's data goes: appended in order, with the two revisits the encoder needs
// (cutting back after a fallback to storing, and encrypting what was written in place).
// Offsets count from the start of this member's data. Failures: Append -10, ReadAt -11,
// Truncate and WriteAt 105.
class MemberSink {
public:
    virtual ~MemberSink() = default;
    virtual Result Append(const void* data, uint32_t size) = 0;
    virtual uint64_t Size() const = 0;
    virtual Result Truncate(uint64_t size) = 0;
    virtual Result ReadAt(uint64_t offset, void* data, uint32_t size) = 0;
    virtual Result WriteAt(uint64_t offset, const void* data, uint32_t size) = 0;
};

// A sink over an open file, starting at the file's position when it is made.
class FileSink final : public MemberSink {
public:
    explicit FileSink(FileHandle file);
    Result Append(const void* data, uint32_t size) override;
    uint64_t Size() const override { return size_; }
    Result Truncate(uint64_t size) override;
    Result ReadAt(uint64_t offset, void* data, uint32_t size) override;
    Result WriteAt(uint64_t offset, const void* data, uint32_t size) override;

private:
    FileHandle file_;
    uint64_t start_ = 0;
    uint64_t size_ = 0;
};

// A sink in memory.
class MemorySink final : public MemberSink {
public:
    Result Append(const void* data, uint32_t size) override;
    uint64_t Size() const override { return bytes.size(); }
    Result Truncate(uint64_t size) override;
    Result ReadAt(uint64_t offset, void* data, uint32_t size) override;
    Result WriteAt(uint64_t offset, const void* data, uint32_t size) override;
    std::vector<uint8_t> bytes;
};

// A member as encoded: its central record (every field but diskStart and localHeaderOffset,
// which belong to where the writer puts it), final stored name (OEM, "/" separators) and the
// private extra field written in both headers.
struct EncodedMember {
    CentralRecord record;
    std::string name;
    std::string extra;
};

// The name, extra field and the record's fields known before any data is read: the first
// half of encoding, cheap, run on the calling thread in member order. A directory's name
// ends in "/" (readers tell directories by it), and entries without data never carry the
// encryption flag (readers seeing it expect an encryption header). -3 for a level outside
// 0-9; 103 when the short form of the name cannot be found.
Result PrepareMember(const MemberSource& source, const EncodeOptions& options,
                     EncodedMember* member);

// The second half: reads the source, compresses, falls back to storing, encrypts, and
// completes member->record (method, version needed, flags, CRC, sizes, text bit). The data
// (with the encryption header) is appended to sink. -3 for levels 5-9 with data, -4 when
// progress cancels, -11 when the source is shorter than it was, 105 when it cannot be
// opened, -10 when the sink fails, 108 when memory is short, -18 (QV_E_TOO_LONG) for a
// file too large for the member's size fields, refused before anything is written: without
// Zip64 (options.zip64 false) 0xFFFFFFFF bytes and more, all bits set being the readers'
// mark of a 64-bit size (with a password, the encryption's bytes less). The size is measured on the
// opened file; a file that grows while it is read is encoded at that size.
Result EncodeMemberData(const MemberSource& source, const EncodeOptions& options,
                        MemberSink& sink, const ProgressFn& progress, EncodedMember* member);

// The steps of encoding, for the writer's other paths and for tests.

// False for entries without data: directories and volume labels.
bool MemberHasData(const MemberSource& source);

// The source of a member with data, opened, with the size measured on it.
struct OpenedSource {
    OwnedFile file;
    uint64_t size = 0;
    // A symbolic link stored as a link: its target is the data, and no file is opened.
    bool link = false;
    std::string linkTarget;
};

// Opens the source of a member with data and checks, before anything is written, that it
// can be encoded: its size fits the record and its level has an encoder (or it is empty).
// 105 when it cannot be opened, -18 too large, -3 a level without an encoder.
Result OpenSource(const MemberSource& source, const EncodeOptions& options, OpenedSource* out);

// The data half of EncodeMemberData over a source OpenSource has opened and checked.
Result EncodeOpened(OpenedSource& source, const EncodeOptions& options, MemberSink& sink,
                    const ProgressFn& progress, EncodedMember* member);

// Completes the record of an entry without data: stored, version 1.1, nothing to check.
void CompleteDataless(CentralRecord* record);

// The 8.3 form of storedName (OEM) from the file system entries along sourcePath (ANSI):
// each component's alternate name when the system reports one, else its name as found,
// joined with "/" and cut to as many trailing components as storedName has. A system without
// 8.3 aliases (POSIX) reports none, so there a name is its own short form. 103 when a
// component is not found.
Result ShortPathForm(std::string_view sourcePath, std::string_view storedName,
                     std::string* shortForm);

}  // namespace qv
