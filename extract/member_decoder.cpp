#include "member_decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "archive_handles.h"
#include "bzip2_decoder.h"
#include "explode.h"
#include "format_facts.h"
#include "inflate.h"
#include "lzma_decoder.h"
#include "ppmd_decoder.h"
#include "qvarc32.h"
#include "status_reporting.h"
#include "unshrink.h"
#include "xz_decoder.h"
#include "zstd_decoder.h"

namespace qv {
namespace {

// The format's method numbers and implode flags, by the names this file uses.
using format::kFlagImplode3Trees;
using format::kFlagImplode8K;
constexpr uint16_t kZipStored = format::kMethodStored;
constexpr uint16_t kZipShrunk = format::kMethodShrunk;
constexpr uint16_t kZipImploded = format::kMethodImploded;
constexpr uint16_t kZipDeflated = format::kMethodDeflated;
constexpr uint16_t kZip10 = format::kMethodDclImploded;
constexpr uint16_t kZip11 = format::kMethodReserved11;
constexpr uint16_t kZip12 = format::kMethodBzip2;
constexpr uint16_t kZipDeflate64 = format::kMethodDeflate64;
constexpr uint16_t kZipLzma = format::kMethodLzma;
constexpr uint16_t kZipXz = format::kMethodXz;
constexpr uint16_t kZipPpmd = format::kMethodPpmd;
constexpr uint16_t kZipZstd = format::kMethodZstd;

// A Zstandard member's window is at least this much of its size, for frames after the first
// that need more than the first.
constexpr uint64_t kZstdWindowFloor = 8u << 20;

// Counts past 4 GiB are reported as all ones, as the 32-bit fields of the status block
// hold them.
void ReportProgress(uint64_t processed, DecodeObserver* observer = nullptr) {
    if (observer) {
        observer->Progress(processed);
        return;
    }
    StatusBlock& block = Status().block;
    block.kind = QV_STATUS_PROGRESS;
    block.processedSize = static_cast<uint32_t>(std::min<uint64_t>(processed, 0xFFFFFFFFu));
    ReportStatus(block);
}

// The two transfer buffers: the library's shared ones while an archive is open, else a pair
// of this call's own.
class TransferBuffers {
public:
    // own: not the library's shared ones even while an archive is open (a worker thread's):
    // `given` (two buffers' worth) when not null, else a pair of this call's own.
    Result Acquire(bool own = false, uint8_t* given = nullptr) {
        if (given) {
            input_ = given;
            output_ = given + kTransferBufferSize;
            return QV_OK;
        }
        input_ = own ? nullptr : TransferBuffer(0);
        output_ = own ? nullptr : TransferBuffer(1);
        if (input_ && output_) return QV_OK;
        own_.reset(new (std::nothrow) uint8_t[2 * kTransferBufferSize]);
        QV_CHECK(own_, QV_E_MEMORY);
        input_ = own_.get();
        output_ = own_.get() + kTransferBufferSize;
        return QV_OK;
    }
    uint8_t* input() const { return input_; }
    uint8_t* output() const { return output_; }

private:
    std::unique_ptr<uint8_t[]> own_;
    uint8_t* input_ = nullptr;
    uint8_t* output_ = nullptr;
};

// Why a Zstandard member stopped, in debug builds' failure log (the host is told the member
// is damaged).
void LogZstdFault([[maybe_unused]] zstd::Fault fault) {
    switch (fault) {
        case zstd::Fault::kDictionary:
            QV_LOG_FAILURE("Zstandard frame needs a dictionary", QV_E_DATA);
            break;
        case zstd::Fault::kWindow:
            QV_LOG_FAILURE("Zstandard frame needs a larger window than the first", QV_E_DATA);
            break;
        case zstd::Fault::kChecksum:
            QV_LOG_FAILURE("Zstandard content checksum differs", QV_E_DATA);
            break;
        default:
            QV_LOG_FAILURE("Zstandard data damaged", QV_E_DATA);
            break;
    }
}

// One member's decoder: its state block and one call of the resumable protocol.
class ChunkDecoder {
public:
    ChunkDecoder() = default;
    ChunkDecoder(const ChunkDecoder&) = delete;
    ChunkDecoder& operator=(const ChunkDecoder&) = delete;
    ~ChunkDecoder() {
        if (borrowed_) (void)state_.release();
    }

    // observer, when given, may lend the state block (see DecodeObserver::StateBlock).
    Result Init(MethodCode code, uint32_t flags, uint64_t uncompressedSize,
                DecodeObserver* observer = nullptr) {
        code_ = code;
        flags_ = flags;
        uncompressedSize_ = uncompressedSize;
        uint32_t stateSize = 0;
        switch (code) {
            case kCodeStored:
            case kCodeLzma:  // sized by the member's header: see ReadHeader
            case kCodeXz:
            case kCodeZstd:
            case kCodePpmd:
                return QV_OK;
            case kCodeDeflateNormal:
            case kCodeDeflateMaximum:
            case kCodeDeflateFast:
            case kCodeDeflateSuperFast:
                stateSize = QvInflateUCBufSize();
                break;
            case kCodeDeflate64:
                stateSize = inflate::Inflate64StateSize();
                break;
            case kCodeBzip2:
                stateSize = bzip2::Bzip2StateSize();
                break;
            case kCodeImploded:
                stateSize = explode::ExplodeStateSize();
                break;
            case kCodeShrunk:
                stateSize = unshrink::UnshrinkStateSize();
                break;
            default:
                QV_FAIL(QV_E_METHOD);
        }
        if (uint8_t* lent = observer ? observer->StateBlock(stateSize) : nullptr) {
            state_.reset(lent);
            borrowed_ = true;
        } else {
            state_.reset(new (std::nothrow) uint8_t[stateSize]);
        }
        QV_CHECK(state_, QV_E_MEMORY);
        if (code == kCodeImploded)
            explode::ExplodeInit(state_.get(), (flags & kFlagImplode3Trees) != 0,
                                 (flags & kFlagImplode8K) != 0);
        else if (code == kCodeShrunk)
            unshrink::UnshrinkInit(state_.get(), static_cast<uint32_t>(std::min<uint64_t>(
                                                     uncompressedSize, 0xFFFFFFFFu)));
        else if (code == kCodeDeflate64)
            inflate::Inflate64Init(state_.get());
        else if (code == kCodeBzip2)
            bzip2::Bzip2Init(state_.get());
        else
            QvInflateUCInit(state_.get());
        return QV_OK;
    }

    // True when the member's data starts with a header the decoder needs before its state.
    bool NeedsHeader() const {
        return (code_ == kCodeLzma || code_ == kCodeXz || code_ == kCodePpmd ||
                code_ == kCodeZstd) &&
               !state_;
    }

    // LZMA in ZIP: two version bytes, the size of the properties (5) and the properties;
    // the dictionary need not exceed the member. *offset receives the header's size.
    // XZ: the header stays in the data; the first block's names the dictionary.
    // PPMd: two bytes naming the order, the model's memory and its restore method.
    Result ReadHeader(const uint8_t* input, uint32_t count, uint32_t* offset) {
        if (code_ == kCodePpmd) {
            ppmd::Properties props;
            QV_CHECK(count >= 2 && ppmd::ReadZipHeader(input, &props), QV_E_DATA);
            QV_CHECK(props.memoryBytes <= ppmd::kMaxMemory, QV_E_DATA);
            const uint64_t size = ppmd::PpmdStateSize(props.memoryBytes);
            QV_CHECK(size <= SIZE_MAX, QV_E_MEMORY);
            state_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
            QV_CHECK(state_, QV_E_MEMORY);
            ppmd::PpmdInit(state_.get(), props, uncompressedSize_);
            *offset = 2;
            return QV_OK;
        }
        // Zstandard: the first frame's header names the window.
        if (code_ == kCodeZstd) {
            // Later frames may need more than the first: up to kZstdWindowFloor of the
            // member's size is always held.
            uint64_t window = zstd::ZstdNeededWindow(input, count, uncompressedSize_);
            if (window == 0) window = uncompressedSize_;
            window = std::max({window, std::min(uncompressedSize_, kZstdWindowFloor), uint64_t{1}});
            QV_CHECK(window <= zstd::kMaxWindow, QV_E_DATA);
            const uint64_t size = zstd::ZstdStateSize(static_cast<uint32_t>(window));
            QV_CHECK(size <= SIZE_MAX, QV_E_MEMORY);
            state_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
            QV_CHECK(state_, QV_E_MEMORY);
            zstd::ZstdInit(state_.get(), static_cast<uint32_t>(window), uncompressedSize_);
            *offset = 0;
            return QV_OK;
        }
        if (code_ == kCodeXz) {
            uint64_t dictionary = xz::XzFirstDictionary(input, count);
            if (dictionary == 0 || dictionary > uncompressedSize_) dictionary = uncompressedSize_;
            dictionary = std::max<uint64_t>(dictionary, 1);
            QV_CHECK(dictionary <= lzma::kMaxDictionary, QV_E_DATA);
            const uint64_t size = xz::XzStateSize(static_cast<uint32_t>(dictionary));
            QV_CHECK(size <= SIZE_MAX, QV_E_MEMORY);
            state_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
            QV_CHECK(state_, QV_E_MEMORY);
            xz::XzInit(state_.get(), static_cast<uint32_t>(dictionary));
            *offset = 0;
            return QV_OK;
        }
        lzma::Properties props;
        QV_CHECK(
            count >= 9 && input[2] == 5 && input[3] == 0 && lzma::ReadProperties(input + 4, &props),
            QV_E_DATA);
        const uint64_t dictionary =
            std::max<uint64_t>(1, std::min<uint64_t>(props.dictionarySize, uncompressedSize_));
        QV_CHECK(dictionary <= lzma::kMaxDictionary, QV_E_DATA);
        const uint64_t size = lzma::LzmaStateSize(props, static_cast<uint32_t>(dictionary));
        QV_CHECK(size <= SIZE_MAX, QV_E_MEMORY);
        state_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
        QV_CHECK(state_, QV_E_MEMORY);
        lzma::LzmaInit(state_.get(), props, static_cast<uint32_t>(dictionary), uncompressedSize_,
                       (flags_ & format::kFlagLzmaEndMarker) != 0);
        *offset = 9;
        return QV_OK;
    }

    // Decodes from input + offset (*taken: in the bytes available, out the bytes taken) into
    // output (*written: out the bytes delivered, at *piece). True when the stream has ended.
    bool Step(uint8_t* input, uint32_t offset, uint32_t* taken, uint8_t* output, uint32_t* written,
              const uint8_t** piece, bool last) {
        if (code_ == kCodeStored) {
            *written = *taken;
            *piece = input + offset;
            return last;
        }
        *written = kTransferBufferSize;
        *piece = output;
        const uint32_t final = last ? 1 : 0;
        if (code_ == kCodeImploded)
            return explode::Explode(input, offset, taken, output, 0, written, state_.get(),
                                    final) != 0;
        if (code_ == kCodeShrunk)
            return unshrink::Unshrink(input, offset, taken, output, 0, written, state_.get(),
                                      final) != 0;
        if (code_ == kCodePpmd)
            return ppmd::PpmdDecode(input, offset, taken, output, 0, written, state_.get(),
                                    final) != 0;
        if (code_ == kCodeZstd) {
            const int32_t r =
                zstd::ZstdDecode(input, offset, taken, output, 0, written, state_.get(), final);
            if (r < 0) LogZstdFault(zstd::ZstdFaultOf(state_.get()));
            return r != 0;
        }
        if (code_ == kCodeXz)
            return xz::XzDecode(input, offset, taken, output, 0, written, state_.get(), final) != 0;
        if (code_ == kCodeLzma)
            return lzma::LzmaDecode(input, offset, taken, output, 0, written, state_.get(),
                                    final) != 0;
        if (code_ == kCodeBzip2)
            return bzip2::Bunzip2(input, offset, taken, output, 0, written, state_.get(), final) !=
                   0;
        if (code_ == kCodeDeflate64)
            return inflate::Inflate64(input, offset, taken, output, 0, written, state_.get(),
                                      final) != 0;
        return QvInflateUC(input, offset, taken, output, 0, written, state_.get(), final) != 0;
    }

private:
    MethodCode code_ = kCodeStored;
    uint32_t flags_ = 0;
    uint64_t uncompressedSize_ = 0;
    std::unique_ptr<uint8_t[]> state_;
    bool borrowed_ = false;  // state_ is the observer's, not to be freed
};

// Where a member's compressed bytes come from: the archive file at its position, or memory
// that holds them all.
struct PackedSource {
    FileHandle file = kInvalidHandle;
    const uint8_t* bytes = nullptr;

    // The next count bytes into buffer; false when the file ends first.
    bool Next(uint8_t* buffer, uint32_t count) {
        if (!bytes) return ReadBytes(file, buffer, count) == count;
        std::memcpy(buffer, bytes, count);
        bytes += count;
        return true;
    }
};

// The chunk loop shared by decoding to a file and to memory. progress, when given, is the
// count reported before each decoder call.
// The rest of an AES member's encrypted data (remaining bytes the decoder did not need) goes
// through the code, then the stored code that follows is compared with it.
Result Authenticate(PackedSource& source, uint64_t remaining, uint8_t* buffer,
                    winzip_aes::MemberCipher& aes) {
    while (remaining > 0) {
        const auto chunk = static_cast<uint32_t>(std::min<uint64_t>(remaining, kTransferBufferSize));
        QV_CHECK(source.Next(buffer, chunk), QV_E_EOF);
        aes.AddToCode(buffer, chunk);
        remaining -= chunk;
    }
    uint8_t stored[winzip_aes::kAuthCodeSize];
    QV_CHECK(source.Next(stored, sizeof stored), QV_E_EOF);
    QV_CHECK(aes.Authentic(stored), QV_E_DATA);
    return QV_OK;
}

Result RunChunkLoop(PackedSource source, uint64_t compressedSize, uint64_t uncompressedSize,
                    MethodCode method, uint32_t flags, cipher::CipherKeys* keys, PieceSink& sink,
                    const uint64_t* progress, winzip_aes::MemberCipher* aes,
                    DecodeObserver* observer = nullptr) {
    ChunkDecoder decoder;
    QV_TRY(decoder.Init(method, flags, uncompressedSize, observer));
    TransferBuffers buffers;
    QV_TRY(buffers.Acquire(observer != nullptr, observer ? observer->Buffers() : nullptr));
    uint8_t* const input = buffers.input();

    Result result;
    uint64_t remaining = compressedSize;
    uint64_t decoded = 0;  // all bytes the decoder delivered, for the bound below
    bool finished = false;
    auto chunk = static_cast<uint32_t>(std::min<uint64_t>(remaining, kTransferBufferSize));
    while (result.ok()) {
        const bool last = remaining <= kTransferBufferSize;
        if (chunk != 0) {
            if (!source.Next(input, chunk)) {
                result = QV_E_EOF;
                break;
            }
            if (aes)
                aes->Decrypt(input, chunk);
            else if (keys)
                cipher::DecryptData(*keys, input, chunk);
        }
        uint32_t untaken = chunk, offset = 0;
        if (decoder.NeedsHeader()) {
            result = decoder.ReadHeader(input, chunk, &offset);
            if (!result.ok()) break;
            untaken -= offset;
        }
        do {
            if (progress) ReportProgress(*progress, observer);
            uint32_t taken = untaken, written = 0;
            const uint8_t* piece = nullptr;
            finished =
                decoder.Step(input, offset, &taken, buffers.output(), &written, &piece, last);
            taken = std::min(taken, untaken);
            // The declared size is a limit: bytes beyond it are never delivered, and a member
            // that decodes to more than it declares is damaged, unless the sink had all it
            // wanted by then.
            bool overrun = false;
            if (written > uncompressedSize - decoded) {
                written = static_cast<uint32_t>(uncompressedSize - decoded);
                overrun = true;
            }
            if (written != 0) {
                result = sink.Take(piece, written);
                if (!result.ok()) break;
                decoded += written;
            }
            if (overrun) {
                if (!sink.Satisfied()) result = QV_E_DATA;
                finished = true;
                break;
            }
            // A call that neither takes nor delivers anything would be repeated forever: the
            // data is damaged, and what was decoded is all there is.
            if (taken == 0 && written == 0) finished = true;
            // Once the compressed data is used up, calls with no input only let the decoder
            // finish delivering; a damaged stream might deliver without end, so the member's
            // size bounds them.
            if (chunk == 0 && decoded >= uncompressedSize) finished = true;
            untaken -= taken;
            offset += taken;
            if (!observer) PumpMessages();
        } while (untaken > 0 && !finished && !sink.Satisfied());
        if (!result.ok()) break;
        remaining -= chunk;
        chunk = static_cast<uint32_t>(std::min<uint64_t>(remaining, kTransferBufferSize));
        if (finished || sink.Satisfied()) break;
        if (observer) {
            // Where the calling thread looks for a cancel request.
            observer->ChunkEnd();
            if (observer->Stopped()) {
                result = QV_E_CANCELLED;
                break;
            }
        } else if (CancelPending()) {
            break;
        }
    }
    if (observer) {
        observer->LoopEnd();
    } else if (ConsumeCancel() && result.ok()) {
        result = QV_E_CANCELLED;
    }
    if (aes && result.ok()) result = Authenticate(source, remaining, input, *aes);
    return result;
}

// Decoded pieces into the CRC and, unless testing, the output file.
class FileSink : public PieceSink {
public:
    explicit FileSink(FileHandle output) : output_(output) {}
    Result Take(const uint8_t* data, uint32_t count) override {
        crc_ = QvCrc32A(data, count, crc_);
        delivered_ += count;
        if (output_ == kInvalidHandle) return QV_OK;
        QV_TRY(WriteBytes(output_, data, count));  // -10 when not all was written
        written_ += count;
        return QV_OK;
    }
    uint32_t crc() const { return ~crc_; }
    const uint64_t* written() const { return &written_; }
    uint64_t delivered() const { return delivered_; }

private:
    FileHandle output_;
    uint32_t crc_ = 0xFFFFFFFFu;
    uint64_t written_ = 0;
    uint64_t delivered_ = 0;  // written or, when testing, only counted
};

}  // namespace

bool IsExtractableMethod(uint16_t zipMethod) {
    switch (zipMethod) {
        case kZipStored:
        case kZipShrunk:
        case kZipImploded:
        case kZipDeflated:
        case kZipDeflate64:
        case kZipLzma:
        case kZipXz:
        case kZipZstd:
        case kZipPpmd:
        case kZip10:
        case kZip11:
        case kZip12:
            return true;
        default:
            return false;
    }
}

MethodCode MethodCodeOf(uint16_t zipMethod, uint16_t flags) {
    switch (zipMethod) {
        case kZipShrunk:
            return kCodeShrunk;
        case kZipImploded:
            return kCodeImploded;
        case kZipDeflated:
            return static_cast<MethodCode>(kCodeDeflateNormal + ((flags >> 1) & 3));
        case kZipDeflate64:
            return kCodeDeflate64;
        case kZipLzma:
            return kCodeLzma;
        case kZipXz:
            return kCodeXz;
        case kZipZstd:
            return kCodeZstd;
        case kZipPpmd:
            return kCodePpmd;
        case kZip10:
            return kCodeMethod10;
        case kZip11:
            return kCodeMethod11;
        case kZip12:
            return kCodeBzip2;
        default:
            return kCodeStored;
    }
}

bool HasDecoder(MethodCode method) {
    switch (method) {
        case kCodeStored:
        case kCodeDeflateNormal:
        case kCodeDeflateMaximum:
        case kCodeDeflateFast:
        case kCodeDeflateSuperFast:
            return true;
        case kCodeImploded:
        case kCodeShrunk:
        case kCodeDeflate64:
        case kCodeBzip2:
        case kCodeLzma:
        case kCodeXz:
        case kCodeZstd:
        case kCodePpmd:
            return true;
        default:
            return false;
    }
}

namespace {

Result DecodeToFile(PackedSource source, FileHandle output, uint64_t compressedSize,
                    uint64_t uncompressedSize, MethodCode method, uint32_t flags, uint32_t* crc,
                    cipher::CipherKeys* keys, winzip_aes::MemberCipher* aes,
                    DecodeObserver* observer = nullptr) {
    FileSink sink(output);
    ReportProgress(0, observer);
    Result result;
    // An AES member without data still has its code checked.
    if (compressedSize != 0 || aes) {
        result = RunChunkLoop(source, compressedSize, uncompressedSize, method, flags, keys, sink,
                              sink.written(), aes, observer);
        if (result == QV_E_METHOD || result == QV_E_MEMORY) {
            *crc = 0;
            return result;
        }
        ReportProgress(uncompressedSize, observer);
    }
    *crc = sink.crc();
    // A member whose data ends before its declared size is damaged as one that runs past it
    // is: its CRC may still match (a size that is off by a multiple of 4 GiB, say).
    if (result.ok() && sink.delivered() < uncompressedSize) result = QV_E_DATA;
    return result;
}

}  // namespace

namespace {

// The keys of a member the calling thread decrypts: those the exports share, which the
// password check left past the member's encryption header.
cipher::CipherKeys* SharedKeys(bool encrypted) {
    return encrypted ? &cipher::ProcessKeys() : nullptr;
}

}  // namespace

Result DecodeMemberToFile(FileHandle archive, FileHandle output, uint64_t compressedSize,
                          uint64_t uncompressedSize, MethodCode method, uint32_t flags,
                          uint32_t* crc, bool encrypted, winzip_aes::MemberCipher* aes) {
    return DecodeToFile(PackedSource{archive, nullptr}, output, compressedSize, uncompressedSize,
                        method, flags, crc, SharedKeys(encrypted), aes);
}

Result DecodeMemberToFile(const uint8_t* packed, FileHandle output, uint64_t compressedSize,
                          uint64_t uncompressedSize, MethodCode method, uint32_t flags,
                          uint32_t* crc, bool encrypted) {
    return DecodeToFile(PackedSource{kInvalidHandle, packed}, output, compressedSize,
                        uncompressedSize, method, flags, crc, SharedKeys(encrypted), nullptr);
}

Result DecodeMemberObserved(const uint8_t* packed, FileHandle output, uint64_t compressedSize,
                            uint64_t uncompressedSize, MethodCode method, uint32_t flags,
                            uint32_t* crc, cipher::CipherKeys* keys, DecodeObserver& observer) {
    return DecodeToFile(PackedSource{kInvalidHandle, packed}, output, compressedSize,
                        uncompressedSize, method, flags, crc, keys, nullptr, &observer);
}

Result DecodeMemberObserved(FileHandle archive, FileHandle output, uint64_t compressedSize,
                            uint64_t uncompressedSize, MethodCode method, uint32_t flags,
                            uint32_t* crc, cipher::CipherKeys* keys, DecodeObserver& observer) {
    return DecodeToFile(PackedSource{archive, nullptr}, output, compressedSize, uncompressedSize,
                        method, flags, crc, keys, nullptr, &observer);
}

Result DecodeMemberPieces(FileHandle archive, uint64_t compressedSize, uint64_t uncompressedSize,
                          MethodCode method, uint32_t flags, bool encrypted, PieceSink& sink,
                          winzip_aes::MemberCipher* aes) {
    if (compressedSize == 0 && !aes) return QV_OK;
    return RunChunkLoop(PackedSource{archive, nullptr}, compressedSize, uncompressedSize, method,
                        flags, SharedKeys(encrypted), sink, nullptr, aes);
}

}  // namespace qv
