// The marked copy of the list: the reader that reads it (the DOS text reader,
// or, under -U, the UTF-8 one), the look that tells a UTF-8 list read as
// Shift-JIS, and the text after a Ctrl-Z.
#pragma once

#include "console.hpp"
#include "mark.hpp"
#include "marker.hpp"
#include "text_stream.hpp"

#include <string>

namespace dos {
class cp932_converter;
}

namespace dorvik {

// The run's choices that the copy follows.
struct marking {
    const log_names& names;
    const mark_style& mark;
    dos::cp932_converter* utf8 = nullptr; // -U
};

// Where the copy goes.
enum class copy_to {
    standard_output, // the copy ends at the list's first Ctrl-Z
    new_list,        // -O: the bytes from the first Ctrl-Z on follow it unmarked
};

// Marks the list open as `fd`, named `name`, into `out`. Without -U, a list
// that is UTF-8 for certain (a character of three bytes or more, or a byte
// order mark) is refused before anything of it is written: to standard
// output as soon as the first block read shows it, into a new list once the
// whole list has been judged; a list that only may be UTF-8 is named.
// Whatever the Ctrl-Z left out is said on standard error.
void copy_list(dos::console& console, int fd, const std::string& name, const marking& how,
               dos::text_writer& out, copy_to where);

} // namespace dorvik
