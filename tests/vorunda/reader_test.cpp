// Reading the message list: list bytes in, msg_link numbers and parents and
// the stored list_line texts out.
#include "reader.hpp"
#include "stage_fixture.hpp"
#include "support.hpp"
#include "tables.hpp"
#include "text_stream.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <ostream>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testing_support::bytes;
using vorunda::line_size;
using vorunda::list_line;
using vorunda::max_lines;
using vorunda::msg_link;

dos::text_reader reader_over(const std::string& bytes) {
    return dos::text_reader(
        std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
        dos::cr_rule::drop_all);
}

// The number of entries taken: up to the end mark, at most all of them.
std::size_t taken() {
    std::size_t n = 0;
    while (n < max_lines && msg_link[n].number != 0)
        ++n;
    return n;
}

// The whole 81-byte buffer of an entry.
std::string buffer_of(std::size_t i) {
    return std::string(reinterpret_cast<const char*>(list_line[i]), line_size);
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
    std::string text; // the bytes stored in the buffer; all its other bytes are zero
};

struct list_case {
    const char* name;
    std::string list;
    std::vector<entry> entries;
};

void PrintTo(const list_case& c, std::ostream* os) {
    *os << c.name;
}

class ReadList : public vorunda_test::stage_test,
                 public ::testing::WithParamInterface<list_case> {};

TEST_P(ReadList, FillsTheTablesFromTheListBytes) {
    const list_case& c = GetParam();
    dos::text_reader in = reader_over(c.list);
    ASSERT_EQ(end_status([&] { vorunda::read_list(in, "list.txt"); }), std::nullopt);
    EXPECT_EQ(printed(), "");

    ASSERT_EQ(taken(), c.entries.size());
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(msg_link[i].number, c.entries[i].number);
        EXPECT_EQ(msg_link[i].parent, c.entries[i].parent);
        ASSERT_NE(list_line[i], nullptr);
        std::string expected = c.entries[i].text;
        expected.resize(line_size, '\0');
        EXPECT_EQ(buffer_of(i), expected);
    }
    // The read that ended the list had its own buffer; nothing after it.
    std::size_t n = c.entries.size();
    EXPECT_EQ(msg_link[n].parent, 0);
    EXPECT_NE(list_line[n], nullptr);
    EXPECT_EQ(list_line[n + 1], nullptr);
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

class ReadListLimits : public vorunda_test::stage_test {};

TEST_F(ReadListLimits, TakesTheFirst2048LinesAndTellsWhatIsLeftOut) {
    std::string list;
    for (int n = 1; n <= 2050; ++n)
        list += std::to_string(n) + " 12:00 00000 m\n";
    dos::text_reader in = reader_over(list);
    ASSERT_EQ(end_status([&] { vorunda::read_list(in, "list.txt"); }), std::nullopt);

    ASSERT_EQ(taken(), max_lines);
    for (std::size_t i = 0; i < max_lines; ++i) {
        ASSERT_EQ(msg_link[i].number, i + 1) << "entry " << i;
        ASSERT_NE(list_line[i], nullptr) << "entry " << i;
        ASSERT_EQ(vorunda::list_seen.entry_line[i], i + 1) << "entry " << i;
    }
    EXPECT_EQ(buffer_of(2047), "2048 12:00 00000 m\n" + std::string(line_size - 19, '\0'));
    EXPECT_EQ(vorunda::list_seen.end, vorunda::list_end::table_full);
    EXPECT_EQ(vorunda::list_seen.end_line, 2049u);
    EXPECT_EQ(vorunda::list_seen.left_out, 2u);
    EXPECT_FALSE(vorunda::list_seen.left_out_blank);
}

// Where the list ends, and what the reader saw of the text after that.
struct survey_case {
    const char* name;
    std::string list;
    vorunda::list_end end;
    std::size_t end_line;
    std::size_t left_out;
    bool blank;
};

void PrintTo(const survey_case& c, std::ostream* os) {
    *os << c.name;
}

class ListSurvey : public vorunda_test::stage_test,
                   public ::testing::WithParamInterface<survey_case> {};

TEST_P(ListSurvey, TellsWhereTheListEndsAndWhatIsLeftOut) {
    const survey_case& c = GetParam();
    dos::text_reader in = reader_over(c.list);
    ASSERT_EQ(end_status([&] { vorunda::read_list(in, "list.txt"); }), std::nullopt);
    EXPECT_EQ(vorunda::list_seen.end, c.end);
    EXPECT_EQ(vorunda::list_seen.end_line, c.end_line);
    EXPECT_EQ(vorunda::list_seen.left_out, c.left_out);
    EXPECT_EQ(vorunda::list_seen.left_out_blank, c.blank);
}

using vorunda::list_end;

const survey_case survey_cases[] = {
    {"text_end", "100 a\n101 b\n", list_end::text_end, 0, 0, true},
    {"blank_line_then_text", "100 a\n\n101 b\n", list_end::no_number, 2, 2, false},
    {"trailing_blank_lines", "100 a\n\r\n \n", list_end::no_number, 2, 2, true},
    {"last_line_without_newline_left_out", "100 a\nx", list_end::no_number, 2, 1, false},
    {"crs_are_not_lines", "100 a\r\r\n\r\nx\r\n", list_end::no_number, 2, 2, false},
    {"after_ctrl_z_nothing_counts",
     "100 a\n\n\x1a"
     "x\n",
     list_end::no_number, 2, 1, true},
    {"exactly_80_bytes_ends_at_its_newline", line_80 + "\n", list_end::long_line, 1, 1, true},
    {"exactly_80_bytes_then_text", line_80 + "\n101 b\n", list_end::long_line, 1, 2, false},
    {"rest_of_85_bytes", line_80 + "xxxxx\n", list_end::long_line, 1, 1, false},
    {"zero_byte_is_not_white_space", bytes("100 a\n\0\n"), list_end::no_number, 2, 1, false},
    {"ideographic_space_is_not_white_space", "100 a\n\x81\x40\n", list_end::no_number, 2, 1, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ListSurvey, ::testing::ValuesIn(survey_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A text that gives no message but holds more than white space is not a
// message list: the run ends there, before a tree could replace anything.
TEST_F(ReadListLimits, TextWithoutAMessageIsRefused) {
    for (const std::string list : {"Meeting 100 12:00 00000\n101 12:05 00100 b\n",
                                   "\n\n100 12:00 00000 a\n", " \x81\x40\n"}) {
        vorunda::clear_tables();
        dos::text_reader in = reader_over(list);
        EXPECT_EQ(end_status([&] { vorunda::read_list(in, "list.txt"); }), 1);
    }
    EXPECT_EQ(printed(), "\r\nNo message in list.txt\r\nNo message in list.txt\r\nNo message "
                         "in list.txt");
}

TEST_F(ReadListLimits, ReadErrorEndsTheRunWithTheListName) {
    // A directory opens for reading but cannot be read.
    int fd = ::open(".", O_RDONLY);
    ASSERT_GE(fd, 0);
    dos::text_reader in(fd, dos::cr_rule::drop_all);
    std::optional<int> status = end_status([&] { vorunda::read_list(in, "some/dir"); });
    ::close(fd);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(printed(), "\r\nRead error some/dirvorunda: some/dir: Is a directory\r\n");
}

} // namespace
