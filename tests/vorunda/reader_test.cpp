// Reading the message list: list bytes in, the entries' numbers, parents and
// texts and what the reader saw of the rest out.
#include "reader.hpp"
#include "stage_fixture.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testing_support::bytes;
using vorunda::line_text;
using vorunda::list_end;
using vorunda::max_lines;
using vorunda_test::read_bytes;
using vorunda_test::read_outcome;

std::string text_of(const vorunda::message_list& list, std::size_t i) {
    auto t = list.text_of(i);
    return std::string(reinterpret_cast<const char*>(t.data()), t.size());
}

// A line of 80 bytes that starts like a message: number 100, parent 0.
const std::string line_80 = "100 12:00 00000 " + std::string(64, 'x');
const std::string line_79 = line_80.substr(0, 79);
// 75 bytes with no colon, so that a colon appended to it stands at byte 76.
const std::string line_75 = "100 " + std::string(71, 'x');

// A line whose parent field (five bytes) is `field`, followed by `rest`.
std::string with_field(const std::string& field, const std::string& rest = " a\n") {
    return "100 12:00 " + field + rest;
}

struct entry {
    std::uint16_t number;
    std::uint16_t parent;
    std::string text; // the bytes kept of the line: the piece as read, CRs dropped
};

struct list_case {
    const char* name;
    std::string list;
    std::vector<entry> entries;
};

void PrintTo(const list_case& c, std::ostream* os) {
    *os << c.name;
}

void expect_entries(const read_outcome& r, const std::vector<entry>& entries) {
    ASSERT_EQ(r.status, std::nullopt) << r.out << r.err;
    ASSERT_EQ(r.list.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(r.list.link[i].number, entries[i].number);
        EXPECT_EQ(r.list.link[i].parent, entries[i].parent);
        EXPECT_EQ(text_of(r.list, i), entries[i].text);
    }
}

class ReadList : public ::testing::TestWithParam<list_case> {};

TEST_P(ReadList, TakesTheEntriesOfTheListBytes) {
    const list_case& c = GetParam();
    read_outcome r = read_bytes(c.list);
    expect_entries(r, c.entries);
    EXPECT_EQ(r.out + r.err, "");
}

// The file comes in blocks of any size: a line, a CR LF, a Ctrl-Z may stand
// across two reads, and the list is the same.
TEST_P(ReadList, GivesTheSameListWhateverTheBlocks) {
    const list_case& c = GetParam();
    read_outcome whole = read_bytes(c.list);
    for (std::size_t block : {1, 2, 3, 7, 80, 81}) {
        read_outcome r = read_bytes(c.list, {}, block);
        EXPECT_EQ(r.status, whole.status) << "blocks of " << block;
        EXPECT_TRUE(r.list == whole.list) << "blocks of " << block;
    }
}

const list_case list_cases[] = {
    // Line ends and what ends the list.
    {"crlf_line_ends",
     "  100 12:00 00000 Meeting\r\n  101 12:05 00100 Re: Meeting\r\n",
     {{100, 0, "  100 12:00 00000 Meeting\n"}, {101, 100, "  101 12:05 00100 Re: Meeting\n"}}},
    {"lf_line_ends",
     "100 12:00 00000 a\n101 12:05 00100 b\n",
     {{100, 0, "100 12:00 00000 a\n"}, {101, 100, "101 12:05 00100 b\n"}}},
    {"empty_file", "", {}},
    {"white_space_only", " \t\r\n\r\n\v\f\n", {}},
    {"letter_ends_the_list",
     "100 12:00 00000 a\nx101 12:05 00100 b\n102 12:06 00100 c\n",
     {{100, 0, "100 12:00 00000 a\n"}}},
    {"ideographic_space_ends_the_list",
     "100 12:00 00000 a\n\x81\x40"
     "101 12:05 00100 b\n",
     {{100, 0, "100 12:00 00000 a\n"}}},
    {"empty_line_ends_the_list",
     "100 12:00 00000 a\r\n\r\n101 12:05 00100 b\r\n",
     {{100, 0, "100 12:00 00000 a\n"}}},
    {"white_space_line_ends_the_list",
     "100 12:00 00000 a\n \t \n101 12:05 00100 b\n",
     {{100, 0, "100 12:00 00000 a\n"}}},
    {"number_65536_ends_the_list",
     "100 12:00 00000 a\n65536 12:05 00100 b\n101 12:06 00100 c\n",
     {{100, 0, "100 12:00 00000 a\n"}}},
    {"last_line_without_newline",
     "100 12:00 00000 a\n101 12:05 00100 b",
     {{100, 0, "100 12:00 00000 a\n"}, {101, 100, "101 12:05 00100 b"}}},

    // The message number.
    {"leading_white_space_and_zeros",
     "\t\v\f 0042 12:00 00007 a\n",
     {{42, 7, "\t\v\f 0042 12:00 00007 a\n"}}},
    {"signs_and_reduction",
     "-1 12:00 00000 a\n65537 12:05 65535 b\n",
     {{65535, 0, "-1 12:00 00000 a\n"}, {1, 65535, "65537 12:05 65535 b\n"}}},

    // The parent field: five bytes from the fourth byte after the first colon.
    {"field_three_spaces_then_digits", with_field("   12"), {{100, 12, with_field("   12")}}},
    {"field_of_five_spaces", with_field("     ", "34\n"), {{100, 0, with_field("     ", "34\n")}}},
    {"field_of_six_digits", with_field("123456", "\n"), {{100, 12345, with_field("123456", "\n")}}},
    {"field_digits_then_letter", with_field("12abc"), {{100, 12, with_field("12abc")}}},
    {"field_tab_and_zeros", with_field("\t0012"), {{100, 12, with_field("\t0012")}}},
    {"field_with_sign", with_field("-0001"), {{100, 65535, with_field("-0001")}}},
    {"newline_inside_field", with_field("12", "\n"), {{100, 12, with_field("12", "\n")}}},
    {"field_starts_with_newline", with_field("", "\n"), {{100, 0, with_field("", "\n")}}},
    {"colon_among_last_four_bytes", "100 ab:cd\n", {{100, 0, "100 ab:cd\n"}}},
    {"one_field_byte_after_colon", "100 ab:cd 7", {{100, 7, "100 ab:cd 7"}}},
    {"three_bytes_after_colon", "100 ab:c 7", {{100, 0, "100 ab:c 7"}}},
    {"first_colon_counts", "100 1:2 12:00 00050\n", {{100, 2, "100 1:2 12:00 00050\n"}}},
    {"no_colon", "100 no parent field\n", {{100, 0, "100 no parent field\n"}}},

    // Zero bytes end the text that the number rule and the colon search see.
    {"zero_byte_after_field",
     bytes("100 12:00 00050\0 x\n101 12:05 00100 b\n"),
     {{100, 50, bytes("100 12:00 00050\0 x\n")}, {101, 100, "101 12:05 00100 b\n"}}},
    {"colon_after_zero_byte",
     bytes("100 12\0:00 00050\n"),
     {{100, 0, bytes("100 12\0:00 00050\n")}}},
    {"zero_byte_inside_field",
     bytes("100 12:00 12\0"
           "345\n"),
     {{100, 12,
       bytes("100 12:00 12\0"
             "345\n")}}},

    // Lines of more than 80 bytes are taken in pieces.
    {"line_of_80_bytes", line_80 + "\n101 12:05 00100 b\n", {{100, 0, line_80}}},
    {"remainder_is_an_entry",
     line_80 + "  205 09:30 00100 tail\n101 12:05 00100 b\n",
     {{100, 0, line_80},
      {205, 100, "  205 09:30 00100 tail\n"},
      {101, 100, "101 12:05 00100 b\n"}}},
    {"remainder_of_one_digit", line_80 + "7\n", {{100, 0, line_80}, {7, 0, "7\n"}}},
    {"remainder_ends_the_list", line_80 + "x\n101 12:05 00100 b\n", {{100, 0, line_80}}},
    {"field_cut_at_the_end_of_a_piece",
     line_75 + ":00 421 rest\n",
     {{100, 4, line_75 + ":00 4"}, {21, 0, "21 rest\n"}}},
    {"line_of_160_bytes", line_80 + line_80 + "\n", {{100, 0, line_80}, {100, 0, line_80}}},

    // Carriage returns are dropped wherever they stand and take no room.
    {"cr_inside_number_and_field", "1\r00 12:00 000\r50 a\r\n", {{100, 50, "100 12:00 00050 a\n"}}},
    {"lone_crs_join_lines", "100 a\r101 b\r\n", {{100, 0, "100 a101 b\n"}}},
    {"crs_do_not_count_towards_80_bytes",
     line_79.substr(0, 20) + "\r" + line_79.substr(20) + "\r\r\n101 12:05 00100 b\n",
     {{100, 0, line_79 + "\n"}, {101, 100, "101 12:05 00100 b\n"}}},

    // The first Ctrl-Z ends the file.
    {"ctrl_z_mid_line",
     "100 12:00 00000 a\n101 12:05 00100 b\x1a"
     "c\n102 12:06 00100 d\n",
     {{100, 0, "100 12:00 00000 a\n"}, {101, 100, "101 12:05 00100 b"}}},
    {"ctrl_z_at_line_start",
     "100 12:00 00000 a\n\x1a"
     "101 12:05 00100 b\n",
     {{100, 0, "100 12:00 00000 a\n"}}},
    {"ctrl_z_inside_field",
     "100 12:00 12\x1a"
     "345\n",
     {{100, 12, "100 12:00 12"}}},

    // Shift-JIS and other high bytes pass as they are.
    {"shift_jis_text_unchanged",
     "100 12:00 00000 \x89\xef\x8b\x63\x81\x40\x8e\x9e\xff\x80\n",
     {{100, 0, "100 12:00 00000 \x89\xef\x8b\x63\x81\x40\x8e\x9e\xff\x80\n"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReadList, ::testing::ValuesIn(list_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadListLimits, TakesTheFirst2048LinesAndTellsWhatIsLeftOut) {
    std::string list;
    for (int n = 1; n <= 2050; ++n)
        list += std::to_string(n) + " 12:00 00000 m\n";
    read_outcome r = read_bytes(list);
    ASSERT_EQ(r.status, std::nullopt);
    ASSERT_EQ(r.list.size(), max_lines);
    for (std::size_t i = 0; i < max_lines; ++i) {
        ASSERT_EQ(r.list.link[i].number, i + 1) << "entry " << i;
        ASSERT_EQ(r.list.line[i], i + 1) << "entry " << i;
    }
    EXPECT_EQ(text_of(r.list, 2047), "2048 12:00 00000 m\n");
    EXPECT_EQ(r.list.seen.end, list_end::table_full);
    EXPECT_EQ(r.list.seen.end_line, 2049u);
    EXPECT_EQ(r.list.seen.lines, 2u);
    EXPECT_FALSE(r.list.seen.blank);
    EXPECT_EQ(r.list.seen.lost_lines, 2u);
}

// Where the list ends, and what the reader saw of the text after that and
// after a Ctrl-Z: every line left out, and the lines among them that hold
// more than white space (from lost_from on).
struct survey_case {
    const char* name;
    std::string list;
    list_end end;
    std::size_t end_line;
    std::size_t lines;
    bool blank;
    std::size_t lost_from;
    std::size_t lost_lines;
    bool lost_first;
};

void PrintTo(const survey_case& c, std::ostream* os) {
    *os << c.name;
}

class ListSurvey : public ::testing::TestWithParam<survey_case> {};

TEST_P(ListSurvey, TellsWhereTheListEndsAndWhatIsLeftOut) {
    const survey_case& c = GetParam();
    for (std::size_t block : {0, 1, 5}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        read_outcome r = read_bytes(c.list, {}, block);
        ASSERT_EQ(r.status, std::nullopt);
        const vorunda::left_out_text& s = r.list.seen;
        EXPECT_EQ(s.end, c.end);
        EXPECT_EQ(s.end_line, c.end_line);
        EXPECT_EQ(s.lines, c.lines);
        EXPECT_EQ(s.blank, c.blank);
        EXPECT_EQ(s.lost_from, c.lost_from);
        EXPECT_EQ(s.lost_lines, c.lost_lines);
        EXPECT_EQ(s.lost_first, c.lost_first);
        EXPECT_FALSE(s.ctrl_z);
    }
}

const survey_case survey_cases[] = {
    {"text_end", "100 a\n101 b\n", list_end::text_end, 0, 0, true, 0, 0, false},
    {"blank_line_then_text", "100 a\n\n101 b\n", list_end::no_number, 2, 2, false, 2, 1, false},
    {"trailing_blank_lines", "100 a\n\r\n \n", list_end::no_number, 2, 2, true, 2, 0, false},
    {"last_line_without_newline_left_out", "100 a\nx", list_end::no_number, 2, 1, false, 2, 1,
     true},
    {"crs_are_not_lines", "100 a\r\r\n\r\nx\r\n", list_end::no_number, 2, 2, false, 2, 1, false},
    {"exactly_80_bytes_ends_at_its_newline", line_80 + "\n", list_end::long_line, 1, 1, true, 1, 0,
     false},
    {"exactly_80_bytes_then_text", line_80 + "\n101 b\n", list_end::long_line, 1, 2, false, 1, 1,
     false},
    {"rest_of_85_bytes", line_80 + "xxxxx\n", list_end::long_line, 1, 1, false, 1, 1, true},
    {"zero_byte_is_not_white_space", bytes("100 a\n\0\n"), list_end::no_number, 2, 1, false, 2, 1,
     true},
    {"ideographic_space_is_not_white_space", "100 a\n\x81\x40\n", list_end::no_number, 2, 1, false,
     2, 1, true},
    {"title_then_messages", "100 a\nBoard\n\n101 b\n  \n102 c", list_end::no_number, 2, 5, false, 2,
     3, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ListSurvey, ::testing::ValuesIn(survey_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A Ctrl-Z ends the text; what follows it in the file is counted, and judged
// to be more than white space, CR, LF and Ctrl-Z bytes or not.
struct ctrl_z_case {
    const char* name;
    std::string list;
    std::size_t entries;
    std::size_t ctrl_z_line;
    std::size_t lines_after;
    bool blank_after;
    std::size_t lost_from;
    std::size_t lost_lines;
};

void PrintTo(const ctrl_z_case& c, std::ostream* os) {
    *os << c.name;
}

class CtrlZTail : public ::testing::TestWithParam<ctrl_z_case> {};

TEST_P(CtrlZTail, CountsTheLinesAfterIt) {
    const ctrl_z_case& c = GetParam();
    for (std::size_t block : {0, 1, 4}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        read_outcome r = read_bytes(c.list, {}, block);
        ASSERT_EQ(r.status, std::nullopt);
        const vorunda::left_out_text& s = r.list.seen;
        EXPECT_EQ(r.list.size(), c.entries);
        EXPECT_TRUE(s.ctrl_z);
        EXPECT_EQ(s.ctrl_z_line, c.ctrl_z_line);
        EXPECT_EQ(s.lines_after_ctrl_z, c.lines_after);
        EXPECT_EQ(s.blank_after_ctrl_z, c.blank_after);
        EXPECT_EQ(s.lost_from, c.lost_from);
        EXPECT_EQ(s.lost_lines, c.lost_lines);
    }
}

const ctrl_z_case ctrl_z_cases[] = {
    {"at_the_very_end", "100 a\r\n101 b\r\n\x1a", 2, 3, 0, true, 3, 0},
    {"with_blank_bytes_after_it", "100 a\r\n\x1a\r\n \t\r\n\x1a\x1a", 1, 2, 2, true, 2, 0},
    {"before_a_line", "100 a\r\n\x1a\r\n101 b\r\n102 c\r\n", 1, 2, 2, false, 2, 2},
    {"mid_line", "100 a\r\n101 b\x1a tail\r\n102 c", 2, 2, 2, false, 2, 2},
    {"mid_line_then_line_end", "100 a\r\n101 b\x1a\r\n102 c\r\n", 2, 2, 1, false, 2, 1},
    {"after_the_list_has_ended",
     "100 a\r\n\r\nx\r\n\x1a"
     "y\r\n",
     1, 4, 1, false, 2, 2},
    {"inside_a_line_left_out",
     "100 a\r\nx\x1a"
     "y\r\nz\r\n",
     1, 2, 2, false, 2, 2},
    {"first_byte",
     "\x1a"
     "100 a\r\n",
     0, 1, 1, false, 1, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, CtrlZTail, ::testing::ValuesIn(ctrl_z_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// With -a the whole list is read: every line that holds more than white
// space is an entry, whole, past a Ctrl-Z (dropped, as a CR is) and past
// 2048 lines; a line without a number is one of number 0.
struct all_case {
    const char* name;
    std::string list;
    std::vector<entry> entries;
};

void PrintTo(const all_case& c, std::ostream* os) {
    *os << c.name;
}

class ReadWholeList : public ::testing::TestWithParam<all_case> {};

TEST_P(ReadWholeList, TakesEveryLineThatHoldsText) {
    const all_case& c = GetParam();
    for (std::size_t block : {0, 1, 3, 81}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        read_outcome r = read_bytes(c.list, {true, nullptr}, block);
        expect_entries(r, c.entries);
        EXPECT_EQ(r.list.seen, vorunda::left_out_text{});
    }
}

const std::string long_line = "100 12:00 00000 " + std::string(200, 'x') + "\n";

const all_case all_cases[] = {
    {"title_and_blank_lines",
     "Board 1\r\n\r\n  100 12:00 00000 a\r\n \t\r\n101 12:00 00100 b\r\n",
     {{0, 0, "Board 1\n"}, {100, 0, "  100 12:00 00000 a\n"}, {101, 100, "101 12:00 00100 b\n"}}},
    {"long_line_whole", long_line + "7 x\n", {{100, 0, long_line}, {7, 0, "7 x\n"}}},
    {"ctrl_z_dropped",
     "100 12:00 00000 a\x1a\r\n101 12:\x1a"
     "00 00100 b\n\x1a",
     {{100, 0, "100 12:00 00000 a\n"}, {101, 100, "101 12:00 00100 b\n"}}},
    {"title_with_a_colon_answers_nothing",
     "100 a\nRe: 00100 x\n",
     {{100, 0, "100 a\n"}, {0, 0, "Re: 00100 x\n"}}},
    {"number_0_is_a_line_without_a_number",
     "100 a\n65536 12:00 00100 b\n",
     {{100, 0, "100 a\n"}, {0, 0, "65536 12:00 00100 b\n"}}},
    {"last_line_without_newline", "100 a\nend", {{100, 0, "100 a\n"}, {0, 0, "end"}}},
    {"zero_byte_line", bytes("\0\n1\n"), {{0, 0, bytes("\0\n")}, {1, 0, "1\n"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReadWholeList, ::testing::ValuesIn(all_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadWholeListLimits, TakesMoreThan2048Lines) {
    std::string list;
    for (int n = 1; n <= 3000; ++n)
        list += std::to_string(n) + " 12:00 00000 m\n";
    read_outcome r = read_bytes(list, {true, nullptr});
    ASSERT_EQ(r.status, std::nullopt);
    ASSERT_EQ(r.list.size(), 3000u);
    EXPECT_EQ(r.list.link[2999].number, 3000);
    EXPECT_EQ(r.list.line[2999], 3000u);
}

// Texts that are not message lists, and UTF-8 read as Shift-JIS: the run
// ends, before a tree could replace anything, with "No message in" (for a
// UTF-8 file after the line that says it is UTF-8).
struct refusal_case {
    const char* name;
    std::string list;
    bool all;
    std::string out;
    std::string err;
};

void PrintTo(const refusal_case& c, std::ostream* os) {
    *os << c.name;
}

class RefusedList : public ::testing::TestWithParam<refusal_case> {};

TEST_P(RefusedList, EndsTheRunWithStatus1) {
    const refusal_case& c = GetParam();
    read_outcome r = read_bytes(c.list, {c.all, nullptr});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

const std::string no_message = "\r\nNo message in list.txt";
const std::string is_utf8 =
    "vorunda: list.txt: this file is UTF-8; give -U to read it as UTF-8\r\n";

const refusal_case refusal_cases[] = {
    {"title_first", "Meeting 100 12:00 00000\n101 12:05 00100 b\n", false, no_message, ""},
    {"blank_lines_first", "\n\n100 12:00 00000 a\n", false, no_message, ""},
    {"ideographic_space", " \x81\x40\n", false, no_message, ""},
    {"no_numbered_line_with_a", "Meeting\n\n Re: agenda\n", true, no_message, ""},
    {"utf8_list", "100 12:00 00000 \xE5\xB1\xB1\n", false, "", is_utf8},
    {"utf8_list_with_a", "100 12:00 00000 \xE5\xB1\xB1\n", true, "", is_utf8},
    {"utf8_byte_order_mark",
     "\xEF\xBB\xBF"
     "100 12:00 00000 a\n",
     false, "", is_utf8},
    // The refusal as UTF-8 comes before the one as no message list.
    {"utf8_before_no_message",
     "\xEF\xBB\xBF"
     "Board\n",
     false, "", is_utf8},
    {"utf8_after_the_end_of_the_list", "100 a\n\n\xE5\xB1\xB1\n", false, "", is_utf8},
    {"utf8_after_a_ctrl_z", "100 a\n\x1a\xE5\xB1\xB1\n", false, "", is_utf8},
};

INSTANTIATE_TEST_SUITE_P(Cases, RefusedList, ::testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file whose only characters of several bytes are of two bytes may be
// Shift-JIS (half-width katakana: ﾒｰ is D2 B0): read as such, with a hint.
TEST(ReadListUtf8Hint, TwoByteUtf8IsReadAsShiftJisWithAHint) {
    read_outcome r = read_bytes("100 12:00 00000 \xD2\xB0\n");
    ASSERT_EQ(r.status, std::nullopt);
    EXPECT_EQ(r.list.size(), 1u);
    EXPECT_EQ(r.err, is_utf8);
}

TEST(ReadListErrors, ReadErrorEndsTheRunWithTheListName) {
    // A directory opens for reading but cannot be read.
    int fd = ::open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    testing_support::console_capture cap("vorunda");
    vorunda::list_source source(fd);
    std::optional<int> status = testing_support::end_status([&] {
        (void)vorunda::read_list(source, {}, cap.console(), cap.console().out(), "some/dir");
    });
    ::close(fd);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(cap.out(), "\r\nRead error some/dir");
    EXPECT_EQ(cap.err(), "vorunda: some/dir: Is a directory\r\n");
}

// After the list has ended, at most 64 MiB more is read: the counts are of
// that much, and the reader says that the file went on.
TEST(ReadListLimits, ReadsAtMost64MiBAfterTheList) {
    std::string tail(vorunda::rest_limit + 2 * vorunda::list_source::default_block, 'x');
    for (std::size_t at = 99; at < tail.size(); at += 100)
        tail[at] = '\n';
    read_outcome r = read_bytes("100 a\n\n" + tail, {}, vorunda::list_source::default_block);
    ASSERT_EQ(r.status, std::nullopt);
    const vorunda::left_out_text& s = r.list.seen;
    EXPECT_TRUE(s.cut_short);
    EXPECT_EQ(s.end_line, 2u);
    // The blank line, and the lines of the 64 MiB read after the block in
    // which the list ended.
    std::size_t read = vorunda::list_source::default_block - 7 + vorunda::rest_limit;
    EXPECT_EQ(s.lines, 1 + read / 100 + (read % 100 != 0 ? 1 : 0));

    r = read_bytes("100 a\n\n" + std::string(vorunda::rest_limit, ' '), {},
                   vorunda::list_source::default_block);
    EXPECT_FALSE(r.list.seen.cut_short) << "the file ended within the limit";
}

} // namespace
