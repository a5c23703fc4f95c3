/*
 * Keeps one console for the whole process behind free functions. legacy_console() picks the
 * redirected console if there is one, else the process's own, made at the first call that needs
 * it. The failure status, failure message and end-of-line setting are also held in globals, so
 * that configure() can give them to a console made later. legacy_end_run() finishes the current
 * console, then runs the cleanup and the hook or exits.
 */
#include "legacy.hpp"

#include <cstdlib>
#include <memory>
#include <string>

namespace dos {

namespace {
std::string program_name = "?";
std::unique_ptr<console> process;
std::unique_ptr<console> redirected;
bool utf8_forced = false;
int failure_status = 1;
std::string failure_message;
bool end_line = false;
void (*failure_cleanup)() = nullptr;
void (*end_hook)(int) = nullptr;

void configure(console& c) {
    c.set_output_failure(failure_status, failure_message);
    c.set_end_line_on_terminal(end_line);
}
} // namespace

console& legacy_console() {
    if (redirected)
        return *redirected;
    if (!process) {
        process = std::make_unique<console>(program_name);
        configure(*process);
    }
    return *process;
}

text_writer& std_out() {
    return legacy_console().out();
}
text_writer& std_err() {
    return legacy_console().err();
}

void redirect_console(text_writer* out, text_writer* err) {
    // One null pointer is enough to end the redirection; the process's console, if made, was kept
    // meanwhile and serves again.
    if (out == nullptr || err == nullptr) {
        redirected.reset();
        return;
    }
    // The console only points to the two writers, so the caller must keep them alive as long as
    // the redirection lasts.
    redirected = std::make_unique<console>(program_name, *out, *err);
    configure(*redirected);
}

void set_program_name(std::string_view name) {
    program_name = name;
    // A console's name is fixed when it is made, so a new name drops the console and the next use
    // makes another. References taken from legacy_console(), std_out() or std_err() before this
    // dangle afterwards.
    if (process && process->program() != name) {
        (void)process->out().flush();
        process.reset();
    }
    if (redirected) {
        // The new console is built before the old one is let go, and the writers belong to the
        // caller, so both references stay good.
        redirected = std::make_unique<console>(name, redirected->out(), redirected->err());
        configure(*redirected);
    }
}

void report(std::string_view text) {
    legacy_console().report(text);
}
void report_reason(std::string_view name, int error) {
    legacy_console().report_reason(name, error);
}
bool messages_in_utf8() {
    // While redirected, the locale does not count and only the forced setting does.
    return utf8_forced || (!redirected && legacy_console().utf8_locale());
}
void set_messages_in_utf8(bool on) {
    utf8_forced = on;
}
void set_output_failure(int status, std::string_view message) {
    failure_status = status;
    failure_message = message;
    legacy_console().set_output_failure(status, failure_message);
}
void set_end_line_on_terminal(bool on) {
    end_line = on;
    legacy_console().set_end_line_on_terminal(on);
}
void set_failure_cleanup(void (*cleanup)()) {
    failure_cleanup = cleanup;
}
void set_end_hook(void (*hook)(int)) {
    end_hook = hook;
}

void legacy_end_run(int status) {
    // This comes first because lost output can change the status: 0 becomes, say, 1, and the
    // cleanup then runs as for any failed run.
    status = legacy_console().finish(status);
    if (status != 0 && failure_cleanup != nullptr)
        failure_cleanup();
    if (end_hook != nullptr) {
        end_hook(status);
        // The function must not return, so a hook that comes back ends in abort().
        std::abort();
    }
    std::exit(status);
}

} // namespace dos
