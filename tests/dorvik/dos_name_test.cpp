// The list's name split into drive, directory, base name and extension, and
// joined again as the name of its backup.
#include "dos_name.hpp"

#include "printable.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct name_case {
    std::string list;
    std::string drive;
    std::string dir;
    std::string base;
    std::string ext;
    std::string backup;
};

void PrintTo(const name_case& c, std::ostream* os) {
    *os << "'" << testing_support::printable(c.list) << "'";
}

class BackupName : public ::testing::TestWithParam<name_case> {};

TEST_P(BackupName, SplitsTheListName) {
    const name_case& c = GetParam();
    dorvik::name_parts parts = dorvik::split_name(c.list);
    EXPECT_EQ(parts.drive, c.drive);
    EXPECT_EQ(parts.dir, c.dir);
    EXPECT_EQ(parts.base, c.base);
    EXPECT_EQ(parts.ext, c.ext);
}

TEST_P(BackupName, ReplacesTheExtensionByBak) {
    const name_case& c = GetParam();
    EXPECT_EQ(dorvik::make_backup_name(c.list), c.backup);
}

INSTANTIATE_TEST_SUITE_P(
    Names, BackupName,
    ::testing::Values(
        name_case{"LIB#.TXT", "", "", "LIB#", ".TXT", "LIB#.bak"},
        name_case{"C:\\BBS\\LIB#.TXT", "C:", "\\BBS\\", "LIB#", ".TXT", "C:\\BBS\\LIB#.bak"},
        name_case{"A:LIB$.LST", "A:", "", "LIB$", ".LST", "A:LIB$.bak"},
        name_case{"LIB$", "", "", "LIB$", "", "LIB$.bak"},
        name_case{"..\\V1.0\\LIB#", "", "..\\V1.0\\", "LIB#", "", "..\\V1.0\\LIB#.bak"},
        name_case{"NEW.LIB#.TXT", "", "", "NEW.LIB#", ".TXT", "NEW.LIB#.bak"},
        name_case{"lib#.txt", "", "", "lib#", ".txt", "lib#.bak"},
        name_case{"LIB#.BAK", "", "", "LIB#", ".BAK", "LIB#.bak"},
        name_case{"sub/LIB#.TXT", "", "sub/", "LIB#", ".TXT", "sub/LIB#.bak"},
        name_case{"/bbs/v1.0/LIB#", "", "/bbs/v1.0/", "LIB#", "", "/bbs/v1.0/LIB#.bak"},
        name_case{"a/b\\c#.x", "", "a/b\\", "c#", ".x", "a/b\\c#.bak"},
        name_case{"ab:LIB#", "", "", "ab:LIB#", "", "ab:LIB#.bak"},
        name_case{"LIB#.", "", "", "LIB#", ".", "LIB#.bak"},
        name_case{".LIB#", "", "", "", ".LIB#", ".bak"}, name_case{"", "", "", "", "", ".bak"},
        // 表 is 0x95 0x5C: its second byte is no directory separator.
        name_case{"\x95\\#.TXT", "", "", "\x95\\#", ".TXT", "\x95\\#.bak"},
        name_case{"DIR\x95\\LIB#.TXT", "", "", "DIR\x95\\LIB#", ".TXT", "DIR\x95\\LIB#.bak"},
        name_case{"C:\\\x95\\\\LIB#.TXT", "C:", "\\\x95\\\\", "LIB#", ".TXT",
                  "C:\\\x95\\\\LIB#.bak"},
        name_case{"\\\x95\\LIB#", "", "\\", "\x95\\LIB#", "", "\\\x95\\LIB#.bak"},
        // Nor is the byte after a lead byte ever a dot.
        name_case{"LIB#\x95.TXT", "", "", "LIB#\x95.TXT", "", "LIB#\x95.TXT.bak"},
        // No Shift-JIS character ends in '/': a lead byte before it stands
        // alone, so a UTF-8 directory name (v1.あ, ending in the byte 0x82)
        // stays the directory of the backup.
        name_case{"v1.\xE3\x81\x82/LIB#", "", "v1.\xE3\x81\x82/", "LIB#", "",
                  "v1.\xE3\x81\x82/LIB#.bak"},
        name_case{"d/L#.\x95/x", "", "d/L#.\x95/", "x", "", "d/L#.\x95/x.bak"}));

} // namespace
