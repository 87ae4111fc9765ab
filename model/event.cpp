// The per-step visit and the event that moves a neuron's state forward.
#include "neuron.h"

#include <cmath>
#include <cstdlib>

void plan_trajectory(Neuron& n)
{
    // The target stays unrounded: both the dead band and the direction test
    // compare against the double value.
    const double target = (double)n.adapt_gain * ((double)n.syn_current + (double)n.drive);
    const double gap = (double)n.adaptation - target;
    if (std::fabs(gap) < (double)ADAPT_DEAD_BAND)
        n.adapt_slope = 0.0f;
    else if ((double)n.adaptation > target)
        n.adapt_slope = -n.adapt_rate;
    else
        n.adapt_slope = n.adapt_rate;

    if (std::fabs(n.syn_current) < SYN_DEAD_BAND)
        n.syn_slope = 0.0f;
    else if (n.syn_current > 0.0f)
        n.syn_slope = -n.syn_decay;
    else
        n.syn_slope = n.syn_decay;

    // Coefficients of the solution that starts from the stored potential.
    const double d = n.decay_rate;
    const double coef_const =
        (((double)n.syn_current + ((double)n.drive - (double)n.adaptation)) * d +
         ((double)n.adapt_slope - (double)n.syn_slope)) /
        (d * d);
    n.coef_const = (float)coef_const;
    n.coef_linear = (float)(((double)n.syn_slope - (double)n.adapt_slope) / d);
    // From the unrounded constant, so that const + exp gives back the potential.
    n.coef_exp = (float)((double)n.potential - coef_const);
}

bool visit_neuron(Neuron& n)
{
    n.countdown = n.countdown - 1.0f;
    n.noise_countdown = n.noise_countdown - 1.0f;
    if (n.countdown < 0.0f)
        return neuron_event(n);
    return false;
}

bool neuron_event(Neuron& n)
{
    n.event_count = n.event_count + 1;

    // Advance over the planned interval (not the steps that passed: a
    // delivery has already cut interval down to those).
    const double t = n.interval;
    const float lin = (float)((double)n.coef_linear * t + (double)n.coef_const);
    n.adaptation = (float)((double)n.adaptation + (double)n.adapt_slope * t);
    n.syn_current = (float)((double)n.syn_current + (double)n.syn_slope * t);
    const float e = (float)std::exp(-(double)n.decay_rate * t);
    const double v = (double)e * (double)n.coef_exp + (double)lin;

    // Both tests see the value before it is rounded into the record.
    bool spiked;
    double adaptation_now = n.adaptation;
    if (v > (double)n.threshold - SPIKE_MARGIN) {
        spiked = true;
        n.potential = n.reset_potential;
        adaptation_now = (double)n.adaptation + (double)n.adapt_jump;
        n.adaptation = (float)adaptation_now;
    } else {
        spiked = false;
        n.potential = (float)v;
    }
    if (adaptation_now > (double)n.adapt_ceiling - CEILING_MARGIN)
        n.adaptation = n.adapt_restart;

    // A countdown of exactly 0 waits one more event; the overrun is dropped.
    if (n.noise_countdown < 0.0f) {
        n.syn_current = (float)((double)n.syn_current + NOISE_KICK);
        n.noise_countdown = (float)(NOISE_GAP_BASE + rand() % NOISE_GAP_SPREAD);
    }

    if (n.syn_current > SYN_CURRENT_LIMIT)
        n.syn_current = SYN_CURRENT_LIMIT;
    else if (n.syn_current < -SYN_CURRENT_LIMIT)
        n.syn_current = -SYN_CURRENT_LIMIT;

    plan_trajectory(n);
    schedule_next_event(n);

    if (spiked)
        n.spike_count = n.spike_count + 1;
    return spiked;
}
