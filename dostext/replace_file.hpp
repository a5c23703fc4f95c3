// Replacing a file by a new version of it, whole or not at all, in a
// directory that other users and other programs may share.
//
// The new version is written into a temporary file beside the file it
// replaces, synced, and renamed over it, so that at every moment the file's
// name holds either the whole old text or the whole new one. A replacement
// goes through these steps, in this order; what a kill at each one leaves of
// a file F is said with it:
//
//   1. open_target: the interrupting signals are caught, F's name is followed
//      through its symbolic links (link_walk: only through links of the
//      run's user or of the owner of the file they lead to), the lock of the
//      directory that holds F (and of the backup's) is waited for, at most 60
//      seconds (dir_lock), and F is opened: for reading when the run reads
//      its text from it. From here on every step works on that directory and
//      checks that F's entry is still the file it opened. A kill leaves F as
//      it was.
//   2. create_temp: the temporary files that killed runs left are removed
//      (only regular files of the run's user), and the new one is made, with
//      F's permission bits (temp_files). A kill from here on leaves F as it
//      was and one temporary file, which the next run removes in this step.
//   3. commit, once the new text is written out:
//      a. F's entry is checked to be the file opened in step 1 and (when its
//         text was read) unchanged; the new file gets F's owner and group, as
//         far as the run may, and F's extended attributes and ACL
//         (file_attributes); it is synced and closed. A kill leaves F as it
//         was.
//      b. (dorvik, without -B) the backup is made as a second name of F, or
//         as a copy, under a temporary name, and renamed into place: it is
//         always whole, and the old backup goes only now that the new text
//         is. A kill leaves F, and the old backup or the new one.
//      c. the new file is renamed over F in one step, and the directory is
//         synced. From the rename on, a kill leaves the new F and no
//         temporary file.
//
// A failure at any step leaves F as it was and removes the temporary files;
// a failure before 3b leaves the old backup as it was too.
#pragma once

#include "console.hpp"
#include "dir_lock.hpp"
#include "temp_files.hpp"

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace dos {

// Why a step failed.
enum class replace_fault {
    none,
    busy,         // another run held the lock for 60 seconds
    not_followed, // the name is a symbolic link of another user
    unreadable,   // the file cannot be opened for reading: error()
    same_file,    // the backup's name names the file itself
    changed,      // a name no longer leads to the file that the run checked
    written,      // the file was written while the run read it
    failed,       // a system call failed: error()
};

// What the name leads to, once open_target has looked.
enum class target_kind {
    missing, // no file of that name yet
    regular, // a regular file
    other,   // a directory, a device, a FIFO, a loop of links
};

class replacement {
  public:
    // `name`: the file to replace, as the user gave it. `backup`: the name of
    // a backup that commit() may make of it (dorvik), or empty for none.
    // `console`: for the line that says that the run waits for the lock.
    replacement(console& console, std::string name, std::string backup = "");
    ~replacement();
    replacement(const replacement&) = delete;
    replacement& operator=(const replacement&) = delete;

    // Step 1. `for_reading`: the run reads the file's text from text_fd().
    // A target of another kind than regular is not locked. With a backup's
    // name, a backup that would be the file itself is refused here
    // (same_file), before anything is read.
    replace_fault open_target(bool for_reading);
    target_kind kind() const { return kind_; }
    // The file, open for reading (or, without for_reading, for looking at it
    // only): the one descriptor through which the run sees its text.
    int text_fd() const { return file_fd_; }
    // The file as step 1 found it.
    const struct stat& target_stat() const { return file_st_; }
    // Closes text_fd(); false (errno set) when that fails.
    bool close_text();
    // Whether the regular file `other` names is the target itself.
    bool is_target(const std::string& other) const;
    // Whether the run may write the regular target, as opening it would find.
    bool may_write() const;

    // Step 2; the descriptor is temp_fd(). The new file keeps the target's
    // owner, group and permission bits (commit), but for one case:
    // `text_source` is the file whose text the new one holds (vorunda: the
    // list), and a target that belongs neither to the run's user nor to that
    // file's owner is a stranger's, who must not receive the text: the new
    // file is then the run's user's, with the permission bits that a new
    // file gets, (0666 & ~umask) & the source's own, as it does when there is
    // no target yet.
    replace_fault create_temp(const struct stat* text_source = nullptr);
    int temp_fd() const { return temp_fd_; }

    // Instead of steps 2 and 3, for a target that is not a regular file or
    // beside which no file can be made: the target opened for writing, and
    // emptied when it is a regular file. The descriptor is temp_fd().
    replace_fault open_in_place();

    // Step 3, once every byte of the new text has been written to temp_fd(),
    // which it closes; with `make_backup` and a backup's name, the backup is
    // made on the way (3b). When a fault comes before the rename, the target
    // is unchanged and the temporary files removed.
    replace_fault commit(bool make_backup);
    // Whether the last fault came from making the backup (3b).
    bool failed_at_backup() const { return at_backup_; }

    // The errno value of the last system call that failed a step.
    int error() const { return error_; }
    // Writes the line that follows the tool's message when the last step
    // failed: "TOOL: NAME: REASON", NAME the name the user gave (`name`),
    // REASON the system's when a call failed, else what the run found.
    void report_fault(std::string_view name) const;

  private:
    replace_fault fail(replace_fault fault, int error);
    replace_fault lock_directories();
    replace_fault make_backup();
    bool copy_into(int fd) const;
    bool names_the_target(const struct stat& backup) const;

    console& console_;
    std::string name_;
    std::string backup_;
    bool reading_ = false;
    target_kind kind_ = target_kind::missing;

    // The directory that holds the file and the file's name in it, as the
    // name's links led; the file as it was opened.
    int dir_fd_ = -1;
    struct stat dir_st_ {};
    std::string base_;
    int file_fd_ = -1;
    struct stat file_st_ {};

    // The backup's directory and name in it.
    int backup_dir_fd_ = -1;
    int backup_dir_error_ = 0;
    struct stat backup_dir_st_ {};
    std::string backup_base_;

    dir_lock lock_;
    temp_files temps_;
    int temp_fd_ = -1;
    bool in_place_ = false;
    bool keep_target_ = true; // the new file takes the target's owner and bits

    replace_fault fault_ = replace_fault::none;
    bool at_backup_ = false;
    int error_ = 0;
};

} // namespace dos
