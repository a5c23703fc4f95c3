#include "key.hpp"

#include <array>
#include <cstring>

namespace dorvik {

namespace {

// What each byte is to the name rule: one of the ten delimiter bytes, the
// dot, or any other byte of a word.
enum byte_kind : unsigned char { word, delimiter, dot };

constexpr std::array<byte_kind, 256> kinds = [] {
    std::array<byte_kind, 256> table{};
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
        table[c] = delimiter;
    table['.'] = dot;
    return table;
}();

// A dot starts an extension only when a letter (or one of the six bytes
// between Z and a) follows it: "1.0" and "GAME. LZH" name no file.
bool is_qualifying_dot(const unsigned char* p, const unsigned char* end) {
    return p + 1 < end && p[1] >= 0x41 && p[1] <= 0x7A;
}

} // namespace

bool is_delimiter(unsigned char c) {
    return kinds[c] == delimiter;
}

name_place find_name(const unsigned char* text, const unsigned char* end) {
    // The word being read (null between words) and the last word that ended:
    // at the first qualifying dot, BASE is the one that the dot ends, or, when
    // delimiters stand before the dot, the one before them. A dot is a byte of
    // a word, so BASE may hold dots that do not qualify.
    const unsigned char* word_start = nullptr;
    const unsigned char* last = nullptr;
    const unsigned char* last_end = nullptr;
    const unsigned char* p = text;
    for (;; ++p) {
        if (p == end)
            return {};
        byte_kind kind = kinds[*p];
        if (kind == delimiter) {
            if (word_start != nullptr) {
                last = word_start;
                last_end = p;
                word_start = nullptr;
            }
            continue;
        }
        if (kind == dot && is_qualifying_dot(p, end))
            break;
        if (word_start == nullptr)
            word_start = p;
    }
    name_place place;
    if (word_start != nullptr) {
        place.base = word_start;
        place.base_size = static_cast<std::size_t>(p - word_start);
    } else if (last != nullptr) {
        place.base = last;
        place.base_size = static_cast<std::size_t>(last_end - last);
    } else {
        return {}; // no BASE
    }

    // EXT: the first word after the dot, of one to three bytes.
    const unsigned char* ext = p + 1;
    while (ext < end && kinds[*ext] == delimiter)
        ++ext;
    const unsigned char* ext_end = ext;
    while (ext_end < end && ext_end - ext <= static_cast<std::ptrdiff_t>(max_ext) &&
           kinds[*ext_end] != delimiter)
        ++ext_end;
    place.ext = ext;
    place.ext_size = static_cast<std::size_t>(ext_end - ext);
    if (place.ext_size == 0 || place.ext_size > max_ext || place.size() > max_key)
        return {};
    return place;
}

unsigned char* extract_name(unsigned char (&key)[key_size], const unsigned char* text,
                            const unsigned char* end) {
    name_place place = find_name(text, end);
    if (!place)
        return nullptr;
    // BASE, the dot and EXT, ASCII letters in upper case.
    unsigned char* k = key;
    for (std::size_t i = 0; i < place.base_size; ++i)
        *k++ = to_upper(place.base[i]);
    *k++ = '.';
    for (std::size_t i = 0; i < place.ext_size; ++i)
        *k++ = to_upper(place.ext[i]);
    *k = 0;
    return key;
}

unsigned char* extract_name(unsigned char (&key)[key_size], const unsigned char* text) {
    return extract_name(key, text, text + std::strlen(reinterpret_cast<const char*>(text)));
}

} // namespace dorvik
