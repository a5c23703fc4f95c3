// Full disks on every output, and inputs that cannot be read.
#include "fault_support.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace faults;
using testing_support::exists;
using testing_support::read_file;
using testing_support::run;
using testing_support::run_options;
using testing_support::temp_dir;

// Where the output meets the full disk.
enum class full {
    named_file,      // the output file named on the command line is /dev/full
    standard_output, // standard output is /dev/full
    size_limit,      // RLIMIT_FSIZE of 10000 bytes: the third 4096-byte block fails part-way
};

struct disk_case {
    const char* name;
    bool dorvik;
    std::vector<std::string> args;
    full where;
    int status;
    std::string message; // vorunda: after the banner on stdout; dorvik: stderr
};

constexpr long limit = 10000;

// clang-format off
const disk_case disk_cases[] = {
    {"tree file on a full device", false, {"msgs.lst", "/dev/full"}, full::named_file,
     1, "file write error!"},
    {"tree file past the size limit", false, {"msgs.lst", "msgs.tree"}, full::size_limit,
     1, "file write error!"},
    {"marked list on a full standard output", true, {"updown.log", "LIB#.LST"},
     full::standard_output, 255,
     "Can't write stdout\r\ndorvik: stdout: No space left on device\r\n"},
    {"-O: new list past the size limit", true, {"-O", "updown.log", "LIB#.LST"},
     full::size_limit, 255, "Can't write LIB#.LST\r\n" + reason("dorvik", "LIB#.LST", EFBIG)},
    {"-O -B: new list past the size limit", true, {"-O", "-B", "updown.log", "LIB#.LST"},
     full::size_limit, 255, "Can't write LIB#.LST\r\n" + reason("dorvik", "LIB#.LST", EFBIG)},
};
// clang-format on

TEST(FullDisk, EveryOutputReportsTheFailedWriteAndKeepsTheInput) {
    ASSERT_GT(dorvik_files::marked().size(), 3 * 4096u);
    for (const disk_case& c : disk_cases) {
        SCOPED_TRACE(c.name);
        temp_dir d;
        run_options options = in_dir(d.path());
        if (c.where == full::size_limit)
            options.file_size_limit = limit;
        if (c.where == full::standard_output)
            options.stdout_path = "/dev/full";
        if (c.dorvik) {
            // With -O an old backup is there: the backup is made only once
            // the new list is whole, so a failed write leaves it as it was,
            // -B or not.
            bool replace = c.args.front() == "-O";
            dorvik_files::lay_out(d.path(), replace);
            auto r = run(dorvik_path, c.args, options);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.err, c.message);
            EXPECT_TRUE(
                same_bytes(read_file(d.file(dorvik_files::list_name)), dorvik_files::list()));
            if (replace) {
                EXPECT_TRUE(same_bytes(read_file(d.file(dorvik_files::backup_name)),
                                       dorvik_files::stale_backup()));
            }
            std::set<std::string> files = {dorvik_files::log_name, dorvik_files::list_name};
            if (replace)
                files.insert({dorvik_files::backup_name, lock_file});
            EXPECT_EQ(files_in(d.path()), files);
        } else {
            testing_support::write_file(d.file(vorunda_files::list_name), vorunda_files::list());
            auto r = run(vorunda_path, c.args, options);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.out, vorunda_says(c.message));
            EXPECT_EQ(r.err,
                      reason("vorunda", c.args[1], c.where == full::size_limit ? EFBIG : ENOSPC));
            EXPECT_TRUE(
                same_bytes(read_file(d.file(vorunda_files::list_name)), vorunda_files::list()));
            // A tree that cannot be written whole is not made at all.
            std::set<std::string> files = {vorunda_files::list_name};
            if (c.where == full::size_limit)
                files.insert(lock_file);
            EXPECT_EQ(files_in(d.path()), files);
        }
    }
}

// A full file system under the tree file, with the tree a file of its own or
// the list itself: the tree is never written in place then, so both stay as
// they were. Where the test may mount a small tmpfs, it is filled up; else
// the fault injector makes the temporary file's open or write fail.
struct full_fs_case {
    const char* name;
    bool no_inode;     // no file can be made; else no block can be written
    bool tree_is_list; // the tree file is the list
};

void PrintTo(const full_fs_case& c, std::ostream* os) {
    *os << c.name;
}

class FullFileSystem : public ::testing::TestWithParam<full_fs_case> {};

TEST_P(FullFileSystem, LeavesTheTreeAndTheListAsTheyWere) {
    const full_fs_case& c = GetParam();
    temp_dir d;
    std::string fs = d.file("fs");
    std::filesystem::create_directory(fs);
    tmpfs mount(fs, c.no_inode ? "size=4m,nr_inodes=8" : "size=256k");
    const std::string& list = vorunda_files::list_name;
    const std::string tree = c.tree_is_list ? list : vorunda_files::tree_name;
    testing_support::write_file(fs + "/" + list, vorunda_files::list());
    if (!c.tree_is_list)
        testing_support::write_file(fs + "/" + tree, vorunda_files::old_tree());
    const std::vector<std::string> args = {list, tree};

    std::vector<fault> injected;
    if (mount.mounted()) {
        // Filled with files, one block or one inode at a time, until no more fit.
        std::string filler = std::string(4096, 'x');
        for (int i = 0;; ++i) {
            std::string name = fs + "/filler" + std::to_string(c.no_inode ? i : 0);
            int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd < 0)
                break;
            bool more = c.no_inode || ::write(fd, filler.data(), filler.size()) ==
                                          static_cast<ssize_t>(filler.size());
            ::close(fd);
            if (!more)
                break;
        }
    } else {
        traced_run probe = run_traced(vorunda_path, args, in_dir(fs));
        ASSERT_EQ(probe.result.status, 0);
        const std::string func = c.no_inode ? "open" : "write";
        for (long n = 1; n <= count_calls(probe.calls, func) && injected.empty(); ++n) {
            if (base_name(nth_call(probe.calls, func, n).name).starts_with("." + tree + ".new-"))
                injected.push_back({func, n, ENOSPC});
        }
        ASSERT_EQ(injected.size(), 1u);
        testing_support::write_file(fs + "/" + list, vorunda_files::list());
        if (!c.tree_is_list)
            testing_support::write_file(fs + "/" + tree, vorunda_files::old_tree());
    }
    std::set<std::string> before = files_in(fs);
    before.erase(lock_file);

    traced_run r = run_traced(vorunda_path, args, in_dir(fs), injected);
    EXPECT_EQ(r.result.status, 1);
    EXPECT_EQ(r.result.out, vorunda_says(c.no_inode ? "file open error!" : "file write error!"));
    // Where no inode is left, no lock file can be made either: the run says
    // that it goes on without it.
    bool no_lock_file = mount.mounted() && c.no_inode;
    EXPECT_EQ(r.result.err,
              (no_lock_file ? unlocked("vorunda", ENOSPC) : "") + reason("vorunda", tree, ENOSPC));
    EXPECT_TRUE(same_bytes(read_file(fs + "/" + list), vorunda_files::list()));
    if (!c.tree_is_list) {
        EXPECT_TRUE(same_bytes(read_file(fs + "/" + tree), vorunda_files::old_tree()));
    }
    std::set<std::string> after = files_in(fs);
    after.erase(lock_file);
    EXPECT_EQ(after, before) << "a temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Cases, FullFileSystem,
                         ::testing::Values(full_fs_case{"no_inode", true, false},
                                           full_fs_case{"no_inode_tree_is_list", true, true},
                                           full_fs_case{"no_space", false, false},
                                           full_fs_case{"no_space_tree_is_list", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// How an input is made unreadable.
enum class unreadable { directory, no_permission };

struct input_case {
    const char* name;
    bool dorvik;
    std::vector<std::string> args;
    std::string input; // the file made unreadable
    unreadable how;
    int status;
    std::string message; // vorunda: after the banner on stdout; dorvik: stderr
};

// clang-format off
const input_case input_cases[] = {
    {"list is a directory", false, {"msgs.lst", "msgs.tree"}, "msgs.lst",
     unreadable::directory, 1, "Not find msgs.lst"},
    {"log is a directory", true, {"updown.log", "LIB#.LST"}, "updown.log",
     unreadable::directory, 1, not_found("updown.log") + reason("dorvik", "updown.log", EISDIR)},
    {"list is a directory", true, {"updown.log", "LIB#.LST"}, "LIB#.LST",
     unreadable::directory, 1, not_found("LIB#.LST") + reason("dorvik", "LIB#.LST", EISDIR)},
    {"-O: list is a directory", true, {"-O", "updown.log", "LIB#.LST"}, "LIB#.LST",
     unreadable::directory, 255,
     "Can't make LIB#.bak\r\ndorvik: LIB#.LST: not a regular file\r\n"},
    {"list without read permission", false, {"msgs.lst", "msgs.tree"}, "msgs.lst",
     unreadable::no_permission, 1, "Not find msgs.lst"},
    {"log without read permission", true, {"updown.log", "LIB#.LST"}, "updown.log",
     unreadable::no_permission, 1,
     not_found("updown.log") + "dorvik: updown.log: Permission denied\r\n"},
    {"list without read permission", true, {"updown.log", "LIB#.LST"}, "LIB#.LST",
     unreadable::no_permission, 1,
     not_found("LIB#.LST") + "dorvik: LIB#.LST: Permission denied\r\n"},
    // The list is opened before anything is made: no backup, no new list,
    // and the file at the backup's name is left as it is.
    {"-O: list without read permission", true, {"-O", "updown.log", "LIB#.LST"}, "LIB#.LST",
     unreadable::no_permission, 255,
     "Can't make LIB#.bak\r\n" + reason("dorvik", "LIB#.LST", EACCES)},
};
// clang-format on

// Runs the cases made unreadable in one way: each is reported, the input is
// left as it was and nothing is written. Permission bits do not stop root,
// so the runs without read permission are made by a user without root's
// rights.
void check_unreadable(unreadable how) {
    for (const input_case& c : input_cases) {
        if (c.how != how)
            continue;
        SCOPED_TRACE(std::string(c.dorvik ? "dorvik: " : "vorunda: ") + c.name);
        temp_dir d;
        std::string input = d.file(c.input);
        std::set<std::string> files;
        if (c.dorvik) {
            dorvik_files::lay_out(d.path(), false);
            files = {dorvik_files::log_name, dorvik_files::list_name};
        } else {
            testing_support::write_file(d.file(vorunda_files::list_name), vorunda_files::list());
            files = {vorunda_files::list_name};
        }
        // With -O, an old backup that must stay as it is.
        const bool overwrite = c.args.front() == "-O";
        const std::string old_backup = "LIB#.LST of yesterday\r\n";
        if (overwrite) {
            testing_support::write_file(d.file(dorvik_files::backup_name), old_backup);
            files.insert(dorvik_files::backup_name);
        }
        std::optional<std::string> before = read_file(input);
        run_options options = in_dir(d.path());
        if (c.how == unreadable::directory) {
            ASSERT_TRUE(std::filesystem::remove(input));
            ASSERT_TRUE(std::filesystem::create_directory(input));
        } else {
            options.user = testing_support::unprivileged();
            testing_support::give_to(d.path(), *options.user);
            ASSERT_EQ(::chmod(input.c_str(), 0), 0);
        }

        auto r = run(c.dorvik ? dorvik_path : vorunda_path, c.args, options);
        EXPECT_EQ(r.status, c.status);
        if (c.dorvik) {
            EXPECT_EQ(r.err, c.message);
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(r.out, vorunda_says(c.message));
        }

        // The input is as it was; no output, no new backup, no temporary
        // file; with -O, the old backup as it was and the lock taken before
        // the list was opened.
        if (c.how == unreadable::directory) {
            EXPECT_TRUE(std::filesystem::is_directory(input));
        } else {
            ASSERT_EQ(::chmod(input.c_str(), 0644), 0);
            EXPECT_TRUE(same_bytes(read_file(input), before.value_or("")));
            if (overwrite)
                files.insert(lock_file);
        }
        EXPECT_EQ(files_in(d.path()), files);
        if (overwrite) {
            EXPECT_TRUE(same_bytes(read_file(d.file(dorvik_files::backup_name)), old_backup));
        }
    }
}

TEST(UnreadableInput, Directory) {
    check_unreadable(unreadable::directory);
}

TEST(UnreadableInput, FileWithoutReadPermission) {
    check_unreadable(unreadable::no_permission);
}

} // namespace
