// A directory that its user may write but not read (mode 0300): runs in it
// take turns like anywhere else, a killed run's leftovers go with the next
// run, and neither a kill nor a file that another user put there under a
// name the runs use makes the later runs fail. The runs are made by a user
// without root's rights, whom the missing read permission stops.
#include "fault_support.hpp"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace faults;
using testing_support::read_file;
using testing_support::run_options;
using testing_support::temp_dir;
using testing_support::user_ids;

class WriteOnlyDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
        dorvik_files::lay_out(dir(), false);
        testing_support::give_to(dir(), user);
        ASSERT_EQ(::chmod(dir().c_str(), 0300), 0);
    }

    std::string dir() const { return top.path(); }
    run_options options() const {
        run_options o = in_dir(dir());
        o.user = user;
        return o;
    }
    std::vector<std::string> args(bool no_backup = false) const {
        return dorvik_files::replace_args(no_backup);
    }
    // The names in the directory, looked at with read permission given for
    // the moment (a test that is not root needs it too).
    std::set<std::string> names() const {
        EXPECT_EQ(::chmod(dir().c_str(), 0700), 0);
        std::set<std::string> found = files_in(dir());
        EXPECT_EQ(::chmod(dir().c_str(), 0300), 0);
        return found;
    }
    std::optional<std::string> list() const {
        EXPECT_EQ(::chmod(dir().c_str(), 0700), 0);
        std::optional<std::string> text = read_file(top.file(dorvik_files::list_name));
        EXPECT_EQ(::chmod(dir().c_str(), 0300), 0);
        return text;
    }
    // A complete run: the marked list, the backup, no leftover.
    void expect_complete(const testing_support::run_result& r) const {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(same_bytes(list(), dorvik_files::marked()));
    }

    const user_ids user = testing_support::unprivileged();
    temp_dir top;
};

TEST_F(WriteOnlyDirectory, ConcurrentRunsTakeTurns) {
    int runs = 0, failed = 0;
    for (int round = 0; round < 3; ++round) {
        std::vector<testing_support::started_run> started;
        for (int i = 0; i < 8; ++i)
            started.push_back(testing_support::start(dorvik_path, args(i % 2 == 1), options()));
        for (testing_support::started_run& s : started) {
            testing_support::run_result r = testing_support::finish(s);
            ++runs;
            failed += r.status == 0 && r.err.empty() ? 0 : 1;
            EXPECT_EQ(r.status, 0) << r.err;
        }
        EXPECT_TRUE(same_bytes(list(), dorvik_files::marked()));
        std::set<std::string> left = names();
        left.erase(dorvik_files::backup_name);
        EXPECT_EQ(left, (std::set<std::string>{lock_file, dorvik_files::log_name,
                                               dorvik_files::list_name}));
    }
    EXPECT_EQ(failed, 0) << "of " << runs << " runs";
}

// Killed with its backup in place (a second name of the list) or with its
// new list half written: the next run completes, and leaves nothing behind.
TEST_F(WriteOnlyDirectory, AKilledRunDoesNotStopTheNext) {
    for (const char* after : {"rename", "write"}) {
        SCOPED_TRACE(std::string("killed after the first ") + after);
        traced_run killed = run_traced(dorvik_path, args(), options(), {}, {after, 1, SIGKILL});
        ASSERT_EQ(killed.result.status, 128 + SIGKILL);
        ASSERT_TRUE(same_bytes(list(), dorvik_files::list()));

        testing_support::run_result r = testing_support::run(dorvik_path, args(), options());
        expect_complete(r);
        EXPECT_EQ(names(),
                  (std::set<std::string>{lock_file, dorvik_files::log_name, dorvik_files::list_name,
                                         dorvik_files::backup_name}));
        // The list as before, for the next kill.
        ASSERT_EQ(::chmod(dir().c_str(), 0700), 0);
        testing_support::write_file(top.file(dorvik_files::list_name), dorvik_files::list());
        ASSERT_EQ(::chmod(dir().c_str(), 0300), 0);
    }
}

// Another user's files under the names that a run tries first for its new
// list, and for its lock: the run goes on under other names, or without the
// lock, and leaves those files as they are.
TEST_F(WriteOnlyDirectory, AnotherUsersFileAtANameTheRunUsesIsLeftAlone) {
    if (!testing_support::running_as_root())
        GTEST_SKIP() << "another user's files need root";
    traced_run clean = run_traced(dorvik_path, args(true), options());
    ASSERT_EQ(clean.result.status, 0) << clean.result.err;
    std::string temp;
    for (const traced_call& c : clean.calls) {
        if (c.func == "rename" && c.name.ends_with(">" + dorvik_files::list_name))
            temp = base_name(c.name.substr(0, c.name.find('>')));
    }
    ASSERT_FALSE(temp.empty());

    for (const std::string& name : {temp, lock_file}) {
        SCOPED_TRACE(name);
        testing_support::write_file(top.file(dorvik_files::list_name), dorvik_files::list());
        std::filesystem::remove(top.file(lock_file));
        testing_support::write_file(top.file(name), "someone else's\n");
        ASSERT_EQ(::chmod(top.file(name).c_str(), 0600), 0);
        testing_support::run_result r = testing_support::run(dorvik_path, args(), options());
        expect_complete(r);
        EXPECT_EQ(read_file(top.file(name)), "someone else's\n");
        std::set<std::string> files = {lock_file, dorvik_files::log_name, dorvik_files::list_name,
                                       dorvik_files::backup_name, name};
        EXPECT_EQ(names(), files);
        std::filesystem::remove(top.file(name));
    }
}

} // namespace
