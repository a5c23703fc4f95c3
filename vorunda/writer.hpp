// Writing the tree file: a box-drawing prefix and the list line for each row.
#pragma once

#include "text_stream.hpp"

namespace vorunda {

// Writes the tree into a new file that then replaces the tree file `name`
// whole. A tree file that is not a regular file, or one in a directory that
// refuses new files and that is not the list `list`, is written in place.
// Ends the run when the tree cannot be written; a tree file that was
// replaced is then left as it was. With tree_to_stdout the tree goes to
// standard output instead.
void write_tree(const char* name, const char* list);

// Writes the rows of tree_row to `out`.
void write_tree(dos::text_writer& out);

} // namespace vorunda
