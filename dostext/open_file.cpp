/*
 * Turns a name into an open descriptor with the stat it was judged by, or into a recorded reason
 * why there is none. open_input first tries the name as a descriptor already given; otherwise
 * resolve finds the directory and entry, look_at_entry pins that entry and compares it with the
 * earlier stat, and open_entry opens it for data and compares again. Each step returns an
 * opened_file, so a failure passes up with its reason intact.
 */
#include "open_file.hpp"

#include "link_walk.hpp"
#include "same_entry.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace dos {

namespace {

// The number N of a name that ends a prefix with N, all digits.
int number_after(std::string_view name, std::string_view prefix) {
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix)
        return -1;
    std::string_view digits = name.substr(prefix.size());
    int n = -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Rejects "3x" (digits left over), a number too large for int, and "-1", which from_chars
    // would accept; "007" gives 7.
    if (ec != std::errc() || end != digits.data() + digits.size() || n < 0)
        return -1;
    return n;
}

// Whether `fd` is a descriptor that the run was given: one that is open and
// survived the exec, so has no close-on-exec flag. Every descriptor the run
// opens itself has that flag, and is never taken for one it was given.
bool is_given(int fd) {
    // F_GETFD fails on a number that is not open, so "/dev/fd/9" with nothing at 9 is treated as
    // an ordinary path.
    int flags = fd >= 0 ? ::fcntl(fd, F_GETFD) : -1;
    return flags != -1 && (flags & FD_CLOEXEC) == 0;
}

// The kinds of file other than a regular one that the run uses: its own
// FIFOs, terminals and devices, and root's devices.
bool usable_special(const struct stat& st) {
    bool device = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
    if (!device && !S_ISFIFO(st.st_mode))
        return false;
    // Root's ownership counts for devices alone: a FIFO of root is refused unless the run is
    // root's own.
    return st.st_uid == ::geteuid() || (device && st.st_uid == 0);
}

} // namespace

int named_descriptor(std::string_view name, int dash) {
    int fd = -1;
    if (name == "-")
        fd = dash;
    else if (name == "/dev/stdin")
        fd = 0;
    else if (name == "/dev/stdout")
        fd = 1;
    else if (name == "/dev/stderr")
        fd = 2;
    else if (int n = number_after(name, "/dev/fd/"); n >= 0)
        fd = n;
    else if (int m = number_after(name, "/proc/self/fd/"); m >= 0)
        fd = m;
    // Also turns away -1, left by a name that matched nothing or by "-" when `dash` is -1.
    return is_given(fd) ? fd : -1;
}

bool usable_file(const struct stat& st) {
    return S_ISREG(st.st_mode) || usable_special(st);
}

opened_file::~opened_file() {
    (void)close();
}

opened_file::opened_file(opened_file&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), given_(other.given_), st_(other.st_), fault_(other.fault_),
      error_(other.error_), refused_mode_(other.refused_mode_) {}

opened_file& opened_file::operator=(opened_file&& other) noexcept {
    // Without this test, assigning an object to itself would close the descriptor it is to keep.
    if (this != &other) {
        (void)close();
        fd_ = std::exchange(other.fd_, -1);
        given_ = other.given_;
        st_ = other.st_;
        fault_ = other.fault_;
        error_ = other.error_;
        refused_mode_ = other.refused_mode_;
    }
    return *this;
}

bool opened_file::close() {
    // Cleared before the close, even one that fails, so that the destructor cannot close the same
    // number again after it was reused for another file.
    int fd = std::exchange(fd_, -1);
    return fd < 0 || given_ || ::close(fd) == 0;
}

// The destructor then closes nothing, and st_ stays readable.
int opened_file::release() {
    return std::exchange(fd_, -1);
}

opened_file opened_file::failure(open_fault fault, int error) {
    opened_file f;
    f.fault_ = fault;
    f.error_ = error;
    return f;
}

opened_file opened_file::refused(const struct stat& st) {
    // The error is 0 because reason() words this fault from the mode, not from errno.
    opened_file f = failure(open_fault::not_a_file, 0);
    f.refused_mode_ = st.st_mode;
    return f;
}

opened_file opened_file::of(int fd, const struct stat& st, bool given) {
    opened_file f;
    f.fd_ = fd;
    f.st_ = st;
    f.given_ = given;
    return f;
}

std::string opened_file::reason() const {
    switch (fault_) {
    case open_fault::none:
        return "";
    case open_fault::failed:
        return std::strerror(error_);
    case open_fault::not_followed:
        return std::string(not_followed_reason);
    case open_fault::changed:
        return std::string(changed_reason);
    case open_fault::not_a_file:
        break;
    }
    // A FIFO or device refused here belongs to another user, since usable_file accepts the run's
    // own; a socket falls through to the last line.
    if (S_ISDIR(refused_mode_))
        return std::strerror(EISDIR);
    if (S_ISFIFO(refused_mode_))
        return "a FIFO of another user, not used";
    if (S_ISCHR(refused_mode_) || S_ISBLK(refused_mode_))
        return "a device of another user, not used";
    return std::string(not_regular_reason);
}

void opened_file::report(console& console, std::string_view name) const {
    console.report(std::string(name) + ": " + reason());
}

opened_file look_at_entry(int dir, const std::string& base, const struct stat& seen) {
    int look = ::openat(dir, base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (look < 0)
        return opened_file::failure(
            errno == ELOOP || errno == ENOENT ? open_fault::changed : open_fault::failed, errno);
    struct stat st;
    if (::fstat(look, &st) != 0) {
        // Saved first, as close may overwrite errno.
        int error = errno;
        (void)::close(look);
        return opened_file::failure(open_fault::failed, error);
    }
    // O_PATH with O_NOFOLLOW opens a symbolic link itself instead of failing, so a link has to be
    // recognised by its mode.
    if (!same_file(st, seen) || S_ISLNK(st.st_mode)) {
        (void)::close(look);
        return opened_file::failure(open_fault::changed, 0);
    }
    return opened_file::of(look, st, false);
}

opened_file open_entry(int dir, const std::string& base, const struct stat& seen, int flags) {
    opened_file look = look_at_entry(dir, base, seen);
    if (!look)
        return look;
    // Decided before the open for data, because opening a FIFO can block and opening a device can
    // act on it.
    if (!usable_file(look.stat()))
        return opened_file::refused(look.stat());
    // The file itself, opened again through the look, so that it is the one
    // looked at whatever the name leads to now; a FIFO is waited for here.
    // Where /proc is not mounted, through the name, checked once more.
    int fd = ::open(proc_name(look.fd()).c_str(), flags | O_NOCTTY | O_CLOEXEC);
    int error = errno;
    (void)look.close();
    if (fd < 0 && error == ENOENT) {
        // O_NONBLOCK keeps a FIFO put at the name since the look from holding the run here before
        // same_file can reject it.
        fd = ::openat(dir, base.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        error = errno;
        // Later reads and writes are to block as usual.
        if (fd >= 0)
            (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    if (fd < 0)
        return opened_file::failure(open_fault::failed, error);
    struct stat now;
    if (::fstat(fd, &now) != 0) {
        error = errno;
        (void)::close(fd);
        return opened_file::failure(open_fault::failed, error);
    }
    if (!same_file(now, seen)) {
        (void)::close(fd);
        return opened_file::failure(open_fault::changed, 0);
    }
    // The stat is the one taken after the open: replacement keeps it, and commit compares a later
    // one with it to detect writes meanwhile.
    return opened_file::of(fd, now, false);
}

opened_file open_input(const std::string& name) {
    if (int fd = named_descriptor(name, 0); fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return opened_file::failure(open_fault::failed, errno);
        return opened_file::of(fd, st, true);
    }
    place p = resolve(name);
    // Tested before `found`, so that a changed or refused link is reported as that and not as a
    // missing file.
    if (p.changed)
        return opened_file::failure(open_fault::changed, 0);
    if (p.stranger)
        return opened_file::failure(open_fault::not_followed, 0);
    if (!p.found)
        return opened_file::failure(open_fault::failed, p.error != 0 ? p.error : ENOENT);
    return open_entry(p.dir, p.base, p.st, O_RDONLY);
}

} // namespace dos
