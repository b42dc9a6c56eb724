// name_code_page.cpp - the code page of member names stored without saying which.
//
// ZIP's default for such names is code page 437, and that is what they are read in unless a
// host names another: archives made on Russian or Japanese Windows store names in CP866,
// CP1251 or CP932, and read as 437 they are nonsense. The conversion is the system's: iconv
// on POSIX, the code-page calls on Windows. One setting serves the whole library; the
// extracting option that names a page for one call sets it for that call alone.
#include <cstdlib>
#include <cstring>

#include "os.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>

#include <cerrno>
#endif

namespace qv::os {

size_t AsciiRun(std::string_view text) {
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ull) break;
    }
    while (i < text.size() && static_cast<uint8_t>(text[i]) < 0x80) ++i;
    return i;
}

namespace {

bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

#ifdef _WIN32
std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// The Windows code page a name means: "866", "CP866", "IBM866", "windows-1251", and the
// common names of the multi-byte and Unix pages. 0 when it means none this system has.
UINT WindowsCodePageOf(std::string_view name) {
    const std::string upper = Upper(name);
    static const struct {
        const char* name;
        UINT page;
    } kAliases[] = {{"SHIFT_JIS", 932}, {"SHIFT-JIS", 932}, {"SJIS", 932},   {"MS_KANJI", 932},
                    {"GBK", 936},       {"GB2312", 936},    {"BIG5", 950},   {"EUC-KR", 949},
                    {"UHC", 949},       {"KOI8-R", 20866},  {"KOI8-U", 21866}, {"UTF-8", 65001},
                    {"UTF8", 65001}};
    UINT page = 0;
    for (const auto& alias : kAliases)
        if (upper == alias.name) page = alias.page;
    if (page == 0 && upper.rfind("ISO-8859-", 0) == 0 && AllDigits(upper.substr(9)))
        page = 28590 + static_cast<UINT>(std::atoi(upper.c_str() + 9));
    for (const char* prefix : {"WINDOWS-", "CP", "IBM", "MS", ""}) {
        if (page != 0) break;
        const size_t n = std::strlen(prefix);
        if (upper.compare(0, n, prefix) == 0 && AllDigits(upper.substr(n)) && upper.size() - n <= 5)
            page = static_cast<UINT>(std::atoi(upper.c_str() + n));
    }
    return page != 0 && ::IsValidCodePage(page) ? page : 0;
}
#endif

class NameCodePageSetting {
public:
    ~NameCodePageSetting() { Close(); }

    bool Set(std::string_view name) {
        const MonitorLock hold(lock_);
        if (name.empty()) {
            Close();
            name_.clear();
            return true;
        }
#ifdef _WIN32
        const UINT page = WindowsCodePageOf(name);
        if (page == 0) return false;
        page_ = page;
#else
        // A bare number is the IBM / Windows page of that number.
        const std::string system = AllDigits(name) ? "CP" + std::string(name) : std::string(name);
        const iconv_t opened = ::iconv_open("UTF-8", system.c_str());
        if (opened == reinterpret_cast<iconv_t>(-1)) return false;
        Close();
        converter_ = opened;
#endif
        name_ = name;
        return true;
    }

    std::string Name() {
        const MonitorLock hold(lock_);
        return name_;
    }

    bool ToUtf8(std::string_view text, std::string* utf8) {
        // Every page a host would name keeps ASCII as it is, as 437 does.
        if (AsciiRun(text) == text.size()) return false;
        const MonitorLock hold(lock_);
        if (name_.empty()) return false;
#ifdef _WIN32
        const int n = ::MultiByteToWideChar(page_, MB_ERR_INVALID_CHARS, text.data(),
                                            static_cast<int>(text.size()), nullptr, 0);
        if (n <= 0) return false;
        std::wstring wide(static_cast<size_t>(n), L'\0');
        ::MultiByteToWideChar(page_, MB_ERR_INVALID_CHARS, text.data(),
                              static_cast<int>(text.size()), wide.data(), n);
        const int m = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr,
                                            nullptr);
        utf8->assign(static_cast<size_t>(m), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, utf8->data(), m, nullptr, nullptr);
#else
        ::iconv(converter_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        utf8->assign(text.size() * 4 + 16, '\0');
        char* in = const_cast<char*>(text.data());
        size_t inLeft = text.size();
        char* out = utf8->data();
        size_t outLeft = utf8->size();
        if (::iconv(converter_, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) ||
            ::iconv(converter_, nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1))
            return false;  // not text in this page (or cut inside a character)
        utf8->resize(utf8->size() - outLeft);
#endif
        // A name with a NUL in it is no name for the file system.
        return IsUtf8(*utf8) && utf8->find('\0') == std::string::npos;
    }

private:
    void Close() {
#ifndef _WIN32
        if (converter_ != reinterpret_cast<iconv_t>(-1)) ::iconv_close(converter_);
        converter_ = reinterpret_cast<iconv_t>(-1);
#endif
    }

    Monitor lock_;  // decoding workers may read names beside the calling thread
    std::string name_;  // as the host gave it; empty for code page 437
#ifdef _WIN32
    UINT page_ = 0;
#else
    iconv_t converter_ = reinterpret_cast<iconv_t>(-1);
#endif
};

NameCodePageSetting& TheNameCodePage() {
    static NameCodePageSetting setting;
    return setting;
}

}  // namespace

bool SetNameCodePage(std::string_view name) { return TheNameCodePage().Set(name); }

std::string NameCodePage() { return TheNameCodePage().Name(); }

bool NameCodePageToUtf8(std::string_view text, std::string* utf8) {
    return TheNameCodePage().ToUtf8(text, utf8);
}

}  // namespace qv::os
