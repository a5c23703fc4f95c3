// What a new version of a file takes over from the file it replaces: its
// owner and group as far as the run may set them, its set-ID bits, its
// extended attributes and its ACL.
#pragma once

#include <sys/stat.h>

namespace dos {

// Gives the new file `fd` the owner and the group of `from` as far as the
// run may: root keeps both, a member of the group keeps the group. The
// set-user-ID and set-group-ID bits come back only when both are kept. Then
// the extended attributes and the ACL of `attributes_fd` (the old file) are
// copied; `looking`: that descriptor is open only to look at the file
// (O_PATH), and its attributes are reached through its name in /proc. False
// (errno set) when the new file cannot be looked at or its set-ID bits
// cannot be set.
bool keep_owner(int fd, const struct stat& from, int attributes_fd, bool looking);

// Copies the extended attributes of `from`, its ACL among them, to `to`, as
// far as the run may set them; an attribute that cannot be copied is left
// out. `looking` as for keep_owner().
void copy_attributes(int from, bool looking, int to);

} // namespace dos
