// Ordering msg_link into tree rows: roots in list order, each followed depth
// first by its replies.
#include "builder.hpp"
#include "console_capture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// What follows "over" or "OVER" on standard error.
const std::string table_full =
    "vorunda: msgs.lst: its tree fills the table of 2048 rows; no tree is written\r\n";

using vorunda::max_lines;
using vorunda::msg_entry;

struct row {
    std::uint16_t number;
    std::uint32_t level;
    std::uint16_t last;
    std::uint32_t index;
    bool operator==(const row&) const = default;
};

void PrintTo(const row& r, std::ostream* os) {
    *os << "{number " << r.number << ", level " << r.level << ", last " << r.last << ", index "
        << r.index << "}";
}

// What build_tree gave, or the status it ended the run with, and what it
// printed.
struct built {
    std::optional<int> status;
    std::vector<row> rows;
    std::vector<bool> shown;
    std::string printed;
};

built build(const std::vector<msg_entry>& links, bool all = false) {
    testing_support::console_capture cap("vorunda");
    built b;
    vorunda::thread_tree tree;
    b.status = testing_support::end_status([&] {
        tree = vorunda::build_tree(links, all, cap.console(), cap.console().out(), "msgs.lst");
    });
    for (const vorunda::tree_entry& r : tree.rows)
        b.rows.push_back({r.number, r.level, r.last, r.index});
    b.shown = tree.shown;
    b.printed = cap.out() + cap.err();
    return b;
}

struct tree_case {
    const char* name;
    std::vector<msg_entry> links; // the list's entries 0, 1, …
    std::vector<row> rows;
};

void PrintTo(const tree_case& c, std::ostream* os) {
    *os << c.name;
}

class BuildTree : public ::testing::TestWithParam<tree_case> {};

TEST_P(BuildTree, StoresTheRowsInDepthFirstOrder) {
    const tree_case& c = GetParam();
    built b = build(c.links);
    ASSERT_EQ(b.status, std::nullopt);
    EXPECT_EQ(b.printed, "");
    EXPECT_EQ(b.rows, c.rows);
    for (std::size_t i = 0; i < c.links.size(); ++i) {
        bool shown = false;
        for (const row& r : c.rows)
            shown = shown || r.index == i;
        EXPECT_EQ(b.shown[i], shown) << "entry " << i;
    }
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
};

INSTANTIATE_TEST_SUITE_P(Cases, BuildTree, ::testing::ValuesIn(tree_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// With -a every entry is shown: one that no row shows when the roots are
// sought reaches it starts a thread of its own; a line without a number
// (number 0) is a root at its place that takes no replies and ends no
// search, and the root rule compares with the first entry that has a number.
const tree_case all_cases[] = {
    {"unplaced_reply_promoted",
     {{100, 0}, {102, 101}, {101, 100}, {103, 102}},
     {{100, 0, 0, 0}, {101, 1, 1, 2}, {102, 0, 0, 1}, {103, 1, 1, 3}}},
    {"placed_later_is_not_shown_again",
     {{100, 0}, {201, 200}, {202, 201}, {203, 201}},
     {{100, 0, 0, 0}, {201, 0, 0, 1}, {202, 1, 0, 2}, {203, 1, 1, 3}}},
    {"title_lines_are_roots",
     {{0, 0}, {100, 0}, {0, 0}, {101, 100}, {0, 0}},
     {{0, 0, 0, 0}, {100, 0, 0, 1}, {101, 1, 1, 3}, {0, 0, 0, 2}, {0, 0, 0, 4}}},
    {"title_ends_no_search",
     {{100, 0}, {101, 100}, {0, 0}, {102, 100}},
     {{100, 0, 0, 0}, {101, 1, 0, 1}, {102, 1, 1, 3}, {0, 0, 0, 2}}},
    {"title_takes_no_replies_to_number_0",
     {{0, 0}, {5, 0}, {6, 0}},
     {{0, 0, 0, 0}, {5, 0, 0, 1}, {6, 0, 0, 2}}},
    // 60 answers 50, which is placed before it, and is a root too, its
    // parent being below 100: shown twice.
    {"root_rule_from_the_first_numbered_entry",
     {{0, 0}, {100, 0}, {50, 0}, {60, 50}},
     {{0, 0, 0, 0}, {100, 0, 0, 1}, {50, 0, 0, 2}, {60, 1, 1, 3}, {60, 0, 0, 3}}},
};

class BuildWholeTree : public ::testing::TestWithParam<tree_case> {};

TEST_P(BuildWholeTree, ShowsEveryEntry) {
    const tree_case& c = GetParam();
    built b = build(c.links, true);
    ASSERT_EQ(b.status, std::nullopt);
    EXPECT_EQ(b.printed, "");
    EXPECT_EQ(b.rows, c.rows);
    for (std::size_t i = 0; i < c.links.size(); ++i)
        EXPECT_TRUE(b.shown[i]) << "entry " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildWholeTree, ::testing::ValuesIn(all_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first entry from `start` on whose parent is `number`, read off the
// list by a pass over it.
std::size_t first_reply_by_scan(const std::vector<msg_entry>& links, std::uint16_t number,
                                std::size_t start) {
    for (std::size_t j = start; j < links.size(); ++j) {
        if (links[j].number != 0 && links[j].parent == number)
            return j;
    }
    return vorunda::no_reply;
}

TEST(ReplyIndex, FindReplyGivesTheFirstMatch) {
    const std::vector<msg_entry> links = {{100, 0}, {101, 100}, {102, 101}, {103, 100}, {104, 100}};
    vorunda::reply_index index(links);
    EXPECT_EQ(index.find_reply(100, 1), 1u);
    EXPECT_EQ(index.find_reply(100, 2), 3u);
    EXPECT_EQ(index.find_reply(100, 5), vorunda::no_reply);
    EXPECT_EQ(index.find_reply(101, 1), 2u);
    EXPECT_EQ(index.find_reply(101, 3), vorunda::no_reply);
    EXPECT_EQ(index.find_reply(999, 1), vorunda::no_reply);
}

// Random lists of few numbers (so that parents repeat and interleave), with
// parents with the top bit set, entries answering themselves and lines
// without a number: the index agrees with a pass over the list from every
// start.
TEST(ReplyIndex, FindReplyAgreesWithAPassOverTheList) {
    std::mt19937 random(20261222);
    for (int round = 0; round < 200; ++round) {
        std::uniform_int_distribution<std::size_t> length(0, 60);
        std::vector<std::uint16_t> pool = {0, 1, 2, 100, 101, 40000, 65535};
        std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
        std::vector<msg_entry> links(length(random));
        for (msg_entry& m : links)
            m = {pool[pick(random)], pool[pick(random)]};
        vorunda::reply_index index(links);
        for (std::uint16_t number : pool) {
            for (std::size_t start = 1; start <= links.size() + 1; ++start)
                ASSERT_EQ(index.find_reply(number, start),
                          first_reply_by_scan(links, number, start))
                    << "round " << round << ", number " << number << ", start " << start;
        }
    }
}

TEST(TreeLimits, ChainThroughAllEntriesIsPlaced) {
    std::vector<msg_entry> links{{1, 0}};
    for (std::size_t i = 1; i < max_lines; ++i)
        links.push_back({static_cast<std::uint16_t>(i + 1), static_cast<std::uint16_t>(i)});
    built b = build(links);
    ASSERT_EQ(b.status, std::nullopt);
    ASSERT_EQ(b.rows.size(), max_lines);
    for (std::size_t i = 0; i < max_lines; ++i) {
        row expected{static_cast<std::uint16_t>(i + 1), static_cast<std::uint32_t>(i),
                     static_cast<std::uint16_t>(i == 0 ? 0 : 1), static_cast<std::uint32_t>(i)};
        ASSERT_EQ(b.rows[i], expected) << "row " << i;
    }
}

// Entries 0 to 3 give five rows (entry 3 is shown under both entries
// numbered 2); entries 4 to 2046 are replies to the root, one row each, so
// the 2048th row is the reply of entry 2046. Entry 2047 is `last`.
std::vector<msg_entry> filling_2048_rows(msg_entry last) {
    std::vector<msg_entry> links{{1, 0}, {2, 1}, {2, 1}, {5, 2}};
    for (std::size_t i = 4; i < 2047; ++i)
        links.push_back({static_cast<std::uint16_t>(i + 10), 1});
    links.push_back(last);
    return links;
}

TEST(TreeLimits, FullTableEndingInAReplyIsAccepted) {
    built b = build(filling_2048_rows({9000, 8000})); // shown nowhere
    ASSERT_EQ(b.status, std::nullopt);
    EXPECT_EQ(b.printed, "");
    ASSERT_EQ(b.rows.size(), max_lines);
    EXPECT_EQ(b.rows[4], (row{5, 2, 1, 3}));
    EXPECT_EQ(b.rows[2047], (row{2056, 1, 1, 2046}));
}

TEST(TreeLimits, RootAfterAFullTableEndsWithOver) {
    built b = build(filling_2048_rows({9000, 0}));
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(b.printed, "over" + table_full);
}

TEST(TreeLimits, ReplyAfterAFullTableEndsWithCapitalOver) {
    built b = build(filling_2048_rows({9000, 1}));
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(b.printed, "OVER" + table_full);
}

TEST(TreeLimits, RootStoredAsTheLastRowEndsWithOver) {
    std::vector<msg_entry> links;
    for (std::size_t i = 0; i < max_lines; ++i)
        links.push_back({static_cast<std::uint16_t>(i + 1), 0});
    built b = build(links);
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(b.printed, "over" + table_full);
}

// With -a the table grows with the list, 16 rows for each entry: 3000 roots
// fit, and so do more than 2048 rows of duplicates; past 16 rows an entry,
// "over" and "OVER" as without -a, with the table's size named.
TEST(TreeLimits, WithATheTableHolds16RowsAnEntry) {
    std::vector<msg_entry> roots;
    for (std::size_t i = 0; i < 3000; ++i)
        roots.push_back({static_cast<std::uint16_t>(i + 1), 0});
    built b = build(roots, true);
    ASSERT_EQ(b.status, std::nullopt);
    EXPECT_EQ(b.rows.size(), 3000u);

    // 200 entries numbered 2 answering 1, each answered by the 16 entries
    // after them: 200 + 200 * 16 rows and the root, below 16 * 216.
    std::vector<msg_entry> dupes{{1, 0}};
    for (int i = 0; i < 200; ++i)
        dupes.push_back({2, 1});
    for (int i = 0; i < 15; ++i)
        dupes.push_back({3, 2});
    b = build(dupes, true);
    ASSERT_EQ(b.status, std::nullopt);
    EXPECT_EQ(b.rows.size(), 1 + 200 + 200 * 15u);

    // 300 entries numbered 2 and 300 replies to them: 90,000 rows wanted,
    // 16 * 601 the table's size.
    dupes.resize(1);
    for (int i = 0; i < 300; ++i)
        dupes.push_back({2, 1});
    for (int i = 0; i < 300; ++i)
        dupes.push_back({3, 2});
    b = build(dupes, true);
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(b.printed, "OVERvorunda: msgs.lst: its tree fills the table of 9616 rows; no tree is "
                         "written\r\n");
    EXPECT_EQ(vorunda::table_size(601, true), 9616u);
    EXPECT_EQ(vorunda::table_size(10, true), max_lines);
    EXPECT_EQ(vorunda::table_size(10000, false), max_lines);
}

} // namespace
