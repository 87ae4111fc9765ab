// numbers.h - numbers as the tools read and write them.
//
// Numbers are read whole: no blank, sign or trailing character is skipped
// unless the format names it. Settings are 32-bit floats, written in the
// shortest decimal that reads back as the same float. Nothing here writes,
// exits or looks at a file.
#pragma once

#include <cstdint>
#include <string>

// Reads a whole argument as a finite 32-bit float; false with a reason if not.
bool parse_finite_float(const char* text, float& out, std::string& why);

// Reads a whole argument of decimal digits as a count from 1 to max; false
// with a reason if it is not one.
bool parse_count(const char* text, long max, long& out, std::string& why);

// Reads a whole argument of decimal digits as a seed of the C library's
// srand, 1 to 4294967295 (0 is refused: the library takes it as 1); false
// with a reason if it is not one.
bool parse_seed(const char* text, uint32_t& out, std::string& why);

// The shortest decimal that reads back as the same float: fixed-point where
// twelve decimals or fewer do ("28", "0.1", "28.5"), else the shortest
// exponent form ("1e-12").
std::string float_text(float value);
