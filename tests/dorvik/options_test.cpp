// Sorting the command line into what it asks for, the flags, the two names
// and the mark; reading the mark as the user typed it; the usage, the help
// and the version.
#include "options.hpp"

#include "console_capture.hpp"
#include "dorvik_flags.hpp"
#include "mark.hpp"
#include "printable.hpp"
#include "two_encodings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dorvik::action;
using dorvik::command_line;

using testing_support::flags_of;

struct args_case {
    std::vector<std::string> args; // after the program name
    action what;
    std::string flags;
    std::string log;
    std::string list;
    unsigned char mark = dorvik::default_mark;
    std::vector<std::string> ignored = {};
};

// GoogleTest finds this overload through the argument's namespace and shows a failed row as a
// command line. The arguments go through printable because some hold bytes that are not valid
// UTF-8, such as a lone 0x80.
void PrintTo(const args_case& c, std::ostream* os) {
    *os << "dorvik";
    for (const auto& a : c.args)
        *os << " '" << testing_support::printable(a) << "'";
}

command_line parse(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"dorvik"};
    for (const auto& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return dorvik::parse_args(static_cast<int>(args.size() + 1), argv.data());
}

class ParseArgs : public ::testing::TestWithParam<args_case> {};

TEST_P(ParseArgs, SortsTheArguments) {
    const args_case& c = GetParam();
    command_line got = parse(c.args);
    EXPECT_EQ(got.what, c.what);
    EXPECT_EQ(flags_of(got), c.flags);
    // The names are sorted out only when the whole command line was.
    if (got.what == action::run) {
        EXPECT_EQ(got.log_name, c.log);
        EXPECT_EQ(got.list_name, c.list);
    }
    EXPECT_EQ(got.mark, c.mark);
    EXPECT_EQ(got.ignored, c.ignored);
}

constexpr action run = action::run;
constexpr action usage = action::usage;
constexpr action help = action::help;
constexpr action unknown = action::unknown_option;

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseArgs,
    ::testing::Values(
        args_case{{}, usage, "", "", ""},
        args_case{{"UPDOWN.LOG", "LIB#.TXT"}, run, "", "UPDOWN.LOG", "LIB#.TXT"},
        args_case{{"LIB$.TXT", "UPDOWN.LOG"}, run, "", "UPDOWN.LOG", "LIB$.TXT"},
        args_case{{"LIB#.TXT"}, run, "", "", "LIB#.TXT"},
        args_case{{"UPDOWN.LOG"}, run, "", "UPDOWN.LOG", ""},
        args_case{{"A#", "B#", "LOG"}, run, "", "LOG", "B#"},
        args_case{{"L1", "L2", "X$"}, run, "", "L2", "X$"},
        args_case{{"a#b$c", "LOG"}, run, "", "LOG", "a#b$c"}, args_case{{""}, run, "", "", ""},
        args_case{{"-O", "LOG", "LIB#"}, run, "O", "LOG", "LIB#"},
        args_case{{"LOG", "/o", "LIB#"}, run, "O", "LOG", "LIB#"},
        args_case{{"-O", "-O", "LOG", "LIB#"}, run, "O", "LOG", "LIB#"},
        args_case{{"/b", "LOG", "LIB#"}, run, "B", "LOG", "LIB#"},
        args_case{{"-o", "-b", "LOG", "LIB#"}, run, "OB", "LOG", "LIB#"},
        args_case{{"-O", "-B"}, run, "OB", "", ""},
        args_case{{"-U", "LOG", "LIB#"}, run, "U", "LOG", "LIB#"},
        args_case{{"LOG", "/u", "LIB#", "-O"}, run, "OU", "LOG", "LIB#"},
        args_case{{"-U"}, run, "U", "", ""},
        // The options that scripts use: alone, they ask for a run too.
        args_case{{"-q", "LOG", "LIB#"}, run, "q", "LOG", "LIB#"},
        args_case{{"/Q", "-w", "/a", "LOG", "LIB#"}, run, "qwa", "LOG", "LIB#"},
        args_case{{"-W", "-A", "-O", "LOG", "LIB#"}, run, "Owa", "LOG", "LIB#"},
        args_case{{"-q"}, run, "q", "", ""},
        // An option is told by its letter; what follows it is not read, and
        // the run says so.
        args_case{{"-OB", "LOG", "LIB#"},
                  run,
                  "O",
                  "LOG",
                  "LIB#",
                  0xDA,
                  {"-OB: only -O is read; give -B apart"}},
        args_case{{"/OB", "LOG", "LIB#"},
                  run,
                  "O",
                  "LOG",
                  "LIB#",
                  0xDA,
                  {"/OB: only /O is read; give /B apart"}},
        args_case{{"-output", "LOG", "LIB#"},
                  run,
                  "O",
                  "LOG",
                  "LIB#",
                  0xDA,
                  {"-output: only -o is read"}},
        args_case{{"-Oqwa", "LOG", "LIB#"},
                  run,
                  "O",
                  "LOG",
                  "LIB#",
                  0xDA,
                  {"-Oqwa: only -O is read; give -q -w -a apart"}},
        args_case{{"-OLD.LOG", "LIB#"}, run, "O", "", "LIB#", 0xDA, {"-OLD.LOG: only -O is read"}},
        args_case{{"-Utf8", "-quiet", "LOG", "LIB#"},
                  run,
                  "Uq",
                  "LOG",
                  "LIB#",
                  0xDA,
                  {"-Utf8: only -U is read", "-quiet: only -q is read"}},
        // A '-' alone is a name: the log, read from standard input.
        args_case{{"-", "LIB#"}, run, "", "-", "LIB#"},
        args_case{{"-O", "LIB#", "-"}, run, "O", "-", "LIB#"}, args_case{{"-"}, run, "", "-", ""},
        // "--" ends the options: what follows is a name, whatever it looks like.
        args_case{{"--", "-x", "LIB#"}, run, "", "-x", "LIB#"},
        args_case{{"-O", "--", "-O", "/b#"}, run, "O", "-O", "/b#"},
        args_case{{"--", "--help", "-"}, run, "", "-", ""}, args_case{{"--"}, usage, "", "", ""},
        // An option that is not known stops the sorting.
        args_case{{"-x", "LOG", "LIB#"}, unknown, "", "", ""},
        args_case{{"-O", "-x", "LOG", "LIB#"}, unknown, "O", "", ""},
        args_case{{"/"}, unknown, "", "", ""}, args_case{{"-LOG", "LIB#"}, unknown, "", "", ""},
        args_case{{"-\x80", "LOG"}, unknown, "", "", ""},
        args_case{{"-0", "LOG", "LIB#"}, unknown, "", "", ""},
        args_case{{"--overwrite", "LOG", "LIB#"}, unknown, "", "", ""},
        args_case{{"--HELP"}, unknown, "", "", ""}, args_case{{"-v"}, unknown, "", "", ""},
        args_case{{"-x", "-h"}, unknown, "", "", ""},
        args_case{{"-x", "--version"}, unknown, "", "", ""},
        args_case{{"-U", "-x", "LOG"}, unknown, "U", "", ""},
        // Help, asked for anywhere, also stops it.
        args_case{{"--help"}, help, "", "", ""}, args_case{{"-h"}, help, "", "", ""},
        args_case{{"/?"}, help, "", "", ""}, args_case{{"/H?"}, help, "", "", ""},
        args_case{{"-help"}, help, "", "", ""},
        args_case{{"-O", "LOG", "LIB#", "-h"}, help, "O", "", ""},
        args_case{{"LOG", "--help", "-x"}, help, "", "", ""},
        args_case{{"--version"}, action::version, "", "", ""},
        args_case{{"-O", "LOG", "LIB#", "--version", "-x"}, action::version, "O", "", ""},
        // An argument of more than three bytes that begins with '/' is a name.
        args_case{{"/srv/bbs/up.log", "/srv/bbs/LIB#.TXT"},
                  run,
                  "",
                  "/srv/bbs/up.log",
                  "/srv/bbs/LIB#.TXT"},
        // The list is the name whose file name proper holds '#' or '$'.
        args_case{{"/srv/bbs#2/LIB#.TXT", "/srv/bbs#2/up.log"},
                  run,
                  "",
                  "/srv/bbs#2/up.log",
                  "/srv/bbs#2/LIB#.TXT"},
        args_case{{"$d/up.log", "LIB$", "other.log"}, run, "", "other.log", "LIB$"},
        args_case{{"d#/LIB#", "e#/LIB$"}, run, "", "", "e#/LIB$"},
        // 表 (0x95 0x5C) is one character: its second byte is no '\'.
        args_case{{"#\x95\x5Cup.log", "d#/up.log"}, run, "", "d#/up.log", "#\x95\x5Cup.log"},
        args_case{{"a#/x.log", "y.log"}, run, "", "y.log", "a#/x.log"},
        args_case{{"/Oxy", "/#ab"}, run, "", "/Oxy", "/#ab"},
        // -m sets no flag: alone it is nothing to do. The DOS tool's mark is
        // the byte after the letter; mark.hpp reads it as typed.
        args_case{{"-m"}, usage, "", "", ""}, args_case{{"-m*"}, usage, "", "", "", '*'},
        args_case{{"-m*", "-mX"}, usage, "", "", "", 'X'},
        args_case{{"/m*", "LOG", "/mX"}, run, "", "LOG", "", 'X'},
        args_case{{"-mXY", "LOG"}, run, "", "LOG", "", 'X'},
        args_case{{"-m*", "-m", "LOG"}, run, "", "LOG", ""},
        // ッ (0x83 0x62): only its first byte is the DOS tool's mark.
        args_case{{"-m\x83\x62", "LOG"}, run, "", "LOG", "", 0x83},
        args_case{{"LOG", "/m\x83\x62"}, run, "", "/m\x83\x62", ""}));

// The mark as typed: the DOS tool's byte after the letter, unless -U or a
// UTF-8 locale reads a character there; then it must be one byte in CP932.
struct mark_case {
    std::vector<std::string> args;
    bool utf8_locale;
    bool taken;
    unsigned char byte = 0;
    std::string utf8 = "";
    std::string ignored = "";
};

void PrintTo(const mark_case& c, std::ostream* os) {
    for (const auto& a : c.args)
        *os << " '" << testing_support::printable(a) << "'";
    *os << (c.utf8_locale ? " in a UTF-8 locale" : " in the C locale");
}

class TakeMark : public ::testing::TestWithParam<mark_case> {};

TEST_P(TakeMark, ReadsTheMarkAsTyped) {
    const mark_case& c = GetParam();
    command_line line = parse(c.args);
    std::optional<dorvik::mark_style> mark =
        dorvik::take_mark(line, c.utf8_locale, &testing_support::cp932());
    ASSERT_EQ(mark.has_value(), c.taken);
    if (!c.taken)
        return;
    EXPECT_EQ(mark->byte, c.byte);
    if (line.utf8) {
        EXPECT_EQ(testing_support::printable(mark->utf8), testing_support::printable(c.utf8));
    }
    EXPECT_EQ(mark->ignored, c.ignored);
}

const std::string re = "\xEF\xBE\x9A"; // ﾚ in UTF-8

INSTANTIATE_TEST_SUITE_P(
    Marks, TakeMark,
    ::testing::Values(
        // Without -m: ﾚ, in either form.
        mark_case{{"LOG"}, false, true, 0xDA, re}, mark_case{{"-U", "-m"}, true, true, 0xDA, re},
        // The C locale, or none: the first byte, whatever it is.
        mark_case{{"-m" + re},
                  false,
                  true,
                  0xEF,
                  "",
                  "-m" + re + ": only the byte 0xEF after -m is read"},
        mark_case{{"-m*"}, false, true, '*'},
        mark_case{{"-m*x"}, false, true, '*', "", "-m*x: only -m* is read"},
        mark_case{{"-m\x83\x62"},
                  false,
                  true,
                  0x83,
                  "",
                  "-m\x83\x62: only the byte 0x83 after -m is read"},
        mark_case{{"-m\n"}, false, true, '\n'},
        // A UTF-8 locale: a character of one byte in CP932 gives that byte.
        mark_case{{"-m" + re}, true, true, 0xDA},
        mark_case{{"-m\xEF\xBD\xB1xyz"},
                  true,
                  true,
                  0xB1,
                  "",
                  "-m\xEF\xBD\xB1xyz: only -m\xEF\xBD\xB1 is read"},
        mark_case{{"-m\xC2\xA5"}, true, true, 0x5C}, // ¥, which CP932 writes as 5C
        mark_case{{"-m*"}, true, true, '*'}, mark_case{{"-m\n"}, true, true, '\n'},
        // Any other character gives the usage.
        mark_case{{"-m\xE5\xB1\xB1"}, true, false}, // 山
        mark_case{{"-m\xC3\xA9"}, true, false},     // é
        mark_case{{"-m\xF0\x9F\x98\x80"}, true, false},
        // Bytes that are not UTF-8 are the DOS tool's byte, also in a UTF-8
        // locale: a Shift-JIS character typed in a Shift-JIS terminal.
        mark_case{{"-m\xDA"}, true, true, 0xDA},
        mark_case{{"-m\x83\x62"},
                  true,
                  true,
                  0x83,
                  "",
                  "-m\x83\x62: only the byte 0x83 after -m is read"},
        mark_case{{"-m\xEF\xBE"},
                  true,
                  true,
                  0xEF,
                  "",
                  "-m\xEF\xBE: only the byte 0xEF after -m is read"},
        // Under -U, in any locale: a UTF-8 character of one byte in CP932 and
        // not a newline, which would split the line in two.
        mark_case{{"-U", "-m*"}, false, true, '*', "*"},
        mark_case{{"-m" + re, "-U"}, false, true, 0xDA, re},
        mark_case{{"-U", "-m\xEF\xBD\xB1"}, false, true, 0xB1, "\xEF\xBD\xB1"},
        mark_case{{"-U", "-m\xC2\xA5"}, false, true, 0x5C, "\xC2\xA5"},
        mark_case{{"-U", "-m\xE5\xB1\xB1", "-m*"}, false, true, '*', "*"},
        mark_case{{"-U", "-m*", "-m\xE5\xB1\xB1"}, false, false},
        mark_case{{"-U", "-m\xE3\x80\x9C"}, false, false}, // 〜
        mark_case{{"-U", "-m\n"}, true, false}, mark_case{{"-U", "-m\xDA"}, false, false},
        mark_case{{"-U", "-m\xEF\xBE"}, false, false}));

TEST(TakeMark, OnlyAMultiByteCharacterInAUtf8LocaleNeedsTheConversion) {
    EXPECT_FALSE(dorvik::mark_is_a_character(parse({"-m*"}), true));
    EXPECT_FALSE(dorvik::mark_is_a_character(parse({"-m\xDA"}), true));
    EXPECT_FALSE(dorvik::mark_is_a_character(parse({"-m" + re}), false));
    EXPECT_TRUE(dorvik::mark_is_a_character(parse({"-m" + re}), true));
    EXPECT_TRUE(dorvik::mark_is_a_character(parse({"-U"}), false));
}

const std::string usage_lines = " usage: DORVIK [-O] [ -B] updownlog liblist\r\n"
                                "             -O: OverWrite to Original LIBLIST\r\n"
                                "             -B: Do Not Make bakup file(.bak) of LIBLIST\r\n"
                                "                                 when option -O is given\r\n";

TEST(ShowUsage, PrintsTheBannerOnStandardErrorAndTheUsageOnStandardOutput) {
    testing_support::console_capture capture("dorvik");
    dorvik::show_usage(capture.console());
    EXPECT_EQ(capture.err(), "DORVIK $Revision: 0.30 $ $State: Exp $\r\n");
    EXPECT_EQ(capture.out(), usage_lines);
}

TEST(ShowHelp, FollowsTheUsageWithEveryOption) {
    testing_support::console_capture capture("dorvik");
    dorvik::show_help(capture.console());
    EXPECT_EQ(capture.err(), "DORVIK $Revision: 0.30 $ $State: Exp $\r\n");
    std::string out = capture.out();
    ASSERT_TRUE(out.starts_with(usage_lines));
    std::string rest = out.substr(usage_lines.size());
    for (const char* option :
         {"-O ", "-B ", "-U ", "-mC ", "-q ", "-w ", "-a ", "-- ", "- ", "--help", "--version"})
        EXPECT_NE(rest.find(std::string("\r\n   ") + option), std::string::npos) << option;
    // Plain ASCII, so that it reads the same on any terminal.
    for (unsigned char c : rest)
        EXPECT_TRUE(c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
}

TEST(ShowVersion, PrintsTheToolAndTheProjectVersionOnStandardOutput) {
    testing_support::console_capture capture("dorvik");
    dorvik::show_version(capture.console());
    EXPECT_EQ(capture.out(), std::string("dorvik ") + PROJECT_VERSION_TEXT + "\r\n");
    EXPECT_EQ(capture.err(), "");
}

} // namespace
