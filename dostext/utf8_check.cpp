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

// ASCII goes 16 bytes at a time, its LF bytes counted a word at a time; each
// other character is decoded. A character cut by the end of the block is kept
// for the next one.
template <bool count_lines>
bool utf8_check::scan(const unsigned char* block, const unsigned char* p,
                      const unsigned char* end) {
    std::uint64_t lines = 0;
    bool multibyte = false;
    bool ok = true;
    while (p < end) {
        if (*p < 0x80) {
            while (end - p >= 16) {
                std::uint64_t a;
                std::uint64_t b;
                std::memcpy(&a, p, 8);
                std::memcpy(&b, p + 8, 8);
                if (((a | b) & high_bits) != 0)
                    break;
                if constexpr (count_lines)
                    lines += lf_count(a) + lf_count(b);
                p += 16;
            }
            while (p < end && *p < 0x80) {
                if constexpr (count_lines)
                    lines += *p == '\n';
                ++p;
            }
            continue;
        }
        utf8::decoded d = utf8::decode(p, end);
        if (d.size > 0) {
            multibyte = true;
            p += d.size;
            continue;
        }
        std::uint64_t at = consumed_ + static_cast<std::uint64_t>(p - block);
        if (d.size < 0) {
            pending_size_ = static_cast<std::size_t>(end - p);
            std::memcpy(pending_, p, pending_size_);
            pending_at_ = at;
            break;
        }
        lines_ += lines;
        lines = 0;
        fail_at(at);
        ok = false;
        break;
    }
    lines_ += lines;
    multibyte_ = multibyte_ || multibyte;
    return ok;
}

bool utf8_check::feed(std::span<const unsigned char> block) {
    if (failed_)
        return false;
    const unsigned char* p = block.data();
    const unsigned char* end = p + block.size();
    bool ok = true;
    if (pending_size_ > 0) {
        // The character begun at the end of the last block, completed one
        // byte at a time until it is whole or breaks.
        utf8::decoded d = utf8::decode(pending_, pending_ + pending_size_);
        while (d.size < 0 && p < end) {
            pending_[pending_size_++] = *p++;
            d = utf8::decode(pending_, pending_ + pending_size_);
        }
        if (d.size == 0) {
            fail_at(pending_at_);
            ok = false;
        } else if (d.size > 0) {
            pending_size_ = 0;
            multibyte_ = true;
        }
    }
    if (ok && p < end)
        ok = count_lines_ ? scan<true>(block.data(), p, end) : scan<false>(block.data(), p, end);
    consumed_ += block.size();
    return ok;
}

bool utf8_check::finish() {
    if (!failed_ && pending_size_ > 0)
        fail_at(pending_at_);
    return !failed_;
}

} // namespace dos
