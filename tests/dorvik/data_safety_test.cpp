// Runs that must lose nothing of the user's files, each with the files before
// and after, the standard streams and the status: an old backup that a typo
// or -B leaves alone, a backup that cannot be made once the new list is
// whole, the text after a Ctrl-Z in the list and in the log, UTF-8 lists read
// without -U, and a mark typed in a UTF-8 locale.
#include "printable.hpp"
#include "run_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using dorvik_test::backup_of;
using dorvik_test::banner;
using dorvik_test::DorvikRun;
using dorvik_test::ends_at_ctrl_z;
using dorvik_test::lib_bak;
using dorvik_test::library_list;
using dorvik_test::list_line;
using dorvik_test::lock_file;
using dorvik_test::marked_list;
using dorvik_test::reason;
using dorvik_test::updown_log;
using dorvik_test::usage;
using dorvik_test::utf8_hint;

using files = std::map<std::string, std::string>;
// What a case expects of a file after the run: its bytes, or absent.
using changes = std::map<std::string, std::optional<std::string>>;

struct safety_case {
    const char* what;
    files before;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    changes after = {}; // the files the run changes; every other stays
    std::vector<std::string> env = {"LC_ALL", "LC_CTYPE", "LANG"}; // no locale
};

void PrintTo(const safety_case& c, std::ostream* os) {
    *os << c.what;
}

class DataSafety : public DorvikRun, public ::testing::WithParamInterface<safety_case> {};

// A directory in `before` is a name ending with '/'.
TEST_P(DataSafety, LeavesTheFilesAsTheyShouldBe) {
    const safety_case& c = GetParam();
    for (const auto& [name, bytes] : c.before) {
        if (name.ends_with('/'))
            ASSERT_TRUE(std::filesystem::create_directory(path(name)));
        else
            put(name, bytes);
    }
    testing_support::run_options options;
    options.env = c.env;
    auto r = dorvik(c.args, options);

    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(testing_support::printable(r.out), testing_support::printable(c.out));
    EXPECT_EQ(testing_support::printable(r.err), testing_support::printable(c.err));
    std::set<std::string> expected_names;
    for (const auto& [name, bytes] : c.before) {
        std::string entry = name.ends_with('/') ? name.substr(0, name.size() - 1) : name;
        auto change = c.after.find(name);
        if (change != c.after.end() && !change->second)
            continue;
        expected_names.insert(entry);
        if (!name.ends_with('/')) {
            EXPECT_EQ(testing_support::printable(get(name)),
                      testing_support::printable(change != c.after.end() ? *change->second : bytes))
                << name;
        }
    }
    for (const auto& [name, bytes] : c.after) {
        if (bytes && !c.before.contains(name)) {
            expected_names.insert(name);
            EXPECT_EQ(testing_support::printable(get(name)), testing_support::printable(*bytes))
                << name;
        }
    }
    std::set<std::string> left = names();
    left.erase(lock_file); // made by every -O run that got as far as the lock
    EXPECT_EQ(left, expected_names);
}

const std::string list = library_list();
const std::string marked = marked_list();
const std::string yesterday = "yesterday's list\r\n";

// Lines that another program appended after a DOS editor's end mark.
const std::string appended =
    list_line("0005", ' ', "GAME01.LZH") + list_line("0006", '\xDA', "EXTRA.LZH");
// The Ctrl-Z ends the 7 lines of the list; it stands in line 8.
const std::string after_ctrl_z = "\x1A" + appended;

// A list in UTF-8, with a description in Japanese (ゲーム): a character of
// three bytes; one that begins with the byte order mark, ASCII otherwise;
// one whose only other characters are of two bytes, as the half-width
// katakana ﾒｰ are in Shift-JIS (D2 B0); and one that is ASCII for its first
// 256 KiB.
const std::string game_utf8 = "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0";
std::string entry(const std::string& number, char mark, const std::string& text) {
    return number + mark + " 96/11/02   48211 " + text + "\r\n";
}
const std::string utf8_list = entry("0001", ' ', "GAME01.LZH  " + game_utf8);
const std::string bom_list = "\xEF\xBB\xBF" + entry("0001", ' ', "GAME01.LZH");
const std::string two_byte_list = entry("0001", ' ', "GAME01.LZH \xD2\xB0");
std::string ascii_lines(std::size_t size) {
    std::string l;
    while (l.size() < size)
        l += entry("0002", ' ', "PAINT.LZH");
    return l;
}
const std::string late_list = ascii_lines(300 * 1024) + utf8_list;
const std::string late_marked =
    ascii_lines(300 * 1024) + entry("0001", '\xDA', "GAME01.LZH  " + game_utf8);
// An ASCII log whose last line names a file in Japanese.
const std::string utf8_log = "UL GAME01.LZH\r\nUL " + game_utf8 + ".LZH\r\n";
const std::string marked_by_utf8_log = "LIST\r\n" + list_line("0001", '\xDA', "GAME01.LZH") +
                                       list_line("0002", ' ', "TERM32.LZH") +
                                       list_line("0003", ' ', "PAINT.LZH") +
                                       list_line("0004", ' ', "README.TXT") + "\r\n---- -----\r\n";

const std::string utf8_locale = "LANG=ja_JP.UTF-8";
const std::string re_utf8 = "\xEF\xBE\x9A"; // ﾚ typed in a UTF-8 terminal

const safety_case safety_cases[] = {
    // Backups.
    {"a typo in the list's name keeps the backup of the list meant",
     {{"UPDOWN.LOG", updown_log}, {"LIB#.TXT", list}, {lib_bak, yesterday}},
     {"-O", "UPDOWN.LOG", "LIB#.TX"},
     255,
     "",
     "Can't make " + backup_of("LIB#.TX") + "\r\n" +
         reason("LIB#.TX", "No such file or directory")},
    {"-O replaces yesterday's backup by the list",
     {{"UPDOWN.LOG", updown_log}, {"LIB#.TXT", list}, {lib_bak, yesterday}},
     {"-O", "UPDOWN.LOG", "LIB#.TXT"},
     0,
     "",
     "",
     {{"LIB#.TXT", marked}, {lib_bak, list}}},
    {"-O -B makes no backup and deletes none",
     {{"UPDOWN.LOG", updown_log}, {"LIB#.TXT", list}, {lib_bak, yesterday}},
     {"-O", "-B", "UPDOWN.LOG", "LIB#.TXT"},
     0,
     "",
     "",
     {{"LIB#.TXT", marked}}},
    {"-O -B with no backup there makes none",
     {{"UPDOWN.LOG", updown_log}, {"LIB#.TXT", list}},
     {"-B", "-O", "UPDOWN.LOG", "LIB#.TXT"},
     0,
     "",
     "",
     {{"LIB#.TXT", marked}}},
    {"a backup that cannot be made once the new list is whole leaves the list",
     {{"UPDOWN.LOG", updown_log}, {"LIB#.TXT", list}, {lib_bak + "/", ""}},
     {"-O", "UPDOWN.LOG", "LIB#.TXT"},
     255,
     "",
     "Can't make " + lib_bak + "\r\n" + reason(lib_bak, "Is a directory")},
    {"-O -B does not mind what stands at the backup's name",
     {{"UPDOWN.LOG", updown_log}, {"LIB#.TXT", list}, {lib_bak + "/", ""}},
     {"-O", "-B", "UPDOWN.LOG", "LIB#.TXT"},
     0,
     "",
     "",
     {{"LIB#.TXT", marked}}},

    // A Ctrl-Z at the very end, the DOS end-of-file mark, says nothing.
    {"Ctrl-Z at the end of the list, to standard output",
     {{"UPDOWN.LOG", updown_log}, {"LIB#.TXT", list + "\x1A"}},
     {"UPDOWN.LOG", "LIB#.TXT"},
     0,
     marked,
     ""},
    {"Ctrl-Z at the end of the list, replaced: the mark stays",
     {{"UPDOWN.LOG", updown_log}, {"LIB#.TXT", list + "\x1A"}},
     {"-O", "UPDOWN.LOG", "LIB#.TXT"},
     0,
     "",
     "",
     {{"LIB#.TXT", marked + "\x1A"}, {lib_bak, list + "\x1A"}}},
    {"Ctrl-Z followed by white space and more Ctrl-Z bytes",
     {{"UPDOWN.LOG", updown_log + "\x1A\r\n"}, {"LIB#.TXT", list + "\x1A\r\n \t\x1A\x1A\n"}},
     {"-O", "UPDOWN.LOG", "LIB#.TXT"},
     0,
     "",
     "",
     {{"LIB#.TXT", marked + "\x1A\r\n \t\x1A\x1A\n"}, {lib_bak, list + "\x1A\r\n \t\x1A\x1A\n"}}},
    // A Ctrl-Z in the middle is never a silent end.
    {"Ctrl-Z in the middle of the list, to standard output",
     {{"UPDOWN.LOG", updown_log}, {"LIB#.TXT", list + after_ctrl_z}},
     {"UPDOWN.LOG", "LIB#.TXT"},
     0,
     marked,
     ends_at_ctrl_z("LIB#.TXT", 8, "2 lines after it are", "not copied")},
    {"Ctrl-Z in the middle of the list, replaced: what follows it is kept unmarked",
     {{"UPDOWN.LOG", updown_log}, {"LIB#.TXT", list + after_ctrl_z}},
     {"-O", "UPDOWN.LOG", "LIB#.TXT"},
     0,
     "",
     ends_at_ctrl_z("LIB#.TXT", 8, "2 lines after it are", "kept unmarked"),
     {{"LIB#.TXT", marked + after_ctrl_z}, {lib_bak, list + after_ctrl_z}}},
    {"Ctrl-Z inside a list line, replaced",
     {{"UPDOWN.LOG", updown_log},
      {"LIB#.TXT", "0001  96/11/02   48211 GAME01.LZH\x1A tail\r\nmore"}},
     {"-O", "UPDOWN.LOG", "LIB#.TXT"},
     0,
     "",
     ends_at_ctrl_z("LIB#.TXT", 1, "2 lines after it are", "kept unmarked"),
     {{"LIB#.TXT", "0001\xDA 96/11/02   48211 GAME01.LZH\x1A tail\r\nmore"},
      {lib_bak, "0001  96/11/02   48211 GAME01.LZH\x1A tail\r\nmore"}}},
    {"Ctrl-Z in the middle of the log",
     {{"UPDOWN.LOG", updown_log + "\x1A" + "96/12/20 DL paint.lzh\r\n"}, {"LIB#.TXT", list}},
     {"-O", "UPDOWN.LOG", "LIB#.TXT"},
     0,
     "",
     ends_at_ctrl_z("UPDOWN.LOG", 5, "1 line after it is", "not read"),
     {{"LIB#.TXT", marked}, {lib_bak, list}}},
    {"Ctrl-Z in the middle of the log, to standard output",
     {{"UPDOWN.LOG", updown_log + "\x1A" + "96/12/20 DL paint.lzh\r\n"}, {"LIB#.TXT", list}},
     {"UPDOWN.LOG", "LIB#.TXT"},
     0,
     marked,
     ends_at_ctrl_z("UPDOWN.LOG", 5, "1 line after it is", "not read")},
    {"-a reads the log past its Ctrl-Z, without a word",
     {{"UPDOWN.LOG", updown_log + "\x1A" + "96/12/20 DL paint.lzh\r\n"}, {"LIB#.TXT", list}},
     {"-a", "UPDOWN.LOG", "LIB#.TXT"},
     0,
     "LIST\r\n" + list_line("0001", '\xDA', "GAME01.LZH") +
         list_line("0002", '\xDA', "TERM32.LZH") + list_line("0003", '\xDA', "PAINT.LZH") +
         list_line("0004", '\xDA', "README.TXT") + "\r\n---- -----\r\n",
     ""},
    {"-q says nothing of either Ctrl-Z",
     {{"UPDOWN.LOG", updown_log + "\x1A" + "96/12/20 DL paint.lzh\r\n"},
      {"LIB#.TXT", list + after_ctrl_z}},
     {"-O", "-q", "UPDOWN.LOG", "LIB#.TXT"},
     0,
     "",
     "",
     {{"LIB#.TXT", marked + after_ctrl_z}, {lib_bak, list + after_ctrl_z}}},

    // A list that is UTF-8 for certain is refused without -U on every path:
    // nothing is written, no backup made.
    {"a UTF-8 list to standard output",
     {{"UPDOWN.LOG", updown_log}, {"LIB#.TXT", utf8_list}},
     {"UPDOWN.LOG", "LIB#.TXT"},
     1,
     "",
     utf8_hint("LIB#.TXT")},
    {"a UTF-8 list replaced",
     {{"UPDOWN.LOG", updown_log}, {"LIB#.TXT", utf8_list}, {lib_bak, yesterday}},
     {"-O", "UPDOWN.LOG", "LIB#.TXT"},
     1,
     "",
     utf8_hint("LIB#.TXT")},
    {"a UTF-8 list replaced without a backup",
     {{"UPDOWN.LOG", updown_log}, {"LIB#.TXT", utf8_list}},
     {"-O", "-B", "UPDOWN.LOG", "LIB#.TXT"},
     1,
     "",
     utf8_hint("LIB#.TXT")},
    {"a list that begins with the byte order mark, to standard output",
     {{"UPDOWN.LOG", updown_log}, {"LIB#.TXT", bom_list}},
     {"UPDOWN.LOG", "LIB#.TXT"},
     1,
     "",
     utf8_hint("LIB#.TXT")},
    {"a list that begins with the byte order mark, replaced",
     {{"UPDOWN.LOG", updown_log}, {"LIB#.TXT", bom_list}},
     {"-O", "-q", "UPDOWN.LOG", "LIB#.TXT"},
     1,
     "",
     utf8_hint("LIB#.TXT")},
    // A list that Shift-JIS could be too is marked, and named.
    {"two-byte UTF-8 only, to standard output",
     {{"UPDOWN.LOG", updown_log}, {"LIB#.TXT", two_byte_list}},
     {"UPDOWN.LOG", "LIB#.TXT"},
     0,
     entry("0001", '\xDA', "GAME01.LZH \xD2\xB0"),
     utf8_hint("LIB#.TXT")},
    {"two-byte UTF-8 only, replaced",
     {{"UPDOWN.LOG", updown_log}, {"LIB#.TXT", two_byte_list}},
     {"-O", "UPDOWN.LOG", "LIB#.TXT"},
     0,
     "",
     utf8_hint("LIB#.TXT"),
     {{"LIB#.TXT", entry("0001", '\xDA', "GAME01.LZH \xD2\xB0")}, {lib_bak, two_byte_list}}},
    // Standard output streams: it decides from the first block, before its
    // first byte goes out; the whole list is judged before a replacement.
    {"UTF-8 only after the first block, to standard output: named",
     {{"UPDOWN.LOG", updown_log}, {"LIB#.TXT", late_list}},
     {"UPDOWN.LOG", "LIB#.TXT"},
     0,
     late_marked,
     utf8_hint("LIB#.TXT")},
    {"UTF-8 only after the first block, replaced: refused",
     {{"UPDOWN.LOG", updown_log}, {"LIB#.TXT", late_list}},
     {"-O", "UPDOWN.LOG", "LIB#.TXT"},
     1,
     "",
     utf8_hint("LIB#.TXT")},
    {"a UTF-8 log with a Shift-JIS list is named only",
     {{"UPDOWN.LOG", utf8_log}, {"LIB#.TXT", list}},
     {"-O", "UPDOWN.LOG", "LIB#.TXT"},
     0,
     "",
     utf8_hint("UPDOWN.LOG"),
     {{"LIB#.TXT", marked_by_utf8_log}, {lib_bak, list}}},

    // -m follows the locale.
    {"-m with the UTF-8 katakana in a UTF-8 locale",
     {{"UPDOWN.LOG", updown_log}, {"LIB#.TXT", list}},
     {"-m" + re_utf8, "UPDOWN.LOG", "LIB#.TXT"},
     0,
     marked_list('\xDA'),
     "",
     {},
     {"LC_ALL", "LC_CTYPE", utf8_locale}},
    {"-m with ASCII in a UTF-8 locale",
     {{"UPDOWN.LOG", updown_log}, {"LIB#.TXT", list}},
     {"-m*", "UPDOWN.LOG", "LIB#.TXT"},
     0,
     marked_list('*'),
     "",
     {},
     {"LC_ALL", "LC_CTYPE", utf8_locale}},
    {"-m with a kanji in a UTF-8 locale",
     {{"UPDOWN.LOG", updown_log}, {"LIB#.TXT", list}},
     {"-O", "-m\xE5\xB1\xB1", "UPDOWN.LOG", "LIB#.TXT"},
     1,
     usage,
     banner,
     {},
     {"LC_ALL=C.UTF-8", "LC_CTYPE", "LANG"}},
    {"-m with the UTF-8 katakana in the C locale",
     {{"UPDOWN.LOG", updown_log}, {"LIB#.TXT", list}},
     {"-m" + re_utf8, "UPDOWN.LOG", "LIB#.TXT"},
     0,
     marked_list('\xEF'),
     "dorvik: -m" + re_utf8 + ": only the byte 0xEF after -m is read\r\n",
     {},
     {"LC_ALL=C", "LC_CTYPE", utf8_locale}},
};

INSTANTIATE_TEST_SUITE_P(Cases, DataSafety, ::testing::ValuesIn(safety_cases));

// Under -U, the same: the bytes after the Ctrl-Z follow the marked text into
// the new list as they are, and to standard output they are not copied.
TEST_F(DorvikRun, UnderUTheTextAfterACtrlZIsKeptByAReplacement) {
    const std::string entry = "0001  96/11/02   48211 GAME01.LZH  " + game_utf8 + "\r\n";
    const std::string rest = "\x1A" + game_utf8 + "\r\n";
    put("UPDOWN.LOG", "UL GAME01.LZH\r\n");
    put("LIB#.TXT", entry + rest);

    auto r = dorvik({"-U", "UPDOWN.LOG", "LIB#.TXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0001\xEF\xBE\x9A" + entry.substr(5));
    EXPECT_EQ(r.err, ends_at_ctrl_z("LIB#.TXT", 2, "1 line after it is", "not copied"));

    r = dorvik({"-U", "-O", "UPDOWN.LOG", "LIB#.TXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, ends_at_ctrl_z("LIB#.TXT", 2, "1 line after it is", "kept unmarked"));
    EXPECT_EQ(get("LIB#.TXT"), "0001\xEF\xBE\x9A" + entry.substr(5) + rest);
    EXPECT_EQ(get(lib_bak), entry + rest);
}

} // namespace
