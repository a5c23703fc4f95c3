// The lock that runs take turns by: a run that waits for another says so
// after a second and gives up after a minute with nothing touched (the
// minute made short by the fault injector's clock), and a caller that holds
// a lock on the directory or on the list around a run does not make the run
// wait for it.
#include "fault_support.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace faults;
using testing_support::read_file;
using testing_support::temp_dir;
using testing_support::write_file;

// The clock of a run that is to wait a minute: sixty seconds go by in a
// fifth of one.
constexpr int fast_clock = 300;

struct tool_case {
    const char* name;
    bool dorvik;
};

void PrintTo(const tool_case& c, std::ostream* os) {
    *os << c.name;
}

// The files of a run of either tool, laid out in a directory.
struct run_files {
    const std::string& program;
    std::vector<std::string> args;
    std::string replaced; // the name of the file that the run replaces
    std::string old_text;

    static run_files lay_out(const temp_dir& d, bool dorvik) {
        if (dorvik) {
            dorvik_files::lay_out(d.path(), false);
            return {dorvik_path,
                    {"-O", dorvik_files::log_name, dorvik_files::list_name},
                    dorvik_files::list_name,
                    dorvik_files::list()};
        }
        write_file(d.file(vorunda_files::list_name), vorunda_files::list());
        write_file(d.file(vorunda_files::tree_name), vorunda_files::old_tree());
        return {vorunda_path,
                {vorunda_files::list_name, vorunda_files::tree_name},
                vorunda_files::tree_name,
                vorunda_files::old_tree()};
    }
};

std::map<std::string, std::optional<std::string>> contents(const temp_dir& d) {
    std::map<std::string, std::optional<std::string>> files;
    for (const std::string& name : files_in(d.path()))
        files[name] = read_file(d.file(name));
    return files;
}

std::string waiting(bool dorvik, const std::string& name) {
    return std::string(dorvik ? "dorvik" : "vorunda") + ": waiting for another run on " + name +
           "\r\n";
}

// Waits for a started run, but for at most half a minute: a run that waits
// for itself is killed then, and the test fails instead of hanging.
traced_run finish_soon(started_trace& t) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        siginfo_t info{};
        // Looked at without reaping it: finish_traced does that.
        int r = ::waitid(P_PID, static_cast<id_t>(t.run.pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (r != 0 || info.si_pid != 0)
            break;
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "the run did not end within half a minute";
            ::kill(t.run.pid, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return finish_traced(t);
}

class Wait : public ::testing::TestWithParam<tool_case> {};

TEST_P(Wait, IsToldAfterASecondAndGivenUpAfterAMinuteWithNothingTouched) {
    const bool dorvik = GetParam().dorvik;
    temp_dir d;
    run_files f = run_files::lay_out(d, dorvik);
    held_lock lock(d.path());
    auto before = contents(d);

    injection fast;
    fast.clock_factor = fast_clock;
    traced_run r = run_traced(f.program, f.args, in_dir(d.path()), fast);

    const std::string why = found(dorvik ? "dorvik" : "vorunda", f.replaced, lock_held_too_long);
    if (dorvik) {
        EXPECT_EQ(r.result.status, 255);
        EXPECT_EQ(r.result.err, waiting(true, f.replaced) + cant("lock", f.replaced) + why);
    } else {
        EXPECT_EQ(r.result.status, 1);
        EXPECT_EQ(r.result.out, vorunda_says("file open error!"));
        EXPECT_EQ(r.result.err, waiting(false, f.replaced) + why);
    }
    EXPECT_EQ(contents(d), before);
}

TEST_P(Wait, ThatEndsInTimeIsToldAndTheRunGoesOn) {
    const bool dorvik = GetParam().dorvik;
    temp_dir d;
    run_files f = run_files::lay_out(d, dorvik);
    held_lock lock(d.path());
    temp_dir scratch;
    testing_support::run_options options = in_dir(d.path());
    options.stderr_path = scratch.file("stderr");

    // Held until the run has said that it waits: a few seconds of its clock.
    injection fast;
    fast.clock_factor = 10;
    started_trace t = start_traced(f.program, f.args, options, fast);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_file(options.stderr_path).value_or("").empty()) {
        ASSERT_EQ(::waitpid(t.run.pid, nullptr, WNOHANG), 0) << "the run has ended";
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the run never says it waits";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    lock.release();
    traced_run r = finish_traced(t);

    EXPECT_EQ(r.result.status, 0);
    EXPECT_EQ(read_file(options.stderr_path), waiting(dorvik, f.replaced));
    EXPECT_FALSE(read_file(d.file(f.replaced)) == f.old_text);
}

INSTANTIATE_TEST_SUITE_P(Tools, Wait,
                         ::testing::Values(tool_case{"dorvik", true}, tool_case{"vorunda", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The caller holds an flock lock, as `flock . dorvik ...` and `flock LIST
// dorvik ...` (or vorunda) do: on a descriptor that the run inherits, and
// that stays open in the caller too.
struct idiom_case {
    const char* name;
    bool dorvik;
    bool on_the_directory; // else on the file that the run replaces
};

void PrintTo(const idiom_case& c, std::ostream* os) {
    *os << c.name;
}

class CallerHoldsALock : public ::testing::TestWithParam<idiom_case> {};

TEST_P(CallerHoldsALock, TheRunDoesNotWaitForIt) {
    const idiom_case& c = GetParam();
    temp_dir d;
    run_files f = run_files::lay_out(d, c.dorvik);
    std::string locked = c.on_the_directory ? d.path() : d.file(f.replaced);
    int fd = ::open(locked.c_str(), O_RDONLY); // inherited by the run
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    // With the clock fast, a run that waited for the caller would give up
    // at once instead of hanging.
    injection fast;
    fast.clock_factor = fast_clock;
    started_trace t = start_traced(f.program, f.args, in_dir(d.path()), fast);
    traced_run r = finish_soon(t);
    ::close(fd);

    EXPECT_EQ(r.result.status, 0);
    EXPECT_EQ(r.result.err, "");
    EXPECT_FALSE(read_file(d.file(f.replaced)) == f.old_text);
}

INSTANTIATE_TEST_SUITE_P(Idioms, CallerHoldsALock,
                         ::testing::Values(idiom_case{"flock_dir_dorvik", true, true},
                                           idiom_case{"flock_list_dorvik", true, false},
                                           idiom_case{"flock_dir_vorunda", false, true},
                                           idiom_case{"flock_tree_vorunda", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A program that writes the list takes the same lock (here as flock(1) would
// around it): a run waits until it is done, and its line is in the new list.
TEST(ListWriter, ThatHoldsTheLockLosesNoLine) {
    temp_dir d;
    dorvik_files::lay_out(d.path(), false);
    held_lock writer(d.path());
    started_trace t = start_traced(
        dorvik_path, {"-O", dorvik_files::log_name, dorvik_files::list_name}, in_dir(d.path()));
    wait_for_lock_request(t, 1);
    ASSERT_FALSE(HasFatalFailure());
    const std::string added = "0999  96/12/20   10000 FILE0999.LZH   a new upload\r\n";
    int fd = ::open(d.file(dorvik_files::list_name).c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, added.data(), added.size()), static_cast<ssize_t>(added.size()));
    ::close(fd);
    writer.release();
    traced_run r = finish_traced(t);

    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_TRUE(
        same_bytes(read_file(d.file(dorvik_files::list_name)), dorvik_files::marked() + added));
}

// A program that adds a line to the list without the lock, after the run
// has read the list to its end: the run does not put a new list without
// that line in its place, and says so; the list keeps the line.
TEST(ListWriter, ThatTakesNoLockMakesTheRunFailRatherThanLoseTheLine) {
    const std::vector<std::string> args = {"-O", dorvik_files::log_name, dorvik_files::list_name};
    temp_dir clean_dir;
    dorvik_files::lay_out(clean_dir.path(), false);
    traced_run clean = run_traced(dorvik_path, args, in_dir(clean_dir.path()));
    ASSERT_EQ(clean.result.status, 0);
    long last_read = 0;
    for (long n = 1; n <= count_calls(clean.calls, "read"); ++n) {
        if (base_name(nth_call(clean.calls, "read", n).name) == dorvik_files::list_name)
            last_read = n;
    }
    ASSERT_GT(last_read, 0);

    temp_dir d;
    dorvik_files::lay_out(d.path(), false);
    const std::string added = "0999  96/12/20   10000 FILE0999.LZH   a new upload\r\n";
    injection writer;
    writer.append = {"read", last_read, dorvik_files::list_name, added};
    traced_run r = run_traced(dorvik_path, args, in_dir(d.path()), writer);

    EXPECT_EQ(r.result.status, 255);
    EXPECT_EQ(r.result.err, cant("write", dorvik_files::list_name) +
                                "dorvik: " + dorvik_files::list_name +
                                ": written to by another program while the run read it\r\n");
    EXPECT_TRUE(
        same_bytes(read_file(d.file(dorvik_files::list_name)), dorvik_files::list() + added));
    // The backup would have been made only after that look.
    EXPECT_EQ(files_in(d.path()),
              (std::set<std::string>{lock_file, dorvik_files::log_name, dorvik_files::list_name}));
}

} // namespace
