/*
 * Tells files and directory entries apart by what the system reports: stat results, the bytes of
 * names, directory listings and the links in /proc. The functions keep nothing between calls, and
 * descriptors opened here are closed before return. separate_entries tries /proc for both names
 * first and falls back to exact spellings in the listings that read_names gathers.
 */
#include "same_entry.hpp"

#include <algorithm>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace dos {

bool holds(const std::vector<struct stat>& files, const struct stat& file) {
    return std::any_of(files.begin(), files.end(),
                       [&](const struct stat& f) { return same_file(f, file); });
}

// Device and inode are not compared, so this says nothing about whether both looks saw one file;
// same_file answers that.
bool same_content_stamp(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool could_be_one_entry(std::string_view a, std::string_view b) {
    // Shared ends are dropped first, so equal non-ASCII bytes there do not count: "é.TXT" and
    // "é.txt" shrink to "TXT" and "txt", which match by case.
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
    // Tested before the sizes, since folding can change how many bytes a letter takes.
    if (std::any_of(a.begin(), a.end(), not_ascii) || std::any_of(b.begin(), b.end(), not_ascii))
        return true;
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

bool read_names(int dir, std::vector<std::string>& names) {
    // Opening "." gives a separate read position and a descriptor that closedir may close, leaving
    // `dir` untouched.
    int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (d == nullptr) {
        // fdopendir takes over the descriptor only when it succeeds.
        if (fd >= 0)
            (void)::close(fd);
        return false;
    }
    while (const struct dirent* e = ::readdir(d))
        names.emplace_back(e->d_name);
    (void)::closedir(d);
    return true;
}

std::string proc_name(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

namespace {

// Whether `name` is an entry of the directory `dir`, spelt exactly so.
bool listed(int dir, const std::string& name) {
    std::vector<std::string> names;
    return read_names(dir, names) && std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

bool separate_entries(int a_dir, const std::string& a, int b_dir, const std::string& b) {
    // One entry is one name in the system's table of names, which /proc
    // shows for each descriptor; where that cannot be asked, the directory
    // is read.
    auto entry_of = [](int dir, const std::string& name) {
        std::string path;
        // O_PATH needs no read permission on the file and does not wait on a FIFO; O_NOFOLLOW
        // looks at a link itself.
        int fd = ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return path;
        std::vector<char> buf(PATH_MAX + 1);
        ssize_t n = ::readlink(proc_name(fd).c_str(), buf.data(), buf.size());
        // readlink cuts long results silently, so a full buffer counts as no answer.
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

} // namespace dos
