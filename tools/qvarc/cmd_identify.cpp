// qvarc identify FILE... : the archive type of each file; a file that is no archive or
// cannot be read makes the exit status 1.
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace qvarc {
namespace {

// Turns a type number into its table name by index; for example, 11 gives "TAR", and any number
// past the table's last entry gives "?".
const char* TypeName(uint16_t type) {
    static const char* const names[] = {"unknown",
                                        "ZIP",
                                        "split set (v1/2)",
                                        "spanned ZIP volume",
                                        "directory volume",
                                        "LHA",
                                        "ARJ",
                                        "ZOO",
                                        "ARC",
                                        "SQS",
                                        "split set (v3)",
                                        "TAR",
                                        "GZIP",
                                        "executable (PKLITE or SFX ZIP)"};
    return type < sizeof names / sizeof names[0] ? names[type] : "?";
}

}  // namespace

int RunIdentify(int argc, char** argv) {
    int first = 1;
    // Only a leading "--" is dropped; every other argument is taken as a file name, even one that
    // begins with "-".
    if (first < argc && std::strcmp(argv[first], "--") == 0) ++first;
    if (first >= argc) return RefuseUsage(argv[0], "name the files");
    int status = kExitOk;
    unsigned archives = 0, others = 0;
    for (int i = first; i < argc; ++i) {
        uint16_t type = 0;
        const ResultCode r = Qv4IdentifyFile(argv[i], &type);
        if (r == QV_OK) {
            ++archives;
            // Quiet mode hides only the lines for archives; failures are still printed below and
            // still counted.
            if (!Quiet()) std::printf("%2u  %-32s %s\n", type, TypeName(type), argv[i]);
        } else {
            ++others;
            std::printf("--  %-32s %s\n", ResultText(r), argv[i]);
            // One file that is no archive, or that cannot be read, sets the exit status to 1, but
            // the remaining files are still identified.
            status = kExitWarning;
        }
    }
    // The count goes to stderr for several files, or in quiet mode, where it is the only output
    // about archives.
    if (argc - first > 1 || Quiet())
        std::fprintf(stderr, "%s identified, %u not\n",
                     Count(archives, "archive", "archives").c_str(), others);
    return status;
}

}  // namespace qvarc
