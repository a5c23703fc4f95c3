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
//      through its symbolic links (only through links of the run's user or
//      of the owner of the file they lead to), the lock of the directory
//      that holds F (and of the backup's) is waited for, at most 60 seconds,
//      and F is opened: for reading when the run reads its text from it. From
//      here on every step works on that directory and checks that F's entry
//      is still the file it opened. A kill leaves F as it was.
//   2. make_backup (dorvik): the backup is made as a second name of F, or as
//      a copy, under a temporary name, and renamed into place: it is always
//      whole. A kill leaves F, and the old backup or the new one.
//   3. create_temp: the temporary files that killed runs left are removed
//      (only regular files of the run's user), and the new one is made, with
//      F's permission bits. A kill from here on leaves F as it was and one
//      temporary file, which the next run removes in this step.
//   4. commit: once the new text is written out, F's entry is checked to be
//      the file opened in step 1 and (when its text was read) unchanged; the
//      new file gets F's owner and group, as far as the run may, and F's
//      extended attributes and ACL; it is synced, renamed over F in one step,
//      and the directory is synced. From the rename on, a kill leaves the new
//      F and no temporary file.
//   5. remove_backup (dorvik -B): the backup is deleted, once checked to be
//      the one that step 2 made.
//
// The temporary file of a file NAME is ".NAME.new-XXXXXX" beside it, six
// letters and digits in place of the X's. From step 1 on, SIGINT, SIGTERM,
// SIGHUP and SIGQUIT remove it before they end the run, and so does every end
// of the run with a non-zero status (end_run).
//
// The lock is an flock(2) lock on the file ".vorunda-dorvik.lock" in the
// directory, made when it is missing and left there, held until the process
// ends. It is a file of its own, rather than the directory or F, so that a
// caller that holds a lock on either (`flock . dorvik ...`, `flock LIST
// dorvik ...`) does not make the run wait for it, and so that it can be taken
// in a directory that may be written but not read; being an flock lock on a
// plain file, it can be taken by every user who may read that file, and by
// flock(1) around a program that writes F, which then waits for the runs and
// they for it. Where no lock can be had (no such file can be made or opened,
// or the file system cannot lock), the run goes on without it and leaves
// alone the temporary files that it did not make.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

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
    // a backup to make of it (dorvik), or empty for none.
    explicit replacement(std::string name, std::string backup = "");
    ~replacement();
    replacement(const replacement&) = delete;
    replacement& operator=(const replacement&) = delete;

    // Step 1. `for_reading`: the run reads the file's text from text_fd().
    // A target of another kind than regular is not locked.
    replace_fault open_target(bool for_reading);
    target_kind kind() const { return kind_; }
    // The file, open for reading (or, without for_reading, for looking at it
    // only): the one descriptor through which the run sees its text.
    int text_fd() const { return file_fd_; }
    // Closes text_fd(); false (errno set) when that fails.
    bool close_text();
    // Whether the regular file `other` names is the target itself.
    bool is_target(const std::string& other) const;
    // Whether the run may write the regular target, as opening it would find.
    bool may_write() const;

    // Step 2. Where hard links are refused, the backup is a copy.
    replace_fault make_backup();
    // With no file to replace: deletes an old backup; the outcome is ignored.
    void remove_old_backup();

    // Step 3; the descriptor is temp_fd().
    replace_fault create_temp();
    int temp_fd() const { return temp_fd_; }

    // Instead of steps 3 and 4, for a target that is not a regular file or
    // beside which no file can be made: the target opened for writing, and
    // emptied when it is a regular file. The descriptor is temp_fd().
    replace_fault open_in_place();

    // Step 4, once every byte of the new text has been written to temp_fd(),
    // which it closes. When a fault comes before the rename, the target is
    // unchanged and the temporary file removed.
    replace_fault commit();

    // Step 5.
    replace_fault remove_backup();

    // The errno value of the last system call that failed a step.
    int error() const { return error_; }
    // Writes the line that follows the tool's message when the last step
    // failed: "TOOL: NAME: REASON", NAME the name the user gave (`name`),
    // REASON the system's when a call failed, else what the run found.
    void report_fault(std::string_view name) const;

    // The files that a signal or a failed run removes: at most two at a time
    // (a backup on its way and the new file).
    struct temp_file {
        int dir = -1;
        char name[NAME_MAX + 1] = {};
    };

  private:
    replace_fault fail(replace_fault fault, int error);
    replace_fault lock(std::vector<struct stat> dirs);
    void unlock();
    int make_temp(std::size_t slot, int dir, const std::string& stem, bool link, mode_t mode);
    void forget_temp(std::size_t slot);
    // Removes the temporary file of `slot`; with `fd`, closes it first.
    void remove_temp(std::size_t slot);
    void remove_temp(std::size_t slot, int& fd);
    bool keep_owner(int fd, const struct stat& from) const;
    bool copy_into(int fd) const;
    bool names_the_target(const struct stat& backup) const;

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

    // The backup's directory and name in it; the backup, once made.
    int backup_dir_fd_ = -1;
    int backup_dir_error_ = 0;
    struct stat backup_dir_st_ {};
    std::string backup_base_;
    struct stat backup_st_ {};

    // The lock files held, and whether every directory used is locked.
    std::vector<int> lock_fds_;
    std::vector<struct stat> locked_dirs_;
    bool locked_ = false;
    long long wait_start_ = -1;
    bool told_ = false;

    int temp_fd_ = -1;
    bool in_place_ = false;
    std::uint64_t random_ = 0; // of the temporary files' names

    std::array<temp_file, 2> temps_{};
    replace_fault fault_ = replace_fault::none;
    int error_ = 0;
};

} // namespace dos
