// Replacing the list file by its marked copy (-O), keeping a backup beside it.
#pragma once

#include "replace_file.hpp"
#include "text_stream.hpp"
#include "utf8_text.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace dorvik {

class overwrite {
  public:
    // Waits for the lock of the list's directory, opens the list, makes its
    // backup and creates the file that becomes the new list. Ends the run
    // when any of that cannot be had, the list untouched. Before the backup
    // is made, the list's text is checked: with `utf8` (-U) it must be UTF-8
    // throughout; without, a list that looks like UTF-8 is not replaced,
    // since its marked copy would put Shift-JIS into it.
    overwrite(const std::string& list, bool utf8);

    // The list's text, open for reading: the run reads it from here alone.
    int source() const { return file_.text_fd(); }
    // The new list, for writing.
    int output() const { return file_.temp_fd(); }
    // With -U, the list's text, checked and ready to be read.
    utf8_text& text() { return *text_; }

    // Writes out what `out` holds of the new list and puts the new list in
    // the list's place, with `keep_backup` (no -B) once the old list is the
    // backup. Ends the run with "Can't write" or "Can't make" when any of
    // that fails, the list untouched.
    void finish(dos::text_writer& out, bool keep_backup);

    // Closes the list's text; ends the run.
    [[noreturn]] void end();

  private:
    // Prints `what` and `name`, then the line that says why the last step
    // of the replacement failed on the file the user named `about`; ends the
    // run with status 255.
    [[noreturn]] void step_failed(std::string_view what, const std::string& name,
                                  const std::string& about) const;

    std::string list_;
    std::string backup_;
    dos::replacement file_;
    std::optional<utf8_text> text_;
};

} // namespace dorvik
