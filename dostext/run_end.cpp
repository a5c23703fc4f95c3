#include "run_end.hpp"

#include "console.hpp"

#include <cstdlib>

namespace dos {

namespace {
void (*failure_cleanup)() = nullptr;
void (*end_hook)(int) = nullptr;
} // namespace

void set_failure_cleanup(void (*cleanup)()) {
    failure_cleanup = cleanup;
}

void set_end_hook(void (*hook)(int)) {
    end_hook = hook;
}

void end_run(int status) {
    if (status != 0 && failure_cleanup != nullptr)
        failure_cleanup();
    if (end_hook != nullptr) {
        end_hook(status);
        std::abort(); // an end hook must not return
    }
    std_out().flush();
    std_err().flush();
    std::exit(status);
}

} // namespace dos
