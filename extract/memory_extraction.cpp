#include "memory_extraction.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "aes_extra.h"
#include "archive_handles.h"
#include "directory_enumeration.h"
#include "directory_locator.h"
#include "local_header_walk.h"
#include "member_bounds.h"
#include "member_names.h"
#include "member_selection.h"
#include "name_matching.h"
#include "option_parser.h"
#include "password_check.h"
#include "private_extra.h"
#include "status_reporting.h"
#include "zip_records.h"

namespace qv {
namespace {

// The part of the decoded stream the host asked for, copied to its area as it passes.
class WindowSink : public PieceSink {
public:
    WindowSink(uint8_t* destination, uint32_t offset, uint32_t count)
        : destination_(destination), offset_(offset), count_(count) {}
    Result Take(const uint8_t* data, uint32_t n) override {
        if (offset_ < position_ + n && delivered_ < count_) {
            // The window begins in this piece, or began in an earlier one.
            const uint32_t skip =
                offset_ > position_ ? static_cast<uint32_t>(offset_ - position_) : 0;
            const uint32_t copy = std::min(n - skip, count_ - delivered_);
            std::memcpy(destination_ + delivered_, data + skip, copy);
            delivered_ += copy;
        }
        position_ += n;
        return QV_OK;
    }
    bool Satisfied() const override { return delivered_ >= count_; }

private:
    uint8_t* destination_;
    uint64_t offset_;
    uint32_t count_;
    uint64_t position_ = 0;  // where the next piece begins in the uncompressed stream
    uint32_t delivered_ = 0;
};

bool MemoryDecodable(MethodCode method) {
    return method != kCodeShrunk && HasDecoder(method);
}

}  // namespace

Result DecodeMemberToMemory(FileHandle archive, uint8_t* destination, uint32_t offset,
                            int32_t count, uint64_t compressedSize, uint64_t uncompressedSize,
                            MethodCode method, uint32_t flags, bool encrypted,
                            winzip_aes::MemberCipher* aes) {
    if (compressedSize == 0) return QV_OK;
    QV_CHECK(MemoryDecodable(method), QV_E_METHOD);
    // The host sized its area by the count, or by the member's size less the offset: never
    // deliver past either, whatever a damaged member decodes to.
    uint32_t wanted = count < 0 ? 0x7FFFFFFFu : static_cast<uint32_t>(count);
    wanted = static_cast<uint32_t>(
        std::min<uint64_t>(wanted, uncompressedSize > offset ? uncompressedSize - offset : 0u));
    if (wanted == 0 || destination == nullptr) return QV_OK;
    WindowSink sink(destination, offset, wanted);
    const Result result = DecodeMemberPieces(archive, compressedSize, uncompressedSize, method,
                                             flags, encrypted, sink, aes);
    // What an AES member delivered is not the host's to see unless it is authentic (a member
    // that decodes past its size is damaged the same way).
    if (aes && !result.ok()) std::memset(destination, 0, wanted);
    return result;
}

Result UnZipToMemory(ArchiveHandle handle, uint8_t* destination, uint32_t offset, int32_t count,
                     const char* name, const char* optionsText) {
    UnzipOptionSet options;
    QV_TRY(ParseOptionsUnzip(optionsText, &options));
    NameCodePageScope codePage;
    if (!options.codePage.empty()) QV_CHECK(codePage.Set(options.codePage), QV_E_OPTIONS);
    ArchiveRecord* archive = nullptr;
    QV_TRY(FindArchive(handle, &archive));
    if (options.flags & UNZIPOPT_DOT_L) archive->flags |= AR_LONGNAMES;
    if (archive->flags & AR_LONGNAMES) options.flags |= UNZIPOPT_DOT_L;

    const MemberSelection wanted = MemberSelection::OneName(name ? name : "");

    QV_TRY(CheckDirectoryAccess(*archive));
    if (!(archive->flags & AR_LOCATED)) QV_TRY(LocateDirectory(archive->handle));
    QV_TRY(CheckDirectoryFound(*archive));
    QV_TRY(CheckMembersApart(*archive));
    archive->cursor = archive->dirOffset;
    // Members of converted kinds have no local header and no password. LHA, ARJ, ZOO and ARC
    // members are not decoded at all: their records point at no ZIP data.
    const bool listedOnly = (archive->flags & AR_FOREIGN) != 0;
    const bool converted = (archive->flags & (AR_TAR | AR_GZIP)) != 0 || listedOnly;
    for (;;) {
        CentralEntry entry;
        archive->flags &= ~AR_KEEPNAMELEN;
        QV_TRY(ReadCentralEntry(DirectoryFile(*archive), &archive->cursor, &entry));
        const std::string utf8Name =
            MemberSelection::NameOf(entry, (archive->flags & AR_LONGNAMES) != 0);
        if (!wanted.Selects(utf8Name)) continue;
        const std::string memberName = os::Utf8ToAnsi(utf8Name);

        // The first match is the member: later ones are not looked at.
        const FileHandle source = archive->handle;
        const CentralRecord& central = entry.record;
        if (converted) {
            // TAR and GZIP members have no local header: the listing points at the data.
            QV_CHECK(SeekTo(source, central.localHeaderOffset), QV_E_EOF);
        } else {
            LocalHeader local;
            QV_CHECK(SeekTo(source, central.localHeaderOffset64), QV_E_EOF);
            QV_TRY(ReadLocalHeader(source, &local));
            const uint64_t data = central.localHeaderOffset64 + format::kLocalHeaderSize +
                                  local.nameLength + local.extraLength;
            QV_CHECK(SeekTo(source, data), QV_E_EOF);
        }
        StatusBlock& block = Status().block;
        os::CopyAnsiCut(memberName, block.fileName, sizeof block.fileName);
        // A salvaged member that the end of the file cuts gives none of its bytes.
        if ((archive->flags & AR_SALVAGED) && MarkedCut(entry.extra)) {
            block.kind = QV_STATUS_NOTICE;
            block.code = QV_E_EOF;
            ReportStatus(block);
            QV_FAIL(QV_E_EOF);
        }
        DirectoryRecord record = ToDirectoryRecord(central);
        MethodCode method = kCodeStored;
        // A WinZip AES member is decoded by its real method, decrypted on the way.
        std::optional<AesField> aes;
        if (!converted && record.method == format::kMethodAes && (record.flags & kFlagEncrypted)) {
            aes = FindAesField(entry.extra);
            if (aes) record.method = aes->method;
        }
        winzip_aes::MemberCipher cipher;
        if (archive->flags & AR_GZIP) {
            method = kCodeDeflateNormal;
        } else if (!(archive->flags & AR_TAR)) {
            // The method before the password: a member nothing here decodes (a WinZip AES
            // member among them, whose own encryption the traditional check would take for a
            // wrong password) is refused as such, when testing too.
            method = MethodCodeOf(record.method, record.flags);
            if (listedOnly || !IsExtractableMethod(record.method) || !HasDecoder(method)) {
                block.kind = QV_STATUS_NOTICE;
                block.code = QV_E_METHOD;
                ReportStatus(block);
                QV_FAIL(QV_E_METHOD);
            }
        }
        if (!converted) {
            const Result check =
                aes ? CheckAesPassword(source, *aes, &record, options.password.c_str(), &cipher)
                    : CheckPassword(source, &record, options.password.c_str());
            if (!check.ok()) {
                block.kind = QV_STATUS_NOTICE;
                block.code = QV_E_PASSWORD;
                ReportStatus(block);
                return check;
            }
        }
        if (options.flags & UNZIPOPT_TEST) return QV_OK;
        // The 64-bit sizes, less the encryption header the password check took off.
        const uint64_t packed =
            (archive->flags & AR_TAR)
                ? central.uncompressedSize64
                : central.compressedSize64 - (central.compressedSize - record.compressedSize);
        const Result decoded = DecodeMemberToMemory(
            source, destination, offset, count, packed, central.uncompressedSize64, method,
            record.flags, (record.flags & kFlagEncrypted) != 0, aes ? &cipher : nullptr);
        if (aes && decoded == QV_E_DATA) {
            block.kind = QV_STATUS_NOTICE;
            block.code = QV_E_DATA;
            ReportStatus(block);
        }
        return decoded;
    }
}

}  // namespace qv

// ---- Exports -----------------------------------------------------------------------------------

QV_API ResultCode QV_CALL Qv4UnZipPtr(ArchiveHandle handle, void* destination, uint32_t offset,
                                      int32_t count, const char* name, const char* options) {
    return qv::Guarded([&]() {
        return qv::UnZipToMemory(handle, static_cast<uint8_t*>(destination), offset, count, name,
                                 options);
    });
}
