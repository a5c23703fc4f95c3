// Common ground of the fuzz targets: a check that stops the run with a reason,
// and small independent models of the DOS text conventions and the name key,
// against which the real stages are compared. The models are written from the
// rules the tools follow, not from their code, so a fault in either shows up
// as a difference.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Stops the fuzz run (libFuzzer reports the input) when `cond` is false.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            fuzz::check_failed(#cond, __FILE__, __LINE__);                                         \
    } while (0)

namespace fuzz {

[[noreturn]] inline void check_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
    std::abort();
}

inline std::string_view as_chars(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline std::string_view as_chars(const unsigned char* text) {
    return reinterpret_cast<const char*>(text);
}

// The text of a DOS text file as a reader delivers it: nothing from the first
// Ctrl-Z on; every CR dropped (`keep_lone_cr` false) or only the CR of each
// CR LF pair (`keep_lone_cr` true).
inline std::string dos_text(std::string_view file, bool keep_lone_cr) {
    file = file.substr(0, file.find('\x1A'));
    std::string text;
    text.reserve(file.size());
    for (std::size_t i = 0; i < file.size();) {
        std::size_t cr = std::min(file.find('\r', i), file.size());
        text.append(file.substr(i, cr - i));
        if (cr == file.size())
            break;
        // The LF after a CR stands for the pair.
        bool pair = cr + 1 < file.size() && file[cr + 1] == '\n';
        if (keep_lone_cr && !pair)
            text += '\r';
        i = cr + 1;
    }
    return text;
}

// The lines a reader with a buffer of `max` bytes gives for `text`: each ends
// after a newline or after `max` bytes, whichever comes first.
inline std::vector<std::string> pieces(std::string_view text, std::size_t max) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t nl = text.find('\n', i);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        if (end - i > max)
            end = i + max;
        out.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return out;
}

// How a writer puts `text` on a DOS file: every newline as CR LF.
inline std::string dos_output(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t nl = std::min(text.find('\n', i), text.size());
        out.append(text.substr(i, nl - i));
        if (nl == text.size())
            break;
        out += "\r\n";
        i = nl + 1;
    }
    return out;
}

// The text up to its first zero byte, as the C-string code sees it.
inline std::string_view up_to_zero(std::string_view s) {
    return s.substr(0, s.find('\0'));
}

// The ten bytes that separate the words of a line.
inline bool separates_words(unsigned char c) {
    static constexpr std::string_view delimiters = " /:;>\\]\n\x81@";
    return delimiters.find(static_cast<char>(c)) != std::string_view::npos;
}

// What the name key rule gives for a text (no zero bytes in it).
struct key_model {
    enum { none, key, too_long } kind = none;
    std::string value; // for key and too_long: BASE.EXT, upper-cased
};

inline key_model model_key(std::string_view text) {
    key_model m;
    // The first dot with a byte from 'A' to 'z' behind it.
    std::size_t dot = 0;
    while (dot + 1 < text.size() &&
           !(text[dot] == '.' && static_cast<unsigned char>(text[dot + 1]) >= 0x41 &&
             static_cast<unsigned char>(text[dot + 1]) <= 0x7A))
        ++dot;
    if (dot + 1 >= text.size())
        return m;

    std::vector<std::string> front_words;
    std::string word;
    for (char c : text.substr(0, dot)) {
        if (separates_words(static_cast<unsigned char>(c))) {
            if (!word.empty())
                front_words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        front_words.push_back(word);
    if (front_words.empty())
        return m;

    std::string ext;
    std::string_view tail = text.substr(dot + 1);
    std::size_t i = 0;
    while (i < tail.size() && separates_words(static_cast<unsigned char>(tail[i])))
        ++i;
    while (i < tail.size() && !separates_words(static_cast<unsigned char>(tail[i])))
        ext += tail[i++];
    if (ext.empty() || ext.size() > 3)
        return m;

    m.value = front_words.back() + "." + ext;
    for (char& c : m.value) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    m.kind = m.value.size() > 19 ? key_model::too_long : key_model::key;
    return m;
}

} // namespace fuzz
