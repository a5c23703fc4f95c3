#include "mark.hpp"

#include "utf8_view.hpp"

#include <cstdio>
#include <span>
#include <string_view>

namespace dorvik {

namespace {

// The bytes after the letter of the -m that counts.
std::string_view after_letter(const command_line& line) {
    return std::string_view(line.mark_arg).substr(line.mark_arg.empty() ? 0 : 2);
}

dos::utf8_char first_character(std::string_view s) {
    return dos::first_char({reinterpret_cast<const unsigned char*>(s.data()), s.size()});
}

// The warning for an -m whose first `taken` bytes after the letter were
// read and the rest not: "-mXY: only -mX is read".
std::string only_mark_read(const command_line& line, std::size_t taken, bool as_typed) {
    std::string_view arg = line.mark_arg;
    std::string text = std::string(arg) + ": only ";
    if (as_typed) {
        text += std::string(arg.substr(0, 2 + taken));
    } else {
        // A byte that is half of a character is named by its value.
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(arg[2]));
        text += std::string("the byte ") + hex + " after " + std::string(arg.substr(0, 2));
    }
    return text + " is read";
}

} // namespace

bool mark_is_a_character(const command_line& line, bool utf8_locale) {
    return line.utf8 || (utf8_locale && first_character(after_letter(line)).size > 1);
}

std::optional<mark_style> take_mark(const command_line& line, bool utf8_locale,
                                    dos::cp932_converter* converter) {
    mark_style mark;
    std::string_view after = after_letter(line);
    if (after.empty())
        return mark;
    if (!mark_is_a_character(line, utf8_locale)) {
        mark.byte = line.mark;
        mark.utf8 = std::string(after.substr(0, 1));
        if (after.size() > 1)
            mark.ignored = only_mark_read(line, 1, mark.byte >= 0x20 && mark.byte < 0x7F);
        return mark;
    }
    dos::utf8_char c = first_character(after);
    if (converter == nullptr || c.size == 0 || (line.utf8 && c.code == '\n'))
        return std::nullopt;
    dos::cp932_char form = converter->form(c.code);
    if (form.size != 1)
        return std::nullopt;
    mark.byte = form.bytes[0];
    mark.utf8 = std::string(after.substr(0, c.size));
    if (after.size() > c.size)
        mark.ignored = only_mark_read(line, c.size, true);
    return mark;
}

} // namespace dorvik
