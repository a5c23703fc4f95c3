// Common ground for the tests that call vorunda's stages directly: the
// program-wide tables start empty, what a stage prints is captured, and a
// stage that ends the run throws its status instead of ending the process.
#pragma once

#include "console_capture.hpp"
#include "tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace vorunda_test {

class stage_test : public ::testing::Test {
  protected:
    void SetUp() override {
        vorunda::clear_tables();
        console_.emplace();
        dos::set_program_name("vorunda");
    }

    void TearDown() override {
        console_.reset();
        vorunda::clear_tables();
    }

    // Runs a stage; gives the status it ended the run with, or nullopt when it
    // returned normally.
    template <class Stage> static std::optional<int> end_status(Stage stage) {
        return testing_support::end_status(stage);
    }

    // Everything the stages printed on the console, as the bytes that went
    // out (newlines as CR LF).
    std::string printed() { return console_->out() + console_->err(); }

    // Gives entry `i` of list_line a buffer holding `text` (which may contain
    // zero bytes), as read_list would have reserved it.
    static void set_line(std::size_t i, const std::string& text) {
        auto* buf = new unsigned char[vorunda::line_size]();
        std::memcpy(buf, text.data(), std::min(text.size(), vorunda::line_text));
        vorunda::list_line[i] = buf;
    }

  private:
    std::optional<testing_support::console_capture> console_;
};

} // namespace vorunda_test
