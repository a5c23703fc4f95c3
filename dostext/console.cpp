#include "console.hpp"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

namespace dos {

namespace {
text_writer* out_override = nullptr;
text_writer* err_override = nullptr;
std::string program_name = "?";
bool utf8_forced = false;

bool is_set(const char* value) {
    return value != nullptr && value[0] != 0;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` holds `word` (lower case), ASCII letters compared in any case.
bool contains_any_case(std::string_view text, std::string_view word) {
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < word.size() && ascii_lower(text[at + i]) == word[i])
            ++i;
        if (i == word.size())
            return true;
    }
    return false;
}
} // namespace

text_writer& std_out() {
    static text_writer out(1, 4096);
    return out_override != nullptr ? *out_override : out;
}

text_writer& std_err() {
    static text_writer err(2, 0);
    return err_override != nullptr ? *err_override : err;
}

void redirect_console(text_writer* out, text_writer* err) {
    out_override = out;
    err_override = err;
}

void set_program_name(std::string_view name) {
    program_name = name;
}

bool mid_line_on_terminal(const text_writer& w) {
    return !w.at_line_start() && w.fd() >= 0 && ::isatty(w.fd()) == 1;
}

void report(std::string_view text) {
    // On a terminal the line stands on a line of its own, also after a
    // message that ends without a newline; so it does after one that went
    // to standard error itself.
    if (mid_line_on_terminal(std_out()))
        std_out().put("\n");
    (void)std_out().flush();
    std::string line = std_err().at_line_start() ? "" : "\n";
    line.append(program_name).append(": ").append(text).append("\n");
    std_err().put(line);
}

void report_reason(std::string_view name, int error) {
    std::string text(name);
    text.append(": ").append(std::strerror(error));
    report(text);
}

bool utf8_locale(const char* lc_all, const char* lc_ctype, const char* lang) {
    const char* locale = is_set(lc_all) ? lc_all : is_set(lc_ctype) ? lc_ctype : lang;
    if (!is_set(locale))
        return false;
    return contains_any_case(locale, "utf-8") || contains_any_case(locale, "utf8");
}

void set_messages_in_utf8(bool on) {
    utf8_forced = on;
}

bool messages_in_utf8() {
    if (utf8_forced)
        return true;
    return err_override == nullptr &&
           utf8_locale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

} // namespace dos
