// cli.h - what the headless tools share: reading arguments strictly and
// output that reports its failures; the sweep hashes come from model/fnv.h.
//
// Conventions: a rejected argument is reported with its reason on standard
// error and exit status 2 (bad usage); a write that fails is reported with the
// system's reason and exit status 1. Numbers are read whole: no blank, sign
// or trailing character is skipped unless the format names it.
#pragma once

#include "model/fnv.h"
#include "model/neuron.h"

#include <cstdint>
#include <cstdio>
#include <string>

// The tool's name for messages ("ondrel-sweeps", "ondrel-map").
void set_tool_name(const char* name);
const char* tool_name();

// Sets what to do just before the tool exits on a failure (removing a
// partial output file); nullptr for nothing.
void set_failure_cleanup(void (*cleanup)());

// True for --help and -h.
bool is_help(const char* arg);

// Prints the help text on standard output and exits with status 0 (1 if it
// cannot be written).
[[noreturn]] void print_help_and_exit(const char* help);

// Reports a bad argument and exits with status 2.
[[noreturn]] void usage_error(const std::string& why);

// Reports a failure to write (errno's reason) and exits with status 1.
[[noreturn]] void write_error(const std::string& what);

// Reports any other failure and exits with status 1.
[[noreturn]] void fatal(const std::string& why);

// Reads a whole argument as a finite 32-bit float; false with a reason if not.
bool parse_finite_float(const char* text, float& out, std::string& why);

// Reads a whole argument of decimal digits as a count from 1 to max; false
// with a reason if it is not one.
bool parse_count(const char* text, long max, long& out, std::string& why);

// The option's value: "--name=value" or "--name value" (taking argv[i + 1]).
// Returns false when arg is not the option; exits with a reason when the
// value is missing.
bool option_value(const char* name, int argc, char** argv, int& i, const char*& value);

// Writes the whole buffer or exits through write_error naming what.
void write_all(FILE* out, const char* data, size_t size, const char* what);

// Flushes out or exits through write_error naming what.
void flush_or_fail(FILE* out, const char* what);

// Flushes and closes out (standard output too) or exits through write_error.
void close_or_fail(FILE* out, const char* what);


// The shortest decimal that reads back as the same float ("28", "0.1", "28.5").
std::string float_text(float value);
