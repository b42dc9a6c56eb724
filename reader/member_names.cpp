#include "member_names.h"

#include "byte_order.h"
#include "crc32.h"
#include "format_facts.h"
#include "os.h"

namespace qv {

std::string UnicodePathName(std::string_view extra, std::string_view storedName) {
    size_t pos = 0;
    // Blocks of a 2-byte ID and a 2-byte data size; the walk ends at the first block that
    // claims more than remains.
    while (extra.size() - pos >= 4) {
        const char* block = extra.data() + pos;
        const uint16_t id = GetLe16(block);
        const uint32_t size = GetLe16(block + 2);
        if (extra.size() - pos - 4 < size) break;
        // Version, CRC-32 of the stored name, the UTF-8 name.
        if (id == format::kUnicodePathExtraId && size >= 5 &&
            static_cast<uint8_t>(block[4]) == format::kUnicodePathVersion) {
            const uint32_t crc = ~crc32::Crc32Update(
                0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(storedName.data()),
                storedName.size());
            // A field whose CRC does not match was written for another name (the name was
            // changed by a tool that left the field alone): it is ignored.
            if (GetLe32(reinterpret_cast<const uint8_t*>(block + 5)) == crc)
                return std::string(block + 9, size - 5);
            return {};
        }
        pos += 4 + size;
    }
    return {};
}

std::string StoredMemberText(std::string_view ansi, bool* utf8) {
    *utf8 = false;
    if (os::FitsOem(ansi)) return os::AnsiToOem(ansi);
    // Bytes that are no text in the ANSI page are not claimed to be UTF-8.
    std::string utf8Text = os::AnsiToUtf8(ansi);
    if (!os::IsUtf8(utf8Text)) return os::AnsiToOem(ansi);
    *utf8 = true;
    return utf8Text;
}

std::string StoredMemberTextUtf8(std::string_view utf8Text, bool* utf8) {
    // Code page 437 holds the text when it comes back from there whole.
    std::string oem = os::AnsiToOem(os::Utf8ToAnsi(utf8Text));
    *utf8 = os::OemToUtf8(oem) != utf8Text && os::IsUtf8(utf8Text);
    return *utf8 ? std::string(utf8Text) : oem;
}

std::string MemberNameUtf8(const CentralRecord& record, std::string_view storedName,
                           std::string_view extra) {
    if (record.flags & format::kFlagUtf8) {
        if (os::IsUtf8(storedName)) return std::string(storedName);
    } else {
        std::string unicode = UnicodePathName(extra, storedName);
        if (!unicode.empty() && os::IsUtf8(unicode)) return unicode;
        const auto host = static_cast<uint8_t>(record.versionMadeBy >> 8);
        if ((host == format::kHostUnix || host == format::kHostOsx) && os::IsUtf8(storedName))
            return std::string(storedName);
    }
    std::string named;
    if (os::NameCodePageToUtf8(storedName, &named)) return named;
    return os::OemToUtf8(storedName);
}

std::string MemberNameAnsi(const CentralRecord& record, std::string_view storedName,
                           std::string_view extra) {
    return os::Utf8ToAnsi(MemberNameUtf8(record, storedName, extra));
}

std::string MemberCommentAnsi(const CentralRecord& record, std::string_view storedComment) {
    if ((record.flags & format::kFlagUtf8) && os::IsUtf8(storedComment))
        return os::Utf8ToAnsi(storedComment);
    std::string named;
    if (os::NameCodePageToUtf8(storedComment, &named)) return os::Utf8ToAnsi(named);
    return os::OemToAnsi(storedComment);
}

bool NameCodePageScope::Set(std::string_view name) {
    std::string before = os::NameCodePage();
    if (!os::SetNameCodePage(name)) return false;
    if (!active_) before_ = std::move(before);
    active_ = true;
    return true;
}

NameCodePageScope::~NameCodePageScope() {
    if (active_) os::SetNameCodePage(before_);
}

}  // namespace qv
