#include "name_index.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

// A key holds a dot and no space, and the areas hold names separated by
// spaces, so a key X.Y, Y being the bytes after its last dot, occurs in the
// areas exactly when some dot of a name has X at the end of its front (the
// bytes of the name before it, of which 18 matter, as a key has 19) and Y at
// the start of its tail (the bytes after it up to the next dot, of which 3
// matter): when the key's bytes stand around that dot. A filter of every
// string of 3 bytes or more that ends a front turns away nearly every key
// that is not there. The others are compared with the names around the dots
// whose fronts end with the last bytes of X (1, 2, 3, 4, 8 or 16 of them, as
// many as X has), which a table gives from those bytes in one look.
//
// The filter reads a string of up to 19 bytes as three words, so that a key
// is hashed straight from the line it stands in.

namespace dorvik {

namespace {

constexpr std::size_t shortest_filtered = 3;
constexpr std::size_t word_bytes = 8;
constexpr std::size_t key_words = 3;
constexpr std::size_t packed_bytes = key_words * word_bytes;
static_assert(packed_bytes >= key_size);

using words = std::uint64_t[key_words];

std::uint64_t load(const unsigned char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// 24 bytes of 0xFF, then 24 of 0: the mask of the first n bytes of three
// words is the three words at 24 - n.
constexpr auto mask_bytes = [] {
    std::array<unsigned char, 2 * packed_bytes> m{};
    for (std::size_t i = 0; i < packed_bytes; ++i)
        m[i] = 0xFF;
    return m;
}();

// Word k of the mask of the first n bytes.
std::uint64_t mask(std::size_t n, std::size_t k) {
    return load(mask_bytes.data() + packed_bytes - n + k * word_bytes);
}

// The three words at `p`, only their first n bytes kept.
void load_words(const unsigned char* p, std::size_t n, words& w) {
    for (std::size_t k = 0; k < key_words; ++k)
        w[k] = load(p + k * word_bytes) & mask(n, k);
}

// The word with each byte from a to z replaced by the byte 0x20 below it.
std::uint64_t upper_case(std::uint64_t w) {
    constexpr std::uint64_t each = 0x0101'0101'0101'0101u;
    constexpr std::uint64_t low_bits = 0x7F * each;
    constexpr std::uint64_t high_bits = 0x80 * each;
    // Seven bits of each byte, moved so that the high bit tells whether they
    // are at least 'a', and whether they are past 'z'; no byte carries into
    // the next. A byte of 0x80 or more is no letter.
    std::uint64_t low = w & low_bits;
    std::uint64_t from_a = low + (0x80 - 'a') * each;
    std::uint64_t past_z = low + (0x80 - 'z' - 1) * each;
    std::uint64_t letters = from_a & ~past_z & ~w & high_bits;
    return w - (letters >> 2);
}

// The hash of a string read as three words, spread over all 64 bits.
std::uint64_t hash_of(std::uint64_t w0, std::uint64_t w1, std::uint64_t w2) {
    std::uint64_t h =
        w0 * 0x9E37'79B9'7F4A'7C15u ^ w1 * 0xC2B2'AE3D'27D4'EB4Fu ^ w2 * 0x1656'67B1'9E37'79F9u;
    return (h ^ h >> 29) * 0x9E37'79B9'7F4A'7C15u;
}
std::uint64_t hash_of(const words& w) {
    return hash_of(w[0], w[1], w[2]);
}

// The slot of a hash in a table of `size` (or the word of a filter), from its
// high bits, and three bits of the word, from bits below them.
std::size_t slot_of(std::uint64_t h, std::size_t size) {
    return static_cast<std::size_t>((h >> 32) * size >> 32);
}
std::uint64_t filter_bits(std::uint64_t h) {
    return std::uint64_t{1} << (h >> 14 & 63) | std::uint64_t{1} << (h >> 20 & 63) |
           std::uint64_t{1} << (h >> 26 & 63);
}

// The lengths of front ends under which the table of dots files each dot: a
// key whose X has x bytes is looked for under the longest of them that is at
// most x. Fronts that share their last bytes, as names of one kind do
// (N0000017AZZZZ.LZH), then share a slot only as far as keys as short read.
constexpr std::size_t filed_ends[] = {1, 2, 3, 4, 8, 16};

std::size_t filed_end_for(std::size_t x) {
    std::size_t n = 1;
    for (std::size_t e : filed_ends)
        n = e <= x ? e : n;
    return n;
}

// Calls each(dot, n) for each dot of the names and each filed length n of
// the end of its front.
template <class Each> void for_each_front_end(const std::vector<unsigned char>& text, Each each) {
    const unsigned char* end = text.data() + text.size();
    for (const unsigned char* p = text.data();
         (p = static_cast<const unsigned char*>(std::memchr(p + 1, '.', end - p - 1))) !=
         nullptr;) {
        std::size_t front = 0;
        while (front < max_key - 1 && *(p - 1 - front) != 0)
            ++front;
        for (std::size_t n : filed_ends) {
            if (n <= front)
                each(p, n);
        }
    }
}

// The slot of the n bytes before `dot` in a table of `slots`.
std::size_t end_slot(const unsigned char* dot, std::size_t n, std::size_t slots) {
    words w;
    load_words(dot - n, n, w);
    return slot_of(hash_of(w), slots);
}

} // namespace

name_index::name_index(const unsigned char* first, const unsigned char* second)
    : first_(first), second_(second) {
    build();
}

void name_index::build() {
    // The names with zeros for the spaces, between the areas and around them.
    std::size_t first_len = std::strlen(reinterpret_cast<const char*>(first_));
    std::size_t second_len =
        second_ != nullptr ? std::strlen(reinterpret_cast<const char*>(second_)) : 0;
    text_.resize(max_key + first_len + 1 + second_len + packed_bytes);
    auto area = std::replace_copy(first_, first_ + first_len, text_.begin() + max_key, ' ', '\0');
    std::replace_copy(second_, second_ + second_len, area + 1, ' ', '\0');
    // 8 bits of filter for each byte of the names, so 12 or more for each
    // string that ends a front in names of one or two dots.
    filter_.assign(text_.size() / 8 + 1, 0);
    const unsigned char* end = text_.data() + text_.size();
    words w;
    for (const unsigned char* p = text_.data();
         (p = static_cast<const unsigned char*>(std::memchr(p + 1, '.', end - p - 1))) !=
         nullptr;) {
        std::size_t front = 0;
        while (front < max_key - 1 && *(p - 1 - front) != 0)
            ++front;
        for (std::size_t f = shortest_filtered; f <= front; ++f) {
            load_words(p - f, f, w);
            std::uint64_t h = hash_of(w);
            filter_[slot_of(h, filter_.size())] |= filter_bits(h);
        }
    }
    // The table of dots by the ends of their fronts, about two in a slot: the
    // number in each slot, summed up so that each slot's dots end where the
    // next slot's begin, then the dots, each slot filled from its end.
    std::size_t filed = 0;
    for_each_front_end(text_, [&](const unsigned char*, std::size_t) { ++filed; });
    end_slots_ = filed / 2 + 1;
    ends_start_.assign(end_slots_ + 1, 0);
    for_each_front_end(text_, [&](const unsigned char* dot, std::size_t n) {
        ++ends_start_[end_slot(dot, n, end_slots_)];
    });
    std::partial_sum(ends_start_.begin(), ends_start_.end(), ends_start_.begin());
    ends_.resize(filed);
    for_each_front_end(text_, [&](const unsigned char* dot, std::size_t n) {
        ends_[--ends_start_[end_slot(dot, n, end_slots_)]] =
            static_cast<std::uint32_t>(dot - text_.data());
    });
}

inline bool name_index::lookup(packed_key key) const {
    if (ends_.empty())
        return false;
    std::size_t x = key.last_dot;
    if (x >= shortest_filtered) {
        std::uint64_t h = hash_of(key.w0 & mask(x, 0), key.w1 & mask(x, 1), key.w2 & mask(x, 2));
        std::uint64_t bits = filter_bits(h);
        if ((filter_[slot_of(h, filter_.size())] & bits) != bits)
            return false; // X ends no front
    }
    return around_dots(key);
}

namespace {

// The words of the key of the name at `place` whose BASE, dot and EXT do not
// lie together in the text, or lie too near its end to be read as words.
std::array<std::uint64_t, key_words> gathered_words(const name_place& place) {
    unsigned char bytes[packed_bytes] = {};
    std::memcpy(bytes, place.base, place.base_size);
    bytes[place.base_size] = '.';
    std::memcpy(bytes + place.base_size + 1, place.ext, place.ext_size);
    return {load(bytes), load(bytes + word_bytes), load(bytes + 2 * word_bytes)};
}

} // namespace

bool name_index::contains(const name_place& place, const unsigned char* end) const {
    std::size_t n = place.size();
    std::array<std::uint64_t, key_words> w;
    if (place.together() && end - place.base >= static_cast<std::ptrdiff_t>(packed_bytes))
        w = {load(place.base), load(place.base + word_bytes), load(place.base + 2 * word_bytes)};
    else
        w = gathered_words(place);
    return lookup({upper_case(w[0] & mask(n, 0)), upper_case(w[1] & mask(n, 1)),
                   upper_case(w[2] & mask(n, 2)), n, place.last_dot});
}

bool name_index::contains(const unsigned char (&key)[key_size]) const {
    // The key's length, its last dot and whether it holds a space.
    std::size_t n = 0;
    std::size_t x = 0;
    bool space = false;
    for (; n < key_size && key[n] != 0; ++n) {
        x = key[n] == '.' ? n : x;
        space |= key[n] == ' ';
    }
    if (n == key_size)
        return false; // no terminator
    // What extract_name never gives: no dot, nothing before the last one, more
    // than 3 bytes after it, a space.
    if (x == 0 || n - x - 1 > max_ext || space)
        return search(key);
    unsigned char bytes[packed_bytes] = {};
    std::memcpy(bytes, key, n);
    return lookup({load(bytes), load(bytes + 8), load(bytes + 16), n, x});
}

// The keys that the filter lets through: whether the key's bytes stand
// around one of the dots filed under the end of X.
bool name_index::around_dots(const packed_key& key) const {
    // The last e bytes of X, taken from the key's words.
    std::size_t x = key.last_dot;
    std::size_t n = key.size;
    std::size_t e = filed_end_for(x);
    const std::uint64_t w[2 * key_words] = {key.w0, key.w1, key.w2, 0, 0, 0};
    auto word_from = [&](std::size_t byte) {
        std::size_t shift = 8 * (byte % word_bytes);
        std::uint64_t low = w[byte / word_bytes] >> shift;
        return shift == 0 ? low : low | w[byte / word_bytes + 1] << (64 - shift);
    };
    std::size_t from = x - e;
    std::size_t slot =
        slot_of(hash_of(word_from(from) & mask(e, 0), word_from(from + word_bytes) & mask(e, 1),
                        word_from(from + 2 * word_bytes) & mask(e, 2)),
                end_slots_);
    for (std::uint32_t i = ends_start_[slot]; i < ends_start_[slot + 1]; ++i) {
        const unsigned char* at = &text_[ends_[i] - x];
        if ((load(at) & mask(n, 0)) == key.w0 && (load(at + 8) & mask(n, 1)) == key.w1 &&
            (load(at + 16) & mask(n, 2)) == key.w2)
            return true;
    }
    return false;
}

bool name_index::search(const unsigned char* key) const {
    const char* k = reinterpret_cast<const char*>(key);
    return std::strstr(reinterpret_cast<const char*>(first_), k) != nullptr ||
           (second_ != nullptr &&
            std::strstr(reinterpret_cast<const char*>(second_), k) != nullptr);
}

} // namespace dorvik
