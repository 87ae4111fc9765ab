// network.cpp - the plain definition of construction, of the reset at the
// top of every sweep, and of what is read off the whole network afterwards
// (the panel's sums, the hash of the whole state).
#include "model/neuron.h"
#include "model/fnv.h"

#include <cstdint>
#include <cstddef>

void clear_records(Network& net)
{
    for (Neuron& n : net) {
        n.event_count = 0;
        n.spike_count = 0;
        n.syn_decay = SYN_DECAY;
        n.noise_countdown = 0.0f;
    }
}

void seed_generator(Generator& random)
{
    seed_random(random, (unsigned)draw_random(random));
}

void build_network(Network& net, Generator& random)
{
    for (int i = 0; i < NEURON_COUNT; ++i) {
        Neuron& n = net[i];
        n.decay_rate = DECAY_RATE;
        n.adapt_rate = ADAPT_RATE;
        n.adapt_gain = ADAPT_GAIN;
        n.threshold = THRESHOLD;
        n.reset_potential = RESET_POTENTIAL;
        n.adapt_ceiling = ADAPT_CEILING;
        n.adapt_restart = ADAPT_RESTART;
        n.adapt_jump = is_inhibitory(i) ? ADAPT_JUMP_INHIBITORY : ADAPT_JUMP_EXCITATORY;
        // Self-targets and repeats stay as drawn: the wiring is part of the run.
        for (int j = 0; j < FAN_OUT; ++j)
            n.targets[j] = draw_random(random) % NEURON_COUNT;
    }
}

void run_reset(Network& net, Generator& random, float input_current, float syn_strength)
{
    for (int i = 0; i < NEURON_COUNT; ++i) {
        Neuron& n = net[i];
        n.potential = 0.0f;
        n.adaptation = 0.0f;
        n.syn_current = 0.0f;
        n.drive = input_current;
        n.interval = 0.0f;
        n.countdown = 0.0f;
        n.event_count = 0;
        n.spike_count = 0;
        // The event's own plan, here on the zero state.
        plan_trajectory(n);

        // Noise draw first, weight draw second: the order is part of the run.
        n.noise_countdown = (float)(NOISE_GAP_BASE + draw_random(random) % NOISE_GAP_SPREAD);
        const int k = draw_random(random) % WEIGHT_LEVELS;
        if (is_inhibitory(i))
            n.weight = (float)(((double)syn_strength * INHIBITORY_WEIGHT_FACTOR) * k /
                               (double)WEIGHT_LEVELS);
        else
            n.weight = (float)((double)k * syn_strength / (double)WEIGHT_LEVELS);
    }
}

int32_t total_events(const Network& net)
{
    int32_t sum = 0;
    for (const Neuron& n : net)
        sum += n.event_count;
    return sum;
}

int32_t total_spikes(const Network& net)
{
    int32_t sum = 0;
    for (const Neuron& n : net)
        sum += n.spike_count;
    return sum;
}

uint64_t network_state_hash(const Network& net)
{
    // Every field is a 32-bit word and the record has no padding, so the
    // network is a run of words, each folded as its value.
    constexpr size_t words = sizeof(Network) / (sizeof(uint32_t));
    static_assert(words * sizeof(uint32_t) == sizeof(Network), "the records are whole words");
    return fnv_add_words(FNV_OFFSET, &net, words);
}
