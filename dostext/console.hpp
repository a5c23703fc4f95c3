// The console of a run of either tool: standard output and standard error as
// DOS text streams (each newline written as CR LF), and the lines that tell
// the user something on standard error.
//
// A run's console is one value, made by main over the process's streams, or
// by a test or a fuzz target over strings, and handed to every stage that
// prints. Two kinds of line go to standard error: warnings, which say what a
// run noticed or left out and which -q silences, and the lines that say why a
// run failed, which nothing silences.
#pragma once

#include "text_stream.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace dos {

class console {
  public:
    // The process's standard output (buffered) and standard error (written
    // through), for the tool `program` ("vorunda" or "dorvik"). The locale
    // (LC_ALL, LC_CTYPE and LANG) decides messages_in_utf8().
    explicit console(std::string_view program);
    // A console whose streams append to `out` and `err` instead (tests,
    // fuzzing), both written through, so that nothing is lost when a stage
    // ends the run; the locale is not read.
    console(std::string_view program, std::string& out, std::string& err);
    // A console over writers that the caller keeps.
    console(std::string_view program, text_writer& out, text_writer& err);
    ~console();
    console(const console&) = delete;
    console& operator=(const console&) = delete;

    text_writer& out() { return *out_; }
    text_writer& err() { return *err_; }
    const text_writer& out() const { return *out_; }
    const text_writer& err() const { return *err_; }
    std::string_view program() const { return program_; }

    // -q: warnings are not written.
    void set_quiet(bool quiet) { quiet_ = quiet; }
    bool quiet() const { return quiet_; }

    // One line "TOOL: TEXT" on standard error, unless quiet: what the run
    // noticed, and went on.
    void warn(std::string_view text);
    // One line "TOOL: TEXT" on standard error, always: why the run failed.
    // Standard output is written out first, so that where both reach one
    // terminal the lines stand in the order in which they were printed; on a
    // terminal it is first ended with a newline when it ends without one. A
    // standard error that ends without a newline gets one before the line.
    void report(std::string_view text);
    // report() of "NAME: REASON", REASON being the system's text for `error`
    // (an errno value): which file a failed call was about, and why it failed.
    void report_reason(std::string_view name, int error);

    // Whether the tools' Japanese messages are written in UTF-8 rather than in
    // Shift-JIS: in a UTF-8 locale (on a terminal, in a pipe or in a file
    // alike), or when set_messages_in_utf8() asked for it (-U). The C locale,
    // or none (cron's), keeps the Shift-JIS bytes.
    bool messages_in_utf8() const { return utf8_messages_; }
    void set_messages_in_utf8(bool on) { utf8_messages_ = on; }
    // Whether the locale that the environment gives is a UTF-8 one.
    bool utf8_locale() const { return utf8_locale_; }

    // How the run ends (finish): whether a standard output or standard error
    // that is a terminal is ended with a newline when it ends without one,
    // so that the shell's prompt starts a line of its own; and, for a failed
    // write to standard output, the status in place of 0 and the message for
    // standard error (none unless set).
    void set_end_line_on_terminal(bool on) { end_line_on_terminal_ = on; }
    void set_output_failure(int status, std::string_view message) {
        output_failure_status_ = status;
        output_failure_message_ = message;
    }

    // The end of the run: standard output is written out; if it or any
    // earlier write to it failed, the output failure message and the reason
    // go to standard error and a `status` of 0 becomes the output failure
    // status (a run that failed anyway keeps its own). Standard error is
    // written out (its failures are ignored). Gives the exit status.
    int finish(int status);

  private:
    std::string program_;
    std::unique_ptr<text_writer> own_out_;
    std::unique_ptr<text_writer> own_err_;
    text_writer* out_;
    text_writer* err_;
    bool quiet_ = false;
    bool utf8_messages_ = false;
    bool utf8_locale_ = false;
    bool end_line_on_terminal_ = false;
    int output_failure_status_ = 1;
    std::string output_failure_message_;
};

// Whether `w` writes to a terminal and what was written to it so far ends
// without a newline.
bool mid_line_on_terminal(const text_writer& w);

// Whether the locale that the variables LC_ALL, LC_CTYPE and LANG give (null
// or empty: not set) is a UTF-8 one: the first of them that is set names
// "UTF-8" or "utf8", in any case.
bool utf8_locale(const char* lc_all, const char* lc_ctype, const char* lang);

} // namespace dos
