#include "dos_name.hpp"

#include "shift_jis.hpp"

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
    // The directory, when there is one, ends with its separator.
    return parts.drive + parts.dir + parts.base + ".bak";
}

} // namespace dorvik
