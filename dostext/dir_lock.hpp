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

    // A directory to lock: what it is, and a descriptor of it.
    struct dir {
        struct stat st;
        int fd;
    };

    // Waits for the lock of each directory of `dirs`, in the order of their
    // device and inode numbers, so that two runs that lock the same two never
    // wait for each other. The run says so once it has waited a second, and
    // gives up after a minute of waiting in all (counted over every call),
    // holding no lock then: false. A directory whose lock cannot be had (no
    // such file can be made or opened, or the file system cannot lock) is
    // not locked, and complete() then tells so.
    bool lock(std::vector<dir> dirs);
    // Gives back every lock held.
    void unlock();

    // Whether the locks held are those of exactly the directories `dirs`.
    bool holds_exactly(const std::vector<struct stat>& dirs) const;
    // Whether every directory asked for is locked.
    bool complete() const { return complete_; }

  private:
    console& console_;
    std::string name_;
    std::vector<int> fds_;
    std::vector<struct stat> dirs_;
    bool complete_ = false;
    long long wait_start_ = -1;
    bool told_ = false;
};

} // namespace dos
