#include "marker.hpp"

#include "key.hpp"
#include "log.hpp"
#include "name_index.hpp"
#include "run_end.hpp"
#include "shift_jis.hpp"
#include "state.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace dorvik {

namespace {

// Which bytes begin a Shift-JIS double-byte character and which can end one,
// looked up by value: the test runs on every list line.
constexpr unsigned char lead = 1;
constexpr unsigned char trail = 2;
constexpr std::array<unsigned char, 256> byte_kinds = [] {
    std::array<unsigned char, 256> kinds{};
    for (int c = 0; c < 256; ++c) {
        auto byte = static_cast<unsigned char>(c);
        kinds[byte] = static_cast<unsigned char>((is_lead_byte(byte) ? lead : 0) |
                                                 (is_trail_byte(byte) ? trail : 0));
    }
    return kinds;
}();

// Whether the mark column of the line [line, line + n) is either byte of a
// Shift-JIS double-byte character, read from the line's first byte: a lead
// byte and a trail byte after it are one character, any other byte is one
// of its own. A heading such as ライブラリ一覧 is such a line; writing into it
// would leave half a character.
bool mark_splits_character(const unsigned char* line, std::size_t n) {
    std::size_t i = 0;
    while (i <= mark_column) {
        if ((byte_kinds[line[i]] & lead) != 0 && i + 1 < n &&
            (byte_kinds[line[i + 1]] & trail) != 0) {
            if (i + 1 >= mark_column)
                return true; // i or i + 1 is the mark column
            i += 2;
        } else {
            ++i;
        }
    }
    return false;
}

// Sets the mark column of the list line [line, line + n), whose text for the
// key ends at `text_end`: mark_char when the key of its key text is among the
// log's names, a space when not. A line too short for the column, or whose
// column holds its newline or half a character, keeps its bytes.
void set_mark(unsigned char* line, std::size_t n, const unsigned char* text_end,
              const name_index& names) {
    if (n <= mark_column || line[mark_column] == '\n' || mark_splits_character(line, n))
        return;
    unsigned char key[key_size];
    bool named = text_end > line + key_text &&
                 extract_name(key, line + key_text, text_end) != nullptr && names.contains(key);
    line[mark_column] = named ? mark_char : ' ';
}

} // namespace

void mark_list(dos::text_writer& out, const unsigned char* first, dos::text_reader& in,
               const char* source, const unsigned char* second) {
    // Built once over the log's names; a key is then found in the same time
    // however long the log was.
    const name_index names(first, second);
    unsigned char line[line_size];
    for (;;) {
        // The fast path: almost every list line lies whole in the reader's
        // buffer and fits the line buffer. Its text is its bytes with the CR
        // of a CR LF left out. It is copied once, straight into the output,
        // marked there while it holds its text, and goes out as it came in,
        // a lone LF ending it written as CR LF.
        std::span<const unsigned char> whole = in.next_whole_line(line_text);
        if (!whole.empty()) {
            std::size_t body = whole.size() - 1;
            if (body > 0 && whole[body - 1] == '\r')
                --body;
            unsigned char* copy = out.room(body + 2);
            std::memcpy(copy, whole.data(), body);
            copy[body] = '\n';
            set_mark(copy, body + 1, copy + body, names);
            copy[body] = '\r';
            copy[body + 1] = '\n';
            out.commit(body + 2);
            if (out.failed())
                return;
            continue;
        }

        // The general path: a line cut by the end of the buffer or of the
        // text, one longer than the line buffer, or one near a zero byte, read
        // as the DOS text stream delivers it, in pieces of at most 89 bytes.
        // Only the first piece is a list line; the rest is copied as it
        // stands. The key is looked for in the text up to its first zero byte.
        bool continued = false;
        do {
            std::size_t n = in.read_line(line, line_text);
            if (in.failed())
                read_failed(source, in.error());
            if (n == 0)
                return;
            if (!continued) {
                auto* zero = static_cast<const unsigned char*>(std::memchr(line, 0, n));
                set_mark(line, n, zero != nullptr ? zero : line + n, names);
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
    dos::text_reader in(fd, dos::cr_rule::keep_lone);
    mark_list(out, first, in, source, second);
    return ::close(fd) == 0 ? 0 : -1;
}

} // namespace dorvik
