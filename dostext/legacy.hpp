// TRANSITIONAL: the process-wide console and run end of the tools before
// their stages take a dos::console. Removed once no stage calls it.
#pragma once

#include "console.hpp"
#include "run_end.hpp"

#include <string_view>

namespace dos {

console& legacy_console();
text_writer& std_out();
text_writer& std_err();
void redirect_console(text_writer* out, text_writer* err);
void set_program_name(std::string_view name);
void report(std::string_view text);
void report_reason(std::string_view name, int error);
bool messages_in_utf8();
void set_messages_in_utf8(bool on);
void set_output_failure(int status, std::string_view message);
void set_end_line_on_terminal(bool on);
void set_failure_cleanup(void (*cleanup)());
void set_end_hook(void (*hook)(int));
[[noreturn]] void legacy_end_run(int status);

} // namespace dos
