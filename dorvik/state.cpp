#include "state.hpp"

namespace dorvik {

unsigned char mark_char = default_mark;

std::string log_name;
std::string list_name;

unsigned char* first_area = nullptr;
unsigned char* second_area = nullptr;

} // namespace dorvik
