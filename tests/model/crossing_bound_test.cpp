// Tests of the schedule's shortcut for the threshold crossing through omega:
// a crossing is left out (0 returned) only when it could not come before the
// bound the other candidates and the noise countdown give, which rests on
// omega's guess never being below 0.
#include "model/event_core.h"
#include "model/neuron.h"
#include "numerics/omega.h"
#include "tests/model/fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();

TEST(CrossingBound, OmegaGuessIsNeverBelowZero)
{
    // Each branch at and beside its boundaries, far out, and a scan between;
    // a NaN is the only other result (checked once over every float).
    const float xs[] = {-INF, -1e30f, float_below(-3.0f), -3.0f, float_above(-3.0f), -2.0f,
                        0.0f, -0.0f, 1.0f, float_below(4.0f), 4.0f, float_above(4.0f),
                        100.0f, 1e30f, std::numeric_limits<float>::max()};
    for (float x : xs) {
        float w = -1.0f;
        ASSERT_TRUE(wright_omega_guess(x, w));
        EXPECT_FALSE(std::signbit(w)) << "x = " << x << ", w = " << w;
    }
    Lcg lcg{42};
    for (int k = 0; k < 200000; ++k) {
        const float x = (float)lcg.uniform(-10.0, 30.0);
        float w = -1.0f;
        wright_omega_guess(x, w);
        ASSERT_TRUE(!std::signbit(w) && w >= 0.0f) << "x = " << x;
    }
    float w = 0.0f;
    wright_omega_guess(INF, w);
    EXPECT_TRUE(std::isnan(w));  // inf - inf: no candidate either way
}

TEST(CrossingBound, LeftOutOnlyWhenItCannotComeFirst)
{
    // Coefficients with q > 0 (coef_exp and coef_linear of opposite signs),
    // so the omega form is taken; each bound around float(ratio) and around
    // the crossing itself, from both sides.
    const Params& p = NETWORK_PARAMS;
    Lcg lcg{7};
    int left_out = 0, worked_out = 0;
    for (int k = 0; k < 20000; ++k) {
        Neuron n = network_neuron();
        const double sign = lcg.uniform(0.0, 1.0) < 0.5 ? -1.0 : 1.0;
        n.coef_const = (float)lcg.uniform(-300.0, 300.0);
        n.coef_linear = (float)(sign * lcg.uniform(0.001, 10.0));
        n.coef_exp = (float)(-sign * lcg.uniform(0.0, 500.0));
        const float full = threshold_crossing(n, p, NaN);  // a NaN bound never leaves it out
        const float ratio =
            (float)(((double)p.threshold - (double)n.coef_const) / (double)n.coef_linear);
        const float bounds[] = {float_below(ratio), ratio, float_above(ratio), float_below(full),
                                full, float_above(full), 0.0f, INF, NaN};
        for (float later : bounds) {
            const float got = threshold_crossing(n, p, later);
            if (float_bits(got) == float_bits(full)) {
                ++worked_out;
                continue;
            }
            ++left_out;
            ASSERT_EQ(got, 0.0f);
            // Left out: the crossing is no candidate, or not below the bound.
            ASSERT_FALSE(full > 0.0f && full < later)
                << "crossing " << full << " left out under bound " << later;
        }
    }
    EXPECT_GT(left_out, 1000);
    EXPECT_GT(worked_out, 1000);
}

TEST(CrossingBound, ScheduleIsTheMinimumOfEveryCandidate)
{
    // The whole schedule against the minimum taken with the crossing always
    // worked out, on states where the crossing is near the other candidates.
    Lcg lcg{11};
    int crossing_first = 0;
    for (int k = 0; k < 20000; ++k) {
        Neuron n = network_neuron();
        n.adaptation = (float)lcg.uniform(-100.0, 200.0);
        n.syn_current = (float)lcg.uniform(-50.0, 50.0);
        n.drive = (float)lcg.uniform(-10.0, 60.0);
        n.potential = (float)lcg.uniform(-40.0, 99.0);
        n.noise_countdown = (float)(int)lcg.uniform(0.0, 110.0);
        plan_trajectory(n);
        Neuron scheduled = n;
        schedule_next_event(scheduled);

        // The same candidates as the schedule, the crossing with no bound.
        const Params& p = NETWORK_PARAMS;
        const float none = INF;
        const float t1 = threshold_crossing(n, p, NaN);
        const float c1 = t1 > 0.0f ? t1 : none;
        const double t2 = ((double)p.adapt_ceiling - (double)n.adaptation) / (double)n.adapt_slope;
        const float c2 = (n.adapt_slope > 0.0f && t2 > 0.0) ? (float)t2 : none;
        const double target = adaptation_target(n, p.adapt_gain);
        const double closing = (double)n.adapt_slope - (double)n.syn_slope * (double)p.adapt_gain;
        const double t3 = (target - (double)n.adaptation) / closing;
        const float c3 = (std::fabs(closing) > (double)SLOPE_TOLERANCE && t3 > 0.0) ? (float)t3 : none;
        const double t4 = (double)n.syn_current / (double)n.syn_slope;
        const float c4 = (std::fabs(n.syn_slope) > SLOPE_TOLERANCE && std::fabs(t4) > 0.0)
                             ? (float)std::fabs(t4) : none;
        float best = n.noise_countdown;
        for (float c : {c1, c2, c3, c4})
            if (c < best)
                best = c;
        crossing_first += c1 == best && c1 < n.noise_countdown;
        ASSERT_EQ(float_bits(scheduled.countdown), float_bits(best)) << "case " << k;
    }
    EXPECT_GT(crossing_first, 100);
}

}  // namespace
