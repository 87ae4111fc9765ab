// simulation.h - the Python classes of a run: Simulation, its sweeps (Sweep,
// and the iterator Sweeps) and its stored state (State).
//
// A Simulation is one run: its own network, its own generator (from the seed
// it was made with) and its two settings, started as the program starts
// (start_run) and swept as the program sweeps (run_sweep), so that its sweeps
// are the program's and the tools', bit for bit. One call at a time: a call
// that runs sweeps or puts back a state holds the simulation from start to
// end (an iteration of sim.sweeps() from its first sweep to its last, or
// until it is closed), with the interpreter's lock released while it sweeps
// or waits; a call from another thread waits for it. The thread that holds
// an open iteration may look at the simulation and change its settings
// between two sweeps, but not start other sweeps or restore a state.
//
// A stored state is the run's bytes, with a format tag and the version of
// the build that made it; a state of another format or version, or one that
// no run can reach, is refused with the reason.
#pragma once

#include <pybind11/pybind11.h>

#include "model/generator.h"
#include "model/neuron.h"
#include "model/run.h"

#include <cstdint>

namespace py = pybind11;

// Everything a run is (model/run.h): what store() keeps and restore() puts back.
using RunState = Run;

// A neuron's parameters: what construction fixes, and the weight that run
// reset draws at every sweep. The names are the record's.
struct Parameters {
    float decay_rate, adapt_rate, adapt_gain, threshold, reset_potential, adapt_ceiling,
        adapt_restart, adapt_jump, syn_decay;
    int32_t targets[FAN_OUT];
    float weight;
};

// Sweeps a run can reach: a sweep's number stays exact as a float (2^53).
constexpr int64_t MAX_SWEEPS_DONE = (int64_t)1 << 53;

// The classes Sweep, Sweeps, State and Simulation.
void bind_sweep(py::module_& m);
void bind_state(py::module_& m);
void bind_simulation(py::module_& m);
