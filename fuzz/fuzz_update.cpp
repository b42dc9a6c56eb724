// Fuzz target for updating an existing archive: the input is written to a file, a small file
// is added to it, and then either the call succeeded and the library reads the new archive
// to its end (every member listed, one more than before or one replaced), or it failed and
// the file is byte for byte the input. No temporary file may stay behind.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qvarc32.h"
#include "ram_temp.h"

namespace {

std::string Directory() {
    const char* dir = std::getenv("TMPDIR");
    std::string d =
        std::string(dir && *dir ? dir : "/tmp") + "/qv_fuzz_update_" + std::to_string(getpid());
    std::string command = "mkdir -p '" + d + "'";
    if (std::system(command.c_str()) != 0) std::abort();
    return d;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
    }
    return bytes;
}

// Members the library lists, or -1 when the directory cannot be read to its end.
int ListedMembers(const std::string& archive) {
    ArchiveHandle h = QV_NO_HANDLE;
    if (Qv4ZipOpen(archive.c_str(), QV_OPEN_READ, &h) != QV_OK) return -1;
    DirectoryRecord r;
    char name[QV_NAME_BUFFER_SIZE];
    int count = 0;
    ResultCode rc = Qv4ZipFindFirst(h, &r, name, nullptr, 0, nullptr, 0);
    // -18 is a warning that still moves on: a name cut to the buffer (a stored name can grow
    // when it becomes ANSI) or a stored name too long to read, which the walk steps over.
    while ((rc == QV_OK || rc == QV_E_TOO_LONG) && count <= 65535) {
        ++count;
        rc = Qv4ZipFindNext(h, &r, name, nullptr, 0, nullptr, 0);
    }
    Qv4ZipClose(&h);
    return rc == QV_E_NOTHING ? count : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = Directory();
    static const std::string archive = dir + "/in.zip";
    static const std::string file = dir + "/ADDED.TXT";
    static bool made = false;
    if (!made) {
        FILE* f = std::fopen(file.c_str(), "wb");
        if (!f) return 0;
        std::fputs("a file added by the fuzzer\n", f);
        std::fclose(f);
        made = true;
    }
    FILE* f = std::fopen(archive.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const std::vector<uint8_t> input(data, data + size);

    Qv4SetCPrint(0);
    const int before = size == 0 ? 0 : ListedMembers(archive);
    const ResultCode r = Qv4QZip(archive.c_str(), file.c_str(), "-ed0");
    const std::vector<uint8_t> after = ReadAll(archive);
    if (r == QV_OK) {
        const int listed = ListedMembers(archive);
        // An input the reader lists gains the file or has its member of that name replaced.
        if (listed < 1 || (before >= 0 && listed != before + 1 && listed != before)) std::abort();
    } else if (after != input) {  // short files too: only a missing or empty one is replaced
        std::abort();
    }
    // Nothing of the call's staging files stays in the archive's directory.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strncmp(e->d_name, "QVT", 3) == 0) std::abort();
        closedir(d);
    }
    std::remove(archive.c_str());
    return 0;
}
