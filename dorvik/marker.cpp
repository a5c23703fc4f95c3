#include "marker.hpp"

#include "key.hpp"
#include "log.hpp"
#include "name_index.hpp"
#include "run_end.hpp"
#include "state.hpp"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace dorvik {

namespace {

bool is_lead_byte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

bool is_trail_byte(unsigned char c) {
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

// Whether the mark column of the line [line, line + n) is either byte of a
// Shift-JIS double-byte character, read from the line's first byte: a lead
// byte and a trail byte after it are one character, any other byte is one
// of its own. A heading such as ライブラリ一覧 is such a line; writing into it
// would leave half a character.
bool mark_splits_character(const unsigned char* line, std::size_t n) {
    std::size_t i = 0;
    while (i <= mark_column) {
        if (i + 1 < n && is_lead_byte(line[i]) && is_trail_byte(line[i + 1])) {
            if (i + 1 >= mark_column)
                return true; // i or i + 1 is the mark column
            i += 2;
        } else {
            ++i;
        }
    }
    return false;
}

} // namespace

void mark_list(dos::text_writer& out, const unsigned char* first, dos::text_reader& in,
               const char* source, const unsigned char* second) {
    unsigned char line[line_size];
    unsigned char work[line_size];
    unsigned char key[key_size];
    // Built once over the log's names; a key is then found in the same time
    // however long the log was.
    const name_index names(first, second);
    // A physical line longer than the buffer arrives in pieces; only the first
    // piece is a list line, the rest is copied as it stands.
    bool continued = false;
    for (;;) {
        std::size_t n = in.read_line(line, line_text);
        if (in.failed())
            read_failed(source);
        if (n == 0)
            return;
        if (!continued && n > mark_column && line[mark_column] != '\n' &&
            !mark_splits_character(line, n)) {
            // The key is looked for in the text up to its first zero byte.
            std::size_t text = std::strlen(reinterpret_cast<const char*>(line));
            const unsigned char* found = nullptr;
            if (text > key_text) {
                std::memcpy(work, line + key_text, text - key_text + 1);
                found = extract_name(key, work);
            }
            bool named = found != nullptr && names.contains(key);
            line[mark_column] = named ? mark_char : ' ';
        }
        continued = line[n - 1] != '\n';
        out.put(line, n);
        if (out.failed())
            return;
    }
}

int mark_list(dos::text_writer& out, const unsigned char* first, const char* source,
              const unsigned char* second) {
    out.set_buffer(output_buffer);
    int fd = ::open(source, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report_not_found(source);
        dos::end_run(1);
    }
    dos::text_reader in(fd, dos::cr_rule::keep_lone);
    mark_list(out, first, in, source, second);
    return ::close(fd) == 0 ? 0 : -1;
}

} // namespace dorvik
