// Tests of the schedule's shortcuts for the threshold crossing: through
// omega, a crossing is left out (0 returned) only when it could not come
// before the bound the other candidates and the noise countdown give, which
// rests on omega's guess never being below 0; without the linear term, the
// logarithm is not taken where it cannot give a time above 0, which rests on
// logf being +0 or more from 1 up.
#include "model/fast/event.h"
#include "model/neuron.h"
#include "numerics/omega.h"
#include "tests/model/fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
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

TEST(CrossingBound, LogarithmNotBelowZeroFromOneUp)
{
    // The crossing without a linear term takes no logarithm where (float)r
    // is 1 or more, for logf is +0 or above there and the time not above 0.
    EXPECT_EQ(float_bits(logf(1.0f)), float_bits(0.0f));
    EXPECT_LT(logf(float_below(1.0f)), 0.0f);
    EXPECT_EQ(logf(INF), INF);
    // Every float in the first 2^22 above 1, where ln is smallest, then
    // every 997th up to the largest.
    float x = 1.0f;
    for (int k = 0; k < (1 << 22); ++k) {
        x = float_above(x);
        ASSERT_GT(logf(x), 0.0f) << "x = " << x;
    }
    for (uint32_t bits = float_bits(x); bits < float_bits(INF); bits += 997) {
        float y;
        std::memcpy(&y, &bits, sizeof y);
        ASSERT_GT(logf(y), 0.0f) << "x = " << y;
    }
    // So the fast crossing gives none there.
    for (const float r : {1.0f, float_above(1.0f), 2.0f, 1e30f, INF}) {
        Neuron n = network_neuron();
        n.coef_linear = 0.0f;
        n.coef_exp = 1.0f;
        n.coef_const = (float)((double)THRESHOLD - (double)r);
        if ((double)THRESHOLD - (double)n.coef_const != (double)r)
            continue;  // r not exactly representable this way
        EXPECT_FALSE(fast_threshold_crossing(n, NaN) > 0.0f) << "r = " << r;
    }
}

TEST(CrossingBound, LeftOutOnlyWhenItCannotComeFirst)
{
    // Coefficients with q > 0 (coef_exp and coef_linear of opposite signs),
    // so the omega form is taken; each bound around float(ratio) and around
    // the crossing itself, from both sides.
    Lcg lcg{7};
    int left_out = 0, worked_out = 0;
    for (int k = 0; k < 20000; ++k) {
        Neuron n = network_neuron();
        const double sign = lcg.uniform(0.0, 1.0) < 0.5 ? -1.0 : 1.0;
        n.coef_const = (float)lcg.uniform(-300.0, 300.0);
        n.coef_linear = (float)(sign * lcg.uniform(0.001, 10.0));
        n.coef_exp = (float)(-sign * lcg.uniform(0.0, 500.0));
        const float full = fast_threshold_crossing(n, NaN);  // a NaN bound never leaves it out
        const float ratio =
            (float)(((double)THRESHOLD - (double)n.coef_const) / (double)n.coef_linear);
        const float bounds[] = {float_below(ratio), ratio, float_above(ratio), float_below(full),
                                full, float_above(full), 0.0f, INF, NaN};
        for (float later : bounds) {
            const float got = fast_threshold_crossing(n, later);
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

TEST(CrossingBound, ScheduleWithTheBoundIsThePlainSchedule)
{
    // The fast schedule, which bounds the crossing, against the plain one,
    // which always works it out, on planned states where the crossing is
    // near the other candidates and often the first of them.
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
        Neuron plain = n;
        schedule_next_event(plain);
        Neuron fast = n;
        fast_schedule_next_event(fast, adaptation_target(fast));
        const float t1 = fast_threshold_crossing(n, NaN);
        crossing_first += float_bits(plain.countdown) == float_bits(t1) && t1 < n.noise_countdown;
        ASSERT_EQ(float_bits(fast.countdown), float_bits(plain.countdown)) << "case " << k;
        ASSERT_EQ(float_bits(fast.interval), float_bits(plain.interval)) << "case " << k;
    }
    EXPECT_GT(crossing_first, 100);
}

}  // namespace
