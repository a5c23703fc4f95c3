// Whether two names, or two looks at one name, are the same file, and whether
// two names of one file are two directory entries or one entry spelt two ways
// (a file system that ignores case).
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace dos {

inline bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool holds(const std::vector<struct stat>& files, const struct stat& file);

// Whether nothing was written to a file between two looks at it: its size
// and its time of change are the same.
bool same_content_stamp(const struct stat& a, const struct stat& b);

// Whether two names in one directory could be one entry on a file system
// that ignores case: they differ only in the case of ASCII letters, or in
// bytes that are not ASCII (which such a file system may fold too).
bool could_be_one_entry(std::string_view a, std::string_view b);

// Whether the names `a` in `a_dir` and `b` in `b_dir`, which reach one file,
// are two directory entries (hard links) rather than one entry that a file
// system that ignores case finds under two spellings. False when neither
// /proc nor a read of the directories can tell.
bool separate_entries(int a_dir, const std::string& a, int b_dir, const std::string& b);

// The names of the entries of `dir`; false when it cannot be read.
bool read_names(int dir, std::vector<std::string>& names);

// The name in /proc of what the descriptor `fd` is open on.
std::string proc_name(int fd);

} // namespace dos
