#include "marker.hpp"

#include "log.hpp"
#include "run_end.hpp"
#include "shift_jis.hpp"
#include "state.hpp"
#include "utf8_text.hpp"
#include "utf8_view.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
unsigned char mark_byte(mark_verdict verdict) {
    return verdict == mark_verdict::mark ? mark_char : ' ';
}

// judge_line(); with `track`, for a line of which only the start is known,
// it also tells whether the key text before `key_end` settled the verdict,
// or the name search ran into `key_end` and the rest of the line decides.
template <bool track>
mark_verdict judge(const unsigned char* line, std::size_t body, std::size_t key_end,
                   const name_index& names, [[maybe_unused]] bool& reached_end) {
    // A line of four bytes or fewer has no mark column, and one of four and
    // its newline has the newline there.
    if (body <= mark_column || mark_splits_character(line, body))
        return mark_verdict::leave;
    if (names.empty() || key_end <= key_text)
        return mark_verdict::space;
    const unsigned char* text = line + key_text;
    const unsigned char* end = line + key_end;
    name_place place;
    if constexpr (track) {
        place = find_name(text, end, reached_end);
        if (reached_end)
            return mark_verdict::space; // not settled
    } else {
        place = find_name(text, end);
    }
    return place && names.contains(place, end) ? mark_verdict::mark : mark_verdict::space;
}

} // namespace

mark_verdict judge_line(const unsigned char* line, std::size_t body, std::size_t key_end,
                        const name_index& names) {
    bool unused = false;
    return judge<false>(line, body, key_end, names, unused);
}

void mark_list(dos::text_writer& out, const unsigned char* first, dos::text_reader& in,
               const char* source, const unsigned char* second) {
    // Built once over the log's names; a key is then found in the same time
    // however long the log was.
    const name_index names(first, second);
    unsigned char line[line_size];
    for (;;) {
        // The obvious path: almost every list line lies whole in the block
        // read, fits the line buffer and holds no zero byte. Such lines are
        // marked where they lie; those that end with CR LF go out together,
        // as they came in but for their mark columns. A line that ends with a
        // LF alone goes out on its own, its line end widened by the writer,
        // and so does a line marked with a newline, as text whose newlines
        // the writer makes CR LF.
        dos::line_run run;
        while (dos::file_line whole = in.next_whole_line(line_text)) {
            mark_verdict verdict = judge_line(whole.bytes, whole.body, whole.body, names);
            bool newline_mark = false;
            if (verdict != mark_verdict::leave) {
                whole.bytes[mark_column] = mark_byte(verdict);
                newline_mark = whole.bytes[mark_column] == '\n';
            }
            if (whole.cr_lf && !newline_mark) {
                run.add(whole);
                continue;
            }
            out.put_lines(run);
            run = {};
            if (newline_mark) {
                out.put(whole.bytes, whole.body);
                out.put("\n");
            } else {
                out.put_line(whole);
            }
        }
        out.put_lines(run);
        if (out.failed())
            return;
        if (in.next_block(line_text))
            continue;

        // The general path: a line longer than the line buffer, one near a
        // zero byte, or the last one without a newline, read as the DOS text
        // stream delivers it, in pieces of at most 89 bytes. Only the first
        // piece is a list line; the rest is copied as it stands. The key is
        // looked for in the text up to its first zero byte.
        bool continued = false;
        do {
            std::size_t n = in.read_line(line, line_text);
            if (in.failed())
                read_failed(source, in.error());
            if (n == 0)
                return;
            if (!continued) {
                std::size_t body = line[n - 1] == '\n' ? n - 1 : n;
                auto* zero = static_cast<const unsigned char*>(std::memchr(line, 0, body));
                mark_verdict verdict = judge_line(
                    line, body, zero != nullptr ? static_cast<std::size_t>(zero - line) : body,
                    names);
                if (verdict != mark_verdict::leave)
                    line[mark_column] = mark_byte(verdict);
            }
            continued = line[n - 1] != '\n';
            out.put(line, n);
            if (out.failed())
                return;
        } while (continued);
    }
}

namespace {

// Under -U a line is first seen as far as this many bytes in CP932, which
// holds the key text of most lines; only a line whose name search runs past
// them is converted whole.
constexpr std::size_t seen_start = 48;
static_assert(seen_start > key_text + 1 && seen_start < line_text);

// The verdict for the line that `view` was made of, with at least its first
// seen_start bytes as seen converted. Its list line is the first piece of
// its view as the plain reader cuts it.
mark_verdict judge_view(dos::line_view& view, const name_index& names, const utf8_text& in) {
    if (!view.whole()) {
        // The first piece holds at least the bytes seen, and the line end
        // is not among them: the verdict is settled unless the key text
        // before the first zero byte, or before the end of what is seen,
        // does not settle the name.
        std::span<const unsigned char> start = view.view();
        const unsigned char* line = start.data();
        auto* zero = static_cast<const unsigned char*>(std::memchr(line, 0, start.size()));
        if (zero != nullptr)
            return judge_line(line, start.size(), static_cast<std::size_t>(zero - line), names);
        bool reached_end = false;
        mark_verdict verdict = judge<true>(line, start.size(), start.size(), names, reached_end);
        if (!reached_end)
            return verdict;
        if (!view.more())
            not_utf8(in);
    }
    dos::view_span piece = view.first_piece(line_text);
    std::span<const unsigned char> seen = view.view();
    std::size_t body = piece.view_size;
    if (body == seen.size() && view.end() != dos::line_end::none)
        --body; // the piece is the whole line, its newline included
    const unsigned char* line = seen.data();
    auto* zero = static_cast<const unsigned char*>(std::memchr(line, 0, body));
    return judge_line(line, body, zero != nullptr ? static_cast<std::size_t>(zero - line) : body,
                      names);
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

} // namespace

void mark_list(dos::text_writer& out, const unsigned char* first, utf8_text& in,
               const unsigned char* second, dos::cp932_converter& converter) {
    const name_index names(first, second);
    dos::line_view view(converter);
    byte_runs runs(out);
    auto mark_segment = [&](const utf8_text::segment& s) {
        const unsigned char* bytes = s.bytes.data();
        if (s.kind == utf8_text::part::rest) {
            runs.copy(bytes, s.bytes.size());
            return;
        }
        if (!view.assign(s.bytes, s.file_start, seen_start))
            not_utf8(in);
        mark_verdict verdict = judge_view(view, names, in);
        if (verdict == mark_verdict::leave) {
            runs.copy(bytes, s.bytes.size());
            return;
        }
        std::string_view mark = verdict == mark_verdict::mark ? std::string_view(utf8_mark) : " ";
        dos::view_span column = mark_place(view);
        std::size_t after = column.utf8 + column.utf8_size;
        if (std::string_view(reinterpret_cast<const char*>(bytes) + column.utf8,
                             column.utf8_size) == mark) {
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

int mark_list(dos::text_writer& out, const unsigned char* first, const char* source,
              const unsigned char* second, dos::cp932_converter* utf8) {
    out.set_buffer(output_buffer);
    int fd = ::open(source, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report_not_found(source, errno);
        dos::end_run(1);
    }
    if (utf8 != nullptr) {
        // Nothing is written before the whole list is known to be UTF-8.
        utf8_text in(fd, source, list_longest);
        in.check();
        mark_list(out, first, in, second, *utf8);
        return ::close(fd) == 0 ? 0 : -1;
    }
    // A list in UTF-8 is marked as Shift-JIS all the same, but the user is
    // told; the look costs nothing once the bytes are not UTF-8.
    dos::utf8_check look(false);
    dos::text_reader in(fd, dos::cr_rule::keep_lone, list_block);
    in.watch(&look);
    mark_list(out, first, in, source, second);
    int closed = ::close(fd) == 0 ? 0 : -1;
    if (!look.failed() && look.multibyte())
        hint_utf8(source);
    return closed;
}

} // namespace dorvik
