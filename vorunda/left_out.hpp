// Telling the user what the tree leaves out of the list.
#pragma once

namespace vorunda {

// After the tree was written: one line on standard error for each way in
// which the tree leaves out text of the list `name` (from list_seen and the
// rows of tree_row), none when it shows everything.
void report_left_out(const char* name);

} // namespace vorunda
