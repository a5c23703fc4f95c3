// The one way either tool opens a file by its name, input or output.
//
// A name is first looked at: "-" and the names of the descriptors that the
// run was given ("/dev/stdin", "/dev/stdout", "/dev/stderr", "/dev/fd/N",
// "/proc/self/fd/N") stand for those descriptors, which are used whatever
// they are (a pipe, a socket, a terminal, a file opened for appending), as
// the shell that gave them meant. Every other name is followed through its
// symbolic links only under the link rule (link_walk), and what it leads to
// is opened without following a link and without blocking, and looked at
// before anything is read from it or written to it: it is used only when it
// is a regular file, or a FIFO, terminal or other device of the run's own
// user, or a device of root (/dev/null, /dev/zero). Anything else that a
// name leads to, another user's FIFO or device, a directory, a socket, was
// put there by someone the run does not answer to, and is refused. A FIFO
// that passes is then opened again, blocking, so that the run waits for the
// other end as any program would.
#pragma once

#include "console.hpp"

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace dos {

// The descriptor that `name` stands for, when it names one that the run was
// given open (not one that the run opened itself): `dash` for "-" (-1: "-"
// is a file name like any other), 0, 1 or 2 for "/dev/stdin", "/dev/stdout",
// "/dev/stderr", N for "/dev/fd/N" and "/proc/self/fd/N". Otherwise -1.
int named_descriptor(std::string_view name, int dash);

// Why a file could not be opened.
enum class open_fault {
    none,
    failed,       // a system call failed: error() (ENOENT: no such file)
    not_followed, // a symbolic link of another user, not followed
    not_a_file,   // none of the kinds of file the run uses
    changed,      // the name led elsewhere by the time the file was opened
};

// What the run found at a name, as the reasons of the opener, the
// replacement and the lock say it.
inline constexpr std::string_view not_followed_reason =
    "a symbolic link of another user, not followed";
inline constexpr std::string_view changed_reason =
    "changed by another program while the run worked on it";
inline constexpr std::string_view not_regular_reason = "not a regular file";

// An open file, or why there is none. Owns its descriptor unless it is one
// that the run was given.
class opened_file {
  public:
    opened_file() = default;
    ~opened_file();
    opened_file(opened_file&& other) noexcept;
    opened_file& operator=(opened_file&& other) noexcept;
    opened_file(const opened_file&) = delete;
    opened_file& operator=(const opened_file&) = delete;

    explicit operator bool() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // A descriptor that the run was given ("-", "/dev/stdin", ...): used as
    // it is, and left open.
    bool given() const { return given_; }
    // What the descriptor is open on.
    const struct stat& stat() const { return st_; }

    open_fault fault() const { return fault_; }
    int error() const { return error_; }
    // The reason why there is no file, for the line "TOOL: NAME: REASON":
    // the system's text for error(), or what the run found.
    std::string reason() const;
    // That line, with `name` as the user gave it.
    void report(console& console, std::string_view name) const;

    // Closes the descriptor (not one that was given); false, errno set, when
    // that fails.
    bool close();
    // Gives up the descriptor to the caller.
    int release();

    static opened_file failure(open_fault fault, int error);
    // A file refused for what it is (not_a_file): `st` says what.
    static opened_file refused(const struct stat& st);
    static opened_file of(int fd, const struct stat& st, bool given);

  private:
    int fd_ = -1;
    bool given_ = false;
    struct stat st_ {};
    open_fault fault_ = open_fault::none;
    int error_ = 0;
    mode_t refused_mode_ = 0; // the kind of file refused, for reason()
};

// Opens the file `name` for reading: "-" is standard input.
opened_file open_input(const std::string& name);

// A look at the entry `base` of the directory `dir` that opens nothing (no
// device started, no FIFO waited for; O_PATH, no link followed), checked to
// be the file `seen` and no symbolic link: the look's descriptor and what it
// is, or why there is none (changed: the name leads elsewhere now).
opened_file look_at_entry(int dir, const std::string& base, const struct stat& seen);

// Opens for `flags` (O_RDONLY or O_WRONLY, and nothing else) the entry `base`
// of the directory `dir`, which `seen` is the look at (fstatat without
// following a link): refused when it is not a kind of file that the run
// uses, or is not the file seen.
opened_file open_entry(int dir, const std::string& base, const struct stat& seen, int flags);

// Whether a file of this kind and owner is one that the run uses.
bool usable_file(const struct stat& st);

} // namespace dos
