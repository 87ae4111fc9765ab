// The event that moves a neuron's state forward; its rules are in
// event_core.h, where the step loop runs them inline.
#include "model/event_core.h"

void plan_trajectory(Neuron& n)
{
    plan_trajectory_core(n, params_of(n));
}

// A record on its own: its parameters are looked at every call.
bool neuron_event(Neuron& n)
{
    if (has_network_params(n))
        return neuron_event_with<true>(n);
    return neuron_event_with<false>(n);
}
