// Writing the tree file: a box-drawing prefix and the list line for each row.
#pragma once

#include "text_stream.hpp"

namespace vorunda {

// Writes the tree into a new file that replaces the tree file `name` whole
// (in place where that cannot be done). Ends the run when the file cannot be
// created or written, the tree file that was there left as it was.
void write_tree(const char* name);

// Writes the rows of tree_row to `out`.
void write_tree(dos::text_writer& out);

} // namespace vorunda
