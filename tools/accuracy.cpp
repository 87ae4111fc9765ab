// ondrel-accuracy: runs the program's sweeps and reports how exactly the
// scheduler's threshold times hit the true crossings of the threshold, and
// which crossings it misses.
//
//   ondrel-accuracy [--tsv] [--crossings FILE] [--current X] [--strength Y] [N [KEYS]]
//
// The sweeps are those of ondrel-sweeps for the same arguments, and so are
// the sweep lines (settings, sums, means, spike hash, state hash). The step
// loop here is the model's, spelled out with neuron.h's operations so that
// every neuron's record can be looked at just before each of its events: its
// coefficients are still the ones planned at the previous event and its
// interval is the one this event advances by. crossing.h classifies that
// interval. Nothing here changes a record or draws a random number, so the
// sweeps are the program's bit for bit (the state hash shows it).
//
// Output, one sweep at a time as it ends: the sweep line, then a table of the
// crossing categories for all intervals and split by the scheduler's two
// forms. --tsv prints instead one header and three rows per sweep (form all,
// log, omega) for machines. --crossings FILE writes one row per interval that
// was predicted or had a real crossing, for plots.
#include "app/controls.h"
#include "model/neuron.h"
#include "model/run.h"
#include "tools/crossing.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const char* const PROGRAM = "ondrel-accuracy";
const char USAGE[] =
    "usage: ondrel-accuracy [--tsv] [--crossings FILE] [--current X] [--strength Y] [N [KEYS]]\n"
    "Runs the program's sweeps and reports how exactly the scheduler predicts\n"
    "the threshold crossings of the neurons' potentials, and which it misses.\n"
    "  --tsv            a tab-separated table instead of the text report\n"
    "  --crossings FILE write one row per predicted or real crossing to FILE\n"
    "  --current X      input current of the first sweep (default 28)\n"
    "  --strength Y     synaptic strength of the first sweep (default 30)\n"
    "  N                number of sweeps, 1 or more (default 1)\n"
    "  KEYS             one of u d l r . per wait between sweeps\n"
    "  --help           this text\n";

// Rejects the command line with a reason: status 2.
int bad_usage(const std::string& reason)
{
    fprintf(stderr, "%s: %s\n%s", PROGRAM, reason.c_str(), USAGE);
    return 2;
}

// Reads a whole argument as a finite float; false if it is not one.
bool parse_setting(const char* text, float& out)
{
    char* end = nullptr;
    errno = 0;
    const float value = strtof(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || errno == ERANGE)
        return false;
    out = value;
    return true;
}

// Forms of the report's columns: all intervals, then each scheduler form.
enum { FORM_ALL, FORM_LOG, FORM_OMEGA, FORM_COUNT };
const char* const FORM_NAMES[FORM_COUNT] = {"all", "log", "omega"};

// Counts of one sweep for one column.
struct Tally {
    long intervals = 0;
    long skipped = 0;
    long real = 0;                 // real crossing within the interval
    long predicted = 0;            // event at the predicted time
    long predicted_real = 0;
    long predicted_early = 0;      // t1 before the true crossing
    long predicted_late = 0;       // t1 after it
    long predicted_not_real = 0;
    long predicted_no_spike = 0;   // predicted, and the event found no spike
    long missed = 0;
    long missed_unpredicted = 0;   // t1 = 0: no time given
    long missed_predicted_later = 0;  // t1 beyond the interval's end
    long missed_spiked = 0;        // the event ending the interval spiked
    long missed_never = 0;
    long spikes_no_crossing = 0;   // spikes at events with no crossing and no prediction
    std::vector<double> errors;    // |t1 - t_true|, predicted and real
    std::vector<double> delays;    // length - t_true, missed and spiked
};

// The q-quantile by nearest rank (the smallest value with at least q of the
// data at or below it), sorting values; NaN for no data.
double quantile(std::vector<double>& values, double q)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    size_t rank = (size_t)std::ceil(q * (double)values.size());
    if (rank < 1)
        rank = 1;
    return values[rank - 1];
}

// The analysis of one sweep.
struct Analysis {
    Tally tally[FORM_COUNT];
    long scheduler_mismatches = 0;  // threshold_crossing against the scheduler
    FILE* crossings = nullptr;      // --crossings, or null
    long sweep = 0;
};

// Counts the interval that ended at an event of neuron index in step.
void count_interval(Analysis& a, const Neuron& planned, const IntervalResult& r, bool spiked,
                    float length, int step, int index)
{
    const int form = r.form == ThresholdForm::LOGARITHM ? FORM_LOG : FORM_OMEGA;
    for (const int column : {(int)FORM_ALL, form}) {
        Tally& t = a.tally[column];
        ++t.intervals;
        if (r.category == Category::SKIPPED) {
            ++t.skipped;
            continue;
        }
        if (r.crossed)
            ++t.real;
        if (r.predicted) {
            ++t.predicted;
            if (!spiked)
                ++t.predicted_no_spike;
        }
        switch (r.category) {
        case Category::PREDICTED_REAL:
            ++t.predicted_real;
            if (r.error < 0)
                ++t.predicted_early;
            else if (r.error > 0)
                ++t.predicted_late;
            t.errors.push_back(std::fabs((double)r.error));
            break;
        case Category::PREDICTED_NOT_REAL: ++t.predicted_not_real; break;
        case Category::MISSED:
            ++t.missed;
            if (r.t1 > 0.0f)
                ++t.missed_predicted_later;
            else
                ++t.missed_unpredicted;
            // A missed crossing can become a spike only at the event that
            // ends its interval: an event without a spike leaves the
            // potential at or below threshold - SPIKE_MARGIN, and the next
            // interval starts there, so any later spike follows a crossing
            // of its own.
            if (spiked) {
                ++t.missed_spiked;
                t.delays.push_back((double)((long double)length - r.crossing));
            } else {
                ++t.missed_never;
            }
            break;
        case Category::NONE:
            if (spiked)
                ++t.spikes_no_crossing;
            break;
        case Category::SKIPPED: break;
        }
    }
    if (a.crossings && (r.predicted || r.crossed)) {
        static const char* const NAMES[] = {"predicted_real", "predicted_not_real", "missed",
                                            "none", "skipped"};
        const double error = (double)r.error;
        const double delay = r.category == Category::MISSED && spiked
                                 ? (double)((long double)length - r.crossing)
                                 : NAN;
        fprintf(a.crossings, "%ld\t%d\t%d\t%s\t%s\t%.9g\t%.9g\t%.15Lg\t%.6e\t%.6e\t%d\t%.9g\t%.9g\t%.9g\n",
                a.sweep, index, step, FORM_NAMES[form], NAMES[(int)r.category], (double)r.t1,
                (double)length, r.crossing, error, delay, spiked ? 1 : 0,
                (double)planned.coef_const, (double)planned.coef_linear,
                (double)planned.coef_exp);
    }
}

// The steps of one sweep after run_reset, the model's step loop (as
// model/sweep.h runs it): STEPS_PER_SWEEP steps, the neurons in index order,
// a spike delivered inside its source's visit and then reported to on_spike.
template <class OnSpike>
void run_analysed_steps(Network& net, Generator& random, Analysis& a, OnSpike& on_spike)
{
    int step = 0;
    float step_count = 0.0f;
    do {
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
        step = step + 1;
        step_count = step_count + 1.0f;
    } while (step_count < (float)STEPS_PER_SWEEP);
}

// A statistic for the text report: "-" when there is no data.
std::string cell(double value)
{
    if (std::isnan(value))
        return "-";
    char text[32];
    snprintf(text, sizeof text, "%.3g", value);
    return text;
}

// A count for the text report.
std::string cell(long value) { return std::to_string(value); }

// One row of the text report: a label and the three columns.
void text_row(const char* label, const std::string (&values)[FORM_COUNT])
{
    printf("  %-44s %11s %11s %11s\n", label, values[0].c_str(), values[1].c_str(),
           values[2].c_str());
}

// Statistics of one tally, in the report's order.
struct Summary {
    double error_median, error_p99, error_max, delay_median, delay_max;
};

// The statistics of one column (sorts its samples).
Summary summarise(Tally& t)
{
    return {quantile(t.errors, 0.5), quantile(t.errors, 0.99), quantile(t.errors, 1.0),
            quantile(t.delays, 0.5), quantile(t.delays, 1.0)};
}

// The text report of one sweep.
void print_text_report(Analysis& a)
{
    Summary s[FORM_COUNT];
    for (int f = 0; f < FORM_COUNT; ++f)
        s[f] = summarise(a.tally[f]);
    const auto counts = [&](const char* label, long Tally::*field) {
        std::string v[FORM_COUNT];
        for (int f = 0; f < FORM_COUNT; ++f)
            v[f] = cell(a.tally[f].*field);
        text_row(label, v);
    };
    const auto stats = [&](const char* label, double Summary::*field) {
        std::string v[FORM_COUNT];
        for (int f = 0; f < FORM_COUNT; ++f)
            v[f] = cell(s[f].*field);
        text_row(label, v);
    };
    std::string heads[FORM_COUNT] = {"all", "log", "omega"};
    text_row("threshold crossings", heads);
    counts("intervals", &Tally::intervals);
    counts("real crossings within the interval", &Tally::real);
    counts("event at the predicted time", &Tally::predicted);
    counts("  predicted and real", &Tally::predicted_real);
    stats("    |time error| median (steps)", &Summary::error_median);
    stats("    |time error| 99th percentile (steps)", &Summary::error_p99);
    stats("    |time error| maximum (steps)", &Summary::error_max);
    counts("    predicted early", &Tally::predicted_early);
    counts("    predicted late", &Tally::predicted_late);
    counts("  predicted but not real", &Tally::predicted_not_real);
    counts("  no spike at the predicted event", &Tally::predicted_no_spike);
    counts("missed: real but not predicted", &Tally::missed);
    counts("  no time predicted", &Tally::missed_unpredicted);
    counts("  predicted after the interval's end", &Tally::missed_predicted_later);
    counts("  became a spike at the interval's end", &Tally::missed_spiked);
    stats("    delay median (steps)", &Summary::delay_median);
    stats("    delay maximum (steps)", &Summary::delay_max);
    counts("  never became a spike", &Tally::missed_never);
    counts("spikes with no crossing and no prediction", &Tally::spikes_no_crossing);
    if (a.tally[FORM_ALL].skipped > 0)
        counts("skipped (not starting below the threshold)", &Tally::skipped);
}

const char TSV_HEADER[] =
    "sweep\tcurrent\tsyn_str\tevents\tspikes\tmean_events\tmean_spikes\thash\tstate\tform\t"
    "intervals\tskipped\treal\tpredicted\tpredicted_real\terror_median\terror_p99\terror_max\t"
    "predicted_early\tpredicted_late\tpredicted_not_real\tpredicted_no_spike\tmissed\t"
    "missed_unpredicted\tmissed_predicted_later\tmissed_spiked\tdelay_median\tdelay_max\t"
    "missed_never\tspikes_no_crossing\n";

// A statistic for the table: nan when there is no data (pandas and numpy read it).
void tsv_number(double value)
{
    if (std::isnan(value))
        printf("\tnan");
    else
        printf("\t%.9g", value);
}

// The table rows of one sweep; sweep_fields is the sweep's own columns.
void print_tsv_rows(Analysis& a, const char* sweep_fields)
{
    for (int f = 0; f < FORM_COUNT; ++f) {
        Tally& t = a.tally[f];
        const Summary s = summarise(t);
        printf("%s\t%s\t%ld\t%ld\t%ld\t%ld\t%ld", sweep_fields, FORM_NAMES[f], t.intervals,
               t.skipped, t.real, t.predicted, t.predicted_real);
        tsv_number(s.error_median);
        tsv_number(s.error_p99);
        tsv_number(s.error_max);
        printf("\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld", t.predicted_early, t.predicted_late,
               t.predicted_not_real, t.predicted_no_spike, t.missed, t.missed_unpredicted,
               t.missed_predicted_later, t.missed_spiked);
        tsv_number(s.delay_median);
        tsv_number(s.delay_max);
        printf("\t%ld\t%ld\n", t.missed_never, t.spikes_no_crossing);
    }
}

// Shows how far the run is, on a terminal only.
void show_progress(long done, long total)
{
    const int width = 30;
    const int filled = (int)(width * done / total);
    fprintf(stderr, "\r%s: sweep %ld of %ld [%.*s%*s]", PROGRAM, done, total, filled,
            "##############################", width - filled, "");
    if (done == total)
        fprintf(stderr, "\r\033[K");
    fflush(stderr);
}

// Reports a failed write of stream (named name) and gives status 1.
int write_failed(const char* name)
{
    fprintf(stderr, "%s: error writing %s: %s\n", PROGRAM, name, strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    float input_current = START_INPUT_CURRENT;
    float syn_strength = START_SYN_STRENGTH;
    bool tsv = false;
    const char* crossings_path = nullptr;
    std::vector<const char*> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            fputs(USAGE, stdout);
            return fflush(stdout) == 0 && !ferror(stdout) ? 0 : write_failed("standard output");
        }
        if (arg == "--tsv") {
            tsv = true;
        } else if (arg == "--current" || arg == "--strength" || arg == "--crossings") {
            if (i + 1 >= argc)
                return bad_usage(arg + " needs a value");
            const char* value = argv[++i];
            if (arg == "--crossings") {
                crossings_path = value;
            } else if (!parse_setting(value, arg == "--current" ? input_current : syn_strength)) {
                return bad_usage(arg + " needs a finite number, not '" + value + "'");
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return bad_usage("unknown option '" + arg + "'");
        } else {
            positional.push_back(argv[i]);
        }
    }
    if (positional.size() > 2)
        return bad_usage(std::string("too many arguments: '") + positional[2] + "'");
    long sweeps = 1;
    if (!positional.empty()) {
        char* end = nullptr;
        errno = 0;
        sweeps = strtol(positional[0], &end, 10);
        if (end == positional[0] || *end != '\0' || errno == ERANGE || sweeps < 1 ||
            sweeps > 1000000)
            return bad_usage(std::string("N must be a whole number from 1 to 1000000, not '") +
                             positional[0] + "'");
    }
    const char* keys = positional.size() > 1 ? positional[1] : "";
    const size_t bad_key = strspn(keys, KEY_LETTERS);
    if (keys[bad_key] != '\0')
        return bad_usage(std::string("KEYS may hold only u d l r and ., not '") + keys[bad_key] +
                         "'");
    const size_t key_count = strlen(keys);

    // Lines go out as they are made, also into a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    FILE* crossings = nullptr;
    if (crossings_path) {
        crossings = fopen(crossings_path, "w");
        if (!crossings) {
            fprintf(stderr, "%s: cannot open %s: %s\n", PROGRAM, crossings_path, strerror(errno));
            return 1;
        }
        fputs("sweep\tneuron\tstep\tform\tcategory\tt1\tlength\tcrossing\terror\tdelay\tspiked\t"
              "coef_const\tcoef_linear\tcoef_exp\n",
              crossings);
    }
    const bool progress = isatty(STDERR_FILENO) && !isatty(STDOUT_FILENO) && sweeps > 1;

    static Network network;
    Generator random;
    start_run(network, random);

    if (tsv)
        fputs(TSV_HEADER, stdout);
    long mismatches = 0;
    for (long s = 0; s < sweeps; ++s) {
        Analysis a;
        a.crossings = crossings;
        a.sweep = s + 1;
        const SweepValues v =
            run_sweep_with(network, random, input_current, syn_strength,
                           [&](auto& on_spike) { run_analysed_steps(network, random, a, on_spike); });
        mismatches += a.scheduler_mismatches;
        if (tsv) {
            char fields[256];
            snprintf(fields, sizeof fields, "%ld\t%.4f\t%.4f\t%d\t%d\t%d\t%d\t%016llx\t%016llx",
                     s + 1, (double)v.input_current, (double)v.syn_strength, (int)v.events,
                     (int)v.spikes, (int)v.mean_events, (int)v.mean_spikes,
                     (unsigned long long)v.hash, (unsigned long long)v.state);
            print_tsv_rows(a, fields);
        } else {
            printf("sweep %ld current %.4f syn_str %.4f events %d spikes %d "
                   "mean_events %d mean_spikes %d hash %016llx state %016llx\n",
                   s + 1, (double)v.input_current, (double)v.syn_strength, (int)v.events,
                   (int)v.spikes, (int)v.mean_events, (int)v.mean_spikes,
                   (unsigned long long)v.hash, (unsigned long long)v.state);
            print_text_report(a);
        }
        if (ferror(stdout) || fflush(stdout) != 0)
            return write_failed("standard output");
        if (crossings && (ferror(crossings) || fflush(crossings) != 0))
            return write_failed(crossings_path);
        if (progress)
            show_progress(s + 1, sweeps);
        if ((size_t)s < key_count)
            apply_key_letter(keys[s], input_current, syn_strength);
    }
    if (crossings && fclose(crossings) != 0)
        return write_failed(crossings_path);
    if (mismatches > 0) {
        fprintf(stderr,
                "%s: the model's threshold time differs from the scheduler's at %ld "
                "events; the report is not to be trusted\n",
                PROGRAM, mismatches);
        return 1;
    }
    return 0;
}
