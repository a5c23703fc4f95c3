// The replaced file under kills and concurrent runs, on large inputs.
//
// SIGKILL at moments spread over whole runs of dorvik -O, -O -B and vorunda,
// and after each call of the step from a whole new list to its rename: after
// each kill the file holds a whole old or new text, and only one run's
// temporary files are left (the new file, and the backup on its way), which
// the next complete run removes. Three runs on
// one list at once, round after round, all end with status 0 while a reader
// finds a whole list at every look. A run waits while another holds the
// lock, and takes the lock anew when the list's link is changed meanwhile.
//
// The moments of the kills are spread over the time a clean run takes on
// this machine, so that they fall into the run on slow and fast machines
// alike; nothing here depends on where exactly they fall.
#include "fault_support.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace faults;
using testing_support::exists;
using testing_support::read_file;
using testing_support::run_result;
using testing_support::temp_dir;
using testing_support::write_file;
using clock_type = std::chrono::steady_clock;

// A list of `lines` lines (a few hundred thousand make a list of megabytes)
// with marks of an earlier run on every other line, or as a run with the log
// below marks it; the log names every third of the list's first 4000 files.
std::string big_list(int lines, bool marked) {
    std::string list;
    list.reserve(static_cast<std::size_t>(lines) * 56);
    for (int i = 0; i < lines; ++i) {
        bool mark = marked ? i < 4000 && i % 3 == 0 : i % 2 == 0;
        char line[96];
        std::snprintf(line, sizeof line, "%04d%c 96/11/%02d %7d FILE%06d.LZH  file number %d\r\n",
                      i % 10000, mark ? '\xDA' : ' ', i % 28 + 1, i * 37, i, i);
        list += line;
    }
    return list;
}

std::string big_log() {
    std::string log;
    for (int i = 0; i < 4000; i += 3) {
        char line[64];
        std::snprintf(line, sizeof line, "96/12/18 20:31 DL  file%06d.lzh  123\r\n", i);
        log += line;
    }
    return log;
}

// A chain of 2048 messages, each answering the one before: 2047 levels deep.
std::string chain_list() {
    std::string list;
    for (int n = 1; n <= 2048; ++n) {
        char line[96];
        std::snprintf(line, sizeof line,
                      "  %d 12/18 20:%02d %05d Re: a long thread, message %d\r\n", n, n % 60, n - 1,
                      n);
        list += line;
    }
    return list;
}

// Whether `f` is a temporary file of a run on `name`: its new version, or
// its backup on its way.
bool is_temp_of(const std::string& f, const std::string& name) {
    return f.starts_with("." + name + ".new-") || f.starts_with("." + name + ".bak-");
}

// The temporary files that a run on `name` makes in `dir`.
std::size_t temp_files(const std::string& dir, const std::string& name) {
    std::size_t n = 0;
    for (const std::string& f : files_in(dir))
        n += is_temp_of(f, name) ? 1 : 0;
    return n;
}

std::set<std::string> without_temp_files(const std::string& dir, const std::string& name) {
    std::set<std::string> names = files_in(dir);
    std::erase_if(names, [&](const std::string& f) { return is_temp_of(f, name); });
    return names;
}

// Whether the temporary files of `name` in `dir` are one run's: the new
// version alone, or with its backup on its way, both with the same letters.
bool one_runs(const std::string& dir, const std::string& name) {
    std::set<std::string> letters;
    std::size_t new_files = 0;
    for (const std::string& f : files_in(dir)) {
        if (is_temp_of(f, name)) {
            letters.insert(f.substr(f.size() - 6));
            new_files += f.starts_with("." + name + ".new-") ? 1 : 0;
        }
    }
    return letters.size() <= 1 && new_files == (letters.empty() ? 0 : 1);
}

// A run that gets SIGKILL `delay` after it was started (unless it has ended).
run_result run_killed(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, clock_type::duration delay) {
    testing_support::started_run started = testing_support::start(program, args, in_dir(dir));
    std::this_thread::sleep_for(delay);
    ::kill(started.pid, SIGKILL);
    return testing_support::finish(started);
}

// How long a clean run takes here, from its start to its end.
clock_type::duration time_of(const std::string& program, const std::vector<std::string>& args,
                             const std::string& dir) {
    auto begin = clock_type::now();
    run_result r = testing_support::run(program, args, in_dir(dir));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return clock_type::now() - begin;
}

// How many kills to spread over a clean run's time: about one and a half
// seconds of runs in all, between 10 and 30 of them.
int kills_for(clock_type::duration run) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(run).count() + 1;
    return static_cast<int>(std::clamp<long long>(1500 / ms, 10, 30));
}

struct kill_case {
    const char* name;
    std::vector<std::string> options; // for dorvik
};

void PrintTo(const kill_case& c, std::ostream* os) {
    *os << c.name;
}

class KilledOverwrite : public ::testing::TestWithParam<kill_case> {};

TEST_P(KilledOverwrite, LeavesAWholeListAndOneRunsLeftoversAtMost) {
    const std::string& list_name = dorvik_files::list_name;
    const std::string& backup_name = dorvik_files::backup_name;
    const std::string old_list = big_list(200000, false);
    const std::string new_list = big_list(200000, true);
    ASSERT_NE(old_list, new_list);
    temp_dir d;
    write_file(d.file("updown.log"), big_log());
    write_file(d.file(list_name), old_list);
    std::vector<std::string> args = GetParam().options;
    args.push_back("updown.log");
    args.push_back(list_name);
    bool keeps_backup = args.size() == 3;

    int with_leftover = 0;
    std::size_t most_left = 0;
    bool list_is_new = true;
    // After a kill: a whole list, a whole backup or none, and one run's
    // temporary files at most. The backup is made under a temporary name
    // too, once the new list is whole, with the new list's letters.
    auto check_after_kill = [&] {
        std::optional<std::string> list = read_file(d.file(list_name));
        ASSERT_TRUE(list == old_list || list == new_list)
            << "the list is cut: " << (list ? list->size() : 0) << " bytes";
        list_is_new = list == new_list;
        std::optional<std::string> backup = read_file(d.file(backup_name));
        EXPECT_TRUE(!backup || backup == old_list) << "the backup is cut";
        std::size_t temps = temp_files(d.path(), list_name);
        EXPECT_LE(temps, keeps_backup ? 2u : 1u);
        EXPECT_TRUE(one_runs(d.path(), list_name));
        with_leftover += temps > 0 ? 1 : 0;
        most_left = std::max(most_left, temps);
        std::set<std::string> others = without_temp_files(d.path(), list_name);
        others.erase(backup_name);
        EXPECT_EQ(others, (std::set<std::string>{lock_file, "updown.log", list_name}));
    };

    clock_type::duration clean = time_of(dorvik_path, args, d.path());
    ASSERT_TRUE(read_file(d.file(list_name)) == new_list);
    int kills = kills_for(clean);
    int mid_run = 0;
    for (int k = 0; k < kills; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k));
        if (list_is_new)
            write_file(d.file(list_name), old_list);
        run_result r = run_killed(dorvik_path, args, d.path(), clean * (2 * k + 1) / (2 * kills));
        mid_run += r.status == 128 + SIGKILL ? 1 : 0;
        check_after_kill();
    }

    // The step from the whole new list to its rename (the backup on its
    // way) is too short for a kill at a moment to find: a kill after each of
    // its calls, each in a directory of its own with no leftover in it (the
    // calls of a run are counted as a clean run makes them), and the next
    // complete run there.
    int step_kills = 0;
    {
        temp_dir probe;
        write_file(probe.file("updown.log"), big_log());
        write_file(probe.file(list_name), old_list);
        traced_run traced = run_traced(dorvik_path, args, in_dir(probe.path()));
        ASSERT_EQ(traced.result.status, 0);
        std::size_t whole = traced.calls.size(), renamed = traced.calls.size();
        for (std::size_t i = 0; i < traced.calls.size(); ++i) {
            const traced_call& c = traced.calls[i];
            if (c.func == "close" && c.access == "w" &&
                base_name(c.name).starts_with("." + list_name + ".new-") &&
                whole == traced.calls.size())
                whole = i;
            if (c.func == "rename" && c.name.ends_with(">" + list_name))
                renamed = i;
        }
        ASSERT_LT(whole, renamed);
        // What the last timed kill left goes with this run.
        EXPECT_EQ(testing_support::run(dorvik_path, args, in_dir(d.path())).status, 0);
        std::map<std::string, long> seen;
        for (std::size_t i = 0; i <= renamed; ++i) {
            const traced_call& c = traced.calls[i];
            long n = ++seen[c.func];
            if (i < whole)
                continue;
            SCOPED_TRACE("killed after " + c.func + " #" + std::to_string(n) + " on " + c.name);
            write_file(d.file(list_name), old_list);
            std::filesystem::remove(d.file(backup_name));
            ASSERT_EQ(temp_files(d.path(), list_name), 0u);
            traced_run killed =
                run_traced(dorvik_path, args, in_dir(d.path()), {}, {c.func, n, SIGKILL});
            EXPECT_EQ(killed.result.status, 128 + SIGKILL);
            ++step_kills;
            check_after_kill();
            run_result next = testing_support::run(dorvik_path, args, in_dir(d.path()));
            EXPECT_EQ(next.status, 0);
            EXPECT_EQ(temp_files(d.path(), list_name), 0u);
        }
    }

    // The next complete run removes what the last kill left.
    run_result r = testing_support::run(dorvik_path, args, in_dir(d.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(d.file(list_name)) == new_list);
    EXPECT_EQ(temp_files(d.path(), list_name), 0u);
    EXPECT_EQ(exists(d.file(backup_name)), keeps_backup);
    EXPECT_EQ(most_left, keeps_backup ? 2u : 1u) << "no kill came while the backup was on its way";
    std::cout << "[ figures  ] dorvik " << GetParam().name << ": " << kills << " kills, " << mid_run
              << " during the run, and " << step_kills << " after each call of the step from the "
              << "whole new list to its rename; " << with_leftover
              << " leaving temporary files (at most " << most_left
              << "), none after the next run\n";
}

INSTANTIATE_TEST_SUITE_P(Options, KilledOverwrite,
                         ::testing::Values(kill_case{"O", {"-O"}}, kill_case{"OB", {"-O", "-B"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KilledTree, LeavesAWholeTreeAndAtMostOneLeftover) {
    temp_dir d;
    write_file(d.file("chain.lst"), chain_list());
    const std::string old_tree = "OLD TREE\r\n";
    write_file(d.file("chain.tree"), old_tree);
    const std::vector<std::string> args = {"chain.lst", "chain.tree"};

    clock_type::duration clean = time_of(vorunda_path, args, d.path());
    const std::string new_tree = read_file(d.file("chain.tree")).value_or("");
    ASSERT_GT(new_tree.size(), 4000000u) << "2047 levels of prefix";
    int kills = kills_for(clean);
    int mid_run = 0, with_leftover = 0;
    for (int k = 0; k < kills; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k));
        write_file(d.file("chain.tree"), old_tree);
        run_result r = run_killed(vorunda_path, args, d.path(), clean * (2 * k + 1) / (2 * kills));
        mid_run += r.status == 128 + SIGKILL ? 1 : 0;

        std::optional<std::string> tree = read_file(d.file("chain.tree"));
        ASSERT_TRUE(tree == old_tree || tree == new_tree)
            << "the tree is cut: " << (tree ? tree->size() : 0) << " bytes";
        EXPECT_TRUE(read_file(d.file("chain.lst")) == chain_list());
        std::size_t temps = temp_files(d.path(), "chain.tree");
        EXPECT_LE(temps, 1u);
        with_leftover += temps > 0 ? 1 : 0;
        EXPECT_EQ(without_temp_files(d.path(), "chain.tree"),
                  (std::set<std::string>{lock_file, "chain.lst", "chain.tree"}));
    }
    run_result r = testing_support::run(vorunda_path, args, in_dir(d.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(d.file("chain.tree")) == new_tree);
    EXPECT_EQ(temp_files(d.path(), "chain.tree"), 0u);
    std::cout << "[ figures  ] vorunda: " << kills << " kills, " << mid_run << " during the run, "
              << with_leftover << " leaving one temporary file, none after the next run\n";
}

// ------------------------------------------------------------ concurrency

struct batch_case {
    const char* name;
    std::vector<std::vector<std::string>> runs; // the options of each run
};

void PrintTo(const batch_case& c, std::ostream* os) {
    *os << c.name;
}

class ConcurrentOverwrite : public ::testing::TestWithParam<batch_case> {};

TEST_P(ConcurrentOverwrite, RunsTakeTurnsAndAllSucceed) {
    const std::string& list_name = dorvik_files::list_name;
    const std::string& backup_name = dorvik_files::backup_name;
    const std::string old_list = big_list(40000, false);
    const std::string new_list = big_list(40000, true);
    temp_dir d;
    write_file(d.file("updown.log"), big_log());
    constexpr int rounds = 6;

    int runs = 0, failed = 0;
    long looks = 0, bad_looks = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        write_file(d.file(list_name), old_list);
        std::filesystem::remove(d.file(backup_name));

        // The reader looks at the list for as long as the runs go on.
        std::atomic<bool> done{false};
        std::thread reader([&] {
            while (!done.load()) {
                std::optional<std::string> list = read_file(d.file(list_name));
                ++looks;
                bad_looks += list == old_list || list == new_list ? 0 : 1;
            }
        });
        std::vector<testing_support::started_run> started;
        for (const std::vector<std::string>& options : GetParam().runs) {
            std::vector<std::string> args = options;
            args.push_back("updown.log");
            args.push_back(list_name);
            started.push_back(testing_support::start(dorvik_path, args, in_dir(d.path())));
        }
        for (testing_support::started_run& s : started) {
            run_result r = testing_support::finish(s);
            ++runs;
            failed += r.status == 0 && r.err.empty() ? 0 : 1;
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
        }
        done = true;
        reader.join();

        EXPECT_TRUE(read_file(d.file(list_name)) == new_list);
        // The backup is the text before the last run: the marked list when
        // that run came after another one, else the old list.
        std::optional<std::string> backup = read_file(d.file(backup_name));
        const auto& all = GetParam().runs;
        bool alike =
            std::all_of(all.begin(), all.end(), [&](const auto& o) { return o == all[0]; });
        if (alike) {
            bool keeps = all[0].size() == 1;
            EXPECT_EQ(backup.has_value(), keeps);
            EXPECT_TRUE(!backup || backup == new_list) << "the backup is not the marked list";
        } else {
            EXPECT_TRUE(!backup || backup == new_list || backup == old_list);
        }
        EXPECT_EQ(temp_files(d.path(), list_name), 0u);
    }
    EXPECT_EQ(bad_looks, 0) << "the reader found a list cut short or missing";
    std::cout << "[ figures  ] " << GetParam().name << ": " << runs << " runs in " << rounds
              << " rounds of " << GetParam().runs.size() << ", " << failed
              << " with a status other than 0; " << looks << " looks at the list, " << bad_looks
              << " not whole\n";
}

INSTANTIATE_TEST_SUITE_P(Batches, ConcurrentOverwrite,
                         ::testing::Values(batch_case{"three_O", {{"-O"}, {"-O"}, {"-O"}}},
                                           batch_case{"three_OB",
                                                      {{"-O", "-B"}, {"-O", "-B"}, {"-O", "-B"}}},
                                           batch_case{"mixed", {{"-O"}, {"-O", "-B"}, {"-O"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------- lock

struct lock_case {
    const char* name;
    bool dorvik;
};

void PrintTo(const lock_case& c, std::ostream* os) {
    *os << c.name;
}

class Lock : public ::testing::TestWithParam<lock_case> {};

TEST_P(Lock, ARunWaitsWhileAnotherHoldsTheLock) {
    temp_dir d;
    std::string file, old_text;
    std::vector<std::string> args;
    if (GetParam().dorvik) {
        dorvik_files::lay_out(d.path(), false);
        file = dorvik_files::list_name;
        old_text = dorvik_files::list();
        args = {"-O", dorvik_files::log_name, file};
    } else {
        write_file(d.file(vorunda_files::list_name), vorunda_files::list());
        file = vorunda_files::tree_name;
        old_text = vorunda_files::old_tree();
        write_file(d.file(file), old_text);
        args = {vorunda_files::list_name, file};
    }
    held_lock lock(d.path());
    std::set<std::string> before = files_in(d.path());
    started_trace t =
        start_traced(GetParam().dorvik ? dorvik_path : vorunda_path, args, in_dir(d.path()));
    wait_for_lock_request(t, 1);
    // While the lock is held the run waits and has touched nothing.
    EXPECT_EQ(::waitpid(t.run.pid, nullptr, WNOHANG), 0) << "the run did not wait";
    EXPECT_EQ(files_in(d.path()), before);
    EXPECT_TRUE(read_file(d.file(file)) == old_text);

    lock.release();
    traced_run r = finish_traced(t);
    EXPECT_EQ(r.result.status, 0);
    EXPECT_FALSE(read_file(d.file(file)) == old_text);
    EXPECT_EQ(temp_files(d.path(), file), 0u);
}

TEST_P(Lock, ARunWaitingForTheLockEndsOnASignalWithNothingTouched) {
    temp_dir d;
    std::vector<std::string> args;
    if (GetParam().dorvik) {
        dorvik_files::lay_out(d.path(), true);
        args = {"-O", "-B", dorvik_files::log_name, dorvik_files::list_name};
    } else {
        write_file(d.file(vorunda_files::list_name), vorunda_files::list());
        write_file(d.file(vorunda_files::tree_name), vorunda_files::old_tree());
        args = {vorunda_files::list_name, vorunda_files::tree_name};
    }
    held_lock lock(d.path());
    std::map<std::string, std::optional<std::string>> before;
    for (const std::string& name : files_in(d.path()))
        before[name] = read_file(d.file(name));
    started_trace t =
        start_traced(GetParam().dorvik ? dorvik_path : vorunda_path, args, in_dir(d.path()));
    wait_for_lock_request(t, 1);
    ASSERT_EQ(::kill(t.run.pid, SIGTERM), 0);
    traced_run r = finish_traced(t);

    EXPECT_EQ(r.result.status, 128 + SIGTERM);
    std::map<std::string, std::optional<std::string>> after;
    for (const std::string& name : files_in(d.path()))
        after[name] = read_file(d.file(name));
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Tools, Lock,
                         ::testing::Values(lock_case{"dorvik", true}, lock_case{"vorunda", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The log, and the list as a link to a/real#.lst, with b/real#.lst beside.
void lay_out_linked_list(const temp_dir& d) {
    write_file(d.file(dorvik_files::log_name), dorvik_files::log());
    std::filesystem::create_directory(d.file("a"));
    std::filesystem::create_directory(d.file("b"));
    write_file(d.file("a/real#.lst"), dorvik_files::list());
    write_file(d.file("b/real#.lst"), dorvik_files::list());
    ASSERT_EQ(::symlink("a/real#.lst", d.file(dorvik_files::list_name).c_str()), 0);
}

// The list is a link changed to another file while the run waits for the
// lock: once granted, the run finds the link leading elsewhere and locks the
// new file's directory before it touches anything.
TEST(LockOnALink, IsTakenAnewWhenTheLinkChangesWhileTheRunWaits) {
    temp_dir d;
    lay_out_linked_list(d);

    held_lock lock(d.file("a"));
    started_trace t = start_traced(
        dorvik_path, {"-O", dorvik_files::log_name, dorvik_files::list_name}, in_dir(d.path()));
    // The run locks a/ and the link's directory, in the order of their inode
    // numbers: it asks for the first and waits for a/, at once or next. The
    // link is changed before a/ is released, so the run finds it changed once
    // it holds both, whenever it got there.
    wait_for_lock_request(t, 1);
    ASSERT_EQ(::symlink("b/real#.lst", d.file("new-link").c_str()), 0);
    ASSERT_EQ(::rename(d.file("new-link").c_str(), d.file(dorvik_files::list_name).c_str()), 0);
    lock.release();
    traced_run r = finish_traced(t);

    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_TRUE(same_bytes(read_file(d.file("a/real#.lst")), dorvik_files::list()));
    EXPECT_TRUE(same_bytes(read_file(d.file("b/real#.lst")), dorvik_files::marked()));
    EXPECT_TRUE(same_bytes(read_file(d.file(dorvik_files::backup_name)), dorvik_files::list()));
    EXPECT_EQ(files_in(d.file("a")), (std::set<std::string>{lock_file, "real#.lst"}));
    EXPECT_EQ(files_in(d.file("b")), (std::set<std::string>{lock_file, "real#.lst"}));
    EXPECT_GE(count_calls(r.calls, "flock"), 4) << "the lock was not taken anew";
}

// The list is a link changed, while the run waits, to a file in a directory
// that another run holds: the run takes that lock anew, and gives up when the
// minute is over, rather than going on without it.
TEST(LockOnALink, TakenAnewIsGivenUpTooWithNothingTouched) {
    temp_dir d;
    lay_out_linked_list(d);
    held_lock lock_a(d.file("a"));
    held_lock lock_b(d.file("b"));

    injection fast;
    fast.clock_factor = 100;
    started_trace t =
        start_traced(dorvik_path, {"-O", dorvik_files::log_name, dorvik_files::list_name},
                     in_dir(d.path()), fast);
    wait_for_lock_request(t, 2);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(::symlink("b/real#.lst", d.file("new-link").c_str()), 0);
    ASSERT_EQ(::rename(d.file("new-link").c_str(), d.file(dorvik_files::list_name).c_str()), 0);
    lock_a.release();
    traced_run r = finish_traced(t);

    EXPECT_EQ(r.result.status, 255);
    EXPECT_EQ(r.result.err, "dorvik: waiting for another run on " + dorvik_files::list_name +
                                "\r\n" + cant("lock", dorvik_files::list_name) +
                                found("dorvik", dorvik_files::list_name, lock_held_too_long));
    EXPECT_TRUE(same_bytes(read_file(d.file("a/real#.lst")), dorvik_files::list()));
    EXPECT_TRUE(same_bytes(read_file(d.file("b/real#.lst")), dorvik_files::list()));
    EXPECT_FALSE(testing_support::exists(d.file(dorvik_files::backup_name)));
    EXPECT_EQ(files_in(d.file("b")), (std::set<std::string>{lock_file, "real#.lst"}));
}

} // namespace
