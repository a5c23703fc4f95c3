// Symbolic links at the replaced file's name, planted by another user: a
// root run follows only links of its own or of the owner of the file they
// lead to, and never reads or writes through a name that was swapped while
// it ran, at whichever step the swap comes. These need root, to be one user
// and make the files of another.
#include "fault_support.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace faults;
using testing_support::exists;
using testing_support::read_file;
using testing_support::temp_dir;
using testing_support::user_ids;
using testing_support::write_file;

// A file only root may read, outside the directories the runs work in, and
// the text that must never show up anywhere else.
struct secret {
    std::string path;
    struct stat before {};
    static constexpr const char* text = "root-only secret 7f3e\n";
    // What is left of it in a copy that dorvik marked (the 5th byte of each
    // line is rewritten).
    static constexpr const char* telltale = "secret 7f3e";

    explicit secret(const temp_dir& d) : path(d.file("root/shadow")) {
        if (!std::filesystem::create_directory(d.file("root")) ||
            ::chmod(d.file("root").c_str(), 0700) != 0)
            throw std::runtime_error("cannot make the directory " + d.file("root"));
        write_file(path, text);
        if (::chmod(path.c_str(), 0600) != 0 || ::stat(path.c_str(), &before) != 0)
            throw std::runtime_error("cannot make the secret " + path);
    }

    // The secret is as it was, and no regular file in `dir` holds it.
    ::testing::AssertionResult kept(const std::string& dir) const {
        struct stat now {};
        if (::stat(path.c_str(), &now) != 0 || now.st_ino != before.st_ino ||
            now.st_mtim.tv_nsec != before.st_mtim.tv_nsec || read_file(path) != text)
            return ::testing::AssertionFailure() << "the secret was changed";
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            if (regular_text(e.path().string()).find(telltale) != std::string::npos)
                return ::testing::AssertionFailure() << e.path().filename() << " holds the secret";
        }
        return ::testing::AssertionSuccess();
    }

    // The bytes of the regular file at `path`, looked at with no link
    // followed (another user may be swapping one in meanwhile); empty for
    // anything else.
    static std::string regular_text(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        std::string bytes;
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            char buf[4096];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
                bytes.append(buf, static_cast<std::size_t>(n));
        }
        if (fd >= 0)
            ::close(fd);
        return bytes;
    }
};

void symlink_of(const user_ids& owner, const std::string& to, const std::string& at) {
    ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0) << at;
    ASSERT_EQ(::lchown(at.c_str(), owner.uid, owner.gid), 0) << at;
}

uid_t owner_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// ------------------------------------------------------------ planted links

enum class who { run, stranger, nobody };

struct link_case {
    const char* name;
    who link;   // the owner of the link at the file's name
    who target; // the owner of the file it leads to; nobody: there is none
    bool followed;
};

void PrintTo(const link_case& c, std::ostream* os) {
    *os << c.name;
}

const link_case link_cases[] = {
    {"strangers_link_to_roots_file", who::stranger, who::run, false},
    {"strangers_link_to_their_own_file", who::stranger, who::stranger, true},
    {"own_link_to_a_strangers_file", who::run, who::stranger, true},
    {"own_link_to_own_file", who::run, who::run, true},
    {"strangers_link_to_no_file", who::stranger, who::nobody, false},
    {"own_link_to_no_file", who::run, who::nobody, true},
};

class PlantedLink : public ::testing::TestWithParam<link_case> {
  protected:
    void SetUp() override {
        if (!testing_support::running_as_root())
            GTEST_SKIP() << "making another user's files needs root";
        ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
        ASSERT_TRUE(std::filesystem::create_directory(d.file("data")));
    }
    user_ids owner(who w) const {
        return w == who::stranger ? testing_support::spare_user(0) : user_ids{0, 0, {}};
    }
    // Lays out data/target (unless there is none) and `name` linking to it.
    void plant(const std::string& name, const std::string& text) const {
        const link_case& c = GetParam();
        if (c.target != who::nobody) {
            write_file(d.file("data/target"), text);
            testing_support::give_to(d.file("data/target"), owner(c.target));
        }
        symlink_of(owner(c.link), "data/target", d.file(name));
    }
    temp_dir d;
};

TEST_P(PlantedLink, IsFollowedOnlyWhenItIsTheRunsOrTheFileOwners) {
    const link_case& c = GetParam();
    write_file(d.file(dorvik_files::log_name), dorvik_files::log());
    plant(dorvik_files::list_name, dorvik_files::list());
    testing_support::run_result r = testing_support::run(
        dorvik_path, {"-O", dorvik_files::log_name, dorvik_files::list_name}, in_dir(d.path()));

    EXPECT_TRUE(std::filesystem::is_symlink(d.file(dorvik_files::list_name)));
    if (!c.followed || c.target == who::nobody) {
        // Not followed, or followed to no list: no backup, nothing touched.
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, cant("make", dorvik_files::backup_name) +
                             (c.followed ? reason("dorvik", dorvik_files::list_name, ENOENT)
                                         : found("dorvik", dorvik_files::list_name, not_followed)));
        if (c.target == who::nobody) {
            EXPECT_FALSE(exists(d.file("data/target")));
        } else {
            EXPECT_TRUE(same_bytes(read_file(d.file("data/target")), dorvik_files::list()));
        }
        std::set<std::string> files = {dorvik_files::log_name, dorvik_files::list_name, "data"};
        if (c.followed)
            files.insert(lock_file); // taken before the list was found missing
        EXPECT_EQ(files_in(d.path()), files);
        return;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_bytes(read_file(d.file("data/target")), dorvik_files::marked()));
    EXPECT_TRUE(same_bytes(read_file(d.file(dorvik_files::backup_name)), dorvik_files::list()));
    // Root keeps the file's owner.
    EXPECT_EQ(owner_of(d.file("data/target")), owner(c.target).uid);
}

TEST_P(PlantedLink, AtTheTreesNameIsFollowedOnlyWhenItIsTheRunsOrTheFileOwners) {
    const link_case& c = GetParam();
    write_file(d.file(vorunda_files::list_name), vorunda_files::list());
    plant(vorunda_files::tree_name, vorunda_files::old_tree());
    testing_support::run_result r = testing_support::run(
        vorunda_path, {vorunda_files::list_name, vorunda_files::tree_name}, in_dir(d.path()));

    EXPECT_TRUE(std::filesystem::is_symlink(d.file(vorunda_files::tree_name)));
    if (!c.followed) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, vorunda_says("file open error!"));
        EXPECT_EQ(r.err, found("vorunda", vorunda_files::tree_name, not_followed));
        if (c.target == who::nobody) {
            EXPECT_FALSE(exists(d.file("data/target")));
        } else {
            EXPECT_TRUE(same_bytes(read_file(d.file("data/target")), vorunda_files::old_tree()));
        }
        EXPECT_EQ(files_in(d.path()), (std::set<std::string>{vorunda_files::list_name,
                                                             vorunda_files::tree_name, "data"}));
        return;
    }
    EXPECT_EQ(r.status, 0) << r.out;
    std::optional<std::string> tree = read_file(d.file("data/target"));
    ASSERT_TRUE(tree.has_value());
    EXPECT_NE(*tree, vorunda_files::old_tree());
    // The list is root's: a tree of another user does not receive its text
    // as theirs, but becomes the run's user's.
    EXPECT_EQ(owner_of(d.file("data/target")), owner(who::run).uid);
}

INSTANTIATE_TEST_SUITE_P(Owners, PlantedLink, ::testing::ValuesIn(link_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A chain of links is followed only when every link in it is the run's or
// the file's owner's.
TEST(PlantedLinkChain, WithAStrangersLinkInItIsNotFollowed) {
    if (!testing_support::running_as_root())
        GTEST_SKIP() << "making another user's files needs root";
    temp_dir d;
    write_file(d.file(dorvik_files::log_name), dorvik_files::log());
    write_file(d.file("target"), dorvik_files::list());
    symlink_of({0, 0, {}}, "target", d.file("own-link"));
    symlink_of(testing_support::spare_user(0), "own-link", d.file(dorvik_files::list_name));
    testing_support::run_result r = testing_support::run(
        dorvik_path, {"-O", dorvik_files::log_name, dorvik_files::list_name}, in_dir(d.path()));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, cant("make", dorvik_files::backup_name) +
                         found("dorvik", dorvik_files::list_name, not_followed));
    EXPECT_TRUE(same_bytes(read_file(d.file("target")), dorvik_files::list()));
    EXPECT_FALSE(exists(d.file(dorvik_files::backup_name)));
}

// --------------------------------------------------- a swap at every step

// Another user swaps a link to the secret in at one step of a root run; the
// fault injector makes the swap right after the call that ends the step.
struct swap_case {
    const char* name;
    std::string after;   // the call after which the swap comes
    std::string at_name; // whose name is swapped: "list", "backup", "backup_temp"
    int status;
    bool backup_made;
    std::string why; // what a failed run found of the list
};

void PrintTo(const swap_case& c, std::ostream* os) {
    *os << c.name;
}

const swap_case swap_cases[] = {
    // Once the lock is granted the name is followed again: a stranger's link.
    {"lock_then_reopen", "flock", "list", 255, false, not_followed},
    // The list's entry no longer is the file opened: the backup is not made.
    {"check_then_link", "open_list", "list", 255, false, changed_meanwhile},
    // The backup under its temporary name is not the list any more.
    {"link_then_check", "link", "backup_temp", 255, false, changed_meanwhile},
    // A link at the backup's name is replaced, not followed; the text is
    // read from the list's descriptor, not through the backup's name.
    {"link_then_read", "link", "backup", 0, true, ""},
    // The list's entry no longer is the file read: neither the backup nor
    // the new list is made.
    {"write_then_rename", "last_write", "list", 255, false, changed_meanwhile},
    // Swapped in once the new list is whole and synced: the backup, a second
    // name of what is at the list's name, is found not to be the list.
    {"sync_then_backup", "fsync", "list", 255, false, changed_meanwhile},
    // Swapped in once the backup is in place, the link is what the rename
    // replaces.
    {"backup_then_rename", "rename", "list", 0, true, ""},
};

class SwapAtEachStep : public ::testing::TestWithParam<swap_case> {};

TEST_P(SwapAtEachStep, NeverReadsOrWritesThroughTheSwappedName) {
    if (!testing_support::running_as_root())
        GTEST_SKIP() << "making another user's files needs root";
    const swap_case& c = GetParam();
    const std::vector<std::string> args = {"-O", dorvik_files::log_name, dorvik_files::list_name};
    auto lay_out = [](const temp_dir& d) {
        ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
        dorvik_files::lay_out(d.path(), false);
    };

    // A clean run tells which call ends the step, and the temporary names.
    temp_dir clean_dir;
    lay_out(clean_dir);
    ASSERT_FALSE(HasFatalFailure());
    traced_run clean = run_traced(dorvik_path, args, in_dir(clean_dir.path()));
    ASSERT_EQ(clean.result.status, 0);
    long call = 1;
    std::string func = c.after, backup_temp;
    for (const traced_call& t : clean.calls) {
        if (t.func == "link")
            backup_temp = base_name(t.name.substr(t.name.find('>') + 1));
    }
    if (c.after == "last_write") {
        func = "write";
        call = count_calls(clean.calls, "write");
    }
    if (c.after == "open_list") {
        func = "open";
        call = 0;
        for (long n = 1; n <= count_calls(clean.calls, "open") && call == 0; ++n) {
            if (base_name(nth_call(clean.calls, "open", n).name) == dorvik_files::list_name)
                call = n;
        }
    }
    ASSERT_GT(call, 0);
    ASSERT_FALSE(backup_temp.empty());

    temp_dir d;
    lay_out(d);
    ASSERT_FALSE(HasFatalFailure());
    secret shadow(d);
    symlink_of(testing_support::spare_user(0), shadow.path, d.file("evil"));
    std::string at = c.at_name == "list"     ? dorvik_files::list_name
                     : c.at_name == "backup" ? dorvik_files::backup_name
                                             : backup_temp;
    injection swap;
    swap.swaps.push_back({func, call, "evil", at});
    traced_run r = run_traced(dorvik_path, args, in_dir(d.path()), swap);

    EXPECT_EQ(r.result.status, c.status) << r.result.err;
    EXPECT_EQ(r.result.err, c.status == 0 ? ""
                                          : cant("make", dorvik_files::backup_name) +
                                                found("dorvik", dorvik_files::list_name, c.why));
    EXPECT_TRUE(shadow.kept(d.path()));
    EXPECT_FALSE(exists(d.file("evil"))) << "the swap did not happen";
    std::string list = d.file(dorvik_files::list_name), backup = d.file(dorvik_files::backup_name);
    if (c.at_name == "list" && c.status != 0) {
        EXPECT_TRUE(std::filesystem::is_symlink(list)) << "the swapped link was replaced";
    } else {
        EXPECT_TRUE(same_bytes(read_file(list),
                               c.status == 0 ? dorvik_files::marked() : dorvik_files::list()));
    }
    EXPECT_EQ(exists(backup), c.backup_made);
    if (c.backup_made) {
        EXPECT_FALSE(std::filesystem::is_symlink(backup));
        EXPECT_TRUE(same_bytes(read_file(backup), dorvik_files::list()));
    }
    std::set<std::string> files = {lock_file, dorvik_files::log_name, "root",
                                   dorvik_files::list_name};
    if (c.backup_made)
        files.insert(dorvik_files::backup_name);
    EXPECT_EQ(files_in(d.path()), files) << "a temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Steps, SwapAtEachStep, ::testing::ValuesIn(swap_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The list's name is a link when the run looks at it, and a file by the time
// the run reads the link: the name changed, and the run says so (readlink's
// own word for it would be "Invalid argument").
TEST(SwapAtTheLook, ALinkThatIsAFileWhenItIsReadIsChanged) {
    temp_dir d;
    dorvik_files::lay_out(d.path(), false);
    std::filesystem::rename(d.file(dorvik_files::list_name), d.file("real#.lst"));
    ASSERT_EQ(::symlink("real#.lst", d.file(dorvik_files::list_name).c_str()), 0);
    testing_support::write_file(d.file("plain"), dorvik_files::list());
    const std::vector<std::string> args = dorvik_files::replace_args(false);

    // The first look at the list's name, in a clean run.
    temp_dir clean_dir;
    dorvik_files::lay_out(clean_dir.path(), false);
    std::filesystem::rename(clean_dir.file(dorvik_files::list_name), clean_dir.file("real#.lst"));
    ASSERT_EQ(::symlink("real#.lst", clean_dir.file(dorvik_files::list_name).c_str()), 0);
    traced_run clean = run_traced(dorvik_path, args, in_dir(clean_dir.path()));
    ASSERT_EQ(clean.result.status, 0) << clean.result.err;
    long look = 0;
    for (long n = 1; n <= count_calls(clean.calls, "stat") && look == 0; ++n) {
        if (nth_call(clean.calls, "stat", n).name == dorvik_files::list_name)
            look = n;
    }
    ASSERT_GT(look, 0);

    injection swap;
    swap.swaps.push_back({"stat", look, "plain", dorvik_files::list_name});
    traced_run r = run_traced(dorvik_path, args, in_dir(d.path()), swap);

    EXPECT_FALSE(exists(d.file("plain"))) << "the swap did not happen";
    EXPECT_EQ(r.result.status, 255);
    EXPECT_EQ(r.result.err, cant("make", dorvik_files::backup_name) +
                                found("dorvik", dorvik_files::list_name, changed_meanwhile));
    EXPECT_TRUE(same_bytes(read_file(d.file(dorvik_files::list_name)), dorvik_files::list()));
    EXPECT_TRUE(same_bytes(read_file(d.file("real#.lst")), dorvik_files::list()));
    EXPECT_FALSE(exists(d.file(dorvik_files::backup_name)));
}

// ------------------------------------------------------ the swap, raced

// An unprivileged user who may rename the entries of the list's directory
// swaps links to a root-only file in at the list's and the backup's names,
// as fast as it can, while root runs dorvik -O on the list a thousand times.
// No run may copy the file into a file of the directory or write through a
// link to it.
TEST(SymlinkSwapLoop, NoRootRunLeaksOrChangesAFileItMayNotReach) {
    if (!testing_support::running_as_root())
        GTEST_SKIP() << "a root run and another user need root";
    constexpr int tries = 1000;
    temp_dir d;
    ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
    secret shadow(d);
    const user_ids attacker = testing_support::unprivileged();
    std::string bbs = d.file("bbs");
    std::filesystem::create_directory(bbs);
    write_file(d.file(dorvik_files::log_name), dorvik_files::log());
    write_file(bbs + "/" + dorvik_files::list_name, dorvik_files::list());
    write_file(bbs + "/keep", dorvik_files::list());
    testing_support::give_to(bbs, attacker);

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!testing_support::become(attacker) || ::chdir(bbs.c_str()) != 0)
            ::_exit(1);
        const std::string list = dorvik_files::list_name, backup = dorvik_files::backup_name;
        // Each swap is made; one that fails ends the swapping, which the
        // test then sees in how the child ended.
        for (;;) {
            // Each name is made anew before it is swapped in; one that is
            // still there from the last round is swapped in as it is.
            if (::symlink(shadow.path.c_str(), "e1") == 0 || errno == EEXIST)
                (void)::rename("e1", backup.c_str());
            if (::symlink(shadow.path.c_str(), "e2") == 0 || errno == EEXIST)
                (void)::rename("e2", list.c_str());
            if (::link("keep", "k") == 0 || errno == EEXIST)
                (void)::rename("k", list.c_str());
        }
    }

    int completed = 0, refused = 0, leaks = 0;
    for (int i = 0; i < tries; ++i) {
        testing_support::run_result r = testing_support::run(
            dorvik_path, {"-O", "../" + dorvik_files::log_name, dorvik_files::list_name},
            in_dir(bbs));
        completed += r.status == 0 ? 1 : 0;
        refused += r.status == 255 ? 1 : 0;
        ASSERT_TRUE(r.status == 0 || r.status == 255) << r.status << " " << r.err;
        ::testing::AssertionResult kept = shadow.kept(bbs);
        leaks += kept ? 0 : 1;
        EXPECT_TRUE(kept) << "try " << i;
    }
    ::kill(pid, SIGKILL);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    EXPECT_TRUE(WIFSIGNALED(wstatus)) << "the swapping user could not start, or a swap failed";
    EXPECT_GT(completed, 0) << "no run got through";
    EXPECT_GT(refused, 0) << "no swap came in time";
    std::cout << "[ figures  ] " << tries << " root runs against a swapping user: " << completed
              << " complete, " << refused << " refused, " << leaks << " leaks\n";
}

} // namespace
