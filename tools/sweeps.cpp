// ondrel-sweeps: runs the program's sweeps without a window and prints what
// each one did.
//
//   ondrel-sweeps [--current X] [--strength Y] [--seed S] [--model fast|plain]
//                 [--tsv] [--spikes FILE] [--picture PREFIX] [N [KEYS]]
//
// Builds the network exactly as the program does and runs N sweeps (default
// 1). The options set the two run settings of the first sweep (otherwise the
// program's 28 and 30), for measuring far from the defaults without thousands
// of key presses; without them the output is the program's. KEYS holds one
// character per wait between sweeps, so at most N - 1, naming the key held
// when that wait ends: 'u', 'd', 'l', 'r' for Up, Down, Left, Right, '.' for
// any other key. Missing characters count as '.'. --seed S starts the run
// from rand()'s sequence after srand(S): another network, other weights and
// noise, an independent trial; the program's own run is seed 1. Each sweep prints one line
// as it ends: its settings, the 32-bit sums of the event and spike counters,
// the panel's two means, a 64-bit FNV-1a hash of its spikes in plotting order
// (each spike as the step, then the neuron index, both int32 little-endian)
// and one of the bytes of all the records at the end of the sweep. With
// --model plain the sweeps run the model's plain definition instead of the
// fast step loop; the lines must not differ. --tsv prints the same fields as a
// TSV with a header row.
//
// --spikes writes every spike as CSV (sweep,step,neuron) in plotting order;
// "-" is standard output, and the sweep lines then go to standard error.
// --picture writes each sweep's picture, drawn by the program's own drawing
// code into a memory bitmap, as PREFIX<sweep>.png; a build without the
// graphics library rejects it.
//
// Every output is made as tools/output.h says, and checked before the first
// sweep. Exit status: 0 done, 1 an output could not be written, 2 bad usage.
// With SIGPIPE ignored a closed pipe is a write error like any other.
#include "model/neuron.h"
#include "model/run.h"
#include "tools/cli.h"
#include "tools/output.h"
#include "tools/progress.h"
#include "tools/run_args.h"
#include "tools/sweep_line.h"

#ifdef ONDREL_SWEEPS_PICTURES
#include "display/picture_file.h"
#include "display/raster.h"
#include "display/window_size.h"
#endif

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

static const char HELP[] =
    "Usage: ondrel-sweeps [OPTION]... [N [KEYS]]\n"
    "Run N sweeps of the network (default 1) as the program runs them, without a\n"
    "window, and print one line per sweep as it ends.\n"
    "\n"
    "  --current X       input current of the first sweep (default 28)\n"
    "  --strength Y      synaptic strength of the first sweep (default 30)\n"
    "  --seed S          start from the C library's rand() after srand(S), S from\n"
    "                    1 to 4294967295: an independent trial (default 1, the\n"
    "                    program's own run)\n"
    "  --spikes FILE     write every spike as CSV (sweep,step,neuron) to FILE;\n"
    "                    '-' is standard output (the sweep lines then go to\n"
    "                    standard error)\n"
    "  --picture PREFIX  write each sweep's picture as PREFIX<sweep>.png\n"
    "  --tsv             print the sweep lines' fields as a TSV with a header row\n"
    "  --model M         fast (the program's step loop, the default) or plain\n"
    "                    (the model's plain definition); the lines are the same\n"
    "  -h, --help        print this help and exit\n"
    "      --version     print the version and exit\n"
    "\n"
    "N is a whole number from 1 to 1000000. KEYS has one of u d l r . per wait\n"
    "between sweeps (at most N - 1): the key held when that wait ends (Up, Down,\n"
    "Left, Right, any other key); missing ones count as '.'.\n"
    "\n"
    "Each line: sweep, current, syn_str, events, spikes, mean_events,\n"
    "mean_spikes, hash (FNV-1a 64 of the spikes, step then neuron, int32\n"
    "little-endian) and state (FNV-1a 64 of the records at the sweep's end).\n"
    "A progress bar is shown on standard error when it is a terminal that\n"
    "no output goes to.\n"
    "\n"
    "Exit status: 0 done, 1 an output could not be written, 2 bad usage.\n";

// Where the run writes: the lines, and the spikes file if asked for.
struct Outputs {
    Output lines;
    Output spikes;
    bool has_spikes = false;
    bool on_terminal = false;  // an output goes to the terminal of standard error
};

// Refuses two outputs that are one file, before any is opened.
static void refuse_shared_files(const SweepsRequest& request)
{
    const FileIdentity out = identify("-");
    if (!request.spikes_path.empty())
        refuse_standard_output_file("--spikes", request.spikes_path);
    if (request.picture_prefix.empty())
        return;
    const long count = request.run.sweeps;
    std::string first, second;
    if (numbered_names_share_a_file(request.picture_prefix, ".png", count, first, second))
        usage_error("--picture: two pictures would be one file: " + first + " and " + second);
    if (any_numbered_name_is(request.picture_prefix, ".png", count, out))
        usage_error("--picture: a picture would be the file standard output goes to");
    if (!request.spikes_path.empty() && request.spikes_path != "-" &&
        any_numbered_name_is(request.picture_prefix, ".png", count, identify(request.spikes_path)))
        usage_error("--picture: a picture would be the spikes file " + request.spikes_path);
}

// Opens every output, or exits with status 2 before any sweep.
static Outputs open_outputs(const SweepsRequest& request)
{
    refuse_shared_files(request);
    Outputs o;
    std::string why;
    if (!request.spikes_path.empty()) {
        if (!open_output(request.spikes_path, o.spikes, why))
            usage_error("--spikes: " + why);
        o.has_spikes = true;
    }
    o.lines = lines_output(o.has_spikes && o.spikes.is_stdout);
    o.on_terminal = isatty(STDOUT_FILENO) == 1;
    if (!request.picture_prefix.empty() &&
        !numbered_outputs_can_be_made(request.picture_prefix, ".png", request.run.sweeps, why))
        usage_error("--picture: cannot create files named " + request.picture_prefix + "<sweep>.png: " + why);
    return o;
}

// Writes one spike's row.
static void write_spike_row(Output& spikes, long sweep, int32_t step, int index)
{
    char row[48];
    const int length = snprintf(row, sizeof row, "%ld,%d,%d\n", sweep, (int)step, index);
    output_write(spikes, row, (size_t)length);
}

// The step loop the command line chose.
static StepLoop step_loop_of(const SweepsRequest& request)
{
    return request.plain ? StepLoop::plain : StepLoop::fast;
}

// Drawing the pictures: the bitmap and the program's column scale.
struct Pictures {
#ifdef ONDREL_SWEEPS_PICTURES
    BITMAP* back_buffer = nullptr;
    float px_per_step = 0.0f;
#endif
};

#ifdef ONDREL_SWEEPS_PICTURES
// Starts drawing off-screen, or exits with status 1.
static Pictures start_pictures()
{
    Pictures p;
    std::string why;
    p.back_buffer = start_offscreen_drawing(WINDOW_WIDTH, WINDOW_HEIGHT, why);
    if (!p.back_buffer)
        fatal("--picture: " + why);
    p.px_per_step = px_per_step_for_width(WINDOW_WIDTH);
    return p;
}

// What a picture says of itself in its text chunks: the tool and its
// version, the sweep and its settings, and its sweep line.
static std::vector<PngText> picture_text(const SweepsRequest& request, long sweep, const SweepValues& v)
{
    std::string line = sweep_line_text(sweep, v);
    line.pop_back();
    return {{"Software", std::string(tool_name()) + " (Ondrel) " + ONDREL_VERSION},
            {"Title", "Ondrel, sweep " + std::to_string(sweep)},
            {"Sweep", std::to_string(sweep)},
            {"Current", float_text(v.input_current)},
            {"Syn Str", float_text(v.syn_strength)},
            {"Model", request.plain ? "plain" : "fast"},
            {"Description", line}};
}

// Runs and draws one sweep as the program does (draw_sweep), calling
// on_spike for each spike, and writes its picture as PREFIX<sweep>.png.
template <class OnSpike>
static SweepValues run_drawn_sweep(const SweepsRequest& request, Pictures& p, Run& run, long sweep,
                                   OnSpike& on_spike)
{
    const SweepValues v = draw_sweep(
        p.back_buffer, run.network, run.random, p.px_per_step, run.input_current, run.syn_strength,
        step_loop_of(request),
        [](void* report, int32_t step, int index) { (*static_cast<OnSpike*>(report))(step, index); },
        &on_spike);
    ++run.sweeps_done;
    std::string why;
    Output picture;
    if (!open_output(request.picture_prefix + std::to_string(sweep) + ".png", picture, why))
        fatal("--picture: " + why);
    if (!write_bitmap_png(p.back_buffer, picture.file, picture_text(request, sweep, v), why))
        fatal("--picture: cannot write " + picture.name + ": " + why);
    finish_output(picture);
    return v;
}
#endif

// Runs the run's next sweep, number `sweep` (drawing it when pictures are
// asked for), writes its spikes and its line.
static void run_and_report_sweep(const SweepsRequest& request, Outputs& o, Pictures& pictures, Run& run,
                                 long sweep)
{
    auto write_spike = [&](int32_t step, int index) {
        if (o.has_spikes)
            write_spike_row(o.spikes, sweep, step, index);
    };
    SweepValues v;
#ifdef ONDREL_SWEEPS_PICTURES
    if (pictures.back_buffer) {
        v = run_drawn_sweep(request, pictures, run, sweep, write_spike);
    } else
#endif
    {
        (void)pictures;
        v = run_next_sweep(run, [](int32_t) {}, write_spike, step_loop_of(request));
    }
    if (o.has_spikes)
        output_flush(o.spikes);
    output_write(o.lines, request.tsv ? sweep_tsv_fields(sweep, v) + "\n" : sweep_line_text(sweep, v));
    output_flush(o.lines);
}

int main(int argc, char** argv)
{
    set_tool_name("ondrel-sweeps");
    SweepsRequest request;
    std::string why;
    act_on_reading(read_sweeps_arguments(argc, argv, request, why), HELP, why);
#ifndef ONDREL_SWEEPS_PICTURES
    if (!request.picture_prefix.empty())
        usage_error("--picture: this build has no graphics library and cannot draw pictures");
#endif
    clean_up_on_signals();
    Outputs o = open_outputs(request);
    if (o.has_spikes)
        output_write(o.spikes, "sweep,step,neuron\n");
    if (request.tsv)
        output_write(o.lines, sweep_tsv_header() + "\n");
    Pictures pictures;
#ifdef ONDREL_SWEEPS_PICTURES
    if (!request.picture_prefix.empty())
        pictures = start_pictures();
#endif
    Progress progress = start_progress(tool_name(), request.run.sweeps, "sweeps", o.on_terminal || o.lines.file == stderr);

    static Run run;
    start_run(run, request.run.input_current, request.run.syn_strength, request.run.seed);
    run_sweeps_with_keys(run, request.run.sweeps, request.run.keys, [&](long sweep) {
        run_and_report_sweep(request, o, pictures, run, sweep);
        show_progress(progress, sweep);
    });
#ifdef ONDREL_SWEEPS_PICTURES
    stop_offscreen_drawing(pictures.back_buffer);
#endif
    if (o.has_spikes)
        finish_output(o.spikes);
    if (o.lines.file == stdout)
        finish_output(o.lines);
    end_progress(progress, request.run.sweeps);
    return 0;
}
