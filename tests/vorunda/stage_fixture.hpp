// Common ground for the tests that call vorunda's stages directly or run it
// in the test's own process: the list as bytes in memory, what was printed
// captured, and a stage that ends the run giving its status.
#pragma once

#include "console_capture.hpp"
#include "list_source.hpp"
#include "reader.hpp"
#include "run.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace vorunda_test {

inline std::span<const unsigned char> as_bytes(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// What read_list gave for a list, or the status it ended the run with, and
// what it printed.
struct read_outcome {
    std::optional<int> status;
    vorunda::message_list list;
    std::string out;
    std::string err;
};

// read_list over the bytes `list`, handed out `block` bytes at a time (0:
// all at once), for the list named "list.txt".
inline read_outcome read_bytes(const std::string& list, vorunda::read_options options = {},
                               std::size_t block = 0) {
    testing_support::console_capture cap("vorunda");
    vorunda::list_source source(as_bytes(list), block == 0 ? list.size() + 1 : block);
    read_outcome r;
    r.status = testing_support::end_status([&] {
        r.list =
            vorunda::read_list(source, options, cap.console(), cap.console().out(), "list.txt");
    });
    r.out = cap.out();
    r.err = cap.err();
    return r;
}

// A whole run in this process, on a list held in a memory file that the run
// is given as "/dev/fd/9" (the name its messages use), and the tree on
// standard output: the status, the tree (standard output) and the banner and
// every message (standard error).
struct run_outcome {
    int status = -1;
    std::string tree;
    std::string console;
};

inline const std::string memory_list = "/dev/fd/9";

inline run_outcome run_in_memory(const std::string& list, std::vector<std::string> options = {}) {
    int fd = ::memfd_create("list", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, list.data(), list.size()), static_cast<ssize_t>(list.size()));
    EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(::dup2(fd, 9), 9);
    ::close(fd);
    std::vector<std::string> args{"vorunda"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(memory_list);
    args.push_back("-");
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    run_outcome r;
    testing_support::console_capture cap("vorunda");
    r.status = vorunda::run(static_cast<int>(argv.size()), argv.data(), cap.console());
    r.tree = cap.out();
    r.console = cap.err();
    ::close(9);
    return r;
}

} // namespace vorunda_test
