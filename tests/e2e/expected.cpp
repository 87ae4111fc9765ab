// The expected raster, drawn pixel by pixel from the model's spikes.
#include "tests/e2e/expected.h"

#include "model/neuron.h"
#include "model/run.h"

#include <cstdlib>

namespace e2e {

// Kept across sweeps, so each sweep draws its random numbers from where the one before left the
// generator.
struct ModelReplay::State {
    Network network;
    Generator random;
};

ModelReplay::ModelReplay() : state_(new State())
{
    start_run(state_->network, state_->random);
}

// Defined here because unique_ptr can delete State only where the type is complete.
ModelReplay::~ModelReplay() = default;

ExpectedSweep ModelReplay::sweep(float input_current, float syn_strength)
{
    ExpectedSweep out;
    Picture& p = out.raster;
    p.width = WINDOW_WIDTH;
    p.height = WINDOW_HEIGHT;
    p.pixels.assign((size_t)WINDOW_WIDTH * WINDOW_HEIGHT, 0);
    for (int x = 0; x < WINDOW_WIDTH; ++x)
        p.pixels[(size_t)140 * WINDOW_WIDTH + (size_t)x] = WHITE;

    // Narrowed to float before the product is taken in double; changing either type could shift a
    // dash by a column.
    const float px_per_step = (float)(WINDOW_WIDTH / 5000.0);
    Network& net = state_->network;
    run_reset(net, state_->random, input_current, syn_strength);
    int column = 0;
    // The two callbacks share column: the step callback sets it, and the spike callback draws
    // there.
    run_sweep_steps(
        net, state_->random, [&](int step) { column = (int)((double)step * (double)px_per_step); },
        [&](int, int index) {
            const int y = (index * WINDOW_HEIGHT) / 1000;
            // Dashes are clipped at the edges: index 0 gives y = 0, so row -1 is skipped. Drawn
            // after the divider, they overwrite its white.
            for (int row = y - 1; row <= y + 1; ++row)
                if (row >= 0 && row < WINDOW_HEIGHT && column >= 0 && column < WINDOW_WIDTH)
                    p.pixels[(size_t)row * WINDOW_WIDTH + (size_t)column] = GREEN;
        });
    long events = 0, spikes = 0;
    for (const Neuron& n : net) {
        events += n.event_count;
        spikes += n.spike_count;
    }
    // Integer division drops the fraction: a total of 1999 gives a mean of 1.
    out.mean_events = (int)(events / 1000);
    out.mean_spikes = (int)(spikes / 1000);
    return out;
}

}  // namespace e2e
