#include "overwrite.hpp"

#include "backup_name.hpp"
#include "console.hpp"
#include "log.hpp"
#include "run_end.hpp"

#include <cerrno>
#include <string_view>

namespace dorvik {

namespace {

// Each of these is followed by a file name and a newline.
constexpr std::string_view cannot_make = "Can't make ";     // the backup
constexpr std::string_view cannot_open = "Can't open ";     // the new list
constexpr std::string_view cannot_write = "Can't write ";   // the new list
constexpr std::string_view cannot_delete = "Can't delete "; // the backup, with -B
constexpr std::string_view cannot_lock = "Can't lock ";     // the list
constexpr std::string_view cannot_close = "Can't close ";   // the list, read

// Prints `what` and `name`; ends the run. When a system call failed with
// `error` on the file the user named `about`, the system's reason follows on
// a line of its own.
[[noreturn]] void fail(std::string_view what, const std::string& name, int status, int error = 0,
                       const std::string& about = {}) {
    dos::std_err().put(std::string(what) + name + "\n");
    if (error != 0)
        dos::report_reason(about, error);
    dos::end_run(status);
}

} // namespace

overwrite::overwrite(const std::string& list, bool utf8)
    : list_(list), backup_(make_backup_name(list)), file_(list, backup_) {
    // A list whose extension is already "bak" is its own backup: nothing is
    // touched.
    if (backup_ == list_)
        fail(cannot_make, backup_, 255);
    // The backup lies beside the list's name, which may be a symbolic link
    // to a file in another directory. Other runs on the list wait until this
    // one has ended; from here on an interrupt removes what it made.
    switch (file_.open_target(true)) {
    case dos::replace_fault::none:
        break;
    case dos::replace_fault::busy:
        fail(cannot_lock, list_, 255, file_.error(), list_);
    case dos::replace_fault::unreadable:
        report_not_found(list_.c_str(), file_.error());
        dos::end_run(1);
    case dos::replace_fault::failed:
        fail(cannot_make, backup_, 255, file_.error(), list_);
    default: // a link of another user, or a name that changed under the run
        fail(cannot_make, backup_, 255);
    }
    // A device, a FIFO or a directory is not replaced, and nothing is
    // touched. A list that is not there has no backup, and the old one goes.
    if (file_.kind() == dos::target_kind::other)
        fail(cannot_make, backup_, 255);
    if (file_.kind() == dos::target_kind::missing) {
        file_.remove_old_backup();
        fail(cannot_make, backup_, 255, file_.error(), list_);
    }

    // The text is read through the one descriptor, checked here and then
    // marked. A list in UTF-8 marked as Shift-JIS would come out as neither;
    // the look ends at the first byte that UTF-8 does not allow, at once in
    // Shift-JIS text.
    if (utf8) {
        text_.emplace(file_.text_fd(), list_.c_str(), list_longest);
        text_->check();
    } else if (looks_utf8(file_.text_fd(), list_.c_str())) {
        hint_utf8(list_.c_str());
        dos::end_run(1);
    }

    switch (file_.make_backup()) {
    case dos::replace_fault::none:
        break;
    case dos::replace_fault::failed:
        fail(cannot_make, backup_, 255, file_.error(), backup_);
    default: // the backup's name is the list itself, or the list changed
        fail(cannot_make, backup_, 255);
    }

    // The new list keeps the permission bits of the one it replaces; a new
    // list that cannot have them is not made.
    if (file_.create_temp() != dos::replace_fault::none)
        fail(cannot_open, list_, 255, file_.error(), list_);
}

void overwrite::finish(dos::text_writer& out) {
    if (!out.flush())
        fail(cannot_write, list_, 255, out.error(), list_);
    switch (file_.commit()) {
    case dos::replace_fault::none:
        return;
    case dos::replace_fault::changed:
        fail(cannot_make, backup_, 255);
    case dos::replace_fault::written:
        dos::std_err().put(std::string(cannot_write) + list_ + "\n");
        dos::report(list_ + ": written to by another program while it was marked");
        dos::end_run(255);
    default:
        fail(cannot_write, list_, 255, file_.error(), list_);
    }
}

void overwrite::end(bool remove_backup) {
    // Everything needed was read; with -B the backup's removal decides.
    bool closed = file_.close_text();
    int error = errno;
    if (remove_backup) {
        switch (file_.remove_backup()) {
        case dos::replace_fault::none:
            dos::end_run(0);
        case dos::replace_fault::failed:
            fail(cannot_delete, backup_, 255, file_.error(), backup_);
        default: // not the backup that this run made
            fail(cannot_delete, backup_, 255);
        }
    }
    if (!closed)
        fail(cannot_close, list_, 255, error, list_);
    dos::end_run(0);
}

} // namespace dorvik
