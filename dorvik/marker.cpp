#include "marker.hpp"

#include "log.hpp"
#include "run_end.hpp"
#include "shift_jis.hpp"
#include "state.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

// Whether the key text [text, end) names a file that the log names.
bool names_file(const unsigned char* text, const unsigned char* end, const name_index& names) {
    name_place place = find_name(text, end);
    return place && names.contains(place, end);
}

// The byte that a verdict other than leave writes.
unsigned char mark_byte(mark_verdict verdict) {
    return verdict == mark_verdict::mark ? mark_char : ' ';
}

} // namespace

mark_verdict judge_line(const unsigned char* line, std::size_t body, std::size_t key_end,
                        const name_index& names) {
    // A line of four bytes or fewer has no mark column, and one of four and
    // its newline has the newline there.
    if (body <= mark_column || mark_splits_character(line, body))
        return mark_verdict::leave;
    if (names.empty() || key_end <= key_text)
        return mark_verdict::space;
    return names_file(line + key_text, line + key_end, names) ? mark_verdict::mark
                                                              : mark_verdict::space;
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

int mark_list(dos::text_writer& out, const unsigned char* first, const char* source,
              const unsigned char* second) {
    out.set_buffer(output_buffer);
    int fd = ::open(source, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report_not_found(source, errno);
        dos::end_run(1);
    }
    dos::text_reader in(fd, dos::cr_rule::keep_lone, list_block);
    mark_list(out, first, in, source, second);
    return ::close(fd) == 0 ? 0 : -1;
}

} // namespace dorvik
