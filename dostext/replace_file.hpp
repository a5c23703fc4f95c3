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
//      run's user, of root, or of the owner of the file they lead to), the
//      lock of the directory that holds F (and of the backup's) is waited
//      for, at most 60 seconds (dir_lock), and F is opened, through the
//      opener that every file goes through (open_file): for reading when the
//      run reads its text from it. From here on every step works on that
//      directory and checks that F's entry is still the file it opened. A
//      kill leaves F as it was.
//   2. create_temp: the temporary files that killed runs left are removed
//      (beside F, and in the backup's directory when that is another one),
//      and the new file T is made and claimed, with F's permission bits
//      (temp_files). A kill from here on leaves F as it was and T, which the
//      next run removes in this step.
//   3. commit, once the new text is written out:
//      a. F's entry is checked to be the file opened in step 1 and (when its
//         text was read) unchanged; T gets F's owner and group, as far as
//         the run may, and F's extended attributes and ACL
//         (file_attributes); it is synced and closed. A kill leaves F as it
//         was.
//      b. (dorvik, without -B) F is synced, and the backup B is made as a
//         second name of F, or as a copy, under a temporary name claimed by
//         T (by an empty claim file C when the backup lies in another
//         directory), checked to be F, and renamed over the backup's name: it
//         is always whole, and the old backup goes only now that the new text
//         is. A symbolic link at the backup's name is replaced by the
//         rename, never followed. A kill leaves F, the old backup or the new
//         one, and up to three temporary files, which the next run removes.
//      c. T's name is checked to hold still the file made in step 2, and T is
//         renamed over F in one step; the directories are synced. From the
//         rename on, a kill leaves the new F and no temporary file.
//
// A failure at any step leaves F as it was and removes the temporary files;
// a failure before 3b leaves the old backup as it was too. A target that is
// not a regular file (vorunda's FIFO, terminal or device), or one beside
// which no file can be made, is written in place instead of steps 2 and 3
// (open_in_place), opened as every file is (open_file): only the run's own
// FIFOs and devices and root's devices, a FIFO waited for until its reader
// comes.
//
// Why no run takes or tears another's files, whether or not the lock holds.
// A lock file in a directory that others may write can be removed, or have
// a file renamed over it, so two runs may each hold the lock of a file that
// once had its name; the lock only orders the runs, and what follows holds
// without it:
//   - A temporary name is one run's while that run lives. T and C are made
//     with O_EXCL, then locked with flock(2), then checked to be still at
//     their names; a run removes a leftover only once it has taken the
//     leftover's lock and found it at its name, and checks that again just
//     before the unlink. Whoever locks a file first keeps it: a run whose new
//     file was taken for a leftover before it was locked finds it gone or
//     locked, and makes another.
//   - B is a second name of F, so a lock on it would be a lock on F, which
//     users may hold (`flock LIST dorvik ...`). B is instead covered by the
//     lock on the claim with the same six letters in B's own directory (T, or
//     C), and named after F (".F.bak-S", not after the backup), so that two
//     lists with one backup name (LIB#.TXT and LIB#.LST) never share a pair:
//     in one directory the claim's name, made with O_EXCL, is unique. B is
//     made after its claim and goes before it, in the signal handler too, so
//     B exists only while its claim does; a run removes a B only while it
//     holds the lock of its claim, which no live run then holds.
//   - Before each rename the run checks that the temporary name holds still
//     the file it made (device and inode), and leaves a name that another
//     program changed alone; after it, a temporary name that is still there
//     (rename(2) does nothing when another run has just made the backup's
//     name a second name of the same F) is removed. The only names a run
//     renames over are F's and the backup's, always with a whole file of
//     its own: runs that overlap without the lock each put a whole text in
//     place, the last one stays, every reader sees a whole text, and a run
//     that finds F changed under it (3a, or F gone from under the backup's
//     link) gives up with F as the other run left it.
//   - Between a check and its rename a program that may rename files in the
//     directory could put a file of its own under the run's temporary name.
//     In a sticky directory it cannot (the name belongs to the run's user);
//     elsewhere it may as well rename that file over F itself.
//   - Leftovers of killed runs are removed by the next run that replaces the
//     same file, locked or not: found by reading the directory, or, where it
//     cannot be read (mode 0300), under the eight names that every run tries
//     first. A file system that cannot lock keeps its leftovers: no run can
//     tell them from a live run's files there.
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
    refused,      // a kind of file that the run does not use (open_in_place)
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
    // `console`: for the lines that say that the run waits for the lock, or
    // goes on without it.
    replacement(console& console, std::string name, std::string backup = "");
    ~replacement();
    replacement(const replacement&) = delete;
    replacement& operator=(const replacement&) = delete;

    // Step 1. `for_reading`: the run reads the file's text from text_fd().
    // A target of another kind than regular is neither locked nor opened
    // (open_in_place opens it). With a backup's name, a backup that would be
    // the file itself is refused here (same_file), before anything is read.
    replace_fault open_target(bool for_reading);
    target_kind kind() const { return kind_; }
    // The file, open for reading (or, without for_reading, for looking at it
    // only): the one descriptor through which the run sees its text.
    int text_fd() const { return file_fd_; }
    // The file as step 1 found it.
    const struct stat& target_stat() const { return file_st_; }
    // Closes text_fd(); false (errno set) when that fails.
    bool close_text();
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
    // beside which no file can be made: the target opened for writing as the
    // opener opens every file (open_entry), and emptied when it is a regular
    // file. Another user's FIFO or device, a directory or a socket is
    // refused, and so is a regular file of a stranger when create_temp() was
    // told whose text the file receives; the run's own FIFO is waited for
    // until a reader opens it. The descriptor is temp_fd().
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
    replace_fault make_backup();
    replace_fault link_or_copy_backup(temp_files::slot claimed_by);
    bool copy_into(int fd) const;
    bool names_the_target(const struct stat& backup) const;
    uid_t kin() const;

    console& console_;
    std::string name_;
    std::string backup_;
    bool reading_ = false;
    target_kind kind_ = target_kind::missing;

    // The directory that holds the file and the file's name in it, as the
    // name's links led; the file as it was opened.
    int dir_fd_ = -1;
    struct stat dir_st_ {};
    std::string dir_name_;
    std::string base_;
    int file_fd_ = -1;
    struct stat file_st_ {};

    // The backup's directory and name in it.
    int backup_dir_fd_ = -1;
    int backup_dir_error_ = 0;
    struct stat backup_dir_st_ {};
    std::string backup_dir_name_;
    std::string backup_base_;

    dir_lock lock_;
    temp_files temps_;
    int temp_fd_ = -1;
    bool in_place_ = false;
    bool keep_target_ = true; // the new file takes the target's owner and bits

    replace_fault fault_ = replace_fault::none;
    bool at_backup_ = false;
    int error_ = 0;
    std::string refusal_; // why open_in_place refused the target
};

} // namespace dos
