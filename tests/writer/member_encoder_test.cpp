// The member encoder: records, names, extra fields and member data of new members, and whole
// archives made of them that other ZIP tools accept.
#include "member_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crc32.h"
#include "encode_queue.h"
#include "staged_archive.h"
#include "deflate.h"
#include "le_bytes.h"
#include "os.h"
#include "pe_image.h"
#include "private_extra.h"
#include "test_support.h"
#include "traditional_cipher.h"

#ifdef QV_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

namespace os = qv::os;
using qvtest::Bytes;
using qvtest::ScratchDir;

// Copies a string's bytes into a byte vector. A literal built with an explicit length, such as the
// one with an embedded NUL, keeps every byte.
Bytes ToBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The raw deflate stream the engine makes of data at a chain limit, fed in pieces of at most
// 65535 bytes into one large output area: an encoding independent of the encoder's chunks.
Bytes EngineStream(const Bytes& data, uint16_t level) {
    // Work areas for the deflate engine at this level. A failed allocation is reported, but the
    // loop still runs.
    qv::DeflateBuffers work;
    EXPECT_EQ(qv::AllocDeflateBuffers(level, work), QV_OK);
    // Starting room of the input size plus an eighth plus 1024 bytes. The loop doubles it whenever
    // the engine fills it, so a stream larger than the guess is still collected whole.
    Bytes out(data.size() + data.size() / 8 + 1024);
    size_t in = 0, produced = 0;
    for (;;) {
        // No piece exceeds 65535 bytes. An empty input gives one piece of 0 bytes that is also the
        // last one.
        const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(data.size() - in, 65535));
        uint32_t inCount = piece;
        uint32_t outCount = static_cast<uint32_t>(out.size() - produced);
        // The engine is told it has the end of the input only on the piece that reaches
        // data.size().
        const bool last = in + piece == data.size();
        // The second argument is 1 only for inputs of 97 bytes or more. The 97-byte input of the
        // deflate test sits exactly on that edge. Offsets into data and out are passed with counts
        // that the engine updates to what it consumed and produced.
        const int32_t state = QvDeflate(qv::DeflateChainLimit(level), data.size() >= 97 ? 1 : 0,
                                        data.data(), static_cast<uint32_t>(in), &inCount,
                                        out.data(), static_cast<uint32_t>(produced), &outCount,
                                        last ? 1 : 0, work.state, work.links, work.items);
        in += inCount;
        produced += outCount;
        // Any nonzero state ends the loop. The stream produced up to that point is what is
        // returned.
        if (state != 0) break;
        // When the engine has filled the output exactly, the area doubles so the next call has
        // room to continue.
        if (produced == out.size()) out.resize(out.size() * 2);
    }
    out.resize(produced);
    return out;
}

#ifdef QV_HAVE_ZLIB
// zlib's raw inflate, the oracle for deflate data; empty with *ok false on a bad stream.
Bytes Inflate(const Bytes& stream, size_t expected, bool* ok) {
    // One byte more than expected. Output that runs past the expected length then shows up as a
    // size mismatch against the original instead of being cut off silently.
    Bytes out(expected + 1);
    z_stream z{};
    // A negative window size selects zlib's raw deflate, with no zlib header or trailer, which
    // matches member data.
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&z, Z_FINISH);
    *ok = r == Z_STREAM_END && z.avail_in == 0;
    // The buffer is trimmed to what inflate produced, so a short or failed inflate compares
    // unequal.
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}
#endif

// The CRC-32 the records are checked against, taken from the test support rather than the
// encoder's own code.
uint32_t Crc(const Bytes& data) {
    return qvtest::Crc32(data);
}

// The outcome of one encoding. When PrepareMember already fails, data stays empty.
struct Encoded {
    qv::Result result;
    qv::EncodedMember member;
    Bytes data;  // what went into the sink
};

// PrepareMember and EncodeMemberData of one source, into memory.
Encoded Encode(const qv::MemberSource& source, const qv::EncodeOptions& options,
               const qv::ProgressFn& progress = {}) {
    // PrepareMember runs first and EncodeMemberData only if it succeeded. The tests read the
    // record after both steps.
    Encoded e;
    e.result = qv::PrepareMember(source, options, &e.member);
    // On a refusal here, no sink is made and data stays empty.
    if (!e.result.ok()) return e;
    qv::MemorySink sink;
    // The member filled by PrepareMember is handed on. Its record is the one the tests read after
    // this call.
    e.result = qv::EncodeMemberData(source, options, sink, progress, &e.member);
    // The sink's bytes are copied even when encoding failed. Tests that expect nothing written
    // check that this is empty.
    e.data = sink.bytes;
    return e;
}

// Gives each test a scratch directory and a counter for unique source file names.
class MemberEncoderTest : public ::testing::Test {
protected:
    // A source file of the given bytes, stored under storedName.
    qv::MemberSource Source(const Bytes& data, const std::string& storedName = "FILE.BIN") {
        // The counter makes every source a new file, so tests that build several sources, even
        // from the same bytes, never overwrite one another.
        const std::string path = dir_.file("src" + std::to_string(count_++) + ".bin");
        qvtest::WriteFile(path, data);
        qv::MemberSource s;
        s.sourcePath = path;
        s.storedName = storedName;
        // Only the archive attribute. The empty-file test expects exactly this value back as the
        // external attributes.
        s.attributes = os::kAttrArchive;
        // DOS date: year minus 1980 in bits 9 to 15, month in bits 5 to 8, day in bits 0 to 4. So
        // 2024-06-15 is (44 << 9) | (6 << 5) | 15 = 22735.
        s.dosDate = ((2024 - 1980) << 9) | (6 << 5) | 15;
        // DOS time: hour in bits 11 to 15, minute in bits 5 to 10, seconds halved in bits 0 to 4.
        // So 13:14:14 is (13 << 11) | (14 << 5) | 7 = 27079.
        s.dosTime = (13 << 11) | (14 << 5) | 7;
        return s;
    }
    // Options with only the level set. Password, long names and the other fields keep their
    // defaults.
    qv::EncodeOptions Level(int level) {
        qv::EncodeOptions o;
        o.level = level;
        return o;
    }
    ScratchDir dir_;
    int count_ = 0;
};

// ---- Records -------------------------------------------------------------------------------

TEST_F(MemberEncoderTest, EmptyFileIsStoredTextAtEveryLevel) {
    // Every level from 0 to 9 is covered, including 5 to 9, which refuse files with data. A file
    // with no bytes passes at all of them.
    for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE(level);
        const qv::MemberSource s = Source({});
        const Encoded e = Encode(s, Level(level));
        ASSERT_EQ(e.result, QV_OK);
        const qv::CentralRecord& r = e.member.record;
        // Stored, needing version 10, made by 20, whatever the level asked for.
        EXPECT_EQ(r.method, 0);
        EXPECT_EQ(r.versionNeeded, 10);
        EXPECT_EQ(r.versionMadeBy, 20);
        EXPECT_EQ(r.crc, 0u);
        EXPECT_EQ(r.compressedSize, 0u);
        EXPECT_EQ(r.uncompressedSize, 0u);
        // Bit 0 of the internal attributes marks text. A file with no bytes counts as text.
        EXPECT_EQ(r.internalAttributes & 1, 1);
        EXPECT_EQ(r.time, s.dosTime);
        EXPECT_EQ(r.date, s.dosDate);
        EXPECT_EQ(r.externalAttributes, os::kAttrArchive);
        EXPECT_TRUE(e.data.empty());
    }
}

TEST_F(MemberEncoderTest, MethodVersionAndFlagsByLevel) {
    // One row per level and size, with the method, version needed and general-purpose flags
    // expected in the record.
    struct Case {
        int level;
        size_t size;
        uint16_t method, versionNeeded, flags;
    };
    // Text of 5 bytes is stored (too small to deflate), of 6 bytes deflated when smaller.
    const Case cases[] = {
        {0, 4000, 0, 10, 0}, {1, 4000, 8, 20, 6}, {2, 4000, 8, 20, 4}, {3, 4000, 8, 20, 0},
        {4, 4000, 8, 20, 2}, {3, 5, 0, 10, 0},    {3, 6, 8, 20, 0},    {1, 5, 0, 10, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "level " << c.level << " size " << c.size);
        // Sizes 5 and 6 use a run of 'a'. The 6-byte run must deflate to fewer bytes, the 5-byte
        // run is stored. The other sizes use generated text.
        const Bytes data =
            c.size == 6 || c.size == 5 ? Bytes(c.size, 'a') : qvtest::TextBytes(c.size, 7);
        const Encoded e = Encode(Source(data), Level(c.level));
        ASSERT_EQ(e.result, QV_OK);
        const qv::CentralRecord& r = e.member.record;
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.versionNeeded, c.versionNeeded);
        // The level shows in flag bits 1 and 2: level 1 gives 6, level 2 gives 4, level 3 gives 0
        // and level 4 gives 2. The row for level 1 at 5 bytes shows that these bits stay even when
        // the member ends up stored.
        EXPECT_EQ(r.flags, c.flags);
        EXPECT_EQ(r.crc, Crc(data));
        EXPECT_EQ(r.uncompressedSize, data.size());
        EXPECT_EQ(r.compressedSize, e.data.size());
        // Stored data must be the input unchanged. Deflated data must be strictly smaller than the
        // input.
        if (c.method == 0)
            EXPECT_EQ(e.data, data);
        else
            EXPECT_LT(e.data.size(), data.size());
    }
}

TEST_F(MemberEncoderTest, LevelsWithoutEncoderRefuseDataAndWriteNothing) {
    // Levels 5 to 9 have no encoder for data. Whether the refusal comes from PrepareMember or from
    // EncodeMemberData, nothing may reach the sink.
    for (int level = 5; level <= 9; ++level) {
        SCOPED_TRACE(level);
        const Encoded e = Encode(Source(ToBytes("some data")), Level(level));
        EXPECT_EQ(e.result, QV_E_METHOD);
        EXPECT_TRUE(e.data.empty());
    }
    qv::EncodedMember m;
    // Levels outside 0 to 9 are refused already by PrepareMember, even for an empty source.
    EXPECT_EQ(qv::PrepareMember(Source({}), Level(10), &m), QV_E_METHOD);
    EXPECT_EQ(qv::PrepareMember(Source({}), Level(-1), &m), QV_E_METHOD);
}

TEST_F(MemberEncoderTest, TextBitFollowsEveryByte) {
    struct Case {
        const char* what;
        Bytes data;
        bool text;
    };
    // A NUL deep inside long text. The text bit must reflect bytes read well after the start, not
    // only the first reading.
    Bytes lateNul = qvtest::TextBytes(200000, 3);
    lateNul[150000] = 0;  // in the third chunk
    // Tab, CR, LF, form feed, vertical tab and the DOS end mark 0x1A keep the text bit. NUL, DEL,
    // bytes from 0x80 and backspace clear it.
    const Case cases[] = {
        {"plain", ToBytes("Hello\tworld\r\n\f\v"), true},
        {"DOS end mark", ToBytes("Hello world\r\n\x1A"), true},
        {"NUL", ToBytes(std::string("Hello\0world", 11)), false},
        {"DEL", ToBytes("Hello\x7Fworld"), false},
        {"high", ToBytes("Hello\x80world"), false},
        {"control 8", ToBytes("Hello\bworld"), false},
        {"long text", qvtest::TextBytes(200000, 3), true},
        {"NUL in a later chunk", lateNul, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both the stored path (level 0) and the deflating path (level 3) must classify the bytes
        // the same way.
        for (int level : {0, 3}) {
            const Encoded e = Encode(Source(c.data), Level(level));
            ASSERT_EQ(e.result, QV_OK);
            EXPECT_EQ(e.member.record.internalAttributes, c.text ? 1 : 0);
        }
    }
}

// ---- Member data ---------------------------------------------------------------------------

TEST_F(MemberEncoderTest, DeflatedDataIsTheEngineStreamAtTheLevelsChainLimit) {
    Bytes mixed = qvtest::TextBytes(150000, 11);
    const Bytes noise = qvtest::RandomBytes(30000, 12);
    // 30000 random bytes are placed at offset 70000 in 150000 bytes of text, giving 180000 bytes.
    // The stream turns incompressible in the middle and compressible again.
    mixed.insert(mixed.begin() + 70000, noise.begin(), noise.end());
    // Inputs range from 30 bytes, through the 97-byte edge of the engine flag and two sizes one
    // byte apart, up to the mixed data.
    const Bytes inputs[] = {ToBytes("abcabcabcabcabcabcabcabcabcabc"),  // fixed codes
                            qvtest::TextBytes(97, 4), qvtest::TextBytes(65520, 5),
                            qvtest::TextBytes(65521, 6), mixed};
    for (const Bytes& data : inputs) {
        for (int level = 1; level <= 4; ++level) {
            SCOPED_TRACE(::testing::Message() << "size " << data.size() << " level " << level);
            const Encoded e = Encode(Source(data), Level(level));
            ASSERT_EQ(e.result, QV_OK);
            ASSERT_EQ(e.member.record.method, 8);
            // The encoder's stream must equal the reference built in EngineStream, however the
            // encoder splits its reads into chunks.
            EXPECT_EQ(e.data, EngineStream(data, static_cast<uint16_t>(level)));
            EXPECT_EQ(e.member.record.crc, Crc(data));
#ifdef QV_HAVE_ZLIB
            // zlib checks the stream on its own: it must inflate to exactly the input.
            bool ok = false;
            EXPECT_EQ(Inflate(e.data, data.size(), &ok), data);
            EXPECT_TRUE(ok);
#endif
        }
    }
}

TEST_F(MemberEncoderTest, FallsBackToStoringWhenDeflateIsNotSmaller) {
    // Random bytes grow when deflated; a data set found here deflates to exactly its own
    // size, which is stored as well.
    Bytes equal;
    // The search tries seeds 0 to 3999. Each gives 6 to 125 random bytes, with the first seed %
    // size bytes set to 'x'. For example, seed 10 gives 16 bytes of which the first 10 are 'x'.
    // The search keeps the first data set whose level-3 stream has exactly its own length.
    for (uint32_t seed = 0; seed < 4000 && equal.empty(); ++seed) {
        const size_t size = 6 + seed % 120;
        Bytes data = qvtest::RandomBytes(size, seed);
        std::fill(data.begin(), data.begin() + static_cast<long>(seed % size), 'x');
        if (EngineStream(data, 3).size() == data.size()) equal = data;
    }
    // Without such data the equal-size case cannot be tested, so the test stops here.
    ASSERT_FALSE(equal.empty()) << "no data deflates to its own size";
    // 200000 random bytes span several reads. After the deflated attempt they must be read a
    // second time to be stored.
    const Bytes random = qvtest::RandomBytes(200000, 21);  // several chunks, read twice
    for (const Bytes* data : {static_cast<const Bytes*>(&equal), &random}) {
        for (int level : {1, 3}) {
            SCOPED_TRACE(::testing::Message() << "size " << data->size() << " level " << level);
            const Encoded e = Encode(Source(*data), Level(level));
            ASSERT_EQ(e.result, QV_OK);
            const qv::CentralRecord& r = e.member.record;
            EXPECT_EQ(r.method, 0);
            EXPECT_EQ(r.versionNeeded, 10);
            // Level 1 keeps flag value 6 after falling back to storing. Level 3 has no bits to
            // keep.
            EXPECT_EQ(r.flags, level == 1 ? 6 : 0);  // the level's bits stay
            EXPECT_EQ(r.compressedSize, data->size());
            // The CRC must match the data, although the bytes were read once for deflating and
            // again for storing.
            EXPECT_EQ(r.crc, Crc(*data));  // computed once, over the first reading
            EXPECT_EQ(e.data, *data);
        }
    }
}

TEST_F(MemberEncoderTest, FallbackThroughAFileSinkLeavesNothingBehind) {
    // The deflated attempt is longer than the stored data: the body file must be cut back.
    const Bytes data = qvtest::RandomBytes(100000, 5);
    const std::string bodyPath = dir_.file("body");
    // Six bytes already in the body file stand for earlier archive content that the fallback must
    // not touch.
    qvtest::WriteFile(bodyPath, ToBytes("prefix"));
    const qv::MemberSource s = Source(data);
    qv::EncodedMember m;
    ASSERT_EQ(qv::PrepareMember(s, Level(4), &m), QV_OK);
    {
        const os::FileHandle body =
            os::CreateFile(bodyPath, os::kGenericReadWrite, os::kShareNone, os::kOpenExisting, 0);
        ASSERT_NE(body, os::kInvalidHandle);
        // The handle is placed at the end, after the 6 prefix bytes, so the member starts there.
        ASSERT_EQ(os::SetFilePointer(body, 0, os::kFileEnd), 6u);
        qv::FileSink sink(body);
        EXPECT_EQ(qv::EncodeMemberData(s, Level(4), sink, {}, &m), QV_OK);
        // The sink counts only the member's bytes, not the 6 before it.
        EXPECT_EQ(sink.Size(), data.size());
        os::CloseHandle(body);
    }
    Bytes expected = ToBytes("prefix");
    expected.insert(expected.end(), data.begin(), data.end());
    // Only the prefix and the stored data remain. Nothing of the longer deflated attempt survives
    // past the end.
    EXPECT_EQ(qvtest::ReadFile(bodyPath), expected);
    EXPECT_EQ(m.record.method, 0);
}

TEST_F(MemberEncoderTest, AFileSinkThatCannotWriteFails) {
    const std::string bodyPath = dir_.file("read-only body");
    qvtest::WriteFile(bodyPath, ToBytes("x"));
    const os::FileHandle body =
        os::CreateFile(bodyPath, os::kGenericRead, os::kShareRead, os::kOpenExisting, 0);
    ASSERT_NE(body, os::kInvalidHandle);
    // The stored and the deflating path must both report the failed write as QV_E_WRITE.
    for (int level : {0, 3}) {
        SCOPED_TRACE(level);
        const qv::MemberSource s = Source(qvtest::TextBytes(1000, 1));
        qv::EncodedMember m;
        ASSERT_EQ(qv::PrepareMember(s, Level(level), &m), QV_OK);
        qv::FileSink sink(body);
        EXPECT_EQ(qv::EncodeMemberData(s, Level(level), sink, {}, &m), QV_E_WRITE);
    }
    os::CloseHandle(body);
    // The file keeps its single byte: neither attempt changed it.
    EXPECT_EQ(qvtest::ReadFile(bodyPath), ToBytes("x"));
}

TEST_F(MemberEncoderTest, PasswordAddsTheHeaderAndDecrypts) {
    const Bytes data = qvtest::TextBytes(80000, 9);
    for (int level : {0, 3}) {
        SCOPED_TRACE(level);
        const qv::MemberSource s = Source(data);
        const Encoded plain = Encode(s, Level(level));
        qv::EncodeOptions o = Level(level);
        // The header seed fixes the 12 header bytes that come before the data, so the output is
        // repeatable.
        o.password = "s3cret";
        o.headerSeed = 77;
        // The member's keys are its own: the exports' process-wide keys stay as they were.
        qv::cipher::ProcessKeys() = {1, 2, 3};
        const Encoded e = Encode(s, o);
        ASSERT_EQ(e.result, QV_OK);
        EXPECT_EQ(qv::cipher::ProcessKeys().key0, 1u);
        EXPECT_EQ(qv::cipher::ProcessKeys().key1, 2u);
        EXPECT_EQ(qv::cipher::ProcessKeys().key2, 3u);
        const qv::CentralRecord& r = e.member.record;
        // Encryption adds a 12-byte header to the compressed size. The level's method and size are
        // otherwise unchanged.
        EXPECT_EQ(r.compressedSize, plain.member.record.compressedSize + 12);
        // Bit 0 is added to the flags the unencrypted member had.
        EXPECT_EQ(r.flags, plain.member.record.flags | 1);
        EXPECT_EQ(r.crc, Crc(data));
        ASSERT_EQ(e.data.size(), r.compressedSize);

        Bytes decrypted = e.data;
        qv::cipher::CipherKeys keys;
        // The keys come from the password alone. Decrypting the whole output in one pass covers
        // the header and then the data.
        qv::cipher::InitKeys(keys, reinterpret_cast<const uint8_t*>("s3cret"), 6);
        qv::cipher::DecryptData(keys, decrypted.data(), decrypted.size());
        // The decrypted header ends with the CRC's two high bytes.
        EXPECT_EQ(decrypted[10], static_cast<uint8_t>(r.crc >> 16));  // the check bytes
        EXPECT_EQ(decrypted[11], static_cast<uint8_t>(r.crc >> 24));
        // After the header lies exactly what the unencrypted encoding gave at the same level.
        EXPECT_EQ(Bytes(decrypted.begin() + 12, decrypted.end()), plain.data);

        // The same inputs give the same bytes; another seed another header.
        EXPECT_EQ(Encode(s, o).data, e.data);
        o.headerSeed = 78;
        const Encoded other = Encode(s, o);
        EXPECT_NE(Bytes(other.data.begin(), other.data.begin() + 12),
                  Bytes(e.data.begin(), e.data.begin() + 12));
    }
}

TEST_F(MemberEncoderTest, EncryptedEmptyFileIsJustTheHeader) {
    qv::EncodeOptions o = Level(3);
    o.password = "pw";
    const Encoded e = Encode(Source({}), o);
    ASSERT_EQ(e.result, QV_OK);
    // Nothing but the 12-byte header: stored, with only the encryption bit among the flags.
    EXPECT_EQ(e.member.record.compressedSize, 12u);
    EXPECT_EQ(e.member.record.flags, 1);
    EXPECT_EQ(e.member.record.method, 0);
    EXPECT_EQ(e.data.size(), 12u);
}

TEST_F(MemberEncoderTest, EntriesWithoutData) {
    struct Case {
        const char* what;
        uint32_t attributes;
        std::string storedName, expectedName;
    };
    // A real directory with a space in its name, used as the source of both directory entries.
    const std::filesystem::path sub = dir_.path() / "Sub Dir";
    std::filesystem::create_directory(sub);
    const Case cases[] = {
        {"directory", os::kAttrDirectory, "a\\Sub Dir", "A/SUB DIR/"},
        {"directory with slash", os::kAttrDirectory, "a/Sub Dir/", "A/SUB DIR/"},
        {"volume label", os::kAttrVolume, "Backup", "BACKUP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qv::MemberSource s;
        // A volume label has no file behind it, so its source path is empty.
        s.sourcePath = c.attributes == os::kAttrVolume ? "" : sub.string();
        s.storedName = c.storedName;
        s.attributes = c.attributes;
        qv::EncodeOptions o = Level(3);
        // Entries without data stay unencrypted: bit 0 stays clear although a password is set.
        o.password = "pw";  // no data, so nothing to encrypt
        const Encoded e = Encode(s, o);
        ASSERT_EQ(e.result, QV_OK);
        const qv::CentralRecord& r = e.member.record;
        // Backslashes become slashes, the name is upper-cased, and a directory ends with a single
        // slash whether or not the stored name had one.
        EXPECT_EQ(e.member.name, c.expectedName);
        EXPECT_EQ(r.nameLength, c.expectedName.size());
        EXPECT_EQ(r.method, 0);
        // These entries need version 11, where a stored file needs 10.
        EXPECT_EQ(r.versionNeeded, 11);
        EXPECT_EQ(r.flags & 1, 0);
        EXPECT_EQ(r.crc, 0u);
        EXPECT_EQ(r.compressedSize, 0u);
        EXPECT_EQ(r.uncompressedSize, 0u);
        // The external attributes are just the entry's attribute, with no archive bit added.
        EXPECT_EQ(r.externalAttributes, c.attributes);
        EXPECT_TRUE(e.data.empty());
    }
}

// ---- Names and the private extra field -----------------------------------------------------

TEST_F(MemberEncoderTest, NamesAndLongNameBlocks) {
    // Files spelled on disk in small letters ("readme.txt") or with spaces ("Long File Name.txt").
    std::filesystem::create_directory(dir_.path() / "sub");
    qvtest::WriteFile(dir_.file("sub/readme.txt"), ToBytes("read me"));
    qvtest::WriteFile(dir_.file("sub/Long File Name.txt"), ToBytes("long"));
    const std::string readme = (dir_.path() / "sub" / "readme.txt").string();
    const std::string longFile = (dir_.path() / "sub" / "Long File Name.txt").string();
    // A system with 8.3 aliases (Windows) reports one for the long name; one without (POSIX)
    // reports none, and there the long name is its own short form.
    os::FindData found;
    const os::FindHandle search = os::FindFirstFile(longFile, &found);
    ASSERT_NE(search, os::kInvalidFind);
    os::FindClose(search);
    // Empty where the system reports no 8.3 alias. The long-name case below then expects the long
    // name itself with no block.
    const std::string alias = found.shortName;
    struct Case {
        const char* what;
        const std::string* source;
        bool longNames, asIs;
        // The stored name in ANSI, empty when the file list gave none.
        std::string storedName, expectedName, longName;  // longName empty: no block
        // The name in ANSI when the file list gives it; a name code page 437 cannot hold is
        // stored in UTF-8 with flag bit 11.
        std::string storedNameAnsi = {};
    };
    // Without long names, names are upper-cased. With long names, the on-disk short form is
    // stored, and a block holds the given spelling only where it differs. "As is" stores the given
    // spelling with slashes and no block. A name code page 437 cannot hold is stored from its ANSI
    // form in UTF-8, with no block.
    const Case cases[] = {
        {"capitals without long names", &readme, false, false, "sub\\readme.txt", "SUB/README.TXT",
         ""},
        {"own short form", &readme, true, false, "sub\\readme.txt", "sub/readme.txt", ""},
        // On disk the entries are spelled in small letters: that spelling is the short form.
        {"short form differs", &readme, true, false, "Sub/ReadMe.txt", "sub/readme.txt",
         "Sub/ReadMe.txt"},
        {"one component kept", &readme, true, false, "ReadMe.TXT", "readme.txt", "ReadMe.TXT"},
        {"as is", &readme, true, true, "Sub\\ReadMe.txt", "Sub/ReadMe.txt", ""},
        {"long name", &longFile, true, false, "sub/Long File Name.txt",
         alias.empty() ? "sub/Long File Name.txt" : "sub/" + alias,
         alias.empty() ? "" : "sub/Long File Name.txt"},
        // The long-name block holds code page 437 only: such a name is stored whole, in UTF-8,
        // although its short form differs.
        {"long name code page 437 lacks", &readme, true, false, "Sub/ReadMe_.txt",
         "Sub/ReadMe\xCE\xBB.txt", "", "Sub\\ReadMe\xCE\xBB.txt"},
        {"as is, code page 437 lacks", &readme, true, true, "Sub/ReadMe_.txt",
         "Sub/ReadMe\xCE\xBB.txt", "", "Sub/ReadMe\xCE\xBB.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qv::MemberSource s;
        s.sourcePath = *c.source;
        s.storedName = c.storedName;
        s.storedNameAnsi = c.storedNameAnsi;
        qv::EncodeOptions o = Level(0);
        o.longNames = c.longNames;
        o.longNamesAsIs = c.asIs;
        qv::EncodedMember m;
        ASSERT_EQ(qv::PrepareMember(s, o, &m), QV_OK);
        EXPECT_EQ(m.name, c.expectedName);
        // Flag bit 11 (0x0800) is set exactly in the cases that give an ANSI name.
        EXPECT_EQ((m.record.flags & 0x0800) != 0, !c.storedNameAnsi.empty());
        EXPECT_EQ(m.record.nameLength, m.name.size());
        EXPECT_EQ(m.record.extraLength, m.extra.size());
        // An empty longName in a row means the extra field must be empty.
        if (c.longName.empty()) {
            EXPECT_TRUE(m.extra.empty());
        } else {
            // The extra field must be exactly one long-name block, and FindLongName must read the
            // same name back from it.
            EXPECT_EQ(m.extra, *qv::MakeLongNameBlock(c.longName));
            EXPECT_EQ(qv::FindLongName(m.extra), std::optional<std::string_view>(c.longName));
        }
    }
}

TEST_F(MemberEncoderTest, ShortPathFormKeepsTheStoredNamesComponents) {
    std::filesystem::create_directories(dir_.path() / "Outer" / "inner");
    qvtest::WriteFile(dir_.file("Outer/inner/File.txt"), ToBytes("x"));
    const std::string root = dir_.path().string();
    // The scratch directory's name is long: where the system keeps 8.3 aliases, its alias
    // stands for it.
    os::FindData found;
    const os::FindHandle search = os::FindFirstFile(root, &found);
    ASSERT_NE(search, os::kInvalidFind);
    os::FindClose(search);
    // The scratch directory as it appears in a short path: its alias where the system keeps one,
    // otherwise its own name.
    const std::string last = found.shortName.empty() ? found.name : found.shortName;
    struct Case {
        std::string sourcePath, storedName, expected;
    };
    // The stored name sets how many trailing components of the source path are returned, each in
    // its on-disk spelling. "a/b" with a source spelled "outer\INNER\file.TXT" gives
    // "inner/File.txt". Doubled separators collapse. Four components reach the scratch directory
    // itself. A trailing slash on a directory path leaves none in the result.
    const Case cases[] = {
        {root + "/Outer/inner/File.txt", "file.txt", "File.txt"},
        {root + "\\outer\\INNER\\file.TXT", "a/b", "inner/File.txt"},
        {root + "//Outer///inner/File.txt", "a\\b\\c", "Outer/inner/File.txt"},
        {root + "/Outer/inner/File.txt", "a/b/c/d", last + "/Outer/inner/File.txt"},
        {root + "/Outer/inner/", "x/y", "Outer/inner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sourcePath + " as " + c.storedName);
        std::string shortForm;
        ASSERT_EQ(qv::ShortPathForm(c.sourcePath, c.storedName, &shortForm), QV_OK);
        EXPECT_EQ(shortForm, c.expected);
    }
}

TEST_F(MemberEncoderTest, ShortPathFormFailsForAMissingComponent) {
    std::string shortForm;
    // A missing directory in the path gives QV_E_PATH.
    EXPECT_EQ(qv::ShortPathForm(dir_.file("missing/file.txt"), "missing/file.txt", &shortForm),
              QV_E_PATH);
    qv::MemberSource s;
    s.sourcePath = dir_.file("nothing.txt");
    s.storedName = "Nothing.txt";
    qv::EncodeOptions o = Level(0);
    o.longNames = true;
    qv::EncodedMember m;
    // With long names on, PrepareMember needs the short form and fails the same way for a source
    // that does not exist.
    EXPECT_EQ(qv::PrepareMember(s, o, &m), QV_E_PATH);
}

TEST_F(MemberEncoderTest, VersionBlockComesFirst) {
    const qv::MemberSource text = Source(ToBytes("no version here"), "Note.txt");
    // A generated executable whose version resource carries these two numbers.
    const qv::MemberSource image =
        Source(qvtest::MakePeImage(false, 0x00010002, 0x00030004), "Tool.exe");
    qv::MemberSource euroImage = image;
    // This source's file name cannot be written in the OEM code page, yet its version block is
    // still read from it.
    euroImage.sourcePath = dir_.file("Tool\xE2\x82\xAC.exe");  // a euro sign, not in CP437
    qvtest::WriteFile(euroImage.sourcePath, qvtest::MakePeImage(true, 0x00050006, 0x00070008));
    struct Case {
        const char* what;
        const qv::MemberSource* source;
        std::string storedName;
        qv::FileVersion version;
        bool longNameBlock;
    };
    // The version block is always first, with zeros when the file has no version resource. The
    // long-name block follows only when requested. The name outside the OEM code page gets neither
    // its long name nor a failure.
    const Case cases[] = {
        {"no version information", &text, "Note.txt", {0, 0}, false},
        {"version resource", &image, "Tool.exe", {0x00010002, 0x00030004}, false},
        {"with a long name", &image, "Long Tool.exe", {0x00010002, 0x00030004}, true},
        {"zeros and a long name", &text, "Long Note.txt", {0, 0}, true},
        {"name outside the OEM code page",
         &euroImage,
         "TOOL_.EXE",
         {0x00050006, 0x00070008},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qv::MemberSource s = *c.source;
        s.storedName = c.storedName;
        qv::EncodeOptions o = Level(3);
        o.versionInfo = true;
        o.longNames = c.longNameBlock;  // the sources' own names differ from the stored ones
        qv::EncodedMember m;
        ASSERT_EQ(qv::PrepareMember(s, o, &m), QV_OK);
        // Expected extra field: the version block, then any long-name block for the stored
        // spelling.
        std::string expected = qv::MakeVersionBlock(c.version);
        if (c.longNameBlock) expected += *qv::MakeLongNameBlock(c.storedName);
        EXPECT_EQ(m.extra, expected);
        EXPECT_EQ(m.record.extraLength, expected.size());
    }
}

// ---- Progress, cancel and changing sources ---------------------------------------------------

TEST_F(MemberEncoderTest, ProgressReportsAndCancels) {
    const Bytes data = qvtest::TextBytes(200000, 2);
    const qv::MemberSource s = Source(data);
    std::vector<uint64_t> seen;
    // Every report must give the source size as the total. The callback records how far encoding
    // has got.
    const Encoded done = Encode(s, Level(3), [&](uint64_t d, uint64_t total) {
        EXPECT_EQ(total, data.size());
        seen.push_back(d);
        return true;
    });
    ASSERT_EQ(done.result, QV_OK);
    ASSERT_GE(seen.size(), 2u);
    // Reports run from 0 to the full size and never go backwards.
    EXPECT_EQ(seen.front(), 0u);
    EXPECT_EQ(seen.back(), data.size());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

    for (int calls : {1, 2, 5}) {
        SCOPED_TRACE(calls);
        int n = 0;
        // The callback allows calls - 1 reports, then returns false. With calls = 1 the first
        // report cancels, with 5 the fifth. Each case must end in QV_E_CANCELLED, so a 200000-byte
        // source must get at least five reports.
        const Encoded e = Encode(s, Level(3), [&](uint64_t, uint64_t) { return ++n < calls; });
        EXPECT_EQ(e.result, QV_E_CANCELLED);
    }
}

TEST_F(MemberEncoderTest, SourceChangingWhileRead) {
    const Bytes data = qvtest::TextBytes(200000, 8);
    const qv::MemberSource s = Source(data);
    // Shrinking: the source ends before the size measured at open. (Where the open source
    // is protected from writers, as on Windows, it cannot shrink and is encoded whole.)
    bool cut = false;
    const Encoded shrunk = Encode(s, Level(3), [&](uint64_t done, uint64_t) {
        std::error_code error;
        // After the first real progress, the source is cut to 1000 bytes once. `cut` records
        // whether the system allowed it.
        if (done != 0 && !cut) {
            std::filesystem::resize_file(s.sourcePath, 1000, error);
            cut = !error;
        }
        return true;
    });
    // A source that ended early gives QV_E_EOF. If it could not be cut, it is encoded whole.
    EXPECT_EQ(shrunk.result, cut ? QV_E_EOF : QV_OK);

    // Growing: only the bytes there at open are encoded.
    qvtest::WriteFile(s.sourcePath, data);
    const Encoded grown = Encode(s, Level(0), [&](uint64_t done, uint64_t) {
        // Each report before the end appends more bytes to the source while it is being read.
        if (done != 0 && done < data.size()) {
            std::ofstream(s.sourcePath, std::ios::app | std::ios::binary) << "more bytes";
        }
        return true;
    });
    ASSERT_EQ(grown.result, QV_OK);
    // Size, CRC and data cover exactly the 200000 bytes present at open. Nothing appended later is
    // taken.
    EXPECT_EQ(grown.member.record.uncompressedSize, data.size());
    EXPECT_EQ(grown.member.record.crc, Crc(data));
    EXPECT_EQ(grown.data, data);
}

// A sink that keeps only a count and a CRC, for members too large to hold.
class CountingSink final : public qv::MemberSink {
public:
    // Folds each piece into a running CRC that starts at all ones, so the finished value is its
    // complement. It also adds the piece to the count.
    qv::Result Append(const void* data, uint32_t size) override {
        crc = qv::crc32::Crc32Update(crc, static_cast<const uint8_t*>(data), size);
        size_ += size;
        return QV_OK;
    }
    uint64_t Size() const override { return size_; }
    // Cutting back only succeeds to the current size, so any real truncation through this sink
    // fails.
    qv::Result Truncate(uint64_t size) override { return size == size_ ? QV_OK : QV_E_FILE; }
    // Reading or rewriting earlier bytes always fails. An encoding that passes through this sink
    // writes strictly forward.
    qv::Result ReadAt(uint64_t, void*, uint32_t) override { return QV_E_FILE; }
    qv::Result WriteAt(uint64_t, const void*, uint32_t) override { return QV_E_FILE; }
    uint32_t crc = 0xFFFFFFFFu;

private:
    uint64_t size_ = 0;
};

TEST_F(MemberEncoderTest, FilesOfTwoGigabytesAndMore) {
    // Sparse files: zeros that take no room on disk.
    const std::string big = dir_.file("big.bin");
    // 2^31 bytes, the first size a signed 32-bit count cannot hold. Five more bytes make the size
    // odd.
    const uint64_t twoGiB = uint64_t{1} << 31;
    { std::ofstream(big, std::ios::binary) << ""; }
    // Extending an empty file makes it sparse: zeros that take no room on disk.
    std::filesystem::resize_file(big, twoGiB + 5);
    qv::MemberSource s;
    s.sourcePath = big;
    s.storedName = "BIG.BIN";
    qv::EncodedMember m;
    ASSERT_EQ(qv::PrepareMember(s, Level(0), &m), QV_OK);
    CountingSink sink;
    ASSERT_EQ(qv::EncodeMemberData(s, Level(0), sink, {}, &m), QV_OK);
    EXPECT_EQ(m.record.uncompressedSize, twoGiB + 5);
    EXPECT_EQ(m.record.compressedSize, twoGiB + 5);
    EXPECT_EQ(sink.Size(), twoGiB + 5);
    // The record's CRC equals the complement of the sink's running value over the same bytes.
    EXPECT_EQ(m.record.crc, ~sink.crc);
    // Zeros are NUL bytes, so the member is not marked as text.
    EXPECT_EQ(m.record.internalAttributes, 0);

    // Without Zip64 records (the members of a set), sizes the 32-bit fields cannot hold are
    // refused before anything is written.
    struct Case {
        uint64_t size;
        const char* password;
    };
    // 2^32 and 0xFFFFFFFF itself are refused. 0xFFFFFFF3 with a password adds the 12-byte header
    // and reaches 0xFFFFFFFF, so it is refused as well.
    const Case tooLarge[] = {{uint64_t{1} << 32, ""}, {0xFFFFFFFFull, ""}, {0xFFFFFFF3ull, "pw"}};
    for (const Case& c : tooLarge) {
        SCOPED_TRACE(c.size);
        std::filesystem::resize_file(big, c.size);
        qv::EncodeOptions o = Level(3);
        o.password = c.password;
        o.zip64 = false;
        // PrepareMember still succeeds. The refusal comes from EncodeMemberData, before the first
        // append.
        ASSERT_EQ(qv::PrepareMember(s, o, &m), QV_OK);
        CountingSink none;
        EXPECT_EQ(qv::EncodeMemberData(s, o, none, {}, &m), QV_E_TOO_LONG);
        EXPECT_EQ(none.Size(), 0u);
    }
}

// ---- Whole members in an archive --------------------------------------------------------------

// A staged archive filled as the single-threaded writer fills it: each member taken from a
// queue without workers, encoded straight into the archive.
struct ArchiveFiles {
    // The archive is staged under the OEM form of bodyPath. `created` records whether that worked,
    // so tests can assert it.
    explicit ArchiveFiles(const ScratchDir& dir) : bodyPath(dir.file("body.zip")) {
        created = staged.Create(os::AnsiToOem(bodyPath)).ok();
    }
    qv::Result Add(const qv::MemberSource& source, const qv::EncodeOptions& options,
                   qv::EncodedMember* member) {
        // A queue made with 0, as in the single-threaded writer. The member submitted is taken
        // back at once and placed into the staged archive.
        qv::EncodeQueue queue(0);
        queue.Submit(source, options, 0);
        return queue.TakeAndPlace(staged, {}, {}, member);
    }
    // Ends the archive and gives it its name: a complete archive at bodyPath.
    void Finish() {
        // Ends the archive with an empty comment, then commits it under the path it was created
        // with.
        ASSERT_EQ(staged.Finish(""), QV_OK);
        ASSERT_EQ(staged.CommitAs(os::AnsiToOem(bodyPath)), QV_OK);
    }
    std::string bodyPath;
    qv::StagedArchive staged;
    bool created = false;
};

TEST_F(MemberEncoderTest, EncodedInPlaceHeaderDataAndRecord) {
    const Bytes text = qvtest::TextBytes(120000, 1);
    const Bytes noise = qvtest::RandomBytes(5000, 2);
    std::filesystem::create_directory(dir_.path() / "docs");
    struct Add {
        qv::MemberSource source;
        const char* password;
    };
    qv::MemberSource folder;
    folder.sourcePath = (dir_.path() / "docs").string();
    folder.storedName = "docs";
    folder.attributes = os::kAttrDirectory;
    // Deflated text, stored noise, an empty file, a directory with a password (left unencrypted),
    // and encrypted text whose content equals the first member's.
    std::vector<Add> adds = {{Source(text, "docs\\Text.txt"), ""},
                             {Source(noise, "docs\\noise.bin"), ""},
                             {Source({}, "empty.txt"), ""},
                             {folder, "secret"},
                             {Source(text, "Secret.txt"), "secret"}};
    ArchiveFiles files(dir_);
    ASSERT_TRUE(files.created);
    std::vector<qv::EncodedMember> members;
    for (const Add& a : adds) {
        qv::EncodeOptions o = Level(3);
        o.password = a.password;
        // A fixed seed makes every run write the same encryption headers.
        o.headerSeed = 5;
        qv::EncodedMember m;
        ASSERT_EQ(files.Add(a.source, o, &m), QV_OK);
        members.push_back(m);
    }
    files.Finish();

    // Each local header carries the final values of its central record.
    const Bytes zip = qvtest::ReadFile(files.bodyPath);
    // Members must lie back to back from offset 0. Each local header starts where the previous
    // member's header, name, extra field and data end.
    uint32_t next = 0;
    for (const qv::EncodedMember& m : members) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(m.record.localHeaderOffset, next);
        // The 30-byte fixed header must lie inside the file before it is decoded.
        ASSERT_LE(m.record.localHeaderOffset + 30u, zip.size());
        const qv::LocalHeader h = qv::DecodeLocalHeader(zip.data() + m.record.localHeaderOffset);
        EXPECT_EQ(h.signature, 0x04034B50u);
        EXPECT_EQ(h.versionNeeded, m.record.versionNeeded);
        EXPECT_EQ(h.flags, m.record.flags);
        EXPECT_EQ(h.method, m.record.method);
        EXPECT_EQ(h.crc, m.record.crc);
        EXPECT_EQ(h.compressedSize, m.record.compressedSize);
        EXPECT_EQ(h.uncompressedSize, m.record.uncompressedSize);
        EXPECT_EQ(h.nameLength, m.name.size());
        next = m.record.localHeaderOffset + 30 + h.nameLength + h.extraLength + h.compressedSize;
    }
    // Stored names are upper-cased with slashes. The random noise is stored because deflating it
    // is not smaller.
    EXPECT_EQ(members[0].name, "DOCS/TEXT.TXT");
    EXPECT_EQ(members[0].record.method, 8);
    EXPECT_EQ(members[1].record.method, 0);  // noise: stored
    EXPECT_EQ(members[3].name, "DOCS/");

    const std::string zipPath = files.bodyPath;
    // Each installed ZIP tool tests the archive with the password. Tools that are missing are
    // skipped.
    if (qvtest::HaveTool("unzip")) {
        std::string out;
        EXPECT_EQ(qvtest::RunCommand("unzip -t -P secret '" + zipPath + "'", &out), 0) << out;
    }
    if (qvtest::HaveTool("python3")) {
        // The script checks every CRC, that DOCS/ is a directory and that the encrypted copy
        // decrypts to the text. It prints the entry count, which must be 5.
        const std::string script =
            "import sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "z.setpassword(b'secret')\n"
            "assert z.testzip() is None\n"
            "assert z.getinfo('DOCS/').is_dir()\n"
            "assert z.read('SECRET.TXT') == z.read('DOCS/TEXT.TXT')\n"
            "print(len(z.infolist()))\n";
        qvtest::WriteFile(dir_.file("check.py"), script);
        std::string out;
        EXPECT_EQ(
            qvtest::RunCommand("python3 '" + dir_.file("check.py") + "' '" + zipPath + "'", &out),
            0)
            << out;
        EXPECT_EQ(out, "5\n");
    }
    if (qvtest::HaveTool("7z")) {
        std::string out;
        EXPECT_EQ(qvtest::RunCommand("7z t -psecret '" + zipPath + "'", &out), 0) << out;
    }
    if (qvtest::HaveTool("bsdtar")) {
        std::string out;
        EXPECT_EQ(qvtest::RunCommand("bsdtar -tf '" + zipPath + "'", &out), 0) << out;
        EXPECT_NE(out.find("DOCS/\n"), std::string::npos) << out;
    }
}

// A member that cannot be encoded at all is refused before anything of it is written: the
// archive comes out as if it had never been tried.
TEST_F(MemberEncoderTest, RefusedMemberLeavesTheArchiveAsItWas) {
    qv::MemberSource missing = Source({});
    missing.sourcePath = dir_.file("not there");
    struct Case {
        const char* what;
        qv::MemberSource source;
        int level;
        qv::Result expected;
    };
    const Case cases[] = {
        {"level 6 with data", Source(ToBytes("some data")), 6, QV_E_METHOD},
        {"level 11", Source(ToBytes("some data")), 11, QV_E_METHOD},
        {"missing source", missing, 3, QV_E_FILE},
    };
    // Builds one archive from a first member and an empty level-6 member, with or without the
    // refused members tried in between.
    auto build = [&](bool withRefused) {
        ScratchDir dir;
        ArchiveFiles files(dir);
        EXPECT_TRUE(files.created);
        qv::EncodedMember m;
        EXPECT_EQ(files.Add(Source(ToBytes("first")), Level(0), &m), QV_OK);
        if (withRefused) {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.what);
                EXPECT_EQ(files.Add(c.source, Level(c.level), &m), c.expected);
                // After each refusal the staged archive still holds only the first member.
                EXPECT_EQ(files.staged.memberCount(), 1u);
            }
        }
        // Level 6 without data is fine.
        EXPECT_EQ(files.Add(Source({}), Level(6), &m), QV_OK);
        EXPECT_EQ(m.record.method, 0);
        EXPECT_EQ(m.record.versionNeeded, 10);
        files.Finish();
        return qvtest::ReadFile(files.bodyPath);
    };
    // Byte equality shows that the refused attempts left no trace in the archive.
    EXPECT_TRUE(build(true) == build(false));
}

TEST_F(MemberEncoderTest, EveryFailedWriteSeekOrCutFailsTheMember) {
    // Members that take every path through the files: deflated and encrypted (the header
    // and the data revisited), and deflated then stored again (the body cut back).
    struct Case {
        const char* what;
        qv::MemberSource source;
        const char* password;
    };
    const Case cases[] = {
        {"deflated, encrypted", Source(qvtest::TextBytes(150000, 4), "a.txt"), "pw"},
        {"fallback to storing", Source(qvtest::RandomBytes(70000, 4), "b.bin"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qv::EncodeOptions o = Level(3);
        o.password = c.password;
        // Zip64 records are left out in these cases.
        o.zip64 = false;
        // A run with no injected fault counts the system calls that one member makes.
        uint32_t points = 0;
        {
            ArchiveFiles files(dir_);
            ASSERT_TRUE(files.created);
            qv::EncodedMember m;
            os::InjectFault(0);
            ASSERT_EQ(files.Add(c.source, o, &m), QV_OK);
            points = os::FaultPointsPassed();
        }
        // More than five calls, so both paths are really walked.
        ASSERT_GT(points, 5u);
        // Fails each counted call in turn on a fresh archive. Injection is switched off again
        // before the next step.
        for (uint32_t n = 1; n <= points; ++n) {
            SCOPED_TRACE(n);
            ArchiveFiles files(dir_);
            ASSERT_TRUE(files.created);
            qv::EncodedMember m;
            os::InjectFault(n);
            const qv::Result r = files.Add(c.source, o, &m);
            os::InjectFault(0);
            // Every injected fault must surface as a write or file error. None may be swallowed or
            // reported as success.
            EXPECT_TRUE(r == QV_E_WRITE || r == QV_E_FILE) << r.code;
        }
    }
}

}  // namespace
