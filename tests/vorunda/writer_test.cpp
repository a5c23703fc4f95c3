// Drawing the tree: hand-built rows and line texts in, the bytes of the tree
// file out.
#include "text_stream.hpp"
#include "writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using vorunda::max_lines;

// Shift-JIS cells of the prefix.
const std::string branch = "\x84\xB0"; // ┣
const std::string corner = "\x84\xAF"; // ┗
const std::string bar = "\x84\xAB";    // ┃
// Two spaces take the same two bytes as a drawn cell, so the columns to the right of a closed
// branch stay aligned.
const std::string blank = "  ";

std::string repeat(const std::string& cell, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += cell;
    return s;
}

struct row {
    std::uint16_t number;
    std::uint32_t level;
    std::uint16_t last;
    std::uint32_t index;
};

// The tree of `rows` over a list of the texts `lines`, as written.
std::string written(const std::vector<std::string>& lines, const std::vector<row>& rows) {
    vorunda::message_list list;
    for (const std::string& text : lines) {
        list.link.push_back({1, 0});
        list.text.insert(list.text.end(), text.begin(), text.end());
        list.text_end.push_back(list.text.size());
    }
    vorunda::thread_tree tree;
    for (const row& r : rows)
        tree.rows.push_back({r.number, r.last, r.level, r.index});
    std::string sink;
    dos::text_writer out(sink, 4096);
    vorunda::write_tree(tree, list, out);
    EXPECT_TRUE(out.flush());
    return sink;
}

// `lines` and `rows` need not match in length: a row finds its text through its index, and a line
// that no row points to is not drawn.
struct write_case {
    const char* name;
    std::vector<std::string> lines; // list_line texts, entry 0, 1, …
    std::vector<row> rows;
    std::string tree; // the bytes written
};

// GoogleTest finds this overload by its name and prints the case's name in a failure instead of
// the raw bytes of its strings.
void PrintTo(const write_case& c, std::ostream* os) {
    *os << c.name;
}

class WriteTree : public ::testing::TestWithParam<write_case> {};

TEST_P(WriteTree, DrawsEachRowBehindItsPrefix) {
    const write_case& c = GetParam();
    EXPECT_EQ(written(c.lines, c.rows), c.tree);
}

// A row of level 0 gets this prefix whether or not another root follows it.
const std::string root = " " + branch;

const write_case write_cases[] = {
    {"no_rows", {"100 a\n"}, {}, ""},
    {"root", {"100 a\n"}, {{100, 0, 0, 0}}, root + "100 a\r\n"},
    {"thread",
     {"  100 m\n", "  101 m\n", "  102 m\n", "  103 m\n", "  104 m\n"},
     {{100, 0, 0, 0}, {101, 1, 0, 1}, {102, 2, 1, 2}, {103, 1, 1, 3}, {104, 2, 1, 4}},
     root + "100 m\r\n" +                         //
         " " + bar + branch + "101 m\r\n" +       //
         " " + bar + bar + corner + "102 m\r\n" + //
         " " + bar + corner + "103 m\r\n" +       //
         " " + bar + blank + corner + "104 m\r\n"},
    {"prefix_carries_over_between_rows",
     {"r\n", "a\n", "a1\n", "a1a\n", "b\n", "b1\n", "b2\n"},
     {{1, 0, 0, 0},
      {2, 1, 0, 1},
      {3, 2, 1, 2},
      {4, 3, 1, 3},
      {5, 1, 1, 4},
      {6, 2, 0, 5},
      {7, 2, 1, 6}},
     root + "r\r\n" +                                   //
         " " + bar + branch + "a\r\n" +                 //
         " " + bar + bar + corner + "a1\r\n" +          //
         " " + bar + bar + blank + corner + "a1a\r\n" + //
         " " + bar + corner + "b\r\n" +                 //
         " " + bar + blank + branch + "b1\r\n" +        //
         " " + bar + blank + corner + "b2\r\n"},
    {"roots_never_get_a_corner",
     {"r1\n", "r2\n", "x\n", "y\n", "r3\n", "z\n"},
     {{1, 0, 0, 0}, {2, 0, 0, 1}, {3, 1, 1, 2}, {4, 2, 1, 3}, {5, 0, 0, 4}, {6, 1, 1, 5}},
     root + "r1\r\n" + root + "r2\r\n" +        //
         " " + bar + corner + "x\r\n" +         //
         " " + bar + blank + corner + "y\r\n" + //
         root + "r3\r\n" +                      //
         " " + bar + corner + "z\r\n"},
    {"entry_shown_twice",
     {"100 a\n", "200 b\n", "200 c\n", "300 d\n"},
     {{100, 0, 0, 0}, {200, 1, 0, 1}, {300, 2, 1, 3}, {200, 1, 1, 2}, {300, 2, 1, 3}},
     root + "100 a\r\n" +                         //
         " " + bar + branch + "200 b\r\n" +       //
         " " + bar + bar + corner + "300 d\r\n" + //
         " " + bar + corner + "200 c\r\n" +       //
         " " + bar + blank + corner + "300 d\r\n"},
    // Only space bytes at the start of a text are passed over.
    {"leading_spaces_then_tab", {"   \tabc\n"}, {{1, 0, 0, 0}}, root + "\tabc\r\n"},
    {"leading_ideographic_space",
     {"  \x81\x40"
      "abc\n"},
     {{1, 0, 0, 0}},
     root + "\x81\x40"
            "abc\r\n"},
    {"spaces_inside_text_kept", {" 1  a  b \n"}, {{1, 0, 0, 0}}, root + "1  a  b \r\n"},
    {"spaces_and_newline_only",
     {"     \n", "\n"},
     {{1, 0, 0, 0}, {2, 1, 1, 1}},
     root + "\r\n" + " " + bar + corner + "\r\n"},
    // Every row is a line of its own: a text without its newline gets one.
    {"text_without_newline",
     {"100 a", "101 b\n"},
     {{100, 0, 0, 0}, {101, 1, 1, 1}},
     root + "100 a\r\n" + " " + bar + corner + "101 b\r\n"},
    {"last_text_without_newline",
     {"100 a\n", "101 b"},
     {{100, 0, 0, 0}, {101, 1, 1, 1}},
     root + "100 a\r\n" + " " + bar + corner + "101 b\r\n"},
    {"zero_byte_ends_the_text",
     {std::string("100 a\0b\n", 8), "101 c\n"},
     {{100, 0, 0, 0}, {101, 0, 0, 1}},
     root + "100 a\r\n" + root + "101 c\r\n"},
    {"text_of_spaces_without_newline",
     {"100 a\n", "   "},
     {{100, 0, 0, 0}, {101, 1, 1, 1}},
     root + "100 a\r\n" + " " + bar + corner + "\r\n"},
    // A line without a number (-a) is a row like any other.
    {"row_of_a_line_without_a_number",
     {"Board 1\n", "100 a\n"},
     {{0, 0, 0, 0}, {100, 0, 0, 1}},
     root + "Board 1\r\n" + root + "100 a\r\n"},
    // A line of any length (-a) is written whole.
    {"long_line_whole",
     {std::string(300, 'x') + "\n"},
     {{1, 0, 0, 0}},
     root + std::string(300, 'x') + "\r\n"},
};

// GoogleTest builds each test's name from the case's name, so the names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WriteTree, ::testing::ValuesIn(write_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows nested deeper than 39 levels: a chain down to level 44 whose every
// reply has a later sibling, then those siblings from the deepest up.
TEST(WriteDeepTree, DrawsRowsDeeperThan39Levels) {
    constexpr std::uint16_t depth = 44;
    // The text of a row: a letter and the row's level.
    auto text = [](char letter, std::uint16_t d) {
        std::string t(1, letter);
        t += std::to_string(d);
        return t;
    };
    std::vector<row> rows;
    std::vector<std::string> lines(2 * depth + 1);
    std::string expected;
    for (std::uint16_t d = 0; d <= depth; ++d) {
        rows.push_back({static_cast<std::uint16_t>(d + 1), d, 0, d});
        lines[d] = text('c', d) + "\n";
        if (d == 0) {
            expected += root;
        } else {
            expected += ' ';
            expected += repeat(bar, d);
            expected += branch;
        }
        expected += text('c', d);
        expected += "\r\n";
    }
    for (std::uint16_t d = depth; d >= 1; --d) {
        std::uint16_t index = static_cast<std::uint16_t>(depth + 1 + (depth - d));
        rows.push_back({static_cast<std::uint16_t>(index + 1), d, 1, index});
        lines[index] = text('s', d) + "\n";
        expected += ' ';
        expected += repeat(bar, d);
        expected += corner;
        expected += text('s', d);
        expected += "\r\n";
    }
    EXPECT_EQ(written(lines, rows), expected);
}

// A chain through the whole table: 2048 rows with no end mark after them,
// the last of level 2047 with a prefix of 4097 bytes.
TEST(WriteDeepTree, DrawsAChainThroughAllRows) {
    std::vector<row> rows;
    std::vector<std::string> lines;
    std::vector<std::string> expected;
    for (std::size_t d = 0; d < max_lines; ++d) {
        auto v = static_cast<std::uint32_t>(d);
        rows.push_back(
            {static_cast<std::uint16_t>(d + 1), v, static_cast<std::uint16_t>(d > 0), v});
        lines.push_back(std::to_string(d + 1) + "\n");
        std::string prefix = d == 0 ? root : " " + bar + repeat(blank, d - 1) + corner;
        expected.push_back(prefix + std::to_string(d + 1) + "\r\n");
    }
    std::string tree = written(lines, rows);
    // Line by line, so that a difference shows as one short line.
    std::size_t at = 0;
    for (std::size_t d = 0; d < max_lines; ++d) {
        ASSERT_EQ(tree.substr(at, expected[d].size()), expected[d]) << "row " << d;
        at += expected[d].size();
    }
    EXPECT_EQ(at, tree.size());
}

} // namespace
