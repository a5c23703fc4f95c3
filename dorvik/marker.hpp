// Copying the library list with its mark column set from the name_list.
#pragma once

#include "text_stream.hpp"

namespace dorvik {

// Copies the list `source` to `out`, each list line's mark column set to
// mark_char when its key occurs in the name_list (`second` may be null) and
// to a space when not; a line whose mark column is a byte of a double-byte
// character is copied unchanged. Returns 0, or -1 when the source could not
// be closed. Ends the run when the source cannot be opened or read. Stops
// copying when a write to `out` fails; the caller finds that out when it
// flushes.
int mark_list(dos::text_writer& out, const unsigned char* first, const char* source,
              const unsigned char* second);

// The same over an open source.
void mark_list(dos::text_writer& out, const unsigned char* first, dos::text_reader& in,
               const char* source, const unsigned char* second);

} // namespace dorvik
