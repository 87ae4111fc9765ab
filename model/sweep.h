// sweep.h - the steps of one sweep as the program and the headless tools run
// them: when every record holds the network's parameters, the fast event
// (model/fast/event.h) in the step loop that visits only the due neurons
// (model/fast/due_steps.h), its quiet steps' events eight at a time where the
// machine has AVX2 (model/fast/event_batch.h), or, for schedules set by hand
// beyond its range, in a loop that visits every neuron; the plain steps
// (run_plain_sweep_steps, model/plain_steps.cpp) otherwise. The fast loops
// are a speed-up of the plain steps and must leave every record as they do.
//
// STEPS_PER_SWEEP steps, numbered 0..4999; in each, the neurons are visited in
// index order and a spike is delivered at once, inside the visit of its source.
// So a target with a higher index than its source has its forced event later
// in the same step, one with a lower index in the next step. No pause, no
// allocation, no input inside a sweep.
#pragma once

#include "model/fast/due_steps.h"
#include "model/fast/event.h"
#include "model/neuron.h"

// The constants the fast event derives from the network, made in one step
// before a sweep: the decay table of the busy steps, and whether every record holds the
// network's parameters (they do not change during a sweep, so one look
// serves every event of it). True when the fast step loop may run the sweep.
inline bool prepare_fast_sweep(const Network& net)
{
    make_network_exp_table();
    for (const Neuron& n : net)
        if (!has_network_params(n))
            return false;
    return true;
}

// The steps of a sweep with the fast event visiting every neuron, after
// prepare_fast_sweep has returned true: for records whose schedules do not
// fit the due list (due_steps_fit). A function of its own, so that the code
// around the call (the checks, the other loops) does not take the loop's
// registers.
template <class OnStep, class OnSpike>
__attribute__((noinline)) void run_steps_visiting_everyone(Network& net, Generator& random,
                                                          OnStep& on_step, OnSpike& on_spike)
{
    SweepStep at;
    do {
        on_step(at.step);
        visit_every_neuron(net, random, at.step, on_spike, false);
    } while (next_sweep_step(at));
}

// The plain steps of a sweep after run_reset, with the callbacks of
// run_sweep_steps.
template <class OnStep, class OnSpike>
inline void run_plain_sweep_steps(Network& net, Generator& random, OnStep&& on_step,
                                  OnSpike&& on_spike)
{
    struct Callbacks {
        OnStep& on_step;
        OnSpike& on_spike;
    } callbacks{on_step, on_spike};
    run_plain_sweep_steps(
        net, random, [](void* c, int32_t step) { static_cast<Callbacks*>(c)->on_step(step); },
        [](void* c, int32_t step, int index) { static_cast<Callbacks*>(c)->on_spike(step, index); },
        &callbacks);
}

// The steps of a sweep after run_reset; all_counted and events as in
// run_due_steps.
template <bool all_counted, class OnStep, class OnSpike>
inline void run_sweep_steps_with(Network& net, Generator& random, OnStep& on_step,
                                 OnSpike& on_spike, FastEvents events)
{
    if (!prepare_fast_sweep(net))
        run_plain_sweep_steps(net, random, on_step, on_spike);
    else if (due_steps_fit(net))
        run_due_steps<all_counted>(net, random, on_step, on_spike, events);
    else
        run_steps_visiting_everyone(net, random, on_step, on_spike);
}

// Runs the steps of a sweep after run_reset: on_step(step) once at the top of
// each step, on_spike(step, index) after each spike has been delivered. The
// records are exact at the end; between steps their countdowns may lag.
// `events` chooses how the fast loop computes a quiet step's events (the
// tests run both); FastEvents::batched needs AVX2.
template <class OnStep, class OnSpike>
inline void run_sweep_steps(Network& net, Generator& random, OnStep&& on_step, OnSpike&& on_spike,
                            FastEvents events = fast_events_here())
{
    run_sweep_steps_with<false>(net, random, on_step, on_spike, events);
}

// run_sweep_steps with every record up to date at the top of each step: when
// on_step(step) is called, every byte of every record is what the plain
// steps leave there. For tests that look at the records between steps; it
// counts off every countdown in every step, so it costs about what visiting
// everyone does.
template <class OnStep, class OnSpike>
inline void run_sweep_steps_synced(Network& net, Generator& random, OnStep&& on_step,
                                   OnSpike&& on_spike, FastEvents events = fast_events_here())
{
    run_sweep_steps_with<true>(net, random, on_step, on_spike, events);
}
