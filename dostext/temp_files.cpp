#include "temp_files.hpp"

#include "legacy.hpp"
#include "same_entry.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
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

constexpr std::string_view temp_mark = ".new-";
constexpr std::size_t random_length = 6;
constexpr std::size_t max_base = NAME_MAX - 1 - temp_mark.size() - random_length;
constexpr std::string_view letters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int fixed_names = 8;
constexpr int name_tries = 100;

extern "C" void interrupted(int sig) {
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

// TRANSITIONAL: a run that ends through the process exit rather than by
// unwinding removes the files this way.
void remove_live_table() {
    interrupts_blocked blocked;
    if (table* t = live_table.load()) {
        for (temp_files::entry& e : *t) {
            if (e.dir >= 0)
                (void)::unlinkat(e.dir, e.name, 0);
            e.dir = -1;
        }
    }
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

// Whether `name` is a file of the run's own table: the stems of a backup and
// of a new file are the same when both names are cut short, and neither may
// take the other for a leftover.
bool held(const table& own, const std::string& name) {
    return std::any_of(own.begin(), own.end(),
                       [&](const temp_files::entry& e) { return e.dir >= 0 && name == e.name; });
}

// Removes the temporary files of `stem` in `dir` that earlier runs left;
// with the lock held, no other run is making one. A directory that cannot be
// read is looked at only under the names that the runs try first.
void remove_leftovers(int dir, const std::string& stem, const table& own) {
    std::vector<std::string> names;
    if (!read_names(dir, names))
        return;
    for (const std::string& name : names) {
        if (is_temp_name(name, stem) && !held(own, name))
            (void)remove_if_own(dir, name.c_str());
    }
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
    set_failure_cleanup(remove_live_table);
}

std::string temp_stem(const std::string& base) {
    std::string stem = ".";
    stem.append(base, 0, max_base);
    stem.append(temp_mark);
    return stem;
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

int temp_files::make(std::size_t slot, int dir, const std::string& stem, bool fixed_first,
                     mode_t mode, int link_from, const std::string& link_name) {
    if (fixed_first)
        remove_leftovers(dir, stem, table_);
    bool retried = false;
    for (int k = 0; k < name_tries; ++k) {
        bool fixed = fixed_first && k < fixed_names;
        std::string name =
            stem + (fixed ? letters_of(static_cast<std::uint64_t>(k)) : random_letters(random_));
        interrupts_blocked blocked;
        int r = link_from >= 0
                    ? ::linkat(link_from, link_name.c_str(), dir, name.c_str(), 0)
                    : ::openat(dir, name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (r >= 0) {
            table_[slot].dir = dir;
            name.copy(table_[slot].name, sizeof table_[slot].name - 1);
            table_[slot].name[std::min(name.size(), sizeof table_[slot].name - 1)] = 0;
            return r;
        }
        if (errno != EEXIST)
            return -1;
        // Under one of the first names, a file of the run's user is what a
        // killed run left: it goes, and the name is tried again.
        if (fixed && !retried && !held(table_, name) && remove_if_own(dir, name.c_str())) {
            retried = true;
            --k;
            continue;
        }
        retried = false;
    }
    errno = EEXIST;
    return -1;
}

void temp_files::forget(std::size_t slot) {
    table_[slot].dir = -1;
}

void temp_files::remove(std::size_t slot) {
    interrupts_blocked blocked;
    if (table_[slot].dir >= 0)
        (void)::unlinkat(table_[slot].dir, table_[slot].name, 0);
    table_[slot].dir = -1;
}

void temp_files::remove_all() {
    for (std::size_t slot = 0; slot < slots; ++slot)
        remove(slot);
}

} // namespace dos
