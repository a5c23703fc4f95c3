// Taking the file name, as a BASE.EXT key, out of a line of free text.
#pragma once

#include "format.hpp"

#include <cstddef>

namespace dorvik {

// Whether `c` separates words of a line (and so never stands in a key).
bool is_delimiter(unsigned char c);

// Where the name_key of a text stands in it: BASE, then the dot (perhaps
// behind delimiters), then EXT (perhaps behind delimiters), as the text
// writes them; the key is BASE, a dot and EXT, upper-cased.
struct name_place {
    const unsigned char* base = nullptr; // null: the text names no file
    std::size_t base_size = 0;
    const unsigned char* ext = nullptr;
    std::size_t ext_size = 0;
    std::size_t last_dot = 0; // where the key's last dot stands in it

    explicit operator bool() const { return base != nullptr; }
    // The bytes of the key.
    std::size_t size() const { return base_size + 1 + ext_size; }
    // Whether BASE, the dot and EXT stand together, the key's bytes (but for
    // their case) one run of the text.
    bool together() const { return ext == base + base_size + 1; }
};

// Finds the name_key of the text [text, end), in one pass from its first
// byte; nothing when the text names no file or its key would be longer than
// a key buffer holds.
name_place find_name(const unsigned char* text, const unsigned char* end);

// The same for a text that may be only the start of a longer one: also sets
// `reached_end` to whether the answer depends on where the text ends, that is
// whether the search ran into `end` (no qualifying dot before it, or EXT cut
// by it). When it is false, every longer text that begins with [text, end)
// has the same key at the same place.
name_place find_name(const unsigned char* text, const unsigned char* end, bool& reached_end);

// Takes the name_key out of the text [text, end) into `key` and returns
// `key`, or returns null when the text names no file. The text is only read,
// so a caller can hand it a line in place.
unsigned char* extract_name(unsigned char (&key)[key_size], const unsigned char* text,
                            const unsigned char* end);

// The same for the zero-terminated `text`.
unsigned char* extract_name(unsigned char (&key)[key_size], const unsigned char* text);

// The name_key of a line of any length, taken as its bytes come, in pieces,
// in bounded memory: the key that extract_name() gives for the whole text.
// The caller feeds the line's text without its line end (a CR LF or a LF);
// the text ends at a zero byte, as a terminated one would.
class name_taker {
  public:
    void feed(const unsigned char* p, std::size_t n);
    // The key of the bytes fed since the last take(), into `key`, or null when
    // they name no file. Starts the next line.
    unsigned char* take(unsigned char (&key)[key_size]);
    // Whether the bytes fed so far settle the key, so that no later byte of
    // the line can change it.
    bool settled() const { return phase_ == phase::done; }

  private:
    // A word of the front, or EXT: its bytes, as many as a key can hold, and
    // how many it has.
    struct word {
        unsigned char bytes[max_key];
        std::size_t size = 0;
        void add(unsigned char c) {
            if (size < max_key)
                bytes[size] = c;
            ++size;
        }
    };
    enum class phase { front, tail, done };

    void front_byte(unsigned char c);
    void tail_byte(unsigned char c);

    phase phase_ = phase::front;
    bool dot_ = false; // the last byte of the front was a dot, which the next may qualify
    word word_;        // the word being read in the front
    word last_;        // the last whole word before it
    word base_;
    word ext_;
};

// The upper-case form of an ASCII letter; every other byte as it is.
inline unsigned char to_upper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 0x20) : c;
}

// Whether a dot followed by `c` starts an extension: a letter, or one of the
// six bytes between Z and a ("1.0" and "GAME. LZH" name no file).
inline bool is_qualifying_byte(unsigned char c) {
    return c >= 0x41 && c <= 0x7A;
}

// Writes the key of `place` at `key`, without a terminator: BASE, a dot and
// EXT, ASCII letters in upper case. Gives its size.
inline std::size_t write_key(unsigned char* key, const name_place& place) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < place.base_size; ++i)
        key[n++] = to_upper(place.base[i]);
    key[n++] = '.';
    for (std::size_t i = 0; i < place.ext_size; ++i)
        key[n++] = to_upper(place.ext[i]);
    return n;
}

} // namespace dorvik
