#include "tree_file.hpp"

#include "open_file.hpp"
#include "run_end.hpp"
#include "same_entry.hpp"

#include <cerrno>

namespace vorunda {

namespace {

constexpr std::string_view open_error = "\nfile open error!";
constexpr std::string_view write_error = "\nfile write error!";
constexpr std::size_t tree_buffer = 64 * 1024;

} // namespace

int tree_descriptor(std::string_view name) {
    return name == "-" ? 1 : dos::named_descriptor(name, 1);
}

dos::text_writer& messages_for(dos::console& console, std::string_view name) {
    return tree_descriptor(name) == 1 ? console.err() : console.out();
}

tree_file::tree_file(dos::console& console, dos::text_writer& messages, std::string name)
    : console_(console), messages_(messages), name_(std::move(name)), fd_(tree_descriptor(name_)) {}

// The tree could not be opened or written: `message`, then, where a system
// call gave one, the system's reason for `error`.
void tree_file::failed(std::string_view message, int error) {
    messages_.put(message);
    if (error != 0)
        console_.report_reason(name_, error);
    dos::end_run(1);
}

// A step of the replacement failed: `message`, then the line that says why.
void tree_file::step_failed(std::string_view message) {
    messages_.put(message);
    replacement_->report_fault(name_);
    dos::end_run(1);
}

int tree_file::open_as_list(const struct stat& list) {
    struct stat st;
    if (fd_ >= 0 || name_.empty() || ::stat(name_.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !dos::same_file(st, list))
        return -1;
    replacement_.emplace(console_, name_);
    if (replacement_->open_target(true) != dos::replace_fault::none)
        step_failed(open_error);
    if (!is_list(list))
        return -1;
    return replacement_->text_fd();
}

void tree_file::open() {
    if (fd_ >= 0 || replacement_)
        return;
    if (name_.empty()) {
        // No file can be opened under an empty name.
        messages_.put(open_error);
        console_.report("the tree file's name is empty");
        dos::end_run(1);
    }
    replacement_.emplace(console_, name_);
    // The lock, a link of another user, a FIFO or device of another user, a
    // failed call.
    if (replacement_->open_target(false) != dos::replace_fault::none)
        step_failed(open_error);
}

bool tree_file::is_list(const struct stat& list) const {
    if (fd_ >= 0) {
        struct stat st;
        return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && dos::same_file(st, list);
    }
    return replacement_ && replacement_->kind() == dos::target_kind::regular &&
           dos::same_file(replacement_->target_stat(), list);
}

dos::text_writer& tree_file::start(const struct stat& list) {
    if (fd_ == 1) {
        // Standard output, as it was given: on a terminal the banner on
        // standard error ends its line first, so the tree starts one.
        if (dos::mid_line_on_terminal(console_.err()))
            console_.err().put("\n");
        out_ = &console_.out();
        return *out_;
    }
    if (fd_ >= 0) {
        // Any other descriptor that the run was given: what the console
        // printed so far goes out before the tree.
        if (dos::mid_line_on_terminal(console_.out()))
            console_.out().put("\n");
        (void)console_.out().flush();
        own_out_ = std::make_unique<dos::text_writer>(fd_, tree_buffer);
        out_ = own_out_.get();
        return *out_;
    }
    dos::replacement& tree = *replacement_;
    if (tree.kind() == dos::target_kind::other) {
        // A terminal, a FIFO, a device: written in place, as always.
        if (tree.open_in_place() != dos::replace_fault::none)
            step_failed(open_error);
    } else {
        // A tree file that may not be written is not replaced either: it
        // could not be opened for writing, as the tree file always had to be.
        if (tree.kind() == dos::target_kind::regular && !tree.may_write())
            failed(open_error, errno);
        // The tree holds the list's text: a new tree, or a stranger's, gets
        // no more of the permission bits than the list has. A list that is no
        // regular file (a pipe) has no bits that say who may read its text.
        struct stat source = list;
        if (!S_ISREG(source.st_mode))
            source.st_mode = S_IFREG | 0666;
        if (tree.create_temp(&source) != dos::replace_fault::none) {
            // Only a directory that refuses new files, with a tree file in it
            // that may be written, has the tree written in place; never the
            // list itself, nor after a full disk or a failing one, where the
            // old tree would be lost.
            int error = tree.error();
            bool refused = error == EACCES || error == EPERM;
            if (!refused || tree.kind() != dos::target_kind::regular || is_list(list))
                step_failed(open_error);
            if (tree.open_in_place() != dos::replace_fault::none)
                step_failed(open_error);
        }
    }
    own_out_ = std::make_unique<dos::text_writer>(tree.temp_fd(), tree_buffer);
    out_ = own_out_.get();
    return *out_;
}

void tree_file::finish() {
    // A failed standard output has its reason added at the run's end.
    if (!out_->flush())
        failed(write_error, fd_ == 1 ? 0 : out_->error());
    if (fd_ < 0 && replacement_->commit(false) != dos::replace_fault::none)
        step_failed(write_error);
}

} // namespace vorunda
