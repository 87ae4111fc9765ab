// Tests of the first approximations of Wright omega and Lambert W: their values,
// each branch boundary from both sides, NaN arguments, the refused domain of W,
// and the precision of every branch pinned to the bit against the nearby
// variants (float constants, other orders, missing roundings) it must not be.
#include "numerics/omega.h"
#include "tests/model/fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

const float NaN = std::numeric_limits<float>::quiet_NaN();
// Serves both as the lower limit of W's domain and as the shift inside the power. At x equal to it
// the power is 0, so the result is exactly 1.5 * 0 - 1 = -1.
const float W_BRANCH_POINT = -0.36787945f;  // float nearest -1/e

struct ValueCase {
    float x;
    double expected;
    // Tolerance 0 demands equality with the expected value rounded to float, which suits results
    // that are a single constant, such as 0.65 at x = 0.
    double tolerance;  // half a unit in the last quoted digit
};

// Checks a function on a table of values: exact where the tolerance is 0.
template <size_t N>
void expect_values(bool (*guess)(float, float&), const ValueCase (&cases)[N])
{
    for (const ValueCase& c : cases) {
        // The preset matches no expected value, so a guess that returns true without writing out
        // fails the comparison below.
        float out = -99.0f;
        EXPECT_TRUE(guess(c.x, out)) << c.x;
        // The cast to float matters here: the double 0.65 is not equal to its float rounding, so
        // an uncast comparison would fail on a correct result.
        if (c.tolerance == 0.0)
            EXPECT_EQ(out, (float)c.expected) << c.x;
        else
            EXPECT_NEAR(out, c.expected, c.tolerance) << c.x;
    }
}

TEST(WrightOmega, Values)
{
    // At -3 the quadratic gives -3 * ((-0.84 + 2) * 0.185) + 0.65 = 0.0062, and at 4 the
    // logarithmic form gives 4 - 1.3863 * 0.75 = 2.9603.
    const ValueCase cases[] = {
        {-3.5f, 0.0, 0.0},
        {-3.0f, 0.0062, 0.00005},
        {0.0f, 0.65, 0.0},
        {3.9999998f, 2.9588, 0.00005},
        {4.0f, 2.9603, 0.00005},
        {10.0f, 7.9277, 0.00005},
    };
    expect_values(wright_omega_guess, cases);
}

TEST(WrightOmega, BranchBoundariesFromBothSides)
{
    // Each branch's own formula, as the program evaluates it.
    auto middle = [](float x) {
        // Widening x first carries the products and sums in double, so the only rounding to float
        // is the one at the return.
        const double xd = x;
        return (float)(xd * ((xd * 0.28 + 2.0) * 0.185) + 0.65);
    };
    auto right = [](float x) {
        const double xd = x;
        return (float)(xd - (double)logf(x) * (1.0 - 1.0 / xd));
    };
    struct Case {
        float x;
        float expected;
    };
    // The limits -3 and 4 both belong to the branch above them. Their lower neighbours take the
    // constant 0 and the quadratic respectively.
    const Case cases[] = {
        {float_below(-3.0f), 0.0f},
        {-3.0f, middle(-3.0f)},
        {float_below(4.0f), middle(float_below(4.0f))},
        {4.0f, right(4.0f)},
    };
    for (const Case& c : cases) {
        float out = -99.0f;
        EXPECT_TRUE(wright_omega_guess(c.x, out));
        EXPECT_EQ(float_bits(out), float_bits(c.expected)) << "x = " << c.x << " gave " << out;
    }
    // The branches nearly meet at 4, the one below is the lower.
    EXPECT_LT(middle(float_below(4.0f)), right(4.0f));
    // The quadratic is about 0.0062 at -3, not 0. Without that step the two rows around -3 would
    // expect the same value and could not show which branch owns the limit.
    EXPECT_NE(middle(-3.0f), 0.0f);
}

TEST(WrightOmega, NanArgumentIsWrittenAsNan)
{
    // NaN must not fall into the constant branch below -3, which would turn it into 0. Starting
    // from 1 shows that the NaN was written by the call.
    float out = 1.0f;
    EXPECT_TRUE(wright_omega_guess(NaN, out));
    EXPECT_TRUE(std::isnan(out));
}

TEST(LambertW, Values)
{
    // The table covers three formulas. At 0 the power form gives 1.5 * 0.36788^0.4 - 1 = 0.00548;
    // at 1 the logarithm is 0.69315 and the middle form gives 0.50717; above 500 the form with two
    // logarithms takes over.
    const ValueCase cases[] = {
        {W_BRANCH_POINT, -1.0, 0.0},
        {0.0f, 0.0054801, 0.00000005},
        {1e-9f, 0.04, 0.0},  // x + 1 rounds to 1, so only the constant term is left
        {1.0f, 0.50717, 0.000005},
        {500.0f, 4.6752, 0.00005},
        {float_above(500.0f), 4.6736, 0.00005},
        {1000.0f, 5.2509, 0.00005},
    };
    expect_values(lambert_w_guess, cases);
}

TEST(LambertW, BelowTheDomainIsRefusedAndOutIsLeftAlone)
{
    // The float just below the branch point is refused while the point itself is accepted, which
    // fixes the limit as inclusive. Refusal is reported by the return value alone, so out has to
    // keep its earlier 12.5.
    for (float x : {-0.5f, float_below(W_BRANCH_POINT), -1e30f, -std::numeric_limits<float>::infinity()}) {
        float out = 12.5f;
        EXPECT_FALSE(lambert_w_guess(x, out)) << x;
        EXPECT_EQ(out, 12.5f) << x;
    }
}

TEST(LambertW, BranchBoundariesFromBothSides)
{
    auto near_branch_point = [](float x) {
        // The exponent is the float 0.4 widened to double, and the power is rounded to float
        // before it is scaled. Both details affect the last bits.
        const float p = (float)std::pow((double)x - (double)W_BRANCH_POINT, (double)0.4f);
        return (float)(1.5 * (double)p - 1.0);
    };
    auto middle = [](float x) {
        // The sum x + 1 is formed in double but rounded to float before the logarithm, so a tiny x
        // disappears here and b becomes 0.
        const double b = logf((float)((double)x + 1.0));
        return (float)(b * ((b * (double)0.0195f + 1.0) * (double)0.665f) + (double)0.04f);
    };
    auto right = [](float x) {
        const float l1 = logf(x);
        // The first logarithm is of x - 4, while the nested logarithm and the factor use the
        // logarithm of x itself.
        const float log_shifted = logf((float)((double)x - 4.0));
        const float factor = (float)(1.0 - 1.0 / (double)l1);
        return (float)((double)log_shifted - (double)logf(l1) * (double)factor);
    };
    struct Case {
        float x;
        float expected;
    };
    const float smallest_negative = float_below(0.0f);
    const float smallest_positive = float_above(0.0f);
    // Zero belongs to the power form and 500 to the middle form, so both limits are inclusive from
    // below, the opposite of the limits of the omega guess.
    const Case cases[] = {
        {W_BRANCH_POINT, -1.0f},
        {float_above(W_BRANCH_POINT), near_branch_point(float_above(W_BRANCH_POINT))},
        {smallest_negative, near_branch_point(smallest_negative)},
        {0.0f, near_branch_point(0.0f)},
        {smallest_positive, middle(smallest_positive)},
        {500.0f, middle(500.0f)},
        {float_above(500.0f), right(float_above(500.0f))},
    };
    for (const Case& c : cases) {
        float out = -99.0f;
        EXPECT_TRUE(lambert_w_guess(c.x, out)) << c.x;
        EXPECT_EQ(float_bits(out), float_bits(c.expected)) << "x = " << c.x << " gave " << out;
    }
    // The step at 0 and the near meeting at 500 are the program's, not slips.
    EXPECT_NEAR(near_branch_point(0.0f), 0.0055, 0.00005);
    // Crossing 0 upwards jumps from about 0.0055 to 0.04, because the logarithm of 1 leaves only
    // the constant term.
    EXPECT_EQ(middle(smallest_positive), 0.04f);
    // The result drops from 4.6752 to 4.6736 just above 500, so the approximation is not monotonic
    // there.
    EXPECT_GT(middle(500.0f), right(float_above(500.0f)));
}

TEST(LambertW, NanArgumentTakesTheLastBranch)
{
    float out = 1.0f;
    // The domain check has to let NaN through. Written as not (x >= limit) it would refuse NaN and
    // return false, whereas x < limit is false for NaN and continues.
    EXPECT_TRUE(lambert_w_guess(NaN, out));
    EXPECT_TRUE(std::isnan(out));
}

// A formula that a branch might have been written as, for the precision scans.
struct Variant {
    std::string name;
    std::function<float(float)> f;
};

// fn equals the reference to the bit at every x, and every variant differs somewhere.
void expect_reference_not_variants(const std::function<bool(float, float&)>& fn,
                                   const std::vector<float>& xs,
                                   const std::function<float(float)>& reference,
                                   const std::vector<Variant>& variants)
{
    // Mismatches are all counted, but the short-circuit and the limit of five keep a broken branch
    // from printing thousands of failures. The total is checked after the loop.
    int mismatches = 0;
    for (float x : xs) {
        float out = 0.0f;
        ASSERT_TRUE(fn(x, out));
        if (float_bits(out) != float_bits(reference(x)) && ++mismatches <= 5)
            ADD_FAILURE() << "x = " << x << ": got " << out << ", expected " << reference(x);
    }
    EXPECT_EQ(mismatches, 0);
    // Variants are compared with the reference, not with fn. This tests the scan itself: if a
    // variant agreed at every x, passing above would not rule that variant out.
    for (const Variant& v : variants) {
        int differ = 0;
        for (float x : xs)
            differ += float_bits(v.f(x)) != float_bits(reference(x));
        EXPECT_GT(differ, 0) << "the scan cannot tell the reference from: " << v.name;
    }
}

// xs evenly spread over [lo, hi), as floats.
std::vector<float> linear_scan(double lo, double hi, int count)
{
    std::vector<float> xs;
    // The end hi is left out, which keeps a scan inside one branch. For -3 to 4 in 20000 steps the
    // last point is 3.99965, still below the limit at 4.
    for (int i = 0; i < count; ++i)
        xs.push_back((float)(lo + (hi - lo) * i / count));
    return xs;
}

// xs spread by ratio over [lo, hi), as floats.
std::vector<float> log_scan(double lo, double hi, int count)
{
    std::vector<float> xs;
    for (int i = 0; i < count; ++i)
        xs.push_back((float)(lo * std::pow(hi / lo, (double)i / count)));
    return xs;
}

TEST(WrightOmegaPrecision, MiddleBranchUsesDoubleConstants)
{
    expect_reference_not_variants(
        wright_omega_guess, linear_scan(-3.0, 4.0, 20000),
        [](float x) {
            const double xd = x;
            return (float)(xd * ((xd * 0.28 + 2.0) * 0.185) + 0.65);
        },
        {
            {"float constants",
             [](float x) {
                 // Widening 0.28f does not restore the double 0.28, so the constants differ from
                 // about the eighth digit and some results round differently.
                 const double xd = x;
                 return (float)(xd * ((xd * (double)0.28f + 2.0) * (double)0.185f) + (double)0.65f);
             }},
            {"float arithmetic", [](float x) { return x * ((x * 0.28f + 2.0f) * 0.185f) + 0.65f; }},
        });
}

TEST(WrightOmegaPrecision, RightBranchUsesTheFloatLogarithm)
{
    // Spacing by ratio puts many points at small x, where the variants can be told apart. From
    // about 1e10 the logarithm is too small to change x after rounding to float, so the formulas
    // agree.
    expect_reference_not_variants(
        wright_omega_guess, log_scan(4.0, 1e30, 20000),
        [](float x) {
            const double xd = x;
            return (float)(xd - (double)logf(x) * (1.0 - 1.0 / xd));
        },
        {
            {"double logarithm",
             [](float x) {
                 const double xd = x;
                 return (float)(xd - std::log(xd) * (1.0 - 1.0 / xd));
             }},
            {"1 - 1/x in float",
             [](float x) {
                 const double xd = x;
                 return (float)(xd - (double)logf(x) * (double)(1.0f - 1.0f / x));
             }},
        });
}

TEST(LambertWPrecision, NearBranchPointUsesTheFloatExponentAndARoundedPower)
{
    // The last point lies just below 0, so the whole scan stays in the power form.
    expect_reference_not_variants(
        lambert_w_guess, linear_scan(W_BRANCH_POINT, 0.0, 20000),
        [](float x) {
            const float p = (float)std::pow((double)x - (double)W_BRANCH_POINT, (double)0.4f);
            return (float)(1.5 * (double)p - 1.0);
        },
        {
            {"double exponent 0.4",
             [](float x) {
                 const float p = (float)std::pow((double)x - (double)W_BRANCH_POINT, 0.4);
                 return (float)(1.5 * (double)p - 1.0);
             }},
            {"unrounded power",
             [](float x) {
                 const double p = std::pow((double)x - (double)W_BRANCH_POINT, (double)0.4f);
                 return (float)(1.5 * p - 1.0);
             }},
            {"x - c in float",
             [](float x) {
                 // For x from the branch point up to half of it, about -0.184, the float
                 // subtraction is exact and this variant equals the reference. Only points nearer
                 // 0 can separate them, so the scan must reach that far.
                 const float p = (float)std::pow((double)(x - W_BRANCH_POINT), (double)0.4f);
                 return (float)(1.5 * (double)p - 1.0);
             }},
        });
}

TEST(LambertWPrecision, MiddleBranchUsesFloatConstantsAndARoundedArgument)
{
    // The scan starts far below the float spacing at 1 so that it includes arguments that vanish
    // in x + 1.
    std::vector<float> xs = log_scan(1e-12, 500.0, 20000);
    expect_reference_not_variants(
        lambert_w_guess, xs,
        [](float x) {
            const double b = logf((float)((double)x + 1.0));
            return (float)(b * ((b * (double)0.0195f + 1.0) * (double)0.665f) + (double)0.04f);
        },
        {
            {"double constants",
             [](float x) {
                 const double b = logf((float)((double)x + 1.0));
                 return (float)(b * ((b * 0.0195 + 1.0) * 0.665) + 0.04);
             }},
            {"logarithm of the unrounded x + 1",
             [](float x) {
                 // At x = 3e-8 the reference sees a logarithm of 0 and returns 0.04, while this
                 // one adds about 2e-8, several float steps at that size.
                 const double b = std::log1p((double)x);
                 return (float)(b * ((b * (double)0.0195f + 1.0) * (double)0.665f) + (double)0.04f);
             }},
        });
}

TEST(LambertWPrecision, RightBranchRoundsEachTermToFloat)
{
    // Starting at the float above 500 matters, since 500 itself belongs to the middle form and
    // would not match this reference.
    expect_reference_not_variants(
        lambert_w_guess, log_scan(float_above(500.0f), 1e30, 20000),
        [](float x) {
            const float l1 = logf(x);
            const float log_shifted = logf((float)((double)x - 4.0));
            const float factor = (float)(1.0 - 1.0 / (double)l1);
            return (float)((double)log_shifted - (double)logf(l1) * (double)factor);
        },
        {
            {"every term in double",
             [](float x) {
                 const double l1 = std::log((double)x);
                 return (float)(std::log((double)x - 4.0) - std::log(l1) * (1.0 - 1.0 / l1));
             }},
            {"unrounded factor 1 - 1/L1",
             [](float x) {
                 const float l1 = logf(x);
                 const float log_shifted = logf((float)((double)x - 4.0));
                 return (float)((double)log_shifted - (double)logf(l1) * (1.0 - 1.0 / (double)l1));
             }},
            {"leading logarithm of x instead of x - 4",
             [](float x) {
                 // Dropping the shift raises the leading logarithm from 6.2066 to 6.2146 near 500,
                 // but the difference fades as x grows, so the low end of the scan is what exposes
                 // it.
                 const float l1 = logf(x);
                 const float factor = (float)(1.0 - 1.0 / (double)l1);
                 return (float)((double)l1 - (double)logf(l1) * (double)factor);
             }},
        });
}

}  // namespace
