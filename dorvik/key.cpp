#include "key.hpp"

#include <array>
#include <cstring>

namespace dorvik {

namespace {

// The ten delimiter bytes, looked up by value.
constexpr std::array<bool, 256> delimiters = [] {
    std::array<bool, 256> table{};
    for (unsigned char c :
         {0x20,  // space
          0x2F,  // /
          0x3A,  // :
          0x3B,  // ;
          0x3E,  // >
          0x5C,  // backslash
          0x5D,  // ]
          0x0A,  // newline
          0x81,  // first byte of the ideographic space and other full-width symbols
          0x40}) // second byte of the ideographic space; @
        table[c] = true;
    return table;
}();

} // namespace

bool is_delimiter(unsigned char c) {
    return delimiters[c];
}

namespace {

// A dot starts an extension only when a letter (or one of the six bytes
// between Z and a) follows it: "1.0" and "GAME. LZH" name no file.
bool is_qualifying_dot(const unsigned char* p, const unsigned char* end) {
    return p + 1 < end && p[1] >= 0x41 && p[1] <= 0x7A;
}

unsigned char to_upper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 0x20) : c;
}

} // namespace

unsigned char* extract_name(unsigned char (&key)[key_size], const unsigned char* text,
                            const unsigned char* end) {
    const unsigned char* dot = text;
    for (;; ++dot) {
        dot = static_cast<const unsigned char*>(
            std::memchr(dot, '.', static_cast<std::size_t>(end - dot)));
        if (dot == nullptr)
            return nullptr;
        if (is_qualifying_dot(dot, end))
            break;
    }

    // BASE: the last word before the dot.
    const unsigned char* base_end = dot;
    while (base_end > text && is_delimiter(base_end[-1]))
        --base_end;
    const unsigned char* base = base_end;
    while (base > text && !is_delimiter(base[-1]))
        --base;
    if (base == base_end)
        return nullptr;

    // EXT: the first word after the dot, of one to three bytes.
    const unsigned char* ext = dot + 1;
    while (ext < end && is_delimiter(*ext))
        ++ext;
    const unsigned char* ext_end = ext;
    while (ext_end < end && !is_delimiter(*ext_end))
        ++ext_end;
    std::size_t base_len = static_cast<std::size_t>(base_end - base);
    std::size_t ext_len = static_cast<std::size_t>(ext_end - ext);
    if (ext_len == 0 || ext_len > max_ext || base_len + 1 + ext_len > max_key)
        return nullptr;

    // BASE, the dot and EXT, ASCII letters in upper case.
    unsigned char* k = key;
    for (const unsigned char* p = base; p < base_end; ++p)
        *k++ = to_upper(*p);
    *k++ = '.';
    for (const unsigned char* p = ext; p < ext_end; ++p)
        *k++ = to_upper(*p);
    *k = 0;
    return key;
}

unsigned char* extract_name(unsigned char (&key)[key_size], const unsigned char* text) {
    return extract_name(key, text, text + std::strlen(reinterpret_cast<const char*>(text)));
}

} // namespace dorvik
