// The number rule shared by the message number and the parent field.
#include "reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

struct number_case {
    std::string text; // the bytes before the terminating zero (may hold more zeros)
    std::uint16_t value;
};

// Shows a case by its bytes in hex, as most of them are not printable.
void PrintTo(const number_case& c, std::ostream* os) {
    static const char digits[] = "0123456789abcdef";
    *os << '"';
    for (unsigned char b : c.text)
        *os << digits[b >> 4] << digits[b & 15];
    *os << "\" -> " << c.value;
}

class ParseNumber : public ::testing::TestWithParam<number_case> {};

TEST_P(ParseNumber, GivesTheValueReducedModulo65536) {
    const number_case& c = GetParam();
    EXPECT_EQ(vorunda::parse_number(
                  {reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size()}),
              c.value);
}

const number_case number_cases[] = {
    // Digits, leading zeros, and what ends the run of digits.
    {"", 0},
    {"0", 0},
    {"7", 7},
    {"000123", 123},
    {"12a3", 12},
    {"1 2", 1},
    {"1.5", 1},
    {"0x1F", 0},
    {"abc", 0},
    {std::string("5\0"
                 "9",
                 3),
     5},
    // White space before the number: exactly TAB, LF, VT, FF, CR and space.
    {" \t\n\v\f\r42", 42},
    {"\x1c"
     "5",
     0},
    {"\x85"
     "5",
     0},
    {"\xA0"
     "5",
     0},
    {"\x81\x40"
     "5",
     0}, // Shift-JIS ideographic space
    // One optional sign, directly before the digits.
    {"+5", 5},
    {"-1", 65535},
    {"-0", 0},
    {"-", 0},
    {"- 5", 0},
    {"+ 5", 0},
    {"+-5", 0},
    {"--5", 0},
    {"  -2", 65534},
    // Reduction modulo 65536, however many digits.
    {"65535", 65535},
    {"65536", 0},
    {"65537", 1},
    {"70000", 4464},
    {"4294967301", 5},
    {"12345678901234567890123", 17611},
    {"-65535", 1},
    {"-65536", 0},
    {"-70000", 61072},
    {"-12345678901234567890123", 47925},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParseNumber, ::testing::ValuesIn(number_cases));

} // namespace
