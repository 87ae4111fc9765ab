// Next-event scheduling: the earliest moment at which an event rule would
// decide differently, computed in closed form.
#include "neuron.h"
#include "../numerics/omega.h"

#include <cmath>

// Time at which the potential reaches the threshold, 0 for none, as a float.
static float threshold_crossing(const Neuron& n)
{
    const double d = n.decay_rate;
    double t1 = 0.0;
    if (std::fabs(n.coef_linear) < SLOPE_TOLERANCE) {
        // Exact form without the linear term. coef_exp is not guarded: a
        // zero gives an infinite or NaN ratio, and neither yields a crossing.
        const double r = ((double)n.threshold - (double)n.coef_const) / (double)n.coef_exp;
        if (r > 0.0) {
            const float log_r = logf((float)r);
            t1 = (double)log_r / -d;
        }
    } else {
        // Approximate form through omega: with t = D/coef_linear + s/d the
        // crossing becomes s*e^s = q*e^y.
        const double q = -d * (double)n.coef_exp / (double)n.coef_linear;
        if (q > 0.0) {
            const float y = (float)(d * ((double)n.coef_const - (double)n.threshold) /
                                    (double)n.coef_linear);
            const float x = (float)((double)logf((float)q) + (double)y);
            float w = 0.0f;
            if (wright_omega_guess(x, w))
                t1 = ((double)n.threshold - (double)n.coef_const) / (double)n.coef_linear +
                     (double)w / d;
        }
    }
    return (float)t1;
}

void schedule_next_event(Neuron& n)
{
    float best = n.noise_countdown;

    const float t1 = threshold_crossing(n);
    if (t1 > 0.0f && t1 < best)
        best = t1;

    // Rising adaptation reaches its ceiling.
    if (n.adapt_slope > 0.0f) {
        const double t = ((double)n.adapt_ceiling - (double)n.adaptation) / (double)n.adapt_slope;
        if (t > 0.0 && t < (double)best)
            best = (float)t;
    }

    // Adaptation meets its (unrounded) target line.
    const double closing = (double)n.adapt_slope - (double)n.syn_slope * (double)n.adapt_gain;
    if (std::fabs(closing) > (double)SLOPE_TOLERANCE) {
        const double target = (double)n.adapt_gain * ((double)n.syn_current + (double)n.drive);
        const double t = (target - (double)n.adaptation) / closing;
        if (t > 0.0 && t < (double)best)
            best = (float)t;
    }

    // Synaptic current reaches zero.
    if (std::fabs(n.syn_slope) > SLOPE_TOLERANCE) {
        const double t = std::fabs((double)n.syn_current / (double)n.syn_slope);
        if (t > 0.0 && t < (double)best)
            best = (float)t;
    }

    n.countdown = best;
    n.interval = best;
}
