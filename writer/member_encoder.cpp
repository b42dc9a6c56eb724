// member_encoder.cpp - one file, directory or volume label turned into one ZIP member.
#include "member_encoder.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "aes_extra.h"
#include "crc32.h"
#include "deflate.h"
#include "file_version.h"
#include "member_names.h"
#include "owned_file.h"
#include "private_extra.h"
#include "zip64_records.h"

namespace qv {
namespace {

// Output is written once the buffer holds this much, or when the stream ends.
constexpr uint32_t kOutputFlushLevel = 65420;
// The engine is offered the output buffer's free space less this margin.
constexpr uint32_t kOutputMargin = 16;
// At levels 1 to 4 a file under this size is stored: deflate could not make it smaller.
constexpr uint32_t kSmallestDeflated = 6;
// From this size on, blocks get Huffman codes of their own; below it the fixed codes win.
constexpr uint32_t kDynamicTreesFrom = 97;
// The largest size the 32-bit size fields hold. All bits set is left out: readers take it
// as the marker of a 64-bit size kept elsewhere, and the platform's file size reports it as
// "too large".
constexpr uint32_t kLargestMember = 0xFFFFFFFEu;
// With Zip64 records: the largest file the library takes (its offsets are signed 64-bit).
constexpr uint64_t kLargestZip64Member = 0x7FFFFFFFFFFFFFFFull - (1ull << 32);

std::unique_ptr<uint8_t[]> AllocBuffer(uint32_t size) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
}

// A byte of plain text: the control characters tab to carriage return, the DOS end-of-file
// mark 0x1A, and printable ASCII.
bool IsTextByte(uint8_t b) {
    return (b >= 9 && b <= 13) || b == 26 || (b >= 32 && b <= 126);
}

bool AllText(const uint8_t* data, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i)
        if (!IsTextByte(data[i])) return false;
    return true;
}

bool Cancelled(const ProgressFn& progress, uint64_t done, uint64_t total) {
    return progress && !progress(done, total);
}

// Entries that carry no data: directories and the volume label.
bool IsDataless(const MemberSource& source) {
    return (source.attributes & (os::kAttrDirectory | os::kAttrVolume)) != 0;
}

// The milliseconds value the encryption header's generator starts from. Drawn from the
// caller's seed and the member (FNV-1a over seed, name, CRC and size) instead of the clock,
// so the same inputs give the same archive bytes.
uint16_t HeaderMilliseconds(uint32_t seed, std::string_view name, uint32_t crc, uint32_t size) {
    uint32_t h = 2166136261u;
    auto mix = [&h](uint8_t b) { h = (h ^ b) * 16777619u; };
    auto mix32 = [&mix](uint32_t v) {
        for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(v >> (8 * i)));
    };
    mix32(seed);
    for (char c : name) mix(static_cast<uint8_t>(c));
    mix32(crc);
    mix32(size);
    return static_cast<uint16_t>(h % 1000);
}

// Version resources are searched in memory for files whose names the OEM code page cannot
// spell; larger images are taken to have none.
constexpr uint32_t kLargestImageInMemory = 64u << 20;

// The file version of the source (ANSI name), most significant byte first.
Result ReadSourceVersion(const std::string& ansiPath, uint8_t out[kFileVersionBytes]) {
    const std::string oemPath = os::AnsiToOem(ansiPath);
    if (os::OemToAnsi(oemPath) == ansiPath) return ReadFileVersion(oemPath, out);
    OwnedFile file(os::CreateFile(ansiPath, os::kGenericRead, os::kShareRead | os::kShareWrite,
                                  os::kOpenExisting, 0));
    QV_CHECK(file.valid(), QV_E_FILE);
    const uint32_t size = os::GetFileSize(file.get());
    QV_CHECK(size != os::kInvalidPosition && size <= kLargestImageInMemory, QV_E_FILE);
    std::unique_ptr<uint8_t[]> image = AllocBuffer(size);
    QV_CHECK(image || size == 0, QV_E_MEMORY);
    QV_CHECK(ReadBytes(file.get(), image.get(), size) == size, QV_E_EOF);
    return ReadImageVersion(image.get(), size, out);
}

// Data moves through buffers of this many bytes: the source is read, checked and compressed
// one chunk at a time, and encryption works in steps of the same size.
inline constexpr uint32_t kMemberChunkSize = 65520;

// What CompressFile made of a file.
struct CompressedData {
    int level = 0;                // the level used: 0 when the data was stored
    uint64_t compressedSize = 0;  // bytes appended to the sink
    uint32_t crc = 0;             // CRC-32 of the file's bytes
    bool text = true;             // every byte is text: 9-13, 26 (DOS end mark) or 32-126
};

// Compresses `size` bytes of source (from its position) into sink at `level` (0-4): the
// CRC-32 and the text test run over each chunk as it is compressed. A file under 6 bytes, or
// one whose deflated form is not smaller, is stored instead: the sink is cut back and the
// source read again (its CRC is not computed twice). -3 for a level without an encoder
// (5-9 for a file with data), -4 cancelled, -11 the source ended early, 108 no memory, and
// the sink's failures.
Result CompressFile(FileHandle source, MemberSink& sink, uint64_t size, int level,
                    const ProgressFn& progress, CompressedData* out);

// Encrypts `length` bytes of sink from `offset` in place, continuing the stream keys are in.
Result EncryptInPlace(MemberSink& sink, uint64_t offset, uint64_t length, cipher::CipherKeys& keys);
// The same with WinZip AES, continuing the stream cipher is in (and its authentication code).
Result EncryptInPlace(MemberSink& sink, uint64_t offset, uint64_t length,
                      winzip_aes::MemberCipher& cipher);

// WinZip AES as the writer makes it: AES-256, AE-2 (the CRC field is 0, the authentication
// code is the check).
constexpr uint8_t kAesStrength = 3;

// Bytes encryption adds to a member's data.
size_t EncryptionOverhead(const EncodeOptions& options) {
    return options.aes ? winzip_aes::Overhead(kAesStrength) : kEncryptionHeaderSize;
}

// Salt and verifier ahead of the encrypted data, the code behind it.
constexpr uint32_t kAesHeaderSize =
    static_cast<uint32_t>(winzip_aes::SaltSize(kAesStrength) + winzip_aes::kVerifierSize);

// Encrypts the `compressed` bytes of sink from headerOffset + kAesHeaderSize with a key made
// from the password and a fresh salt, writes salt and verifier over the placeholder at
// headerOffset and appends the code; the record then names method 99 and the AES field the
// real method.
Result EncryptAesMember(MemberSink& sink, uint64_t headerOffset, uint64_t compressed,
                        const std::string& password, EncodedMember* member) {
    uint8_t header[kAesHeaderSize];
    const size_t saltSize = winzip_aes::SaltSize(kAesStrength);
    QV_CHECK(os::RandomBytes(header, saltSize), QV_E_FILE);
    winzip_aes::MemberCipher cipher;
    QV_CHECK(cipher.Init(kAesStrength, reinterpret_cast<const uint8_t*>(password.data()),
                         password.size(), header, header + saltSize),
             QV_E_METHOD);
    QV_TRY(sink.WriteAt(headerOffset, header, sizeof header));
    QV_TRY(EncryptInPlace(sink, headerOffset + kAesHeaderSize, compressed, cipher));
    uint8_t code[winzip_aes::kAuthCodeSize];
    cipher.AuthCode(code);
    QV_TRY(sink.Append(code, sizeof code));
    CentralRecord& r = member->record;
    QV_CHECK(SetAesFieldMethod(member->extra, r.method), QV_E_METHOD);
    r.method = format::kMethodAes;
    r.versionNeeded = format::kVersionAes;
    r.crc = 0;
    SetSizes(r, compressed + winzip_aes::Overhead(kAesStrength), r.uncompressedSize64);
    r.flags |= kFlagEncrypted;
    return QV_OK;
}

}  // namespace

bool MemberHasData(const MemberSource& source) { return !IsDataless(source); }

namespace {
// A member stored as a symbolic link: Unix attributes asked for and a link's facts read.
bool IsLinkMember(const MemberSource& source, const EncodeOptions& options) {
    return options.unixAttributes && source.hasUnix && os::IsLinkMode(source.unix.mode);
}
}  // namespace

Result OpenSource(const MemberSource& source, const EncodeOptions& options, OpenedSource* out) {
    if (IsLinkMember(source, options)) {
        out->link = true;
        out->linkTarget = source.unix.linkTarget;
        out->size = static_cast<uint32_t>(out->linkTarget.size());
        return QV_OK;
    }
    out->file.Reset(os::CreateFile(source.sourcePath, os::kGenericRead, os::kShareRead,
                                   os::kOpenExisting, os::kFlagSequentialScan));
    QV_CHECK(out->file.valid(), QV_E_FILE);
    const uint64_t size = os::GetFileSize64(out->file.get());
    QV_CHECK(size != os::kInvalidPosition64, QV_E_FILE);
    // Without Zip64 records the sizes must fit their 32-bit fields.
    const uint64_t limit = options.zip64 ? kLargestZip64Member
                                         : kLargestMember - (options.password.empty()
                                                                 ? 0
                                                                 : EncryptionOverhead(options));
    QV_CHECK(size <= limit, QV_E_TOO_LONG);
    QV_CHECK(size == 0 || (options.level >= 0 && options.level <= 4), QV_E_METHOD);
    out->size = size;
    return QV_OK;
}

Result EncodeOpened(OpenedSource& source, const EncodeOptions& options, MemberSink& sink,
                    const ProgressFn& progress, EncodedMember* member) {
    CentralRecord& r = member->record;
    const bool encrypt = !options.password.empty();
    const uint64_t headerOffset = sink.Size();
    if (encrypt) {
        // Room for the encryption header (the traditional one needs the CRC, and so is
        // written last; AES salt and verifier follow the same course).
        const uint8_t placeholder[kAesHeaderSize] = {};
        QV_TRY(sink.Append(placeholder, options.aes ? kAesHeaderSize : kEncryptionHeaderSize));
    }

    CompressedData data;
    if (source.link) {
        // A link's target is a few bytes: stored as they are.
        const auto length = static_cast<uint32_t>(source.linkTarget.size());
        QV_TRY(sink.Append(source.linkTarget.data(), length));
        data.compressedSize = length;
        data.crc = ~crc32::Crc32Update(
            0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(source.linkTarget.data()), length);
        data.text = false;
        QV_CHECK(!Cancelled(progress, length, length), QV_E_CANCELLED);
    } else {
        QV_TRY(CompressFile(source.file.get(), sink, source.size, options.level, progress, &data));
    }
    const uint64_t compressed = data.compressedSize;
    const uint32_t crc = data.crc;
    if (data.level != options.level) {
        r.method = 0;
        r.versionNeeded = format::kVersionStored;
    }
    if (data.text) r.internalAttributes |= 1;  // internal attributes bit 0: a text file
    r.crc = crc;
    SetSizes(r, compressed, source.size);

    if (encrypt && options.aes)
        return EncryptAesMember(sink, headerOffset, compressed, options.password, member);
    if (encrypt) {
        uint8_t header[kEncryptionHeaderSize];
        cipher::BuildHeader(header, crc,
                            HeaderMilliseconds(options.headerSeed, member->name, crc,
                                               static_cast<uint32_t>(source.size)));
        cipher::CipherKeys keys;
        cipher::InitKeys(keys, reinterpret_cast<const uint8_t*>(options.password.data()),
                         options.password.size());
        cipher::EncryptData(keys, header, sizeof header);
        QV_TRY(sink.WriteAt(headerOffset, header, sizeof header));
        QV_TRY(EncryptInPlace(sink, headerOffset + kEncryptionHeaderSize, compressed, keys));
        SetSizes(r, compressed + kEncryptionHeaderSize, source.size);
        r.flags |= kFlagEncrypted;
    }
    return QV_OK;
}

void CompleteDataless(CentralRecord* r) {
    r->method = 0;
    r->versionNeeded = format::kVersionDirectoryEntry;
    r->crc = 0;
    SetSizes(*r, 0, 0);
}


// ---- Sinks ---------------------------------------------------------------------------------

FileSink::FileSink(FileHandle file)
    : file_(file), start_(os::SetFilePointer64(file, 0, os::kFileCurrent)) {}

Result FileSink::Append(const void* data, uint32_t size) {
    QV_CHECK(start_ != os::kInvalidPosition64, QV_E_WRITE);
    QV_CHECK(WriteBytes(file_, data, size) == 0, QV_E_WRITE);
    size_ += size;
    return QV_OK;
}

Result FileSink::Truncate(uint64_t size) {
    QV_CHECK(start_ != os::kInvalidPosition64 && size <= size_, QV_E_FILE);
    QV_CHECK(SeekTo(file_, start_ + size), QV_E_FILE);
    QV_CHECK(os::SetEndOfFile(file_), QV_E_FILE);
    size_ = size;
    return QV_OK;
}

Result FileSink::ReadAt(uint64_t offset, void* data, uint32_t size) {
    QV_CHECK(start_ != os::kInvalidPosition64 && offset <= size_ && size <= size_ - offset,
             QV_E_EOF);
    QV_CHECK(SeekTo(file_, start_ + offset), QV_E_FILE);
    QV_CHECK(ReadBytes(file_, data, size) == size, QV_E_EOF);
    // Appending continues at the end.
    QV_CHECK(SeekTo(file_, start_ + size_), QV_E_FILE);
    return QV_OK;
}

Result FileSink::WriteAt(uint64_t offset, const void* data, uint32_t size) {
    QV_CHECK(start_ != os::kInvalidPosition64 && offset <= size_ && size <= size_ - offset,
             QV_E_FILE);
    QV_CHECK(SeekTo(file_, start_ + offset), QV_E_FILE);
    QV_CHECK(WriteBytes(file_, data, size) == 0, QV_E_FILE);
    QV_CHECK(SeekTo(file_, start_ + size_), QV_E_FILE);
    return QV_OK;
}

Result MemorySink::Append(const void* data, uint32_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    try {
        bytes.insert(bytes.end(), p, p + size);
    } catch (const std::bad_alloc&) {
        QV_FAIL(QV_E_MEMORY);
    }
    return QV_OK;
}

Result MemorySink::Truncate(uint64_t size) {
    QV_CHECK(size <= bytes.size(), QV_E_FILE);
    bytes.resize(static_cast<size_t>(size));
    return QV_OK;
}

Result MemorySink::ReadAt(uint64_t offset, void* data, uint32_t size) {
    QV_CHECK(offset <= bytes.size() && size <= bytes.size() - offset, QV_E_EOF);
    std::memcpy(data, bytes.data() + offset, size);
    return QV_OK;
}

Result MemorySink::WriteAt(uint64_t offset, const void* data, uint32_t size) {
    QV_CHECK(offset <= bytes.size() && size <= bytes.size() - offset, QV_E_FILE);
    std::memcpy(bytes.data() + offset, data, size);
    return QV_OK;
}

// ---- Compression ---------------------------------------------------------------------------

namespace {

Result CompressFile(FileHandle source, MemberSink& sink, uint64_t size, int level,
                    const ProgressFn& progress, CompressedData* result) {
    *result = CompressedData{};
    if (size == 0) return QV_OK;  // stored, CRC 0, and (having no other bytes) text
    uint32_t crc = 0xFFFFFFFFu;
    bool text = true;
    if (level >= 1 && level <= 4 && size < kSmallestDeflated) level = 0;
    const bool dynamicTrees = size >= kDynamicTreesFrom;
    QV_CHECK(level >= 0 && level <= 4, QV_E_METHOD);

    const uint64_t sourceStart = os::SetFilePointer64(source, 0, os::kFileCurrent);
    QV_CHECK(sourceStart != os::kInvalidPosition64, QV_E_FILE);
    const uint64_t sinkStart = sink.Size();

    std::unique_ptr<uint8_t[]> in = AllocBuffer(kMemberChunkSize);
    std::unique_ptr<uint8_t[]> out = AllocBuffer(kMemberChunkSize);
    QV_CHECK(in && out, QV_E_MEMORY);

    bool restart = false;
    for (;;) {
        DeflateBuffers work;
        QV_TRY(Result(AllocDeflateBuffers(static_cast<uint16_t>(level), work)));
        const uint16_t chainLimit = DeflateChainLimit(static_cast<uint16_t>(level));
        uint64_t produced = 0;
        uint32_t outFill = 0;
        uint64_t done = 0;
        bool finished = false;
        while (!finished) {
            QV_CHECK(!Cancelled(progress, done, size), QV_E_CANCELLED);
            // Only the size measured when the file was opened is encoded, even if the file
            // has grown since.
            const auto count =
                static_cast<uint32_t>(std::min<uint64_t>(kMemberChunkSize, size - done));
            if (count != 0) QV_CHECK(ReadBytes(source, in.get(), count) == count, QV_E_EOF);
            done += count;
            const bool last = done == size;
            if (text) text = AllText(in.get(), count);
            if (!restart) crc = crc32::Crc32Update(crc, in.get(), count);

            if (level == 0) {
                QV_TRY(sink.Append(in.get(), count));
                produced += count;
                finished = last;
                continue;
            }
            uint32_t consumed = 0;
            for (;;) {
                uint32_t inCount = count - consumed;
                uint32_t outCount = kMemberChunkSize - outFill - kOutputMargin;
                const int32_t state = QvDeflate(chainLimit, dynamicTrees ? 1 : 0, in.get(),
                                                consumed, &inCount, out.get(), outFill, &outCount,
                                                last ? 1 : 0, work.state, work.links, work.items);
                consumed += inCount;
                outFill += outCount;
                produced += outCount;
                finished = state != 0;
                if (finished || outFill >= kOutputFlushLevel) {
                    QV_TRY(sink.Append(out.get(), outFill));
                    outFill = 0;
                }
                // Once a chunk is taken in, the engine needs the next one; after the last,
                // it is called until the stream is complete.
                if (finished || (consumed == count && !last)) break;
            }
        }

        // Storing is the fallback whenever deflate did not make the data smaller.
        if (level != 0 && produced >= size) {
            level = 0;
            restart = true;
            QV_TRY(sink.Truncate(sinkStart));
            QV_CHECK(SeekTo(source, sourceStart), QV_E_FILE);
            continue;
        }
        result->compressedSize = produced;
        break;
    }
    QV_CHECK(!Cancelled(progress, size, size), QV_E_CANCELLED);
    // Bytes beyond the member's end (left by an earlier, longer attempt) are cut off.
    QV_TRY(sink.Truncate(sink.Size()));
    result->level = level;
    result->crc = ~crc;
    result->text = text;
    return QV_OK;
}

}  // namespace

namespace {

Result EncryptInPlace(MemberSink& sink, uint64_t offset, uint64_t length,
                      cipher::CipherKeys& keys) {
    std::unique_ptr<uint8_t[]> buffer = AllocBuffer(kMemberChunkSize);
    QV_CHECK(buffer, QV_E_MEMORY);
    while (length != 0) {
        const auto step = static_cast<uint32_t>(std::min<uint64_t>(length, kMemberChunkSize));
        QV_TRY(sink.ReadAt(offset, buffer.get(), step));
        cipher::EncryptData(keys, buffer.get(), step);
        QV_TRY(sink.WriteAt(offset, buffer.get(), step));
        offset += step;
        length -= step;
    }
    return QV_OK;
}

Result EncryptInPlace(MemberSink& sink, uint64_t offset, uint64_t length,
                      winzip_aes::MemberCipher& cipher) {
    std::unique_ptr<uint8_t[]> buffer = AllocBuffer(kMemberChunkSize);
    QV_CHECK(buffer, QV_E_MEMORY);
    while (length != 0) {
        const auto step = static_cast<uint32_t>(std::min<uint64_t>(length, kMemberChunkSize));
        QV_TRY(sink.ReadAt(offset, buffer.get(), step));
        cipher.Encrypt(buffer.get(), step);
        QV_TRY(sink.WriteAt(offset, buffer.get(), step));
        offset += step;
        length -= step;
    }
    return QV_OK;
}

}  // namespace

// ---- Names ---------------------------------------------------------------------------------

Result ShortPathForm(std::string_view sourcePath, std::string_view storedName,
                     std::string* shortForm) {
    // Each component's short form, in order. Empty components (a leading separator, doubled
    // separators) name nothing and are passed over. What cannot be searched for stands as
    // it is: a drive ("C:"), and the server and share of a network path.
    std::vector<std::string> parts;
    int unsearchable =
        sourcePath.size() >= 2 && os::IsSeparator(sourcePath[0]) && os::IsSeparator(sourcePath[1])
            ? 2
            : 0;
    size_t pos = 0;
    while (pos < sourcePath.size()) {
        size_t end = pos;
        while (end < sourcePath.size() && !os::IsSeparator(sourcePath[end])) ++end;
        const std::string_view component = sourcePath.substr(pos, end - pos);
        const std::string_view upTo = sourcePath.substr(0, end);
        pos = end + 1;
        if (component.empty()) continue;
        if (unsearchable > 0) {
            --unsearchable;
            parts.emplace_back(component);
            continue;
        }
        if (component.back() == ':') {
            // The drive is searched for together with the component behind it.
            parts.emplace_back(component);
            continue;
        }
        os::FindData found;
        const os::FindHandle search = os::FindFirstFile(upTo, &found);
        QV_CHECK(search != os::kInvalidFind, QV_E_PATH);
        os::FindClose(search);
        parts.push_back(found.shortName.empty() ? found.name : found.shortName);
    }
    // Keep as many trailing components as the stored name has.
    size_t keep = 1;
    for (char c : storedName)
        if (c == '/' || c == '\\' || c == ':') ++keep;
    std::string joined;
    for (size_t i = parts.size() - std::min(keep, parts.size()); i < parts.size(); ++i) {
        if (!joined.empty()) joined += '/';
        joined += parts[i];
    }
    *shortForm = os::AnsiToOem(joined);
    return QV_OK;
}

// ---- Members -------------------------------------------------------------------------------

namespace {

void AppendLe(std::string* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The extended timestamp (modification time, UTC seconds) and, with ids, the Unix owner
// field, as Info-ZIP writes them. One copy serves local and central header alike.
void AppendUnixFields(const os::UnixFileFacts& facts, bool ids, std::string* extra) {
    // The field holds a signed 32-bit time: later or earlier times are clamped to its range.
    const int64_t t = std::clamp<int64_t>(facts.modified, INT32_MIN, INT32_MAX);
    AppendLe(extra, format::kExtendedTimeExtraId, 2);
    AppendLe(extra, 5, 2);
    extra->push_back(static_cast<char>(format::kExtendedTimeModified));
    AppendLe(extra, static_cast<uint32_t>(static_cast<int32_t>(t)), 4);
    if (!ids) return;
    AppendLe(extra, format::kUnixIdsExtraId, 2);
    AppendLe(extra, 11, 2);
    extra->push_back(static_cast<char>(format::kUnixIdsVersion));
    extra->push_back(4);
    AppendLe(extra, facts.uid, 4);
    extra->push_back(4);
    AppendLe(extra, facts.gid, 4);
}

}  // namespace

Result PrepareMember(const MemberSource& source, const EncodeOptions& options,
                     EncodedMember* member) {
    LevelValues values;
    QV_TRY(ValuesForLevel(options.level, &values));
    const bool dataless = IsDataless(source);

    CentralRecord r;
    r.versionMadeBy = format::kVersionMadeBy;
    r.versionNeeded = values.versionNeeded;
    r.method = values.method;
    r.flags = values.flags;
    // Only members with data are encrypted: an entry without data has no encryption header,
    // and readers that see the flag expect one.
    if (!options.password.empty() && !dataless) r.flags |= kFlagEncrypted;
    r.time = source.dosTime;
    r.date = source.dosDate;
    r.externalAttributes = source.attributes & 0xFF;  // one byte of DOS attributes
    const bool unix = options.unixAttributes && source.hasUnix;
    if (unix) {
        // Made by Unix: the mode in the high half, the DOS attributes kept in the low byte.
        r.versionMadeBy = format::kVersionMadeByUnix;
        r.externalAttributes |= source.unix.mode << 16;
    }

    std::string name = source.storedName;
    std::replace(name.begin(), name.end(), '\\', '/');
    // A directory's name gets its trailing slash once the name is final.
    const bool directory = (source.attributes & os::kAttrDirectory) != 0;
    while (directory && !name.empty() && name.back() == '/') name.pop_back();

    std::string extra;
    if (options.versionInfo) {
        // A file without version information gets a block of zeros all the same.
        uint8_t bytes[kFileVersionBytes] = {};
        if (!ReadSourceVersion(source.sourcePath, bytes).ok())
            std::fill(std::begin(bytes), std::end(bytes), uint8_t{0});
        FileVersion version;
        for (int i = 0; i < 4; ++i) {
            version.mostSignificant = (version.mostSignificant << 8) | bytes[i];
            version.leastSignificant = (version.leastSignificant << 8) | bytes[4 + i];
        }
        extra += MakeVersionBlock(version);
    }

    // The name as the host spells it: stored in code page 437 when that page holds every
    // character, else in UTF-8 with flag bit 11, so no character becomes "_".
    std::string ansi =
        source.storedNameAnsi.empty() ? os::OemToAnsi(source.storedName) : source.storedNameAnsi;
    std::replace(ansi.begin(), ansi.end(), '\\', '/');
    while (directory && !ansi.empty() && ansi.back() == '/') ansi.pop_back();
    bool utf8 = false;
    if (unix) {
        // Names exactly as the file system spells them: ASCII as it is, valid UTF-8 with
        // flag bit 11, and any other bytes as they are, without the flag.
        name = ansi;
        utf8 = os::IsUtf8(ansi) && std::any_of(ansi.begin(), ansi.end(),
                                               [](char c) { return (c & 0x80) != 0; });
    } else if (!options.longNames) {
        name = StoredMemberText(os::CharUpper(ansi), &utf8);
    } else if (!options.longNamesAsIs && !source.sourcePath.empty() && os::FitsOem(ansi)) {
        // A volume label has no file to take a short form from, and keeps its name. The
        // long-name block holds code page 437 only, so a name with a character it lacks is
        // stored as it is, in UTF-8, with no short form and no block.
        if (!source.storedNameAnsi.empty()) name = os::AnsiToOem(ansi);
        std::string shortForm;
        QV_TRY(ShortPathForm(source.sourcePath, name, &shortForm));
        if (!name.empty() && name != shortForm) {
            std::optional<std::string> block = MakeLongNameBlock(directory ? name + "/" : name);
            QV_CHECK(block.has_value(), QV_E_TOO_LONG);
            extra += *block;
            name = std::move(shortForm);
        } else {
            name = StoredMemberText(ansi, &utf8);
        }
    } else {
        name = StoredMemberText(ansi, &utf8);
    }
    if (utf8) r.flags |= format::kFlagUtf8;
    // Readers tell a directory by the trailing slash of its name.
    if (directory && !name.empty()) name += '/';

    if (unix) AppendUnixFields(source.unix, options.unixIds, &extra);

    // An AES member's field, its method filled in once the data is encoded (stored when
    // deflate could not make it smaller).
    if ((r.flags & kFlagEncrypted) && options.aes)
        extra += MakeAesBlock({format::kAesVendorAe2, kAesStrength, r.method});
    QV_CHECK(name.size() <= 0xFFFF && extra.size() <= 0xFFFF, QV_E_TOO_LONG);
    r.nameLength = static_cast<uint16_t>(name.size());
    r.extraLength = static_cast<uint16_t>(extra.size());
    if (dataless) CompleteDataless(&r);
    member->record = r;
    member->name = std::move(name);
    member->extra = std::move(extra);
    return QV_OK;
}

Result EncodeMemberData(const MemberSource& source, const EncodeOptions& options, MemberSink& sink,
                        const ProgressFn& progress, EncodedMember* member) {
    if (IsDataless(source)) {
        CompleteDataless(&member->record);
        return QV_OK;
    }
    OpenedSource opened;
    QV_TRY(OpenSource(source, options, &opened));
    return EncodeOpened(opened, options, sink, progress, member);
}

}  // namespace qv
