// Spike delivery: no queue, a spike reaches its targets through their countdowns.
#include "neuron.h"

void deliver_spike(Network& net, int source)
{
    const float w = net[source].weight;
    for (int j = 0; j < FAN_OUT; ++j) {
        Neuron& target = net[net[source].targets[j]];
        target.syn_current = target.syn_current + w;
        // interval - countdown is the time already counted off; a second
        // delivery finds countdown 0 and leaves it as it is.
        target.interval = target.interval - target.countdown;
        target.countdown = 0.0f;
    }
}
