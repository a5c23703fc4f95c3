// Reading the upload/download log into the name_list: its two areas as the
// DOS tool filled them, and, with -a, the name of every line whole.
#include "log.hpp"

#include "console_capture.hpp"
#include "key.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using dorvik::area_size;
using testing_support::console_capture;

// " が大きいので読み切れません" and CR LF: the log is too large to be read to its end.
const std::string too_large = " \x82\xAA\x91\xE5\x82\xAB\x82\xA2\x82\xCC\x82\xC5\x93\xC7\x82\xDD"
                              "\x90\xD8\x82\xEA\x82\xDC\x82\xB9\x82\xF1\r\n";

struct read_result {
    std::string first;
    std::string second; // empty also when there was no second area
    std::string err;
    std::optional<int> status; // nullopt: the log was read
};

std::string text_of(const unsigned char* area) {
    return area != nullptr ? std::string(reinterpret_cast<const char*>(area)) : std::string();
}

// The log read from memory into a name_list: the areas, and, with
// `every_line` (-a), the one text.
read_result read_log_text(const std::string& log, bool every_line = false, bool quiet = false,
                          bool with_second = true) {
    console_capture capture("dorvik");
    capture.console().set_quiet(quiet);
    dorvik::name_list names =
        with_second ? dorvik::name_list(every_line) : dorvik::name_list::first_area_only();
    read_result r;
    r.status = testing_support::end_status([&] {
        dorvik::read_log(capture.console(),
                         std::span(reinterpret_cast<const unsigned char*>(log.data()), log.size()),
                         "UPDOWN.LOG", {every_line, nullptr}, names);
    });
    r.first = text_of(names.first());
    r.second = text_of(names.second());
    r.err = capture.err();
    return r;
}

// The name in log line `n` (from 1): short names, or keys of the longest
// length of 19 bytes.
std::string name_of(int n, bool longest) {
    char buf[32];
    if (longest)
        std::snprintf(buf, sizeof buf, "K%014d.LZH", n);
    else
        std::snprintf(buf, sizeof buf, "F%04d.txt", n);
    return buf;
}

std::string key_of(int n, bool longest) {
    std::string key = name_of(n, longest);
    for (char& c : key)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 0x20);
    return key;
}

// Even with the longest names a line has 18 + 19 + 7 = 44 bytes before its CR LF. That is well
// below the 89 bytes at which a line is cut, so each line counts once.
std::string log_of(int lines, bool longest) {
    std::string log;
    for (int n = 1; n <= lines; ++n)
        log += "96/12/18 20:31 UL " + name_of(n, longest) + "  12345\r\n";
    return log;
}

// The entries of lines from..to, each key followed by a space.
std::string entries(int from, int to, bool longest) {
    // When from is greater than to the result is empty. The cases that expect nothing in the
    // second area rely on this: they give 2201 as second_to, one less than the 2202 where that
    // area starts.
    std::string s;
    for (int n = from; n <= to; ++n)
        s += key_of(n, longest) + " ";
    return s;
}

// The extra line after the message of a log too large to be read whole.
const std::string only_4401 =
    "dorvik: UPDOWN.LOG: only its first 4401 lines are read; -a reads them all\r\n";

struct threshold_case {
    const char* what;
    int lines;
    bool with_second;
    bool longest;
    int first_to;   // the first area holds lines 1..first_to
    int second_to;  // the second area holds lines 2202..second_to
    bool too_large; // the message is printed
};

// GoogleTest finds this overload through the argument's namespace, so it must stay beside the
// struct. Failures then show the description instead of the raw bytes of the case.
void PrintTo(const threshold_case& c, std::ostream* os) {
    *os << c.what;
}

class LogAreas : public ::testing::TestWithParam<threshold_case> {};

TEST_P(LogAreas, FillsTheAreasUpToTheirLineCounts) {
    const threshold_case& c = GetParam();
    read_result r = read_log_text(log_of(c.lines, c.longest), false, false, c.with_second);

    EXPECT_EQ(r.status, std::nullopt);
    EXPECT_EQ(r.first, entries(1, c.first_to, c.longest));
    EXPECT_EQ(r.second, entries(2202, c.second_to, c.longest));
    EXPECT_EQ(r.err, c.too_large ? "UPDOWN.LOG" + too_large + only_4401 : "");
    // Each text and its terminator fit the area.
    EXPECT_LT(r.first.size(), area_size);
    EXPECT_LT(r.second.size(), area_size);
}

INSTANTIATE_TEST_SUITE_P(
    LineCounts, LogAreas,
    ::testing::Values(
        threshold_case{"2200 lines", 2200, true, false, 2200, 2201, false},
        threshold_case{"2201 lines stay in the first area", 2201, true, false, 2201, 2201, false},
        threshold_case{"the 2202nd line opens the second area", 2202, true, false, 2201, 2202,
                       false},
        threshold_case{"4400 lines are read without a message", 4400, true, false, 2201, 4400,
                       false},
        threshold_case{"the 4401st line is kept, then the message", 4401, true, false, 2201, 4401,
                       true},
        threshold_case{"nothing after the 4401st line is read", 4410, true, false, 2201, 4401,
                       true},
        threshold_case{"no second area: 2201 lines are read", 2202, false, false, 2201, 2201,
                       false},
        threshold_case{"no second area: no message for a long log", 5000, false, false, 2201, 2201,
                       false},
        threshold_case{"2201 keys of 19 bytes fit the first area", 2201, true, true, 2201, 2201,
                       false},
        threshold_case{"4401 keys of 19 bytes fit both areas", 4401, true, true, 2201, 4401, true},
        threshold_case{"keys of 19 bytes without a second area", 2300, false, true, 2201, 2201,
                       false}));

TEST(ReadLog, QuietLeavesOutTheMessageOfALogTooLarge) {
    read_result r = read_log_text(log_of(4500, false), false, true);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.second, entries(2202, 4401, false));
}

struct log_case {
    const char* what;
    std::string log;
    std::string first;
};

void PrintTo(const log_case& c, std::ostream* os) {
    *os << c.what;
}

class LogEntries : public ::testing::TestWithParam<log_case> {};

TEST_P(LogEntries, AppendsOneEntryPerLine) {
    const log_case& c = GetParam();
    read_result r = read_log_text(c.log);
    EXPECT_EQ(r.first, c.first);
    EXPECT_EQ(r.second, "");
    EXPECT_EQ(r.err, "");
}

// Brings a line close to the cut at 89 bytes: 80 + 9 for " GAME.LZH" fills a piece and leaves the
// newline for the next, while 80 + 8 for " GAME.LZ" leaves room for the newline.
const std::string pad80(80, 'x');

INSTANTIATE_TEST_SUITE_P(
    Logs, LogEntries,
    ::testing::Values(
        log_case{"empty log leaves a single space", "", " "},
        log_case{"a line without a key costs a space", "GAME.LZH\r\nno name\r\nREADME.TXT\r\n",
                 "GAME.LZH  README.TXT "},
        log_case{"lines without keys", "one\r\ntwo\r\nthree\r\n", "   "},
        log_case{"empty lines count", "\r\n\r\nA.TXT\r\n", "  A.TXT "},
        log_case{"keys are upper-cased", "12/05 DL readme.txt\r\n", "README.TXT "},
        log_case{"LF alone ends a line too", "A.TXT\nB.TXT\n", "A.TXT B.TXT "},
        log_case{"last line without a newline", "A.TXT\r\nB.TXT", "A.TXT B.TXT "},
        log_case{"a lone CR stays in the line", "A.B\rC\r\n", "A.B\rC "},
        log_case{"89 bytes and a newline: the newline is a line of its own",
                 pad80 + " GAME.LZH\r\n", "GAME.LZH  "},
        log_case{"88 bytes and a newline: one line", pad80 + " GAME.LZ\r\n", "GAME.LZ "},
        log_case{"a name across the cut is not found whole", pad80 + "xxxxxx GA" + "ME.LZH\r\n",
                 " ME.LZH "},
        log_case{"a line of three pieces", std::string(89 * 2, 'y') + " A.TXT\r\n", "  A.TXT "}));

TEST(ReadLog, LongLinePiecesCountTowardsTheFirstArea) {
    // 2201 lines, one of them cut in two: its second piece is the 2201st
    // line, so the last line opens the second area.
    std::string log = std::string(89, 'z') + "tail\r\n" + log_of(2200, false);
    read_result r = read_log_text(log);
    EXPECT_EQ(r.first, "  " + entries(1, 2199, false));
    EXPECT_EQ(r.second, key_of(2200, false) + " ");
}

TEST(ReadLog, ReadErrorEndsTheRunWithStatus1) {
    testing_support::temp_dir dir;
    testing_support::write_file(dir.file("x"), "");
    // A directory opened for reading: the open works, the first read fails.
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, 100), 100);
    ::close(fd);
    console_capture capture("dorvik");
    dorvik::name_list names;
    for (bool every_line : {false, true}) {
        EXPECT_EQ(
            testing_support::end_status([&] {
                dorvik::read_log(capture.console(), "/dev/fd/100", {every_line, nullptr}, names);
            }),
            1);
    }
    ::close(100);
    EXPECT_EQ(capture.err(), "Can't read /dev/fd/100\r\ndorvik: /dev/fd/100: Is a directory\r\n"
                             "Can't read /dev/fd/100\r\ndorvik: /dev/fd/100: Is a directory\r\n");
    EXPECT_EQ(capture.out(), "");
}

// A Ctrl-Z ends the log; when more than white space follows it, the run
// says where the text ended and how many lines it did not read.
struct ctrl_z_case {
    const char* what;
    std::string log;
    std::string first;
    std::string err;
};

void PrintTo(const ctrl_z_case& c, std::ostream* os) {
    *os << c.what;
}

class LogCtrlZ : public ::testing::TestWithParam<ctrl_z_case> {};

TEST_P(LogCtrlZ, EndsTheLogAndSaysWhatItLeftOut) {
    read_result r = read_log_text(GetParam().log);
    EXPECT_EQ(r.status, std::nullopt);
    EXPECT_EQ(r.first, GetParam().first);
    EXPECT_EQ(r.err, GetParam().err);
}

std::string ends_at(int line, const std::string& lines) {
    return "dorvik: UPDOWN.LOG: the text ends at a Ctrl-Z byte in line " + std::to_string(line) +
           "; the " + lines + " not read\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Logs, LogCtrlZ,
    ::testing::Values(
        ctrl_z_case{"at the end, the DOS end mark", "A.TXT\r\nB.TXT\r\n\x1A", "A.TXT B.TXT ", ""},
        ctrl_z_case{"then white space and more Ctrl-Z bytes", "A.TXT\r\n\x1A\r\n \t\r\n\x1A\x1A\n",
                    "A.TXT ", ""},
        ctrl_z_case{"then lines",
                    "A.TXT\r\n\x1A"
                    "B.TXT\r\nC.TXT\r\n",
                    "A.TXT ", ends_at(2, "2 lines after it are")},
        ctrl_z_case{"then the end of its line and lines", "A.TXT\r\n\x1A\r\nB.TXT\r\nC.TXT",
                    "A.TXT ", ends_at(2, "2 lines after it are")},
        ctrl_z_case{"inside a line", "A.TXT\r\nB.T\x1AXT\r\nC.TXT\r\n", "A.TXT B.T ",
                    ends_at(2, "2 lines after it are")},
        ctrl_z_case{"one line after it", "A.TXT\n\x1A\nB.TXT", "A.TXT ",
                    ends_at(2, "1 line after it is")},
        ctrl_z_case{"in a long line", std::string(100, 'x') + "\x1Ay\r\n", "  ",
                    ends_at(1, "1 line after it is")}));

// -a: every line gives its name, from the whole line, past a Ctrl-Z, however
// many lines there are; a line without a name takes no room.
struct every_line_case {
    const char* what;
    std::string log;
    std::string names;
};

void PrintTo(const every_line_case& c, std::ostream* os) {
    *os << c.what;
}

class EveryLine : public ::testing::TestWithParam<every_line_case> {};

TEST_P(EveryLine, TakesTheNameOfEachWholeLine) {
    read_result r = read_log_text(GetParam().log, true);
    EXPECT_EQ(r.status, std::nullopt);
    EXPECT_EQ(r.first, GetParam().names);
    EXPECT_EQ(r.second, "");
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Logs, EveryLine,
    ::testing::Values(every_line_case{"an empty log", "", " "},
                      every_line_case{"lines without a name take no room",
                                      "one\r\nA.TXT\r\n\r\ntwo\r\n", "A.TXT "},
                      every_line_case{"a name across the 89th byte is found whole",
                                      pad80 + "xxxxxx GA" + "ME.LZH\r\n", "GAME.LZH "},
                      every_line_case{"a name after 89 bytes and a newline",
                                      std::string(300, 'y') + " A.TXT  B.TXT\r\nC.TXT",
                                      "A.TXT C.TXT "},
                      every_line_case{"a Ctrl-Z is dropped and ends nothing",
                                      "A.TXT\r\n\x1A"
                                      "B.TXT\r\nC.\x1ATXT\r\x1A\n",
                                      "A.TXT B.TXT C.TXT "},
                      every_line_case{"a CR before the LF is the line end, any other a byte",
                                      "A.TX\r\nB.T\rX\nC.TX\r", "A.TX B.T\rX C.TX\r "},
                      every_line_case{"LF line ends", "A.TXT\nB.TXT\n", "A.TXT B.TXT "},
                      every_line_case{"a zero byte ends the line's text",
                                      std::string("x\0A.TXT\nB.TXT\0C.TXT\n", 21), "B.TXT "}));

TEST(EveryLine, ReadsEveryLineOfALongLogWithoutAMessage) {
    read_result r = read_log_text(log_of(6000, false), true);
    EXPECT_EQ(r.first, entries(1, 6000, false));
    EXPECT_EQ(r.err, "");
}

// -a over a log of many blocks: lines of every length cross the blocks at
// every place, with Ctrl-Z bytes, zero bytes and CRs among them; each line
// gives the name that extract_name takes from its whole text, the Ctrl-Z
// bytes dropped first, a CR before its LF its line end, its text ending at a
// zero byte.
TEST(EveryLine, GivesEachWholeLinesNameAcrossBlocks) {
    std::mt19937 random(2026);
    const std::string words[] = {
        "GAME01.LZH",         "a.txt", "x",        "  ",     "V1.0A.LZH", "\x1A",
        std::string(1, '\0'), "\r",    "Mr.Smith", "READ.ME"};
    std::string log;
    std::string want;
    while (log.size() < 400 * 1024) {
        std::string line;
        std::size_t n = random() % 10 == 0 ? 2000 + random() % 90000 : random() % 12;
        while (line.size() < n)
            line += words[random() % std::size(words)] + (random() % 3 == 0 ? " " : "");
        std::string text = line + (random() % 2 == 0 ? "\r" : "");
        log += text + "\n";
        text.erase(std::remove(text.begin(), text.end(), '\x1A'), text.end());
        if (text.ends_with('\r'))
            text.pop_back();
        text = text.substr(0, text.find('\0'));
        unsigned char key[dorvik::key_size];
        auto* p = reinterpret_cast<const unsigned char*>(text.data());
        if (dorvik::extract_name(key, p, p + text.size()) != nullptr)
            want += std::string(reinterpret_cast<const char*>(key)) + " ";
    }
    read_result r = read_log_text(log, true);
    EXPECT_TRUE(r.first == (want.empty() ? " " : want));
    EXPECT_EQ(r.err, "");
}

} // namespace
