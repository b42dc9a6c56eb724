// Option strings of both grammars: flags, level, password, dates, results and parse places.
#include "option_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "os.h"
#include "qvarc32.h"
#include "status_reporting.h"

namespace {

using namespace qv;

// The place the parser reports when nothing went wrong; every table row defaults to it.
constexpr uint16_t kNone = kParsePlaceNone;

// DOS dates used below: bits 15-9 years since 1980, 8-5 month, 4-0 day.
constexpr uint32_t Dos(unsigned year, unsigned month, unsigned day) {
    // Dos(1996, 1, 2) = 16 * 512 + 1 * 32 + 2 = 8226. No range is checked, and a year under 1980
    // would wrap the unsigned result, so callers pass only years from 1980 on.
    return (year - 1980) * 512 + month * 32 + day;
}

// Today's local date in the same encoding, expected whenever a date option carries no digits.
uint16_t Today() {
    os::SystemTime now{};
    os::GetLocalTime(&now);
    return static_cast<uint16_t>(Dos(now.year, now.month, now.day));
}

// Parse type and date order for one table; both are restored afterwards.
class OptionGrammar : public ::testing::Test {
protected:
    // Both settings are library-wide and outlive the call that set them, so each test leaves parse
    // type 0 and an override of -1 for the next one.
    void TearDown() override {
        Qv4SetParseType(0);
        os::SetDateOrderOverride(-1);
    }
    // Sets the grammar and the date order that the next parse reads; the table tests call it
    // before every row.
    static void Use(int parseType, int dateOrder) {
        Qv4SetParseType(parseType);
        os::SetDateOrderOverride(dateOrder);
    }
};

struct ZipCase {
    // 0 or 1, passed to Qv4SetParseType. The two grammars spell several switches differently, as
    // the rows show: dates use -tA and -tB under 0 but -t and -T under 1.
    int parseType;
    // The nullptr rows check that a missing text parses like an empty one.
    const char* text;
    int result;
    // The flags expected after the parse, including those from preset. Bits set before an error
    // stay set: "-i -m -q" fails, yet its move and archive-bit flags remain.
    uint32_t flags;
    // Where parsing stopped. From the rows, "-r -q" gives 5, just past the unknown q, while "-rp"
    // under type 0 gives 2, the offset of the p that stands where a blank is needed.
    uint16_t place = kNone;
    // The expected level. ZipTable presets 7 before each parse, so a row expecting 3 shows the
    // parse reset it when the text names no level.
    int level = 3;
    // The expected password. ZipTable presets "stale", so a row expecting an empty password shows
    // the parse cleared it.
    const char* password = "";
    // The expected after date in DOS form, 0 when the text gives none.
    uint32_t after = 0;
    uint32_t before = 0;
    // The date order used for dates written in digits. From the rows, 0 reads month/day/year, 1
    // reads day/month/year, 2 reads year/month/day, and 3 is refused with QV_E_BAD_DATE.
    int dateOrder = 0;
    // The flags set before the parse. The kMv rows show a multi-volume bit surviving the parse and
    // making -d, -f and -u fail with QV_E_UNCHANGEABLE.
    uint32_t preset = 0;
    const char* labelDrive = "x:\\";
};

constexpr uint32_t kMv = ZIPOPT_MULTI_VOLUME;

// Rows are aggregate-initialised in ZipCase field order, so a row that sets a later field must
// spell out every field before it. Order in the text matters for switches that exclude each other:
// "-f -u" ends with update, while "-u -f" is a conflict at 5. Two-digit years read 80-99 as 19xx
// and 00-79 as 20xx (96 gives 1996, 79 gives 2079), and years past 2099 are refused.
const ZipCase kZipCases[] = {
    // Absent, empty and blank texts give the defaults.
    {0, nullptr, 0, 0},
    {0, "", 0, 0},
    {0, "  \t ", 0, 0},
    {1, "", 0, 0},
    // One switch per option; letters in either case.
    {0, "-r -p", 0, ZIPOPT_RECURSE | ZIPOPT_RELATIVE_DIRS},
    {0, "/R /P", 0, ZIPOPT_RECURSE | ZIPOPT_RELATIVE_DIRS},
    {0, "  -r\xA0-p", 0, ZIPOPT_RECURSE | ZIPOPT_RELATIVE_DIRS},  // 0xA0 counts as a blank
    {0, "-p", 0, 0},                                              // relative only with -r
    {0, "-rp", QV_E_OPTIONS, ZIPOPT_RECURSE, 2},
    {0, "-p x", QV_E_OPTIONS, ZIPOPT_RELATIVE_DIRS, 3},  // left over: no adjustment
    {0, "r", QV_E_OPTIONS, 0, 0},
    {0, "  x", QV_E_OPTIONS, 0, 2},
    {0, "-", QV_E_OPTIONS, 0, 1},
    {0, "-q", QV_E_OPTIONS, 0, 2},
    {0, "-r -q", QV_E_OPTIONS, ZIPOPT_RECURSE, 5},
    {0, "-n -N -m", 0, ZIPOPT_FULL_DIRS | ZIPOPT_MOVE},
    // Levels.
    {0, "-ed", 0, 0, kNone, 3},
    {0, "-ed0", 0, 0, kNone, 1},
    {0, "-eD3", 0, 0, kNone, 4},
    {0, "-et", 0, 0, kNone, 0},
    {0, "-ec", 0, 0, kNone, 5},
    {0, "-eI", 0, 0, kNone, 6},
    {0, "-eh", 0, 0, kNone, 7},
    {0, "-em", 0, 0, kNone, 8},
    {0, "-es", 0, 0, kNone, 9},
    {0, "-ed5", QV_E_OPTIONS, 0, 3},
    {0, "-ex", QV_E_OPTIONS, 0, 3},
    {0, "-e", QV_E_OPTIONS, 0, 2},
    {1, "-ex", 0, 0, kNone, 4},
    {1, "-etm", 0, 0, kNone, 8},
    {1, "-e0", 0, 0, kNone, 0},
    {1, "-eS", 0, 0, kNone, 1},
    {1, "-ef", 0, 0, kNone, 2},
    {1, "-en", 0, 0, kNone, 3},
    {1, "-eTC", 0, 0, kNone, 5},
    {1, "-eti", 0, 0, kNone, 6},
    {1, "-eth", 0, 0, kNone, 7},
    {1, "-ets", 0, 0, kNone, 9},
    {1, "-exr", 0, ZIPOPT_RECURSE, kNone, 4},
    {1, "-eT", QV_E_OPTIONS, 0, 3},
    {1, "-etq", QV_E_OPTIONS, 0, 4},
    {1, "-ed", QV_E_OPTIONS, 0, 3},
    // Update, freshen and delete exclude each other; a multi-volume set refuses all three.
    {0, "-f -u", 0, ZIPOPT_UPDATE},
    {0, "-u -f", QV_E_CONFLICT, ZIPOPT_UPDATE, 5},
    {0, "-d -f", QV_E_CONFLICT, ZIPOPT_DELETE, 5},
    {0, "-f -d", QV_E_CONFLICT, ZIPOPT_FRESHEN, 5},
    {0, "-d -u", QV_E_CONFLICT, ZIPOPT_DELETE, 5},
    {0, "-r -d", QV_E_UNCHANGEABLE, kMv | ZIPOPT_RECURSE, 5, 3, "", 0, 0, 0, kMv},
    {0, "-f", QV_E_UNCHANGEABLE, kMv, 2, 3, "", 0, 0, 0, kMv},
    {1, "-ru", QV_E_UNCHANGEABLE, kMv | ZIPOPT_RECURSE, 3, 3, "", 0, 0, 0, kMv},
    {0, "-r", 0, kMv | ZIPOPT_RECURSE, kNone, 3, "", 0, 0, 0, kMv},
    // Archive bits.
    {0, "-m -a+", QV_E_CONFLICT, ZIPOPT_MOVE, 6},
    {0, "-a+ -m", 0, ZIPOPT_MOVE},
    {0, "-a", 0, 0},
    {0, "-a+", 0, ZIPOPT_CLEAR_ARCHIVE_BIT},
    {0, "-i", 0, ZIPOPT_ARCHIVE_BIT_ONLY | ZIPOPT_CLEAR_ARCHIVE_BIT},
    {0, "-a+ -i-", 0, ZIPOPT_ARCHIVE_BIT_ONLY},
    {0, "-m -i", 0, ZIPOPT_MOVE | ZIPOPT_ARCHIVE_BIT_ONLY},
    {0, "-i -m -q", QV_E_OPTIONS, ZIPOPT_MOVE | ZIPOPT_ARCHIVE_BIT_ONLY, 8},  // cleared anyway
    // Archive dates.
    {0, "-k -o", QV_E_CONFLICT, ZIPOPT_KEEP_DATE, 5},
    {0, "-o -k", QV_E_CONFLICT, ZIPOPT_LATEST_DATE, 5},
    // Attribute words and hidden or system files.
    {0, "-jHSRN", 0, 0x1E},
    {0, "-jhs -r", 0, ZIPOPT_MASK_HIDDEN | ZIPOPT_MASK_SYSTEM | ZIPOPT_RECURSE},
    {0, "-j", QV_E_OPTIONS, 0, 2},
    {0, "-j -r", QV_E_OPTIONS, 0, 2},
    {0, "-jHx", QV_E_OPTIONS, ZIPOPT_MASK_HIDDEN, 4},
    {0, "-jH\t-r", QV_E_OPTIONS, ZIPOPT_MASK_HIDDEN, 4},  // only a space ends the word
    {0, "-w", 0, 0},
    {0, "-wHs", 0, ZIPOPT_HIDDEN | ZIPOPT_SYSTEM},
    {0, "-wHx", QV_E_OPTIONS, ZIPOPT_HIDDEN, 4},
    {1, "-jh", 0, ZIPOPT_MASK_HIDDEN},
    {1, "-jRnu", 0, ZIPOPT_MASK_READONLY | ZIPOPT_MASK_NORMAL | ZIPOPT_UPDATE},
    {1, "-jrsr", 0, ZIPOPT_MASK_READONLY | ZIPOPT_MASK_SYSTEM},  // "r" is read as a letter R
    {1, "-j", QV_E_OPTIONS, 0, 2},
    {1, "-J", QV_E_OPTIONS, 0, 2},
    {1, "-jhx", QV_E_OPTIONS, ZIPOPT_MASK_HIDDEN, 4},
    {1, "-ws", 0, ZIPOPT_SYSTEM},
    {1, "-w", QV_E_OPTIONS, 0, 2},
    {1, "-W", QV_E_OPTIONS, 0, 2},
    // Paths, drive, long names, version information.
    {1, "-P", 0, ZIPOPT_FULL_DIRS},
    {1, "-rp", 0, ZIPOPT_RECURSE | ZIPOPT_RELATIVE_DIRS},
    {1, "-r p", 0, ZIPOPT_RECURSE | ZIPOPT_RELATIVE_DIRS},
    {1, "/r/p", 0, ZIPOPT_RECURSE | ZIPOPT_RELATIVE_DIRS},
    {1, "-r -p", 0, ZIPOPT_RECURSE | ZIPOPT_RELATIVE_DIRS},
    {1, "-p", 0, 0},
    {1, "-n", QV_E_OPTIONS, 0, 2},
    {1, "-N", QV_E_OPTIONS, 0, 2},
    {1, "r", QV_E_OPTIONS, 0, 0},
    {1, "-rq", QV_E_OPTIONS, ZIPOPT_RECURSE, 3},
    {0, "-.d -.V -.lr", 0,
     ZIPOPT_DRIVE | ZIPOPT_VERSION_INFO | ZIPOPT_LONG_NAMES | ZIPOPT_LONG_NAMES_AS_IS},
    {0, "-.c -.L", 0, ZIPOPT_LONG_NAMES},
    {0, "-.A -s/pw/", 0, ZIPOPT_AES | ZIPOPT_PASSWORD, kNone, 3, "pw"},
    {1, "-s\"pw\" -.a", 0, ZIPOPT_AES | ZIPOPT_PASSWORD, kNone, 3, "pw"},
    {0, "-.A", QV_E_OPTIONS, ZIPOPT_AES, 3},  // AES without a password to encrypt with
    {1, "-.A -spw", QV_E_OPTIONS, ZIPOPT_AES, 8, 3, "pw"},  // a bare password sets no flag
    {0, "-.x", QV_E_OPTIONS, 0, 3},
    {0, "-.", QV_E_OPTIONS, 0, 2},
    // Unix attributes, following links, no owner ids.
    {0, "-.U -r", 0, ZIPOPT_UNIX | ZIPOPT_RECURSE},
    {0, "-.ufn", 0, ZIPOPT_UNIX | ZIPOPT_FOLLOW_LINKS | ZIPOPT_NO_OWNER_IDS},
    {1, "-r.UN", 0, ZIPOPT_RECURSE | ZIPOPT_UNIX | ZIPOPT_NO_OWNER_IDS},
    {0, "-.UX", QV_E_OPTIONS, ZIPOPT_UNIX, 3},
    // Volume label.
    {0, "-$d", 0, ZIPOPT_VOLUME_LABEL, kNone, 3, "", 0, 0, 0, 0, "d:\\"},
    {0, "-$ -$", QV_E_CONFLICT, ZIPOPT_VOLUME_LABEL, 5},
    // Passwords.
    {0, "-s'secret'", 0, ZIPOPT_PASSWORD, kNone, 3, "secret"},
    {0, "-s|two words| -r", 0, ZIPOPT_PASSWORD | ZIPOPT_RECURSE, kNone, 3, "two words"},
    {0, "-s'abc", QV_E_OPTIONS, 0, 3},
    {0, "-r -s'abc", QV_E_OPTIONS, ZIPOPT_RECURSE, 6},
    {0, "-s''", QV_E_OPTIONS, 0, 3},
    {0, "-s", QV_E_OPTIONS, 0, 2},
    {0, "-s'a' -s'b'", QV_E_CONFLICT, ZIPOPT_PASSWORD, 8, 3, "a"},
    {1, "-s\"two words\"", 0, ZIPOPT_PASSWORD, kNone, 3, "two words"},
    {1, "-ssecret -r", 0, ZIPOPT_RECURSE, kNone, 3, "secret"},  // bare: no flag
    {1, "-s -r", 0, ZIPOPT_RECURSE},
    {1, "-s", QV_E_OPTIONS, 0, 2},
    {1, "-s\"abc", QV_E_OPTIONS, 0, 3},
    {1, "-sone -s\"two\"", 0, ZIPOPT_PASSWORD, kNone, 3, "two"},
    {1, "-s\"one\" -stwo", QV_E_CONFLICT, ZIPOPT_PASSWORD, 10, 3, "one"},
    // Dates, by the three date orders.
    {0, "-tA1/2/96", 0, ZIPOPT_AFTER_DATE, kNone, 3, "", Dos(1996, 1, 2)},
    {0, "-tA010296", 0, ZIPOPT_AFTER_DATE, kNone, 3, "", Dos(1996, 1, 2)},
    {0, "-tA01021996", 0, ZIPOPT_AFTER_DATE, kNone, 3, "", Dos(1996, 1, 2)},
    {0, "-tA1/2/1979", 0, ZIPOPT_AFTER_DATE, kNone, 3, "", 0},
    {0, "-ta1-2-79 -tb12.31.2099", 0, ZIPOPT_AFTER_DATE | ZIPOPT_BEFORE_DATE, kNone, 3, "",
     Dos(2079, 1, 2), Dos(2099, 12, 31)},
    {0, "-tA13/1/96", QV_E_BAD_DATE, 0, 3},
    {0, "-tA1/32/96", QV_E_BAD_DATE, 0, 3},
    {0, "-tA0/1/96", QV_E_BAD_DATE, 0, 3},
    {0, "-tA1/2/2100", QV_E_BAD_DATE, 0, 3},
    {0, "-tA1/2/", QV_E_BAD_DATE, 0, 3},
    {0, "-tA1", QV_E_BAD_DATE, 0, 3},
    {0, "-tA133196", QV_E_BAD_DATE, 0, 3},  // compact fields are range-checked too
    {0, "-tA1/2/96x", QV_E_OPTIONS, ZIPOPT_AFTER_DATE, 9, 3, "", Dos(1996, 1, 2)},
    {0, "-tC", QV_E_OPTIONS, 0, 3},
    {0, "-t", QV_E_OPTIONS, 0, 2},
    {0, "-tA25/12/95", 0, ZIPOPT_AFTER_DATE, kNone, 3, "", Dos(1995, 12, 25), 0, 1},
    {0, "-tA12/25/95", QV_E_BAD_DATE, 0, 3, 3, "", 0, 0, 1},
    {0, "-tB96/12/25", 0, ZIPOPT_BEFORE_DATE, kNone, 3, "", 0, Dos(1996, 12, 25), 2},
    {0, "-tB19961225", 0, ZIPOPT_BEFORE_DATE, kNone, 3, "", 0, Dos(1996, 12, 25), 2},
    {0, "-tB961225", 0, ZIPOPT_BEFORE_DATE, kNone, 3, "", 0, Dos(1996, 12, 25), 2},
    {0, "-tA1/2/96", QV_E_BAD_DATE, 0, 3, 3, "", 0, 0, 3},  // no such date order
    {1, "-t1/2/96 -T1/3/96", 0, ZIPOPT_AFTER_DATE | ZIPOPT_BEFORE_DATE, kNone, 3, "",
     Dos(1996, 1, 2), Dos(1996, 1, 3)},
};

TEST_F(OptionGrammar, ZipTable) {
    for (const ZipCase& c : kZipCases) {
        Use(c.parseType, c.dateOrder);
        ZipOptionSet o;
        o.flags = c.preset;
        o.level = 7;
        o.password = "stale";
        o.labelDrive = "q:\\";
        Status().parsePlace = 1234;
        const std::string name = std::string("type ") + std::to_string(c.parseType) + " \"" +
                                 (c.text ? c.text : "(null)") + "\"";
        EXPECT_EQ(ParseOptionsZip(c.text, &o).code, c.result) << name;
        EXPECT_EQ(o.flags, c.flags) << name;
        EXPECT_EQ(Status().parsePlace, c.place) << name;
        EXPECT_EQ(Qv4GetParsePlace(), c.place) << name;
        EXPECT_EQ(o.level, c.level) << name;
        EXPECT_EQ(o.password, c.password) << name;
        EXPECT_EQ(o.afterDate, c.after) << name;
        EXPECT_EQ(o.beforeDate, c.before) << name;
        EXPECT_EQ(o.labelDrive, c.labelDrive) << name;
    }
}

// Date order 3 makes every date written in digits fail in the table, so success here shows the
// order is not read when no digits follow the switch.
TEST_F(OptionGrammar, NoDigitsMeansToday) {
    for (int type : {0, 1}) {
        Use(type, 3);  // the date order is not read without digits
        ZipOptionSet o;
        ASSERT_EQ(ParseOptionsZip(type == 0 ? "-tA -tB" : "-t -T", &o).code, QV_OK);
        EXPECT_EQ(o.flags, ZIPOPT_AFTER_DATE | ZIPOPT_BEFORE_DATE);
        EXPECT_EQ(o.afterDate, Today());
        EXPECT_EQ(o.beforeDate, Today());
    }
}

// ParseOptionDate reads from text at *cursor. On success the cursor moves past the date, and on
// failure it stays at 0. With no digit at the cursor the call returns today without moving, as
// "x1/2/96" shows.
TEST_F(OptionGrammar, DateCursorMovesOnlyOnSuccess) {
    Use(0, 0);
    struct {
        const char* text;
        int result;
        size_t cursor;
        uint16_t date;
    } cases[] = {
        {"x1/2/96", QV_OK, 0, Today()},
        {"1/2/96 rest", QV_OK, 6, static_cast<uint16_t>(Dos(1996, 1, 2))},
        {"010296rest", QV_OK, 6, static_cast<uint16_t>(Dos(1996, 1, 2))},
        {"12312107", QV_E_BAD_DATE, 0, 0},  // beyond the last year the options take
        {"123/1/96", QV_E_BAD_DATE, 0, 0},  // the month reads on past its limit
        {"1.2.3", QV_OK, 5, static_cast<uint16_t>(Dos(2003, 1, 2))},
        {"1/2/80", QV_OK, 6, static_cast<uint16_t>(Dos(1980, 1, 2))},
        {"1/2/99", QV_OK, 6, static_cast<uint16_t>(Dos(1999, 1, 2))},
    };
    // "010296rest" stops after six digits (cursor 6), and "1.2.3" uses all five characters, its
    // year 3 read as 2003.
    for (const auto& c : cases) {
        size_t cursor = 0;
        // 0xFFFF is preset but compared only on success, so what a failed call leaves in date is
        // not checked.
        uint16_t date = 0xFFFF;
        EXPECT_EQ(ParseOptionDate(c.text, &cursor, &date).code, c.result) << c.text;
        EXPECT_EQ(cursor, c.cursor) << c.text;
        if (c.result == QV_OK) {
            EXPECT_EQ(date, c.date) << c.text;
        }
    }
}

TEST_F(OptionGrammar, LengthLimit) {
    for (int type : {0, 1}) {
        Use(type, 0);
        // 127 characters: a password of 123 between its delimiters.
        const std::string password(123, 'p');
        const std::string longest = "-s\"" + password + "\"";
        ASSERT_EQ(longest.size(), 127u);
        ZipOptionSet o;
        // At exactly 127 characters the parse succeeds and reports no place.
        EXPECT_EQ(ParseOptionsZip(longest.c_str(), &o).code, QV_OK);
        EXPECT_EQ(o.password, password);
        EXPECT_EQ(Qv4GetParsePlace(), kNone);

        // One more character, 128 in all, fails before any switch is read: no flag is set, the
        // password stays empty and the place is 0.
        const std::string tooLong = longest + " ";
        ZipOptionSet z;
        EXPECT_EQ(ParseOptionsZip(tooLong.c_str(), &z).code, QV_E_TOO_LONG);
        EXPECT_EQ(z.flags, 0u);
        EXPECT_EQ(z.password, "");
        EXPECT_EQ(Qv4GetParsePlace(), 0u);

        UnzipOptionSet u;
        // "-t" plus 126 blanks is 128 characters, refused before -t can set its flag. Dropping the
        // dash leaves 127, which passes the length check and then fails because the text does not
        // begin with a switch.
        const std::string unzipTooLong = "-t" + std::string(126, ' ');
        EXPECT_EQ(ParseOptionsUnzip(unzipTooLong.c_str(), &u).code, QV_E_TOO_LONG);
        EXPECT_EQ(u.flags & UNZIPOPT_TEST, 0u);
        EXPECT_EQ(Qv4GetParsePlace(), 0u);
        EXPECT_EQ(ParseOptionsUnzip(unzipTooLong.substr(1).c_str(), &u).code, QV_E_OPTIONS);
    }
}

TEST_F(OptionGrammar, CallersTextIsNeverChanged) {
    Use(1, 0);
    // A writable array, so a parser that wrote into the text would change what EXPECT_STREQ sees.
    char text[] = "-rp -ex";
    ZipOptionSet o;
    ASSERT_EQ(ParseOptionsZip(text, &o).code, QV_OK);
    EXPECT_STREQ(text, "-rp -ex");
    EXPECT_EQ(o.flags, ZIPOPT_RECURSE | ZIPOPT_RELATIVE_DIRS);
}

// The fields play the same roles as in ZipCase, without level, dates or drive.
struct UnzipCase {
    int parseType;
    const char* text;
    int result;
    uint32_t flags;
    uint16_t place = kNone;
    const char* password = "";
};

// Under type 1 an unzip parse starts with all of these mask bits set, and -J letters clear them:
// "-JH" drops only hidden, and "-Jhsrn" leaves 0. Under type 0, "-JNR" sets the bits it names
// instead.
constexpr uint32_t kMasks = kAttributeMaskBits;

// For -o and -o- the later one wins. "-n -f" is a conflict while "-f -n" ends with newer, and "-r+
// -r-" leaves only the minus bit while "-r- -r" clears both.
const UnzipCase kUnzipCases[] = {
    {0, nullptr, 0, 0},
    {0, "", 0, 0},
    {0, "-o", 0, UNZIPOPT_OVERWRITE},
    {0, "-o-", 0, UNZIPOPT_NO_OVERWRITE},
    {0, "-o -O-", 0, UNZIPOPT_NO_OVERWRITE},
    {0, "-o- -o", 0, UNZIPOPT_OVERWRITE},
    {0, "-f -o", 0, UNZIPOPT_FRESHEN},
    {0, "-o- -n", 0, UNZIPOPT_NEWER},
    {0, "-n -f", QV_E_CONFLICT, UNZIPOPT_NEWER, 5},
    {0, "-f -n", 0, UNZIPOPT_NEWER},
    {0, "-f -o x", QV_E_OPTIONS, UNZIPOPT_FRESHEN, 6},  // adjusted before the leftover check
    {0, "-f -o -x", QV_E_OPTIONS, UNZIPOPT_FRESHEN | UNZIPOPT_OVERWRITE, 8},
    {0, "-r+", 0, UNZIPOPT_R_PLUS},
    {0, "-r+ -r-", 0, UNZIPOPT_R_MINUS},
    {0, "-r- -r", 0, 0},
    {0, "-.d -.L -.o -.v", 0, UNZIPOPT_DOT_D | UNZIPOPT_DOT_L | UNZIPOPT_DOT_O | UNZIPOPT_DOT_V},
    {0, "-.vE", 0, UNZIPOPT_DOT_VE},
    {0, "-.U -d", 0, UNZIPOPT_UNIX | UNZIPOPT_DIRS},
    {0, "-.uos", 0, UNZIPOPT_UNIX | UNZIPOPT_OWNERS | UNZIPOPT_SPECIAL_BITS},
    {0, "-.UF", QV_E_OPTIONS, UNZIPOPT_UNIX, 3},
    {0, "-.c", QV_E_OPTIONS, 0, 3},
    {0, "-jhs", 0, UNZIPOPT_MASK_HIDDEN | UNZIPOPT_MASK_SYSTEM},
    {0, "-JNR", 0, UNZIPOPT_MASK_NORMAL | UNZIPOPT_MASK_READONLY},
    {0, "-j", QV_E_OPTIONS, 0, 2},
    {0, "-$ -d -T", 0, UNZIPOPT_VOLUME_LABEL | UNZIPOPT_DIRS | UNZIPOPT_TEST},
    {0, "-$ -$", QV_E_CONFLICT, UNZIPOPT_VOLUME_LABEL, 5},
    {0, "-s/pw/", 0, UNZIPOPT_PASSWORD, kNone, "pw"},
    {0, "-s/pw", QV_E_OPTIONS, 0, 3},
    {0, "-s/a/ -s/b/", QV_E_CONFLICT, UNZIPOPT_PASSWORD, 8, "a"},
    {0, "-dt", QV_E_OPTIONS, UNZIPOPT_DIRS, 2},
    {0, "-k", QV_E_OPTIONS, 0, 2},
    {1, nullptr, 0, kMasks},
    {1, "", 0, kMasks},
    {1, "-JH", 0, kMasks & ~UNZIPOPT_MASK_HIDDEN},
    {1, "-Jhsrn", 0, 0},
    {1, "-J", QV_E_OPTIONS, kMasks, 2},
    {1, "-j", QV_E_OPTIONS, kMasks, 2},
    {1, "-T", QV_E_OPTIONS, kMasks, 2},
    {1, "-otd", 0, kMasks | UNZIPOPT_OVERWRITE | UNZIPOPT_TEST | UNZIPOPT_DIRS},
    {1, "-sabc -t", 0, kMasks | UNZIPOPT_TEST, kNone, "abc"},  // bare: no flag
    {1, "-s\"a b\"", 0, kMasks | UNZIPOPT_PASSWORD, kNone, "a b"},
    {1, "-s", QV_E_OPTIONS, kMasks, 2},
    {1, "t", QV_E_OPTIONS, kMasks, 0},
};

// The flags are not preset here, but the password and the place are, so each row proves the parse
// wrote those two.
TEST_F(OptionGrammar, UnzipTable) {
    for (const UnzipCase& c : kUnzipCases) {
        Use(c.parseType, 0);
        UnzipOptionSet o;
        o.password = "stale";
        Status().parsePlace = 1234;
        const std::string name = std::string("type ") + std::to_string(c.parseType) + " \"" +
                                 (c.text ? c.text : "(null)") + "\"";
        EXPECT_EQ(ParseOptionsUnzip(c.text, &o).code, c.result) << name;
        EXPECT_EQ(o.flags, c.flags) << name;
        EXPECT_EQ(Qv4GetParsePlace(), c.place) << name;
        EXPECT_EQ(o.password, c.password) << name;
    }
}

// The same text passes under type 1 and fails under type 0, so the grammar is read on every call,
// not fixed by an earlier one. o.flags is cleared between the calls so the second parse does not
// start from the first one's bits.
TEST_F(OptionGrammar, GrammarIsChosenAtEachParse) {
    ZipOptionSet o;
    Use(1, 0);
    EXPECT_EQ(ParseOptionsZip("-rp", &o).code, QV_OK);
    Use(0, 0);
    o.flags = 0;
    EXPECT_EQ(ParseOptionsZip("-rp", &o).code, QV_E_OPTIONS);
}

}  // namespace
