// Every way the replacement of a file can fail, for both tools, with what
// the run says: each non-zero status comes with its message and, where a
// system call failed, the line with the name the user gave and the system's
// reason. The sweep (sweep_test.cpp) fails each system call of a run in
// turn; this table holds the failures that come from what the run finds.
#include "fault_support.hpp"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace faults;
using testing_support::temp_dir;
using testing_support::write_file;

// How a row sets its directory up; it may add to the injection.
using setup = std::function<void(const temp_dir&, injection&)>;

struct failure_row {
    const char* name;
    bool dorvik;
    std::vector<std::string> args;
    setup prepare;
    bool unprivileged; // run by a user without root's rights
    bool needs_root;   // the setup makes another user's files
    int status;
    std::string out; // vorunda: what follows the banner
    std::string err;
};

void PrintTo(const failure_row& r, std::ostream* os) {
    *os << r.name;
}

std::string dorvik_reason(const std::string& name, int error) {
    return reason("dorvik", name, error);
}
std::string vorunda_reason(const std::string& name, int error) {
    return reason("vorunda", name, error);
}

void lay_out_dorvik(const temp_dir& d, injection&) {
    dorvik_files::lay_out(d.path(), false);
}
void lay_out_vorunda(const temp_dir& d, injection&) {
    write_file(d.file(vorunda_files::list_name), vorunda_files::list());
    write_file(d.file(vorunda_files::tree_name), vorunda_files::old_tree());
}

// The number of the first call of `func` in a clean run of the row's tool
// whose file name's last part begins with `prefix` (from the end with
// `last`).
long call_of(const std::string& program, const std::vector<std::string>& args, const setup& lay_out,
             const std::string& func, const std::string& prefix, bool last = false) {
    temp_dir d;
    injection none;
    lay_out(d, none);
    traced_run clean = run_traced(program, args, in_dir(d.path()));
    long found = 0;
    for (long n = 1; n <= count_calls(clean.calls, func); ++n) {
        const traced_call& c = nth_call(clean.calls, func, n);
        std::string name = base_name(c.name.substr(0, c.name.find('>')));
        if (name.starts_with(prefix) && (found == 0 || last))
            found = n;
    }
    EXPECT_GT(found, 0) << "no " << func << " of " << prefix;
    return found;
}

// Holds the lock of the directory for as long as the run may wait, with the
// run's clock fast: a minute goes by in a fraction of a second.
std::vector<std::unique_ptr<held_lock>> held;
setup lock_held(setup lay_out) {
    return [lay_out](const temp_dir& d, injection& inject) {
        lay_out(d, inject);
        held.push_back(std::make_unique<held_lock>(d.path()));
        inject.clock_factor = 300;
    };
}

// The rows, made when the tests are registered (the names they use are
// defined in another file).
std::vector<failure_row> rows() {
    const std::vector<std::string> dorvik_o = dorvik_files::replace_args(false);
    const std::vector<std::string> dorvik_ob = dorvik_files::replace_args(true);
    const std::vector<std::string> vorunda_args = {vorunda_files::list_name,
                                                   vorunda_files::tree_name};
    const std::string& L = dorvik_files::list_name;
    const std::string& B = dorvik_files::backup_name;
    const std::string& T = vorunda_files::tree_name;
    return {
        // dorvik -O
        {"dorvik_list_missing", true, dorvik_o,
         [=](const temp_dir& d, injection&) {
             write_file(d.file(dorvik_files::log_name), dorvik_files::log());
         },
         false, false, 255, "", cant("make", B) + dorvik_reason(L, ENOENT)},
        {"dorvik_list_in_a_missing_directory",
         true,
         {"-O", dorvik_files::log_name, "none/" + L},
         lay_out_dorvik,
         false,
         false,
         255,
         "",
         cant("make", "none/" + B) + dorvik_reason("none/" + L, ENOENT)},
        {"dorvik_list_is_a_directory", true, dorvik_o,
         [=](const temp_dir& d, injection&) {
             write_file(d.file(dorvik_files::log_name), dorvik_files::log());
             ASSERT_TRUE(std::filesystem::create_directory(d.file(L)));
         },
         false, false, 255, "", cant("make", B) + found("dorvik", L, not_regular)},
        {"dorvik_list_is_its_own_backup",
         true,
         {"-O", dorvik_files::log_name, B},
         [=](const temp_dir& d, injection&) {
             write_file(d.file(dorvik_files::log_name), dorvik_files::log());
             write_file(d.file(B), dorvik_files::list());
         },
         false,
         false,
         255,
         "",
         cant("make", B) + found("dorvik", B, "a list named .bak would be its own backup")},
        // Found only once the new list is whole: the new text goes, the list
        // and the directory stay.
        {"dorvik_backup_is_a_directory", true, dorvik_o,
         [=](const temp_dir& d, injection& i) {
             lay_out_dorvik(d, i);
             ASSERT_TRUE(std::filesystem::create_directory(d.file(B)));
         },
         false, false, 255, "", cant("make", B) + dorvik_reason(B, EISDIR)},
        // The list is a link to a file in another directory: the backup's
        // temporary name beside the link needs a claim of its own there.
        {"dorvik_no_claim_beside_the_backup", true, dorvik_o,
         [=](const temp_dir& d, injection& i) {
             auto linked = [=](const temp_dir& dir, injection& none) {
                 lay_out_dorvik(dir, none);
                 ASSERT_TRUE(std::filesystem::create_directory(dir.file("data")));
                 std::filesystem::rename(dir.file(L), dir.file("data/" + L));
                 ASSERT_EQ(::symlink(("data/" + L).c_str(), dir.file(L).c_str()), 0);
             };
             linked(d, i);
             i.faults.push_back(
                 {"open", call_of(dorvik_path, dorvik_o, linked, "open", "." + L + ".new-", true),
                  ENOSPC});
         },
         false, false, 255, "", cant("make", B) + dorvik_reason(B, ENOSPC)},
        {"dorvik_list_is_a_strangers_link", true, dorvik_o,
         [=](const temp_dir& d, injection& i) {
             lay_out_dorvik(d, i);
             std::filesystem::rename(d.file(L), d.file("real"));
             ASSERT_EQ(::symlink("real", d.file(L).c_str()), 0);
             testing_support::user_ids stranger = testing_support::spare_user(0);
             ASSERT_EQ(::lchown(d.file(L).c_str(), stranger.uid, stranger.gid), 0);
         },
         false, true, 255, "", cant("make", B) + found("dorvik", L, not_followed)},
        {"dorvik_list_may_not_be_read", true, dorvik_o,
         [=](const temp_dir& d, injection& i) {
             lay_out_dorvik(d, i);
             ASSERT_EQ(::chmod(d.file(L).c_str(), 0200), 0);
         },
         true, false, 255, "", cant("make", B) + dorvik_reason(L, EACCES)},
        // A directory that takes no new name: as on DOS, the first new name
        // that cannot be made is the backup; with -B it is the new list.
        {"dorvik_directory_may_not_be_written", true, dorvik_o,
         [=](const temp_dir& d, injection& i) {
             lay_out_dorvik(d, i);
             ASSERT_EQ(::chmod(d.path().c_str(), 0555), 0);
         },
         true, false, 255, "", cant("make", B) + dorvik_reason(B, EACCES)},
        {"dorvik_directory_may_not_be_written_without_backup", true, dorvik_ob,
         [=](const temp_dir& d, injection& i) {
             lay_out_dorvik(d, i);
             ASSERT_EQ(::chmod(d.path().c_str(), 0555), 0);
         },
         true, false, 255, "", cant("open", L) + dorvik_reason(L, EACCES)},
        {"dorvik_new_name_not_permitted", true, dorvik_o,
         [=](const temp_dir& d, injection& i) {
             lay_out_dorvik(d, i);
             i.faults.push_back(
                 {"open", call_of(dorvik_path, dorvik_o, lay_out_dorvik, "open", "." + L + ".new-"),
                  EPERM});
         },
         false, false, 255, "", cant("make", B) + dorvik_reason(B, EPERM)},
        // Any other reason why the new list cannot be made is the new list's.
        {"dorvik_no_new_list", true, dorvik_o,
         [=](const temp_dir& d, injection& i) {
             lay_out_dorvik(d, i);
             i.faults.push_back(
                 {"open", call_of(dorvik_path, dorvik_o, lay_out_dorvik, "open", "." + L + ".new-"),
                  EDQUOT});
         },
         false, false, 255, "", cant("open", L) + dorvik_reason(L, EDQUOT)},
        {"dorvik_list_cannot_be_closed", true, dorvik_o,
         [=](const temp_dir& d, injection& i) {
             lay_out_dorvik(d, i);
             i.faults.push_back(
                 {"close", call_of(dorvik_path, dorvik_o, lay_out_dorvik, "close", L, true), EIO});
         },
         false, false, 255, "", cant("close", L) + dorvik_reason(L, EIO)},
        {"dorvik_another_run_holds_the_lock", true, dorvik_o, lock_held(lay_out_dorvik), false,
         false, 255, "",
         "dorvik: waiting for another run on " + L + "\r\n" + cant("lock", L) +
             found("dorvik", L, lock_held_too_long)},

        // vorunda
        {"vorunda_tree_in_a_missing_directory",
         false,
         {vorunda_files::list_name, "none/" + T},
         lay_out_vorunda,
         false,
         false,
         1,
         "file open error!",
         vorunda_reason("none/" + T, ENOENT)},
        {"vorunda_tree_is_a_strangers_link", false, vorunda_args,
         [=](const temp_dir& d, injection& i) {
             lay_out_vorunda(d, i);
             std::filesystem::rename(d.file(T), d.file("real"));
             ASSERT_EQ(::symlink("real", d.file(T).c_str()), 0);
             testing_support::user_ids stranger = testing_support::spare_user(0);
             ASSERT_EQ(::lchown(d.file(T).c_str(), stranger.uid, stranger.gid), 0);
         },
         false, true, 1, "file open error!", found("vorunda", T, not_followed)},
        {"vorunda_tree_may_not_be_written", false, vorunda_args,
         [=](const temp_dir& d, injection& i) {
             lay_out_vorunda(d, i);
             ASSERT_EQ(::chmod(d.file(T).c_str(), 0444), 0);
         },
         true, false, 1, "file open error!", vorunda_reason(T, EACCES)},
        {"vorunda_new_tree_in_a_directory_that_refuses_it", false, vorunda_args,
         [=](const temp_dir& d, injection&) {
             write_file(d.file(vorunda_files::list_name), vorunda_files::list());
             ASSERT_EQ(::chmod(d.path().c_str(), 0555), 0);
         },
         true, false, 1, "file open error!", vorunda_reason(T, EACCES)},
        // Written in place, the tree would destroy the list it is made of.
        {"vorunda_tree_is_the_list_in_a_directory_that_refuses_files",
         false,
         {vorunda_files::list_name, vorunda_files::list_name},
         [=](const temp_dir& d, injection&) {
             write_file(d.file(vorunda_files::list_name), vorunda_files::list());
             ASSERT_EQ(::chmod(d.path().c_str(), 0555), 0);
         },
         true,
         false,
         1,
         "file open error!",
         vorunda_reason(vorunda_files::list_name, EACCES)},
        {"vorunda_no_new_tree", false, vorunda_args,
         [=](const temp_dir& d, injection& i) {
             lay_out_vorunda(d, i);
             i.faults.push_back(
                 {"open",
                  call_of(vorunda_path, vorunda_args, lay_out_vorunda, "open", "." + T + ".new-"),
                  EIO});
         },
         false, false, 1, "file open error!", vorunda_reason(T, EIO)},
        {"vorunda_another_run_holds_the_lock", false, vorunda_args, lock_held(lay_out_vorunda),
         false, false, 1, "file open error!",
         "vorunda: waiting for another run on " + T + "\r\n" +
             found("vorunda", T, lock_held_too_long)},
    };
}

class ReplacementFailure : public ::testing::TestWithParam<failure_row> {};

TEST_P(ReplacementFailure, HasItsMessageAndItsReason) {
    const failure_row& row = GetParam();
    if (row.needs_root && !testing_support::running_as_root())
        GTEST_SKIP() << "another user's files need root";
    temp_dir d;
    ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
    injection inject;
    testing_support::run_options options = in_dir(d.path());
    row.prepare(d, inject);
    ASSERT_FALSE(HasFatalFailure()) << "the row's files could not be laid out";
    if (row.unprivileged) {
        options.user = testing_support::unprivileged();
        // Given away as laid out; the permissions set stay.
        mode_t mode = static_cast<mode_t>(mode_of(d.path()));
        ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
        testing_support::give_to(d.path(), *options.user);
        ASSERT_EQ(::chmod(d.path().c_str(), mode), 0);
    }
    ASSERT_FALSE(HasFatalFailure()) << "the row's files were not laid out";
    std::map<std::string, std::optional<std::string>> before;
    for (const std::string& name : files_in(d.path()))
        before[name] = testing_support::read_file(d.file(name));

    traced_run r = run_traced(row.dorvik ? dorvik_path : vorunda_path, row.args, options, inject);
    held.clear();
    ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);

    EXPECT_EQ(r.result.status, row.status);
    EXPECT_EQ(r.result.out, row.dorvik ? "" : vorunda_says(row.out));
    EXPECT_EQ(r.result.err, row.err);
    // The files that were there are as they were, the old backup among
    // them, where the run failed before anything was put in their place;
    // no temporary file is left.
    bool replaced = row.status == 0 || r.result.err.find("close") != std::string::npos;
    if (!replaced) {
        for (const auto& [name, text] : before) {
            if (name != lock_file) {
                EXPECT_EQ(testing_support::read_file(d.file(name)), text) << name;
            }
        }
    }
    for (const std::string& name : files_in(d.path())) {
        EXPECT_TRUE(before.contains(name) || name == lock_file ||
                    (replaced && name == dorvik_files::backup_name))
            << name << " is left";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ReplacementFailure, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
