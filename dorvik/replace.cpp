#include "replace.hpp"

#include "console.hpp"
#include "replace_file.hpp"
#include "run_end.hpp"
#include "shift_jis.hpp"
#include "state.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dorvik {

namespace {

// The length of the character at name[i]: two bytes for a Shift-JIS lead byte
// with a byte after it, else one. No Shift-JIS character has '/' as its second
// byte, and here '/' always separates directories, so a lead byte before it
// (as in a UTF-8 directory name) stands alone: the backup then always lies in
// the list's own directory.
std::size_t char_length(std::string_view name, std::size_t i) {
    return is_lead_byte(static_cast<unsigned char>(name[i])) && i + 1 < name.size() &&
                   name[i + 1] != '/'
               ? 2
               : 1;
}

// Whether the last character of `s` is the single byte '\' or '/'.
bool ends_with_separator(std::string_view s) {
    char last = 0;
    for (std::size_t i = 0; i < s.size(); i += char_length(s, i))
        last = char_length(s, i) == 1 ? s[i] : 0;
    return last == '\\' || last == '/';
}

[[noreturn]] void fail(std::string_view what, const std::string& name, int status) {
    dos::std_err().put(std::string(what) + name + "\n");
    dos::end_run(status);
}

// The directory that holds `path`, as the system sees it.
std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the directory `dir` holds an entry named exactly `name`.
bool listed(const std::string& dir, const std::string& name) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return false;
    bool found = false;
    while (const struct dirent* e = ::readdir(d)) {
        if (name == e->d_name) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// Whether two names of one file are two directory entries (hard links, such
// as the backup a failed run leaves), rather than one entry reached under two
// spellings (a file system that ignores case). Only then can one of them be
// deleted without losing the other.
bool separate_entries(const std::string& a, const std::string& b) {
    std::string dir_a = directory_of(a), dir_b = directory_of(b);
    std::string base_a = base_of(a), base_b = base_of(b);
    if (!listed(dir_a, base_a) || !listed(dir_b, base_b))
        return false;
    if (base_a != base_b)
        return true;
    struct stat sa, sb;
    return ::stat(dir_a.c_str(), &sa) == 0 && ::stat(dir_b.c_str(), &sb) == 0 &&
           (sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino);
}

// Whether `backup` names the list itself, so that deleting it would delete
// the list's text. `target` is the list's file: the list's name with its
// symbolic links followed. A backup name that reaches that file through a
// symbolic link counts as the list itself too: deleting either name may take
// the text with it. A hard link of it (the backup a failed run leaves) does
// not.
bool names_the_list(const std::string& list, const std::string& target, const std::string& backup) {
    if (list == backup || target == backup)
        return true;
    struct stat sl, sb;
    if (::stat(target.c_str(), &sl) != 0 || ::stat(backup.c_str(), &sb) != 0 ||
        sl.st_dev != sb.st_dev || sl.st_ino != sb.st_ino)
        return false;
    struct stat ll, lb;
    bool hard_links = ::lstat(target.c_str(), &ll) == 0 && ::lstat(backup.c_str(), &lb) == 0 &&
                      S_ISREG(ll.st_mode) && S_ISREG(lb.st_mode) && ll.st_ino == sl.st_ino &&
                      lb.st_ino == sb.st_ino;
    return !hard_links || !separate_entries(target, backup);
}

// Copies `from` to a new file `to` with `mode`, synced to disk. For file
// systems without hard links.
bool copy_file(const std::string& from, const std::string& to, mode_t mode) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out < 0) {
        (void)::close(in);
        return false;
    }
    bool ok = true;
    unsigned char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (n > 0 && dos::write_all(out, buf, static_cast<std::size_t>(n)) != 0))
            ok = false;
        if (n <= 0 || !ok)
            break;
    }
    (void)::close(in); // everything needed was read
    ok = ::fsync(out) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    if (!ok)
        (void)::unlink(to.c_str());
    return ok;
}

// Errors of link() that mean the file system cannot hard-link this file,
// where a copy will do.
bool link_unsupported(int e) {
    // EOPNOTSUPP is also ENOTSUP here.
    return e == EPERM || e == EOPNOTSUPP || e == EMLINK || e == EXDEV || e == ENOSYS;
}

} // namespace

name_parts split_name(std::string_view name) {
    name_parts parts;
    std::size_t i = 0;
    if (!name.empty()) {
        std::size_t second = char_length(name, 0);
        if (second < name.size() && name[second] == ':') {
            parts.drive = name.substr(0, second + 1);
            i = second + 1;
        }
    }
    std::size_t dir_end = i;
    for (std::size_t j = i; j < name.size(); j += char_length(name, j)) {
        if (char_length(name, j) == 1 && (name[j] == '\\' || name[j] == '/'))
            dir_end = j + 1;
    }
    parts.dir = name.substr(i, dir_end - i);
    std::size_t dot = std::string_view::npos;
    for (std::size_t j = dir_end; j < name.size(); j += char_length(name, j)) {
        if (char_length(name, j) == 1 && name[j] == '.')
            dot = j;
    }
    std::size_t base_end = dot == std::string_view::npos ? name.size() : dot;
    parts.base = name.substr(dir_end, base_end - dir_end);
    parts.ext = name.substr(base_end);
    return parts;
}

std::string make_backup_name(std::string_view list) {
    name_parts parts = split_name(list);
    std::string name = parts.drive;
    if (!parts.dir.empty()) {
        name += parts.dir;
        if (!ends_with_separator(parts.dir))
            name += '\\';
    }
    name += parts.base;
    name += ".bak";
    return name;
}

int begin_replace(const std::string& list) {
    backup_name = make_backup_name(list);
    // From here on an interrupt removes the new list, and other runs on this
    // list wait until this one has ended. The backup lies beside the list's
    // name, which may be a symbolic link in another directory than the file.
    dos::replace_target target = dos::lock_target(list, backup_name);
    // A device, a FIFO or a directory is not replaced, and nothing is touched.
    if (target.kind == dos::target_kind::other || names_the_list(list, target.path, backup_name))
        fail(cannot_make, backup_name, 255);
    (void)::unlink(backup_name.c_str()); // there may be none

    // The backup is a second name for the list's file, so the list's own
    // name keeps the whole text until the new list replaces it.
    bool made = target.kind == dos::target_kind::regular &&
                (::link(target.path.c_str(), backup_name.c_str()) == 0 ||
                 (link_unsupported(errno) && copy_file(target.path, backup_name, target.mode)));
    if (!made)
        fail(cannot_make, backup_name, 255);

    // The new list keeps the permission bits of the one it replaces; a new
    // list that cannot have them is not made.
    int fd = dos::create_temp(target);
    if (fd < 0)
        fail(cannot_open, list, 255);
    return fd;
}

void finish_replace(dos::text_writer& out, int fd, const std::string& list) {
    if (!out.flush() || !dos::commit_temp(fd))
        fail(cannot_write, list, 255);
}

} // namespace dorvik
