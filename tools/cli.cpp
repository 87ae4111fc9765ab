// The tools' command line through getopt_long, and their endings.
#include "tools/cli.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef ONDREL_VERSION
#error "the build gives the project's version as ONDREL_VERSION"
#endif

namespace {

const char* name_of_tool = "ondrel";
// What the endings do first (the outputs' clean-up), if anything.
void (*clean_up_before_exit)() = nullptr;

// Runs the clean-up set for the endings.
void clean_up()
{
    if (clean_up_before_exit)
        clean_up_before_exit();
}

// getopt_long's code for the option at index: its letter, or a number above
// every character.
int code_of(const std::vector<OptionSpec>& options, size_t index)
{
    return options[index].letter ? (unsigned char)options[index].letter : 256 + (int)index;
}

// Codes of the options every tool has.
const int HELP_CODE = 'h';
const int VERSION_CODE = 255;

// The option as it was written, without a value given with '='.
std::string as_written(const char* arg)
{
    const std::string text = arg ? arg : "";
    return text.substr(0, text.find('='));
}

// Why getopt_long refused the option it returned '?' for.
std::string refusal(const std::vector<OptionSpec>& options, const char* arg, int optopt_code)
{
    if (optopt_code > 0 && optopt_code != '?') {
        for (size_t i = 0; i < options.size(); ++i)
            if (code_of(options, i) == optopt_code && std::string(arg).rfind("--", 0) == 0)
                return "option '--" + std::string(options[i].name) + "' takes no value";
        if (optopt_code == VERSION_CODE || optopt_code == HELP_CODE)
            return "option '" + as_written(arg) + "' takes no value";
        return "unknown option '-" + std::string(1, (char)optopt_code) + "'";
    }
    const std::string written = as_written(arg);
    if (written.rfind("--", 0) == 0 && written.size() > 2) {
        std::string matches;
        int count = 0;
        for (const OptionSpec& o : options)
            if (std::string(o.name).rfind(written.substr(2), 0) == 0) {
                matches += (count++ ? ", --" : "--") + std::string(o.name);
            }
        if (count > 1)
            return "option '" + written + "' is ambiguous: " + matches;
    }
    return "unknown option '" + written + "'";
}

// The short options for getopt_long: ':' first, so that a missing value is
// told apart from an unknown option.
std::string short_options(const std::vector<OptionSpec>& options)
{
    std::string text = ":h";
    for (const OptionSpec& o : options)
        if (o.letter) {
            text += o.letter;
            if (o.takes_value)
                text += ':';
        }
    return text;
}

}  // namespace

Reading read_options(int argc, char** argv, const std::vector<OptionSpec>& options,
                     const TakeOption& take, std::vector<std::string>& operands, std::string& why)
{
    std::vector<struct option> table;
    for (size_t i = 0; i < options.size(); ++i)
        table.push_back({options[i].name, options[i].takes_value ? required_argument : no_argument,
                         nullptr, code_of(options, i)});
    table.push_back({"help", no_argument, nullptr, HELP_CODE});
    table.push_back({"version", no_argument, nullptr, VERSION_CODE});
    table.push_back({nullptr, 0, nullptr, 0});
    const std::string shorts = short_options(options);

    opterr = 0;
    optind = 0;  // a fresh scan: glibc starts again from argv[1]
    for (;;) {
        const int code = getopt_long(argc, argv, shorts.c_str(), table.data(), nullptr);
        if (code == -1)
            break;
        // The argument getopt_long just read (the option, or its value).
        const char* last = argv[optind - 1 < argc ? optind - 1 : argc - 1];
        if (code == HELP_CODE)
            return Reading::HELP;
        if (code == VERSION_CODE)
            return Reading::VERSION;
        if (code == ':') {
            why = as_written(last) + " needs a value";
            return Reading::BAD;
        }
        if (code == '?') {
            why = refusal(options, last, optopt);
            return Reading::BAD;
        }
        for (size_t i = 0; i < options.size(); ++i)
            if (code_of(options, i) == code) {
                if (!take(i, options[i].takes_value ? optarg : nullptr, why))
                    return Reading::BAD;
                break;
            }
    }
    for (int i = optind; i < argc; ++i)
        operands.push_back(argv[i]);
    return Reading::RUN;
}

void set_tool_name(const char* name)
{
    name_of_tool = name;
}

const char* tool_name()
{
    return name_of_tool;
}

// Writes text on standard output and exits with status 0, or 1 if it cannot.
[[noreturn]] static void print_and_exit(const char* text)
{
    errno = 0;
    if (fputs(text, stdout) < 0 || fflush(stdout) != 0 || ferror(stdout) || fclose(stdout) != 0)
        write_error("standard output");
    exit(0);
}

void print_help_and_exit(const char* help)
{
    print_and_exit(help);
}

void print_version_and_exit()
{
    const std::string text = std::string(name_of_tool) + " (Ondrel) " + ONDREL_VERSION + "\n";
    print_and_exit(text.c_str());
}

void act_on_reading(Reading reading, const char* help, const std::string& why)
{
    if (reading == Reading::HELP)
        print_help_and_exit(help);
    if (reading == Reading::VERSION)
        print_version_and_exit();
    if (reading == Reading::BAD)
        usage_error(why);
}

void set_clean_up_before_exit(void (*clean_up_function)())
{
    clean_up_before_exit = clean_up_function;
}

void usage_error(const std::string& why)
{
    fflush(stdout);
    clean_up();
    fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", name_of_tool, why.c_str(),
            name_of_tool);
    exit(2);
}

void write_error(const std::string& what)
{
    const int error = errno;
    clean_up();
    fprintf(stderr, "%s: cannot write %s: %s\n", name_of_tool, what.c_str(),
            error ? strerror(error) : "write error");
    // What is still buffered cannot be written either; do not try again at exit.
    _exit(1);
}

void fatal(const std::string& why)
{
    clean_up();
    fprintf(stderr, "%s: %s\n", name_of_tool, why.c_str());
    _exit(1);
}
