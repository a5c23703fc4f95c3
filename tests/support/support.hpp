// Helpers for the end-to-end tests: fresh temporary directories, byte files,
// and running a built tool with captured output.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class temp_dir {
  public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

  private:
    std::string path_;
};

// Whole-file reads and writes of raw bytes. read_file gives nullopt when the
// file cannot be read.
std::optional<std::string> read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);

// A user that a test acts as: the ids that a child process takes on
// (setgroups, setgid, setuid) before it runs a tool or a test's function.
struct user_ids {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // supplementary groups
};

// Whether the tests run as root, who may take on other users' ids.
bool running_as_root();

// A user without root's rights: nobody (65534) when the tests run as root,
// else the user who runs them.
user_ids unprivileged();

// As root, a user with ids that no account on this system has, `n` = 0, 1,
// ... giving different ones, and with `groups` as supplementary groups.
user_ids spare_user(int n, std::vector<gid_t> groups = {});

// Takes on the ids of `user`, supplementary groups first, in this process:
// for a child made to act as that user (as root; else nothing). False when
// an id cannot be taken.
bool become(const user_ids& user);

// Runs `fn` in a child process with the ids of `user` (as root; else with the
// test's own); gives what `fn` gave, or false when the child could not take
// the ids.
bool as_user(const user_ids& user, const std::function<bool()>& fn);

// Gives `path`, and everything below it, to `user` (as root; else nothing).
void give_to(const std::string& path, const user_ids& user);

struct run_options {
    std::string cwd;                     // empty: the current directory
    std::vector<std::string> env;        // changes to the environment, see environment()
    std::optional<long> file_size_limit; // RLIMIT_FSIZE in bytes
    bool ignore_sigxfsz = true;          // start the program with SIGXFSZ ignored
    std::string stdout_path;             // empty: captured; else stdout goes to this file
    std::string stderr_path;             // empty: captured; else stderr goes to this file
    std::string stdin_path;              // empty: /dev/null; else stdin comes from this file
    std::optional<user_ids> user;        // the user the program runs as (as root)
};

struct run_result {
    int status = -1; // exit status, or 128 + signal number
    std::string out; // captured standard output
    std::string err; // captured standard error
};

// This process's environment without a locale (LC_ALL, LC_CTYPE and LANG
// removed) and with `changes` made: NAME=VALUE sets NAME, replacing the
// inherited value, and NAME alone removes it.
std::vector<std::string> environment(const std::vector<std::string>& changes);

// What execve() takes to run `program` with `args` (not including argv[0])
// and the environment changed by `env` (see environment()): the argument and
// environment vectors, with the strings they point to. Made before fork(), so
// that the child has only to call execve().
class exec_image {
  public:
    exec_image(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env);
    exec_image(const exec_image&) = delete;
    exec_image& operator=(const exec_image&) = delete;
    char* const* argv() const { return argv_.data(); }
    char* const* envp() const { return envp_.data(); }

  private:
    std::vector<std::string> arg_strings_;
    std::vector<std::string> env_strings_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// Waits for the child `pid` to end: its exit status, or 128 + the number of
// the signal that ended it.
int wait_status(int pid);

// Runs `program` with `args` (not including argv[0]) and waits for it.
run_result run(const std::string& program, const std::vector<std::string>& args,
               const run_options& options = {});

// A run started and not yet waited for.
struct started_run {
    int pid = -1;
    int out_fd = -1; // where standard output is captured, or -1
    int err_fd = -1;
};

// Starts `program` as run() does; finish() waits for it and collects what it
// printed. Every started run must be finished.
started_run start(const std::string& program, const std::vector<std::string>& args,
                  const run_options& options = {});
run_result finish(started_run& started);

// The bytes of a string literal that may hold zero bytes: bytes("a\0b").
template <std::size_t N> std::string bytes(const char (&s)[N]) {
    return std::string(s, N - 1);
}

} // namespace testing_support
