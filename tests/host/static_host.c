/* A host program as a C application builds one: the public header only, linked against the
 * static library. It opens every archive kind that is read through a converted listing and
 * lists it, so a build that loses the converter from the static library fails here.
 *
 * usage: static_host DATA_DIR SCRATCH_DIR    (exit status 0 when every kind lists) */
#include <stdio.h>
#include <string.h>

#include "qvarc32.h"

/* One archive of a converted kind: the file, its kind, how many members it lists and the
 * name of one of them. */
struct Sample {
    const char* file;
    uint16_t type;
    int members;
    const char* member;
};

static void PutLe32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

/* A ZOO archive with one member: the archive header (text, tag, offset of the first entry),
 * the entry for HELLO.TXT and the empty entry that ends the chain. */
static int WriteZoo(const char* path) {
    enum { kFirst = 42, kEntrySize = 56, kSize = kFirst + 2 * kEntrySize };
    unsigned char zoo[kSize];
    const uint32_t tag = 0xFDC4A7DCu;
    FILE* f;
    memset(zoo, 0, sizeof zoo);
    memcpy(zoo, "ZOO 2.10 Archive.\x1A", 18);
    PutLe32(zoo + 20, tag);
    PutLe32(zoo + 24, kFirst);
    PutLe32(zoo + kFirst, tag);
    zoo[kFirst + 4] = 1;                            /* entry type */
    PutLe32(zoo + kFirst + 6, kFirst + kEntrySize); /* next entry */
    PutLe32(zoo + kFirst + 20, 5);                  /* original size */
    PutLe32(zoo + kFirst + 24, 5);                  /* stored size */
    memcpy(zoo + kFirst + 38, "HELLO.TXT", 9);
    PutLe32(zoo + kFirst + kEntrySize, tag); /* next 0: the end of the chain */
    f = fopen(path, "wb");
    if (!f) return 0;
    if (fwrite(zoo, 1, sizeof zoo, f) != sizeof zoo) {
        fclose(f);
        return 0;
    }
    return fclose(f) == 0;
}

/* Opens one sample, lists it and checks what it finds; 1 when all is as expected. */
static int ListSample(const char* path, const struct Sample* s) {
    ArchiveHandle handle = QV_NO_HANDLE;
    DirectoryRecord record;
    char name[QV_NAME_BUFFER_SIZE];
    uint16_t type = 0;
    int members = 0, found = 0;
    ResultCode r = Qv4IdentifyFile(path, &type);
    if (r != QV_OK || type != s->type) {
        fprintf(stderr, "%s: identified as type %u (result %d), expected %u\n", path, type, r,
                s->type);
        return 0;
    }
    r = Qv4ZipOpen(path, QV_OPEN_CHOOSE, &handle);
    if (r != QV_OK) {
        fprintf(stderr, "%s: Qv4ZipOpen gave %d\n", path, r);
        return 0;
    }
    for (r = Qv4ZipFindFirst(handle, &record, name, NULL, 0, NULL, 0);
         r == QV_OK || r == QV_E_TOO_LONG;
         r = Qv4ZipFindNext(handle, &record, name, NULL, 0, NULL, 0)) {
        ++members;
        if (strcmp(name, s->member) == 0) found = 1;
    }
    Qv4ZipClose(&handle);
    if (r != QV_E_NOTHING || members != s->members || !found) {
        fprintf(stderr, "%s: listed %d members (expected %d), %s %s, ended with %d\n", path,
                members, s->members, s->member, found ? "found" : "missing", r);
        return 0;
    }
    printf("%s: type %u, %d members\n", s->file, type, members);
    return 1;
}

int main(int argc, char** argv) {
    static const struct Sample samples[] = {
        {"made-sample-m1.arj", QV_TYPE_ARJ, 3, "LINES.TXT"},
        {"made-sample-h1-lh5.lzh", QV_TYPE_LHA, 3, "LINES.TXT"},
        {"made-sample.arc", QV_TYPE_ARC, 3, "LINES.TXT"},
        {"made-sample-ustar.tar", QV_TYPE_TAR, 5, "LINES.TXT"},
        {"made-LINES.TXT.gz", QV_TYPE_GZIP, 1, "LINES.TXT"},
        {"sample.zoo", QV_TYPE_ZOO, 1, "HELLO.TXT"},
    };
    char path[1024];
    int failures = 0;
    size_t i;
    if (argc != 3) {
        fprintf(stderr, "usage: static_host DATA_DIR SCRATCH_DIR\n");
        return 2;
    }
    snprintf(path, sizeof path, "%s/sample.zoo", argv[2]);
    if (!WriteZoo(path)) {
        fprintf(stderr, "%s: cannot be written\n", path);
        return 1;
    }
    for (i = 0; i < sizeof samples / sizeof samples[0]; ++i) {
        const char* dir = samples[i].type == QV_TYPE_ZOO ? argv[2] : argv[1];
        snprintf(path, sizeof path, "%s/%s", dir, samples[i].file);
        if (!ListSample(path, &samples[i])) ++failures;
    }
    return failures == 0 ? 0 : 1;
}
