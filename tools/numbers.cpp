// Strict reading of numbers, and the shortest decimal of a float.
#include "tools/numbers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// Converts command-line or file text to numbers and floats back to text. Both parsers must use up
// the whole text, and they set out only on success and why only on failure. float_text tries ever
// longer forms and keeps the first that strtof turns back into the same float, so callers can
// compare its text to test a spelling.
bool parse_finite_float(const char* text, float& out, std::string& why)
{
    if (*text == '\0') {
        why = "is empty";
        return false;
    }
    // strtof skips leading blanks; a number here starts with its first character.
    if (isspace((unsigned char)*text)) {
        why = "'" + std::string(text) + "' starts with a blank";
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const float value = strtof(text, &end);
    if (end == text || *end != '\0') {
        why = "'" + std::string(text) + "' is not a number";
        return false;
    }
    if (!std::isfinite(value)) {
        why = "'" + std::string(text) + "' is not a finite 32-bit float";
        return false;
    }
    out = value;
    return true;
}

// Reads a whole argument of decimal digits as a number from 1 to max; false
// with a reason (a 0 with the reason below_one gives).
static bool parse_whole(const char* text, uint64_t max, const char* below_one, uint64_t& out,
                        std::string& why)
{
    const std::string shown = "'" + std::string(text) + "'";
    if (*text == '\0') {
        why = "is empty";
        return false;
    }
    uint64_t value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') {
            why = shown + " is not a whole number of decimal digits";
            return false;
        }
        if (value <= max)
            value = value * 10 + (uint64_t)(*c - '0');
    }
    if (value < 1) {
        why = shown + below_one;
        return false;
    }
    if (value > max) {
        why = shown + " is above the limit of " + std::to_string(max);
        return false;
    }
    out = value;
    return true;
}

bool parse_count(const char* text, long max, long& out, std::string& why)
{
    uint64_t value = 0;
    if (!parse_whole(text, (uint64_t)max, " is below 1", value, why))
        return false;
    out = (long)value;
    return true;
}

bool parse_seed(const char* text, uint32_t& out, std::string& why)
{
    uint64_t value = 0;
    if (!parse_whole(text, 4294967295u, " is below 1 (the C library's srand takes 0 as 1)", value,
                     why))
        return false;
    out = (uint32_t)value;
    return true;
}

std::string float_text(float value)
{
    // The shortest fixed-point text that reads back (std::to_chars: among the
    // shortest, the nearest, so the digits of a whole number are exact) ...
    char text[128];
    const std::to_chars_result fixed = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    const char* point = std::find(text, fixed.ptr, '.');
    if (point == fixed.ptr || fixed.ptr - point - 1 <= 12)
        return std::string(text, fixed.ptr);
    // ... or, past twelve decimals (only below 1e-5), the shortest exponent
    // form, "1e-13", "1.00000015e-10".
    const std::to_chars_result exponent =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    return std::string(text, exponent.ptr);
}
