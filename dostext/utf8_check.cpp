#include "utf8_decode.hpp"
#include "utf8_view.hpp"

#include <cstring>

namespace dos {

namespace {

constexpr std::uint64_t high_bits = 0x8080808080808080u;
constexpr std::uint64_t low_bits = 0x7F7F7F7F7F7F7F7Fu;

// The number of LF bytes in the 8 bytes of w. A byte of x is zero where w
// holds an LF; its high bit in `nonzero` is set exactly when it is not zero
// (the sum of its low seven bits and 0x7F carries into bit 7 but never into
// the next byte).
unsigned lf_count(std::uint64_t w) {
    std::uint64_t x = w ^ 0x0A0A0A0A0A0A0A0Au;
    std::uint64_t nonzero = ((x & low_bits) + low_bits) | x;
    std::uint64_t zero = (~nonzero & high_bits) >> 7;
    return static_cast<unsigned>((zero * 0x0101010101010101u) >> 56);
}

bool is_continuation(unsigned char b) {
    return b >= 0x80 && b <= 0xBF;
}

// Notes whether the valid UTF-8 from p to end holds a byte of 80 or above
// (one of a multi-byte character) and a lead byte of E0 or above (one that
// begins a character of three bytes or more), in one pass that ends once
// both are known.
void note_high_bytes(const unsigned char* p, const unsigned char* end, bool& multibyte,
                     bool& wide) {
    for (; p < end; ++p) {
        if (*p < 0x80)
            continue;
        multibyte = true;
        if (wide || *p >= 0xE0) {
            wide = true;
            return;
        }
    }
}

// Sixteen bytes side by side, as the compiler's vector extension holds them
// (SSE2 on x86-64, NEON on ARM), compared as signed bytes.
using bytes16 = signed char __attribute__((vector_size(16)));

bytes16 load16(const unsigned char* p) {
    bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The high bit of each byte of v, or-ed into a word.
std::uint64_t high_of(bytes16 v) {
    std::uint64_t w[2];
    std::memcpy(w, &v, sizeof w);
    return (w[0] | w[1]) & high_bits;
}

bool any_set(bytes16 v) {
    std::uint64_t w[2];
    std::memcpy(w, &v, sizeof w);
    return (w[0] | w[1]) != 0;
}

// The bytes of sixteen that break the UTF-8 rules (set to all ones), given
// the bytes one, two and three before each. A byte of 80 to BF must follow a
// lead byte, C0 to FF, by one, a lead byte of E0 to FF by two, or one of F0
// to FF by three, and no other byte may; C0, C1 and F5 to FF begin nothing.
// These are the rules of the state machine by the classes of the bytes, for
// a whole chunk at once; `rare` gets the bytes that follow E0, ED, F0 or F4,
// after which rare_errors() tells the rest of the rules.
//
// With the high bit flipped, bytes compare as signed in their unsigned
// order: 00 to 7F are -128 to -1, 80 to BF 0 to 63, C0 64, E0 96, ED 109, F0
// 112, F4 116, F5 117.
constexpr bytes16 flip = {-128, -128, -128, -128, -128, -128, -128, -128,
                          -128, -128, -128, -128, -128, -128, -128, -128};

[[gnu::always_inline]] inline bytes16 chunk_errors(const unsigned char* p, bytes16& rare) {
    bytes16 v = load16(p);
    bytes16 x = v ^ flip;
    bytes16 x1 = load16(p - 1) ^ flip;
    bytes16 must = (x1 >= 64) | ((load16(p - 2) ^ flip) >= 96) | ((load16(p - 3) ^ flip) >= 112);
    bytes16 continuation = v < -64;
    rare |= (x1 == 96) | (x1 == 109) | (x1 >= 112);
    return (continuation ^ must) | (x >= 117) | ((x & ~1) == 64);
}

// After E0 only A0 to BF may follow (80 to 9F: an overlong form), after ED
// only 80 to 9F (A0 to BF: a surrogate), after F0 only 90 to BF (overlong),
// after F4 only 80 to 8F (past 10FFFF).
bytes16 rare_errors(const unsigned char* p) {
    bytes16 x = load16(p) ^ flip;
    bytes16 x1 = load16(p - 1) ^ flip;
    return ((x1 == 96) & (x < 32)) | ((x1 == 109) & (x >= 32)) | ((x1 == 112) & (x < 16)) |
           ((x1 == 116) & (x >= 16));
}

// The 64 bytes at p, whose three bytes before them can be read.
[[gnu::always_inline]] inline bool group_valid(const unsigned char* p) {
    bytes16 rare = {};
    bytes16 errors = chunk_errors(p, rare) | chunk_errors(p + 16, rare) |
                     chunk_errors(p + 32, rare) | chunk_errors(p + 48, rare);
    if (any_set(rare))
        errors |= rare_errors(p) | rare_errors(p + 16) | rare_errors(p + 32) | rare_errors(p + 48);
    return !any_set(errors);
}

// Whether the n bytes at p (n a multiple of 64, at least 64), with no
// character cut before them, keep the rules within them; a character cut by
// their end is not looked at. Or-s the high bits of their bytes into `high`.
// The bytes are looked at 64 at a time, so that the vectors go into words
// only once for each test.
bool chunks_valid(const unsigned char* p, std::size_t n, std::uint64_t& high) {
    // Before the first bytes, three that no character needs.
    unsigned char first[67] = {};
    std::memcpy(first + 3, p, 64);
    bytes16 hi = load16(p) | load16(p + 16) | load16(p + 32) | load16(p + 48);
    if (!group_valid(first + 3))
        return false;
    for (std::size_t i = 64; i < n; i += 64) {
        const unsigned char* q = p + i;
        bytes16 any =
            load16(q - 3) | load16(q + 13) | load16(q + 29) | load16(q + 45) | load16(q + 48);
        if (high_of(any) == 0)
            continue; // ASCII, with none of the three bytes before a lead byte
        hi |= any;
        if (!group_valid(q))
            return false; // a quick look stops here
    }
    high |= high_of(hi);
    return true;
}

} // namespace

utf8_char first_char(std::span<const unsigned char> bytes) {
    if (bytes.empty())
        return {};
    utf8::decoded d = utf8::decode(bytes.data(), bytes.data() + bytes.size());
    if (d.size <= 0)
        return {};
    return {d.code, static_cast<std::size_t>(d.size)};
}

std::size_t bom_size(std::span<const unsigned char> bytes) {
    return bytes.size() >= sizeof utf8_bom && std::memcmp(bytes.data(), utf8_bom, 3) == 0 ? 3 : 0;
}

void utf8_check::fail_at(std::uint64_t offset) {
    failed_ = true;
    offset_ = offset;
    line_ = count_lines_ ? lines_ + 1 : 0;
}

// The whole block through the state machine, 32 bytes at a time: a run of
// ASCII between characters is passed over, anything else stepped through
// byte by byte with no branch on what the bytes are. False when the block
// holds an invalid byte; where it stands is then found by locate().
template <bool count_lines> bool utf8_check::run(std::span<const unsigned char> block) {
    // A character that the last block cut is whole in this one, unless this
    // one breaks it (and then the text is not UTF-8 at all).
    if (pending_size_ > 0 && pending_[0] >= 0xE0)
        wide_ = true;
    const unsigned char* p = block.data();
    const unsigned char* end = p + block.size();
    std::uint64_t state = state_;
    std::uint64_t lines = 0;
    std::uint64_t high = 0;
    if constexpr (!count_lines) {
        // A check that needs no lines takes the block sixteen bytes at a
        // time, by the classes of its bytes, from the end of a character
        // that the last block cut to the start of the last character that
        // the chunks hold, which the state machine then takes from there.
        while (p < end && (state & 63) != utf8::at_between && (state & 63) != utf8::at_invalid) {
            high |= *p;
            state = utf8::table[*p] >> (state & 63);
            ++p;
        }
        if ((state & 63) == utf8::at_invalid)
            return false;
        if ((state & 63) == utf8::at_between && end - p >= 64) {
            auto n = static_cast<std::size_t>(end - p) / 64 * 64;
            if (!chunks_valid(p, n, high))
                return false;
            const unsigned char* last = p + n;
            while (last > p && p + n - last < 3 && is_continuation(last[-1]))
                --last;
            if (last > p && last[-1] >= 0xC0)
                --last;
            p = last;
        }
    }
    while (end - p >= 32) {
        std::uint64_t w[4];
        std::memcpy(w, p, 32);
        std::uint64_t any = w[0] | w[1] | w[2] | w[3];
        if constexpr (count_lines)
            lines += lf_count(w[0]) + lf_count(w[1]) + lf_count(w[2]) + lf_count(w[3]);
        if ((state & 63) == utf8::at_between && (any & high_bits) == 0) {
            p += 32;
            continue;
        }
        high |= any;
        for (int i = 0; i < 32; ++i)
            state = utf8::table[p[i]] >> (state & 63);
        p += 32;
        if ((state & 63) == utf8::at_invalid)
            return false; // a quick look stops here
    }
    for (; p < end; ++p) {
        if constexpr (count_lines)
            lines += *p == '\n';
        high |= *p;
        state = utf8::table[*p] >> (state & 63);
    }
    state &= 63;
    if (state == utf8::at_invalid)
        return false;
    lines_ += lines;
    state_ = state;
    std::size_t whole = keep_pending(block);
    // A high byte among the whole characters is one of a multi-byte one,
    // and a lead byte of E0 or above begins one of three bytes or more.
    if (!(multibyte_ && wide_) && (high & high_bits) != 0)
        note_high_bytes(block.data(), block.data() + whole, multibyte_, wide_);
    return true;
}

// Keeps the start of the character cut by the end of the block, for the
// error's place should the next block break it, and for finish(); gives the
// size of the block before it. In valid text at most two bytes of 80 to BF
// follow its lead byte, which is in an earlier block when this one holds
// nothing else.
std::size_t utf8_check::keep_pending(std::span<const unsigned char> block) {
    std::size_t n = block.size();
    if (state_ == utf8::at_between) {
        pending_size_ = 0;
        return n;
    }
    std::size_t lead = n;
    while (lead > 0 && is_continuation(block[lead - 1]))
        --lead;
    std::size_t from = 0;
    if (lead > 0) {
        from = lead - 1;
        pending_size_ = 0;
        pending_at_ = consumed_ + from;
    }
    std::memcpy(pending_ + pending_size_, block.data() + from, n - from);
    pending_size_ += n - from;
    return from;
}

// The first invalid byte of a block that holds one, character by character,
// beginning with the one cut by the end of the last block.
template <bool count_lines> void utf8_check::locate(std::span<const unsigned char> block) {
    const unsigned char* p = block.data();
    const unsigned char* end = p + block.size();
    if (pending_size_ > 0) {
        utf8::decoded d = utf8::decode(pending_, pending_ + pending_size_);
        while (d.size < 0 && p < end) {
            pending_[pending_size_++] = *p++;
            d = utf8::decode(pending_, pending_ + pending_size_);
        }
        if (d.size == 0) {
            fail_at(pending_at_);
            return;
        }
        multibyte_ = true;
        wide_ = wide_ || d.size >= 3;
    }
    for (; p < end;) {
        utf8::decoded d = utf8::decode(p, end);
        if (d.size <= 0) {
            fail_at(consumed_ + static_cast<std::uint64_t>(p - block.data()));
            return;
        }
        if constexpr (count_lines)
            lines_ += *p == '\n';
        multibyte_ = multibyte_ || d.size > 1;
        wide_ = wide_ || d.size >= 3;
        p += d.size;
    }
}

bool utf8_check::feed(std::span<const unsigned char> block) {
    if (failed_)
        return false;
    bool ok = count_lines_ ? run<true>(block) : run<false>(block);
    if (!ok) {
        if (count_lines_)
            locate<true>(block);
        else
            locate<false>(block);
    }
    consumed_ += block.size();
    return ok;
}

bool utf8_check::finish() {
    if (!failed_ && pending_size_ > 0)
        fail_at(pending_at_);
    return !failed_;
}

} // namespace dos
