// Writing the tree file: a box-drawing prefix and the list line for each row.
#pragma once

#include "text_stream.hpp"

namespace vorunda {

// Creates (or empties) the tree file `name` and writes the tree into it.
// Ends the run when the file cannot be created or written.
void write_tree(const char* name);

// Writes the rows of tree_row to `out`.
void write_tree(dos::text_writer& out);

} // namespace vorunda
