/*
 * Gives out a UTF-8 text piece by piece: a call first asks the view for more of the current line,
 * and loads the next line only when nothing is left.
 */
#include "utf8_pieces.hpp"

#include <cstring>

namespace vorunda {

utf8_pieces::utf8_pieces(std::span<const unsigned char> text, bool bom,
                         dos::cp932_converter& converter)
    : text_(text), bom_(bom), view_(converter) {}

std::size_t utf8_pieces::read_line(unsigned char* buf, std::size_t max) {
    if (in_line_) {
        piece_ = view_.next_piece(piece_, max);
        // An empty piece means the line is used up; the same call then goes on to the next line,
        // as returning 0 would end the list.
        in_line_ = piece_.view_size != 0;
    }
    if (!in_line_) {
        if (next_line_ == text_.size()) {
            buf[0] = 0;
            return 0;
        }
        // The newline stays with its line: "ab\ncd" gives ends 3 and 5. The caller takes a piece
        // without one as continued.
        const void* lf = std::memchr(text_.data() + next_line_, '\n', text_.size() - next_line_);
        std::size_t end =
            lf != nullptr
                ? static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - text_.data()) + 1
                : text_.size();
        // The text was checked whole, so each of its lines is UTF-8.
        (void)view_.assign(text_.subspan(next_line_, end - next_line_), next_line_ == 0 && bom_);
        next_line_ = end;
        piece_ = view_.first_piece(max);
        in_line_ = true;
    }
    std::memcpy(buf, view_.view().data() + piece_.view, piece_.view_size);
    // With max 80 a piece may have 81 bytes, which puts this zero at index 81, the last of
    // line_buffer.
    buf[piece_.view_size] = 0;
    bytes_ = view_.utf8().subspan(piece_.utf8, piece_.utf8_size);
    return piece_.view_size;
}

} // namespace vorunda
