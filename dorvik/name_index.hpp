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
    // The bytes of a name before one of its dots (18 at most) and the tail
    // after it (3 at most), as places in the text.
    struct dot {
        std::uint32_t front_at;
        std::uint32_t tail; // its bytes, little-endian
        std::uint8_t front_len;
        std::uint8_t tail_len;
    };
    // A front in the table of fronts: 0 in `hash` marks a free slot; its
    // tails are those of `d` while each is the start of the longest, else
    // d.tail_len is many_tails.
    struct front {
        std::uint32_t hash;
        dot d;
    };
    struct free_memory {
        void operator()(void* p) const { std::free(p); }
    };
    template <typename T> using block = std::unique_ptr<T[], free_memory>;

    bool build();
    bool add_front(const dot& d, std::uint32_t hash, bool& seen);
    bool sort_dots();
    bool sort_tails() const;
    bool find_dot(const unsigned char* x, std::size_t x_len, std::uint32_t y,
                  std::size_t y_len) const;
    const unsigned char* at(std::size_t pos) const;
    bool search(const unsigned char* key) const;

    const unsigned char* first_;
    const unsigned char* second_;
    std::size_t first_len_ = 0;
    std::size_t text_len_ = 0;
    bool indexed_ = false; // false: out of memory, the areas are searched

    // Every different front, for the keys that are whole names.
    block<front> fronts_;
    std::size_t front_mask_ = 0; // slots less 1, a power of 2 less 1
    std::size_t front_count_ = 0;
    // A filter of every string that ends a front: a key whose X is not
    // among them is not in the areas.
    block<std::uint64_t> filter_;
    std::size_t filter_mask_ = 0;
    // The dots of different fronts and tails, in the order of their
    // reversed fronts; and, made when a long run of them is first met, for
    // tails of 1 to 3 bytes or more, their numbers ordered by the first 1 to
    // 3 bytes of their tails, then by their reversed fronts.
    block<dot> dots_;
    std::size_t dot_count_ = 0;
    mutable enum class order { none, sorted, failed } tails_ = order::none;
    mutable block<std::uint32_t> by_tail_[max_ext];
    mutable std::size_t by_tail_count_[max_ext] = {};
};

} // namespace dorvik
