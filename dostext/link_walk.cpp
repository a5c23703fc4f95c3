/*
 * Follows the symbolic links in the last part of a name one at a time, holding the directory
 * reached so far as an O_PATH descriptor. resolve() splits the name, looks at the last part, and
 * for a link reads the target, opens its directory and goes round again. The resulting place owns
 * that descriptor, and its `base` is to be looked up relative to it. Links within the directory
 * part are followed by the system and are not in the owner check, which runs once the final target
 * is known.
 */
#include "link_walk.hpp"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace dos {

namespace {

// As many symbolic links as the system itself follows in one name.
constexpr int max_links = 40;

// The target of the symbolic link `base` in `dir`; false with errno set.
bool read_link(int dir, const std::string& base, std::string& to) {
    std::vector<char> buf(PATH_MAX);
    ssize_t n = ::readlinkat(dir, base.c_str(), buf.data(), buf.size());
    if (n < 0)
        return false;
    // readlinkat() cuts a long target short without an error, so a full buffer may mean a
    // truncated one and is refused.
    if (static_cast<std::size_t>(n) >= buf.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    to.assign(buf.data(), static_cast<std::size_t>(n));
    return true;
}

// The directory `dir` of a link's target, seen from the directory `from` of
// the link ("" for an absolute target), as a path.
std::string joined(const std::string& from, const std::string& dir) {
    // `dir` comes from split_path(), which gives no empty directory, so front() is allowed. The
    // parts are joined as text and ".." is kept: "a" and "../b" give "a/../b".
    if (from.empty() || dir.front() == '/' || from == ".")
        return dir;
    if (dir == ".")
        return from;
    return from + (from.back() == '/' ? "" : "/") + dir;
}

} // namespace

path_parts split_path(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::string_view dir = ".";
    std::string_view base = path;
    if (slash != std::string_view::npos) {
        // "/etc" keeps its slash and gives "/" and "etc"; "a/b" gives "a" and "b"; "a/" gives "a"
        // and ".", the directory itself.
        dir = path.substr(0, slash == 0 ? 1 : slash);
        base = path.substr(slash + 1);
        if (base.empty())
            base = ".";
    }
    return {std::string(dir), std::string(base)};
}

place::~place() {
    if (dir >= 0)
        (void)::close(dir);
}

// The source is left with -1, so the descriptor is closed by one owner only.
place::place(place&& other) noexcept
    : dir(std::exchange(other.dir, -1)), dir_st(other.dir_st), dir_name(std::move(other.dir_name)),
      base(std::move(other.base)), found(other.found), st(other.st), stranger(other.stranger),
      changed(other.changed), error(other.error) {}

place& place::operator=(place&& other) noexcept {
    // Without this test a self-assignment would close the very descriptor it is to keep.
    if (this != &other) {
        if (dir >= 0)
            (void)::close(dir);
        dir = std::exchange(other.dir, -1);
        dir_st = other.dir_st;
        dir_name = std::move(other.dir_name);
        base = std::move(other.base);
        found = other.found;
        st = other.st;
        stranger = other.stranger;
        changed = other.changed;
        error = other.error;
    }
    return *this;
}

// After this the caller has to close the descriptor; the destructor sees -1 and leaves it alone.
int place::release_dir() {
    return std::exchange(dir, -1);
}

// A `target` of -1 means that no final file is known; then only links of the effective user or of
// root pass.
bool may_follow(uid_t owner, uid_t target) {
    return owner == ::geteuid() || owner == 0 ||
           (target != static_cast<uid_t>(-1) && owner == target);
}

place resolve(const std::string& name) {
    place p;
    path_parts parts = split_path(name);
    p.base = parts.base;
    p.dir_name = parts.dir;
    p.dir = ::open(parts.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (p.dir < 0)
        p.error = errno;
    std::vector<uid_t> owners;
    for (int hops = 0; p.dir >= 0; ++hops) {
        // A missing last part ends the walk with `found` false but `dir` still open, so the place
        // where the file would be is known.
        if (::fstatat(p.dir, p.base.c_str(), &p.st, AT_SYMLINK_NOFOLLOW) != 0) {
            p.error = errno;
            break;
        }
        if (!S_ISLNK(p.st.st_mode)) {
            p.found = true;
            break;
        }
        std::string to;
        // Hops 0 to 39 follow forty links; a forty-first gives ELOOP, which also ends a ring of
        // links.
        if (hops == max_links) {
            p.error = ELOOP;
            break;
        }
        if (!read_link(p.dir, p.base, to)) {
            // The look found a link: one that is gone, or is a file now
            // (EINVAL), was changed by another program meanwhile.
            p.error = errno;
            p.changed = errno == ENOENT || errno == EINVAL;
            break;
        }
        owners.push_back(p.st.st_uid);
        path_parts next = split_path(to);
        p.dir_name = joined(!to.empty() && to.front() == '/' ? "" : p.dir_name, next.dir);
        // A relative target counts from the link's own directory, so the old descriptor is closed
        // only after this call. For "a/l" pointing to "../b/f", "../b" is opened from "a" and
        // `base` becomes "f".
        int dir = ::openat(!to.empty() && to.front() == '/' ? AT_FDCWD : p.dir, next.dir.c_str(),
                           O_PATH | O_DIRECTORY | O_CLOEXEC);
        // Saved before close(), which may change errno; if the open failed, `dir` is -1 and the
        // loop ends.
        p.error = errno;
        (void)::close(p.dir);
        p.dir = dir;
        p.base = next.base;
    }
    if (p.dir >= 0 && ::fstat(p.dir, &p.dir_st) != 0) {
        p.error = errno;
        p.found = false;
    }
    // With a run by user 1000, a link owned by 1001 passes if the file is 1001's too, but marks
    // the place as `stranger` if the file is 1002's or was not found.
    uid_t target = p.found ? p.st.st_uid : static_cast<uid_t>(-1);
    for (uid_t owner : owners) {
        if (!may_follow(owner, target))
            p.stranger = true;
    }
    return p;
}

} // namespace dos
