// Failed looks at files: every fstat, fstatat and stat that a run makes,
// failed in turn by the fault injector. A run that a failed look ends says
// so with that call's reason; none waits for a lock it holds itself or
// blames another run, none says "Invalid argument"; the file replaced is
// whole, and the next complete run leaves no temporary file. The runs' clock
// is fast, so that a run that waited a minute for a lock would be seen.
#include "fault_support.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>

namespace {

using namespace faults;
using testing_support::read_file;
using testing_support::temp_dir;

constexpr int fast_clock = 300;

struct stat_case {
    const char* name;
    bool dorvik;
    bool no_backup; // dorvik -O -B
};

void PrintTo(const stat_case& c, std::ostream* os) {
    *os << c.name;
}

struct subject {
    const std::string& program;
    std::vector<std::string> args;
    std::string tool, replaced, old_text;
};

subject lay_out(const stat_case& c, const temp_dir& d) {
    if (c.dorvik) {
        dorvik_files::lay_out(d.path(), true);
        return {dorvik_path, dorvik_files::replace_args(c.no_backup), "dorvik",
                dorvik_files::list_name, dorvik_files::list()};
    }
    testing_support::write_file(d.file(vorunda_files::list_name), vorunda_files::list());
    testing_support::write_file(d.file(vorunda_files::tree_name), vorunda_files::old_tree());
    return {vorunda_path,
            {vorunda_files::list_name, vorunda_files::tree_name},
            "vorunda",
            vorunda_files::tree_name,
            vorunda_files::old_tree()};
}

// The temporary files in a directory.
std::size_t temporary_files(const temp_dir& d) {
    std::size_t n = 0;
    for (const std::string& f : files_in(d.path()))
        n += f.find(".new-") != std::string::npos || f.find(".bak-") != std::string::npos ? 1 : 0;
    return n;
}

class StatFailure : public ::testing::TestWithParam<stat_case> {};

TEST_P(StatFailure, EndsTheRunWithItsReasonOrIsOfNoHarm) {
    const stat_case& c = GetParam();
    temp_dir clean_dir;
    subject s = lay_out(c, clean_dir);
    traced_run clean = run_traced(s.program, s.args, in_dir(clean_dir.path()));
    ASSERT_EQ(clean.result.status, 0) << clean.result.err;
    const std::string new_text = read_file(clean_dir.file(s.replaced)).value_or("");
    const long looks = count_calls(clean.calls, "stat");
    ASSERT_GT(looks, 10);
    const std::string io_error = std::strerror(EIO);

    int ended = 0, harmless = 0;
    for (long n = 1; n <= looks; ++n) {
        const traced_call& look = nth_call(clean.calls, "stat", n);
        SCOPED_TRACE("stat #" + std::to_string(n) + " on " + look.name);
        temp_dir d;
        lay_out(c, d);
        injection inject;
        inject.faults.push_back({"stat", n, EIO});
        inject.clock_factor = fast_clock;
        traced_run r = run_traced(s.program, s.args, in_dir(d.path()), inject);
        ASSERT_TRUE(count_calls(r.calls, "stat") >= n && nth_call(r.calls, "stat", n).failed)
            << "the injected failure did not happen";

        const std::string& err = r.result.err;
        EXPECT_EQ(err.find(lock_held_too_long), std::string::npos) << err;
        EXPECT_EQ(err.find(std::strerror(EINVAL)), std::string::npos) << err;
        if (r.result.status == 0) {
            // Of no harm: the lock, a look that only told more, or nothing
            // at all.
            EXPECT_TRUE(err.empty() || err == unlocked(s.tool, EIO)) << err;
            ++harmless;
        } else {
            // The last line is the reason of the failed call.
            const std::string tail = ": " + io_error + "\r\n";
            EXPECT_TRUE(err.ends_with(tail) && err.rfind(s.tool + ": ") != std::string::npos)
                << r.result.status << " " << err;
            ++ended;
        }
        std::optional<std::string> now = read_file(d.file(s.replaced));
        EXPECT_TRUE(now == s.old_text || now == new_text) << "the file is not whole";
        if (c.dorvik) {
            std::optional<std::string> backup = read_file(d.file(dorvik_files::backup_name));
            EXPECT_TRUE(backup == dorvik_files::stale_backup() ||
                        (!c.no_backup && backup == s.old_text))
                << "the backup is not whole";
        }
        // What a failed look left behind goes with the next complete run.
        testing_support::run_result next =
            testing_support::run(s.program, s.args, in_dir(d.path()));
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(temporary_files(d), 0u);
    }
    std::cout << "[ figures  ] " << c.name << ": " << looks << " looks failed in turn, " << ended
              << " ended the run with their reason, " << harmless << " of no harm\n";
}

INSTANTIATE_TEST_SUITE_P(Tools, StatFailure,
                         ::testing::Values(stat_case{"dorvik_O", true, false},
                                           stat_case{"dorvik_OB", true, true},
                                           stat_case{"vorunda", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The look that once made a run lock its own directory twice and wait a
// minute for itself: the backup's directory, looked at before the lock.
TEST(StatFailure, OfTheBackupsDirectoryIsTheRunsReasonNotAnotherRun) {
    temp_dir clean_dir;
    dorvik_files::lay_out(clean_dir.path(), true);
    const std::vector<std::string> args = dorvik_files::replace_args(false);
    traced_run clean = run_traced(dorvik_path, args, in_dir(clean_dir.path()));
    ASSERT_EQ(clean.result.status, 0);
    // The backup's directory is the first one that the replacement looks
    // at, once the log is read and closed: the look at its descriptor right
    // after it is opened (the lookups of the log and the list look at the
    // entry between the two).
    const std::string dir = std::filesystem::canonical(clean_dir.path()).string();
    const std::string log = dir + "/" + dorvik_files::log_name;
    std::size_t log_closed = 0;
    for (std::size_t i = 0; i < clean.calls.size(); ++i) {
        if (clean.calls[i].func == "close" && clean.calls[i].name == log)
            log_closed = i;
    }
    ASSERT_GT(log_closed, 0u) << "the log is not closed";
    long n = 0;
    for (long k = 1; k <= count_calls(clean.calls, "stat") && n == 0; ++k) {
        const traced_call& look = nth_call(clean.calls, "stat", k);
        if (position_of(clean.calls, "stat", k) > log_closed && look.fd >= 0 &&
            look.access == "path" && look.name == dir)
            n = k;
    }
    ASSERT_GT(n, 0);
    const std::size_t at = position_of(clean.calls, "stat", n);
    const traced_call& opened = clean.calls[at - 1];
    ASSERT_TRUE(opened.func == "open" && opened.fd == clean.calls[at].fd && opened.name == dir &&
                opened.access == "path")
        << "the look does not follow the directory's opening: " << opened.func << " "
        << opened.name;

    temp_dir d;
    dorvik_files::lay_out(d.path(), true);
    injection inject;
    inject.faults.push_back({"stat", n, EIO});
    inject.clock_factor = fast_clock;
    traced_run r = run_traced(dorvik_path, args, in_dir(d.path()), inject);

    EXPECT_EQ(r.result.status, 255);
    EXPECT_EQ(r.result.err, cant("make", dorvik_files::backup_name) +
                                reason("dorvik", dorvik_files::list_name, EIO));
    EXPECT_EQ(count_calls(r.calls, "flock"), 0) << "the run went on to the lock";
    EXPECT_TRUE(same_bytes(read_file(d.file(dorvik_files::list_name)), dorvik_files::list()));
    EXPECT_TRUE(
        same_bytes(read_file(d.file(dorvik_files::backup_name)), dorvik_files::stale_backup()));
}

} // namespace
