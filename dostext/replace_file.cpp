#include "replace_file.hpp"

#include "file_attributes.hpp"
#include "link_walk.hpp"
#include "open_file.hpp"
#include "same_entry.hpp"
#include "text_stream.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace dos {

replacement::replacement(console& console, std::string name, std::string backup)
    : console_(console), name_(std::move(name)), backup_(std::move(backup)), lock_(console, name_) {
}

replacement::~replacement() {
    temps_.remove_all();
    for (int fd : {temp_fd_, file_fd_, dir_fd_, backup_dir_fd_}) {
        if (fd >= 0)
            (void)::close(fd);
    }
}

replace_fault replacement::fail(replace_fault fault, int error) {
    fault_ = fault;
    error_ = error;
    return fault;
}

void replacement::report_fault(std::string_view name) const {
    std::string_view found;
    switch (fault_) {
    case replace_fault::none:
        return;
    case replace_fault::busy:
        found = "another run has held the lock for 60 seconds";
        break;
    case replace_fault::not_followed:
        found = not_followed_reason;
        break;
    case replace_fault::same_file:
        found = "leads to the file it would be the backup of";
        break;
    case replace_fault::changed:
        found = changed_reason;
        break;
    case replace_fault::written:
        found = "written to by another program while the run read it";
        break;
    case replace_fault::refused:
        found = refusal_;
        break;
    case replace_fault::unreadable:
    case replace_fault::failed:
        if (error_ != 0)
            console_.report_reason(name, error_);
        return;
    }
    console_.report(std::string(name) + ": " + std::string(found));
}

// ------------------------------------------------ 1. the target and the lock

replace_fault replacement::open_target(bool for_reading) {
    // Before any file is made, so that an interrupt at any later moment
    // finds the handler in place.
    catch_interrupts();
    reading_ = for_reading;
    if (!backup_.empty()) {
        path_parts parts = split_path(backup_);
        backup_base_ = parts.base;
        backup_dir_name_ = parts.dir;
        // A backup's directory that cannot be opened fails the backup alone
        // (commit); one that cannot be looked at fails the run now, before
        // it is locked as some other directory.
        backup_dir_fd_ = ::open(parts.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (backup_dir_fd_ < 0)
            backup_dir_error_ = errno;
        else if (::fstat(backup_dir_fd_, &backup_dir_st_) != 0)
            return fail(replace_fault::failed, errno);
    }

    // The lock is granted on the directories that the name led to; once it
    // is, the name is followed again, and if it now leads elsewhere, the lock
    // is given back and taken anew, within the same minute.
    for (;;) {
        place p = resolve(name_);
        if (dir_fd_ >= 0)
            (void)::close(dir_fd_);
        dir_st_ = p.dir_st;
        dir_name_ = p.dir_name;
        base_ = p.base;
        file_st_ = p.st;
        dir_fd_ = p.release_dir();
        if (p.changed)
            return fail(replace_fault::changed, 0);
        if (p.stranger)
            return fail(replace_fault::not_followed, 0);
        if (p.found)
            kind_ = S_ISREG(file_st_.st_mode) ? target_kind::regular : target_kind::other;
        else if (p.error == ENOENT)
            kind_ = target_kind::missing;
        else if (p.error == ELOOP)
            kind_ = target_kind::other;
        else
            return fail(replace_fault::failed, p.error);
        error_ = p.error;
        // A device, a FIFO or a directory is not replaced, and is not locked.
        if (kind_ == target_kind::other)
            return replace_fault::none;

        std::vector<dir_lock::dir> dirs;
        if (dir_fd_ >= 0)
            dirs.push_back({dir_st_, dir_fd_, dir_name_});
        if (backup_dir_fd_ >= 0 && !(dir_fd_ >= 0 && same_file(backup_dir_st_, dir_st_)))
            dirs.push_back({backup_dir_st_, backup_dir_fd_, backup_dir_name_});
        std::vector<struct stat> wanted;
        for (const dir_lock::dir& d : dirs)
            wanted.push_back(d.st);
        if (lock_.holds_exactly(wanted))
            break;
        lock_.unlock();
        if (!lock_.lock(dirs))
            return fail(replace_fault::busy, EWOULDBLOCK);
    }
    if (kind_ == target_kind::missing)
        return replace_fault::none;

    // The one descriptor of the file, opened through the directory with no
    // link followed, and checked to be the file that was looked at.
    if (reading_) {
        opened_file f = open_entry(dir_fd_, base_, file_st_, O_RDONLY);
        if (!f) {
            if (f.fault() == open_fault::changed)
                return fail(replace_fault::changed, f.error());
            return fail(replace_fault::unreadable, f.error());
        }
        file_st_ = f.stat();
        file_fd_ = f.release();
    } else {
        opened_file look = look_at_entry(dir_fd_, base_, file_st_);
        if (!look)
            return fail(look.fault() == open_fault::changed ? replace_fault::changed
                                                            : replace_fault::failed,
                        look.error());
        if (!S_ISREG(look.stat().st_mode))
            return fail(replace_fault::changed, 0);
        file_st_ = look.stat();
        file_fd_ = look.release();
    }

    // A backup that would be the file itself is refused before the text is
    // read: deleting or replacing it would take the text with it.
    if (backup_dir_fd_ >= 0) {
        struct stat old;
        if (::fstatat(backup_dir_fd_, backup_base_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
            names_the_target(old))
            return fail(replace_fault::same_file, 0);
    }
    return replace_fault::none;
}

bool replacement::close_text() {
    int fd = file_fd_;
    file_fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
}

bool replacement::may_write() const {
    return dir_fd_ >= 0 && ::faccessat(dir_fd_, base_.c_str(), W_OK, AT_EACCESS) == 0;
}

// ------------------------------------------------------ 2. temporary file

// The owner, besides the run's user, whose leftovers the run may remove: the
// one its own new file gets (commit keeps the target's owner).
uid_t replacement::kin() const {
    return kind_ == target_kind::regular && keep_target_ ? file_st_.st_uid : static_cast<uid_t>(-1);
}

replace_fault replacement::create_temp(const struct stat* text_source) {
    if (dir_fd_ < 0)
        return fail(replace_fault::failed, error_ != 0 ? error_ : ENOENT);
    bool is_new = kind_ == target_kind::missing;
    if (!is_new && text_source != nullptr && file_st_.st_uid != ::geteuid() &&
        file_st_.st_uid != text_source->st_uid)
        keep_target_ = false;
    // A new file gets what creating it would give (the umask applies), no
    // more than the source's bits; a replaced one keeps its own bits, set
    // once the file is made; the set-ID bits only once its owner and group
    // are known (commit).
    mode_t new_mode = 0666;
    if (text_source != nullptr)
        new_mode &= text_source->st_mode;
    bool fresh = is_new || !keep_target_;
    temp_fd_ = temps_.make_claimed(temp_files::new_file, dir_fd_, base_, fresh ? new_mode : 0600,
                                   kin(), !backup_.empty() && same_file(backup_dir_st_, dir_st_));
    if (temp_fd_ < 0)
        return fail(replace_fault::failed, errno);
    if (!fresh && ::fchmod(temp_fd_, file_st_.st_mode & 07777 & ~(S_ISUID | S_ISGID)) != 0) {
        int error = errno;
        (void)::close(std::exchange(temp_fd_, -1));
        temps_.remove(temp_files::new_file);
        return fail(replace_fault::failed, error);
    }
    // The backup's claim, when the backup lies in another directory, is made
    // only when a backup is: what a killed run left of it goes now.
    if (backup_dir_fd_ >= 0 && !same_file(backup_dir_st_, dir_st_))
        temp_files::remove_leftovers_of(backup_dir_fd_, base_, kin());
    return replace_fault::none;
}

replace_fault replacement::open_in_place() {
    if (dir_fd_ < 0 || kind_ == target_kind::missing)
        return fail(replace_fault::failed, error_ != 0 ? error_ : ENOENT);
    if (error_ == ELOOP) // a loop of links: nothing at its end to open
        return fail(replace_fault::failed, ELOOP);
    // A stranger's file (create_temp found it one) must not receive the text
    // in place any more than beside it.
    if (kind_ == target_kind::regular && !keep_target_) {
        refusal_ = "a file of another user, not written in place";
        return fail(replace_fault::refused, 0);
    }
    opened_file f = open_entry(dir_fd_, base_, file_st_, O_WRONLY);
    if (!f) {
        if (f.fault() == open_fault::not_a_file) {
            refusal_ = f.reason();
            return fail(replace_fault::refused, 0);
        }
        if (f.fault() == open_fault::changed)
            return fail(replace_fault::changed, 0);
        return fail(replace_fault::failed, f.error());
    }
    if (S_ISREG(f.stat().st_mode) && ::ftruncate(f.fd(), 0) != 0)
        return fail(replace_fault::failed, errno);
    temp_fd_ = f.release();
    in_place_ = true;
    return replace_fault::none;
}

// ---------------------------------------------------------------- 3. commit

replace_fault replacement::commit(bool backup) {
    int fd = std::exchange(temp_fd_, -1);
    at_backup_ = false;
    if (in_place_)
        return ::close(fd) == 0 ? replace_fault::none : fail(replace_fault::failed, errno);

    auto drop_new = [&](replace_fault fault, int error) {
        if (fd >= 0)
            (void)::close(fd);
        fd = -1;
        temps_.remove_all();
        return fail(fault, error);
    };
    // 3a. The text that was read is still the file's: its name leads to it,
    // and nothing was written to it meanwhile (a program that adds a line to
    // the list while the run reads it would lose that line).
    if (kind_ == target_kind::regular && reading_) {
        struct stat entry, now;
        if (::fstatat(dir_fd_, base_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? drop_new(replace_fault::changed, 0)
                                   : drop_new(replace_fault::failed, errno);
        if (!same_file(entry, file_st_))
            return drop_new(replace_fault::changed, 0);
        if (::fstat(file_fd_, &now) != 0)
            return drop_new(replace_fault::failed, errno);
        if (!same_content_stamp(now, file_st_))
            return drop_new(replace_fault::written, 0);
    }
    if (kind_ == target_kind::regular && keep_target_ &&
        !keep_owner(fd, file_st_, file_fd_, !reading_))
        return drop_new(replace_fault::failed, errno);
    // The new text is on the disk before it takes the file's name: a crash
    // right after the rename must not find the name on a file whose text
    // has not reached the disk.
    int error = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(std::exchange(fd, -1)) != 0 && error == 0)
        error = errno;
    if (error != 0)
        return drop_new(replace_fault::failed, error);

    // 3b. The old backup goes only now that the new text is whole.
    if (backup && !backup_.empty() && kind_ == target_kind::regular) {
        if (replace_fault fault = make_backup(); fault != replace_fault::none) {
            at_backup_ = true;
            return drop_new(fault, error_);
        }
    }

    // 3c.
    switch (temps_.rename_to(temp_files::new_file, base_)) {
    case temp_files::renamed::done:
        break;
    case temp_files::renamed::changed:
        return drop_new(replace_fault::changed, 0);
    case temp_files::renamed::failed:
        return drop_new(replace_fault::failed, errno);
    }
    // The renames reach the disk with the directories. A directory that
    // cannot be opened for reading cannot be synced: as good as it gets.
    for (int d : {dir_fd_, backup_dir_fd_}) {
        if (d < 0 || (d == backup_dir_fd_ && (!backup || same_file(backup_dir_st_, dir_st_))))
            continue;
        int dir = ::openat(d, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            continue;
        error = ::fsync(dir) == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
        (void)::close(dir);
        if (error != 0)
            return fail(replace_fault::failed, error);
    }
    return replace_fault::none;
}

// ----------------------------------------------------------- 3b. the backup

replace_fault replacement::make_backup() {
    if (backup_dir_fd_ < 0)
        return fail(replace_fault::failed, backup_dir_error_);
    struct stat old;
    if (::fstatat(backup_dir_fd_, backup_base_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (names_the_target(old))
            return fail(replace_fault::same_file, 0);
        // A second name of the file already, as a failed run leaves it: it
        // holds the text a new backup would.
        if (same_file(old, file_st_))
            return replace_fault::none;
    } else if (errno != ENOENT) {
        return fail(replace_fault::failed, errno);
    }
    // The backup names the file's own text: it is on the disk before the
    // backup's rename, as the new text is before its own.
    if (::fsync(file_fd_) != 0 && errno != EINVAL && errno != EROFS)
        return fail(replace_fault::failed, errno);

    // The backup's temporary name is covered by a claim in its own
    // directory: the new file when that is the file's directory, else an
    // empty file made for it.
    temp_files::slot claimed_by = temp_files::new_file;
    if (!same_file(backup_dir_st_, dir_st_)) {
        int c = temps_.make_claimed(temp_files::claim, backup_dir_fd_, base_, 0600, kin(), true);
        if (c < 0)
            return fail(replace_fault::failed, errno);
        (void)::close(c);
        claimed_by = temp_files::claim;
    }
    replace_fault fault = link_or_copy_backup(claimed_by);
    if (fault == replace_fault::none) {
        switch (temps_.rename_to(temp_files::backup, backup_base_)) {
        case temp_files::renamed::done:
            break;
        case temp_files::renamed::changed:
            fault = fail(replace_fault::changed, 0);
            break;
        case temp_files::renamed::failed:
            fault = fail(replace_fault::failed, errno);
            break;
        }
    }
    temps_.remove(temp_files::backup);
    temps_.remove(temp_files::claim);
    return fault;
}

// The backup under its temporary name: a second name of the file, so that
// the file's own name keeps the whole text until the new file replaces it,
// checked to be the file; or, where the file system cannot link it, a copy
// read through the descriptor, written whole.
replace_fault replacement::link_or_copy_backup(temp_files::slot claimed_by) {
    if (temps_.make_backup(claimed_by, base_, dir_fd_, kin()) == 0) {
        if (!same_file(temps_.made(temp_files::backup), file_st_))
            return fail(replace_fault::changed, 0);
        return replace_fault::none;
    }
    // A file that lost its last name while it was linked (another program
    // replaced it) cannot be linked: ENOENT.
    if (errno == ENOENT)
        return fail(replace_fault::changed, 0);
    if (!link_unsupported(errno))
        return fail(replace_fault::failed, errno);
    int fd = temps_.make_backup(claimed_by, base_, -1, kin());
    if (fd < 0)
        return fail(replace_fault::failed, errno);
    bool ok = ::fchmod(fd, file_st_.st_mode & 07777 & ~(S_ISUID | S_ISGID)) == 0 && copy_into(fd) &&
              keep_owner(fd, file_st_, file_fd_, !reading_) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error == 0 ? replace_fault::none : fail(replace_fault::failed, error);
}

// Whether `backup`, the entry at the backup's name, is the target itself:
// the same name, or its own directory entry under another spelling. Deleting
// or replacing it would take the text with it. A symbolic link there is
// not: the rename replaces the link, not what it leads to.
bool replacement::names_the_target(const struct stat& backup) const {
    bool same_dir = same_file(backup_dir_st_, dir_st_);
    if (same_dir && backup_base_ == base_)
        return true;
    return same_file(backup, file_st_) && same_dir && could_be_one_entry(backup_base_, base_) &&
           !separate_entries(dir_fd_, base_, backup_dir_fd_, backup_base_);
}

// Copies the file's bytes, through its descriptor and without moving its
// offset, to `fd`.
bool replacement::copy_into(int fd) const {
    std::vector<unsigned char> buf(64 * 1024);
    off_t at = 0;
    for (;;) {
        ssize_t n = ::pread(file_fd_, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (int e = write_all(fd, buf.data(), static_cast<std::size_t>(n)); e != 0) {
            errno = e;
            return false;
        }
        at += n;
    }
}

} // namespace dos
