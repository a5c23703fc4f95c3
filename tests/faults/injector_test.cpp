// The fault injector itself: it sees the tool's calls and only those, and an
// injected failure hits exactly the call it names. The -O replacement's order
// of steps is read from the same trace.
#include "fault_support.hpp"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using namespace faults;
using testing_support::run_options;
using testing_support::temp_dir;

// The position of the first call of `func` whose file name holds `name`.
std::size_t first(const std::vector<traced_call>& calls, const std::string& func,
                  const std::string& name) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].func == func && calls[i].name.find(name) != std::string::npos)
            return i;
    }
    ADD_FAILURE() << "no " << func << " of " << name << " in the trace";
    return calls.size();
}

TEST(Injector, TracesTheToolFromItsFirstCall) {
    temp_dir d;
    testing_support::write_file(d.file(vorunda_files::list_name), vorunda_files::list());
    traced_run r = run_traced(vorunda_path, {vorunda_files::list_name, vorunda_files::tree_name},
                              in_dir(d.path()));
    ASSERT_EQ(r.result.status, 0);
    ASSERT_FALSE(r.calls.empty());
    // Nothing before the tool opens its list, nothing after it has written the
    // console, and every call is on one of its files: the list, the tree file,
    // the temporary file that replaces it, the lock file, and their directory.
    EXPECT_EQ(r.calls.front().func, "open");
    EXPECT_EQ(base_name(r.calls.front().name), vorunda_files::list_name);
    EXPECT_EQ(r.calls.back().func, "write");
    EXPECT_EQ(r.calls.back().fd, 1);
    const std::string dir = std::filesystem::canonical(d.path()).string();
    const std::string temp = "." + vorunda_files::tree_name + ".new-";
    for (const traced_call& c : r.calls) {
        std::string base = base_name(c.name.substr(0, c.name.find('>')));
        EXPECT_TRUE(c.fd == 1 || c.name == dir || base == vorunda_files::list_name ||
                    base == vorunda_files::tree_name || base.starts_with(temp) || base == lock_file)
            << c.func << " on " << c.name;
        EXPECT_FALSE(c.failed);
    }
}

TEST(Injector, FailsOnlyTheNamedCall) {
    temp_dir clean_dir;
    dorvik_files::lay_out(clean_dir.path(), false);
    const std::vector<std::string> args = {"-O", dorvik_files::log_name, dorvik_files::list_name};
    traced_run clean = run_traced(dorvik_path, args, in_dir(clean_dir.path()));
    ASSERT_EQ(clean.result.status, 0);
    ASSERT_GE(count_calls(clean.calls, "write"), 3);

    temp_dir d;
    dorvik_files::lay_out(d.path(), false);
    traced_run r = run_traced(dorvik_path, args, in_dir(d.path()), {{"write", 3, ENOSPC}});
    EXPECT_EQ(r.result.status, 255);
    EXPECT_EQ(r.result.err, cant("write", dorvik_files::list_name) +
                                reason("dorvik", dorvik_files::list_name, ENOSPC));
    std::size_t failed = 0;
    for (const traced_call& c : r.calls)
        failed += c.failed ? 1 : 0;
    EXPECT_EQ(failed, 1u);
    EXPECT_TRUE(nth_call(r.calls, "write", 3).failed);
    // Up to the failure the run made the same calls as the clean one.
    std::size_t at = position_of(r.calls, "write", 3);
    ASSERT_EQ(position_of(clean.calls, "write", 3), at);
    for (std::size_t i = 0; i < at; ++i)
        EXPECT_EQ(r.calls[i].func, clean.calls[i].func) << "call " << i;
}

TEST(ReplaceOrder, TheListKeepsAWholeTextUntilTheSyncedNewOneReplacesIt) {
    for (bool no_backup : {false, true}) {
        SCOPED_TRACE(no_backup ? "-O -B" : "-O");
        temp_dir d;
        dorvik_files::lay_out(d.path(), false);
        std::vector<std::string> args = dorvik_files::replace_args(no_backup);
        traced_run r = run_traced(dorvik_path, args, in_dir(d.path()));
        ASSERT_EQ(r.result.status, 0);
        const auto& c = r.calls;
        std::string dir = std::filesystem::canonical(d.path()).string();

        // The lock of the list's directory is taken once the log is read and
        // before the backup is made, on a descriptor that stays open to the
        // end of the run.
        std::size_t log_closed = first(c, "close", dorvik_files::log_name);
        std::size_t lock = first(c, "flock", dir + "/" + lock_file);
        ASSERT_LT(lock, c.size());
        EXPECT_LT(log_closed, lock);
        int lock_fd = c[lock].fd;
        for (std::size_t i = lock; i < c.size(); ++i) {
            EXPECT_FALSE(c[i].func == "close" && c[i].fd == lock_fd) << "the lock is given back";
        }

        // The list is opened once, for reading, after the lock; the backup
        // is a second name of the list, made under a temporary name and
        // renamed into place before anything is written; the list itself is
        // never opened for writing, nor the backup at all.
        std::size_t open_list = first(c, "open", "/" + dorvik_files::list_name);
        EXPECT_LT(lock, open_list);
        std::size_t link =
            first(c, "link", dorvik_files::list_name + ">." + dorvik_files::backup_name + ".new-");
        EXPECT_LT(open_list, link);
        std::size_t backup = first(c, "rename", ">" + dorvik_files::backup_name);
        EXPECT_LT(link, backup);
        std::size_t rename = first(c, "rename", ">" + dorvik_files::list_name);
        ASSERT_LT(rename, c.size());
        const std::string temp = c[rename].name.substr(0, c[rename].name.find('>'));
        std::size_t open_temp = first(c, "open", base_name(temp));
        EXPECT_LT(backup, open_temp);
        long list_opens = 0;
        for (const traced_call& call : c) {
            std::string base = base_name(call.name);
            if (call.func == "open" && base == dorvik_files::list_name) {
                ++list_opens;
                EXPECT_EQ(call.access, "r");
            }
            EXPECT_FALSE(call.func == "open" && base == dorvik_files::backup_name);
        }
        EXPECT_EQ(list_opens, 1);
        // The temporary file is hidden and named after the list.
        const std::string stem = "." + dorvik_files::list_name + ".new-";
        EXPECT_EQ(base_name(temp).substr(0, stem.size()), stem);
        EXPECT_EQ(base_name(temp).size(), stem.size() + 6);
        // The new list is in the list's directory, gets the list's mode,
        // reaches the disk and is closed before it takes the list's name; the
        // directory is synced after that, and only then goes the backup.
        EXPECT_EQ(std::filesystem::path(c[open_temp].name).parent_path().string(), dir);
        int temp_fd = c[open_temp].fd;
        std::size_t chmod_temp = c.size(), last_write = c.size(), fsync_temp = c.size(),
                    close_temp = c.size();
        for (std::size_t i = open_temp + 1; i < rename; ++i) {
            if (c[i].fd != temp_fd)
                continue;
            if (c[i].func == "fchmod")
                chmod_temp = i;
            if (c[i].func == "write")
                last_write = i;
            if (c[i].func == "fsync")
                fsync_temp = i;
            if (c[i].func == "close")
                close_temp = i;
        }
        EXPECT_LT(chmod_temp, rename);
        EXPECT_LT(last_write, fsync_temp);
        EXPECT_LT(fsync_temp, close_temp);
        EXPECT_LT(close_temp, rename);
        std::size_t sync_dir = c.size();
        for (std::size_t i = rename + 1; i < c.size(); ++i) {
            if (c[i].func == "fsync" && c[i].name == dir)
                sync_dir = i;
        }
        EXPECT_LT(sync_dir, c.size()) << "the directory is not synced after the rename";
        if (no_backup) {
            std::size_t removed = c.size();
            for (std::size_t i = 0; i < c.size(); ++i) {
                if (c[i].func == "unlink" && base_name(c[i].name) == dorvik_files::backup_name)
                    removed = i;
            }
            EXPECT_LT(sync_dir, removed);
            EXPECT_LT(removed, c.size());
        }
    }
}

} // namespace
