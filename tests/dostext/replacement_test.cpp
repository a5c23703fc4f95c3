// The replacement's steps called directly, as vorunda calls them for a tree:
// whose a replaced file becomes, and which targets are written in place.
// Other users' files are made by root and given away.
#include "replace_file.hpp"

#include "console_capture.hpp"
#include "support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::read_file;
using testing_support::temp_dir;
using testing_support::user_ids;
using testing_support::write_file;

class Replacement : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::running_as_root()) << "the files of other users need root";
        ASSERT_EQ(::chmod(d.path().c_str(), 01777), 0);
        write_file(at("list"), "the list\n");
        ASSERT_EQ(::chmod(at("list").c_str(), 0600), 0);
        ASSERT_EQ(::stat(at("list").c_str(), &list_st), 0);
        umask_ = ::umask(022);
        ::umask(umask_);
    }
    std::string at(const std::string& name) const { return d.file(name); }
    struct stat stat_of(const std::string& name) const {
        struct stat st {};
        EXPECT_EQ(::lstat(at(name).c_str(), &st), 0) << name;
        return st;
    }
    // The tree replaced as vorunda replaces it, its text taken from the list.
    void replace_tree(const struct stat* source) {
        testing_support::console_capture cap("vorunda");
        dos::replacement tree(cap.console(), at("tree"));
        ASSERT_EQ(tree.open_target(false), dos::replace_fault::none);
        ASSERT_EQ(tree.create_temp(source), dos::replace_fault::none);
        ASSERT_EQ(::write(tree.temp_fd(), "the tree\n", 9), 9);
        ASSERT_EQ(tree.commit(false), dos::replace_fault::none);
        EXPECT_EQ(cap.err(), "");
    }

    temp_dir d;
    struct stat list_st {};
    mode_t umask_ = 0;
    const user_ids stranger = testing_support::spare_user(0);
};

// A tree that another user made first (empty, 0666) becomes the run's user's,
// with the bits a new tree of that list gets, and so does a new tree.
TEST_F(Replacement, AStrangersTreeBecomesTheRunsWithTheBitsOfANewOne) {
    for (bool made_first : {true, false}) {
        SCOPED_TRACE(made_first ? "made first by another user" : "a new tree");
        ::unlink(at("tree").c_str());
        if (made_first) {
            ASSERT_TRUE(testing_support::as_user(stranger, [&] {
                int fd = ::open(at("tree").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::close(fd) == 0;
            }));
            ASSERT_EQ(stat_of("tree").st_uid, stranger.uid);
        }
        replace_tree(&list_st);
        struct stat st = stat_of("tree");
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, (0666 & ~umask_) & 0600) << std::oct << st.st_mode;
        EXPECT_EQ(read_file(at("tree")), "the tree\n");
    }
}

// A tree of the run's user or of the list's owner keeps owner, group and
// mode.
TEST_F(Replacement, ATreeOfTheRunsUserOrOfTheListsOwnerIsKept) {
    const user_ids sysop = testing_support::spare_user(1);
    for (uid_t owner : {uid_t{0}, sysop.uid}) {
        SCOPED_TRACE(owner);
        ASSERT_EQ(::chown(at("list").c_str(), owner, sysop.gid), 0);
        ASSERT_EQ(::stat(at("list").c_str(), &list_st), 0);
        write_file(at("tree"), "old tree\n");
        ASSERT_EQ(::chown(at("tree").c_str(), owner, sysop.gid), 0);
        ASSERT_EQ(::chmod(at("tree").c_str(), 0644), 0);
        replace_tree(&list_st);
        struct stat st = stat_of("tree");
        EXPECT_EQ(st.st_uid, owner);
        EXPECT_EQ(st.st_gid, sysop.gid);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << std::oct << st.st_mode;
        EXPECT_EQ(read_file(at("tree")), "the tree\n");
    }
}

// A target that is not a regular file is written in place when it is the
// run's own FIFO or root's device, and refused when it is another user's.
TEST_F(Replacement, InPlaceOnlyTheRunsOwnOrRootsSpecialFiles) {
    ASSERT_EQ(::mkfifo(at("tree").c_str(), 0666), 0);
    ASSERT_EQ(::lchown(at("tree").c_str(), stranger.uid, stranger.gid), 0);
    {
        testing_support::console_capture cap("vorunda");
        dos::replacement tree(cap.console(), at("tree"));
        ASSERT_EQ(tree.open_target(false), dos::replace_fault::none);
        ASSERT_EQ(tree.kind(), dos::target_kind::other);
        EXPECT_EQ(tree.open_in_place(), dos::replace_fault::refused);
        tree.report_fault("board.tree");
        EXPECT_EQ(cap.err(), "vorunda: board.tree: a FIFO of another user, not used\r\n");
    }
    {
        testing_support::console_capture cap("vorunda");
        dos::replacement tree(cap.console(), "/dev/null");
        ASSERT_EQ(tree.open_target(false), dos::replace_fault::none);
        ASSERT_EQ(tree.open_in_place(), dos::replace_fault::none);
        EXPECT_EQ(::write(tree.temp_fd(), "x", 1), 1);
        EXPECT_EQ(tree.commit(false), dos::replace_fault::none);
    }
}

// Where no file can be made beside it, a tree is written in place; but not a
// stranger's, who must not receive the list's text that way either.
TEST_F(Replacement, AStrangersTreeIsNotWrittenInPlaceEither) {
    const user_ids user = testing_support::spare_user(1);
    ASSERT_EQ(::chmod(at("list").c_str(), 0644), 0);
    ASSERT_EQ(::stat(at("list").c_str(), &list_st), 0);
    write_file(at("tree"), "their tree\n");
    ASSERT_EQ(::chmod(at("tree").c_str(), 0666), 0);
    ASSERT_EQ(::chown(at("tree").c_str(), stranger.uid, stranger.gid), 0);
    ASSERT_EQ(::chmod(d.path().c_str(), 0555), 0);
    EXPECT_TRUE(testing_support::as_user(user, [&] {
        testing_support::console_capture cap("vorunda");
        dos::replacement tree(cap.console(), at("tree"));
        return tree.open_target(false) == dos::replace_fault::none &&
               tree.create_temp(&list_st) == dos::replace_fault::failed && tree.error() == EACCES &&
               tree.open_in_place() == dos::replace_fault::refused;
    }));
    EXPECT_EQ(read_file(at("tree")), "their tree\n");
    ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
}

} // namespace
