// dorvik in scripts and pipelines: -q alone and with the other options, the
// log from standard input, whole names (-w), every line of the log (-a), and
// the option words as users type them.
#include "printable.hpp"
#include "run_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using dorvik_test::DorvikRun;
using dorvik_test::lib_bak;
using dorvik_test::library_list;
using dorvik_test::list_line;
using dorvik_test::lock_file;
using dorvik_test::marked_list;
using dorvik_test::reason;
using dorvik_test::too_large;
using dorvik_test::updown_log;

// A log of `lines` lines, line n naming F<n>.LZH.
std::string numbered_log(int lines) {
    std::string log;
    for (int n = 1; n <= lines; ++n)
        log += "96/12/18 UL F" + std::to_string(n) + ".LZH\r\n";
    return log;
}

// A list line of the name F<n>.LZH, with the mark `mark`.
std::string numbered(int n, char mark) {
    return list_line("0001", mark, "F" + std::to_string(n) + ".LZH");
}

// A log of names that lists mistake for others, and of names that the DOS
// tool could not see: DATA.TXT holds A.TXT and ATA.TXT, NEWGAME01.LZH holds
// GAME01.LZH; a name across the 89th byte of a long line, one after a
// Ctrl-Z, one past the log's 4401st line.
const std::string substring_log = "96/12/18 DL DATA.TXT\r\n96/12/18 DL NEWGAME01.LZH\r\n";
const std::string long_line = std::string(80, 'x') + " LONGNAME.LZH tail\r\n";

struct option_case {
    const char* what;
    std::string log;
    std::string list;
    std::vector<std::string> args; // before the names
    int status;
    std::string out;
    std::string err;
};

void PrintTo(const option_case& c, std::ostream* os) {
    *os << c.what;
}

class NewOptions : public DorvikRun, public ::testing::WithParamInterface<option_case> {};

TEST_P(NewOptions, MarkTheListAsAsked) {
    const option_case& c = GetParam();
    put("UP.LOG", c.log);
    put("LIB#.TXT", c.list);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"UP.LOG", "LIB#.TXT"});

    auto r = dorvik(args);

    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(testing_support::printable(r.out), testing_support::printable(c.out));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(get("LIB#.TXT"), c.list);
}

const std::string words = list_line("0001", ' ', "A.TXT") + list_line("0002", ' ', "ATA.TXT") +
                          list_line("0003", ' ', "DATA.TXT") +
                          list_line("0004", ' ', "GAME01.LZH") +
                          list_line("0005", '\xDA', "NEWGAME01.LZH");
const std::string long_names = list_line("0001", ' ', "LONGNAME.LZH") + numbered(4402, ' ');
const std::string big_list =
    numbered(1, ' ') + numbered(4401, ' ') + numbered(4402, ' ') + numbered(100000, ' ');
const std::string too_large_lines = "UP.LOG" + too_large + dorvik_test::only_4401("UP.LOG");

// A list of two ASCII lines, UTF-8 as well as Shift-JIS: GAME01.LZH unmarked,
// A.TXT with the mark `a_txt`.
std::string ascii_pair(char a_txt) {
    return std::string("0001  96/11/02   48211 GAME01.LZH\r\n0002") + a_txt +
           " 96/11/02   48211 A.TXT\r\n";
}

const option_case option_cases[] = {
    // Without -w the substring rule of the DOS tool; with it, whole names.
    {"substrings are found",
     substring_log,
     words,
     {},
     0,
     list_line("0001", '\xDA', "A.TXT") + list_line("0002", '\xDA', "ATA.TXT") +
         list_line("0003", '\xDA', "DATA.TXT") + list_line("0004", '\xDA', "GAME01.LZH") +
         list_line("0005", '\xDA', "NEWGAME01.LZH"),
     ""},
    {"-w: whole names only",
     substring_log,
     words,
     {"-w"},
     0,
     list_line("0001", ' ', "A.TXT") + list_line("0002", ' ', "ATA.TXT") +
         list_line("0003", '\xDA', "DATA.TXT") + list_line("0004", ' ', "GAME01.LZH") +
         list_line("0005", '\xDA', "NEWGAME01.LZH"),
     ""},
    // Without -a a name across the 89th byte is lost, and the log is read to
    // its 4401st line; with -a every name of every line counts.
    {"a long log line, cut",
     long_line + numbered_log(4402),
     long_names,
     {},
     0,
     list_line("0001", ' ', "LONGNAME.LZH") + numbered(4402, ' '),
     too_large_lines},
    {"-a: a long log line whole, every line read",
     long_line + numbered_log(4402),
     long_names,
     {"-a"},
     0,
     list_line("0001", '\xDA', "LONGNAME.LZH") + numbered(4402, '\xDA'),
     ""},
    {"a log of 10^5 lines",
     numbered_log(100000),
     big_list,
     {},
     0,
     numbered(1, '\xDA') + numbered(4401, '\xDA') + numbered(4402, ' ') + numbered(100000, ' '),
     too_large_lines},
    {"-a: a log of 10^5 lines",
     numbered_log(100000),
     big_list,
     {"-a"},
     0,
     numbered(1, '\xDA') + numbered(4401, '\xDA') + numbered(4402, '\xDA') +
         numbered(100000, '\xDA'),
     ""},
    {"-a -w: every line, whole names",
     substring_log + long_line + "\x1A" + numbered_log(3),
     words + long_names + numbered(3, ' '),
     {"-a", "-w"},
     0,
     list_line("0001", ' ', "A.TXT") + list_line("0002", ' ', "ATA.TXT") +
         list_line("0003", '\xDA', "DATA.TXT") + list_line("0004", ' ', "GAME01.LZH") +
         list_line("0005", '\xDA', "NEWGAME01.LZH") + list_line("0001", '\xDA', "LONGNAME.LZH") +
         numbered(4402, ' ') + numbered(3, '\xDA'),
     ""},
    // -a takes each line whole: a CR that no LF follows is a byte of it, so
    // GAME01.LZH and a CR is no name, in Shift-JIS and in UTF-8 alike.
    {"-a: a lone CR before the line end",
     "UL GAME01.LZH\r\r\nDL A.TXT\r\n",
     ascii_pair(' '),
     {"-a", "-m*"},
     0,
     ascii_pair('*'),
     ""},
    {"-a -U: a lone CR before the line end",
     "UL GAME01.LZH\r\r\nDL A.TXT\r\n",
     ascii_pair(' '),
     {"-a", "-U", "-m*"},
     0,
     ascii_pair('*'),
     ""},
    // -q: no warning, whatever the run noticed; failures still speak.
    {"-q with a log too large",
     numbered_log(4500),
     big_list,
     {"-q"},
     0,
     numbered(1, '\xDA') + numbered(4401, '\xDA') + numbered(4402, ' ') + numbered(100000, ' '),
     ""},
    {"-q with a log in UTF-8 and a word it left unread",
     "UL F1.LZH \xE5\xB1\xB1\r\n",
     numbered(1, ' '),
     {"-qz", "/q", "-q"},
     0,
     numbered(1, '\xDA'),
     ""},
    {"the same without -q",
     "UL F1.LZH \xE5\xB1\xB1\r\n",
     numbered(1, ' '),
     {"-wz"},
     0,
     numbered(1, '\xDA'),
     "dorvik: -wz: only -w is read\r\n" + dorvik_test::utf8_hint("UP.LOG")},
    {"-q with a list that is UTF-8: refused all the same",
     "UL F1.LZH\r\n",
     "0001  96/11/02   48211 F1.LZH \xE5\xB1\xB1\r\n",
     {"-q"},
     1,
     "",
     dorvik_test::utf8_hint("LIB#.TXT")},
};

INSTANTIATE_TEST_SUITE_P(Cases, NewOptions, ::testing::ValuesIn(option_cases));

TEST_F(DorvikRun, QuietStillSaysWhyARunFailed) {
    put("LIB#.TXT", library_list());
    auto r = dorvik({"-q", "NOLOG.TXT", "LIB#.TXT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dorvik_test::missing("NOLOG.TXT"));

    put("UP.LOG", updown_log);
    r = dorvik({"-q", "-O", "UP.LOG", "NOLIB#.TXT"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Can't make " + dorvik_test::backup_of("NOLIB#.TXT") + "\r\n" +
                         reason("NOLIB#.TXT", "No such file or directory"));
}

// A run that waits for another one's lock says so, unless it is quiet.
TEST_F(DorvikRun, QuietWaitsForTheLockWithoutAWord) {
    put("UP.LOG", updown_log);
    put("LIB#.TXT", library_list());
    for (bool quiet : {true, false}) {
        int lock = ::open(path(lock_file).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        testing_support::run_options options;
        options.cwd = dir.path();
        std::vector<std::string> args = {"-O", "-B", "UP.LOG", "LIB#.TXT"};
        if (quiet)
            args.insert(args.begin(), "-q");
        testing_support::started_run run = testing_support::start(DORVIK_BIN, args, options);
        // The run says that it waits after a second of waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        ::close(lock);
        testing_support::run_result r = testing_support::finish(run);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, quiet ? "" : "dorvik: waiting for another run on LIB#.TXT\r\n");
        EXPECT_EQ(get("LIB#.TXT"), marked_list());
    }
}

// The log from standard input: a pipe, a file; and, with -O, the list
// replaced as ever. "-" cannot be the list.
TEST_F(DorvikRun, TheLogFromStandardInput) {
    put("UPDOWN.LOG", updown_log);
    put("LIB#.TXT", library_list());
    testing_support::run_options from_file;
    from_file.stdin_path = path("UPDOWN.LOG");
    auto r = dorvik({"-", "LIB#.TXT"}, from_file);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, marked_list());
    EXPECT_EQ(r.err, "");

    testing_support::run_options here;
    here.cwd = dir.path();
    r = testing_support::run("/bin/sh",
                             {"-c", "cat UPDOWN.LOG | \"$0\" -O - 'LIB#.TXT'", DORVIK_BIN}, here);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("LIB#.TXT"), marked_list());
    EXPECT_EQ(get(lib_bak), library_list());

    // A UTF-8 log, checked as it is read, from a pipe.
    put("U.LOG", "UL GAME01.LZH \xE5\xB1\xB1\r\n");
    put("U#.TXT", "0001  96/11/02   48211 GAME01.LZH \xE5\xB1\xB1\r\n");
    r = testing_support::run("/bin/sh", {"-c", "cat U.LOG | \"$0\" -U - 'U#.TXT'", DORVIK_BIN},
                             here);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0001\xEF\xBE\x9A 96/11/02   48211 GAME01.LZH \xE5\xB1\xB1\r\n");

    // "-" is a name like the log's: with another log name the later counts,
    // and there is no list.
    r = dorvik({"UPDOWN.LOG", "-"}, from_file);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, dorvik_test::no_list_named);
}

TEST_F(DorvikRun, AStandardInputThatCannotBeRead) {
    put("LIB#.TXT", library_list());
    testing_support::run_options from_directory;
    from_directory.stdin_path = dir.path();
    for (const char* every_line : {"-O", "-a"}) {
        auto r = dorvik({every_line, "-", "LIB#.TXT"}, from_directory);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Can't read -\r\n" + reason("-", "Is a directory"));
        EXPECT_EQ(get("LIB#.TXT"), library_list());
    }
}

// The option words as users type them: what was not read is said, and the
// run goes on as the DOS tool's rule says, by the option's first letter.
struct word_case {
    std::vector<std::string> args;
    std::string err;
    bool backup_kept; // the list was replaced and the old one kept (-O alone)
};

void PrintTo(const word_case& c, std::ostream* os) {
    for (const auto& a : c.args)
        *os << " '" << testing_support::printable(a) << "'";
}

class OptionWords : public DorvikRun, public ::testing::WithParamInterface<word_case> {};

TEST_P(OptionWords, AreReadByTheirLetterAndTheRestIsNamed) {
    put("UPDOWN.LOG", updown_log);
    put("LIB#.TXT", library_list());
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {"UPDOWN.LOG", "LIB#.TXT"});
    auto r = dorvik(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(get("LIB#.TXT"), marked_list());
    EXPECT_EQ(has(lib_bak), GetParam().backup_kept);
}

INSTANTIATE_TEST_SUITE_P(
    Words, OptionWords,
    ::testing::Values(
        word_case{{"-OB"}, "dorvik: -OB: only -O is read; give -B apart\r\n", true},
        word_case{{"/OB"}, "dorvik: /OB: only /O is read; give /B apart\r\n", true},
        word_case{{"-output"}, "dorvik: -output: only -o is read\r\n", true},
        word_case{{"-Oqw"}, "dorvik: -Oqw: only -O is read; give -q -w apart\r\n", true},
        word_case{{"-O", "-Bq"}, "dorvik: -Bq: only -B is read; give -q apart\r\n", false},
        word_case{{"-O", "-B", "-m\xDAY"},
                  "dorvik: -m\xDAY: only the byte 0xDA after -m is read\r\n",
                  false}));

} // namespace
