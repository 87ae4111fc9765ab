// The module's map: the points of a grid on the map's runner (the one
// ondrel-map runs, tools/map_runner.h) with the interpreter's lock released,
// the tools' progress bar, and the results as arrays with the TSV's column
// names and the values a reader of ondrel-map's TSV gets.
//
// The calling thread waits for the runner and, at least every POLL_SECONDS,
// takes the interpreter's lock to look for a signal: Ctrl+C stops the map
// within about one sweep (the running sweeps end, no other starts) and
// raises KeyboardInterrupt. The points are handed out one at a time, so
// nothing grows with the grid but the results.
#include "python/map.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "python/arguments.h"
#include "tools/map_grid.h"
#include "tools/progress.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// What a map's bar is called before its closing line.
const char BAR_NAME[] = "ondrel.map";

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

// Refuses, with ondrel-map's reason, a grid the tool refuses (repeats rows
// per point).
void check_grid(size_t currents, size_t strengths, long repeats)
{
    std::string why;
    if (!grid_fits(currents, strengths, why, repeats))
        throw py::value_error(why);
}

// The seeds of a map, seed None and repeats None for the program's run
// alone; ValueError with ondrel-map's reason.
MapSeeds map_seeds(const py::object& seed, const py::object& repeats)
{
    MapSeeds s;
    s.seeded = !seed.is_none() || !repeats.is_none();
    if (!seed.is_none())
        s.seed = (uint32_t)whole_number_of("seed", seed, 1, MAX_SEED, "a seed");
    if (!repeats.is_none())
        s.repeats = (long)whole_number_of("repeats", repeats, 1, MAX_POINTS, "a number of seeds");
    std::string why;
    if (!seeds_fit(s, why))
        throw py::value_error(why.replace(0, 2, ""));
    return s;
}

// The bar for total points: shown when standard error is a terminal for
// None, as asked for True or False.
Progress map_progress(long total, const py::object& shown)
{
    if (shown.is_none())
        return start_progress(BAR_NAME, total, "points", false);
    return start_progress_shown(BAR_NAME, total, "points", shown.cast<bool>());
}

// A float64 array of count values.
py::array_t<double> doubles(long count)
{
    return py::array_t<double>((py::ssize_t)count);
}

// The columns of the points' results, as the TSV's reader gets them.
py::dict columns_of(const std::vector<float>& currents, const std::vector<float>& strengths,
                    const MapSeeds& seeds, long first, const std::vector<PointResult>& results)
{
    const long count = (long)results.size();
    const char* const names[] = {"current", "strength", "events_per_neuron", "spikes_per_neuron",
                                 "inhibitory_spikes_per_neuron", "excitatory_spikes_per_neuron"};
    std::vector<py::array_t<double>> real;
    for (size_t c = 0; c < 6; ++c)
        real.push_back(doubles(count));
    py::array_t<int64_t> events((py::ssize_t)count), spikes((py::ssize_t)count);
    py::array_t<int64_t> seed_column((py::ssize_t)count);
    py::list hashes((size_t)count);
    for (long k = 0; k < count; ++k) {
        const MapPoint at = grid_point(currents, strengths, seeds, first + k);
        const PointResult& r = results[(size_t)k];
        const PointNumbers n = point_numbers(at.input_current, at.syn_strength, r);
        seed_column.mutable_at(k) = at.seed;
        const double values[] = {n.current, n.strength, n.events_per_neuron, n.spikes_per_neuron,
                                 n.inhibitory_spikes_per_neuron, n.excitatory_spikes_per_neuron};
        for (size_t c = 0; c < 6; ++c)
            real[c].mutable_at(k) = values[c];
        events.mutable_at(k) = r.events;
        spikes.mutable_at(k) = r.spikes;
        char hex[24];
        snprintf(hex, sizeof hex, "%016llx", (unsigned long long)r.hash);
        hashes[(size_t)k] = py::str(hex);
    }
    py::dict out;
    for (size_t c = 0; c < 6; ++c)
        out[names[c]] = real[c];
    if (seeds.seeded)
        out["seed"] = seed_column;
    out["events"] = events;
    out["spikes"] = spikes;
    out["hash"] = hashes;
    return out;
}

// Runs points first to first + count - 1 of the grid (count -1: to its end)
// on jobs threads; their columns. KeyboardInterrupt on Ctrl+C.
py::dict map_points(const std::vector<float>& currents, const std::vector<float>& strengths, long jobs,
                    const py::object& progress, long first, long count, const py::object& seed,
                    const py::object& repeats)
{
    const MapSeeds seeds = map_seeds(seed, repeats);
    check_grid(currents.size(), strengths.size(), seeds.repeats);
    const long total = (long)(currents.size() * strengths.size()) * seeds.repeats;
    if (count < 0)
        count = total - first;
    if (first < 0 || count < 0 || first + count > total)
        throw py::value_error("points " + std::to_string(first) + " to " + std::to_string(first + count) +
                              " are not all in a grid of " + std::to_string(total));
    if (jobs < 1 || jobs > MAX_JOBS)
        throw py::value_error("jobs: " + std::to_string(jobs) + " is not a number of threads (1 to " +
                              std::to_string(MAX_JOBS) + ")");
    MapRun run;
    run.count = count;
    run.point = [&](long k) { return grid_point(currents, strengths, seeds, first + k); };
    run.jobs = jobs;
    Progress bar = map_progress(count, progress);
    run.progress = [&](long done) { show_progress(bar, done); };
    bool interrupted = false;
    run.stop = [&] {
        const py::gil_scoped_acquire locked;
        interrupted = interrupted || PyErr_CheckSignals() != 0;
        return interrupted;
    };
    std::vector<PointResult> results;
    std::string why;
    bool complete = false;
    {
        const py::gil_scoped_release unlocked;
        show_progress(bar, 0);
        complete = run_map(run, results, why);
    }
    if (interrupted) {
        erase_progress(bar);
        throw py::error_already_set();
    }
    if (!complete)
        throw std::runtime_error(why);
    end_progress(bar, count);
    return columns_of(currents, strengths, seeds, first, results);
}

}  // namespace

void bind_map(py::module_& m)
{
    m.def("_map", &map_points, py::arg("currents"), py::arg("strengths"), py::arg("jobs"),
          py::arg("progress"), py::arg("first") = 0, py::arg("count") = -1,
          py::arg("seed") = py::none(), py::arg("repeats") = py::none(),
          "The columns of points first.. of the grid, run on jobs threads.");
    m.def("_map_axis", &map_axis);
    m.def("_check_grid", &check_grid, py::arg("currents"), py::arg("strengths"), py::arg("repeats") = 1);
    m.def("_map_seeds", [](const py::object& seed, const py::object& repeats) {
        const MapSeeds s = map_seeds(seed, repeats);
        return py::make_tuple(s.seeded, s.seed, s.repeats);
    });
    m.attr("MAX_JOBS") = MAX_JOBS;
    // The tools' bar, for a map whose points run elsewhere (a Dask cluster).
    py::class_<Progress>(m, "_Progress")
        .def(py::init(&map_progress))
        .def("show", &show_progress)
        .def("end", &end_progress);
}
