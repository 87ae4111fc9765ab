// module.cpp - the core of the Python module: the model's runs as Python
// objects, built from the very code the program and the tools run.
//
// The classes of a run (Simulation, Sweep, Sweeps, State) are in
// simulation.cpp, the map in map.cpp, the checks of arguments in
// arguments.cpp; here are the module's constants and its definition. Any
// number of simulations and map points run at once in as many threads,
// sharing nothing, with the interpreter's lock released while they sweep.
//
// Spikes come back as int32 arrays filled in C++, in the order they
// happened; records as a structured array with the record's own field names.
// Every argument is checked before anything runs: a bad one raises
// ValueError (TypeError for a wrong type) with the reason.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "model/controls.h"
#include "model/run.h"
#include "python/arguments.h"
#include "python/map.h"
#include "python/simulation.h"
#include "tools/map_grid.h"
#include "tools/sweep_line.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// The structured arrays' types, with the records' own field names.
void register_dtypes()
{
    PYBIND11_NUMPY_DTYPE(Neuron, decay_rate, adapt_rate, adapt_gain, threshold, reset_potential,
                         adapt_ceiling, adapt_restart, adapt_jump, syn_decay, potential,
                         adaptation, adapt_slope, syn_slope, coef_const, coef_linear, coef_exp,
                         interval, countdown, noise_countdown, targets, weight, syn_current,
                         drive, event_count, spike_count);
    PYBIND11_NUMPY_DTYPE(Parameters, decay_rate, adapt_rate, adapt_gain, threshold,
                         reset_potential, adapt_ceiling, adapt_restart, adapt_jump, syn_decay,
                         targets, weight);
}

// The module's constants: the model's sizes, the settings' start values and
// step, the key letters, the records' dtypes and the tools' column heads.
void bind_constants(py::module_& m)
{
    m.attr("NEURON_COUNT") = NEURON_COUNT;
    m.attr("INHIBITORY_COUNT") = INHIBITORY_COUNT;
    m.attr("STEPS_PER_SWEEP") = STEPS_PER_SWEEP;
    m.attr("START_CURRENT") = START_INPUT_CURRENT;
    m.attr("START_STRENGTH") = START_SYN_STRENGTH;
    m.attr("SETTING_STEP") = SETTING_STEP;
    m.attr("KEY_LETTERS") = std::string(KEY_LETTERS);
    m.attr("record_dtype") = py::dtype::of<Neuron>();
    m.attr("parameter_dtype") = py::dtype::of<Parameters>();
    // The columns of the sweep lines and of the map's TSV, as the tools write them.
    m.attr("SWEEP_HEADER") = sweep_tsv_header() + "\n";
    m.attr("MAP_HEADER") = std::string(MAP_HEADER);
    m.attr("VERSION") = std::string(ONDREL_VERSION);
    m.attr("DEFAULT_SEED") = DEFAULT_SEED;
    m.attr("MAX_SEED") = MAX_SEED;
    std::vector<std::string> traced;
    for (int k = 0; k < TRACED_FIELD_COUNT; ++k)
        traced.push_back(TRACED_FIELDS[k].name);
    m.attr("TRACED_FIELDS") = py::tuple(py::cast(traced));
}

// The checks of arguments that the package's Python code shares.
void bind_checks(py::module_& m)
{
    m.def("_setting", [](const std::string& name, py::object value) {
        return setting_of(name.c_str(), value);
    });
    m.def("_flag", [](const std::string& name, py::object value) {
        return flag_of(name.c_str(), value);
    });
}

}  // namespace

PYBIND11_MODULE(_core, m)
{
    m.doc() = "The model's runs, as the program and the tools run them.";
    register_dtypes();
    bind_constants(m);
    bind_sweep(m);
    bind_state(m);
    bind_simulation(m);
    bind_checks(m);
    bind_map(m);
}
