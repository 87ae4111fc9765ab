// schedule.cpp - the plain definition of next-event scheduling: the earliest
// moment ahead at which a rule of the event would decide differently, each
// candidate computed in closed form by a function of its own.
//
// Candidate times are computed in double precision from the stored floats; a
// candidate replaces the best time so far only when it is ahead (t > 0) and
// earlier (t < best), both strict, and the best time is kept as a float. The
// threshold crossing is compared after its rounding, the others as computed.
// The fast schedule (model/fast/event.h) must give the very same bits.
#include "model/neuron.h"
#include "numerics/omega.h"

#include <cmath>

// Threshold crossing without the linear term: exact through a logarithm.
// coef_exp is not guarded: a zero gives an infinite or NaN ratio, and
// neither yields a crossing ahead. 0 for no crossing.
static double crossing_by_logarithm(const Neuron& n)
{
    const double r = ((double)n.threshold - (double)n.coef_const) / (double)n.coef_exp;
    if (r > 0.0) {
        const float log_r = logf((float)r);
        return (double)log_r / -(double)n.decay_rate;
    }
    return 0.0;
}

// Threshold crossing with the linear term, through omega: with
// t = D/coef_linear + s/decay_rate the crossing becomes s*e^s = q*e^y.
// 0 for no crossing (q <= 0, or omega declines).
static double crossing_through_omega(const Neuron& n)
{
    const double d = n.decay_rate;
    const double q = -d * (double)n.coef_exp / (double)n.coef_linear;
    if (!(q > 0.0))
        return 0.0;
    const float y = (float)(d * ((double)n.coef_const - (double)n.threshold) / (double)n.coef_linear);
    const float x = (float)((double)logf((float)q) + (double)y);
    float w = 0.0f;
    if (!wright_omega_guess(x, w))
        return 0.0;
    return ((double)n.threshold - (double)n.coef_const) / (double)n.coef_linear + (double)w / d;
}

bool threshold_by_logarithm(const Neuron& n)
{
    return std::fabs(n.coef_linear) < SLOPE_TOLERANCE;
}

float threshold_crossing(const Neuron& n)
{
    if (threshold_by_logarithm(n))
        return (float)crossing_by_logarithm(n);
    return (float)crossing_through_omega(n);
}

// Time at which a rising adaptation reaches its ceiling (adapt_slope > 0).
static double ceiling_time(const Neuron& n)
{
    return ((double)n.adapt_ceiling - (double)n.adaptation) / (double)n.adapt_slope;
}

// Rate at which the adaptation closes on its target line.
static double closing_rate(const Neuron& n)
{
    return (double)n.adapt_slope - (double)n.syn_slope * (double)n.adapt_gain;
}

// Time at which the adaptation meets its (unrounded) target line.
static double target_line_time(const Neuron& n, double closing)
{
    return ((double)n.adapt_gain * ((double)n.syn_current + (double)n.drive) -
            (double)n.adaptation) /
           closing;
}

// Time at which syn_current reaches 0.
static double syn_zero_time(const Neuron& n)
{
    return std::fabs((double)n.syn_current / (double)n.syn_slope);
}

// Replaces best by t when t is ahead and earlier, both strict.
static void take_if_earlier(float& best, double t)
{
    if (t > 0.0 && t < (double)best)
        best = (float)t;
}

void schedule_next_event(Neuron& n)
{
    float best = n.noise_countdown;
    take_if_earlier(best, threshold_crossing(n));
    if (n.adapt_slope > 0.0f)
        take_if_earlier(best, ceiling_time(n));
    const double closing = closing_rate(n);
    if (std::fabs(closing) > (double)SLOPE_TOLERANCE)
        take_if_earlier(best, target_line_time(n, closing));
    if (std::fabs(n.syn_slope) > SLOPE_TOLERANCE)
        take_if_earlier(best, syn_zero_time(n));
    n.countdown = best;
    n.interval = best;
}
