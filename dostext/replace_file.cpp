#include "replace_file.hpp"

#include "console.hpp"
#include "run_end.hpp"
#include "text_stream.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace dos {

namespace {

using temp_table = std::array<replacement::temp_file, 2>;
constexpr std::size_t backup_slot = 0;
constexpr std::size_t new_file_slot = 1;

constexpr std::array<int, 4> interrupting = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The temporary files of the run as the signal handler sees them: the
// replacement's own table, changed only with the interrupting signals
// blocked, so that no signal comes between a file's creation (or rename) and
// the table's change.
std::atomic<temp_table*> live_temps{nullptr};
static_assert(std::atomic<temp_table*>::is_always_lock_free, "used in a signal handler");

constexpr char lock_name[] = ".vorunda-dorvik.lock";

// A temporary file name is "." NAME ".new-" and six letters or digits; NAME
// is cut short so that the whole stays within the longest file name.
constexpr std::string_view temp_mark = ".new-";
constexpr std::size_t random_length = 6;
constexpr std::size_t max_base = NAME_MAX - 1 - temp_mark.size() - random_length;
constexpr std::string_view letters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// With the lock held, the first names tried are always the same ones, so
// that the next run finds what a killed one left even where the directory
// cannot be read; without it, every name is drawn at random.
constexpr int fixed_names = 8;
constexpr int name_tries = 100;

// As many symbolic links as the system itself follows in one name.
constexpr int max_links = 40;

// The wait for the lock: said after a second, given up after a minute.
constexpr long long nanoseconds = 1'000'000'000;
constexpr long long tell_after = 1 * nanoseconds;
constexpr long long give_up_after = 60 * nanoseconds;
constexpr long long first_pause = 1'000'000;
constexpr long long longest_pause = 25'000'000;

extern "C" void interrupted(int sig) {
    if (const temp_table* temps = live_temps.load()) {
        for (const replacement::temp_file& t : *temps) {
            if (t.dir >= 0)
                (void)::unlinkat(t.dir, t.name, 0);
        }
    }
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

// Removes every temporary file of the run: a run that fails leaves none.
void remove_live_temps() {
    interrupts_blocked blocked;
    if (temp_table* temps = live_temps.load()) {
        for (replacement::temp_file& t : *temps) {
            if (t.dir >= 0)
                (void)::unlinkat(t.dir, t.name, 0);
            t.dir = -1;
        }
    }
}

// Catches the interrupting signals (again, for a second replacement: the
// handler is the same).
void catch_interrupts() {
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
    set_failure_cleanup(remove_live_temps);
}

// A path as the directory that holds its last component and that component:
// "a/b/c" is "a/b" and "c", "c" is "." and "c", "/c" is "/" and "c". A path
// that ends with a slash names the directory itself, ".".
struct path_parts {
    std::string dir;
    std::string base;
};

path_parts split_path(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::string_view dir = ".";
    std::string_view base = path;
    if (slash != std::string_view::npos) {
        dir = path.substr(0, slash == 0 ? 1 : slash);
        base = path.substr(slash + 1);
        if (base.empty())
            base = ".";
    }
    return {std::string(dir), std::string(base)};
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool holds(const std::vector<struct stat>& files, const struct stat& file) {
    return std::any_of(files.begin(), files.end(),
                       [&](const struct stat& f) { return same_file(f, file); });
}

bool same_content_stamp(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

long long monotonic_now() {
    struct timespec ts {};
    (void)::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * nanoseconds + ts.tv_nsec;
}

void pause_for(long long ns) {
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(ns / nanoseconds);
    ts.tv_nsec = static_cast<long>(ns % nanoseconds);
    (void)::nanosleep(&ts, nullptr);
}

bool in_group(gid_t gid) {
    if (::getegid() == gid)
        return true;
    int n = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(n > 0 ? static_cast<std::size_t>(n) : 0);
    n = groups.empty() ? 0 : ::getgroups(n, groups.data());
    return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

// The target of the symbolic link `base` in `dir`; false with errno set.
bool read_link(int dir, const std::string& base, std::string& to) {
    std::vector<char> buf(PATH_MAX);
    ssize_t n = ::readlinkat(dir, base.c_str(), buf.data(), buf.size());
    if (n < 0)
        return false;
    if (static_cast<std::size_t>(n) >= buf.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    to.assign(buf.data(), static_cast<std::size_t>(n));
    return true;
}

// Where a name leads: the directory that holds the entry at its end, and the
// entry.
struct place {
    int dir = -1; // open to look up and change names in, not to read
    struct stat dir_st {};
    std::string base;
    bool found = false; // the entry is there and is not a link
    struct stat st {};  // the entry
    bool stranger = false;
    int error = 0; // of the lookup that failed, when !found
};

// Follows `name` through the symbolic links at its end, one at a time,
// each relative one from the directory that holds it. A link is followed
// only when it belongs to the run's user or to the owner of the file at the
// end of the links (the rule that Linux applies in sticky directories,
// here in every directory): a link that another user planted would make the
// run replace a file of a third one. A link that leads to no file is
// followed only when it is the run's user's own.
place resolve(const std::string& name) {
    place p;
    path_parts parts = split_path(name);
    p.base = parts.base;
    p.dir = ::open(parts.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (p.dir < 0)
        p.error = errno;
    std::vector<uid_t> owners;
    for (int hops = 0; p.dir >= 0; ++hops) {
        if (::fstatat(p.dir, p.base.c_str(), &p.st, AT_SYMLINK_NOFOLLOW) != 0) {
            p.error = errno;
            break;
        }
        if (!S_ISLNK(p.st.st_mode)) {
            p.found = true;
            break;
        }
        std::string to;
        if (hops == max_links) {
            p.error = ELOOP;
            break;
        }
        if (!read_link(p.dir, p.base, to)) {
            p.error = errno;
            break;
        }
        owners.push_back(p.st.st_uid);
        path_parts next = split_path(to);
        int dir = ::openat(!to.empty() && to.front() == '/' ? AT_FDCWD : p.dir, next.dir.c_str(),
                           O_PATH | O_DIRECTORY | O_CLOEXEC);
        p.error = errno;
        (void)::close(p.dir);
        p.dir = dir;
        p.base = next.base;
    }
    if (p.dir >= 0 && ::fstat(p.dir, &p.dir_st) != 0) {
        p.error = errno;
        p.found = false;
    }
    uid_t me = ::geteuid();
    for (uid_t owner : owners) {
        if (owner != me && !(p.found && owner == p.st.st_uid))
            p.stranger = true;
    }
    return p;
}

// Opens the lock file of the directory `dir`, making it when there is none:
// -1 when it cannot be had, or when what is there is not a regular file.
int open_lock_file(int dir) {
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(dir, lock_name, flags);
    // Opened without O_CREAT first: in a sticky directory that would be
    // refused on another user's file.
    if (fd < 0 && errno == ENOENT) {
        fd = ::openat(dir, lock_name, flags | O_CREAT | O_EXCL, 0644);
        if (fd < 0 && errno == EEXIST)
            fd = ::openat(dir, lock_name, flags);
    }
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        (void)::close(fd);
        fd = -1;
    }
    return fd;
}

std::string letters_of(std::uint64_t z) {
    // splitmix64
    z += 0x9E3779B97F4A7C15U;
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

// Six letters and digits that the run has not drawn before: `state` is
// seeded from the clock and the process the first time.
std::string random_letters(std::uint64_t& state) {
    if (state == 0) {
        struct timespec ts {};
        (void)::clock_gettime(CLOCK_REALTIME, &ts);
        state = static_cast<std::uint64_t>(ts.tv_nsec) ^
                (static_cast<std::uint64_t>(ts.tv_sec) << 30) ^
                (static_cast<std::uint64_t>(::getpid()) << 44);
    }
    state += 0x9E3779B97F4A7C15U;
    return letters_of(state);
}

std::string temp_stem(const std::string& base) {
    std::string stem = ".";
    stem.append(base, 0, max_base);
    stem.append(temp_mark);
    return stem;
}

bool is_temp_name(std::string_view name, std::string_view stem) {
    if (name.size() != stem.size() + random_length || name.substr(0, stem.size()) != stem)
        return false;
    return name.substr(stem.size()).find_first_not_of(letters) == std::string_view::npos;
}

// Removes `name` in `dir` when it is a regular file of the run's user: only
// such a file can be one that a run of that user left.
bool remove_if_own(int dir, const char* name) {
    struct stat st;
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           st.st_uid == ::geteuid() && ::unlinkat(dir, name, 0) == 0;
}

// The names of the entries of `dir`; false when it cannot be read.
bool read_names(int dir, std::vector<std::string>& names) {
    int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (d == nullptr) {
        if (fd >= 0)
            (void)::close(fd);
        return false;
    }
    while (const struct dirent* e = ::readdir(d))
        names.emplace_back(e->d_name);
    (void)::closedir(d);
    return true;
}

// Removes the temporary files of `stem` in `dir` that earlier runs left;
// with the lock held, no other run is making one. A directory that cannot be
// read is looked at only under the names that the runs try first.
void remove_leftovers(int dir, const std::string& stem) {
    std::vector<std::string> names;
    if (!read_names(dir, names))
        return;
    for (const std::string& name : names) {
        if (is_temp_name(name, stem))
            (void)remove_if_own(dir, name.c_str());
    }
}

// The name in /proc of what the descriptor `fd` is open on.
std::string proc_name(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Copies the extended attributes of `from`, its ACL among them, to `to`, as
// far as the run may set them; an attribute that cannot be copied is left
// out. `looking`: `from` is open only to look at the file, and its
// attributes are reached through its name in /proc.
void copy_attributes(int from, bool looking, int to) {
    const std::string path = proc_name(from);
    auto list = [&](char* names, std::size_t size) {
        return looking ? ::listxattr(path.c_str(), names, size) : ::flistxattr(from, names, size);
    };
    auto get = [&](const char* name, void* value, std::size_t size) {
        return looking ? ::getxattr(path.c_str(), name, value, size)
                       : ::fgetxattr(from, name, value, size);
    };
    ssize_t size = list(nullptr, 0);
    if (size <= 0)
        return;
    std::vector<char> names(static_cast<std::size_t>(size));
    size = list(names.data(), names.size());
    for (ssize_t at = 0; at < size;) {
        const char* name = names.data() + at;
        at += static_cast<ssize_t>(std::char_traits<char>::length(name)) + 1;
        ssize_t n = get(name, nullptr, 0);
        if (n < 0)
            continue;
        std::vector<char> value(static_cast<std::size_t>(n));
        n = get(name, value.data(), value.size());
        if (n >= 0)
            (void)::fsetxattr(to, name, value.data(), static_cast<std::size_t>(n), 0);
    }
}

// Whether two names in one directory could be one entry on a file system
// that ignores case: they differ only in the case of ASCII letters, or in
// bytes that are not ASCII (which such a file system may fold too).
bool could_be_one_entry(std::string_view a, std::string_view b) {
    while (!a.empty() && !b.empty() && a.front() == b.front()) {
        a.remove_prefix(1);
        b.remove_prefix(1);
    }
    while (!a.empty() && !b.empty() && a.back() == b.back()) {
        a.remove_suffix(1);
        b.remove_suffix(1);
    }
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    auto not_ascii = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
    if (std::any_of(a.begin(), a.end(), not_ascii) || std::any_of(b.begin(), b.end(), not_ascii))
        return true;
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// Whether `name` is an entry of the directory `dir`, spelt exactly so.
bool listed(int dir, const std::string& name) {
    std::vector<std::string> names;
    return read_names(dir, names) && std::find(names.begin(), names.end(), name) != names.end();
}

// Whether the names `a` in `a_dir` and `b` in `b_dir`, which reach one file,
// are two directory entries (hard links) rather than one entry that a file
// system that ignores case finds under two spellings. One entry is one name
// in the system's table of names, which /proc shows for each descriptor;
// where that cannot be asked, the directory is read. False when neither can
// tell.
bool separate_entries(int a_dir, const std::string& a, int b_dir, const std::string& b) {
    auto entry_of = [](int dir, const std::string& name) {
        std::string path;
        int fd = ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return path;
        std::vector<char> buf(PATH_MAX + 1);
        ssize_t n = ::readlink(proc_name(fd).c_str(), buf.data(), buf.size());
        if (n > 0 && static_cast<std::size_t>(n) < buf.size())
            path.assign(buf.data(), static_cast<std::size_t>(n));
        (void)::close(fd);
        return path;
    };
    std::string path_a = entry_of(a_dir, a), path_b = entry_of(b_dir, b);
    if (!path_a.empty() && !path_b.empty())
        return path_a != path_b;
    return listed(a_dir, a) && listed(b_dir, b);
}

// Errors of linkat() that mean the file system cannot hard-link this file,
// where a copy will do.
bool link_unsupported(int e) {
    // EOPNOTSUPP is also ENOTSUP here.
    return e == EPERM || e == EOPNOTSUPP || e == EMLINK || e == EXDEV || e == ENOSYS;
}

} // namespace

replacement::replacement(std::string name, std::string backup)
    : name_(std::move(name)), backup_(std::move(backup)) {
    live_temps = &temps_;
}

replacement::~replacement() {
    if (live_temps.load() == &temps_) {
        remove_live_temps();
        live_temps = nullptr;
    }
    for (int fd : {temp_fd_, file_fd_, dir_fd_, backup_dir_fd_}) {
        if (fd >= 0)
            (void)::close(fd);
    }
    unlock();
}

replace_fault replacement::fail(replace_fault fault, int error) {
    fault_ = fault;
    error_ = error;
    return fault;
}

void replacement::report_fault(std::string_view name) const {
    std::string_view found;
    switch (fault_) {
    case replace_fault::none:
        return;
    case replace_fault::busy:
        found = "another run has held the lock for 60 seconds";
        break;
    case replace_fault::not_followed:
        found = "a symbolic link of another user, not followed";
        break;
    case replace_fault::same_file:
        found = "leads to the file it would be the backup of";
        break;
    case replace_fault::changed:
        found = "changed by another program while the run worked on it";
        break;
    case replace_fault::written:
        found = "written to by another program while the run read it";
        break;
    case replace_fault::unreadable:
    case replace_fault::failed:
        if (error_ != 0)
            report_reason(name, error_);
        return;
    }
    report(std::string(name) + ": " + std::string(found));
}

// ------------------------------------------------ 1. the target and the lock

replace_fault replacement::open_target(bool for_reading) {
    // Before any file is made, so that an interrupt at any later moment
    // finds the handler in place.
    catch_interrupts();
    reading_ = for_reading;
    if (!backup_.empty()) {
        path_parts parts = split_path(backup_);
        backup_base_ = parts.base;
        backup_dir_fd_ = ::open(parts.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (backup_dir_fd_ < 0 || ::fstat(backup_dir_fd_, &backup_dir_st_) != 0)
            backup_dir_error_ = errno;
    }

    // The lock is granted on the directories that the name led to; once it
    // is, the name is followed again, and if it now leads elsewhere, the lock
    // is given back and taken anew, within the same minute.
    for (;;) {
        place p = resolve(name_);
        if (dir_fd_ >= 0)
            (void)::close(dir_fd_);
        dir_fd_ = p.dir;
        dir_st_ = p.dir_st;
        base_ = p.base;
        file_st_ = p.st;
        if (p.stranger)
            return fail(replace_fault::not_followed, 0);
        if (p.found)
            kind_ = S_ISREG(p.st.st_mode) ? target_kind::regular : target_kind::other;
        else if (p.error == ENOENT)
            kind_ = target_kind::missing;
        else if (p.error == ELOOP)
            kind_ = target_kind::other;
        else
            return fail(replace_fault::failed, p.error);
        error_ = p.error;
        // A device, a FIFO or a directory is not replaced, and is not locked.
        if (kind_ == target_kind::other)
            return replace_fault::none;

        std::vector<struct stat> dirs;
        if (dir_fd_ >= 0)
            dirs.push_back(dir_st_);
        if (backup_dir_fd_ >= 0 && !holds(dirs, backup_dir_st_))
            dirs.push_back(backup_dir_st_);
        bool held = dirs.size() == locked_dirs_.size() &&
                    std::all_of(dirs.begin(), dirs.end(),
                                [&](const struct stat& d) { return holds(locked_dirs_, d); });
        if (held)
            break;
        unlock();
        if (replace_fault fault = lock(dirs); fault != replace_fault::none)
            return fault;
    }
    if (kind_ == target_kind::missing)
        return replace_fault::none;

    // The one descriptor of the file, opened through the directory with no
    // link followed, and checked to be the file that was looked at.
    int flags = (reading_ ? O_RDONLY : O_PATH) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    file_fd_ = ::openat(dir_fd_, base_.c_str(), flags);
    if (file_fd_ < 0) {
        if (errno == ELOOP || errno == ENOENT)
            return fail(replace_fault::changed, errno);
        return fail(reading_ ? replace_fault::unreadable : replace_fault::failed, errno);
    }
    struct stat st;
    if (::fstat(file_fd_, &st) != 0)
        return fail(replace_fault::failed, errno);
    if (!same_file(st, file_st_) || !S_ISREG(st.st_mode))
        return fail(replace_fault::changed, 0);
    file_st_ = st;
    return replace_fault::none;
}

// Waits for the lock of each directory of `dirs`, in the order of their
// device and inode numbers, so that two runs that lock the same two never
// wait for each other. The run says so once it has waited a second, and
// gives up after a minute of waiting in all, holding no lock then. A
// directory whose lock cannot be had is not locked.
replace_fault replacement::lock(std::vector<struct stat> dirs) {
    std::sort(dirs.begin(), dirs.end(), [](const struct stat& a, const struct stat& b) {
        return a.st_dev != b.st_dev ? a.st_dev < b.st_dev : a.st_ino < b.st_ino;
    });
    locked_ = true;
    for (const struct stat& dir : dirs) {
        locked_dirs_.push_back(dir);
        int dir_fd = same_file(dir, dir_st_) && dir_fd_ >= 0 ? dir_fd_ : backup_dir_fd_;
        int fd = open_lock_file(dir_fd);
        if (fd < 0) {
            locked_ = false;
            continue;
        }
        lock_fds_.push_back(fd);
        for (long long pause = first_pause;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                break;
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK) { // a file system that cannot lock
                locked_ = false;
                break;
            }
            long long now = monotonic_now();
            if (wait_start_ < 0)
                wait_start_ = now;
            long long waited = now - wait_start_;
            if (!told_ && waited > tell_after) {
                report("waiting for another run on " + name_);
                told_ = true;
            }
            if (waited >= give_up_after) {
                unlock();
                return fail(replace_fault::busy, EWOULDBLOCK);
            }
            pause_for(std::min(pause, give_up_after - waited));
            pause = std::min(pause * 2, longest_pause);
        }
    }
    return replace_fault::none;
}

void replacement::unlock() {
    for (int fd : lock_fds_)
        (void)::close(fd);
    lock_fds_.clear();
    locked_dirs_.clear();
    locked_ = false;
}

bool replacement::close_text() {
    int fd = file_fd_;
    file_fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
}

bool replacement::is_target(const std::string& other) const {
    struct stat st;
    return kind_ == target_kind::regular && ::stat(other.c_str(), &st) == 0 &&
           same_file(st, file_st_);
}

bool replacement::may_write() const {
    return dir_fd_ >= 0 && ::faccessat(dir_fd_, base_.c_str(), W_OK, AT_EACCESS) == 0;
}

// -------------------------------------------------------------- 2. backup

replace_fault replacement::make_backup() {
    if (backup_dir_fd_ < 0)
        return fail(replace_fault::failed, backup_dir_error_);
    struct stat old;
    if (::fstatat(backup_dir_fd_, backup_base_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (names_the_target(old))
            return fail(replace_fault::same_file, 0);
        // A second name of the file already, as a failed run leaves it: it
        // holds the text a new backup would.
        if (same_file(old, file_st_)) {
            backup_st_ = old;
            return replace_fault::none;
        }
    } else if (errno != ENOENT) {
        return fail(replace_fault::failed, errno);
    }

    // The backup is a second name of the file, so the file's own name keeps
    // the whole text until the new file replaces it; it is made under a
    // temporary name and checked to be the file before it takes its own.
    const std::string stem = temp_stem(backup_base_);
    temp_file& temp = temps_[backup_slot];
    if (make_temp(backup_slot, backup_dir_fd_, stem, true, 0) == 0) {
        struct stat made;
        if (::fstatat(backup_dir_fd_, temp.name, &made, AT_SYMLINK_NOFOLLOW) != 0 ||
            !same_file(made, file_st_)) {
            remove_temp(backup_slot);
            return fail(replace_fault::changed, 0);
        }
        backup_st_ = file_st_;
    } else if (link_unsupported(errno)) {
        // A copy, through the descriptor, written whole before it is named.
        int fd = make_temp(backup_slot, backup_dir_fd_, stem, false, 0600);
        if (fd < 0)
            return fail(replace_fault::failed, errno);
        bool ok = ::fchmod(fd, file_st_.st_mode & 07777 & ~(S_ISUID | S_ISGID)) == 0 &&
                  copy_into(fd) && keep_owner(fd, file_st_) && ::fsync(fd) == 0 &&
                  ::fstat(fd, &backup_st_) == 0;
        int error = ok ? 0 : errno;
        if (::close(fd) != 0 && error == 0)
            error = errno;
        if (error != 0) {
            remove_temp(backup_slot);
            return fail(replace_fault::failed, error);
        }
    } else {
        return fail(replace_fault::failed, errno);
    }

    interrupts_blocked blocked;
    if (::renameat(backup_dir_fd_, temp.name, backup_dir_fd_, backup_base_.c_str()) != 0) {
        int error = errno;
        remove_temp(backup_slot);
        return fail(replace_fault::failed, error);
    }
    forget_temp(backup_slot);
    return replace_fault::none;
}

// Whether `backup`, the entry at the backup's name, is the target itself:
// the same name, a symbolic link to it, or its own directory entry under
// another spelling. Deleting or replacing it would take the text with it.
bool replacement::names_the_target(const struct stat& backup) const {
    bool same_dir = same_file(backup_dir_st_, dir_st_);
    if (same_dir && backup_base_ == base_)
        return true;
    if (S_ISLNK(backup.st_mode)) {
        struct stat to;
        return ::fstatat(backup_dir_fd_, backup_base_.c_str(), &to, 0) == 0 &&
               same_file(to, file_st_);
    }
    return same_file(backup, file_st_) && same_dir && could_be_one_entry(backup_base_, base_) &&
           !separate_entries(dir_fd_, base_, backup_dir_fd_, backup_base_);
}

void replacement::remove_old_backup() {
    if (backup_dir_fd_ >= 0)
        (void)::unlinkat(backup_dir_fd_, backup_base_.c_str(), 0);
}

// Copies the file's bytes, through its descriptor and without moving its
// offset, to `fd`.
bool replacement::copy_into(int fd) const {
    std::vector<unsigned char> buf(64 * 1024);
    off_t at = 0;
    for (;;) {
        ssize_t n = ::pread(file_fd_, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (int e = write_all(fd, buf.data(), static_cast<std::size_t>(n)); e != 0) {
            errno = e;
            return false;
        }
        at += n;
    }
}

// ------------------------------------------------------ 3. temporary file

replace_fault replacement::create_temp() {
    if (dir_fd_ < 0)
        return fail(replace_fault::failed, error_ != 0 ? error_ : ENOENT);
    // A new file gets what creating it would give (the umask applies); a
    // replaced one keeps its own bits, set once the file is made; the
    // set-ID bits only once its owner and group are known (commit).
    bool is_new = kind_ == target_kind::missing;
    temp_fd_ = make_temp(new_file_slot, dir_fd_, temp_stem(base_), false, is_new ? 0666 : 0600);
    if (temp_fd_ < 0)
        return fail(replace_fault::failed, errno);
    if (!is_new && ::fchmod(temp_fd_, file_st_.st_mode & 07777 & ~(S_ISUID | S_ISGID)) != 0) {
        int error = errno;
        remove_temp(new_file_slot, temp_fd_);
        return fail(replace_fault::failed, error);
    }
    return replace_fault::none;
}

// Makes a temporary file of `stem` in `dir`: a new empty file with `mode`
// (its descriptor), or with `link` a second name of the target (0). Records
// it in `slot` of the table that the signal handler removes; -1 with errno
// set when none can be made. With the lock held, what killed runs left is
// removed first.
int replacement::make_temp(std::size_t slot, int dir, const std::string& stem, bool link,
                           mode_t mode) {
    if (locked_)
        remove_leftovers(dir, stem);
    bool retried = false;
    for (int k = 0; k < name_tries; ++k) {
        bool fixed = locked_ && k < fixed_names;
        std::string name =
            stem + (fixed ? letters_of(static_cast<std::uint64_t>(k)) : random_letters(random_));
        interrupts_blocked blocked;
        int r = link ? ::linkat(dir_fd_, base_.c_str(), dir, name.c_str(), 0)
                     : ::openat(dir, name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (r >= 0) {
            temps_[slot].dir = dir;
            name.copy(temps_[slot].name, sizeof temps_[slot].name - 1);
            temps_[slot].name[std::min(name.size(), sizeof temps_[slot].name - 1)] = 0;
            return r;
        }
        if (errno != EEXIST)
            return -1;
        // Under one of the first names, a file of the run's user is what a
        // killed run left: it goes, and the name is tried again.
        if (fixed && !retried && remove_if_own(dir, name.c_str())) {
            retried = true;
            --k;
            continue;
        }
        retried = false;
    }
    errno = EEXIST;
    return -1;
}

void replacement::forget_temp(std::size_t slot) {
    interrupts_blocked blocked;
    temps_[slot].dir = -1;
}

void replacement::remove_temp(std::size_t slot) {
    interrupts_blocked blocked;
    if (temps_[slot].dir >= 0)
        (void)::unlinkat(temps_[slot].dir, temps_[slot].name, 0);
    temps_[slot].dir = -1;
}

void replacement::remove_temp(std::size_t slot, int& fd) {
    if (fd >= 0)
        (void)::close(fd);
    fd = -1;
    remove_temp(slot);
}

replace_fault replacement::open_in_place() {
    if (dir_fd_ < 0)
        return fail(replace_fault::failed, error_ != 0 ? error_ : ENOENT);
    int fd = ::openat(dir_fd_, base_.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fail(replace_fault::failed, errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int error = errno;
        (void)::close(fd);
        return fail(replace_fault::failed, error);
    }
    if (!same_file(st, file_st_)) {
        (void)::close(fd);
        return fail(replace_fault::changed, 0);
    }
    if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        int error = errno;
        (void)::close(fd);
        return fail(replace_fault::failed, error);
    }
    temp_fd_ = fd;
    in_place_ = true;
    return replace_fault::none;
}

// ---------------------------------------------------------------- 4. commit

replace_fault replacement::commit() {
    int fd = temp_fd_;
    temp_fd_ = -1;
    if (in_place_)
        return ::close(fd) == 0 ? replace_fault::none : fail(replace_fault::failed, errno);

    // The text that was read is still the file's: its name leads to it, and
    // nothing was written to it meanwhile (a program that adds a line to the
    // list while the run reads it would lose that line).
    if (kind_ == target_kind::regular && reading_) {
        struct stat entry, now;
        if (::fstatat(dir_fd_, base_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
            !same_file(entry, file_st_)) {
            remove_temp(new_file_slot, fd);
            return fail(replace_fault::changed, 0);
        }
        if (::fstat(file_fd_, &now) == 0 && !same_content_stamp(now, file_st_)) {
            remove_temp(new_file_slot, fd);
            return fail(replace_fault::written, 0);
        }
    }
    if (kind_ == target_kind::regular && !keep_owner(fd, file_st_)) {
        int error = errno;
        remove_temp(new_file_slot, fd);
        return fail(replace_fault::failed, error);
    }
    // The new text is on the disk before it takes the file's name: a crash
    // right after the rename must not find the name on a file whose text
    // has not reached the disk.
    int error = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        remove_temp(new_file_slot);
        return fail(replace_fault::failed, error);
    }
    {
        interrupts_blocked blocked;
        if (::renameat(dir_fd_, temps_[new_file_slot].name, dir_fd_, base_.c_str()) != 0) {
            error = errno;
            remove_temp(new_file_slot);
            return fail(replace_fault::failed, error);
        }
        temps_[new_file_slot].dir = -1;
    }
    // The rename reaches the disk with the directory. A directory that
    // cannot be opened for reading cannot be synced: as good as it gets.
    int dir = ::openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return replace_fault::none;
    error = ::fsync(dir) == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
    (void)::close(dir);
    return error == 0 ? replace_fault::none : fail(replace_fault::failed, error);
}

// Gives the new file `fd` the owner and the group of `from` as far as the
// run may: root keeps both, a member of the group keeps the group. The
// set-user-ID and set-group-ID bits come back only when both are kept. Then
// the extended attributes and the ACL are copied. False (errno set) only
// when the set-ID bits cannot be set.
bool replacement::keep_owner(int fd, const struct stat& from) const {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return true; // nothing to go by; the file stays the run's
    bool root = ::geteuid() == 0;
    uid_t uid = root && st.st_uid != from.st_uid ? from.st_uid : static_cast<uid_t>(-1);
    gid_t gid = st.st_gid != from.st_gid && (root || in_group(from.st_gid))
                    ? from.st_gid
                    : static_cast<gid_t>(-1);
    if ((uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) &&
        ::fchown(fd, uid, gid) == 0)
        (void)::fstat(fd, &st);
    if ((from.st_mode & (S_ISUID | S_ISGID)) != 0 && st.st_uid == from.st_uid &&
        st.st_gid == from.st_gid && ::fchmod(fd, from.st_mode & 07777) != 0)
        return false;
    copy_attributes(file_fd_, !reading_, fd);
    return true;
}

// ---------------------------------------------------------- 5. the backup

replace_fault replacement::remove_backup() {
    struct stat st;
    if (::fstatat(backup_dir_fd_, backup_base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(replace_fault::failed, errno);
    if (!same_file(st, backup_st_))
        return fail(replace_fault::changed, 0);
    if (::unlinkat(backup_dir_fd_, backup_base_.c_str(), 0) != 0)
        return fail(replace_fault::failed, errno);
    return replace_fault::none;
}

} // namespace dos
