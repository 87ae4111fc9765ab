// module.cpp - the core of the Python module: the model's runs as Python
// objects, built from the very code the program and the tools run.
//
// A Simulation is one run: its own network, its own generator and its two
// settings, started as the program starts (start_run) and swept as the
// program sweeps (run_sweep), so that its sweeps are the program's and the
// tools', bit for bit. A sweep runs with the interpreter's lock released; a
// simulation takes one call at a time (a second one waits), and any number
// of simulations run at once in as many threads, sharing nothing.
//
// Spikes come back as two int32 arrays filled here, in the order they
// happened; records as a structured array with the record's own field names.
// Every argument is checked before anything runs: a bad one raises
// ValueError with the reason.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "model/controls.h"
#include "model/run.h"
#include "python/map.h"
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

// A neuron's parameters: what construction fixes, and the weight that run
// reset draws at every sweep. The names are the record's.
struct Parameters {
    float decay_rate, adapt_rate, adapt_gain, threshold, reset_potential, adapt_ceiling,
        adapt_restart, adapt_jump, syn_decay;
    int32_t targets[FAN_OUT];
    float weight;
};

namespace {

// Everything a run is (model/run.h): what store() keeps and restore() puts back.
using RunState = Run;

// One run, as the Python class Simulation.
struct Simulation {
    RunState run;
    size_t spike_hint = 0;  // spikes of the last sweep: the next one's buffers start this big
    std::mutex busy;        // held by each call for as long as it uses run
};

// A sweep as Python sees it: its number in the run, its values, its spikes.
struct Sweep {
    int64_t number;
    SweepValues values;
    py::array_t<int32_t> steps;
    py::array_t<int32_t> neurons;
};

// A numpy array that takes over the vector's memory.
py::array_t<int32_t> array_of(std::vector<int32_t>&& values)
{
    auto* owned = new std::vector<int32_t>(std::move(values));
    py::capsule free_when_done(owned, [](void* p) { delete static_cast<std::vector<int32_t>*>(p); });
    return py::array_t<int32_t>((py::ssize_t)owned->size(), owned->data(), free_when_done);
}

// A setting as the model takes it: a finite 32-bit float.
float setting(const char* name, double value)
{
    if (std::isnan(value))
        throw py::value_error(std::string(name) + ": NaN is not a setting");
    if (!std::isfinite(value))
        throw py::value_error(std::string(name) + ": " + (value > 0 ? "infinity" : "-infinity") +
                              " is not a setting");
    const float rounded = (float)value;
    if (!std::isfinite(rounded)) {
        char text[32];
        snprintf(text, sizeof text, "%g", value);
        throw py::value_error(std::string(name) + ": " + text +
                              " is beyond the range of a 32-bit float");
    }
    return rounded;
}

// Checks a KEYS string: one of u d l r . per wait (and, for `sweeps` sweeps,
// at most one per wait between them); ValueError with the reason.
void check_keys(const std::string& keys, long sweeps = 0)
{
    std::string why;
    if (sweeps > 0 ? !::check_keys(keys, sweeps, why) : !check_key_letters(keys, why))
        throw py::value_error("keys: " + why);
}

// Runs the next sweep of the run with the interpreter's lock released.
Sweep run_next_sweep(Simulation& sim)
{
    std::vector<int32_t> steps, neurons;
    Sweep out{};
    {
        py::gil_scoped_release unlocked;
        const std::lock_guard<std::mutex> lock(sim.busy);
        // Room for a little more than the last sweep had, so that a run of
        // similar sweeps fills its buffers without growing them.
        steps.reserve(sim.spike_hint + sim.spike_hint / 8 + 1024);
        neurons.reserve(steps.capacity());
        out.values = run_next_sweep(sim.run, [](int32_t) {}, [&](int32_t step, int index) {
            steps.push_back(step);
            neurons.push_back((int32_t)index);
        });
        out.number = sim.run.sweeps_done;
        sim.spike_hint = steps.size();
    }
    out.steps = array_of(std::move(steps));
    out.neurons = array_of(std::move(neurons));
    return out;
}

// A setting given as a Python number.
float setting_of(const char* name, const py::object& value)
{
    if (py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value))
        throw py::type_error(std::string(name) + ": a number, not a string");
    double number = 0.0;
    try {
        number = value.cast<double>();
    } catch (const py::cast_error&) {
        throw py::type_error(std::string(name) + ": a number, not " +
                             std::string(py::str(py::type::of(value).attr("__name__"))));
    }
    return setting(name, number);
}

// Sets the settings that are given (None leaves one as it is).
void set_settings(Simulation& sim, py::object current, py::object strength)
{
    float c = 0.0f, s = 0.0f;
    if (!current.is_none())
        c = setting_of("current", current);
    if (!strength.is_none())
        s = setting_of("strength", strength);
    const std::lock_guard<std::mutex> lock(sim.busy);
    if (!current.is_none())
        sim.run.input_current = c;
    if (!strength.is_none())
        sim.run.syn_strength = s;
}

// Applies KEYS to the settings, one letter per wait, as the program does.
void apply_keys(Simulation& sim, const std::string& keys)
{
    check_keys(keys);
    const std::lock_guard<std::mutex> lock(sim.busy);
    for (const char letter : keys)
        apply_key_letter(letter, sim.run.input_current, sim.run.syn_strength);
}

// A copy of the run's records.
py::array_t<Neuron> records(Simulation& sim)
{
    py::array_t<Neuron> out(NEURON_COUNT);
    const std::lock_guard<std::mutex> lock(sim.busy);
    std::memcpy(out.mutable_data(), &sim.run.network, sizeof(Network));
    return out;
}

// A copy of every neuron's parameters.
py::array_t<Parameters> parameters(Simulation& sim)
{
    py::array_t<Parameters> out(NEURON_COUNT);
    Parameters* p = out.mutable_data();
    const std::lock_guard<std::mutex> lock(sim.busy);
    for (int i = 0; i < NEURON_COUNT; ++i) {
        const Neuron& n = sim.run.network[i];
        p[i] = {n.decay_rate, n.adapt_rate,    n.adapt_gain, n.threshold, n.reset_potential,
                n.adapt_ceiling, n.adapt_restart, n.adapt_jump, n.syn_decay, {}, n.weight};
        std::memcpy(p[i].targets, n.targets, sizeof n.targets);
    }
    return out;
}

// Runs `count` sweeps as ondrel-sweeps runs N sweeps with KEYS: the settings
// given for the first sweep, then one letter of keys applied after each sweep
// but the last.
std::vector<Sweep> run_sweeps(Simulation& sim, long count, const std::string& keys,
                              py::object current, py::object strength)
{
    if (count < 1)
        throw py::value_error("count: " + std::to_string(count) +
                              " is not a number of sweeps (1 or more)");
    check_keys(keys, count);
    set_settings(sim, current, strength);
    std::vector<Sweep> sweeps;
    sweeps.reserve((size_t)count);
    for (long s = 0; s < count; ++s) {
        // Ctrl+C between two sweeps ends a long run (the sweeps so far stay done).
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
        sweeps.push_back(run_next_sweep(sim));
        if (s + 1 < count) {
            const std::lock_guard<std::mutex> lock(sim.busy);
            end_wait(sim.run, keys, s);
        }
    }
    return sweeps;
}

// A stored state read back from its bytes, checked so that the run cannot
// reach outside its records or its generator's words.
RunState state_of_bytes(const std::string& bytes)
{
    if (bytes.size() != sizeof(RunState))
        throw py::value_error("not a stored run of this build: " + std::to_string(bytes.size()) +
                              " bytes instead of " + std::to_string(sizeof(RunState)));
    RunState r;
    std::memcpy(&r, bytes.data(), sizeof r);
    const Generator& g = r.random;
    if (g.front < 0 || g.front >= 31 || g.rear < 0 || g.rear >= 31 || (g.front - g.rear + 31) % 31 != 3)
        throw py::value_error("not a stored run: the generator's positions are not its own");
    for (const Neuron& n : r.network)
        for (const int32_t t : n.targets)
            if (t < 0 || t >= NEURON_COUNT)
                throw py::value_error("not a stored run: a target is no neuron");
    if (r.sweeps_done < 0)
        throw py::value_error("not a stored run: a negative sweep count");
    return r;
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
}

// The class Sweep: the values of a sweep line and the spikes.
void bind_sweep(py::module_& m)
{
    py::class_<Sweep>(m, "Sweep", "One sweep: the values of its sweep line and its spikes.")
        .def_readonly("sweep", &Sweep::number, "its number in the run, from 1")
        .def_property_readonly("current", [](const Sweep& s) { return s.values.input_current; },
                               "the input current it ran with")
        .def_property_readonly("syn_str", [](const Sweep& s) { return s.values.syn_strength; },
                               "the synaptic strength it ran with")
        .def_property_readonly("events", [](const Sweep& s) { return s.values.events; },
                               "events of all neurons (a 32-bit sum)")
        .def_property_readonly("spikes", [](const Sweep& s) { return s.values.spikes; },
                               "spikes of all neurons (a 32-bit sum)")
        .def_property_readonly("mean_events", [](const Sweep& s) { return s.values.mean_events; },
                               "events per neuron, truncated, as the panel shows them")
        .def_property_readonly("mean_spikes", [](const Sweep& s) { return s.values.mean_spikes; },
                               "spikes per neuron, truncated, as the panel shows them")
        .def_property_readonly("hash", [](const Sweep& s) { return s.values.hash; },
                               "FNV-1a 64 of the spikes in plotting order")
        .def_property_readonly("state", [](const Sweep& s) { return s.values.state; },
                               "FNV-1a 64 of all records at the sweep's end")
        .def_readonly("steps", &Sweep::steps, "the step of each spike, in order (int32)")
        .def_readonly("neurons", &Sweep::neurons, "the neuron of each spike, in order (int32)")
        .def_property_readonly(
            "line", [](const Sweep& s) { return sweep_line_text((long)s.number, s.values); },
            "the sweep line, as ondrel-sweeps prints it (with its newline)")
        .def("__repr__", [](const Sweep& s) {
            char text[160];
            snprintf(text, sizeof text,
                     "<ondrel.Sweep %lld: current %.4f syn_str %.4f events %d spikes %d hash %016llx>",
                     (long long)s.number, (double)s.values.input_current,
                     (double)s.values.syn_strength, (int)s.values.events, (int)s.values.spikes,
                     (unsigned long long)s.values.hash);
            return std::string(text);
        });
}

// The class State: a stored run, pickled as its bytes.
void bind_state(py::module_& m)
{
    py::class_<RunState>(m, "State", "A stored run: records, generator, settings, sweep count.")
        .def_property_readonly("sweeps_done", [](const RunState& r) { return r.sweeps_done; })
        .def_property_readonly("current", [](const RunState& r) { return r.input_current; })
        .def_property_readonly("strength", [](const RunState& r) { return r.syn_strength; })
        .def(py::pickle(
            [](const RunState& r) {
                return py::bytes(reinterpret_cast<const char*>(&r), sizeof r);
            },
            [](const py::bytes& b) { return state_of_bytes(b); }));
}

// A new simulation, started as the program starts.
std::unique_ptr<Simulation> new_simulation()
{
    auto sim = std::make_unique<Simulation>();
    std::memset(&sim->run, 0, sizeof sim->run);
    start_run(sim->run);
    return sim;
}

// The settings and the sweep count of a Simulation, as properties.
void bind_simulation_settings(py::class_<Simulation>& c)
{
    c.def_property(
         "current",
         [](Simulation& s) {
             const std::lock_guard<std::mutex> lock(s.busy);
             return s.run.input_current;
         },
         [](Simulation& s, py::object v) { set_settings(s, v, py::none()); },
         "the input current of the next sweep")
        .def_property(
            "strength",
            [](Simulation& s) {
                const std::lock_guard<std::mutex> lock(s.busy);
                return s.run.syn_strength;
            },
            [](Simulation& s, py::object v) { set_settings(s, py::none(), v); },
            "the synaptic strength of the next sweep")
        .def_property_readonly(
            "sweeps_done",
            [](Simulation& s) {
                const std::lock_guard<std::mutex> lock(s.busy);
                return s.run.sweeps_done;
            },
            "sweeps run so far");
}

// The sweeps of a Simulation and the keys between them.
void bind_simulation_sweeps(py::class_<Simulation>& c)
{
    c.def(
         "sweep",
         [](Simulation& s, py::object current, py::object strength) {
             set_settings(s, current, strength);
             return run_next_sweep(s);
         },
         py::arg("current") = py::none(), py::arg("strength") = py::none(),
         "Runs the next sweep, at the given settings if any (they stay for the next ones).")
        .def("run", &run_sweeps, py::arg("count"), py::arg("keys") = "",
             py::arg("current") = py::none(), py::arg("strength") = py::none(),
             "Runs count sweeps as ondrel-sweeps runs N KEYS: the settings given for the first,\n"
             "then one letter of keys (u d l r .) applied after each sweep but the last.")
        .def("apply_keys", &apply_keys, py::arg("keys"),
             "Applies KEYS (u d l r ., one letter per wait) to the settings, as the program does.");
}

// The records, parameters and stored states of a Simulation.
void bind_simulation_contents(py::class_<Simulation>& c)
{
    c.def("records", &records, "A copy of every neuron's record, as a structured array.")
        .def("parameters", &parameters,
             "A copy of every neuron's parameters, targets and weight, as a structured array.")
        .def(
            "state_hash",
            [](Simulation& s) {
                const std::lock_guard<std::mutex> lock(s.busy);
                return network_state_hash(s.run.network);
            },
            "FNV-1a 64 of all records now (a sweep's state field)")
        .def(
            "store",
            [](Simulation& s) {
                const std::lock_guard<std::mutex> lock(s.busy);
                return s.run;
            },
            "The whole state of the run (records, generator, settings, sweep count).")
        .def(
            "restore",
            [](Simulation& s, const RunState& state) {
                const std::lock_guard<std::mutex> lock(s.busy);
                s.run = state;
            },
            "Puts back a stored state: the run goes on exactly as the stored one would have.");
}

// The class Simulation.
void bind_simulation(py::module_& m)
{
    py::class_<Simulation> c(m, "Simulation",
                             "One run of the model, started as the program starts.");
    c.def(py::init(&new_simulation));
    bind_simulation_settings(c);
    bind_simulation_sweeps(c);
    bind_simulation_contents(c);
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
    bind_map(m);
}
