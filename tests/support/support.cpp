#include "support.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

temp_dir::temp_dir() {
    std::string base = std::filesystem::temp_directory_path().string() + "/sjistest-XXXXXX";
    // mkdtemp() writes the chosen name over the X's in place, so it needs a writable buffer with
    // its own terminating zero.
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = name.data();
}

temp_dir::~temp_dir() {
    std::error_code ec;
    // Tests may have taken away permissions; give them back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // chmod() follows symbolic links, so a link to a directory is skipped: its target may lie
        // outside this tree. A real directory gets its mode back before the iterator's next step
        // tries to open it.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(path_.c_str(), 0700);
    std::filesystem::remove_all(path_, ec);
}

std::string temp_dir::file(const std::string& name) const {
    return path_ + "/" + name;
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    // For an empty file this sets failbit on `s`, not on `in`, so the result is an empty string
    // and not nullopt.
    s << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat() looks at the link itself, so a dangling symbolic link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

bool running_as_root() {
    return ::geteuid() == 0;
}

user_ids unprivileged() {
    // The empty group list has an effect as root: become() hands it to setgroups(), which drops
    // root's supplementary groups.
    if (running_as_root())
        return {65534, 65534, {}};
    return {::geteuid(), ::getegid(), {}};
}

user_ids spare_user(int n, std::vector<gid_t> groups) {
    // Ids high in the range that distributions give to accounts, with no
    // account or group of their own here.
    int found = 0;
    for (uid_t id = 60000; id < 65000; ++id) {
        if (::getpwuid(id) != nullptr || ::getgrgid(id) != nullptr)
            continue;
        // `found` counts the free ids met before this one: with 60000 taken and the next two free,
        // n = 0 gives 60001 and n = 1 gives 60002.
        if (found++ == n)
            return {id, id, std::move(groups)};
    }
    throw std::runtime_error("no spare user id");
}

// Takes on the ids of `user` in a child process; false when it cannot.
bool become(const user_ids& user) {
    if (!running_as_root())
        return true;
    // The user id goes last: once setuid() has given up root, the process may no longer set its
    // groups or group id.
    return ::setgroups(user.groups.size(), user.groups.data()) == 0 && ::setgid(user.gid) == 0 &&
           ::setuid(user.uid) == 0;
}

bool as_user(const user_ids& user, const std::function<bool()>& fn) {
    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // `fn` does not run when become() fails. _exit() skips exit handlers and the flushing of stdio
    // buffers copied from the parent, which would otherwise be written twice.
    if (pid == 0)
        ::_exit(become(user) && fn() ? 0 : 1);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal counts as false too.
    return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

void give_to(const std::string& path, const user_ids& user) {
    if (!running_as_root())
        return;
    std::error_code ec;
    if (::lchown(path.c_str(), user.uid, user.gid) != 0)
        throw std::runtime_error("cannot give " + path + " away");
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ec)))
        return;
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (::lchown(it->path().c_str(), user.uid, user.gid) != 0)
            throw std::runtime_error("cannot give " + it->path().string() + " away");
    }
    if (ec)
        throw std::runtime_error("cannot give everything in " + path + " away: " + ec.message());
}

namespace {

// The child writes through a duplicate of `fd` that shares its file offset, so after a run the
// offset is past the output and has to go back to the start. A read error ends the loop with what
// was read so far.
std::string slurp(int fd) {
    std::string s;
    ::lseek(fd, 0, SEEK_SET);
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        s.append(buf, static_cast<std::size_t>(n));
    }
    return s;
}

// Unlinked at once, the file lives only as long as a descriptor to it is open, so there is no name
// to clean up later.
int capture_file() {
    char name[] = "/tmp/sjiscap-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    ::unlink(name);
    return fd;
}

// Called in the parent, so a relative path starts from the test's own directory and is opened with
// the test's rights, whatever `cwd` and `user` the run has.
int open_output(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    return fd;
}

} // namespace

std::vector<std::string> environment(const std::vector<std::string>& changes) {
    // Without a '=', find() gives npos and substr() the whole entry, so "LANG" and "LANG=C" have
    // the same name.
    auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    // The tools write their messages by the locale: every run starts in none
    // (as cron runs), whatever the shell that runs the tests has set, unless
    // the test sets one.
    std::erase_if(env, [&](const std::string& e) {
        std::string name = name_of(e);
        return name == "LC_ALL" || name == "LC_CTYPE" || name == "LANG";
    });
    // Changes apply in order and a later one wins: "A=1" then "A=2" leaves A=2, and "A=1" then "A"
    // leaves no A.
    for (const std::string& change : changes) {
        std::string name = name_of(change);
        std::erase_if(env, [&](const std::string& e) { return name_of(e) == name; });
        if (change.find('=') != std::string::npos)
            env.push_back(change);
    }
    return env;
}

namespace {

// A pointer to each string of `strings`, then a null pointer.
std::vector<char*> exec_vector(std::vector<std::string>& strings) {
    // The pointers hold only while `strings` is neither changed nor resized.
    std::vector<char*> v;
    for (std::string& s : strings)
        v.push_back(s.data());
    v.push_back(nullptr);
    return v;
}

// Starts `image` with posix_spawn, which does not copy this process's
// memory as fork does: a test process under the address sanitizer holds
// hundreds of megabytes, and copying its page tables for each of thousands
// of runs was most of the time of the suites that start them. Used for the
// runs that need no change of user or limits; the file actions do what the
// child of fork does for them, in the same order.
pid_t spawn(const std::string& program, exec_image& image, const run_options& options, int out_fd,
            int err_fd) {
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        throw std::runtime_error("posix_spawn_file_actions_init failed");
    const std::string in = options.stdin_path.empty() ? "/dev/null" : options.stdin_path;
    int rc = ::posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    if (rc == 0)
        rc = ::posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    if (rc == 0)
        rc = ::posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    if (rc == 0 && !options.cwd.empty())
        rc = ::posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    pid_t pid = -1;
    if (rc == 0)
        rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, image.argv(), image.envp());
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    return pid;
}

} // namespace

exec_image::exec_image(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env)
    : env_strings_(environment(env)) {
    arg_strings_.push_back(program);
    arg_strings_.insert(arg_strings_.end(), args.begin(), args.end());
    // Pointers are taken only after the last string is in place, since growing the vector could
    // move the strings.
    argv_ = exec_vector(arg_strings_);
    envp_ = exec_vector(env_strings_);
}

int wait_status(int pid) {
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // Without WUNTRACED, waitpid() reports only children that have ended, so one that did not exit
    // was killed: SIGKILL (9) gives 137.
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

started_run start(const std::string& program, const std::vector<std::string>& args,
                  const run_options& options) {
    int out_fd = options.stdout_path.empty() ? capture_file() : open_output(options.stdout_path);
    int err_fd = options.stderr_path.empty() ? capture_file() : open_output(options.stderr_path);

    exec_image image(program, args, options.env);

    // A run ended by SIGQUIT leaves no core file among the files a test
    // looks at: the soft limit is 0 in this process, which every run
    // inherits.
    struct rlimit core {};
    if (::getrlimit(RLIMIT_CORE, &core) != 0)
        throw std::runtime_error("getrlimit failed");
    if (core.rlim_cur != 0) {
        core.rlim_cur = 0;
        if (::setrlimit(RLIMIT_CORE, &core) != 0)
            throw std::runtime_error("setrlimit failed");
    }

    pid_t pid = options.user || options.file_size_limit
                    ? ::fork()
                    : spawn(program, image, options, out_fd, err_fd);
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The child of fork, for the runs as another user or with a file
        // size limit. One that cannot set up the run ends with a status of
        // its own (124 to 127) rather than run the program on other ground.
        int in_fd =
            ::open(options.stdin_path.empty() ? "/dev/null" : options.stdin_path.c_str(), O_RDONLY);
        if (in_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0)
            ::_exit(124);
        if (options.user && !become(*options.user))
            ::_exit(125);
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0)
            ::_exit(126);
        if (options.file_size_limit) {
            ::signal(SIGXFSZ, options.ignore_sigxfsz ? SIG_IGN : SIG_DFL);
            struct rlimit rl;
            rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(*options.file_size_limit);
            if (::setrlimit(RLIMIT_FSIZE, &rl) != 0)
                ::_exit(124);
        }
        ::execve(program.c_str(), image.argv(), image.envp());
        ::_exit(127);
    }
    started_run started;
    started.pid = pid;
    if (options.stdout_path.empty())
        started.out_fd = out_fd;
    else
        ::close(out_fd);
    if (options.stderr_path.empty())
        started.err_fd = err_fd;
    else
        ::close(err_fd);
    return started;
}

run_result finish(started_run& started) {
    run_result r;
    // Waiting comes first, so that the program has written its output before it is read.
    r.status = wait_status(started.pid);
    if (started.out_fd >= 0) {
        r.out = slurp(started.out_fd);
        ::close(started.out_fd);
    }
    if (started.err_fd >= 0) {
        r.err = slurp(started.err_fd);
        ::close(started.err_fd);
    }
    started = started_run{};
    return r;
}

run_result run(const std::string& program, const std::vector<std::string>& args,
               const run_options& options) {
    started_run started = start(program, args, options);
    return finish(started);
}

} // namespace testing_support
