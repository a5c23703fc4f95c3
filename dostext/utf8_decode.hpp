// What UTF-8 is, in one place: a state machine over bytes, used whole by the
// check of a file and, one character at a time, by the view of a line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dos::utf8 {

// The machine's states: between two characters, after a byte that no valid
// text holds there, and inside a character, by what may still follow.
enum state_index : unsigned {
    between,
    invalid,
    need_1,   // one byte of 80 to BF
    need_2,   // two such bytes
    need_3,   // three
    after_e0, // A0 to BF (below is an overlong form), then one byte
    after_ed, // 80 to 9F (above is a surrogate), then one byte
    after_f0, // 90 to BF (below is an overlong form), then two bytes
    after_f4, // 80 to 8F (above is beyond U+10FFFF), then two bytes
    state_count,
};

// Between characters, 00 to 7F is a character by itself; C2 to DF begins one
// of two bytes, E0 to EF one of three, F0 to F4 one of four; 80 to C1 and F5
// to FF begin nothing. After an invalid byte the text stays invalid.
constexpr state_index next_state(state_index s, unsigned b) {
    bool continuation = b >= 0x80 && b <= 0xBF;
    switch (s) {
    case between:
        if (b < 0x80)
            return between;
        if (b < 0xC2 || b > 0xF4)
            return invalid;
        if (b < 0xE0)
            return need_1;
        if (b == 0xE0)
            return after_e0;
        if (b == 0xED)
            return after_ed;
        if (b < 0xF0)
            return need_2;
        if (b == 0xF0)
            return after_f0;
        if (b == 0xF4)
            return after_f4;
        return need_3;
    case need_1:
        return continuation ? between : invalid;
    case need_2:
        return continuation ? need_1 : invalid;
    case need_3:
        return continuation ? need_2 : invalid;
    case after_e0:
        return b >= 0xA0 && b <= 0xBF ? need_1 : invalid;
    case after_ed:
        return b >= 0x80 && b <= 0x9F ? need_1 : invalid;
    case after_f0:
        return b >= 0x90 && b <= 0xBF ? need_2 : invalid;
    case after_f4:
        return b >= 0x80 && b <= 0x8F ? need_2 : invalid;
    default:
        return invalid;
    }
}

// The machine as one word per byte: bits 6s to 6s + 5 of table[b] hold six
// times the state that follows state s on byte b, so that with a state kept
// as six times its index a step is a single shift, state = table[b] >> state,
// and the steps over a text do not wait on each other's look-ups.
inline constexpr std::array<std::uint64_t, 256> table = [] {
    std::array<std::uint64_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned s = 0; s < state_count; ++s)
            t[b] |= std::uint64_t{next_state(static_cast<state_index>(s), b) * 6u} << (6 * s);
    return t;
}();

constexpr std::uint64_t at_between = between * 6;
constexpr std::uint64_t at_invalid = invalid * 6;

constexpr std::uint64_t step(std::uint64_t state, unsigned char b) {
    return table[b] >> (state & 63) & 63;
}

// A character decoded: size > 0 bytes of code point `code`; size 0, the
// bytes are not UTF-8; size -1, the bytes run out before the character is
// whole, and those there could begin one.
struct decoded {
    char32_t code;
    int size;
};

// The character at p (p < end). Its bytes go through the machine in one
// sweep, as many as the lead byte announces (two from C2, three from E0,
// four from F0), and the character is whole when the machine is then between
// characters again; a lead byte that begins nothing leaves it invalid.
constexpr decoded decode(const unsigned char* p, const unsigned char* end) {
    unsigned b0 = p[0];
    if (b0 < 0x80)
        return {b0, 1};
    if ((b0 & 0xF0) == 0xE0 && end - p >= 3) {
        // Kana and kanji: three bytes, with a size known without waiting for
        // the lead byte, so that a run of them is decoded ahead.
        std::uint64_t state = step(step(step(at_between, p[0]), p[1]), p[2]);
        if (state != at_between)
            return {0, 0};
        return {(b0 & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu), 3};
    }
    int size = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    if (end - p < size) {
        // Cut short by the end: valid so far, or not.
        std::uint64_t state = at_between;
        for (const unsigned char* q = p; q < end; ++q)
            state = step(state, *q);
        return {0, state == at_invalid ? 0 : -1};
    }
    std::uint64_t state = step(at_between, static_cast<unsigned char>(b0));
    char32_t bits = b0;
    for (int i = 1; i < size; ++i) {
        state = step(state, p[i]);
        bits = bits << 6 | (p[i] & 0x3Fu);
    }
    if (state != at_between)
        return {0, 0};
    // The lead byte gave 7 - size bits of the code point, each byte after it
    // six.
    return {bits & ((char32_t{1} << (5 * size + 1)) - 1), size};
}

} // namespace dos::utf8
