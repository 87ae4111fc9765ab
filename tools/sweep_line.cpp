// The sweep line's fields, written once for the line and the TSV.
#include "tools/sweep_line.h"

#include <cstdarg>
#include <cstdio>

namespace {

// printf of one value.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...)
{
    // Longer text would be cut by vsnprintf, not overflow. The widest value in the table is a
    // float with four decimals: at most a sign, 39 digits, the point and 4 digits, 45 characters
    // in all.
    char text[64];
    va_list values;
    va_start(values, format);
    vsnprintf(text, sizeof text, format, values);
    va_end(values);
    return text;
}

// A field: its name and how its value is written.
struct Field {
    const char* name;
    std::string (*text)(long sweep, const SweepValues& v);
};

// The order here is the order of both the line and the TSV columns, so a field added or moved
// changes all the outputs together. The casts give each argument the exact type its format
// expects, which a variadic call does not convert by itself.
const Field FIELDS[] = {
    {"sweep", [](long sweep, const SweepValues&) { return formatted("%ld", sweep); }},
    {"current", [](long, const SweepValues& v) { return formatted("%.4f", (double)v.input_current); }},
    {"syn_str", [](long, const SweepValues& v) { return formatted("%.4f", (double)v.syn_strength); }},
    {"events", [](long, const SweepValues& v) { return formatted("%d", (int)v.events); }},
    {"spikes", [](long, const SweepValues& v) { return formatted("%d", (int)v.spikes); }},
    {"mean_events", [](long, const SweepValues& v) { return formatted("%d", (int)v.mean_events); }},
    {"mean_spikes", [](long, const SweepValues& v) { return formatted("%d", (int)v.mean_spikes); }},
    {"hash", [](long, const SweepValues& v) { return formatted("%016llx", (unsigned long long)v.hash); }},
    {"state", [](long, const SweepValues& v) { return formatted("%016llx", (unsigned long long)v.state); }},
};

}  // namespace

std::string sweep_line_text(long sweep, const SweepValues& values)
{
    std::string text;
    // The text is empty only before the first field, so the separator falls between fields and
    // never leads.
    for (const Field& f : FIELDS)
        text += (text.empty() ? "" : " ") + std::string(f.name) + " " + f.text(sweep, values);
    return text + "\n";
}

// Walks the same table as the rows, so names and values stay in matching columns.
std::string sweep_tsv_header()
{
    std::string text;
    for (const Field& f : FIELDS)
        text += (text.empty() ? "" : "\t") + std::string(f.name);
    return text;
}

std::string sweep_tsv_fields(long sweep, const SweepValues& values)
{
    std::string text;
    // The emptiness test finds the first column only because the sweep number always prints at
    // least one digit; a first field that could be empty would lose its tab.
    for (const Field& f : FIELDS)
        text += (text.empty() ? "" : "\t") + f.text(sweep, values);
    return text;
}
