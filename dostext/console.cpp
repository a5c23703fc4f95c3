#include "console.hpp"

namespace dos {

namespace {
text_writer* out_override = nullptr;
text_writer* err_override = nullptr;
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

} // namespace dos
