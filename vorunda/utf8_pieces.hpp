// A message list in UTF-8 (-U), read as its Shift-JIS original would be: each
// physical line seen as its CP932 bytes and cut into the same pieces of 80
// bytes, each piece with the UTF-8 bytes that it came from.
#pragma once

#include "utf8_view.hpp"

#include <cstddef>
#include <span>

namespace vorunda {

class utf8_pieces {
  public:
    // The text of the list: its UTF-8 bytes up to the first Ctrl-Z, every CR
    // dropped, checked to be UTF-8; it must outlast the reader. `bom`: the
    // file began with a byte order mark, which the text then begins with
    // too. A mark that stood after a CR of the file is a character of the
    // line like any other.
    utf8_pieces(std::span<const unsigned char> text, bool bom, dos::cp932_converter& converter);

    // As dos::text_reader::read_line(): the next piece of at most `max` bytes
    // as seen, or of max + 1 when a double-byte character starts at its last
    // byte, into `buf` (which holds max + 2 bytes), followed by a zero byte.
    // 0 at the end of the text.
    std::size_t read_line(unsigned char* buf, std::size_t max);
    // The UTF-8 bytes of the piece read last.
    std::span<const unsigned char> bytes() const { return bytes_; }

    // The text is in memory and checked: reading it never fails.
    static bool failed() { return false; }
    static int error() { return 0; }

  private:
    std::span<const unsigned char> text_;
    bool bom_;
    std::size_t next_line_ = 0; // where the line after the one in view_ begins
    dos::line_view view_;
    bool in_line_ = false; // view_ holds a line with pieces still to give
    dos::view_span piece_{};
    std::span<const unsigned char> bytes_;
};

} // namespace vorunda
