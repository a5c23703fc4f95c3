/* An I/O fault injector, loaded into a tool with LD_PRELOAD.
 *
 * It stands in front of the C library's file functions that the tools call
 * and passes each call on, except the ones it is told to fail:
 *
 *   FAULT_INJECT="func:N:errno[,func:N:errno...]"
 *       the Nth call (counting from 1) of func fails with that errno, without
 *       reaching the file system (close does reach it: the descriptor is
 *       closed, as Linux does when close reports an error);
 *   FAULT_SIGNAL="func:N:signal"
 *       right after the Nth call of func has returned (failed or not), the
 *       signal is raised in the tool: a catchable one runs the tool's
 *       handler, or waits while the tool blocks it; SIGKILL ends it there;
 *   FAULT_SWAP="func:N:from:to[,func:N:from:to...]"
 *       right after the Nth call of func has returned, the name `from` is
 *       renamed to `to` (both relative to the tool's working directory), as
 *       another program racing the tool would do at that moment;
 *   FAULT_APPEND="func:N:path", FAULT_APPEND_TEXT=text
 *       right after the Nth call of func has returned, `text` is appended to
 *       the file `path`, as another program writing it would do then;
 *   FAULT_CLOCK=factor
 *       the monotonic clock runs `factor` times faster than it does, and
 *       sleeps are that much shorter: a wait of a minute takes a fraction of
 *       a second;
 *   FAULT_TRACE=path
 *       appends one line per call to path: the function, the descriptor (or
 *       -1), the file's name (for a descriptor, the name it was opened by),
 *       its access mode (r, w, rw, path for a descriptor that only looks at
 *       the file, or -), and "fail" for an injected failure.
 *
 * Function names count calls of several entry points together: open (open,
 * openat, the mkstemp family, creat, and the _FORTIFY_SOURCE forms of open
 * and openat), read (read, pread, and their _FORTIFY_SOURCE forms), write,
 * close, fsync (fsync, fdatasync), link (link, linkat), rename (rename,
 * renameat, renameat2), unlink (unlink, unlinkat, remove), fchmod, flock,
 * fchown, truncate (ftruncate), xattr (flistxattr, listxattr, fgetxattr,
 * getxattr, fsetxattr) and stat (fstat, fstatat, stat, lstat, statx).
 *
 * The library does nothing until the tool runs: the test that starts the tool
 * passes LD_PRELOAD to it alone, so the test's own calls are never counted.
 * Its trace is written straight to the file with the system call, so the
 * trace itself is not counted either. */
#define _GNU_SOURCE
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

enum func {
    F_OPEN,
    F_READ,
    F_WRITE,
    F_CLOSE,
    F_FSYNC,
    F_LINK,
    F_RENAME,
    F_UNLINK,
    F_FCHMOD,
    F_FLOCK,
    F_FCHOWN,
    F_TRUNCATE,
    F_XATTR,
    F_STAT,
    F_COUNT
};

static const char* const func_names[F_COUNT] = {"open",   "read",     "write",  "close",  "fsync",
                                                "link",   "rename",   "unlink", "fchmod", "flock",
                                                "fchown", "truncate", "xattr",  "stat"};

struct fault {
    enum func func;
    long call;
    int error;
};

#define MAX_FAULTS 8
static struct fault faults[MAX_FAULTS];
static int fault_count;
static long calls[F_COUNT];
static int trace_fd = -1;

/* The signal to raise after a call, 0 for none. */
static int signal_func = -1;
static long signal_call;
static int signal_number;

/* The names to swap after a call. */
struct swap {
    enum func func;
    long call;
    char from[512];
    char to[512];
};
#define MAX_SWAPS 4
static struct swap swaps[MAX_SWAPS];
static int swap_count;

/* The text to append to a file after a call. */
static struct swap append;
static const char* append_text;

/* How much faster the monotonic clock runs, and when it started to. */
static double clock_factor = 1.0;
static struct timespec clock_start;

/* The descriptor the trace is kept on: high, so that the tool's own
 * descriptors keep the numbers they would have without the injector. */
#define TRACE_FD_MIN 900

static int find_func(const char* name, size_t len) {
    for (int f = 0; f < F_COUNT; ++f) {
        if (strlen(func_names[f]) == len && strncmp(func_names[f], name, len) == 0)
            return f;
    }
    return -1;
}

static void parse_faults(const char* wanted) {
    while (wanted != NULL && *wanted != '\0' && fault_count < MAX_FAULTS) {
        const char* colon = strchr(wanted, ':');
        if (colon == NULL)
            break;
        int f = find_func(wanted, (size_t)(colon - wanted));
        char* end = NULL;
        long call = strtol(colon + 1, &end, 10);
        int error = EIO;
        if (end != NULL && *end == ':')
            error = (int)strtol(end + 1, &end, 10);
        if (f >= 0 && call > 0) {
            faults[fault_count].func = (enum func)f;
            faults[fault_count].call = call;
            faults[fault_count].error = error;
            ++fault_count;
        }
        wanted = end != NULL ? strchr(end, ',') : NULL;
        if (wanted != NULL)
            ++wanted;
    }
}

static void parse_signal(const char* wanted) {
    const char* colon = wanted != NULL ? strchr(wanted, ':') : NULL;
    if (colon == NULL)
        return;
    char* end = NULL;
    long call = strtol(colon + 1, &end, 10);
    if (end == NULL || *end != ':' || call <= 0)
        return;
    signal_func = find_func(wanted, (size_t)(colon - wanted));
    signal_call = call;
    signal_number = (int)strtol(end + 1, NULL, 10);
}

/* Copies the text up to the next ':' or ',' (or the end) into `to`; gives
 * the position after it. */
static const char* field(const char* from, char* to, size_t size) {
    size_t n = strcspn(from, ":,");
    if (n >= size)
        n = size - 1;
    memcpy(to, from, n);
    to[n] = '\0';
    from += strcspn(from, ":,");
    return *from == ':' ? from + 1 : from;
}

static void parse_swaps(const char* wanted) {
    while (wanted != NULL && *wanted != '\0' && swap_count < MAX_SWAPS) {
        char name[32], number[32];
        struct swap* s = &swaps[swap_count];
        wanted = field(wanted, name, sizeof name);
        wanted = field(wanted, number, sizeof number);
        wanted = field(wanted, s->from, sizeof s->from);
        wanted = field(wanted, s->to, sizeof s->to);
        int f = find_func(name, strlen(name));
        s->call = strtol(number, NULL, 10);
        if (f >= 0 && s->call > 0 && s->from[0] != '\0' && s->to[0] != '\0') {
            s->func = (enum func)f;
            ++swap_count;
        }
        if (*wanted == ',')
            ++wanted;
    }
}

__attribute__((constructor)) static void start(void) {
    parse_faults(getenv("FAULT_INJECT"));
    parse_signal(getenv("FAULT_SIGNAL"));
    parse_swaps(getenv("FAULT_SWAP"));
    const char* appended = getenv("FAULT_APPEND");
    append_text = getenv("FAULT_APPEND_TEXT");
    if (appended != NULL && append_text != NULL) {
        char name[32], number[32];
        appended = field(appended, name, sizeof name);
        appended = field(appended, number, sizeof number);
        field(appended, append.from, sizeof append.from);
        int f = find_func(name, strlen(name));
        append.call = strtol(number, NULL, 10);
        if (f >= 0)
            append.func = (enum func)f;
        else
            append.call = 0;
    }
    const char* factor = getenv("FAULT_CLOCK");
    if (factor != NULL && strtod(factor, NULL) >= 1.0) {
        clock_factor = strtod(factor, NULL);
        syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &clock_start);
    }
    const char* trace = getenv("FAULT_TRACE");
    if (trace != NULL && *trace != '\0') {
        int fd = (int)syscall(SYS_openat, AT_FDCWD, trace,
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            trace_fd = fcntl(fd, F_DUPFD_CLOEXEC, TRACE_FD_MIN);
            syscall(SYS_close, fd);
        }
    }
}

static void* next_symbol(const char* name) {
    return dlsym(RTLD_NEXT, name);
}

/* The real function behind an entry point, looked up on first use. The
 * function pointer is copied out of the object pointer that dlsym gives. */
#define REAL(type, name, ...)                                                                      \
    static type (*real_##name)(__VA_ARGS__);                                                       \
    if (real_##name == NULL) {                                                                     \
        void* sym = next_symbol(#name);                                                            \
        memcpy(&real_##name, &sym, sizeof sym);                                                    \
    }

static const char* access_of(int fd) {
    int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (flags < 0)
        return "-";
    if ((flags & O_PATH) != 0)
        return "path";
    switch (flags & O_ACCMODE) {
    case O_RDONLY:
        return "r";
    case O_WRONLY:
        return "w";
    default:
        return "rw";
    }
}

/* Appends a call to the trace; leaves errno as it was. */
static void trace(enum func f, int fd, const char* name, int failed) {
    if (trace_fd < 0)
        return;
    int saved_errno = errno;
    char path[4096];
    if (name == NULL) {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, path, sizeof path - 1);
        path[n > 0 ? n : 0] = '\0';
        name = path;
    }
    char line[4500];
    int n = snprintf(line, sizeof line, "%s\t%d\t%s\t%s%s\n", func_names[f], fd, name,
                     access_of(fd), failed ? "\tfail" : "");
    if (n > 0)
        syscall(SYS_write, trace_fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    errno = saved_errno;
}

/* Counts a call; gives the errno to fail it with, or 0 to pass it on. */
static int fault_for(enum func f) {
    long n = ++calls[f];
    for (int i = 0; i < fault_count; ++i) {
        if (faults[i].func == f && faults[i].call == n)
            return faults[i].error;
    }
    return 0;
}

/* Makes the swaps and raises the signal asked for when the call of `f` that
 * has just returned is the one they follow; leaves errno as it was. */
static void deliver(enum func f) {
    int saved_errno = errno;
    for (int i = 0; i < swap_count; ++i) {
        if (swaps[i].func == f && swaps[i].call == calls[f])
            syscall(SYS_renameat2, AT_FDCWD, swaps[i].from, AT_FDCWD, swaps[i].to, 0);
    }
    if (append.call > 0 && append.func == f && append.call == calls[f]) {
        int fd = (int)syscall(SYS_openat, AT_FDCWD, append.from, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
            syscall(SYS_write, fd, append_text, strlen(append_text));
            syscall(SYS_close, fd);
        }
    }
    if (signal_number != 0 && (int)f == signal_func && calls[f] == signal_call)
        raise(signal_number);
    errno = saved_errno;
}

/* Returns a call's result, after the signal that follows it, if any. */
static long done(enum func f, long result) {
    deliver(f);
    return result;
}

/* Counts the call; when it is the one to fail, traces it and sets errno, and
 * the function then returns its failure. A call that goes through is traced
 * by the function: before a descriptor goes away, after a new one exists, so
 * that the trace can name the file. */
#define ENTER(f, fd, name)                                                                         \
    int fault_ = fault_for(f);                                                                     \
    if (fault_ != 0) {                                                                             \
        trace(f, fd, name, 1);                                                                     \
        errno = fault_;                                                                            \
    }

static mode_t mode_arg(int flags, va_list ap) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

/* Traces an open once it is done, so that a new descriptor is named by the
 * file it refers to. */
static int opened(int fd, const char* name) {
    trace(F_OPEN, fd, fd >= 0 ? NULL : name, 0);
    return fd;
}

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    REAL(int, open, const char*, int, ...)
    ENTER(F_OPEN, -1, path)
    if (fault_ != 0)
        return (int)done(F_OPEN, -1);
    return (int)done(F_OPEN, opened(real_open(path, flags, mode), path));
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    REAL(int, open64, const char*, int, ...)
    ENTER(F_OPEN, -1, path)
    if (fault_ != 0)
        return (int)done(F_OPEN, -1);
    return (int)done(F_OPEN, opened(real_open64(path, flags, mode), path));
}

int openat(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    REAL(int, openat, int, const char*, int, ...)
    ENTER(F_OPEN, -1, path)
    if (fault_ != 0)
        return (int)done(F_OPEN, -1);
    return (int)done(F_OPEN, opened(real_openat(dir, path, flags, mode), path));
}

int creat(const char* path, mode_t mode) {
    REAL(int, creat, const char*, mode_t)
    ENTER(F_OPEN, -1, path)
    if (fault_ != 0)
        return (int)done(F_OPEN, -1);
    return (int)done(F_OPEN, opened(real_creat(path, mode), path));
}

/* The entry points that a build with _FORTIFY_SOURCE calls instead: an open
 * whose flags are not known when it is compiled, and a read into a buffer of
 * known size. The same calls, counted and failed as open and read. */
int __open_2(const char* path, int flags) {
    REAL(int, __open_2, const char*, int)
    ENTER(F_OPEN, -1, path)
    if (fault_ != 0)
        return (int)done(F_OPEN, -1);
    return (int)done(F_OPEN, opened(real___open_2(path, flags), path));
}

int __open64_2(const char* path, int flags) {
    REAL(int, __open64_2, const char*, int)
    ENTER(F_OPEN, -1, path)
    if (fault_ != 0)
        return (int)done(F_OPEN, -1);
    return (int)done(F_OPEN, opened(real___open64_2(path, flags), path));
}

int __openat_2(int dir, const char* path, int flags) {
    REAL(int, __openat_2, int, const char*, int)
    ENTER(F_OPEN, -1, path)
    if (fault_ != 0)
        return (int)done(F_OPEN, -1);
    return (int)done(F_OPEN, opened(real___openat_2(dir, path, flags), path));
}

int __openat64_2(int dir, const char* path, int flags) {
    REAL(int, __openat64_2, int, const char*, int)
    ENTER(F_OPEN, -1, path)
    if (fault_ != 0)
        return (int)done(F_OPEN, -1);
    return (int)done(F_OPEN, opened(real___openat64_2(dir, path, flags), path));
}

ssize_t __read_chk(int fd, void* buf, size_t n, size_t size) {
    REAL(ssize_t, __read_chk, int, void*, size_t, size_t)
    ENTER(F_READ, fd, NULL)
    if (fault_ != 0)
        return done(F_READ, -1);
    trace(F_READ, fd, NULL, 0);
    return done(F_READ, real___read_chk(fd, buf, n, size));
}

ssize_t __pread_chk(int fd, void* buf, size_t n, off_t at, size_t size) {
    REAL(ssize_t, __pread_chk, int, void*, size_t, off_t, size_t)
    ENTER(F_READ, fd, NULL)
    if (fault_ != 0)
        return done(F_READ, -1);
    trace(F_READ, fd, NULL, 0);
    return done(F_READ, real___pread_chk(fd, buf, n, at, size));
}

ssize_t __pread64_chk(int fd, void* buf, size_t n, off_t at, size_t size) {
    REAL(ssize_t, __pread64_chk, int, void*, size_t, off_t, size_t)
    ENTER(F_READ, fd, NULL)
    if (fault_ != 0)
        return done(F_READ, -1);
    trace(F_READ, fd, NULL, 0);
    return done(F_READ, real___pread64_chk(fd, buf, n, at, size));
}

#define TEMP_FILE(name, ...)                                                                       \
    REAL(int, name, __VA_ARGS__)                                                                   \
    ENTER(F_OPEN, -1, tmpl)                                                                        \
    if (fault_ != 0)                                                                               \
        return (int)done(F_OPEN, -1);

int mkstemp(char* tmpl) {
    TEMP_FILE(mkstemp, char*)
    return (int)done(F_OPEN, opened(real_mkstemp(tmpl), tmpl));
}

int mkostemp(char* tmpl, int flags) {
    TEMP_FILE(mkostemp, char*, int)
    return (int)done(F_OPEN, opened(real_mkostemp(tmpl, flags), tmpl));
}

int mkstemp64(char* tmpl) {
    TEMP_FILE(mkstemp64, char*)
    return (int)done(F_OPEN, opened(real_mkstemp64(tmpl), tmpl));
}

int mkostemp64(char* tmpl, int flags) {
    TEMP_FILE(mkostemp64, char*, int)
    return (int)done(F_OPEN, opened(real_mkostemp64(tmpl, flags), tmpl));
}

ssize_t read(int fd, void* buf, size_t n) {
    REAL(ssize_t, read, int, void*, size_t)
    ENTER(F_READ, fd, NULL)
    if (fault_ != 0)
        return done(F_READ, -1);
    trace(F_READ, fd, NULL, 0);
    return done(F_READ, real_read(fd, buf, n));
}

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
    REAL(ssize_t, pread, int, void*, size_t, off_t)
    ENTER(F_READ, fd, NULL)
    if (fault_ != 0)
        return done(F_READ, -1);
    trace(F_READ, fd, NULL, 0);
    return done(F_READ, real_pread(fd, buf, n, at));
}

ssize_t pread64(int fd, void* buf, size_t n, off_t at) {
    REAL(ssize_t, pread64, int, void*, size_t, off_t)
    ENTER(F_READ, fd, NULL)
    if (fault_ != 0)
        return done(F_READ, -1);
    trace(F_READ, fd, NULL, 0);
    return done(F_READ, real_pread64(fd, buf, n, at));
}

ssize_t write(int fd, const void* buf, size_t n) {
    REAL(ssize_t, write, int, const void*, size_t)
    ENTER(F_WRITE, fd, NULL)
    if (fault_ != 0)
        return done(F_WRITE, -1);
    trace(F_WRITE, fd, NULL, 0);
    return done(F_WRITE, real_write(fd, buf, n));
}

int close(int fd) {
    REAL(int, close, int)
    ENTER(F_CLOSE, fd, NULL)
    if (fault_ != 0) {
        real_close(fd);
        errno = fault_;
        return (int)done(F_CLOSE, -1);
    }
    trace(F_CLOSE, fd, NULL, 0);
    return (int)done(F_CLOSE, real_close(fd));
}

int fsync(int fd) {
    REAL(int, fsync, int)
    ENTER(F_FSYNC, fd, NULL)
    if (fault_ != 0)
        return (int)done(F_FSYNC, -1);
    trace(F_FSYNC, fd, NULL, 0);
    return (int)done(F_FSYNC, real_fsync(fd));
}

int fdatasync(int fd) {
    REAL(int, fdatasync, int)
    ENTER(F_FSYNC, fd, NULL)
    if (fault_ != 0)
        return (int)done(F_FSYNC, -1);
    trace(F_FSYNC, fd, NULL, 0);
    return (int)done(F_FSYNC, real_fdatasync(fd));
}

int fchmod(int fd, mode_t mode) {
    REAL(int, fchmod, int, mode_t)
    ENTER(F_FCHMOD, fd, NULL)
    if (fault_ != 0)
        return (int)done(F_FCHMOD, -1);
    trace(F_FCHMOD, fd, NULL, 0);
    return (int)done(F_FCHMOD, real_fchmod(fd, mode));
}

int fchown(int fd, uid_t uid, gid_t gid) {
    REAL(int, fchown, int, uid_t, gid_t)
    ENTER(F_FCHOWN, fd, NULL)
    if (fault_ != 0)
        return (int)done(F_FCHOWN, -1);
    trace(F_FCHOWN, fd, NULL, 0);
    return (int)done(F_FCHOWN, real_fchown(fd, uid, gid));
}

int ftruncate(int fd, off_t length) {
    REAL(int, ftruncate, int, off_t)
    ENTER(F_TRUNCATE, fd, NULL)
    if (fault_ != 0)
        return (int)done(F_TRUNCATE, -1);
    trace(F_TRUNCATE, fd, NULL, 0);
    return (int)done(F_TRUNCATE, real_ftruncate(fd, length));
}

ssize_t flistxattr(int fd, char* names, size_t size) {
    REAL(ssize_t, flistxattr, int, char*, size_t)
    ENTER(F_XATTR, fd, NULL)
    if (fault_ != 0)
        return done(F_XATTR, -1);
    trace(F_XATTR, fd, NULL, 0);
    return done(F_XATTR, real_flistxattr(fd, names, size));
}

/* The descriptor that a name in /proc/self/fd stands for, or -1: the trace
 * then names the file it was opened by. */
static int proc_fd(const char* path) {
    const char prefix[] = "/proc/self/fd/";
    if (strncmp(path, prefix, sizeof prefix - 1) != 0)
        return -1;
    char* end = NULL;
    long fd = strtol(path + sizeof prefix - 1, &end, 10);
    return end != NULL && *end == '\0' && fd >= 0 ? (int)fd : -1;
}

ssize_t listxattr(const char* path, char* names, size_t size) {
    REAL(ssize_t, listxattr, const char*, char*, size_t)
    int fd = proc_fd(path);
    ENTER(F_XATTR, fd, fd >= 0 ? NULL : path)
    if (fault_ != 0)
        return done(F_XATTR, -1);
    trace(F_XATTR, fd, fd >= 0 ? NULL : path, 0);
    return done(F_XATTR, real_listxattr(path, names, size));
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
    REAL(ssize_t, fgetxattr, int, const char*, void*, size_t)
    ENTER(F_XATTR, fd, NULL)
    if (fault_ != 0)
        return done(F_XATTR, -1);
    trace(F_XATTR, fd, NULL, 0);
    return done(F_XATTR, real_fgetxattr(fd, name, value, size));
}

ssize_t getxattr(const char* path, const char* name, void* value, size_t size) {
    REAL(ssize_t, getxattr, const char*, const char*, void*, size_t)
    int fd = proc_fd(path);
    ENTER(F_XATTR, fd, fd >= 0 ? NULL : path)
    if (fault_ != 0)
        return done(F_XATTR, -1);
    trace(F_XATTR, fd, fd >= 0 ? NULL : path, 0);
    return done(F_XATTR, real_getxattr(path, name, value, size));
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    REAL(int, fsetxattr, int, const char*, const void*, size_t, int)
    ENTER(F_XATTR, fd, NULL)
    if (fault_ != 0)
        return (int)done(F_XATTR, -1);
    trace(F_XATTR, fd, NULL, 0);
    return (int)done(F_XATTR, real_fsetxattr(fd, name, value, size, flags));
}

int flock(int fd, int operation) {
    REAL(int, flock, int, int)
    ENTER(F_FLOCK, fd, NULL)
    if (fault_ != 0)
        return (int)done(F_FLOCK, -1);
    /* Traced before it waits, so that the trace shows a tool waiting for a
     * lock. */
    trace(F_FLOCK, fd, NULL, 0);
    return (int)done(F_FLOCK, real_flock(fd, operation));
}

/* The looks at a file: a descriptor's (fstat) or a name's, relative to a
 * directory (fstatat, statx) or not (stat, lstat). The trace names the file
 * by its descriptor or by the name given. */
#define LOOK_AT_FD(f_name, st_type)                                                                \
    int f_name(int fd, st_type* st) {                                                              \
        REAL(int, f_name, int, st_type*)                                                           \
        ENTER(F_STAT, fd, NULL)                                                                    \
        if (fault_ != 0)                                                                           \
            return (int)done(F_STAT, -1);                                                          \
        trace(F_STAT, fd, NULL, 0);                                                                \
        return (int)done(F_STAT, real_##f_name(fd, st));                                           \
    }
LOOK_AT_FD(fstat, struct stat)
LOOK_AT_FD(fstat64, struct stat64)

#define LOOK_AT_NAME(f_name, st_type)                                                              \
    int f_name(const char* path, st_type* st) {                                                    \
        REAL(int, f_name, const char*, st_type*)                                                   \
        ENTER(F_STAT, -1, path)                                                                    \
        if (fault_ != 0)                                                                           \
            return (int)done(F_STAT, -1);                                                          \
        trace(F_STAT, -1, path, 0);                                                                \
        return (int)done(F_STAT, real_##f_name(path, st));                                         \
    }
LOOK_AT_NAME(stat, struct stat)
LOOK_AT_NAME(stat64, struct stat64)
LOOK_AT_NAME(lstat, struct stat)
LOOK_AT_NAME(lstat64, struct stat64)

#define LOOK_AT(f_name, st_type)                                                                   \
    int f_name(int dir, const char* path, st_type* st, int flags) {                                \
        REAL(int, f_name, int, const char*, st_type*, int)                                         \
        ENTER(F_STAT, -1, path)                                                                    \
        if (fault_ != 0)                                                                           \
            return (int)done(F_STAT, -1);                                                          \
        trace(F_STAT, -1, path, 0);                                                                \
        return (int)done(F_STAT, real_##f_name(dir, path, st, flags));                             \
    }
LOOK_AT(fstatat, struct stat)
LOOK_AT(fstatat64, struct stat64)

int statx(int dir, const char* path, int flags, unsigned mask, struct statx* st) {
    REAL(int, statx, int, const char*, int, unsigned, struct statx*)
    ENTER(F_STAT, -1, path)
    if (fault_ != 0)
        return (int)done(F_STAT, -1);
    trace(F_STAT, -1, path, 0);
    return (int)done(F_STAT, real_statx(dir, path, flags, mask, st));
}

/* For the path functions the trace names both files: "old>new". */
static void trace_pair(enum func f, const char* from, const char* to, int failed) {
    char both[8200];
    snprintf(both, sizeof both, "%s>%s", from, to);
    trace(f, -1, both, failed);
}

#define PAIR(f, from, to)                                                                          \
    int fault_ = fault_for(f);                                                                     \
    trace_pair(f, from, to, fault_ != 0);                                                          \
    if (fault_ != 0) {                                                                             \
        errno = fault_;                                                                            \
        return (int)done(f, -1);                                                                   \
    }

int link(const char* from, const char* to) {
    REAL(int, link, const char*, const char*)
    PAIR(F_LINK, from, to)
    return (int)done(F_LINK, real_link(from, to));
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    REAL(int, linkat, int, const char*, int, const char*, int)
    PAIR(F_LINK, from, to)
    return (int)done(F_LINK, real_linkat(from_dir, from, to_dir, to, flags));
}

int rename(const char* from, const char* to) {
    REAL(int, rename, const char*, const char*)
    PAIR(F_RENAME, from, to)
    return (int)done(F_RENAME, real_rename(from, to));
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    REAL(int, renameat, int, const char*, int, const char*)
    PAIR(F_RENAME, from, to)
    return (int)done(F_RENAME, real_renameat(from_dir, from, to_dir, to));
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    REAL(int, renameat2, int, const char*, int, const char*, unsigned)
    PAIR(F_RENAME, from, to)
    return (int)done(F_RENAME, real_renameat2(from_dir, from, to_dir, to, flags));
}

#define PATH(f, path)                                                                              \
    int fault_ = fault_for(f);                                                                     \
    trace(f, -1, path, fault_ != 0);                                                               \
    if (fault_ != 0) {                                                                             \
        errno = fault_;                                                                            \
        return (int)done(f, -1);                                                                   \
    }

int unlink(const char* path) {
    REAL(int, unlink, const char*)
    PATH(F_UNLINK, path)
    return (int)done(F_UNLINK, real_unlink(path));
}

int unlinkat(int dir, const char* path, int flags) {
    REAL(int, unlinkat, int, const char*, int)
    PATH(F_UNLINK, path)
    return (int)done(F_UNLINK, real_unlinkat(dir, path, flags));
}

int remove(const char* path) {
    REAL(int, remove, const char*)
    PATH(F_UNLINK, path)
    return (int)done(F_UNLINK, real_remove(path));
}

/* The clock: not counted or traced, only sped up. */
int clock_gettime(clockid_t id, struct timespec* ts) {
    REAL(int, clock_gettime, clockid_t, struct timespec*)
    int r = real_clock_gettime(id, ts);
    if (r != 0 || clock_factor == 1.0 || id != CLOCK_MONOTONIC)
        return r;
    double elapsed = (double)(ts->tv_sec - clock_start.tv_sec) +
                     (double)(ts->tv_nsec - clock_start.tv_nsec) / 1e9;
    double fast =
        (double)clock_start.tv_sec + (double)clock_start.tv_nsec / 1e9 + elapsed * clock_factor;
    ts->tv_sec = (time_t)fast;
    ts->tv_nsec = (long)((fast - (double)ts->tv_sec) * 1e9);
    return 0;
}

static struct timespec shorter(const struct timespec* t) {
    double s = ((double)t->tv_sec + (double)t->tv_nsec / 1e9) / clock_factor;
    struct timespec r;
    r.tv_sec = (time_t)s;
    r.tv_nsec = (long)((s - (double)r.tv_sec) * 1e9);
    return r;
}

int nanosleep(const struct timespec* req, struct timespec* rem) {
    REAL(int, nanosleep, const struct timespec*, struct timespec*)
    if (clock_factor == 1.0 || req == NULL)
        return real_nanosleep(req, rem);
    struct timespec s = shorter(req);
    return real_nanosleep(&s, rem);
}

int clock_nanosleep(clockid_t id, int flags, const struct timespec* req, struct timespec* rem) {
    REAL(int, clock_nanosleep, clockid_t, int, const struct timespec*, struct timespec*)
    if (clock_factor == 1.0 || req == NULL || (flags & TIMER_ABSTIME) != 0)
        return real_clock_nanosleep(id, flags, req, rem);
    struct timespec s = shorter(req);
    return real_clock_nanosleep(id, flags, &s, rem);
}
