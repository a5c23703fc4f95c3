/*
 * Carries ownership, set-ID bits and extended attributes over from a replaced file to the new one.
 * keep_owner() works in a fixed order: owner and group, then mode, then copy_attributes(), because
 * on Linux a change of owner can clear set-ID bits and drops file capabilities set before it.
 * Ownership or attributes that cannot be set are passed over; a failed fstat() or fchmod() ends
 * keep_owner() with false.
 */
#include "file_attributes.hpp"

#include "same_entry.hpp"

#include <algorithm>
#include <string>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace dos {

namespace {

bool in_group(gid_t gid) {
    // getgroups() need not list the effective group, so that one is compared by itself.
    if (::getegid() == gid)
        return true;
    int n = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(n > 0 ? static_cast<std::size_t>(n) : 0);
    n = groups.empty() ? 0 : ::getgroups(n, groups.data());
    return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

} // namespace

void copy_attributes(int from, bool looking, int to) {
    const std::string path = proc_name(from);
    auto list = [&](char* names, std::size_t size) {
        // The f*xattr calls refuse an O_PATH descriptor with EBADF, hence the way through the
        // path.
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
    // The names lie end to end, each closed by a NUL that the + 1 steps over. If the second
    // listing failed, `size` is -1 and nothing is copied.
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

bool keep_owner(int fd, const struct stat& from, int attributes_fd, bool looking) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    bool root = ::geteuid() == 0;
    // An id of -1 makes fchown() leave that id alone: a plain user who belongs to group 50, the
    // old file's group, asks for (-1, 50).
    uid_t uid = root && st.st_uid != from.st_uid ? from.st_uid : static_cast<uid_t>(-1);
    gid_t gid = st.st_gid != from.st_gid && (root || in_group(from.st_gid))
                    ? from.st_gid
                    : static_cast<gid_t>(-1);
    if ((uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) &&
        ::fchown(fd, uid, gid) == 0 && ::fstat(fd, &st) != 0)
        return false;
    // `st` holds the ids the new file really has by now, also after a refused fchown(). With an
    // old file of mode 04755 owned by 1000 and a run by user 1001, the owners differ and the bit
    // stays off; set, it would lend out the rights of 1001.
    if ((from.st_mode & (S_ISUID | S_ISGID)) != 0 && st.st_uid == from.st_uid &&
        st.st_gid == from.st_gid && ::fchmod(fd, from.st_mode & 07777) != 0)
        return false;
    copy_attributes(attributes_fd, looking, fd);
    return true;
}

} // namespace dos
