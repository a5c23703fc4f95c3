// Where the tree goes: a descriptor that the run was given ("-",
// "/dev/stdout", "/dev/fd/N", ...), written through as it is, or a file that
// the tree replaces whole.
#pragma once

#include "console.hpp"
#include "replace_file.hpp"
#include "text_stream.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace vorunda {

// The descriptor that a tree named `name` is written through, or -1 for a
// file name. "-" is standard output even when that is closed.
int tree_descriptor(std::string_view name);

// The stream of the banner and the messages for a run whose tree is `name`:
// standard error when the tree goes to standard output, so that a pipe gets
// the tree alone; standard output otherwise.
dos::text_writer& messages_for(dos::console& console, std::string_view name);

class tree_file {
  public:
    tree_file(dos::console& console, dos::text_writer& messages, std::string name);

    // Before the list is read, open as `list` (a regular file): when the
    // tree's name leads to that file too, the tree's replacement opens it
    // for reading and gives the descriptor, which the list is then read
    // from; every check of the replacement then stands between the list and
    // its tree. -1 when the names lead to different files.
    int open_as_list(const struct stat& list);

    // Once the tree is built: the tree's file is found (and its directory
    // locked). Ends the run with "file open error!" when it cannot be.
    void open();
    // Whether the tree would replace the list `list` or write into it.
    bool is_list(const struct stat& list) const;

    // The stream that the tree is written to: a new file beside the tree's
    // (its mode from `list`'s, for a new tree or a stranger's), the file
    // itself when it is not a regular file, or the descriptor.
    dos::text_writer& start(const struct stat& list);
    // The tree is written: out it goes, and the new file takes the tree's
    // name. Ends the run with "file write error!" when that fails.
    void finish();

  private:
    [[noreturn]] void failed(std::string_view message, int error);
    [[noreturn]] void step_failed(std::string_view message);

    dos::console& console_;
    dos::text_writer& messages_;
    std::string name_;
    int fd_; // the descriptor given, or -1
    // The tree's file, once open_target has run for it.
    std::optional<dos::replacement> replacement_;
    std::unique_ptr<dos::text_writer> own_out_;
    dos::text_writer* out_ = nullptr;
};

} // namespace vorunda
