// Reading the upload/download log into the two areas of the name_list.
#include "log.hpp"

#include "console_capture.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using dorvik::area_size;
using testing_support::console_capture;
using testing_support::run_ended;

// " が大きいので読み切れません" and CR LF: the log is too large to be read to its end.
const std::string too_large = " \x82\xAA\x91\xE5\x82\xAB\x82\xA2\x82\xCC\x82\xC5\x93\xC7\x82\xDD"
                              "\x90\xD8\x82\xEA\x82\xDC\x82\xB9\x82\xF1\r\n";

// The fill is not zero, so a terminator found in an area must have been written by read_log, and a
// guard byte that no longer holds this value has been overwritten.
constexpr unsigned char untouched = 0xEE;
// Bytes allocated behind each area. An overrun of up to three of the longest entries, 20 bytes
// each, still lands in memory the vector owns and shows up as a changed byte.
constexpr std::size_t guard = 64;

struct read_result {
    std::string first;
    std::string second; // empty also when there was no second area
    std::string err;
};

// The text that an area holds, checked to end inside the area and to leave
// the bytes behind the area alone.
std::string area_text(const std::vector<unsigned char>& area) {
    // Only the first area_size bytes are searched, so a terminator that landed in the guard bytes
    // does not count.
    const void* end = std::memchr(area.data(), 0, area_size);
    EXPECT_NE(end, nullptr) << "area text not terminated inside the area";
    for (std::size_t i = area_size; i < area.size(); ++i)
        EXPECT_EQ(area[i], untouched) << "written past the area at byte " << i;
    // ASSERT_NE can't be used in a function that returns a value, so a failed check carries on to
    // here. Returning now keeps the null pointer out of the subtraction below.
    if (end == nullptr)
        return {};
    return std::string(reinterpret_cast<const char*>(area.data()),
                       static_cast<const unsigned char*>(end) - area.data());
}

// Runs read_log over a log held in memory and collects what it left in the areas and on the error
// output. The capture is set up before the call so that it sees the message. A null second area
// tells read_log that there is none.
read_result read_log_text(const std::string& log, bool with_second) {
    console_capture console;
    std::vector<unsigned char> first(area_size + guard, untouched);
    std::vector<unsigned char> second(area_size + guard, untouched);
    dos::text_reader in(std::span(reinterpret_cast<const unsigned char*>(log.data()), log.size()),
                        dos::cr_rule::keep_lone);
    dorvik::read_log(in, first.data(), with_second ? second.data() : nullptr, "UPDOWN.LOG");
    read_result r;
    r.first = area_text(first);
    if (with_second)
        r.second = area_text(second);
    else
        for (unsigned char b : second)
            EXPECT_EQ(b, untouched) << "an absent second area was written";
    r.err = console.err();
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
    read_result r = read_log_text(log_of(c.lines, c.longest), c.with_second);

    EXPECT_EQ(r.first, entries(1, c.first_to, c.longest));
    EXPECT_EQ(r.second, entries(2202, c.second_to, c.longest));
    EXPECT_EQ(r.err, c.too_large ? "UPDOWN.LOG" + too_large : "");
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

struct log_case {
    const char* what;
    std::string log;
    std::string first;
};

void PrintTo(const log_case& c, std::ostream* os) {
    *os << c.what;
}

class LogEntries : public ::testing::TestWithParam<log_case> {};

// The logs here are far too short to reach the second area, but it must still be terminated: it
// starts out filled with 0xEE, so it reads back as empty only if read_log puts a zero in its first
// byte.
TEST_P(LogEntries, AppendsOneEntryPerLine) {
    const log_case& c = GetParam();
    read_result r = read_log_text(c.log, true);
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
        log_case{"Ctrl-Z ends the log",
                 "A.TXT\r\n\x1A"
                 "B.TXT\r\n",
                 "A.TXT "},
        log_case{"Ctrl-Z inside a line",
                 "A.TXT\r\nB.T\x1A"
                 "XT\r\nC.TXT\r\n",
                 "A.TXT B.T "},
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
    read_result r = read_log_text(log, true);
    // The two spaces are the entries of the z piece and of "tail", neither of which has a key.
    // With them, 2 + 2199 = 2201 entries fill the first area.
    EXPECT_EQ(r.first, "  " + entries(1, 2199, false));
    EXPECT_EQ(r.second, key_of(2200, false) + " ");
}

TEST(ReadLog, ReadErrorEndsTheRunWithStatus1) {
    testing_support::temp_dir dir;
    // Linux lets a directory be opened for reading but fails the read itself with EISDIR, which
    // gives a read error without a special file or device.
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    console_capture console;
    dos::set_program_name("dorvik");
    std::vector<unsigned char> first(area_size), second(area_size);
    dos::text_reader in(fd, dos::cr_rule::keep_lone);
    // Stays -1 if read_log returns normally, so a run that does not end fails the status check
    // below.
    int status = -1;
    try {
        dorvik::read_log(in, first.data(), second.data(), "LOGDIR");
    } catch (const run_ended& e) {
        status = e.status;
    }
    ::close(fd);
    EXPECT_EQ(status, 1);
    // The first line names the log as it was passed to read_log. The second starts with the
    // program name set above and ends with the system's text for EISDIR.
    EXPECT_EQ(console.err(), "Can't read LOGDIR\r\ndorvik: LOGDIR: Is a directory\r\n");
    EXPECT_EQ(console.out(), "");
}

} // namespace
