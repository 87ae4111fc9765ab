// run.cpp - a run's start-up and the values of a sweep.
#include "model/run.h"

// Sets a run up from its seed, applies the key that ends a wait, and gathers a sweep's results
// from the counters and state the sweep leaves in the network, which must be read before the next
// run_reset zeroes them.
void start_run(Network& net, Generator& random, uint32_t seed)
{
    random = seeded_generator(seed);
    // Neither build_network nor run_reset sets syn_decay, so it has to come from here.
    clear_records(net);
    // Uses up one draw to reseed, so it must precede the target draws in build_network.
    seed_generator(random);
    build_network(net, random);
}

void start_run(Run& run, float input_current, float syn_strength, uint32_t seed)
{
    start_run(run.network, run.random, seed);
    run.input_current = input_current;
    run.syn_strength = syn_strength;
    run.sweeps_done = 0;
    run.seed = seed;
    run.unused = 0;
}

void end_wait(Run& run, const std::string& keys, long wait)
{
    // With two letters in keys, waits 0 and 1 read them and wait 2 gives '.'.
    const char key = wait >= 0 && (size_t)wait < keys.size() ? keys[(size_t)wait] : '.';
    apply_key_letter(key, run.input_current, run.syn_strength);
}

SweepValues sweep_values(const Network& net, float input_current, float syn_strength,
                         uint64_t spike_hash)
{
    SweepValues v;
    v.input_current = input_current;
    v.syn_strength = syn_strength;
    v.events = total_events(net);
    v.spikes = total_spikes(net);
    v.mean_events = v.events / NEURON_COUNT;
    v.mean_spikes = v.spikes / NEURON_COUNT;
    v.hash = spike_hash;
    v.state = network_state_hash(net);
    return v;
}

SweepValues run_sweep(Network& net, Generator& random, float input_current, float syn_strength,
                      StepLoop loop)
{
    // The empty callbacks select the template overload, which still hashes each spike.
    return run_sweep(net, random, input_current, syn_strength, [](int32_t) {}, [](int32_t, int) {},
                     loop);
}
