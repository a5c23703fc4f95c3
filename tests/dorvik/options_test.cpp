// Sorting the command line into the option word, the two names and mark_char.
#include "options.hpp"

#include "console_capture.hpp"
#include "marker.hpp"
#include "printable.hpp"
#include "state.hpp"
#include "utf8_view.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using dorvik::ARG_LIST;
using dorvik::ARG_LOG;
using dorvik::OPT_HELP;
using dorvik::OPT_NOBACKUP;
using dorvik::OPT_OVERWRITE;
using dorvik::OPT_UNKNOWN;
using dorvik::OPT_UTF8;
using dorvik::OPT_VERSION;

// One command line and what parse_args makes of it. The test compares word as a whole, so a stray
// extra bit fails the row. It compares mark in every row, and log and list only when word holds
// ARG_LOG or ARG_LIST. In the other rows the two empty names are fillers that nothing checks.
struct args_case {
    std::vector<std::string> args; // after the program name
    std::uint16_t word;
    std::string log;
    std::string list;
    unsigned char mark;
};

// GoogleTest finds this overload through the argument's namespace and shows a failed row as a
// command line. The arguments go through printable because some hold bytes that are not valid
// UTF-8, such as a lone 0x80.
void PrintTo(const args_case& c, std::ostream* os) {
    *os << "dorvik";
    for (const auto& a : c.args)
        *os << " '" << testing_support::printable(a) << "'";
}

// parse_args leaves the names and the mark in variables of namespace dorvik, which outlive a test.
// Resetting them on both sides of each row keeps a name or mark of one row from passing for the
// result of the next, in whatever order the rows run.
class ParseArgs : public ::testing::TestWithParam<args_case> {
  protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        // Empty names are also an expected result: a row with ARG_LOG alone wants list_name still
        // empty after the call.
        dorvik::log_name.clear();
        dorvik::list_name.clear();
        dorvik::mark_char = dorvik::default_mark;
        dorvik::mark_arg.clear();
    }
};

TEST_P(ParseArgs, SortsTheArguments) {
    const args_case& c = GetParam();
    // The array holds pointers into the strings of the row, which GoogleTest keeps alive for the
    // whole test. Slot 0 takes the program name, so the arguments of the row start at slot 1, as
    // in main.
    std::vector<const char*> argv{"dorvik"};
    for (const auto& a : c.args)
        argv.push_back(a.c_str());
    // Ends the array with a null pointer, as the argv of main does. The count passed below leaves
    // it out: for LOG and LIB# the array has 4 entries and the count is 3.
    argv.push_back(nullptr);

    std::uint16_t word = dorvik::parse_args(static_cast<int>(c.args.size() + 1), argv.data());

    EXPECT_EQ(word, c.word);
    // The names are sorted out only when the whole command line was.
    if ((word & (ARG_LIST | ARG_LOG)) != 0) {
        EXPECT_EQ(dorvik::log_name, c.log);
        EXPECT_EQ(dorvik::list_name, c.list);
    }
    // Stands outside the condition because -m needs no name beside it: "-m*" alone gives word 0
    // and the mark '*'.
    EXPECT_EQ(dorvik::mark_char, c.mark);
}

// The default mark as a number of its own, not read from default_mark, so that the rows without -m
// fail if that constant changes.
constexpr unsigned char dflt = 0xDA;
constexpr std::uint16_t both = ARG_LOG | ARG_LIST;

// With '-' an argument of any length is an option, so "-OLD.LOG" sets OPT_OVERWRITE and names no
// log. With '/' this holds up to three bytes: "/Ox" is an option, "/Oxy" a name. Among several
// lists or logs the last wins: "A#", "B#", "LOG" gives the list B#. Of an unknown option, help and
// version, the first one met decides the word, and bits gathered before it are dropped. The rows
// have no names of their own, so GoogleTest numbers them, and a row put in the middle shifts the
// numbers after it.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseArgs,
    ::testing::Values(
        args_case{{}, 0, "", "", dflt},
        args_case{{"UPDOWN.LOG", "LIB#.TXT"}, both, "UPDOWN.LOG", "LIB#.TXT", dflt},
        args_case{{"LIB$.TXT", "UPDOWN.LOG"}, both, "UPDOWN.LOG", "LIB$.TXT", dflt},
        args_case{{"LIB#.TXT"}, ARG_LIST, "", "LIB#.TXT", dflt},
        args_case{{"UPDOWN.LOG"}, ARG_LOG, "UPDOWN.LOG", "", dflt},
        args_case{{"lib#.txt", "updown.log"}, both, "updown.log", "lib#.txt", dflt},
        args_case{{"A#", "B#", "LOG"}, both, "LOG", "B#", dflt},
        args_case{{"L1", "L2", "X$"}, both, "L2", "X$", dflt},
        args_case{{"a#b$c", "LOG"}, both, "LOG", "a#b$c", dflt},
        args_case{{"dir-1/LIB#", "LOG"}, both, "LOG", "dir-1/LIB#", dflt},
        args_case{{""}, ARG_LOG, "", "", dflt},
        args_case{{"-O", "LOG", "LIB#"}, OPT_OVERWRITE | both, "LOG", "LIB#", dflt},
        args_case{{"LOG", "/o", "LIB#"}, OPT_OVERWRITE | both, "LOG", "LIB#", dflt},
        args_case{{"-Oxyz", "LOG", "LIB#"}, OPT_OVERWRITE | both, "LOG", "LIB#", dflt},
        args_case{{"-OLD.LOG", "LIB#"}, OPT_OVERWRITE | ARG_LIST, "", "LIB#", dflt},
        args_case{{"-O", "-O", "LOG", "LIB#"}, OPT_OVERWRITE | both, "LOG", "LIB#", dflt},
        args_case{{"-B", "LOG", "LIB#"}, OPT_NOBACKUP | both, "LOG", "LIB#", dflt},
        args_case{{"/b", "LOG", "LIB#"}, OPT_NOBACKUP | both, "LOG", "LIB#", dflt},
        args_case{
            {"-o", "-b", "LOG", "LIB#"}, OPT_OVERWRITE | OPT_NOBACKUP | both, "LOG", "LIB#", dflt},
        args_case{{"-O", "-B"}, OPT_OVERWRITE | OPT_NOBACKUP, "", "", dflt},
        // An option that is not known stops the sorting.
        args_case{{"-x", "LOG", "LIB#"}, OPT_UNKNOWN, "", "", dflt},
        args_case{{"-O", "-x", "LOG", "LIB#"}, OPT_UNKNOWN, "", "", dflt},
        args_case{{"LOG", "LIB#", "-O", "/x"}, OPT_UNKNOWN, "", "", dflt},
        args_case{{"-"}, OPT_UNKNOWN, "", "", dflt}, args_case{{"/"}, OPT_UNKNOWN, "", "", dflt},
        args_case{{"-LOG", "LIB#"}, OPT_UNKNOWN, "", "", dflt},
        args_case{{"-\x80", "LOG"}, OPT_UNKNOWN, "", "", dflt},
        args_case{{"-\xCF", "LOG"}, OPT_UNKNOWN, "", "", dflt},
        args_case{{"-0", "LOG", "LIB#"}, OPT_UNKNOWN, "", "", dflt},
        args_case{{"--"}, OPT_UNKNOWN, "", "", dflt},
        args_case{{"--overwrite", "LOG", "LIB#"}, OPT_UNKNOWN, "", "", dflt},
        args_case{{"--HELP"}, OPT_UNKNOWN, "", "", dflt},
        args_case{{"--versions"}, OPT_UNKNOWN, "", "", dflt},
        args_case{{"-v"}, OPT_UNKNOWN, "", "", dflt}, args_case{{"/a#"}, OPT_UNKNOWN, "", "", dflt},
        args_case{{"-x", "-h"}, OPT_UNKNOWN, "", "", dflt},
        args_case{{"-x", "--version"}, OPT_UNKNOWN, "", "", dflt},
        // Help, asked for anywhere, also stops it.
        args_case{{"--help"}, OPT_HELP, "", "", dflt}, args_case{{"-h"}, OPT_HELP, "", "", dflt},
        args_case{{"-H"}, OPT_HELP, "", "", dflt}, args_case{{"-?"}, OPT_HELP, "", "", dflt},
        args_case{{"/?"}, OPT_HELP, "", "", dflt}, args_case{{"/h"}, OPT_HELP, "", "", dflt},
        args_case{{"/H?"}, OPT_HELP, "", "", dflt}, args_case{{"-help"}, OPT_HELP, "", "", dflt},
        args_case{{"-O", "LOG", "LIB#", "-h"}, OPT_HELP, "", "", dflt},
        args_case{{"LOG", "--help", "-x"}, OPT_HELP, "", "", dflt},
        args_case{{"--version"}, OPT_VERSION, "", "", dflt},
        args_case{{"-O", "LOG", "LIB#", "--version", "-x"}, OPT_VERSION, "", "", dflt},
        // An argument of more than three bytes that begins with '/' is a name.
        args_case{{"/srv/bbs/up.log", "/srv/bbs/LIB#.TXT"},
                  both,
                  "/srv/bbs/up.log",
                  "/srv/bbs/LIB#.TXT",
                  dflt},
        args_case{{"/opt/bbs/up.log", "LIB#"}, both, "/opt/bbs/up.log", "LIB#", dflt},
        // The list is the name whose file name proper holds '#' or '$'; one
        // in a directory name alone does not count while such a name is
        // there.
        args_case{{"/srv/bbs#2/up.log", "/srv/bbs#2/LIB#.TXT"},
                  both,
                  "/srv/bbs#2/up.log",
                  "/srv/bbs#2/LIB#.TXT",
                  dflt},
        args_case{{"/srv/bbs#2/LIB#.TXT", "/srv/bbs#2/up.log"},
                  both,
                  "/srv/bbs#2/up.log",
                  "/srv/bbs#2/LIB#.TXT",
                  dflt},
        args_case{{"$d/up.log", "LIB$", "other.log"}, both, "other.log", "LIB$", dflt},
        args_case{{"bbs#\\up.log", "LIB$.TXT"}, both, "bbs#\\up.log", "LIB$.TXT", dflt},
        args_case{{"#:up.log", "LIB#"}, both, "#:up.log", "LIB#", dflt},
        args_case{{"d#/LIB#", "e#/LIB$"}, ARG_LIST, "", "e#/LIB$", dflt},
        // 表 (0x95 0x5C) is one character: its second byte is no '\'.
        args_case{{"#\x95\x5Cup.log", "d#/up.log"}, both, "d#/up.log", "#\x95\x5Cup.log", dflt},
        // With no '#' or '$' in any file name proper, anywhere in a name counts.
        args_case{{"a#/x.log", "b$/y.txt"}, ARG_LIST, "", "b$/y.txt", dflt},
        args_case{{"a#/x.log", "y.log"}, both, "y.log", "a#/x.log", dflt},
        args_case{{"/help", "/bbs$"}, both, "/help", "/bbs$", dflt},
        args_case{{"/Oxy", "/#ab"}, both, "/Oxy", "/#ab", dflt},
        args_case{{"/m*", "LOG", "/mX"}, ARG_LOG, "LOG", "", 'X'},
        args_case{{"LOG", "/m\x83\x62"}, ARG_LOG, "/m\x83\x62", "", dflt},
        args_case{{"/OB", "LOG", "LIB#"}, OPT_OVERWRITE | both, "LOG", "LIB#", dflt},
        args_case{
            {"/Ox", "/b", "LOG", "LIB#"}, OPT_OVERWRITE | OPT_NOBACKUP | both, "LOG", "LIB#", dflt},
        args_case{{"-m"}, 0, "", "", dflt}, args_case{{"-m*"}, 0, "", "", '*'},
        args_case{{"-m*", "LOG"}, ARG_LOG, "LOG", "", '*'},
        args_case{{"/M+", "LOG"}, ARG_LOG, "LOG", "", '+'},
        args_case{{"-mXY", "LOG"}, ARG_LOG, "LOG", "", 'X'},
        args_case{{"-m*", "-m", "LOG"}, ARG_LOG, "LOG", "", dflt},
        // ッ (0x83 0x62): only its first byte becomes the mark.
        args_case{{"-m\x83\x62", "LOG"}, ARG_LOG, "LOG", "", 0x83},
        args_case{{"-m#", "LOG"}, ARG_LOG, "LOG", "", '#'},
        // -U, like the other options, by its second byte.
        args_case{{"-U", "LOG", "LIB#"}, OPT_UTF8 | both, "LOG", "LIB#", dflt},
        args_case{
            {"LOG", "/u", "LIB#", "-O"}, OPT_UTF8 | OPT_OVERWRITE | both, "LOG", "LIB#", dflt},
        args_case{{"-Utf8", "LOG", "LIB#"}, OPT_UTF8 | both, "LOG", "LIB#", dflt},
        args_case{{"-U"}, OPT_UTF8, "", "", dflt},
        args_case{{"-U", "-x", "LOG"}, OPT_UNKNOWN, "", "", dflt}));

// Under -U the mark is a UTF-8 character of one byte in CP932, the first
// after the letter; the mark that -m gave, whatever came before it.
struct utf8_mark_case {
    std::vector<std::string> args;
    // Whether take_utf8_mark accepts the mark. When false, mark and sjis are fillers, and the test
    // checks instead that mark_char keeps its value.
    bool taken;
    std::string mark;   // utf8_mark when taken
    // The same character in CP932. It need not equal the bytes of mark: the yen sign is C2 A5 in
    // UTF-8 and the single byte 5C here.
    unsigned char sjis; // mark_char when taken
};

void PrintTo(const utf8_mark_case& c, std::ostream* os) {
    for (const auto& a : c.args)
        *os << " '" << testing_support::printable(a) << "'";
}

class TakeUtf8Mark : public ::testing::TestWithParam<utf8_mark_case> {
  protected:
    // Setting up and cleaning up are the same three assignments. The log name that some rows set
    // is left alone here; ParseArgs clears it in its own SetUp.
    void SetUp() override { TearDown(); }
    void TearDown() override {
        dorvik::mark_char = dorvik::default_mark;
        dorvik::mark_arg.clear();
        dorvik::utf8_mark = dorvik::default_utf8_mark;
    }
};

TEST_P(TakeUtf8Mark, TakesOneCharacterOfOneByteInCp932) {
    const utf8_mark_case& c = GetParam();
    std::vector<const char*> argv{"dorvik"};
    for (const auto& a : c.args)
        argv.push_back(a.c_str());
    // Puts a value no row expects in place of the defaults. Otherwise the row with "LOG" alone
    // would pass even if take_utf8_mark wrote nothing, since the fixture has just set both
    // defaults.
    dorvik::utf8_mark = "?";
    dorvik::mark_char = '?';
    (void)dorvik::parse_args(static_cast<int>(argv.size()), argv.data());
    auto converter = dos::cp932_converter::open();
    // An ASSERT, not an EXPECT, because the pointer is dereferenced below: the test has to end
    // here if the converter did not open.
    ASSERT_NE(converter, nullptr);
    // Read after parse_args, which stores a mark itself: "-m" with E5 B1 B1 leaves the first byte,
    // 0xE5, in mark_char. A refused mark has to leave that byte as it is, not bring back the '?'
    // set above.
    unsigned char before = dorvik::mark_char;
    EXPECT_EQ(dorvik::take_utf8_mark(*converter), c.taken);
    if (c.taken) {
        // Both forms are checked since they are set together: for B1 in CP932, utf8_mark has to
        // hold the three bytes EF BD B1.
        EXPECT_EQ(dorvik::utf8_mark, c.mark);
        EXPECT_EQ(dorvik::mark_char, c.sjis);
    } else {
        EXPECT_EQ(dorvik::mark_char, before);
    }
}

// Only the last -m counts, in both directions: a refused character followed by "-m*" is taken,
// while "-m*" followed by that character is refused. The refusals cover characters of two bytes in
// CP932, characters it lacks, a control character, and bytes that are not whole UTF-8. In these
// literals a hex escape runs on through every hex digit after it, so "\xB1xyz" works only because
// x is not one; text that starts with a to f or a digit would need a split literal.
INSTANTIATE_TEST_SUITE_P(
    Marks, TakeUtf8Mark,
    ::testing::Values(utf8_mark_case{{"LOG"}, true, "\xEF\xBE\x9A", 0xDA},
                      utf8_mark_case{{"-m", "LOG"}, true, "\xEF\xBE\x9A", 0xDA},
                      utf8_mark_case{{"-m*", "-U"}, true, "*", '*'},
                      utf8_mark_case{{"-U", "/m+"}, true, "+", '+'},
                      utf8_mark_case{{"-m\xEF\xBE\x9A"}, true, "\xEF\xBE\x9A", 0xDA},    // ﾚ
                      utf8_mark_case{{"-m\xEF\xBD\xB1xyz"}, true, "\xEF\xBD\xB1", 0xB1}, // ｱ
                      utf8_mark_case{{"-m\xE5\xB1\xB1", "-m*"}, true, "*", '*'},
                      utf8_mark_case{{"-m*", "-m"}, true, "\xEF\xBE\x9A", 0xDA},
                      // ¥, which CP932 writes as the one byte 5C.
                      utf8_mark_case{{"-m\xC2\xA5"}, true, "\xC2\xA5", 0x5C},
                      utf8_mark_case{{"-m\xE5\xB1\xB1"}, false, "", 0},     // 山
                      utf8_mark_case{{"-m\xE3\x80\x9C"}, false, "", 0},     // 〜
                      utf8_mark_case{{"-m\xF0\x9F\x98\x80"}, false, "", 0}, // 😀
                      utf8_mark_case{{"-m\xC3\xA9"}, false, "", 0},         // é
                      utf8_mark_case{{"-m\n"}, false, "", 0},
                      utf8_mark_case{{"-m\xDA"}, false, "", 0},     // ﾚ in Shift-JIS
                      utf8_mark_case{{"-m\xEF\xBE"}, false, "", 0}, // cut short
                      utf8_mark_case{{"-m*", "-m\xE5\xB1\xB1"}, false, "", 0}));

// The capture has to exist before the call, or the output goes past it. The texts are compared
// byte for byte, including the spacing, the spelling and the CR LF at the end of each line.
TEST(ShowUsage, PrintsTheBannerOnStandardErrorAndTheUsageOnStandardOutput) {
    testing_support::console_capture console;
    dorvik::show_usage();
    EXPECT_EQ(console.err(), "DORVIK $Revision: 0.30 $ $State: Exp $\r\n");
    EXPECT_EQ(console.out(), " usage: DORVIK [-O] [ -B] updownlog liblist\r\n"
                             "             -O: OverWrite to Original LIBLIST\r\n"
                             "             -B: Do Not Make bakup file(.bak) of LIBLIST\r\n"
                             "                                 when option -O is given\r\n");
}

TEST(ShowVersion, PrintsTheToolAndTheProjectVersionOnStandardOutput) {
    testing_support::console_capture console;
    dorvik::show_version();
    // The std::string on the left makes + join the parts; two plain literals cannot be added.
    EXPECT_EQ(console.out(), std::string("dorvik ") + PROJECT_VERSION_TEXT + "\r\n");
    // Unlike the usage, the version puts no banner on standard error, so a script that reads both
    // streams gets this one line.
    EXPECT_EQ(console.err(), "");
}

} // namespace
