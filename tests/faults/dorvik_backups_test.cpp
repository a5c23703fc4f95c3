// dorvik -O on a file system that fills up while the new list is written,
// with yesterday's backup beside the list: the backup goes only when the new
// list is whole, so the list and yesterday's backup both stay as they were,
// with -B or without. Where the test may mount a small tmpfs, it is filled
// up; else the fault injector makes a write of the new list fail. And on a
// file system that takes no new file, the one the DOS tool could not make
// first, the backup, is the one named.
#include "fault_support.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using namespace faults;
using testing_support::read_file;
using testing_support::temp_dir;

class FullDiskWhileTheNewListIsWritten : public ::testing::TestWithParam<bool> {};

TEST_P(FullDiskWhileTheNewListIsWritten, KeepsYesterdaysBackupAndTheList) {
    const bool no_backup = GetParam();
    temp_dir d;
    std::string fs = d.file("fs");
    ASSERT_TRUE(std::filesystem::create_directory(fs));
    // Room for the log, the list and the old backup, and a little more.
    tmpfs mount(fs, "size=2m");
    dorvik_files::lay_out(fs, true);
    const std::vector<std::string> args = dorvik_files::replace_args(no_backup);

    std::vector<fault> injected;
    if (mount.mounted()) {
        // Filled, a block at a time, until less than half the list fits.
        std::string filler(4096, 'x');
        int fd = ::open((fs + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ASSERT_GE(fd, 0);
        while (::write(fd, filler.data(), filler.size()) == static_cast<ssize_t>(filler.size())) {
        }
        ::close(fd);
        std::filesystem::resize_file(fs + "/filler", std::filesystem::file_size(fs + "/filler") -
                                                         dorvik_files::list().size() / 2);
    } else {
        traced_run probe = run_traced(dorvik_path, args, in_dir(fs));
        ASSERT_EQ(probe.result.status, 0);
        for (long n = 1; n <= count_calls(probe.calls, "write") && injected.empty(); ++n) {
            if (base_name(nth_call(probe.calls, "write", n).name)
                    .starts_with("." + dorvik_files::list_name + ".new-"))
                injected.push_back({"write", n, ENOSPC});
        }
        ASSERT_EQ(injected.size(), 1u);
        dorvik_files::lay_out(fs, true);
        std::filesystem::remove(fs + "/" + lock_file);
    }
    std::set<std::string> before = files_in(fs);

    traced_run r = run_traced(dorvik_path, args, in_dir(fs), injected);
    EXPECT_EQ(r.result.status, 255);
    EXPECT_EQ(r.result.out, "");
    EXPECT_EQ(r.result.err, "Can't write " + dorvik_files::list_name + "\r\n" +
                                reason("dorvik", dorvik_files::list_name, ENOSPC));
    EXPECT_TRUE(same_bytes(read_file(fs + "/" + dorvik_files::list_name), dorvik_files::list()));
    EXPECT_TRUE(
        same_bytes(read_file(fs + "/" + dorvik_files::backup_name), dorvik_files::stale_backup()));
    std::set<std::string> after = files_in(fs);
    after.erase(lock_file);
    EXPECT_EQ(after, before) << "a temporary file is left, or a file is gone";
}

INSTANTIATE_TEST_SUITE_P(Backups, FullDiskWhileTheNewListIsWritten, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "no_backup" : "backup"; });

// A file system mounted read-only: the new list's temporary file cannot be
// made. Without -B the backup would have been the first new name, as on DOS,
// where the list was renamed to it first: "Can't make" names it; with -B it
// is the new list. Where no tmpfs can be mounted, the injector fails the
// temporary file's open with EROFS.
class ReadOnlyFileSystem : public ::testing::TestWithParam<bool> {};

TEST_P(ReadOnlyFileSystem, NamesTheFirstNewFileThatCannotBeMade) {
    const bool no_backup = GetParam();
    temp_dir d;
    std::string fs = d.file("fs");
    ASSERT_TRUE(std::filesystem::create_directory(fs));
    tmpfs mount(fs, "size=2m");
    dorvik_files::lay_out(fs, true);
    const std::vector<std::string> args = dorvik_files::replace_args(no_backup);
    std::vector<fault> injected;
    if (mount.mounted()) {
        ASSERT_EQ(::mount("tmpfs", fs.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=2m"), 0);
    } else {
        traced_run probe = run_traced(dorvik_path, args, in_dir(fs));
        ASSERT_EQ(probe.result.status, 0);
        for (long n = 1; n <= count_calls(probe.calls, "open") && injected.empty(); ++n) {
            if (base_name(nth_call(probe.calls, "open", n).name)
                    .starts_with("." + dorvik_files::list_name + ".new-"))
                injected.push_back({"open", n, EROFS});
        }
        ASSERT_EQ(injected.size(), 1u);
        dorvik_files::lay_out(fs, true);
    }
    std::set<std::string> before = files_in(fs);

    traced_run r = run_traced(dorvik_path, args, in_dir(fs), injected);
    EXPECT_EQ(r.result.status, 255);
    EXPECT_EQ(r.result.out, "");
    const std::string& named = no_backup ? dorvik_files::list_name : dorvik_files::backup_name;
    // The line about the lock that could not be made, if the run says one,
    // comes first.
    EXPECT_TRUE(r.result.err.ends_with(cant(no_backup ? "open" : "make", named) +
                                       reason("dorvik", named, EROFS)))
        << r.result.err;
    EXPECT_TRUE(same_bytes(read_file(fs + "/" + dorvik_files::list_name), dorvik_files::list()));
    EXPECT_TRUE(
        same_bytes(read_file(fs + "/" + dorvik_files::backup_name), dorvik_files::stale_backup()));
    std::set<std::string> after = files_in(fs);
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Backups, ReadOnlyFileSystem, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "no_backup" : "backup"; });

} // namespace
