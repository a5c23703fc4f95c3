#include "console.hpp"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

namespace dos {

namespace {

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

// Standard output gathers its bytes into writes of this size; standard error
// writes each line through.
constexpr std::size_t stdout_buffer = 4096;

} // namespace

console::console(std::string_view program)
    : program_(program), own_out_(std::make_unique<text_writer>(1, stdout_buffer)),
      own_err_(std::make_unique<text_writer>(2, 0)), out_(own_out_.get()), err_(own_err_.get()),
      utf8_locale_(
          dos::utf8_locale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"))) {
    utf8_messages_ = utf8_locale_;
}

console::console(std::string_view program, std::string& out, std::string& err)
    : program_(program), own_out_(std::make_unique<text_writer>(out, 0)),
      own_err_(std::make_unique<text_writer>(err, 0)), out_(own_out_.get()), err_(own_err_.get()) {}

console::console(std::string_view program, text_writer& out, text_writer& err)
    : program_(program), out_(&out), err_(&err) {}

console::~console() = default;

bool mid_line_on_terminal(const text_writer& w) {
    return !w.at_line_start() && w.fd() >= 0 && ::isatty(w.fd()) == 1;
}

void console::report(std::string_view text) {
    // On a terminal the line stands on a line of its own, also after a
    // message that ends without a newline; so it does after one that went
    // to standard error itself.
    if (mid_line_on_terminal(out()))
        out().put("\n");
    (void)out().flush();
    std::string line = err().at_line_start() ? "" : "\n";
    line.append(program_).append(": ").append(text).append("\n");
    err().put(line);
}

void console::warn(std::string_view text) {
    if (!quiet_)
        report(text);
}

void console::report_reason(std::string_view name, int error) {
    std::string text(name);
    text.append(": ").append(std::strerror(error));
    report(text);
}

int console::finish(int status) {
    // A run whose output was lost has not done what it was asked, so it must
    // not end as if it had; this is the last chance to tell.
    if (end_line_on_terminal_ && mid_line_on_terminal(out()))
        out().put("\n");
    if (end_line_on_terminal_ && mid_line_on_terminal(err()))
        err().put("\n");
    if (!out().flush()) {
        if (!output_failure_message_.empty())
            err().put(output_failure_message_);
        report_reason("stdout", out().error());
        if (status == 0)
            status = output_failure_status_;
    }
    (void)err().flush();
    return status;
}

bool utf8_locale(const char* lc_all, const char* lc_ctype, const char* lang) {
    const char* locale = is_set(lc_all) ? lc_all : is_set(lc_ctype) ? lc_ctype : lang;
    if (!is_set(locale))
        return false;
    return contains_any_case(locale, "utf-8") || contains_any_case(locale, "utf8");
}

} // namespace dos
