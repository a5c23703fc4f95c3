// Replacing the list file by its marked copy (-O), keeping a backup beside it.
#pragma once

#include "text_stream.hpp"

#include <string>
#include <string_view>

namespace dorvik {

// A file name in its four pieces, as DOS splits it: "C:", "\BBS\", "LIB#",
// ".TXT". Shift-JIS double-byte characters are never split, so their second
// byte is never taken for '\', '/' or '.'.
struct name_parts {
    std::string drive;
    std::string dir;
    std::string base;
    std::string ext;
};

name_parts split_name(std::string_view name);

// The list's name with its extension replaced by "bak".
std::string make_backup_name(std::string_view list);

// Waits for the lock on the list, makes backup_name a backup of the list's
// file (the one its symbolic links lead to) and creates the temporary file
// that will become the new list; returns its descriptor. Ends the run when
// either cannot be had, or when the list is not a regular file, the list
// untouched.
int begin_replace(const std::string& list);

// Writes out, syncs and closes the new list and puts it in the place of the
// list's file. Ends the run with "Can't write" when any of that fails, the
// list untouched.
void finish_replace(dos::text_writer& out, int fd, const std::string& list);

} // namespace dorvik
