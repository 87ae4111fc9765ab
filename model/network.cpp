// Construction of the network and the reset at the top of every sweep.
#include "model/neuron.h"

#include <cstdlib>

void clear_records(Network& net)
{
    for (Neuron& n : net) {
        n.event_count = 0;
        n.spike_count = 0;
        n.syn_decay = SYN_DECAY;
        n.noise_countdown = 0.0f;
    }
}

void seed_generator()
{
    srand(rand());
}

void build_network(Network& net)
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
            n.targets[j] = rand() % NEURON_COUNT;
    }
}

void run_reset(Network& net, float input_current, float syn_strength)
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
        plan_trajectory(n);

        // Noise draw first, weight draw second: the order is part of the run.
        n.noise_countdown = (float)(NOISE_GAP_BASE + rand() % NOISE_GAP_SPREAD);
        int k = rand() % 100;
        if (is_inhibitory(i))
            n.weight = (float)(((double)syn_strength * -5.0) * k / 100.0);
        else
            n.weight = (float)((double)k * syn_strength / 100.0);
    }
}
