// Benchmarks of the model: whole sweeps of the fast step loop and of the
// plain definition, the bare visit loop, one event of either, one scheduling
// and the omega approximation. Times are reported per sweep (the
// benchmark's own time), and through counters per visit and per event.
//
// Every sweep starts a run as the program does (start_run: a fresh
// generator, the network built from it) and resets it, so each iteration runs
// the very same sweep as the first one of the program at those settings. The few microseconds
// of construction are timed with the sweep; they are a thousandth of it.
#include "model/neuron.h"
#include "model/run.h"
#include "model/sweep.h"
#include "numerics/omega.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#ifdef ONDREL_BENCH_RASTER
#include "display/raster.h"

#include <allegro.h>
#include <cerrno>
#endif

namespace {

Network net;
Generator random;

const int VISITS_PER_SWEEP = NEURON_COUNT * STEPS_PER_SWEEP;

// Builds the network as the program does from start-up and resets it.
void fresh_sweep(float input_current, float syn_strength)
{
    start_run(net, random);
    run_reset(net, random, input_current, syn_strength);
}

// Adds the per-visit and per-event counters (seconds each) to a sweep benchmark.
void set_sweep_counters(benchmark::State& state, double events)
{
    state.counters["visit"] = benchmark::Counter(
        (double)VISITS_PER_SWEEP,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["event"] =
        benchmark::Counter(events, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["events_per_sweep"] =
        benchmark::Counter(events, benchmark::Counter::kAvgIterations);
}

// A whole sweep of the model at the given settings (range 0: current), by
// the fast step loop or by the plain definition.
void sweep_at(benchmark::State& state, float input_current, bool plain = false)
{
    double events = 0;
    for (auto _ : state) {
        fresh_sweep(input_current, 30.0f);
        if (plain)
            run_plain_sweep_steps(net, random, [](int32_t) {}, [](int32_t, int) {});
        else
            run_sweep_steps(net, random, [](int32_t) {}, [](int32_t, int) {});
        events += total_events(net);
        benchmark::ClobberMemory();
    }
    set_sweep_counters(state, events);
}

void BM_sweep_defaults(benchmark::State& state)
{
    sweep_at(state, 28.0f);
}
BENCHMARK(BM_sweep_defaults)->Unit(benchmark::kMillisecond);

// The same sweep by the plain definition: the baseline of the fast one.
void BM_sweep_defaults_plain(benchmark::State& state)
{
    sweep_at(state, 28.0f, true);
}
BENCHMARK(BM_sweep_defaults_plain)->Unit(benchmark::kMillisecond);

void BM_sweep_current(benchmark::State& state)
{
    sweep_at(state, (float)state.range(0));
}
BENCHMARK(BM_sweep_current)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

#ifdef ONDREL_BENCH_RASTER
// A whole sweep drawn into a memory bitmap, as the program draws it.
void BM_sweep_defaults_raster(benchmark::State& state)
{
    static BITMAP* bitmap = nullptr;
    if (!bitmap) {
        install_allegro(SYSTEM_NONE, &errno, atexit);
        set_color_depth(32);
        bitmap = create_bitmap(1000, 700);
    }
    if (!bitmap) {
        state.SkipWithError("no memory bitmap");
        return;
    }
    // The program's px_per_step, from a 1000-pixel-wide screen.
    const float px_per_step = (float)(1000 / 5000.0);
    double events = 0;
    for (auto _ : state) {
        draw_sweep_background(bitmap);
        fresh_sweep(28.0f, 30.0f);
        int32_t column = 0;
        run_sweep_steps(
            net, random, [&](int32_t step) { column = raster_x(step, px_per_step); },
            [&](int32_t, int index) { plot_spike(bitmap, column, index); });
        events += total_events(net);
        benchmark::ClobberMemory();
    }
    set_sweep_counters(state, events);
}
BENCHMARK(BM_sweep_defaults_raster)->Unit(benchmark::kMillisecond);
#endif

// The step loop with no event due: one step of visits per iteration.
void BM_visit_loop(benchmark::State& state)
{
    fresh_sweep(28.0f, 30.0f);
    // Far away, so that no visit finds an event; a few thousand steps take
    // 1 each off a countdown of 1e6 exactly.
    for (Neuron& n : net) {
        n.countdown = 1.0e6f;
        n.noise_countdown = 1.0e6f;
    }
    for (auto _ : state) {
        // Restarted from time to time, so the countdowns never run down.
        if (net[0].countdown < 1000.0f) {
            for (Neuron& n : net) {
                n.countdown = 1.0e6f;
                n.noise_countdown = 1.0e6f;
            }
        }
        for (int i = 0; i < NEURON_COUNT; ++i)
            if (visit_neuron(net[i], random))
                deliver_spike(net, i);
        benchmark::ClobberMemory();
    }
    state.counters["visit"] = benchmark::Counter(
        (double)NEURON_COUNT,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_visit_loop);

// Records as they stood when their events were due, from a real sweep.
const int SAMPLE_COUNT = 4096;
Neuron due_records[SAMPLE_COUNT];
Neuron scheduled_records[SAMPLE_COUNT];
bool samples_made = false;

// Fills both sample sets from the first sweep at the defaults, skipping the
// first hundred steps, whose events all start from run reset.
void make_samples()
{
    if (samples_made)
        return;
    fresh_sweep(28.0f, 30.0f);
    int taken = 0;
    // The step loop by hand, so that each due record is seen before its visit.
    int step;
    for (step = 0; step < STEPS_PER_SWEEP && taken < SAMPLE_COUNT; ++step) {
        for (int i = 0; i < NEURON_COUNT; ++i) {
            Neuron& n = net[i];
            const bool due = n.countdown - 1.0f < 0.0f;
            if (due && step >= 100 && taken < SAMPLE_COUNT) {
                due_records[taken] = n;
                due_records[taken].countdown = n.countdown - 1.0f;
                due_records[taken].noise_countdown = n.noise_countdown - 1.0f;
            }
            if (visit_neuron(n, random))
                deliver_spike(net, i);
            if (due && step >= 100 && taken < SAMPLE_COUNT)
                scheduled_records[taken++] = n;
        }
    }
    samples_made = true;
}

// One event (plain or fast), on records as they stood when their events were
// due.
template <bool fast>
void event_on_samples(benchmark::State& state)
{
    make_samples();
    make_network_exp_table();
    static Neuron work[SAMPLE_COUNT];
    int k = SAMPLE_COUNT;
    for (auto _ : state) {
        if (k == SAMPLE_COUNT) {
            state.PauseTiming();
            std::memcpy(work, due_records, sizeof work);
            k = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(fast ? fast_neuron_event(work[k], random, false)
                                      : neuron_event(work[k], random));
        ++k;
    }
    state.counters["event"] = benchmark::Counter(
        1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_neuron_event(benchmark::State& state)
{
    event_on_samples<false>(state);
}
BENCHMARK(BM_neuron_event);

void BM_fast_neuron_event(benchmark::State& state)
{
    event_on_samples<true>(state);
}
BENCHMARK(BM_fast_neuron_event);

// One scheduling, on records as their events left them (it writes only
// countdown and interval, so the same records serve every pass).
void BM_schedule_next_event(benchmark::State& state)
{
    make_samples();
    int k = 0;
    for (auto _ : state) {
        schedule_next_event(scheduled_records[k]);
        benchmark::DoNotOptimize(scheduled_records[k].countdown);
        k = (k + 1) % SAMPLE_COUNT;
    }
}
BENCHMARK(BM_schedule_next_event);

// The omega approximation over all three of its branches.
void BM_wright_omega_guess(benchmark::State& state)
{
    static float xs[1024];
    for (int i = 0; i < 1024; ++i)
        xs[i] = -10.0f + 30.0f * (float)i / 1024.0f;  // -10 to 20
    int k = 0;
    for (auto _ : state) {
        float w = 0.0f;
        benchmark::DoNotOptimize(wright_omega_guess(xs[k], w));
        benchmark::DoNotOptimize(w);
        k = (k + 1) & 1023;
    }
}
BENCHMARK(BM_wright_omega_guess);

}  // namespace

BENCHMARK_MAIN();
