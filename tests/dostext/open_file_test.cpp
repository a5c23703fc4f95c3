// The opener that every file of either tool goes through: the descriptors a
// run was given, used as they are; every other name under the link rule,
// looked at before it is opened, and used only when it is a regular file,
// the run's own FIFO or device, or root's device. Other users' files are
// made by root and given away; the runs of another user are child processes
// that take that user's ids.
#include "open_file.hpp"

#include "link_walk.hpp"
#include "support.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

using testing_support::temp_dir;
using testing_support::user_ids;
using testing_support::write_file;

std::string read_all(int fd) {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        s.append(buf, static_cast<std::size_t>(n));
    return s;
}

// What opening a name came to: the file's text, or why there is none.
struct opened {
    bool ok;
    std::string text_or_reason;
    bool given = false;
};

opened open_and_read(const std::string& name) {
    dos::opened_file f = dos::open_input(name);
    if (!f)
        return {false, f.reason()};
    return {true, S_ISREG(f.stat().st_mode) ? read_all(f.fd()) : "", f.given()};
}

class Opener : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::running_as_root())
            << "the files of other users, and runs as them, need root";
        ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
    }
    std::string at(const std::string& name) const { return d.file(name); }
    void give(const std::string& name, const user_ids& user) const {
        ASSERT_EQ(::lchown(at(name).c_str(), user.uid, user.gid), 0) << name;
    }
    // Runs `check` as `user`, in a child process; it must hold there.
    void as(const user_ids& user, const std::function<bool()>& check) const {
        EXPECT_TRUE(testing_support::as_user(user, check));
    }

    temp_dir d;
    const user_ids stranger = testing_support::spare_user(0);
    const user_ids user = testing_support::spare_user(1);
};

TEST_F(Opener, ARegularFileIsReadAndAMissingOneSaysSo) {
    write_file(at("list"), "text\n");
    opened f = open_and_read(at("list"));
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.text_or_reason, "text\n");
    EXPECT_FALSE(f.given);

    opened missing = open_and_read(at("none"));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.text_or_reason, std::strerror(ENOENT));
}

// The names of the descriptors a run was given stand for those descriptors,
// whatever they are (here a pipe); a descriptor the run opened itself (with
// the close-on-exec flag, as the tools open every file) is not one of them.
TEST_F(Opener, TheDescriptorsTheRunWasGivenAreUsedAsTheyAre) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ASSERT_EQ(::write(pipe_fds[1], "piped\n", 6), 6);
    ASSERT_EQ(::close(pipe_fds[1]), 0);
    const int n = pipe_fds[0];
    for (const std::string& name :
         {"/dev/fd/" + std::to_string(n), "/proc/self/fd/" + std::to_string(n)}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dos::named_descriptor(name, -1), n);
        dos::opened_file f = dos::open_input(name);
        ASSERT_TRUE(f);
        EXPECT_TRUE(f.given());
        EXPECT_EQ(f.fd(), n);
        EXPECT_TRUE(S_ISFIFO(f.stat().st_mode));
    }
    EXPECT_EQ(read_all(n), "piped\n");
    // Given descriptors are left open.
    EXPECT_NE(::fcntl(n, F_GETFD), -1);
    ASSERT_EQ(::fcntl(n, F_SETFD, FD_CLOEXEC), 0);
    EXPECT_EQ(dos::named_descriptor("/dev/fd/" + std::to_string(n), -1), -1);
    ::close(n);

    EXPECT_EQ(dos::named_descriptor("-", 0), 0);
    EXPECT_EQ(dos::named_descriptor("-", -1), -1);
    EXPECT_EQ(dos::named_descriptor("/dev/stdin", -1), 0);
    dos::opened_file in = dos::open_input("-");
    ASSERT_TRUE(in);
    EXPECT_TRUE(in.given());
    EXPECT_EQ(in.fd(), 0);
    dos::opened_file stdin_by_name = dos::open_input("/dev/stdin");
    ASSERT_TRUE(stdin_by_name);
    EXPECT_EQ(stdin_by_name.fd(), 0);
}

// Root's devices are used by every user; another user's FIFO or device, a
// directory, are refused for what they are, without being opened (a FIFO
// with no writer would make the open wait).
TEST_F(Opener, KindsOfFileThatTheRunDoesNotUseAreRefused) {
    EXPECT_TRUE(open_and_read("/dev/null").ok);
    as(user, [] { return open_and_read("/dev/null").ok; });

    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0666), 0);
    give("fifo", stranger);
    ASSERT_EQ(::mknod(at("device").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    give("device", stranger);
    ASSERT_TRUE(std::filesystem::create_directory(at("dir")));
    const struct {
        const char* name;
        const char* reason;
    } refused[] = {
        {"fifo", "a FIFO of another user, not used"},
        {"device", "a device of another user, not used"},
        {"dir", "Is a directory"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        dos::opened_file f = dos::open_input(at(c.name));
        EXPECT_FALSE(f);
        EXPECT_EQ(f.fault(), dos::open_fault::not_a_file);
        EXPECT_EQ(f.reason(), c.reason);
    }
}

// The run's own FIFO is opened again, blocking, once it passes: the run
// waits for the writer, and reads what it writes, as cat would.
TEST_F(Opener, TheRunsOwnFifoIsWaitedFor) {
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    bool written = false;
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int fd = ::open(at("fifo").c_str(), O_WRONLY | O_CLOEXEC);
        written = fd >= 0 && ::write(fd, "written later\n", 14) == 14 && ::close(fd) == 0;
    });
    dos::opened_file f = dos::open_input(at("fifo"));
    ASSERT_TRUE(f) << f.reason();
    EXPECT_FALSE(f.given());
    EXPECT_EQ(read_all(f.fd()), "written later\n");
    writer.join();
    EXPECT_TRUE(written);
}

// The link rule: a link of the run's user or of root is followed, and so is
// one of the owner of the file it leads to; another user's link to a third
// user's file is not.
TEST_F(Opener, LinksAreFollowedByTheLinkRule) {
    write_file(at("roots"), "root's file\n");
    ASSERT_EQ(::chmod(at("roots").c_str(), 0644), 0);
    write_file(at("theirs"), "the stranger's file\n");
    ASSERT_EQ(::chmod(at("theirs").c_str(), 0644), 0);
    give("theirs", stranger);
    ASSERT_EQ(::symlink("roots", at("strangers-link").c_str()), 0);
    give("strangers-link", stranger);
    ASSERT_EQ(::symlink("theirs", at("users-link").c_str()), 0);
    give("users-link", user);
    ASSERT_EQ(::symlink("theirs", at("roots-link").c_str()), 0);

    opened f = open_and_read(at("strangers-link"));
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.text_or_reason, "a symbolic link of another user, not followed");
    // As the user: their own link and root's link, each to the stranger's
    // file, are followed; the stranger's link to root's file is not.
    as(user, [&] {
        opened own = open_and_read(at("users-link"));
        return own.ok && own.text_or_reason == "the stranger's file\n";
    });
    as(user, [&] {
        opened roots = open_and_read(at("roots-link"));
        return roots.ok && roots.text_or_reason == "the stranger's file\n";
    });
    as(user, [&] {
        opened other = open_and_read(at("strangers-link"));
        return !other.ok && other.text_or_reason == "a symbolic link of another user, not followed";
    });
}

// What the name leads to is looked at, then opened: a name that leads to
// another file by then (a file renamed over it, a link put in its place) is
// changed, and nothing is opened through it.
TEST_F(Opener, ANameSwappedBetweenTheLookAndTheOpenIsChanged) {
    write_file(at("list"), "the list\n");
    write_file(at("other"), "another file\n");
    ASSERT_EQ(::symlink("other", at("a-link").c_str()), 0);
    for (const char* swapped_in : {"other", "a-link"}) {
        SCOPED_TRACE(swapped_in);
        write_file(at("list"), "the list\n");
        dos::place p = dos::resolve(at("list"));
        ASSERT_TRUE(p.found);
        ASSERT_EQ(::rename(at(swapped_in).c_str(), at("list").c_str()), 0);
        dos::opened_file f = dos::open_entry(p.dir, p.base, p.st, O_RDONLY);
        EXPECT_FALSE(f);
        EXPECT_EQ(f.fault(), dos::open_fault::changed);
        EXPECT_EQ(f.reason(), "changed by another program while the run worked on it");
    }
}

} // namespace
