// Tests of the visit and the neuron event: when a countdown fires, the spike
// test at the threshold margin, the adaptation ceiling, the noise kick and its
// one draw, the clamp, the dead bands, the roundings of the advance and the
// coefficients, and the first event of a sweep.
#include "model/neuron.h"
#include "model/run.h"
#include "tests/model/fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// The draws of the events that kick; the tests that count them have their own.
Generator random = fresh_generator();

// Each visit lowers both countdowns by 1 and the event runs once the countdown is negative. From
// 3.2 the visits leave 2.2, 1.2, 0.2 and then about -0.8, so the fourth one fires; from 0.3 the
// first already does.
TEST(Visit, FiresOnlyWhenTheCountdownGoesBelowZero)
{
    struct Case {
        float countdown;
        int visits_to_event;
    };
    // A countdown that reaches exactly 0 waits one more visit.
    const Case cases[] = {{0.0f, 1}, {0.3f, 1}, {1.0f, 2}, {3.2f, 4}};
    for (const Case& c : cases) {
        Neuron n = network_neuron();
        n.countdown = c.countdown;
        // The interval is what an event advances the record over, so it is set with the countdown,
        // as a plan leaves the two.
        n.interval = c.countdown;
        for (int v = 1; v <= c.visits_to_event; ++v) {
            EXPECT_FALSE(visit_neuron(n, random));
            // The noise countdown falls on the firing visit too. From 50 it stays well above 0
            // here, so no kick interferes.
            EXPECT_EQ(n.noise_countdown, 50.0f - (float)v) << "countdown " << c.countdown;
            EXPECT_EQ(n.event_count, v == c.visits_to_event ? 1 : 0)
                << "countdown " << c.countdown << ", visit " << v;
            // The event writes a new countdown, so the old one can be compared only on the visits
            // before it. The float subtractions are exact for these values, which allows
            // EXPECT_EQ.
            if (v < c.visits_to_event) {
                EXPECT_EQ(n.countdown, c.countdown - (float)v);
            }
        }
    }
}

// The threshold is 100 and the margin 0.5, so the limit is 99.5, and a potential equal to it does
// not spike. The comparison has to use the double value, before it is rounded for storing.
TEST(Event, SpikeOnlyAboveThresholdMinusHalf)
{
    struct Case {
        const char* name;
        float coef_const;
        float coef_exp;
        bool spikes;
    };
    // Over an interval of 0 the new potential is coef_exp + coef_const,
    // computed in double.
    const Case cases[] = {
        {"exactly 99.5 from two terms", 100.0f, -0.5f, false},
        {"exactly 99.5", 99.5f, 0.0f, false},
        {"99.5 + 3e-8, which is 99.5 once rounded to float", 100.0f, float_above(-0.5f), true},
        {"the float above 99.5", float_above(99.5f), 0.0f, true},
    };
    // Precondition of the third case: the sum is above 99.5 in double but equals 99.5 as a float.
    // Without this, the case could not tell a test of the unrounded potential from a test of the
    // stored one.
    ASSERT_EQ((float)(100.0 + (double)float_above(-0.5f)), 99.5f);
    for (const Case& c : cases) {
        // An inhibitory record has an adaptation jump of 6, so a spike takes the adaptation from 3
        // to 9 and the potential to the reset value of -40.
        Neuron n = network_neuron(true);
        n.adaptation = 3.0f;
        n.coef_const = c.coef_const;
        n.coef_exp = c.coef_exp;
        const bool spiked = neuron_event(n, random);
        EXPECT_EQ(spiked, c.spikes) << c.name;
        EXPECT_EQ(n.event_count, 1) << c.name;
        EXPECT_EQ(n.spike_count, c.spikes ? 1 : 0) << c.name;
        if (c.spikes) {
            EXPECT_EQ(n.potential, -40.0f) << c.name;
            EXPECT_EQ(n.adaptation, 9.0f) << c.name;
        } else {
            // Without a spike the potential keeps the advanced value, rounded to float once, after
            // the double sum.
            EXPECT_EQ(n.potential, (float)((double)c.coef_const + (double)c.coef_exp)) << c.name;
            EXPECT_EQ(n.adaptation, 3.0f) << c.name;
        }
    }
}

// An adaptation above the ceiling restarts at -122. The check applies both after the plain advance
// and after the jump of a spike, and it compares the double value, not the float that is stored.
TEST(Event, AdaptationRestartsAboveCeilingMinusMargin)
{
    // The ceiling is 192 - 0.01 in double: 191.99000000000001. A float
    // margin 0.01f would put it at 191.99000000022352.
    const double ceiling = 192.0 - 0.01;
    // Floats near 192 are about 1.5e-5 apart, so no float equals the ceiling. These two neighbours
    // enclose it, which the assertions below confirm.
    const float below = 191.98999f;  // the float just below the ceiling
    const float above = float_above(below);
    ASSERT_LT((double)below, ceiling);
    ASSERT_GT((double)above, ceiling);
    // After a spike the unrounded adaptation + jump is tested. Small
    // adaptations put that sum on either side of the ceiling, while it rounds
    // to the float above it either way.
    const float just_over = (float)(ceiling - (double)below + 1e-10);
    const float just_under = (float)(ceiling - (double)below - 1e-10);
    // The offset of 1e-10 is less than the 2.2e-10 between the two possible ceilings. The sum with
    // just_over therefore lies between them: it restarts with the double margin and would not with
    // a float one.
    ASSERT_GT((double)below + (double)just_over, ceiling);
    ASSERT_LT((double)below + (double)just_over, 192.0 - (double)0.01f);
    ASSERT_LT((double)below + (double)just_under, ceiling);
    // This sum is below the ceiling but is stored as the float above it. The last case expects
    // that stored value, so a check made after rounding would restart wrongly and fail.
    ASSERT_EQ((float)((double)below + (double)just_under), above);

    struct Case {
        const char* name;
        float adaptation;
        float adapt_slope;
        float interval;
        float adapt_jump;
        bool spike;
        float expected;
    };
    // Worked sums: 191 + 0.1 * 10 = 192 and 185 + 10 = 195 are over 191.99 and restart, while 185
    // + 6 = 191 stays. The last two rows swap the roles, with a tiny adaptation and the large
    // value as the jump.
    const Case cases[] = {
        {"ramped over the ceiling", 191.0f, 0.1f, 10.0f, 10.0f, false, -122.0f},
        {"just above the ceiling", above, 0.0f, 0.0f, 10.0f, false, -122.0f},
        {"just below the ceiling", below, 0.0f, 0.0f, 10.0f, false, below},
        {"spike jump over the ceiling", 185.0f, 0.0f, 0.0f, 10.0f, true, -122.0f},
        {"spike jump short of the ceiling", 185.0f, 0.0f, 0.0f, 6.0f, true, 191.0f},
        {"unrounded sum just over the ceiling", just_over, 0.0f, 0.0f, below, true, -122.0f},
        {"unrounded sum just under the ceiling", just_under, 0.0f, 0.0f, below, true, above},
    };
    for (const Case& c : cases) {
        Neuron n = network_neuron();
        n.adaptation = c.adaptation;
        n.adapt_slope = c.adapt_slope;
        n.interval = c.interval;
        n.adapt_jump = c.adapt_jump;
        // With an interval of 0 and coef_exp 0 the potential becomes coef_const, so 100 spikes and
        // 0 does not.
        n.coef_const = c.spike ? 100.0f : 0.0f;
        EXPECT_EQ(neuron_event(n, random), c.spike) << c.name;
        EXPECT_EQ(float_bits(n.adaptation), float_bits(c.expected))
            << c.name << ": got " << n.adaptation << ", expected " << c.expected;
    }
}

// A noise countdown of exactly 0 does not kick. A kick adds 20 to the synaptic current and
// replaces the countdown with 10 plus a draw modulo 100, so with 10 to 109, however far below 0
// the old one was.
TEST(Event, NoiseKickBelowZeroTakesExactlyOneDraw)
{
    struct Case {
        float noise_countdown;
        bool kick;
    };
    const Case cases[] = {{0.0f, false}, {5.0f, false}, {-1.0f, true}, {-1e6f, true}};
    for (const Case& c : cases) {
        Generator g = seeded_generator(4242);
        // A copy of the generator gives the next two draws in advance and leaves g where it was.
        Generator expected = g;
        const int first = draw_random(expected);
        const int second = draw_random(expected);
        Neuron n = network_neuron();
        n.syn_current = 4.0f;
        n.noise_countdown = c.noise_countdown;
        neuron_event(n, g);
        if (c.kick) {
            EXPECT_EQ(n.syn_current, 24.0f) << c.noise_countdown;
            EXPECT_EQ(n.noise_countdown, (float)(10 + first % 100)) << c.noise_countdown;
            // If the event had drawn twice, or not at all, g would not give the second value here.
            EXPECT_EQ(draw_random(g), second) << "one draw per kick";
        } else {
            EXPECT_EQ(n.syn_current, 4.0f) << c.noise_countdown;
            EXPECT_EQ(n.noise_countdown, c.noise_countdown);
            EXPECT_EQ(draw_random(g), first) << "no draw without a kick";
        }
    }
}

// The spike test uses the potential of the old plan. The kick's 20 comes into the coefficients
// planned afterwards, together with the reset potential and the raised adaptation.
TEST(Event, KickWithASpikeEntersOnlyTheNewPlan)
{
    Neuron n = network_neuron();
    n.coef_const = 100.0f;
    n.noise_countdown = -1.0f;
    EXPECT_TRUE(neuron_event(n, random));
    EXPECT_EQ(n.potential, -40.0f);
    EXPECT_EQ(n.syn_current, 20.0f);
    EXPECT_EQ(n.adaptation, 10.0f);
    // Target -10, adaptation 10: adaptation falls; syn_current 20 decays.
    EXPECT_EQ(n.adapt_slope, -0.1f);
    EXPECT_EQ(n.syn_slope, -2.0f);
    // The numbers are (10 * 0.5 + 1.9) / 0.25 = 27.6 for the constant and -1.9 / 0.5 = -3.8 for
    // the linear part. The slope -0.1f is widened from float because the record stores it as one.
    EXPECT_EQ(n.coef_const, (float)(((20.0 + (0.0 - 10.0)) * 0.5 + ((double)-0.1f + 2.0)) / 0.25));
    EXPECT_EQ(n.coef_linear, (float)((-2.0 - (double)-0.1f) / 0.5));
}

TEST(Event, SynapticCurrentIsClampedToFifty)
{
    struct Case {
        float syn_current;
        float noise_countdown;
        float expected;
        float expected_slope;
    };
    // The rows with a kick fix the order. 40 + 20 = 60 is cut to 50, and -65 + 20 = -45 needs no
    // cut; clamping first would give 60 and -30.
    const Case cases[] = {
        {50.0f, 50.0f, 50.0f, -2.0f},
        {-50.0f, 50.0f, -50.0f, 2.0f},
        {float_above(50.0f), 50.0f, 50.0f, -2.0f},
        {float_below(-50.0f), 50.0f, -50.0f, 2.0f},
        {55.0f, 50.0f, 50.0f, -2.0f},
        {-742.5f, 50.0f, -50.0f, 2.0f},
        {49.5f, 50.0f, 49.5f, -2.0f},
        {40.0f, -1.0f, 50.0f, -2.0f},  // the kick comes before the clamp
        {-65.0f, -1.0f, -45.0f, 2.0f},
        {INFINITY, 50.0f, 50.0f, -2.0f},
        {-INFINITY, 50.0f, -50.0f, 2.0f},
    };
    for (const Case& c : cases) {
        Neuron n = network_neuron();
        n.syn_current = c.syn_current;
        n.noise_countdown = c.noise_countdown;
        neuron_event(n, random);
        EXPECT_EQ(n.syn_current, c.expected) << c.syn_current;
        // The slope takes the current toward 0 at the decay rate of 2, so its sign is opposite to
        // the current's.
        EXPECT_EQ(n.syn_slope, c.expected_slope) << c.syn_current;
        // The plan is made from the clamped value.
        Neuron planned = n;
        // Planning again from the stored record must change no byte. Had the event planned from an
        // unclamped 55, its coef_const would be about 117.6 rather than 107.6 and the comparison
        // would fail.
        plan_trajectory(planned);
        EXPECT_EQ(std::memcmp(&planned, &n, sizeof n), 0) << c.syn_current;
    }
    // A NaN is no number beyond either limit: it stays a NaN.
    Neuron n = network_neuron();
    n.syn_current = std::numeric_limits<float>::quiet_NaN();
    n.noise_countdown = 50.0f;
    neuron_event(n, random);
    EXPECT_TRUE(std::isnan(n.syn_current));
}

// The edge values themselves lie outside the dead bands: at 1.01f from the target the adaptation
// moves by 0.1 per step, one float nearer it stands still. The same holds for the synaptic current
// at 0.01f. In the last row the target is -22.5, so the adaptation falls from 0.
TEST(PlanTrajectory, DeadBandEdgesAreStrict)
{
    struct Case {
        float adaptation;
        float syn_current;
        float adapt_slope;
        float syn_slope;
    };
    // With drive 0 and adaptation 0 the adaptation's target is
    // -0.5 * syn_current, within the dead band for these currents.
    const Case cases[] = {
        {1.01f, 0.0f, -0.1f, 0.0f},
        {-1.01f, 0.0f, 0.1f, 0.0f},
        {float_below(1.01f), 0.0f, 0.0f, 0.0f},
        {float_above(-1.01f), 0.0f, 0.0f, 0.0f},
        {0.0f, 0.0f, 0.0f, 0.0f},
        {0.0f, 0.01f, 0.0f, -2.0f},
        {0.0f, -0.01f, 0.0f, 2.0f},
        {0.0f, float_below(0.01f), 0.0f, 0.0f},
        {0.0f, float_above(-0.01f), 0.0f, 0.0f},
        {0.0f, 45.0f, -0.1f, -2.0f},
    };
    for (const Case& c : cases) {
        Neuron n = network_neuron();
        n.adaptation = c.adaptation;
        n.syn_current = c.syn_current;
        plan_trajectory(n);
        EXPECT_EQ(n.adapt_slope, c.adapt_slope) << c.adaptation << ", " << c.syn_current;
        EXPECT_EQ(n.syn_slope, c.syn_slope) << c.adaptation << ", " << c.syn_current;
    }
}

// Coefficients of a record as one way of writing the formulas computes them.
struct Coefficients {
    // The potential at time t after an event is coef_const + coef_linear * t + coef_exp *
    // exp(-decay_rate * t).
    float coef_const, coef_linear, coef_exp;
};

// The coefficient formulas in double; coef_exp from the rounded constant unless from_unrounded.
Coefficients coefficients(const Neuron& n, bool from_unrounded)
{
    const double d = n.decay_rate;
    // This solves dv/dt = -d * v + syn_current + drive - adaptation, with the current and the
    // adaptation changing linearly. The grouping matters: floating-point addition is not
    // associative, so other parentheses can change the last bit.
    const double c = (((double)n.syn_current + ((double)n.drive - (double)n.adaptation)) * d +
                      ((double)n.adapt_slope - (double)n.syn_slope)) /
                     (d * d);
    // coef_exp is the potential minus the constant. Whether that constant is rounded to float
    // first can change the result's last bits.
    const double base = from_unrounded ? c : (double)(float)c;
    return {(float)c, (float)(((double)n.syn_slope - (double)n.adapt_slope) / d),
            (float)((double)n.potential - base)};
}

// Compares plan_trajectory with the formulas on 20000 generated records. The fixed seed makes a
// failure repeatable.
TEST(PlanTrajectory, CoefficientsPinnedToTheBit)
{
    Lcg rng{12345};
    int mismatches = 0, rounded_constant_differs = 0;
    for (int i = 0; i < 20000; ++i) {
        Neuron n = network_neuron();
        // The periods 2 and 3 have no common factor, so both decay rates meet both synaptic
        // decays.
        n.decay_rate = i % 2 ? 0.5f : 0.3f;
        n.syn_decay = i % 3 ? 2.0f : 3.0f;
        n.potential = (float)rng.uniform(-60.0, 100.0);
        n.adaptation = (float)rng.uniform(-130.0, 192.0);
        n.syn_current = (float)rng.uniform(-50.0, 50.0);
        // The drive takes multiples of 0.5 from -50 to 49.5.
        n.drive = (float)(0.5 * std::floor(rng.uniform(-100.0, 100.0)));
        plan_trajectory(n);
        const Coefficients want = coefficients(n, true);
        if ((n.coef_const != want.coef_const || n.coef_linear != want.coef_linear ||
             n.coef_exp != want.coef_exp) &&
            ++mismatches <= 5)
            ADD_FAILURE() << "potential " << n.potential << " adaptation " << n.adaptation
                          << " syn_current " << n.syn_current << " drive " << n.drive;
        // Counts the records on which the other source of coef_exp would show. If there were none,
        // the scan would pass with either source and prove nothing about it.
        rounded_constant_differs += coefficients(n, false).coef_exp != want.coef_exp;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(rounded_constant_differs, 0) << "the scan cannot tell coef_exp's source apart";
    // And the closed form starts where the potential is.
    Neuron n = network_neuron();
    n.potential = -40.0f;
    n.adaptation = 16.0f;
    n.syn_current = -12.5f;
    n.drive = 28.0f;
    plan_trajectory(n);
    // At t = 0 the linear part is 0 and the exponential is 1, so the constant and coef_exp must
    // add up to the potential.
    EXPECT_EQ(n.coef_const + n.coef_exp, -40.0f);
}

TEST(Event, AdvanceRoundsLinearPartAndExponentialToFloat)
{
    // The potential an event stores, as one way of writing the advance gives it.
    auto advance = [](const Neuron& n, bool round_lin, bool round_e) {
        // The product and sum are done in double; the two flags choose whether the linear part and
        // the exponential pass through float before they are combined.
        const double t = n.interval;
        const double lin = (double)n.coef_linear * t + (double)n.coef_const;
        const double e = std::exp(-(double)n.decay_rate * t);
        return (double)(round_e ? (double)(float)e : e) * (double)n.coef_exp +
               (round_lin ? (double)(float)lin : lin);
    };
    // Whole and fractional intervals, and decay rates other than the
    // network's between them, so that no shortcut for 0.5 or for whole steps
    // can hide.
    const float rates[] = {0.5f, 0.3f, 0.5f, 0.25f};
    Lcg rng{777};
    int checked = 0, mismatches = 0, lin_differs = 0, e_differs = 0;
    for (int i = 0; i < 20000; ++i) {
        Neuron n = network_neuron();
        n.decay_rate = rates[i % 4];
        // The coefficients are set directly rather than planned, so the scan covers combinations
        // that do not depend on plan_trajectory.
        n.coef_const = (float)rng.uniform(-100.0, 90.0);
        n.coef_linear = (float)rng.uniform(-5.0, 5.0);
        n.coef_exp = (float)rng.uniform(-150.0, 150.0);
        n.adaptation = (float)rng.uniform(-100.0, 100.0);
        n.adapt_slope = 0.1f;
        n.syn_current = (float)rng.uniform(-40.0, 40.0);
        n.syn_slope = -2.0f;
        n.interval = (float)rng.uniform(0.0, 20.0);
        // Four records in each eight get whole intervals from 0 to 139. The rates repeat every
        // four records, so each rate is used with both kinds of interval.
        if (i % 8 >= 4)
            n.interval = (float)std::floor(rng.uniform(0.0, 140.0));
        const double v = advance(n, true, true);
        // Above 99.5 the event would spike and store the reset potential, which leaves no advanced
        // value to compare.
        if (v > 99.5)
            continue;
        ++checked;
        // The event overwrites the interval, the slopes and the coefficients with the new plan, so
        // the checks below need the old record.
        const Neuron before = n;
        neuron_event(n, random);
        if (float_bits(n.potential) != float_bits((float)v) && ++mismatches <= 5)
            ADD_FAILURE() << "interval " << before.interval << ": potential " << n.potential
                          << ", expected " << (float)v;
        // The adaptation is advanced in double and rounded once. It reaches at most about 100 +
        // 0.1 * 139 = 113.9, so the ceiling plays no part.
        EXPECT_EQ(n.adaptation,
                  (float)((double)before.adaptation + (double)before.adapt_slope * before.interval));
        lin_differs += (float)advance(before, false, true) != (float)v;
        e_differs += (float)advance(before, true, false) != (float)v;
    }
    // Many records are skipped as spikes; this makes sure that enough remain for the scan to mean
    // something.
    EXPECT_GT(checked, 10000);
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(lin_differs, 0) << "the scan cannot tell a rounded lin from an unrounded one";
    EXPECT_GT(e_differs, 0) << "the scan cannot tell a rounded e from an unrounded one";
}

// The first visit after a reset fires an event from the resting state. As that state does not
// change, the new plan must match the one made by the reset, bit for bit, even at extreme
// currents.
TEST(Event, FirstEventOfASweepKeepsTheResetPlan)
{
    static Network net, reset;
    struct Setting {
        float input_current, syn_strength;
    };
    const Setting settings[] = {{28.0f, 30.0f}, {0.0f, 30.0f},   {2.0f, 0.0f},
                                {-2.5f, -30.0f}, {1e6f, 1e6f},  {-1e6f, 5.0f}};
    Generator g;
    // The network and the generator get their starting state here, before the first reset uses
    // them.
    start_run(net, g);
    for (const Setting& s : settings) {
        run_reset(net, g, s.input_current, s.syn_strength);
        std::memcpy(&reset, &net, sizeof net);
        for (int i = 0; i < NEURON_COUNT; ++i) {
            Neuron& n = net[i];
            const Neuron& r = reset[i];
            ASSERT_FALSE(visit_neuron(n, random)) << "neuron " << i << " at current " << s.input_current;
            EXPECT_EQ(n.event_count, 1);
            EXPECT_EQ(n.potential, 0.0f);
            EXPECT_EQ(n.adaptation, 0.0f);
            EXPECT_EQ(n.syn_current, 0.0f);
            // The noise countdown has only dropped by the visit's 1: a kick would have replaced it
            // and made the synaptic current nonzero.
            EXPECT_EQ(n.noise_countdown, r.noise_countdown - 1.0f);
            EXPECT_EQ(float_bits(n.adapt_slope), float_bits(r.adapt_slope)) << i;
            EXPECT_EQ(float_bits(n.syn_slope), float_bits(r.syn_slope)) << i;
            EXPECT_EQ(float_bits(n.coef_const), float_bits(r.coef_const)) << i;
            EXPECT_EQ(float_bits(n.coef_linear), float_bits(r.coef_linear)) << i;
            EXPECT_EQ(float_bits(n.coef_exp), float_bits(r.coef_exp)) << i;
            // The interval keeps the planned length while the visits count the countdown down, so
            // the next event knows how far to advance.
            EXPECT_EQ(n.interval, n.countdown);
            EXPECT_GE(n.countdown, 0.0f);
            // Both countdowns fall by 1 per visit, so with this limit an event is due no later
            // than the visit on which the noise countdown goes below 0.
            EXPECT_LE(n.countdown, n.noise_countdown);
        }
    }
}

}  // namespace
