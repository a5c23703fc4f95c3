// The vorunda program end to end: list and tree files in a fresh temporary
// directory, the exact bytes of standard output and of the tree file, and the
// exit status.
#include "support.hpp"
#include "terminal.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using testing_support::bytes;
using testing_support::exists;
using testing_support::read_file;
using testing_support::run_result;
using testing_support::temp_dir;
using testing_support::write_file;

const std::string program = VORUNDA_BIN;
const std::string data_dir = VORUNDA_DATA;

// What every run prints first: the banner, as a DOS text stream writes it.
const std::string banner = "\r\nVORUNDA v0.7";
const std::string usage = "\r\nOption Error!\r\n vorunda <list file> <tree file>\r\n";

// Shift-JIS cells of the prefix.
const std::string branch = "\x84\xB0"; // ┣
const std::string corner = "\x84\xAF"; // ┗
const std::string bar = "\x84\xAB";    // ┃
const std::string blank = "  ";
const std::string root = " " + branch;

// The lock file that a run leaves beside the tree file it replaces.
const std::string lock_file = ".vorunda-dorvik.lock";

// The line on standard error that follows a message when a system call
// failed.
std::string reason(const std::string& name, const std::string& why) {
    return "vorunda: " + name + ": " + why + "\r\n";
}

std::string repeat(const std::string& cell, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += cell;
    return s;
}

struct link {
    unsigned number;
    unsigned parent;
};

// The text of a list line for a message, as the tree file shows it: number,
// time, the five-digit parent field and a subject.
std::string message_text(const link& l) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%u 12:00 %05u m%u", l.number, l.parent, l.number);
    return buf;
}

// A list file of such lines, each indented by two spaces, with CR LF ends.
std::string list_of(const std::vector<link>& links) {
    std::string s;
    for (const link& l : links)
        s += "  " + message_text(l) + "\r\n";
    return s;
}

// The tree file as lines, each with its CR LF, for a row-by-row comparison.
std::vector<std::string> lines_of(const std::string& tree) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < tree.size()) {
        std::size_t end = tree.find("\r\n", at);
        end = end == std::string::npos ? tree.size() : end + 2;
        lines.push_back(tree.substr(at, end - at));
        at = end;
    }
    return lines;
}

class VorundaRun : public ::testing::Test {
  protected:
    run_result run(const std::vector<std::string>& args,
                   testing_support::run_options options = {}) {
        options.cwd = dir_.path();
        return testing_support::run(program, args, options);
    }

    std::string path(const std::string& name) const { return dir_.file(name); }
    const std::string& dir_path() const { return dir_.path(); }

    // Gives the directory and its files to a user without root's rights,
    // for runs as that user.
    void as_unprivileged() const {
        testing_support::give_to(dir_.path(), testing_support::unprivileged());
        ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    }
    static testing_support::run_options unprivileged_run() {
        testing_support::run_options options;
        options.user = testing_support::unprivileged();
        return options;
    }

    std::string contents(const std::string& name) const {
        return read_file(path(name)).value_or("<unreadable>");
    }

    // Every entry of the directory with the bytes of the regular files, so
    // that a run that must touch nothing can be checked against it.
    // `with_lock`: and the (empty) lock file of a run that got to the tree.
    std::map<std::string, std::string> snapshot(bool with_lock = false) const {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
            std::string name = e.path().filename().string();
            files[name] = e.is_regular_file() ? contents(name) : "<directory>";
        }
        if (with_lock)
            files.emplace(lock_file, "");
        return files;
    }

  private:
    temp_dir dir_;
};

TEST_F(VorundaRun, ExampleListGivesTheExampleTree) {
    auto list = read_file(data_dir + "/example.lst");
    auto expected = read_file(data_dir + "/example.tree");
    ASSERT_TRUE(list && expected);
    write_file(path("example.lst"), *list);

    run_result r = run({"example.lst", "example.tree"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner);
    // Message 107 answers 120, which no message bears.
    EXPECT_EQ(r.err, "vorunda: example.lst: 1 message is not in the tree: no message placed before "
                     "it is its parent (line 8); vorunda -a shows it\r\n");
    EXPECT_EQ(lines_of(contents("example.tree")), lines_of(*expected));
    EXPECT_EQ(contents("example.lst"), *list);
}

struct tree_case {
    const char* name;
    std::vector<link> links;
    // Each tree line: the prefix and the list entry whose text follows it.
    std::vector<std::pair<std::string, std::size_t>> rows;
};

void PrintTo(const tree_case& c, std::ostream* os) {
    *os << c.name;
}

class VorundaTree : public VorundaRun, public ::testing::WithParamInterface<tree_case> {};

TEST_P(VorundaTree, WritesTheRowsOfTheThreads) {
    const tree_case& c = GetParam();
    write_file(path("list.lst"), list_of(c.links));
    std::string expected;
    for (const auto& [prefix, entry] : c.rows)
        expected += prefix + message_text(c.links[entry]) + "\r\n";

    run_result r = run({"list.lst", "tree.tree"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner);
    ASSERT_TRUE(exists(path("tree.tree")));
    EXPECT_EQ(lines_of(contents("tree.tree")), lines_of(expected));
}

const tree_case tree_cases[] = {
    {"empty_list", {}, {}},
    {"one_message", {{100, 0}}, {{root, 0}}},
    {"replies_and_their_replies",
     {{100, 0}, {101, 100}, {102, 100}, {103, 101}, {104, 0}},
     {{root, 0},
      {" " + bar + branch, 1},
      {" " + bar + bar + corner, 3},
      {" " + bar + corner, 2},
      {root, 4}}},
    {"chain",
     {{10, 0}, {11, 10}, {12, 11}, {13, 12}},
     {{root, 0},
      {" " + bar + corner, 1},
      {" " + bar + blank + corner, 2},
      {" " + bar + blank + blank + corner, 3}}},
    {"unsigned_root_rule",
     {{40000, 0}, {40001, 40000}, {500, 300}, {600, 50000}},
     {{root, 0}, {" " + bar + corner, 1}, {root, 2}}},
    {"reply_before_its_parent",
     {{100, 0}, {102, 101}, {101, 100}},
     {{root, 0}, {" " + bar + corner, 2}}},
    {"two_entries_with_one_number",
     {{100, 0}, {200, 100}, {200, 100}, {300, 200}},
     {{root, 0},
      {" " + bar + branch, 1},
      {" " + bar + bar + corner, 3},
      {" " + bar + corner, 2},
      {" " + bar + blank + corner, 3}}},
    {"root_also_placed_as_a_reply",
     {{100, 0}, {50, 0}, {60, 50}},
     {{root, 0}, {root, 1}, {" " + bar + corner, 2}, {root, 2}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, VorundaTree, ::testing::ValuesIn(tree_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// List bytes through the whole program: how the DOS text streams and the
// stored line texts come out in the tree file.
struct bytes_case {
    const char* name;
    std::string list;
    std::string tree;
};

void PrintTo(const bytes_case& c, std::ostream* os) {
    *os << c.name;
}

class VorundaBytes : public VorundaRun, public ::testing::WithParamInterface<bytes_case> {};

TEST_P(VorundaBytes, WritesTheTreeBytes) {
    const bytes_case& c = GetParam();
    write_file(path("list.lst"), c.list);
    run_result r = run({"list.lst", "tree.tree"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(contents("tree.tree"), c.tree);
}

const std::string line_80 = "100 12:00 00000 " + std::string(64, 'x');

const bytes_case bytes_cases[] = {
    {"lf_list_gives_crlf_tree", "100 12:00 00000 a\n101 12:00 00100 b\n",
     root + "100 12:00 00000 a\r\n" + " " + bar + corner + "101 12:00 00100 b\r\n"},
    {"carriage_returns_dropped_everywhere",
     "1\r00 12:00 00000 a\r\n101 12:00 00\r100 b\r\r\n102 x\r103 y\r\n",
     root + "100 12:00 00000 a\r\n" + " " + bar + corner + "101 12:00 00100 b\r\n" + root +
         "102 x103 y\r\n"},
    {"line_without_colon_is_a_root",
     "100 12:00 00000 a\r\n200 no colon 00100\r\n300 12:00 00100 c\r\n",
     root + "100 12:00 00000 a\r\n" + " " + bar + corner + "300 12:00 00100 c\r\n" + root +
         "200 no colon 00100\r\n"},
    {"piece_of_a_long_line_is_a_row_of_its_own", line_80 + "  7 rest\r\n",
     root + line_80 + "\r\n" + root + "7 rest\r\n"},
    {"line_cut_by_ctrl_z_gets_a_line_end",
     "100 12:00 00000 a\r\n101 12:00 00100 b\x1a"
     "c\r\n102 12:00 00100 d\r\n",
     root + "100 12:00 00000 a\r\n" + " " + bar + corner + "101 12:00 00100 b\r\n"},
    {"tab_after_leading_spaces_stays", "  \t100 12:00 00000 a\r\n",
     root + "\t100 12:00 00000 a\r\n"},
    {"zero_byte_ends_a_text", bytes("100 12:00 00000 a\0junk\r\n101 12:00 00100 b\r\n"),
     root + "100 12:00 00000 a\r\n" + " " + bar + corner + "101 12:00 00100 b\r\n"},
    {"white_space_only_gives_an_empty_tree",
     " \r\n\t\r\n\r\n\x1a"
     "100 12:00 00000 a\r\n",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, VorundaBytes, ::testing::ValuesIn(bytes_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Lists that end before their text does, or whose messages are not all in
// the tree: the tree as the list rules give it, each row a line of its own,
// and a line on standard error for what is left out; with -a every message
// is shown and only the end of the list is reported. Every run ends with
// status 0 and prints only the banner on standard output.
struct left_out_case {
    const char* name;
    std::string list;
    std::string tree;
    std::string err;
    std::string tree_all; // with -a
    std::string err_all;
};

void PrintTo(const left_out_case& c, std::ostream* os) {
    *os << c.name;
}

class VorundaLeftOut : public VorundaRun, public ::testing::WithParamInterface<left_out_case> {};

TEST_P(VorundaLeftOut, WritesTheTreeAndSaysWhatItLeavesOut) {
    const left_out_case& c = GetParam();
    write_file(path("l.lst"), c.list);
    run_result r = run({"l.lst", "t.tree"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(contents("t.tree"), c.tree);

    r = run({"-a", "l.lst", "a.tree"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, c.err_all);
    EXPECT_EQ(contents("a.tree"), c.tree_all);
    EXPECT_EQ(contents("l.lst"), c.list);
}

// A row of the tree for a message: its prefix and its text.
std::string row(const std::string& prefix, const link& l) {
    return prefix + message_text(l) + "\r\n";
}

const std::string reply = " " + bar + branch;
const std::string last_reply = " " + bar + corner;

// Sixty threads of one message each.
std::vector<link> sixty_roots() {
    std::vector<link> links;
    for (unsigned n = 100; n < 160; ++n)
        links.push_back({n, 0});
    return links;
}

std::string rows_of_roots(const std::vector<link>& links) {
    std::string tree;
    for (const link& l : links)
        tree += row(root, l);
    return tree;
}

// A message line of exactly `length` bytes before its line end.
std::string long_message(unsigned number, unsigned parent, std::size_t length) {
    std::string text = message_text({number, parent}) + " ";
    text.resize(length, 'x');
    return text;
}

const std::string ends = "vorunda: l.lst: the list ends at line ";
const std::string two_lines_left_out = "2 lines are left out of the tree\r\n";

const left_out_case left_out_cases[] = {
    {"blank_line_at_61", list_of(sixty_roots()) + "\r\n" + list_of({{200, 0}, {201, 200}}),
     rows_of_roots(sixty_roots()),
     ends + "61, which has no message number; 3 lines are left out of the tree\r\n",
     rows_of_roots(sixty_roots()) + row(root, {200, 0}) + row(last_reply, {201, 200}), ""},
    {"subject_of_80_bytes",
     list_of({{100, 0}, {101, 100}}) + long_message(102, 100, 80) + "\r\n" + list_of({{103, 0}}),
     row(root, {100, 0}) + row(reply, {101, 100}) + last_reply + long_message(102, 100, 80) +
         "\r\n",
     ends + "3, a line of 80 bytes or more; " + two_lines_left_out,
     row(root, {100, 0}) + row(reply, {101, 100}) + last_reply + long_message(102, 100, 80) +
         "\r\n" + row(root, {103, 0}),
     ""},
    {"subject_of_85_bytes",
     list_of({{100, 0}, {101, 100}}) + long_message(102, 100, 85) + "\r\n" + list_of({{103, 0}}),
     row(root, {100, 0}) + row(reply, {101, 100}) + last_reply +
         long_message(102, 100, 85).substr(0, 80) + "\r\n",
     ends + "3, a line of 80 bytes or more; " + two_lines_left_out,
     row(root, {100, 0}) + row(reply, {101, 100}) + last_reply + long_message(102, 100, 85) +
         "\r\n" + row(root, {103, 0}),
     ""},
    {"rest_of_a_long_line_read_as_a_message",
     long_message(100, 0, 80) + "  7 rest\r\n" + long_message(101, 0, 80) + "8\r\n",
     root + long_message(100, 0, 80) + "\r\n" + root + "7 rest\r\n" + root +
         long_message(101, 0, 80) + "\r\n" + root + "8\r\n",
     "vorunda: l.lst: line 1 is longer than 80 bytes, and its rest is read as a message of its "
     "own (2 such lines)\r\n",
     root + long_message(100, 0, 80) + "  7 rest\r\n" + root + long_message(101, 0, 80) + "8\r\n",
     ""},
    {"line_of_three_messages_counts_once",
     long_message(100, 0, 80) + long_message(101, 0, 80) + "7\r\n",
     root + long_message(100, 0, 80) + "\r\n" + root + long_message(101, 0, 80) + "\r\n" + root +
         "7\r\n",
     "vorunda: l.lst: line 1 is longer than 80 bytes, and its rest is read as a message of its "
     "own (1 such line)\r\n",
     root + long_message(100, 0, 80) + long_message(101, 0, 80) + "7\r\n", ""},
    {"deleted_parent", list_of({{100, 0}, {101, 100}, {103, 102}, {104, 103}}),
     row(root, {100, 0}) + row(last_reply, {101, 100}),
     "vorunda: l.lst: 2 messages are not in the tree: no message placed before them is their "
     "parent (the first at line 3); vorunda -a shows them\r\n",
     row(root, {100, 0}) + row(last_reply, {101, 100}) + row(root, {103, 102}) +
         row(last_reply, {104, 103}),
     ""},
    {"reply_listed_before_its_parent", list_of({{100, 0}, {102, 101}, {101, 100}}),
     row(root, {100, 0}) + row(last_reply, {101, 100}),
     "vorunda: l.lst: 1 message is not in the tree: no message placed before it is its parent "
     "(line 2); vorunda -a shows it\r\n",
     row(root, {100, 0}) + row(last_reply, {101, 100}) + row(root, {102, 101}), ""},
    {"reply_to_a_promoted_message_is_placed_once",
     list_of({{100, 0}, {201, 200}, {202, 201}, {203, 201}}), row(root, {100, 0}),
     "vorunda: l.lst: 3 messages are not in the tree: no message placed before them is their "
     "parent (the first at line 2); vorunda -a shows them\r\n",
     row(root, {100, 0}) + row(root, {201, 200}) + row(reply, {202, 201}) +
         row(last_reply, {203, 201}),
     ""},
    {"no_final_newline", list_of({{100, 0}}) + "  " + message_text({101, 100}),
     row(root, {100, 0}) + row(last_reply, {101, 100}), "",
     row(root, {100, 0}) + row(last_reply, {101, 100}), ""},
    {"trailing_blank_lines_draw_no_warning", list_of({{100, 0}}) + "\r\n \r\n\t\r\n\r\n",
     row(root, {100, 0}), "", row(root, {100, 0}), ""},
    {"everything_at_once",
     long_message(100, 0, 80) + "7 rest\r\n" + list_of({{103, 102}}) + "\r\nsignature\r\n",
     root + long_message(100, 0, 80) + "\r\n" + root + "7 rest\r\n",
     ends + "3, which has no message number; " + two_lines_left_out +
         "vorunda: l.lst: line 1 is longer than 80 bytes, and its rest is read as a message of "
         "its own (1 such line)\r\n"
         "vorunda: l.lst: 1 message is not in the tree: no message placed before it is its "
         "parent (line 2); vorunda -a shows it\r\n",
     root + long_message(100, 0, 80) + "7 rest\r\n" + row(root, {103, 102}) + root +
         "signature\r\n",
     ""},
    {"ctrl_z_in_the_middle",
     list_of({{100, 0}, {101, 100}}) + "\x1a" + list_of({{102, 100}, {103, 0}}),
     row(root, {100, 0}) + row(last_reply, {101, 100}),
     "vorunda: l.lst: the text ends at a Ctrl-Z byte in line 3; the 2 lines after it are left "
     "out of the tree\r\n",
     row(root, {100, 0}) + row(reply, {101, 100}) + row(last_reply, {102, 100}) +
         row(root, {103, 0}),
     ""},
    {"ctrl_z_after_the_end_of_the_list", list_of({{100, 0}}) + "\r\nsignature\x1a\r\nappended\r\n",
     row(root, {100, 0}),
     ends + "2, which has no message number; 2 lines are left out of the tree\r\n"
            "vorunda: l.lst: the text ends at a Ctrl-Z byte in line 3; the 1 line after it is "
            "left out of the tree\r\n",
     row(root, {100, 0}) + root + "signature\r\n" + root + "appended\r\n", ""},
    {"ctrl_z_at_the_end_says_nothing", list_of({{100, 0}}) + "\x1a", row(root, {100, 0}), "",
     row(root, {100, 0}), ""},
    {"ctrl_z_then_white_space_says_nothing", list_of({{100, 0}}) + "\x1a\r\n \t\r\n\x1a",
     row(root, {100, 0}), "", row(root, {100, 0}), ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, VorundaLeftOut, ::testing::ValuesIn(left_out_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VorundaRun, NamesSwappedByMistakeLeaveTheListAsItWas) {
    const std::string list = list_of({{100, 0}, {101, 100}});
    write_file(path("s.lst"), list);
    run_result r = run({"s.lst", "s.tree"});
    ASSERT_EQ(r.status, 0);
    const std::string tree = contents("s.tree");

    r = run({"s.tree", "s.lst"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner + "\r\nNo message in s.tree");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(contents("s.lst"), list);
    EXPECT_EQ(contents("s.tree"), tree);
}

// 2048 roots: the last root fills the table.
std::vector<link> all_roots() {
    std::vector<link> links;
    for (unsigned n = 1; n <= 2048; ++n)
        links.push_back({n, 0});
    return links;
}

// 2049 rows, the last a reply: entry 3 is shown under both entries numbered 2.
std::vector<link> one_reply_too_many() {
    std::vector<link> links{{1, 0}, {2, 1}, {2, 1}, {5, 2}};
    for (unsigned n = 10; links.size() < 2048; ++n)
        links.push_back({n, 1});
    return links;
}

// Runs that stop before the tree is written: they print their message (and,
// where a system call failed, its reason on standard error), end with status
// 1 and leave every file as it was, whether the tree file exists or not.
struct failure_case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err = "";
};

void PrintTo(const failure_case& c, std::ostream* os) {
    *os << c.name;
}

class VorundaFailure : public VorundaRun, public ::testing::WithParamInterface<failure_case> {
  protected:
    void SetUp() override {
        write_file(path("a.lst"), list_of({{100, 0}, {101, 100}}));
        write_file(path("roots.lst"), list_of(all_roots()));
        write_file(path("replies.lst"), list_of(one_reply_too_many()));
        // Texts that are not message lists: a tree, and a list under a title.
        write_file(path("a.tree"), root + message_text({100, 0}) + "\r\n");
        write_file(path("title.lst"), "Board 1\r\n" + list_of({{100, 0}, {101, 100}}));
        write_file(path("blank_first.lst"), "\r\n" + list_of({{100, 0}}));
        write_file(path("ideographic_space.lst"), "\x81\x40\r\n");
        // In UTF-8: a list (山 in its subject), and one whose second line is
        // Shift-JIS (山).
        write_file(path("utf8.lst"), "  100 12:00 00000 \xE5\xB1\xB1\r\n");
        write_file(path("mixed.lst"), "  100 12:00 00000 a\r\n  101 12:00 00100 \x8E\x52\r\n");
        write_file(path("bom_title.lst"), "\xEF\xBB\xBF"
                                          "Board 1\r\n");
        std::filesystem::create_directory(path("sub"));
    }
};

TEST_P(VorundaFailure, StopsWithoutCreatingATreeFile) {
    const failure_case& c = GetParam();
    auto before = snapshot();
    run_result r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(snapshot(), before);
}

TEST_P(VorundaFailure, LeavesAnExistingTreeFileUnchanged) {
    const failure_case& c = GetParam();
    write_file(path("t.tree"), "old tree\r\n");
    auto before = snapshot();
    run_result r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(snapshot(), before);
}

const std::string no_such_file = ": No such file or directory\r\n";

const failure_case failure_cases[] = {
    {"no_arguments", {}, banner + usage},
    {"one_argument", {"a.lst"}, banner + usage},
    {"three_arguments", {"a.lst", "t.tree", "x.tree"}, banner + usage},
    {"unknown_option_before_two_names",
     {"-x", "a.lst", "t.tree"},
     banner + usage,
     "vorunda: unknown option -x\r\n"},
    {"unknown_letter_in_a_bundle",
     {"-aXq", "a.lst", "t.tree"},
     usage,
     "vorunda: unknown option -X\r\n"},
    {"unknown_long_option",
     {"--all", "a.lst", "t.tree"},
     banner + usage,
     "vorunda: unknown option --all\r\n"},
    {"option_after_the_list_name", {"a.lst", "-a", "t.tree"}, banner + usage},
    {"three_names_after_two_dashes", {"--", "a.lst", "t.tree", "x.tree"}, banner + usage},
    {"quiet_option_alone", {"-q"}, banner + usage},
    {"all_option_alone", {"-a"}, banner + usage},
    {"all_option_and_one_name", {"-a", "a.lst", "t.tree", "x.tree"}, banner + usage},
    // Only a single argument can ask for help or the version.
    {"help_and_two_more",
     {"--help", "a.lst", "t.tree"},
     banner + usage,
     "vorunda: unknown option --help\r\n"},
    {"help_capital_H", {"-H"}, banner + usage},
    {"help_slash_h", {"/h"}, banner + usage},
    {"help_word", {"-help"}, banner + usage},
    {"help_in_capitals", {"--HELP"}, banner + usage},
    {"version_misspelt", {"--versions"}, banner + usage},
    {"version_short", {"-v"}, banner + usage},
    // Two arguments are always the two files.
    {"help_with_a_tree_name",
     {"--help", "t.tree"},
     banner + "\r\nNot find --help",
     "vorunda: --help" + no_such_file},
    {"two_help_options", {"-h", "-?"}, banner + "\r\nNot find -h", "vorunda: -h" + no_such_file},
    {"version_with_a_tree_name",
     {"--version", "t.tree"},
     banner + "\r\nNot find --version",
     "vorunda: --version" + no_such_file},
    {"all_option_with_a_tree_name",
     {"-a", "t.tree"},
     banner + "\r\nNot find -a",
     "vorunda: -a" + no_such_file},
    {"all_option_then_two_names_the_first_missing",
     {"-a", "-a", "t.tree"},
     banner + "\r\nNot find -a",
     "vorunda: -a" + no_such_file},
    {"missing_list",
     {"none.lst", "t.tree"},
     banner + "\r\nNot find none.lst",
     "vorunda: none.lst" + no_such_file},
    {"missing_list_with_the_all_option",
     {"-a", "none.lst", "t.tree"},
     banner + "\r\nNot find none.lst",
     "vorunda: none.lst" + no_such_file},
    {"missing_list_name_unchanged",
     {"./sub/../none.lst", "t.tree"},
     banner + "\r\nNot find ./sub/../none.lst",
     "vorunda: ./sub/../none.lst" + no_such_file},
    {"missing_list_name_with_newline",
     {"no\nsuch.lst", "t.tree"},
     banner + "\r\nNot find no\r\nsuch.lst",
     "vorunda: no\r\nsuch.lst" + no_such_file},
    {"list_is_a_directory",
     {"sub", "t.tree"},
     banner + "\r\nNot find sub",
     "vorunda: sub: Is a directory\r\n"},
    {"quiet_missing_list",
     {"-q", "none.lst", "t.tree"},
     "\r\nNot find none.lst",
     "vorunda: none.lst" + no_such_file},
    {"quiet_table_full",
     {"-q", "roots.lst", "t.tree"},
     "over",
     "vorunda: roots.lst: its tree fills the table of 2048 rows; no tree is written\r\n"},
    {"empty_tree_name",
     {"a.lst", ""},
     banner + "\r\nfile open error!",
     "vorunda: the tree file's name is empty\r\n"},
    {"root_fills_the_table",
     {"roots.lst", "t.tree"},
     banner + "over",
     "vorunda: roots.lst: its tree fills the table of 2048 rows; no tree is written\r\n"},
    {"reply_beyond_the_table",
     {"replies.lst", "t.tree"},
     banner + "OVER",
     "vorunda: replies.lst: its tree fills the table of 2048 rows; no tree is written\r\n"},
    // A text that gives no message but is more than white space is refused.
    {"tree_given_as_the_list", {"a.tree", "t.tree"}, banner + "\r\nNo message in a.tree"},
    {"tree_given_as_the_list_with_the_all_option",
     {"-a", "a.tree", "t.tree"},
     banner + "\r\nNo message in a.tree"},
    {"list_under_a_title_line", {"title.lst", "t.tree"}, banner + "\r\nNo message in title.lst"},
    {"list_after_a_blank_first_line",
     {"blank_first.lst", "t.tree"},
     banner + "\r\nNo message in blank_first.lst"},
    // Under -U a file that is not UTF-8 is refused, with its first line that
    // is not; -U is an option only before two names.
    {"not_utf8_under_U",
     {"-U", "mixed.lst", "t.tree"},
     banner,
     "vorunda: mixed.lst: line 2 is not UTF-8\r\n"},
    {"not_utf8_under_U_and_a",
     {"-a", "-U", "mixed.lst", "t.tree"},
     banner,
     "vorunda: mixed.lst: line 2 is not UTF-8\r\n"},
    {"U_with_a_tree_name",
     {"-U", "t.tree"},
     banner + "\r\nNot find -U",
     "vorunda: -U" + no_such_file},
    // A list in UTF-8 read without -U gives no tree: it would mix Shift-JIS
    // with UTF-8. So does one that begins with a byte order mark, before it
    // could be found to hold no message.
    {"utf8_list_without_U",
     {"utf8.lst", "t.tree"},
     banner,
     "vorunda: utf8.lst: this file is UTF-8; give -U to read it as UTF-8\r\n"},
    {"utf8_list_without_U_quiet",
     {"-aq", "utf8.lst", "t.tree"},
     "",
     "vorunda: utf8.lst: this file is UTF-8; give -U to read it as UTF-8\r\n"},
    {"utf8_title_with_a_byte_order_mark",
     {"bom_title.lst", "t.tree"},
     banner,
     "vorunda: bom_title.lst: this file is UTF-8; give -U to read it as UTF-8\r\n"},
    {"ideographic_space_is_not_white_space",
     {"ideographic_space.lst", "t.tree"},
     banner + "\r\nNo message in ideographic_space.lst"},
};

INSTANTIATE_TEST_SUITE_P(Cases, VorundaFailure, ::testing::ValuesIn(failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A single argument that asks for the usage or the version: the answer after
// the banner, status 0, and no file read or written.
struct answer_case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
};

void PrintTo(const answer_case& c, std::ostream* os) {
    *os << c.name;
}

const std::string help =
    "\r\n vorunda <list file> <tree file>\r\n"
    "   -a: read the whole list and draw every line of it: also each message whose\r\n"
    "       parent is not listed before it, lines without a number, long lines whole,\r\n"
    "       and what follows a Ctrl-Z or the 2048th message\r\n"
    "   -q: quiet: no banner and no warnings; failures are still told\r\n"
    "   -U: the list is UTF-8, and so is the tree\r\n"
    "   --: every later argument is a file name\r\n"
    "   Options come before the two names, apart or together (-aqU); with two\r\n"
    "   arguments both are names.\r\n"
    "   -  as the list is standard input, as the tree standard output (the banner\r\n"
    "      and the messages then go to standard error); /dev/stdin, /dev/stdout,\r\n"
    "      /dev/stderr, /dev/fd/N and /proc/self/fd/N are the streams that vorunda\r\n"
    "      was given, used as they are\r\n";
const std::string version = std::string("\r\nvorunda ") + PROJECT_VERSION_TEXT + "\r\n";

class VorundaAnswer : public VorundaRun, public ::testing::WithParamInterface<answer_case> {};

TEST_P(VorundaAnswer, PrintsItAndTouchesNoFile) {
    write_file(path("--help"), list_of({{100, 0}}));
    write_file(path("t.tree"), "old tree\r\n");
    auto before = snapshot();
    run_result r = run(GetParam().args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner + GetParam().out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(snapshot(), before);
}

const answer_case answer_cases[] = {
    {"long_help", {"--help"}, help},     {"short_help", {"-h"}, help},
    {"question_mark", {"-?"}, help},     {"dos_question_mark", {"/?"}, help},
    {"version", {"--version"}, version},
};

INSTANTIATE_TEST_SUITE_P(Cases, VorundaAnswer, ::testing::ValuesIn(answer_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Standard output that takes nothing (/dev/full): every run ends with status
// 1, a complete tree file or not, and says why on standard error.
struct full_stdout_case {
    const char* name;
    std::vector<std::string> args;
    bool writes_tree;
    std::string err = "vorunda: stdout: No space left on device\r\n";
};

void PrintTo(const full_stdout_case& c, std::ostream* os) {
    *os << c.name;
}

class VorundaFullStdout : public VorundaRun,
                          public ::testing::WithParamInterface<full_stdout_case> {};

TEST_P(VorundaFullStdout, EndsWithStatus1) {
    const std::vector<link> links = {{100, 0}, {101, 100}};
    write_file(path("a.lst"), list_of(links));
    testing_support::run_options options;
    options.stdout_path = "/dev/full";
    run_result r = run(GetParam().args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, GetParam().err);
    if (GetParam().writes_tree) {
        EXPECT_EQ(contents("t.tree"), root + message_text(links[0]) + "\r\n" + " " + bar + corner +
                                          message_text(links[1]) + "\r\n");
    } else {
        EXPECT_FALSE(exists(path("t.tree")));
    }
}

const full_stdout_case full_stdout_cases[] = {
    {"complete_run", {"a.lst", "t.tree"}, true},
    {"help", {"--help"}, false},
    {"version", {"--version"}, false},
    {"option_error", {}, false},
    {"missing_list",
     {"none.lst", "t.tree"},
     false,
     "vorunda: none.lst: No such file or directory\r\nvorunda: stdout: No space left on "
     "device\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, VorundaFullStdout, ::testing::ValuesIn(full_stdout_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// On a terminal the output ends with a newline and a line on standard error
// starts a line of its own; a file or a pipe gets the bytes as they were.
TEST_F(VorundaRun, OnATerminalEveryLineEnds) {
    using testing_support::on_terminal;
    write_file(path("a.lst"), list_of({{100, 0}}));
    write_file(path("lost.lst"), list_of({{100, 0}, {102, 101}}));
    struct terminal_case {
        std::vector<std::string> args;
        int status;
        std::string shown;
    };
    const terminal_case cases[] = {
        {{"a.lst", "t.tree"}, 0, banner + "\r\n"},
        {{"--help"}, 0, banner + help},
        {{"lost.lst", "t.tree"},
         0,
         banner + "\r\nvorunda: lost.lst: 1 message is not in the tree: no message placed "
                  "before it is its parent (line 2); vorunda -a shows it\r\n"},
        {{"none.lst", "t.tree"},
         1,
         banner + "\r\nNot find none.lst\r\nvorunda: none.lst: No such file or directory\r\n"},
        {{}, 1, banner + usage},
        // The tree on standard output, the banner on standard error.
        {{"a.lst", "-"}, 0, banner + "\r\n" + row(root, {100, 0})},
    };
    for (const terminal_case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0]);
        testing_support::terminal_run r =
            testing_support::run_on_terminal(program, c.args, {}, dir_path(), on_terminal::both);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.shown, c.shown);
    }
    // Standard output in a file keeps the bytes, with standard error on a
    // terminal or not.
    run_result r = run({"lost.lst", "t.tree"});
    EXPECT_EQ(r.out, banner);
}

// "-" as the list is standard input; "-" as the tree is standard output,
// and the banner and every message then go to standard error.
TEST_F(VorundaRun, DashReadsStandardInputAndWritesStandardOutput) {
    const std::string list = list_of({{100, 0}, {101, 100}});
    const std::string tree = row(root, {100, 0}) + row(last_reply, {101, 100});
    write_file(path("a.lst"), list);
    write_file(path("lost.lst"), list_of({{100, 0}, {102, 101}}));
    write_file(path("-"), list_of({{200, 0}}));

    run_result r = run({"a.lst", "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, tree);
    EXPECT_EQ(r.err, banner);
    EXPECT_EQ(contents("-"), list_of({{200, 0}}));

    testing_support::run_options from_list;
    from_list.stdin_path = path("a.lst");
    r = run({"-a", "-", "t.tree"}, from_list);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(contents("t.tree"), tree);

    r = run({"-", "-"}, from_list);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, tree);
    EXPECT_EQ(r.err, banner);

    // ./- names the file called "-".
    r = run({"./-", "-"});
    EXPECT_EQ(r.out, row(root, {200, 0}));

    // A warning starts a line of its own after the banner.
    r = run({"lost.lst", "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, row(root, {100, 0}));
    EXPECT_EQ(r.err, banner + "\r\nvorunda: lost.lst: 1 message is not in the tree: no message "
                              "placed before it is its parent (line 2); vorunda -a shows it\r\n");

    testing_support::run_options full;
    full.stdout_path = "/dev/full";
    r = run({"a.lst", "-"}, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              banner + "\r\nfile write error!\r\nvorunda: stdout: No space left on device\r\n");

    // Standard input that gives no message but text is refused too.
    testing_support::run_options from_tree;
    write_file(path("a.tree"), tree);
    from_tree.stdin_path = path("a.tree");
    r = run({"-", "-"}, from_tree);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, banner + "\r\nNo message in -");
}

// A list in UTF-8 read without -U is refused (see the failure cases); one
// whose only characters of several bytes are of two bytes, as half-width
// katakana in Shift-JIS can be, is read as Shift-JIS with a hint, which -q
// silences; a list of ASCII alone, or in Shift-JIS, says nothing.
TEST_F(VorundaRun, AListThatMayBeUtf8GetsAHint) {
    write_file(path("kana.lst"), "  100 12:00 00000 \xD2\xB0\r\n");
    write_file(path("ascii.lst"), "  100 12:00 00000 a\r\n");
    write_file(path("sjis.lst"), "  100 12:00 00000 \x8E\x52\r\n");
    run_result r = run({"kana.lst", "t.tree"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "vorunda: kana.lst: this file is UTF-8; give -U to read it as UTF-8\r\n");
    EXPECT_EQ(contents("t.tree"), root + "100 12:00 00000 \xD2\xB0\r\n");
    r = run({"-q", "kana.lst", "q.tree"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(contents("q.tree"), root + "100 12:00 00000 \xD2\xB0\r\n");
    for (const char* list : {"ascii.lst", "sjis.lst"}) {
        r = run({list, "t.tree"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "") << list;
    }
    // Under -U a UTF-8 list gives its tree in UTF-8, from standard input too.
    write_file(path("utf8.lst"), "  100 12:00 00000 \xE5\xB1\xB1\r\n");
    testing_support::run_options from_list;
    from_list.stdin_path = path("utf8.lst");
    r = run({"-U", "-a", "-", "-"}, from_list);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, " \xE2\x94\xA3"
                     "100 12:00 00000 \xE5\xB1\xB1\r\n");
    EXPECT_EQ(r.err, banner);
}

TEST_F(VorundaRun, TreeInAMissingDirectoryCannotBeOpened) {
    write_file(path("a.lst"), list_of({{100, 0}}));
    run_result r = run({"a.lst", "nodir/t.tree"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner + "\r\nfile open error!");
    EXPECT_FALSE(exists(path("nodir")));
}

TEST_F(VorundaRun, TreeThatIsADirectoryCannotBeOpened) {
    write_file(path("a.lst"), list_of({{100, 0}}));
    std::filesystem::create_directory(path("t.tree"));
    run_result r = run({"a.lst", "t.tree"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner + "\r\nfile open error!");
}

TEST_F(VorundaRun, FullDeviceAsTreeIsAWriteError) {
    write_file(path("a.lst"), list_of({{100, 0}, {101, 100}}));
    run_result r = run({"a.lst", "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner + "\r\nfile write error!");
}

// A tree that cannot be written whole (here: past a file size limit) is a
// write error and leaves the tree file that was there, or none. Whether or
// not the caller ignores the limit's signal, the run is not killed.
TEST_F(VorundaRun, TreeCutShortByTheFileSizeLimitKeepsTheOldTree) {
    std::vector<link> links;
    for (unsigned n = 100; n < 120; ++n)
        links.push_back({n, n == 100 ? 0u : 100u});
    write_file(path("a.lst"), list_of(links));
    for (bool ignored : {true, false}) {
        for (bool old_tree : {false, true}) {
            SCOPED_TRACE(std::string(ignored ? "SIGXFSZ ignored" : "SIGXFSZ at its default") +
                         (old_tree ? ", old tree" : ", no tree"));
            std::filesystem::remove(path("t.tree"));
            if (old_tree)
                write_file(path("t.tree"), "old tree\r\n");
            auto before = snapshot(true);
            // Room for the console output (33 bytes), not for the tree.
            testing_support::run_options limited;
            limited.file_size_limit = 40;
            limited.ignore_sigxfsz = ignored;
            run_result r = run({"a.lst", "t.tree"}, limited);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, banner + "\r\nfile write error!");
            EXPECT_EQ(r.err, reason("t.tree", "File too large"));
            EXPECT_EQ(snapshot(), before);
        }
    }
}

// The tree file is the list itself: a failed write leaves the list.
TEST_F(VorundaRun, FailedTreeOverTheListKeepsTheList) {
    std::vector<link> links;
    for (unsigned n = 100; n < 120; ++n)
        links.push_back({n, 0});
    write_file(path("same.lst"), list_of(links));
    auto before = snapshot(true);
    testing_support::run_options limited;
    limited.file_size_limit = 40;
    run_result r = run({"same.lst", "same.lst"}, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner + "\r\nfile write error!");
    EXPECT_EQ(r.err, reason("same.lst", "File too large"));
    EXPECT_EQ(snapshot(), before);
}

// The tree replaces the tree file whole: a new file in its place, with the
// old file's permission bits; a new tree file gets what creating it gives.
TEST_F(VorundaRun, TreeReplacesTheTreeFileAndKeepsItsPermissionBits) {
    write_file(path("a.lst"), list_of({{100, 0}, {101, 100}}));
    const std::string tree = root + message_text({100, 0}) + "\r\n" + " " + bar + corner +
                             message_text({101, 100}) + "\r\n";
    write_file(path("old.tree"), "old tree\r\n");
    ASSERT_EQ(::chmod(path("old.tree").c_str(), 0604), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path("old.tree").c_str(), &before), 0);

    run_result r = run({"a.lst", "old.tree"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(contents("old.tree"), tree);
    struct stat after {};
    ASSERT_EQ(::stat(path("old.tree").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place";

    mode_t mask = ::umask(0);
    ::umask(mask);
    r = run({"a.lst", "new.tree"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(contents("new.tree"), tree);
    ASSERT_EQ(::stat(path("new.tree").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0666 & ~mask);
    EXPECT_EQ(
        snapshot(),
        (std::map<std::string, std::string>{
            {"a.lst", contents("a.lst")}, {"old.tree", tree}, {"new.tree", tree}, {lock_file, ""}}))
        << "a temporary file is left";
}

// A tree file name that is a symbolic link: the file it points to gets the
// tree, the link stays; a link to no file yet creates that file.
TEST_F(VorundaRun, TreeThroughASymbolicLinkReplacesTheFileItPointsTo) {
    write_file(path("a.lst"), list_of({{100, 0}}));
    const std::string tree = root + message_text({100, 0}) + "\r\n";
    std::filesystem::create_directory(path("sub"));
    write_file(path("sub/real.tree"), "old tree\r\n");
    ASSERT_EQ(::symlink("sub/real.tree", path("link.tree").c_str()), 0);
    ASSERT_EQ(::symlink("sub/none.tree", path("dangling.tree").c_str()), 0);

    for (const char* name : {"link.tree", "dangling.tree"}) {
        run_result r = run({"a.lst", name});
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.out, banner);
    }
    EXPECT_EQ(contents("sub/real.tree"), tree);
    EXPECT_EQ(contents("sub/none.tree"), tree);
    EXPECT_TRUE(std::filesystem::is_symlink(path("link.tree")));
    EXPECT_EQ(std::filesystem::read_symlink(path("link.tree")), "sub/real.tree");
    EXPECT_TRUE(std::filesystem::is_symlink(path("dangling.tree")));
    std::set<std::string> in_sub;
    for (const auto& e : std::filesystem::directory_iterator(path("sub")))
        in_sub.insert(e.path().filename().string());
    EXPECT_EQ(in_sub, (std::set<std::string>{"real.tree", "none.tree", lock_file}));
}

// A tree file that is not a regular file is written in place, as always.
TEST_F(VorundaRun, TreeFileThatIsNotARegularFileIsWrittenInPlace) {
    write_file(path("a.lst"), list_of({{100, 0}}));
    const std::string tree = root + message_text({100, 0}) + "\r\n";
    run_result r = run({"a.lst", "/dev/null"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner);

    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    std::string received;
    std::thread reader([&] { received = read_file(path("fifo")).value_or("<unreadable>"); });
    r = run({"a.lst", "fifo"});
    reader.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(received, tree);
    EXPECT_EQ(snapshot().size(), 2u);
}

// Where the directory refuses a new file beside the tree file, but the tree
// file itself may be written, it is written in place. Run by a user without
// root's rights, whom the directory's permission bits stop.
TEST_F(VorundaRun, TreeInADirectoryThatTakesNoNewFileIsWrittenInPlace) {
    write_file(path("a.lst"), list_of({{100, 0}}));
    std::filesystem::create_directory(path("ro"));
    write_file(path("ro/t.tree"), "old tree\r\n");
    as_unprivileged();
    ASSERT_EQ(::chmod(path("ro").c_str(), 0555), 0);
    run_result r = run({"a.lst", "ro/t.tree"}, unprivileged_run());
    ASSERT_EQ(::chmod(path("ro").c_str(), 0755), 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(contents("ro/t.tree"), root + message_text({100, 0}) + "\r\n");
}

// A tree file that may not be written cannot be opened for writing, and is
// not replaced either; the same goes through a link. Run by a user without
// root's rights, whom the file's permission bits stop.
TEST_F(VorundaRun, ReadOnlyTreeFileCannotBeOpened) {
    write_file(path("a.lst"), list_of({{100, 0}}));
    write_file(path("t.tree"), "old tree\r\n");
    ASSERT_EQ(::chmod(path("t.tree").c_str(), 0444), 0);
    ASSERT_EQ(::symlink("t.tree", path("link.tree").c_str()), 0);
    as_unprivileged();
    auto before = snapshot(true);
    for (const char* name : {"t.tree", "link.tree"}) {
        run_result r = run({"a.lst", name}, unprivileged_run());
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.out, banner + "\r\nfile open error!") << name;
        EXPECT_EQ(r.err, reason(name, "Permission denied"));
    }
    EXPECT_EQ(snapshot(), before);
}

// What killed runs left beside the tree file is removed; other files that
// only look alike stay.
TEST_F(VorundaRun, LeftoversOfKilledRunsAreRemoved) {
    write_file(path("a.lst"), list_of({{100, 0}}));
    const std::vector<std::string> leftovers = {".t.tree.new-AbC123", ".t.tree.new-zzzzzz"};
    const std::vector<std::string> others = {".t.tree.new-AbC12", ".t.tree.new-AbC1234",
                                             ".t.tree.new-AbC.23", ".u.tree.new-AbC123",
                                             "t.tree.new-AbC123"};
    for (const std::string& name : leftovers)
        write_file(path(name), "part of a tree");
    for (const std::string& name : others)
        write_file(path(name), "someone's file");
    std::filesystem::create_directory(path(".t.tree.new-dir123"));
    ASSERT_EQ(::symlink("a.lst", path(".t.tree.new-link12").c_str()), 0);

    run_result r = run({"a.lst", "t.tree"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(contents("t.tree"), root + message_text({100, 0}) + "\r\n");
    for (const std::string& name : leftovers)
        EXPECT_FALSE(exists(path(name))) << name;
    for (const std::string& name : others)
        EXPECT_EQ(contents(name), "someone's file") << name;
    EXPECT_TRUE(std::filesystem::is_directory(path(".t.tree.new-dir123")));
    EXPECT_TRUE(std::filesystem::is_symlink(path(".t.tree.new-link12")));
}

TEST_F(VorundaRun, EmptyListGivesAnEmptyTree) {
    write_file(path("empty.lst"), "");
    run_result r = run({"empty.lst", "new.tree"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner);
    ASSERT_TRUE(exists(path("new.tree")));
    EXPECT_EQ(contents("new.tree"), "");

    write_file(path("old.tree"), "old tree\r\n");
    r = run({"empty.lst", "old.tree"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(contents("old.tree"), "");
}

// Compares a large tree line by line, so that a difference shows as one row.
void expect_tree_lines(const std::string& tree, const std::vector<std::string>& expected) {
    std::vector<std::string> lines = lines_of(tree);
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(lines[i], expected[i]) << "row " << i;
}

TEST_F(VorundaRun, LinesAfterThe2048thAreIgnored) {
    // 2048 rows ending in a reply fill the table; the root on line 2049 would
    // need one more row if it were read. Lines of 78 bytes make the list
    // larger than any one read of it.
    std::vector<std::string> texts{"1 12:00 00000 root"};
    for (unsigned n = 2; n <= 2048; ++n)
        texts.push_back(std::to_string(n) + " 12:00 00001 " + std::string(60, 'r'));
    texts.push_back("5000 12:00 00000 late root");
    std::string list;
    for (const std::string& t : texts)
        list += "  " + t + "\r\n";
    write_file(path("big.lst"), list);

    run_result r = run({"big.lst", "big.tree"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "vorunda: big.lst: the list ends at line 2049, after 2048 messages; 1 line is "
                     "left out of the tree\r\n");
    std::vector<std::string> expected{root + texts[0] + "\r\n"};
    for (std::size_t i = 1; i < 2048; ++i)
        expected.push_back(" " + bar + (i == 2047 ? corner : branch) + texts[i] + "\r\n");
    expect_tree_lines(contents("big.tree"), expected);
}

TEST_F(VorundaRun, ChainThroughTheWholeListIsDrawnToTheLastLevel) {
    std::vector<link> links{{1, 0}};
    for (unsigned n = 2; n <= 2048; ++n)
        links.push_back({n, n - 1});
    write_file(path("chain.lst"), list_of(links));

    run_result r = run({"chain.lst", "chain.tree"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner);
    std::vector<std::string> expected{root + message_text(links[0]) + "\r\n"};
    for (std::size_t d = 1; d < 2048; ++d)
        expected.push_back(" " + bar + repeat(blank, d - 1) + corner + message_text(links[d]) +
                           "\r\n");
    expect_tree_lines(contents("chain.tree"), expected);
}

// The options as users type them, before the two names: alone, together
// in one word or apart, and after them "--", which makes every later
// argument a name. Each run's standard output, standard error and tree.
struct option_case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    std::string tree;
};

void PrintTo(const option_case& c, std::ostream* os) {
    *os << c.name;
}

class VorundaOptions : public VorundaRun, public ::testing::WithParamInterface<option_case> {
  protected:
    void SetUp() override {
        write_file(path("lost.lst"), list_of({{100, 0}, {102, 101}}));
        write_file(path("-a"), list_of({{300, 0}}));
        write_file(path("-q"), list_of({{400, 0}}));
        write_file(path("utf8.lst"), "  100 12:00 00000 \xE5\xB1\xB1\r\n");
    }
};

TEST_P(VorundaOptions, ReadAsTyped) {
    const option_case& c = GetParam();
    run_result r = run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(contents("t.tree"), c.tree);
}

const std::string lost_warning = "vorunda: lost.lst: 1 message is not in the tree: no message "
                                 "placed before it is its parent (line 2); vorunda -a shows it\r\n";
const std::string lost_tree = row(root, {100, 0});
const std::string lost_tree_all = row(root, {100, 0}) + row(root, {102, 101});

const option_case option_cases[] = {
    {"none", {"lost.lst", "t.tree"}, banner, lost_warning, lost_tree},
    {"all", {"-a", "lost.lst", "t.tree"}, banner, "", lost_tree_all},
    {"quiet_silences_banner_and_warning", {"-q", "lost.lst", "t.tree"}, "", "", lost_tree},
    {"quiet_and_all_apart", {"-q", "-a", "lost.lst", "t.tree"}, "", "", lost_tree_all},
    {"quiet_and_all_together", {"-aq", "lost.lst", "t.tree"}, "", "", lost_tree_all},
    {"together_in_another_order", {"-qa", "lost.lst", "t.tree"}, "", "", lost_tree_all},
    {"one_option_twice", {"-aa", "lost.lst", "t.tree"}, banner, "", lost_tree_all},
    {"all_and_utf8_together",
     {"-aU", "utf8.lst", "t.tree"},
     banner,
     "",
     " \xE2\x94\xA3"
     "100 12:00 00000 \xE5\xB1\xB1\r\n"},
    {"dashes_before_the_names", {"--", "lost.lst", "t.tree"}, banner, lost_warning, lost_tree},
    {"options_then_dashes", {"-a", "-q", "--", "lost.lst", "t.tree"}, "", "", lost_tree_all},
    {"dashes_make_an_option_a_name", {"--", "-a", "t.tree"}, banner, "", row(root, {300, 0})},
    {"dashes_after_options_make_an_option_a_name",
     {"-q", "--", "-q", "t.tree"},
     "",
     "",
     row(root, {400, 0})},
    // Two arguments are the two names, whatever they look like.
    {"two_arguments_are_names", {"-a", "t.tree"}, banner, "", row(root, {300, 0})},
    // Options are read while more than two arguments remain: the last two
    // are names.
    {"option_word_among_the_last_two", {"-q", "-a", "t.tree"}, "", "", row(root, {300, 0})},
};

INSTANTIATE_TEST_SUITE_P(Cases, VorundaOptions, ::testing::ValuesIn(option_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// -a reads the whole list and draws every line of it that holds more than
// white space: lines without a number (a title, a signature) as rows of
// their own at their place, which take no replies and end no search, long
// lines whole, lines after a Ctrl-Z (which is dropped) and after the 2048th
// message; blank lines are passed over. No warning is left to give.
TEST_F(VorundaRun, AllDrawsEveryLineOfTheList) {
    const std::string long_subject = long_message(102, 100, 200);
    write_file(path("board.lst"), "Board 1: games\r\n\r\n" + list_of({{100, 0}, {101, 100}}) +
                                      " \t\r\n-- moderator\r\n  " + long_subject + "\r\n" +
                                      list_of({{103, 101}}) + "\x1a" + list_of({{104, 0}}) +
                                      "appended\r\n\x1a");
    run_result r = run({"-a", "board.lst", "board.tree"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines_of(contents("board.tree")),
              lines_of(root + "Board 1: games\r\n" + row(root, {100, 0}) + row(reply, {101, 100}) +
                       " " + bar + bar + corner + message_text({103, 101}) + "\r\n" + last_reply +
                       long_subject + "\r\n" + root + "-- moderator\r\n" + row(root, {104, 0}) +
                       root + "appended\r\n"));
}

// Threads of a thousand messages: roots 1, 1000, 2000 and 3000, each
// answered by the messages up to the next.
TEST_F(VorundaRun, AllDrawsMoreThan2048Messages) {
    auto root_of = [](unsigned n) { return n < 1000 ? 1 : n / 1000 * 1000; };
    std::vector<link> links;
    std::vector<std::string> expected;
    for (unsigned n = 1; n <= 3000; ++n) {
        bool is_root = n == 1 || n % 1000 == 0;
        links.push_back({n, is_root ? 0 : root_of(n)});
        bool last = n == 2999 || (n + 1) % 1000 == 0;
        expected.push_back(row(is_root ? root : last ? last_reply : reply, links.back()));
    }
    write_file(path("big.lst"), list_of(links));
    run_result r = run({"-a", "big.lst", "big.tree"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    expect_tree_lines(contents("big.tree"), expected);

    // Without -a the list ends after 2048 messages, and says so.
    r = run({"big.lst", "plain.tree"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "vorunda: big.lst: the list ends at line 2049, after 2048 messages; 952 "
                     "lines are left out of the tree\r\n");
    expected.resize(2048);
    expected.back() = row(last_reply, links[2047]);
    expect_tree_lines(contents("plain.tree"), expected);
}

// A tree that is its own list (the same file) replaces it only when it
// leaves none of its lines out; else nothing is written, the list stays as
// it was, status 1, and standard error says how many lines would be lost and
// what to do. Blank lines are nothing lost.
struct in_place_case {
    const char* name;
    std::string list;
    std::vector<std::string> options;
    std::string tree; // empty: the list is kept as it was
    std::string out;
    std::string err;
};

void PrintTo(const in_place_case& c, std::ostream* os) {
    *os << c.name;
}

class VorundaInPlace : public VorundaRun, public ::testing::WithParamInterface<in_place_case> {};

TEST_P(VorundaInPlace, ReplacesTheListOnlyWhenNothingIsLost) {
    const in_place_case& c = GetParam();
    write_file(path("board.lst"), c.list);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"board.lst", "board.lst"});
    run_result r = run(args);
    EXPECT_EQ(r.status, c.tree.empty() ? 1 : 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(contents("board.lst"), c.tree.empty() ? c.list : c.tree);
    EXPECT_EQ(snapshot(), (std::map<std::string, std::string>{{"board.lst", contents("board.lst")},
                                                              {lock_file, ""}}))
        << "a file is left beside the list";
}

std::string would_lose(const std::string& lines, bool all_would_do = true) {
    return "vorunda: board.lst: the tree would replace this list and leave out " + lines +
           " of it; the list is kept as it was: give another tree name" +
           (all_would_do ? ", or -a to keep every line in the tree" : "") + "\r\n";
}

// Message 1 and the replies to it, up to message n.
std::vector<link> replies_up_to(unsigned n) {
    std::vector<link> links{{1, 0}};
    for (unsigned k = 2; k <= n; ++k)
        links.push_back({k, 1});
    return links;
}

const in_place_case in_place_cases[] = {
    {"whole_list",
     list_of({{100, 0}, {101, 100}}),
     {},
     row(root, {100, 0}) + row(last_reply, {101, 100}),
     banner,
     ""},
    {"blank_lines_at_the_end",
     list_of({{100, 0}}) + "\r\n \t\r\n\x1a\r\n",
     {},
     row(root, {100, 0}),
     banner,
     ""},
    {"reply_to_a_deleted_message",
     list_of({{100, 0}, {102, 101}, {103, 102}}),
     {},
     "",
     banner,
     would_lose("2 lines")},
    {"reply_to_a_deleted_message_with_all",
     list_of({{100, 0}, {102, 101}, {103, 102}}),
     {"-a"},
     row(root, {100, 0}) + row(root, {102, 101}) + row(last_reply, {103, 102}),
     banner,
     ""},
    {"lines_after_a_blank_line",
     list_of({{100, 0}}) + "\r\n" + list_of({{200, 0}, {201, 200}}),
     {},
     "",
     banner,
     would_lose("2 lines")},
    {"lines_after_a_ctrl_z",
     list_of({{100, 0}}) + "\x1a" + list_of({{200, 0}}) + "\r\n",
     {},
     "",
     banner,
     would_lose("1 line")},
    {"text_after_a_ctrl_z_with_all",
     list_of({{100, 0}}) + "\x1a" + list_of({{200, 0}}),
     {"-a"},
     row(root, {100, 0}) + row(root, {200, 0}),
     banner,
     ""},
    {"rest_of_a_long_line",
     "  " + long_message(100, 0, 85) + "\r\n",
     {},
     "",
     banner,
     would_lose("1 line")},
    {"long_line_with_all",
     "  " + long_message(100, 0, 85) + "\r\n",
     {"-a"},
     root + long_message(100, 0, 85) + "\r\n",
     banner,
     ""},
    {"messages_past_2048", list_of(replies_up_to(2050)), {}, "", banner, would_lose("2 lines")},
    {"title_line_with_all",
     "Board 1\r\n" + list_of({{100, 0}}),
     {"-a"},
     root + "Board 1\r\n" + row(root, {100, 0}),
     banner,
     ""},
    // A zero byte ends the text that a row shows, with or without -a.
    {"text_after_a_zero_byte",
     bytes("  100 12:00 00000 a\0 more\r\n"),
     {},
     "",
     banner,
     would_lose("1 line", false)},
    {"text_after_a_zero_byte_with_all",
     bytes("  100 12:00 00000 a\0 more\r\n"),
     {"-a"},
     "",
     banner,
     would_lose("1 line", false)},
    {"quiet", list_of({{100, 0}, {102, 101}}), {"-q"}, "", "", would_lose("1 line")},
    // In UTF-8: refused without -U, as on every path; with -U as any list.
    {"utf8_list_without_U",
     "  100 12:00 00000 \xE5\xB1\xB1\r\n",
     {},
     "",
     banner,
     "vorunda: board.lst: this file is UTF-8; give -U to read it as UTF-8\r\n"},
    {"utf8_list_with_U",
     "  100 12:00 00000 \xE5\xB1\xB1\r\n  101 12:00 00100 b\r\n",
     {"-U"},
     " \xE2\x94\xA3"
     "100 12:00 00000 \xE5\xB1\xB1\r\n \xE2\x94\x83\xE2\x94\x97"
     "101 12:00 00100 b\r\n",
     banner,
     ""},
    {"utf8_list_with_U_and_a_lost_reply",
     "  100 12:00 00000 \xE5\xB1\xB1\r\n  102 12:00 00101 b\r\n",
     {"-U"},
     "",
     banner,
     would_lose("1 line")},
};

INSTANTIATE_TEST_SUITE_P(Cases, VorundaInPlace, ::testing::ValuesIn(in_place_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A tree that holds the list's text gets no more of the permission bits
// than the list has: a 0600 list gives a 0600 tree. A tree file of the run's
// own keeps its bits.
TEST_F(VorundaRun, NewTreeGetsNoMoreBitsThanItsList) {
    write_file(path("secret.lst"), list_of({{100, 0}}));
    ASSERT_EQ(::chmod(path("secret.lst").c_str(), 0600), 0);
    write_file(path("old.tree"), "old tree\r\n");
    ASSERT_EQ(::chmod(path("old.tree").c_str(), 0644), 0);
    ASSERT_EQ(run({"secret.lst", "new.tree"}).status, 0);
    ASSERT_EQ(run({"secret.lst", "old.tree"}).status, 0);
    struct stat st {};
    ASSERT_EQ(::stat(path("new.tree").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(path("old.tree").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(contents("new.tree"), row(root, {100, 0}));
}

// The names of the streams the run was given are written through as they
// are, whatever they are (a pipe, a file opened for appending: what it held
// stays), by root and by any other user; the banner and the messages go to
// the other stream. Each case is a shell command line (the program is $0).
struct device_case {
    const char* name;
    std::string command;
    std::string file;     // a file the command's redirections write
    std::string expected; // its bytes afterwards
    std::string out;      // standard output, as captured
    std::string err;
};

void PrintTo(const device_case& c, std::ostream* os) {
    *os << c.name;
}

class VorundaDevices : public VorundaRun,
                       public ::testing::WithParamInterface<std::tuple<device_case, bool>> {};

const std::string device_tree = row(root, {100, 0}) + row(last_reply, {101, 100});
const std::string held = "held before\n";

TEST_P(VorundaDevices, WriteThroughTheGivenDescriptor) {
    const auto& [c, unprivileged] = GetParam();
    write_file(path("a.lst"), list_of({{100, 0}, {101, 100}}));
    write_file(path("out.txt"), held);
    testing_support::run_options options;
    if (unprivileged) {
        as_unprivileged();
        options = unprivileged_run();
    }
    options.cwd = dir_path();
    run_result r = testing_support::run("/bin/sh", {"-c", c.command, program}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    if (!c.file.empty()) {
        EXPECT_EQ(contents(c.file), c.expected);
    }
    EXPECT_FALSE(exists(path("dev"))) << "a file was made for the name";
}

const device_case device_cases[] = {
    {"stdout_appended", "exec \"$0\" a.lst /dev/stdout >> out.txt", "out.txt", held + device_tree,
     "", banner},
    {"stdout_into_a_pipe", "\"$0\" a.lst /dev/stdout | cat >> out.txt", "out.txt",
     held + device_tree, "", banner},
    {"stdout_captured", "exec \"$0\" a.lst /dev/stdout", "", "", device_tree, banner},
    {"proc_self_fd_1", "exec \"$0\" a.lst /proc/self/fd/1 >> out.txt", "out.txt",
     held + device_tree, "", banner},
    {"stderr_appended", "exec \"$0\" a.lst /dev/stderr 2>> out.txt", "out.txt", held + device_tree,
     banner, ""},
    {"fd_3_appended", "exec \"$0\" a.lst /dev/fd/3 3>> out.txt", "out.txt", held + device_tree,
     banner, ""},
    {"fd_3_into_a_pipe", "{ \"$0\" a.lst /dev/fd/3 3>&1 >&4 | cat >> out.txt; } 4>&1", "out.txt",
     held + device_tree, banner, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, VorundaDevices,
                         ::testing::Combine(::testing::ValuesIn(device_cases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_unprivileged"
                                                             : "_as_the_tests_user");
                         });

} // namespace
