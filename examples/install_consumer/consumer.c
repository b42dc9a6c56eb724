/* A program written in C against an installed QvArc32: it writes a one-member ZIP archive
 * with the library's CRC-32, identifies it and a plain text file, and reads the member's
 * record back. The install check builds it through pkg-config and through find_package,
 * against the shared and the static library.
 *
 *   consumer DIR      (DIR: an existing directory for its two files)
 */
#include <stdio.h>
#include <string.h>

#include <qvarc32.h>

static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "consumer: FAILED: %s\n", what);
        ++failures;
    }
}

static void put16(unsigned char* p, unsigned v) {
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)((v >> 8) & 0xFF);
}
static void put32(unsigned char* p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

static int write_file(const char* path, const void* data, size_t size) {
    FILE* f = fopen(path, "wb");
    if (!f) return 0;
    const int ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

/* A stored ZIP archive of one member: local header, data, central record, end record. */
static size_t stored_zip(unsigned char* out, const char* name, const char* data, uint32_t crc) {
    const size_t nameLength = strlen(name), size = strlen(data);
    unsigned char* p = out;
    memset(out, 0, 30 + nameLength + size + 46 + nameLength + 22);
    put32(p, 0x04034B50);                 /* local file header */
    put16(p + 4, 10);                     /* version needed 1.0 */
    put16(p + 10, 0x5A00);                /* 11:16 */
    put16(p + 12, 0x5B21);                /* 2025-09-01 */
    put32(p + 14, crc);
    put32(p + 18, (uint32_t)size);
    put32(p + 22, (uint32_t)size);
    put16(p + 26, (unsigned)nameLength);
    memcpy(p + 30, name, nameLength);
    memcpy(p + 30 + nameLength, data, size);
    p += 30 + nameLength + size;
    const uint32_t directoryOffset = (uint32_t)(p - out);
    put32(p, 0x02014B50);                 /* central directory file header */
    put16(p + 4, 10);
    put16(p + 6, 10);
    put16(p + 12, 0x5A00);
    put16(p + 14, 0x5B21);
    put32(p + 16, crc);
    put32(p + 20, (uint32_t)size);
    put32(p + 24, (uint32_t)size);
    put16(p + 28, (unsigned)nameLength);
    memcpy(p + 46, name, nameLength);
    p += 46 + nameLength;
    put32(p, 0x06054B50);                 /* end of central directory */
    put16(p + 8, 1);
    put16(p + 10, 1);
    put32(p + 12, (uint32_t)(46 + nameLength));
    put32(p + 16, directoryOffset);
    return (size_t)(p + 22 - out);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: consumer DIR\n");
        return 2;
    }
    char zipPath[1024], textPath[1024];
    snprintf(zipPath, sizeof zipPath, "%s/consumer.zip", argv[1]);
    snprintf(textPath, sizeof textPath, "%s/consumer.txt", argv[1]);

    /* The CRC-32 of "123456789" is 0xCBF43926: the register starts at all ones and is
     * complemented at the end. */
    check(~QvCrc32A("123456789", 9, 0xFFFFFFFFu) == 0xCBF43926u, "QvCrc32A check value");

    static const char text[] = "Hello from a C program.\n";
    const uint32_t crc = ~QvCrc32A(text, (uint32_t)strlen(text), 0xFFFFFFFFu);
    unsigned char zip[512];
    const size_t zipSize = stored_zip(zip, "HELLO.TXT", text, crc);
    check(write_file(zipPath, zip, zipSize), "writing consumer.zip");
    check(write_file(textPath, text, strlen(text)), "writing consumer.txt");

    uint16_t type = 0xFFFF;
    check(Qv4IdentifyFile(zipPath, &type) == QV_OK && type == QV_TYPE_ZIP,
          "Qv4IdentifyFile: consumer.zip is a ZIP archive");
    type = 0xFFFF;
    check(Qv4IdentifyFile(textPath, &type) == QV_E_NOT_ARCHIVE && type == QV_TYPE_NONE,
          "Qv4IdentifyFile: consumer.txt is not an archive");

    ArchiveHandle handle = QV_NO_HANDLE;
    check(Qv4ZipOpen(zipPath, QV_OPEN_READ, &handle) == QV_OK, "Qv4ZipOpen");
    if (handle != QV_NO_HANDLE) {
        DirectoryRecord record;
        char name[QV_NAME_BUFFER_SIZE];
        memset(&record, 0, sizeof record);
        check(Qv4ZipFindFirst(handle, &record, name, NULL, 0, NULL, 0) == QV_OK, "Qv4ZipFindFirst");
        check(strcmp(name, "HELLO.TXT") == 0, "the member's name");
        check(record.crc32 == crc && record.uncompressedSize == strlen(text),
              "the member's CRC-32 and size");
        check(Qv4ZipFindNext(handle, &record, name, NULL, 0, NULL, 0) == QV_E_NOTHING,
              "one member only");
        uint16_t count = 0;
        check(Qv4ZipCount(handle, &count) == QV_OK && count == 1, "Qv4ZipCount");
        Qv4ZipClose(&handle);
        check(Qv4ZipCount(handle, &count) == QV_E_HANDLE, "the handle is closed");
    }

    remove(zipPath);
    remove(textPath);
    if (failures) return 1;
    printf("consumer: ok (CRC-32 %08lX)\n", (unsigned long)crc);
    return 0;
}
