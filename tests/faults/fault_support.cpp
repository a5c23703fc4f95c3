/*
 * Runs a tool with the injector preloaded and turns the trace it leaves into records that tests
 * can count and index. start_traced writes the wanted faults into the environment of the new
 * process and returns while the tool may still be running; finish_traced waits for its end and
 * only then parses the trace. Between the two, calls_so_far and wait_for_lock_request look at the
 * growing trace file. The remaining helpers build the messages expected from the tools, hold a
 * lock or a mount for a test, and generate input files along with the result they should give.
 */
#include "fault_support.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace faults {

testing_support::run_options in_dir(const std::string& dir) {
    testing_support::run_options options;
    options.cwd = dir;
    return options;
}

namespace {

// The injector comes first among the preloaded libraries, on purpose. A
// sanitizer runtime linked as a shared library would refuse that, so the
// tool is told not to check (the static runtime, clang's default, does not
// check at all). The setting is made in this process's environment, which
// the tool inherits, for the time of one run.
class injector_first {
  public:
    // Appends to the options already set: "a=1" becomes "a=1:verify_asan_link_order=0", and an
    // unset or empty variable gets no leading colon.
    injector_first() {
        const char* current = std::getenv("ASAN_OPTIONS");
        if (current != nullptr)
            saved_ = current;
        std::string options = saved_.value_or("");
        options += options.empty() ? "" : ":";
        options += "verify_asan_link_order=0";
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    }
    ~injector_first() {
        if (saved_)
            ::setenv("ASAN_OPTIONS", saved_->c_str(), 1);
        else
            ::unsetenv("ASAN_OPTIONS");
    }
    injector_first(const injector_first&) = delete;
    injector_first& operator=(const injector_first&) = delete;

  private:
    // Empty when the variable was not set at all, so that the destructor removes it again instead
    // of leaving it set to an empty string.
    std::optional<std::string> saved_;
};

} // namespace

started_trace start_traced(const std::string& program, const std::vector<std::string>& args,
                           testing_support::run_options options, const injection& injected) {
    started_trace t;
    // Owned by the returned object, so the trace can still be read after this function has
    // returned.
    t.scratch = std::make_unique<testing_support::temp_dir>();
    t.trace = t.scratch->file("trace");
    // A tool run as another user writes its trace there too.
    if (options.user)
        testing_support::give_to(t.scratch->path(), *options.user);
    // Joins the items with commas: write, call 2, error 28 and fsync, call 1, error 5 give
    // "write:2:28,fsync:1:5". No items give an empty string.
    auto joined = [](const auto& items, auto text) {
        std::string all;
        for (const auto& item : items) {
            if (!all.empty())
                all += ',';
            all += text(item);
        }
        return all;
    };
    options.env.push_back(std::string("LD_PRELOAD=") + INJECTOR_PATH);
    options.env.push_back("FAULT_TRACE=" + t.trace);
    // Set even when there are no faults; the injector reads an empty string as none. It keeps at
    // most eight faults and passes over the rest.
    options.env.push_back("FAULT_INJECT=" + joined(injected.faults, [](const fault& f) {
                              return f.func + ":" + std::to_string(f.call) + ":" +
                                     std::to_string(f.error);
                          }));
    const signal_after& signal = injected.signal;
    if (signal.signal != 0)
        options.env.push_back("FAULT_SIGNAL=" + signal.func + ":" + std::to_string(signal.call) +
                              ":" + std::to_string(signal.signal));
    // The injector splits this at ':' and ',', so neither may stand in a name. It keeps at most
    // four swaps.
    if (!injected.swaps.empty())
        options.env.push_back("FAULT_SWAP=" + joined(injected.swaps, [](const swap_after& s) {
                                  return s.func + ":" + std::to_string(s.call) + ":" + s.from +
                                         ":" + s.to;
                              }));
    // The text has a variable of its own because it is used whole: colons, commas and line ends in
    // it are kept, while the path ends at the first ':' or ','.
    if (injected.append.call > 0) {
        const append_after& a = injected.append;
        options.env.push_back("FAULT_APPEND=" + a.func + ":" + std::to_string(a.call) + ":" +
                              a.path);
        options.env.push_back("FAULT_APPEND_TEXT=" + a.text);
    }
    if (injected.clock_factor != 1)
        options.env.push_back("FAULT_CLOCK=" + std::to_string(injected.clock_factor));
    // Must stay alive across the start below, since the child takes its environment from this
    // process. The old value is back when this function returns, even if the tool is still
    // running.
    injector_first order;
    t.run = testing_support::start(program, args, options);
    return t;
}

// Parses the trace from its beginning on each call. A trace file that cannot be read counts as no
// calls yet.
std::vector<traced_call> calls_so_far(const started_trace& t) {
    std::vector<traced_call> calls;
    std::istringstream lines(testing_support::read_file(t.trace).value_or(""));
    std::string line;
    while (std::getline(lines, line)) {
        // getline sets eof when the text ends before a newline, so an unfinished last line is
        // dropped here; a later call sees it whole.
        if (lines.eof())
            break; // a line still being written
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Splits at tabs. For the last field `tab` is npos, and the huge length that follows makes
        // substr take the rest of the line.
        for (;;) {
            std::size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        // The function, descriptor, name and access mode are always written; a fifth field,
        // "fail", appears only for an injected failure.
        if (fields.size() < 4)
            throw std::runtime_error("bad trace line: " + line);
        traced_call c;
        c.func = fields[0];
        c.fd = std::stoi(fields[1]);
        c.name = fields[2];
        c.access = fields[3];
        c.failed = fields.size() > 4 && fields[4] == "fail";
        calls.push_back(c);
    }
    return calls;
}

// The ASSERT macros return from this function only, so a caller that must stop has to check for a
// fatal failure itself.
void wait_for_lock_request(const started_trace& t, long locks) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Works for a tool that is blocked, because the injector traces flock before making the real
    // call. The count runs from the start of the run and takes in flock calls of every operation,
    // unlocking too.
    while (count_calls(calls_so_far(t), "flock") < locks) {
        ASSERT_EQ(::waitpid(t.run.pid, nullptr, WNOHANG), 0) << "the run has ended";
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the run never asks for the lock";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The trace line comes just before the real flock, so it does not show that the tool is
    // waiting yet; the pause gives it time to get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

testing_support::run_result finish_within(testing_support::started_run& started, int seconds) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        // Zeroed so that si_pid tells the cases apart: with WNOHANG, waitid returns 0 both for a
        // child that has ended and for one still running, and only the first fills in the pid.
        siginfo_t info{};
        // Looked at without reaping it: finish() does that.
        int r = ::waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOHANG | WNOWAIT);
        // An error of waitid ends the loop as well, and finish() then deals with the process.
        if (r != 0 || info.si_pid != 0)
            break;
        if (std::chrono::steady_clock::now() > give_up) {
            // Not fatal, so the lines after it still run: the process is killed here and collected
            // by finish() below.
            ADD_FAILURE() << "the run did not end within " << seconds << " seconds";
            ::kill(started.pid, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return testing_support::finish(started);
}

testing_support::run_result run_within(const std::string& program,
                                       const std::vector<std::string>& args,
                                       const testing_support::run_options& options, int seconds) {
    testing_support::started_run started = testing_support::start(program, args, options);
    return finish_within(started, seconds);
}

traced_run finish_traced(started_trace& t) {
    traced_run r;
    // The wait comes first: once the tool has ended, its trace is complete.
    r.result = testing_support::finish(t.run);
    r.calls = calls_so_far(t);
    return r;
}

traced_run run_traced(const std::string& program, const std::vector<std::string>& args,
                      testing_support::run_options options, const injection& injected) {
    started_trace t = start_traced(program, args, std::move(options), injected);
    return finish_traced(t);
}

traced_run run_traced(const std::string& program, const std::vector<std::string>& args,
                      testing_support::run_options options, const std::vector<fault>& injected,
                      const signal_after& signal) {
    // No swaps, a clock at its normal speed, and an append whose call number 0 means none.
    return run_traced(program, args, std::move(options), injection{injected, signal, {}, 1, {}});
}

// Injected failures count too, as they do in the injector's own numbering, so a count taken here
// can be used to choose the call for a fault or a signal.
long count_calls(const std::vector<traced_call>& calls, const std::string& func) {
    long n = 0;
    for (const traced_call& c : calls)
        n += c.func == func ? 1 : 0;
    return n;
}

// Counts `n` down at each match. For the second read in open, read, write, read, index 1 brings n
// to 1 and index 3 brings it to 0, so 3 is returned. With n below 1 it never reaches 0, and the
// function throws.
std::size_t position_of(const std::vector<traced_call>& calls, const std::string& func, long n) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].func == func && --n == 0)
            return i;
    }
    throw std::out_of_range("no such call of " + func);
}

// The reference points into `calls`, so the vector must outlive it; do not pass a temporary and
// keep the result.
const traced_call& nth_call(const std::vector<traced_call>& calls, const std::string& func,
                            long n) {
    return calls[position_of(calls, func, n)];
}

::testing::AssertionResult same_bytes(const std::optional<std::string>& got,
                                      const std::string& want) {
    if (!got)
        return ::testing::AssertionFailure() << "no such file";
    if (*got == want)
        return ::testing::AssertionSuccess();
    // Ends at the first difference, or at the length of the shorter text when one begins with the
    // other: "abc" against "abcd" gives 3, with an empty excerpt beside "d".
    std::size_t i = 0;
    while (i < got->size() && i < want.size() && (*got)[i] == want[i])
        ++i;
    return ::testing::AssertionFailure()
           << got->size() << " bytes where " << want.size() << " were expected, first different at "
           << i << ": \"" << got->substr(i, 40) << "\" for \"" << want.substr(i, 40) << "\"";
}

std::set<std::string> files_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// Follows symbolic links, and includes the set-user-ID, set-group-ID and sticky bits. The masked
// mode is never negative, so -1 can only mean that stat failed.
int mode_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// A path that ends in a slash gives an empty name.
std::string base_name(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string not_found(const std::string& name) {
    // " が見つかりません" in Shift-JIS.
    return name + " \x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1\r\n";
}

std::string cant(const std::string& what, const std::string& name) {
    return "Can't " + what + " " + name + "\r\n";
}

std::string reason(const std::string& tool, const std::string& name, int error) {
    return found(tool, name, std::strerror(error));
}

std::string found(const std::string& tool, const std::string& name, const std::string& why) {
    return tool + ": " + name + ": " + why + "\r\n";
}

std::string unlocked(const std::string& tool, const std::string& why, const std::string& dir) {
    // The current directory is left out of the name: "." gives the bare lock file name, "lists"
    // gives it with "lists/" in front.
    std::string lock = dir == "." ? lock_file : dir + "/" + lock_file;
    return tool + ": " + lock + ": " + why + "; the run goes on without the lock\r\n";
}

std::string unlocked(const std::string& tool, int error, const std::string& dir) {
    return unlocked(tool, std::strerror(error), dir);
}

// O_CLOEXEC matters here: an flock lock lasts until every copy of its descriptor is closed, so a
// tool that inherited one would keep the lock after release().
held_lock::held_lock(const std::string& dir)
    : fd_(::open((dir + "/" + lock_file).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
}

void held_lock::release() {
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second release, such as the destructor's, do nothing; the old number may by then
    // belong to another open file.
    fd_ = -1;
}

// A failed mount does not throw; the test has to ask mounted() before it relies on the file
// system.
tmpfs::tmpfs(const std::string& at, const std::string& options) : at_(at) {
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

tmpfs::~tmpfs() {
    // MNT_DETACH takes the mount out of the tree even while a file on it is still open, when a
    // plain unmount would fail as busy.
    if (mounted_)
        ::umount2(at_.c_str(), MNT_DETACH);
}

std::string vorunda_says(const std::string& message) {
    return "\r\nVORUNDA v0.7" + (message.empty() ? "" : "\r\n" + message);
}

const std::string dorvik_files::log_name = "updown.log";
const std::string dorvik_files::list_name = "LIB#.LST";
const std::string dorvik_files::backup_name = "LIB#.bak";

namespace {

// A list of several of the marker's blocks, so that it takes several reads and
// writes; the log names every third of its first 3000 files.
constexpr int list_lines = 16000;

// The mark is the 5th byte. For i = 5 the line starts with "0005", the mark and the date 96/11/06,
// then the size 185 and FILE00005.LZH. The leading number starts again at 0000 for i = 10000, but
// the file name stays unique.
std::string list_line(int i, char mark) {
    char line[128];
    std::snprintf(line, sizeof line,
                  "%04d%c 96/11/%02d %7d FILE%05d.LZH   description of file %d\r\n", i % 10000,
                  mark, i % 28 + 1, i * 37, i, i);
    return line;
}

// True for 0, 3, 6 up to 2997, which is 1000 files. The log and the marked list both depend on it,
// so they agree with each other.
bool logged(int i) {
    return i % 3 == 0 && i < 3000;
}

} // namespace

// Each text is made once: the sweeps lay the files out, and compare with
// them, for every run of hundreds.
const std::string& dorvik_files::log() {
    static const std::string log = [] {
        std::string text;
        for (int i = 0; i < list_lines; ++i) {
            // Adding 100000 and dropping the first digit pads to five digits: 42 gives "100042",
            // then "00042". The log has file00042.lzh where the list has FILE00042.LZH, so the
            // expected marks rely on a match that ignores case.
            if (logged(i))
                text += "96/12/18 20:31 DL  file" + std::to_string(100000 + i).substr(1) +
                        ".lzh  123\r\n";
        }
        return text;
    }();
    return log;
}

const std::string& dorvik_files::list() {
    static const std::string list = [] {
        std::string text;
        // Marks left by an earlier run stand on every other line.
        for (int i = 0; i < list_lines; ++i)
            text += list_line(i, i % 2 == 0 ? '\xDA' : ' ');
        return text;
    }();
    return list;
}

const std::string& dorvik_files::marked() {
    static const std::string marked = [] {
        std::string text;
        for (int i = 0; i < list_lines; ++i)
            text += list_line(i, logged(i) ? '\xDA' : ' ');
        return text;
    }();
    return marked;
}

// The names are relative, so the tool has to run in the directory that lay_out filled.
std::vector<std::string> dorvik_files::replace_args(bool no_backup) {
    std::vector<std::string> args = {"-O"};
    if (no_backup)
        args.push_back("-B");
    args.push_back(log_name);
    args.push_back(list_name);
    return args;
}

void dorvik_files::lay_out(const std::string& dir, bool with_stale_backup) {
    testing_support::write_file(dir + "/" + log_name, log());
    testing_support::write_file(dir + "/" + list_name, list());
    // Set explicitly because the umask affects the mode of a newly created file but not chmod;
    // tests can then compare with list_mode.
    if (::chmod((dir + "/" + list_name).c_str(), list_mode) != 0)
        throw std::runtime_error("cannot chmod " + dir + "/" + list_name);
    // Without the flag, a backup already in the directory is left where it is.
    if (with_stale_backup)
        testing_support::write_file(dir + "/" + backup_name, stale_backup());
}

const std::string vorunda_files::list_name = "msgs.lst";
const std::string vorunda_files::tree_name = "msgs.tree";

std::string vorunda_files::list() {
    std::string list;
    // 1500 messages in threads: every fifth a root, the others answering one
    // of the ten messages before them; each line close to 80 bytes.
    for (int i = 0; i < 1500; ++i) {
        int number = 1000 + i;
        // The parent is always an earlier message. For i = 13 the number is 1013 and 91 % 10 is 1,
        // so the parent is 1011; for i = 1 it is 1000. Taking min(i, 10) keeps the early ones from
        // reaching below 1000, and i = 0 is a root, so the division by zero is never evaluated.
        int parent = i % 5 == 0 ? 0 : number - 1 - (i * 7) % std::min(i, 10);
        char line[128];
        std::snprintf(line, sizeof line,
                      "  %4d 12/18 20:%02d %05d subject of message %d, a line of text\r\n", number,
                      i % 60, parent, number);
        list += line;
    }
    return list;
}

} // namespace faults
