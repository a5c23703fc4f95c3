#include "name_index.hpp"

#include <bit>
#include <cstring>

// A key holds no space and at least one dot, and the areas hold names
// separated by spaces, so a key occurs in the areas exactly when it occurs in
// one name. Take the key apart at its last dot into X (the bytes before it)
// and Y (the bytes after it, no dot among them). The key occurs in a name
// exactly when, at some dot of the name, X ends the front (the bytes of the
// name before that dot) and Y begins the tail (the bytes after that dot, up to
// the next dot or the end of the name). A key has at most 19 bytes, so only
// the last 18 bytes of a front and the first 18 of a tail matter.
//
// The split index gives each different tail a number, a bit of a word, and
// keeps:
// - the starts: every string that begins a tail, with the bits of the tails
//   that it begins;
// - the short ends: every string of 1 to 3 bytes that ends a front, with the
//   bits of the tails after such fronts;
// - the quad and long ends: every string of 4 bytes that ends a front, with
//   the dot whose front ends with it, or a list of such dots; once more than
//   max_list dots share a string it takes the bits of their tails instead,
//   and the dots go on to the strings one byte longer.
// A key is found when the bits of its Y meet those of its X, or, when X comes
// to a dot or a list, when such a dot has X before it and a tail that Y
// begins. Most fronts differ in their last 4 bytes, so a name costs a few
// entries and a lookup one or two steps. A log whose names have more than
// max_tails different tails gets the whole index instead: every string X.Y
// that occurs in a name.
//
// Either way a lookup looks at a bounded number of entries, and compares at
// most 19 bytes with each, whatever the length of the log.

namespace dorvik {

namespace {

constexpr std::size_t no_dot = static_cast<std::size_t>(-1);
constexpr std::uint32_t no_list = 0xFFFF'FFFFu;

// The most bytes that matter on either side of a key's last dot.
constexpr std::size_t longest_side = max_key - 1;
// The length of the ends of fronts that hold dots, and of the longest short
// strings, held by their bytes.
constexpr std::size_t quad = 4;
constexpr std::size_t short_max = 3;
constexpr std::uint32_t max_list = 8;
constexpr unsigned max_tails = 31;

// A dot: its position in the text in bits 0-16, the number of its tail in
// bits 17-21, the length of its front in bits 22-26.
constexpr unsigned tail_shift = 17;
constexpr unsigned front_shift = 22;
constexpr std::size_t max_text = (std::size_t{1} << tail_shift) - 1;

std::size_t pos_of(std::uint32_t dot) {
    return dot & max_text;
}
unsigned tail_of(std::uint32_t dot) {
    return dot >> tail_shift & 0x1F;
}
std::size_t front_of(std::uint32_t dot) {
    return dot >> front_shift & 0x1F;
}

// The payload of an end: the bits of tails (bit 31 clear); a list (bits
// 31-30 = 10: the number of its dots in bits 26-29, the list below);
// or one dot (bits 31-30 = 11: the length of its front in bits 25-29, the
// low 3 bits of the byte before the end in bits 22-24, its tail and position
// below, as in a dot).
constexpr std::uint32_t kind_bits = 0xC000'0000u;
constexpr std::uint32_t list_kind = 0x8000'0000u;
constexpr std::uint32_t dot_kind = 0xC000'0000u;
constexpr unsigned count_shift = 26;
constexpr std::uint32_t list_bits = (std::uint32_t{1} << count_shift) - 1;
// A dot in a list: the dot, and the low 5 bits of the byte before the end in
// bits 27-31.
constexpr std::uint32_t dot_bits = (std::uint32_t{1} << 27) - 1;
constexpr unsigned member_before_shift = 27;
constexpr unsigned single_front_shift = 25;
constexpr unsigned before_shift = 22;

std::uint32_t single(std::uint32_t dot, std::uint32_t before) {
    return dot_kind | static_cast<std::uint32_t>(front_of(dot)) << single_front_shift |
           (before & 7) << before_shift | (dot & ((std::uint32_t{1} << front_shift) - 1));
}
std::uint32_t dot_of_single(std::uint32_t payload) {
    return (payload & ((std::uint32_t{1} << before_shift) - 1)) |
           (payload >> single_front_shift & 0x1F) << front_shift;
}

// Little-endian loads, so that the same bytes give the same words on every
// machine.
std::uint32_t load32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
std::uint64_t load64(const unsigned char* p) {
    return std::uint64_t{load32(p)} | std::uint64_t{load32(p + 4)} << 32;
}

// The tag of a string of at most 3 bytes: its bytes, and its length plus 1.
std::uint32_t short_tag(const unsigned char* s, std::size_t n) {
    std::uint32_t tag = static_cast<std::uint32_t>(n + 1) << 24;
    for (std::size_t i = 0; i < n; ++i)
        tag |= std::uint32_t{s[i]} << (8 * i);
    return tag;
}

// The tag of a string of the text: bit 0 set, where it starts in bits 1-17,
// its length in bits 18-22, more bits of its hash in bits 23-31.
constexpr unsigned len_shift = 18;
constexpr unsigned check_shift = 23;
constexpr std::uint32_t tag_pos_bits = static_cast<std::uint32_t>(max_text) << 1;

std::uint32_t text_tag(std::size_t pos, std::size_t n, std::uint64_t mixed) {
    return static_cast<std::uint32_t>(1 | pos << 1 | n << len_shift |
                                      (mixed >> (64 - 9)) << check_shift);
}
std::size_t tag_pos(std::uint32_t tag) {
    return (tag & tag_pos_bits) >> 1;
}
std::size_t tag_len(std::uint32_t tag) {
    return (tag >> len_shift) & 0x1F;
}

std::uint32_t payload_of(std::uint64_t slot) {
    return static_cast<std::uint32_t>(slot >> 32);
}
void set_payload(std::uint64_t& slot, std::uint32_t payload) {
    slot = (slot & 0xFFFF'FFFFu) | std::uint64_t{payload} << 32;
}

// Where a string held by its bytes is looked for first.
std::size_t home_of(std::uint32_t tag, unsigned bits) {
    return static_cast<std::size_t>((tag * 0x9E3779B97F4A7C15u) >> (64 - bits));
}

// hash(s) = s[n-1] + s[n-2]·m + ... + s[0]·m^(n-1), modulo 2^64, spread
// over all 64 bits.
struct power_table {
    std::uint64_t of[max_key + 1];
    constexpr power_table() : of{} {
        std::uint64_t p = 1;
        for (std::uint64_t& v : of) {
            v = p;
            p *= 0xD6E8FEB86659FD93u;
        }
    }
};
constexpr power_table power;

std::uint64_t mixed_hash(const unsigned char* s, std::size_t n) {
    std::uint64_t h = n * 0x9E3779B97F4A7C15u;
    for (std::size_t i = 0; i < n; ++i)
        h += s[n - 1 - i] * power.of[i];
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93u;
    return h ^ (h >> 32);
}

bool same_bytes(const unsigned char* a, const unsigned char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

// Word tricks on 8 bytes at once: 0x80 in each byte that is 0, or that
// equals c; all other bits clear.
constexpr std::uint64_t low7 = 0x7F7F'7F7F'7F7F'7F7Fu;
std::uint64_t zero_bytes(std::uint64_t w) {
    return ~(((w & low7) + low7) | w | low7);
}
std::uint64_t bytes_equal(std::uint64_t w, unsigned char c) {
    return zero_bytes(w ^ (0x0101'0101'0101'0101u * c));
}
// The bytes of word i (bytes 8i to 8i+7) that lie before byte n.
std::uint64_t before_byte(std::size_t n, std::size_t i) {
    if (n <= 8 * i)
        return 0;
    if (n >= 8 * i + 8)
        return ~std::uint64_t{0};
    return (std::uint64_t{1} << (8 * (n - 8 * i))) - 1;
}

unsigned bits_for(std::size_t entries) {
    unsigned bits = 6;
    while ((std::size_t{3} << bits) < 4 * entries)
        ++bits;
    return bits;
}

// A new table of 2^bits empty slots. The slots are cleared in order, so that
// the fresh memory is brought in at the speed of a sequential write and is at
// hand in the cache when the entries go in at random places.
template <typename Table> bool make_table(Table& t, unsigned bits, bool in_text) {
    std::size_t size = (std::size_t{1} << bits) * sizeof(std::uint64_t);
    t.slots.reset(static_cast<std::uint64_t*>(std::malloc(size)));
    t.bits = bits;
    t.used = 0;
    t.in_text = in_text;
    if (t.slots == nullptr)
        return false;
    std::memset(t.slots.get(), 0, size);
    return true;
}

} // namespace

name_index::name_index(const unsigned char* first, const unsigned char* second)
    : first_(first), second_(second) {
    first_len_ = std::strlen(reinterpret_cast<const char*>(first));
    text_len_ = first_len_;
    if (second != nullptr)
        text_len_ += std::strlen(reinterpret_cast<const char*>(second));
    if (text_len_ <= max_text && (build(method::split) || build(method::whole)))
        return;
    method_ = method::search;
    short_ends_ = {};
    quad_ends_ = {};
    long_ends_ = {};
    short_starts_ = {};
    long_starts_ = {};
    short_tail_ids_ = {};
    tail_ids_ = {};
    lists_.reset();
}

// Fills the index the way `how` says. False when memory runs out, or when the
// split index meets more tails than it can number.
bool name_index::build(method how) {
    method_ = how;
    tail_count_ = 0;
    all_tails_ = 0;
    list_count_ = 0;
    list_room_ = 0;
    lists_.reset();
    short_ends_ = {};
    quad_ends_ = {};
    short_starts_ = {};
    long_starts_ = {};
    short_tail_ids_ = {};
    tail_ids_ = {};
    if (how == method::split) {
        // The sizes that a log of file names needs, so that the tables
        // seldom grow: about 13 bytes of the text and one quad end for each
        // name, a short end for every two names, and a long end (where names
        // differ only before their last 4 bytes) for every four.
        std::size_t names = text_len_ / 13;
        if (!make_table(short_ends_, bits_for(names / 2), false) ||
            !make_table(quad_ends_, bits_for(names), false) ||
            !make_table(long_ends_, bits_for(names / 4), true) ||
            !make_table(short_starts_, 6, false) || !make_table(long_starts_, 6, true) ||
            !make_table(short_tail_ids_, bits_for(max_tails + 1), false) ||
            !make_table(tail_ids_, 6, true))
            return false;
    } else if (!make_table(long_ends_, bits_for(text_len_), true)) {
        return false;
    }
    const unsigned char* areas[2] = {first_, second_};
    const std::size_t lengths[2] = {first_len_, text_len_ - first_len_};
    std::size_t base = 0;
    for (int a = 0; a < 2; ++a) {
        const unsigned char* area = areas[a];
        std::size_t len = lengths[a];
        std::size_t run_start = 0;
        // Eight bytes at a time past the bytes that are neither space nor dot.
        std::size_t i = 0;
        for (; i + 8 <= len; i += 8) {
            std::uint64_t w = load64(area + i);
            std::uint64_t marks = bytes_equal(w, ' ') | bytes_equal(w, '.');
            for (; marks != 0; marks &= marks - 1) {
                std::size_t at_mark = i + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
                if (area[at_mark] == ' ')
                    run_start = at_mark + 1;
                else if (!add_dot(how, area, base, at_mark, run_start, len))
                    return false;
            }
        }
        for (; i < len; ++i) {
            if (area[i] == ' ')
                run_start = i + 1;
            else if (area[i] == '.' && !add_dot(how, area, base, i, run_start, len))
                return false;
        }
        base += len;
    }
    short_tail_ids_ = {};
    tail_ids_ = {};
    // The quad ends give their tails to their last 3 bytes, those to their
    // last 2 bytes, and those to their last byte.
    return how == method::whole ||
           (quads_to_short_ends() && shorten_ends(short_max) && shorten_ends(short_max - 1));
}

// Whether `t` has room for `more` entries, grown if needed.
bool name_index::reserve(table& t, std::size_t more) {
    while (4 * (t.used + more) > 3 * (std::size_t{1} << t.bits)) {
        if (!grow(t))
            return false;
    }
    return true;
}

// Adds the tails of every quad end to the short end of its last 3 bytes.
bool name_index::quads_to_short_ends() {
    if (!reserve(short_ends_, quad_ends_.used))
        return false;
    for (std::size_t j = 0; j < (std::size_t{1} << quad_ends_.bits); ++j) {
        std::uint64_t slot = quad_ends_.slots[j];
        if (slot == 0)
            continue;
        std::uint32_t payload = payload_of(slot);
        std::uint32_t tails = payload;
        if ((payload & kind_bits) == dot_kind) {
            tails = std::uint32_t{1} << tail_of(dot_of_single(payload));
        } else if ((payload & kind_bits) == list_kind) {
            const std::uint32_t* list = &lists_[(payload & list_bits) * max_list];
            tails = 0;
            for (std::uint32_t i = payload >> count_shift & 0xF; i > 0; --i, ++list)
                tails |= std::uint32_t{1} << tail_of(*list & dot_bits);
        }
        std::uint32_t last3 =
            static_cast<std::uint32_t>(slot) >> 8 | static_cast<std::uint32_t>(short_max + 1) << 24;
        std::uint64_t* end = enter_bytes(short_ends_, last3, 0);
        set_payload(*end, payload_of(*end) | tails);
    }
    return true;
}

// Adds the tails of every short end of `len` bytes to the end of its last
// len - 1 bytes.
bool name_index::shorten_ends(std::size_t len) {
    table& t = short_ends_;
    std::size_t longer = 0;
    for (std::size_t j = 0; j < (std::size_t{1} << t.bits); ++j)
        longer += static_cast<std::uint32_t>(t.slots[j]) >> 24 == len + 1 ? 1 : 0;
    if (!reserve(t, longer))
        return false;
    // Entries made here are one byte shorter, so none is taken twice.
    for (std::size_t j = 0; j < (std::size_t{1} << t.bits); ++j) {
        std::uint64_t slot = t.slots[j];
        std::uint32_t tag = static_cast<std::uint32_t>(slot);
        if (tag >> 24 != len + 1)
            continue;
        std::uint32_t shorter = (tag >> 8 & 0xFFFFu) | static_cast<std::uint32_t>(len) << 24;
        std::uint64_t* end = enter_bytes(t, shorter, 0);
        set_payload(*end, payload_of(*end) | payload_of(slot));
    }
    return true;
}

// Enters what the dot at area[dot] adds: its front begins at run_start.
bool name_index::add_dot(method how, const unsigned char* area, std::size_t base, std::size_t dot,
                         std::size_t run_start, std::size_t area_len) {
    std::size_t tail = dot + 1;
    std::size_t tail_end = tail;
    while (tail_end < area_len && tail_end - tail < longest_side && area[tail_end] != ' ' &&
           area[tail_end] != '.')
        ++tail_end;
    std::size_t tail_len = tail_end - tail;
    std::size_t front_len = dot - run_start < longest_side ? dot - run_start : longest_side;

    if (how == method::whole) {
        // Every X.Y: X ends the front, Y begins the tail, 19 bytes at most.
        for (std::size_t y = 0; y <= tail_len; ++y) {
            for (std::size_t x = 0; x <= front_len && x + 1 + y <= max_key; ++x) {
                if (enter_text(long_ends_, base + dot - x, x + 1 + y, 0) == nullptr)
                    return false;
            }
        }
        return true;
    }

    std::uint32_t number;
    const std::uint64_t* id = tail_len <= short_max
                                  ? find_bytes(short_tail_ids_, short_tag(area + tail, tail_len))
                                  : find_text(tail_ids_, area + tail, tail_len);
    if (id != nullptr)
        number = payload_of(*id);
    else if (!add_tail(area, base, tail, tail_len, number))
        return false;
    std::uint32_t bit = std::uint32_t{1} << number;
    all_tails_ |= bit;

    if (front_len < quad) {
        // A short front is an end of itself; fronts of 4 bytes or more give
        // their tails to their short ends through their quad ends.
        if (front_len == 0)
            return true;
        std::size_t x = front_len < short_max ? front_len : short_max;
        std::uint64_t* end = enter_bytes(short_ends_, short_tag(area + dot - x, x), 0);
        if (end == nullptr)
            return false;
        set_payload(*end, payload_of(*end) | bit);
        return true;
    }
    return place(
        static_cast<std::uint32_t>((base + dot) | number << tail_shift | front_len << front_shift),
        quad);
}

// Numbers a new tail and enters every string that begins it. False when
// memory runs out or when there are too many tails to number.
bool name_index::add_tail(const unsigned char* area, std::size_t base, std::size_t tail,
                          std::size_t tail_len, std::uint32_t& number) {
    if (tail_count_ == max_tails)
        return false;
    number = tail_count_++;
    std::uint64_t* id = tail_len <= short_max
                            ? enter_bytes(short_tail_ids_, short_tag(area + tail, tail_len), number)
                            : enter_text(tail_ids_, base + tail, tail_len, number);
    if (id == nullptr)
        return false;
    for (std::size_t y = 0; y <= tail_len; ++y) {
        std::uint64_t* start = y <= short_max
                                   ? enter_bytes(short_starts_, short_tag(area + tail, y), 0)
                                   : enter_text(long_starts_, base + tail, y, 0);
        if (start == nullptr)
            return false;
        set_payload(*start, payload_of(*start) | std::uint32_t{1} << number);
    }
    return true;
}

// Enters `dot` at the string of `depth` bytes that ends its front: as the
// string's only dot, or in its list; or, where the string holds tails, adds
// the dot's tail there and goes on one byte longer.
bool name_index::place(std::uint32_t dot, std::size_t depth) {
    std::size_t pos = pos_of(dot);
    std::size_t front_len = front_of(dot);
    std::uint32_t bit = std::uint32_t{1} << tail_of(dot);
    for (;; ++depth) {
        std::uint32_t alone = single(dot, front_len > depth ? at(pos - depth - 1)[0] : 0);
        std::uint64_t* end = depth == quad ? enter_bytes(quad_ends_, load32(at(pos - quad)), alone)
                                           : enter_text(long_ends_, pos - depth, depth, alone);
        if (end == nullptr)
            return false;
        std::uint32_t payload = payload_of(*end);
        if (payload == alone)
            return true; // a new end, this dot its only one
        if ((payload & list_kind) == 0) {
            set_payload(*end, payload | bit);
            if (front_len == depth)
                return true;
            continue;
        }
        if ((payload & kind_bits) == dot_kind) {
            std::uint32_t list = new_list();
            if (list == no_list)
                return false;
            lists_[list * max_list] = member(dot_of_single(payload), depth);
            lists_[list * max_list + 1] = member(dot, depth);
            set_payload(*end, list_kind | 2u << count_shift | list);
            return true;
        }
        std::uint32_t count = payload >> count_shift & 0xF;
        std::uint32_t* list = &lists_[(payload & list_bits) * max_list];
        if (count < max_list) {
            list[count] = member(dot, depth);
            set_payload(*end, payload + (1u << count_shift));
            return true;
        }
        // Too many dots share this string: it takes their tails, and they go
        // on to the strings one byte longer, those whose fronts go on.
        std::uint32_t members[max_list + 1];
        std::uint32_t tails = bit;
        members[0] = dot;
        for (std::uint32_t i = 0; i < count; ++i) {
            members[i + 1] = list[i] & dot_bits;
            tails |= std::uint32_t{1} << tail_of(members[i + 1]);
        }
        set_payload(*end, tails);
        for (std::uint32_t member : members) {
            if (front_of(member) > depth && !place(member, depth + 1))
                return false;
        }
        return true;
    }
}

// `dot` as a member of the list of an end of `depth` bytes.
std::uint32_t name_index::member(std::uint32_t dot, std::size_t depth) const {
    std::uint32_t before = front_of(dot) > depth ? at(pos_of(dot) - depth - 1)[0] : 0;
    return dot | (before & 0x1F) << member_before_shift;
}

// A new, empty list; no_list when memory runs out. The dots of a list lie
// side by side, so that a lookup reads them at one place.
std::uint32_t name_index::new_list() {
    if (list_count_ == list_room_) {
        std::uint32_t room = list_room_ == 0 ? 64 : 2 * list_room_;
        void* more = room <= list_bits
                         ? std::realloc(lists_.get(), std::size_t{room} * max_list * 4)
                         : nullptr;
        if (more == nullptr)
            return no_list;
        (void)lists_.release();
        lists_.reset(static_cast<std::uint32_t*>(more));
        list_room_ = room;
    }
    return list_count_++;
}

// Whether `dot`, entered at an end of `depth` bytes that the key's X ends
// with, has all x_len bytes of X before it and one of the `tails` after it.
bool name_index::dot_fits(std::uint32_t dot, const unsigned char* key, std::size_t x_len,
                          std::size_t depth, std::uint32_t tails) const {
    return front_of(dot) >= x_len && (tails >> tail_of(dot) & 1) != 0 &&
           same_bytes(at(pos_of(dot) - x_len), key, x_len - depth);
}

const unsigned char* name_index::at(std::size_t pos) const {
    return pos < first_len_ ? first_ + pos : second_ + (pos - first_len_);
}

const std::uint64_t* name_index::find_bytes(const table& t, std::uint32_t tag) {
    std::size_t mask = (std::size_t{1} << t.bits) - 1;
    for (std::size_t i = home_of(tag, t.bits);; i = (i + 1) & mask) {
        const std::uint64_t& slot = t.slots[i];
        if (slot == 0)
            return nullptr;
        if (static_cast<std::uint32_t>(slot) == tag)
            return &slot;
    }
}

// The slot that holds `tag`, or a new one that holds it with `payload`. Null
// when memory runs out.
std::uint64_t* name_index::enter_bytes(table& t, std::uint32_t tag, std::uint32_t payload) {
    if (!room_for_one(t))
        return nullptr;
    std::size_t mask = (std::size_t{1} << t.bits) - 1;
    for (std::size_t i = home_of(tag, t.bits);; i = (i + 1) & mask) {
        std::uint64_t& slot = t.slots[i];
        if (slot == 0) {
            slot = tag | std::uint64_t{payload} << 32;
            ++t.used;
            return &slot;
        }
        if (static_cast<std::uint32_t>(slot) == tag)
            return &slot;
    }
}

// The slot that holds the n bytes at `s`, whose mixed_hash is `mixed`, or the
// free slot where they would go. The position in a tag takes no part in
// telling strings apart: the bytes at it do.
std::size_t name_index::probe_text(const table& t, const unsigned char* s, std::size_t n,
                                   std::uint64_t mixed) const {
    std::uint32_t want = text_tag(0, n, mixed);
    std::size_t mask = (std::size_t{1} << t.bits) - 1;
    for (std::size_t i = mixed & mask;; i = (i + 1) & mask) {
        std::uint64_t slot = t.slots[i];
        std::uint32_t tag = static_cast<std::uint32_t>(slot);
        if (slot == 0 || ((tag & ~tag_pos_bits) == want && same_bytes(at(tag_pos(tag)), s, n)))
            return i;
    }
}

const std::uint64_t* name_index::find_text(const table& t, const unsigned char* s,
                                           std::size_t n) const {
    const std::uint64_t& slot = t.slots[probe_text(t, s, n, mixed_hash(s, n))];
    return slot != 0 ? &slot : nullptr;
}

// The slot that holds the n bytes at text position `pos`, or a new one that
// holds them with `payload`. Null when memory runs out.
std::uint64_t* name_index::enter_text(table& t, std::size_t pos, std::size_t n,
                                      std::uint32_t payload) {
    if (!room_for_one(t))
        return nullptr;
    const unsigned char* s = at(pos);
    std::uint64_t mixed = mixed_hash(s, n);
    std::uint64_t& slot = t.slots[probe_text(t, s, n, mixed)];
    if (slot == 0) {
        slot = text_tag(pos, n, mixed) | std::uint64_t{payload} << 32;
        ++t.used;
    }
    return &slot;
}

// Makes sure that one more entry leaves the table at most 3/4 full.
bool name_index::room_for_one(table& t) {
    return 4 * (t.used + 1) <= 3 * (std::size_t{1} << t.bits) || grow(t);
}

// Moves every entry into a table of twice the size.
bool name_index::grow(table& t) {
    table bigger;
    if (!make_table(bigger, t.bits + 1, t.in_text))
        return false;
    std::size_t mask = (std::size_t{1} << bigger.bits) - 1;
    for (std::size_t j = 0; j < (std::size_t{1} << t.bits); ++j) {
        std::uint64_t slot = t.slots[j];
        if (slot == 0)
            continue;
        std::uint32_t tag = static_cast<std::uint32_t>(slot);
        std::size_t i = t.in_text ? mixed_hash(at(tag_pos(tag)), tag_len(tag)) & mask
                                  : home_of(tag, bigger.bits);
        while (bigger.slots[i] != 0)
            i = (i + 1) & mask;
        bigger.slots[i] = slot;
    }
    bigger.used = t.used;
    t = std::move(bigger);
    return true;
}

bool name_index::contains(const unsigned char (&key)[key_size]) const {
    // The key, its length and its last dot, eight bytes at a time.
    unsigned char k[24] = {};
    std::memcpy(k, key, key_size);
    const std::uint64_t w[3] = {load64(k), load64(k + 8), load64(k + 16)};
    std::size_t n = 0;
    while (zero_bytes(w[n / 8]) == 0)
        n += 8; // the last four bytes of k are always 0
    n += static_cast<std::size_t>(std::countr_zero(zero_bytes(w[n / 8]))) / 8;
    if (n > max_key)
        return false; // no terminator
    std::uint64_t spaces = 0;
    std::size_t dot = no_dot;
    for (std::size_t i = 0; i < 3; ++i) {
        std::uint64_t in_key = before_byte(n, i);
        spaces |= bytes_equal(w[i], ' ') & in_key;
        if (std::uint64_t dots = bytes_equal(w[i], '.') & in_key)
            dot = 8 * i + static_cast<std::size_t>(63 - std::countl_zero(dots)) / 8;
    }
    if (method_ == method::search || spaces != 0 || dot == no_dot)
        return search(key); // not a name_key: the index holds nothing for it
    if (method_ == method::whole)
        return find_text(long_ends_, k, n) != nullptr;

    std::size_t y_len = n - dot - 1;
    const std::uint64_t* start =
        y_len <= short_max
            ? find_bytes(short_starts_,
                         (load32(k + dot + 1) & ((std::uint32_t{1} << 8 * y_len) - 1)) |
                             static_cast<std::uint32_t>(y_len + 1) << 24)
            : find_text(long_starts_, k + dot + 1, y_len);
    if (start == nullptr)
        return false;
    std::uint32_t tails = payload_of(*start);
    std::size_t x_len = dot;
    if (x_len == 0)
        return (all_tails_ & tails) != 0;
    if (x_len <= short_max) {
        const std::uint64_t* end = find_bytes(short_ends_, short_tag(k, x_len));
        return end != nullptr && (payload_of(*end) & tails) != 0;
    }
    const std::uint64_t* end = find_bytes(quad_ends_, load32(k + x_len - quad));
    for (std::size_t depth = quad; end != nullptr;) {
        std::uint32_t payload = payload_of(*end);
        if ((payload & kind_bits) == dot_kind) {
            return (x_len == depth ||
                    (payload >> before_shift & 7) == (k[x_len - depth - 1] & 7u)) &&
                   dot_fits(dot_of_single(payload), k, x_len, depth, tails);
        }
        if ((payload & kind_bits) == list_kind) {
            const std::uint32_t* list = &lists_[(payload & list_bits) * max_list];
            // The low bits of the byte before the end pass over most dots
            // that do not fit without reading the text.
            bool longer = x_len > depth;
            std::uint32_t before = longer ? k[x_len - depth - 1] & 0x1Fu : 0;
            for (std::uint32_t i = payload >> count_shift & 0xF; i > 0; --i, ++list) {
                if ((!longer || *list >> member_before_shift == before) &&
                    dot_fits(*list & dot_bits, k, x_len, depth, tails))
                    return true;
            }
            return false;
        }
        if (depth == x_len)
            return (payload & tails) != 0;
        ++depth;
        end = find_text(long_ends_, k + x_len - depth, depth);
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
