// monitor.cpp - the traces and population counts of a monitored sweep.
#include "model/monitor.h"

#include <cstring>
#include <initializer_list>

// The field's name is written once, so the name string and the offset can't drift apart; `how`
// selects the case in trace_value.
#define FIELD(name, how) {#name, offsetof(Neuron, name), false, TracedField::how}
#define COUNT(name) {#name, offsetof(Neuron, name), true, TracedField::STORED}

const TracedField TRACED_FIELDS[] = {
    FIELD(decay_rate, STORED),   FIELD(adapt_rate, STORED),    FIELD(adapt_gain, STORED),
    FIELD(threshold, STORED),    FIELD(reset_potential, STORED), FIELD(adapt_ceiling, STORED),
    FIELD(adapt_restart, STORED), FIELD(adapt_jump, STORED),   FIELD(syn_decay, STORED),
    FIELD(potential, POTENTIAL), FIELD(adaptation, ADAPTATION), FIELD(adapt_slope, STORED),
    FIELD(syn_slope, STORED),    FIELD(coef_const, STORED),    FIELD(coef_linear, STORED),
    FIELD(coef_exp, STORED),     FIELD(interval, STORED),      FIELD(weight, STORED),
    FIELD(syn_current, SYN_CURRENT), FIELD(drive, STORED),     COUNT(event_count),
    COUNT(spike_count),
};
const int TRACED_FIELD_COUNT = (int)(sizeof TRACED_FIELDS / sizeof TRACED_FIELDS[0]);

#undef FIELD
#undef COUNT

// Matches the exact, case-sensitive name; the pointer returned is into the static table, so it
// stays valid in Monitor::fields.
const TracedField* traced_field(const char* name)
{
    for (const TracedField& f : TRACED_FIELDS)
        if (std::strcmp(f.name, name) == 0)
            return &f;
    return nullptr;
}

void start_monitor(Monitor& m)
{
    for (int k = 0; k < m.neuron_count; ++k) {
        // With -1 here, step 0 carries forward over 0 - 1 - (-1) = 0 steps, which is the record as
        // reset.
        m.last_event[k] = -1;
        m.seen_events[k] = 0;
    }
    // monitor_spike adds to its counts in place, so they must start at zero.
    for (int32_t* counts : {m.inhibitory_spikes, m.excitatory_spikes, m.events})
        if (counts != nullptr)
            std::memset(counts, 0, sizeof(int32_t) * STEPS_PER_SWEEP);
    m.events_counted = 0;
}

// One traced value of a record at t steps after its last event.
static void trace_value(const TracedField& f, const Neuron& n, const CarriedState& carried,
                        void* out)
{
    float value;
    switch (f.value) {
    case TracedField::POTENTIAL: value = (float)carried.potential; break;
    case TracedField::ADAPTATION: value = carried.adaptation; break;
    case TracedField::SYN_CURRENT: value = carried.syn_current; break;
    default:
        // 4 bytes as stored, a float's or a counter's.
        std::memcpy(out, reinterpret_cast<const char*>(&n) + f.offset, 4);
        return;
    }
    std::memcpy(out, &value, 4);
}

// Must be called at the top of each step in order: a skipped step would date an event too late and
// merge two steps' counts.
void monitor_step(Monitor& m, const Network& net, int32_t step)
{
    // Counted in elements and widened before multiplying; with 3 neurons, step 2 and k = 1 give
    // element 7, byte 28.
    const size_t row = (size_t)step * (size_t)m.neuron_count;
    for (int k = 0; k < m.neuron_count; ++k) {
        const Neuron& n = net[m.neurons[k]];
        // A visit makes at most one event, so a count that moved since the
        // last step's top had its last event in that step.
        if (n.event_count != m.seen_events[k]) {
            m.seen_events[k] = n.event_count;
            m.last_event[k] = step - 1;
        }
        // An event in step 4 is noticed at the top of step 5, giving t = 0; by step 8, without
        // another event, t = 3.
        const CarriedState carried = carry_forward(n, (double)(step - 1 - m.last_event[k]));
        for (int f = 0; f < m.trace_count; ++f)
            trace_value(*m.fields[f], n, carried,
                        static_cast<char*>(m.traces[f]) + (row + (size_t)k) * 4);
    }
    if (m.events != nullptr) {
        const int32_t total = total_events(net);
        // Step 0 only sets the baseline. Totals of 0, 5 and 12 at steps 0, 1 and 2 give events[0]
        // = 5 and events[1] = 7.
        if (step > 0)
            m.events[step - 1] = total - m.events_counted;
        m.events_counted = total;
    }
}

void finish_monitor(Monitor& m, const Network& net)
{
    // No later step's top closes the last step, so its difference is taken here, against the total
    // monitor_step left at that step's top.
    if (m.events != nullptr)
        m.events[STEPS_PER_SWEEP - 1] = total_events(net) - m.events_counted;
}
