// The log and the list are opened with the care given to outputs: a FIFO
// that another user planted at either name is refused at once (no run hangs
// on it, and nothing is read or written), while the run's own FIFO is read
// as cat reads it; a symbolic link that another user planted at either name,
// leading to a file of a third user, is not followed, so that the marks
// never tell which names a secret file holds. These run as root, who makes
// the other users' files with ids the test takes for them itself.
#include "fault_support.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace faults;
using testing_support::read_file;
using testing_support::temp_dir;
using testing_support::user_ids;
using testing_support::write_file;

const std::string log_name = "up.log";
const std::string list_name = "LIB#.TXT";
const std::string backup = "LIB#.bak";
// The secret names files that the list names too: a run that read it as the
// log would mark them.
const std::string secret_text = "SECRET.LZH\r\nHIDDEN.TXT\r\n";
const std::string list = "0001  96/11/02   48211 SECRET.LZH\r\n"
                         "0002  96/11/02   48211 HIDDEN.TXT\r\n"
                         "0003  96/11/02   48211 GAME01.LZH\r\n";
const std::string log = "96/12/18 DL GAME01.LZH\r\n";
const std::string marked_by_log = "0001  96/11/02   48211 SECRET.LZH\r\n"
                                  "0002  96/11/02   48211 HIDDEN.TXT\r\n"
                                  "0003\xDA 96/11/02   48211 GAME01.LZH\r\n";

// Runs dorvik in `dir` and gives its result; a run that has not ended after
// ten seconds is killed, and counts as one that hung.
testing_support::run_result run_in(const std::string& dir, const std::vector<std::string>& args,
                                   bool& hung) {
    testing_support::started_run run = testing_support::start(dorvik_path, args, in_dir(dir));
    hung = true;
    for (int i = 0; i < 1000; ++i) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == run.pid) {
            hung = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (hung)
        ::kill(run.pid, SIGKILL);
    return testing_support::finish(run);
}

// A directory that every user may write, as the runs' own directory.
struct shared_dir {
    temp_dir d;
    shared_dir() { EXPECT_EQ(::chmod(d.path().c_str(), 01777), 0); }
    std::string file(const std::string& name) const { return d.file(name); }
};

struct planted_case {
    const char* name;
    std::string planted;           // the name the other user planted something at
    std::vector<std::string> args; // names relative to the directory
    int status;
    std::string err;
};

void PrintTo(const planted_case& c, std::ostream* os) {
    *os << c.name;
}

class StrangersFifo : public ::testing::TestWithParam<planted_case> {};

TEST_P(StrangersFifo, IsRefusedAtOnceAndNothingIsReadOrWritten) {
    ASSERT_TRUE(testing_support::running_as_root());
    const planted_case& c = GetParam();
    shared_dir d;
    write_file(d.file(log_name), log);
    write_file(d.file(list_name), list);
    const user_ids stranger = testing_support::spare_user(0);
    ASSERT_EQ(::unlink(d.file(c.planted).c_str()), 0);
    ASSERT_EQ(::mkfifo(d.file(c.planted).c_str(), 0666), 0);
    ASSERT_EQ(::lchown(d.file(c.planted).c_str(), stranger.uid, stranger.gid), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(d.file(c.planted).c_str(), &st), 0);
    ASSERT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(st.st_uid, stranger.uid);

    bool hung = false;
    auto r = run_in(d.d.path(), c.args, hung);
    EXPECT_FALSE(hung);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // Nothing came out of the FIFO or went into it: it is still empty and
    // open to no one; the other files are as they were.
    int fd = ::open(d.file(c.planted).c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    char byte = 0;
    EXPECT_EQ(::read(fd, &byte, 1), 0);
    ::close(fd);
    if (c.planted != list_name) {
        EXPECT_EQ(read_file(d.file(list_name)), list);
    }
    EXPECT_FALSE(testing_support::exists(d.file(backup)));
}

const std::string fifo_of_another = "a FIFO of another user, not used";

INSTANTIATE_TEST_SUITE_P(
    Inputs, StrangersFifo,
    ::testing::Values(
        planted_case{"log",
                     log_name,
                     {log_name, list_name},
                     1,
                     not_found(log_name) + found("dorvik", log_name, fifo_of_another)},
        planted_case{"log_with_O",
                     log_name,
                     {"-O", log_name, list_name},
                     1,
                     not_found(log_name) + found("dorvik", log_name, fifo_of_another)},
        planted_case{
            "log_with_a_and_U",
            log_name,
            {"-a", "-U", log_name, list_name},
            1,
            "up.log \xE3\x81\x8C\xE8\xA6\x8B\xE3\x81\xA4\xE3\x81\x8B\xE3\x82\x8A\xE3\x81\xBE"
            "\xE3\x81\x9B\xE3\x82\x93\r\n" +
                found("dorvik", log_name, fifo_of_another)},
        planted_case{"list",
                     list_name,
                     {log_name, list_name},
                     1,
                     not_found(list_name) + found("dorvik", list_name, fifo_of_another)},
        planted_case{"list_with_O",
                     list_name,
                     {"-O", log_name, list_name},
                     255,
                     cant("make", backup) + found("dorvik", list_name, not_regular)}),
    [](const auto& info) { return std::string(info.param.name); });

// The run's own FIFO is waited for, as cat would wait, and read.
TEST(OwnFifo, IsReadAsCatReadsIt) {
    shared_dir d;
    write_file(d.file(list_name), list);
    ASSERT_EQ(::mkfifo(d.file(log_name).c_str(), 0600), 0);
    testing_support::started_run run =
        testing_support::start(dorvik_path, {log_name, list_name}, in_dir(d.d.path()));
    ::sighandler_t old = ::signal(SIGPIPE, SIG_IGN);
    int fd = ::open(d.file(log_name).c_str(), O_WRONLY); // waits for the run to open it
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, log.data(), log.size()), static_cast<ssize_t>(log.size()));
    ::close(fd);
    testing_support::run_result r = testing_support::finish(run);
    ::signal(SIGPIPE, old);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, marked_by_log);
    EXPECT_EQ(r.err, "");
}

// A link at an input's name of a user who is neither the run's (root) nor
// the owner of the file it leads to. The same link of root's own is followed:
// the refusal is the owner's, not the link's.
class StrangersLink : public ::testing::TestWithParam<planted_case> {};

TEST_P(StrangersLink, IsNotFollowedSoNoSecretShows) {
    ASSERT_TRUE(testing_support::running_as_root());
    const planted_case& c = GetParam();
    shared_dir d;
    const user_ids stranger = testing_support::spare_user(0);
    const user_ids third = testing_support::spare_user(1);
    // The third user's secret, which only its owner (and root) may read.
    std::string secret = d.file("secret");
    ASSERT_TRUE(std::filesystem::create_directory(secret));
    ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
    write_file(secret + "/names", c.planted == log_name ? secret_text : list);
    ASSERT_EQ(::chmod((secret + "/names").c_str(), 0600), 0);
    ASSERT_EQ(::chown(secret.c_str(), third.uid, third.gid), 0);
    ASSERT_EQ(::chown((secret + "/names").c_str(), third.uid, third.gid), 0);
    write_file(d.file(log_name), log);
    write_file(d.file(list_name), list);
    const std::string to = c.planted == "-U" ? "/dev/zero" : secret + "/names";
    const std::string at = c.planted == "-U" ? log_name : c.planted;

    for (bool planted_by_root : {false, true}) {
        SCOPED_TRACE(planted_by_root ? "root's own link" : "the stranger's link");
        ASSERT_EQ(::unlink(d.file(at).c_str()), 0);
        ASSERT_EQ(::symlink(to.c_str(), d.file(at).c_str()), 0);
        const user_ids owner = planted_by_root ? user_ids{0, 0, {}} : stranger;
        ASSERT_EQ(::lchown(d.file(at).c_str(), owner.uid, owner.gid), 0);
        struct stat st {};
        ASSERT_EQ(::lstat(d.file(at).c_str(), &st), 0);
        ASSERT_TRUE(S_ISLNK(st.st_mode));
        ASSERT_EQ(st.st_uid, owner.uid);

        bool hung = false;
        auto r = run_in(d.d.path(), c.args, hung);
        EXPECT_FALSE(hung);
        if (planted_by_root) {
            // Followed: the secret's names mark the list (a plain log), or the
            // secret is the list.
            EXPECT_NE(r.status, c.status);
            continue;
        }
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(secret + "/names"), c.planted == log_name ? secret_text : list);
        EXPECT_FALSE(testing_support::exists(d.file(backup)));
        for (const auto& e : std::filesystem::directory_iterator(d.d.path())) {
            if (e.is_regular_file()) {
                EXPECT_EQ(read_file(e.path().string()).value_or("").find('\xDA'), std::string::npos)
                    << e.path() << " holds a mark";
            }
        }
    }
}

const std::string not_followed_line = "a symbolic link of another user, not followed";

INSTANTIATE_TEST_SUITE_P(
    Inputs, StrangersLink,
    ::testing::Values(
        planted_case{"log",
                     log_name,
                     {log_name, list_name},
                     1,
                     not_found(log_name) + found("dorvik", log_name, not_followed_line)},
        planted_case{"log_with_O_and_a",
                     log_name,
                     {"-O", "-a", log_name, list_name},
                     1,
                     not_found(log_name) + found("dorvik", log_name, not_followed_line)},
        planted_case{"list",
                     list_name,
                     {log_name, list_name},
                     1,
                     not_found(list_name) + found("dorvik", list_name, not_followed_line)},
        planted_case{"list_with_O",
                     list_name,
                     {"-O", log_name, list_name},
                     255,
                     cant("make", backup) + found("dorvik", list_name, not_followed_line)},
        // A log that never ends, under -U, which checks the log past the
        // lines it reads.
        planted_case{
            "log_to_dev_zero_with_U",
            "-U",
            {"-U", log_name, list_name},
            1,
            "up.log \xE3\x81\x8C\xE8\xA6\x8B\xE3\x81\xA4\xE3\x81\x8B\xE3\x82\x8A\xE3\x81\xBE"
            "\xE3\x81\x9B\xE3\x82\x93\r\n" +
                found("dorvik", log_name, not_followed_line)}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
