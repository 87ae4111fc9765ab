// The per-step visit and the event that moves a neuron's state forward.
#include "event_core.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Whole intervals are common (noise gaps and the steps counted off before a
// delivery), so exp(-rate*k) for whole k is kept as it was first computed.
// Each entry is std::exp of the very argument the event would pass, rounded
// as the event rounds it, so a hit gives exactly the bits of a call.
static const int EXP_TABLE_SIZE = 128;  // intervals never exceed 109 steps
static float exp_table[EXP_TABLE_SIZE];
static uint32_t exp_table_rate_bits;    // decay_rate the table was made for
static bool exp_table_made = false;

// exp(-rate*t) rounded to float, from the table when t is a whole number.
static float decay_factor(float rate, double t)
{
    uint32_t rate_bits;
    std::memcpy(&rate_bits, &rate, sizeof rate_bits);
    if (t >= 0.0 && t < (double)EXP_TABLE_SIZE && t == (double)(int)t) {
        if (__builtin_expect(!exp_table_made || rate_bits != exp_table_rate_bits, 0)) {
            for (int k = 0; k < EXP_TABLE_SIZE; ++k)
                exp_table[k] = (float)std::exp(-(double)rate * (double)k);
            exp_table_rate_bits = rate_bits;
            exp_table_made = true;
        }
        // -0.0 lands on entry 0 too: exp(+0) and exp(-0) are both 1.
        return exp_table[(int)t];
    }
    return (float)std::exp(-(double)rate * t);
}

void plan_trajectory(Neuron& n)
{
    plan_trajectory_core(n, exact_reciprocal(n.decay_rate));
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
    const float e = decay_factor(n.decay_rate, t);
    const double v = (double)e * (double)n.coef_exp + (double)lin;

    // Both tests see the value before it is rounded into the record. The
    // expectations below only lay out the code: spikes, restarts, kicks and
    // clamps are the rarer outcomes of an event.
    bool spiked;
    double adaptation_now = n.adaptation;
    if (__builtin_expect(v > (double)n.threshold - SPIKE_MARGIN, 0)) {
        spiked = true;
        n.potential = n.reset_potential;
        adaptation_now = (double)n.adaptation + (double)n.adapt_jump;
        n.adaptation = (float)adaptation_now;
    } else {
        spiked = false;
        n.potential = (float)v;
    }
    if (__builtin_expect(adaptation_now > (double)n.adapt_ceiling - CEILING_MARGIN, 0))
        n.adaptation = n.adapt_restart;

    // A countdown of exactly 0 waits one more event; the overrun is dropped.
    if (__builtin_expect(n.noise_countdown < 0.0f, 0)) {
        n.syn_current = (float)((double)n.syn_current + NOISE_KICK);
        n.noise_countdown = (float)(NOISE_GAP_BASE + rand() % NOISE_GAP_SPREAD);
    }

    if (__builtin_expect(n.syn_current > SYN_CURRENT_LIMIT, 0))
        n.syn_current = SYN_CURRENT_LIMIT;
    else if (__builtin_expect(n.syn_current < -SYN_CURRENT_LIMIT, 0))
        n.syn_current = -SYN_CURRENT_LIMIT;

    // plan_trajectory then schedule_next_event, inline and sharing the target.
    const double inv_d = exact_reciprocal(n.decay_rate);
    const double target = plan_trajectory_core(n, inv_d);
    schedule_next_event_core(n, target, inv_d);

    if (spiked)
        n.spike_count = n.spike_count + 1;
    return spiked;
}
