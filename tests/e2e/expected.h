// expected.h - the picture a sweep must leave on the screen, worked out in
// the test from the model alone: black, a white divider on row 140, and a
// green dash of three rows for every spike at the column of its step.
//
// The program's random numbers come only from its run's generator, which
// starts as rand() does in a fresh process, so replaying start-up and the
// same sequence of sweeps here gives the same spikes as in the program.
#pragma once

#include "display/window_size.h"
#include "tests/e2e/harness.h"

#include <memory>

namespace e2e {

constexpr uint32_t GREEN = 0x00FF00;
constexpr uint32_t WHITE = 0xFFFFFF;

// One sweep as the model runs it.
struct ExpectedSweep {
    Picture raster;      // the picture without the panel
    int mean_events = 0; // the panel's "# Events"
    int mean_spikes = 0; // the panel's "# Spikes"
};

// The program's start-up and sweeps, replayed without any display.
class ModelReplay {
public:
    // Builds the network and its generator as the program's start-up does.
    ModelReplay();
    ~ModelReplay();
    // Runs the next sweep with these settings and draws what it must look like.
    ExpectedSweep sweep(float input_current, float syn_strength);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace e2e
