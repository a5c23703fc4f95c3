// Replacing a file by a new version of it, whole or not at all.
//
// The new version is written into a temporary file beside the file that it
// replaces, synced, and renamed over it, so that at every moment the file's
// name holds either the whole old text or the whole new one, whatever happens
// to the run. A run takes three steps, in this order:
//
//   lock_target   follows the name through symbolic links to the file itself
//                 and waits for the lock on that file's directory, so that
//                 runs on one file take turns;
//   create_temp   removes what killed runs left behind and creates the
//                 temporary file, with the file's permission bits;
//   commit_temp   syncs the temporary file, renames it over the file and
//                 syncs the directory.
//
// The temporary file of a file NAME is ".NAME.new-XXXXXX" in NAME's directory
// (six random letters and digits). From lock_target on, SIGINT, SIGTERM,
// SIGHUP and SIGQUIT remove it before they end the run, and so does every end
// of the run with a non-zero status (end_run). The lock is held until the
// process ends; it needs no file of its own.
#pragma once

#include <string>
#include <sys/types.h>

namespace dos {

enum class target_kind {
    missing, // there is no file of that name yet
    regular, // a regular file
    other,   // a directory, a device, a FIFO, or a name that cannot be looked up
};

struct replace_target {
    std::string path; // the file replaced: the name with its symbolic links followed
    target_kind kind = target_kind::missing;
    mode_t mode = 0; // the permission bits of a regular file
};

// Catches the interrupting signals, follows the name `file` to the file it
// names and, unless that is an `other` one, waits for the lock on its
// directory; also on the directory of `companion` when that is another one (a
// file that the run changes beside a linked name). What it returns is looked
// at after the lock was granted. Where the directory cannot be locked the run
// goes on without the lock, and create_temp then leaves other runs' files
// alone.
replace_target lock_target(const std::string& file, const std::string& companion = "");

// Creates the temporary file beside `target` (locked by lock_target) for
// writing: with the permission bits of the file it replaces, or, for a new
// file, those that creating it would give. Returns its descriptor, or -1 with
// errno set when it cannot be made or given its bits; nothing is left then.
int create_temp(const replace_target& target);

// Syncs and closes `fd` (from create_temp, its buffered bytes already written),
// renames the temporary file over the target and syncs the directory. Returns
// false when any of that fails; when the rename was not reached the target is
// unchanged and the temporary file is removed.
bool commit_temp(int fd);

} // namespace dos
