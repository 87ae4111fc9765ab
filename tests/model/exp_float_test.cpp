// Tests of exp_to_float: bit for bit float(std::exp(x)) on both sides of the
// fast path's range, around the midpoints between floats (where a result that
// is close but not exact would round the other way), and over the network's
// decay arguments.
#include "numerics/exp_float.h"
#include "tests/model/fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Counts and reports the arguments at which exp_to_float and the library differ.
int mismatches_at(double x, int& reported)
{
    const float want = (float)std::exp(x);
    const float got = exp_to_float(x);
    if (float_bits(got) == float_bits(want))
        return 0;
    if (++reported <= 5)
        ADD_FAILURE() << "x = " << std::hexfloat << x << ": " << got << ", library " << want;
    return 1;
}

TEST(ExpToFloat, RangeEndsFromBothSidesAndSpecialArguments)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double args[] = {
        0.0, -0.0, std::nextafter(0.0, 1.0), std::nextafter(0.0, -1.0), 1e-300, -1e-300,
        EXP_FAST_LOW, std::nextafter(EXP_FAST_LOW, -inf), std::nextafter(EXP_FAST_LOW, 0.0),
        -87.5, -88.72283935546875, -103.0, -104.0, -745.2, -1000.0, 88.0, 89.0, 710.0,
        -inf, inf, std::numeric_limits<double>::quiet_NaN(), -0.5, -1.0, -54.5, -0.25, -3.125,
    };
    int reported = 0, mismatches = 0;
    for (double x : args)
        mismatches += mismatches_at(x, reported);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(float_bits(exp_to_float(0.0)), float_bits(1.0f));
    EXPECT_TRUE(std::isnan(exp_to_float(std::numeric_limits<double>::quiet_NaN())));
}

TEST(ExpToFloat, ArgumentsWhoseResultLiesNearAMidpointBetweenFloats)
{
    // For floats f across the whole range, subnormals included, x0 = log of
    // the midpoint between f and the next float up; stepping x0 by single
    // units in the last place walks e^x across that midpoint in steps of a few
    // double units, so both sides of it, and the arguments where the fast
    // path must defer to the library, are all taken.
    const float largest = std::numeric_limits<float>::max();
    int reported = 0, mismatches = 0, checked = 0;
    for (float f = std::numeric_limits<float>::denorm_min(); f < largest;
         f = std::fmax(f * 1.0002f, std::nextafter(f, largest))) {
        const double midpoint = ((double)f + (double)std::nextafter(f, largest)) / 2.0;
        const double x0 = std::log(midpoint);
        double below = x0, above = x0;
        for (int k = 0; k < 4; ++k) {
            mismatches += mismatches_at(below, reported) + mismatches_at(above, reported);
            below = std::nextafter(below, -1000.0);
            above = std::nextafter(above, 1000.0);
            checked += 2;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(checked, 1000000);
}

TEST(ExpToFloat, DecayArgumentsOfFractionalIntervals)
{
    // -rate * t for float intervals from 0 to 110 steps and the rates the
    // tests of the event use.
    const float rates[] = {0.5f, 0.3f, 0.25f, 0.1f};
    int reported = 0, mismatches = 0;
    for (float rate : rates)
        for (float t = 0.0f; t < 110.0f; t += 0.0007f)
            mismatches += mismatches_at(-(double)rate * (double)t, reported);
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
