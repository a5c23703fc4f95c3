// Runs that cannot count on their lock. In a directory that others may write,
// the lock file can be swapped or removed at any moment, so that runs that
// each believe they hold the lock overlap; they must still never take or
// tear each other's files. Rounds of concurrent root runs of dorvik -O, some
// of them killed, while readers read the list in a loop: every look at the
// list and at its backup finds a whole text, and once the attack is over the
// next complete run leaves no temporary file.
#include "fault_support.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace faults;
using testing_support::read_file;
using testing_support::run_result;
using testing_support::temp_dir;
using testing_support::user_ids;
using clock_type = std::chrono::steady_clock;

// The loop counts: seconds of runs, not minutes.
constexpr int rounds = 8;
constexpr int runs_per_round = 8;
constexpr int kills_per_round = 2;
constexpr int readers = 2;

// What the runs of a race came to.
struct race_counts {
    int runs = 0, complete = 0, refused = 0, killed = 0, unlocked = 0;
    long looks = 0, torn_looks = 0;
    int torn_lists = 0, torn_backups = 0;
};

// Whether `err`, of a run that ended with `status`, says only what a run
// whose lock another program spoils may say: that it goes on without the
// lock, and (status 255) that the list was changed under it by another run.
bool expected_words(int status, const std::string& err) {
    std::string rest = err;
    const std::string warned = unlocked("dorvik", lock_swapped);
    if (rest.starts_with(warned))
        rest.erase(0, warned.size());
    if (status == 0)
        return rest.empty();
    return status == 255 && rest == cant("make", dorvik_files::backup_name) +
                                        found("dorvik", dorvik_files::list_name, changed_meanwhile);
}

// The temporary files of runs on the list in `dir`.
std::set<std::string> leftovers(const std::string& dir) {
    std::set<std::string> names = files_in(dir);
    std::erase_if(names, [](const std::string& f) {
        return !f.starts_with("." + dorvik_files::list_name + ".");
    });
    return names;
}

// Rounds of concurrent root runs of dorvik -O in `dir`, while another
// program spoils the lock, as `attack` (already running) does.
race_counts race(const std::string& dir) {
    race_counts n;
    const std::string list = dir + "/" + dorvik_files::list_name;
    const std::string backup = dir + "/" + dorvik_files::backup_name;
    const std::string old_text = dorvik_files::list(), new_text = dorvik_files::marked();
    const std::vector<std::string> args = dorvik_files::replace_args(false);

    // How long a run takes here, so that the kills fall into runs.
    auto begin = clock_type::now();
    EXPECT_EQ(testing_support::run(dorvik_path, args, in_dir(dir)).status, 0);
    auto one_run = clock_type::now() - begin;
    std::mt19937 random(20240101);

    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        testing_support::write_file(list, old_text);
        std::atomic<bool> done{false};
        std::atomic<long> looks{0}, torn{0};
        std::vector<std::thread> reading;
        for (int k = 0; k < readers; ++k) {
            reading.emplace_back([&] {
                while (!done.load()) {
                    std::optional<std::string> text = read_file(list);
                    ++looks;
                    torn += text == old_text || text == new_text ? 0 : 1;
                }
            });
        }
        std::vector<testing_support::started_run> started;
        for (int k = 0; k < runs_per_round; ++k)
            started.push_back(testing_support::start(dorvik_path, args, in_dir(dir)));
        // A few of them are killed on the way.
        for (int k = 0; k < kills_per_round; ++k) {
            std::uniform_int_distribution<long long> at(0, 2 * one_run.count());
            std::this_thread::sleep_for(clock_type::duration(at(random)));
            std::uniform_int_distribution<std::size_t> which(0, started.size() - 1);
            ::kill(started[which(random)].pid, SIGKILL);
        }
        for (testing_support::started_run& s : started) {
            run_result r = testing_support::finish(s);
            ++n.runs;
            n.complete += r.status == 0 ? 1 : 0;
            n.refused += r.status == 255 ? 1 : 0;
            n.killed += r.status == 128 + SIGKILL ? 1 : 0;
            n.unlocked += r.err.find(lock_swapped) != std::string::npos ? 1 : 0;
            if (r.status != 128 + SIGKILL) {
                EXPECT_TRUE(expected_words(r.status, r.err)) << r.status << " " << r.err;
            }
        }
        done = true;
        for (std::thread& t : reading)
            t.join();
        n.looks += looks;
        n.torn_looks += torn;
        std::optional<std::string> now = read_file(list);
        n.torn_lists += now == old_text || now == new_text ? 0 : 1;
        std::optional<std::string> kept = read_file(backup);
        n.torn_backups += !kept || kept == old_text || kept == new_text ? 0 : 1;
    }
    EXPECT_EQ(n.torn_looks, 0) << "a reader found the list torn";
    EXPECT_EQ(n.torn_lists, 0) << "a round ended with the list torn";
    EXPECT_EQ(n.torn_backups, 0) << "a round ended with the backup torn";
    return n;
}

void print(const char* what, const race_counts& n) {
    std::cout << "[ figures  ] " << what << ": " << n.runs << " runs in " << rounds << " rounds of "
              << runs_per_round << " (" << kills_per_round << " kills a round): " << n.complete
              << " complete, " << n.refused << " refused as changed, " << n.killed << " killed, "
              << n.unlocked << " unlocked; " << n.looks << " looks at the list by " << readers
              << " readers, " << n.torn_looks << " torn; " << n.torn_lists << " lists and "
              << n.torn_backups << " backups torn at a round's end\n";
}

// A process of another user, running `loop` until it is killed.
class attacker {
  public:
    attacker(const user_ids& user, const std::string& dir, void (*loop)(const std::string&)) {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (!testing_support::become(user))
                ::_exit(1);
            loop(dir);
            ::_exit(0);
        }
    }
    ~attacker() { stop(); }
    attacker(const attacker&) = delete;
    attacker& operator=(const attacker&) = delete;
    // Ends the loop; false when it had ended by itself (it could not start).
    bool stop() {
        if (pid_ <= 0)
            return true;
        ::kill(pid_, SIGKILL);
        int wstatus = 0;
        ::waitpid(pid_, &wstatus, 0);
        pid_ = -1;
        return WIFSIGNALED(wstatus);
    }
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

// Keeps renaming new files over the lock file.
void swap_the_lock(const std::string& dir) {
    const std::string lock = dir + "/" + lock_file, next = dir + "/next-lock";
    for (;;) {
        int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
            ::close(fd);
        (void)::rename(next.c_str(), lock.c_str());
    }
}

// Keeps removing the lock file, as a job that cleans the directory might.
void remove_the_lock(const std::string& dir) {
    const std::string lock = dir + "/" + lock_file;
    for (;;)
        (void)::unlink(lock.c_str());
}

// Waits until the lock file has been seen under `changes` different inodes,
// or missing that many times: the attack is on.
::testing::AssertionResult attack_seen(const std::string& dir, int changes) {
    auto give_up = clock_type::now() + std::chrono::seconds(10);
    ino_t last = 0;
    for (int seen = 0; seen < changes;) {
        if (clock_type::now() > give_up)
            return ::testing::AssertionFailure() << "the lock file is left alone";
        struct stat st {};
        ino_t now = ::lstat((dir + "/" + lock_file).c_str(), &st) == 0 ? st.st_ino : 0;
        if (now != last)
            ++seen;
        last = now;
    }
    return ::testing::AssertionSuccess();
}

// Makes a lock file and waits until it is gone: the cleaning job is on.
::testing::AssertionResult removal_seen(const std::string& dir) {
    const std::string lock = dir + "/" + lock_file;
    int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0 || ::close(fd) != 0)
        return ::testing::AssertionFailure() << "no lock file can be made";
    auto give_up = clock_type::now() + std::chrono::seconds(10);
    struct stat st {};
    while (::lstat(lock.c_str(), &st) == 0) {
        if (clock_type::now() > give_up)
            return ::testing::AssertionFailure() << "the lock file is left alone";
    }
    return ::testing::AssertionSuccess();
}

// A user who made the lock file first in a directory that everyone may
// write (1777), and keeps renaming new files over it.
TEST(LockRace, ALockSwappedInALoopByAnotherUserTearsNothing) {
    ASSERT_TRUE(testing_support::running_as_root()) << "a root run and another user need root";
    temp_dir top;
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    const std::string dir = top.file("bbs");
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
    dorvik_files::lay_out(dir, false);
    const user_ids other = testing_support::spare_user(0);
    const std::string lock = dir + "/" + lock_file;
    ASSERT_TRUE(testing_support::as_user(other, [&] {
        int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        return fd >= 0 && ::close(fd) == 0;
    }));
    struct stat st {};
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, other.uid) << "the lock file is not the other user's";

    attacker swapper(other, dir, swap_the_lock);
    ASSERT_TRUE(swapper.started());
    ASSERT_TRUE(attack_seen(dir, 20));
    race_counts n = race(dir);
    EXPECT_TRUE(swapper.stop()) << "the swapping user could not start";
    print("lock swapped in a loop", n);

    // Once the attack is over, the next complete run leaves no temporary file.
    run_result r =
        testing_support::run(dorvik_path, dorvik_files::replace_args(false), in_dir(dir));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(leftovers(dir), std::set<std::string>{});
    EXPECT_GT(n.complete, 0);
}

// A job that keeps removing the lock file (as root, in the list's own
// directory).
TEST(LockRace, ALockRemovedInALoopTearsNothing) {
    ASSERT_TRUE(testing_support::running_as_root()) << "the cleaning job runs as root";
    temp_dir d;
    ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
    dorvik_files::lay_out(d.path(), false);

    attacker cleaner({0, 0, {}}, d.path(), remove_the_lock);
    ASSERT_TRUE(cleaner.started());
    ASSERT_TRUE(removal_seen(d.path()));
    race_counts n = race(d.path());
    EXPECT_TRUE(cleaner.stop()) << "the cleaning job could not start";
    print("lock removed in a loop", n);

    run_result r =
        testing_support::run(dorvik_path, dorvik_files::replace_args(false), in_dir(d.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(leftovers(d.path()), std::set<std::string>{});
    EXPECT_GT(n.complete, 0);
}

} // namespace
