// UTF-8 text seen as CP932 (Shift-JIS).
//
// The listings were Shift-JIS; many are kept in UTF-8 now. Reading such a
// file, a tool sees each line as its CP932 encoding, so that columns, line
// lengths and pieces are counted as on the Shift-JIS original, and it writes
// back the UTF-8 bytes that came in wherever it changes nothing. This layer
// gives the view of a line and the way from the view back to the line's
// bytes, the check that a file is UTF-8 at all, and the byte order mark.
//
// A character's CP932 form is what the C library's iconv(3) gives for it; a
// character that CP932 cannot hold is seen as 〓 (0x81 0xAC).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace dos {

// The CP932 form of one character: one byte or two.
struct cp932_char {
    unsigned char bytes[2] = {0, 0};
    unsigned char size = 0; // 1 or 2
};

// 〓, the form of every character that CP932 cannot hold.
inline constexpr cp932_char geta_mark = {{0x81, 0xAC}, 2};

// The conversion from UTF-8 to CP932, opened once for a run. What iconv gives
// for a code point is asked the first time the code point is met and kept,
// so a text costs one call of iconv per distinct character.
class cp932_converter {
  public:
    // Opens the C library's conversion. Null, with errno set (EINVAL when the
    // C library has no CP932), when it cannot be had.
    static std::unique_ptr<cp932_converter> open();
    ~cp932_converter();
    cp932_converter(const cp932_converter&) = delete;
    cp932_converter& operator=(const cp932_converter&) = delete;

    // The form of the code point `code`. A code point that is no Unicode
    // scalar value (a surrogate, or above U+10FFFF) is seen as 〓, as is one
    // for which iconv gives no bytes (glibc drops U+E0000 to U+E007F): every
    // character takes a place in the view.
    cp932_char form(char32_t code);

    // Opens the conversion from UTF-8 to `charset` instead (tests).
    static std::unique_ptr<cp932_converter> open_as(const char* charset);

  private:
    friend class line_view;
    struct state;
    explicit cp932_converter(std::unique_ptr<state> s);
    std::unique_ptr<state> s_;
};

// How a line ended in its bytes. The view shows either end as one newline.
enum class line_end : unsigned char {
    none, // the last line of a text that does not end with a newline
    lf,
    crlf,
};

// A run of whole characters of a line: where it begins and how many bytes it
// has in the line's UTF-8 bytes, and in the view.
struct view_span {
    std::size_t utf8 = 0;
    std::size_t utf8_size = 0;
    std::size_t view = 0;
    std::size_t view_size = 0;
};

// The view of one physical line.
//
// The line is given as its UTF-8 bytes up to and including its LF, if it has
// one; an LF elsewhere, and every CR but the one of a final CR LF, is a
// character like any other (a tool that drops every CR takes them out of the
// bytes first). A final CR LF is one character: two bytes in the line, one
// newline (0x0A) in the view, so that it counts one byte as in a DOS text
// stream and maps back to both its bytes. The bytes must stay in place while
// the view is used, and the converter while the view lasts.
class line_view {
  public:
    explicit line_view(cp932_converter& converter);

    // A view of the whole line, as assign() makes it unless told otherwise.
    static constexpr std::size_t whole_line = static_cast<std::size_t>(-1);

    // Makes this the view of `line`. With `file_start`, the line is the first
    // of its file, and a byte order mark at its start is not seen: the view
    // and the character offsets begin after it. With `want`, only the first
    // characters are converted, until the view holds at least `want` bytes
    // or the line ends: a tool that needs the start of a line is spared the
    // rest (more() converts it). False when the bytes converted are not UTF-8
    // (a sequence cut by their end included); the view is then empty. With
    // `piece`, first_piece(piece) finds the end of the first piece where the
    // conversion passed it, without a walk of its own.
    bool assign(std::span<const unsigned char> line, bool file_start = false,
                std::size_t want = whole_line, std::size_t piece = 0);
    // Converts the rest of the line; false, the view then empty, when it is
    // not UTF-8.
    bool more();
    // Whether the view is of the whole line.
    bool whole() const { return converted_ == line_.size(); }

    // The CP932 bytes as seen so far, the line end as one newline, followed
    // by a zero byte that is not counted.
    std::span<const unsigned char> view() const { return {view_.get(), view_size_}; }
    std::span<const unsigned char> utf8() const { return line_; }
    line_end end() const { return end_; }
    // The size of the byte order mark that begins the line (3), or 0.
    std::size_t bom() const { return bom_; }

    // The character that holds view byte k (k below view().size()).
    view_span char_at(std::size_t k) const;

    // The view cut into pieces of n bytes (n at least 1), as a reader with a
    // buffer of n bytes takes a long line: a piece ends after n bytes or after
    // the newline, and a character that straddles the end of a piece belongs
    // whole to the piece where it begins, which then has n + 1 bytes. The
    // first piece; then the piece that follows `before`. A piece of size 0
    // (view_size 0) is the end of the line. The rest of a line converted in
    // part is converted first; where it is not UTF-8 the line ends there.
    view_span first_piece(std::size_t n);
    view_span next_piece(const view_span& before, std::size_t n);

  private:
    bool convert(std::size_t want);
    view_span char_from(std::size_t utf8, std::size_t view) const;

    cp932_converter::state* conv_;
    std::span<const unsigned char> line_;
    std::size_t body_end_ = 0;  // where the line end begins in line_
    std::size_t converted_ = 0; // the bytes of line_ seen in the view so far
    std::unique_ptr<unsigned char[]> view_;
    std::size_t view_capacity_ = 0;
    std::size_t view_size_ = 0;
    std::size_t bom_ = 0;
    line_end end_ = line_end::none;
    // The end of the first piece of cut_ bytes, once the conversion passed
    // it: the first character boundary at or after view byte cut_.
    std::size_t cut_ = 0;
    std::size_t cut_utf8_ = 0;
    std::size_t cut_view_ = 0; // 0: not passed yet
};

// A character at the start of some bytes: its code point and its size in
// UTF-8; size 0 when the bytes do not begin with a whole UTF-8 character.
struct utf8_char {
    char32_t code = 0;
    std::size_t size = 0;
};
utf8_char first_char(std::span<const unsigned char> bytes);

// The UTF-8 byte order mark, EF BB BF.
inline constexpr unsigned char utf8_bom[3] = {0xEF, 0xBB, 0xBF};
// 3 when `bytes` begin with the byte order mark, else 0.
std::size_t bom_size(std::span<const unsigned char> bytes);

// Whether a text is UTF-8: no overlong form, no surrogate, nothing above
// U+10FFFF, no sequence cut by the end of the text. The text is handed over in
// blocks, as it is read; a sequence may straddle two blocks.
class utf8_check {
  public:
    // With `count_lines`, the check knows the line of the first invalid byte.
    // Without, it costs less: for a quick look at a file read as Shift-JIS, or
    // a first check of a file that is read again for the line only when it
    // fails.
    explicit utf8_check(bool count_lines = true) : count_lines_(count_lines) {}

    // Checks the next block. False from the first invalid byte on; the blocks
    // after it need not be handed over. A sequence cut by the end of the block
    // waits for the next one.
    bool feed(std::span<const unsigned char> block);
    // The end of the text: false when it is not UTF-8, also when it ends
    // inside a sequence.
    bool finish();

    bool failed() const { return failed_; }
    // Where the first invalid byte stands, once failed(): the line, counted
    // from 1 with lines ended by LF (with count_lines only), and the offset in
    // the text of the sequence that it breaks.
    std::uint64_t line() const { return line_; }
    std::uint64_t offset() const { return offset_; }
    // Whether the bytes checked so far hold a whole multi-byte character,
    // and whether one of three bytes or more (every Japanese character, and
    // the byte order mark).
    bool multibyte() const { return multibyte_; }
    bool wide() const { return wide_; }

  private:
    template <bool count_lines> bool run(std::span<const unsigned char> block);
    template <bool count_lines> void locate(std::span<const unsigned char> block);
    std::size_t keep_pending(std::span<const unsigned char> block);
    void fail_at(std::uint64_t offset);

    bool count_lines_;
    bool failed_ = false;
    bool multibyte_ = false;
    bool wide_ = false;
    std::uint64_t state_ = 0;    // of the state machine, after the bytes checked
    std::uint64_t consumed_ = 0; // bytes before the block being checked
    std::uint64_t lines_ = 0;    // LF bytes checked so far
    std::uint64_t line_ = 0;
    std::uint64_t offset_ = 0;
    unsigned char pending_[4] = {}; // the start of a sequence cut by a block's end
    std::size_t pending_size_ = 0;
    std::uint64_t pending_at_ = 0; // its offset in the text
};

} // namespace dos
