#include "dir_lock.hpp"

#include "same_entry.hpp"

#include <algorithm>
#include <cerrno>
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

} // namespace

dir_lock::dir_lock(console& console, std::string name)
    : console_(console), name_(std::move(name)) {}

dir_lock::~dir_lock() {
    unlock();
}

bool dir_lock::lock(std::vector<dir> dirs) {
    std::sort(dirs.begin(), dirs.end(), [](const dir& a, const dir& b) {
        return a.st.st_dev != b.st.st_dev ? a.st.st_dev < b.st.st_dev : a.st.st_ino < b.st.st_ino;
    });
    complete_ = true;
    for (const dir& d : dirs) {
        dirs_.push_back(d.st);
        int fd = open_lock_file(d.fd);
        if (fd < 0) {
            complete_ = false;
            continue;
        }
        fds_.push_back(fd);
        for (long long pause = first_pause;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                break;
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK) { // a file system that cannot lock
                complete_ = false;
                break;
            }
            long long now = monotonic_now();
            if (wait_start_ < 0)
                wait_start_ = now;
            long long waited = now - wait_start_;
            if (!told_ && waited > tell_after) {
                console_.warn("waiting for another run on " + name_);
                told_ = true;
            }
            if (waited >= give_up_after) {
                unlock();
                return false;
            }
            pause_for(std::min(pause, give_up_after - waited));
            pause = std::min(pause * 2, longest_pause);
        }
    }
    return true;
}

void dir_lock::unlock() {
    for (int fd : fds_)
        (void)::close(fd);
    fds_.clear();
    dirs_.clear();
    complete_ = false;
}

bool dir_lock::holds_exactly(const std::vector<struct stat>& dirs) const {
    return dirs.size() == dirs_.size() &&
           std::all_of(dirs.begin(), dirs.end(),
                       [&](const struct stat& d) { return holds(dirs_, d); });
}

} // namespace dos
