// Replacing the list file by its marked copy (-O), keeping a backup of the
// old list beside it unless -B is given: dorvik's words for the steps of the
// shared replacement (replace_file.hpp), which does them.
#pragma once

#include "console.hpp"
#include "replace_file.hpp"
#include "text_stream.hpp"

#include <string>
#include <string_view>

namespace dorvik {

class overwrite {
  public:
    // Waits for the lock of the list's directory and opens the list, which
    // the run then reads from source() alone. With `make_backup` (no -B) a
    // backup is to be made beside it. Ends the run when the list cannot be
    // had, touching nothing.
    overwrite(dos::console& console, const std::string& list, bool make_backup);

    int source() const { return file_.text_fd(); }

    // Makes the file that becomes the new list; output() is it.
    void create();
    int output() const { return file_.temp_fd(); }

    // Writes out what `out` holds of the new list and puts the new list in
    // the list's place, the old list becoming the backup first. Ends the run
    // with "Can't write" or "Can't make" when any of that fails, the list and
    // an old backup as they were.
    void commit(dos::text_writer& out);

    // Closes the list's text, read whole; ends the run when that fails.
    void close_source();

  private:
    // Prints `what` and `name`, then the line that says why the last step
    // failed on the file the user named `about`; ends the run with 255.
    [[noreturn]] void step_failed(std::string_view what, const std::string& name,
                                  const std::string& about) const;
    // The same with the line that says why given as the errno `error`, or,
    // for a list that the command line did not name, that it named none.
    [[noreturn]] void failed(std::string_view what, const std::string& name,
                             const std::string& about, int error) const;
    // The same with `why`, what the run found.
    [[noreturn]] void refused(std::string_view what, const std::string& name,
                              const std::string& about, std::string_view why) const;

    dos::console& console_;
    std::string list_;
    std::string backup_;
    bool make_backup_;
    dos::replacement file_;
};

} // namespace dorvik
