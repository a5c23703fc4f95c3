// Running the tools under the I/O fault injector (injector.c) and reading
// back the calls it traced; fixtures shared by the fault tests.
#pragma once

#include "support.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace faults {

inline const std::string vorunda_path = VORUNDA_PATH;
inline const std::string dorvik_path = DORVIK_PATH;

// The Nth call (from 1) of an I/O function fails with an errno.
struct fault {
    std::string func; // open, read, write, close, fsync, link, rename, unlink, fchmod, flock,
                      // fchown, truncate, xattr, stat
    long call;
    int error;
};

// Right after the Nth call (from 1) of an I/O function the tool gets a signal.
struct signal_after {
    std::string func;
    long call = 0;
    int signal = 0; // 0: none
};

// One I/O call of the tool, as the injector traced it.
// Right after the Nth call (from 1) of an I/O function the name `from` is
// renamed to `to`, as a program racing the tool would do at that moment.
struct swap_after {
    std::string func;
    long call = 0;
    std::string from; // relative to the tool's working directory
    std::string to;
};

// One I/O call of the tool, as the injector traced it.
struct traced_call {
    std::string func;
    int fd = -1;
    std::string name;    // the file; for link and rename "from>to"
    std::string access;  // r, w, rw, path (O_PATH), or - when there is no open descriptor
    bool failed = false; // failed by the injector
};

struct traced_run {
    testing_support::run_result result;
    std::vector<traced_call> calls;
};

// Options that run a tool in `dir`.
testing_support::run_options in_dir(const std::string& dir);

// Right after the Nth call (from 1) of an I/O function `text` is appended
// to the file `path`, as another program writing it would do then.
struct append_after {
    std::string func;
    long call = 0;
    std::string path;
    std::string text;
};

// What the injector does besides tracing: failures, a signal, swaps of
// names, an append, and a clock that runs `clock_factor` times faster.
struct injection {
    std::vector<fault> faults;
    signal_after signal;
    std::vector<swap_after> swaps;
    int clock_factor = 1;
    append_after append;
};

// Runs `program` with the injector loaded, `injected` failures and a signal.
traced_run run_traced(const std::string& program, const std::vector<std::string>& args,
                      testing_support::run_options options, const std::vector<fault>& injected = {},
                      const signal_after& signal = {});
traced_run run_traced(const std::string& program, const std::vector<std::string>& args,
                      testing_support::run_options options, const injection& injected);

// A traced run started and not yet finished; finish_traced waits for it.
struct started_trace {
    testing_support::started_run run;
    std::string trace; // the trace file, in `scratch`
    std::unique_ptr<testing_support::temp_dir> scratch;
};

started_trace start_traced(const std::string& program, const std::vector<std::string>& args,
                           testing_support::run_options options, const injection& injected = {});
traced_run finish_traced(started_trace& started);

// The calls that a started run has made so far (whole trace lines only).
std::vector<traced_call> calls_so_far(const started_trace& started);

// Runs `program` as testing_support::run() does, but for at most `seconds`:
// a run that has not ended by then is killed (status 128 + SIGKILL) and the
// test fails, instead of hanging.
testing_support::run_result run_within(const std::string& program,
                                       const std::vector<std::string>& args,
                                       const testing_support::run_options& options, int seconds);
testing_support::run_result finish_within(testing_support::started_run& started, int seconds);

// Waits until a started run has asked for `locks` locks, and a moment more;
// fails if the run ends first.
void wait_for_lock_request(const started_trace& started, long locks);

// How many calls of `func` a trace holds.
long count_calls(const std::vector<traced_call>& calls, const std::string& func);

// The Nth call (from 1) of `func` in a trace.
const traced_call& nth_call(const std::vector<traced_call>& calls, const std::string& func, long n);

// The position in `calls` of that call.
std::size_t position_of(const std::vector<traced_call>& calls, const std::string& func, long n);

// Whether a file's bytes (nullopt: no such file) are `want`; on a mismatch
// tells the sizes and where the bytes first differ, not the whole texts.
::testing::AssertionResult same_bytes(const std::optional<std::string>& got,
                                      const std::string& want);

// The names of the entries of a directory.
std::set<std::string> files_in(const std::string& dir);

// The permission bits of a file, or -1.
int mode_of(const std::string& path);

// The last component of a path.
std::string base_name(const std::string& path);

// What dorvik writes on standard error for each failure, CR LF included.
std::string not_found(const std::string& name);
std::string cant(const std::string& what, const std::string& name);

// The line that follows a message on standard error when a system call
// failed: "TOOL: NAME: REASON", CR LF included.
std::string reason(const std::string& tool, const std::string& name, int error);

// The line that follows a message when the run refused a file for what it
// found there: "TOOL: NAME: WHY", CR LF included; and what it may find.
std::string found(const std::string& tool, const std::string& name, const std::string& why);
inline const std::string not_followed = "a symbolic link of another user, not followed";
inline const std::string changed_meanwhile =
    "changed by another program while the run worked on it";
inline const std::string not_regular = "not a regular file";
inline const std::string lock_held_too_long = "another run has held the lock for 60 seconds";

// The lock file that a run leaves in the directory of the file it replaces.
inline const std::string lock_file = ".vorunda-dorvik.lock";

// The line that says that a run goes on without the lock of the directory
// `dir` (a path from the run's working directory), and why: what it found, or
// the reason of a failed call. CR LF included.
std::string unlocked(const std::string& tool, const std::string& why, const std::string& dir = ".");
std::string unlocked(const std::string& tool, int error, const std::string& dir = ".");
inline const std::string lock_swapped = "replaced or removed by another program again and again";

// Holds the lock of a directory, as a run of either tool does, or as a
// program that writes a list there would: an flock lock on its lock file.
class held_lock {
  public:
    explicit held_lock(const std::string& dir);
    ~held_lock() { release(); }
    held_lock(const held_lock&) = delete;
    held_lock& operator=(const held_lock&) = delete;
    void release();

  private:
    int fd_;
};

// A tmpfs mounted at `at` with `options` (as root), unmounted when the
// object goes; for tests that need a file system of their own making.
class tmpfs {
  public:
    tmpfs(const std::string& at, const std::string& options);
    ~tmpfs();
    tmpfs(const tmpfs&) = delete;
    tmpfs& operator=(const tmpfs&) = delete;
    bool mounted() const { return mounted_; }

  private:
    std::string at_;
    bool mounted_ = false;
};

// What vorunda writes on standard output: the banner, then a message.
std::string vorunda_says(const std::string& message = "");

// A library list of many 4096-byte blocks and a log that names every third
// of its files, marks of an earlier run included: the marked copy differs
// from the list in the 5th byte of some lines.
struct dorvik_files {
    static const std::string log_name;    // "updown.log"
    static const std::string list_name;   // "LIB#.LST"
    static const std::string backup_name; // "LIB#.bak"
    static constexpr int list_mode = 0640;

    static const std::string& log();
    static const std::string& list();
    // The list as a complete run marks it.
    static const std::string& marked();
    // An old backup that a -O run deletes before making its own.
    static std::string stale_backup() { return "stale backup\r\n"; }

    // Writes the log and the list (and the stale backup when asked) into dir.
    static void lay_out(const std::string& dir, bool with_stale_backup);
    // The arguments of `dorvik -O` (`-O -B` with `no_backup`) on the log and
    // the list.
    static std::vector<std::string> replace_args(bool no_backup);
};

// A message list whose tree file takes several writes of the tree writer.
struct vorunda_files {
    static const std::string list_name; // "msgs.lst"
    static const std::string tree_name; // "msgs.tree"
    static std::string list();
    static std::string old_tree() { return "OLD TREE\r\n"; }
};

} // namespace faults
