// ondrel-accuracy: runs the program's sweeps and reports how exactly the
// scheduler's threshold times hit the true crossings of the threshold, and
// which crossings it misses.
//
//   ondrel-accuracy [--tsv] [--crossings FILE] [--current X] [--strength Y] [N [KEYS]]
//
// The command line is ondrel-sweeps' (tools/run_args.h), and so are the
// conventions and the outputs (tools/cli.h, tools/output.h).
//
// The sweeps are those of ondrel-sweeps for the same arguments, and so are
// the sweep lines (tools/sweep_line.h). The step loop here is the plain
// model's, visiting every neuron of every step in index order with neuron.h's
// operations, so that each neuron's record can be looked at just before each
// of its events: its coefficients are still the ones planned at the previous
// event and its interval is the one this event advances by. crossing.h
// classifies that interval and accuracy_report.h counts it. Nothing here
// changes a record or draws a random number, so the sweeps are the program's
// bit for bit (the state hash shows it).
//
// Output, one sweep at a time as it ends: the sweep line, then a table of the
// crossing categories for all intervals and split by the scheduler's two
// forms. --tsv prints instead one header and three rows per sweep (form all,
// log, omega) for machines. --crossings FILE writes one row per interval that
// was predicted or had a real crossing, for plots; "-" is standard output,
// and the report then goes to standard error.
#include "model/neuron.h"
#include "model/run.h"
#include "tools/accuracy_report.h"
#include "tools/cli.h"
#include "tools/crossing.h"
#include "tools/output.h"
#include "tools/progress.h"
#include "tools/run_args.h"
#include "tools/sweep_line.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The crossings' rows kept at most before they are written, in bytes.
const size_t CROSSINGS_BUFFER = 1 << 20;

const char HELP[] =
    "Usage: ondrel-accuracy [OPTION]... [N [KEYS]]\n"
    "Run the program's sweeps and report how exactly the scheduler predicts\n"
    "the threshold crossings of the neurons' potentials, and which it misses.\n"
    "\n"
    "  --tsv              a tab-separated table instead of the text report\n"
    "  --crossings FILE   write one row per predicted or real crossing to FILE;\n"
    "                     '-' is standard output (the report then goes to\n"
    "                     standard error)\n"
    "  --current X        input current of the first sweep (default 28)\n"
    "  --strength Y       synaptic strength of the first sweep (default 30)\n"
    "  -h, --help         print this help and exit\n"
    "      --version      print the version and exit\n"
    "\n"
    "N is a whole number from 1 to 1000000 (default 1). KEYS has one of\n"
    "u d l r . per wait between sweeps (at most N - 1): the key held when that\n"
    "wait ends. A progress bar is shown on standard error when it is a\n"
    "terminal that no output goes to.\n"
    "\n"
    "Exit status: 0 done, 1 a failure while working (a write, or the model's\n"
    "threshold times disagree with the scheduler's), 2 bad usage.\n";

// The steps of one sweep after run_reset, visiting every neuron of every step
// in index order as the plain model does (STEPS_PER_SWEEP steps, a spike
// delivered inside its source's visit and then reported to on_spike), each
// event looked at first.
template <class OnSpike>
void run_analysed_steps(Network& net, Generator& random, Analysis& a, Output* crossings, OnSpike& on_spike)
{
    SweepStep at;
    do {
        const int32_t step = at.step;
        for (int i = 0; i < NEURON_COUNT; ++i) {
            Neuron& n = net[i];
            if (!count_down(n))
                continue;
            // Just before the event: the coefficients planned at the last
            // event and the interval as this event consumes it.
            const Neuron before = n;
            const bool spiked = neuron_event(n, random);
            const IntervalResult r = classify_interval(before, before.interval);
            count_interval(a, before, r, spiked, before.interval, step, i);
            // The crossings' rows go out as they come, a buffer at a time.
            if (crossings && a.crossings.size() > CROSSINGS_BUFFER) {
                output_write(*crossings, a.crossings);
                a.crossings.clear();
            }
            // The next interval's threshold time, both ways, before a
            // delivery can touch the record.
            const float tool_t1 = threshold_crossing(n);
            const float model_t1 = scheduler_threshold_time(n);
            const float want = tool_t1 > 0.0f ? tool_t1 : INFINITY;
            if (memcmp(&want, &model_t1, sizeof want) != 0)
                ++a.scheduler_mismatches;
            if (spiked) {
                deliver_spike(net, i);
                on_spike(step, i);
            }
        }
    } while (next_sweep_step(at));
}

// Where the report and the crossings go.
struct Outputs {
    Output report;
    Output crossings;
    bool has_crossings = false;
};

// Opens the outputs, refusing one file for both; exits with status 2 before
// any sweep if one cannot be made.
Outputs open_outputs(const AccuracyRequest& request)
{
    Outputs o;
    std::string why;
    if (!request.crossings_path.empty()) {
        refuse_standard_output_file("--crossings", request.crossings_path);
        if (!open_output(request.crossings_path, o.crossings, why))
            usage_error("--crossings: " + why);
        o.has_crossings = true;
    }
    o.report = lines_output(o.has_crossings && o.crossings.is_stdout);
    return o;
}

// Runs and reports the run's next sweep, number `sweep`; returns its
// mismatches of the restated threshold time.
long report_sweep(Run& run, Outputs& o, const AccuracyRequest& request, long sweep)
{
    Analysis a;
    a.keep_crossings = o.has_crossings;
    a.sweep = sweep;
    const SweepValues v = run_next_sweep_with(run, [&](auto& on_spike) {
        run_analysed_steps(run.network, run.random, a, o.has_crossings ? &o.crossings : nullptr, on_spike);
    });
    output_write(o.report, request.tsv ? tsv_rows(a, sweep_tsv_fields(sweep, v))
                                       : sweep_line_text(sweep, v) + text_report(a));
    output_flush(o.report);
    if (o.has_crossings) {
        output_write(o.crossings, a.crossings);
        output_flush(o.crossings);
    }
    return a.scheduler_mismatches;
}

}  // namespace

int main(int argc, char** argv)
{
    set_tool_name("ondrel-accuracy");
    AccuracyRequest request;
    std::string why;
    act_on_reading(read_accuracy_arguments(argc, argv, request, why), HELP, why);
    clean_up_on_signals();
    Outputs o = open_outputs(request);
    if (o.has_crossings)
        output_write(o.crossings, CROSSINGS_HEADER);
    if (request.tsv)
        output_write(o.report, sweep_tsv_header() + "\t" + ACCURACY_TSV_COLUMNS + "\n");
    Progress progress = start_progress(tool_name(), request.run.sweeps, "sweeps",
                                       isatty(STDOUT_FILENO) == 1 || o.report.file == stderr);

    static Run run;
    start_run(run, request.run.input_current, request.run.syn_strength, request.run.seed);
    long mismatches = 0;
    run_sweeps_with_keys(run, request.run.sweeps, request.run.keys, [&](long sweep) {
        mismatches += report_sweep(run, o, request, sweep);
        show_progress(progress, sweep);
    });
    if (o.has_crossings)
        finish_output(o.crossings);
    if (o.report.file == stdout)
        finish_output(o.report);
    if (mismatches > 0)
        fatal("the model's threshold time differs from the scheduler's at " + std::to_string(mismatches) +
              " events; the report is not to be trusted");
    end_progress(progress, request.run.sweeps);
    return 0;
}
