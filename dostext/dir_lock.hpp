// The lock that makes the runs that replace files in one directory take
// turns: an flock(2) lock on the file ".vorunda-dorvik.lock" in the directory,
// made when it is missing and left there, held until the run ends, waited for
// at most 60 seconds.
//
// It is a file of its own, rather than the directory or the file replaced,
// so that a caller that holds a lock on either (`flock . dorvik ...`, `flock
// LIST dorvik ...`) does not make the run wait for it, and so that it can be
// taken in a directory that may be written but not read; being an flock lock
// on a plain file, it can be taken by every user who may read that file, and
// by flock(1) around a program that writes the file, which then waits for the
// runs and they for it.
//
// The lock only orders the runs; it keeps nothing safe. A lock file in a
// directory that others may write can be removed, or have another file
// renamed over it, at any moment, and two runs then hold locks on two files
// that once had the name. The replacement is safe without the lock
// (temp_files, replace_file.hpp), so a lock that cannot be had is no reason
// to stop. Once granted, the lock is checked to be the file now at the name,
// and taken anew on that file when it is not. A lock name that is not a
// regular file, a lock file that cannot be opened or made (but in a
// directory that refuses new files, where no run can replace anything), a
// file system that cannot lock, and a lock file replaced or removed again and
// again are said once (console::warn, naming the lock file and why), and the
// run goes on without that lock.
#pragma once

#include "console.hpp"

#include <string>
#include <sys/stat.h>
#include <vector>

namespace dos {

class dir_lock {
  public:
    // `name`: the file that the run replaces, as the user gave it, for the
    // line that says that the run waits.
    dir_lock(console& console, std::string name);
    ~dir_lock();
    dir_lock(const dir_lock&) = delete;
    dir_lock& operator=(const dir_lock&) = delete;

    // A directory to lock: what it is, a descriptor of it, and its name as a
    // path ("." for the working directory), for the line that says that its
    // lock cannot be had.
    struct dir {
        struct stat st;
        int fd;
        std::string name;
    };

    // Waits for the lock of each directory of `dirs`, in the order of their
    // device and inode numbers, so that two runs that lock the same two never
    // wait for each other. The run says so once it has waited a second, and
    // gives up after a minute of waiting in all (counted over every call),
    // holding no lock then: false. A directory whose lock cannot be had or
    // kept is not locked, said once, and the run goes on: true.
    bool lock(std::vector<dir> dirs);
    // Gives back every lock held.
    void unlock();

    // Whether the directories asked for are exactly `dirs`.
    bool holds_exactly(const std::vector<struct stat>& dirs) const;

  private:
    enum class outcome { held, unlocked, busy };
    outcome lock_one(const dir& d);
    bool wait_over();
    void go_unlocked(const dir& d, const std::string& why);

    console& console_;
    std::string name_;
    std::vector<int> fds_;
    std::vector<struct stat> dirs_;
    std::vector<struct stat> told_; // the directories whose lock was said to be missing
    long long wait_start_ = -1;
    bool told_wait_ = false;
};

// The name of the lock file of the directory `dir` (a path).
std::string lock_file_of(const std::string& dir);

} // namespace dos
