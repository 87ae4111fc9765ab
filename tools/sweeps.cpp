// ondrel-sweeps: runs the program's sweeps without a window and prints what
// each one did.
//
//   ondrel-sweeps [--current X] [--strength Y] [--model fast|plain]
//                 [--spikes FILE] [--picture PREFIX] [N [KEYS]]
//
// Builds the network exactly as the program does and runs N sweeps (default
// 1). The options set the two run settings of the first sweep (otherwise the
// program's 28 and 30), for measuring far from the defaults without thousands
// of key presses; without them the output is the program's. KEYS holds one
// character per wait between sweeps, so at most N - 1, naming the key held
// when that wait ends: 'u', 'd', 'l', 'r' for Up, Down, Left, Right, '.' for
// any other key. Missing characters count as '.'. Each sweep prints one line
// as it ends: its settings, the 32-bit sums of the event and spike counters,
// the panel's two means, a 64-bit FNV-1a hash of its spikes in plotting order
// (each spike as the step, then the neuron index, both int32 little-endian)
// and one of the bytes of all the records at the end of the sweep. With
// --model plain the sweeps run the model's plain definition instead of the
// fast step loop; the lines must not differ.
//
// --spikes writes every spike as CSV (sweep,step,neuron) in plotting order;
// "-" is standard output, and the sweep lines then go to standard error.
// --picture writes each sweep's picture, drawn by the program's own drawing
// code into a memory bitmap, as PREFIX<sweep>.png; a build without the
// graphics library rejects it.
//
// Exit status: 0 done, 1 an output could not be written, 2 bad usage. With
// SIGPIPE ignored a closed pipe is a write error like any other.
#include "app/controls.h"
#include "model/neuron.h"
#include "model/run.h"
#include "tools/cli.h"

#ifdef ONDREL_SWEEPS_PICTURES
#include "display/picture_file.h"
#include "display/raster.h"
#include "display/window_size.h"
#endif

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Sweeps a run may ask for.
static const long MAX_SWEEPS = 1000000;

static const char HELP[] =
    "Usage: ondrel-sweeps [OPTION]... [N [KEYS]]\n"
    "Run N sweeps of the network (default 1) as the program runs them, without a\n"
    "window, and print one line per sweep as it ends.\n"
    "\n"
    "  --current X       input current of the first sweep (default 28)\n"
    "  --strength Y      synaptic strength of the first sweep (default 30)\n"
    "  --spikes FILE     write every spike as CSV (sweep,step,neuron) to FILE;\n"
    "                    '-' is standard output (the sweep lines then go to\n"
    "                    standard error)\n"
    "  --picture PREFIX  write each sweep's picture as PREFIX<sweep>.png\n"
    "  --model M         fast (the program's step loop, the default) or plain\n"
    "                    (the model's plain definition); the lines are the same\n"
    "  -h, --help        print this help and exit\n"
    "\n"
    "N is a whole number from 1 to 1000000. KEYS has one of u d l r . per wait\n"
    "between sweeps (at most N - 1): the key held when that wait ends (Up, Down,\n"
    "Left, Right, any other key); missing ones count as '.'.\n"
    "\n"
    "Each line: sweep, current, syn_str, events, spikes, mean_events,\n"
    "mean_spikes, hash (FNV-1a 64 of the spikes, step then neuron, int32\n"
    "little-endian) and state (FNV-1a 64 of the records at the sweep's end).\n"
    "\n"
    "Exit status: 0 done, 1 an output could not be written, 2 bad usage.\n";

// What the command line asks for.
struct Request {
    float input_current = START_INPUT_CURRENT;
    float syn_strength = START_SYN_STRENGTH;
    long sweeps = 1;
    std::string keys;
    const char* spikes_path = nullptr;  // nullptr: no spikes file
    const char* picture_prefix = nullptr;  // nullptr: no pictures
    bool plain = false;  // the plain definition instead of the fast loop
};

// The spikes file while it is written, for messages and the failure clean-up.
static const char* spikes_name = nullptr;
static bool spikes_is_regular_file = false;

// Removes a spikes file that a failure has left incomplete.
static void remove_partial_spikes()
{
    if (spikes_name && spikes_is_regular_file)
        unlink(spikes_name);
}

// Reads a setting option's value or exits with the reason.
static float setting(const char* option, const char* text)
{
    float value = 0.0f;
    std::string why;
    if (!parse_finite_float(text, value, why))
        usage_error(std::string(option) + ": the value " + why);
    return value;
}

// Reads the command line; exits with a reason on anything it cannot take.
static Request read_arguments(int argc, char** argv)
{
    Request request;
    const char* positional[2] = {nullptr, nullptr};
    int positional_count = 0;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = nullptr;
        // "-5" is a (bad) N, not an option.
        const bool negative_number = arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
        if (!options_ended && arg[0] == '-' && arg[1] != '\0' && !negative_number) {
            if (strcmp(arg, "--") == 0) {
                options_ended = true;
            } else if (is_help(arg)) {
                print_help_and_exit(HELP);
            } else if (option_value("--current", argc, argv, i, value)) {
                request.input_current = setting("--current", value);
            } else if (option_value("--strength", argc, argv, i, value)) {
                request.syn_strength = setting("--strength", value);
            } else if (option_value("--model", argc, argv, i, value)) {
                if (strcmp(value, "plain") == 0)
                    request.plain = true;
                else if (strcmp(value, "fast") == 0)
                    request.plain = false;
                else
                    usage_error("--model: '" + std::string(value) + "' is neither fast nor plain");
            } else if (option_value("--spikes", argc, argv, i, value)) {
                if (*value == '\0')
                    usage_error("--spikes: the file name is empty");
                request.spikes_path = value;
            } else if (option_value("--picture", argc, argv, i, value)) {
                if (*value == '\0')
                    usage_error("--picture: the prefix is empty");
                request.picture_prefix = value;
            } else {
                usage_error("unknown option '" + std::string(arg) + "'");
            }
            continue;
        }
        if (positional_count == 2)
            usage_error("too many arguments: '" + std::string(arg) + "' after N and KEYS");
        positional[positional_count++] = arg;
    }
    if (positional[0]) {
        std::string why;
        if (!parse_count(positional[0], MAX_SWEEPS, request.sweeps, why))
            usage_error("N: " + why);
    }
    if (positional[1]) {
        request.keys = positional[1];
        const size_t bad = strspn(positional[1], KEY_LETTERS);
        if (bad < request.keys.size())
            usage_error("KEYS: '" + request.keys.substr(bad, 1) + "' at position " +
                        std::to_string(bad + 1) + " is not one of u d l r .");
        const long waits = request.sweeps - 1;
        if ((long)request.keys.size() > waits)
            usage_error("KEYS: " + std::to_string(request.keys.size()) + " keys but " +
                        std::to_string(request.sweeps) + " sweeps have only " +
                        std::to_string(waits) + " waits between them");
    }
#ifndef ONDREL_SWEEPS_PICTURES
    if (request.picture_prefix)
        usage_error("--picture: this build has no graphics library and cannot draw pictures");
#endif
    return request;
}

// Opens the spikes file (or takes standard output) and writes the header.
static FILE* open_spikes(const char* path)
{
    if (strcmp(path, "-") == 0) {
        spikes_name = "standard output";
        return stdout;
    }
    FILE* file = fopen(path, "w");
    if (!file)
        usage_error(std::string("--spikes: cannot create ") + path + ": " + strerror(errno));
    struct stat info;
    spikes_is_regular_file = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
    spikes_name = path;
    set_failure_cleanup(remove_partial_spikes);
    return file;
}

#ifdef ONDREL_SWEEPS_PICTURES
// Checks before any sweep that pictures can be created with the prefix.
static void check_picture_prefix(const char* prefix)
{
    std::string probe = std::string(prefix) + ".checkXXXXXX";
    const int fd = mkstemp(&probe[0]);
    if (fd < 0)
        usage_error(std::string("--picture: cannot create files named ") + prefix +
                    "<sweep>.png: " + strerror(errno));
    close(fd);
    unlink(probe.c_str());
}
#endif

// Writes one spike's row, or exits if the file cannot take it.
static void write_spike_row(FILE* spikes, long sweep, int32_t step, int index)
{
    char row[48];
    const int length = snprintf(row, sizeof row, "%ld,%d,%d\n", sweep, (int)step, index);
    write_all(spikes, row, (size_t)length, spikes_name);
}

int main(int argc, char** argv)
{
    set_tool_name("ondrel-sweeps");
    const Request request = read_arguments(argc, argv);

    FILE* lines = stdout;
    const char* lines_name = "standard output";
    FILE* spikes = nullptr;
    if (request.spikes_path) {
        spikes = open_spikes(request.spikes_path);
        if (spikes == stdout) {
            lines = stderr;
            lines_name = "standard error";
        }
        static const char HEADER[] = "sweep,step,neuron\n";
        write_all(spikes, HEADER, sizeof HEADER - 1, spikes_name);
    }

#ifdef ONDREL_SWEEPS_PICTURES
    BITMAP* back_buffer = nullptr;
    float px_per_step = 0.0f;
    if (request.picture_prefix) {
        check_picture_prefix(request.picture_prefix);
        std::string why;
        back_buffer = start_offscreen_drawing(WINDOW_WIDTH, WINDOW_HEIGHT, why);
        if (!back_buffer)
            fatal("--picture: " + why);
        px_per_step = px_per_step_for_width(WINDOW_WIDTH);
    }
#endif

    float input_current = request.input_current;
    float syn_strength = request.syn_strength;
    const StepLoop loop = request.plain ? StepLoop::plain : StepLoop::fast;
    static Network network;
    Generator random;
    start_run(network, random);

    for (long s = 0; s < request.sweeps; ++s) {
        const long sweep = s + 1;
        auto write_spike = [&](int32_t step, int index) {
            if (spikes)
                write_spike_row(spikes, sweep, step, index);
        };
        SweepValues v;
#ifdef ONDREL_SWEEPS_PICTURES
        if (back_buffer) {
            // Run and drawn as the program runs and draws a sweep.
            v = draw_sweep(back_buffer, network, random, px_per_step, input_current, syn_strength, loop,
                           [](void* write_it, int32_t step, int index) {
                               (*static_cast<decltype(write_spike)*>(write_it))(step, index);
                           },
                           &write_spike);
            std::string why;
            const std::string path = request.picture_prefix + std::to_string(sweep) + ".png";
            if (!write_png_file(back_buffer, path, why))
                fatal("--picture: " + why);
        } else
#endif
        {
            v = run_sweep(network, random, input_current, syn_strength, [](int32_t) {},
                          write_spike, loop);
        }
        if (spikes)
            flush_or_fail(spikes, spikes_name);

        errno = 0;
        if (fprintf(lines,
                    "sweep %ld current %.4f syn_str %.4f events %d spikes %d "
                    "mean_events %d mean_spikes %d hash %016llx state %016llx\n",
                    sweep, (double)v.input_current, (double)v.syn_strength, (int)v.events,
                    (int)v.spikes, (int)v.mean_events, (int)v.mean_spikes,
                    (unsigned long long)v.hash, (unsigned long long)v.state) < 0)
            write_error(lines_name);
        flush_or_fail(lines, lines_name);
        if ((size_t)s < request.keys.size())
            apply_key_letter(request.keys[(size_t)s], input_current, syn_strength);
    }
#ifdef ONDREL_SWEEPS_PICTURES
    stop_offscreen_drawing(back_buffer);
#endif
    if (spikes && spikes != stdout)
        close_or_fail(spikes, spikes_name);
    set_failure_cleanup(nullptr);
    if (lines == stdout)
        close_or_fail(stdout, "standard output");
    else if (spikes == stdout)
        close_or_fail(stdout, spikes_name);
    return 0;
}
