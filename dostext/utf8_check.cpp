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

bool has_high_byte(const unsigned char* p, const unsigned char* end) {
    for (; p < end; ++p)
        if (*p >= 0x80)
            return true;
    return false;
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
    const unsigned char* p = block.data();
    const unsigned char* end = p + block.size();
    std::uint64_t state = state_;
    std::uint64_t lines = 0;
    std::uint64_t high = 0;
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
    // A high byte among the whole characters is one of a multi-byte one.
    if (!multibyte_ && (high & high_bits) != 0)
        multibyte_ = has_high_byte(block.data(), block.data() + whole);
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
