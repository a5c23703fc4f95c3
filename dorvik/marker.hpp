// Copying the library list with the mark column of each list line set from
// the log's names.
#pragma once

#include "console.hpp"
#include "exact_names.hpp"
#include "format.hpp"
#include "name_index.hpp"
#include "name_list.hpp"
#include "text_stream.hpp"
#include "utf8_text.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dos {
class cp932_converter;
}

namespace dorvik {

// The blocks in which the list is read: its lines are marked in them and go
// out from them, a block in one write.
inline constexpr std::size_t list_block = 256 * 1024;

// The marker's output goes out through a fully buffered buffer of this size;
// runs of lines larger than the room left in it go out from where they lie.
inline constexpr std::size_t output_buffer = 64 * 1024;

// The log's names as the marker looks a list line's name up in them: by the
// substring rule of the name_list, in which a name is found also as the end
// of a longer one (DATA.TXT in the log marks A.TXT); or, with `whole` (-w),
// each name whole. Built once, so that a key is then found in the same time
// however long the log was.
class log_names {
  public:
    log_names(const name_list& names, bool whole);
    // Over the texts of the areas (`second` may be null).
    log_names(const unsigned char* first, const unsigned char* second, bool whole);

    const name_index* substrings() const { return index_ ? &*index_ : nullptr; }
    const exact_names* whole() const { return exact_ ? &*exact_ : nullptr; }

  private:
    std::optional<name_index> index_;
    std::optional<exact_names> exact_;
};

// What becomes of the mark column of a list line.
enum class mark_verdict {
    leave, // the line keeps its bytes: it has no mark column of its own
    space, // the line names no file that the log names
    mark,  // the line names a file that the log names: the mark
};

// The verdict for the list line whose text, as read in Shift-JIS, is `body`
// bytes at `line` before its newline (if it has one). The key is taken from
// the key text before `key_end` (at most `body`). Only reads the line, so
// that a caller can write the verdict wherever the line goes.
mark_verdict judge_line(const unsigned char* line, std::size_t body, std::size_t key_end,
                        const name_index& names);

// Copies the list from `in` to `out`, each list line's mark column set to
// `mark` when its key occurs among the log's names and to a space when not;
// a line whose mark column is a byte of a double-byte character is copied
// unchanged. The buffers that the caller gave `in` (list_block for speed)
// and `out` (output_buffer) are used. Ends the run when the list, named
// `source`, cannot be read; stops copying when a write to `out` fails (the
// caller finds that out when it flushes). Gives the number of lines copied
// whole, their newline included: a Ctrl-Z that ended the text stands in the
// line after them.
std::uint64_t mark_list(dos::console& console, dos::text_writer& out, dos::text_reader& in,
                        const log_names& names, unsigned char mark, std::string_view source);

// The same for a UTF-8 list, read from `in` once it has been checked: each
// line is judged as its CP932 form would be, and copied with its own bytes,
// its line end included, but for the character of its mark column, which
// becomes `mark` (UTF-8, one byte as seen) or a space.
void mark_list(dos::text_writer& out, utf8_text& in, const log_names& names,
               const std::string& mark, dos::cp932_converter& converter);

} // namespace dorvik
