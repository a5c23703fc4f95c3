// dorvik -O: the list replaced by its marked copy, the old text kept as the
// .bak backup beside it (with -B no backup is made and none is deleted), and
// the list, and an old backup, left whole by every failure.
#include "run_fixture.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using dorvik_test::backup_of;
using dorvik_test::DorvikRun;
using dorvik_test::failure_case;
using dorvik_test::lib_bak;
using dorvik_test::library_list;
using dorvik_test::list_line;
using dorvik_test::lock_file;
using dorvik_test::marked_list;
using dorvik_test::not_found;
using dorvik_test::reason;
using dorvik_test::updown_log;
using names_t = std::set<std::string>;

struct stat stat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

class Overwrite : public DorvikRun, public ::testing::WithParamInterface<std::vector<std::string>> {
  protected:
    void SetUp() override {
        put("UPDOWN.LOG", updown_log);
        put("LIB#.TXT", library_list());
    }
};

class KeepBackup : public Overwrite {};

TEST_P(KeepBackup, ReplacesTheListAndKeepsItsTextInTheBackup) {
    auto r = dorvik(GetParam());

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // An option whose letter alone was read says so.
    EXPECT_EQ(r.err,
              GetParam()[0].size() > 2 ? "dorvik: " + GetParam()[0] + ": only -O is read\r\n" : "");
    EXPECT_EQ(get("LIB#.TXT"), marked_list());
    EXPECT_EQ(get(lib_bak), library_list());
    EXPECT_EQ(names(), (names_t{lock_file, "UPDOWN.LOG", "LIB#.TXT", lib_bak}));
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, KeepBackup,
    ::testing::Values(std::vector<std::string>{"-O", "UPDOWN.LOG", "LIB#.TXT"},
                      std::vector<std::string>{"/o", "LIB#.TXT", "UPDOWN.LOG"},
                      std::vector<std::string>{"-Oxyz", "UPDOWN.LOG", "LIB#.TXT"},
                      std::vector<std::string>{"-OLD.LOG", "UPDOWN.LOG", "LIB#.TXT"}));

class NoBackup : public Overwrite {};

TEST_P(NoBackup, LeavesOnlyTheMarkedList) {
    auto r = dorvik(GetParam());

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("LIB#.TXT"), marked_list());
    EXPECT_EQ(names(), (names_t{lock_file, "UPDOWN.LOG", "LIB#.TXT"}));
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, NoBackup,
    ::testing::Values(std::vector<std::string>{"-O", "-B", "UPDOWN.LOG", "LIB#.TXT"},
                      std::vector<std::string>{"-b", "UPDOWN.LOG", "LIB#.TXT", "-o"},
                      std::vector<std::string>{"/O", "/B", "-m*", "-m", "UPDOWN.LOG", "LIB#.TXT"}));

TEST_F(DorvikRun, OverwriteReplacesAnOldBackup) {
    put("UPDOWN.LOG", updown_log);
    put("LIB#.TXT", library_list());
    put(lib_bak, "an older list\r\n");

    auto r = dorvik({"-O", "UPDOWN.LOG", "LIB#.TXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("LIB#.TXT"), marked_list());
    EXPECT_EQ(get(lib_bak), library_list());

    // A second run marks the marked list again; with -B it leaves the backup
    // of the first as it is.
    r = dorvik({"-O", "-B", "UPDOWN.LOG", "LIB#.TXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("LIB#.TXT"), marked_list());
    EXPECT_EQ(get(lib_bak), library_list());
    EXPECT_EQ(names(), (names_t{lock_file, "UPDOWN.LOG", "LIB#.TXT", lib_bak}));
}

TEST_F(DorvikRun, OverwriteKeepsTheBackupInTheListsDirectory) {
    put("UPDOWN.LOG", updown_log);
    ASSERT_TRUE(std::filesystem::create_directories(path("bbs/v1.0")));
    put("bbs/v1.0/LIB#", library_list());
    put("bbs/LIB$.LST", library_list());

    auto r = dorvik({"-O", "UPDOWN.LOG", "bbs/v1.0/LIB#"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("bbs/v1.0/LIB#"), marked_list());
    EXPECT_EQ(get(backup_of("bbs/v1.0/LIB#")), library_list());
    EXPECT_EQ(names("bbs/v1.0"), (names_t{lock_file, "LIB#", backup_of("LIB#")}));

    r = dorvik({"-O", "-B", "UPDOWN.LOG", "bbs/LIB$.LST"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("bbs/LIB$.LST"), marked_list());
    EXPECT_EQ(names("bbs"), (names_t{lock_file, "LIB$.LST", "v1.0"}));
    EXPECT_EQ(names(), (names_t{"UPDOWN.LOG", "bbs"}));
}

TEST_F(DorvikRun, OverwriteOfDosNames) {
    // On this system a backslash is a byte of the file's name, so the DOS
    // name C:\BBS\LIB#.TXT is one file here, and its backup another.
    put("UPDOWN.LOG", updown_log);
    put("C:\\BBS\\LIB#.TXT", library_list());
    // 表 (0x95 0x5C) ends in a backslash byte that separates nothing.
    put("\x95\\#.TXT", library_list());

    auto r = dorvik({"-O", "UPDOWN.LOG", "C:\\BBS\\LIB#.TXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    r = dorvik({"-O", "UPDOWN.LOG", "\x95\\#.TXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    EXPECT_EQ(get("C:\\BBS\\LIB#.TXT"), marked_list());
    EXPECT_EQ(get(backup_of("C:\\BBS\\LIB#.TXT")), library_list());
    EXPECT_EQ(get("\x95\\#.TXT"), marked_list());
    EXPECT_EQ(get(backup_of("\x95\\#.TXT")), library_list());
    EXPECT_EQ(names(),
              (names_t{lock_file, "UPDOWN.LOG", "C:\\BBS\\LIB#.TXT", backup_of("C:\\BBS\\LIB#.TXT"),
                       "\x95\\#.TXT", backup_of("\x95\\#.TXT")}));
}

TEST_F(DorvikRun, OverwriteKeepsWhatFollowsACtrlZUnmarked) {
    const std::string list = list_line("0001", ' ', "GAME01.LZH") + "\x1A" + "trailing bytes";
    put("UPDOWN.LOG", updown_log);
    put("LIB#.TXT", list);

    auto r = dorvik({"-O", "UPDOWN.LOG", "LIB#.TXT"});

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              dorvik_test::ends_at_ctrl_z("LIB#.TXT", 2, "1 line after it is", "kept unmarked"));
    EXPECT_EQ(get("LIB#.TXT"), list_line("0001", '\xDA', "GAME01.LZH") + "\x1A" + "trailing bytes");
    EXPECT_EQ(get(lib_bak), list);
}

TEST_F(DorvikRun, OverwriteWithNamesLongerThan128Bytes) {
    const std::string stem = "L#" + std::string(230, 'l');
    put("UPDOWN.LOG", updown_log);
    put(stem + ".TXT", library_list());

    auto r = dorvik({"-O", "UPDOWN.LOG", stem + ".TXT"});

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get(stem + ".TXT"), marked_list());
    EXPECT_EQ(get(backup_of(stem + ".TXT")), library_list());
    EXPECT_EQ(names(), (names_t{lock_file, "UPDOWN.LOG", stem + ".TXT", backup_of(stem + ".TXT")}));
}

TEST_F(DorvikRun, OverwriteOfAnUpperCaseBakExtension) {
    // LIB#.BAK and its backup LIB#.bak are two files on a file system that
    // tells case apart.
    put("UPDOWN.LOG", updown_log);
    put("LIB#.BAK", library_list());

    auto r = dorvik({"-O", "UPDOWN.LOG", "LIB#.BAK"});

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("LIB#.BAK"), marked_list());
    EXPECT_EQ(get(backup_of("LIB#.BAK")), library_list());
}

struct mode_case {
    mode_t mode;
};

void PrintTo(const mode_case& c, std::ostream* os) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(c.mode));
    *os << octal;
}

class PermissionBits : public DorvikRun, public ::testing::WithParamInterface<mode_case> {};

TEST_P(PermissionBits, TheNewListKeepsThePermissionBitsOfTheOld) {
    put("UPDOWN.LOG", updown_log);
    put("LIB#.TXT", library_list());
    put("LIB$.TXT", library_list());
    ASSERT_EQ(::chmod(path("LIB#.TXT").c_str(), GetParam().mode), 0);
    ASSERT_EQ(::chmod(path("LIB$.TXT").c_str(), GetParam().mode), 0);

    auto kept = dorvik({"-O", "UPDOWN.LOG", "LIB#.TXT"});
    auto removed = dorvik({"-O", "-B", "UPDOWN.LOG", "LIB$.TXT"});

    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(removed.status, 0);
    EXPECT_EQ(get("LIB#.TXT"), marked_list());
    EXPECT_EQ(get("LIB$.TXT"), marked_list());
    EXPECT_EQ(stat_of(path("LIB#.TXT")).st_mode & 07777, GetParam().mode);
    EXPECT_EQ(stat_of(path("LIB$.TXT")).st_mode & 07777, GetParam().mode);
    EXPECT_EQ(stat_of(path(lib_bak)).st_mode & 07777, GetParam().mode);
    EXPECT_EQ(names(), (names_t{lock_file, "UPDOWN.LOG", "LIB#.TXT", lib_bak, "LIB$.TXT"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, PermissionBits,
                         ::testing::Values(mode_case{0600}, mode_case{0640}, mode_case{0604},
                                           mode_case{0444}, mode_case{0751}, mode_case{0666}));

// A second directory entry of the list's file (a hard link, as a failed run
// leaves behind) is an old backup like any other: it is replaced, and the
// list keeps its text under its own name throughout.
TEST_F(DorvikRun, AnOldBackupThatIsAHardLinkOfTheListIsReplaced) {
    put("UPDOWN.LOG", updown_log);
    put("LIB#.TXT", library_list());
    ASSERT_EQ(::link(path("LIB#.TXT").c_str(), path(lib_bak).c_str()), 0);

    auto r = dorvik({"-O", "UPDOWN.LOG", "LIB#.TXT"});

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("LIB#.TXT"), marked_list());
    EXPECT_EQ(get(lib_bak), library_list());
    EXPECT_NE(stat_of(path("LIB#.TXT")).st_ino, stat_of(path(lib_bak)).st_ino);
    EXPECT_EQ(names(), (names_t{lock_file, "UPDOWN.LOG", "LIB#.TXT", lib_bak}));
}

TEST_F(DorvikRun, AFailedOverwriteDoesNotStopTheNextOne) {
    std::string list;
    for (int i = 0; i < 100; ++i)
        list += library_list();
    std::string marked;
    for (int i = 0; i < 100; ++i)
        marked += marked_list();
    put("UPDOWN.LOG", updown_log);
    put("LIB#.TXT", list);
    testing_support::run_options limited;
    limited.file_size_limit = 6000;
    ASSERT_EQ(dorvik({"-O", "-B", "UPDOWN.LOG", "LIB#.TXT"}, limited).status, 255);

    auto r = dorvik({"-O", "UPDOWN.LOG", "LIB#.TXT"});

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("LIB#.TXT"), marked);
    EXPECT_EQ(get(lib_bak), list);
}

// A symbolic link at the backup's name, even one that leads to the list, is
// a name of its own: the backup replaces the link, never what it leads to,
// and the list keeps its text under its own name until the new one takes
// it. With -B the link is left as it is.
TEST_F(DorvikRun, ASymbolicLinkAtTheBackupsNameIsReplacedNotFollowed) {
    put("UPDOWN.LOG", updown_log);
    put("LIB#.TXT", library_list());
    ASSERT_EQ(::symlink("LIB#.TXT", path(lib_bak).c_str()), 0);

    auto r = dorvik({"-O", "-B", "UPDOWN.LOG", "LIB#.TXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("LIB#.TXT"), marked_list());
    EXPECT_EQ(std::filesystem::read_symlink(path(lib_bak)), "LIB#.TXT");

    r = dorvik({"-O", "UPDOWN.LOG", "LIB#.TXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("LIB#.TXT"), marked_list());
    EXPECT_FALSE(std::filesystem::is_symlink(path(lib_bak)));
    EXPECT_EQ(get(lib_bak), marked_list());
    EXPECT_EQ(names(), (names_t{lock_file, "UPDOWN.LOG", "LIB#.TXT", lib_bak}));
}

// The list is a symbolic link to a file of the backup's name: deleting the
// old backup would delete the list's text.
TEST_F(DorvikRun, AListThatIsASymbolicLinkToItsBackupName) {
    put("UPDOWN.LOG", updown_log);
    put(lib_bak, library_list());
    ASSERT_EQ(::symlink(lib_bak.c_str(), path("LIB#.TXT").c_str()), 0);

    auto r = dorvik({"-O", "UPDOWN.LOG", "LIB#.TXT"});

    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Can't make " + lib_bak + "\r\n" +
                         reason(lib_bak, "leads to the file it would be the backup of"));
    EXPECT_EQ(get(lib_bak), library_list());
    EXPECT_EQ(get("LIB#.TXT"), library_list());
}

// Under a file size limit with the signal at its default, the run is not
// killed part-way: the write fails and is reported.
TEST_F(DorvikRun, AFileSizeLimitIsReportedEvenWhenItsSignalIsNotIgnored) {
    std::string list;
    for (int i = 0; i < 100; ++i)
        list += library_list();
    put("UPDOWN.LOG", updown_log);
    put("LIB#.TXT", list);
    testing_support::run_options limited;
    limited.file_size_limit = 6000;
    limited.ignore_sigxfsz = false;

    auto r = dorvik({"-O", "UPDOWN.LOG", "LIB#.TXT"}, limited);

    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Can't write LIB#.TXT\r\n" + reason("LIB#.TXT", "File too large"));
    EXPECT_EQ(get("LIB#.TXT"), list);
    // The new list never was whole, so no backup was made.
    EXPECT_EQ(names(), (names_t{lock_file, "UPDOWN.LOG", "LIB#.TXT"}));
}

// A list name that is a symbolic link: the file it points to is replaced and
// the link stays; the backup beside the link holds the old text.
TEST_F(DorvikRun, OverwriteThroughASymbolicLinkReplacesTheFileItPointsTo) {
    put("UPDOWN.LOG", updown_log);
    ASSERT_TRUE(std::filesystem::create_directory(path("data")));
    put("data/real#.txt", library_list());
    put("data/other#.txt", library_list());
    ASSERT_EQ(::symlink("data/real#.txt", path("LIB#.TXT").c_str()), 0);
    ASSERT_EQ(::symlink(path("data/other#.txt").c_str(), path("LIB$.TXT").c_str()), 0);

    auto kept = dorvik({"-O", "UPDOWN.LOG", "LIB#.TXT"});
    auto removed = dorvik({"-O", "-B", "UPDOWN.LOG", "LIB$.TXT"});

    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(kept.err, "");
    EXPECT_EQ(removed.status, 0);
    EXPECT_EQ(removed.err, "");
    EXPECT_EQ(get("data/real#.txt"), marked_list());
    EXPECT_EQ(get("data/other#.txt"), marked_list());
    EXPECT_EQ(get(lib_bak), library_list());
    EXPECT_EQ(std::filesystem::read_symlink(path("LIB#.TXT")), "data/real#.txt");
    EXPECT_EQ(std::filesystem::read_symlink(path("LIB$.TXT")), path("data/other#.txt"));
    EXPECT_EQ(names(), (names_t{lock_file, "UPDOWN.LOG", "LIB#.TXT", lib_bak, "LIB$.TXT", "data"}));
    EXPECT_EQ(names("data"), (names_t{lock_file, "real#.txt", "other#.txt"}));
}

// A failed run through a link leaves no backup, and the linked file as it
// was; the next runs replace it, each making the backup of the one before.
TEST_F(DorvikRun, AFailedOverwriteThroughASymbolicLinkDoesNotStopTheNextOne) {
    std::string list, marked;
    for (int i = 0; i < 100; ++i) {
        list += library_list();
        marked += marked_list();
    }
    put("UPDOWN.LOG", updown_log);
    ASSERT_TRUE(std::filesystem::create_directory(path("data")));
    put("data/real#.txt", list);
    ASSERT_EQ(::symlink("data/real#.txt", path("LIB#.TXT").c_str()), 0);
    testing_support::run_options limited;
    limited.file_size_limit = 6000;

    auto failed = dorvik({"-O", "-B", "UPDOWN.LOG", "LIB#.TXT"}, limited);
    EXPECT_EQ(failed.status, 255);
    EXPECT_EQ(failed.err, "Can't write LIB#.TXT\r\n" + reason("LIB#.TXT", "File too large"));
    EXPECT_EQ(get("data/real#.txt"), list);
    EXPECT_FALSE(has(lib_bak));
    EXPECT_EQ(names("data"), (names_t{lock_file, "real#.txt"}));

    for (const char* run : {"first", "second"}) {
        auto r = dorvik({"-O", "UPDOWN.LOG", "LIB#.TXT"});
        EXPECT_EQ(r.status, 0) << run;
        EXPECT_EQ(r.err, "") << run;
    }
    EXPECT_EQ(get("data/real#.txt"), marked);
    EXPECT_EQ(get(lib_bak), marked);
    EXPECT_TRUE(std::filesystem::is_symlink(path("LIB#.TXT")));
    EXPECT_EQ(names(), (names_t{lock_file, "UPDOWN.LOG", "LIB#.TXT", lib_bak, "data"}));
    EXPECT_EQ(names("data"), (names_t{lock_file, "real#.txt"}));
}

// A list that is not a regular file, named directly or through a link, is not
// replaced: nothing is touched, not even an old backup.
struct not_regular_case {
    const char* what;
    const char* list;
    bool link; // the list's name is a link to the file
};

void PrintTo(const not_regular_case& c, std::ostream* os) {
    *os << c.what;
}

class NotARegularFile : public DorvikRun, public ::testing::WithParamInterface<not_regular_case> {};

TEST_P(NotARegularFile, IsNotReplacedAndNothingIsTouched) {
    const not_regular_case& c = GetParam();
    put("UPDOWN.LOG", updown_log);
    put(backup_of("LIST#"), "an older list\r\n");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    ASSERT_TRUE(std::filesystem::create_directory(path("dir")));
    if (c.link) {
        ASSERT_EQ(::symlink(c.list, path("LIST#").c_str()), 0);
    } else {
        ASSERT_EQ(::mkfifo(path("LIST#").c_str(), 0644), 0);
    }
    names_t before = names();

    for (bool no_backup : {false, true}) {
        std::vector<std::string> args = {"-O", "UPDOWN.LOG", "LIST#"};
        if (no_backup)
            args.insert(args.begin(), "-B");
        auto r = dorvik(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "Can't make " + backup_of("LIST#") + "\r\n" +
                             reason("LIST#", "not a regular file"));
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(names(), before);
    EXPECT_EQ(get(backup_of("LIST#")), "an older list\r\n");
}

INSTANTIATE_TEST_SUITE_P(Files, NotARegularFile,
                         ::testing::Values(not_regular_case{"fifo", "fifo", false},
                                           not_regular_case{"link_to_a_fifo", "fifo", true},
                                           not_regular_case{"link_to_a_device", "/dev/null", true},
                                           not_regular_case{"link_to_a_directory", "dir", true},
                                           not_regular_case{"link_in_a_loop", "LIST#", true}),
                         [](const auto& info) { return std::string(info.param.what); });

// What killed runs left beside the list is removed; at most one such file
// can be there, whatever else the directory holds.
TEST_F(DorvikRun, OverwriteRemovesTheLeftoversOfKilledRuns) {
    put("UPDOWN.LOG", updown_log);
    put("LIB#.TXT", library_list());
    put(".LIB#.TXT.new-Kq83zA", "the beginning of a marked list");
    put(".LIB#.TXT.new-000000", "");
    put(".LIB#.TXT.new-Kq83z", "not a leftover");
    put(".LIB$.TXT.new-Kq83zA", "another list's");

    auto r = dorvik({"-O", "UPDOWN.LOG", "LIB#.TXT"});

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("LIB#.TXT"), marked_list());
    EXPECT_EQ(names(), (names_t{lock_file, "UPDOWN.LOG", "LIB#.TXT", lib_bak, ".LIB#.TXT.new-Kq83z",
                                ".LIB$.TXT.new-Kq83zA"}));
}

// The temporary file of a list whose name is as long as a name can be still
// fits: its name is cut short.
TEST_F(DorvikRun, OverwriteOfAListWithTheLongestName) {
    const std::string name = "L#" + std::string(249, 'l') + ".TXT";
    ASSERT_EQ(name.size(), 255u);
    put("UPDOWN.LOG", updown_log);
    put(name, library_list());

    auto r = dorvik({"-O", "UPDOWN.LOG", name});

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get(name), marked_list());
    EXPECT_EQ(get(backup_of(name)), library_list());
    EXPECT_EQ(names().size(), 4u);
}

// A list that is not there (a typo in its name) has no backup: the file at
// the backup's name, perhaps the backup of the list the user meant, stays.
TEST_F(DorvikRun, OverwriteOfAMissingListLeavesTheOldBackup) {
    put("UPDOWN.LOG", updown_log);
    put(backup_of("LIB#.TX"), "an older list\r\n");

    for (const char* no_backup : {"-O", "-B"}) {
        auto r = dorvik({"-O", no_backup, "UPDOWN.LOG", "LIB#.TX"});

        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "Can't make " + backup_of("LIB#.TX") + "\r\n" +
                             reason("LIB#.TX", "No such file or directory"));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(get(backup_of("LIB#.TX")), "an older list\r\n");
        EXPECT_EQ(names(), (names_t{lock_file, "UPDOWN.LOG", backup_of("LIB#.TX")}));
    }
}

TEST_F(DorvikRun, OverwriteWithoutAListNameTriesTheBackupNameDotBak) {
    put("UPDOWN.LOG", updown_log);
    const std::string backup = backup_of(""); // .bak
    put(backup, "an older list\r\n");

    auto r = dorvik({"-O", "UPDOWN.LOG"});

    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err,
              "Can't make " + backup +
                  "\r\n"
                  "dorvik: no list named on the command line (a list's name holds # or $)\r\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(get(backup), "an older list\r\n");
    EXPECT_EQ(names(), (names_t{lock_file, "UPDOWN.LOG", backup}));
}

TEST_F(DorvikRun, OverwriteOfADirectoryMakesNoBackup) {
    put("UPDOWN.LOG", updown_log);
    ASSERT_TRUE(std::filesystem::create_directory(path("DIR#")));
    put("DIR#/inside", "x");

    auto r = dorvik({"-O", "-B", "UPDOWN.LOG", "DIR#"});

    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err,
              "Can't make " + backup_of("DIR#") + "\r\n" + reason("DIR#", "not a regular file"));
    EXPECT_EQ(names(), (names_t{"UPDOWN.LOG", "DIR#"}));
    EXPECT_EQ(names("DIR#"), (names_t{"inside"}));
}

struct limit_case {
    int copies;      // copies of the library list in the list file
    long file_limit; // the largest file the run may write
};

void PrintTo(const limit_case& c, std::ostream* os) {
    *os << c.copies << " copies, limit " << c.file_limit;
}

class FailedWrite : public DorvikRun, public ::testing::WithParamInterface<limit_case> {
  protected:
    std::string list;
    void SetUp() override {
        for (int i = 0; i < GetParam().copies; ++i)
            list += library_list();
        ASSERT_GT(list.size(), static_cast<std::size_t>(GetParam().file_limit));
        put("UPDOWN.LOG", updown_log);
        put("LIB#.TXT", list);
        put(lib_bak, "yesterday's list\r\n");
    }
    testing_support::run_result run_limited(const std::vector<std::string>& args) {
        testing_support::run_options options;
        options.file_size_limit = GetParam().file_limit;
        return dorvik(args, options);
    }
};

// The new list never was whole: the list and yesterday's backup stay.
TEST_P(FailedWrite, LeavesTheListAndTheOldBackupWhole) {
    for (bool no_backup : {false, true}) {
        std::vector<std::string> args = {"-O", "UPDOWN.LOG", "LIB#.TXT"};
        if (no_backup)
            args.insert(args.begin(), "-B");
        auto r = run_limited(args);

        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "Can't write LIB#.TXT\r\n" + reason("LIB#.TXT", "File too large"));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(get("LIB#.TXT"), list);
        EXPECT_EQ(get(lib_bak), "yesterday's list\r\n");
        EXPECT_EQ(names(), (names_t{lock_file, "UPDOWN.LOG", "LIB#.TXT", lib_bak}));
    }
}

// A list written out only when the run ends, and one whose copy fails
// part-way through, after whole blocks of it were written.
INSTANTIATE_TEST_SUITE_P(Limits, FailedWrite,
                         ::testing::Values(limit_case{1, 100}, limit_case{100, 6000},
                                           limit_case{100, 8192}));

// Run by a user without root's rights, who may not write the directory. The
// DOS tool's first new name there was the backup's, and so it is here: the
// new list's temporary file cannot be made, and it is the backup's name that
// could not be made; with -B, which makes none, it is the new list's.
TEST_F(DorvikRun, OverwriteInAReadOnlyDirectoryCannotMakeTheBackup) {
    put("UPDOWN.LOG", updown_log);
    ASSERT_TRUE(std::filesystem::create_directory(path("ro")));
    put("ro/LIB#.TXT", library_list());
    const testing_support::user_ids user = testing_support::unprivileged();
    testing_support::give_to(dir.path(), user);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path("ro").c_str(), 0555), 0);
    testing_support::run_options as_user;
    as_user.user = user;

    auto r = dorvik({"-O", "UPDOWN.LOG", "ro/LIB#.TXT"}, as_user);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Can't make " + backup_of("ro/LIB#.TXT") + "\r\n" +
                         reason(backup_of("ro/LIB#.TXT"), "Permission denied"));

    r = dorvik({"-O", "-B", "UPDOWN.LOG", "ro/LIB#.TXT"}, as_user);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Can't open ro/LIB#.TXT\r\n" + reason("ro/LIB#.TXT", "Permission denied"));

    EXPECT_EQ(get("ro/LIB#.TXT"), library_list());
    EXPECT_EQ(names("ro"), (names_t{"LIB#.TXT"}));
}

// The list in a directory whose UTF-8 name ends in a byte that is a Shift-JIS
// lead byte (v1.あ): the backup lies beside the list, and a file in the
// current directory that the name's DOS reading would have hit is untouched.
TEST_F(DorvikRun, OverwriteInADirectoryWithAUtf8Name) {
    const std::string sub = "v1.\xE3\x81\x82";
    put("UPDOWN.LOG", updown_log);
    put("v1.bak", "not a backup\r\n");
    ASSERT_TRUE(std::filesystem::create_directory(path(sub)));
    put(sub + "/LIB#", library_list());

    auto r = dorvik({"-O", "UPDOWN.LOG", sub + "/LIB#"});

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get(sub + "/LIB#"), marked_list());
    EXPECT_EQ(get(backup_of(sub + "/LIB#")), library_list());
    EXPECT_EQ(get("v1.bak"), "not a backup\r\n");
    EXPECT_EQ(names(sub), (names_t{lock_file, "LIB#", backup_of("LIB#")}));
}

} // namespace
