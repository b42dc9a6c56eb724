// Paths taken apart and put together as Windows spells them.
#include "path_parts.h"

#include <gtest/gtest.h>

namespace {

// Each case pins how SplitPath divides a path. A UNC "\\server\share" prefix counts as the drive,
// and either slash kind separates parts. The extension begins at the last dot of the final
// component, so "b.c.d" gives base "b.c" and extension ".d". A name that starts with a dot, like
// ".profile", is all extension with an empty base.
TEST(SplitPath, Cases) {
    struct {
        const char* path;
        const char* drive;
        const char* dir;
        const char* base;
        const char* ext;
    } cases[] = {
        {"\\\\server\\share\\dir1\\dir2\\file.txt", "\\\\server\\share", "\\dir1\\dir2\\", "file",
         ".txt"},
        {"//server/share/a/b.c.d", "//server/share", "/a/", "b.c", ".d"},
        {"\\\\server\\share", "\\\\server\\share", "", "", ""},
        {"C:\\dir\\name", "C:", "\\dir\\", "name", ""},
        {"c:name.ext", "c:", "", "name", ".ext"},
        {"dir/sub/", "", "dir/sub/", "", ""},
        {"README", "", "", "README", ""},
        {".profile", "", "", "", ".profile"},
    };
    for (const auto& c : cases) {
        const qv::PathParts p = qv::SplitPath(c.path);
        EXPECT_EQ(p.drive, c.drive) << c.path;
        EXPECT_EQ(p.directory, c.dir) << c.path;
        EXPECT_EQ(p.baseName, c.base) << c.path;
        EXPECT_EQ(p.extension, c.ext) << c.path;
    }
    // SplitPathName returns the base name and extension together as "b.txt". JoinParts is given
    // nullptr as its second part and still yields "C:\a\b.txt".
    std::string drive, dir, file;
    qv::SplitPathName("C:\\a\\b.txt", &drive, &dir, &file);
    EXPECT_EQ(file, "b.txt");
    EXPECT_EQ(qv::JoinParts("C:", nullptr, "\\a\\", "b.txt"), "C:\\a\\b.txt");
}

// A dot inside a directory name does not count as an extension, and neither does a name's leading
// dot (".zip"). After a drive ("c:.x") the dot does count, and so does a trailing dot ("a.").
TEST(HasExtension, Cases) {
    struct {
        const char* name;
        bool expected;
    } cases[] = {{"a.zip", true},       {"a", false},   {".zip", false}, {"dir.d\\file", false},
                 {"dir.d/file", false}, {"c:.x", true}, {"c:x", false},  {"a.", true}};
    for (const auto& c : cases) EXPECT_EQ(qv::HasExtension(c.name), c.expected) << c.name;
}

}  // namespace
