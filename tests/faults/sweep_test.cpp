// Every I/O call a tool makes, failed in turn: a clean run under the injector
// lists the calls, then the tool runs once more for each of them with that
// one call failing (with ENOSPC and with EIO). Each run must end with the
// status and messages its failure calls for (the reason line of a failed
// system call among them), and leave the files as they must be: the tree
// file, and with -O the list, holds a whole text throughout, the old one on
// every failure before the new one is in place, and no temporary file stays.
// This is the table of every failure of the replacement that comes from a
// system call.
#include "fault_support.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace {

using namespace faults;
using testing_support::exists;
using testing_support::read_file;
using testing_support::temp_dir;

const std::vector<std::string> swept_functions = {"open",   "read",     "write",  "close",  "fsync",
                                                  "link",   "rename",   "unlink", "fchmod", "flock",
                                                  "fchown", "truncate", "xattr"};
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
        if (!before.has_value()) {
            EXPECT_FALSE(exists(path));
            break;
        }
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

// What a run with one failed call must end with.
struct outcome {
    int status;
    std::string out; // standard output
    std::string err; // standard error
    holds replaced;  // the list (dorvik) or the tree file (vorunda)
    holds backup;    // dorvik -O: the backup
    bool unknown = false;
    bool out_beginning = false; // standard output is a beginning of `out`
};

// A call of the clean run, with what the sweep needs to know of it: its role
// (what it is on: "list", "temp", "dir", "list>temp" for a link or rename),
// its place in the run, and its number among the calls of its function.
struct call_at {
    const traced_call& call;
    std::string role;
    std::size_t position;
    long n;
};

// The places in the clean run that tell the phases of a run apart.
struct milestones {
    std::size_t first_lock = 0;          // the first flock
    std::size_t new_whole = 0;           // the close of the new file, written whole
    std::size_t backup_named = 0;        // the rename that puts the backup in place
    std::size_t replaced = 0;            // the rename that puts the new file in place
    std::vector<std::size_t> path_opens; // the directory opened to look up names
    std::size_t log_opened = 0;          // dorvik: the log opened for reading
    std::size_t list_opened = 0;         // the list opened for reading
};

// Where a call goes, by the roles that `role_of` gives to file names: the
// console, one file, or two ("from>to") for a link or rename.
// A file that the run has replaced while it holds it open is named so.
template <typename RoleOf> std::string role_of_call(const traced_call& c, RoleOf role_of) {
    if (c.fd == 1 || c.fd == 2)
        return c.fd == 1 ? "stdout" : "stderr";
    std::size_t arrow = c.name.find('>');
    if (arrow != std::string::npos)
        return role_of(c.name.substr(0, arrow)) + ">" + role_of(c.name.substr(arrow + 1));
    const std::string replaced = " (deleted)";
    std::string name = c.name;
    if (name.ends_with(replaced))
        name.resize(name.size() - replaced.size());
    return role_of(name);
}

// The role of a file's name: "dir" for the run's directory, else the role of
// the first of `roles` whose name is the name's last part (or its beginning,
// for the ".new-" and ".bak-" names of temporary files), else "other".
std::string role_by_name(const std::string& path, const std::string& dir,
                         const std::vector<std::pair<std::string, std::string>>& roles) {
    if (path == "." || path == dir)
        return "dir";
    std::string base = base_name(path);
    for (const auto& [name, role] : roles) {
        if (name.ends_with(".new-") || name.ends_with(".bak-") ? base.starts_with(name)
                                                               : base == name)
            return role;
    }
    return "other";
}

// A tool and a lay-out to sweep.
class sweep_subject {
  public:
    virtual ~sweep_subject() = default;
    virtual const std::string& program() const = 0;
    virtual std::vector<std::string> args() const = 0;
    virtual void lay_out(const temp_dir& d) const = 0;
    // The failures that every run of the sweep has (a refused link, ...).
    virtual std::vector<fault> base() const { return {}; }
    virtual std::string role_of(const std::string& path, const std::string& dir) const = 0;
    virtual outcome expect(const call_at& c, const milestones& m, int error) const = 0;
    // Checks the files in `d` after a run that ended as `o`; `clean` is the
    // directory of the clean run, which holds the complete result.
    virtual void check_files(const temp_dir& d, const temp_dir& clean, const outcome& o) const = 0;
};

// The sweep itself: the clean run, then one run per call and error.
void sweep(const sweep_subject& s) {
    temp_dir clean_dir;
    s.lay_out(clean_dir);
    const std::string dir = std::filesystem::canonical(clean_dir.path()).string();
    traced_run clean = run_traced(s.program(), s.args(), in_dir(clean_dir.path()), s.base());
    ASSERT_EQ(clean.result.status, 0) << clean.result.out << clean.result.err;
    ASSERT_EQ(clean.result.err, "");
    ASSERT_GT(count_calls(clean.calls, "write"), 2) << "the output should take several writes";
    ASSERT_GT(count_calls(clean.calls, "read"), 2) << "the input should take several reads";

    milestones m;
    std::vector<call_at> calls;
    std::map<std::string, long> seen;
    for (std::size_t i = 0; i < clean.calls.size(); ++i) {
        const traced_call& c = clean.calls[i];
        std::string role =
            role_of_call(c, [&](const std::string& path) { return s.role_of(path, dir); });
        calls.push_back({c, role, i, ++seen[c.func]});
        if (c.func == "flock" && m.first_lock == 0)
            m.first_lock = i;
        if (role == "temp" && c.func == "close" && c.access == "w" && m.new_whole == 0)
            m.new_whole = i;
        if (c.func == "rename" && role.ends_with(">backup"))
            m.backup_named = i;
        if (c.func == "rename" && (role.ends_with(">list") || role.ends_with(">tree")))
            m.replaced = i;
        if (c.func == "open" && role == "dir" && c.access == "path")
            m.path_opens.push_back(i);
        if (c.func == "open" && role == "log" && c.access == "r" && m.log_opened == 0)
            m.log_opened = i;
        if (c.func == "open" && role == "list" && c.access == "r" && m.list_opened == 0)
            m.list_opened = i;
    }

    for (const call_at& c : calls) {
        if (c.call.failed || std::find(swept_functions.begin(), swept_functions.end(),
                                       c.call.func) == swept_functions.end())
            continue; // a failure of every run, or a call that is not swept
        for (int error : swept_errors) {
            SCOPED_TRACE(c.call.func + " #" + std::to_string(c.n) + " on " + c.role + " (" +
                         c.call.name + ", " + c.call.access + ") failing with " +
                         std::strerror(error));
            outcome expected = s.expect(c, m, error);
            if (expected.unknown) {
                ADD_FAILURE() << "no outcome known";
                continue;
            }
            temp_dir d;
            s.lay_out(d);
            std::vector<fault> injected = s.base();
            injected.push_back({c.call.func, c.n, error});
            traced_run r = run_traced(s.program(), s.args(), in_dir(d.path()), injected);
            ASSERT_TRUE(count_calls(r.calls, c.call.func) >= c.n &&
                        nth_call(r.calls, c.call.func, c.n).failed)
                << "the injected failure did not happen";
            EXPECT_EQ(r.result.status, expected.status);
            if (expected.out_beginning) {
                EXPECT_EQ(expected.out.compare(0, r.result.out.size(), r.result.out), 0)
                    << "standard output is not a beginning of what a clean run writes";
            } else {
                EXPECT_TRUE(same_bytes(r.result.out, expected.out));
            }
            EXPECT_EQ(r.result.err, expected.err);
            s.check_files(d, clean_dir, expected);
        }
    }
}

// The names in `dir` but the lock file, which a run may or may not have
// made by the time it failed.
std::set<std::string> files_but_the_lock(const std::string& dir) {
    std::set<std::string> names = files_in(dir);
    names.erase(lock_file);
    return names;
}

// ---------------------------------------------------------------- vorunda

struct vorunda_case {
    const char* name;
    bool tree_exists; // a tree file of that name is there before the run
    bool in_place;    // the directory refuses a new file: the tree is written in place
};

void PrintTo(const vorunda_case& c, std::ostream* os) {
    *os << c.name;
}

class vorunda_sweep : public sweep_subject {
  public:
    explicit vorunda_sweep(const vorunda_case& c) : c_(c) {}

    const std::string& program() const override { return vorunda_path; }
    std::vector<std::string> args() const override {
        return {vorunda_files::list_name, vorunda_files::tree_name};
    }
    void lay_out(const temp_dir& d) const override {
        testing_support::write_file(d.file(vorunda_files::list_name), vorunda_files::list());
        if (c_.tree_exists)
            testing_support::write_file(d.file(vorunda_files::tree_name),
                                        vorunda_files::old_tree());
    }
    // Written in place, every run is one where the directory refuses the
    // temporary file: its first open fails with EACCES.
    std::vector<fault> base() const override {
        if (!c_.in_place)
            return {};
        temp_dir probe;
        lay_out(probe);
        traced_run r = run_traced(program(), args(), in_dir(probe.path()));
        std::string dir = std::filesystem::canonical(probe.path()).string();
        for (long n = 1; n <= count_calls(r.calls, "open"); ++n) {
            if (role_of(nth_call(r.calls, "open", n).name, dir) == "temp")
                return {{"open", n, EACCES}};
        }
        ADD_FAILURE() << "the temporary file is not opened";
        return {};
    }

    std::string role_of(const std::string& path, const std::string& dir) const override {
        return role_by_name(path, dir,
                            {{vorunda_files::list_name, "list"},
                             {vorunda_files::tree_name, "tree"},
                             {lock_file, "lock"},
                             {"." + vorunda_files::tree_name + ".new-", "temp"}});
    }

    outcome expect(const call_at& c, const milestones& m, int error) const override {
        const std::string& tree = vorunda_files::tree_name;
        const std::string& list = vorunda_files::list_name;
        const std::string& f = c.call.func;
        const outcome success{0, vorunda_says(), "", holds::new_text, holds::nothing};
        auto open_error = [&](holds h = holds::old_text) {
            return outcome{1, vorunda_says("file open error!"), reason("vorunda", tree, error), h,
                           holds::nothing};
        };
        auto write_error = [&](holds h) {
            return outcome{1, vorunda_says("file write error!"), reason("vorunda", tree, error), h,
                           holds::nothing};
        };
        const std::string& role = c.role;
        // The list is looked up and opened before the tree file is: its
        // directory, the look at it and the open.
        if ((role == "dir" || role == "list") && f == "open" && c.position <= m.list_opened)
            return {1, vorunda_says("Not find " + list), reason("vorunda", list, error),
                    holds::old_text, holds::nothing};
        if (role == "list") {
            if (f == "open")
                return {1, vorunda_says("Not find " + list), reason("vorunda", list, error),
                        holds::old_text, holds::nothing};
            if (f == "read")
                return {1, vorunda_says("Read error " + list), reason("vorunda", list, error),
                        holds::old_text, holds::nothing};
            if (f == "close")
                return success; // the list has been read whole
        }
        // Looking the tree file's name up, and the tree file itself.
        if (role == "dir" && f == "open" && c.call.access == "path")
            return open_error();
        if (role == "tree" && f == "open" && c.call.access == "path")
            return open_error();
        // The lock: without it the run goes on alone. Reading the directory
        // for leftovers, closing it, looking at the tree file's extended
        // attributes: none of them is needed.
        if (role == "lock" && (f == "open" || f == "flock"))
            return {success.status, success.out, unlocked("vorunda", error), success.replaced,
                    success.backup};
        if (role == "dir" && (f == "close" || (f == "open" && c.position < m.replaced)))
            return success;
        if (role == "tree" && f == "xattr")
            return success;
        // The claim on the temporary file: taken at once, given up once it
        // is the tree file. Without it the run goes on.
        if (role == "temp" && f == "flock")
            return success;
        if (role == "tree" && f == "close" && m.replaced != 0 && c.position > m.replaced)
            return success;
        // The temporary file: a failure to make it is a failure of the run
        // (only a refusal, EACCES or EPERM, would have the tree written in
        // place); once it is written, a failure keeps the tree file that was
        // there.
        if (role == "temp" && (f == "open" || f == "fchmod"))
            return open_error();
        if (role == "temp" && (f == "write" || f == "fsync" || f == "close"))
            return write_error(holds::old_text);
        if (role == "temp>tree" && f == "rename")
            return write_error(holds::old_text);
        // After the rename the new tree is in place; the directory is synced.
        if (role == "dir" && f == "open")
            return success; // a directory that cannot be opened is not synced
        if (role == "dir" && f == "fsync")
            return write_error(holds::new_text);
        // The tree file written in place, as it always was.
        if (role == "tree" && (f == "open" || f == "truncate"))
            return open_error();
        if (role == "tree" && (f == "write" || f == "close") && c.call.access == "w")
            return write_error(holds::beginning);
        if (role == "stdout" && f == "write") // the banner is lost
            return {1, "", reason("vorunda", "stdout", error), holds::new_text, holds::nothing};
        // Once the tree is written, the descriptors of the run go.
        if ((role == "tree" || role == "lock") && f == "close")
            return success;
        return {0, "", "", holds::nothing, holds::nothing, true};
    }

    void check_files(const temp_dir& d, const temp_dir& clean, const outcome& o) const override {
        const std::optional<std::string> old_tree =
            c_.tree_exists ? std::optional<std::string>(vorunda_files::old_tree()) : std::nullopt;
        const std::string tree = read_file(clean.file(vorunda_files::tree_name)).value_or("");
        EXPECT_TRUE(same_bytes(read_file(d.file(vorunda_files::list_name)), vorunda_files::list()));
        std::string tree_path = d.file(vorunda_files::tree_name);
        expect_holds(tree_path, o.replaced, old_tree, tree);
        // No temporary file stays behind.
        std::set<std::string> files = {vorunda_files::list_name};
        if (exists(tree_path))
            files.insert(vorunda_files::tree_name);
        EXPECT_EQ(files_but_the_lock(d.path()), files);
    }

  private:
    vorunda_case c_;
};

class VorundaSweep : public ::testing::TestWithParam<vorunda_case> {};

TEST_P(VorundaSweep, EachFailedCallIsReported) {
    sweep(vorunda_sweep(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Cases, VorundaSweep,
                         ::testing::Values(vorunda_case{"new_tree", false, false},
                                           vorunda_case{"old_tree", true, false},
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

void PrintTo(const dorvik_case& c, std::ostream* os) {
    *os << c.name;
}

class dorvik_sweep : public sweep_subject {
  public:
    explicit dorvik_sweep(const dorvik_case& c) : c_(c) {}

    const std::string& program() const override { return dorvik_path; }
    std::vector<std::string> args() const override {
        std::vector<std::string> a = c_.options;
        a.push_back(dorvik_files::log_name);
        a.push_back(dorvik_files::list_name);
        return a;
    }
    void lay_out(const temp_dir& d) const override {
        dorvik_files::lay_out(d.path(), c_.replace());
    }
    // Where hard links are refused, the first link fails with EPERM.
    std::vector<fault> base() const override {
        if (c_.copy)
            return {{"link", 1, EPERM}};
        return {};
    }

    std::string role_of(const std::string& path, const std::string& dir) const override {
        return role_by_name(path, dir,
                            {{dorvik_files::log_name, "log"},
                             {dorvik_files::list_name, "list"},
                             {dorvik_files::backup_name, "backup"},
                             {lock_file, "lock"},
                             {"." + dorvik_files::list_name + ".bak-", "backup_temp"},
                             {"." + dorvik_files::list_name + ".new-", "temp"}});
    }

    outcome expect(const call_at& c, const milestones& m, int error) const override {
        const std::string& list = dorvik_files::list_name;
        const std::string& backup = dorvik_files::backup_name;
        const std::string& log = dorvik_files::log_name;
        const std::string& f = c.call.func;
        const std::string& role = c.role;
        const holds stale = c_.replace() ? holds::stale : holds::nothing;
        // With -B the old backup stays as it was.
        const outcome success = {0, c_.replace() ? "" : dorvik_files::marked(), "",
                                 c_.replace() ? holds::new_text : holds::old_text,
                                 !c_.replace()       ? holds::nothing
                                 : c_.keeps_backup() ? holds::old_text
                                                     : holds::stale};

        // Reading the log, before the list is touched: its directory, the
        // look at it and its opening through that look are the log not being
        // found.
        const outcome log_not_found = {1, "", not_found(log) + reason("dorvik", log, error),
                                       holds::old_text, stale};
        if (role == "dir" && f == "open" && c.call.access == "path" && c.position < m.log_opened)
            return log_not_found;
        if (role == "log") {
            if (f == "open")
                return log_not_found;
            if (f == "read")
                return {1, "", cant("read", log) + reason("dorvik", log, error), holds::old_text,
                        stale};
            if (f == "close")
                return success;
        }
        // The directories that held the names looked up: closed unchecked.
        if (role == "dir" && f == "close")
            return success;
        // The lock's descriptor, closed unchecked at the end of the run.
        if (role == "lock" && f == "close")
            return success;
        if (!c_.replace()) {
            // What reaches standard output is a beginning of the marked list.
            auto to_stdout = [&](int status, const std::string& err) {
                return outcome{
                    status, dorvik_files::marked(), err, holds::old_text, holds::nothing, false,
                    true};
            };
            // The list is looked up and opened, as the log is, before a byte
            // of it is marked: a failure there writes nothing.
            if ((role == "dir" || role == "list") && f == "open" && c.position <= m.list_opened)
                return {1, "", not_found(list) + reason("dorvik", list, error), holds::old_text,
                        holds::nothing};
            if (role == "list" && f == "read")
                return to_stdout(1, cant("read", list) + reason("dorvik", list, error));
            // The look's descriptor goes unchecked; the list's own is closed
            // once the copy is complete.
            if (role == "list" && f == "close" && c.call.access == "path")
                return success;
            if (role == "list" && f == "close")
                return {255, dorvik_files::marked(),
                        cant("close", list) + reason("dorvik", list, error), holds::old_text,
                        holds::nothing};
            if (role == "stdout" && f == "write")
                return to_stdout(255, cant("write", "stdout") + reason("dorvik", "stdout", error));
            return {0, "", "", holds::nothing, holds::nothing, true};
        }

        auto fails = [&](const std::string& what, const std::string& name, const std::string& about,
                         holds l, holds b, int status = 255) {
            return outcome{status, "", cant(what, name) + reason("dorvik", about, error), l, b};
        };
        // The backup after a failure once it is made: the list's old text,
        // or with -B the old backup, which is never touched.
        const holds made = c_.keeps_backup() ? holds::old_text : holds::stale;
        // The backup is made only once the new list is whole: a failure on
        // the way leaves the list and the old backup as they were.
        const outcome no_backup = fails("make", backup, backup, holds::old_text, holds::stale);
        // Looking the names up once the log is read: the backup's directory
        // first (needed only for the backup), then the list's name, before
        // and after the lock.
        if (role == "dir" && f == "open" && c.call.access == "path") {
            auto backup_dir = std::find_if(m.path_opens.begin(), m.path_opens.end(),
                                           [&](std::size_t at) { return at > m.log_opened; });
            if (backup_dir == m.path_opens.end() || c.position != *backup_dir)
                return fails("make", backup, list, holds::old_text, holds::stale);
            return c_.keeps_backup() ? no_backup : success;
        }
        // The lock: without it the run goes on alone, and says so. Reading the
        // directory for leftovers, looking at the list's extended attributes,
        // claiming the new list: none of them is needed.
        if (role == "lock" && (f == "open" || f == "flock"))
            return {success.status, success.out, unlocked("dorvik", error), success.replaced,
                    success.backup};
        if (role == "dir" && f == "open" && c.position < m.replaced)
            return success;
        if (role == "list" && f == "xattr")
            return success;
        if (role == "temp" && f == "flock")
            return success;
        // The list, looked at and opened once for reading; a list that cannot
        // be opened cannot be replaced, and its old backup stays as it was.
        // The look's descriptor goes unchecked.
        if (role == "list" && f == "open")
            return fails("make", backup, list, holds::old_text, holds::stale);
        if (role == "list" && f == "close" && c.call.access == "path")
            return success;
        // Its text is looked at (a list in UTF-8 is not replaced without -U)
        // and marked into the new list; after that, read again only for a
        // backup that is a copy.
        if (role == "list" && f == "read" && c.position < m.new_whole)
            return {1, "", cant("read", list) + reason("dorvik", list, error), holds::old_text,
                    holds::stale};
        // The new list beside the old one.
        if (role == "temp" && (f == "open" || f == "fchmod"))
            return fails("open", list, list, holds::old_text, holds::stale);
        if (role == "temp" && (f == "write" || f == "fsync" || f == "close"))
            return fails("write", list, list, holds::old_text, holds::stale);
        // The backup, once the new list is whole: the list synced, then a
        // link, or a copy where links are refused, under a temporary name
        // that is then renamed into place.
        if ((role == "list" && (f == "fsync" || f == "read")) || role == "list>backup_temp" ||
            role == "backup_temp" || role == "backup_temp>backup")
            return no_backup;
        // Putting the new list in the list's place.
        if (role == "temp>list" && f == "rename")
            return fails("write", list, list, holds::old_text, made);
        // The rename is done: the new list is in place, the backup kept.
        if (role == "dir" && f == "open")
            return success; // a directory that cannot be opened is not synced
        if (role == "dir" && f == "fsync")
            return fails("write", list, list, holds::new_text, made);
        // The end: the claim on the new list is given up, the list's text
        // closed.
        if (role == "list" && f == "close" && c.call.access == "w")
            return success;
        if (role == "list" && f == "close")
            return fails("close", list, list, holds::new_text, made);
        return {0, "", "", holds::nothing, holds::nothing, true};
    }

    void check_files(const temp_dir& d, const temp_dir&, const outcome& o) const override {
        std::string list = d.file(dorvik_files::list_name);
        std::string backup = d.file(dorvik_files::backup_name);
        const std::string old_list = dorvik_files::list();
        expect_holds(list, o.replaced, old_list, dorvik_files::marked());
        expect_holds(backup, o.backup, old_list, dorvik_files::marked(),
                     dorvik_files::stale_backup());
        if (c_.replace()) {
            // A failed run keeps the list's text, but for one that failed
            // once the new list was in place with -B, which keeps none.
            if (o.status != 0 && (c_.keeps_backup() || o.replaced != holds::new_text)) {
                EXPECT_TRUE(read_file(list) == old_list || read_file(backup) == old_list)
                    << "the list's text is lost";
            }
            // The new list has the old one's permissions.
            EXPECT_EQ(mode_of(list), dorvik_files::list_mode)
                << "mode " << std::oct << mode_of(list);
        }
        // No temporary file stays behind.
        std::set<std::string> files = {dorvik_files::log_name, dorvik_files::list_name};
        if (o.backup != holds::nothing)
            files.insert(dorvik_files::backup_name);
        EXPECT_EQ(files_but_the_lock(d.path()), files);
    }

  private:
    dorvik_case c_;
};

class DorvikSweep : public ::testing::TestWithParam<dorvik_case> {};

TEST_P(DorvikSweep, EachFailedCallIsReportedAndKeepsTheList) {
    ASSERT_GT(dorvik_files::marked().size(), 4 * 4096u);
    sweep(dorvik_sweep(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DorvikSweep,
    ::testing::Values(dorvik_case{"to_stdout", {}, false}, dorvik_case{"replace", {"-O"}, false},
                      dorvik_case{"replace_without_backup", {"-O", "-B"}, false},
                      dorvik_case{"replace_copying_backup", {"-O"}, true},
                      dorvik_case{"replace_copying_backup_without_backup", {"-O", "-B"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
