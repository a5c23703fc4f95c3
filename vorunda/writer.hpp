// Drawing the tree: a box-drawing prefix and the list line for each row.
#pragma once

#include "builder.hpp"
#include "list.hpp"
#include "text_stream.hpp"

namespace vorunda {

// Writes the rows of `tree`, each behind its prefix, with the texts of
// `list`, to `out`: Shift-JIS through the DOS text stream (every newline as
// CR LF), or, for a list in UTF-8, UTF-8 with the list's own line ends and
// byte order mark. Stops at a failed write, which `out` then tells.
void write_tree(const thread_tree& tree, const message_list& list, dos::text_writer& out);

} // namespace vorunda
