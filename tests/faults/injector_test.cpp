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
    // Nothing before the tool looks its list up (it opens the list's
    // directory first), nothing after it has written the console, and every
    // call is on one of its files: the list, the tree file, the temporary
    // file that replaces it, the lock file, and their directory.
    const std::string dir = std::filesystem::canonical(d.path()).string();
    EXPECT_EQ(r.calls.front().func, "open");
    EXPECT_EQ(r.calls.front().name, dir);
    EXPECT_EQ(r.calls.back().func, "write");
    EXPECT_EQ(r.calls.back().fd, 1);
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
        // before the list is opened, and checked to be the file at the lock's
        // name. It is held until every step is done: its descriptor is closed
        // once at most, and after that close the run only closes its other
        // descriptors.
        std::size_t log_closed = first(c, "close", dorvik_files::log_name);
        std::size_t lock = first(c, "flock", dir + "/" + lock_file);
        ASSERT_LT(lock, c.size());
        EXPECT_LT(log_closed, lock);
        int lock_fd = c[lock].fd;
        std::size_t lock_closed = c.size();
        for (std::size_t i = lock; i < c.size(); ++i) {
            if (c[i].func != "close" || c[i].fd != lock_fd)
                continue;
            EXPECT_EQ(lock_closed, c.size()) << "the lock's descriptor is closed twice";
            lock_closed = i;
        }
        for (std::size_t i = lock_closed + 1; i < c.size(); ++i) {
            EXPECT_EQ(c[i].func, "close")
                << "the lock is given back before " << c[i].func << " on " << c[i].name;
        }
        std::size_t lock_checked = c.size();
        for (std::size_t i = lock + 1; i < c.size() && lock_checked == c.size(); ++i) {
            if (c[i].func == "stat" && c[i].name == lock_file)
                lock_checked = i;
        }
        EXPECT_LT(lock_checked, c.size()) << "the lock's name is not looked at after the flock";

        // The list is opened once for reading, after the lock, through a
        // look that opens nothing; it is never opened for writing, nor the
        // backup at all.
        std::size_t open_list = first(c, "open", "/" + dorvik_files::list_name);
        EXPECT_LT(lock, open_list);
        long list_reads = 0;
        for (const traced_call& call : c) {
            std::string base = base_name(call.name);
            if (call.func == "open" && base == dorvik_files::list_name) {
                list_reads += call.access == "r" ? 1 : 0;
                EXPECT_TRUE(call.access == "r" || call.access == "path") << call.access;
            }
            EXPECT_FALSE(call.func == "open" && base == dorvik_files::backup_name);
        }
        EXPECT_EQ(list_reads, 1);

        // The new list: hidden, named after the list, in the list's
        // directory, claimed by a lock as soon as it is made, with the list's
        // mode; it reaches the disk and is closed before the backup is made.
        std::size_t rename = first(c, "rename", ">" + dorvik_files::list_name);
        ASSERT_LT(rename, c.size());
        const std::string temp = c[rename].name.substr(0, c[rename].name.find('>'));
        const std::string stem = "." + dorvik_files::list_name + ".new-";
        EXPECT_EQ(temp.substr(0, stem.size()), stem);
        EXPECT_EQ(temp.size(), stem.size() + 6);
        std::size_t open_temp = first(c, "open", temp);
        ASSERT_LT(open_temp, c.size());
        EXPECT_LT(open_list, open_temp);
        EXPECT_EQ(std::filesystem::path(c[open_temp].name).parent_path().string(), dir);
        ASSERT_LT(open_temp + 1, c.size());
        EXPECT_EQ(c[open_temp + 1].func, "flock");
        EXPECT_EQ(c[open_temp + 1].fd, c[open_temp].fd) << "the new list is not claimed at once";
        std::size_t chmod_temp = c.size(), first_write = c.size(), last_write = c.size(),
                    fsync_temp = c.size(), close_temp = c.size();
        for (std::size_t i = open_temp + 1; i < rename; ++i) {
            if (base_name(c[i].name) != temp || c[i].access != "w")
                continue;
            if (c[i].func == "fchmod")
                chmod_temp = i;
            if (c[i].func == "write")
                last_write = i;
            if (c[i].func == "write" && first_write == c.size())
                first_write = i;
            if (c[i].func == "fsync")
                fsync_temp = i;
            if (c[i].func == "close" && close_temp == c.size())
                close_temp = i;
        }
        EXPECT_LT(chmod_temp, first_write);
        EXPECT_LT(last_write, fsync_temp);
        EXPECT_LT(fsync_temp, close_temp);
        EXPECT_LT(close_temp, rename);
        // The claim is given up only once the new list has the list's name.
        std::size_t claim_closed = c.size();
        for (std::size_t i = rename + 1; i < c.size(); ++i) {
            if (c[i].func == "close" && c[i].fd == c[open_temp].fd && claim_closed == c.size())
                claim_closed = i;
        }
        EXPECT_LT(claim_closed, c.size()) << "the claim is not given up after the rename";

        // The backup: made only once the new list is whole, as a second name
        // of the list (synced first) under a name with the new list's six
        // letters, and renamed into place before the new list takes the
        // list's name. With -B nothing is made or removed under the backup's
        // name.
        const std::string backup_temp =
            "." + dorvik_files::list_name + ".bak-" + temp.substr(stem.size());
        if (no_backup) {
            for (const traced_call& call : c) {
                EXPECT_FALSE(
                    call.func == "link" || call.func == "unlink" ||
                    (call.func == "rename" && call.name.ends_with(">" + dorvik_files::backup_name)))
                    << call.func << " " << call.name;
            }
        } else {
            std::size_t sync_list = c.size();
            for (std::size_t i = close_temp; i < c.size() && sync_list == c.size(); ++i) {
                if (c[i].func == "fsync" && base_name(c[i].name) == dorvik_files::list_name)
                    sync_list = i;
            }
            std::size_t link = first(c, "link", dorvik_files::list_name + ">" + backup_temp);
            std::size_t backup = first(c, "rename", backup_temp + ">" + dorvik_files::backup_name);
            EXPECT_LT(close_temp, sync_list);
            EXPECT_LT(sync_list, link);
            EXPECT_LT(link, backup);
            EXPECT_LT(backup, rename);
        }

        // Each rename comes after a look at the temporary name; the directory
        // is synced after the renames.
        EXPECT_EQ(c[rename - 1].func, "stat");
        EXPECT_EQ(c[rename - 1].name, temp);
        std::size_t sync_dir = c.size();
        for (std::size_t i = rename + 1; i < c.size(); ++i) {
            if (c[i].func == "fsync" && c[i].name == dir)
                sync_dir = i;
        }
        EXPECT_LT(sync_dir, c.size()) << "the directory is not synced after the rename";
    }
}

} // namespace
