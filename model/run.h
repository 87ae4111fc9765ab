// run.h - a run of the model as the program makes it: its start-up, one
// sweep with the values the sweep lines report, and N sweeps with KEYS.
//
// A run (Run) is a network, the generator it draws from, the settings of its
// next sweep and the number of sweeps it has run: the one record of a run for
// the tools, the Python module, the tests and the benchmarks. start_run is the
// program's start-up, the one the tools, the tests, the benchmarks and the
// Python module replay: the generator as a fresh process has rand(), then
// clear_records, seed_generator and build_network, with nothing else drawn in
// between. The sweeps then continue the same sequence, so a run is the
// program's, bit for bit, whatever else the process runs beside it.
//
// A run of another seed starts the same way from the generator as srand(seed)
// leaves rand(): its own network, weights and noise, one independent trial.
// The program's run is that of seed 1 (DEFAULT_SEED), the state rand() starts
// in. Seeds are 1 to MAX_SEED: the C library takes srand(0) as srand(1), so 0
// would repeat the program's run under another name.
//
// run_sweep runs one sweep from run reset and gives back what the sweep
// lines hold: the settings, the 32-bit sums of the counters, the panel's two
// means, the FNV-1a 64 hash of the spikes in plotting order (each as its
// step, then its neuron index, both int32 little-endian; model/fnv.h) and the
// hash of the whole state at the sweep's end. The callbacks are those of
// run_sweep_steps (model/sweep.h): on_step(step) at the top of each step,
// on_spike(step, index) after each spike has been delivered.
//
// N sweeps with KEYS (run_sweeps_with_keys) are the program's sweeps with one
// key held when each wait between them ends: KEYS has one letter per wait
// (model/controls.h), so at most N - 1, and a wait past its end ends with no
// key ('.').
#pragma once

#include "model/controls.h"
#include "model/fnv.h"
#include "model/generator.h"
#include "model/monitor.h"
#include "model/neuron.h"
#include "model/sweep.h"

#include <cstdint>
#include <string>

// The seed of the program's own run, and the largest seed (srand's unsigned).
constexpr uint32_t DEFAULT_SEED = 1;
constexpr uint32_t MAX_SEED = 4294967295u;

// Builds the network and seeds its generator exactly as the program does at
// start-up, from rand()'s sequence after srand(seed).
void start_run(Network& net, Generator& random, uint32_t seed = DEFAULT_SEED);

// A run: everything its next sweep depends on. Its bytes are its fields, with
// no padding, so a run is stored and put back whole.
struct Run {
    Network network;
    Generator random;
    float input_current;  // the settings of the next sweep
    float syn_strength;
    int64_t sweeps_done;  // sweeps run so far; the next one is number sweeps_done + 1
    uint32_t seed;        // the seed the run started from
    uint32_t unused;      // 0: the bytes have no padding
};
static_assert(sizeof(Run) == sizeof(Network) + sizeof(Generator) + 2 * 4 + 8 + 2 * 4,
              "a run's bytes are its fields, with no padding");

// Starts a run as the program starts, from srand(seed)'s sequence, with the
// settings of its first sweep and no sweep done.
void start_run(Run& run, float input_current = START_INPUT_CURRENT,
               float syn_strength = START_SYN_STRENGTH, uint32_t seed = DEFAULT_SEED);

// The wait after sweep `wait` + 1 of a run with KEYS (wait from 0) ends with
// the key keys[wait] held ('.', no key, past the end of KEYS), applied to the
// run's settings as the program applies it.
void end_wait(Run& run, const std::string& keys, long wait);

// What one sweep did, as its sweep line reports it.
struct SweepValues {
    float input_current;  // current: the settings the sweep ran with
    float syn_strength;
    int32_t events;       // sum of event_count, as a 32-bit sum
    int32_t spikes;       // sum of spike_count, as a 32-bit sum
    int32_t mean_events;  // events / NEURON_COUNT, truncated, as the panel shows it
    int32_t mean_spikes;  // spikes / NEURON_COUNT, truncated
    uint64_t hash;        // FNV-1a 64 of the spikes in plotting order
    uint64_t state;       // network_state_hash at the end of the sweep
};

// The values of a sweep that has just run at these settings and whose spikes
// hashed to spike_hash.
SweepValues sweep_values(const Network& net, float input_current, float syn_strength,
                         uint64_t spike_hash);

// Runs one sweep from run reset with a step loop of the caller's:
// run_steps(on_spike) runs the steps after the reset and calls on_spike(step,
// index) for each spike, in plotting order.
template <class RunSteps>
inline SweepValues run_sweep_with(Network& net, Generator& random, float input_current,
                                  float syn_strength, RunSteps&& run_steps)
{
    run_reset(net, random, input_current, syn_strength);
    uint64_t hash = FNV_OFFSET;
    auto hash_spike = [&hash](int32_t step, int index) {
        hash = fnv_add(fnv_add(hash, step), index);
    };
    run_steps(hash_spike);
    return sweep_values(net, input_current, syn_strength, hash);
}

// The step loops a sweep can run: the program's (run_sweep_steps) or the
// model's plain definition (run_plain_sweep_steps), which must give the same.
enum class StepLoop { fast, plain };

// Runs one sweep from run reset, by the program's step loop unless asked for
// the plain one.
template <class OnStep, class OnSpike>
inline SweepValues run_sweep(Network& net, Generator& random, float input_current,
                             float syn_strength, OnStep&& on_step, OnSpike&& on_spike,
                             StepLoop loop = StepLoop::fast)
{
    return run_sweep_with(net, random, input_current, syn_strength, [&](auto& hash_spike) {
        const auto spike = [&](int32_t step, int index) {
            hash_spike(step, index);
            on_spike(step, index);
        };
        if (loop == StepLoop::plain)
            run_plain_sweep_steps(net, random, on_step, spike);
        else
            run_sweep_steps(net, random, on_step, spike);
    });
}

// run_sweep with a monitor (model/monitor.h) looking on: its traces and
// counts of this sweep, the sweep's values and records unchanged by it.
template <class OnSpike>
inline SweepValues run_monitored_sweep(Network& net, Generator& random, float input_current,
                                       float syn_strength, Monitor& monitor, OnSpike&& on_spike,
                                       StepLoop loop = StepLoop::fast)
{
    start_monitor(monitor);
    const SweepValues v = run_sweep(
        net, random, input_current, syn_strength,
        [&](int32_t step) { monitor_step(monitor, net, step); },
        [&](int32_t step, int index) {
            monitor_spike(monitor, step, index);
            on_spike(step, index);
        },
        loop);
    finish_monitor(monitor, net);
    return v;
}

// run_sweep without callbacks.
SweepValues run_sweep(Network& net, Generator& random, float input_current, float syn_strength,
                      StepLoop loop = StepLoop::fast);

// Runs the run's next sweep at its settings, as run_sweep, and counts it.
template <class OnStep, class OnSpike>
inline SweepValues run_next_sweep(Run& run, OnStep&& on_step, OnSpike&& on_spike,
                                  StepLoop loop = StepLoop::fast)
{
    const SweepValues v = run_sweep(run.network, run.random, run.input_current, run.syn_strength,
                                    on_step, on_spike, loop);
    ++run.sweeps_done;
    return v;
}

// Runs the run's next sweep at its settings with a step loop of the caller's,
// as run_sweep_with, and counts it.
template <class RunSteps>
inline SweepValues run_next_sweep_with(Run& run, RunSteps&& run_steps)
{
    const SweepValues v =
        run_sweep_with(run.network, run.random, run.input_current, run.syn_strength, run_steps);
    ++run.sweeps_done;
    return v;
}

// N sweeps with KEYS: count sweeps of the run, each run by one_sweep(number)
// (its number in the run, from sweeps_done + 1; it runs the run's next sweep
// with run_next_sweep or run_next_sweep_with), the wait after each but the
// last ended by its key of keys (end_wait). keys is checked by check_keys.
template <class OneSweep>
inline void run_sweeps_with_keys(Run& run, long count, const std::string& keys, OneSweep&& one_sweep)
{
    for (long s = 0; s < count; ++s) {
        one_sweep(run.sweeps_done + 1);
        if (s + 1 < count)
            end_wait(run, keys, s);
    }
}
