// simulation.cpp - Simulation, Sweep, Sweeps and State (simulation.h).
#include "python/simulation.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "model/controls.h"
#include "model/monitor.h"
#include "model/run.h"
#include "python/arguments.h"
#include "tools/run_args.h"
#include "tools/sweep_line.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The tags of a pickled State and Sweep: a different layout gets a new one.
const char STATE_FORMAT[] = "ondrel-state-2";
const char SWEEP_FORMAT[] = "ondrel-sweep-1";

// One run, as the Python class Simulation.
struct Simulation {
    RunState run;
    size_t spike_hint = 0;  // spikes of the last sweep: the next one's buffers start this big
    // One call at a time: held by a call (or an open iteration) that sweeps.
    std::mutex guard;
    std::condition_variable freed;
    bool held = false;
    std::thread::id holder;  // the thread that last used the hold
};

// True when this thread holds the simulation, in an open iteration.
bool held_here(Simulation& s)
{
    const std::lock_guard<std::mutex> lock(s.guard);
    return s.held && s.holder == std::this_thread::get_id();
}

// Takes the simulation, waiting with the interpreter's lock released while
// another thread holds it; Ctrl+C ends the wait.
void take(Simulation& s)
{
    for (;;) {
        {
            py::gil_scoped_release unlocked;
            std::unique_lock<std::mutex> lock(s.guard);
            if (s.freed.wait_for(lock, std::chrono::milliseconds(100), [&] { return !s.held; })) {
                s.held = true;
                s.holder = std::this_thread::get_id();
                return;
            }
        }
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
    }
}

// Lets the simulation go.
void give_back(Simulation& s)
{
    {
        const std::lock_guard<std::mutex> lock(s.guard);
        s.held = false;
    }
    s.freed.notify_all();
}

// The simulation for one call: a look or a change of settings goes ahead in
// the thread whose open iteration holds it; anything else takes it for the
// call. `sweeps` names a call that sweeps or replaces the state, which an
// open iteration of this thread refuses.
class Use {
public:
    Use(Simulation& s, const char* sweeps = nullptr) : sim(s)
    {
        if (held_here(s)) {
            if (sweeps != nullptr)
                throw std::runtime_error(std::string(sweeps) +
                                         ": this thread's iteration of sweeps() holds the "
                                         "simulation; finish it or close() it first");
            return;
        }
        take(s);
        taken = true;
    }
    ~Use()
    {
        if (taken)
            give_back(sim);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

private:
    Simulation& sim;
    bool taken = false;
};

// What a sweep's monitors are asked for (model/monitor.h).
struct MonitorRequest {
    std::vector<const TracedField*> fields;
    std::vector<int32_t> neurons;
    bool population = false;
};

// A sweep as Python sees it: its number in the run and the seed of the run,
// its values, its spikes, what its monitors recorded and the version that
// ran it.
struct Sweep {
    int64_t number = 0;
    uint32_t seed = DEFAULT_SEED;
    SweepValues values{};
    std::string version = ONDREL_VERSION;
    py::array_t<int32_t> steps, neurons;
    py::array_t<int32_t> trace_neurons;  // the traced neurons, the traces' columns
    py::dict traces;                     // field name -> steps x neurons
    py::dict population;                 // count name -> per step
};

// A numpy array that takes over the vector's memory.
py::array_t<int32_t> array_of(std::vector<int32_t>&& values)
{
    auto* owned = new std::vector<int32_t>(std::move(values));
    py::capsule free_when_done(owned, [](void* p) { delete static_cast<std::vector<int32_t>*>(p); });
    return py::array_t<int32_t>((py::ssize_t)owned->size(), owned->data(), free_when_done);
}

// The names of the population's counts per step.
const char* const POPULATION_COUNTS[] = {"inhibitory_spikes", "excitatory_spikes", "events"};

// The monitor of a request, with its arrays made (and put in the sweep) now,
// while the interpreter's lock is held; the sweep fills them without it.
struct MonitorArrays {
    Monitor monitor;
    std::vector<int32_t> last, seen;
};
void make_monitor(const MonitorRequest& r, Sweep& out, MonitorArrays& a)
{
    Monitor& m = a.monitor;
    const py::ssize_t columns = (py::ssize_t)r.neurons.size();
    out.trace_neurons = py::array_t<int32_t>(columns, r.neurons.data());
    m.neuron_count = (int32_t)columns;
    m.neurons = out.trace_neurons.data();
    a.last.resize(r.neurons.size());
    a.seen.resize(r.neurons.size());
    m.last_event = a.last.data();
    m.seen_events = a.seen.data();
    m.trace_count = (int32_t)r.fields.size();
    for (size_t f = 0; f < r.fields.size(); ++f) {
        m.fields[f] = r.fields[f];
        py::array trace = r.fields[f]->is_count
                              ? (py::array)py::array_t<int32_t>({(py::ssize_t)STEPS_PER_SWEEP, columns})
                              : (py::array)py::array_t<float>({(py::ssize_t)STEPS_PER_SWEEP, columns});
        m.traces[f] = trace.mutable_data();
        out.traces[r.fields[f]->name] = trace;
    }
    if (r.population) {
        int32_t** counts[] = {&m.inhibitory_spikes, &m.excitatory_spikes, &m.events};
        for (int k = 0; k < 3; ++k) {
            py::array_t<int32_t> per_step(STEPS_PER_SWEEP);
            *counts[k] = per_step.mutable_data();
            out.population[POPULATION_COUNTS[k]] = per_step;
        }
    }
}

// Runs the next sweep of a run the caller holds, with the interpreter's lock
// released during the sweep.
Sweep run_next_sweep(Simulation& sim, const MonitorRequest& request)
{
    if (sim.run.sweeps_done >= MAX_SWEEPS_DONE)
        throw py::value_error("the run has had " + std::to_string(MAX_SWEEPS_DONE) +
                              " sweeps, as many as a run can reach");
    Sweep out;
    out.seed = sim.run.seed;
    MonitorArrays arrays;
    const bool monitored = !request.fields.empty() || request.population;
    if (monitored)
        make_monitor(request, out, arrays);
    std::vector<int32_t> steps, neurons;
    {
        py::gil_scoped_release unlocked;
        // Room for a little more than the last sweep had, so that a run of
        // similar sweeps fills its buffers without growing them.
        steps.reserve(sim.spike_hint + sim.spike_hint / 8 + 1024);
        neurons.reserve(steps.capacity());
        RunState& run = sim.run;
        const auto spike = [&](int32_t step, int index) {
            steps.push_back(step);
            neurons.push_back((int32_t)index);
        };
        // Without monitors, the very sweep the tools run.
        if (monitored) {
            out.values = run_monitored_sweep(run.network, run.random, run.input_current,
                                             run.syn_strength, arrays.monitor, spike);
            ++run.sweeps_done;
        } else {
            out.values = run_next_sweep(run, [](int32_t) {}, spike);
        }
        out.number = run.sweeps_done;
        sim.spike_hint = steps.size();
    }
    out.steps = array_of(std::move(steps));
    out.neurons = array_of(std::move(neurons));
    return out;
}

// The fields to trace: None, one name or a sequence of names.
std::vector<const TracedField*> traced_fields_of(py::handle monitor)
{
    std::vector<const TracedField*> fields;
    if (monitor.is_none())
        return fields;
    py::list names;
    if (PyUnicode_Check(monitor.ptr()))
        names.append(monitor);
    else if (PyBytes_Check(monitor.ptr()) || !py::isinstance<py::iterable>(monitor))
        throw py::type_error("monitor: a field name or a sequence of them, not " + type_name(monitor));
    else
        names = py::list(py::reinterpret_borrow<py::object>(monitor));
    std::string known;
    for (int k = 0; k < TRACED_FIELD_COUNT; ++k)
        known += std::string(k ? ", " : "") + TRACED_FIELDS[k].name;
    for (const py::handle name : names) {
        if (!PyUnicode_Check(name.ptr()))
            throw py::type_error("monitor: a field name, not " + type_name(name));
        const std::string text = py::str(name);
        const TracedField* f = traced_field(text.c_str());
        if (text == "countdown" || text == "noise_countdown")
            throw py::value_error("monitor: " + text + " is not traced: the fast step loop "
                                  "counts it off only when it reads it");
        if (f == nullptr || text.size() != std::strlen(f->name))
            throw py::value_error("monitor: " + std::string(py::repr(name)) +
                                  " is not a field of the record; one of " + known);
        for (const TracedField* g : fields)
            if (g == f)
                throw py::value_error("monitor: " + text + " is given twice");
        if (fields.size() == (size_t)MAX_TRACES)
            throw py::value_error("monitor: more fields than there are");
        fields.push_back(f);
    }
    if (fields.empty())
        throw py::value_error("monitor: no field given (None traces none)");
    return fields;
}

// The neurons to trace: None (every neuron), one index or a sequence of them.
std::vector<int32_t> traced_neurons_of(py::handle neurons)
{
    std::vector<int32_t> out;
    if (neurons.is_none()) {
        for (int i = 0; i < NEURON_COUNT; ++i)
            out.push_back(i);
        return out;
    }
    py::list given;
    if (PyLong_Check(neurons.ptr()) || (!py::isinstance<py::iterable>(neurons) &&
                                        PyObject_HasAttrString(neurons.ptr(), "__index__")))
        given.append(neurons);
    else if (PyUnicode_Check(neurons.ptr()) || PyBytes_Check(neurons.ptr()) ||
             !py::isinstance<py::iterable>(neurons))
        throw py::type_error("neurons: a neuron's index or a sequence of them, not " +
                             type_name(neurons));
    else
        given = py::list(py::reinterpret_borrow<py::object>(neurons));
    std::vector<bool> seen(NEURON_COUNT);
    for (const py::handle index : given) {
        const int32_t i =
            (int32_t)whole_number_of("neurons", index, 0, NEURON_COUNT - 1, "a neuron's index");
        if (seen[(size_t)i])
            throw py::value_error("neurons: " + std::to_string(i) + " is given twice");
        seen[(size_t)i] = true;
        out.push_back(i);
    }
    if (out.empty())
        throw py::value_error("neurons: none given (None traces every neuron)");
    return out;
}

// A sweep's monitors from its arguments.
MonitorRequest monitor_request(py::handle monitor, py::handle neurons, py::handle population)
{
    MonitorRequest r;
    r.fields = traced_fields_of(monitor);
    if (r.fields.empty() && !neurons.is_none())
        throw py::value_error("neurons: the neurons of a monitor, given without monitor");
    if (!r.fields.empty())
        r.neurons = traced_neurons_of(neurons);
    r.population = flag_of("population", population);
    return r;
}

// The settings of the next sweep, as they are given (None leaves one as it is).
struct Settings {
    bool has_current = false, has_strength = false;
    float current = 0.0f, strength = 0.0f;
};
Settings settings_of(py::handle current, py::handle strength)
{
    Settings s;
    if ((s.has_current = !current.is_none()))
        s.current = setting_of("current", current);
    if ((s.has_strength = !strength.is_none()))
        s.strength = setting_of("strength", strength);
    return s;
}
void put_settings(Simulation& sim, const Settings& s)
{
    if (s.has_current)
        sim.run.input_current = s.current;
    if (s.has_strength)
        sim.run.syn_strength = s.strength;
}

// An iteration of sweeps as ondrel-sweeps runs N sweeps with KEYS: the
// settings given for the first sweep, then one letter of keys applied after
// each sweep but the last. It holds the simulation from its first sweep
// until the last has ended or it is closed.
struct SweepIterator {
    py::object owner;  // the Simulation, kept alive
    Simulation* sim = nullptr;
    int64_t count = 0, done = 0;
    std::string keys;
    Settings settings;
    MonitorRequest request;
    bool holding = false, finished = false;
    bool running = false;  // a sweep of it is being run

    ~SweepIterator() { close(); }
    // Ends the iteration and lets the simulation go.
    void close()
    {
        finished = true;
        if (holding) {
            holding = false;
            give_back(*sim);
        }
    }
};

// The next sweep of an iteration.
Sweep next_sweep(SweepIterator& it)
{
    if (it.finished)
        throw py::stop_iteration();
    if (it.running)
        throw py::value_error("sweeps: the iteration is already running a sweep in another thread");
    struct Running {
        bool& flag;
        ~Running() { flag = false; }
    } running{it.running = true};
    try {
        if (!it.holding) {
            if (held_here(*it.sim))
                throw std::runtime_error("sweeps: this thread's iteration of sweeps() holds the "
                                         "simulation; finish it or close() it first");
            take(*it.sim);
            it.holding = true;
            put_settings(*it.sim, it.settings);
        }
        {
            const std::lock_guard<std::mutex> lock(it.sim->guard);
            it.sim->holder = std::this_thread::get_id();
        }
        // Ctrl+C between two sweeps ends the iteration; the sweeps so far stay done.
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
        Sweep sweep = run_next_sweep(*it.sim, it.request);
        if (it.done + 1 < it.count)
            end_wait(it.sim->run, it.keys, (long)it.done);
        if (++it.done == it.count)
            it.close();
        return sweep;
    } catch (...) {
        it.close();
        throw;
    }
}

// Checks count and keys as ondrel-sweeps checks N and KEYS, and makes the iteration.
std::unique_ptr<SweepIterator> make_sweeps(py::object self, py::handle count, py::handle keys,
                                           py::handle current, py::handle strength,
                                           py::handle monitor, py::handle neurons,
                                           py::handle population)
{
    auto it = std::make_unique<SweepIterator>();
    it->count = whole_number_of("count", count, 1, MAX_SWEEPS, "a number of sweeps");
    it->keys = keys_of("keys", keys);
    std::string why;
    if (!check_keys(it->keys, (long)it->count, why))
        throw py::value_error("keys: " + why);
    it->settings = settings_of(current, strength);
    it->request = monitor_request(monitor, neurons, population);
    it->sim = &self.cast<Simulation&>();
    it->owner = std::move(self);
    return it;
}

// Every sweep of an iteration, as a list.
std::vector<Sweep> run_sweeps(py::object self, py::handle count, py::handle keys,
                              py::handle current, py::handle strength, py::handle monitor,
                              py::handle neurons, py::handle population)
{
    const std::unique_ptr<SweepIterator> it =
        make_sweeps(std::move(self), count, keys, current, strength, monitor, neurons, population);
    std::vector<Sweep> sweeps;
    while (!it->finished)
        sweeps.push_back(next_sweep(*it));
    return sweeps;
}

// Applies KEYS to the settings, one letter per wait, as the program does.
void apply_keys(Simulation& sim, py::handle keys)
{
    const std::string letters = keys_of("keys", keys);
    const Use use(sim);
    for (const char letter : letters)
        apply_key_letter(letter, sim.run.input_current, sim.run.syn_strength);
}

// A copy of the run's records.
py::array_t<Neuron> records(Simulation& sim)
{
    py::array_t<Neuron> out(NEURON_COUNT);
    const Use use(sim);
    std::memcpy(out.mutable_data(), &sim.run.network, sizeof(Network));
    return out;
}

// A copy of every neuron's parameters.
py::array_t<Parameters> parameters(Simulation& sim)
{
    py::array_t<Parameters> out(NEURON_COUNT);
    Parameters* p = out.mutable_data();
    const Use use(sim);
    for (int i = 0; i < NEURON_COUNT; ++i) {
        const Neuron& n = sim.run.network[i];
        p[i] = {n.decay_rate, n.adapt_rate,    n.adapt_gain, n.threshold, n.reset_potential,
                n.adapt_ceiling, n.adapt_restart, n.adapt_jump, n.syn_decay, {}, n.weight};
        std::memcpy(p[i].targets, n.targets, sizeof n.targets);
    }
    return out;
}

// Refuses a state that no run of this build reaches: one whose run would
// reach outside its records or its generator's words, a setting that
// setting() refuses, a seed or a sweep count out of range.
void check_state(const RunState& r)
{
    const Generator& g = r.random;
    if (g.front < 0 || g.front >= 31 || g.rear < 0 || g.rear >= 31 || (g.front - g.rear + 31) % 31 != 3)
        throw py::value_error("not a stored run: the generator's positions are not its own");
    for (const Neuron& n : r.network)
        for (const int32_t t : n.targets)
            if (t < 0 || t >= NEURON_COUNT)
                throw py::value_error("not a stored run: a target is no neuron");
    setting("not a stored run: its current", (double)r.input_current);
    setting("not a stored run: its strength", (double)r.syn_strength);
    if (r.sweeps_done < 0 || r.sweeps_done > MAX_SWEEPS_DONE)
        throw py::value_error("not a stored run: " + std::to_string(r.sweeps_done) +
                              " sweeps done is beyond what a run can reach (0 to " +
                              std::to_string(MAX_SWEEPS_DONE) + ")");
    if (r.seed < 1 || r.unused != 0)
        throw py::value_error("not a stored run: its seed is no seed");
}

// A stored state read back from its pickled form: its format tag, the
// version that made it and its bytes, checked.
RunState state_of_pickle(const py::object& stored)
{
    if (!py::isinstance<py::tuple>(stored) || py::len(stored) != 3 ||
        !PyUnicode_Check(py::tuple(stored)[0].ptr()))
        throw py::value_error("not a stored run of this format (" + std::string(STATE_FORMAT) +
                              "): a state stored before states carried their format and version?");
    const py::tuple t(stored);
    const std::string format = py::str(t[0]);
    if (format != STATE_FORMAT)
        throw py::value_error("a stored run of format " + format + "; this build reads " +
                              STATE_FORMAT);
    const std::string version = py::str(t[1]);
    if (version != ONDREL_VERSION)
        throw py::value_error("a stored run of Ondrel " + version + "; this is Ondrel " +
                              ONDREL_VERSION + ", whose runs need not go on as that one's would");
    if (!PyBytes_Check(t[2].ptr()))
        throw py::value_error("not a stored run: its bytes are " + type_name(t[2]));
    const std::string bytes = t[2].cast<std::string>();
    if (bytes.size() != sizeof(RunState))
        throw py::value_error("not a stored run of this build: " + std::to_string(bytes.size()) +
                              " bytes instead of " + std::to_string(sizeof(RunState)));
    RunState r;
    std::memcpy(&r, bytes.data(), sizeof r);
    check_state(r);
    return r;
}

// A new simulation, started as the program starts from the given seed.
std::unique_ptr<Simulation> new_simulation(py::handle seed)
{
    const uint32_t s =
        seed.is_none() ? DEFAULT_SEED : (uint32_t)whole_number_of("seed", seed, 1, MAX_SEED, "a seed");
    auto sim = std::make_unique<Simulation>();
    std::memset(&sim->run, 0, sizeof sim->run);
    start_run(sim->run, START_INPUT_CURRENT, START_SYN_STRENGTH, s);
    return sim;
}

// A sweep's pickled form: its format tag and every value and array.
py::object sweep_pickle(const Sweep& s)
{
    const SweepValues& v = s.values;
    return py::make_tuple(SWEEP_FORMAT, s.version, s.number, s.seed, v.input_current,
                          v.syn_strength, v.events, v.spikes, v.mean_events, v.mean_spikes, v.hash,
                          v.state, s.steps, s.neurons, s.trace_neurons, s.traces, s.population);
}

// A sweep read back from its pickled form.
Sweep sweep_of_pickle(const py::object& stored)
{
    if (!py::isinstance<py::tuple>(stored) || py::len(stored) != 17 ||
        py::str(py::tuple(stored)[0]).cast<std::string>() != SWEEP_FORMAT)
        throw py::value_error(std::string("not a pickled sweep of this format (") + SWEEP_FORMAT + ")");
    const py::tuple t(stored);
    Sweep s;
    s.version = t[1].cast<std::string>();
    s.number = t[2].cast<int64_t>();
    s.seed = t[3].cast<uint32_t>();
    SweepValues& v = s.values;
    v.input_current = t[4].cast<float>();
    v.syn_strength = t[5].cast<float>();
    v.events = t[6].cast<int32_t>();
    v.spikes = t[7].cast<int32_t>();
    v.mean_events = t[8].cast<int32_t>();
    v.mean_spikes = t[9].cast<int32_t>();
    v.hash = t[10].cast<uint64_t>();
    v.state = t[11].cast<uint64_t>();
    s.steps = t[12].cast<py::array_t<int32_t>>();
    s.neurons = t[13].cast<py::array_t<int32_t>>();
    s.trace_neurons = t[14].cast<py::array_t<int32_t>>();
    s.traces = t[15].cast<py::dict>();
    s.population = t[16].cast<py::dict>();
    return s;
}

// The sweep's values, as properties.
void bind_sweep_values(py::class_<Sweep>& c)
{
    c.def_readonly("sweep", &Sweep::number, "its number in the run, from 1")
        .def_readonly("seed", &Sweep::seed, "the seed of the run it belongs to")
        .def_property_readonly("current", [](const Sweep& s) { return s.values.input_current; },
                               "the input current it ran with")
        .def_property_readonly("strength", [](const Sweep& s) { return s.values.syn_strength; },
                               "the synaptic strength it ran with (the column syn_str)")
        .def_property_readonly("syn_str", [](const Sweep& s) { return s.values.syn_strength; },
                               "the synaptic strength it ran with, by the tools' column name")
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
        .def_readonly("version", &Sweep::version, "the version of Ondrel that ran it");
}

}  // namespace

void bind_sweep(py::module_& m)
{
    py::class_<Sweep> c(m, "Sweep",
                        "One sweep: the values of its sweep line, its spikes and its monitors.");
    bind_sweep_values(c);
    c.def_readonly("steps", &Sweep::steps, "the step of each spike, in order (int32)")
        .def_readonly("neurons", &Sweep::neurons, "the neuron of each spike, in order (int32)")
        .def_readonly("traces", &Sweep::traces,
                      "the monitored fields by name, each STEPS_PER_SWEEP x len(trace_neurons):\n"
                      "row s the value at the top of step s")
        .def_readonly("trace_neurons", &Sweep::trace_neurons,
                      "the monitored neurons, the columns of the traces (int32)")
        .def_readonly("population", &Sweep::population,
                      "with population=True: inhibitory_spikes, excitatory_spikes and events\n"
                      "per step (int32 arrays of STEPS_PER_SWEEP)")
        .def_property_readonly(
            "line", [](const Sweep& s) { return sweep_line_text((long)s.number, s.values); },
            "the sweep line, as ondrel-sweeps prints it (with its newline)")
        .def("__repr__",
             [](const Sweep& s) {
                 char text[200];
                 snprintf(text, sizeof text,
                          "<ondrel.Sweep %lld: current %.4f syn_str %.4f events %d spikes %d "
                          "hash %016llx>",
                          (long long)s.number, (double)s.values.input_current,
                          (double)s.values.syn_strength, (int)s.values.events,
                          (int)s.values.spikes, (unsigned long long)s.values.hash);
                 return std::string(text);
             })
        .def(py::pickle(&sweep_pickle, &sweep_of_pickle));

    py::class_<SweepIterator>(m, "Sweeps",
                              "An iteration of a simulation's sweeps: each sweep as it ends.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &next_sweep)
        .def("close", &SweepIterator::close,
             "Ends the iteration (the sweeps so far stay done) and lets the simulation go.")
        .def_readonly("count", &SweepIterator::count, "the sweeps asked for")
        .def_readonly("done", &SweepIterator::done, "the sweeps it has run");
}

void bind_state(py::module_& m)
{
    py::class_<RunState>(m, "State", "A stored run: records, generator, settings, seed, sweep count.")
        .def_property_readonly("sweeps_done", [](const RunState& r) { return r.sweeps_done; })
        .def_property_readonly("current", [](const RunState& r) { return r.input_current; })
        .def_property_readonly("strength", [](const RunState& r) { return r.syn_strength; })
        .def_property_readonly("seed", [](const RunState& r) { return r.seed; })
        .def_property_readonly("format", [](const RunState&) { return std::string(STATE_FORMAT); },
                               "the format of its stored form")
        .def_property_readonly("version", [](const RunState&) { return std::string(ONDREL_VERSION); },
                               "the version of Ondrel that stored it")
        .def(py::pickle(
            [](const RunState& r) -> py::object {
                return py::make_tuple(STATE_FORMAT, ONDREL_VERSION,
                                      py::bytes(reinterpret_cast<const char*>(&r), sizeof r));
            },
            [](const py::object& stored) { return state_of_pickle(stored); }));
}

namespace {

// The settings, the seed and the sweep count of a Simulation, as properties.
void bind_simulation_settings(py::class_<Simulation>& c)
{
    c.def_property(
         "current",
         [](Simulation& s) {
             const Use use(s);
             return s.run.input_current;
         },
         [](Simulation& s, py::object v) {
             const float current = setting_of("current", v);
             const Use use(s);
             s.run.input_current = current;
         },
         "the input current of the next sweep")
        .def_property(
            "strength",
            [](Simulation& s) {
                const Use use(s);
                return s.run.syn_strength;
            },
            [](Simulation& s, py::object v) {
                const float strength = setting_of("strength", v);
                const Use use(s);
                s.run.syn_strength = strength;
            },
            "the synaptic strength of the next sweep")
        .def_property_readonly(
            "seed", [](Simulation& s) { return s.run.seed; }, "the seed the run started from")
        .def_property_readonly(
            "sweeps_done",
            [](Simulation& s) {
                const Use use(s);
                return s.run.sweeps_done;
            },
            "sweeps run so far");
}

// The sweeps of a Simulation and the keys between them.
void bind_simulation_sweeps(py::class_<Simulation>& c)
{
    c.def(
         "sweep",
         [](Simulation& s, py::object current, py::object strength, py::object monitor,
            py::object neurons, py::object population) {
             const Settings settings = settings_of(current, strength);
             const MonitorRequest request = monitor_request(monitor, neurons, population);
             const Use use(s, "sweep");
             put_settings(s, settings);
             return run_next_sweep(s, request);
         },
         py::arg("current") = py::none(), py::arg("strength") = py::none(),
         py::arg("monitor") = py::none(), py::arg("neurons") = py::none(),
         py::arg("population") = false,
         "Runs the next sweep, at the given settings if any (they stay for the next ones).\n"
         "monitor: record fields to trace at the top of every step (of neurons, default\n"
         "all); population: count the spikes and events per step.")
        .def("sweeps", &make_sweeps, py::arg("count"), py::arg("keys") = "",
             py::arg("current") = py::none(), py::arg("strength") = py::none(),
             py::arg("monitor") = py::none(), py::arg("neurons") = py::none(),
             py::arg("population") = false,
             "An iteration of count sweeps as ondrel-sweeps runs N KEYS, each sweep as it ends:\n"
             "the settings given for the first, then one letter of keys (u d l r .) applied\n"
             "after each sweep but the last. It holds the simulation until its last sweep or\n"
             "close(); an interrupt keeps every sweep it has given.")
        .def("run", &run_sweeps, py::arg("count"), py::arg("keys") = "",
             py::arg("current") = py::none(), py::arg("strength") = py::none(),
             py::arg("monitor") = py::none(), py::arg("neurons") = py::none(),
             py::arg("population") = false, "list(sim.sweeps(...)): every sweep, as a list.")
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
                const Use use(s);
                return network_state_hash(s.run.network);
            },
            "FNV-1a 64 of all records now (a sweep's state field)")
        .def(
            "store",
            [](Simulation& s) {
                const Use use(s);
                return s.run;
            },
            "The whole state of the run (records, generator, settings, seed, sweep count).")
        .def(
            "restore",
            [](Simulation& s, const RunState& state) {
                check_state(state);
                const Use use(s, "restore");
                s.run = state;
            },
            py::arg("state"),
            "Puts back a stored state: the run goes on exactly as the stored one would have.");
}

}  // namespace

void bind_simulation(py::module_& m)
{
    py::class_<Simulation> c(m, "Simulation",
                             "One run of the model, started as the program starts, from a seed\n"
                             "(default 1: the program's own run; seed N: srand(N)'s sequence).");
    c.def(py::init(&new_simulation), py::arg("seed") = py::none());
    bind_simulation_settings(c);
    bind_simulation_sweeps(c);
    bind_simulation_contents(c);
}
