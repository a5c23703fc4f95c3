#include "replace_file.hpp"

#include "run_end.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dos {

namespace {

// The order of the steps, and what a kill at each point leaves of a file F:
//
//   1. The interrupting signals are caught, before anything exists that
//      they would have to remove.
//   2. The lock on F's directory is taken: from here on no other run makes
//      or removes a temporary file of F, nor (dorvik) a backup beside it.
//   3. Temporary files of F that no run is writing any more are removed;
//      only then is this run's own made, so there is at most one at a time.
//      A kill up to here leaves F as it was (and dorvik's backup).
//   4. The temporary file is made and written. A kill leaves F as it was and
//      one temporary file, which the next run removes in step 3.
//   5. It is synced before the rename: a crash right after the rename must
//      not find the new name on a file whose text has not reached the disk.
//   6. The rename puts the whole new F in place in one step; from here on a
//      kill leaves the new F and no temporary file.
//   7. The directory is synced, so that the rename itself is on the disk.
//
// A signal that the run catches removes the temporary file before the run
// ends, so it leaves F as it was, or the new F once the rename is done.

constexpr std::array<int, 4> interrupting = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The temporary file and the file it replaces, while the temporary file
// exists. The signal handler sees it through `pending_temp`, which is set and
// cleared with the interrupting signals blocked, so that no signal comes
// between the file's creation (or rename) and the pointer's change.
std::string temp_path;
std::string temp_target;
std::atomic<const char*> pending_temp{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "used in a signal handler");

// The directory of the file replaced, open until the process ends: the lock
// on it lasts as long. -1 when it could not be opened.
int target_dir = -1;
// Whether the run holds the lock: only then may it remove temporary files
// that it did not make.
bool locked = false;

// A temporary file name is "." NAME ".new-" and six letters or digits; NAME
// is cut short so that the whole stays within the longest file name.
constexpr std::string_view temp_mark = ".new-";
constexpr std::size_t random_length = 6;
constexpr std::size_t name_max = 255;
constexpr std::size_t max_base = name_max - 1 - temp_mark.size() - random_length;
constexpr std::string_view letters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

extern "C" void interrupted(int sig) {
    if (const char* name = pending_temp.load())
        (void)::unlink(name);
    // The signal is blocked while its handler runs: raised again at its
    // default, it ends the process as soon as the handler returns.
    (void)::signal(sig, SIG_DFL);
    (void)::raise(sig);
}

// Blocks the interrupting signals for the life of the object; one that comes
// meanwhile is delivered when it ends.
class interrupts_blocked {
  public:
    interrupts_blocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : interrupting)
            sigaddset(&set, sig);
        (void)::sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~interrupts_blocked() {
        int saved_errno = errno;
        (void)::sigprocmask(SIG_SETMASK, &saved_, nullptr);
        errno = saved_errno;
    }
    interrupts_blocked(const interrupts_blocked&) = delete;
    interrupts_blocked& operator=(const interrupts_blocked&) = delete;

  private:
    sigset_t saved_{};
};

void remove_temp() {
    interrupts_blocked blocked;
    if (!temp_path.empty())
        (void)::unlink(temp_path.c_str());
    pending_temp = nullptr;
    temp_path.clear();
}

void catch_interrupts() {
    static bool caught = false;
    if (caught)
        return;
    caught = true;
    for (int sig : interrupting) {
        struct sigaction old {};
        // A signal that the caller had ignored stays ignored.
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa {};
        sa.sa_handler = interrupted;
        sigemptyset(&sa.sa_mask);
        for (int other : interrupting)
            sigaddset(&sa.sa_mask, other);
        (void)::sigaction(sig, &sa, nullptr);
    }
    set_failure_cleanup(remove_temp);
}

// The directory part of a path with its slash ("dir/"), or "" for none.
std::string dir_part(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string base_part(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dir_to_open(const std::string& path) {
    std::string dir = dir_part(path);
    return dir.empty() ? "." : dir;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// `name` with the symbolic links of its last component followed, each
// relative one from the directory that holds it: the name of the file itself.
// A loop is left as it is, and looking it up then fails.
std::string follow_links(const std::string& name) {
    std::string path = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        char link[PATH_MAX];
        ssize_t n = ::readlink(path.c_str(), link, sizeof link);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link)
            return path;
        std::string to(link, static_cast<std::size_t>(n));
        if (to.front() == '/')
            path = to;
        else
            path = dir_part(path).append(to);
    }
    return path;
}

// What `name` is, looked up as opening it would, with `path` the name of the
// file itself. A name that reaches another file than `path` does (a link in
// /proc to a deleted file) counts as `other`: where it lies is unknown.
replace_target look_up(const std::string& name, const std::string& path) {
    replace_target target;
    target.path = path;
    struct stat st, at_path;
    if (::stat(name.c_str(), &st) != 0)
        target.kind = errno == ENOENT ? target_kind::missing : target_kind::other;
    else if (!S_ISREG(st.st_mode) || ::stat(path.c_str(), &at_path) != 0 || !same_file(st, at_path))
        target.kind = target_kind::other;
    else {
        target.kind = target_kind::regular;
        target.mode = st.st_mode & 07777;
    }
    return target;
}

struct dir_lock {
    std::string path;
    int fd = -1;
    struct stat st {};
    bool locked = false;
};

dir_lock open_dir(const std::string& path) {
    dir_lock dir;
    dir.path = path;
    dir.fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd >= 0 && ::fstat(dir.fd, &dir.st) != 0) {
        (void)::close(dir.fd);
        dir.fd = -1;
    }
    return dir;
}

// Whether the directory's name still leads to the directory that is open.
bool still_there(const dir_lock& dir) {
    struct stat st;
    return dir.fd < 0 || (::stat(dir.path.c_str(), &st) == 0 && same_file(st, dir.st));
}

// Waits for the lock on each open directory, always in the order of their
// device and inode numbers, so that two runs that lock the same two never
// wait for each other. A directory stays unlocked where its file system
// cannot lock.
void lock_all(std::vector<dir_lock>& dirs) {
    std::sort(dirs.begin(), dirs.end(), [](const dir_lock& a, const dir_lock& b) {
        return a.st.st_dev != b.st.st_dev ? a.st.st_dev < b.st.st_dev : a.st.st_ino < b.st.st_ino;
    });
    for (dir_lock& dir : dirs) {
        int r = -1;
        while (dir.fd >= 0 && (r = ::flock(dir.fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        dir.locked = r == 0;
    }
}

std::string random_letters() {
    static std::uint64_t state = 0;
    if (state == 0) {
        struct timespec ts {};
        (void)::clock_gettime(CLOCK_REALTIME, &ts);
        state = static_cast<std::uint64_t>(ts.tv_nsec) ^
                (static_cast<std::uint64_t>(ts.tv_sec) << 30) ^
                (static_cast<std::uint64_t>(::getpid()) << 44);
    }
    // splitmix64
    state += 0x9E3779B97F4A7C15U;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9U;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBU;
    z ^= z >> 31;
    std::string s;
    for (std::size_t i = 0; i < random_length; ++i) {
        s += letters[z % letters.size()];
        z /= letters.size();
    }
    return s;
}

bool is_temp_name(std::string_view name, std::string_view stem) {
    if (name.size() != stem.size() + random_length || name.substr(0, stem.size()) != stem)
        return false;
    return name.substr(stem.size()).find_first_not_of(letters) == std::string_view::npos;
}

// Removes the temporary files of `stem` in `dir` that earlier runs left: with
// the lock held, no other run is making one.
void remove_leftovers(const std::string& dir, const std::string& stem) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr)
        return;
    std::vector<std::string> found;
    while (const struct dirent* e = ::readdir(d)) {
        if (is_temp_name(e->d_name, stem))
            found.emplace_back(e->d_name);
    }
    (void)::closedir(d);
    for (const std::string& name : found) {
        std::string path = dir + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            (void)::unlink(path.c_str());
    }
}

// Makes the rename durable: it reaches the disk with the directory.
bool sync_directory(const std::string& target) {
    int fd = target_dir;
    if (fd < 0)
        fd = ::open(dir_to_open(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true; // as good as it gets
    bool synced = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    if (fd != target_dir)
        (void)::close(fd);
    return synced;
}

} // namespace

replace_target lock_target(const std::string& file, const std::string& companion) {
    // Before any file is made, so that an interrupt at any later moment
    // finds the handler in place.
    catch_interrupts();

    // The lock is granted on the directories that the names led to when they
    // were opened; if meanwhile a name leads elsewhere, the lock is given
    // back and taken anew. The descriptors stay open, so the lock lasts until
    // the process ends.
    for (int tries = 0;; ++tries) {
        std::string path = follow_links(file);
        replace_target found = look_up(file, path);
        if (found.kind == target_kind::other)
            return found;
        dir_lock own = open_dir(dir_to_open(path));
        std::vector<dir_lock> dirs = {own};
        if (!companion.empty() && dir_to_open(companion) != own.path) {
            dir_lock other = open_dir(dir_to_open(companion));
            if (other.fd >= 0 && own.fd >= 0 && same_file(other.st, own.st))
                (void)::close(other.fd);
            else
                dirs.push_back(other);
        }
        lock_all(dirs);
        bool unchanged =
            follow_links(file) == path && std::all_of(dirs.begin(), dirs.end(), still_there);
        if (unchanged || tries == 100) {
            for (const dir_lock& dir : dirs) {
                if (dir.fd == own.fd) {
                    target_dir = dir.fd;
                    locked = dir.locked;
                }
            }
            // Looked at only now: an earlier run may have replaced it.
            return look_up(file, path);
        }
        for (const dir_lock& dir : dirs) {
            if (dir.fd >= 0)
                (void)::close(dir.fd);
        }
    }
}

int create_temp(const replace_target& target) {
    std::string dir = dir_part(target.path);
    std::string base = base_part(target.path);
    if (target.kind == target_kind::other || base.empty()) {
        errno = EINVAL;
        return -1;
    }
    std::string stem = "." + base.substr(0, max_base) + std::string(temp_mark);
    if (locked)
        remove_leftovers(dir, stem);

    // A new file gets what creating it would give (the umask applies); a
    // replaced one keeps its own bits, set once the file is made.
    bool is_new = target.kind == target_kind::missing;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        std::string path = dir + stem + random_letters();
        interrupts_blocked blocked;
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, is_new ? 0666 : 0600);
        if (fd >= 0) {
            temp_path = path;
            temp_target = target.path;
            pending_temp = temp_path.c_str();
        } else if (errno != EEXIST) {
            return -1;
        }
    }
    if (fd < 0)
        return -1;
    if (!is_new && ::fchmod(fd, target.mode) != 0) {
        int error = errno;
        (void)::close(fd);
        remove_temp();
        errno = error;
        return -1;
    }
    return fd;
}

bool commit_temp(int fd) {
    // The new text is on the disk before it takes the file's name.
    bool ok = ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) {
        interrupts_blocked blocked;
        ok = ::rename(temp_path.c_str(), temp_target.c_str()) == 0;
        if (ok) {
            pending_temp = nullptr;
            temp_path.clear();
        }
    }
    if (!ok) {
        remove_temp();
        return false;
    }
    return sync_directory(temp_target);
}

} // namespace dos
