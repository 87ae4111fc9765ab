// Argument reading, hashes and checked output for the headless tools.
#include "tools/cli.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

static const char* name_of_tool = "ondrel";
static void (*failure_cleanup)() = nullptr;

// Runs the failure clean-up once.
static void clean_up_after_failure()
{
    void (*cleanup)() = failure_cleanup;
    failure_cleanup = nullptr;
    if (cleanup)
        cleanup();
}

void set_failure_cleanup(void (*cleanup)())
{
    failure_cleanup = cleanup;
}

void set_tool_name(const char* name)
{
    name_of_tool = name;
}

const char* tool_name()
{
    return name_of_tool;
}

void usage_error(const std::string& why)
{
    fflush(stdout);
    fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", name_of_tool, why.c_str(),
            name_of_tool);
    clean_up_after_failure();
    exit(2);
}

void write_error(const std::string& what)
{
    const int error = errno;
    fprintf(stderr, "%s: cannot write %s: %s\n", name_of_tool, what.c_str(),
            error ? strerror(error) : "write error");
    clean_up_after_failure();
    // What is still buffered cannot be written either; do not try again at exit.
    _exit(1);
}

void fatal(const std::string& why)
{
    fprintf(stderr, "%s: %s\n", name_of_tool, why.c_str());
    clean_up_after_failure();
    exit(1);
}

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

bool parse_count(const char* text, long max, long& out, std::string& why)
{
    const std::string shown = "'" + std::string(text) + "'";
    if (*text == '\0') {
        why = "is empty";
        return false;
    }
    long value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') {
            why = shown + " is not a whole number of decimal digits";
            return false;
        }
        if (value <= max)
            value = value * 10 + (*c - '0');
    }
    if (value < 1) {
        why = shown + " is below 1";
        return false;
    }
    if (value > max) {
        why = shown + " is above the limit of " + std::to_string(max);
        return false;
    }
    out = value;
    return true;
}

bool option_value(const char* name, int argc, char** argv, int& i, const char*& value)
{
    const size_t length = strlen(name);
    const char* arg = argv[i];
    if (strncmp(arg, name, length) != 0)
        return false;
    if (arg[length] == '=') {
        value = arg + length + 1;
        return true;
    }
    if (arg[length] != '\0')
        return false;
    if (i + 1 >= argc)
        usage_error(std::string(name) + " needs a value");
    value = argv[++i];
    return true;
}

void write_all(FILE* out, const char* data, size_t size, const char* what)
{
    errno = 0;
    if (fwrite(data, 1, size, out) != size)
        write_error(what);
}

void flush_or_fail(FILE* out, const char* what)
{
    errno = 0;
    if (fflush(out) != 0 || ferror(out))
        write_error(what);
}

void close_or_fail(FILE* out, const char* what)
{
    flush_or_fail(out, what);
    errno = 0;
    if (fclose(out) != 0)
        write_error(what);
}

bool is_help(const char* arg)
{
    return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0;
}

void print_help_and_exit(const char* help)
{
    fputs(help, stdout);
    close_or_fail(stdout, "standard output");
    exit(0);
}

std::string float_text(float value)
{
    char text[64];
    for (int decimals = 0; decimals <= 12; ++decimals) {
        snprintf(text, sizeof text, "%.*f", decimals, (double)value);
        if (strtof(text, nullptr) == value)
            return text;
    }
    snprintf(text, sizeof text, "%.9g", (double)value);
    return text;
}
