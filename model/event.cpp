// event.cpp - the plain definition of a neuron's event and of the plan it
// ends with: one function per rule, applied in the event's order.
//
// Every formula is evaluated in double precision from the stored floats and
// rounded to float where its result is stored; lin and the decay factor e are
// the only intermediate values rounded on the way. A value that has just been
// computed is compared before it is rounded (the new potential in the spike
// test, the jumped adaptation in the ceiling test). Every test is strict.
// The fast event (model/fast/event.h) must give the very same bits.
#include "model/neuron.h"

#include <cmath>

// The closed form over t with the event's roundings (carry_forward), for
// the event here without a call through the library's symbol table.
static inline CarriedState carried_over(const Neuron& n, double t)
{
    CarriedState s;
    const float lin = (float)((double)n.coef_linear * t + (double)n.coef_const);
    s.adaptation = (float)((double)n.adaptation + (double)n.adapt_slope * t);
    s.syn_current = (float)((double)n.syn_current + (double)n.syn_slope * t);
    const float e = (float)std::exp(-(double)n.decay_rate * t);
    s.potential = (double)e * (double)n.coef_exp + (double)lin;
    return s;
}

CarriedState carry_forward(const Neuron& n, double t)
{
    return carried_over(n, t);
}

// Advances adaptation and syn_current over the interval t and stores them;
// returns the new potential V, not yet rounded.
static double advance_over_interval(Neuron& n, double t)
{
    const CarriedState s = carried_over(n, t);
    n.adaptation = s.adaptation;
    n.syn_current = s.syn_current;
    return s.potential;
}

// Spike test on the unrounded V: above threshold - SPIKE_MARGIN the potential
// resets and the adaptation jumps. Stores the potential and the adaptation;
// adaptation receives the value the ceiling test must see (the jump unrounded).
static bool fire_above_threshold(Neuron& n, double v, double& adaptation)
{
    adaptation = n.adaptation;
    if (v > (double)n.threshold - SPIKE_MARGIN) {
        n.potential = n.reset_potential;
        adaptation = (double)n.adaptation + (double)n.adapt_jump;
        n.adaptation = (float)adaptation;
        return true;
    }
    n.potential = (float)v;
    return false;
}

// Ceiling: an adaptation above adapt_ceiling - CEILING_MARGIN restarts, with
// or without a spike.
static void restart_above_ceiling(Neuron& n, double adaptation)
{
    if (adaptation > (double)n.adapt_ceiling - CEILING_MARGIN)
        n.adaptation = n.adapt_restart;
}

// Noise kick when the countdown is below 0 (exactly 0 waits one more event);
// the re-armed countdown drops how far below 0 it had run. One draw per kick.
static void take_noise_kick(Neuron& n, Generator& random)
{
    if (n.noise_countdown < 0.0f) {
        n.syn_current = (float)((double)n.syn_current + NOISE_KICK);
        n.noise_countdown = (float)(NOISE_GAP_BASE + draw_random(random) % NOISE_GAP_SPREAD);
    }
}

// Holds syn_current within +-SYN_CURRENT_LIMIT; the limits themselves stay.
static void clamp_syn_current(Neuron& n)
{
    if (n.syn_current > SYN_CURRENT_LIMIT)
        n.syn_current = SYN_CURRENT_LIMIT;
    else if (n.syn_current < -SYN_CURRENT_LIMIT)
        n.syn_current = -SYN_CURRENT_LIMIT;
}

// Adaptation slope: 0 within ADAPT_DEAD_BAND of the target line, otherwise
// adapt_rate toward it. The target stays unrounded.
static void choose_adapt_slope(Neuron& n)
{
    const double target = (double)n.adapt_gain * ((double)n.syn_current + (double)n.drive);
    if (std::fabs((double)n.adaptation - target) < (double)ADAPT_DEAD_BAND)
        n.adapt_slope = 0.0f;
    else if ((double)n.adaptation > target)
        n.adapt_slope = -n.adapt_rate;
    else
        n.adapt_slope = n.adapt_rate;
}

// Synaptic slope: 0 below SYN_DEAD_BAND in magnitude, otherwise syn_decay
// toward 0.
static void choose_syn_slope(Neuron& n)
{
    if (std::fabs(n.syn_current) < SYN_DEAD_BAND)
        n.syn_slope = 0.0f;
    else if (n.syn_current > 0.0f)
        n.syn_slope = -n.syn_decay;
    else
        n.syn_slope = n.syn_decay;
}

// The three coefficients of the solution that starts from the stored
// potential, with the slopes just chosen.
static void compute_coefficients(Neuron& n)
{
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

void plan_trajectory(Neuron& n)
{
    choose_adapt_slope(n);
    choose_syn_slope(n);
    compute_coefficients(n);
}

bool neuron_event(Neuron& n, Generator& random)
{
    n.event_count = n.event_count + 1;
    // Over the planned interval, not the steps that passed: a delivery has
    // already cut interval down to those.
    const double v = advance_over_interval(n, n.interval);
    double adaptation;
    const bool spiked = fire_above_threshold(n, v, adaptation);
    restart_above_ceiling(n, adaptation);
    take_noise_kick(n, random);
    clamp_syn_current(n);
    plan_trajectory(n);
    schedule_next_event(n);
    if (spiked)
        n.spike_count = n.spike_count + 1;
    return spiked;
}
