// qvarc list [-c] [-l] [-v] ARCHIVE : one line per member (sizes, ratio, method, date and
// time, CRC-32, name), then the totals and the archive comment; -c adds each member's comment,
// -l reports effective (long) names, -v every field of each member's directory record; -q
// leaves out the member lines. Names or comments that had to be cut make the exit status 1,
// and so does an archive without a usable central directory, listed from its local headers.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"

namespace qvarc {
namespace {

std::string MethodText(const DirectoryRecord& r) {
    static const char* const kNames[] = {"Stored",  "Shrunk",  "Reduce1", "Reduce2", "Reduce3",
                                         "Reduce4", "Implode", "Token",   nullptr,   "Defl64"};
    if (r.method == 8) {
        // Bits 1 and 2 of the flags carry the deflate option.
        static const char kOption[] = {'N', 'X', 'F', 'S'};
        return std::string("Defl:") + kOption[(r.flags >> 1) & 3];
    }
    if (r.method < sizeof kNames / sizeof kNames[0]) return kNames[r.method];
    switch (r.method) {
        case 12:
            return "BZip2";
        case 14:
            return "LZMA";
        case 93:
            return "Zstd";
        case 95:
            return "XZ";
        case 98:
            return "PPMd";
        case 99:
            return "AES";
        default: {
            char buf[16];
            std::snprintf(buf, sizeof buf, "Unk:%03u", r.method);
            return buf;
        }
    }
}

// Space saved, in percent, as unzip rounds it.
int Ratio(uint64_t uncompressed, uint64_t compressed) {
    if (uncompressed == 0) return 0;
    const double saved = 100.0 *
                         (static_cast<double>(uncompressed) - static_cast<double>(compressed)) /
                         static_cast<double>(uncompressed);
    return static_cast<int>(saved < 0 ? saved - 0.5 : saved + 0.5);
}

std::string DateTime(uint16_t date, uint16_t time) {
    // DOS date: year - 1980, month, day; DOS time: hour, minute, seconds / 2.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", (date >> 9) + 1980u,
                  (date >> 5) & 15u, date & 31u, time >> 11, (time >> 5) & 63u, (time & 31u) * 2);
    return buf;
}

// A member's sizes and local header offset: the record's fields, or the real values where
// the member keeps them in its Zip64 field.
struct Sizes64 {
    uint64_t size = 0, packed = 0, offset = 0;
};

// Every field of a directory record, one per line below the member's name.
void PrintRecord(const DirectoryRecord& r, const Sizes64& s, const char* name) {
    static const char* const kHosts[] = {
        "MS-DOS",    "Amiga",         "OpenVMS", "Unix",         "VM/CMS", "Atari ST", "OS/2 HPFS",
        "Macintosh", "Z-System",      "CP/M",    "Windows NTFS", "MVS",    "VSE",      "Acorn RISC",
        "VFAT",      "alternate MVS", "BeOS",    "Tandem",       "OS/400", "OS X"};
    const unsigned host = r.versionMadeBy >> 8;
    std::printf("%s\n", name);
    std::printf("  version made by     %u.%u, %s\n", (r.versionMadeBy & 0xFF) / 10,
                (r.versionMadeBy & 0xFF) % 10,
                host < sizeof kHosts / sizeof kHosts[0] ? kHosts[host] : "unknown system");
    std::printf("  version needed      %u.%u\n", r.versionNeeded / 10, r.versionNeeded % 10);
    std::printf("  flags               0x%04x%s%s%s\n", r.flags, r.flags & 1 ? " encrypted" : "",
                r.flags & 8 ? " data-descriptor" : "", r.flags & 0x800 ? " UTF-8" : "");
    std::printf("  method              %u (%s)\n", r.method, MethodText(r).c_str());
    std::printf("  date and time       %s\n", DateTime(r.date, r.time).c_str());
    std::printf("  CRC-32              %08" PRIx32 "\n", r.crc32);
    std::printf("  compressed size     %" PRIu64 "\n", s.packed);
    std::printf("  uncompressed size   %" PRIu64 "\n", s.size);
    std::printf("  name, extra, comment lengths  %u, %u, %u\n", r.nameLength, r.extraLength,
                r.commentLength);
    std::printf("  disk                %u\n", r.diskStart);
    std::printf("  internal attributes 0x%04x\n", r.internalAttributes);
    std::printf("  external attributes 0x%08" PRIx32 "\n", r.externalAttributes);
    std::printf("  local header at     %" PRIu64 "\n", s.offset);
}

// The mode as ls and zipinfo show it: from the Unix mode of members made on Unix, else from
// the DOS attributes (a folder, read-only or not).
std::string ModeText(ArchiveHandle h, const DirectoryRecord& r, const char* name) {
    // The record shows attributes only for members made on MS-DOS; the library tells the
    // whole field of the member just found.
    uint32_t attributes = r.externalAttributes;
    uint16_t madeBy = r.versionMadeBy;
    if (Qv4ZipFoundAttributes(h, &attributes, &madeBy) != QV_OK) attributes = r.externalAttributes;
    const unsigned host = madeBy >> 8;
    uint32_t mode = (host == 3 || host == 19) ? attributes >> 16 : 0;
    if (mode == 0) {
        const size_t length = std::strlen(name);
        const bool folder = (attributes & 0x10) ||
                            (length > 0 && (name[length - 1] == '/' || name[length - 1] == '\\'));
        mode = (folder ? 0040755u : 0100644u) & ((attributes & 1) ? ~0222u : ~0u);
    }
    std::string text(10, '-');
    switch (mode & 0170000) {
        case 0040000: text[0] = 'd'; break;
        case 0120000: text[0] = 'l'; break;
        case 0010000: text[0] = 'p'; break;
        case 0140000: text[0] = 's'; break;
        case 0020000: text[0] = 'c'; break;
        case 0060000: text[0] = 'b'; break;
        default: break;
    }
    static const char kLetters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        if (mode & (0400u >> i)) text[1 + i] = kLetters[i];
    if (mode & 04000) text[3] = (mode & 0100) ? 's' : 'S';
    if (mode & 02000) text[6] = (mode & 0010) ? 's' : 'S';
    if (mode & 01000) text[9] = (mode & 0001) ? 't' : 'T';
    return text;
}

const char* HostText(const DirectoryRecord& r) {
    switch (r.versionMadeBy >> 8) {
        case 0: return "fat";
        case 3: return "unx";
        case 10: return "ntf";
        case 14: return "vft";
        case 19: return "osx";
        default: return "oth";
    }
}

}  // namespace

int RunList(int argc, char** argv) {
    bool memberComments = false, longNames = false, records = false, optionsEnded = false;
    // Unix habits: -l is the long form with the mode, as zipinfo and ls show it; the
    // effective (long) names are --long-names.
    bool longForm = false;
    const char* archive = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
            if (const int taken = CodePageOption(argc, argv, &i); taken >= 100)
                return taken - 100;
            else if (taken == 1)
                continue;
            if (std::strcmp(arg, "-c") == 0)
                memberComments = true;
            else if (std::strcmp(arg, "-l") == 0 && UnixHabits())
                longForm = true;
            else if (std::strcmp(arg, "-l") == 0 || std::strcmp(arg, "--long-names") == 0)
                longNames = true;
            else if (std::strcmp(arg, "-v") == 0)
                records = true;
            else if (std::strcmp(arg, "--") == 0)
                optionsEnded = true;
            else
                return RefuseOption(argv[0], arg);
        } else if (archive) {
            return RefuseUsage(argv[0], "name one archive");
        } else {
            archive = arg;
        }
    }
    if (!archive) return RefuseUsage(argv[0], "name the archive");
    const bool quiet = Quiet();

    ArchiveHandle h = QV_NO_HANDLE;
    // An archive without a usable directory (cut short) is listed from its local headers.
    ResultCode r = Qv4ZipOpen(
        archive, QV_OPEN_READ | QV_OPEN_SALVAGE | (longNames ? QV_OPEN_LONGNAMES : 0), &h);
    const bool salvaged = r == QV_W_SKIPPED;
    if (salvaged) ReportSalvage(archive);
    if (r != QV_OK && !salvaged) return ReportOpenFailure(archive, r);

    std::printf("Archive:  %s\n", archive);
    if (!quiet && !records && longForm) {
        std::printf("Mode        Made      Length  Method        Date & Time      Name\n");
        std::printf("----------  ----  ----------  ------  -------------------  ----\n");
    } else if (!quiet && !records) {
        std::printf(" Length   Method    Size  Cmpr        Date & Time      CRC-32   Name\n");
        std::printf("--------  ------  -------- ----  -------------------  --------  ----\n");
    }

    DirectoryRecord rec{};
    char name[QV_NAME_BUFFER_SIZE];
    std::vector<char> comment(65535);
    uint64_t totalSize = 0, totalPacked = 0;
    unsigned members = 0;
    bool anyEncrypted = false, anyCut = false;
    int status = 0;
    for (r = Qv4ZipFindFirst(h, &rec, name, nullptr, 0, memberComments ? comment.data() : nullptr,
                             memberComments ? static_cast<uint32_t>(comment.size()) : 0);
         ; r = Qv4ZipFindNext(h, &rec, name, nullptr, 0, memberComments ? comment.data() : nullptr,
                              memberComments ? static_cast<uint32_t>(comment.size()) : 0)) {
        if (r == QV_E_NOTHING) break;
        if (r != QV_OK && r != QV_E_TOO_LONG) {
            status = ReportResult("reading the directory", r);
            break;
        }
        if (r == QV_E_TOO_LONG) anyCut = true;
        // A stored name of 261 bytes or more is refused, and the walk steps over its record.
        if (r == QV_E_TOO_LONG && rec.nameLength >= QV_NAME_BUFFER_SIZE) {
            if (!quiet)
                std::printf("%8s  (a member whose stored name of %u bytes is too long to read)\n",
                            "", static_cast<unsigned>(rec.nameLength));
            status = 1;
            continue;
        }
        const bool encrypted = (rec.flags & 1) != 0;
        anyEncrypted |= encrypted;
        Sizes64 s{rec.uncompressedSize, rec.compressedSize, rec.localHeaderOffset};
        Qv4ZipMemberSizes64(h, &s.size, &s.packed, &s.offset);
        // The library gives names with "\\"; Unix habits show the "/" the archive holds.
        if (UnixHabits())
            for (char* c = name; *c; ++c)
                if (*c == '\\') *c = '/';
        if (records && !quiet) {
            PrintRecord(rec, s, name);
            if (memberComments && rec.commentLength != 0)
                std::printf("  comment             %s\n", comment.data());
        } else if (!quiet && longForm) {
            std::printf("%s  %s  %10" PRIu32 "  %-6s  %s  %s%s\n", ModeText(h, rec, name).c_str(),
                        HostText(rec), rec.uncompressedSize, MethodText(rec).c_str(),
                        DateTime(rec.date, rec.time).c_str(), encrypted ? "*" : "", name);
            if (memberComments && rec.commentLength != 0)
                std::printf("          %s\n", comment.data());
        } else if (!quiet) {
            std::printf("%8" PRIu64 "  %-7s%9" PRIu64 " %3d%%  %s  %08" PRIx32 "  %s%s\n",
                        s.size, MethodText(rec).c_str(), s.packed, Ratio(s.size, s.packed),
                        DateTime(rec.date, rec.time).c_str(), rec.crc32, encrypted ? "*" : "",
                        name);
            if (memberComments && rec.commentLength != 0)
                std::printf("          %s\n", comment.data());
        }
        totalSize += s.size;
        totalPacked += s.packed;
        ++members;
    }
    std::printf("--------          --------  ---                                  -------\n");
    std::printf(
        "%8" PRIu64 "         %9" PRIu64 " %3d%%                                  %u file%s\n",
        totalSize, totalPacked, Ratio(totalSize, totalPacked), members, members == 1 ? "" : "s");
    if (anyEncrypted) std::printf("(* encrypted)\n");
    if (anyCut) {
        std::printf("(some names or comments were cut)\n");
        if (status == 0) status = kExitWarning;
    }

    const ResultCode cr = Qv4ZipComment(h, comment.data(), static_cast<uint32_t>(comment.size()));
    if ((cr == QV_OK || cr == QV_E_TOO_LONG) && comment[0] != '\0') {
        std::printf("\nArchive comment:\n%s%s\n", comment.data(),
                    cr == QV_E_TOO_LONG ? " (cut)" : "");
        if (cr == QV_E_TOO_LONG && status == 0) status = kExitWarning;
    } else if (cr != QV_OK && cr != QV_E_TOO_LONG && status == 0)
        status = ReportResult("reading the archive comment", cr);
    Qv4ZipClose(&h);
    if (salvaged && status == 0) status = kExitWarning;
    return status;
}

}  // namespace qvarc
