// module.cpp - the core of the Python module: the model's runs as Python
// objects, built from the very code the program and the tools run.
//
// The classes of a run (Simulation, Sweep, Sweeps, State) are in
// simulation.cpp, the checks of arguments in arguments.cpp; here are the
// module's constants, the map's points and the module's definition. Any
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

#include "app/controls.h"
#include "model/run.h"
#include "python/arguments.h"
#include "python/simulation.h"
#include "tools/map.h"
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

// One point of a map: the first sweep of a fresh run at these settings, as
// ondrel-map runs it: events, spikes, inhibitory and excitatory spikes, hash.
py::tuple map_point(py::object current, py::object strength)
{
    const float c = setting_of("current", current);
    const float s = setting_of("strength", strength);
    SweepValues v;
    int64_t inhibitory = 0, excitatory = 0;
    {
        py::gil_scoped_release unlocked;
        const std::unique_ptr<RunState> run(new RunState());
        start_run(run->network, run->random);
        v = run_sweep(run->network, run->random, c, s);
        for (int i = 0; i < NEURON_COUNT; ++i)
            (is_inhibitory(i) ? inhibitory : excitatory) += run->network[i].spike_count;
    }
    return py::make_tuple(v.events, v.spikes, inhibitory, excitatory, v.hash);
}

// One axis of a map, as ondrel-map reads FROM:TO:STEP (or one number);
// ValueError with ondrel-map's reason.
std::vector<float> map_axis(const std::string& option, const std::string& range)
{
    Axis axis;
    std::string why;
    if (!read_axis(option, range, axis, why))
        throw py::value_error(why);
    return axis.values;
}

// A point's row of the map's TSV, as ondrel-map writes it.
std::string map_row(float current, float strength, int32_t events, int32_t spikes,
                    int32_t inhibitory, int32_t excitatory, uint64_t hash)
{
    PointResult r;
    r.events = events;
    r.spikes = spikes;
    r.inhibitory_spikes = inhibitory;
    r.excitatory_spikes = excitatory;
    r.hash = hash;
    return point_row(current, strength, r);
}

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

// The map's helpers that ondrel.map calls.
void bind_map(py::module_& m)
{
    m.def("_map_point", &map_point);
    m.def("_map_axis", &map_axis);
    m.def("_map_row", &map_row);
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
