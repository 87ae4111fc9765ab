// cli.h - the command line of the headless tools, and how they end.
//
// Options are read by getopt_long, the same way in every tool: long options
// as --name value or --name=value (or any unambiguous start of the name),
// short ones as -x value or -xvalue, options before, between and after the
// operands, and -- to end them. -h/--help and --version belong to every tool.
// Reading a command line touches nothing outside it (no file is looked at),
// so the tools' readers can be driven with any input.
//
// Endings: bad usage (a bad argument, an output that cannot be made, bad
// input found before any work) is reported with its reason on standard
// error and status 2; a failure while working (a write, a worker, gnuplot)
// with its reason and status 1. Both first run the clean-up that the outputs
// (output.h) set, which ends the tool's children and removes its temporary
// files; the command line knows nothing of outputs. Numbers are read as
// numbers.h says.
#pragma once

#include "tools/numbers.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// One option of a tool: its long name, its short letter (0 for none) and
// whether it takes a value.
struct OptionSpec {
    const char* name;
    char letter;
    bool takes_value;
};

// What a command line asks for.
enum class Reading { RUN, HELP, VERSION, BAD };

// Takes one option (its index in the tool's table) and its value (nullptr
// for none); false with the reason when the value is bad.
using TakeOption = std::function<bool(size_t option, const char* value, std::string& why)>;

// Reads the options of argv with getopt_long, passing each to take, and
// leaves the operands in order in operands. HELP or VERSION as soon as
// --help or --version is met; BAD with the reason for an unknown, ambiguous
// or incomplete option or a value take refused.
Reading read_options(int argc, char** argv, const std::vector<OptionSpec>& options,
                     const TakeOption& take, std::vector<std::string>& operands, std::string& why);

// The tool's name for messages ("ondrel-sweeps", "ondrel-map").
void set_tool_name(const char* name);
const char* tool_name();

// Prints the help text on standard output and exits with status 0 (1 if it
// cannot be written).
[[noreturn]] void print_help_and_exit(const char* help);

// Prints "TOOL (Ondrel) VERSION" on standard output and exits likewise.
[[noreturn]] void print_version_and_exit();

// Ends a run whose command line read as asked: help, version, or bad usage.
void act_on_reading(Reading reading, const char* help, const std::string& why);

// Sets what the endings below do first (output.h sets its clean-up, which
// must be async-signal-safe).
void set_clean_up_before_exit(void (*clean_up)());

// Reports a bad argument and exits with status 2.
[[noreturn]] void usage_error(const std::string& why);

// Reports a failure to write (errno's reason) and exits with status 1.
[[noreturn]] void write_error(const std::string& what);

// Reports any other failure and exits with status 1.
[[noreturn]] void fatal(const std::string& why);
