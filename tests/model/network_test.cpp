// Tests of construction, run reset and spike delivery: parameters by kind, the
// order of the random draws, the reset plan for the settings that matter, the
// weights, and what a delivery does to its targets, alone and inside the step
// loop (forced events in the same step or the next).
#include "model/neuron.h"
#include "model/run.h"
#include "model/sweep.h"
#include "tests/model/fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace {

Network net;
Generator random;

// Builds the network as the program does at start-up.
void build_from_initial_state()
{
    start_run(net, random);
}

TEST(Construction, ClearRecordsTouchesOnlyCountersNoiseAndSynDecay)
{
    std::memset(&net, 0xff, sizeof net);
    clear_records(net);
    for (const Neuron& n : net) {
        Neuron expected;
        std::memset(&expected, 0xff, sizeof expected);
        expected.event_count = 0;
        expected.spike_count = 0;
        expected.syn_decay = 2.0f;
        expected.noise_countdown = 0.0f;
        ASSERT_EQ(std::memcmp(&expected, &n, sizeof n), 0);
    }
}

TEST(Construction, SeedGeneratorSeedsWithItsOwnFirstValue)
{
    Generator g = fresh_generator();
    seed_generator(g);
    srand(1);
    srand((unsigned)rand());
    for (int k = 0; k < 100; ++k)
        ASSERT_EQ(draw_random(g), rand()) << "draw " << k;
}

TEST(Construction, StartRunIsTheProgramsStartUp)
{
    static Network built;
    Generator g;
    std::memset(&built, 0xff, sizeof built);
    start_run(built, g);
    Generator want = fresh_generator();
    seed_random(want, (unsigned)draw_random(want));
    for (int i = 0; i < NEURON_COUNT; ++i)
        for (int j = 0; j < FAN_OUT; ++j)
            ASSERT_EQ(built[i].targets[j], draw_random(want) % 1000) << i;
    EXPECT_EQ(std::memcmp(&g, &want, sizeof g), 0) << "nothing else is drawn";
    EXPECT_EQ(built[0].noise_countdown, 0.0f);
    EXPECT_EQ(built[999].event_count, 0);
}

TEST(Construction, ParametersByKindAndTargetsInDrawOrder)
{
    clear_records(net);
    Generator g = seeded_generator(2024);
    Generator expected = g;
    build_network(net, g);
    for (int i = 0; i < NEURON_COUNT; ++i) {
        const Neuron& n = net[i];
        EXPECT_EQ(n.decay_rate, 0.5f);
        EXPECT_EQ(n.adapt_rate, 0.1f);
        EXPECT_EQ(n.adapt_gain, -0.5f);
        EXPECT_EQ(n.threshold, 100.0f);
        EXPECT_EQ(n.reset_potential, -40.0f);
        EXPECT_EQ(n.adapt_ceiling, 192.0f);
        EXPECT_EQ(n.adapt_restart, -122.0f);
        EXPECT_EQ(n.adapt_jump, i < 200 ? 6.0f : 10.0f) << "neuron " << i;
        EXPECT_EQ(n.syn_decay, 2.0f);
        // Self-targets and repeats stay as drawn.
        for (int j = 0; j < FAN_OUT; ++j)
            ASSERT_EQ(n.targets[j], draw_random(expected) % 1000) << "neuron " << i << " target " << j;
    }
    EXPECT_EQ(draw_random(g), draw_random(expected)) << "construction draws exactly five numbers per neuron";
    EXPECT_EQ(net[199].adapt_jump, 6.0f);
    EXPECT_EQ(net[200].adapt_jump, 10.0f);
}

TEST(RunReset, PlanForTheSettingsThatMatter)
{
    struct Case {
        float input_current;
        float adapt_slope, coef_const, coef_linear, coef_exp;
    };
    const Case cases[] = {
        {28.0f, -0.1f, 55.6f, 0.2f, -55.6f}, {2.0f, 0.0f, 4.0f, 0.0f, -4.0f},
        {-2.0f, 0.0f, -4.0f, 0.0f, 4.0f},    {2.5f, -0.1f, 4.6f, 0.2f, -4.6f},
        {-2.5f, 0.1f, -4.6f, -0.2f, 4.6f},   {0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    };
    build_from_initial_state();
    static Network built;
    std::memcpy(&built, &net, sizeof net);
    for (const Case& c : cases) {
        // Leave garbage in every field the reset must set.
        for (Neuron& n : net) {
            n.potential = n.adaptation = n.syn_current = n.drive = NAN;
            n.adapt_slope = n.syn_slope = n.coef_const = n.coef_linear = n.coef_exp = NAN;
            n.interval = n.countdown = n.noise_countdown = n.weight = NAN;
            n.event_count = n.spike_count = 77;
        }
        run_reset(net, random, c.input_current, 30.0f);
        for (int i = 0; i < NEURON_COUNT; ++i) {
            const Neuron& n = net[i];
            EXPECT_EQ(n.adapt_slope, c.adapt_slope) << c.input_current;
            EXPECT_EQ(n.syn_slope, 0.0f);
            EXPECT_EQ(n.coef_const, c.coef_const) << c.input_current;
            EXPECT_EQ(n.coef_linear, c.coef_linear) << c.input_current;
            EXPECT_EQ(n.coef_exp, c.coef_exp) << c.input_current;
            EXPECT_EQ(n.potential, 0.0f);
            EXPECT_EQ(n.adaptation, 0.0f);
            EXPECT_EQ(n.syn_current, 0.0f);
            EXPECT_EQ(n.drive, c.input_current);
            EXPECT_EQ(n.interval, 0.0f);
            EXPECT_EQ(n.countdown, 0.0f);
            EXPECT_EQ(n.event_count, 0);
            EXPECT_EQ(n.spike_count, 0);
            EXPECT_FALSE(std::isnan(n.weight));
            EXPECT_FALSE(std::isnan(n.noise_countdown));
            // Parameters and wiring are those of construction.
            EXPECT_EQ(std::memcmp(&n, &built[i], offsetof(Neuron, potential)), 0) << i;
            EXPECT_EQ(std::memcmp(n.targets, built[i].targets, sizeof n.targets), 0) << i;
        }
    }
}

TEST(RunReset, NoiseFirstThenWeightTwoDrawsPerNeuron)
{
    const float strengths[] = {30.0f, -30.0f, 0.0f, 0.5f};
    build_from_initial_state();
    for (float s : strengths) {
        Generator g = seeded_generator(31337);
        Generator expected = g;
        run_reset(net, g, 28.0f, s);
        for (int i = 0; i < NEURON_COUNT; ++i) {
            const int noise = draw_random(expected) % 100;
            const int k = draw_random(expected) % 100;
            EXPECT_EQ(net[i].noise_countdown, (float)(10 + noise)) << "neuron " << i;
            const float weight = i < 200 ? (float)(((double)s * -5.0) * k / 100.0)
                                         : (float)((double)k * s / 100.0);
            EXPECT_EQ(float_bits(net[i].weight), float_bits(weight))
                << "neuron " << i << " strength " << s << " k " << k;
            if (s == 0.0f) {
                EXPECT_EQ(net[i].weight, 0.0f);
            }
            if (s < 0.0f && k > 0) {
                EXPECT_EQ(net[i].weight > 0.0f, i < 200) << "neuron " << i;
            }
        }
        EXPECT_EQ(draw_random(g), draw_random(expected)) << "run reset draws exactly two numbers per neuron";
    }
}

TEST(RunReset, DefaultWeightsAreTheHundredMultiplesOfEachKind)
{
    // Over ten sweeps' draws every k from 0 to 99 turns up for both kinds.
    build_from_initial_state();
    std::set<float> inhibitory, excitatory;
    for (int sweep = 0; sweep < 10; ++sweep) {
        run_reset(net, random, 28.0f, 30.0f);
        for (int i = 0; i < NEURON_COUNT; ++i)
            (i < 200 ? inhibitory : excitatory).insert(net[i].weight);
    }
    std::set<float> want_inhibitory, want_excitatory;
    for (int k = 0; k < 100; ++k) {
        want_inhibitory.insert(-1.5f * (float)k);
        want_excitatory.insert((float)(0.3 * k));
    }
    EXPECT_EQ(inhibitory, want_inhibitory);
    EXPECT_EQ(excitatory, want_excitatory);
    EXPECT_EQ(*inhibitory.begin(), -148.5f);
    EXPECT_EQ(*excitatory.rbegin(), 29.7f);
}

// A resting network in which neuron 500 delivers a weight of 15 to the given targets.
void delivery_setup(const std::vector<int>& targets)
{
    for (int i = 0; i < NEURON_COUNT; ++i)
        net[i] = network_neuron(i < 200);
    net[500].weight = 15.0f;
    for (int j = 0; j < FAN_OUT; ++j)
        net[500].targets[j] = targets[(size_t)j];
}

TEST(Delivery, AddsTheWeightAndForcesTheNextEvent)
{
    delivery_setup({700, 300, 100, 900, 901});
    struct Timing {
        int index;
        float countdown, interval;  // before
        float counted_off;          // interval after
    };
    const Timing timings[] = {
        {700, 7.25f, 10.25f, 3.0f},  // three visits since its last event
        {300, 0.0f, 4.0f, 4.0f},     // already forced by an earlier spike
        {100, 6.5f, 6.5f, 0.0f},     // its event was earlier in this step
        {900, 1.0f, 9.0f, 8.0f},
        {901, 0.0f, 0.0f, 0.0f},
    };
    for (const Timing& t : timings) {
        net[t.index].countdown = t.countdown;
        net[t.index].interval = t.interval;
        net[t.index].syn_current = -3.0f;
    }
    static Network before;
    std::memcpy(&before, &net, sizeof net);
    deliver_spike(net, 500);
    for (const Timing& t : timings) {
        before[t.index].syn_current = 12.0f;
        before[t.index].interval = t.counted_off;
        before[t.index].countdown = 0.0f;
    }
    for (int i = 0; i < NEURON_COUNT; ++i)
        ASSERT_EQ(std::memcmp(&before[i], &net[i], sizeof(Neuron)), 0) << "neuron " << i;
}

TEST(Delivery, RepeatedAndSelfTargets)
{
    delivery_setup({700, 500, 700, 300, 700});
    net[700].countdown = 2.0f;
    net[700].interval = 6.0f;
    net[300].syn_current = 1.0f;
    net[500].countdown = net[500].interval = 17.5f;  // just scheduled by its event
    net[500].syn_current = -10.0f;
    deliver_spike(net, 500);
    EXPECT_EQ(net[700].syn_current, 45.0f);  // no clamp before its event
    EXPECT_EQ(net[700].interval, 4.0f);       // the timing of a single delivery
    EXPECT_EQ(net[700].countdown, 0.0f);
    EXPECT_EQ(net[300].syn_current, 16.0f);
    EXPECT_EQ(net[500].syn_current, 5.0f);
    EXPECT_EQ(net[500].interval, 0.0f);
    EXPECT_EQ(net[500].countdown, 0.0f);
    EXPECT_EQ(net[500].weight, 15.0f);
}

TEST(Delivery, WeightIsHeldUntilTheForcedEventWhichClamps)
{
    delivery_setup({700, 901, 902, 903, 904});
    Neuron& t = net[700];
    t.syn_current = 40.0f;
    t.syn_slope = -2.0f;
    t.coef_const = 20.0f;
    t.coef_exp = -5.0f;
    t.potential = 15.0f;
    t.countdown = 3.0f;
    t.interval = 5.0f;
    deliver_spike(net, 500);
    EXPECT_EQ(t.syn_current, 55.0f);
    EXPECT_EQ(t.interval, 2.0f);
    EXPECT_FALSE(visit_neuron(t, random));
    EXPECT_EQ(t.event_count, 1) << "a forced event is counted";
    // The potential comes from the plan made before the weight arrived.
    EXPECT_EQ(t.potential, (float)((double)(float)std::exp(-1.0) * -5.0 + 20.0));
    EXPECT_EQ(t.syn_current, 50.0f);  // 55 - 2 * 2 = 51, clamped
    EXPECT_EQ(t.syn_slope, -2.0f);
}

TEST(Delivery, HigherIndexInTheSameStepLowerIndexInTheNext)
{
    // All neurons idle (countdowns so large that a step does not move them)
    // but four: 500 spikes in step 0 to 700 (twice), 300, 100 and itself; 100
    // has its own event in step 0 before that.
    build_from_initial_state();
    run_reset(net, random, 28.0f, 30.0f);
    for (Neuron& n : net) {
        n.countdown = n.interval = n.noise_countdown = 1e9f;
        for (int j = 0; j < FAN_OUT; ++j)
            n.targets[j] = 999;
    }
    const int active[] = {100, 300, 500, 700};
    for (int i : active) {
        net[i].noise_countdown = 1e9f;
        net[i].countdown = 7.25f;
        net[i].interval = 10.25f;
    }
    net[100].countdown = net[100].interval = 0.5f;
    net[500].countdown = net[500].interval = 0.5f;
    net[500].coef_const = 100.0f;
    net[500].coef_linear = 0.0f;
    net[500].coef_exp = 0.0f;
    net[500].weight = 15.0f;
    const int targets[] = {700, 300, 100, 500, 700};
    std::memcpy(net[500].targets, targets, sizeof targets);
    const Neuron before_700 = net[700];

    struct Snapshot {
        int events[4];
        float interval[4], countdown[4];
    };
    std::vector<Snapshot> tops;  // at the top of steps 1 and 2
    std::vector<std::pair<int, int>> spikes;
    Neuron after_700{};
    run_sweep_steps(
        net, random,
        [&](int step) {
            if (step == 1)
                after_700 = net[700];
            if (step == 1 || step == 2) {
                Snapshot s;
                for (int k = 0; k < 4; ++k) {
                    s.events[k] = net[active[k]].event_count;
                    s.interval[k] = net[active[k]].interval;
                    s.countdown[k] = net[active[k]].countdown;
                }
                tops.push_back(s);
            }
        },
        [&](int step, int index) {
            if (step < 2)
                spikes.push_back({step, index});
        });

    ASSERT_EQ(tops.size(), 2u);
    EXPECT_EQ(spikes, (std::vector<std::pair<int, int>>{{0, 500}}));
    // After step 0: 700 (higher) had its forced event; 300 (lower), 100
    // (already done this step) and 500 itself wait for step 1.
    const int after_step_0[] = {1, 0, 1, 1};
    const int after_step_1[] = {2, 1, 2, 1};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(tops[0].events[k], after_step_0[k]) << "neuron " << active[k];
        EXPECT_EQ(tops[1].events[k], after_step_1[k]) << "neuron " << active[k];
    }
    // The forced events of step 1 advance over the time counted off: 100 and
    // 500 over 0, 300 over the four visits since its last event.
    EXPECT_EQ(tops[0].interval[0], 0.0f);
    EXPECT_EQ(tops[0].interval[1], 4.0f);
    EXPECT_EQ(tops[0].interval[2], 0.0f);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(tops[0].countdown[k], 0.0f) << "neuron " << active[k];
    // 700's event in step 0 advanced over 3 from the plan of run reset, with
    // both weights in its synaptic current.
    const double t = 3.0;
    const float lin = (float)((double)before_700.coef_linear * t + (double)before_700.coef_const);
    const float e = (float)std::exp(-0.5 * t);
    EXPECT_EQ(after_700.potential, (float)((double)e * before_700.coef_exp + lin));
    EXPECT_EQ(after_700.syn_current, 30.0f);
    EXPECT_EQ(after_700.syn_slope, -2.0f);
}

}  // namespace
