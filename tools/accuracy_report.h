// accuracy_report.h - ondrel-accuracy's counts of the threshold crossings of
// one sweep and the reports made of them: the text report, the table's rows
// and the crossings file's rows.
//
// Every interval that an event ends is counted in the column of all
// intervals and in that of the scheduler's form for it (log or omega); the
// categories are crossing.h's. Times are in steps. Medians and percentiles
// are by nearest rank; a statistic with no data is "-" in the text and nan in
// the tables (pandas and numpy read it).
#pragma once

#include "model/neuron.h"
#include "tools/crossing.h"

#include <cstdio>
#include <string>
#include <vector>

// The report's columns: all intervals, then each scheduler form.
enum { FORM_ALL, FORM_LOG, FORM_OMEGA, FORM_COUNT };
extern const char* const FORM_NAMES[FORM_COUNT];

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

// The analysis of one sweep.
struct Analysis {
    Tally tally[FORM_COUNT];
    long scheduler_mismatches = 0;  // threshold_crossing against the scheduler
    std::string crossings;          // the crossings file's rows, when asked for
    bool keep_crossings = false;
    long sweep = 0;
};

// The q-quantile by nearest rank (the smallest value with at least q of the
// data at or below it), sorting values; NaN for no data.
double quantile(std::vector<double>& values, double q);

// Counts the interval that ended at an event of neuron index in step: the
// record as planned at its start, its class, whether the event spiked, its
// length.
void count_interval(Analysis& a, const Neuron& planned, const IntervalResult& r, bool spiked,
                    float length, int step, int index);

// The text report of one sweep (sorts the samples).
std::string text_report(Analysis& a);

// The table's header line, after the sweep line's own columns.
extern const char ACCURACY_TSV_COLUMNS[];

// The table's three rows of one sweep; sweep_fields is the sweep's own columns.
std::string tsv_rows(Analysis& a, const std::string& sweep_fields);

// The crossings file's header line.
extern const char CROSSINGS_HEADER[];
