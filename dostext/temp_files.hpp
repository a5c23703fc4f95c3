// The temporary files of a replacement, their claims, and the signals that
// remove them.
//
// Names. The new version of a file BASE is made as ".BASE.new-XXXXXX" beside
// it, six letters and digits in place of the X's, and its backup on its way
// as ".BASE.bak-XXXXXX" in the backup's directory, with the same six letters
// as a claim there (below). BASE is the name of the file replaced (after its
// links), cut short so that the whole stays within the longest file name.
//
// Claims. Every ".BASE.new-" file is made with O_EXCL and then claimed: the
// run takes an flock(2) lock on it, and checks that the name still holds the
// file it made; it keeps that lock until the file has taken its final name
// or is removed. A ".BASE.bak-S" file is a second name of the file replaced
// (or a copy of it), so a lock on it would be a lock on that file, which a
// user may hold around a run (`flock LIST dorvik ...`); it is claimed instead
// by the lock on ".BASE.new-S" in its own directory, the sibling with the same
// letters: the new file itself when the backup lies beside the file, else an
// empty file made only to hold the claim. A backup's temporary file is made
// after its claim and goes before it, in the signal handler too, so it
// exists only while its claim does.
//
// Leftovers. A run killed with SIGKILL leaves its files. Before a run makes
// its new file it removes what killed runs left under its names: a
// ".BASE.new-S" file only when it can take its lock (no live run holds it),
// checked again by device and inode just before it goes, and its
// ".BASE.bak-S" sibling first, while that lock is held; only regular files
// of the run's user or of the owner whom the run's new file will have. It
// does so in the backup's directory too, when that is another one. A
// directory that cannot be read is looked at under the names that every run
// tries first (eight fixed ones), so that leftovers are found in a directory
// that may be written but not read. The lock of the directory plays no part.
//
// Signals. Once catch_interrupts() has run, SIGINT, SIGTERM, SIGHUP and
// SIGQUIT remove the temporary files of the live temp_files before they end
// the run, backups first; so does its destructor, which an early end of the
// run reaches as it unwinds.
#pragma once

#include <array>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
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

// The names of the temporary files of `base`: "." BASE ".new-" and "." BASE
// ".bak-", to which six letters and digits are added.
std::string new_stem(const std::string& base);
std::string backup_stem(const std::string& base);

// Whether a link could not be made because the file system cannot hard-link
// this file, where a copy will do.
bool link_unsupported(int error);

class temp_files {
  public:
    // The files of a replacement, in the order in which they are removed: a
    // backup on its way before the claims that cover it.
    enum slot : std::size_t {
        backup,   // ".BASE.bak-S": the backup on its way
        claim,    // ".BASE.new-S" in the backup's directory, when that is another one
        new_file, // ".BASE.new-S": the new version of the file
    };
    static constexpr std::size_t slots = 3;
    // What the signal handler sees of a file.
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

    // Makes the ".BASE.new-S" file of `slot` (claim or new_file) in `dir`: a
    // new empty file with `mode`, claimed. First removes the leftovers of
    // killed runs under BASE's names in `dir`; `kin` is the owner whom the
    // new file will be given besides the run's user (-1: none), whose
    // leftovers go too. With `for_backup`, S is one under which no file of
    // another user stands at ".BASE.bak-S", so that the backup can be made
    // there. Gives a descriptor open for writing, or -1 with errno set.
    int make_claimed(slot s, int dir, const std::string& base, mode_t mode, uid_t kin,
                     bool for_backup);

    // Removes the leftovers of killed runs under BASE's names in `dir`, as
    // make_claimed() does first: for a directory where a run makes a file
    // only at times (the backup's, when it is another one).
    static void remove_leftovers_of(int dir, const std::string& base, uid_t kin);

    // Makes the backup's ".BASE.bak-S" file beside the file of the slot
    // `claimed_by`, with its letters: a second name of BASE in the directory
    // `from_dir` (gives 0), or, with `from_dir` -1, a new empty file of mode
    // 0600 (gives its descriptor). -1 with errno set.
    int make_backup(slot claimed_by, const std::string& base, int from_dir, uid_t kin);

    // What the file of `s` was when it was made.
    const struct stat& made(slot s) const { return held_[s].st; }

    // Renames the file of `s` to `to` in its own directory, once its name is
    // checked to hold still the file that was made; the file is then no
    // longer the table's, and its claim is given up.
    enum class renamed { done, changed, failed };
    renamed rename_to(slot s, const std::string& to);

    // Removes the file of `s`, if its name holds still the file that was
    // made, and gives up its claim.
    void remove(slot s);
    // Removes every file of the table, backups first.
    void remove_all();

  private:
    // The table's entry of `s` is given `dir` and `name`.
    void enter(slot s, int dir, const std::string& name);
    // The entry is cleared and the claim given up; the file stays.
    void forget(slot s);

    std::array<entry, slots> table_{};
    struct held {
        int claim = -1;    // the descriptor that holds the file's lock
        struct stat st {}; // the file as it was made
    };
    std::array<held, slots> held_{};
    std::uint64_t random_ = 0; // of the names drawn
};

} // namespace dos
