// Common ground for the tests that call vorunda's stages directly: the
// program-wide tables start empty, what a stage prints is captured, and a
// stage that ends the run throws its status instead of ending the process.
#pragma once

#include "tables.hpp"
#include "text_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace vorunda_test {

// Thrown by the end hook in place of the process exit.
struct run_ended {
    int status;
};

class stage_test : public ::testing::Test {
  protected:
    void SetUp() override {
        vorunda::clear_tables();
        dos::set_end_hook([](int status) { throw run_ended{status}; });
        dos::redirect_console(&console_, &console_);
    }

    void TearDown() override {
        dos::redirect_console(nullptr, nullptr);
        dos::set_end_hook(nullptr);
        vorunda::clear_tables();
    }

    // Runs a stage; gives the status it ended the run with, or nullopt when it
    // returned normally.
    template <class Stage> static std::optional<int> end_status(Stage stage) {
        try {
            stage();
        } catch (const run_ended& e) {
            return e.status;
        }
        return std::nullopt;
    }

    // Everything the stages printed on the console, as the bytes that went
    // out (newlines as CR LF).
    const std::string& printed() const { return printed_; }

    // Gives entry `i` of list_line a buffer holding `text` (which may contain
    // zero bytes), as read_list would have reserved it.
    static void set_line(std::size_t i, const std::string& text) {
        auto* buf = new unsigned char[vorunda::line_size]();
        std::memcpy(buf, text.data(), std::min(text.size(), vorunda::line_text));
        vorunda::list_line[i] = buf;
    }

  private:
    std::string printed_;
    // Written through, so nothing is lost when a stage ends by throwing.
    dos::text_writer console_{printed_, 0};
};

} // namespace vorunda_test
