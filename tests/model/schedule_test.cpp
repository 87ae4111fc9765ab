// Tests of next-event scheduling: the chosen time for the worked states of the
// network (first events, the logarithm and omega crossings, the ceiling, the
// target line and the synaptic zero), and candidates that must never win.
#include "model/neuron.h"
#include "numerics/omega.h"
#include "tests/model/fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

namespace {

const float NaN = std::numeric_limits<float>::quiet_NaN();

// The record run reset leaves at drive 28, as its first event finds it.
void first_event_at_drive_28(Neuron& n)
{
    n.drive = 28.0f;
    n.adapt_slope = -0.1f;
    n.syn_slope = 0.0f;
    n.coef_const = 55.6f;
    n.coef_linear = 0.2f;
    n.coef_exp = -55.6f;
}

// A potential without linear term that crossed the threshold in the past: no candidate.
void no_crossing(Neuron& n)
{
    n.coef_const = -50.0f;
    n.coef_linear = 0.0f;
    n.coef_exp = 10.0f;
}

// The omega-form crossing for coefficients 50, 10, -50, with the scheduler's roundings.
float omega_crossing_50_10()
{
    const double d = 0.5;
    const double q = -d * -50.0 / 10.0;
    const float y = (float)(d * (50.0 - 100.0) / 10.0);
    const float x = (float)((double)logf((float)q) + (double)y);
    float w = 0.0f;
    wright_omega_guess(x, w);
    return (float)((100.0 - 50.0) / 10.0 + (double)w / d);
}

struct ScheduleCase {
    const char* name;
    float noise_countdown;
    std::function<void(Neuron&)> setup;
    float expected;
};

// Schedules the case's record: countdown = interval = expected, no other field written.
void expect_schedule(const ScheduleCase& c)
{
    Neuron n = network_neuron();
    n.noise_countdown = c.noise_countdown;
    n.countdown = -0.5f;
    n.interval = 3.0f;
    c.setup(n);
    Neuron before = n;
    schedule_next_event(n);
    EXPECT_EQ(float_bits(n.countdown), float_bits(c.expected))
        << c.name << ": got " << n.countdown << ", expected " << c.expected;
    EXPECT_EQ(float_bits(n.interval), float_bits(n.countdown)) << c.name;
    before.countdown = n.countdown;
    before.interval = n.interval;
    EXPECT_EQ(std::memcmp(&before, &n, sizeof n), 0) << c.name << ": another field was written";
}

TEST(Schedule, WorkedStates)
{
    const float log_crossing = (float)((double)logf((float)(-100.0 / -150.0)) / -0.5);
    ASSERT_NEAR(log_crossing, 0.81093, 0.000005);
    ASSERT_LT(omega_crossing_50_10(), 50.0f);
    ASSERT_GT(omega_crossing_50_10(), 0.0f);

    const ScheduleCase cases[] = {
        // t1 = 222 and the target line at 140 both lie beyond any noise gap.
        {"first event at drive 28", 57.0f, first_event_at_drive_28, 57.0f},
        {"first event at drive 28, longest noise gap", 109.0f, first_event_at_drive_28, 109.0f},
        {"first event at drive 28, target line reached first", 1000.0f, first_event_at_drive_28,
         (float)(-14.0 / (double)-0.1f)},
        {"omega crossing with w = 0 when the adaptation is at rest", 1000.0f,
         [](Neuron& n) {
             first_event_at_drive_28(n);
             n.adapt_slope = 0.0f;
         },
         (float)((100.0 - (double)55.6f) / (double)0.2f)},
        {"logarithm crossing, no linear term", 50.0f,
         [](Neuron& n) {
             n.potential = 50.0f;
             n.coef_const = 200.0f;
             n.coef_exp = -150.0f;
         },
         log_crossing},
        {"omega crossing", 50.0f,
         [](Neuron& n) {
             n.coef_const = 50.0f;
             n.coef_linear = 10.0f;
             n.coef_exp = -50.0f;
         },
         omega_crossing_50_10()},
        {"first event at drive 0: everything 0, infinite r", 37.0f, [](Neuron&) {}, 37.0f},
        {"noise countdown 0 beats a crossing", 0.0f,
         [](Neuron& n) {
             n.potential = 50.0f;
             n.coef_const = 200.0f;
             n.coef_exp = -150.0f;
         },
         0.0f},
        {"rising adaptation reaches the ceiling", 50.0f,
         [](Neuron& n) {
             no_crossing(n);
             n.adaptation = 190.0f;
             n.adapt_slope = 0.1f;
             n.drive = -400.0f;  // target 200: the line is met only after 100 steps
         },
         20.0f},
        {"synaptic current reaches 0", 50.0f,
         [](Neuron& n) {
             no_crossing(n);
             n.syn_current = 30.0f;
             n.syn_slope = -2.0f;
             n.adaptation = -20.0f;  // the target line was crossed 5 steps ago
         },
         15.0f},
    };
    for (const ScheduleCase& c : cases)
        expect_schedule(c);
}

TEST(Schedule, ZeroNegativeAndNanCandidatesNeverWin)
{
    const ScheduleCase cases[] = {
        {"ceiling candidate 0", 40.0f,
         [](Neuron& n) {
             no_crossing(n);
             n.adaptation = 192.0f;
             n.adapt_slope = 0.1f;
             n.drive = -400.0f;
         },
         40.0f},
        {"ceiling candidate negative", 40.0f,
         [](Neuron& n) {
             no_crossing(n);
             n.adaptation = 195.0f;
             n.adapt_slope = 0.1f;
             n.drive = -400.0f;
         },
         40.0f},
        {"target line and synaptic zero both 0", 40.0f,
         [](Neuron& n) {
             no_crossing(n);
             n.syn_slope = -2.0f;
         },
         40.0f},
        {"target line behind", 40.0f,
         [](Neuron& n) {
             no_crossing(n);
             n.adaptation = 10.0f;
             n.adapt_slope = 0.1f;  // moving away from the target -5
         },
         40.0f},
        {"logarithm crossing backwards", 40.0f, no_crossing, 40.0f},
        {"omega crossing backwards", 40.0f,
         [](Neuron& n) {
             n.coef_const = 150.0f;
             n.coef_linear = 1.0f;
             n.coef_exp = -10.0f;
         },
         40.0f},
        {"omega form with q < 0", 40.0f,
         [](Neuron& n) {
             n.coef_const = 50.0f;
             n.coef_linear = 10.0f;
             n.coef_exp = 50.0f;
         },
         40.0f},
        {"logarithm ratio 0/0", 40.0f, [](Neuron& n) { n.coef_const = 100.0f; }, 40.0f},
        {"NaN omega argument", 40.0f,
         [](Neuron& n) {
             n.coef_const = NaN;
             n.coef_linear = 10.0f;
             n.coef_exp = -50.0f;
         },
         40.0f},
        {"NaN adaptation", 40.0f,
         [](Neuron& n) {
             no_crossing(n);
             n.adaptation = NaN;
             n.adapt_slope = 0.1f;
         },
         40.0f},
        {"NaN synaptic current after a ceiling candidate", 40.0f,
         [](Neuron& n) {
             no_crossing(n);
             n.adaptation = 190.0f;
             n.adapt_slope = 0.1f;
             n.syn_current = NaN;
             n.syn_slope = -2.0f;
         },
         20.0f},
    };
    for (const ScheduleCase& c : cases)
        expect_schedule(c);
}

// The scheduling rules written out plainly, as the oracle of the scan below.
float plain_schedule(const Neuron& n)
{
    const double d = n.decay_rate;
    double t1 = 0.0;
    if (std::fabs(n.coef_linear) < SLOPE_TOLERANCE) {
        const double r = ((double)n.threshold - (double)n.coef_const) / (double)n.coef_exp;
        if (r > 0.0)
            t1 = (double)logf((float)r) / -d;
    } else {
        const double q = -d * (double)n.coef_exp / (double)n.coef_linear;
        if (q > 0.0) {
            const float y =
                (float)(d * ((double)n.coef_const - (double)n.threshold) / (double)n.coef_linear);
            const float x = (float)((double)logf((float)q) + (double)y);
            float w = 0.0f;
            if (wright_omega_guess(x, w))
                t1 = ((double)n.threshold - (double)n.coef_const) / (double)n.coef_linear +
                     (double)w / d;
        }
    }
    float best = n.noise_countdown;
    const float t1_rounded = (float)t1;
    if (t1_rounded > 0.0f && t1_rounded < best)
        best = t1_rounded;
    double candidates[3] = {-1.0, -1.0, -1.0};
    if (n.adapt_slope > 0.0f)
        candidates[0] = ((double)n.adapt_ceiling - (double)n.adaptation) / (double)n.adapt_slope;
    const double closing = (double)n.adapt_slope - (double)n.syn_slope * (double)n.adapt_gain;
    if (std::fabs(closing) > (double)SLOPE_TOLERANCE)
        candidates[1] =
            ((double)n.adapt_gain * ((double)n.syn_current + (double)n.drive) - (double)n.adaptation) /
            closing;
    if (std::fabs(n.syn_slope) > SLOPE_TOLERANCE)
        candidates[2] = std::fabs((double)n.syn_current / (double)n.syn_slope);
    for (double t : candidates)
        if (t > 0.0 && t < (double)best)
            best = (float)t;
    return best;
}

// Planned state number i of a scan: the network's rates, or rates that are
// not powers of two (so that no shortcut for 0.5 or 2 can hide), and a noise
// countdown that is not yet due.
Neuron planned_state(int i, Lcg& rng, double highest_potential)
{
    Neuron n = network_neuron();
    n.decay_rate = i % 3 == 2 ? 0.3f : 0.5f;
    n.syn_decay = i % 5 == 4 ? 3.0f : 2.0f;
    n.potential = (float)rng.uniform(-60.0, highest_potential);
    n.adaptation = (float)rng.uniform(-130.0, 192.0);
    n.syn_current = i % 7 == 6 ? 0.0f : (float)rng.uniform(-50.0, 50.0);
    n.drive = (float)(0.5 * std::floor(rng.uniform(-200.0, 200.0)));
    n.noise_countdown = (float)std::floor(rng.uniform(0.0, 110.0));
    plan_trajectory(n);
    return n;
}

TEST(Schedule, MatchesThePlainRulesOnPlannedStates)
{
    Lcg rng{2718};
    int mismatches = 0;
    for (int i = 0; i < 50000; ++i) {
        Neuron n = planned_state(i, rng, 100.0);
        const float want = plain_schedule(n);
        schedule_next_event(n);
        if (float_bits(n.countdown) != float_bits(want) && ++mismatches <= 5)
            ADD_FAILURE() << "state " << i << ": countdown " << n.countdown << ", expected " << want;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Schedule, EventsScheduleByThePlainRules)
{
    // The event schedules from the slopes it has just chosen; it must give
    // the rules' countdown on the state it leaves, for the network's rates
    // and for others.
    // No kick, so that the scan draws nothing.
    Lcg rng{31415};
    Generator random = fresh_generator();
    int mismatches = 0, network_rates = 0;
    for (int i = 0; i < 50000; ++i) {
        Neuron n = planned_state(i, rng, 99.0);
        network_rates += n.decay_rate == 0.5f && n.syn_decay == 2.0f;
        n.interval =
            i % 2 ? (float)std::floor(rng.uniform(0.0, 20.0)) : (float)rng.uniform(0.0, 20.0);
        neuron_event(n, random);
        const float want = plain_schedule(n);
        if ((float_bits(n.countdown) != float_bits(want) ||
             float_bits(n.interval) != float_bits(want)) &&
            ++mismatches <= 5)
            ADD_FAILURE() << "state " << i << ": countdown " << n.countdown << ", expected " << want;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(network_rates, 10000);
}

}  // namespace
