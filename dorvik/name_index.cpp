#include "name_index.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

// A key holds a dot and no space, and the areas hold names separated by
// spaces, so a key X.Y, Y being the bytes after its last dot, occurs in the
// areas exactly when some dot of a name has X at the end of the bytes before
// it (its front, of which 18 bytes matter, as a key has 19) and Y at the start
// of the bytes after it up to the next dot (its tail, of which 3 matter, as a
// name_key's Y has 3 at most). Most keys are a whole front or none: a filter
// of every string of 3 bytes or more that ends a front turns away nearly every
// key that is not there, and a hash table of the fronts with their tails finds
// nearly every one that is. The rest are answered exactly by a binary search
// of the different (front, tail) pairs in the order of their reversed fronts,
// where the fronts that end with X are a run: a short run is looked through;
// for a long one the pairs are ordered once more, for each length of Y, by the
// first bytes of their tails, and searched again. A lookup thus takes a few
// steps, or at worst two binary searches, whatever the log holds.

namespace dorvik {

namespace {

constexpr std::size_t longest_front = max_key - 1;
constexpr std::uint8_t many_tails = 0xFF;
// The filter holds the ends of fronts of 3 bytes or more: shorter X are few,
// and many fronts end with each of them.
constexpr std::size_t shortest_filtered = 3;

// Up to 24 bytes, little-endian in three words, zero bytes after them: a name
// holds no zero byte, so the zeros tell the length.
struct bytes24 {
    std::uint64_t w[3];
};

// The n <= 8 bytes at p, little-endian.
std::uint64_t load(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v |= std::uint64_t{p[i]} << (8 * i);
    return v;
}

// The n <= 24 bytes at p.
bytes24 words_of(const unsigned char* p, std::size_t n) {
    bytes24 s{};
    for (std::size_t i = 0; 8 * i < n; ++i)
        s.w[i] = load(p + 8 * i, n - 8 * i < 8 ? n - 8 * i : 8);
    return s;
}

// The bytes of word i of a bytes24 that lie before byte n.
std::uint64_t before(std::size_t n, std::size_t i) {
    if (n <= 8 * i)
        return 0;
    return n >= 8 * i + 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * (n - 8 * i))) - 1;
}

// 0x80 in each byte of w that is 0, or that equals c; all other bits clear.
constexpr std::uint64_t low7 = 0x7F7F'7F7F'7F7F'7F7Fu;
std::uint64_t zero_bytes(std::uint64_t w) {
    return ~(((w & low7) + low7) | w | low7);
}
std::uint64_t bytes_equal(std::uint64_t w, unsigned char c) {
    return zero_bytes(w ^ (0x0101'0101'0101'0101u * c));
}

std::uint64_t hash_of(const bytes24& s) {
    std::uint64_t h =
        s.w[0] * 0x9E3779B97F4A7C15u + s.w[1] * 0xC2B2AE3D27D4EB4Fu + s.w[2] * 0x165667B19E3779F9u;
    h ^= h >> 29;
    h *= 0xD6E8FEB86659FD93u;
    return h ^ h >> 32;
}
// The hash of a front in the table: never 0, which marks a free slot.
std::uint32_t front_hash(std::uint64_t h) {
    auto hash = static_cast<std::uint32_t>(h);
    return hash != 0 ? hash : 1;
}
// The filter's word and the two bits in it.
std::uint64_t filter_bits(std::uint64_t h) {
    return std::uint64_t{1} << (h >> 52 & 63) | std::uint64_t{1} << (h >> 58);
}

// The first n bytes of a tail.
std::uint32_t start_of(std::uint32_t tail, std::size_t n) {
    return tail & static_cast<std::uint32_t>((std::uint64_t{1} << (8 * n)) - 1);
}
unsigned byte_of(std::uint32_t tail, std::size_t j) {
    return tail >> (8 * j) & 0xFF;
}

template <typename T> T* allocate(std::size_t n, bool zero = false) {
    return static_cast<T*>(zero ? std::calloc(n, sizeof(T)) : std::malloc(n * sizeof(T)));
}

} // namespace

name_index::name_index(const unsigned char* first, const unsigned char* second)
    : first_(first), second_(second) {
    first_len_ = std::strlen(reinterpret_cast<const char*>(first));
    text_len_ = first_len_;
    if (second != nullptr)
        text_len_ += std::strlen(reinterpret_cast<const char*>(second));
    indexed_ = text_len_ < 0xFFFF'FFFFu && build();
    if (!indexed_) {
        fronts_.reset();
        filter_.reset();
        dots_.reset();
        for (block<std::uint32_t>& b : by_tail_)
            b.reset();
    }
}

// Fills the tables. False when memory runs out.
bool name_index::build() {
    // A dot for each byte of text at most; a name of 12 bytes or so has one.
    dots_.reset(allocate<dot>(text_len_ + 1));
    front_mask_ = std::bit_ceil(text_len_ / 6 | 63) - 1;
    fronts_.reset(allocate<front>(front_mask_ + 1, true));
    if (dots_ == nullptr || fronts_ == nullptr)
        return false;
    std::size_t ends = 0;
    const unsigned char* areas[2] = {first_, second_};
    for (int a = 0; a < 2 && areas[a] != nullptr; ++a) {
        const unsigned char* area = areas[a];
        std::size_t base = a == 0 ? 0 : first_len_;
        std::size_t len = a == 0 ? first_len_ : text_len_ - first_len_;
        for (auto* p = static_cast<const unsigned char*>(std::memchr(area, '.', len)); p != nullptr;
             p = static_cast<const unsigned char*>(std::memchr(p + 1, '.', area + len - p - 1))) {
            const unsigned char* front = p;
            while (front > area && front[-1] != ' ' &&
                   static_cast<std::size_t>(p - front) < longest_front)
                --front;
            std::size_t tail_len = 0;
            while (tail_len < max_ext && p + 1 + tail_len < area + len && p[1 + tail_len] != ' ' &&
                   p[1 + tail_len] != '.')
                ++tail_len;
            if (front == p)
                continue; // no X ends here
            dot d{static_cast<std::uint32_t>(base + static_cast<std::size_t>(front - area)),
                  static_cast<std::uint32_t>(load(p + 1, tail_len)),
                  static_cast<std::uint8_t>(p - front), static_cast<std::uint8_t>(tail_len)};
            bool seen = false;
            if (!add_front(d, front_hash(hash_of(words_of(front, d.front_len))), seen))
                return false;
            if (!seen) {
                dots_[dot_count_++] = d;
                ends += d.front_len < shortest_filtered ? 0 : d.front_len - shortest_filtered + 1;
            }
        }
    }
    // 16 bits of filter for each string that ends a front.
    filter_mask_ = std::bit_ceil(ends / 4 | 1) - 1;
    filter_.reset(allocate<std::uint64_t>(filter_mask_ + 1, true));
    if (filter_ == nullptr)
        return false;
    for (std::size_t i = 0; i < dot_count_; ++i) {
        bytes24 s = words_of(at(dots_[i].front_at), dots_[i].front_len);
        for (std::size_t x = dots_[i].front_len; x >= shortest_filtered; --x) {
            std::uint64_t h = hash_of(s);
            filter_[h >> 32 & filter_mask_] |= filter_bits(h);
            // The same string without its first byte.
            s.w[0] = s.w[0] >> 8 | s.w[1] << 56;
            s.w[1] = s.w[1] >> 8 | s.w[2] << 56;
            s.w[2] >>= 8;
        }
    }
    return sort_dots();
}

// Enters the front of `d` with its tail. `seen` tells whether the front
// already had that tail, or a longer one that begins with it.
bool name_index::add_front(const dot& d, std::uint32_t hash, bool& seen) {
    if (2 * (front_count_ + 1) > front_mask_ + 1) {
        // Twice the slots, so that the table stays at most half full.
        std::size_t mask = 2 * front_mask_ + 1;
        block<front> more(allocate<front>(mask + 1, true));
        if (more == nullptr)
            return false;
        for (std::size_t i = 0; i <= front_mask_; ++i) {
            if (fronts_[i].hash == 0)
                continue;
            std::size_t j = fronts_[i].hash & mask;
            while (more[j].hash != 0)
                j = (j + 1) & mask;
            more[j] = fronts_[i];
        }
        fronts_ = std::move(more);
        front_mask_ = mask;
    }
    const unsigned char* bytes = at(d.front_at);
    std::size_t i = hash & front_mask_;
    for (; fronts_[i].hash != 0; i = (i + 1) & front_mask_) {
        const dot& has = fronts_[i].d;
        if (fronts_[i].hash == hash && has.front_len == d.front_len &&
            std::memcmp(at(has.front_at), bytes, d.front_len) == 0)
            break;
    }
    if (fronts_[i].hash == 0) {
        fronts_[i] = {hash, d};
        ++front_count_;
        return true;
    }
    dot& has = fronts_[i].d;
    if (has.tail_len == many_tails)
        return true;
    seen = d.tail_len <= has.tail_len && start_of(has.tail, d.tail_len) == d.tail;
    if (has.tail_len <= d.tail_len && start_of(d.tail, has.tail_len) == has.tail)
        has = d; // the longer tail begins with the shorter
    else if (!seen)
        has.tail_len = many_tails;
    return true;
}

// Sorts the m numbers at `list` by key(number), a byte at a time from the
// lowest, keeping the order of equal keys; `spare` has room for m numbers.
template <typename Key>
void radix_sort(std::uint32_t* list, std::uint32_t* spare, std::size_t m, std::size_t bytes,
                Key key) {
    std::uint32_t* from = list;
    for (std::size_t j = 0; j < bytes; ++j) {
        std::size_t start[257] = {};
        for (std::size_t i = 0; i < m; ++i)
            ++start[(key(from[i]) >> (8 * j) & 0xFF) + 1];
        if (std::find(start + 1, start + 257, m) != start + 257)
            continue; // all alike in this byte
        for (std::size_t b = 1; b < 257; ++b)
            start[b] += start[b - 1];
        for (std::size_t i = 0; i < m; ++i)
            spare[start[key(from[i]) >> (8 * j) & 0xFF]++] = from[i];
        std::swap(from, spare);
    }
    if (from != list)
        std::memcpy(list, from, m * sizeof(std::uint32_t));
}

// Orders the dots by their reversed fronts, and their numbers by the first 1,
// 2 and 3 bytes of their tails, keeping that order among equal bytes.
bool name_index::sort_dots() {
    std::size_t n = dot_count_;
    block<std::uint64_t> keys(allocate<std::uint64_t>(n + 1));
    block<std::uint32_t> order(allocate<std::uint32_t>(n + 1));
    block<std::uint32_t> spare(allocate<std::uint32_t>(n + 1));
    block<dot> sorted(allocate<dot>(n + 1));
    if (keys == nullptr || order == nullptr || spare == nullptr || sorted == nullptr)
        return false;
    // The first 8 bytes of each reversed front, the first byte highest.
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char* end = at(dots_[i].front_at) + dots_[i].front_len;
        keys[i] = 0;
        for (std::size_t j = 0; j < 8 && j < dots_[i].front_len; ++j)
            keys[i] |= std::uint64_t{end[-1 - static_cast<std::ptrdiff_t>(j)]} << (56 - 8 * j);
        order[i] = static_cast<std::uint32_t>(i);
    }
    radix_sort(order.get(), spare.get(), n, 8, [&](std::uint32_t i) { return keys[i]; });
    // Fronts that end alike in 8 bytes: by the rest of their reversed bytes.
    auto later_bytes_before = [&](std::uint32_t a, std::uint32_t b) {
        const dot& da = dots_[a];
        const dot& db = dots_[b];
        const unsigned char* ea = at(da.front_at) + da.front_len;
        const unsigned char* eb = at(db.front_at) + db.front_len;
        for (std::ptrdiff_t j = 9; j <= da.front_len && j <= db.front_len; ++j) {
            if (ea[-j] != eb[-j])
                return ea[-j] < eb[-j];
        }
        return da.front_len < db.front_len;
    };
    for (std::size_t run = 0, end = 0; run < n; run = end) {
        for (end = run + 1; end < n && keys[order[end]] == keys[order[run]];)
            ++end;
        if (end - run > 1)
            std::sort(order.get() + run, order.get() + end, later_bytes_before);
    }
    for (std::size_t i = 0; i < n; ++i)
        sorted[i] = dots_[order[i]];
    dots_ = std::move(sorted);
    return true;
}

// Orders the numbers of the dots by the first 1, 2 and 3 bytes of their
// tails, keeping the order of their reversed fronts among equal bytes.
bool name_index::sort_tails() const {
    std::size_t n = dot_count_;
    block<std::uint32_t> spare(allocate<std::uint32_t>(n + 1));
    for (std::size_t y = 1; y <= max_ext; ++y) {
        block<std::uint32_t>& list = by_tail_[y - 1];
        list.reset(allocate<std::uint32_t>(n + 1));
        if (list == nullptr || spare == nullptr)
            return false;
        std::size_t m = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (dots_[i].tail_len >= y)
                list[m++] = static_cast<std::uint32_t>(i);
        }
        by_tail_count_[y - 1] = m;
        // The first y bytes of the tail, the first highest.
        radix_sort(list.get(), spare.get(), m, y, [&](std::uint32_t i) {
            std::uint32_t t = dots_[i].tail;
            std::uint32_t key = 0;
            for (std::size_t j = 0; j < y; ++j)
                key = key << 8 | byte_of(t, j);
            return key;
        });
    }
    return true;
}

// Whether a dot has the x_len bytes at `x`, the key, at the end of its front
// and a tail that begins with the y_len bytes of `y`.
bool name_index::find_dot(const unsigned char* x, std::size_t x_len, std::uint32_t y,
                          std::size_t y_len) const {
    // The first of `count` dots that does not come before (y, reversed x),
    // comparing tails first when `tails`: the dots that end their fronts
    // with x (and have such a tail) are a run from there.
    auto first_not_before = [&](std::size_t count, auto dot_at, bool tails) {
        auto before = [&](const dot& d) {
            for (std::size_t j = 0; tails && j < y_len; ++j) {
                if (byte_of(d.tail, j) != byte_of(y, j))
                    return byte_of(d.tail, j) < byte_of(y, j);
            }
            const unsigned char* end = at(d.front_at) + d.front_len;
            for (std::size_t j = 1; j <= d.front_len && j <= x_len; ++j) {
                if (end[-static_cast<std::ptrdiff_t>(j)] != x[x_len - j])
                    return end[-static_cast<std::ptrdiff_t>(j)] < x[x_len - j];
            }
            return d.front_len < x_len;
        };
        std::size_t lo = 0;
        for (std::size_t hi = count; lo < hi;) {
            std::size_t mid = lo + (hi - lo) / 2;
            if (before(dot_at(mid)))
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    };
    auto ends_with_x = [&](const dot& d) {
        return d.front_len >= x_len &&
               std::memcmp(at(d.front_at) + d.front_len - x_len, x, x_len) == 0;
    };
    auto tail_fits = [&](const dot& d) {
        return d.tail_len >= y_len && start_of(d.tail, y_len) == y;
    };
    // A short run is looked through.
    constexpr std::size_t short_run = 16;
    auto in_order = [&](std::size_t k) -> const dot& { return dots_[k]; };
    std::size_t k = first_not_before(dot_count_, in_order, false);
    for (std::size_t end = k + short_run; k < dot_count_ && ends_with_x(dots_[k]); ++k) {
        if (tail_fits(dots_[k]))
            return true;
        if (k + 1 == end)
            break;
    }
    if (k == dot_count_ || !ends_with_x(dots_[k]))
        return false;
    // A long one, in the order of the tails.
    if (tails_ == order::none)
        tails_ = sort_tails() ? order::sorted : order::failed;
    if (tails_ == order::failed)
        return search(x); // x is the key
    std::size_t count = by_tail_count_[y_len - 1];
    auto by_tail = [&](std::size_t i) -> const dot& { return dots_[by_tail_[y_len - 1][i]]; };
    k = first_not_before(count, by_tail, true);
    return k < count && tail_fits(by_tail(k)) && ends_with_x(by_tail(k));
}

const unsigned char* name_index::at(std::size_t pos) const {
    return pos < first_len_ ? first_ + pos : second_ + (pos - first_len_);
}

bool name_index::contains(const unsigned char (&key)[key_size]) const {
    // The key's bytes, its length, its last dot and its spaces, a word at a
    // time.
    bytes24 s{{load(key, 8), load(key + 8, 8), load(key + 16, key_size - 16)}};
    std::size_t n = 0;
    while (zero_bytes(s.w[n / 8]) == 0)
        n += 8; // the last 4 bytes of the third word are always 0
    n += static_cast<std::size_t>(std::countr_zero(zero_bytes(s.w[n / 8]))) / 8;
    if (n > max_key)
        return false;     // no terminator
    std::size_t y_at = 0; // after the last dot
    std::uint64_t spaces = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        s.w[i] &= before(n, i);
        spaces |= bytes_equal(s.w[i], ' ') & before(n, i);
        if (std::uint64_t dots = bytes_equal(s.w[i], '.') & before(n, i))
            y_at = 8 * i + static_cast<std::size_t>(64 - std::countl_zero(dots)) / 8;
    }
    // What extract_name never gives: no dot, nothing before the last one, more
    // than 3 bytes after it, a space.
    if (!indexed_ || y_at < 2 || n - y_at > max_ext || spaces != 0)
        return search(key);
    std::size_t x_len = y_at - 1;
    std::size_t y_len = n - y_at;
    auto y = static_cast<std::uint32_t>(load(key + y_at, y_len));
    for (std::size_t i = 0; i < 3; ++i)
        s.w[i] &= before(x_len, i);
    std::uint64_t h = hash_of(s);
    std::uint64_t bits = filter_bits(h);
    if (x_len >= shortest_filtered && (filter_[h >> 32 & filter_mask_] & bits) != bits)
        return false; // X ends no front
    std::uint32_t hash = front_hash(h);
    for (std::size_t i = hash & front_mask_; fronts_[i].hash != 0; i = (i + 1) & front_mask_) {
        const dot& d = fronts_[i].d;
        if (fronts_[i].hash == hash && d.front_len == x_len &&
            std::memcmp(at(d.front_at), key, x_len) == 0) {
            if (d.tail_len != many_tails && y_len <= d.tail_len && start_of(d.tail, y_len) == y)
                return true;
            break;
        }
    }
    return find_dot(key, x_len, y, y_len);
}

bool name_index::search(const unsigned char* key) const {
    const char* k = reinterpret_cast<const char*>(key);
    return std::strstr(reinterpret_cast<const char*>(first_), k) != nullptr ||
           (second_ != nullptr &&
            std::strstr(reinterpret_cast<const char*>(second_), k) != nullptr);
}

} // namespace dorvik
