// The event that moves a neuron's state forward; its rules are in
// event_core.h, where the step loop runs them inline.
#include "event_core.h"

void plan_trajectory(Neuron& n)
{
    plan_trajectory_core(n, params_of(n));
}

bool neuron_event(Neuron& n)
{
    return neuron_event_core(n);
}
