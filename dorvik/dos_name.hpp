// A file name split as DOS splits it, into drive, directory, base name and
// extension; and the name of a list's backup (-O) made from it, the list's
// extension replaced by "bak".
#pragma once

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

} // namespace dorvik
