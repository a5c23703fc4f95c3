#include "key.hpp"

#include <array>
#include <cstring>

namespace dorvik {

namespace {

// What each byte is to the name rule: one of the ten delimiter bytes, the
// dot, or any other byte of a word.
enum byte_kind : unsigned char { other, delimiter, dot };

constexpr std::array<byte_kind, 256> kinds = [] {
    std::array<byte_kind, 256> table{};
    for (unsigned char c :
         {0x20,  // space
          0x2F,  // /
          0x3A,  // :
          0x3B,  // ;
          0x3E,  // >
          0x5C,  // backslash
          0x5D,  // ]
          0x0A,  // newline
          0x81,  // first byte of the ideographic space and other full-width symbols
          0x40}) // second byte of the ideographic space; @
        table[c] = delimiter;
    table['.'] = dot;
    return table;
}();

// Whether the dot at `p` starts an extension.
bool is_qualifying_dot(const unsigned char* p, const unsigned char* end) {
    return p + 1 < end && is_qualifying_byte(p[1]);
}

// The search of find_name(), which is each of them whole (so that its result
// is made in the caller's place); with `track`, it also tells whether it ran into
// `end`, which it does exactly where it compares a position with `end` and
// finds the text over: memchr finding no dot before it, or EXT reaching it
// with room for more bytes of EXT. (The first word and a dot right before
// `end` come to the memchr that finds nothing.)
template <bool track>
[[gnu::always_inline]] inline name_place search_name(const unsigned char* text,
                                                     const unsigned char* end,
                                                     [[maybe_unused]] bool& reached_end) {
    // The first qualifying dot. Most key texts begin with the name, so the
    // first word is read byte by byte, and when a qualifying dot ends it, it
    // is BASE. Otherwise memchr finds the dots further on, and BASE is the
    // word that the dot ends, or, when delimiters stand before the dot, the
    // word before them. A dot is a byte of a word, so BASE may hold dots that
    // do not qualify.
    const unsigned char* p = text;
    while (p < end && kinds[*p] == other)
        ++p;
    const unsigned char* base = text;
    const unsigned char* base_end = p;
    if (p == end || *p != '.' || !is_qualifying_dot(p, end)) {
        for (;; ++p) {
            p = static_cast<const unsigned char*>(
                std::memchr(p, '.', static_cast<std::size_t>(end - p)));
            if (p == nullptr) {
                if constexpr (track)
                    reached_end = true;
                return {};
            }
            if (is_qualifying_dot(p, end))
                break;
        }
        base_end = p;
        while (base_end > text && kinds[base_end[-1]] == delimiter)
            --base_end;
        base = base_end;
        while (base > text && kinds[base[-1]] != delimiter)
            --base;
    }
    if (base == base_end)
        return {};
    name_place place;
    place.base = base;
    place.base_size = static_cast<std::size_t>(base_end - base);

    // EXT: the first word after the dot, of one to three bytes.
    const unsigned char* ext = p + 1;
    while (ext < end && kinds[*ext] == delimiter)
        ++ext;
    std::size_t room = static_cast<std::size_t>(end - ext);
    std::size_t n = 0;
    while (n < room && n <= max_ext && kinds[ext[n]] != delimiter)
        ++n;
    if constexpr (track)
        reached_end = n == room && n <= max_ext;
    if (n == 0 || n > max_ext || place.base_size + 1 + n > max_key)
        return {};
    place.ext = ext;
    place.ext_size = n;
    // The key's last dot: the one after BASE, unless EXT holds one.
    place.last_dot = place.base_size;
    for (std::size_t i = n; i-- > 0;) {
        if (ext[i] == '.') {
            place.last_dot = place.base_size + 1 + i;
            break;
        }
    }
    return place;
}

} // namespace

bool is_delimiter(unsigned char c) {
    return kinds[c] == delimiter;
}

name_place find_name(const unsigned char* text, const unsigned char* end) {
    bool unused = false;
    return search_name<false>(text, end, unused);
}

name_place find_name(const unsigned char* text, const unsigned char* end, bool& reached_end) {
    reached_end = false;
    return search_name<true>(text, end, reached_end);
}

unsigned char* extract_name(unsigned char (&key)[key_size], const unsigned char* text,
                            const unsigned char* end) {
    name_place place = find_name(text, end);
    if (!place)
        return nullptr;
    key[write_key(key, place)] = 0;
    return key;
}

unsigned char* extract_name(unsigned char (&key)[key_size], const unsigned char* text) {
    return extract_name(key, text, text + std::strlen(reinterpret_cast<const char*>(text)));
}

// The rule of find_name(), a byte at a time: the front is split into words
// until the first qualifying dot, whose qualifying byte is the one after it;
// BASE is the word that the dot ends, or the last word before it; then EXT is
// the first word of the tail.
void name_taker::feed(const unsigned char* p, std::size_t n) {
    for (const unsigned char* end = p + n; p < end && phase_ != phase::done; ++p) {
        if (phase_ == phase::front)
            front_byte(*p);
        else
            tail_byte(*p);
    }
}

void name_taker::front_byte(unsigned char c) {
    if (dot_) {
        dot_ = false;
        if (is_qualifying_byte(c)) {
            base_ = word_.size != 0 ? word_ : last_;
            phase_ = base_.size != 0 ? phase::tail : phase::done;
            tail_byte(c);
            return;
        }
        word_.add('.'); // a dot that does not qualify is a byte of its word
    }
    if (c == 0) {
        phase_ = phase::done; // the text ends without a qualifying dot
    } else if (c == '.') {
        dot_ = true;
    } else if (kinds[c] == delimiter) {
        if (word_.size != 0)
            last_ = word_;
        word_.size = 0;
    } else {
        word_.add(c);
    }
}

void name_taker::tail_byte(unsigned char c) {
    if (phase_ != phase::tail)
        return;
    if (c == 0 || kinds[c] == delimiter) {
        if (c == 0 || ext_.size != 0)
            phase_ = phase::done;
        return; // delimiters before EXT are passed over
    }
    ext_.add(c);
    if (ext_.size > max_ext)
        phase_ = phase::done;
}

unsigned char* name_taker::take(unsigned char (&key)[key_size]) {
    bool named = phase_ != phase::front && ext_.size != 0 && ext_.size <= max_ext &&
                 base_.size + 1 + ext_.size <= max_key;
    if (named) {
        name_place place;
        place.base = base_.bytes;
        place.base_size = base_.size;
        place.ext = ext_.bytes;
        place.ext_size = ext_.size;
        key[write_key(key, place)] = 0;
    }
    *this = name_taker();
    return named ? key : nullptr;
}

} // namespace dorvik
