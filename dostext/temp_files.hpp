// The temporary files of a replacement, and the signals that remove them.
//
// The temporary file of a file NAME is ".NAME.new-XXXXXX" beside it, six
// letters and digits in place of the X's. Once catch_interrupts() has run,
// SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the temporary files of the live
// temp_files before they end the run, and so does its destructor, which an
// early end of the run reaches as it unwinds.
#pragma once

#include <array>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace dos {

// Catches the interrupting signals (again, for a second replacement: the
// handler is the same). A signal that the caller had ignored stays ignored.
void catch_interrupts();

// Blocks the interrupting signals for the life of the object; one that comes
// meanwhile is delivered when it ends. A file is made, renamed or removed
// with them blocked, so that no signal comes between that and the table's
// change.
class interrupts_blocked {
  public:
    interrupts_blocked();
    ~interrupts_blocked();
    interrupts_blocked(const interrupts_blocked&) = delete;
    interrupts_blocked& operator=(const interrupts_blocked&) = delete;

  private:
    sigset_t saved_{};
};

// The stem of the temporary files of `base`: "." BASE ".new-", BASE cut short
// so that the whole stays within the longest file name.
std::string temp_stem(const std::string& base);

// Whether a link could not be made because the file system cannot hard-link
// this file, where a copy will do.
bool link_unsupported(int error);

class temp_files {
  public:
    // At most two at a time: a backup on its way and the new file.
    static constexpr std::size_t slots = 2;
    struct entry {
        int dir = -1; // -1: no file in this slot
        char name[NAME_MAX + 1] = {};
    };

    // The table that the signal handler removes from now on.
    temp_files();
    // Removes every file still in the table.
    ~temp_files();
    temp_files(const temp_files&) = delete;
    temp_files& operator=(const temp_files&) = delete;

    // Makes a temporary file of `stem` in `dir` in `slot`: a new empty file
    // with `mode`, open for writing (its descriptor); or, with `link_from`, a
    // second name of the entry `link_name` in the directory `link_from` (0).
    // -1 with errno set when none can be made. With `fixed_first` (the
    // directory's lock held), the first names tried are always the same
    // ones, so that a run finds what a killed one left even where the
    // directory cannot be read, and what killed runs left is removed first.
    int make(std::size_t slot, int dir, const std::string& stem, bool fixed_first, mode_t mode,
             int link_from = -1, const std::string& link_name = "");

    const entry& operator[](std::size_t slot) const { return table_[slot]; }
    // The file of `slot` has taken another name, or is gone: no longer
    // removed. Call with the interrupts blocked around the rename.
    void forget(std::size_t slot);
    // Removes the file of `slot`.
    void remove(std::size_t slot);
    // Removes every file of the table.
    void remove_all();

  private:
    std::array<entry, slots> table_{};
    std::uint64_t random_ = 0; // of the names drawn
};

} // namespace dos
