/*
 * Runs a program in a forked child and gathers what it writes to a raw pseudo-terminal or a pipe.
 * The parent keeps the reading end, the child gets the writing end as its standard error, and
 * sometimes its standard output. The output is read to its end before the child's status is
 * collected.
 */
#include "terminal.hpp"

#include "support.hpp"

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace testing_support {

namespace {

// Everything that can be read from `fd` until its writers are gone. A
// pseudo-terminal's master reports that with EIO.
std::string drain(int fd) {
    std::string s;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the end of a pipe; an error other than EINTR ends the reading too, keeping the
        // bytes so far.
        if (n <= 0)
            return s;
        s.append(buf, static_cast<std::size_t>(n));
    }
}

} // namespace

terminal_run run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env, const std::string& cwd,
                             on_terminal where) {
    int reader = -1;
    int writer = -1;
    if (where != on_terminal::stderr_pipe) {
        if (::openpty(&reader, &writer, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        // Without raw mode the terminal could rewrite output, such as LF as CR LF.
        struct termios raw {};
        if (::tcgetattr(writer, &raw) != 0)
            throw std::runtime_error("tcgetattr failed");
        ::cfmakeraw(&raw);
        if (::tcsetattr(writer, TCSANOW, &raw) != 0)
            throw std::runtime_error("tcsetattr failed");
    } else {
        int ends[2];
        if (::pipe(ends) != 0)
            throw std::runtime_error("pipe failed");
        reader = ends[0];
        writer = ends[1];
    }
    // Built before the fork, so the child only has to fetch its pointers.
    exec_image image(program, args, env);

    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(reader);
        int null = ::open("/dev/null", O_RDWR);
        // Setup failures give status 124, a failed chdir 126, a failed execve 127.
        if (null < 0 || ::dup2(null, 0) < 0 ||
            ::dup2(where == on_terminal::both ? writer : null, 1) < 0 || ::dup2(writer, 2) < 0)
            ::_exit(124);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::execve(program.c_str(), image.argv(), image.envp());
        ::_exit(127);
    }
    ::close(writer);
    terminal_run r;
    // This ends only once no writer is open, hence the parent's close first.
    r.shown = drain(reader);
    ::close(reader);
    // Waiting before draining could hang: a child blocks once the buffer is full.
    r.status = wait_status(pid);
    return r;
}

} // namespace testing_support
