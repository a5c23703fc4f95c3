/*
 * Gives each mutable global declared in the header its single definition and starting value.
 */
#include "state.hpp"

namespace dorvik {

unsigned char mark_char = default_mark;
std::string mark_arg;
std::string utf8_mark(default_utf8_mark);

std::string log_name;
std::string list_name;

} // namespace dorvik
