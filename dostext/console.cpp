#include "text_stream.hpp"

#include <cstdlib>

namespace dos {

namespace {
text_writer* out_override = nullptr;
text_writer* err_override = nullptr;
void (*failure_cleanup)() = nullptr;
void (*end_hook)(int) = nullptr;
} // namespace

text_writer& std_out() {
    static text_writer out(1, 4096);
    return out_override != nullptr ? *out_override : out;
}

text_writer& std_err() {
    static text_writer err(2, 0);
    return err_override != nullptr ? *err_override : err;
}

void redirect_console(text_writer* out, text_writer* err) {
    out_override = out;
    err_override = err;
}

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
