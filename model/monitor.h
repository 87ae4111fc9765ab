// monitor.h - what a sweep's monitors record at the top of every step:
// fields of chosen neurons' records, and the population's spikes and events
// per step.
//
// A monitor looks on from outside the step loop: it reads the records in the
// loop's own reports (on_step at the top of each step, on_spike after each
// delivered spike; model/sweep.h) and writes only its own arrays, so a
// monitored sweep leaves every record and draw as an unmonitored one does,
// and an unmonitored sweep runs no monitor code at all.
//
// Between two events a record holds the neuron's state as of its last
// event. A traced potential, adaptation or syn_current at the top of step s
// is that record carried forward over the t whole steps its countdowns have
// been counted since that event (t = s - 1 - the event's step; 0 at step 0,
// from run reset) by the model's closed form with the model's roundings
// (carry_forward, neuron.h): the values an event over the interval t would
// find before its spike test, ceiling, noise kick and clamp, so that a forced
// event in step s starts from exactly the traced values. Every other traced
// field is the record's stored value, which changes only at events and
// deliveries. The step of each traced neuron's last event is read off its
// event_count, which each step's visit raises at most once; so the traces
// depend on nothing of how the step loop got there, and are the same bits
// whichever loop ran the sweep. countdown and noise_countdown are not traced:
// the fast loop counts them off lazily, and they are no state of the neuron.
//
// Units: steps; the traces are 32-bit floats (the counters' traces int32),
// steps x neurons, row s the top of step s. No allocation: the caller owns
// every array.
#pragma once

#include "model/neuron.h"

#include <cstddef>
#include <cstdint>

// A field of the record that can be traced.
struct TracedField {
    const char* name;  // the record's own name
    size_t offset;     // in the record
    bool is_count;     // an int32 counter, not a float
    enum { POTENTIAL, ADAPTATION, SYN_CURRENT, STORED } value;  // how a step's value is found
};

// Every field that can be traced, in the record's order.
extern const TracedField TRACED_FIELDS[];
extern const int TRACED_FIELD_COUNT;

// The traced field of that name, or nullptr.
const TracedField* traced_field(const char* name);

// Traces at most this many fields at once.
constexpr int MAX_TRACES = 32;

// What a sweep's monitor records, and where. Every pointer is the caller's;
// a null population array is not recorded.
struct Monitor {
    int32_t neuron_count = 0;
    const int32_t* neurons = nullptr;  // the traced neurons' indices, in the traces' column order
    int32_t trace_count = 0;
    const TracedField* fields[MAX_TRACES] = {};
    void* traces[MAX_TRACES] = {};     // float (or int32) [STEPS_PER_SWEEP][neuron_count] each
    int32_t* last_event = nullptr;     // per traced neuron: step of its last event (-1: run reset)
    int32_t* seen_events = nullptr;    // per traced neuron: event_count at the last step's top
    int32_t* inhibitory_spikes = nullptr;  // per step
    int32_t* excitatory_spikes = nullptr;  // per step
    int32_t* events = nullptr;             // per step
    int32_t events_counted = 0;        // sum of event_count at the last step's top
};

// Readies the monitor after run reset, before the sweep's first step.
void start_monitor(Monitor& m);

// Records the top of step `step`: the traces' row and the last step's events.
void monitor_step(Monitor& m, const Network& net, int32_t step);

// Counts a spike of neuron `index` in step `step`.
inline void monitor_spike(Monitor& m, int32_t step, int index)
{
    if (m.inhibitory_spikes == nullptr)
        return;
    int32_t* count = is_inhibitory(index) ? m.inhibitory_spikes : m.excitatory_spikes;
    count[step] = count[step] + 1;
}

// Records the events of the sweep's last step, after the sweep.
void finish_monitor(Monitor& m, const Network& net);
