// What another user plants in a directory that everyone may write (1777)
// under the names a root run uses: a FIFO at the tree's name, a tree made
// first, a FIFO at the lock's name, a link at the backup's name. Each plant
// is made by that user's own process and checked before the run; the runs
// are root's. And the special files a run may write in place: its own FIFO,
// root's devices.
#include "fault_support.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace faults;
using testing_support::exists;
using testing_support::read_file;
using testing_support::run_result;
using testing_support::temp_dir;
using testing_support::user_ids;
using testing_support::write_file;

const std::string list = "board.lst";
const std::string tree = "board.tree";

class Planted : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::running_as_root())
            << "another user's files and root's runs need root";
        ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
    }

    std::string at(const std::string& name) const { return dir + "/" + name; }
    // Runs `fn` as the other user; the plant must work.
    void as_other(const std::function<bool()>& fn) const {
        ASSERT_TRUE(testing_support::as_user(other, fn)) << "the other user's plant failed";
    }
    // What is at `name`, without following a link.
    struct stat look(const std::string& name) const {
        struct stat st {};
        EXPECT_EQ(::lstat(at(name).c_str(), &st), 0) << name;
        return st;
    }
    // The tree that vorunda makes of the message list, made in a directory
    // of its own.
    static std::string expected_tree() {
        temp_dir d;
        write_file(d.file("l"), vorunda_files::list());
        run_result r = testing_support::run(vorunda_path, {"l", "t"}, in_dir(d.path()));
        EXPECT_EQ(r.status, 0);
        return read_file(d.file("t")).value_or("");
    }
    // The names in the directory that look like temporary files.
    std::set<std::string> temporary_files() const {
        std::set<std::string> names = files_in(dir);
        std::erase_if(names, [](const std::string& f) {
            return f.find(".new-") == std::string::npos && f.find(".bak-") == std::string::npos;
        });
        return names;
    }

    temp_dir top;
    const std::string dir = top.file("bbs");
    const user_ids other = testing_support::spare_user(0);
};

// ---------------------------------------------------------- the tree's name

struct fifo_case {
    const char* name;
    bool through_their_link; // the tree's name is the other user's link to their FIFO
    bool read_by_them;       // the FIFO is open for reading, so that a write would go through
};

void PrintTo(const fifo_case& c, std::ostream* os) {
    *os << c.name;
}

class TreeFifo : public Planted, public ::testing::WithParamInterface<fifo_case> {};

// No hang, nothing written: the FIFO is refused for what it is before it is
// opened for writing.
TEST_P(TreeFifo, OfAnotherUserIsRefusedUnopened) {
    const fifo_case& c = GetParam();
    write_file(at(list), vorunda_files::list());
    ASSERT_EQ(::chmod(at(list).c_str(), 0600), 0);
    const std::string fifo = c.through_their_link ? "their.fifo" : tree;
    as_other([&] {
        return ::mkfifo(at(fifo).c_str(), 0666) == 0 &&
               (!c.through_their_link || ::symlink(fifo.c_str(), at(tree).c_str()) == 0);
    });
    ASSERT_TRUE(S_ISFIFO(look(fifo).st_mode));
    ASSERT_EQ(look(fifo).st_uid, other.uid);
    ASSERT_EQ(look(tree).st_uid, other.uid);
    int reader = -1;
    if (c.read_by_them) {
        reader = ::open(at(fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
    }

    run_result r = run_within(vorunda_path, {list, tree}, in_dir(dir), 20);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, vorunda_says("file open error!"));
    EXPECT_EQ(r.err, found("vorunda", tree, "a FIFO of another user, not used"));
    if (reader >= 0) {
        char byte;
        EXPECT_EQ(::read(reader, &byte, 1), 0) << "something was written into the FIFO";
        ::close(reader);
    }
    EXPECT_TRUE(S_ISFIFO(look(fifo).st_mode));
    EXPECT_EQ(temporary_files(), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Plants, TreeFifo,
                         ::testing::Values(fifo_case{"fifo", false, false},
                                           fifo_case{"fifo_read_by_them", false, true},
                                           fifo_case{"their_link_to_their_fifo", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The run's own FIFO is written in place, once a reader opens it: the run
// waits for it, as any program would.
TEST_F(Planted, TheRunsOwnFifoIsWaitedForAndWritten) {
    write_file(at(list), vorunda_files::list());
    ASSERT_EQ(::mkfifo(at(tree).c_str(), 0600), 0);
    testing_support::started_run started =
        testing_support::start(vorunda_path, {list, tree}, in_dir(dir));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(::waitpid(started.pid, nullptr, WNOHANG), 0) << "the run did not wait for a reader";
    int reader = ::open(at(tree).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    ::close(reader);
    run_result r = finish_within(started, 20);

    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(same_bytes(got, expected_tree()));
    EXPECT_TRUE(S_ISFIFO(look(tree).st_mode));
}

// Root's devices are written in place, by root and by any other user.
TEST_F(Planted, RootsDevicesAreWrittenInPlace) {
    write_file(at(list), vorunda_files::list());
    ASSERT_EQ(::chmod(at(list).c_str(), 0644), 0);
    for (bool as_root : {true, false}) {
        SCOPED_TRACE(as_root ? "root" : "another user");
        testing_support::run_options options = in_dir(dir);
        if (!as_root)
            options.user = testing_support::unprivileged();
        run_result r = run_within(vorunda_path, {list, "/dev/null"}, options, 20);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, vorunda_says());
        EXPECT_EQ(r.err, "");
    }
}

// A tree of the run's user, or of the list's owner, keeps its owner, group
// and mode (a sysop's published tree of a list that only the group may read
// stays published after root's run).
TEST_F(Planted, ATreeOfTheRunsUserOrOfTheListsOwnerKeepsItsOwnerAndMode) {
    const user_ids sysop = testing_support::spare_user(1);
    const gid_t group = testing_support::spare_user(2).gid;
    struct row {
        const char* name;
        user_ids list_owner, tree_owner;
    };
    for (const row& c :
         {row{"root's tree", {0, 0, {}}, {0, 0, {}}}, row{"the list owner's tree", sysop, sysop}}) {
        SCOPED_TRACE(c.name);
        write_file(at(list), vorunda_files::list());
        ASSERT_EQ(::chown(at(list).c_str(), c.list_owner.uid, group), 0);
        ASSERT_EQ(::chmod(at(list).c_str(), 0640), 0);
        write_file(at(tree), vorunda_files::old_tree());
        ASSERT_EQ(::chown(at(tree).c_str(), c.tree_owner.uid, group), 0);
        ASSERT_EQ(::chmod(at(tree).c_str(), 0644), 0);

        run_result r = testing_support::run(vorunda_path, {list, tree}, in_dir(dir));
        ASSERT_EQ(r.status, 0) << r.out << r.err;

        struct stat st = look(tree);
        EXPECT_EQ(st.st_uid, c.tree_owner.uid);
        EXPECT_EQ(st.st_gid, group);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << std::oct << st.st_mode;
        EXPECT_TRUE(same_bytes(read_file(at(tree)), expected_tree()));
    }
}

// A tree that another user made first (empty, 0666) does not keep that
// user as its owner, nor their mode: it becomes the run's, with the mode a
// new tree of that list gets.
TEST_F(Planted, ATreeThatAnotherUserMadeFirstBecomesTheRuns) {
    write_file(at(list), vorunda_files::list());
    ASSERT_EQ(::chmod(at(list).c_str(), 0600), 0);
    as_other([&] {
        int fd = ::open(at(tree).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::close(fd) == 0;
    });
    ASSERT_EQ(look(tree).st_uid, other.uid);
    ASSERT_EQ(look(tree).st_mode & 07777, 0666u);
    const mode_t umask = ::umask(022);
    ::umask(umask);

    run_result r = testing_support::run(vorunda_path, {list, tree}, in_dir(dir));
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    struct stat st = look(tree);
    EXPECT_EQ(st.st_uid, 0u) << "the tree is still the other user's";
    EXPECT_EQ(st.st_mode & 07777, (0666 & ~umask) & 0600) << std::oct << st.st_mode;
    EXPECT_TRUE(same_bytes(read_file(at(tree)), expected_tree()));
}

// ---------------------------------------------------------- the lock's name

// A FIFO at the lock's name: the runs say so once and go on without the lock;
// the leftovers of killed runs go with the next run all the same.
TEST_F(Planted, AFifoAtTheLocksNameIsSaidOnceAndLeftoversStillGo) {
    dorvik_files::lay_out(dir, false);
    write_file(at(vorunda_files::list_name), vorunda_files::list());
    as_other([&] { return ::mkfifo(at(lock_file).c_str(), 0666) == 0; });
    ASSERT_TRUE(S_ISFIFO(look(lock_file).st_mode));
    const std::vector<std::string> dorvik_args = dorvik_files::replace_args(false);

    run_result r = run_within(dorvik_path, dorvik_args, in_dir(dir), 20);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, unlocked("dorvik", not_regular));
    EXPECT_TRUE(same_bytes(read_file(at(dorvik_files::list_name)), dorvik_files::marked()));
    r = run_within(vorunda_path, {vorunda_files::list_name, tree}, in_dir(dir), 20);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, unlocked("vorunda", not_regular));

    // Killed as it writes its new list, each run leaves its file; the next
    // run removes it before it leaves its own.
    testing_support::write_file(at(dorvik_files::list_name), dorvik_files::list());
    constexpr int kills = 5;
    for (int k = 0; k < kills; ++k) {
        traced_run killed =
            run_traced(dorvik_path, dorvik_args, in_dir(dir), {}, {"write", 2, SIGKILL});
        EXPECT_EQ(killed.result.status, 128 + SIGKILL);
        EXPECT_EQ(temporary_files().size(), 1u) << "after kill " << k;
    }
    r = run_within(dorvik_path, dorvik_args, in_dir(dir), 20);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(temporary_files(), std::set<std::string>{});
    EXPECT_TRUE(S_ISFIFO(look(lock_file).st_mode));
}

// -------------------------------------------------------- the backup's name

struct backup_link_case {
    const char* name;
    bool to_the_list; // the link leads to the list itself, else to a root-only file
    bool no_backup;   // -B
};

void PrintTo(const backup_link_case& c, std::ostream* os) {
    *os << c.name;
}

class BackupLink : public Planted, public ::testing::WithParamInterface<backup_link_case> {};

// A link at the backup's name is replaced by the backup, never followed;
// with -B nothing is made, and the link stays.
TEST_P(BackupLink, IsReplacedNotFollowedAndLeftAloneWithB) {
    const backup_link_case& c = GetParam();
    dorvik_files::lay_out(dir, false);
    const std::string secret = top.file("secret");
    write_file(secret, "root-only secret\n");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const std::string target = c.to_the_list ? dorvik_files::list_name : secret;
    as_other([&] { return ::symlink(target.c_str(), at(dorvik_files::backup_name).c_str()) == 0; });
    struct stat planted = look(dorvik_files::backup_name);
    ASSERT_TRUE(S_ISLNK(planted.st_mode));
    ASSERT_EQ(planted.st_uid, other.uid);

    run_result r =
        testing_support::run(dorvik_path, dorvik_files::replace_args(c.no_backup), in_dir(dir));

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(same_bytes(read_file(at(dorvik_files::list_name)), dorvik_files::marked()));
    EXPECT_EQ(read_file(secret), "root-only secret\n");
    struct stat now = look(dorvik_files::backup_name);
    if (c.no_backup) {
        EXPECT_TRUE(S_ISLNK(now.st_mode));
        EXPECT_EQ(now.st_ino, planted.st_ino);
    } else {
        EXPECT_TRUE(S_ISREG(now.st_mode));
        EXPECT_TRUE(same_bytes(read_file(at(dorvik_files::backup_name)), dorvik_files::list()));
    }
    EXPECT_EQ(temporary_files(), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Plants, BackupLink,
                         ::testing::Values(backup_link_case{"to_the_list", true, false},
                                           backup_link_case{"to_the_list_B", true, true},
                                           backup_link_case{"to_a_root_file", false, false},
                                           backup_link_case{"to_a_root_file_B", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
