/* list_and_test.c - lists the members of a ZIP archive and tests them, with QvArc32.
 *
 *   cc list_and_test.c $(pkg-config --cflags --libs qvarc32) -o list_and_test
 *   ./list_and_test backup.zip
 */
#include <qvarc32.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: list_and_test ARCHIVE\n");
        return 2;
    }
    ArchiveHandle archive = QV_NO_HANDLE;
    ResultCode r = Qv4ZipOpen(argv[1], QV_OPEN_READ, &archive);
    if (r != QV_OK) {
        fprintf(stderr, "%s: cannot open (result %d)\n", argv[1], r);
        return 1;
    }
    DirectoryRecord record;
    char name[QV_NAME_BUFFER_SIZE];
    for (r = Qv4ZipFindFirst(archive, &record, name, NULL, 0, NULL, 0); r == QV_OK;
         r = Qv4ZipFindNext(archive, &record, name, NULL, 0, NULL, 0))
        printf("%10lu  %08lx  %s\n", (unsigned long)record.uncompressedSize,
               (unsigned long)record.crc32, name);
    Qv4ZipClose(&archive);
    if (r != QV_E_NOTHING) return 1; /* QV_E_NOTHING: no more members */

    /* "-t": decode every member ("*") and check its CRC-32, writing nothing. */
    r = Qv4QUnZip(argv[1], NULL, "*", "-t");
    printf("test: %s (result %d)\n", r == QV_OK ? "all members OK" : "failed", r);
    return r == QV_OK ? 0 : 1;
}
