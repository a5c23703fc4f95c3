// Who owns the replaced file, what its mode and attributes become, and
// whose files the cleanup of leftovers may remove, with several users at
// work in one directory. Making the files of other users needs root; the
// runs themselves are made as the users they are about.
#include "fault_support.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using namespace faults;
using testing_support::exists;
using testing_support::read_file;
using testing_support::run_options;
using testing_support::temp_dir;
using testing_support::user_ids;
using testing_support::write_file;

class SharedDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing_support::running_as_root())
            GTEST_SKIP() << "making the files of other users needs root";
        ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
    }

    struct stat stat_of(const std::string& name) const {
        struct stat st {};
        EXPECT_EQ(::stat(d.file(name).c_str(), &st), 0) << name;
        return st;
    }
    void own(const std::string& name, const user_ids& user, gid_t group, mode_t mode) const {
        ASSERT_EQ(::chown(d.file(name).c_str(), user.uid, group), 0);
        ASSERT_EQ(::chmod(d.file(name).c_str(), mode), 0);
    }
    testing_support::run_result dorvik(const run_options& options) const {
        return testing_support::run(
            dorvik_path, {"-O", dorvik_files::log_name, dorvik_files::list_name}, options);
    }
    run_options as(const user_ids& user) const {
        run_options options = in_dir(d.path());
        options.user = user;
        return options;
    }

    temp_dir d;
};

// ------------------------------------------------------ owner, group, mode

TEST_F(SharedDirectory, RootKeepsTheOwnerTheGroupAndTheSetIdBits) {
    const user_ids owner = testing_support::spare_user(0);
    dorvik_files::lay_out(d.path(), false);
    own(dorvik_files::list_name, owner, owner.gid, 06754);
    // The tree of the list's owner, who publishes it.
    write_file(d.file(vorunda_files::list_name), vorunda_files::list());
    own(vorunda_files::list_name, owner, owner.gid, 0640);
    write_file(d.file(vorunda_files::tree_name), vorunda_files::old_tree());
    own(vorunda_files::tree_name, owner, owner.gid, 02640);

    testing_support::run_result r = dorvik(in_dir(d.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    r = testing_support::run(vorunda_path, {vorunda_files::list_name, vorunda_files::tree_name},
                             in_dir(d.path()));
    ASSERT_EQ(r.status, 0) << r.out;

    for (auto [name, mode] :
         {std::pair{dorvik_files::list_name, 06754}, std::pair{vorunda_files::tree_name, 02640}}) {
        SCOPED_TRACE(name);
        struct stat st = stat_of(name);
        EXPECT_EQ(st.st_uid, owner.uid);
        EXPECT_EQ(st.st_gid, owner.gid);
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode)) << std::oct << st.st_mode;
    }
    EXPECT_TRUE(same_bytes(read_file(d.file(dorvik_files::list_name)), dorvik_files::marked()));
}

// One user's list in a directory that a group shares, replaced by another
// member of the group: the group stays, so the list's owner can still read
// it; the set-ID bits go with the owner.
TEST_F(SharedDirectory, AMemberOfTheGroupKeepsTheGroupButNotTheSetIdBits) {
    const user_ids owner = testing_support::spare_user(0);
    const gid_t group = testing_support::spare_user(2).gid;
    const user_ids member = testing_support::spare_user(1, {group});
    ASSERT_EQ(::chown(d.path().c_str(), owner.uid, group), 0);
    ASSERT_EQ(::chmod(d.path().c_str(), 0770), 0);
    dorvik_files::lay_out(d.path(), false);
    own(dorvik_files::log_name, owner, group, 0640);
    own(dorvik_files::list_name, owner, group, 02660);

    testing_support::run_result r = dorvik(as(member));
    ASSERT_EQ(r.status, 0) << r.err;

    struct stat st = stat_of(dorvik_files::list_name);
    EXPECT_EQ(st.st_uid, member.uid);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(st.st_mode & 07777, 0660u) << std::oct << st.st_mode;
    const std::string list = d.file(dorvik_files::list_name);
    user_ids owner_in_group = owner;
    owner_in_group.groups = {group};
    EXPECT_TRUE(testing_support::as_user(owner_in_group, [&] {
        return read_file(list) == dorvik_files::marked();
    })) << "the list's owner cannot read it";
}

// A user outside the group can keep neither; the set-ID bits are dropped.
TEST_F(SharedDirectory, AnotherUserKeepsNeitherAndDropsTheSetIdBits) {
    const user_ids owner = testing_support::spare_user(0);
    const user_ids other = testing_support::spare_user(1);
    ASSERT_EQ(::chmod(d.path().c_str(), 0777), 0);
    dorvik_files::lay_out(d.path(), false);
    own(dorvik_files::list_name, owner, owner.gid, 06664);

    testing_support::run_result r = dorvik(as(other));
    ASSERT_EQ(r.status, 0) << r.err;

    struct stat st = stat_of(dorvik_files::list_name);
    EXPECT_EQ(st.st_uid, other.uid);
    EXPECT_EQ(st.st_gid, other.gid);
    EXPECT_EQ(st.st_mode & 07777, 0664u) << std::oct << st.st_mode;
}

// ----------------------------------------------- ACLs, extended attributes

// An ACL in the form the system stores it: version 2, then entries of a tag,
// permissions and an id, in the order of their tags.
std::string acl_granting(uid_t user, unsigned perm) {
    struct entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    const std::uint32_t none = 0xFFFFFFFFu;
    const entry entries[] = {{0x01, 6, none},
                             {0x02, static_cast<std::uint16_t>(perm), user},
                             {0x04, 4, none},
                             {0x10, 6, none},
                             {0x20, 4, none}};
    std::uint32_t version = 2;
    std::string acl(reinterpret_cast<const char*>(&version), sizeof version);
    acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
    return acl;
}

std::optional<std::string> attribute(const std::string& path, const char* name) {
    std::vector<char> buf(4096);
    ssize_t n = ::getxattr(path.c_str(), name, buf.data(), buf.size());
    if (n < 0)
        return std::nullopt;
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

TEST_F(SharedDirectory, TheAclAndTheExtendedAttributesAreCopied) {
    const user_ids granted = testing_support::spare_user(0);
    const std::string acl = acl_granting(granted.uid, 6);
    std::string work = d.file("work");
    std::filesystem::create_directory(work);
    // Where the test's directory takes no attributes, a tmpfs does.
    std::optional<tmpfs> mount;
    write_file(work + "/probe", "");
    bool takes_attributes = ::setxattr((work + "/probe").c_str(), "user.probe", "1", 1, 0) == 0;
    ASSERT_EQ(::unlink((work + "/probe").c_str()), 0);
    if (!takes_attributes) {
        mount.emplace(work, "size=1m");
        if (!mount->mounted())
            GTEST_SKIP() << "no file system here takes extended attributes";
    }
    ASSERT_EQ(::chmod(work.c_str(), 0755), 0);

    dorvik_files::lay_out(work, false);
    write_file(work + "/" + vorunda_files::list_name, vorunda_files::list());
    write_file(work + "/" + vorunda_files::tree_name, vorunda_files::old_tree());
    for (const std::string& name : {dorvik_files::list_name, vorunda_files::tree_name}) {
        std::string path = work + "/" + name;
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        ASSERT_EQ(::setxattr(path.c_str(), "user.origin", "bbs", 3, 0), 0);
        ASSERT_EQ(::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
            << std::strerror(errno);
    }
    const std::optional<std::string> stored =
        attribute(work + "/" + dorvik_files::list_name, "system.posix_acl_access");

    ASSERT_EQ(testing_support::run(dorvik_path,
                                   {"-O", dorvik_files::log_name, dorvik_files::list_name},
                                   in_dir(work))
                  .status,
              0);
    ASSERT_EQ(testing_support::run(
                  vorunda_path, {vorunda_files::list_name, vorunda_files::tree_name}, in_dir(work))
                  .status,
              0);

    for (const std::string& name : {dorvik_files::list_name, vorunda_files::tree_name}) {
        SCOPED_TRACE(name);
        std::string path = work + "/" + name;
        EXPECT_NE(read_file(path), name == dorvik_files::list_name ? dorvik_files::list()
                                                                   : vorunda_files::old_tree());
        EXPECT_EQ(attribute(path, "user.origin"), "bbs");
        EXPECT_EQ(attribute(path, "system.posix_acl_access"), stored);
        // The user that the ACL lets write the file still may.
        EXPECT_TRUE(testing_support::as_user(granted, [&] {
            int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
            return fd >= 0 && ::close(fd) == 0;
        }));
    }
}

// -------------------------------------------------------------- cleanup

// In a sticky directory, each user's runs leave each other's files alone,
// leftovers included: a run removes a file that looks like a temporary file
// of the list only when it is a regular file of the run's user or of the
// list's owner (whom a run of root gives the new list), and no live run holds
// its lock; a backup on its way goes with the new file whose letters it has.
TEST_F(SharedDirectory, CleanupRemovesOnlyDeadLeftoversOfTheRunsUserOrTheListsOwner) {
    const user_ids user = testing_support::unprivileged();
    const user_ids other = testing_support::spare_user(0);
    ASSERT_EQ(::chmod(d.path().c_str(), 01777), 0);
    dorvik_files::lay_out(d.path(), false);
    testing_support::give_to(d.file(dorvik_files::list_name), user);
    const std::string stem = "." + dorvik_files::list_name;
    const std::string dead = stem + ".new-Kq83zA", dead_backup = stem + ".bak-Kq83zA";
    const std::string live = stem + ".new-L1ve00", live_backup = stem + ".bak-L1ve00";
    const std::string foreign = stem + ".new-zz9999";
    const std::string roots = stem + ".new-r00t00";
    auto plant = [&](const std::string& name, const user_ids& owner) {
        write_file(d.file(name), "part of a list");
        testing_support::give_to(d.file(name), owner);
    };
    for (const std::string& name : {dead, dead_backup, live, live_backup})
        plant(name, user);
    plant(foreign, other);
    plant(roots, {0, 0, {}});
    // A live run holds the lock on its new file.
    int held = ::open(d.file(live).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    testing_support::run_result r = dorvik(as(user));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists(d.file(dead)));
    EXPECT_FALSE(exists(d.file(dead_backup)));
    EXPECT_TRUE(exists(d.file(live)));
    EXPECT_TRUE(exists(d.file(live_backup)));
    EXPECT_TRUE(exists(d.file(foreign)));
    EXPECT_TRUE(exists(d.file(roots)));

    // Root's run removes its own and the list owner's leftovers, and no other.
    plant(dead, user);
    r = dorvik(in_dir(d.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists(d.file(dead)));
    EXPECT_FALSE(exists(d.file(roots)));
    EXPECT_TRUE(exists(d.file(live)));
    EXPECT_TRUE(exists(d.file(live_backup)));
    EXPECT_TRUE(exists(d.file(foreign)));
    ::close(held);
}

} // namespace
