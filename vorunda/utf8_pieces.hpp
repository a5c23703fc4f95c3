// A message list in UTF-8 (-U), read as its Shift-JIS original would be:
// its text seen as CP932 and cut into the same pieces of 80 bytes, each piece
// with the UTF-8 bytes that it came from. The text comes as it is read, in
// blocks of any size, and only the piece in hand is kept.
#pragma once

#include "utf8_view.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace vorunda {

class utf8_pieces {
  public:
    // Pieces of `limit` bytes as seen (80), or whole lines (no limit: -a).
    utf8_pieces(dos::cp932_converter& converter, std::size_t limit);

    // Whether the text's first byte is the file's: only there is U+FEFF a
    // byte order mark, which is not seen; anywhere else it is a character
    // (seen as CP932 shows it, 〓).
    void set_file_start(bool file_start) { bom_possible_ = file_start; }

    // Takes bytes of the text (UTF-8, CRs dropped; a character cut by their
    // end waits for the next bytes) until a piece is complete, and gives how
    // many it took: all of them unless a piece became complete. A piece ends
    // after its newline, or once it holds `limit` bytes as seen; a
    // double-byte character that begins at its last byte belongs whole to
    // it, which then holds limit + 1.
    std::size_t take(std::span<const unsigned char> text);
    // The end of the text: the piece in hand, if any, is complete.
    void finish();

    // The piece, once complete, until clear(): as seen, and its UTF-8 bytes.
    bool complete() const { return complete_; }
    std::span<const unsigned char> view() const { return view_; }
    std::span<const unsigned char> bytes() const { return bytes_; }
    bool ends_line() const { return ends_line_; }
    void clear();

    // Whether a byte order mark began the text.
    bool bom() const { return bom_; }

  private:
    void add(std::span<const unsigned char> utf8, const dos::cp932_char& form);

    dos::cp932_converter& converter_;
    std::size_t limit_;
    dos::cp932_char ascii_[0x80]; // the forms of the ASCII characters
    std::vector<unsigned char> view_;
    std::vector<unsigned char> bytes_;
    unsigned char pending_[4] = {}; // a character cut by the end of the bytes taken
    std::size_t pending_size_ = 0;
    bool complete_ = false;
    bool ends_line_ = false;
    bool bom_possible_ = false;
    bool first_char_ = true;
    bool bom_ = false;
};

} // namespace vorunda
