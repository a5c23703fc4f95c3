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
bool is_qualifying_dot(const unsigned char* p) {
    return p[0] == '.' && p[1] >= 0x41 && p[1] <= 0x7A;
}

} // namespace

unsigned char* extract_name(unsigned char (&key)[key_size], unsigned char* text) {
    unsigned char* text_end = text + std::strlen(reinterpret_cast<const char*>(text));
    unsigned char* dot = text;
    for (;; ++dot) {
        dot = static_cast<unsigned char*>(
            std::memchr(dot, '.', static_cast<std::size_t>(text_end - dot)));
        if (dot == nullptr)
            return nullptr;
        if (is_qualifying_dot(dot))
            break;
    }
    *dot = 0;

    // BASE: the last word before the dot.
    unsigned char* base_end = dot;
    while (base_end > text && is_delimiter(base_end[-1]))
        --base_end;
    unsigned char* base = base_end;
    while (base > text && !is_delimiter(base[-1]))
        --base;
    if (base == base_end)
        return nullptr;

    // EXT: the first word after the dot, of one to three bytes.
    unsigned char* ext = dot + 1;
    while (*ext != 0 && is_delimiter(*ext))
        ++ext;
    unsigned char* ext_end = ext;
    while (*ext_end != 0 && !is_delimiter(*ext_end))
        ++ext_end;
    std::size_t base_len = static_cast<std::size_t>(base_end - base);
    std::size_t ext_len = static_cast<std::size_t>(ext_end - ext);
    if (ext_len == 0 || ext_len > max_ext || base_len + 1 + ext_len > max_key)
        return nullptr;

    unsigned char* k = key;
    std::memcpy(k, base, base_len);
    k += base_len;
    *k++ = '.';
    std::memcpy(k, ext, ext_len);
    k += ext_len;
    *k = 0;
    for (k = key; *k != 0; ++k) {
        if (*k >= 'a' && *k <= 'z')
            *k = static_cast<unsigned char>(*k - 0x20);
    }
    return key;
}

} // namespace dorvik
