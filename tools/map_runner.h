// map_runner.h - the one runner of a map's points, for ondrel-map and the
// Python module's map: the points on a pool of threads, their results in the
// points' order.
//
// A point is the first sweep of a fresh start of the program at its input
// current and synaptic strength, from its seed: exactly what `ondrel-sweeps
// --current C --strength S --seed N 1` prints (seed 1, the default, is the
// program's own run). Every point is a fresh run with a generator of its
// own (start_run), so its result does not depend on which thread ran it, in
// which order, or how many threads there are. Each thread keeps one network
// and starts it again for every point; the model shares nothing between runs
// but a table that is made once (model/fast/event.h), so the threads need no
// lock but the runner's own.
//
// The points are handed out one at a time in order, so the work in flight is
// at most one point per thread whatever the grid's size. The caller's thread
// does no sweep: it waits for results and, at least every POLL_SECONDS,
// reports how many are done, which leading run of points is complete (in
// order, for rows written as they finish) and asks whether to stop. A stop
// lets each thread finish the sweep it is in and starts no more: a map ends
// within about one sweep of being asked. The threads start with every signal
// but the program-error ones blocked, so that a signal is taken by the
// caller's thread, as in a program with no threads.
#pragma once

#include "model/neuron.h"
#include "model/run.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Threads at most.
constexpr long MAX_JOBS = 256;

// How often the caller's thread reports and asks whether to stop, at most
// this many seconds apart.
constexpr double POLL_SECONDS = 0.1;

// Where a point is: its two settings, and the seed of its fresh start.
struct MapPoint {
    float input_current;
    float syn_strength;
    uint32_t seed = DEFAULT_SEED;
};

// What one point's sweep did.
struct PointResult {
    int32_t events = 0;
    int32_t spikes = 0;
    int32_t inhibitory_spikes = 0;
    int32_t excitatory_spikes = 0;
    uint64_t hash = 0;
};

// The first sweep of a fresh start at the point's settings, run in network
// (any records: start_run makes them again).
PointResult run_map_point(Network& network, MapPoint point);

// The same in a network of its own.
PointResult run_map_point(MapPoint point);

// A map's points and what the caller hears while they run. The callbacks
// are called on the caller's thread only.
struct MapRun {
    long count = 0;                           // points, numbered 0 to count - 1
    std::function<MapPoint(long)> point;      // where point k is
    long jobs = 1;                            // threads, 1 to MAX_JOBS
    std::function<void(long done)> progress;  // points done so far
    std::function<void(long ready)> ready;    // points 0 to ready - 1 are all done
    std::function<bool()> stop;               // true: stop as soon as the running sweeps end
};

// Runs the points; results[k] is point k's. True when every point ran; false
// when asked to stop (results partial) or when no thread could be started
// (why says so).
bool run_map(const MapRun& run, std::vector<PointResult>& results, std::string& why);

// The number of CPUs this process may run on.
long available_cpus();
