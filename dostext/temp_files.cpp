#include "temp_files.hpp"

#include "same_entry.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace dos {

namespace {

using table = std::array<temp_files::entry, temp_files::slots>;

constexpr std::array<int, 4> interrupting = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The temporary files of the run as the signal handler sees them: the live
// temp_files' own table, changed only with the interrupting signals blocked.
// A static, as a signal handler can reach nothing else.
std::atomic<table*> live_table{nullptr};
static_assert(std::atomic<table*>::is_always_lock_free, "used in a signal handler");

constexpr std::string_view new_mark = ".new-";
constexpr std::string_view backup_mark = ".bak-";
static_assert(new_mark.size() == backup_mark.size());
constexpr std::size_t random_length = 6;
constexpr std::size_t max_base = NAME_MAX - 1 - new_mark.size() - random_length;
constexpr std::string_view letters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int fixed_names = 8;
constexpr int name_tries = 100;

extern "C" void interrupted(int sig) {
    // In the table's order: a backup on its way before its claim.
    if (const table* t = live_table.load()) {
        for (const temp_files::entry& e : *t) {
            if (e.dir >= 0)
                (void)::unlinkat(e.dir, e.name, 0);
        }
    }
    // The signal is blocked while its handler runs: raised again at its
    // default, it ends the process as soon as the handler returns.
    (void)::signal(sig, SIG_DFL);
    (void)::raise(sig);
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

std::string stem(const std::string& base, std::string_view mark) {
    std::string s = ".";
    s.append(base, 0, max_base);
    s.append(mark);
    return s;
}

bool is_temp_name(std::string_view name, std::string_view stem) {
    if (name.size() != stem.size() + random_length || name.substr(0, stem.size()) != stem)
        return false;
    return name.substr(stem.size()).find_first_not_of(letters) == std::string_view::npos;
}

// Whether a leftover may be the run's to remove: a regular file of the run's
// user, or of `kin`, the owner that the run gives its own new file (a run of
// root keeps the owner of the file it replaces, and a run killed after that
// leaves files of that owner).
bool owned(const struct stat& st, uid_t kin) {
    return S_ISREG(st.st_mode) &&
           (st.st_uid == ::geteuid() || (kin != static_cast<uid_t>(-1) && st.st_uid == kin));
}

// Removes the backup's temporary file `name` in `dir`, whose claim the run
// holds: no live run made it. A second name of a file may go whoever owns
// it; its text stays under the other names.
bool remove_backup_leftover(int dir, const std::string& name, uid_t kin) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (!owned(st, kin) && st.st_nlink < 2)
        return false;
    return ::unlinkat(dir, name.c_str(), 0) == 0;
}

// Whether the backup's temporary name `name` in `dir`, whose claim the run
// holds, is free: nothing there, or a leftover that it removes.
bool backup_name_free(int dir, const std::string& name, uid_t kin) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    return remove_backup_leftover(dir, name, kin);
}

// Removes the ".BASE.new-S" file `name` in `dir` that a killed run left, and
// its backup's ".BASE.bak-S" first: only when the run can take its lock, so
// that no live run holds it, and only while the name still holds the file
// locked.
bool remove_leftover(int dir, const std::string& base, const std::string& name, uid_t kin) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !owned(st, kin))
        return false;
    // Opened only to be locked; a file that its run made write-only is
    // opened for writing (nothing is written).
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(dir, name.c_str(), O_RDONLY | flags);
    if (fd < 0 && errno == EACCES)
        fd = ::openat(dir, name.c_str(), O_WRONLY | flags);
    if (fd < 0)
        return false;
    bool gone = false;
    struct stat held, now;
    auto at_name = [&] {
        return ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, held);
    };
    if (::fstat(fd, &held) == 0 && same_file(held, st) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        at_name()) {
        (void)remove_backup_leftover(
            dir, backup_stem(base) + name.substr(name.size() - random_length), kin);
        gone = at_name() && ::unlinkat(dir, name.c_str(), 0) == 0;
    }
    (void)::close(fd);
    return gone;
}

// Removes what killed runs left under the names of `base` in `dir`. A
// directory that cannot be read is looked at under the names that every run
// tries first.
void remove_leftovers(int dir, const std::string& base, uid_t kin) {
    const std::string s = new_stem(base);
    std::vector<std::string> names;
    if (!read_names(dir, names)) {
        for (int k = 0; k < fixed_names; ++k)
            names.push_back(s + letters_of(static_cast<std::uint64_t>(k)));
    }
    for (const std::string& name : names) {
        if (is_temp_name(name, s))
            (void)remove_leftover(dir, base, name, kin);
    }
}

// Claims the file just made as `name` in `dir`, open on `fd`: its lock, and
// the name checked to hold it still (a run that removes leftovers may have
// taken it for one before the lock). 1: claimed, `st` the file; 0: lost to
// such a run; -1: a call failed (errno set). A file system that cannot lock
// leaves the file unclaimed; no run can then take a lock to remove it.
int claim_made(int dir, const std::string& name, int fd, struct stat& st) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    struct stat now;
    if (::fstat(fd, &st) != 0)
        return -1;
    if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -1;
    return same_file(now, st) ? 1 : 0;
}

} // namespace

interrupts_blocked::interrupts_blocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : interrupting)
        sigaddset(&set, sig);
    (void)::sigprocmask(SIG_BLOCK, &set, &saved_);
}

interrupts_blocked::~interrupts_blocked() {
    int saved_errno = errno;
    (void)::sigprocmask(SIG_SETMASK, &saved_, nullptr);
    errno = saved_errno;
}

void catch_interrupts() {
    for (int sig : interrupting) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa {};
        sa.sa_handler = interrupted;
        sigemptyset(&sa.sa_mask);
        for (int other : interrupting)
            sigaddset(&sa.sa_mask, other);
        (void)::sigaction(sig, &sa, nullptr);
    }
}

std::string new_stem(const std::string& base) {
    return stem(base, new_mark);
}

std::string backup_stem(const std::string& base) {
    return stem(base, backup_mark);
}

bool link_unsupported(int e) {
    // EOPNOTSUPP is also ENOTSUP here.
    return e == EPERM || e == EOPNOTSUPP || e == EMLINK || e == EXDEV || e == ENOSYS;
}

temp_files::temp_files() {
    live_table = &table_;
}

temp_files::~temp_files() {
    remove_all();
    table* self = &table_;
    live_table.compare_exchange_strong(self, nullptr);
}

void temp_files::enter(slot s, int dir, const std::string& name) {
    entry& e = table_[s];
    std::size_t n = std::min(name.size(), sizeof e.name - 1);
    name.copy(e.name, n);
    e.name[n] = 0;
    e.dir = dir;
}

void temp_files::forget(slot s) {
    table_[s].dir = -1;
    if (held_[s].claim >= 0)
        (void)::close(held_[s].claim);
    held_[s] = held{};
}

void temp_files::remove_leftovers_of(int dir, const std::string& base, uid_t kin) {
    remove_leftovers(dir, base, kin);
}

int temp_files::make_claimed(slot s, int dir, const std::string& base, mode_t mode, uid_t kin,
                             bool for_backup) {
    remove_leftovers(dir, base, kin);
    const std::string stem = new_stem(base);
    bool retried = false;
    for (int k = 0; k < name_tries; ++k) {
        bool fixed = k < fixed_names;
        std::string name =
            stem + (fixed ? letters_of(static_cast<std::uint64_t>(k)) : random_letters(random_));
        int fd, claimed = 0, error = 0;
        struct stat st {};
        {
            interrupts_blocked blocked;
            fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          mode);
            error = errno;
            if (fd >= 0) {
                claimed = claim_made(dir, name, fd, st);
                error = errno;
                if (claimed == 1) {
                    enter(s, dir, name);
                    held_[s] = {fd, st};
                }
            }
        }
        // Another user's file under the backup's name with these letters
        // would stop the backup: other letters are drawn.
        if (fd >= 0 && claimed == 1 && for_backup &&
            !backup_name_free(dir, backup_stem(base) + name.substr(stem.size()), kin)) {
            remove(s);
            continue;
        }
        if (fd >= 0 && claimed == 1) {
            int writer = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (writer < 0) {
                error = errno;
                remove(s);
                errno = error;
            }
            return writer;
        }
        if (fd >= 0) {
            // Lost, or not known to be the run's: left to the runs that
            // remove leftovers, as a file of a killed run would be.
            (void)::close(fd);
            if (claimed < 0) {
                errno = error;
                return -1;
            }
            continue;
        }
        if (error != EEXIST) {
            errno = error;
            return -1;
        }
        // Under one of the first names, what a killed run left goes, and the
        // name is tried again.
        if (fixed && !retried && remove_leftover(dir, base, name, kin)) {
            retried = true;
            --k;
            continue;
        }
        retried = false;
    }
    errno = EEXIST;
    return -1;
}

int temp_files::make_backup(slot claimed_by, const std::string& base, int from_dir, uid_t kin) {
    const entry& c = table_[claimed_by];
    const int dir = c.dir;
    const std::string claim_name = c.name;
    if (dir < 0 || claim_name.size() < random_length) {
        errno = EINVAL;
        return -1;
    }
    const std::string name =
        backup_stem(base) + claim_name.substr(claim_name.size() - random_length);
    for (bool again : {false, true}) {
        int r, error;
        {
            interrupts_blocked blocked;
            r = from_dir >= 0
                    ? ::linkat(from_dir, base.c_str(), dir, name.c_str(), 0)
                    : ::openat(dir, name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            error = errno;
            if (r >= 0)
                enter(backup, dir, name);
        }
        if (r >= 0) {
            bool looked = from_dir >= 0 ? ::fstatat(dir, name.c_str(), &held_[backup].st,
                                                    AT_SYMLINK_NOFOLLOW) == 0
                                        : ::fstat(r, &held_[backup].st) == 0;
            if (looked)
                return r;
            error = errno;
            if (from_dir < 0)
                (void)::close(r);
            remove(backup);
            errno = error;
            return -1;
        }
        // A file under the claim's letters: no live run made it, since it
        // would hold the claim; one that held it before left it.
        if (error != EEXIST || again || !remove_backup_leftover(dir, name, kin)) {
            errno = error;
            return -1;
        }
    }
    return -1;
}

temp_files::renamed temp_files::rename_to(slot s, const std::string& to) {
    interrupts_blocked blocked;
    entry& e = table_[s];
    struct stat now;
    if (::fstatat(e.dir, e.name, &now, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return renamed::failed;
        forget(s);
        return renamed::changed;
    }
    // Another file under the name is not the run's to rename, nor to remove.
    if (!same_file(now, held_[s].st)) {
        forget(s);
        return renamed::changed;
    }
    if (::renameat(e.dir, e.name, e.dir, to.c_str()) != 0)
        return renamed::failed;
    // Where `to` was already a name of the same file (a backup that another
    // run made of the same list a moment before), rename(2) does nothing and
    // succeeds: the temporary name is then removed here.
    if (::fstatat(e.dir, e.name, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, held_[s].st))
        (void)::unlinkat(e.dir, e.name, 0);
    forget(s);
    return renamed::done;
}

void temp_files::remove(slot s) {
    int saved_errno = errno;
    interrupts_blocked blocked;
    entry& e = table_[s];
    if (e.dir >= 0) {
        // The backup's name is the run's while it holds the claim: no other
        // run makes a file under it. Another name is looked at first.
        struct stat now;
        if (s == backup || (::fstatat(e.dir, e.name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                            same_file(now, held_[s].st)))
            (void)::unlinkat(e.dir, e.name, 0);
    }
    forget(s);
    errno = saved_errno;
}

void temp_files::remove_all() {
    for (std::size_t s = 0; s < slots; ++s)
        remove(static_cast<slot>(s));
}

} // namespace dos
