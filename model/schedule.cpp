// Next-event scheduling: the earliest moment at which an event rule would
// decide differently, computed in closed form. The rules are in event_core.h,
// where neuron_event runs them inline.
#include "model/event_core.h"

void schedule_next_event(Neuron& n)
{
    schedule_next_event_core<false>(n, adaptation_target(n, n.adapt_gain), params_of(n));
}
