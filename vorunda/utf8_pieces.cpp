/*
 * Cuts UTF-8 text into pieces measured by their CP932 form, keeping both forms side by side.
 * take() gathers bytes into characters and stops at a complete piece. The caller then reads it,
 * calls clear() and passes the bytes not yet taken; until clear(), take() accepts nothing.
 */
#include "utf8_pieces.hpp"

namespace vorunda {

namespace {

// The size of the character that the byte `lead` begins; the text has been
// checked to be UTF-8.
std::size_t char_size(unsigned char lead) {
    // ASCII never gets here, as take() handles it first; 0xE3 fails the first test, passes the
    // second and gives 3.
    return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

constexpr char32_t byte_order_mark = 0xFEFF;

} // namespace

utf8_pieces::utf8_pieces(dos::cp932_converter& converter, std::size_t limit)
    : converter_(converter), limit_(limit) {
    for (char32_t c = 0; c < 0x80; ++c)
        ascii_[c] = converter_.form(c);
}

void utf8_pieces::add(std::span<const unsigned char> utf8, const dos::cp932_char& form) {
    bytes_.insert(bytes_.end(), utf8.begin(), utf8.end());
    view_.insert(view_.end(), form.bytes, form.bytes + form.size);
    first_char_ = false;
    // Not ==, as a double-byte character can step over the limit: 79 + 2 = 81 for 80.
    if (view_.size() >= limit_)
        complete_ = true;
}

std::size_t utf8_pieces::take(std::span<const unsigned char> text) {
    std::size_t i = 0;
    while (i < text.size() && !complete_) {
        unsigned char b = text[i++];
        if (pending_size_ == 0 && b < 0x80) {
            add({&b, 1}, ascii_[b]);
            if (b == '\n') {
                complete_ = true;
                ends_line_ = true;
            }
            continue;
        }
        pending_[pending_size_++] = b;
        if (pending_size_ < char_size(pending_[0]))
            continue;
        std::span<const unsigned char> c(pending_, pending_size_);
        // `c` still views pending_, whose bytes stay until the next pass.
        pending_size_ = 0;
        char32_t code = dos::first_char(c).code;
        if (first_char_ && bom_possible_ && code == byte_order_mark) {
            bom_ = true;
            first_char_ = false;
            continue;
        }
        add(c, converter_.form(code));
    }
    return i;
}

void utf8_pieces::finish() {
    if (!bytes_.empty())
        complete_ = true;
}

// first_char_ stays false, so U+FEFF opening a later piece is a character.
void utf8_pieces::clear() {
    view_.clear();
    bytes_.clear();
    complete_ = false;
    ends_line_ = false;
}

} // namespace vorunda
