#include "password_check.h"

#include <cstring>
#include <string>

#include "secure_clear.h"
#include "zip_records.h"

namespace qv {

Result CheckAesPassword(FileHandle archive, const AesField& field, DirectoryRecord* record,
                        const char* password, winzip_aes::MemberCipher* cipher) {
    QV_CHECK(password != nullptr && password[0] != '\0', QV_E_PASSWORD_MISMATCH);
    const size_t saltSize = winzip_aes::SaltSize(field.strength);
    QV_CHECK(saltSize != 0, QV_E_PASSWORD_MISMATCH);
    uint8_t header[winzip_aes::kMaxSaltSize + winzip_aes::kVerifierSize];
    const uint32_t headerSize = static_cast<uint32_t>(saltSize + winzip_aes::kVerifierSize);
    QV_CHECK(ReadBytes(archive, header, headerSize) == headerSize, QV_E_EOF);
    const auto* bytes = reinterpret_cast<const uint8_t*>(password);
    const size_t length = std::strlen(password);
    uint8_t verifier[winzip_aes::kVerifierSize];
    winzip_aes::MemberCipher own;
    winzip_aes::MemberCipher& used = cipher ? *cipher : own;
    QV_CHECK(used.Init(field.strength, bytes, length, header, verifier), QV_E_PASSWORD_MISMATCH);
    const bool accepted = verifier[0] == header[saltSize] && verifier[1] == header[saltSize + 1];
    SecureClear(verifier, sizeof verifier);
    QV_CHECK(accepted, QV_E_PASSWORD_MISMATCH);
    const uint32_t overhead = static_cast<uint32_t>(winzip_aes::Overhead(field.strength));
    record->compressedSize =
        record->compressedSize >= overhead ? record->compressedSize - overhead : 0;
    return QV_OK;
}

namespace {

// The AES field of the member whose data the archive stands at, from its local header.
Result LocalAesField(FileHandle archive, const DirectoryRecord& record, AesField* field) {
    const uint64_t data = os::SetFilePointer64(archive, 0, os::kFileCurrent);
    QV_CHECK(data != os::kInvalidPosition64, QV_E_EOF);
    QV_CHECK(SeekTo(archive, record.localHeaderOffset), QV_E_EOF);
    LocalHeader local;
    QV_TRY(ReadLocalHeader(archive, &local));
    std::string extra(local.extraLength, '\0');
    const bool read =
        SeekTo(archive, uint64_t{record.localHeaderOffset} + format::kLocalHeaderSize +
                            local.nameLength) &&
        ReadBytes(archive, extra.data(), local.extraLength) == local.extraLength;
    QV_CHECK(SeekTo(archive, data), QV_E_EOF);
    QV_CHECK(read, QV_E_EOF);
    // The header must be this member's: its data begins where the archive stands.
    QV_CHECK(uint64_t{record.localHeaderOffset} + format::kLocalHeaderSize + local.nameLength +
                     local.extraLength ==
                 data,
             QV_E_EOF);
    const auto found = FindAesField(extra);
    QV_CHECK(found.has_value(), QV_E_METHOD);
    *field = *found;
    return QV_OK;
}

}  // namespace

Result CheckPassword(FileHandle archive, DirectoryRecord* record, const char* password) {
    if (!(record->flags & kFlagEncrypted)) return QV_OK;
    if (record->method == format::kMethodAes) {
        AesField field;
        QV_TRY(LocalAesField(archive, *record, &field));
        return CheckAesPassword(archive, field, record, password, nullptr);
    }
    QV_CHECK(password != nullptr && password[0] != '\0', QV_E_PASSWORD_MISMATCH);
    // The key schedule takes a 16-bit length.
    const uint32_t length = static_cast<uint32_t>(std::strlen(password)) & 0xFFFF;
    QvInitKeys(password, length);
    uint8_t header[kEncryptionHeaderSize];
    QV_CHECK(ReadBytes(archive, header, sizeof header) == sizeof header, QV_E_EOF);
    QvDecryptData(header, sizeof header);
    const uint8_t check = header[kEncryptionHeaderSize - 1];
    // A writer that streams a member cannot know its CRC when it writes the header, so with a
    // data descriptor the check byte is the high byte of the DOS time (as Info-ZIP and the
    // application note have it); the CRC byte is accepted there as well.
    bool accepted = check == static_cast<uint8_t>(record->crc32 >> 24);
    if (!accepted && (record->flags & format::kFlagDataDescriptor))
        accepted = check == static_cast<uint8_t>(record->time >> 8);
    QV_CHECK(accepted, QV_E_PASSWORD_MISMATCH);
    // A record too short to hold the header has no data behind it.
    record->compressedSize = record->compressedSize >= kEncryptionHeaderSize
                                 ? record->compressedSize - kEncryptionHeaderSize
                                 : 0;
    return QV_OK;
}

}  // namespace qv

// ---- Exports -----------------------------------------------------------------------------------

QV_API ResultCode QV_CALL Qv4ZipCheckPassword(ArchiveHandle archive, DirectoryRecord* record,
                                              const char* password) {
    return qv::Guarded([&]() -> qv::Result {
        QV_CHECK(record != nullptr, QV_E_EOF);
        return qv::CheckPassword(archive, record, password);
    });
}

QV_API ResultCode QV_CALL Qv4ZipCheckPasswordVB32(ArchiveHandle archive, DirectoryRecordVB* record,
                                                  const char* password) {
    return qv::Guarded([&]() -> qv::Result {
        QV_CHECK(record != nullptr, QV_E_EOF);
        // The reduced size stays in this copy: the host's record is left as it was.
        DirectoryRecord packed = qv::FromDirectoryRecordVB(*record);
        return qv::CheckPassword(archive, &packed, password);
    });
}
