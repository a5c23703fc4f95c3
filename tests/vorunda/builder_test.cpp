// Ordering msg_link into tree rows: roots in list order, each followed depth
// first by its replies.
#include "builder.hpp"
#include "stage_fixture.hpp"
#include "tables.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

// What follows "over" or "OVER" on standard error.
const std::string table_full =
    "vorunda: msgs.lst: its tree fills the table of 2048 rows; no tree is written\r\n";

using vorunda::max_lines;
using vorunda::msg_link;
using vorunda::row_count;
using vorunda::tree_row;

struct link {
    std::uint16_t number;
    std::uint16_t parent;
};

struct row {
    std::uint16_t number;
    std::uint16_t level;
    std::uint16_t last;
    std::uint16_t index;
    bool operator==(const row&) const = default;
};

void PrintTo(const row& r, std::ostream* os) {
    *os << "{number " << r.number << ", level " << r.level << ", last " << r.last << ", index "
        << r.index << "}";
}

void set_links(const std::vector<link>& links) {
    for (std::size_t i = 0; i < links.size(); ++i)
        msg_link[i] = {links[i].number, links[i].parent};
}

// The stored rows, row_count of them.
std::vector<row> stored_rows() {
    std::vector<row> rows;
    for (std::size_t i = 0; i < row_count && i < max_lines; ++i)
        rows.push_back(
            {tree_row[i].number, tree_row[i].level, tree_row[i].last, tree_row[i].index});
    return rows;
}

// Every row after the stored ones is still all zero.
bool rest_is_zero() {
    for (std::size_t i = row_count; i < max_lines; ++i) {
        const auto& r = tree_row[i];
        if (r.number != 0 || r.level != 0 || r.last != 0 || r.index != 0)
            return false;
    }
    return true;
}

struct tree_case {
    const char* name;
    std::vector<link> links; // msg_link entries 0, 1, …; the rest stay zero
    std::vector<row> rows;
};

void PrintTo(const tree_case& c, std::ostream* os) {
    *os << c.name;
}

class BuildTree : public vorunda_test::stage_test,
                  public ::testing::WithParamInterface<tree_case> {};

TEST_P(BuildTree, StoresTheRowsInDepthFirstOrder) {
    const tree_case& c = GetParam();
    set_links(c.links);
    ASSERT_EQ(end_status([] { vorunda::build_tree("msgs.lst"); }), std::nullopt);
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(stored_rows(), c.rows);
    EXPECT_TRUE(rest_is_zero());
}

const tree_case tree_cases[] = {
    {"empty_list", {}, {}},
    {"one_message", {{100, 0}}, {{100, 0, 0, 0}}},
    {"replies_and_their_replies",
     {{100, 0}, {101, 100}, {102, 100}, {103, 101}, {104, 0}},
     {{100, 0, 0, 0}, {101, 1, 0, 1}, {103, 2, 1, 3}, {102, 1, 1, 2}, {104, 0, 0, 4}}},
    {"only_the_last_sibling_is_last",
     {{1, 0}, {2, 1}, {3, 1}, {4, 1}},
     {{1, 0, 0, 0}, {2, 1, 0, 1}, {3, 1, 0, 2}, {4, 1, 1, 3}}},
    {"chain",
     {{10, 0}, {11, 10}, {12, 11}, {13, 12}, {14, 13}},
     {{10, 0, 0, 0}, {11, 1, 1, 1}, {12, 2, 1, 2}, {13, 3, 1, 3}, {14, 4, 1, 4}}},
    {"threads_follow_their_roots",
     {{100, 0}, {200, 0}, {101, 100}, {201, 200}, {102, 100}},
     {{100, 0, 0, 0}, {101, 1, 0, 2}, {102, 1, 1, 4}, {200, 0, 0, 1}, {201, 1, 1, 3}}},
    // The root rule compares as unsigned 16-bit numbers.
    {"first_number_with_top_bit_set",
     {{40000, 0}, {40001, 40000}, {500, 300}, {600, 50000}},
     {{40000, 0, 0, 0}, {40001, 1, 1, 1}, {500, 0, 0, 2}}},
    {"parent_with_top_bit_set",
     {{100, 0}, {200, 40000}, {300, 50}},
     {{100, 0, 0, 0}, {300, 0, 0, 2}}},
    {"parent_below_first_number_is_a_root",
     {{100, 0}, {101, 99}, {102, 1}},
     {{100, 0, 0, 0}, {101, 0, 0, 1}, {102, 0, 0, 2}}},
    // The first entry is not a root when its parent is not below its number.
    {"first_entry_answers_itself", {{100, 100}, {101, 100}, {50, 0}}, {{50, 0, 0, 2}}},
    {"first_entry_answers_a_higher_number", {{100, 150}, {150, 0}, {151, 100}}, {{150, 0, 0, 1}}},
    // Replies are sought only after the entry they answer.
    {"reply_before_its_parent",
     {{100, 0}, {102, 101}, {101, 100}, {103, 102}},
     {{100, 0, 0, 0}, {101, 1, 1, 2}}},
    {"parent_borne_by_no_entry", {{100, 0}, {107, 120}, {108, 107}}, {{100, 0, 0, 0}}},
    {"reply_to_an_unplaced_entry_under_a_placed_one",
     {{100, 0}, {200, 999}, {200, 100}, {300, 200}},
     {{100, 0, 0, 0}, {200, 1, 1, 2}, {300, 2, 1, 3}}},
    {"reply_not_under_a_later_unplaced_namesake",
     {{100, 0}, {200, 100}, {200, 999}, {300, 200}},
     {{100, 0, 0, 0}, {200, 1, 1, 1}, {300, 2, 1, 3}}},
    // An entry is shown once under every placed entry before it that bears
    // its parent's number.
    {"two_entries_with_one_number",
     {{100, 0}, {200, 100}, {200, 100}, {300, 200}},
     {{100, 0, 0, 0}, {200, 1, 0, 1}, {300, 2, 1, 3}, {200, 1, 1, 2}, {300, 2, 1, 3}}},
    {"root_also_placed_as_a_reply",
     {{100, 0}, {50, 0}, {60, 50}},
     {{100, 0, 0, 0}, {50, 0, 0, 1}, {60, 1, 1, 2}, {60, 0, 0, 2}}},
    {"entry_answering_its_own_number",
     {{100, 0}, {101, 100}, {101, 101}},
     {{100, 0, 0, 0}, {101, 1, 1, 1}, {101, 2, 1, 2}}},
    // Nothing after the end mark is looked at, by the roots or the replies.
    {"stops_at_the_end_mark",
     {{100, 0}, {101, 100}, {0, 0}, {102, 100}, {50, 0}},
     {{100, 0, 0, 0}, {101, 1, 1, 1}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, BuildTree, ::testing::ValuesIn(tree_cases),
                         [](const auto& info) { return std::string(info.param.name); });

class ThreadSearch : public vorunda_test::stage_test {};

TEST_F(ThreadSearch, FindReplyGivesTheFirstMatchUpToTheEndMark) {
    set_links({{100, 0}, {101, 100}, {102, 101}, {103, 100}, {0, 0}, {104, 100}});
    EXPECT_EQ(vorunda::find_reply(100, 1), 1u);
    EXPECT_EQ(vorunda::find_reply(100, 2), 3u);
    EXPECT_EQ(vorunda::find_reply(100, 4), vorunda::no_reply);
    EXPECT_EQ(vorunda::find_reply(101, 1), 2u);
    EXPECT_EQ(vorunda::find_reply(101, 3), vorunda::no_reply);
    EXPECT_EQ(vorunda::find_reply(999, 1), vorunda::no_reply);
}

TEST_F(ThreadSearch, FindReplyStopsAfterTheLastEntry) {
    for (std::size_t i = 0; i < max_lines; ++i)
        msg_link[i] = {static_cast<std::uint16_t>(i + 1), 1};
    EXPECT_EQ(vorunda::find_reply(1, 2047), 2047u);
    EXPECT_EQ(vorunda::find_reply(1, 2048), vorunda::no_reply);
    EXPECT_EQ(vorunda::find_reply(2, 1), vorunda::no_reply);
}

// The first entry from `start` on whose parent is `number`, read off msg_link
// by a pass over it.
std::size_t first_reply_by_scan(std::uint16_t number, std::size_t start) {
    for (std::size_t j = start; j < max_lines && msg_link[j].number != 0; ++j) {
        if (msg_link[j].parent == number)
            return j;
    }
    return vorunda::no_reply;
}

TEST_F(ThreadSearch, FindReplyAgreesWithAPassOverTheList) {
    // Repeated and interleaved parents, parents with the top bit set, an entry
    // answering itself, a reply before its parent, and entries past the end mark.
    set_links({{100, 0},
               {101, 100},
               {102, 40000},
               {40000, 100},
               {103, 101},
               {104, 100},
               {105, 40000},
               {106, 106},
               {107, 65535},
               {108, 101},
               {109, 100},
               {0, 100},
               {110, 100},
               {111, 101}});
    const std::uint16_t numbers[] = {0, 1, 100, 101, 106, 40000, 65535, 999};
    const std::size_t starts[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 2047, 2048, 65537};
    for (std::uint16_t number : numbers) {
        for (std::size_t start : starts)
            EXPECT_EQ(vorunda::find_reply(number, start), first_reply_by_scan(number, start))
                << "number " << number << ", start " << start;
    }
}

TEST_F(ThreadSearch, SearchesSeeTheListAsItIsNow) {
    set_links({{100, 0}, {101, 100}});
    EXPECT_EQ(vorunda::find_reply(100, 2), vorunda::no_reply);
    set_links({{100, 0}, {101, 100}, {102, 100}});
    EXPECT_EQ(vorunda::find_reply(100, 2), 2u);
    vorunda::add_replies(100, 0, 1);
    msg_link[1].parent = 999;
    vorunda::add_replies(100, 0, 1);
    EXPECT_EQ(stored_rows(), (std::vector<row>{{101, 1, 0, 1}, {102, 1, 1, 2}, {102, 1, 1, 2}}));
}

TEST_F(ThreadSearch, AddRepliesPlacesRepliesAfterTheEntryAtTheGivenLevel) {
    set_links({{100, 0}, {101, 100}, {100, 0}, {102, 100}, {103, 102}, {104, 100}});
    vorunda::add_replies(100, 2, 5);
    EXPECT_EQ(stored_rows(), (std::vector<row>{{102, 5, 0, 3}, {103, 6, 1, 4}, {104, 5, 1, 5}}));
}

class TreeLimits : public vorunda_test::stage_test {};

TEST_F(TreeLimits, ChainThroughAllEntriesIsPlaced) {
    msg_link[0] = {1, 0};
    for (std::size_t i = 1; i < max_lines; ++i)
        msg_link[i] = {static_cast<std::uint16_t>(i + 1), static_cast<std::uint16_t>(i)};
    ASSERT_EQ(end_status([] { vorunda::build_tree("msgs.lst"); }), std::nullopt);
    EXPECT_EQ(printed(), "");
    ASSERT_EQ(row_count, max_lines);
    std::vector<row> rows = stored_rows();
    for (std::size_t i = 0; i < max_lines; ++i) {
        row expected{static_cast<std::uint16_t>(i + 1), static_cast<std::uint16_t>(i),
                     static_cast<std::uint16_t>(i == 0 ? 0 : 1), static_cast<std::uint16_t>(i)};
        ASSERT_EQ(rows[i], expected) << "row " << i;
    }
}

// Entries 0 to 3 give five rows (entry 3 is shown under both entries
// numbered 2); entries 4 to 2046 are replies to the root, one row each, so the
// 2048th row is the reply of entry 2046. Entry 2047 is set by each test.
void fill_to_2048_rows() {
    set_links({{1, 0}, {2, 1}, {2, 1}, {5, 2}});
    for (std::size_t i = 4; i < 2047; ++i)
        msg_link[i] = {static_cast<std::uint16_t>(i + 10), 1};
}

TEST_F(TreeLimits, FullTableEndingInAReplyIsAccepted) {
    fill_to_2048_rows();
    msg_link[2047] = {9000, 8000}; // shown nowhere
    ASSERT_EQ(end_status([] { vorunda::build_tree("msgs.lst"); }), std::nullopt);
    EXPECT_EQ(printed(), "");
    ASSERT_EQ(row_count, max_lines);
    EXPECT_EQ(stored_rows()[4], (row{5, 2, 1, 3}));
    EXPECT_EQ(stored_rows()[2047], (row{2056, 1, 1, 2046}));
}

TEST_F(TreeLimits, RootAfterAFullTableEndsWithOver) {
    fill_to_2048_rows();
    msg_link[2047] = {9000, 0};
    EXPECT_EQ(end_status([] { vorunda::build_tree("msgs.lst"); }), 1);
    EXPECT_EQ(printed(), "over" + table_full);
    EXPECT_EQ(row_count, max_lines);
    // The root's thread was complete, its last reply marked, before the new root.
    EXPECT_EQ(stored_rows()[2047], (row{2056, 1, 1, 2046}));
}

TEST_F(TreeLimits, ReplyAfterAFullTableEndsWithCapitalOver) {
    fill_to_2048_rows();
    msg_link[2047] = {9000, 1};
    EXPECT_EQ(end_status([] { vorunda::build_tree("msgs.lst"); }), 1);
    EXPECT_EQ(printed(), "OVER" + table_full);
    EXPECT_EQ(row_count, max_lines);
    EXPECT_EQ(stored_rows()[2047], (row{2056, 1, 0, 2046}));
}

TEST_F(TreeLimits, RootStoredAsTheLastRowEndsWithOver) {
    for (std::size_t i = 0; i < max_lines; ++i)
        msg_link[i] = {static_cast<std::uint16_t>(i + 1), 0};
    EXPECT_EQ(end_status([] { vorunda::build_tree("msgs.lst"); }), 1);
    EXPECT_EQ(printed(), "over" + table_full);
    ASSERT_EQ(row_count, max_lines);
    EXPECT_EQ(stored_rows()[2047], (row{2048, 0, 0, 2047}));
}

} // namespace
