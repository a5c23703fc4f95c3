// The name_list: the name_key of every log line, each followed by a space, in
// the text of two areas of 30800 bytes, the second of which may be missing;
// or, for -a, in one text that grows with the names.
#pragma once

#include "format.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace dorvik {

class name_list {
  public:
    // The two areas, the first of which must be had (std::bad_alloc when
    // not); without the second the log is read to its 2201st line. With
    // `every_line` (-a), one text instead, which takes the name of every
    // line however many there are, and no space for a line without one.
    explicit name_list(bool every_line = false);
    // The areas as a run has them when the second cannot be had.
    static name_list first_area_only();
    name_list(name_list&&) = default;
    name_list& operator=(name_list&&) = default;

    // Adds the entry of one log line: its key, `size` bytes (none: the line
    // names no file). False when the log is read no further: after line 2201
    // when there is no second area, after line 4401 when the log is too large
    // (too_large()); never with every_line.
    bool add(const unsigned char* key, std::size_t size);
    bool too_large() const { return too_large_; }

    // The terminated text of the first area (or of the one text) and of the
    // second area (null when there is none).
    const unsigned char* first() const;
    const unsigned char* second() const { return second_.get(); }

  private:
    std::unique_ptr<unsigned char[]> first_;
    std::unique_ptr<unsigned char[]> second_;
    unsigned char* pos_ = nullptr;    // where the next entry goes in the areas
    std::vector<unsigned char> text_; // with every_line; ends with its terminator
    std::size_t lines_ = 0;
    bool too_large_ = false;
};

} // namespace dorvik
