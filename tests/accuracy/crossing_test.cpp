// Tests of the crossing analysis on constructed trajectories: crossings with a
// closed form, two crossings, crossings the scheduler gives no time for,
// tangent and near-tangent maxima, early, late and false predictions, and the
// model's threshold time that the analysis takes against the one the
// scheduler takes.
//
// Every expected crossing time comes from a reference of the test's own
// (closed form, or a grid scan refined by Newton's method in long double), not
// from the bracketing under test, and must agree to 1e-9 steps.
#include "tests/model/fixture.h"
#include "tools/crossing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

const long double TIME_TOLERANCE = 1e-9L;  // steps

// A record of the network with the given coefficients.
Neuron with_coefficients(float coef_const, float coef_linear, float coef_exp)
{
    Neuron n = network_neuron();
    n.coef_const = coef_const;
    n.coef_linear = coef_linear;
    n.coef_exp = coef_exp;
    n.potential = coef_const + coef_exp;
    return n;
}

// Newton's method on V - threshold from start, in long double.
long double newton_root(const Trajectory& v, long double start)
{
    long double t = start;
    for (int i = 0; i < 100; ++i) {
        const long double slope =
            v.coef_linear - v.decay_rate * v.coef_exp * std::exp(-v.decay_rate * t);
        const long double step = excess_at(v, t) / slope;
        t -= step;
        if (std::fabs(step) < 1e-19L)
            break;
    }
    return t;
}

// The first crossing in (0, horizon] by a scan of 1e-4 steps refined with
// Newton's method; NaN if the scan finds none.
long double reference_crossing(const Trajectory& v, long double horizon)
{
    const long double grid = 1e-4L;
    for (long double t = grid; t <= horizon + grid; t += grid) {
        const long double at = t < horizon ? t : horizon;
        if (excess_at(v, at) >= 0)
            return newton_root(v, at);
    }
    return NAN;
}

const char* category_name(Category c)
{
    switch (c) {
    case Category::PREDICTED_REAL: return "predicted_real";
    case Category::PREDICTED_NOT_REAL: return "predicted_not_real";
    case Category::MISSED: return "missed";
    case Category::NONE: return "none";
    case Category::SKIPPED: return "skipped";
    }
    return "?";
}

// A trajectory with a real crossing and how the scheduler sees it.
struct CrossingCase {
    const char* name;
    float coef_const, coef_linear, coef_exp;
    ThresholdForm form;
    bool scheduler_gives_time;  // t1 > 0
    long double exact;          // steps: closed-form crossing, or NaN to use the reference
};

// ln((threshold - c) / e) / -decay_rate for the forms without a linear term.
long double log_crossing(float c, float e)
{
    return std::log(((long double)100 - c) / (long double)e) / -0.5L;
}

const CrossingCase CROSSINGS[] = {
    // No linear term: c + e*exp(-t/2) = 100 has t = -2 ln((100 - c)/e).
    {"rise to 200 from 50", 200.0f, 0.0f, -150.0f, ThresholdForm::LOGARITHM, true,
     log_crossing(200.0f, -150.0f)},
    {"rise to 100.5 from -40", 100.5f, 0.0f, -140.5f, ThresholdForm::LOGARITHM, true,
     log_crossing(100.5f, -140.5f)},
    {"linear term below the tolerance", 150.0f, 0.0009f, -100.0f, ThresholdForm::LOGARITHM,
     true, NAN},
    // No exponential term: a line, q = 0, so the scheduler gives no time.
    {"line from 90", 90.0f, 4.0f, 0.0f, ThresholdForm::OMEGA, false, (long double)10 / 4},
    // Concave rise with a decaying linear term (a noise kick's shape): q < 0.
    {"rise and fall", 121.8f, -3.8f, -48.0f, ThresholdForm::OMEGA, false, NAN},
    // Convex: dips first, then rises with the linear term: q < 0.
    {"dip then rise", 90.0f, 4.0f, 5.0f, ThresholdForm::OMEGA, false, NAN},
    // Concave and rising throughout: q > 0, the omega form's case.
    {"steady rise", 80.0f, 4.2f, -100.0f, ThresholdForm::OMEGA, true, NAN},
};

TEST(Crossing, FirstCrossingMatchesTheReference)
{
    for (const CrossingCase& c : CROSSINGS) {
        SCOPED_TRACE(c.name);
        const Neuron n = with_coefficients(c.coef_const, c.coef_linear, c.coef_exp);
        const Trajectory v = trajectory_of(n);
        ASSERT_TRUE(analysable(v));
        const long double want =
            std::isnan(c.exact) ? reference_crossing(v, 50) : c.exact;
        ASSERT_FALSE(std::isnan(want));
        long double got = 0;
        ASSERT_TRUE(first_crossing(v, INFINITY, got));
        EXPECT_NEAR((double)got, (double)want, (double)TIME_TOLERANCE);
        EXPECT_NEAR((double)got, (double)newton_root(v, want), (double)TIME_TOLERANCE);
        // A horizon on either side of the crossing, as float lengths.
        const float after = float_above((float)want);
        const float before = float_below((float)want);
        ASSERT_TRUE(first_crossing(v, after, got));
        EXPECT_NEAR((double)got, (double)want, (double)TIME_TOLERANCE);
        EXPECT_FALSE(first_crossing(v, before, got));
    }
}

TEST(Crossing, ClassificationOfEachCase)
{
    for (const CrossingCase& c : CROSSINGS) {
        SCOPED_TRACE(c.name);
        const Neuron n = with_coefficients(c.coef_const, c.coef_linear, c.coef_exp);
        const Trajectory v = trajectory_of(n);
        const long double want = std::isnan(c.exact) ? reference_crossing(v, 50) : c.exact;
        const float t1 = threshold_crossing(n);
        EXPECT_EQ(threshold_form(n) == ThresholdForm::LOGARITHM,
                  c.form == ThresholdForm::LOGARITHM);
        EXPECT_EQ(t1 > 0.0f, c.scheduler_gives_time) << "t1 " << t1;

        // An interval that ends just after the crossing without the event
        // at t1: missed, with the reason.
        const float past = float_above((float)want);
        if (past != t1) {
            const IntervalResult missed = classify_interval(n, past);
            EXPECT_STREQ(category_name(missed.category), "missed");
            EXPECT_TRUE(missed.crossed);
            EXPECT_FALSE(missed.predicted);
            EXPECT_NEAR((double)missed.crossing, (double)want, (double)TIME_TOLERANCE);
        }
        // One that ends just before it: nothing to count.
        const IntervalResult early = classify_interval(n, float_below((float)want));
        if (!early.predicted) {
            EXPECT_STREQ(category_name(early.category), "none");
            EXPECT_FALSE(early.crossed);
        }
        // The event at the predicted time: predicted and real, with the
        // crossing's own time whether t1 is early or late.
        if (c.scheduler_gives_time) {
            const IntervalResult at_t1 = classify_interval(n, t1);
            EXPECT_STREQ(category_name(at_t1.category), "predicted_real");
            EXPECT_TRUE(at_t1.predicted);
            EXPECT_EQ(at_t1.crossed, (long double)t1 >= want);
            EXPECT_NEAR((double)at_t1.crossing, (double)want, (double)TIME_TOLERANCE);
            EXPECT_NEAR((double)at_t1.error, (double)((long double)t1 - want),
                        (double)TIME_TOLERANCE);
        }
    }
}

TEST(Crossing, TheLogarithmFormIsExactToFloatRounding)
{
    // 2 ln 1.5 = 0.81093: the scheduler's t1 and the crossing agree to the
    // roundings of r and logf.
    const Neuron n = with_coefficients(200.0f, 0.0f, -150.0f);
    const IntervalResult r = classify_interval(n, threshold_crossing(n));
    ASSERT_EQ(r.category, Category::PREDICTED_REAL);
    EXPECT_NEAR((double)r.crossing, 2.0 * std::log(1.5), 1e-12);
    EXPECT_LT(std::fabs((double)r.error), 1e-6);
}

TEST(Crossing, SecondCrossingIsNotTheFirst)
{
    // Concave: up through the threshold near 3.25, back down near 4.1.
    const Neuron n = with_coefficients(121.8f, -3.8f, -48.0f);
    const Trajectory v = trajectory_of(n);
    const long double up = reference_crossing(v, 20);
    // The way down: the second root, from the far side of the maximum.
    const long double down = newton_root(v, 5);
    ASSERT_GT(down, up + 0.5L);
    ASSERT_LT(excess_at(v, 10), 0);
    for (const float length : {float_above((float)up), (float)((up + down) / 2),
                               float_above((float)down), 10.0f, 109.0f}) {
        SCOPED_TRACE(length);
        const IntervalResult r = classify_interval(n, length);
        EXPECT_EQ(r.category, Category::MISSED);
        EXPECT_NEAR((double)r.crossing, (double)up, (double)TIME_TOLERANCE);
    }
    // After the maximum the potential only falls: no crossing without bound.
    Trajectory later = v;
    long double t = 0;
    later.coef_const = v.coef_const - 2.0L;  // lowered: maximum 98.2
    EXPECT_FALSE(first_crossing(later, INFINITY, t));
}

// V = c - t - 4 exp(-t/2) has its maximum c - 2 - 2 ln 2 at t = 2 ln 2: the
// threshold is a tangent for c = 102 + 2 ln 2, which no float is.
TEST(Crossing, TangentAndNearTangentMaxima)
{
    const long double tangent_c = 102.0L + 2.0L * std::log(2.0L);
    const long double top = 2.0L * std::log(2.0L);
    float below = (float)tangent_c;
    if ((long double)below >= tangent_c)
        below = float_below(below);
    const float above = float_above(below);
    ASSERT_LT((long double)below, tangent_c);
    ASSERT_GT((long double)above, tangent_c);

    // Just below tangency: the maximum misses the threshold by a few 1e-6.
    const Neuron low = with_coefficients(below, -1.0f, -4.0f);
    long double t = 0;
    EXPECT_LT(excess_at(trajectory_of(low), top), 0);
    EXPECT_FALSE(first_crossing(trajectory_of(low), INFINITY, t));
    EXPECT_EQ(classify_interval(low, 10.0f).category, Category::NONE);
    EXPECT_EQ(threshold_crossing(low), 0.0f);  // q < 0: no time given

    // From just above tangency outwards: the excess at the top is
    // d = c - tangent_c, and V'' there is -1/2, so the crossing lies
    // 2*sqrt(d) before the top (to first order).
    float c = above;
    for (int k = 0; k < 8; ++k, c = float_above(float_above(float_above(c)))) {
        SCOPED_TRACE(k);
        const Neuron n = with_coefficients(c, -1.0f, -4.0f);
        const Trajectory v = trajectory_of(n);
        const long double excess = (long double)c - tangent_c;
        const long double approx = top - 2.0L * std::sqrt(excess);
        const long double want = newton_root(v, approx - 1e-4L);
        EXPECT_NEAR((double)want, (double)approx, 1e-3);
        ASSERT_TRUE(first_crossing(v, INFINITY, t));
        EXPECT_NEAR((double)t, (double)want, (double)TIME_TOLERANCE);
        const IntervalResult r = classify_interval(n, 10.0f);
        EXPECT_EQ(r.category, Category::MISSED);
        EXPECT_EQ(r.t1, 0.0f);
        EXPECT_NEAR((double)r.crossing, (double)want, (double)TIME_TOLERANCE);
        // Ending at the top or just before the crossing.
        EXPECT_TRUE(first_crossing(v, (float)top, t));
        EXPECT_FALSE(first_crossing(v, float_below((float)want), t));
    }
}

TEST(Crossing, ATangentPointCounts)
{
    // A line touches no threshold; the tangent point itself is the crossing
    // when V just reaches the threshold there. Built in long double so that
    // the maximum lies on the threshold to its rounding: the crossing found
    // is at the top, within the noise of V there.
    Trajectory v{0, -1, -4, 0.5L, 100};
    const long double top = 2.0L * std::log(2.0L);
    v.coef_const = 100 - (v.coef_linear * top + v.coef_exp * std::exp(-v.decay_rate * top));
    long double t = 0;
    // A few units in the last place up, so that the maximum is not below
    // the threshold wherever the analysis puts it to its own rounding.
    for (int i = 0; i < 4 || excess_at(v, top) < 0; ++i)
        v.coef_const = std::nextafter(v.coef_const, (long double)INFINITY);
    ASSERT_GE(excess_at(v, top), 0);
    ASSERT_TRUE(first_crossing(v, INFINITY, t));
    // |V - 100| ~ 1e-17 near the top, where V'' = -1/2: sqrt(4e-17) ~ 1e-8.
    EXPECT_NEAR((double)t, (double)top, 1e-7);
    EXPECT_LE(t, top);
}

TEST(Crossing, PredictionsEarlyLateAndFalse)
{
    // Steady rise, omega form with q > 0: t1 is a first approximation of the
    // crossing, so the event at t1 may come before or after it.
    const Neuron rising = with_coefficients(80.0f, 4.2f, -100.0f);
    const float t1 = threshold_crossing(rising);
    ASSERT_GT(t1, 0.0f);
    const IntervalResult r = classify_interval(rising, t1);
    ASSERT_EQ(r.category, Category::PREDICTED_REAL);
    EXPECT_LT(std::fabs((double)r.error), 0.17);  // the guess's worst, over its middle branch
    EXPECT_EQ(r.crossed, r.error >= 0);

    // Falling from 99.38, convex (q > 0): the equation's root lies in the
    // past, yet the approximation gives t1 = 0.0558 ahead. Taken from a sweep
    // at the defaults: an event at t1 that finds no crossing and no spike.
    const Neuron falling = with_coefficients(95.6545486f, -4.0f, 3.72913551f);
    const float false_t1 = threshold_crossing(falling);
    EXPECT_NEAR(false_t1, 0.0557932854, 1e-9);
    const IntervalResult f = classify_interval(falling, false_t1);
    EXPECT_EQ(f.category, Category::PREDICTED_NOT_REAL);
    EXPECT_TRUE(f.predicted);
    EXPECT_FALSE(f.crossed);
    EXPECT_TRUE(std::isnan((double)f.crossing));
    // The same interval cut short by a delivery: nothing predicted, nothing real.
    EXPECT_EQ(classify_interval(falling, float_below(false_t1)).category, Category::NONE);
    // And a t1 that lies beyond an interval with a crossing: missed, though a
    // time was given.
    const IntervalResult late = classify_interval(rising, float_above((float)r.crossing));
    if (late.t1 > float_above((float)r.crossing)) {
        EXPECT_EQ(late.category, Category::MISSED);
        EXPECT_GT(late.t1, 0.0f);
    }
}

TEST(Crossing, IntervalsThatCannotCross)
{
    long double t = 0;
    // Length 0 (a forced event in the same step, the first of a sweep).
    EXPECT_EQ(classify_interval(with_coefficients(121.8f, -3.8f, -48.0f), 0.0f).category,
              Category::NONE);
    EXPECT_FALSE(first_crossing(trajectory_of(with_coefficients(90.0f, 4.0f, 0.0f)), 0, t));
    // Falling, resting below, flat.
    for (const Neuron& n : {with_coefficients(50.0f, -4.0f, 20.0f),
                            with_coefficients(84.0f, 0.0f, -124.0f),
                            with_coefficients(90.0f, 0.0f, 0.0f),
                            with_coefficients(100.0f, 0.0f, -140.0f)}) {
        EXPECT_FALSE(first_crossing(trajectory_of(n), INFINITY, t));
        EXPECT_EQ(classify_interval(n, 109.0f).category, Category::NONE);
    }
}

TEST(Crossing, SkippedIntervals)
{
    // Starting at or above the threshold, or with a coefficient that is not
    // a number: nothing to cross from below.
    const Neuron at = with_coefficients(100.0f, 1.0f, 0.0f);
    const Neuron above = with_coefficients(120.0f, -4.0f, -10.0f);
    Neuron nan = with_coefficients(90.0f, 4.0f, 0.0f);
    nan.coef_exp = NAN;
    Neuron still = with_coefficients(90.0f, 4.0f, 1.0f);
    still.decay_rate = 0.0f;
    for (const Neuron& n : {at, above, nan, still}) {
        EXPECT_FALSE(analysable(trajectory_of(n)));
        EXPECT_EQ(classify_interval(n, 10.0f).category, Category::SKIPPED);
    }
    // Just below the threshold at the start is analysed.
    EXPECT_TRUE(analysable(trajectory_of(with_coefficients(float_below(100.0f), 1.0f, 0.0f))));
}

TEST(Crossing, FormChangesAtTheSlopeTolerance)
{
    // Strictly below the tolerance in magnitude: the logarithm.
    for (const float sign : {1.0f, -1.0f}) {
        EXPECT_EQ(threshold_form(with_coefficients(150, sign * float_below(SLOPE_TOLERANCE), -100)),
                  ThresholdForm::LOGARITHM);
        EXPECT_EQ(threshold_form(with_coefficients(150, sign * SLOPE_TOLERANCE, -100)),
                  ThresholdForm::OMEGA);
    }
    EXPECT_EQ(threshold_form(with_coefficients(150, -0.0f, -100)), ThresholdForm::LOGARITHM);
}

TEST(Crossing, AnalysedThresholdTimeIsTheSchedulers)
{
    // The two examples the scheduler's definition gives.
    EXPECT_NEAR(threshold_crossing(with_coefficients(55.6f, 0.2f, -55.6f)), 222.0, 1e-3);
    EXPECT_NEAR(threshold_crossing(with_coefficients(200.0f, 0.0f, -150.0f)), 0.81093,
                5e-6);
    // A scan over both forms, both signs of q and every omega branch, and the
    // boundaries of the slope tolerance.
    Lcg lcg{14};
    int compared = 0;
    for (int i = 0; i < 200000; ++i) {
        float l;
        switch (i % 5) {
        case 0: l = 0.0f; break;
        case 1: l = (float)lcg.uniform(-1e-3, 1e-3); break;
        case 2: l = lcg.uniform(0, 1) < 0.5 ? float_below(SLOPE_TOLERANCE) : SLOPE_TOLERANCE; break;
        default: l = (float)lcg.uniform(-5, 5); break;
        }
        if (i % 7 == 0)
            l = -l;
        const float c = (float)lcg.uniform(-300, 400);
        const float e = (float)lcg.uniform(-400, 400);
        const Neuron n = with_coefficients(c, l, e);
        const float mine = threshold_crossing(n);
        const float model = scheduler_threshold_time(n);
        const float want = mine > 0.0f ? mine : INFINITY;
        ASSERT_EQ(float_bits(want), float_bits(model))
            << "c " << c << " l " << l << " e " << e << " mine " << mine << " model " << model;
        ++compared;
    }
    EXPECT_EQ(compared, 200000);
}

}  // namespace
