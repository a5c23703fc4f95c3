// vorunda's list is opened with the care its tree gets: in a directory that
// another user may write (1777), what that user planted at the list's name
// (a FIFO, a device, a link to a file only root may read) is refused without
// a hang and without a byte of anything reaching a tree; the run's own FIFO
// is waited for, as any program would. A tree file that a stranger made
// first does not receive the list's text in a file that stays theirs: it
// becomes the run's user's, with no more permission bits than the list. Root
// runs the tool; the other user is a spare id whose files root makes.
#include "fault_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace faults;
using testing_support::exists;
using testing_support::read_file;
using testing_support::temp_dir;
using testing_support::user_ids;
using testing_support::write_file;

const std::string list_name = vorunda_files::list_name;
const std::string tree_name = vorunda_files::tree_name;

class SharedBoard : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing_support::running_as_root())
            GTEST_SKIP() << "making another user's files needs root";
        ASSERT_EQ(::chmod(d.path().c_str(), 01777), 0);
    }

    // Gives `path` (not following a link) to the stranger, and checks it.
    void give_to_stranger(const std::string& path) const {
        ASSERT_EQ(::lchown(path.c_str(), stranger.uid, stranger.gid), 0) << path;
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        ASSERT_EQ(st.st_uid, stranger.uid);
    }

    testing_support::run_result vorunda(const std::vector<std::string>& args) const {
        return testing_support::run(vorunda_path, args, in_dir(d.path()));
    }

    temp_dir d;
    const user_ids stranger = testing_support::spare_user(0);
};

// What the stranger plants at the list's name, and why the run refuses it.
struct plant_case {
    const char* name;
    void (*plant)(const std::string& at, const std::string& secret);
    std::string reason;
};

void PrintTo(const plant_case& c, std::ostream* os) {
    *os << c.name;
}

class PlantedAtTheList : public SharedBoard, public ::testing::WithParamInterface<plant_case> {};

TEST_P(PlantedAtTheList, IsRefusedWithoutAHang) {
    const plant_case& c = GetParam();
    // A file only root may read, which a tree must never show.
    std::filesystem::create_directory(d.file("root"));
    ASSERT_EQ(::chmod(d.file("root").c_str(), 0700), 0);
    const std::string secret = d.file("root/secret.lst");
    write_file(secret, "  100 12:00 00000 root-only secret 7f3e\r\n");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    c.plant(d.file(list_name), secret);
    give_to_stranger(d.file(list_name));
    write_file(d.file(tree_name), vorunda_files::old_tree());

    // A run that waited for the FIFO would hang: the test would time out.
    testing_support::run_result r = vorunda({list_name, tree_name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, vorunda_says("Not find " + list_name));
    EXPECT_EQ(r.err, found("vorunda", list_name, c.reason));
    EXPECT_TRUE(same_bytes(read_file(d.file(tree_name)), vorunda_files::old_tree()));
    EXPECT_EQ(files_in(d.path()), (std::set<std::string>{list_name, tree_name, "root"}));

    // Nor is it the list of a tree that is the list itself.
    r = vorunda({list_name, list_name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, vorunda_says("Not find " + list_name));
}

void plant_fifo(const std::string& at, const std::string&) {
    ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
}

void plant_device(const std::string& at, const std::string&) {
    // The device of /dev/null, made by the stranger's hand.
    ASSERT_EQ(::mknod(at.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
}

void plant_link(const std::string& at, const std::string& secret) {
    ASSERT_EQ(::symlink(secret.c_str(), at.c_str()), 0);
}

void plant_directory(const std::string& at, const std::string&) {
    ASSERT_EQ(::mkdir(at.c_str(), 0777), 0);
}

const plant_case plant_cases[] = {
    {"fifo", plant_fifo, "a FIFO of another user, not used"},
    {"device", plant_device, "a device of another user, not used"},
    {"link_to_a_root_only_file", plant_link, not_followed},
    {"directory", plant_directory, "Is a directory"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlantedAtTheList, ::testing::ValuesIn(plant_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The run's own FIFO is the list: the run waits for its writer and reads
// what it writes, as cat would.
TEST_F(SharedBoard, OwnFifoAsTheListIsWaitedFor) {
    const std::string fifo = d.file(list_name);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    testing_support::started_run run =
        testing_support::start(vorunda_path, {list_name, tree_name}, in_dir(d.path()));
    // The writer opens its end once the run has opened the other; the run
    // cannot have read anything before.
    int fd = -1;
    for (int tries = 0; tries < 1000 && fd < 0; ++tries) {
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(fd, 0) << "the run never opened the FIFO";
    const std::string list = "  100 12:00 00000 a\r\n  101 12:00 00100 b\r\n";
    ASSERT_EQ(::write(fd, list.data(), list.size()), static_cast<ssize_t>(list.size()));
    ASSERT_EQ(::close(fd), 0);
    testing_support::run_result r = testing_support::finish(run);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, vorunda_says());
    EXPECT_EQ(read_file(d.file(tree_name)), " \x84\xB0"
                                            "100 12:00 00000 a\r\n \x84\xAB\x84\xAF"
                                            "101 12:00 00100 b\r\n");
}

// Root's devices are used: /dev/null is an empty list, and gives an empty
// tree.
TEST_F(SharedBoard, RootsDeviceAsTheListIsUsed) {
    testing_support::run_result r = vorunda({"/dev/null", tree_name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(d.file(tree_name)), "");
}

struct stat stat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// A stranger makes the tree first, empty and open to all, and waits for a
// 0600 list's text to be written into it: the tree becomes root's, with the
// list's bits.
TEST_F(SharedBoard, AStrangersTreeBecomesTheRunsWithTheListsBits) {
    write_file(d.file(list_name), vorunda_files::list());
    ASSERT_EQ(::chmod(d.file(list_name).c_str(), 0600), 0);
    write_file(d.file(tree_name), "");
    ASSERT_EQ(::chmod(d.file(tree_name).c_str(), 0666), 0);
    give_to_stranger(d.file(tree_name));
    struct stat before = stat_of(d.file(tree_name));

    testing_support::run_result r = vorunda({list_name, tree_name});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    struct stat after = stat_of(d.file(tree_name));
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_gid, 0u);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_NE(after.st_ino, before.st_ino);
    std::optional<std::string> tree = read_file(d.file(tree_name));
    ASSERT_TRUE(tree.has_value());
    EXPECT_FALSE(tree->empty());
}

// A tree that belongs to the list's owner (a sysop who publishes the tree of
// a list that only the group may read) keeps its owner and its bits when
// root replaces it.
TEST_F(SharedBoard, TheListOwnersTreeKeepsItsOwnerAndBits) {
    write_file(d.file(list_name), vorunda_files::list());
    ASSERT_EQ(::chmod(d.file(list_name).c_str(), 0640), 0);
    give_to_stranger(d.file(list_name));
    write_file(d.file(tree_name), vorunda_files::old_tree());
    ASSERT_EQ(::chmod(d.file(tree_name).c_str(), 0644), 0);
    give_to_stranger(d.file(tree_name));

    testing_support::run_result r = vorunda({list_name, tree_name});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    struct stat after = stat_of(d.file(tree_name));
    EXPECT_EQ(after.st_uid, stranger.uid);
    EXPECT_EQ(after.st_gid, stranger.gid);
    EXPECT_EQ(after.st_mode & 07777, 0644u);
    EXPECT_NE(read_file(d.file(tree_name)), vorunda_files::old_tree());
}

// A tree that is its own list, raced: the user who owns the board's
// directory swaps a link to a root-only file in at the list's name, and a
// second name of a list back, as fast as it can, while root runs
// `vorunda L L` there. The list is read through the descriptor that the
// tree's replacement checked, so no run may put the root-only text into a
// file of the directory.
TEST(VorundaSwapLoop, NoRootRunPutsAFileItMayNotReachIntoATree) {
    if (!testing_support::running_as_root())
        GTEST_SKIP() << "a root run and another user need root";
    constexpr int tries = 500;
    temp_dir d;
    ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
    std::filesystem::create_directory(d.file("root"));
    ASSERT_EQ(::chmod(d.file("root").c_str(), 0700), 0);
    const std::string secret = d.file("root/secret.lst");
    const std::string telltale = "secret 7f3e";
    // Long enough that reading it and building its tree leaves the swapping
    // user time to put a list back at the name before the tree is written.
    std::string secret_list;
    for (int n = 1; n <= 2000; ++n)
        secret_list += "  " + std::to_string(n) + " 12:00 00000 root-only " + telltale + "\r\n";
    write_file(secret, secret_list);
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const user_ids attacker = testing_support::unprivileged();
    const std::string bbs = d.file("bbs");
    std::filesystem::create_directory(bbs);
    write_file(bbs + "/" + list_name, vorunda_files::list());
    write_file(bbs + "/keep", vorunda_files::list());
    testing_support::give_to(bbs, attacker);

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!testing_support::become(attacker) || ::chdir(bbs.c_str()) != 0)
            ::_exit(1);
        // Each name is made anew before it is swapped in; one that is still
        // there from the last round is swapped in as it is. A name that can
        // be made neither way ends the attack, which the test then sees.
        for (;;) {
            if (::symlink(secret.c_str(), "e") != 0 && errno != EEXIST)
                ::_exit(2);
            (void)::rename("e", list_name.c_str());
            if (::link("keep", "k") != 0 && errno != EEXIST)
                ::_exit(2);
            (void)::rename("k", list_name.c_str());
        }
    }

    // Whether a regular file of the board's directory holds the root-only
    // text; looked at with no link followed.
    auto leaked = [&] {
        for (const auto& e : std::filesystem::directory_iterator(bbs)) {
            int fd = ::open(e.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                continue;
            struct stat st {};
            std::string bytes;
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
                char buf[4096];
                for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
                    bytes.append(buf, static_cast<std::size_t>(n));
            }
            ::close(fd);
            if (bytes.find(telltale) != std::string::npos)
                return true;
        }
        return false;
    };
    int completed = 0, refused = 0, leaks = 0;
    for (int i = 0; i < tries; ++i) {
        testing_support::run_result r =
            testing_support::run(vorunda_path, {list_name, list_name}, in_dir(bbs));
        completed += r.status == 0 ? 1 : 0;
        refused += r.status == 1 ? 1 : 0;
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << " " << r.out << r.err;
        bool leak = leaked();
        leaks += leak ? 1 : 0;
        EXPECT_FALSE(leak) << "try " << i;
    }
    ::kill(pid, SIGKILL);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    EXPECT_TRUE(WIFSIGNALED(wstatus)) << "the swapping user could not start";
    EXPECT_GT(completed, 0) << "no run got through";
    EXPECT_GT(refused, 0) << "no swap came in time";
    std::cout << "[ figures  ] " << tries
              << " root runs of vorunda L L against a swapping user: " << completed << " complete, "
              << refused << " refused, " << leaks << " leaks\n";
}

} // namespace
