#include "name_index.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <numeric>

// A key holds a dot and no space, and the areas hold names separated by
// spaces, so a key X.Y, Y being the bytes after its last dot, occurs in the
// areas exactly when some dot of a name has X at the end of its front (the
// bytes of the name before it, of which 18 matter, as a key has 19) and Y at
// the start of its tail (the bytes after it up to the next dot, of which 3
// matter). A filter of every string of 3 bytes or more that ends a front turns
// away nearly every key that is not there, and a table of each dot's front
// and tail finds nearly every key that is. The rest take a binary search of
// places in the names, ordered by the bytes before them read backwards, for
// the key reversed: the places just after each dot tell whether X. occurs,
// and those just after the first 1 to 3 bytes of each tail, ordered when first
// needed, whether X.Y does.
//
// The filter and the table read a string of up to 19 bytes as three words, so
// that a key is hashed and compared straight from the line it stands in.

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

// Orders the places [b, e) by the byte i before them, read backwards, keeping
// the order of those alike; gives where the places of each byte begin.
std::array<std::uint32_t, 257> split(const unsigned char* text, std::uint32_t* b, std::uint32_t* e,
                                     std::size_t i, std::uint32_t* spare) {
    std::array<std::uint32_t, 257> start{};
    for (std::uint32_t* p = b; p < e; ++p)
        ++start[text[*p - 1 - i] + 1];
    bool alike = std::find(start.begin() + 1, start.end(), e - b) != start.end();
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::array<std::uint32_t, 257> at = start;
    for (std::uint32_t* p = b; p < e && !alike; ++p)
        spare[at[text[*p - 1 - i]]++] = *p;
    std::copy(spare, spare + (alike ? 0 : e - b), b);
    return start;
}

// Orders the places [b, e), the first i bytes before which, read backwards,
// are alike and not 0, by those bytes, 19 at most.
void sort_places(const unsigned char* text, std::uint32_t* b, std::uint32_t* e, std::size_t i,
                 std::uint32_t* spare) {
    auto bytes = [&](std::uint32_t place) { return std::make_reverse_iterator(text + place); };
    if (e - b < 16) {
        std::sort(b, e, [&](std::uint32_t l, std::uint32_t r) {
            return std::lexicographical_compare(bytes(l) + i, bytes(l) + max_key, bytes(r) + i,
                                                bytes(r) + max_key);
        });
        return;
    }
    // By byte i, then the run of each byte other than 0 by the next ones.
    auto start = split(text, b, e, i, spare);
    for (std::size_t c = 1; c < 256 && i + 1 < max_key; ++c) {
        if (start[c + 1] - start[c] > 1)
            sort_places(text, b + start[c], b + start[c + 1], i + 1, spare);
    }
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
    // string that ends a front in names of one or two dots; the table of dots
    // half full.
    filter_.assign(text_.size() / 8 + 1, 0);
    auto dots = static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '.'));
    whole_.assign(2 * dots + 1, 0);
    dots_.reserve(dots);
    const unsigned char* end = text_.data() + text_.size();
    words w;
    for (const unsigned char* p = text_.data();
         (p = static_cast<const unsigned char*>(std::memchr(p + 1, '.', end - p - 1))) !=
         nullptr;) {
        std::size_t f = 0;
        while (f < max_key - 1 && *(p - 1 - f) != 0) {
            ++f;
            if (f >= shortest_filtered) {
                load_words(p - f, f, w);
                std::uint64_t h = hash_of(w);
                filter_[slot_of(h, filter_.size())] |= filter_bits(h);
            }
        }
        if (f == 0)
            continue; // no X ends here
        dots_.push_back(static_cast<std::uint32_t>(p + 1 - text_.data()));
        std::size_t n = f + 1;
        while (n < key_size && n <= f + max_ext && p[n - f] != 0 && p[n - f] != '.')
            ++n;
        if (n == key_size)
            continue; // longer than a key
        load_words(p - f, n, w);
        std::size_t slot = slot_of(hash_of(w), whole_.size());
        while (whole_[slot] != 0)
            slot = slot + 1 < whole_.size() ? slot + 1 : 0;
        whole_[slot] = static_cast<std::uint32_t>(p - f - text_.data());
    }
    std::vector<std::uint32_t> spare(dots_.size());
    sort_places(text_.data(), dots_.data(), dots_.data() + dots_.size(), 0, spare.data());
}

inline bool name_index::lookup(packed_key key) const {
    if (dots_.empty())
        return false;
    std::size_t x = key.last_dot;
    if (x >= shortest_filtered) {
        std::uint64_t h = hash_of(key.w0 & mask(x, 0), key.w1 & mask(x, 1), key.w2 & mask(x, 2));
        std::uint64_t bits = filter_bits(h);
        if ((filter_[slot_of(h, filter_.size())] & bits) != bits)
            return false; // X ends no front
    }
    std::size_t n = key.size;
    for (std::size_t slot = slot_of(hash_of(key.w0, key.w1, key.w2), whole_.size());
         whole_[slot] != 0; slot = slot + 1 < whole_.size() ? slot + 1 : 0) {
        const unsigned char* entry = &text_[whole_[slot]];
        if ((load(entry) & mask(n, 0)) == key.w0 && (load(entry + 8) & mask(n, 1)) == key.w1 &&
            (load(entry + 16) & mask(n, 2)) == key.w2)
            return true;
    }
    return in_places(key);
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

// The keys that neither the filter turns away nor the table finds: whether
// the first len bytes of the key, reversed, begin the bytes before one of the
// places.
bool name_index::in_places(const packed_key& key) const {
    unsigned char bytes[packed_bytes];
    std::uint64_t words[key_words] = {key.w0, key.w1, key.w2};
    std::memcpy(bytes, words, sizeof bytes);
    std::size_t n = key.size;
    std::size_t x = key.last_dot;
    auto found = [&](const std::vector<std::uint32_t>& places, std::size_t len) {
        auto before = [&](std::uint32_t place) {
            return std::make_reverse_iterator(&text_[place]);
        };
        auto reversed = std::make_reverse_iterator(bytes + len);
        auto at = std::partition_point(places.begin(), places.end(), [&](std::uint32_t place) {
            return std::lexicographical_compare(before(place), before(place) + len, reversed,
                                                reversed + len);
        });
        return at != places.end() && std::equal(reversed, reversed + len, before(*at));
    };
    bool front = found(dots_, x + 1);
    if (!front || n == x + 1)
        return front;
    // Some front ends with X: whether one also has the tail.
    if (!tails_sorted_)
        sort_tails();
    return found(tails_[n - x - 1], n);
}

// Orders, for k = 1 to 3, the places just after the first k bytes of the
// tails: taken in the order of the fronts, they are ordered by those bytes,
// from the last.
void name_index::sort_tails() const {
    std::vector<std::uint32_t> spare(dots_.size());
    for (std::size_t k = 1; k <= max_ext; ++k) {
        for (std::uint32_t place : dots_) {
            if (std::all_of(&text_[place], &text_[place + k],
                            [](unsigned char c) { return c != 0 && c != '.'; }))
                tails_[k].push_back(static_cast<std::uint32_t>(place + k));
        }
        for (std::size_t j = k; j-- > 0;)
            split(text_.data(), tails_[k].data(), tails_[k].data() + tails_[k].size(), j,
                  spare.data());
    }
    tails_sorted_ = true;
}

bool name_index::search(const unsigned char* key) const {
    const char* k = reinterpret_cast<const char*>(key);
    return std::strstr(reinterpret_cast<const char*>(first_), k) != nullptr ||
           (second_ != nullptr &&
            std::strstr(reinterpret_cast<const char*>(second_), k) != nullptr);
}

} // namespace dorvik
