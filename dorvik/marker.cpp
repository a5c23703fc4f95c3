#include "marker.hpp"

#include "inputs.hpp"
#include "shift_jis.hpp"
#include "utf8_view.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace dorvik {

namespace {

// Whether the mark column of a line of `body` bytes is either byte of a
// Shift-JIS double-byte character, read from the line's first byte: a lead
// byte and a trail byte after it are one character, any other byte is one of
// its own. A heading such as ライブラリ一覧 is such a line; writing into it
// would leave half a character.
bool mark_splits_character(const unsigned char* line, std::size_t body) {
    auto pair_at = [&](std::size_t i) {
        return is_lead_byte(line[i]) && i + 1 < body && is_trail_byte(line[i + 1]);
    };
    // Most lines begin with four bytes below 0x80, a number: only the column
    // itself can then begin a character.
    if (((line[0] | line[1] | line[2] | line[3]) & 0x80) == 0)
        return pair_at(mark_column);
    std::size_t i = 0;
    while (i < mark_column) {
        if (!pair_at(i)) {
            ++i;
        } else if (i + 1 == mark_column) {
            return true; // the column is the second byte
        } else {
            i += 2;
        }
    }
    return pair_at(mark_column);
}

// The byte that a verdict other than leave writes.
unsigned char mark_byte(mark_verdict verdict, unsigned char mark) {
    return verdict == mark_verdict::mark ? mark : ' ';
}

// Whether the key text [text, end) names a file that the log names. The
// bytes before `readable` (at least `end`) may be read.
template <class Names>
bool names_file(const unsigned char* text, const unsigned char* end, const unsigned char* readable,
                const Names& names) {
    name_place place = find_name(text, end);
    return place && names.contains(place, readable);
}

// The verdict of a line from its first `body` bytes, its key taken from the
// key text before `key_end`. The bytes before line + body may be read, and
// with `readable` those before it.
template <class Names>
mark_verdict judge(const unsigned char* line, std::size_t body, std::size_t key_end,
                   const Names& names, const unsigned char* readable = nullptr) {
    // A line of four bytes or fewer has no mark column, and one of four and
    // its newline has the newline there.
    if (body <= mark_column || mark_splits_character(line, body))
        return mark_verdict::leave;
    if (names.empty() || key_end <= key_text)
        return mark_verdict::space;
    const unsigned char* end = line + key_end;
    return names_file(line + key_text, end, std::max(end, readable), names) ? mark_verdict::mark
                                                                            : mark_verdict::space;
}

// The verdict for a line whose first piece is the `body` bytes at `line`,
// its newline (if it ends there) not counted; its key is looked for in the
// text up to its first zero byte.
template <class Names>
mark_verdict judge_piece(const unsigned char* line, std::size_t body, const Names& names) {
    auto* zero = static_cast<const unsigned char*>(std::memchr(line, 0, body));
    return judge(line, body, zero != nullptr ? static_cast<std::size_t>(zero - line) : body, names);
}

// Marks the lines `bytes` as lines_at_hand() gave them, where they lie, and
// hands them to `out` as they stand in the file but for their mark columns:
// in runs broken only where a CR goes before a LF that stands alone, and
// where a newline as the mark goes out as CR LF, the writer's newline. A
// line longer than the line buffer is marked in its first piece, the rest of
// it copied. Gives the number of lines.
template <class Ends, class Names>
std::uint64_t mark_lines(std::span<unsigned char> bytes, dos::text_writer& out, const Names& names,
                         unsigned char mark) {
    std::uint64_t lines = 0;
    unsigned char* run = bytes.data(); // the first byte not yet handed to `out`
    unsigned char* start = bytes.data();
    // The name index loads a name in whole words, from the line and past it.
    const unsigned char* readable = bytes.data() + bytes.size() + dos::copy_slack;
    Ends ends(bytes.data(), bytes.data() + bytes.size());
    while (unsigned char* lf = ends.next()) {
        dos::file_line line = dos::line_ending_at(start, lf);
        std::size_t piece = std::min(line.body, line_text);
        mark_verdict verdict = judge(start, piece, piece, names, readable);
        if (verdict != mark_verdict::leave) {
            unsigned char* column = start + mark_column;
            *column = mark_byte(verdict, mark);
            if (*column == '\n') {
                out.put_lines(run, column);
                out.put_newline();
                run = column + 1;
            }
        }
        if (!line.cr_lf) {
            out.put_widened(run, lf);
            run = lf + 1;
        }
        start = lf + 1;
        ++lines;
    }
    out.put_lines(run, bytes.data() + bytes.size());
    return lines;
}

// Lines of more bytes than this on average are long.
constexpr std::size_t long_line = 72;

template <class Names>
std::uint64_t copy_marked(dos::console& console, dos::text_writer& out, dos::text_reader& in,
                          const Names& names, unsigned char mark, std::string_view source) {
    std::uint64_t lines = 0;
    unsigned char line[line_size];
    // Whether the lines of the last block were long: their ends are then
    // found with memchr, which passes long lines faster than the scan.
    bool long_lines = false;
    for (;;) {
        // The obvious path: the lines that lie whole in the blocks read, when
        // no zero byte is among them, which is every line but the one across
        // the end of a block when that one is longer than the line buffer.
        std::span<unsigned char> whole = in.lines_at_hand();
        if (!whole.empty()) {
            std::uint64_t n = long_lines ? mark_lines<dos::lf_search>(whole, out, names, mark)
                                         : mark_lines<dos::lf_scan>(whole, out, names, mark);
            long_lines = whole.size() > long_line * n;
            lines += n;
            in.take_lines(whole.data() + whole.size());
            if (out.failed())
                return lines;
        }
        if (in.next_block(line_text))
            continue;

        // The general path: a line longer than the line buffer across the
        // end of a block, one near a zero byte, or the last one without a
        // newline, read as the DOS text
        // stream delivers it, in pieces of at most 89 bytes. Only the first
        // piece is a list line; the rest is copied as it stands. The key is
        // looked for in the text up to its first zero byte.
        bool continued = false;
        do {
            std::size_t n = in.read_line(line, line_text);
            if (in.failed())
                read_failed(console, source, in.error());
            if (n == 0)
                return lines;
            if (!continued) {
                std::size_t body = line[n - 1] == '\n' ? n - 1 : n;
                mark_verdict verdict = judge_piece(line, body, names);
                if (verdict != mark_verdict::leave)
                    line[mark_column] = mark_byte(verdict, mark);
            }
            continued = line[n - 1] != '\n';
            lines += continued ? 0 : 1;
            out.put(line, n);
            if (out.failed())
                return lines;
        } while (continued);
    }
}

// A line that needs its view (one with other than ASCII before its name) is
// first seen as far as this many bytes in CP932, which holds the key text of
// most such lines; only a line whose name search runs past them is converted
// whole. A run of ASCII may take the view seven bytes further.
constexpr std::size_t seen_start = 64;
static_assert(seen_start > key_text + 1 && seen_start + 8 < line_text);

// The verdict for a line of which the first `known` bytes as seen are at
// hand (more than key_text and fewer than line_text, no line end among
// them), the line going on past them; nothing when they do not settle it:
// when the name search before the first zero byte runs into their end. As
// judge_line(), with a name search that tells.
template <class Names>
std::optional<mark_verdict> judge_start(const unsigned char* line, std::size_t known,
                                        const Names& names) {
    // The first piece holds more bytes than are known, so its mark column
    // and whether a character splits it are known.
    auto* zero = static_cast<const unsigned char*>(std::memchr(line, 0, known));
    if (zero != nullptr)
        return judge(line, known, static_cast<std::size_t>(zero - line), names);
    if (mark_splits_character(line, known))
        return mark_verdict::leave;
    if (names.empty())
        return mark_verdict::space;
    bool reached_end = false;
    const unsigned char* end = line + known;
    name_place place = find_name(line + key_text, end, reached_end);
    if (reached_end)
        return std::nullopt;
    return place && names.contains(place, end) ? mark_verdict::mark : mark_verdict::space;
}

// The verdict for the line that `view` was made of, with at least its first
// seen_start bytes as seen converted. Its list line is the first piece of
// its view as the plain reader cuts it.
template <class Names>
mark_verdict judge_view(dos::line_view& view, const Names& names, const utf8_text& in) {
    if (!view.whole()) {
        std::span<const unsigned char> start = view.view();
        if (std::optional<mark_verdict> verdict = judge_start(start.data(), start.size(), names))
            return *verdict;
        if (!view.more())
            in.line_not_utf8();
    }
    dos::view_span piece = view.first_piece(line_text);
    std::size_t body = piece.view_size;
    if (body == view.view().size() && view.end() != dos::line_end::none)
        --body; // the piece is the whole line, its newline included
    return judge_piece(view.view().data(), body, names);
}

// Whether the n bytes at `p` all lie from 01 to 7F: ASCII, and no zero byte.
inline bool plain_ascii(const unsigned char* p, std::size_t n) {
    constexpr std::uint64_t low_bits = 0x7F7F7F7F7F7F7F7Fu;
    constexpr std::uint64_t high_bits = 0x8080808080808080u;
    // The high bit of a byte of `stop` is set where a byte of 80 or above
    // or a zero byte (whose low seven bits and 7F carry nothing into bit 7)
    // stands.
    auto stop = [](const unsigned char* at) {
        std::uint64_t w;
        std::memcpy(&w, at, 8);
        return (w | ~((w & low_bits) + low_bits)) & high_bits;
    };
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i)
            if (p[i] == 0 || p[i] >= 0x80)
                return false;
        return true;
    }
    // Words from the start, and the last eight bytes, which the words before
    // may share.
    std::uint64_t any = stop(p + n - 8);
    for (std::size_t i = 0; i + 8 < n; i += 8)
        any |= stop(p + i);
    return any == 0;
}

// The verdict for a line from its own bytes, `body` of them before its line
// end, when every byte that the verdict reads is ASCII, which is seen as it
// stands: the first six as seen (the mark column, and whether a character
// splits it) and the key text as far as the name search reads it; but for
// the character of the mark column, which is one byte as seen and `shift`
// bytes more in UTF-8 (ﾚ: two). Nothing when a byte of them is not ASCII, or
// is a zero byte.
template <class Names>
inline std::optional<mark_verdict> judge_ascii(const unsigned char* line, std::size_t body,
                                               std::size_t shift, const Names& names) {
    // The first piece in bytes; as seen it has as many or fewer.
    std::size_t known = std::min(body, line_text + shift);
    if (known <= mark_column)
        return mark_verdict::leave;
    std::size_t read = mark_column + 2 + shift;
    mark_verdict verdict = mark_verdict::space;
    if (!names.empty() && known > key_text + shift) {
        bool reached_end = false;
        const unsigned char* end = line + known;
        name_place place = find_name(line + key_text + shift, end, reached_end);
        // The search read up to the byte after EXT, unless it ran into the
        // end of the piece or found no name: then the whole piece counts,
        // which is the first piece as seen when it is ASCII throughout.
        read = place && !reached_end
                   ? static_cast<std::size_t>(place.ext + place.ext_size + 1 - line)
                   : known;
        if (place && names.contains(place, end))
            verdict = mark_verdict::mark;
    }
    read = std::min(read, known);
    std::size_t after = mark_column + 1 + shift;
    bool ascii = shift == 0
                     ? plain_ascii(line, read)
                     : plain_ascii(line, mark_column) && plain_ascii(line + after, read - after);
    if (!ascii)
        return std::nullopt;
    return verdict;
}

// Whether CP932 holds every ASCII character as its own byte, as iconv gives
// it: ASCII bytes are then seen as they are.
bool ascii_is_seen_as_itself(dos::cp932_converter& converter) {
    for (char32_t c = 0; c < 0x80; ++c) {
        dos::cp932_char form = converter.form(c);
        if (form.size != 1 || form.bytes[0] != c)
            return false;
    }
    return true;
}

// Where the character of the mark column (byte 4 as seen, one byte in CP932)
// lies in the line's UTF-8 bytes.
dos::view_span mark_place(const dos::line_view& view) {
    std::span<const unsigned char> bytes = view.utf8().subspan(view.bom());
    if (bytes.size() > mark_column &&
        ((bytes[0] | bytes[1] | bytes[2] | bytes[3] | bytes[4]) & 0x80) == 0)
        return {view.bom() + mark_column, 1, mark_column, 1};
    return view.char_at(mark_column);
}

// Whether the character at the mark column of a line is one byte as seen,
// asked of the converter once for each character met there in a row.
class one_byte_char {
  public:
    explicit one_byte_char(dos::cp932_converter& converter) : converter_(converter) {}

    // How many bytes more than one the UTF-8 character at `p` (of n bytes)
    // has when it is one byte as seen; `other` when it is not.
    std::size_t shift(const unsigned char* p, std::size_t n, std::size_t other) {
        if (size_ == 0 || n < size_ || std::memcmp(p, bytes_, size_) != 0) {
            dos::utf8_char c = dos::first_char({p, n});
            if (c.size == 0)
                return other;
            size_ = c.size;
            std::memcpy(bytes_, p, size_);
            one_byte_ = converter_.form(c.code).size == 1;
        }
        return one_byte_ ? size_ - 1 : other;
    }

  private:
    dos::cp932_converter& converter_;
    unsigned char bytes_[4] = {};
    std::size_t size_ = 0;
    bool one_byte_ = false;
};

// The copy's bytes that are the list's own go out in runs of bytes that lie
// one after the other in the reader's buffer, broken only where a mark
// column changes, and before the reader reads again.
class byte_runs {
  public:
    explicit byte_runs(dos::text_writer& out) : out_(out) {}
    void copy(const unsigned char* p, std::size_t n) {
        if (p != end_) {
            flush();
            begin_ = p;
        }
        end_ = p + n;
    }
    void put(std::string_view bytes) {
        flush();
        out_.put_bytes(bytes);
    }
    void flush() {
        if (begin_ != end_)
            out_.put_bytes(begin_, static_cast<std::size_t>(end_ - begin_));
        begin_ = end_ = nullptr;
    }

  private:
    dos::text_writer& out_;
    const unsigned char* begin_ = nullptr;
    const unsigned char* end_ = nullptr;
};

template <class Names>
void copy_marked_utf8(dos::text_writer& out, utf8_text& in, const Names& names,
                      std::string_view marked, dos::cp932_converter& converter) {
    dos::line_view view(converter);
    byte_runs runs(out);
    const bool ascii_seen = ascii_is_seen_as_itself(converter);
    one_byte_char column_char(converter);
    auto mark_segment = [&](const utf8_text::segment& s) {
        const unsigned char* bytes = s.bytes.data();
        if (s.kind == utf8_text::part::rest) {
            runs.copy(bytes, s.bytes.size());
            return;
        }
        // The text after a byte order mark, before the line end.
        std::size_t bom = s.file_start ? dos::bom_size(s.bytes) : 0;
        const unsigned char* line = bytes + bom;
        std::size_t body = s.bytes.size() - bom;
        if (body > 0 && line[body - 1] == '\n')
            body -= body >= 2 && line[body - 2] == '\r' ? 2 : 1;

        // Most lines are ASCII up past their name, which is then seen as it
        // stands in the line: the view is needed only for the others.
        std::optional<mark_verdict> verdict;
        dos::view_span column{bom + mark_column, 1, mark_column, 1};
        if (ascii_seen) {
            // An old mark, ﾚ, is one byte as seen and three in UTF-8.
            std::size_t shift = 0;
            if (body > mark_column && line[mark_column] >= 0x80)
                shift = column_char.shift(line + mark_column, body - mark_column, body);
            if (shift < body) {
                verdict = judge_ascii(line, body, shift, names);
                column.utf8_size += shift;
            }
        }
        if (!verdict) {
            if (!view.assign(s.bytes, s.file_start, seen_start, line_text))
                in.line_not_utf8();
            verdict = judge_view(view, names, in);
            if (*verdict != mark_verdict::leave)
                column = mark_place(view);
        }
        if (*verdict == mark_verdict::leave) {
            runs.copy(bytes, s.bytes.size());
            return;
        }
        std::string_view mark = *verdict == mark_verdict::mark ? marked : std::string_view(" ");
        std::size_t after = column.utf8 + column.utf8_size;
        if (column.utf8_size == mark.size() &&
            (mark.size() == 1 ? bytes[column.utf8] == static_cast<unsigned char>(mark[0])
                              : std::memcmp(bytes + column.utf8, mark.data(), mark.size()) == 0)) {
            runs.copy(bytes, s.bytes.size());
            return;
        }
        runs.copy(bytes, column.utf8);
        runs.put(mark);
        runs.copy(bytes + after, s.bytes.size() - after);
    };
    for (;;) {
        while (utf8_text::segment s = in.line_at_hand())
            mark_segment(s);
        runs.flush();
        if (out.failed())
            return;
        utf8_text::segment s = in.next();
        if (!s)
            break;
        mark_segment(s);
    }
    runs.flush();
}

} // namespace

log_names::log_names(const name_list& names, bool whole)
    : log_names(names.first(), names.second(), whole) {}

log_names::log_names(const unsigned char* first, const unsigned char* second, bool whole) {
    if (whole)
        exact_.emplace(first, second);
    else
        index_.emplace(first, second);
}

mark_verdict judge_line(const unsigned char* line, std::size_t body, std::size_t key_end,
                        const name_index& names) {
    return judge(line, body, key_end, names);
}

std::uint64_t mark_list(dos::console& console, dos::text_writer& out, dos::text_reader& in,
                        const log_names& names, unsigned char mark, std::string_view source) {
    if (const exact_names* whole = names.whole())
        return copy_marked(console, out, in, *whole, mark, source);
    return copy_marked(console, out, in, *names.substrings(), mark, source);
}

void mark_list(dos::text_writer& out, utf8_text& in, const log_names& names,
               const std::string& mark, dos::cp932_converter& converter) {
    if (const exact_names* whole = names.whole())
        copy_marked_utf8(out, in, *whole, mark, converter);
    else
        copy_marked_utf8(out, in, *names.substrings(), mark, converter);
}

} // namespace dorvik
