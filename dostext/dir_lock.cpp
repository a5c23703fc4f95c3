#include "dir_lock.hpp"

#include "open_file.hpp"
#include "same_entry.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace dos {

namespace {

constexpr char lock_name[] = ".vorunda-dorvik.lock";

// The wait for the lock: said after a second, given up after a minute.
constexpr long long nanoseconds = 1'000'000'000;
constexpr long long tell_after = 1 * nanoseconds;
constexpr long long give_up_after = 60 * nanoseconds;
constexpr long long first_pause = 1'000'000;
constexpr long long longest_pause = 25'000'000;

// How many times the lock file may be found replaced or removed before the
// run stops trying: a program that keeps renaming files over it, or
// removing it, would otherwise keep the run going round.
constexpr int most_swaps = 16;

constexpr std::string_view swapped = "replaced or removed by another program again and again";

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

// The lock file of a directory, open, or why there is none: `why` empty when
// the directory refuses new files, so that no run can replace a file in it
// and nothing needs to be said; `gone` when another program removed the
// file between the calls that would open or make it.
struct lock_file {
    int fd = -1;
    std::string why;
    bool gone = false;
};

lock_file open_lock_file(int dir) {
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(dir, lock_name, flags);
    // Opened without O_CREAT first: in a sticky directory that would be
    // refused on another user's file.
    if (fd < 0 && errno == ENOENT) {
        fd = ::openat(dir, lock_name, flags | O_CREAT | O_EXCL, 0644);
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
            return {};
        if (fd < 0 && errno == EEXIST) {
            fd = ::openat(dir, lock_name, flags);
            if (fd < 0 && errno == ENOENT)
                return {-1, "", true};
        }
    }
    if (fd < 0) {
        // A link (ELOOP), a socket (ENXIO), or a file the run may not open.
        int error = errno;
        struct stat st;
        if (::fstatat(dir, lock_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
            return {-1, std::string(not_regular_reason)};
        return {-1, std::strerror(error)};
    }
    struct stat st;
    std::string why;
    if (::fstat(fd, &st) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = not_regular_reason;
    if (why.empty())
        return {fd, ""};
    (void)::close(fd);
    return {-1, why};
}

// Whether the lock file open on `fd` is still the file at the lock's name in
// `dir`: 1 yes, 0 no (replaced or removed), -1 a look failed (errno set).
int still_at_name(int dir, int fd) {
    struct stat held, now;
    if (::fstat(fd, &held) != 0)
        return -1;
    if (::fstatat(dir, lock_name, &now, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -1;
    return same_file(held, now) ? 1 : 0;
}

} // namespace

std::string lock_file_of(const std::string& dir) {
    if (dir.empty() || dir == ".")
        return lock_name;
    return dir + (dir.back() == '/' ? "" : "/") + lock_name;
}

dir_lock::dir_lock(console& console, std::string name)
    : console_(console), name_(std::move(name)) {}

dir_lock::~dir_lock() {
    unlock();
}

bool dir_lock::lock(std::vector<dir> dirs) {
    auto before = [](const dir& a, const dir& b) {
        return a.st.st_dev != b.st.st_dev ? a.st.st_dev < b.st.st_dev : a.st.st_ino < b.st.st_ino;
    };
    std::sort(dirs.begin(), dirs.end(), before);
    // One directory named twice is locked once: a second lock on it would
    // wait for the first.
    dirs.erase(std::unique(dirs.begin(), dirs.end(),
                           [](const dir& a, const dir& b) { return same_file(a.st, b.st); }),
               dirs.end());
    for (const dir& d : dirs) {
        dirs_.push_back(d.st);
        if (lock_one(d) == outcome::busy) {
            unlock();
            return false;
        }
    }
    return true;
}

// Whether the minute of waiting is over; says once that the run waits.
bool dir_lock::wait_over() {
    long long now = monotonic_now();
    if (wait_start_ < 0)
        wait_start_ = now;
    long long waited = now - wait_start_;
    if (!told_wait_ && waited > tell_after) {
        console_.warn("waiting for another run on " + name_);
        told_wait_ = true;
    }
    return waited >= give_up_after;
}

dir_lock::outcome dir_lock::lock_one(const dir& d) {
    for (int swaps = 0;; ++swaps) {
        if (swaps == most_swaps) {
            go_unlocked(d, std::string(swapped));
            return outcome::unlocked;
        }
        lock_file f = open_lock_file(d.fd);
        if (f.gone)
            continue;
        if (f.fd < 0) {
            if (!f.why.empty())
                go_unlocked(d, f.why);
            return outcome::unlocked;
        }
        // Granted or waited for, the lock is only good on the file that is at
        // the name: on any other one it orders nothing.
        int at_name = 1;
        for (long long pause = first_pause;;) {
            if (::flock(f.fd, LOCK_EX | LOCK_NB) == 0) {
                at_name = still_at_name(d.fd, f.fd);
                if (at_name == 1) {
                    fds_.push_back(f.fd);
                    return outcome::held;
                }
                break;
            }
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK) { // a file system that cannot lock
                int error = errno;
                (void)::close(f.fd);
                go_unlocked(d, std::strerror(error));
                return outcome::unlocked;
            }
            at_name = still_at_name(d.fd, f.fd);
            if (at_name != 1)
                break;
            if (wait_over()) {
                (void)::close(f.fd);
                return outcome::busy;
            }
            long long left = give_up_after - (monotonic_now() - wait_start_);
            pause_for(std::clamp(left, 0LL, pause));
            pause = std::min(pause * 2, longest_pause);
        }
        int error = errno;
        (void)::close(f.fd);
        if (at_name < 0) {
            go_unlocked(d, std::strerror(error));
            return outcome::unlocked;
        }
    }
}

void dir_lock::go_unlocked(const dir& d, const std::string& why) {
    if (holds(told_, d.st))
        return;
    told_.push_back(d.st);
    console_.warn(lock_file_of(d.name) + ": " + why + "; the run goes on without the lock");
}

void dir_lock::unlock() {
    for (int fd : fds_)
        (void)::close(fd);
    fds_.clear();
    dirs_.clear();
}

bool dir_lock::holds_exactly(const std::vector<struct stat>& dirs) const {
    return dirs.size() == dirs_.size() &&
           std::all_of(dirs.begin(), dirs.end(),
                       [&](const struct stat& d) { return holds(dirs_, d); });
}

} // namespace dos
