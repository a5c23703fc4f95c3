// Runs a stage of dorvik inside the test process: what it prints goes into
// strings instead of the console, and a stage that ends the run throws
// run_ended with the status instead of exiting.
#pragma once

#include "text_stream.hpp"

#include <string>

namespace dorvik_test {

struct run_ended {
    int status;
};

[[noreturn]] inline void throw_status(int status) {
    throw run_ended{status};
}

class console_capture {
  public:
    console_capture() {
        dos::redirect_console(&out_, &err_);
        dos::set_end_hook(throw_status);
    }
    ~console_capture() {
        dos::set_end_hook(nullptr);
        dos::redirect_console(nullptr, nullptr);
    }
    console_capture(const console_capture&) = delete;
    console_capture& operator=(const console_capture&) = delete;

    // The bytes written so far, as they would reach the console.
    std::string out() {
        out_.flush();
        return out_text_;
    }
    std::string err() {
        err_.flush();
        return err_text_;
    }

  private:
    std::string out_text_;
    std::string err_text_;
    dos::text_writer out_{out_text_, 0};
    dos::text_writer err_{err_text_, 0};
};

} // namespace dorvik_test
