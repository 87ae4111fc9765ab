// plain_steps.cpp - the plain definition of the steps of a sweep: in each of
// STEPS_PER_SWEEP steps every neuron is visited in index order, and a spike is
// delivered at once, inside the visit of its source. So a target with a
// higher index than its source has its forced event later in the same step,
// one with a lower index in the next step. The fast step loop (model/sweep.h)
// must leave every record as this one does.
#include "model/neuron.h"

void run_plain_sweep_steps(Network& net, Generator& random, StepReport on_step, SpikeReport on_spike,
                           void* context)
{
    SweepStep at;
    do {
        const int32_t step = at.step;
        on_step(context, step);
        for (int i = 0; i < NEURON_COUNT; ++i) {
            if (visit_neuron(net[i], random)) {
                deliver_spike(net, i);
                on_spike(context, step, i);
            }
        }
    } while (next_sweep_step(at));
}
