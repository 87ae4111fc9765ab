// The sweep line's fields, written once for the line and the TSV.
#include "tools/sweep_line.h"

#include "model/neuron.h"

#include <cstdarg>
#include <cstdio>

namespace {

// printf of one value.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...)
{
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
    std::string (*text)(const SweepLine&);
};

const Field FIELDS[] = {
    {"sweep", [](const SweepLine& l) { return formatted("%ld", l.sweep); }},
    {"current", [](const SweepLine& l) { return formatted("%.4f", (double)l.input_current); }},
    {"syn_str", [](const SweepLine& l) { return formatted("%.4f", (double)l.syn_strength); }},
    {"events", [](const SweepLine& l) { return formatted("%d", (int)l.events); }},
    {"spikes", [](const SweepLine& l) { return formatted("%d", (int)l.spikes); }},
    {"mean_events", [](const SweepLine& l) { return formatted("%d", (int)(l.events / NEURON_COUNT)); }},
    {"mean_spikes", [](const SweepLine& l) { return formatted("%d", (int)(l.spikes / NEURON_COUNT)); }},
    {"hash", [](const SweepLine& l) { return formatted("%016llx", (unsigned long long)l.hash); }},
    {"state", [](const SweepLine& l) { return formatted("%016llx", (unsigned long long)l.state); }},
};

}  // namespace

std::string sweep_line_text(const SweepLine& line)
{
    std::string text;
    for (const Field& f : FIELDS)
        text += (text.empty() ? "" : " ") + std::string(f.name) + " " + f.text(line);
    return text + "\n";
}

std::string sweep_tsv_header()
{
    std::string text;
    for (const Field& f : FIELDS)
        text += (text.empty() ? "" : "\t") + std::string(f.name);
    return text;
}

std::string sweep_tsv_fields(const SweepLine& line)
{
    std::string text;
    for (const Field& f : FIELDS)
        text += (text.empty() ? "" : "\t") + f.text(line);
    return text;
}
