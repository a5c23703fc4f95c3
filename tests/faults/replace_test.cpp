// dorvik -O where the file system refuses a step: the list's directory cannot
// be written (for a user without root's rights), hard links are not
// supported, the backup cannot be deleted (refusals that come from the fault
// injector, with the errno the kernel would give).
#include "fault_support.hpp"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace faults;
using testing_support::exists;
using testing_support::read_file;
using testing_support::run_options;
using testing_support::temp_dir;

// Gives 0 when stat fails, and a missing file then also counts as different from a real inode. The
// tests therefore check a file's text before they compare its inode.
ino_t inode_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(Replace, ListDirectoryNotWritable) {
    for (bool no_backup : {false, true}) {
        SCOPED_TRACE(no_backup ? "-O -B" : "-O");
        temp_dir d;
        dorvik_files::lay_out(d.path(), false);
        run_options options = in_dir(d.path());
        options.user = testing_support::unprivileged();
        testing_support::give_to(d.path(), *options.user);
        ASSERT_EQ(::chmod(d.path().c_str(), 0555), 0);
        traced_run r = run_traced(dorvik_path, dorvik_files::replace_args(no_backup), options);
        ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
        // The new list cannot be made beside it; a lock file cannot be made
        // either, and nothing needs it. As on DOS, the first new name that
        // cannot be made is the backup's; with -B, no backup is to be made
        // and it is the new list.
        const std::string& refused =
            no_backup ? dorvik_files::list_name : dorvik_files::backup_name;
        EXPECT_EQ(r.result.status, 255);
        EXPECT_EQ(r.result.err,
                  cant(no_backup ? "open" : "make", refused) + reason("dorvik", refused, EACCES));
        EXPECT_TRUE(same_bytes(read_file(d.file(dorvik_files::list_name)), dorvik_files::list()));
        EXPECT_EQ(files_in(d.path()),
                  (std::set<std::string>{dorvik_files::log_name, dorvik_files::list_name}));
    }
}

// With linked and copied the run succeeds; with refused it ends before the list is touched.
enum class backup_made { linked, copied, refused };

struct link_case {
    int error; // of the link; 0: no failure
    backup_made made;
};

// The errors that mean "no hard links here" get a copy; any other is final.
const link_case link_cases[] = {
    {0, backup_made::linked},          {EPERM, backup_made::copied},
    {EXDEV, backup_made::copied},      {EMLINK, backup_made::copied},
    {EOPNOTSUPP, backup_made::copied}, {EACCES, backup_made::refused},
    {EROFS, backup_made::refused},     {EIO, backup_made::refused},
};

TEST(Replace, BackupIsALinkOrElseACopy) {
    for (const link_case& c : link_cases) {
        for (bool no_backup : {false, true}) {
            SCOPED_TRACE(std::string(c.error == 0 ? "no failure" : std::strerror(c.error)) +
                         (no_backup ? ", -O -B" : ", -O"));
            temp_dir d;
            dorvik_files::lay_out(d.path(), false);
            std::string list = d.file(dorvik_files::list_name);
            std::string backup = d.file(dorvik_files::backup_name);
            ino_t original = inode_of(list);
            std::vector<fault> injected;
            if (c.error != 0)
                injected.push_back({"link", 1, c.error});
            traced_run r = run_traced(dorvik_path, dorvik_files::replace_args(no_backup),
                                      in_dir(d.path()), injected);
            // With -B no link is made at all.
            if (c.made == backup_made::refused && !no_backup) {
                EXPECT_EQ(r.result.status, 255);
                EXPECT_EQ(r.result.err, cant("make", dorvik_files::backup_name) +
                                            reason("dorvik", dorvik_files::backup_name, c.error));
                EXPECT_TRUE(same_bytes(read_file(list), dorvik_files::list()));
                EXPECT_FALSE(exists(backup));
                continue;
            }
            EXPECT_EQ(r.result.status, 0);
            EXPECT_EQ(r.result.err, "");
            EXPECT_TRUE(same_bytes(read_file(list), dorvik_files::marked()));
            EXPECT_EQ(mode_of(list), dorvik_files::list_mode)
                << "mode " << std::oct << mode_of(list);
            EXPECT_NE(inode_of(list), original) << "the list was rewritten in place";
            if (no_backup) {
                EXPECT_FALSE(exists(backup));
            } else {
                EXPECT_TRUE(same_bytes(read_file(backup), dorvik_files::list()));
                // A link keeps the old list's file; a copy is a new one.
                if (c.made == backup_made::copied) {
                    EXPECT_NE(inode_of(backup), original);
                } else {
                    EXPECT_EQ(inode_of(backup), original);
                }
            }
            std::set<std::string> files = {dorvik_files::log_name, dorvik_files::list_name,
                                           lock_file};
            if (!no_backup)
                files.insert(dorvik_files::backup_name);
            EXPECT_EQ(files_in(d.path()), files);
        }
    }
}

// With -B an old backup, whatever is at the backup's name, is left exactly
// as it was: neither deleted nor replaced; the list is replaced whole.
TEST(Replace, WithoutBackupWhatIsAtTheBackupsNameIsLeftAsItWas) {
    temp_dir d;
    dorvik_files::lay_out(d.path(), true);
    std::string backup = d.file(dorvik_files::backup_name);
    struct stat before {};
    ASSERT_EQ(::stat(backup.c_str(), &before), 0);
    traced_run r = run_traced(dorvik_path, dorvik_files::replace_args(true), in_dir(d.path()));

    EXPECT_EQ(r.result.status, 0);
    EXPECT_EQ(r.result.err, "");
    EXPECT_TRUE(same_bytes(read_file(d.file(dorvik_files::list_name)), dorvik_files::marked()));
    struct stat after {};
    ASSERT_EQ(::stat(backup.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_TRUE(same_bytes(read_file(backup), dorvik_files::stale_backup()));
    for (const traced_call& c : r.calls) {
        std::string name = c.name.substr(c.name.find('>') + 1);
        EXPECT_FALSE(base_name(name) == dorvik_files::backup_name && c.func != "stat")
            << c.func << " " << c.name;
    }
}

} // namespace
