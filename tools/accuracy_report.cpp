// Counting the crossings of a sweep and writing the reports.
#include "tools/accuracy_report.h"

#include <algorithm>
#include <cmath>

// Each interval given to count_interval is added to two tallies, one for all intervals and one for
// its threshold form, and can also become a row of crossings text. At the end of a sweep,
// text_report or tsv_rows prints those tallies side by side, with summarise reducing the stored
// error and delay samples to quantiles. The Analysis carries all the state and nothing here resets
// it, so the caller starts each sweep with a fresh one. These names are indexed by the FORM_
// constants, so their order must match.
const char* const FORM_NAMES[FORM_COUNT] = {"all", "log", "omega"};

// Names the columns in the order tsv_rows appends them; the two must change together. There is no
// newline because the caller puts the sweep's columns in front and ends the line itself.
const char ACCURACY_TSV_COLUMNS[] =
    "form\tintervals\tskipped\treal\tpredicted\tpredicted_real\terror_median\terror_p99\terror_max\t"
    "predicted_early\tpredicted_late\tpredicted_not_real\tpredicted_no_spike\tmissed\t"
    "missed_unpredicted\tmissed_predicted_later\tmissed_spiked\tdelay_median\tdelay_max\t"
    "missed_never\tspikes_no_crossing";

// Same order as the arguments of crossing_row's format.
const char CROSSINGS_HEADER[] =
    "sweep\tneuron\tstep\tform\tcategory\tt1\tlength\tcrossing\terror\tdelay\tspiked\t"
    "coef_const\tcoef_linear\tcoef_exp\n";

// Nearest-rank quantile: the result is always one of the samples, never an interpolation. For four
// values q = 0.5 gives rank 2, the lower middle one; for ten values q = 0.99 gives ceil(9.9) = 10,
// the largest. Sorts the caller's vector in place; q must not exceed 1, or the index passes the
// end.
double quantile(std::vector<double>& values, double q)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    size_t rank = (size_t)std::ceil(q * (double)values.size());
    // With q = 0 the rank would be 0, and the unsigned rank - 1 would wrap round.
    if (rank < 1)
        rank = 1;
    return values[rank - 1];
}

namespace {

// Counts an interval's category into one column.
void count_category(Tally& t, const IntervalResult& r, bool spiked, float length)
{
    switch (r.category) {
    case Category::PREDICTED_REAL:
        ++t.predicted_real;
        // An error of exactly 0 is neither early nor late, so the two counts may add up to less
        // than predicted_real.
        if (r.error < 0)
            ++t.predicted_early;
        else if (r.error > 0)
            ++t.predicted_late;
        t.errors.push_back(std::fabs((double)r.error));
        break;
    case Category::PREDICTED_NOT_REAL: ++t.predicted_not_real; break;
    case Category::MISSED:
        ++t.missed;
        // A t1 that is not above 0 means no crossing time was predicted; a positive one here came
        // too late for the interval.
        if (r.t1 > 0.0f)
            ++t.missed_predicted_later;
        else
            ++t.missed_unpredicted;
        // A missed crossing can become a spike only at the event that ends
        // its interval: an event without a spike leaves the potential at or
        // below threshold - SPIKE_MARGIN, and the next interval starts
        // there, so any later spike follows a crossing of its own.
        if (spiked) {
            ++t.missed_spiked;
            // Steps from the real crossing to the event: length 12 and crossing 9.5 give 2.5. The
            // subtraction is done in long double and rounded only afterwards.
            t.delays.push_back((double)((long double)length - r.crossing));
        } else {
            ++t.missed_never;
        }
        break;
    case Category::NONE:
        if (spiked)
            ++t.spikes_no_crossing;
        break;
    // count_interval leaves skipped intervals out before calling this.
    case Category::SKIPPED: break;
    }
}

// The crossings file's row of an interval.
std::string crossing_row(const Analysis& a, const Neuron& planned, const IntervalResult& r, bool spiked,
                         float length, int step, int index, int form)
{
    // Indexed by the numeric value of Category, so the order must follow that enum.
    static const char* const NAMES[] = {"predicted_real", "predicted_not_real", "missed", "none", "skipped"};
    // Only a missed crossing that ended in a spike has a delay; other rows carry NaN in that
    // column.
    const double delay =
        r.category == Category::MISSED && spiked ? (double)((long double)length - r.crossing) : NAN;
    char row[512];
    // Nine significant digits are enough to read a float back exactly.
    snprintf(row, sizeof row, "%ld\t%d\t%d\t%s\t%s\t%.9g\t%.9g\t%.15Lg\t%.6e\t%.6e\t%d\t%.9g\t%.9g\t%.9g\n",
             a.sweep, index, step, FORM_NAMES[form], NAMES[(int)r.category], (double)r.t1, (double)length,
             r.crossing, (double)r.error, delay, spiked ? 1 : 0, (double)planned.coef_const,
             (double)planned.coef_linear, (double)planned.coef_exp);
    return row;
}

}  // namespace

void count_interval(Analysis& a, const Neuron& planned, const IntervalResult& r, bool spiked,
                    float length, int step, int index)
{
    const int form = r.form == ThresholdForm::LOGARITHM ? FORM_LOG : FORM_OMEGA;
    // Counts in the first column are thus the sums of the other two. Quantiles don't add up that
    // way, so the samples are stored in both columns as well.
    for (const int column : {(int)FORM_ALL, form}) {
        Tally& t = a.tally[column];
        ++t.intervals;
        // A skipped interval counts in intervals and skipped alone. It must be continue, not
        // return, so that the form's own column gets it too.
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
        count_category(t, r, spiked, length);
    }
    // Outside the loop, so an interval counted in two columns still gives one row.
    if (a.keep_crossings && (r.predicted || r.crossed))
        a.crossings += crossing_row(a, planned, r, spiked, length, step, index, form);
}

namespace {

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
std::string text_row(const char* label, const std::string (&values)[FORM_COUNT])
{
    char row[160];
    snprintf(row, sizeof row, "  %-44s %11s %11s %11s\n", label, values[0].c_str(), values[1].c_str(),
             values[2].c_str());
    return row;
}

// Statistics of one tally, in the report's order.
struct Summary {
    double error_median, error_p99, error_max, delay_median, delay_max;
};

// The statistics of one column (sorts its samples).
Summary summarise(Tally& t)
{
    // The order follows Summary's fields. A quantile of 1.0 is the maximum.
    return {quantile(t.errors, 0.5), quantile(t.errors, 0.99), quantile(t.errors, 1.0),
            quantile(t.delays, 0.5), quantile(t.delays, 1.0)};
}

// The text report's rows: a label and either a count or a statistic.
struct ReportRow {
    // Exactly one of count and statistic is set in each row; text_report tests count first and
    // follows statistic only when count is null.
    const char* label;
    long Tally::*count;
    double Summary::*statistic;
};

const ReportRow REPORT_ROWS[] = {
    {"intervals", &Tally::intervals, nullptr},
    {"real crossings within the interval", &Tally::real, nullptr},
    {"event at the predicted time", &Tally::predicted, nullptr},
    {"  predicted and real", &Tally::predicted_real, nullptr},
    {"    |time error| median (steps)", nullptr, &Summary::error_median},
    {"    |time error| 99th percentile (steps)", nullptr, &Summary::error_p99},
    {"    |time error| maximum (steps)", nullptr, &Summary::error_max},
    {"    predicted early", &Tally::predicted_early, nullptr},
    {"    predicted late", &Tally::predicted_late, nullptr},
    {"  predicted but not real", &Tally::predicted_not_real, nullptr},
    {"  no spike at the predicted event", &Tally::predicted_no_spike, nullptr},
    {"missed: real but not predicted", &Tally::missed, nullptr},
    {"  no time predicted", &Tally::missed_unpredicted, nullptr},
    {"  predicted after the interval's end", &Tally::missed_predicted_later, nullptr},
    {"  became a spike at the interval's end", &Tally::missed_spiked, nullptr},
    {"    delay median (steps)", nullptr, &Summary::delay_median},
    {"    delay maximum (steps)", nullptr, &Summary::delay_max},
    {"  never became a spike", &Tally::missed_never, nullptr},
    {"spikes with no crossing and no prediction", &Tally::spikes_no_crossing, nullptr},
};

// A statistic for the table: nan when there is no data.
std::string tsv_number(double value)
{
    // The leading tab belongs to the cell, here and in tsv_counts, so pieces can be joined without
    // separators.
    if (std::isnan(value))
        return "\tnan";
    char text[32];
    snprintf(text, sizeof text, "\t%.9g", value);
    return text;
}

// "\t" and each count, in order.
std::string tsv_counts(std::initializer_list<long> counts)
{
    std::string text;
    for (const long c : counts)
        text += "\t" + std::to_string(c);
    return text;
}

}  // namespace

std::string text_report(Analysis& a)
{
    Summary s[FORM_COUNT];
    for (int f = 0; f < FORM_COUNT; ++f)
        s[f] = summarise(a.tally[f]);
    const std::string heads[FORM_COUNT] = {FORM_NAMES[FORM_ALL], FORM_NAMES[FORM_LOG], FORM_NAMES[FORM_OMEGA]};
    std::string text = text_row("threshold crossings", heads);
    for (const ReportRow& row : REPORT_ROWS) {
        std::string v[FORM_COUNT];
        for (int f = 0; f < FORM_COUNT; ++f)
            v[f] = row.count ? cell(a.tally[f].*row.count) : cell(s[f].*row.statistic);
        text += text_row(row.label, v);
    }
    // The row appears only if something was skipped; the first column covers both forms, so
    // testing it is enough.
    if (a.tally[FORM_ALL].skipped > 0) {
        std::string v[FORM_COUNT];
        for (int f = 0; f < FORM_COUNT; ++f)
            v[f] = cell(a.tally[f].skipped);
        text += text_row("skipped (not starting below the threshold)", v);
    }
    return text;
}

std::string tsv_rows(Analysis& a, const std::string& sweep_fields)
{
    std::string text;
    for (int f = 0; f < FORM_COUNT; ++f) {
        Tally& t = a.tally[f];
        const Summary s = summarise(t);
        // Counts and statistics alternate to follow ACCURACY_TSV_COLUMNS; sweep_fields must come
        // without a trailing tab.
        text += sweep_fields + "\t" + FORM_NAMES[f] +
                tsv_counts({t.intervals, t.skipped, t.real, t.predicted, t.predicted_real}) +
                tsv_number(s.error_median) + tsv_number(s.error_p99) + tsv_number(s.error_max) +
                tsv_counts({t.predicted_early, t.predicted_late, t.predicted_not_real, t.predicted_no_spike,
                            t.missed, t.missed_unpredicted, t.missed_predicted_later, t.missed_spiked}) +
                tsv_number(s.delay_median) + tsv_number(s.delay_max) +
                tsv_counts({t.missed_never, t.spikes_no_crossing}) + "\n";
    }
    return text;
}
