// Runs stages of the tools inside a test or fuzz process: what they print on
// their console goes into strings, and a stage that ends the run throws
// dos::run_ended with the status, as it does in the tools.
#pragma once

#include "console.hpp"
#include "run_end.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace testing_support {

class console_capture {
  public:
    // `program`: the tool's name, which begins each line on standard error.
    explicit console_capture(std::string_view program = "?")
        : console_(program, out_text_, err_text_) {}
    console_capture(const console_capture&) = delete;
    console_capture& operator=(const console_capture&) = delete;

    // The console that the stages print on.
    dos::console& console() { return console_; }

    // The bytes written so far on standard output and standard error, as
    // they would reach the console (newlines as CR LF). The console writes
    // them through, so nothing is lost when a stage ends by throwing.
    std::string out() const { return out_text_; }
    std::string err() const { return err_text_; }

  private:
    std::string out_text_;
    std::string err_text_;
    dos::console console_;
};

// Runs `stage`; gives the status it ended the run with, or nullopt when it
// returned normally.
template <class Stage> std::optional<int> end_status(Stage&& stage) {
    try {
        stage();
    } catch (const dos::run_ended& e) {
        return e.status;
    }
    return std::nullopt;
}

} // namespace testing_support
