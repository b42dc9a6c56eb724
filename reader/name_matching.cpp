// name_matching.cpp - wildcard patterns and file specifications.
#include "name_matching.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>

#include "file_primitives.h"
#include "open_names.h"
#include "os.h"
#include "path_parts.h"

namespace qv {
namespace {

// "*" and "*.*" take every name: nothing need be folded to know it.
bool MatchesEverything(std::string_view pattern) {
    return pattern == "*" || pattern == "*.*";
}

// Upper case of every OEM byte, as the ANSI upper-casing gives it. A letter whose capital the
// OEM page lacks keeps its own byte.
const std::array<char, 256>& OemUpperTable() {
    static const std::array<char, 256> table = [] {
        std::array<char, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const std::string oem(1, static_cast<char>(b));
            const std::string upper = os::CharUpper(os::OemToAnsi(oem));
            const std::string back = os::AnsiToOem(upper);
            t[b] = back.size() == 1 && os::OemToAnsi(back) == upper ? back[0] : oem[0];
        }
        t[0] = '\0';
        return t;
    }();
    return table;
}

std::string OemUpper(std::string_view s) {
    const auto& table = OemUpperTable();
    std::string out(s);
    for (char& c : out) c = table[static_cast<uint8_t>(c)];
    return out;
}

// WildMatch over positions of text and pattern, OEM bytes or code points. Every call of
// Match(t, p) depends on t and p alone, so positions already known to fail are remembered:
// patterns with many stars would otherwise try an exponential number of splits.
template <typename Char>
class WildMatcher {
public:
    using View = std::basic_string_view<Char>;
    WildMatcher(View text, View pattern) : text_(text), pattern_(pattern) {}

    bool Match(size_t t, size_t p) {
        for (;;) {
            if (p == pattern_.size()) return t == text_.size();
            if (t == text_.size()) return pattern_.size() - p == 1 && pattern_[p] == '*';
            const Char c = pattern_[p];
            if (c == '*') return Star(t, p);
            if (c != '?' && !Same(c, text_[t])) return false;
            ++t;
            ++p;
        }
    }

private:
    // A pattern character against a text character; a separator matches either separator.
    static bool Same(Char patternChar, Char textChar) {
        return IsSeparator(patternChar) ? IsSeparator(textChar) : patternChar == textChar;
    }
    static bool IsSeparator(Char c) { return c == '\\' || c == '/'; }

    bool Star(size_t t, size_t p) {
        while (p < pattern_.size() && (pattern_[p] == '*' || pattern_[p] == '?')) {
            if (pattern_[p] == '?') {
                if (t == text_.size()) return false;
                ++t;
            }
            ++p;
        }
        if (p == pattern_.size()) return true;
        const Char anchor = pattern_[p];
        const bool afterStar = pattern_[p - 1] == '*';
        for (; t < text_.size(); ++t) {
            if (!Same(anchor, text_[t])) continue;
            if (Rest(t + 1, p + 1)) return true;
            if (!afterStar) return false;
        }
        return false;
    }

    bool Rest(size_t t, size_t p) {
        const uint64_t key = (static_cast<uint64_t>(t) << 32) | p;
        if (failed_.count(key)) return false;
        if (Match(t, p)) return true;
        failed_.insert(key);
        return false;
    }

    View text_;
    View pattern_;
    std::unordered_set<uint64_t> failed_;
};

// ---- Names in UTF-8 ----------------------------------------------------------------------------
// Member names stored in UTF-8 are matched as the characters they are, so that two names
// differing only in characters code page 437 lacks stay apart.

// The code points of UTF-8 text; a malformed byte becomes U+FFFD on its own, so it matches
// only "?" or "*".
std::u32string CodePoints(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto b0 = static_cast<uint8_t>(s[i]);
        const int len = b0 < 0x80                 ? 1
                        : b0 >= 0xF0 && b0 < 0xF5 ? 4
                        : b0 >= 0xE0              ? 3
                        : b0 >= 0xC2 && b0 < 0xE0 ? 2
                                                  : 0;
        char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
        bool ok = len != 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const auto b = static_cast<uint8_t>(s[i + k]);
            ok = (b & 0xC0) == 0x80;
            cp = (cp << 6) | (b & 0x3F);
        }
        ok = ok && !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
             !(cp >= 0xD800 && cp <= 0xDFFF);
        out += ok ? cp : U'\uFFFD';
        i += ok ? len : 1;
    }
    return out;
}

// Simple upper case of the scripts with one: ASCII, Latin-1 and Latin Extended-A, Greek and
// Cyrillic. Other characters compare as they are.
char32_t UpperCodePoint(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 32;
    if (c < 0x80) return c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    if (c == 0xFF) return 0x178;
    // Latin Extended-A pairs capital and small letter as even and odd, but for a stretch
    // (U+0139 to U+0148, U+0179 to U+017E) that pairs them odd and even; U+0131 (dotless i)
    // and U+0138 (kra) have none here.
    if ((c >= 0x100 && c <= 0x137 && c != 0x131) || (c >= 0x14A && c <= 0x177))
        return c & ~char32_t{1};
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
    if (c == 0x3C2) return 0x3A3;                                      // final sigma
    if (c >= 0x3AC && c <= 0x3AF) return c == 0x3AC ? 0x386 : c - 37;  // accented vowels
    if (c >= 0x430 && c <= 0x44F) return c - 32;
    if (c >= 0x450 && c <= 0x45F) return c - 80;
    return c;
}

std::u32string UpperCodePoints(std::string_view utf8) {
    std::u32string out = CodePoints(utf8);
    for (char32_t& c : out) c = UpperCodePoint(c);
    return out;
}

bool NameMatchesUtf8(std::string_view name, std::string_view pattern) {
    if (MatchesEverything(pattern)) return true;
    const std::u32string upperName = UpperCodePoints(name);
    std::u32string upperPattern = UpperCodePoints(pattern);
    if (upperPattern.ends_with(U"*.")) {
        if (HasExtension(name)) return false;
        upperPattern.pop_back();
    } else if (upperPattern.ends_with(U"*.*")) {
        upperPattern.resize(upperPattern.size() - 2);
    }
    return WildMatcher<char32_t>(upperName, upperPattern).Match(0, 0);
}

// Directories are the same name: letter case ignored, "/" and "\\" alike.
bool SameDirectoryUtf8(std::string_view a, std::string_view b) {
    std::u32string ua = UpperCodePoints(a), ub = UpperCodePoints(b);
    for (std::u32string* s : {&ua, &ub})
        for (char32_t& c : *s)
            if (c == '\\') c = '/';
    return ua == ub;
}

bool MatchSpecUtf8(std::string_view fileDirectory, std::string_view fileName,
                   std::string_view specDirectory, std::string_view specPattern) {
    if (!NameMatchesUtf8(fileName, specPattern)) return false;
    return specPattern.find_first_of("*?") != std::string_view::npos ||
           SameDirectoryUtf8(fileDirectory, specDirectory);
}

bool HasWildcard(std::string_view pattern) {
    return pattern.find_first_of("*?") != std::string_view::npos;
}

std::string Slashed(std::string_view directory) {
    std::string out(directory);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

}  // namespace

bool WildMatch(std::string_view text, std::string_view pattern) {
    return WildMatcher<char>(text, pattern).Match(0, 0);
}

bool NameMatches(std::string_view name, std::string_view pattern, NameText text) {
    if (text == NameText::kUtf8) return NameMatchesUtf8(name, pattern);
    if (MatchesEverything(pattern)) return true;
    const std::string upperName = OemUpper(name);
    std::string upperPattern = OemUpper(pattern);
    if (upperPattern.ends_with("*.")) {
        if (HasExtension(upperName)) return false;
        upperPattern.pop_back();
    } else if (upperPattern.ends_with("*.*")) {
        upperPattern.resize(upperPattern.size() - 2);
    }
    return WildMatch(upperName, upperPattern);
}

bool MatchSpec(std::string_view fileDirectory, std::string_view fileName,
               std::string_view specDirectory, std::string_view specPattern, bool recursive,
               NameText text) {
    (void)recursive;  // a wildcard pattern already reaches every directory
    if (text == NameText::kUtf8)
        return MatchSpecUtf8(fileDirectory, fileName, specDirectory, specPattern);
    if (!NameMatches(fileName, specPattern)) return false;
    if (CompareNames(Slashed(fileDirectory), Slashed(specDirectory)) == 0) return true;
    return HasWildcard(specPattern);
}

bool IncludeFile(std::string_view fullPath, std::string_view directory, std::string_view name,
                 std::string_view fileSpec, std::string_view excludeSpec, bool recursive,
                 bool checkOpenNames, NameText text, std::string_view otherName) {
    const bool utf8 = text == NameText::kUtf8;
    // Whether the token (split into specDirectory and specPattern) matches the file by one of
    // its names; a token without a directory, when excluding, by the name alone.
    std::string specDirectory, specPattern;
    const auto matches = [&](bool excluding) {
        const auto byName = [&](std::string_view n) {
            if (excluding && specDirectory.empty())
                return utf8 ? NameMatchesUtf8(n, specPattern) : NameMatches(n, specPattern);
            return utf8 ? MatchSpecUtf8(directory, n, specDirectory, specPattern)
                        : MatchSpec(directory, n, specDirectory, specPattern, recursive);
        };
        return byName(name) || (!otherName.empty() && byName(otherName));
    };
    const bool included = AnySpecificationToken(fileSpec, [&](std::string_view token) {
        SplitSpecToken(token, &specDirectory, &specPattern);
        return matches(false);
    });
    if (!included) return false;
    const bool excluded = AnySpecificationToken(excludeSpec, [&](std::string_view token) {
        SplitSpecToken(token, &specDirectory, &specPattern);
        return matches(true);
    });
    if (excluded) return false;
    if (!checkOpenNames) return true;
    // The open-name list holds OEM names; an ASCII path is the same in every page.
    const bool ascii =
        std::all_of(fullPath.begin(), fullPath.end(), [](char c) { return (c & 0x80) == 0; });
    return !IsOpenName(utf8 && !ascii ? os::AnsiToOem(os::Utf8ToAnsi(fullPath)) : fullPath);
}

std::vector<std::string> SpecificationTokens(std::string_view spec) {
    std::vector<std::string> tokens;
    AnySpecificationToken(spec, [&](std::string_view token) {
        tokens.emplace_back(token);
        return false;
    });
    return tokens;
}

void SplitSpecToken(std::string_view token, std::string* directory, std::string* pattern) {
    std::string drive, dir;
    SplitPathName(token, &drive, &dir, pattern);
    *directory = drive + dir;
    if (pattern->empty()) pattern->push_back('*');
}

}  // namespace qv
