// dorvik from its command line: the marked list on standard output, and the
// failures of a run without -O.
#include "printable.hpp"
#include "run_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dorvik_test::DorvikRun;
using dorvik_test::failure_case;
using dorvik_test::lib_bak;
using dorvik_test::library_list;
using dorvik_test::list_line;
using dorvik_test::marked_list;
using dorvik_test::not_found;
using dorvik_test::too_large;
using dorvik_test::updown_log;

// backup_of turns LIB#.TXT into LIB#.bak, and LIB#.bak into itself, so a run with -O on lib_bak is
// refused with this reason.
const std::string own_backup = "a list named .bak would be its own backup";

// A run that succeeds. A row that leaves out err expects standard error to stay empty, so only a
// row with a warning spells it out.
struct marking_case {
    std::vector<std::string> args;
    std::string out;
    std::string err = "";
};

// gtest finds this overload by the namespace of its argument, so it has to stay beside
// marking_case. The arguments go through printable because one row holds bytes outside ASCII.
void PrintTo(const marking_case& c, std::ostream* os) {
    for (const auto& a : c.args)
        *os << " '" << testing_support::printable(a) << "'";
}

// gtest builds a new fixture object for each row, so the rows have separate directories and cannot
// see each other's files.
class MarkingRun : public DorvikRun, public ::testing::WithParamInterface<marking_case> {};

TEST_P(MarkingRun, WritesTheMarkedListToStandardOutput) {
    put("UPDOWN.LOG", updown_log);
    put("LIB#.TXT", library_list());
    // PAINT.LZH is not in updown_log, and this list has a single line. Were it used in the row
    // that names both lists, the output would differ from marked_list.
    put("OLD#.TXT", "0001  96/11/02   48211 PAINT.LZH\r\n");
    put(lib_bak, "an older list\r\n");

    auto r = dorvik(GetParam().args);

    EXPECT_EQ(r.status, 0);
    // Marks are set anew in the fifth byte of a line: 0003 loses its old mark, and "----------"
    // becomes "---- -----" because that byte turns into a space. "LIST", four bytes long, has no
    // such column and comes out unchanged.
    EXPECT_EQ(r.out, GetParam().out);
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(get("LIB#.TXT"), library_list());
    EXPECT_EQ(get(lib_bak), "an older list\r\n");
    // The exact set of names shows that a run without -O leaves neither a lock file nor any other
    // new file behind.
    EXPECT_EQ(names(), (std::set<std::string>{"UPDOWN.LOG", "LIB#.TXT", "OLD#.TXT", lib_bak}));
}

// The # in a name tells the list from the log, so their order is free, and of two logs or two
// lists the later counts: MISSING.LOG gives no error when UPDOWN.LOG follows it. A bare -m brings
// back the default mark 0xDA after -m*. -B without -O changes nothing.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, MarkingRun,
    ::testing::Values(marking_case{{"UPDOWN.LOG", "LIB#.TXT"}, marked_list()},
                      marking_case{{"LIB#.TXT", "UPDOWN.LOG"}, marked_list()},
                      marking_case{{"-B", "UPDOWN.LOG", "LIB#.TXT"}, marked_list()},
                      marking_case{{"-m*", "UPDOWN.LOG", "LIB#.TXT"}, marked_list('*')},
                      marking_case{{"UPDOWN.LOG", "/MX", "LIB#.TXT"}, marked_list('X')},
                      marking_case{{"-m*", "-m", "UPDOWN.LOG", "LIB#.TXT"}, marked_list()},
                      marking_case{{"-m\x83\x62", "UPDOWN.LOG", "LIB#.TXT"},
                                   marked_list('\x83'),
                                   "dorvik: -m\x83\x62: only the byte 0x83 after -m is read\r\n"},
                      marking_case{{"MISSING.LOG", "UPDOWN.LOG", "LIB#.TXT"}, marked_list()},
                      marking_case{{"UPDOWN.LOG", "OLD#.TXT", "LIB#.TXT"}, marked_list()}));

TEST_F(DorvikRun, WritesEveryNewlineAsCrLf) {
    // A log and a list with bare LF line ends; a lone CR stays a CR.
    put("UPDOWN.LOG", "UL game01.lzh\nDL readme.txt\n");
    // The mark column is counted in bytes, CR included. In "ab\rcdefg" the fifth byte is the d,
    // which becomes a space while the CR stays. In "LAST\rLINE" the CR is itself the fifth byte
    // and is overwritten. That last line has no newline, and none is added.
    put("LIB#.TXT", list_line("0001", ' ', "GAME01.LZH", "\n") + "ab\rcdefg\n" +
                        list_line("0002", '\xDA', "PAINT.LZH", "\r\n") + "LAST\rLINE");

    auto r = dorvik({"UPDOWN.LOG", "LIB#.TXT"});

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, list_line("0001", '\xDA', "GAME01.LZH") + "ab\rc efg\r\n" +
                         list_line("0002", ' ', "PAINT.LZH") + "LAST LINE");
    EXPECT_EQ(r.err, "");
}

TEST_F(DorvikRun, CtrlZEndsTheLogAndTheList) {
    put("UPDOWN.LOG", "UL GAME01.LZH\r\n\x1A"
                      "UL PAINT.LZH\r\n");
    put("LIB#.TXT", list_line("0001", ' ', "GAME01.LZH") + list_line("0002", ' ', "PAINT.LZH") +
                        "\x1A" + list_line("0003", ' ', "PAINT.LZH"));

    auto r = dorvik({"UPDOWN.LOG", "LIB#.TXT"});

    EXPECT_EQ(r.status, 0);
    // The output stops before the Ctrl-Z, and the byte itself is not copied either.
    EXPECT_EQ(r.out, list_line("0001", '\xDA', "GAME01.LZH") + list_line("0002", ' ', "PAINT.LZH"));
    EXPECT_EQ(r.err,
              dorvik_test::ends_at_ctrl_z("UPDOWN.LOG", 2, "1 line after it is", "not read") +
                  dorvik_test::ends_at_ctrl_z("LIB#.TXT", 3, "1 line after it is", "not copied"));
}

TEST_F(DorvikRun, EmptyLogAndEmptyList) {
    put("EMPTY.LOG", "");
    put("EMPTY#.TXT", "");
    put("LIB#.TXT", library_list());

    put("UPDOWN.LOG", updown_log);

    auto empty_list = dorvik({"UPDOWN.LOG", "EMPTY#.TXT"});
    EXPECT_EQ(empty_list.status, 0);
    EXPECT_EQ(empty_list.out, "");
    EXPECT_EQ(empty_list.err, "");

    // An empty log is no error: it names nothing, so the old marks on 0001 and 0003 are cleared.
    auto empty_log = dorvik({"EMPTY.LOG", "LIB#.TXT"});
    EXPECT_EQ(empty_log.status, 0);
    EXPECT_EQ(empty_log.out, marked_list(' '));
    EXPECT_EQ(empty_log.err, "");
}

// A log of `lines` lines, line n naming F<n>.LZH.
std::string numbered_log(int lines) {
    std::string log;
    // Each name runs from its F to .LZH, so none is contained in another: F1.LZH does not occur in
    // F11.LZH. Under the substring rule a list line is thus marked only by the log line with its
    // own number.
    for (int n = 1; n <= lines; ++n)
        log += "96/12/18 UL F" + std::to_string(n) + ".LZH\r\n";
    return log;
}

TEST_F(DorvikRun, ALogOfMoreThan4400LinesIsReadTo4401Lines) {
    put("BIG.LOG", numbered_log(4402));
    put("LIB#.TXT", list_line("0001", ' ', "F1.LZH") + list_line("2202", ' ', "F2202.LZH") +
                        list_line("4401", ' ', "F4401.LZH") +
                        list_line("4402", '\xDA', "F4402.LZH"));

    auto r = dorvik({"BIG.LOG", "LIB#.TXT"});

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "BIG.LOG" + too_large + dorvik_test::only_4401("BIG.LOG"));
    EXPECT_EQ(r.out, list_line("0001", '\xDA', "F1.LZH") + list_line("2202", '\xDA', "F2202.LZH") +
                         list_line("4401", '\xDA', "F4401.LZH") +
                         list_line("4402", ' ', "F4402.LZH"));
}

TEST_F(DorvikRun, ALogOf4400LinesGivesNoMessage) {
    // Together with the 4402 lines above, this brackets the limit from below: 4400 lines are read
    // whole and in silence.
    put("BIG.LOG", numbered_log(4400));
    put("LIB#.TXT", list_line("4400", ' ', "F4400.LZH"));

    auto r = dorvik({"BIG.LOG", "LIB#.TXT"});

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, list_line("4400", '\xDA', "F4400.LZH"));
}

TEST_F(DorvikRun, NamesLongerThan128Bytes) {
    // The names are 204, 236 and 250 bytes long, below the usual limit of 255 bytes for a file
    // name. Beyond that the system would give another reason than "No such file or directory". The
    // # makes the second one the list.
    const std::string log = std::string(200, 'g') + ".log";
    const std::string list = "L#" + std::string(230, 'l') + ".TXT";
    put(log, updown_log);
    put(list, library_list());

    auto r = dorvik({log, list});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, marked_list());
    EXPECT_EQ(r.err, "");

    const std::string missing = std::string(250, 'm');
    r = dorvik({missing, list});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dorvik_test::missing(missing));
}

// Runs that fail before the list is touched, with and without -O: each prints
// its message, and the list, an old backup and the directory stay as they
// were.
class FailedRun : public DorvikRun, public ::testing::WithParamInterface<failure_case> {};

TEST_P(FailedRun, PrintsItsMessageAndLeavesTheFilesAlone) {
    put("UPDOWN.LOG", updown_log);
    put("LIB#.TXT", library_list());
    put(lib_bak, "an older list\r\n");
    ASSERT_TRUE(std::filesystem::create_directory(path("LOGDIR")));
    // The # makes this directory count as the list, while LOGDIR, without one, counts as the log.
    ASSERT_TRUE(std::filesystem::create_directory(path("DIR#")));
    // Taken after the setup and before the run, so that a lock file or backup left by a failed -O
    // run shows up as a difference.
    const auto before = names();

    auto r = dorvik(GetParam().args);

    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(get("LIB#.TXT"), library_list());
    EXPECT_EQ(get(lib_bak), "an older list\r\n");
    EXPECT_EQ(names(), before);
}

// An input that is unnamed, not found or a directory gives status 1; a list that would be its own
// backup gives 255, even with -B, when no backup is wanted. Where both names are missing, only the
// log is reported, since it is checked first.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailedRun,
    ::testing::Values(
        failure_case{
            "log not found", {"NOLOG.TXT", "LIB#.TXT"}, dorvik_test::missing("NOLOG.TXT"), 1},
        failure_case{"log not found, the list is not read",
                     {"NOLOG.TXT", "NOLIB#.TXT"},
                     dorvik_test::missing("NOLOG.TXT"),
                     1},
        failure_case{"only a list name", {"LIB#.TXT"}, dorvik_test::no_log_named, 1},
        failure_case{"only a log name", {"UPDOWN.LOG"}, dorvik_test::no_list_named, 1},
        failure_case{
            "list not found", {"UPDOWN.LOG", "NOLIB#.TXT"}, dorvik_test::missing("NOLIB#.TXT"), 1},
        failure_case{
            "log is a directory", {"LOGDIR", "LIB#.TXT"}, dorvik_test::a_directory("LOGDIR"), 1},
        failure_case{
            "list is a directory", {"UPDOWN.LOG", "DIR#"}, dorvik_test::a_directory("DIR#"), 1},
        failure_case{"-O, log not found",
                     {"-O", "NOLOG.TXT", "LIB#.TXT"},
                     dorvik_test::missing("NOLOG.TXT"),
                     1},
        failure_case{"-O -B, log not found",
                     {"-O", "-B", "NOLOG.TXT", "LIB#.TXT"},
                     dorvik_test::missing("NOLOG.TXT"),
                     1},
        failure_case{"-O, only a list name", {"-O", "LIB#.TXT"}, dorvik_test::no_log_named, 1},
        failure_case{"-O -B, log is a directory",
                     {"-O", "-B", "LOGDIR", "LIB#.TXT"},
                     dorvik_test::a_directory("LOGDIR"),
                     1},
        failure_case{"-O, the list is its own backup",
                     {"-O", "UPDOWN.LOG", lib_bak},
                     "Can't make " + lib_bak + "\r\n" + dorvik_test::reason(lib_bak, own_backup),
                     255},
        failure_case{"-O -B, the list is its own backup",
                     {"-O", "-B", "UPDOWN.LOG", lib_bak},
                     "Can't make " + lib_bak + "\r\n" + dorvik_test::reason(lib_bak, own_backup),
                     255}));

// The parameter is the number of copies of library_list that make up the list.
class FullStdout : public DorvikRun, public ::testing::WithParamInterface<int> {};

TEST_P(FullStdout, AFailedWriteToStandardOutputEndsWithStatus255) {
    // A list of GetParam() copies of its lines: small enough to be written
    // only at the end, or large enough to be written while it is copied.
    std::string list;
    for (int i = 0; i < GetParam(); ++i)
        list += library_list();
    put("UPDOWN.LOG", updown_log);
    put("LIB#.TXT", list);

    testing_support::run_options options;
    // On Linux each write to /dev/full fails with ENOSPC, the "No space left on device" of the
    // expected message. dorvik() sets only cwd in the options it is given, so this path is kept.
    options.stdout_path = "/dev/full";
    auto r = dorvik({"UPDOWN.LOG", "LIB#.TXT"}, options);

    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err,
              "Can't write stdout\r\n" + dorvik_test::reason("stdout", dorvik_test::no_space));
    EXPECT_EQ(get("LIB#.TXT"), list);
}

// One copy is 191 bytes and a hundred are 19100, which covers both moments at which the failed
// write can be noticed.
INSTANTIATE_TEST_SUITE_P(ListSizes, FullStdout, ::testing::Values(1, 100));

} // namespace
