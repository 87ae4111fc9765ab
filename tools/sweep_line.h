// sweep_line.h - what one sweep did, as the tools print it: the sweep line
// ("sweep 1 current 28.0000 syn_str 30.0000 events 460703 ...") and the same
// fields as a TSV row under a header of their names.
//
// The fields, in order: the sweep's number from 1, then the values of the
// sweep as model/run.h gives them: its two settings (four decimals), the
// 32-bit sums of the event and spike counters, the panel's two means, the
// FNV-1a 64 hash of its spikes in plotting order and that of all the records
// at its end (16 lower-case hexadecimal digits each).
#pragma once

#include "model/run.h"

#include <string>

// The sweep line of sweep number sweep, with its newline.
std::string sweep_line_text(long sweep, const SweepValues& values);

// The fields' names, tab-separated, without a newline.
std::string sweep_tsv_header();

// The fields' values, tab-separated, without a newline.
std::string sweep_tsv_fields(long sweep, const SweepValues& values);
