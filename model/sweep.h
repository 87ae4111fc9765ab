// sweep.h - the step loop of one sweep, shared by the program and the
// headless tools.
//
// STEPS_PER_SWEEP steps, numbered 0..4999; in each, the neurons are visited in
// index order and a spike is delivered at once, inside the visit of its source.
// So a target with a higher index than its source has its forced event later
// in the same step, one with a lower index in the next step. No pause, no
// allocation, no input inside a sweep.
#pragma once

#include "model/due_steps.h"
#include "model/event_core.h"
#include "model/neuron.h"

static_assert(NEURON_COUNT % 4 == 0, "the step loop visits four neurons at a time");

// The steps of a sweep, with the event for the network's parameters or for
// the records' own.
template <bool network, class OnStep, class OnSpike>
inline void run_steps(Network& net, OnStep& on_step, OnSpike& on_spike)
{
    int step = 0;
    float step_count = 0.0f;  // the float count ends the loop, as it always has
    do {
        on_step(step);
        // visit_neuron four at a time, with the event in place: the loop's own
        // counting and the call are a good part of a visit's cost. Forced
        // inline, since left to itself the compiler makes the visit a call in
        // some callers (the program's and the sweep tool's).
        const auto visit = [&](int i) __attribute__((always_inline)) {
            if (__builtin_expect(count_down(net[i]), 0) && neuron_event_with<network>(net[i])) {
                deliver_spike(net, i);
                on_spike(step, i);
            }
        };
        for (int i = 0; i < NEURON_COUNT; i += 4) {
            visit(i);
            visit(i + 1);
            visit(i + 2);
            visit(i + 3);
        }
        step = step + 1;
        step_count = step_count + 1.0f;
    } while (step_count < (float)STEPS_PER_SWEEP);
}

// The steps of a sweep after run_reset; all_counted as in run_due_steps.
template <bool all_counted, class OnStep, class OnSpike>
inline void run_sweep_steps_with(Network& net, OnStep& on_step, OnSpike& on_spike)
{
    // Parameters do not change during a sweep, so one look at them serves
    // every event of it.
    bool network = true;
    for (const Neuron& n : net)
        network = network && has_network_params(n);
    if (network) {
        // Only the due neurons, in the visiting order (due_steps.h); records
        // set by hand beyond the schedule's range visit everyone instead.
        if (due_steps_fit(net))
            run_due_steps<all_counted>(net, on_step, on_spike);
        else
            run_steps<true>(net, on_step, on_spike);
    } else {
        run_steps<false>(net, on_step, on_spike);
    }
}

// Runs the steps of a sweep after run_reset: on_step(step) once at the top of
// each step, on_spike(step, index) after each spike has been delivered. The
// records are exact at the end; between steps their countdowns may lag.
template <class OnStep, class OnSpike>
inline void run_sweep_steps(Network& net, OnStep&& on_step, OnSpike&& on_spike)
{
    run_sweep_steps_with<false>(net, on_step, on_spike);
}

// run_sweep_steps with every record up to date at the top of each step: when
// on_step(step) is called, every byte of every record is what visiting every
// neuron in every step leaves there. For tests that look at the records
// between steps; it counts off every countdown in every step, so it costs
// about what visiting everyone does.
template <class OnStep, class OnSpike>
inline void run_sweep_steps_synced(Network& net, OnStep&& on_step, OnSpike&& on_spike)
{
    run_sweep_steps_with<true>(net, on_step, on_spike);
}

// Sum of event_count over the network, as the panel's 32-bit sum.
inline int32_t total_events(const Network& net)
{
    int32_t sum = 0;
    for (const Neuron& n : net)
        sum += n.event_count;
    return sum;
}

// Sum of spike_count over the network, as the panel's 32-bit sum.
inline int32_t total_spikes(const Network& net)
{
    int32_t sum = 0;
    for (const Neuron& n : net)
        sum += n.spike_count;
    return sum;
}
