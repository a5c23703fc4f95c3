// The mark that a run writes into the mark column of each line whose file
// the log names, as the user typed it after -m.
#pragma once

#include "format.hpp"
#include "options.hpp"

#include <optional>
#include <string>

namespace dos {
class cp932_converter;
}

namespace dorvik {

struct mark_style {
    unsigned char byte = default_mark;   // as the list is seen, in Shift-JIS
    std::string utf8{default_utf8_mark}; // under -U: the character in UTF-8
    std::string ignored;                 // a warning: what of -m was not read
};

// Whether the mark of `line` is read as a UTF-8 character, which takes the
// conversion to CP932: under -U, and, in a UTF-8 locale (`utf8_locale`), when
// -m is followed by a character of more than one byte in UTF-8.
bool mark_is_a_character(const command_line& line, bool utf8_locale);

// The mark that -m gave. As the DOS tool took it, the byte after the letter;
// but when mark_is_a_character(), the first UTF-8 character after it, which
// must be one byte in CP932 (`converter` says which), not a newline under -U
// (it would split the line): nothing for any other, and the usage answers.
// Without -m, ﾚ.
std::optional<mark_style> take_mark(const command_line& line, bool utf8_locale,
                                    dos::cp932_converter* converter);

} // namespace dorvik
