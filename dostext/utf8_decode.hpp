// Decoding one UTF-8 character: the one rule of what is UTF-8, shared by the
// view and the check.
#pragma once

#include <cstddef>

namespace dos::utf8 {

// A character decoded: size > 0 bytes of code point `code`; size 0, the
// bytes are not UTF-8; size -1, the bytes run out before the character is
// whole, and those there could begin one.
struct decoded {
    char32_t code;
    int size;
};

// The character at p (p < end). A lead byte C2 to DF begins two bytes, E0 to
// EF three, F0 to F4 four; each byte after it lies from 80 to BF, except the
// second, which after E0 lies from A0 (no overlong form), after ED up to 9F
// (no surrogate), after F0 from 90 (no overlong form) and after F4 up to 8F
// (nothing above U+10FFFF). 80 to C1 and F5 to FF begin nothing.
inline decoded decode(const unsigned char* p, const unsigned char* end) {
    unsigned char b0 = p[0];
    if (b0 < 0x80)
        return {b0, 1};
    int size;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t code;
    if (b0 < 0xC2) {
        return {0, 0};
    } else if (b0 < 0xE0) {
        size = 2;
        code = b0 & 0x1F;
    } else if (b0 < 0xF0) {
        size = 3;
        code = b0 & 0x0F;
        if (b0 == 0xE0)
            low = 0xA0;
        else if (b0 == 0xED)
            high = 0x9F;
    } else if (b0 < 0xF5) {
        size = 4;
        code = b0 & 0x07;
        if (b0 == 0xF0)
            low = 0x90;
        else if (b0 == 0xF4)
            high = 0x8F;
    } else {
        return {0, 0};
    }
    for (int i = 1; i < size; ++i) {
        if (p + i == end)
            return {0, -1};
        unsigned char b = p[i];
        if (b < low || b > high)
            return {0, 0};
        code = (code << 6) | (b & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return {code, size};
}

} // namespace dos::utf8
