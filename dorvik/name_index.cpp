#include "name_index.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <new>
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

namespace dorvik {

namespace {

constexpr std::size_t shortest_filtered = 3;

// The hash h of bytes s is the sum of s[j] * 257^j, made from the dot
// backwards for a front and forwards for a key; h gives the slot of a table of
// `size` (or the word of a filter) and three bits of the word.
constexpr std::uint64_t hash_base = 257;
constexpr auto powers = [] {
    std::array<std::uint64_t, key_size> p{1};
    for (std::size_t j = 1; j < p.size(); ++j)
        p[j] = p[j - 1] * hash_base;
    return p;
}();
std::size_t slot_of(std::uint64_t h, std::size_t size) {
    return static_cast<std::size_t>((h * 0x9E37'79B9'7F4A'7C15u >> 32) * size >> 32);
}
std::uint64_t filter_bits(std::uint64_t h) {
    std::uint64_t m = h * 0x9E37'79B9'7F4A'7C15u;
    return std::uint64_t{1} << (m >> 14 & 63) | std::uint64_t{1} << (m >> 20 & 63) |
           std::uint64_t{1} << (m >> 26 & 63);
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
    try {
        build();
        indexed_ = true;
    } catch (const std::bad_alloc&) {
    }
}

void name_index::build() {
    // The names with zeros for the spaces, between the areas and around them.
    std::size_t first_len = std::strlen(reinterpret_cast<const char*>(first_));
    std::size_t second_len =
        second_ != nullptr ? std::strlen(reinterpret_cast<const char*>(second_)) : 0;
    text_.resize(max_key + first_len + 1 + second_len + key_size);
    if (text_.size() >= 0xFFFF'FFFFu)
        throw std::bad_alloc(); // too long to index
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
    for (const unsigned char* p = text_.data();
         (p = static_cast<const unsigned char*>(std::memchr(p + 1, '.', end - p - 1))) !=
         nullptr;) {
        std::uint64_t h = 0;
        std::size_t f = 0;
        for (; f < max_key - 1 && *(p - 1 - f) != 0; ++f) {
            h = h * hash_base + *(p - 1 - f);
            if (f + 1 >= shortest_filtered)
                filter_[slot_of(h, filter_.size())] |= filter_bits(h);
        }
        if (f == 0)
            continue; // no X ends here
        dots_.push_back(static_cast<std::uint32_t>(p + 1 - text_.data()));
        h += '.' * powers[f];
        std::size_t n = f + 1;
        for (; n < key_size && n <= f + max_ext && p[n - f] != 0 && p[n - f] != '.'; ++n)
            h += p[n - f] * powers[n];
        if (n == key_size)
            continue; // longer than a key
        std::size_t slot = slot_of(h, whole_.size());
        while (whole_[slot] != 0)
            slot = slot + 1 < whole_.size() ? slot + 1 : 0;
        whole_[slot] = static_cast<std::uint32_t>(p - f - text_.data());
    }
    std::vector<std::uint32_t> spare(dots_.size());
    sort_places(text_.data(), dots_.data(), dots_.data() + dots_.size(), 0, spare.data());
}

bool name_index::contains(const unsigned char (&key)[key_size]) const {
    // The key's length, its last dot, whether it holds a space, its hash and
    // that of the bytes before the dot.
    std::size_t n = 0;
    std::size_t x = 0;
    std::uint64_t h = 0;
    std::uint64_t x_hash = 0;
    bool space = false;
    for (; n < key_size && key[n] != 0; ++n) {
        x = key[n] == '.' ? n : x;
        x_hash = key[n] == '.' ? h : x_hash;
        space |= key[n] == ' ';
        h += key[n] * powers[n];
    }
    if (n == key_size)
        return false; // no terminator
    // What extract_name never gives: no dot, nothing before the last one, more
    // than 3 bytes after it, a space.
    if (!indexed_ || x == 0 || n - x - 1 > max_ext || space)
        return search(key);
    std::uint64_t bits = filter_bits(x_hash);
    if (dots_.empty() ||
        (x >= shortest_filtered && (filter_[slot_of(x_hash, filter_.size())] & bits) != bits))
        return false; // X ends no front
    for (std::size_t slot = slot_of(h, whole_.size()); whole_[slot] != 0;
         slot = slot + 1 < whole_.size() ? slot + 1 : 0) {
        if (text_[whole_[slot]] == key[0] && std::memcmp(&text_[whole_[slot]], key, n) == 0)
            return true;
    }
    // Whether the first len bytes of the key, reversed, begin the bytes before
    // one of the places.
    auto found = [&](const std::vector<std::uint32_t>& places, std::size_t len) {
        auto bytes = [&](std::uint32_t place) { return std::make_reverse_iterator(&text_[place]); };
        auto reversed = std::make_reverse_iterator(key + len);
        auto at = std::partition_point(places.begin(), places.end(), [&](std::uint32_t place) {
            return std::lexicographical_compare(bytes(place), bytes(place) + len, reversed,
                                                reversed + len);
        });
        return at != places.end() && std::equal(reversed, reversed + len, bytes(*at));
    };
    bool front = found(dots_, x + 1);
    if (!front || n == x + 1)
        return front;
    // Some front ends with X: whether one also has the tail.
    if (!tails_sorted_ && !sort_tails())
        return search(key);
    return found(tails_[n - x - 1], n);
}

// Orders, for k = 1 to 3, the places just after the first k bytes of the
// tails: taken in the order of the fronts, they are ordered by those bytes,
// from the last. False when memory runs out.
bool name_index::sort_tails() const {
    try {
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
        return tails_sorted_ = true;
    } catch (const std::bad_alloc&) {
        for (std::vector<std::uint32_t>& places : tails_)
            places.clear();
        return false;
    }
}

bool name_index::search(const unsigned char* key) const {
    const char* k = reinterpret_cast<const char*>(key);
    return std::strstr(reinterpret_cast<const char*>(first_), k) != nullptr ||
           (second_ != nullptr &&
            std::strstr(reinterpret_cast<const char*>(second_), k) != nullptr);
}

} // namespace dorvik
