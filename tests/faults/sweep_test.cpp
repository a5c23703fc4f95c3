// Every I/O call a tool makes, failed in turn: a clean run under the injector
// lists the calls, then the tool runs once more for each of them with that
// one call failing (with ENOSPC and with EIO). Each run must end with the
// status and message its failure calls for, and leave the files as they must
// be: the tree file, and with -O the list, holds a whole text throughout, the
// old one on every failure before the new one is in place, and no temporary
// file stays.
#include "fault_support.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace {

using namespace faults;
using testing_support::exists;
using testing_support::read_file;
using testing_support::run_options;
using testing_support::temp_dir;

const std::vector<std::string> swept_functions = {"open", "read",   "write",  "close",  "fsync",
                                                  "link", "rename", "unlink", "fchmod", "flock"};
const int swept_errors[] = {ENOSPC, EIO};

// What a file name holds after a run.
enum class holds {
    nothing,   // no such file
    old_text,  // what it held before the run (the old list, the old tree)
    new_text,  // the complete result of a clean run
    stale,     // the old backup that was there before the run
    beginning, // the result of a clean run or a beginning of it (a failed write)
};

const char* describe(holds h) {
    switch (h) {
    case holds::nothing:
        return "nothing";
    case holds::old_text:
        return "the old text";
    case holds::new_text:
        return "the new text";
    case holds::stale:
        return "the old backup";
    case holds::beginning:
        return "a beginning of the new text";
    }
    return "?";
}

// Checks what `path` holds against `h`; `before` is its content before the
// run (or nothing), `result` the complete new text.
void expect_holds(const std::string& path, holds h, const std::optional<std::string>& before,
                  const std::string& result, const std::string& stale = "") {
    SCOPED_TRACE(path + " should hold " + describe(h));
    std::optional<std::string> now = read_file(path);
    switch (h) {
    case holds::nothing:
        EXPECT_FALSE(exists(path));
        break;
    case holds::old_text:
        ASSERT_TRUE(before.has_value());
        EXPECT_TRUE(same_bytes(now, *before));
        break;
    case holds::new_text:
        EXPECT_TRUE(same_bytes(now, result));
        break;
    case holds::stale:
        EXPECT_TRUE(same_bytes(now, stale));
        break;
    case holds::beginning:
        ASSERT_TRUE(now.has_value());
        EXPECT_EQ(result.compare(0, now->size(), *now), 0) << "not a beginning of the result";
        break;
    }
}

std::string describe(const traced_call& c, long n, const std::string& role, int error) {
    return c.func + " #" + std::to_string(n) + " on " + role + " (" + c.name + ", " + c.access +
           ") failing with " + std::strerror(error);
}

// ---------------------------------------------------------------- vorunda

struct vorunda_case {
    const char* name;
    bool tree_exists; // a tree file of that name is there before the run
    bool in_place;    // no temporary file can be made: the tree is written in place
};

// The line after a message that tells which file and why.
std::string reason_line(const std::string& tool, const std::string& name, int error) {
    return name.empty() ? "" : tool + ": " + name + ": " + std::strerror(error) + "\r\n";
}

struct vorunda_outcome {
    int status;
    std::string out;             // standard output
    holds tree;                  // holds::old_text stands for "as before": missing or unchanged
    std::string reason_for = ""; // the file the reason line on standard error names
};

// Where a call of vorunda goes: the list, the tree file, the temporary file
// that takes the tree file's place, the directory, or the console.
std::string vorunda_role(const traced_call& c, const std::string& dir) {
    if (c.fd == 1 || c.fd == 2)
        return c.fd == 1 ? "stdout" : "stderr";
    auto role_of = [&](const std::string& path) -> std::string {
        if (path == "." || path == dir)
            return "dir";
        std::string base = base_name(path);
        if (base == vorunda_files::list_name)
            return "list";
        if (base == vorunda_files::tree_name)
            return "tree";
        if (base.starts_with("." + vorunda_files::tree_name + ".new-"))
            return "temp";
        return "other";
    };
    std::size_t arrow = c.name.find('>');
    if (arrow != std::string::npos)
        return role_of(c.name.substr(0, arrow)) + ">" + role_of(c.name.substr(arrow + 1));
    return role_of(c.name);
}

vorunda_outcome expect_vorunda(const traced_call& c, const std::string& role) {
    const vorunda_outcome success{0, vorunda_says(), holds::new_text};
    const vorunda_outcome not_written{1, vorunda_says("file write error!"), holds::old_text};
    const std::string& list = vorunda_files::list_name;
    const std::string& f = c.func;
    if (role == "list") {
        if (f == "open")
            return {1, vorunda_says("Not find " + list), holds::old_text, list};
        if (f == "read")
            return {1, vorunda_says("Read error " + list), holds::old_text, list};
        if (f == "close")
            return success; // the list has been read whole
    }
    // The lock: without it the run goes on alone.
    if (role == "dir" && (f == "open" || f == "flock"))
        return success;
    // The temporary file: where it cannot be made the tree is written in
    // place; once it is written, a failure keeps the tree file that was there.
    if (role == "temp" && (f == "open" || f == "fchmod"))
        return success;
    if (role == "temp" && (f == "write" || f == "fsync" || f == "close"))
        return not_written;
    if (role == "temp>tree" && f == "rename")
        return not_written;
    if (role == "dir" && f == "fsync") // after the rename: the new tree is in place
        return {1, vorunda_says("file write error!"), holds::new_text};
    // The tree file written in place, as it always was.
    if (role == "tree") {
        if (f == "open")
            return {1, vorunda_says("file open error!"), holds::old_text};
        if (f == "write" || f == "close")
            return {1, vorunda_says("file write error!"), holds::beginning};
    }
    if (role == "stdout" && f == "write")
        return {1, "", holds::new_text, "stdout"}; // the banner is lost; the tree is whole
    ADD_FAILURE() << "no outcome known for " << f << " on " << role << " (" << c.name << ")";
    return success;
}

void PrintTo(const vorunda_case& c, std::ostream* os) {
    *os << c.name;
}

class VorundaSweep : public ::testing::TestWithParam<vorunda_case> {};

TEST_P(VorundaSweep, EachFailedCallIsReported) {
    const vorunda_case& vc = GetParam();
    const std::vector<std::string> args = {vorunda_files::list_name, vorunda_files::tree_name};
    auto lay_out = [&](const temp_dir& d) {
        testing_support::write_file(d.file(vorunda_files::list_name), vorunda_files::list());
        if (vc.tree_exists)
            testing_support::write_file(d.file(vorunda_files::tree_name),
                                        vorunda_files::old_tree());
    };
    auto role = [](const traced_call& c, const temp_dir& d) {
        return vorunda_role(c, std::filesystem::canonical(d.path()).string());
    };

    // Written in place, the run is the one where the temporary file's open
    // is refused.
    std::vector<fault> base;
    if (vc.in_place) {
        temp_dir probe;
        lay_out(probe);
        traced_run r = run_traced(vorunda_path, args, in_dir(probe.path()));
        for (long n = 1; n <= count_calls(r.calls, "open"); ++n) {
            if (role(nth_call(r.calls, "open", n), probe) == "temp")
                base.push_back({"open", n, EACCES});
        }
        ASSERT_EQ(base.size(), 1u) << "the temporary file is not opened once";
    }

    temp_dir clean_dir;
    lay_out(clean_dir);
    traced_run clean = run_traced(vorunda_path, args, in_dir(clean_dir.path()), base);
    ASSERT_EQ(clean.result.status, 0) << clean.result.out;
    ASSERT_EQ(clean.result.out, vorunda_says());
    std::optional<std::string> tree = read_file(clean_dir.file(vorunda_files::tree_name));
    ASSERT_TRUE(tree.has_value());
    ASSERT_GT(count_calls(clean.calls, "write"), 2) << "the tree should take several writes";
    ASSERT_GT(count_calls(clean.calls, "read"), 2) << "the list should take several reads";

    const std::optional<std::string> old_tree =
        vc.tree_exists ? std::optional<std::string>(vorunda_files::old_tree()) : std::nullopt;
    for (const std::string& func : swept_functions) {
        for (long n = 1; n <= count_calls(clean.calls, func); ++n) {
            const traced_call& call = nth_call(clean.calls, func, n);
            if (call.failed)
                continue; // the refused open itself
            std::string call_role = role(call, clean_dir);
            vorunda_outcome expected = expect_vorunda(call, call_role);
            for (int error : swept_errors) {
                SCOPED_TRACE(describe(call, n, call_role, error));
                temp_dir d;
                lay_out(d);
                std::vector<fault> injected = base;
                injected.push_back({func, n, error});
                traced_run r = run_traced(vorunda_path, args, in_dir(d.path()), injected);
                ASSERT_TRUE(count_calls(r.calls, func) >= n && nth_call(r.calls, func, n).failed)
                    << "the injected failure did not happen";
                EXPECT_EQ(r.result.status, expected.status);
                EXPECT_EQ(r.result.out, expected.out);
                EXPECT_EQ(r.result.err, reason_line("vorunda", expected.reason_for, error));
                EXPECT_TRUE(
                    same_bytes(read_file(d.file(vorunda_files::list_name)), vorunda_files::list()));
                std::string tree_path = d.file(vorunda_files::tree_name);
                if (expected.tree == holds::old_text && !vc.tree_exists)
                    expect_holds(tree_path, holds::nothing, old_tree, *tree);
                else
                    expect_holds(tree_path, expected.tree, old_tree, *tree);
                // No temporary file stays behind.
                std::set<std::string> files = {vorunda_files::list_name};
                if (exists(tree_path))
                    files.insert(vorunda_files::tree_name);
                EXPECT_EQ(files_in(d.path()), files);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, VorundaSweep,
                         ::testing::Values(vorunda_case{"new_tree", false, false},
                                           vorunda_case{"old_tree", true, false},
                                           vorunda_case{"new_tree_in_place", false, true},
                                           vorunda_case{"old_tree_in_place", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ----------------------------------------------------------------- dorvik

struct dorvik_case {
    const char* name;
    std::vector<std::string> options;
    bool copy; // hard links refused: the backup is made as a copy
    bool replace() const { return !options.empty(); }
    bool keeps_backup() const { return options.size() < 2; }
};

struct dorvik_outcome {
    int status;
    std::string err; // standard error, before the reason line
    holds list;
    holds backup;
    std::string reason_for = ""; // the file the reason line names, if there is one
};

// Where a call of dorvik goes: the log, the list, its backup, the temporary
// new list, the list's directory, or the console.
std::string dorvik_role(const traced_call& c, const std::string& dir) {
    if (c.fd == 1 || c.fd == 2)
        return c.fd == 1 ? "stdout" : "stderr";
    auto role_of = [&](const std::string& path) -> std::string {
        if (path == "." || path == dir)
            return "dir";
        std::string base = base_name(path);
        if (base == dorvik_files::log_name)
            return "log";
        if (base == dorvik_files::list_name)
            return "list";
        if (base == dorvik_files::backup_name)
            return "backup";
        return "temp";
    };
    std::size_t arrow = c.name.find('>');
    if (arrow != std::string::npos)
        return role_of(c.name.substr(0, arrow)) + ">" + role_of(c.name.substr(arrow + 1));
    return role_of(c.name);
}

// `replaced`: the call comes after the new list has taken the list's name.
dorvik_outcome expect_dorvik(const dorvik_case& dc, const traced_call& c, const std::string& role,
                             bool replaced) {
    const std::string& list = dorvik_files::list_name;
    const std::string& backup = dorvik_files::backup_name;
    const std::string& log = dorvik_files::log_name;
    const holds before = dc.replace() ? holds::stale : holds::nothing;
    const dorvik_outcome success = {0, "", dc.replace() ? holds::new_text : holds::old_text,
                                    dc.replace() && dc.keeps_backup() ? holds::old_text
                                                                      : holds::nothing};
    const std::string& f = c.func;

    // Reading the log, before the list is touched.
    if (role == "log") {
        if (f == "open")
            return {1, not_found(log), holds::old_text, before, log};
        if (f == "read")
            return {1, cant("read", log), holds::old_text, before, log};
        if (f == "close")
            return success;
    }
    if (!dc.replace()) {
        if (role == "list" && f == "open")
            return {1, not_found(list), holds::old_text, holds::nothing, list};
        if (role == "list" && f == "read")
            return {1, cant("read", list), holds::old_text, holds::nothing, list};
        if (role == "list" && f == "close") // the copy is complete
            return {255, cant("close", list), holds::old_text, holds::nothing, list};
        if (role == "stdout" && f == "write")
            return {255, cant("write", "stdout"), holds::old_text, holds::nothing, "stdout"};
    } else {
        const dorvik_outcome no_backup = {255, cant("make", backup), holds::old_text,
                                          holds::nothing};
        const dorvik_outcome not_replaced = {255, cant("write", list), holds::old_text,
                                             holds::old_text};
        // Making the backup: a link, or a copy where links are refused.
        if (role == "backup" && f == "unlink" && !replaced)
            return {255, cant("make", backup), holds::old_text,
                    holds::stale}; // it stays in the way
        if (role == "list>backup" && f == "link")
            return no_backup;
        if (dc.copy && role == "list" && c.access == "r")
            return f == "close" ? success : no_backup;
        if (dc.copy && role == "backup" && c.access == "w")
            return no_backup;
        // Creating the new list beside the old one.
        if (role == "temp" && (f == "open" || f == "fchmod"))
            return {255, cant("open", list), holds::old_text, holds::old_text};
        // Copying the backup into it.
        if (role == "backup" && c.access == "r") {
            if (f == "open")
                return {1, not_found(backup), holds::old_text, holds::old_text, backup};
            if (f == "read")
                return {1, cant("read", backup), holds::old_text, holds::old_text, backup};
            if (f == "close") // the source's close decides the status unless -B is given
                return dc.keeps_backup() ? dorvik_outcome{255, cant("close", backup),
                                                          holds::new_text, holds::old_text, backup}
                                         : success;
        }
        // Putting it in the list's place.
        if (role == "temp" && (f == "write" || f == "fsync" || f == "close"))
            return not_replaced;
        if (role == "temp>list" && f == "rename")
            return not_replaced;
        if (role == "dir") {
            // The lock: without it the run goes on alone.
            if (f == "open" || f == "close" || f == "flock")
                return success;
            if (f == "fsync") // the rename is done: the new list is in place, the backup kept
                return {255, cant("write", list), holds::new_text, holds::old_text};
        }
        // The backup removed by -B, the last step.
        if (role == "backup" && f == "unlink" && replaced)
            return {255, "", holds::new_text, holds::old_text};
    }
    ADD_FAILURE() << "no outcome known for " << f << " on " << role << " (" << c.name << ", "
                  << c.access << ")";
    return success;
}

void PrintTo(const dorvik_case& c, std::ostream* os) {
    *os << c.name;
}

class DorvikSweep : public ::testing::TestWithParam<dorvik_case> {};

TEST_P(DorvikSweep, EachFailedCallIsReportedAndKeepsTheList) {
    const dorvik_case& dc = GetParam();
    std::vector<std::string> args = dc.options;
    args.push_back(dorvik_files::log_name);
    args.push_back(dorvik_files::list_name);
    // Where hard links are refused, the first link fails with EPERM.
    std::vector<fault> base;
    if (dc.copy)
        base.push_back({"link", 1, EPERM});

    temp_dir clean_dir;
    dorvik_files::lay_out(clean_dir.path(), dc.replace());
    traced_run clean = run_traced(dorvik_path, args, in_dir(clean_dir.path()), base);
    ASSERT_EQ(clean.result.status, 0) << clean.result.err;
    ASSERT_EQ(clean.result.err, "");
    const std::string marked = dorvik_files::marked();
    if (dc.replace()) {
        ASSERT_TRUE(same_bytes(read_file(clean_dir.file(dorvik_files::list_name)), marked));
        ASSERT_EQ(clean.result.out, "");
    } else {
        ASSERT_TRUE(same_bytes(clean.result.out, marked));
    }
    ASSERT_GT(count_calls(clean.calls, "write"), 3) << "the list should take several writes";
    ASSERT_GT(marked.size(), 4 * 4096u);

    for (const std::string& func : swept_functions) {
        for (long n = 1; n <= count_calls(clean.calls, func); ++n) {
            if (dc.copy && func == "link")
                continue; // it is the refused link itself
            const traced_call& call = nth_call(clean.calls, func, n);
            std::size_t at = position_of(clean.calls, func, n);
            bool replaced = false;
            for (std::size_t i = 0; i < at; ++i)
                replaced = replaced || clean.calls[i].func == "rename";
            std::string role =
                dorvik_role(call, std::filesystem::canonical(clean_dir.path()).string());
            dorvik_outcome expected = expect_dorvik(dc, call, role, replaced);
            for (int error : swept_errors) {
                SCOPED_TRACE(describe(call, n, role, error));
                temp_dir d;
                dorvik_files::lay_out(d.path(), dc.replace());
                std::vector<fault> injected = base;
                injected.push_back({func, n, error});
                traced_run r = run_traced(dorvik_path, args, in_dir(d.path()), injected);
                ASSERT_TRUE(count_calls(r.calls, func) >= n && nth_call(r.calls, func, n).failed)
                    << "the injected failure did not happen";
                EXPECT_EQ(r.result.status, expected.status);
                EXPECT_EQ(r.result.err,
                          expected.err + reason_line("dorvik", expected.reason_for, error));

                std::string list = d.file(dorvik_files::list_name);
                std::string backup = d.file(dorvik_files::backup_name);
                const std::string old_list = dorvik_files::list();
                expect_holds(list, expected.list, old_list, marked);
                expect_holds(backup, expected.backup, old_list, marked,
                             dorvik_files::stale_backup());
                if (dc.replace()) {
                    EXPECT_EQ(r.result.out, "");
                    if (r.result.status != 0) {
                        EXPECT_TRUE(read_file(list) == old_list || read_file(backup) == old_list)
                            << "the list's text is lost";
                    }
                    // The new list has the old one's permissions.
                    EXPECT_EQ(mode_of(list), dorvik_files::list_mode)
                        << "mode " << std::oct << mode_of(list);
                } else {
                    EXPECT_EQ(marked.compare(0, r.result.out.size(), r.result.out), 0)
                        << "standard output is not a beginning of the marked list";
                    if (expected.err == cant("close", dorvik_files::list_name)) {
                        EXPECT_TRUE(same_bytes(r.result.out, marked));
                    }
                }
                // No temporary file stays behind.
                std::set<std::string> files = {dorvik_files::log_name, dorvik_files::list_name};
                if (expected.backup != holds::nothing)
                    files.insert(dorvik_files::backup_name);
                EXPECT_EQ(files_in(d.path()), files);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DorvikSweep,
    ::testing::Values(dorvik_case{"to_stdout", {}, false}, dorvik_case{"replace", {"-O"}, false},
                      dorvik_case{"replace_without_backup", {"-O", "-B"}, false},
                      dorvik_case{"replace_copying_backup", {"-O"}, true},
                      dorvik_case{"replace_copying_backup_without_backup", {"-O", "-B"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
