// sweep_line.h - what one sweep did, as the tools print it: the sweep line
// ("sweep 1 current 28.0000 syn_str 30.0000 events 460703 ...") and the same
// fields as a TSV row under a header of their names.
//
// The fields, in order: the sweep's number from 1, its two settings (four
// decimals), the 32-bit sums of the event and spike counters, the panel's two
// means (the sums divided by 1000, truncated), the FNV-1a 64 hash of its
// spikes in plotting order and that of all the records at its end (16
// lower-case hexadecimal digits each).
#pragma once

#include <cstdint>
#include <string>

// One sweep's values.
struct SweepLine {
    long sweep = 0;
    float input_current = 0.0f;
    float syn_strength = 0.0f;
    int32_t events = 0;
    int32_t spikes = 0;
    uint64_t hash = 0;   // the spikes
    uint64_t state = 0;  // the records at the end
};

// The sweep line, with its newline.
std::string sweep_line_text(const SweepLine& line);

// The fields' names, tab-separated, without a newline.
std::string sweep_tsv_header();

// The fields' values, tab-separated, without a newline.
std::string sweep_tsv_fields(const SweepLine& line);
