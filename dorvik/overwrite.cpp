#include "overwrite.hpp"

#include "dos_name.hpp"
#include "inputs.hpp"
#include "open_file.hpp"
#include "run_end.hpp"

#include <cerrno>
#include <string_view>

namespace dorvik {

namespace {

// Each of these is followed by a file name and a newline.
constexpr std::string_view cannot_make = "Can't make ";   // the backup
constexpr std::string_view cannot_open = "Can't open ";   // the new list
constexpr std::string_view cannot_write = "Can't write "; // the new list
constexpr std::string_view cannot_lock = "Can't lock ";   // the list

// Whether a failed call says that the directory takes no new name: the
// cause that kept the DOS tool from renaming the list to its backup.
bool takes_no_new_name(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

} // namespace

overwrite::overwrite(dos::console& console, const std::string& list, bool make_backup)
    : console_(console), list_(list), backup_(make_backup_name(list)), make_backup_(make_backup),
      file_(console, list, backup_) {
    // A list whose extension is already "bak" would be its own backup:
    // nothing is touched, with -B too, as a backup name that leads to the
    // list itself is refused (open_target).
    if (backup_ == list_)
        refused(cannot_make, backup_, list_, "a list named .bak would be its own backup");
    // The backup lies beside the list's name, which may be a symbolic link
    // to a file in another directory. Other runs on the list wait until this
    // one has ended; from here on an interrupt removes what it made.
    switch (file_.open_target(true)) {
    case dos::replace_fault::none:
        break;
    case dos::replace_fault::busy:
        step_failed(cannot_lock, list_, list_);
    case dos::replace_fault::unreadable: // there, but it may not be read
        failed(cannot_make, backup_, list_, file_.error());
    case dos::replace_fault::same_file: // the backup's name leads to the list itself
        step_failed(cannot_make, backup_, backup_);
    default: // a failed call, a link of another user, a name that changed
        step_failed(cannot_make, backup_, list_);
    }
    // A device, a FIFO or a directory is not replaced, and nothing is
    // touched. A list that is not there has no backup, and the file at the
    // backup's name, perhaps the backup of the list that the user meant,
    // stays as it is.
    if (file_.kind() == dos::target_kind::other)
        refused(cannot_make, backup_, list_, dos::not_regular_reason);
    if (file_.kind() == dos::target_kind::missing)
        failed(cannot_make, backup_, list_, file_.error());
}

void overwrite::create() {
    // The new list keeps the permission bits of the one it replaces; a new
    // list that cannot have them is not made.
    if (file_.create_temp() == dos::replace_fault::none)
        return;
    // A directory that takes no new name is what kept the DOS tool from
    // making the backup, its first new name; without a backup to make it
    // is the new list that cannot be made.
    if (make_backup_ && file_.error() != 0 && takes_no_new_name(file_.error()))
        failed(cannot_make, backup_, backup_, file_.error());
    step_failed(cannot_open, list_, list_);
}

void overwrite::commit(dos::text_writer& out) {
    if (!out.flush())
        failed(cannot_write, list_, list_, out.error());
    dos::replace_fault fault = file_.commit(make_backup_);
    if (fault == dos::replace_fault::none)
        return;
    // The new list was whole, but the backup could not be had: the list is
    // as it was, and so is the file at the backup's name.
    if (file_.failed_at_backup())
        step_failed(cannot_make, backup_, fault == dos::replace_fault::changed ? list_ : backup_);
    if (fault == dos::replace_fault::changed)
        step_failed(cannot_make, backup_, list_);
    step_failed(cannot_write, list_, list_); // written to meanwhile, or a failed call
}

void overwrite::close_source() {
    if (!file_.close_text())
        close_failed(console_, list_, errno);
}

void overwrite::step_failed(std::string_view what, const std::string& name,
                            const std::string& about) const {
    console_.err().put(std::string(what) + name + "\n");
    if (about.empty())
        no_name_given(console_, input::list);
    else
        file_.report_fault(about);
    dos::end_run(255);
}

void overwrite::failed(std::string_view what, const std::string& name, const std::string& about,
                       int error) const {
    console_.err().put(std::string(what) + name + "\n");
    if (about.empty())
        no_name_given(console_, input::list);
    else if (error != 0)
        console_.report_reason(about, error);
    dos::end_run(255);
}

void overwrite::refused(std::string_view what, const std::string& name, const std::string& about,
                        std::string_view why) const {
    console_.err().put(std::string(what) + name + "\n");
    console_.report(about + ": " + std::string(why));
    dos::end_run(255);
}

} // namespace dorvik
