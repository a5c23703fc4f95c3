#include "replace_file.hpp"

#include "file_attributes.hpp"
#include "link_walk.hpp"
#include "same_entry.hpp"
#include "text_stream.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace dos {

namespace {

constexpr std::size_t backup_slot = 0;
constexpr std::size_t new_file_slot = 1;

} // namespace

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
        found = "a symbolic link of another user, not followed";
        break;
    case replace_fault::same_file:
        found = "leads to the file it would be the backup of";
        break;
    case replace_fault::changed:
        found = "changed by another program while the run worked on it";
        break;
    case replace_fault::written:
        found = "written to by another program while the run read it";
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
        backup_dir_fd_ = ::open(parts.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (backup_dir_fd_ < 0 || ::fstat(backup_dir_fd_, &backup_dir_st_) != 0)
            backup_dir_error_ = errno;
    }

    // The lock is granted on the directories that the name led to; once it
    // is, the name is followed again, and if it now leads elsewhere, the lock
    // is given back and taken anew, within the same minute.
    for (;;) {
        place p = resolve(name_);
        if (dir_fd_ >= 0)
            (void)::close(dir_fd_);
        dir_st_ = p.dir_st;
        base_ = p.base;
        file_st_ = p.st;
        bool found = p.found;
        bool stranger = p.stranger;
        int error = p.error;
        dir_fd_ = p.release_dir();
        if (stranger)
            return fail(replace_fault::not_followed, 0);
        if (found)
            kind_ = S_ISREG(file_st_.st_mode) ? target_kind::regular : target_kind::other;
        else if (error == ENOENT)
            kind_ = target_kind::missing;
        else if (error == ELOOP)
            kind_ = target_kind::other;
        else
            return fail(replace_fault::failed, error);
        error_ = error;
        // A device, a FIFO or a directory is not replaced, and is not locked.
        if (kind_ == target_kind::other)
            return replace_fault::none;

        std::vector<struct stat> dirs;
        if (dir_fd_ >= 0)
            dirs.push_back(dir_st_);
        if (backup_dir_fd_ >= 0 && !holds(dirs, backup_dir_st_))
            dirs.push_back(backup_dir_st_);
        if (lock_.holds_exactly(dirs))
            break;
        lock_.unlock();
        std::vector<dir_lock::dir> to_lock;
        for (const struct stat& d : dirs)
            to_lock.push_back(
                {d, same_file(d, dir_st_) && dir_fd_ >= 0 ? dir_fd_ : backup_dir_fd_});
        if (!lock_.lock(to_lock))
            return fail(replace_fault::busy, EWOULDBLOCK);
    }
    if (kind_ == target_kind::missing)
        return replace_fault::none;

    // The one descriptor of the file, opened through the directory with no
    // link followed, and checked to be the file that was looked at.
    int flags = (reading_ ? O_RDONLY : O_PATH) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    file_fd_ = ::openat(dir_fd_, base_.c_str(), flags);
    if (file_fd_ < 0) {
        if (errno == ELOOP || errno == ENOENT)
            return fail(replace_fault::changed, errno);
        return fail(reading_ ? replace_fault::unreadable : replace_fault::failed, errno);
    }
    struct stat st;
    if (::fstat(file_fd_, &st) != 0)
        return fail(replace_fault::failed, errno);
    if (!same_file(st, file_st_) || !S_ISREG(st.st_mode))
        return fail(replace_fault::changed, 0);
    file_st_ = st;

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

bool replacement::is_target(const std::string& other) const {
    struct stat st;
    return kind_ == target_kind::regular && ::stat(other.c_str(), &st) == 0 &&
           same_file(st, file_st_);
}

bool replacement::may_write() const {
    return dir_fd_ >= 0 && ::faccessat(dir_fd_, base_.c_str(), W_OK, AT_EACCESS) == 0;
}

// ------------------------------------------------------ 2. temporary file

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
    temp_fd_ = temps_.make(new_file_slot, dir_fd_, temp_stem(base_), lock_.complete(),
                           fresh ? new_mode : 0600);
    if (temp_fd_ < 0)
        return fail(replace_fault::failed, errno);
    if (!fresh && ::fchmod(temp_fd_, file_st_.st_mode & 07777 & ~(S_ISUID | S_ISGID)) != 0) {
        int error = errno;
        (void)::close(std::exchange(temp_fd_, -1));
        temps_.remove(new_file_slot);
        return fail(replace_fault::failed, error);
    }
    return replace_fault::none;
}

replace_fault replacement::open_in_place() {
    if (dir_fd_ < 0)
        return fail(replace_fault::failed, error_ != 0 ? error_ : ENOENT);
    int fd = ::openat(dir_fd_, base_.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fail(replace_fault::failed, errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int error = errno;
        (void)::close(fd);
        return fail(replace_fault::failed, error);
    }
    if (!same_file(st, file_st_)) {
        (void)::close(fd);
        return fail(replace_fault::changed, 0);
    }
    if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        int error = errno;
        (void)::close(fd);
        return fail(replace_fault::failed, error);
    }
    temp_fd_ = fd;
    in_place_ = true;
    return replace_fault::none;
}

// ---------------------------------------------------------------- 3. commit

replace_fault replacement::commit(bool backup) {
    int fd = std::exchange(temp_fd_, -1);
    at_backup_ = false;
    if (in_place_)
        return ::close(fd) == 0 ? replace_fault::none : fail(replace_fault::failed, errno);

    // 3a. The text that was read is still the file's: its name leads to it,
    // and nothing was written to it meanwhile (a program that adds a line to
    // the list while the run reads it would lose that line).
    auto drop_new = [&](replace_fault fault, int error) {
        if (fd >= 0)
            (void)::close(fd);
        fd = -1;
        temps_.remove(new_file_slot);
        return fail(fault, error);
    };
    if (kind_ == target_kind::regular && reading_) {
        struct stat entry, now;
        if (::fstatat(dir_fd_, base_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
            !same_file(entry, file_st_))
            return drop_new(replace_fault::changed, 0);
        if (::fstat(file_fd_, &now) == 0 && !same_content_stamp(now, file_st_))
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
            int e = error_;
            return drop_new(fault, e);
        }
    }

    // 3c.
    {
        interrupts_blocked blocked;
        if (::renameat(dir_fd_, temps_[new_file_slot].name, dir_fd_, base_.c_str()) != 0)
            return drop_new(replace_fault::failed, errno);
        temps_.forget(new_file_slot);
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

    // The backup is a second name of the file, so the file's own name keeps
    // the whole text until the new file replaces it; it is made under a
    // temporary name and checked to be the file before it takes its own.
    const std::string stem = temp_stem(backup_base_);
    if (temps_.make(backup_slot, backup_dir_fd_, stem, lock_.complete(), 0, dir_fd_, base_) == 0) {
        struct stat made;
        if (::fstatat(backup_dir_fd_, temps_[backup_slot].name, &made, AT_SYMLINK_NOFOLLOW) != 0 ||
            !same_file(made, file_st_)) {
            temps_.remove(backup_slot);
            return fail(replace_fault::changed, 0);
        }
    } else if (link_unsupported(errno)) {
        // A copy, through the descriptor, written whole before it is named.
        int fd = temps_.make(backup_slot, backup_dir_fd_, stem, lock_.complete(), 0600);
        if (fd < 0)
            return fail(replace_fault::failed, errno);
        bool ok = ::fchmod(fd, file_st_.st_mode & 07777 & ~(S_ISUID | S_ISGID)) == 0 &&
                  copy_into(fd) && keep_owner(fd, file_st_, file_fd_, !reading_) &&
                  ::fsync(fd) == 0;
        int error = ok ? 0 : errno;
        if (::close(fd) != 0 && error == 0)
            error = errno;
        if (error != 0) {
            temps_.remove(backup_slot);
            return fail(replace_fault::failed, error);
        }
    } else {
        return fail(replace_fault::failed, errno);
    }

    interrupts_blocked blocked;
    if (::renameat(backup_dir_fd_, temps_[backup_slot].name, backup_dir_fd_,
                   backup_base_.c_str()) != 0) {
        int error = errno;
        temps_.remove(backup_slot);
        return fail(replace_fault::failed, error);
    }
    temps_.forget(backup_slot);
    return replace_fault::none;
}

// Whether `backup`, the entry at the backup's name, is the target itself:
// the same name, a symbolic link to it, or its own directory entry under
// another spelling. Deleting or replacing it would take the text with it.
bool replacement::names_the_target(const struct stat& backup) const {
    bool same_dir = same_file(backup_dir_st_, dir_st_);
    if (same_dir && backup_base_ == base_)
        return true;
    if (S_ISLNK(backup.st_mode)) {
        struct stat to;
        return ::fstatat(backup_dir_fd_, backup_base_.c_str(), &to, 0) == 0 &&
               same_file(to, file_st_);
    }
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
