// Text forms that the tests and fuzz targets of -U work out on their own,
// apart from the code they check: a code point's UTF-8 bytes, one whole
// conversion by iconv, a character's CP932 form, and the lines of a text.
#pragma once

#include <cstddef>
#include <iconv.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// The UTF-8 bytes of the code point `c`.
inline std::string utf8_of(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | c >> 12);
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | c >> 18);
        s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// What iconv makes of the whole of `in` (a few characters: at most 16
// bytes come out) through `cd`, whose state is reset after; nullopt when it
// stops before the end.
inline std::optional<std::string> convert_whole(iconv_t cd, std::string_view in) {
    char out[16];
    char* in_p = const_cast<char*>(in.data());
    std::size_t in_left = in.size();
    char* out_p = out;
    std::size_t out_left = sizeof out;
    std::size_t r = ::iconv(cd, &in_p, &in_left, &out_p, &out_left);
    (void)::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (r == static_cast<std::size_t>(-1) || in_left != 0)
        return std::nullopt;
    return std::string(out, sizeof out - out_left);
}

// How -U sees the UTF-8 character `utf8`: its CP932 form as iconv gives it
// through `to_cp932`, or 〓 (81 AC) when iconv gives an error, nothing, or
// more than one CP932 character's two bytes.
inline std::string cp932_form(iconv_t to_cp932, std::string_view utf8) {
    std::optional<std::string> form = convert_whole(to_cp932, utf8);
    if (!form || form->empty() || form->size() > 2)
        return "\x81\xAC";
    return *form;
}

// The text with each LF that no CR comes before written as CR LF, as the
// plain run writes every newline.
inline std::string crlf_everywhere(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r'))
            out += '\r';
        out += s[i];
    }
    return out;
}

// The lines of a text, each with its LF; the last perhaps without.
inline std::vector<std::string> lines_of(std::string_view s) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < s.size();) {
        std::size_t lf = s.find('\n', at);
        std::size_t end = lf == std::string_view::npos ? s.size() : lf + 1;
        lines.emplace_back(s.substr(at, end - at));
        at = end;
    }
    return lines;
}

} // namespace testing_support
