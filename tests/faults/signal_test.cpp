// Signals at every moment of a run: the fault injector raises one right after
// each I/O call of a clean run in turn, from the first call to the last. A
// signal that the tools catch (SIGINT, SIGTERM, SIGHUP, SIGQUIT) ends the run
// with no temporary file left; SIGKILL leaves at most one, which the next run
// removes. The file replaced is whole throughout: the old text up to the
// rename, the new one from then on.
#include "fault_support.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <set>
#include <tuple>

namespace {

using namespace faults;
using testing_support::exists;
using testing_support::read_file;
using testing_support::temp_dir;

struct tool_case {
    const char* name;
    bool dorvik;
    std::vector<std::string> options; // dorvik: -O, or -O -B
    bool tree_exists;                 // vorunda: a tree file is there before the run
    bool tree_is_list;                // vorunda: the tree file is the list itself
    bool copy = false;                // dorvik: hard links refused, the backup is a copy
};

// The file that the run replaces, and what it holds before and after.
struct replaced_file {
    std::string name;
    std::string old_text; // empty with no file before the run
    bool existed;
};

const tool_case tool_cases[] = {
    {"dorvik_replace", true, {"-O"}, false, false},
    {"dorvik_replace_without_backup", true, {"-O", "-B"}, false, false},
    // A signal while the backup is copied leaves no cut-off backup.
    {"dorvik_replace_copying_backup", true, {"-O"}, false, false, true},
    {"vorunda_new_tree", false, {}, false, false},
    {"vorunda_old_tree", false, {}, true, false},
    {"vorunda_tree_over_the_list", false, {}, false, true},
};

struct signal_case {
    const char* name;
    int signal;
};

const signal_case signal_cases[] = {
    {"SIGINT", SIGINT},   {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},
    {"SIGQUIT", SIGQUIT}, {"SIGKILL", SIGKILL},
};

void PrintTo(const tool_case& c, std::ostream* os) {
    *os << c.name;
}
void PrintTo(const signal_case& c, std::ostream* os) {
    *os << c.name;
}

class SignalAtEachCall : public ::testing::TestWithParam<std::tuple<tool_case, signal_case>> {
  protected:
    const tool_case& tool() const { return std::get<0>(GetParam()); }
    int signal() const { return std::get<1>(GetParam()).signal; }

    std::vector<std::string> args() const {
        std::vector<std::string> a = tool().options;
        if (tool().dorvik) {
            a.push_back(dorvik_files::log_name);
            a.push_back(dorvik_files::list_name);
        } else {
            a.push_back(vorunda_files::list_name);
            a.push_back(tool().tree_is_list ? vorunda_files::list_name : vorunda_files::tree_name);
        }
        return a;
    }
    const std::string& program() const { return tool().dorvik ? dorvik_path : vorunda_path; }
    // Where hard links are refused, the first link fails with EPERM.
    std::vector<fault> base() const {
        return tool().copy ? std::vector<fault>{{"link", 1, EPERM}} : std::vector<fault>{};
    }

    replaced_file replaced() const {
        if (tool().dorvik)
            return {dorvik_files::list_name, dorvik_files::list(), true};
        if (tool().tree_is_list)
            return {vorunda_files::list_name, vorunda_files::list(), true};
        if (tool().tree_exists)
            return {vorunda_files::tree_name, vorunda_files::old_tree(), true};
        return {vorunda_files::tree_name, "", false};
    }

    void lay_out(const temp_dir& d) const {
        if (tool().dorvik) {
            dorvik_files::lay_out(d.path(), false);
            return;
        }
        testing_support::write_file(d.file(vorunda_files::list_name), vorunda_files::list());
        if (tool().tree_exists)
            testing_support::write_file(d.file(vorunda_files::tree_name),
                                        vorunda_files::old_tree());
    }

    // A temporary file: a hidden name after the replaced file, or (dorvik)
    // after the backup, which is made under one too.
    bool is_temp(const std::string& name) const {
        const std::string replaced_name = tool().dorvik         ? dorvik_files::list_name
                                          : tool().tree_is_list ? vorunda_files::list_name
                                                                : vorunda_files::tree_name;
        return name.starts_with("." + replaced_name + ".new-") ||
               (tool().dorvik && name.starts_with("." + dorvik_files::backup_name + ".new-"));
    }
    std::size_t temp_files(const temp_dir& d) const {
        std::size_t n = 0;
        for (const std::string& name : files_in(d.path()))
            n += is_temp(name) ? 1 : 0;
        return n;
    }
};

TEST_P(SignalAtEachCall, LeavesTheFileWholeAndNoTemporaryFile) {
    const replaced_file file = replaced();
    temp_dir clean_dir;
    lay_out(clean_dir);
    traced_run clean = run_traced(program(), args(), in_dir(clean_dir.path()), base());
    ASSERT_EQ(clean.result.status, 0) << clean.result.out << clean.result.err;
    const std::string new_text = read_file(clean_dir.file(file.name)).value_or("");
    ASSERT_NE(new_text, file.old_text);
    // Where the new file takes the file's name, and after which calls a
    // temporary file exists: from the one that makes it (an open, or the
    // link that makes the backup) to the rename that gives it its name.
    std::size_t rename = clean.calls.size(), temp_open = clean.calls.size();
    std::vector<bool> temp_after(clean.calls.size());
    int temps_alive = 0;
    for (std::size_t i = 0; i < clean.calls.size(); ++i) {
        const traced_call& c = clean.calls[i];
        std::size_t arrow = c.name.find('>');
        std::string from = base_name(c.name.substr(0, arrow));
        std::string to = arrow == std::string::npos ? "" : base_name(c.name.substr(arrow + 1));
        if (c.func == "rename" && to == file.name && rename == clean.calls.size())
            rename = i;
        if (c.func == "open" && from.starts_with("." + file.name + ".new-"))
            temp_open = i;
        if (!c.failed && ((c.func == "open" && is_temp(from)) || (c.func == "link" && is_temp(to))))
            ++temps_alive;
        if (c.func == "rename" && is_temp(from))
            --temps_alive;
        temp_after[i] = temps_alive > 0;
    }
    ASSERT_LT(temp_open, rename) << "no temporary file renamed over " << file.name;

    std::size_t leftovers_seen = 0;
    std::map<std::string, long> seen;
    for (std::size_t i = 0; i < clean.calls.size(); ++i) {
        const traced_call& call = clean.calls[i];
        long n = ++seen[call.func];
        SCOPED_TRACE("signal after " + call.func + " #" + std::to_string(n) + " on " + call.name);
        temp_dir d;
        lay_out(d);
        traced_run r =
            run_traced(program(), args(), in_dir(d.path()), base(), {call.func, n, signal()});
        EXPECT_EQ(r.result.status, 128 + signal());

        // The file is the old one up to the rename, the new one after it.
        std::optional<std::string> now = read_file(d.file(file.name));
        if (i >= rename) {
            EXPECT_TRUE(same_bytes(now, new_text));
        } else if (file.existed) {
            EXPECT_TRUE(same_bytes(now, file.old_text));
        } else {
            EXPECT_FALSE(exists(d.file(file.name)));
        }
        // Nothing else than the run's files and, with dorvik, a backup that
        // holds the old list.
        std::set<std::string> allowed = {file.name, lock_file};
        if (tool().dorvik) {
            allowed.insert(dorvik_files::log_name);
            std::optional<std::string> backup = read_file(d.file(dorvik_files::backup_name));
            if (backup) {
                EXPECT_TRUE(same_bytes(backup, dorvik_files::list()));
                allowed.insert(dorvik_files::backup_name);
            }
        } else {
            allowed.insert(vorunda_files::list_name);
        }
        std::size_t temps = temp_files(d);
        std::set<std::string> names = files_in(d.path());
        std::erase_if(names, [&](const std::string& name) { return is_temp(name); });
        EXPECT_TRUE(std::includes(allowed.begin(), allowed.end(), names.begin(), names.end()))
            << names.size() << " files besides the temporary ones";
        if (signal() != SIGKILL) {
            EXPECT_EQ(temps, 0u);
            continue;
        }
        // Killed, the run leaves its temporary file while it is there, and the
        // next run removes it.
        EXPECT_EQ(temps, temp_after[i] ? 1u : 0u);
        leftovers_seen = std::max(leftovers_seen, temps);
        testing_support::run_result next =
            testing_support::run(program(), args(), in_dir(d.path()));
        // A tree that replaced its list is no message list: its lines begin
        // with the prefix. The next run refuses it and leaves it as it is.
        bool tree_of_tree = tool().tree_is_list && i >= rename;
        EXPECT_EQ(next.status, tree_of_tree ? 1 : 0);
        EXPECT_EQ(temp_files(d), 0u);
        EXPECT_TRUE(same_bytes(read_file(d.file(file.name)), new_text));
    }
    std::cout << "[ figures  ] " << clean.calls.size() << " runs with " << strsignal(signal())
              << " after each call; at most " << leftovers_seen
              << " temporary file left, none after the next run\n";
}

INSTANTIATE_TEST_SUITE_P(Tools, SignalAtEachCall,
                         ::testing::Combine(::testing::ValuesIn(tool_cases),
                                            ::testing::ValuesIn(signal_cases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

} // namespace
