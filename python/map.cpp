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

// Refuses, with ondrel-map's reason, a grid the tool refuses.
void check_grid(size_t currents, size_t strengths)
{
    std::string why;
    if (!grid_fits(currents, strengths, why))
        throw py::value_error(why);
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
py::dict columns_of(const std::vector<float>& currents, const std::vector<float>& strengths, long first,
                    const std::vector<PointResult>& results)
{
    const long count = (long)results.size();
    const char* const names[] = {"current", "strength", "events_per_neuron", "spikes_per_neuron",
                                 "inhibitory_spikes_per_neuron", "excitatory_spikes_per_neuron"};
    std::vector<py::array_t<double>> real;
    for (size_t c = 0; c < 6; ++c)
        real.push_back(doubles(count));
    py::array_t<int64_t> events((py::ssize_t)count), spikes((py::ssize_t)count);
    py::list hashes((size_t)count);
    for (long k = 0; k < count; ++k) {
        const size_t p = (size_t)(first + k);
        const PointResult& r = results[(size_t)k];
        const PointNumbers n = point_numbers(currents[p / strengths.size()], strengths[p % strengths.size()], r);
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
    out["events"] = events;
    out["spikes"] = spikes;
    out["hash"] = hashes;
    return out;
}

// Runs points first to first + count - 1 of the grid (count -1: to its end)
// on jobs threads; their columns. KeyboardInterrupt on Ctrl+C.
py::dict map_points(const std::vector<float>& currents, const std::vector<float>& strengths, long jobs,
                    const py::object& progress, long first, long count)
{
    check_grid(currents.size(), strengths.size());
    const long total = (long)(currents.size() * strengths.size());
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
    run.point = [&](long k) {
        const size_t p = (size_t)(first + k);
        return MapPoint{currents[p / strengths.size()], strengths[p % strengths.size()]};
    };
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
    return columns_of(currents, strengths, first, results);
}

}  // namespace

void bind_map(py::module_& m)
{
    m.def("_map", &map_points, py::arg("currents"), py::arg("strengths"), py::arg("jobs"),
          py::arg("progress"), py::arg("first") = 0, py::arg("count") = -1,
          "The columns of points first.. of the grid, run on jobs threads.");
    m.def("_map_axis", &map_axis);
    m.def("_check_grid", &check_grid);
    m.attr("MAX_JOBS") = MAX_JOBS;
    // The tools' bar, for a map whose points run elsewhere (a Dask cluster).
    py::class_<Progress>(m, "_Progress")
        .def(py::init(&map_progress))
        .def("show", &show_progress)
        .def("end", &end_progress);
}
