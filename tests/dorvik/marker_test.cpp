// Copying the library list with the mark column of each list line set.
#include "marker.hpp"
#include "utf8_text.hpp"

#include "console_capture.hpp"
#include "printable.hpp"
#include "support.hpp"
#include "two_encodings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using testing_support::console_capture;

// The name_list of a log that named GAME01.LZH, nothing, DATA.TXT and
// README.TXT in its first 2201 lines and SECOND.LZH after them.
const std::string first_area = "GAME01.LZH  DATA.TXT README.TXT ";
const std::string second_area = "SECOND.LZH ";

const unsigned char* bytes_of(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.c_str());
}

// A list line: number, mark column, date and size; the file name begins at
// the 24th byte, where the key text begins, and a comment (ゲーム) follows it.
std::string entry(char mark, const std::string& name, const std::string& end = "\n") {
    return std::string("0001") + mark + " 96/11/02   48211 " + name + "  \x83\x51\x81\x5B\x83\x80" +
           end;
}

const char mark = '\xDA'; // ﾚ, the mark unless -m gives another

struct copy_result {
    std::string out;
    std::string err;
};

// How the list reaches the marker and the copy leaves it: all at once, or
// `block` bytes at a time as reads of a file would deliver it; each line as
// the obvious path takes it when it can, or every line as the general path
// takes it; through an output buffer of `buffer` bytes.
struct delivery {
    std::size_t block = 0;
    bool whole_lines = true;
    std::size_t buffer = 4096;
};

// The marked copy of `list`, marked with `mark`; with `whole` (-w) only
// whole names count.
copy_result mark_text(const std::string& list, const unsigned char* second, delivery how = {},
                      unsigned char mark = dorvik::default_mark, bool whole = false) {
    console_capture capture("dorvik");
    std::string sink;
    dos::text_writer out(sink, how.buffer);
    dos::text_reader in(std::span(bytes_of(list), list.size()), dos::cr_rule::keep_lone, how.block,
                        how.whole_lines);
    const dorvik::log_names names(bytes_of(first_area), second, whole);
    std::uint64_t lines = dorvik::mark_list(capture.console(), out, in, names, mark, "LIB#.TXT");
    EXPECT_TRUE(out.flush());
    // Every line that ended with its newline before the text's end.
    std::string text = list.substr(0, list.find('\x1A'));
    EXPECT_EQ(lines, static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')));
    return {sink, capture.err()};
}

class MarkList : public ::testing::Test {};

struct line_case {
    const char* what;
    std::string list;
    std::string marked;
};

void PrintTo(const line_case& c, std::ostream* os) {
    *os << c.what;
}

class MarkListLines : public MarkList, public ::testing::WithParamInterface<line_case> {};

TEST_P(MarkListLines, SetsTheMarkColumnOfEachListLine) {
    const line_case& c = GetParam();
    copy_result r = mark_text(c.list, bytes_of(second_area));
    EXPECT_EQ(r.out, c.marked);
    EXPECT_EQ(r.err, "");
}

std::string pad(std::size_t n, char c = '-') {
    return std::string(n, c);
}

// The first piece of a long list line: 89 bytes, no newline, naming GAME01.LZH.
const std::string piece = entry(' ', "GAME01.LZH", "") + pad(89 - entry(' ', "", "").size() - 10);
// The same piece with its mark column set.
const std::string marked_piece = "0001\xDA" + piece.substr(5);
// A list line of 89 bytes, its newline included, and its marked copy.
const std::string line89 = piece.substr(0, 88) + "\n";
const std::string marked89 = marked_piece.substr(0, 88) + "\r\n";

INSTANTIATE_TEST_SUITE_P(
    Lines, MarkListLines,
    ::testing::Values(
        line_case{"empty list", "", ""}, line_case{"empty line", "\n", "\r\n"},
        line_case{"four bytes with the newline", "abc\n", "abc\r\n"},
        line_case{"four bytes and a newline", "abcd\n", "abcd\r\n"},
        line_case{"CR LF after four bytes", "abcd\r\n", "abcd\r\n"},
        line_case{"four bytes without a newline", "abcd", "abcd"},
        line_case{"five bytes get a space", "abcdefg\n", "abcd fg\r\n"},
        line_case{"a name before the key text is not looked at", "0001X GAME01.LZH\n",
                  "0001  GAME01.LZH\r\n"},
        line_case{"a logged name", entry(' ', "GAME01.LZH"), entry(mark, "GAME01.LZH", "\r\n")},
        line_case{"a logged name in lower case", entry('X', "game01.lzh"),
                  entry(mark, "game01.lzh", "\r\n")},
        line_case{"an old mark is cleared", entry(mark, "PAINT.LZH"),
                  entry(' ', "PAINT.LZH", "\r\n")},
        line_case{"the tail of a logged name is found", entry(' ', "A.TXT"),
                  entry(mark, "A.TXT", "\r\n")},
        line_case{"a name of the second area", entry(' ', "SECOND.LZH"),
                  entry(mark, "SECOND.LZH", "\r\n")},
        line_case{"a key text without a key", entry(mark, "no file"),
                  entry(' ', "no file", "\r\n")},
        line_case{"the key text starts at the 24th byte",
                  "0001  Mr.Smith" + pad(9, ' ') + "GAME01.LZH\n",
                  "0001\xDA Mr.Smith" + pad(9, ' ') + "GAME01.LZH\r\n"},
        line_case{"a logged name before a name the log lacks",
                  "0001\xDA GAME01.LZH" + pad(8, ' ') + "PAINT.LZH\n",
                  "0001  GAME01.LZH" + pad(8, ' ') + "PAINT.LZH\r\n"},
        line_case{"the last line without a newline", entry(' ', "GAME01.LZH", ""),
                  entry(mark, "GAME01.LZH", "")},
        line_case{"Ctrl-Z ends the copy",
                  entry(' ', "GAME01.LZH") + "\x1A" + entry(' ', "DATA.TXT"),
                  entry(mark, "GAME01.LZH", "\r\n")},
        line_case{"a lone CR is a byte of the line", "ab\rcdefg\n", "ab\rc efg\r\n"},
        line_case{"a lone CR in the mark column", "abcd\rx\n", "abcd x\r\n"},
        line_case{"a zero byte is copied", std::string("ab\0dXfgh\n", 9),
                  std::string("ab\0d fgh\r\n", 10)},
        line_case{"the key ends at a zero byte", entry(' ', std::string("GAME01.LZH\0junk", 15)),
                  entry(mark, std::string("GAME01.LZH\0junk", 15), "\r\n")},
        line_case{"a name behind a zero byte is not seen",
                  entry(mark, std::string("x\0GAME01.LZH", 12)),
                  entry(' ', std::string("x\0GAME01.LZH", 12), "\r\n")},
        line_case{"a line of 89 bytes, then a list line", line89 + entry(' ', "DATA.TXT"),
                  marked89 + entry(mark, "DATA.TXT", "\r\n")},
        line_case{"CR LF ending a line of 89 bytes",
                  piece.substr(0, 88) + "\r\n" + entry(' ', "DATA.TXT"),
                  marked89 + entry(mark, "DATA.TXT", "\r\n")},
        line_case{"the rest of a long line is copied unchanged",
                  piece + "0002X README.TXT\n" + entry(' ', "DATA.TXT"),
                  marked_piece + "0002X README.TXT\r\n" + entry(mark, "DATA.TXT", "\r\n")},
        line_case{"89 bytes before the newline: the newline alone follows",
                  piece + "\n" + entry(' ', "DATA.TXT"),
                  marked_piece + "\r\n" + entry(mark, "DATA.TXT", "\r\n")},
        line_case{"a line of three pieces", piece + pad(89, '=') + "0003X PAINT.LZH\n",
                  marked_piece + pad(89, '=') + "0003X PAINT.LZH\r\n"},
        line_case{"a long line at the end without a newline", piece + "0002X",
                  marked_piece + "0002X"},
        line_case{"LF lines end with CR LF", entry(' ', "DATA.TXT") + "abcdXfg\n" + "ab\n",
                  entry(mark, "DATA.TXT", "\r\n") + "abcd fg\r\n" + "ab\r\n"},
        line_case{"LF and CR LF lines in turn",
                  entry(' ', "DATA.TXT", "\r\n") + entry(' ', "PAINT.LZH") +
                      entry(mark, "PAINT.LZH", "\r\n") + "\n\r\n",
                  entry(mark, "DATA.TXT", "\r\n") + entry(' ', "PAINT.LZH", "\r\n") +
                      entry(' ', "PAINT.LZH", "\r\n") + "\r\n\r\n"},
        line_case{"a lone CR before a LF line end", "abcdXf\r\r\n" + entry(' ', "DATA.TXT"),
                  "abcd f\r\r\n" + entry(mark, "DATA.TXT", "\r\n")},
        line_case{"a long line with a LF alone, then a list line",
                  piece + "0002X README.TXT\n" + entry(' ', "DATA.TXT", "\n"),
                  marked_piece + "0002X README.TXT\r\n" + entry(mark, "DATA.TXT", "\r\n")},
        line_case{"a long line whose name the first piece cuts",
                  "0001  96/11/02   48211 " + pad(89 - 23 - 8, ' ') + "DATA.TXTS rest\r\n",
                  "0001\xDA 96/11/02   48211 " + pad(89 - 23 - 8, ' ') + "DATA.TXTS rest\r\n"},
        line_case{"a name behind the first piece of a long line is not seen",
                  "0001\xDA 96/11/02   48211 " + pad(89 - 23, ' ') + "DATA.TXT\n",
                  "0001  96/11/02   48211 " + pad(89 - 23, ' ') + "DATA.TXT\r\n"},
        line_case{"a CR LF across the 89th byte ends a line of 88",
                  piece.substr(0, 88) + "\r\n" + piece.substr(0, 88) + "\r\r\n",
                  marked89 + marked_piece.substr(0, 88) + "\r\r\n"}));

// Shift-JIS is read from the first byte of a line: a lead byte (0x81-0x9F,
// 0xE0-0xFC) and a trail byte (0x40-0x7E, 0x80-0xFC) after it are one
// character. A line whose 5th byte is either byte of one is copied
// unchanged; everywhere else the mark column is set as always.
INSTANTIATE_TEST_SUITE_P(
    DoubleByteCharacters, MarkListLines,
    ::testing::Values(
        // ライブラリ一覧 and ■ゲーム■
        line_case{"a heading of katakana",
                  "\x83\x89\x83\x43\x83\x75\x83\x89\x83\x8A\x88\xEA\x97\x97\n",
                  "\x83\x89\x83\x43\x83\x75\x83\x89\x83\x8A\x88\xEA\x97\x97\r\n"},
        line_case{"a heading between black squares", "\x81\xA1\x83\x51\x81\x5B\x83\x80\x81\xA1\n",
                  "\x81\xA1\x83\x51\x81\x5B\x83\x80\x81\xA1\r\n"},
        line_case{"an ASCII heading", "*** LIBRARY ***\n", "***  IBRARY ***\r\n"},
        line_case{"the trail byte in the mark column", "abc\x83\x51wxyz\n", "abc\x83\x51wxyz\r\n"},
        line_case{"the lead byte in the mark column", "abcd\x83\x51xyz\n", "abcd\x83\x51xyz\r\n"},
        line_case{"a character just before the mark column", "ab\x83\x51XYZ\n",
                  "ab\x83\x51 YZ\r\n"},
        line_case{"a character just after the mark column", "abcdX\x83\x51\n", "abcd \x83\x51\r\n"},
        line_case{"half-width katakana are single bytes", "\xB1\xB2\xB3\xB4\xB5\xB6\n",
                  "\xB1\xB2\xB3\xB4 \xB6\r\n"},
        line_case{"half-width katakana before a character", "\xB1\xB2\xB3\xB4\x83\x51\n",
                  "\xB1\xB2\xB3\xB4\x83\x51\r\n"},
        line_case{"pairs are counted from the first byte, column split", "a\x81\x81\x81\x81ZZZ\n",
                  "a\x81\x81\x81\x81ZZZ\r\n"},
        line_case{"pairs are counted from the first byte, column free", "\x81\x81\x81\x81ZZZ\n",
                  "\x81\x81\x81\x81 ZZ\r\n"},
        line_case{"0x7F is no trail byte", "abc\x83\x7Fxy\n", "abc\x83 xy\r\n"},
        line_case{"0xFD is no trail byte", "abc\x83\xFDxy\n", "abc\x83 xy\r\n"},
        line_case{"0x40 is the first trail byte", "abc\x83\x40xy\n", "abc\x83\x40xy\r\n"},
        line_case{"0xFC is the last trail byte", "abc\x83\xFCxy\n", "abc\x83\xFCxy\r\n"},
        line_case{"0xA0 is no lead byte", "abc\xA0\x40xy\n", "abc\xA0 xy\r\n"},
        line_case{"0xFD is no lead byte", "abc\xFD\x40xy\n", "abc\xFD xy\r\n"},
        line_case{"0x9F is a lead byte", "abcd\x9F\x40\n", "abcd\x9F\x40\r\n"},
        line_case{"0xE0 is a lead byte", "abcd\xE0\x40\n", "abcd\xE0\x40\r\n"},
        line_case{"0xFC is a lead byte", "abcd\xFC\x40\n", "abcd\xFC\x40\r\n"},
        line_case{"a lead byte before the newline", "abcd\x83\n", "abcd \r\n"},
        line_case{"a lead byte at the end of the text", "abcd\x83", "abcd "},
        line_case{"a lead byte before a zero byte", std::string("abcd\x83\0xy\n", 9),
                  std::string("abcd \0xy\r\n", 10)},
        line_case{"a lead byte before a lone CR", "abcd\x83\rxy\n", "abcd \rxy\r\n"},
        line_case{"a logged name behind a split column",
                  "000\x83\x51" + entry(' ', "GAME01.LZH").substr(5),
                  "000\x83\x51" + entry(' ', "GAME01.LZH", "\r\n").substr(5)},
        line_case{"an old mark of a lead byte and a space is cleared", entry('\x83', "PAINT.LZH"),
                  entry(' ', "PAINT.LZH", "\r\n")},
        line_case{"a mark of a lead byte and a space is replaced", entry('\x83', "GAME01.LZH"),
                  entry(mark, "GAME01.LZH", "\r\n")}));

TEST_F(MarkList, WritesTheMark) {
    EXPECT_EQ(mark_text(entry(' ', "README.TXT"), nullptr, {}, '*').out,
              entry('*', "README.TXT", "\r\n"));
    EXPECT_EQ(mark_text(entry(' ', "README.TXT"), nullptr, {}, 0x83).out,
              entry('\x83', "README.TXT", "\r\n"));
}

// -w: a line is marked only when its name is one of the log's names whole;
// without, also when it ends one (DATA.TXT marks A.TXT) or is its start
// before the line buffer's end.
TEST_F(MarkList, WholeNamesMarkOnlyNamesOfTheLog) {
    const std::string list = entry(' ', "A.TXT") + entry(' ', "DATA.TXT") + entry(mark, "ATA.TXT") +
                             entry(' ', "game01.lzh") + entry(' ', "GAME01.LZ") +
                             entry(' ', "SECOND.LZH") + entry(' ', "ECOND.LZH");
    EXPECT_EQ(mark_text(list, bytes_of(second_area)).out,
              entry(mark, "A.TXT", "\r\n") + entry(mark, "DATA.TXT", "\r\n") +
                  entry(mark, "ATA.TXT", "\r\n") + entry(mark, "game01.lzh", "\r\n") +
                  entry(mark, "GAME01.LZ", "\r\n") + entry(mark, "SECOND.LZH", "\r\n") +
                  entry(mark, "ECOND.LZH", "\r\n"));
    for (delivery how : {delivery{}, delivery{0, false}, delivery{7, true, 5}})
        EXPECT_EQ(mark_text(list, bytes_of(second_area), how, mark, true).out,
                  entry(' ', "A.TXT", "\r\n") + entry(mark, "DATA.TXT", "\r\n") +
                      entry(' ', "ATA.TXT", "\r\n") + entry(mark, "game01.lzh", "\r\n") +
                      entry(' ', "GAME01.LZ", "\r\n") + entry(mark, "SECOND.LZH", "\r\n") +
                      entry(' ', "ECOND.LZH", "\r\n"));
}

// A newline as the mark is a newline of the text like any other and goes out
// as CR LF; a CR as the mark is a CR of the text, before the line's own CR LF.
// Lines of either ending, whichever path takes them.
TEST_F(MarkList, WritesALineEndByteAsTheMarkAsTextOnEveryPath) {
    const std::string list = entry(' ', "README.TXT", "\r\n") + entry(' ', "DATA.TXT", "\n") +
                             "abc\rX 96/11/02   48211 DATA.TXT\n" + entry(' ', "PAINT.LZH", "\n") +
                             "abcdX\n" + entry(' ', "GAME01.LZH", "");
    const std::string rest = " 96/11/02   48211 ";
    const std::string comment = "  \x83\x51\x81\x5B\x83\x80";
    struct mark_case {
        unsigned char mark;
        std::string marked;
    };
    for (const mark_case& c :
         {mark_case{'\n', "0001\r\n" + rest + "README.TXT" + comment + "\r\n" + "0001\r\n" + rest +
                              "DATA.TXT" + comment + "\r\n" + "abc\r\r\n" + rest + "DATA.TXT\r\n" +
                              entry(' ', "PAINT.LZH", "\r\n") + "abcd \r\n" + "0001\r\n" + rest +
                              "GAME01.LZH" + comment},
          mark_case{'\r', "0001\r" + rest + "README.TXT" + comment + "\r\n" + "0001\r" + rest +
                              "DATA.TXT" + comment + "\r\n" + "abc\r\r" + rest + "DATA.TXT\r\n" +
                              entry(' ', "PAINT.LZH", "\r\n") + "abcd \r\n" + "0001\r" + rest +
                              "GAME01.LZH" + comment}}) {
        for (delivery how : {delivery{}, delivery{0, false}, delivery{7, true, 5}})
            EXPECT_EQ(mark_text(list, bytes_of(second_area), how, c.mark).out, c.marked)
                << "mark " << int(c.mark) << ", block " << how.block
                << (how.whole_lines ? "" : ", general path");
    }
}

TEST_F(MarkList, WithoutASecondAreaSearchesOnlyTheFirst) {
    std::string list = entry(mark, "SECOND.LZH") + entry(' ', "DATA.TXT");
    EXPECT_EQ(mark_text(list, nullptr).out,
              entry(' ', "SECOND.LZH", "\r\n") + entry(mark, "DATA.TXT", "\r\n"));
}

TEST_F(MarkList, AnEmptyLogMarksNothing) {
    console_capture capture("dorvik");
    std::string sink;
    dos::text_writer out(sink, 4096);
    std::string list = entry(mark, "GAME01.LZH") + "abcdefg\n" + "abc\n";
    const std::string empty_first = " ";
    const std::string empty_second;
    for (bool whole : {false, true}) {
        sink.clear();
        dos::text_reader in(std::span(bytes_of(list), list.size()), dos::cr_rule::keep_lone);
        const dorvik::log_names names(bytes_of(empty_first), bytes_of(empty_second), whole);
        dorvik::mark_list(capture.console(), out, in, names, mark, "LIB#.TXT");
        ASSERT_TRUE(out.flush());
        EXPECT_EQ(sink, entry(' ', "GAME01.LZH", "\r\n") + "abcd fg\r\n" + "abc\r\n");
    }
}

TEST_F(MarkList, ReadErrorEndsTheRunWithStatus1) {
    testing_support::temp_dir dir;
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    console_capture capture("dorvik");
    std::string sink;
    dos::text_writer out(sink, 4096);
    dos::text_reader in(fd, dos::cr_rule::keep_lone);
    const dorvik::log_names names(bytes_of(first_area), bytes_of(second_area), false);
    std::optional<int> status = testing_support::end_status(
        [&] { dorvik::mark_list(capture.console(), out, in, names, mark, "LIB#"); });
    ::close(fd);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(capture.err(), "Can't read LIB#\r\ndorvik: LIB#: Is a directory\r\n");
}

// Random lists made of the lines that take the marker's slower path beside
// plain ones: lone CRs, CR LF and LF, a CR LF across the 89th byte, lines
// longer than the line buffer (some lists of nothing else), zero bytes, double-byte characters at
// the mark column, a Ctrl-Z and a last line without a newline.
std::string random_list(std::mt19937& rng) {
    // GAME01.LZX is not in the log, but GAME01.LZ, its part before the end of
    // the line buffer, is.
    const std::string names[] = {"GAME01.LZH", "DATA.TXT", "PAINT.LZH", "GAME01.LZX", "SECOND.LZH"};
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::string list;
    std::size_t lines = 1 + pick(pick(4) == 0 ? 300 : 60);
    // A list of one kind of line end throughout, or of all kinds.
    const std::size_t ends_used = pick(3) == 0 ? 1 + pick(2) : 4;
    const std::size_t first_end = ends_used == 4 ? 0 : pick(2);
    // A zero byte sends the lines of its block to the general path: most
    // lists have none.
    const bool zeros = pick(3) == 0;
    // Lines longer than the line buffer throughout, whose ends the marker
    // finds in another way from the second block on.
    const bool long_lines = pick(4) == 0;
    for (std::size_t i = 0; i < lines; ++i) {
        std::string text;
        switch (long_lines ? 1 : pick(8)) {
        case 0: // a name across the end of the line buffer
            text = std::string(23, 'x') + std::string(54 + pick(12), ' ') + names[pick(5)] +
                   std::string(pick(3), ' ');
            break;
        case 1: // longer than it, in pieces
            text = entry(' ', names[pick(5)], "") + std::string(60 + pick(200), 'y');
            break;
        case 2: // a few bytes
            text = std::string(pick(8), 'z');
            break;
        case 3: // a double-byte character over the mark column
            text = "000\x83\x51 96/11/02   48211 " + names[pick(5)];
            break;
        default:
            text = entry(pick(2) != 0 ? mark : ' ', names[pick(5)], "");
        }
        for (std::size_t k = pick(3); k-- > 0;) {
            std::size_t at = pick(text.size() + 1);
            const char odd[] = {'\r', '\0', '.', '\x81'};
            char c = odd[pick(4)];
            text.insert(at, 1, c == '\0' && !zeros ? '\r' : c);
        }
        const char* ends[] = {"\r\n", "\n", "\r\r\n", "\r"};
        list += text + ends[ends_used == 4 ? pick(4) : first_end];
    }
    if (pick(8) == 0)
        list.insert(pick(list.size() + 1), 1, '\x1A');
    if (pick(4) == 0)
        list.pop_back();
    return list;
}

TEST_F(MarkList, GivesTheSameCopyHoweverTheListArrives) {
    // Read whole, nearly every line takes the obvious path, long lines and
    // LF lines too; with the general path alone, none does; the block sizes
    // cut lines at every place, a CR LF among them, and the small output
    // buffers cut the runs of whole lines. A newline as the mark takes the lines it marks out of
    // the runs; a CR as the mark leaves them there, before their CR LF.
    std::mt19937 rng(20261220);
    for (int round = 0; round < 600; ++round) {
        const unsigned char marks[] = {dorvik::default_mark, '\n', '\r'};
        const unsigned char m = marks[round % 3];
        const bool whole_names = round % 5 == 0;
        std::string list = random_list(rng);
        copy_result whole = mark_text(list, bytes_of(second_area), {}, m, whole_names);
        copy_result general = mark_text(list, bytes_of(second_area), {0, false}, m, whole_names);
        ASSERT_EQ(general.out, whole.out) << "general path, mark " << int(m) << ", list '"
                                          << testing_support::printable(list) << "'";
        for (std::size_t block : {1, 2, 3, 7, 64, 89, 90, 91, 200, 4096}) {
            copy_result parts = mark_text(list, bytes_of(second_area), {block, true, 2 + block % 9},
                                          m, whole_names);
            ASSERT_EQ(parts.out, whole.out)
                << "block " << block << ", mark " << int(m) << ", list '"
                << testing_support::printable(list) << "'";
        }
    }
}

// What a run under -U makes of a UTF-8 list read from `fd` as `how` says:
// the copy, the text after a Ctrl-Z, and the end of the run.
struct utf8_copy {
    std::optional<int> status; // nullopt: the copy went through
    std::string out;
    std::string err;
    bool ctrl_z = false;
    std::uint64_t ctrl_z_line = 0;
    std::uint64_t lines_after = 0;
    bool text_after = false;
};

// The same end of the run, and after a whole copy the same copy. A run that
// ended leaves nothing in place of the list (the new list is not put there),
// so what it wrote does not count.
bool operator==(const utf8_copy& a, const utf8_copy& b) {
    if (a.status != b.status || a.err != b.err)
        return false;
    return a.status || (a.out == b.out && a.ctrl_z == b.ctrl_z && a.ctrl_z_line == b.ctrl_z_line &&
                        a.lines_after == b.lines_after && a.text_after == b.text_after);
}

utf8_copy mark_utf8(int fd, dorvik::utf8_text::reading how) {
    console_capture capture("dorvik");
    std::string sink;
    dos::text_writer out(sink, 4096);
    utf8_copy r;
    const dorvik::log_names names(bytes_of(first_area), bytes_of(second_area), false);
    r.status = testing_support::end_status([&] {
        dorvik::utf8_text in(capture.console(), fd, "LIB#.TXT", dorvik::list_longest, how);
        in.check();
        dorvik::mark_list(out, in, names, std::string(dorvik::default_utf8_mark),
                          testing_support::cp932());
        in.copy_past_text(out);
        r.ctrl_z = in.ended_at_ctrl_z();
        r.ctrl_z_line = in.ctrl_z_line();
        r.lines_after = in.after_text().lines();
        r.text_after = in.after_text().holds_text();
    });
    EXPECT_TRUE(out.flush());
    r.out = sink;
    r.err = capture.err();
    return r;
}

// Into a new list (-O), a UTF-8 list is read once, each block checked as it
// comes, where the copy to standard output checks it whole first: the copy,
// the bytes from a Ctrl-Z on, what is told of them, and the refusal of a list
// that is not UTF-8 anywhere, with its line, are the same. A pipe, which
// cannot be read again for that line, is held in memory.
TEST_F(MarkList, Utf8ListReadOnceGivesWhatTheCheckFirstGives) {
    const std::string game = "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"; // ゲーム
    std::mt19937 rng(27);
    std::string lines;
    while (lines.size() < 600 * 1024) {
        std::string name = rng() % 2 == 0 ? "GAME01.LZH" : "PAINT.LZH";
        std::string line = "0001\xEF\xBE\x9A 96/11/02   48211 " + name + "  ";
        for (std::size_t n = rng() % 4 == 0 ? 40 + rng() % 400 : rng() % 12; n > 0; --n)
            line += game;
        lines += line + (rng() % 3 == 0 ? "\n" : "\r\n");
    }
    const std::string after(300 * 1024, 'a');
    struct list_case {
        const char* what;
        std::string list;
    };
    for (const list_case& c :
         {list_case{"UTF-8", lines}, list_case{"a Ctrl-Z", lines + "\x1A\r\nmore\r\n"},
          list_case{"a Ctrl-Z and blocks after it", lines + "\x1A" + after + "\r\n" + after},
          list_case{"not UTF-8 in the first block", "x\r\ny\xFF\r\n" + lines},
          list_case{"not UTF-8 in a later block", lines + "\x8E\x52\r\n" + lines},
          list_case{"not UTF-8 after a Ctrl-Z", lines + "\x1A" + after + "\r\n\xFF\r\n"},
          list_case{"cut in a character", lines + "\xE5\xB1"}}) {
        testing_support::temp_dir dir;
        testing_support::write_file(dir.file("LIB#.TXT"), c.list);
        auto from_file = [&](dorvik::utf8_text::reading how) {
            int fd = ::open(dir.file("LIB#.TXT").c_str(), O_RDONLY);
            EXPECT_GE(fd, 0);
            utf8_copy r = mark_utf8(fd, how);
            ::close(fd);
            return r;
        };
        utf8_copy first = from_file(dorvik::utf8_text::reading::check_first);
        utf8_copy once = from_file(dorvik::utf8_text::reading::check_once);
        EXPECT_TRUE(once == first) << c.what << ": " << once.err << " / " << first.err;

        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        std::thread writer([&] {
            EXPECT_EQ(dos::write_all(ends[1], bytes_of(c.list), c.list.size()), 0);
            ::close(ends[1]);
        });
        utf8_copy piped = mark_utf8(ends[0], dorvik::utf8_text::reading::check_once);
        writer.join();
        ::close(ends[0]);
        EXPECT_TRUE(piped == first) << c.what << ", from a pipe: " << piped.err;
        if (c.list == lines) {
            EXPECT_EQ(first.status, std::nullopt) << first.err;
        } else if (c.list.find('\xFF') != std::string::npos) {
            EXPECT_EQ(first.status, 1) << c.what;
        }
    }
}

} // namespace
