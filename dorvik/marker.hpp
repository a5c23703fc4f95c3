// Copying the library list with its mark column set from the name_list.
#pragma once

#include "name_index.hpp"
#include "text_stream.hpp"
#include "utf8_text.hpp"

#include <cstddef>

namespace dos {
class cp932_converter;
}

namespace dorvik {

// The blocks in which the list is read: its lines are marked in them and go
// out from them, a block in one write.
inline constexpr std::size_t list_block = 256 * 1024;

// What becomes of the mark column of a list line.
enum class mark_verdict {
    leave, // the line keeps its bytes: it has no mark column of its own
    space, // the line names no file that the log names
    mark,  // the line names a file that the log names: mark_char
};

// The verdict for the list line whose text, as read in Shift-JIS, is `body`
// bytes at `line` before its newline (if it has one). The key is taken from
// the key text before `key_end` (at most `body`). Only reads the line, so
// that a caller can write the verdict wherever the line goes.
mark_verdict judge_line(const unsigned char* line, std::size_t body, std::size_t key_end,
                        const name_index& names);

// Copies the list `source` to `out`, each list line's mark column set to
// mark_char when its key occurs in the name_list (`second` may be null) and
// to a space when not; a line whose mark column is a byte of a double-byte
// character is copied unchanged. Gives `out` the output buffer first.
// Returns 0, or -1 when the source could not be closed. Ends the run when the
// source cannot be opened or read. Stops copying when a write to `out` fails;
// the caller finds that out when it flushes. With `utf8` (-U) the list is
// UTF-8, checked whole before anything is written; without, a list that
// looks like UTF-8 is named on standard error after the copy.
int mark_list(dos::text_writer& out, const unsigned char* first, const char* source,
              const unsigned char* second, dos::cp932_converter* utf8 = nullptr);

// The same over an open source, through the buffers that the caller gave `in`
// (list_block for speed) and `out` (output_buffer).
void mark_list(dos::text_writer& out, const unsigned char* first, dos::text_reader& in,
               const char* source, const unsigned char* second);

// The same for a UTF-8 list, read from `in` once it has been checked: each
// line is judged as its CP932 form would be, and copied with its own bytes,
// its line end included, but for the character of its mark column, which
// becomes utf8_mark or a space.
void mark_list(dos::text_writer& out, const unsigned char* first, utf8_text& in,
               const unsigned char* second, dos::cp932_converter& converter);

} // namespace dorvik
