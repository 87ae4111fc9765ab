// Threshold crossings of one interval: the scheduler's predicted time and the
// true first crossing of the closed form. Definitions in crossing.h.
#include "tools/crossing.h"

#include <cmath>
#include <limits>

namespace {

const long double NOT_A_NUMBER = std::numeric_limits<long double>::quiet_NaN();

// Bisects [below, above] with excess(below) < 0 <= excess(above) down to
// adjacent long doubles; returns the first point found at or above.
long double refine(const Trajectory& v, long double below, long double above)
{
    for (int i = 0; i < 256; ++i) {
        const long double mid = below + (above - below) / 2;
        if (!(mid > below && mid < above))
            break;
        if (excess_at(v, mid) >= 0)
            above = mid;
        else
            below = mid;
    }
    return above;
}

// A t beyond from with excess(t) >= 0, for a V that grows without bound or
// towards a limit above the threshold; false if doubling finds none.
bool bracket_above(const Trajectory& v, long double from, long double& above)
{
    long double span = 1;
    for (int i = 0; i < 256; ++i) {
        const long double t = from + span;
        if (excess_at(v, t) >= 0) {
            above = t;
            return true;
        }
        span *= 2;
    }
    return false;
}

}  // namespace

Trajectory trajectory_of(const Neuron& planned)
{
    return {planned.coef_const, planned.coef_linear, planned.coef_exp, planned.decay_rate,
            planned.threshold};
}

long double excess_at(const Trajectory& v, long double t)
{
    // c - threshold is exact in long double for two floats.
    return (v.coef_const - v.threshold) + v.coef_linear * t +
           v.coef_exp * std::exp(-v.decay_rate * t);
}

ThresholdForm threshold_form(const Neuron& planned)
{
    return threshold_by_logarithm(planned) ? ThresholdForm::LOGARITHM : ThresholdForm::OMEGA;
}

float scheduler_threshold_time(const Neuron& planned)
{
    // Zero slopes fail the ceiling, target-line and synaptic guards, and an
    // infinite noise countdown loses to any positive time: what is left is
    // t1 when it is positive.
    Neuron copy = planned;
    copy.adapt_slope = 0.0f;
    copy.syn_slope = 0.0f;
    copy.noise_countdown = INFINITY;
    schedule_next_event(copy);
    return copy.countdown;
}

bool analysable(const Trajectory& v)
{
    return std::isfinite(v.coef_const) && std::isfinite(v.coef_linear) &&
           std::isfinite(v.coef_exp) && std::isfinite(v.threshold) && v.decay_rate > 0 &&
           std::isfinite(v.decay_rate) && excess_at(v, 0) < 0;
}

namespace {

// Brackets the first crossing of a concave V (coef_exp < 0) in [0, above];
// false if there is none before horizon. V' falls from l - k*e > 0 towards l.
bool bracket_concave(const Trajectory& v, long double horizon, long double t_ext, long double& above)
{
    const long double l = v.coef_linear;
    const bool bounded = horizon < INFINITY;
    if (!(l - v.decay_rate * v.coef_exp > 0))
        return false;  // falling from the start
    if (l < 0) {
        // A maximum at t_ext > 0: the first crossing lies before it.
        above = bounded && horizon < t_ext ? horizon : t_ext;
        return excess_at(v, above) >= 0;
    }
    if (bounded) {
        // Rising throughout the interval.
        above = horizon;
        return excess_at(v, horizon) >= 0;
    }
    // Rising for ever, without bound or (l = 0) towards c.
    if (l == 0 && !(v.coef_const > v.threshold))
        return false;
    return bracket_above(v, 0, above);
}

// Brackets the first crossing of a convex V (coef_exp > 0) in [below,
// above]; false if there is none before horizon. V' rises from l - k*e
// towards l: without l > 0 V only falls; otherwise it falls until the
// minimum at t_ext (when that is ahead) and rises after.
bool bracket_convex(const Trajectory& v, long double horizon, long double t_ext, long double& below,
                    long double& above)
{
    if (!(v.coef_linear > 0))
        return false;
    below = t_ext > 0 ? t_ext : 0;
    if (horizon < INFINITY) {
        above = horizon;
        return below < horizon && excess_at(v, horizon) >= 0;
    }
    return bracket_above(v, below, above);
}

}  // namespace

bool first_crossing(const Trajectory& v, long double horizon, long double& t)
{
    const long double l = v.coef_linear;
    const long double e = v.coef_exp;
    const long double k = v.decay_rate;
    if (!(horizon > 0))
        return false;

    // No exponential term: a line, exact root.
    if (e == 0) {
        if (!(l > 0))
            return false;
        const long double root = -excess_at(v, 0) / l;
        if (root > horizon)
            return false;
        t = root;
        return true;
    }

    // V' = l - k*e*exp(-k*t) is monotonic; it is 0 at the extremum
    // t_ext = -ln(l/(k*e))/k, which exists when l and e have the same sign.
    const long double ratio = l / (k * e);
    const long double t_ext = ratio > 0 ? -std::log(ratio) / k : NOT_A_NUMBER;
    long double below = 0, above = 0;
    const bool bracketed = e < 0 ? bracket_concave(v, horizon, t_ext, above)
                                 : bracket_convex(v, horizon, t_ext, below, above);
    if (!bracketed)
        return false;
    t = refine(v, below, above);
    return true;
}

IntervalResult classify_interval(const Neuron& planned, float length)
{
    IntervalResult r;
    r.form = threshold_form(planned);
    r.t1 = threshold_crossing(planned);
    r.predicted = r.t1 > 0.0f && length == r.t1;
    r.crossed = false;
    r.crossing = NOT_A_NUMBER;
    r.error = NOT_A_NUMBER;

    const Trajectory v = trajectory_of(planned);
    if (!analysable(v)) {
        r.category = Category::SKIPPED;
        return r;
    }
    long double t = 0;
    r.crossed = first_crossing(v, (long double)length, t);
    if (r.crossed)
        r.crossing = t;
    if (r.predicted) {
        // The true crossing of this closed form wherever it is: an early t1
        // ended the interval before it.
        if (r.crossed || first_crossing(v, INFINITY, t)) {
            r.category = Category::PREDICTED_REAL;
            r.crossing = t;
            r.error = (long double)r.t1 - t;
        } else {
            r.category = Category::PREDICTED_NOT_REAL;
        }
    } else {
        r.category = r.crossed ? Category::MISSED : Category::NONE;
    }
    return r;
}
