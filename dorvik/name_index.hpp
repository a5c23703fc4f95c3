// An index over the names of the name_list: tells whether a key occurs in
// them in a time that does not depend on the length of the log.
#pragma once

#include "key.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace dorvik {

class name_index {
  public:
    // Builds the index over the text of the two areas of the name_list;
    // `second` may be null. The areas must not change while it is used.
    name_index(const unsigned char* first, const unsigned char* second);

    // Whether the zero-terminated string in `key`, a key buffer as
    // extract_name fills it, occurs as a run of bytes anywhere in the first
    // area or in the second: the answer of a plain substring search of the
    // areas. False when the buffer holds no terminator.
    bool contains(const unsigned char (&key)[key_size]) const;

  private:
    // How the index answers.
    enum class method {
        split,  // the bytes before and after the key's last dot, looked up apart
        whole,  // the key looked up whole
        search, // no index (too much text, or no memory): the areas are searched
    };

    struct free_memory {
        void operator()(void* p) const { std::free(p); }
    };
    using words = std::unique_ptr<std::uint64_t[], free_memory>;

    // An open-addressing hash table of 64-bit slots, never more than 3/4
    // full. The low 32 bits of a slot, never 0 in a used slot, tell which
    // string it holds: the string's bytes themselves, or (in_text) where it
    // stands in the areas' text; the high 32 bits are its payload.
    struct table {
        words slots;
        unsigned bits = 0; // 2^bits slots
        std::size_t used = 0;
        bool in_text = false;
    };

    bool build(method how);
    bool add_dot(method how, const unsigned char* area, std::size_t base, std::size_t dot,
                 std::size_t run_start, std::size_t area_len);
    bool quads_to_short_ends();
    bool shorten_ends(std::size_t len);
    bool add_tail(const unsigned char* area, std::size_t base, std::size_t tail,
                  std::size_t tail_len, std::uint32_t& number);
    bool place(std::uint32_t dot, std::size_t depth);
    std::uint32_t member(std::uint32_t dot, std::size_t depth) const;
    std::uint32_t new_list();
    bool dot_fits(std::uint32_t dot, const unsigned char* key, std::size_t x_len, std::size_t depth,
                  std::uint32_t tails) const;
    const unsigned char* at(std::size_t pos) const;
    static const std::uint64_t* find_bytes(const table& t, std::uint32_t tag);
    std::uint64_t* enter_bytes(table& t, std::uint32_t tag, std::uint32_t payload);
    std::size_t probe_text(const table& t, const unsigned char* s, std::size_t n,
                           std::uint64_t mixed) const;
    const std::uint64_t* find_text(const table& t, const unsigned char* s, std::size_t n) const;
    std::uint64_t* enter_text(table& t, std::size_t pos, std::size_t n, std::uint32_t payload);
    bool room_for_one(table& t);
    bool reserve(table& t, std::size_t more);
    bool grow(table& t);
    bool search(const unsigned char* key) const;

    const unsigned char* first_;
    const unsigned char* second_;
    std::size_t first_len_ = 0;
    std::size_t text_len_ = 0;
    method method_ = method::search;
    // split: the strings that end fronts, by length: 1 to 3 bytes, 4 bytes,
    // and longer; whole: every key that occurs, in long_ends_.
    table short_ends_;
    table quad_ends_;
    table long_ends_;
    // split: the strings that begin tails, with those tails: 0 to 3 bytes,
    // and longer.
    table short_starts_;
    table long_starts_;
    // split, while building: the number of each tail, of 0 to 3 bytes and
    // longer.
    table short_tail_ids_;
    table tail_ids_;
    std::uint32_t tail_count_ = 0;
    std::uint32_t all_tails_ = 0; // split: the tails after any dot
    // split: the lists, max_list dots each.
    std::unique_ptr<std::uint32_t[], free_memory> lists_;
    std::uint32_t list_count_ = 0;
    std::uint32_t list_room_ = 0;
};

} // namespace dorvik
