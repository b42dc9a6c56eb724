// password_check.h - checking a password against a member's 12-byte encryption header.
//
// Traditional ZIP encryption puts 12 encrypted bytes ahead of a member's data; once decrypted,
// the last of them repeats a byte the reader also knows: the high byte of the member's CRC-32,
// or, for a member whose sizes and CRC follow its data in a descriptor (flag bit 3), the high
// byte of its DOS time. A passing check leaves the keys ready to decrypt the data.
#pragma once

#include <cstdint>

#include "aes_extra.h"
#include "file_primitives.h"
#include "qvarc32.h"
#include "result.h"
#include "winzip_aes.h"

namespace qv {

// Checks password (null or empty counts as none) for the member whose directory record is
// given, reading the header at the archive's position. An unencrypted member passes and
// nothing is read. Passing: 0, the archive at the first data byte, the keys set for the data
// and *record's compressed size less the 12 header bytes. Otherwise -12345 (wrong or missing
// password) or -11 (fewer than 12 header bytes).
// A WinZip AES member (method 99) is checked as CheckAesPassword does, its field found in
// the local header at record->localHeaderOffset (which must end where the archive stands);
// the keys are not kept.
Result CheckPassword(FileHandle archive, DirectoryRecord* record, const char* password);

// Checks password for a WinZip AES member whose field is given, reading the salt and the
// 2-byte verifier at the archive's position. Passing: 0, the archive at the first encrypted
// byte, *record's compressed size less salt, verifier and authentication code, and, when
// cipher is given, the cipher ready to decrypt the data. Otherwise -12345 (wrong or missing
// password) or -11 (salt or verifier cut short).
Result CheckAesPassword(FileHandle archive, const AesField& field, DirectoryRecord* record,
                        const char* password, winzip_aes::MemberCipher* cipher);

}  // namespace qv
