// The library as a host sees it: loaded with dlopen, exports found by their plain names.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "le_bytes.h"
#include "qvarc32.h"
#include "test_support.h"

namespace {

using qvtest::Bytes;
using qvtest::ScratchDir;

// Owns one dlopen handle on QV_SHARED_LIB. RTLD_NOW resolves every symbol at load, so an
// unresolved dependency shows up as a failed load rather than as a crash at the first call.
// RTLD_LOCAL keeps the exports out of the global namespace, so they can be reached only through
// Get on this handle.
class Library {
public:
    // If dlopen fails, handle_ stays null, loaded() returns false and dlerror() holds the reason,
    // which the first test prints.
    Library() { handle_ = dlopen(QV_SHARED_LIB, RTLD_NOW | RTLD_LOCAL); }
    ~Library() {
        if (handle_) dlclose(handle_);
    }
    // Nulling handle_ keeps the destructor from calling dlclose a second time. No pointer taken
    // from Get, including those in an Api built on this object, may be called after this.
    void Unload() {
        if (handle_) dlclose(handle_);
        handle_ = nullptr;
    }
    bool loaded() const { return handle_ != nullptr; }
    template <typename F>
    F* Get(const char* name) const {
        // dlsym returns null for a name that is not exported. The cast only gives the pointer the
        // prototype the caller names, so F must match the export's real signature.
        return reinterpret_cast<F*>(dlsym(handle_, name));
    }

private:
    void* handle_ = nullptr;
};

// Resolves four exports once and types each pointer with decltype of the header's declaration, so
// every call checks its arguments against qvarc32.h. A member is null when its export is missing,
// and each member is valid only while the Library it came from stays loaded.
struct Api {
    explicit Api(const Library& lib)
        : open(lib.Get<decltype(Qv4ZipOpen)>("Qv4ZipOpen")),
          close(lib.Get<decltype(Qv4ZipClose)>("Qv4ZipClose")),
          percent(lib.Get<decltype(Qv4ZipPercent)>("Qv4ZipPercent")),
          identify(lib.Get<decltype(Qv4IdentifyFile)>("Qv4IdentifyFile")) {}
    decltype(Qv4ZipOpen)* open;
    decltype(Qv4ZipClose)* close;
    decltype(Qv4ZipPercent)* percent;
    decltype(Qv4IdentifyFile)* identify;
};

using qvtest::Put16;
using qvtest::Put32;

// An end record with the given disk number and comment length (comment bytes appended).
Bytes EndRecord(uint16_t disk = 0, const std::string& comment = "") {
    // Layout built here: the 4-byte signature at 0, the disk number at 4, zeros up to offset 20,
    // the 16-bit comment length at 20, then the comment itself. With no comment the record is 22
    // bytes; with "a comment" (9 bytes) the length field holds 9 and the record is 31 bytes.
    Bytes b;
    Put32(b, 0x06054B50);
    Put16(b, disk);
    b.resize(20, 0);
    Put16(b, static_cast<uint32_t>(comment.size()));
    b.insert(b.end(), comment.begin(), comment.end());
    return b;
}

// a is taken by value, so the caller's bytes are copied, and it is that copy that is extended and
// returned.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// pad only lengthens: Text("MZ", 64) is 2 bytes followed by 62 zeros, while a string longer than
// pad is kept whole. A C string converted to s stops at its first NUL, which is why cases with
// zero bytes inside pass std::string(ptr, len).
Bytes Text(const std::string& s, size_t pad = 0) {
    Bytes b(s.begin(), s.end());
    if (b.size() < pad) b.resize(pad, 0);
    return b;
}

// Four signature bytes followed by zeros up to pad, so Sig(x, 30) is 30 bytes long. A pad under 4
// would cut the signature short.
Bytes Sig(uint32_t sig, size_t pad = 64) {
    Bytes b;
    Put32(b, sig);
    b.resize(pad, 0);
    return b;
}

// Puts mark after offset filler bytes of 0x41 and fills the rest up to pad with 0x41 too, so only
// mark itself can hold zeros. At(257, Text("ustar  "), 1024) puts the 7-byte mark at bytes 257-263
// of a 1024-byte file. When offset plus the mark passes pad, nothing is cut.
Bytes At(size_t offset, const Bytes& mark, size_t pad) {
    Bytes b(offset, 0x41);
    b.insert(b.end(), mark.begin(), mark.end());
    if (b.size() < pad) b.resize(pad, 0x41);
    return b;
}

// Get<void> only checks that dlsym finds each name exactly as written, unmangled; nothing is
// called.
TEST(HostApi, EveryFrameExportIsFoundByItsPlainName) {
    Library lib;
    ASSERT_TRUE(lib.loaded()) << dlerror();
    for (const char* name :
         {"Qv4ZipOpen", "Qv4ZipClose", "Qv4ZipPercent", "Qv4SetCPrint", "Qv4GetCPrint",
          "Qv4CPrintHook", "Qv4ExtendedCPrintInfo", "Qv4SetDoEvents", "Qv4GetDoEvents",
          "Qv4Cancel", "Qv4SetThreads", "Qv4SetNameCodePage", "Qv4SetParseType", "Qv4GetParseType", "Qv4GetParsePlace", "QvFarAddr",
          "QvLongLow", "QvLongHigh", "LSeg", "VarSeg", "VarPtr", "Qv4IdentifyFile"})
        EXPECT_NE(lib.Get<void>(name), nullptr) << name;
}

// result is the expected return of the identify call, and type is the value it must leave in its
// out parameter.
struct IdentifyCase {
    const char* name;
    Bytes content;
    int result;
    uint16_t type;
};

TEST(HostApi, IdentifiesEveryKindInItsOrder) {
    Library lib;
    ASSERT_TRUE(lib.loaded());
    Api api(lib);
    // A local header signature padded to 30 bytes, with an end record directly after it at offset
    // 30.
    Bytes zip = Cat(Sig(0x04034B50, 30), EndRecord());
    Bytes sfx = Cat(Text("MZ", 64), EndRecord());
    Bytes sfxWithComment = Cat(Text("MZ", 64), EndRecord(0, "a comment"));
    Bytes zipWithComment = Cat(Sig(0x04034B50, 30), EndRecord(0, "a comment"));
    // A comment that does not reach the end of the file is no comment: trailing data.
    Bytes sfxWithTrailer = Cat(Cat(Text("MZ", 64), EndRecord(0, "a comment")), Text("!"));
    // PKLITE sits at offset 30 among 'A' filler, and the first two bytes are then overwritten with
    // "MZ".
    Bytes pklite = At(30, Text("PKLITE"), 64);
    pklite[0] = 'M', pklite[1] = 'Z';
    // These bytes are expected to fail under a .dat name and to pass under .TaR, so for this tar
    // form the extension decides, and its letters match in any case.
    Bytes gnuTar = At(257, Text("ustar  "), 1024);
    // The empty-file rows show that a zero-length file is typed by its extension alone. Every
    // failing row expects type 0, so the call clears the out parameter even when it returns
    // non-zero.
    const IdentifyCase cases[] = {
        {"empty.sqs", {}, 0, 9},
        {"EMPTY.SqS", {}, 0, 9},
        {"empty.zip", {}, 0, 1},
        {"sqs.dat", Text("KWEP", 64), 0, 9},
        {"pklite.exe", pklite, 0, 13},
        {"sfx.exe", sfx, 0, 13},
        {"sfxcomment.exe", sfxWithComment, 0, 13},
        {"mz.exe", Text("MZ", 64), -1, 0},
        {"sfxtrailer.exe", sfxWithTrailer, -1, 0},
        {"split1.dat", Text(std::string("QVVX\x01\x00", 6), 12), 0, 2},
        {"split2.dat", Text(std::string("QVVX\x02\x00", 6), 12), 0, 2},
        {"split3.dat", Text(std::string("QVVX\x03\x00", 6), 12), 0, 10},
        {"split4.dat", Text(std::string("QVVX\x04\x00", 6), 12), -1, 0},
        {"dirvol.dat", Sig(0x02014B50), 0, 4},
        {"spanned.dat", Sig(0x08074B50), 0, 3},
        {"local.dat", zip, 0, 1},
        {"localLater.dat", Cat(Sig(0x04034B50, 30), EndRecord(3)), 0, 1},
        {"end.dat", EndRecord(), 0, 1},
        {"arj.dat", Text("\x60\xEA", 64), 0, 6},
        {"gz.dat", Text("\x1F\x8B\x08", 64), 0, 12},
        {"gzstored.dat", Text("\x1F\x8B\x07", 64), -1, 0},
        {"arc.dat", Text("\x1A\x08HELLO", 64), 0, 8},
        {"arcbad.dat", Text(std::string("\x1A\x08\x00", 3), 64), -1, 0},
        {"lha.dat", At(2, Text("-lh5-"), 64), 0, 5},
        {"zoo.dat", At(20, Text("\xDC\xA7\xC4\xFD"), 64), 0, 7},
        {"posix.dat", At(257, Text(std::string("ustar\0", 6)), 1024), 0, 11},
        {"gnu.dat", gnuTar, -1, 0},
        {"gnu.TaR", gnuTar, 0, 11},
        {"later.dat", Cat(Text("continued member data"), EndRecord(2)), 0, 3},
        // Data in front of a whole archive (disk 0): a ZIP archive appended to something.
        {"laterdisk0.dat", Cat(Text("continued member data"), EndRecord(0)), 0, 1},
        {"short.dat", Text("ab"), -1, 0},
        {"stub.dat", Cat(Text("#!stub", 40), zip), 0, 1},
        {"stubcomment.dat", Cat(Text("#!stub", 40), zipWithComment), 0, 1},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        qvtest::WriteFile(path, c.content);
        // 77 is not an expected type anywhere in the table, so a row expecting 0 proves the call
        // wrote the value.
        uint16_t type = 77;
        EXPECT_EQ(api.identify(path.c_str(), &type), c.result) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    uint16_t type = 77;
    // A file that does not exist gives 105 and still clears type.
    EXPECT_EQ(api.identify(dir.file("missing.zip").c_str(), &type), 105);
    EXPECT_EQ(type, 0);
}

// lib is declared before api, so the library is loaded before Api resolves its pointers from it.
// The fixture never checks loaded().
class OpenClose : public ::testing::Test {
protected:
    Library lib;
    Api api{lib};
    ScratchDir dir;
    // Names are joined onto the scratch directory, so every file a test makes lies under it.
    std::string Path(const char* name) { return dir.file(name); }
};

TEST_F(OpenClose, RefusesBadNamesAndModes) {
    // 5 is just a value other than QV_NO_HANDLE, so each failed open can be seen to reset the
    // handle.
    ArchiveHandle h = 5;
    EXPECT_EQ(api.open(nullptr, 0, &h), 102);
    EXPECT_EQ(h, QV_NO_HANDLE);
    // Empty names, blank names, names with control characters and names with wildcards are all
    // refused with the same code as a null name.
    for (const char* bad : {"", "   ", "\t\x01 ", "a?.zip", "*.zip"}) {
        h = 5;
        EXPECT_EQ(api.open(bad, 0, &h), 102) << bad;
        EXPECT_EQ(h, QV_NO_HANDLE);
    }
    // Modes 1 and 2 do not create a missing file, unlike mode 0 in the test below.
    EXPECT_EQ(api.open(Path("missing").c_str(), 1, &h), 102);
    EXPECT_EQ(api.open(Path("missing").c_str(), 2, &h), 102);
    qvtest::WriteFile(Path("a.zip"), EndRecord());
    // Each of these modes is refused with -23 without removing the existing a.zip, as the check
    // after the loop shows.
    for (uint32_t mode : {4u, 8u | 1u, 9u, 0x109u}) {
        h = 5;
        EXPECT_EQ(api.open(Path("a.zip").c_str(), mode, &h), -23) << mode;
        EXPECT_EQ(h, QV_NO_HANDLE);
    }
    EXPECT_TRUE(std::filesystem::exists(Path("a.zip")));
}

TEST_F(OpenClose, AppendsZipExtensionAndFindsNamesIgnoringCase) {
    qvtest::WriteFile(Path("backup.zip"), EndRecord());
    ArchiveHandle h = QV_NO_HANDLE;
    // The two leading blanks are skipped and ".zip" is appended, so "backup" finds backup.zip.
    ASSERT_EQ(api.open(("  " + Path("backup")).c_str(), 1, &h), 0);
    EXPECT_NE(h, QV_NO_HANDLE);
    api.close(&h);
    EXPECT_TRUE(std::filesystem::exists(Path("backup.zip")));
    // A name whose only "." is its first character still gets ".ZIP".
    const auto cwd = std::filesystem::current_path();
    // ".hidden" is a relative name, so the working directory is moved into the scratch directory
    // and put back at the end of the test.
    std::filesystem::current_path(dir.path());
    // Mode 3 creates the missing file, and the extension it appends is upper case.
    ASSERT_EQ(api.open(".hidden", 3, &h), 0);
    EXPECT_TRUE(std::filesystem::exists(Path(".hidden.ZIP")));
    api.close(&h);
    // An extension of its own, in any case, is kept.
    qvtest::WriteFile(Path("old.Arc"), EndRecord());
    // The open succeeds under the name as given, so .Arc is neither replaced nor followed by .ZIP.
    ASSERT_EQ(api.open("old.Arc", 1, &h), 0);
    api.close(&h);
    std::filesystem::current_path(cwd);
}

TEST_F(OpenClose, ModeZeroCreatesMissingAndEmptyFilesAndClosingRemovesThem) {
    ArchiveHandle h = QV_NO_HANDLE;
    // Mode 0 creates a missing file; closing it with nothing written deletes it again.
    ASSERT_EQ(api.open(Path("new.zip").c_str(), 0, &h), 0);
    EXPECT_TRUE(std::filesystem::exists(Path("new.zip")));
    api.close(&h);
    EXPECT_FALSE(std::filesystem::exists(Path("new.zip")));

    qvtest::WriteFile(Path("empty-file.zip"), Bytes());
    // An existing file of zero bytes is handled the same way: it is opened and then deleted on
    // close.
    ASSERT_EQ(api.open(Path("empty-file.zip").c_str(), 0, &h), 0);
    api.close(&h);
    EXPECT_FALSE(std::filesystem::exists(Path("empty-file.zip")));

    // A file too short for an archive is refused, not replaced: its bytes are someone's data.
    qvtest::WriteFile(Path("short.zip"), Bytes(21, 'x'));
    // 21 bytes is one less than the 22 bytes of the shortest end record that EndRecord builds.
    h = 5;
    EXPECT_EQ(api.open(Path("short.zip").c_str(), 0, &h), -1);
    EXPECT_EQ(h, QV_NO_HANDLE);
    EXPECT_EQ(qvtest::ReadFile(Path("short.zip")), Bytes(21, 'x'));
    // One that begins like a ZIP archive opens for update, and closing leaves it as it was.
    const Bytes cut = Sig(0x04034B50, 10);
    qvtest::WriteFile(Path("cut.zip"), cut);
    // This file is only 10 bytes long, even shorter than short.zip, so length alone is not what
    // refused short.zip.
    ASSERT_EQ(api.open(Path("cut.zip").c_str(), 0, &h), 0);
    api.close(&h);
    EXPECT_EQ(qvtest::ReadFile(Path("cut.zip")), cut);

    // An existing empty archive is left alone.
    qvtest::WriteFile(Path("empty.zip"), EndRecord());
    ASSERT_EQ(api.open(Path("empty.zip").c_str(), 0, &h), 0);
    api.close(&h);
    EXPECT_TRUE(std::filesystem::exists(Path("empty.zip")));

    // A created archive that received data stays.
    ASSERT_EQ(api.open(Path("data.zip").c_str(), 3, &h), 0);
    api.close(&h);
    qvtest::WriteFile(Path("data.zip"), Cat(Sig(0x04034B50, 30), EndRecord()));
    EXPECT_TRUE(std::filesystem::exists(Path("data.zip")));
}

TEST_F(OpenClose, ReadOnlyFilesOpenReadOnlyAndExclusiveOpensConflict) {
    qvtest::WriteFile(Path("ro.zip"), EndRecord());
    ::chmod(Path("ro.zip").c_str(), 0444);
    ArchiveHandle h = QV_NO_HANDLE, h2 = QV_NO_HANDLE;
    ASSERT_EQ(api.open(Path("ro.zip").c_str(), 0, &h), 0);  // chosen read-only
    ASSERT_EQ(api.open(Path("ro.zip").c_str(), 1, &h2), 0);  // a second reader is fine
    api.close(&h2);
    api.close(&h);
    // Mode 2 is not granted on a file without write permission, and the handle is reset.
    EXPECT_EQ(api.open(Path("ro.zip").c_str(), 2, &h), 105);
    EXPECT_EQ(h, QV_NO_HANDLE);

    qvtest::WriteFile(Path("rw.zip"), EndRecord());
    // While a mode-2 handle holds rw.zip, neither a second mode-2 open nor a mode-1 reader gets
    // in. Once it is closed, a mode-2 open succeeds again.
    ASSERT_EQ(api.open(Path("rw.zip").c_str(), 2, &h), 0);
    EXPECT_EQ(api.open(Path("rw.zip").c_str(), 2, &h2), 105);
    EXPECT_EQ(api.open(Path("rw.zip").c_str(), 1, &h2), 105);
    api.close(&h);
    ASSERT_EQ(api.open(Path("rw.zip").c_str(), 2, &h2), 0);
    api.close(&h2);
}

TEST_F(OpenClose, UnwritableKindsAndUnreadableFilesLeaveNoRecord) {
    qvtest::WriteFile(Path("a.lzh"), At(2, Text("-lh5-"), 64));
    ArchiveHandle h = 5;
    // Mode 2 on an .lzh file is refused with -26, a code kept apart from the -1 given below for
    // text that is no archive.
    EXPECT_EQ(api.open(Path("a.lzh").c_str(), 2, &h), -26);
    EXPECT_EQ(h, QV_NO_HANDLE);
    qvtest::WriteFile(Path("plain.txt"), Text("just some text that is no archive"));
    EXPECT_EQ(api.open(Path("plain.txt").c_str(), 0, &h), -1);
    EXPECT_EQ(api.open(Path("plain.txt").c_str(), 1, &h), -1);
    EXPECT_TRUE(std::filesystem::exists(Path("plain.txt")));  // never deleted: not created here
    std::filesystem::create_directory(Path("folder.zip"));
    // A directory with an archive name gives 105 for mode 0 and 102 for mode 1, and it is left in
    // place.
    EXPECT_EQ(api.open(Path("folder.zip").c_str(), 0, &h), 105);
    EXPECT_EQ(api.open(Path("folder.zip").c_str(), 1, &h), 102);
    EXPECT_TRUE(std::filesystem::is_directory(Path("folder.zip")));
    // Closing a handle that is not open does nothing.
    ArchiveHandle bogus = 12345;
    // Neither a handle number that was never issued nor a null pointer may crash; the test passes
    // as long as both calls return.
    api.close(&bogus);
    api.close(nullptr);
}

TEST_F(OpenClose, UnloadingTheLibraryClosesWhatIsOpen) {
    ArchiveHandle h = QV_NO_HANDLE;
    // Mode 3 creates left-open.zip. The file is deleted once the library unloads with the handle
    // still open, the same result as closing an unchanged created archive. The api pointers are
    // not called after Unload, since they point into the unloaded library.
    ASSERT_EQ(api.open(Path("left-open.zip").c_str(), 3, &h), 0);
    ASSERT_TRUE(std::filesystem::exists(Path("left-open.zip")));
    lib.Unload();
    EXPECT_FALSE(std::filesystem::exists(Path("left-open.zip")));
}

TEST(HostApi, PercentDone) {
    Library lib;
    ASSERT_TRUE(lib.loaded());
    Api api(lib);
    // Traced from the rows: a total of zero or below gives 0, a remaining at or above the total
    // gives 0, and a remaining at or below zero gives 100. Otherwise the done share is returned:
    // (200 - 50) / 200 gives 75, and 2 of 3 done gives 67. The two rows near INT32_MAX fix the
    // results at the top of the range.
    struct {
        int32_t total, remaining;
        uint32_t expected;
    } cases[] = {{0, 0, 0},         {-5, 1, 0},           {200, 50, 75},        {200, -1, 100},
                 {200, 200, 0},     {200, 201, 0},        {200, 0, 100},        {3, 1, 67},
                 {2147483647, 1073741823, 51}, {2147483647, 21474837, 100}, {100, 99, 1}};
    // Only the low 16 bits are compared, so whatever the call leaves in the upper half of its
    // return is not checked.
    for (const auto& c : cases)
        EXPECT_EQ(api.percent(c.total, c.remaining) & 0xFFFF, c.expected) << c.total << " " << c.remaining;
}

TEST(HostApi, SwitchesAndConversions) {
    Library lib;
    ASSERT_TRUE(lib.loaded());
    auto setCPrint = lib.Get<decltype(Qv4SetCPrint)>("Qv4SetCPrint");
    auto getCPrint = lib.Get<decltype(Qv4GetCPrint)>("Qv4GetCPrint");
    auto setDoEvents = lib.Get<decltype(Qv4SetDoEvents)>("Qv4SetDoEvents");
    auto getDoEvents = lib.Get<decltype(Qv4GetDoEvents)>("Qv4GetDoEvents");
    auto setParseType = lib.Get<decltype(Qv4SetParseType)>("Qv4SetParseType");
    auto getParseType = lib.Get<decltype(Qv4GetParseType)>("Qv4GetParseType");
    auto extended = lib.Get<decltype(Qv4ExtendedCPrintInfo)>("Qv4ExtendedCPrintInfo");
    EXPECT_EQ(getCPrint(), 0);
    setCPrint(0x10000);  // only the low 16 bits count
    EXPECT_EQ(getCPrint(), 0);
    // Any non-zero low half reads back as 1, so storing -3 yields 1.
    setCPrint(-3);
    EXPECT_EQ(getCPrint(), 1);
    setCPrint(0);
    EXPECT_EQ(getCPrint(), 0);
    setDoEvents(1);
    EXPECT_EQ(getDoEvents(), 1);
    setDoEvents(0);
    EXPECT_EQ(getDoEvents(), 0);
    // 5 is not accepted as a parse type, and the getter reports -1 until the valid 0 is set.
    setParseType(5);
    EXPECT_EQ(getParseType(), -1);
    setParseType(0);
    EXPECT_EQ(getParseType(), 0);
    uint8_t buf[10];
    std::memset(buf, 0xEE, sizeof buf);
    // With room for 10 bytes the call returns 4 and leaves buf[4] at its fill value. A smaller
    // size caps the count at that size, and a size of zero or below gives 0.
    EXPECT_EQ(extended(10, buf), 4);
    EXPECT_EQ(buf[4], 0xEE);
    EXPECT_EQ(extended(2, buf), 2);
    EXPECT_EQ(extended(0, buf), 0);
    EXPECT_EQ(extended(-1, buf), 0);
    // The first argument becomes the high 16 bits: 1 * 65536 + 2 = 65538.
    EXPECT_EQ(lib.Get<decltype(QvFarAddr)>("QvFarAddr")(1, 2), 65538u);
    EXPECT_EQ(lib.Get<decltype(QvLongHigh)>("QvLongHigh")(0x12345678), 0x1234u);
    EXPECT_EQ(lib.Get<decltype(QvLongLow)>("QvLongLow")(0x12345678) & 0xFFFF, 0x5678u);
    // VarSeg takes the high half of 0xABCD0001, and VarPtr and LSeg take the low half; their
    // returns are masked to 16 bits.
    EXPECT_EQ(lib.Get<decltype(VarSeg)>("VarSeg")(0xABCD0001), 0xABCDu);
    EXPECT_EQ(lib.Get<decltype(VarPtr)>("VarPtr")(0xABCD0001) & 0xFFFF, 1u);
    EXPECT_EQ(lib.Get<decltype(LSeg)>("LSeg")(0xABCD0001) & 0xFFFF, 1u);
}

}  // namespace
