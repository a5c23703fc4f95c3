#include "run_end.hpp"

#include "console.hpp"

#include <cstdlib>

namespace dos {

namespace {
int output_failure_status = 1;
std::string_view output_failure_message;
void (*failure_cleanup)() = nullptr;
void (*end_hook)(int) = nullptr;
bool end_line_on_terminal = false;
} // namespace

void set_end_line_on_terminal(bool on) {
    end_line_on_terminal = on;
}

void set_output_failure(int status, std::string_view message) {
    output_failure_status = status;
    output_failure_message = message;
}

void set_failure_cleanup(void (*cleanup)()) {
    failure_cleanup = cleanup;
}

void set_end_hook(void (*hook)(int)) {
    end_hook = hook;
}

void end_run(int status) {
    // A run whose output was lost has not done what it was asked, so it must
    // not end as if it had; this is the last chance to tell.
    if (end_line_on_terminal && mid_line_on_terminal(std_out()))
        std_out().put("\n");
    if (end_line_on_terminal && mid_line_on_terminal(std_err()))
        std_err().put("\n");
    if (!std_out().flush()) {
        if (!output_failure_message.empty())
            std_err().put(output_failure_message);
        report_reason("stdout", std_out().error());
        if (status == 0)
            status = output_failure_status;
    }
    if (status != 0 && failure_cleanup != nullptr)
        failure_cleanup();
    if (end_hook != nullptr) {
        end_hook(status);
        std::abort(); // an end hook must not return
    }
    (void)std_err().flush();
    std::exit(status);
}

} // namespace dos
