// Where a file name leads: the directory that holds the entry at its end, and
// the entry, following the symbolic links at the end of the name only under
// the rule that keeps a run from being led to another user's file.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace dos {

// A path as the directory that holds its last component and that component:
// "a/b/c" is "a/b" and "c", "c" is "." and "c", "/c" is "/" and "c". A path
// that ends with a slash names the directory itself, ".".
struct path_parts {
    std::string dir;
    std::string base;
};
path_parts split_path(std::string_view path);

// Where a name leads: the directory that holds the entry at its end, and the
// entry. Owns `dir`.
struct place {
    place() = default;
    ~place();
    place(place&& other) noexcept;
    place& operator=(place&& other) noexcept;
    place(const place&) = delete;
    place& operator=(const place&) = delete;
    // Gives up `dir` to the caller.
    int release_dir();

    int dir = -1; // open to look up and change names in, not to read
    struct stat dir_st {};
    std::string dir_name; // the directory as a path, for messages
    std::string base;
    bool found = false;    // the entry is there and is not a link
    struct stat st {};     // the entry
    bool stranger = false; // a link on the way belongs to another user
    bool changed = false;  // a link on the way changed while it was read
    int error = 0;         // of the lookup that failed, when !found
};

// Follows `name` through the symbolic links at its end, one at a time, each
// relative one from the directory that holds it. A link is followed only
// when it belongs to the run's user, to root (no other user can have planted
// it), or to the owner of the file at the end of the links (the rule that
// Linux applies in sticky directories, here in every directory): a link that
// another user planted would make the run read, replace or reveal a file of
// a third one. A link that leads to no file is followed only when it is the
// run's user's own or root's. A link that is no longer one when it is read
// (another program replaced or removed it after the look) is `changed`.
place resolve(const std::string& name);

// Whether a symbolic link of `owner` may be followed to a file of `target`
// (-1: to no file), by the rule above.
bool may_follow(uid_t owner, uid_t target);

} // namespace dos
