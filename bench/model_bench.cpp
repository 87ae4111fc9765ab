// Benchmarks of the model: whole sweeps of the fast step loop (its steps'
// events eight at a time where the machine has AVX2, or one at a time, or
// only the quiet steps' eight at a time)
// and of the plain definition, at the defaults and at the settings of the
// benchmark report, the bare visit loop, one event of each kind, one
// scheduling and the omega approximation. Times are reported per sweep (the
// benchmark's own time), and through counters per visit and per event.
//
// Every sweep starts a run as the program does (start_run: a fresh
// generator, the network built from it) and resets it, so each iteration runs
// the very same sweep as the first one of the program at those settings. The few microseconds
// of construction are timed with the sweep; they are a thousandth of it.
#include "model/neuron.h"
#include "model/run.h"
#include "model/fast/event_batch.h"
#include "model/sweep.h"
#include "numerics/omega.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#ifdef ONDREL_BENCH_RASTER
#include "display/raster.h"
#include "display/window_size.h"

#include <allegro.h>
#include <cerrno>
#endif

namespace {

// The run every benchmark works on (model/run.h), and its two parts.
Run run;
Network& net = run.network;
Generator& random = run.random;

const int VISITS_PER_SWEEP = NEURON_COUNT * STEPS_PER_SWEEP;

// Builds the network as the program does from start-up and resets it.
void fresh_sweep(float input_current, float syn_strength)
{
    start_run(run, input_current, syn_strength);
    run_reset(net, random, run.input_current, run.syn_strength);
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

// The step loops a sweep is timed with.
enum class Loop {
    plain,          // the plain definition
    single,         // the fast loop, the events one at a time
    quiet_batched,  // the fast loop, a quiet step's eight at a time, a busy step's one at a time (AVX2)
    batched,        // the fast loop, every step's eight at a time (AVX2)
};

// The FastEvents of a fast loop.
FastEvents fast_events_of(Loop loop)
{
    return loop == Loop::single          ? FastEvents::single
           : loop == Loop::quiet_batched ? FastEvents::quiet_batched
                                         : FastEvents::batched;
}

// Whole sweeps of the model at the given settings by the given loop.
void sweep_at(benchmark::State& state, float input_current, float syn_strength, Loop loop)
{
    if (loop != Loop::plain && loop != Loop::single && !cpu_has_avx2()) {
        state.SkipWithError("this machine has no AVX2");
        return;
    }
    double events = 0;
    for (auto _ : state) {
        fresh_sweep(input_current, syn_strength);
        if (loop == Loop::plain)
            run_plain_sweep_steps(net, random, [](int32_t) {}, [](int32_t, int) {});
        else
            run_sweep_steps(net, random, [](int32_t) {}, [](int32_t, int) {},
                            fast_events_of(loop));
        events += total_events(net);
        benchmark::ClobberMemory();
    }
    set_sweep_counters(state, events);
}

// The program's sweep: the fast loop as this machine runs it best.
void BM_sweep_defaults(benchmark::State& state)
{
    sweep_at(state, 28.0f, 30.0f,
             fast_events_here() == FastEvents::batched ? Loop::batched : Loop::single);
}
BENCHMARK(BM_sweep_defaults)->Unit(benchmark::kMillisecond);

// The same sweep by the plain definition: the baseline of the fast one.
void BM_sweep_defaults_plain(benchmark::State& state)
{
    sweep_at(state, 28.0f, 30.0f, Loop::plain);
}
BENCHMARK(BM_sweep_defaults_plain)->Unit(benchmark::kMillisecond);

// The same sweep with the events one at a time, as a machine without AVX2
// runs it.
void BM_sweep_defaults_single(benchmark::State& state)
{
    sweep_at(state, 28.0f, 30.0f, Loop::single);
}
BENCHMARK(BM_sweep_defaults_single)->Unit(benchmark::kMillisecond);

// The settings of the benchmark report (range 0: current, range 1:
// strength): currents from silence (only noise kicks) to the strong input
// where most neurons have an event in every step, and strengths from none to
// three times the default.
void report_settings(benchmark::internal::Benchmark* b)
{
    const int settings[][2] = {{10, 30}, {28, 30}, {60, 30}, {100, 30},
                               {1000, 30}, {28, 0}, {28, 90}};
    for (const auto& s : settings)
        b->Args({s[0], s[1]});
    b->Unit(benchmark::kMillisecond);
}

void BM_sweep_plain(benchmark::State& state)
{
    sweep_at(state, (float)state.range(0), (float)state.range(1), Loop::plain);
}
BENCHMARK(BM_sweep_plain)->Apply(report_settings);

void BM_sweep_single(benchmark::State& state)
{
    sweep_at(state, (float)state.range(0), (float)state.range(1), Loop::single);
}
BENCHMARK(BM_sweep_single)->Apply(report_settings);

void BM_sweep_quiet_batched(benchmark::State& state)
{
    sweep_at(state, (float)state.range(0), (float)state.range(1), Loop::quiet_batched);
}
BENCHMARK(BM_sweep_quiet_batched)->Apply(report_settings);

void BM_sweep_batched(benchmark::State& state)
{
    sweep_at(state, (float)state.range(0), (float)state.range(1), Loop::batched);
}
BENCHMARK(BM_sweep_batched)->Apply(report_settings);

#ifdef ONDREL_BENCH_RASTER
// A whole sweep drawn into a memory bitmap, as the program draws it.
void BM_sweep_defaults_raster(benchmark::State& state)
{
    static BITMAP* bitmap = nullptr;
    if (!bitmap) {
        install_allegro(SYSTEM_NONE, &errno, atexit);
        set_color_depth(32);
        bitmap = create_bitmap(WINDOW_WIDTH, WINDOW_HEIGHT);
    }
    if (!bitmap) {
        state.SkipWithError("no memory bitmap");
        return;
    }
    const float px_per_step = px_per_step_for_width(WINDOW_WIDTH);
    double events = 0;
    for (auto _ : state) {
        // The sweep as the program draws it, the panel aside.
        start_run(run);
        draw_sweep_raster(bitmap, net, random, px_per_step, run.input_current, run.syn_strength);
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

// Events on records as they stood when they were due, `per_pass` of them a
// pass: run(records) makes the events of records[0 .. per_pass - 1]. The
// counter is per event.
template <class RunEvents>
void events_on_samples(benchmark::State& state, int per_pass, RunEvents&& run)
{
    make_samples();
    make_network_exp_table();
    static Neuron work[SAMPLE_COUNT];
    static_assert(SAMPLE_COUNT % BATCH_LANES == 0, "whole batches of samples");
    int k = SAMPLE_COUNT;
    for (auto _ : state) {
        if (k == SAMPLE_COUNT) {
            state.PauseTiming();
            std::memcpy(work, due_records, sizeof work);
            k = 0;
            state.ResumeTiming();
        }
        run(&work[k]);
        k += per_pass;
    }
    state.counters["event"] =
        benchmark::Counter((double)per_pass, benchmark::Counter::kIsIterationInvariantRate |
                                                 benchmark::Counter::kInvert);
}

void BM_neuron_event(benchmark::State& state)
{
    events_on_samples(state, 1,
                      [](Neuron* n) { benchmark::DoNotOptimize(neuron_event(*n, random)); });
}
BENCHMARK(BM_neuron_event);

void BM_fast_neuron_event(benchmark::State& state)
{
    events_on_samples(state, 1, [](Neuron* n) {
        benchmark::DoNotOptimize(fast_neuron_event(*n, random, false));
    });
}
BENCHMARK(BM_fast_neuron_event);

// A batch of events at once, on records in their order (due in the same step
// and in index order, as a quiet step's batches take them).
void BM_fast_event_batch(benchmark::State& state)
{
    if (!cpu_has_avx2()) {
        state.SkipWithError("this machine has no AVX2");
        return;
    }
#if ONDREL_AVX2_BATCHES
    events_on_samples(state, BATCH_LANES, [](Neuron* records) {
        Neuron* lanes[BATCH_LANES];
        for (int j = 0; j < BATCH_LANES; ++j)
            lanes[j] = &records[j];
        fast_event_batch(lanes, BATCH_LANES, random, OmegaCrossings::lane_by_lane);
        benchmark::ClobberMemory();
    });
#endif
}
BENCHMARK(BM_fast_event_batch);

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
