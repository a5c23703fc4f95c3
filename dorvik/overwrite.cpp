#include "overwrite.hpp"

#include "backup_name.hpp"
#include "legacy.hpp"
#include "log.hpp"

#include <cerrno>
#include <string_view>

namespace dorvik {

namespace {

// Each of these is followed by a file name and a newline.
constexpr std::string_view cannot_make = "Can't make ";   // the backup
constexpr std::string_view cannot_open = "Can't open ";   // the new list
constexpr std::string_view cannot_write = "Can't write "; // the new list
constexpr std::string_view cannot_lock = "Can't lock ";   // the list
constexpr std::string_view cannot_close = "Can't close "; // the list, read

// Prints `what` and `name`; ends the run. The line that says why follows:
// for a failed call on the file the user named `about`, the system's reason
// for `error`; for a list that the command line did not name (`about` the
// empty name of the list), that it named none.
[[noreturn]] void fail(std::string_view what, const std::string& name, int status,
                       const std::string& about, int error) {
    dos::std_err().put(std::string(what) + name + "\n");
    if (about.empty() || error != 0)
        report_input_reason(input::list, about, error);
    dos::legacy_end_run(status);
}

// Prints `what` and `name`, then the line that says why: `why`, what the run
// found of the file the user named `about`; ends the run with status 255.
[[noreturn]] void refuse(std::string_view what, const std::string& name, const std::string& about,
                         std::string_view why) {
    dos::std_err().put(std::string(what) + name + "\n");
    dos::report(about + ": " + std::string(why));
    dos::legacy_end_run(255);
}

} // namespace

overwrite::overwrite(const std::string& list, bool utf8)
    : list_(list), backup_(make_backup_name(list)), file_(dos::legacy_console(), list, backup_) {
    // A list whose extension is already "bak" is its own backup: nothing is
    // touched.
    if (backup_ == list_)
        refuse(cannot_make, backup_, list_, "a list named .bak would be its own backup");
    // The backup lies beside the list's name, which may be a symbolic link
    // to a file in another directory. Other runs on the list wait until this
    // one has ended; from here on an interrupt removes what it made.
    switch (file_.open_target(true)) {
    case dos::replace_fault::none:
        break;
    case dos::replace_fault::busy:
        step_failed(cannot_lock, list_, list_);
    case dos::replace_fault::unreadable:
        report_not_found(input::list, list_.c_str(), file_.error());
        dos::legacy_end_run(1);
    case dos::replace_fault::same_file: // the backup's name leads to the list itself
        step_failed(cannot_make, backup_, backup_);
    default: // a failed call, a link of another user, a name that changed
        step_failed(cannot_make, backup_, list_);
    }
    // A device, a FIFO or a directory is not replaced, and nothing is
    // touched. A list that is not there has no backup, and the one at the
    // backup's name, perhaps of the list that the user meant, stays.
    if (file_.kind() == dos::target_kind::other)
        refuse(cannot_make, backup_, list_, "not a regular file");
    if (file_.kind() == dos::target_kind::missing)
        fail(cannot_make, backup_, 255, list_, file_.error());

    // The text is read through the one descriptor, checked here and then
    // marked. A list in UTF-8 marked as Shift-JIS would come out as neither;
    // the look ends at the first byte that UTF-8 does not allow, at once in
    // Shift-JIS text.
    if (utf8) {
        text_.emplace(file_.text_fd(), list_.c_str(), list_longest);
        text_->check();
    } else if (looks_utf8(file_.text_fd(), list_.c_str())) {
        hint_utf8(list_.c_str());
        dos::legacy_end_run(1);
    }

    // The new list keeps the permission bits of the one it replaces; a new
    // list that cannot have them is not made.
    if (file_.create_temp() != dos::replace_fault::none)
        step_failed(cannot_open, list_, list_);
}

void overwrite::step_failed(std::string_view what, const std::string& name,
                            const std::string& about) const {
    dos::std_err().put(std::string(what) + name + "\n");
    if (about.empty())
        report_input_reason(input::list, about, 0);
    else
        file_.report_fault(about);
    dos::legacy_end_run(255);
}

void overwrite::finish(dos::text_writer& out, bool keep_backup) {
    if (!out.flush())
        fail(cannot_write, list_, 255, list_, out.error());
    dos::replace_fault fault = file_.commit(keep_backup);
    if (fault == dos::replace_fault::none)
        return;
    if (file_.failed_at_backup()) // the new list was whole, the backup could not be had
        step_failed(cannot_make, backup_, fault == dos::replace_fault::changed ? list_ : backup_);
    if (fault == dos::replace_fault::changed)
        step_failed(cannot_make, backup_, list_);
    step_failed(cannot_write, list_, list_); // written to meanwhile, or a failed call
}

void overwrite::end() {
    bool closed = file_.close_text();
    int error = errno;
    if (!closed)
        fail(cannot_close, list_, 255, list_, error);
    dos::legacy_end_run(0);
}

} // namespace dorvik
