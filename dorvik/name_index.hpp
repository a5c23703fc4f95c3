// An index over the names of the name_list: tells whether a key occurs in
// them in a time that does not depend on what the log holds.
#pragma once

#include "key.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dorvik {

class name_index {
  public:
    // Builds the index over the text of the two areas of the name_list;
    // `second` may be null. The areas must not change while it is used.
    name_index(const unsigned char* first, const unsigned char* second);

    // Whether the areas hold no name, so that no key occurs in them.
    bool empty() const { return ends_.empty(); }

    // Whether the key of the name at `place` in a text occurs as a run of
    // bytes anywhere in the first area or in the second: the answer of a
    // plain substring search of the areas for the key that extract_name
    // takes from the text. The bytes of the text before `end` may be read,
    // and no others.
    bool contains(const name_place& place, const unsigned char* end) const;

    // The same for the zero-terminated string in `key`, any string: a key
    // buffer as extract_name fills it, or not. False when the buffer holds
    // no terminator.
    bool contains(const unsigned char (&key)[key_size]) const;

  private:
    // A key as the index reads it: its bytes in three words, zero after the
    // last, their number and where its last dot stands.
    struct packed_key {
        std::uint64_t w0, w1, w2;
        std::size_t size;
        std::size_t last_dot;
    };

    void build();
    bool lookup(packed_key key) const;
    bool around_dots(const packed_key& key) const;
    bool search(const unsigned char* key) const;

    const unsigned char* first_;
    const unsigned char* second_;
    // The names, each between zero bytes, with zero bytes after them for
    // loads of whole words.
    std::vector<unsigned char> text_;
    // Three bits of a word for each string of 3 bytes or more ending a front.
    std::vector<std::uint64_t> filter_;
    // Each dot with a front (its place in text_), filed under the hash of
    // the last 1, 2, 3, 4, 8 and 16 bytes of its front (as many of them as
    // it has), in end_slots_ slots: those
    // of slot s are ends_[ends_start_[s]] up to ends_[ends_start_[s + 1]].
    std::size_t end_slots_ = 0;
    std::vector<std::uint32_t> ends_start_;
    std::vector<std::uint32_t> ends_;
};

} // namespace dorvik
