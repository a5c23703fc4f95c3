// vorunda's memory has a bound: without -a it keeps only the entries it
// takes, and reads what follows the list's end in blocks, at most 64 MiB of
// it, keeping none; so /dev/zero and a large sparse file end the run quickly
// with a small peak RSS (measured from the child's rusage). With -a memory
// grows with the list, and running out of it, under an address-space limit,
// is "ERR" and status 1, never an abort.
#include "fault_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using testing_support::temp_dir;

// The sanitizers' runtime reserves terabytes of address space and keeps
// shadow memory of its own: the figures below are the tool's only without
// it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

struct measured_run {
    int status = -1; // exit status, or 128 + signal
    long peak_kib = 0;
    std::string out;
    std::string err;
};

std::string captured(int fd) {
    std::string s;
    char buf[4096];
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return "<unreadable>";
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        s.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return s;
}

// Runs vorunda with `args` in `dir`, with an address-space limit of
// `as_limit` bytes unless 0, and gives its status, its peak resident set
// (from wait4) and what it printed.
measured_run run_measured(const std::vector<std::string>& args, const std::string& dir,
                          rlim_t as_limit = 0) {
    int out = ::memfd_create("out", MFD_CLOEXEC);
    int err = ::memfd_create("err", MFD_CLOEXEC);
    EXPECT_GE(out, 0);
    EXPECT_GE(err, 0);
    testing_support::exec_image image(faults::vorunda_path, args, {});
    pid_t pid = ::fork();
    EXPECT_GE(pid, 0);
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(dir.c_str()) != 0)
            ::_exit(126);
        struct rlimit no_core {};
        ::setrlimit(RLIMIT_CORE, &no_core);
        if (as_limit != 0) {
            struct rlimit rl {
                as_limit, as_limit
            };
            if (::setrlimit(RLIMIT_AS, &rl) != 0)
                ::_exit(125);
        }
        ::execve(faults::vorunda_path.c_str(), image.argv(), image.envp());
        ::_exit(127);
    }
    measured_run r;
    int wstatus = 0;
    struct rusage usage {};
    while (::wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.peak_kib = usage.ru_maxrss;
    r.out = captured(out);
    r.err = captured(err);
    return r;
}

// The bound on the peak resident set of a run without -a, whatever the list.
constexpr long bound_kib = 16 * 1024;

class BoundedMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        if (sanitized)
            GTEST_SKIP() << "the sanitizers' runtime takes memory of its own";
    }
    temp_dir d;
};

TEST_F(BoundedMemory, DevZeroAsTheListIsReadOnlyAsFarAsTheLimit) {
    for (const char* utf8 : {"", "-U"}) {
        SCOPED_TRACE(*utf8 ? "with -U" : "without -U");
        std::vector<std::string> args;
        if (*utf8)
            args.push_back(utf8);
        args.insert(args.end(), {"/dev/zero", "t.tree"});
        measured_run r = run_measured(args, d.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, faults::vorunda_says("No message in /dev/zero"));
        EXPECT_EQ(r.err, "");
        EXPECT_LT(r.peak_kib, bound_kib);
        EXPECT_FALSE(testing_support::exists(d.file("t.tree")));
    }
}

// A list of 2048 messages (message 1 and its replies) and then 2 GiB of zero bytes (a sparse file):
// the tree of the messages, and a warning that counts the lines of the 64 MiB read after them.
TEST_F(BoundedMemory, LargeSparseFileAfterTheListIsCountedAsFarAsTheLimit) {
    std::string list;
    for (int n = 1; n <= 2048; ++n)
        list += "  " + std::to_string(n) + (n == 1 ? " 12:00 00000 " : " 12:00 00001 ") +
                std::string(50, 'm') + "\r\n";
    const std::string name = d.file("big.lst");
    testing_support::write_file(name, list);
    ASSERT_EQ(::truncate(name.c_str(), off_t{2} << 30), 0);
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    ASSERT_EQ(st.st_size, off_t{2} << 30);
    ASSERT_LT(st.st_blocks * 512, off_t{64} << 20) << "the file is not sparse";

    measured_run r = run_measured({"big.lst", "big.tree"}, d.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, faults::vorunda_says());
    EXPECT_EQ(r.err, "vorunda: big.lst: the list ends at line 2049, after 2048 messages; at least "
                     "1 line is left out of the tree\r\n");
    EXPECT_LT(r.peak_kib, bound_kib);
    std::optional<std::string> tree = testing_support::read_file(d.file("big.tree"));
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(std::count(tree->begin(), tree->end(), '\n'), 2048);

    // The file as the list alone: no message, and no more read than the limit.
    ASSERT_EQ(::truncate(name.c_str(), 0), 0);
    ASSERT_EQ(::truncate(name.c_str(), off_t{2} << 30), 0);
    r = run_measured({"big.lst", "big.tree"}, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, faults::vorunda_says("No message in big.lst"));
    EXPECT_LT(r.peak_kib, bound_kib);
}

// With -a the whole list is kept: /dev/zero is one endless line, until the
// memory runs out.
TEST_F(BoundedMemory, RunningOutOfMemoryWithAIsErrAndStatus1) {
    measured_run r = run_measured({"-a", "/dev/zero", "t.tree"}, d.path(), rlim_t{256} << 20);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, faults::vorunda_says("ERR"));
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(testing_support::exists(d.file("t.tree")));
}

} // namespace
