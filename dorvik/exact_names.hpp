// The log's names each whole, for -w: a list line is marked only when its
// name is one of them, not when it is a part of one.
#pragma once

#include "key.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dorvik {

class exact_names {
  public:
    // Over the entries of the name_list's text in its two areas (`second` may
    // be null), which must stay as they are while it is used.
    exact_names(const unsigned char* first, const unsigned char* second);

    bool empty() const { return count_ == 0; }
    // Whether the key of the name at `place` in a text is one of the names.
    // The bytes of the text before `end` may be read, and no others.
    bool contains(const name_place& place, const unsigned char* end) const;

  private:
    struct entry {
        const unsigned char* key = nullptr; // null: a free slot
        std::size_t size = 0;
    };
    void add(const unsigned char* key, std::size_t size);
    std::size_t find(const unsigned char* key, std::size_t size) const;

    std::vector<entry> slots_; // open addressing, at most half full
    std::size_t count_ = 0;
};

} // namespace dorvik
