// Copying the library list with its mark column set from the name_list.
#pragma once

#include "text_stream.hpp"

#include <cstddef>

namespace dorvik {

// The mark column (the 5th byte) and the start of the key text (the 24th).
inline constexpr std::size_t mark_column = 4;
inline constexpr std::size_t key_text = 23;

// The byte written into the mark column of a line whose file the log names.
extern unsigned char mark_char;
inline constexpr unsigned char default_mark = 0xDA; // ﾚ, half-width katakana

// Copies the list `source` to `out`, each list line's mark column set to
// mark_char when its key occurs in the name_list (`second` may be null) and
// to a space when not. Returns 0, or -1 when the source could not be closed.
// Ends the run when the source cannot be opened or read. Stops copying when a
// write to `out` fails; the caller finds that out when it flushes.
int mark_list(dos::text_writer& out, const unsigned char* first, const char* source,
              const unsigned char* second);

// The same over an open source.
void mark_list(dos::text_writer& out, const unsigned char* first, dos::text_reader& in,
               const char* source, const unsigned char* second);

} // namespace dorvik
