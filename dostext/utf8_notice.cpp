#include "utf8_notice.hpp"

#include "run_end.hpp"

#include <string>

namespace dos {

namespace {

std::string is_utf8(std::string_view name) {
    return std::string(name) + ": this file is UTF-8; give -U to read it as UTF-8";
}

} // namespace

utf8_verdict judge_as_shift_jis(utf8_check& look, bool whole) {
    // Shift-JIS text is almost never valid UTF-8: its common lead bytes are
    // UTF-8 continuation bytes, and the look ends at the first of them.
    if (look.failed() || (whole && !look.finish()) || !look.multibyte())
        return utf8_verdict::shift_jis;
    return look.wide() ? utf8_verdict::utf8 : utf8_verdict::two_byte;
}

void hint_utf8(console& console, std::string_view name) {
    console.warn(is_utf8(name));
}

void refuse_utf8(console& console, std::string_view name) {
    console.report(is_utf8(name));
    end_run(1);
}

void not_utf8(console& console, std::string_view name, std::uint64_t line) {
    console.report(std::string(name) + ": line " + std::to_string(line) + " is not UTF-8");
    end_run(1);
}

void no_cp932(console& console, std::string_view what) {
    console.report(std::string(what) + ": this system cannot convert UTF-8 to CP932 (iconv)");
    end_run(1);
}

} // namespace dos
