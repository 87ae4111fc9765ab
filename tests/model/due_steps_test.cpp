// Tests of the due-list step loop (model/fast/due_steps.h), with the events
// of its steps one at a time, only its quiet steps' eight at a time, and
// every step's eight at a time, against the plain
// steps (run_plain_sweep_steps): every neuron visited in every step. Both must
// leave every byte of every record the same after each sweep and at the top
// of every step (run_sweep_steps_synced), report the same spikes at the same
// moments and take the same number of draws from the generator, at the
// defaults, after key sequences and far from the defaults, and for schedules
// set by hand at the edges of the due list's range.
#include "model/fast/due_steps.h"
#include "model/neuron.h"
#include "model/run.h"
#include "model/sweep.h"
#include "tests/model/fast_events.h"
#include "tests/model/fixture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

// What a sweep showed through its two callbacks.
struct Observed {
    std::vector<int32_t> steps;                     // on_step's arguments, in order
    std::vector<std::pair<int32_t, int>> spikes;    // on_spike's arguments, in order
    std::vector<uint64_t> step_states;              // record hash at each on_step
    int undelivered = 0;  // spikes reported before a target had its countdown 0
};

// The callbacks that fill an Observed; with hash_steps, the records are
// hashed at the top of every step.
struct Observer {
    Network& net;
    Observed& seen;
    bool hash_steps;
    void step(int32_t s)
    {
        seen.steps.push_back(s);
        if (hash_steps)
            seen.step_states.push_back(records_hash(net));
    }
    void spike(int32_t s, int index)
    {
        seen.spikes.emplace_back(s, index);
        for (int j = 0; j < FAN_OUT; ++j)
            if (float_bits(net[net[index].targets[j]].countdown) != float_bits(0.0f))
                ++seen.undelivered;
    }
};

enum class Loop { plain, sweep, synced };

// Runs the steps of one sweep with the given loop, whose steps compute their
// events as `events` says.
Observed run_with(Loop loop, FastEvents events, Network& net, Generator& random, bool hash_steps)
{
    Observed seen;
    Observer o{net, seen, hash_steps};
    const auto on_step = [&](int32_t s) { o.step(s); };
    const auto on_spike = [&](int32_t s, int i) { o.spike(s, i); };
    if (loop == Loop::plain)
        run_plain_sweep_steps(net, random, on_step, on_spike);
    else if (loop == Loop::sweep)
        run_sweep_steps(net, random, on_step, on_spike, events);
    else
        run_sweep_steps_synced(net, random, on_step, on_spike, events);
    return seen;
}

// Draws that take the generator from `from` to `to`, or -1 beyond limit.
long draws_between(Generator from, const Generator& to, long limit)
{
    for (long k = 0; k <= limit; ++k) {
        if (std::memcmp(&from, &to, sizeof from) == 0)
            return k;
        draw_random(from);
    }
    return -1;
}

// One sweep of a run: both loops from the same records and generator state.
struct SweepPair {
    Observed plain, due;
    long plain_draws, due_draws;
    bool records_equal;
};

// Resets copies of `net` with the settings from a generator seeded with seed
// and runs the sweep with the plain loop and with `loop` (its events as
// `events` says); `edit` may change the reset records before both run.
// Leaves `net` as the plain loop left it.
SweepPair run_pair(Network& net, Loop loop, FastEvents events, float input_current,
                   float syn_strength, unsigned seed, bool hash_steps,
                   const std::function<void(Network&)>& edit = nullptr)
{
    static Network other;
    std::memcpy(&other, &net, sizeof net);
    SweepPair r;
    const Generator start = seeded_generator(seed);

    Generator g = start;
    run_reset(other, g, input_current, syn_strength);
    if (edit)
        edit(other);
    r.due = run_with(loop, events, other, g, hash_steps);
    r.due_draws = draws_between(start, g, 500000);

    g = start;
    run_reset(net, g, input_current, syn_strength);
    if (edit)
        edit(net);
    r.plain = run_with(Loop::plain, events, net, g, hash_steps);
    r.plain_draws = draws_between(start, g, 500000);

    r.records_equal = std::memcmp(&net, &other, sizeof net) == 0;
    return r;
}

// Checks one pair: same records, spikes, steps, states and draws.
void expect_same(const SweepPair& r)
{
    EXPECT_TRUE(r.records_equal) << "the records differ after the sweep";
    EXPECT_EQ(r.due.spikes.size(), r.plain.spikes.size());
    EXPECT_TRUE(r.due.spikes == r.plain.spikes) << "the spike streams differ";
    EXPECT_TRUE(r.due.steps == r.plain.steps);
    ASSERT_EQ(r.plain.steps.size(), (size_t)STEPS_PER_SWEEP);
    for (int s = 0; s < STEPS_PER_SWEEP; ++s)
        ASSERT_EQ(r.plain.steps[(size_t)s], s);
    EXPECT_EQ(r.due.undelivered, 0) << "a spike was reported before its delivery";
    EXPECT_EQ(r.plain.undelivered, 0);
    EXPECT_EQ(r.due.step_states.size(), r.plain.step_states.size());
    for (size_t s = 0; s < r.plain.step_states.size() && s < r.due.step_states.size(); ++s)
        if (r.due.step_states[s] != r.plain.step_states[s]) {
            ADD_FAILURE() << "the records differ at the top of step " << s;
            break;
        }
    EXPECT_GT(r.plain_draws, 0) << "the draws after the sweep were not found";
    EXPECT_EQ(r.due_draws, r.plain_draws) << "the sweeps took different numbers of draws";
}

// A network built as the program builds it at start-up.
void build(Network& net)
{
    Generator g;
    start_run(net, g);
}

Network net;

TEST(DueSteps, TheNetworkHasSelfTargetsAndRepeatedTargets)
{
    // The comparisons below cover a neuron delivering to itself and twice to
    // one target only if the network has both.
    build(net);
    int self = 0, repeated = 0;
    for (int i = 0; i < NEURON_COUNT; ++i)
        for (int j = 0; j < FAN_OUT; ++j) {
            self += net[i].targets[j] == i;
            for (int k = 0; k < j; ++k)
                repeated += net[i].targets[j] == net[i].targets[k];
        }
    EXPECT_GT(self, 0);
    EXPECT_GT(repeated, 0);
}

// The tests of whole sweeps run with each way of the steps' events.
class DueSweeps : public EachFastEvents {};

ONDREL_EACH_FAST_EVENTS(DueSweeps);

TEST_P(DueSweeps, SweepsAsThePlainLoopAfterKeySequences)
{
    // The program's sequence of sweeps: each starts from the records the
    // previous one left, with the generator where it left it (here restarted
    // from a fixed seed per sweep so that the draws can be counted).
    struct Run {
        const char* keys;
        int sweeps;
    };
    const Run runs[] = {{"", 3}, {"uurld", 6}, {"dddddddd", 3}, {"rrrl.u", 4}};
    for (const Run& run : runs) {
        build(net);
        float input_current = 28.0f, syn_strength = 30.0f;
        for (int s = 0; s < run.sweeps; ++s) {
            SCOPED_TRACE(testing::Message() << "keys \"" << run.keys << "\", sweep " << s + 1);
            const SweepPair r = run_pair(net, Loop::sweep, GetParam(), input_current, syn_strength,
                                         (unsigned)(700 + s), false);
            expect_same(r);
            EXPECT_GT(r.plain.spikes.size(), 10000u);
            const char key = s < (int)strlen(run.keys) ? run.keys[s] : '.';
            if (key == 'u') input_current += 0.5f;
            if (key == 'd') input_current -= 0.5f;
            if (key == 'l') syn_strength -= 0.5f;
            if (key == 'r') syn_strength += 0.5f;
        }
    }
}

// Settings from the defaults to far beyond them.
struct Setting {
    float input_current, syn_strength;
};
const Setting FAR_SETTINGS[] = {
    {28.0f, 30.0f},   {0.0f, 0.0f},     {-1000.0f, -1000.0f}, {1000.0f, 30.0f},
    {1e6f, 1e6f},     {-1e6f, 30.0f},   {1e6f, -1e6f},        {-1e6f, -1e6f},
    {-1e6f, 1e6f},    {0.0f, 1e6f},     {1e6f, 0.0f},         {-20.0f, -30.0f},
    {28.0f, -1000.0f}, {100.0f, 1000.0f},
};

TEST_P(DueSweeps, SweepsAsThePlainLoopFarFromTheDefaults)
{
    build(net);
    for (const Setting& s : FAR_SETTINGS) {
        SCOPED_TRACE(testing::Message() << "current " << s.input_current << ", strength "
                                        << s.syn_strength);
        expect_same(
            run_pair(net, Loop::sweep, GetParam(), s.input_current, s.syn_strength, 31, false));
    }
}

TEST_P(DueSweeps, SyncedSweepShowsThePlainRecordsAtTheTopOfEveryStep)
{
    build(net);
    const Setting settings[] = {{28.0f, 30.0f}, {28.0f, 30.0f}, {1e6f, -1e6f},
                                {-1000.0f, -1000.0f}, {0.0f, 0.0f}};
    for (const Setting& s : settings) {
        SCOPED_TRACE(testing::Message() << "current " << s.input_current << ", strength "
                                        << s.syn_strength);
        const SweepPair r =
            run_pair(net, Loop::synced, GetParam(), s.input_current, s.syn_strength, 77, true);
        ASSERT_EQ(r.due.step_states.size(), (size_t)STEPS_PER_SWEEP);
        expect_same(r);
    }
}

TEST_P(DueSweeps, SyncedAndUnsyncedSweepsLeaveTheSameRecords)
{
    static Network a, b;
    build(a);
    std::memcpy(&b, &a, sizeof a);
    Generator ga = seeded_generator(9);
    Generator gb = ga;
    run_reset(a, ga, 28.0f, 30.0f);
    const Observed seen_a = run_with(Loop::sweep, GetParam(), a, ga, false);
    run_reset(b, gb, 28.0f, 30.0f);
    const Observed seen_b = run_with(Loop::synced, GetParam(), b, gb, false);
    EXPECT_EQ(std::memcmp(&ga, &gb, sizeof ga), 0);
    EXPECT_TRUE(seen_a.spikes == seen_b.spikes);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

// A schedule set by hand on a few records after run reset.
struct HandSchedule {
    int index;
    float countdown, noise_countdown;
};

// Sets the hand schedules, keeping interval - countdown at 0 as after an event.
void apply(Network& n, const std::vector<HandSchedule>& schedules)
{
    for (const HandSchedule& h : schedules) {
        n[h.index].countdown = h.countdown;
        n[h.index].interval = h.countdown;
        n[h.index].noise_countdown = h.noise_countdown;
    }
}

TEST(DueSteps, RangeOfTheSchedulesItTakes)
{
    build(net);
    Generator g = seeded_generator(3);
    run_reset(net, g, 28.0f, 30.0f);
    ASSERT_TRUE(due_steps_fit(net));  // run reset: countdown 0, noise 10..109
    const float max = (float)MAX_COUNTDOWN;
    struct Case {
        float countdown, noise_countdown;
        bool fits;
    };
    const Case cases[] = {
        {0.0f, 0.0f, true},
        {-0.0f, 10.0f, true},
        {float_below(0.0f), 10.0f, false},
        {max, max, true},
        {float_above(max), max, false},
        {max, max + 1.0f, false},
        {0.5f, float_below(max), false},  // not a whole number
        {0.5f, -1.0f, false},
        {float_below(1.0f), 1.0f, true},
        {100.0f, 10.0f, true},  // a countdown beyond the noise's: both still exact
        {NAN, 10.0f, false},
        {1.0f, NAN, false},
        {INFINITY, 10.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "countdown " << c.countdown << ", noise "
                                        << c.noise_countdown);
        static Network edited;
        std::memcpy(&edited, &net, sizeof net);
        apply(edited, {{417, c.countdown, c.noise_countdown}});
        EXPECT_EQ(due_steps_fit(edited), c.fits);
    }
}

#if ONDREL_AVX2_BATCHES
// The busy step's look-up of the due neurons, compiled for AVX2 as the step is.
__attribute__((target("avx2"))) unsigned due_eight_here(const Network& n, int first)
{
    return due_at_next_visit_eight(n, first);
}
__attribute__((target("avx2"))) int take_due_here(const Network& n, int from,
                                                  int index[BATCH_LANES], int& looked)
{
    return take_due_at_visit(n, from, index, looked);
}
__attribute__((target("avx2"))) void count_down_run_here(Network& n, int from, int end)
{
    count_down_run(n, from, end);
}
#endif

TEST(DueSteps, BusyStepsLookUpTheVisitsTestRecordByRecord)
{
#if ONDREL_AVX2_BATCHES
    if (!cpu_has_avx2())
        GTEST_SKIP() << "this machine has no AVX2: the busy steps' batches are not used here";
    // Countdowns on both sides of every edge of countdown - 1.0f < 0.0f.
    const float countdowns[] = {
        1.0f, float_below(1.0f), float_above(1.0f), 0.0f, -0.0f, float_above(0.0f),
        float_below(0.0f), 0.5f, float_below(0.5f), 2.0f, 109.0f, -1.0f, float_below(-1.0f),
        0x1p24f, FLT_MAX, -FLT_MAX, INFINITY, -INFINITY, NAN, -NAN,
    };
    const int count = (int)(sizeof countdowns / sizeof countdowns[0]);
    build(net);
    // Each value in every lane, and lanes past the network's end.
    for (const int first : {0, 1, 7, 500, 988, 992, 993, 999}) {
        for (int shift = 0; shift < count; ++shift) {
            unsigned expected = 0;
            for (int k = 0; k < 8 && first + k < NEURON_COUNT; ++k) {
                net[first + k].countdown = countdowns[(k + shift) % count];
                expected |= (unsigned)due_at_next_visit(net[first + k]) << k;
            }
            SCOPED_TRACE(testing::Message() << "first " << first << ", shift " << shift);
            EXPECT_EQ(due_eight_here(net, first), expected);
        }
    }
    // The lanes taken and the last index looked at, against a scan of the
    // records one by one, over densities from none due to all due.
    Generator g = seeded_generator(11);
    for (const int due_in_eight : {0, 1, 4, 7, 8}) {
        for (Neuron& n : net)
            n.countdown = draw_random(g) % 8 < due_in_eight ? 0.5f : 1.0f;
        for (const int from : {0, 3, 500, 983, 990, 999}) {
            int index[BATCH_LANES], looked;
            const int taken = take_due_here(net, from, index, looked);
            int expected = 0, i = from;
            for (; i < NEURON_COUNT && expected < BATCH_LANES; ++i)
                if (due_at_next_visit(net[i])) {
                    SCOPED_TRACE(testing::Message() << "from " << from << ", lane " << expected);
                    ASSERT_LT(expected, taken);
                    EXPECT_EQ(index[expected], i);
                    ++expected;
                }
            SCOPED_TRACE(testing::Message() << "from " << from << ", density " << due_in_eight);
            EXPECT_EQ(taken, expected);
            // Where fewer than eight are due, every neuron to the end has been looked at.
            EXPECT_EQ(looked, expected == BATCH_LANES ? index[BATCH_LANES - 1] + 1 : NEURON_COUNT);
        }
    }
#else
    GTEST_SKIP() << "the batches are not built here";
#endif
}

TEST(DueSteps, BusyStepsCountDownARunAsEachVisitDoes)
{
#if ONDREL_AVX2_BATCHES
    if (!cpu_has_avx2())
        GTEST_SKIP() << "this machine has no AVX2: the busy steps' batches are not used here";
    // Countdowns whose subtraction of 1 rounds, is exact, or keeps a NaN's
    // payload (signalling ones too), in both words, so that a record
    // counted down or left alone shows in its bits.
    const float values[] = {
        0.0f, -0.0f, 1e-30f, float_below(1.0f), 1.0f, 109.0f, 0x1p24f, float_above(0x1p24f),
        -INFINITY, INFINITY, std::numeric_limits<float>::signaling_NaN(), -NAN,
    };
    const int count = (int)(sizeof values / sizeof values[0]);
    build(net);
    for (int i = 0; i < NEURON_COUNT; ++i) {
        net[i].countdown = values[i % count];
        net[i].noise_countdown = values[(i * 5 + 3) % count];
    }
    static Network runs, visits;
    std::memcpy(&visits, &net, sizeof net);
    std::memcpy(&runs, &net, sizeof net);
    // Runs of every length that fits and longer ones, at the network's end too.
    for (const int from : {0, 7, 500, 983, 984, 985, 990, 999}) {
        for (int end = from; end <= NEURON_COUNT && end <= from + RUN_RECORDS + 2; ++end) {
            SCOPED_TRACE(testing::Message() << "from " << from << " to " << end);
            for (int i = from; i < end; ++i)
                count_down(visits[i]);
            count_down_run_here(runs, from, end);
            ASSERT_EQ(std::memcmp(&runs, &visits, sizeof runs), 0);
        }
    }
#else
    GTEST_SKIP() << "the batches are not built here";
#endif
}

TEST_P(DueSweeps, HandSchedulesAtTheEdgesSweepAsThePlainLoop)
{
    // Inside the range (the due list runs) and outside it (every neuron is
    // visited), the records, spikes and draws are the plain loop's.
    const float max = (float)MAX_COUNTDOWN;
    const std::vector<std::vector<HandSchedule>> sets = {
        {{0, max, max}, {999, float_below(max), max}, {500, float_below(1.0f), 60.0f}},
        {{1, 1e-30f, 10.0f}, {2, 1.0f, 1.0f}, {3, 2.0f, 0.0f}, {998, 108.75f, 109.0f}},
        {{200, 100.0f, 10.0f}, {199, 3.25f, 3.0f}},
        {{7, 150.25f, 109.0f}},    // beyond the ring: every neuron visited
        {{8, 5.0f, 200.0f}},       // noise gap beyond any draw
        {{9, 0.5f, 20.5f}},        // a noise countdown with a fraction
    };
    build(net);
    for (size_t k = 0; k < sets.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "schedule set " << k);
        expect_same(run_pair(net, Loop::sweep, GetParam(), 28.0f, 30.0f, 55, false,
                             [&](Network& n) { apply(n, sets[k]); }));
        expect_same(run_pair(net, Loop::synced, GetParam(), 28.0f, 30.0f, 56, true,
                             [&](Network& n) { apply(n, sets[k]); }));
    }
}

}  // namespace
