// model/fast/event.h - the fast event: a speed-up of the plain neuron_event,
// plan_trajectory and schedule_next_event (model/event.cpp,
// model/schedule.cpp) for records that hold the network's parameters. It must
// equal them bit for bit, every field and every random draw; the equivalence
// tests (tests/model/equivalence_test.cpp) hold it to that. A rule is changed
// in the plain definition first, then here.
//
// The event runs the plan and the schedule back to back, inline, sharing what
// both compute (the adaptation target, the slopes just chosen), so that the
// step loops (model/fast/due_steps.h, model/sweep.h) run the whole event in
// place. The network's parameters are constants here, every test on them
// decided when compiling; a record with any other parameter runs the plain
// event (model/sweep.h makes that choice once per sweep, in
// prepare_fast_sweep with has_network_params).
//
// Exactness: each shortcut gives the very bits of the plain formula for every
// input the fast event can meet, infinities, NaNs and signed zeros included;
// the comment at each one says why. Units, precision and the strict tests are
// those of neuron.h.
#pragma once

#include "model/neuron.h"
#include "numerics/exp_float.h"
#include "numerics/omega.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <iterator>

// The exact reciprocals of the network's two rates. For a rate of +-2^k the
// reciprocal is a double, and x * (1/rate) and x / rate are then the correct
// roundings of one and the same real number: equal bit for bit for every
// double x, at overflow, underflow, zeros, infinities and NaNs as well.
constexpr double INV_DECAY_RATE = 2.0;  // steps
constexpr double INV_SYN_DECAY = 0.5;   // steps per current
static_assert(DECAY_RATE == 0.5f && SYN_DECAY == 2.0f, "the reciprocals of the network's rates");

// The longest gap between two noise kicks, the largest noise countdown an
// event leaves.
constexpr int MAX_NOISE_GAP = NOISE_GAP_BASE + NOISE_GAP_SPREAD - 1;  // steps (109)

// True when the record holds the parameters the fast event takes as constants
// (all but adapt_jump, which it reads from the record). Every one is a nonzero
// number, so == is equality of the bits.
inline bool has_network_params(const Neuron& n)
{
    return n.decay_rate == DECAY_RATE && n.adapt_rate == ADAPT_RATE &&
           n.adapt_gain == ADAPT_GAIN && n.threshold == THRESHOLD &&
           n.reset_potential == RESET_POTENTIAL && n.adapt_ceiling == ADAPT_CEILING &&
           n.adapt_restart == ADAPT_RESTART && n.syn_decay == SYN_DECAY;
}

// The adaptation's target line at the neuron's current state, unrounded: the
// slope rule and the scheduler both compare against the double value.
inline double adaptation_target(const Neuron& n)
{
    return (double)ADAPT_GAIN * ((double)n.syn_current + (double)n.drive);
}

// plan_trajectory for a record with the network's parameters. Returns the
// adaptation target, which the schedule needs again.
__attribute__((always_inline)) inline double fast_plan_trajectory(Neuron& n)
{
    const double target = adaptation_target(n);
    const double gap = (double)n.adaptation - target;
    if (std::fabs(gap) < (double)ADAPT_DEAD_BAND)
        n.adapt_slope = 0.0f;
    else if ((double)n.adaptation > target)
        n.adapt_slope = -ADAPT_RATE;
    else
        n.adapt_slope = ADAPT_RATE;

    if (std::fabs(n.syn_current) < SYN_DEAD_BAND)
        n.syn_slope = 0.0f;
    else if (n.syn_current > 0.0f)
        n.syn_slope = -SYN_DECAY;
    else
        n.syn_slope = SYN_DECAY;

    // Coefficients of the solution that starts from the stored potential.
    // Division by the power of two d*d = 0.25 is the product with its exact
    // reciprocal 4, and division by d the product with 2.
    const double d = DECAY_RATE;
    const double numerator =
        ((double)n.syn_current + ((double)n.drive - (double)n.adaptation)) * d +
        ((double)n.adapt_slope - (double)n.syn_slope);
    const double coef_const = numerator * (INV_DECAY_RATE * INV_DECAY_RATE);
    n.coef_const = (float)coef_const;
    n.coef_linear = (float)(((double)n.syn_slope - (double)n.adapt_slope) * INV_DECAY_RATE);
    // From the unrounded constant, so that const + exp gives back the potential.
    n.coef_exp = (float)((double)n.potential - coef_const);
    return target;
}

// The crossing through omega in two steps, for a q known to be positive,
// with ratio = (threshold - coef_const) / coef_linear: the logarithm of q,
// then the crossing from it. A quiet step's batches (model/fast/event_batch.h)
// take the first step for all their lanes before the second, so that the
// lanes' logarithms overlap; fast_crossing_through_omega takes both at once.
// A busy step's batches take the same steps in their lanes
// (take_omega_crossings).
inline float omega_crossing_log_q(float coef_linear, double scaled)
{
    const double q = scaled / (double)coef_linear;
    return logf((float)q);
}
inline double omega_crossing_from_log_q(float log_q, double ratio)
{
    double t1 = 0.0;
    // y = d*(coef_const - threshold)/coef_linear is -(d*ratio): scaling by
    // the power of two d commutes with rounding while everything stays in
    // double's normal range (it does, for float inputs), and coef_const -
    // threshold is -(threshold - coef_const) exactly. They can differ only in
    // the sign of a zero y, which x = logf(q) + y cannot show, since logf
    // never returns -0.
    const float y = (float)(-((double)DECAY_RATE * ratio));
    const float x = (float)((double)log_q + (double)y);
    float w = 0.0f;
    if (wright_omega_guess(x, w))
        t1 = ratio + (double)w * INV_DECAY_RATE;
    return t1;
}

// The crossing through omega, both steps; kept out of line, since most
// events have no such crossing and the two logarithms would otherwise make
// the common path save its registers.
__attribute__((noinline)) inline double fast_crossing_through_omega(float coef_linear,
                                                                    double scaled, double ratio)
{
    return omega_crossing_from_log_q(omega_crossing_log_q(coef_linear, scaled), ratio);
}

// The crossing without the linear term (|coef_linear| below the tolerance):
// exact through a logarithm, 0 or less for none. coef_exp is not guarded: a
// zero gives an infinite or NaN ratio, and neither yields a crossing.
//
// The time is ln(r) * -1/d, ahead only for r below 1. Where (float)r is 1 or
// more, logf gives +0 or more (exactly +0 at 1, and within an ulp of ln r > 0
// above it, which keeps it above 0), so the time is not above 0: no
// candidate, as the schedule keeps only times above 0. The logarithm is then
// not taken; at the network's settings no crossing of this form lies ahead,
// and this spares every one of them its logarithm.
inline double fast_crossing_by_logarithm(float coef_const, float coef_exp)
{
    const double r = ((double)THRESHOLD - (double)coef_const) / (double)coef_exp;
    if (r > 0.0 && (float)r < 1.0f) {
        const float log_r = logf((float)r);
        return (double)log_r * -INV_DECAY_RATE;
    }
    return 0.0;
}

// Time at which the potential reaches the threshold, 0 for none, as a float.
// later is the smallest of the other candidates and the noise countdown: a
// crossing through omega that cannot come before it is not worked out, and
// 0 is returned for it instead, which leaves the schedule's minimum the same.
__attribute__((always_inline)) inline float fast_threshold_crossing(const Neuron& n, float later)
{
    const double d = DECAY_RATE;
    double t1 = 0.0;
    // Most events have a linear term and no crossing ahead (q <= 0); the
    // expectations keep that path straight.
    if (__builtin_expect(std::fabs(n.coef_linear) < SLOPE_TOLERANCE, 0)) {
        t1 = fast_crossing_by_logarithm(n.coef_const, n.coef_exp);
    } else {
        // Approximate form through omega.
        //
        // q = scaled / coef_linear, where scaled = -d*coef_exp is exact (a
        // product of two floats always fits a double). So q > 0 exactly when
        // scaled and coef_linear have the same sign and coef_linear is
        // finite: scaled is 0 or at least 2^-150 in magnitude and coef_linear
        // at most 2^128, so the quotient neither underflows to 0 nor loses its
        // sign, and a NaN fails both ways. The product below tests the signs
        // without waiting for the division (it cannot underflow either, since
        // coef_linear is at least SLOPE_TOLERANCE here).
        const double scaled = -d * (double)n.coef_exp;
        if (__builtin_expect(
                scaled * (double)n.coef_linear > 0.0 && std::fabs(n.coef_linear) <= FLT_MAX, 0)) {
            // Bounded by later. The crossing is ratio + w/d, and w, omega's
            // guess, is never below 0 (0 on the left tail, the quadratic fit
            // is positive on its whole branch, x - ln x*(1 - 1/x) > 0 from 4
            // on) or it is a NaN. With d > 0 the sum in double is then ratio
            // or above, or a NaN; rounded to float it is float(ratio) or
            // above (rounding is monotonic), or a NaN or not above 0, and
            // then no candidate. So when float(ratio) >= later, the crossing
            // is not below the minimum of the others and the noise countdown,
            // and leaving it out gives that minimum, ties included (a tie
            // with the noise countdown keeps the noise countdown either way).
            // A NaN bound fails the test and the crossing is worked out. At
            // the defaults most crossings lie so far ahead, and this skips
            // their two logarithms.
            const double ratio = ((double)THRESHOLD - (double)n.coef_const) / (double)n.coef_linear;
            static_assert(DECAY_RATE > 0.0f, "the bound needs w / d >= 0");
            if (!((float)ratio >= later))
                t1 = fast_crossing_through_omega(n.coef_linear, scaled, ratio);
        }
    }
    return (float)t1;
}

// schedule_next_event right after fast_plan_trajectory, whose target it takes:
// it counts on syn_slope being 0 or +-SYN_DECAY, as that plan leaves it.
__attribute__((always_inline)) inline void fast_schedule_next_event(Neuron& n, double target)
{
    // best is the smallest of noise_countdown and the candidates that pass
    // their tests, each rounded to float. Taken one after the other with
    // "t > 0 and t < best, then best = float(t)", that is exactly the minimum:
    // rounding to float is monotonic, so t < best gives float(t) <= best and
    // t >= best gives float(t) >= best. So every candidate is computed on its
    // own, a failed one becomes +infinity, and the minimum is taken at the end
    // with no jump on which one wins (that follows the chaotic state, and a
    // jump on it mispredicts often). A division by a zero slope gives an
    // infinity or a NaN, never a trap, and its failed guard throws it away.
    const float none = INFINITY;

    // Rising adaptation reaches its ceiling.
    const double t2 = ((double)ADAPT_CEILING - (double)n.adaptation) / (double)n.adapt_slope;
    const float c2 = ((n.adapt_slope > 0.0f) & (t2 > 0.0)) ? (float)t2 : none;

    // Adaptation meets its (unrounded) target line.
    const double closing = (double)n.adapt_slope - (double)n.syn_slope * (double)ADAPT_GAIN;
    const double t3 = (target - (double)n.adaptation) / closing;
    const float c3 =
        ((std::fabs(closing) > (double)SLOPE_TOLERANCE) & (t3 > 0.0)) ? (float)t3 : none;

    // Synaptic current reaches zero: |syn_current / syn_slope|. Where the
    // guard passes, syn_slope is +-SYN_DECAY, and dividing by +-2 is
    // multiplying by +-0.5 exactly; the sign goes with the magnitude. So the
    // candidate is |syn_current| * 0.5 bit for bit, NaN for a NaN current.
    const double t4 = std::fabs((double)n.syn_current) * INV_SYN_DECAY;
    const float c4 =
        ((std::fabs(n.syn_slope) > SLOPE_TOLERANCE) & (t4 > 0.0)) ? (float)t4 : none;

    // The threshold crossing last, bounded by what the others give.
    const float c34 = c3 < c4 ? c3 : c4;
    const float c234 = c2 < c34 ? c2 : c34;
    const float later = c234 < n.noise_countdown ? c234 : n.noise_countdown;
    const float t1 = fast_threshold_crossing(n, later);
    const float c1 = t1 > 0.0f ? t1 : none;

    // No candidate is a NaN here. The last comparison keeps noise_countdown
    // on a tie and when it is a NaN itself, as the step-by-step rule does.
    const float c1234 = c1 < c234 ? c1 : c234;
    const float best = c1234 < n.noise_countdown ? c1234 : n.noise_countdown;

    n.countdown = best;
    n.interval = best;
}

// exp(-DECAY_RATE*t) rounded to float, the plain event's decay factor, for
// any interval: exp_to_float gives the same bits as the library's call.
inline float fast_decay_factor(double t)
{
    return exp_to_float(-(double)DECAY_RATE * t);
}

// In steps where most neurons have an event (strong input, the busy steps of
// model/fast/due_steps.h) most events are forced by a delivery over a whole
// number of steps, so there exp(-DECAY_RATE*k) for whole k comes from a
// table. Each entry is std::exp of the very argument the plain event passes,
// rounded as it rounds it, so a hit gives exactly the bits of a call. At the
// defaults the table does not pay: whether an interval is whole follows the
// chaotic state, and the jump on it costs more than the computation it saves,
// so the other events take fast_decay_factor. make_network_exp_table fills it
// before a sweep (prepare_fast_sweep in model/sweep.h). It is filled once in
// the process, whichever thread comes first, and only read after that, so
// simulations in several threads share it safely.
inline float network_exp_table[128];  // intervals never exceed 109 steps

// Fills network_exp_table the first time it is called; every later call, in
// any thread, returns once the table is there.
inline void make_network_exp_table()
{
    // A local static's initialisation runs once, and every other thread waits
    // for it to finish.
    static const bool made = [] {
        for (size_t k = 0; k < std::size(network_exp_table); ++k)
            network_exp_table[k] = (float)std::exp(-(double)DECAY_RATE * (double)k);
        return true;
    }();
    (void)made;
}

// fast_decay_factor(t), from network_exp_table for a whole t in its range
// (-0.0 lands on entry 0, and exp(-0) is 1 too).
inline float fast_whole_decay_factor(double t)
{
    if (t >= 0.0 && t < (double)std::size(network_exp_table) && t == (double)(int)t)
        return network_exp_table[(int)t];
    return fast_decay_factor(t);
}

// neuron_event for a record with the network's parameters, drawing from
// random. With whole_from_table (a constant at every call) the decay factor
// of a whole interval comes from network_exp_table, which must be made.
__attribute__((always_inline)) inline bool fast_neuron_event(Neuron& n, Generator& random,
                                                             bool whole_from_table)
{
    n.event_count = n.event_count + 1;

    // Advance over the planned interval (not the steps that passed: a
    // delivery has already cut interval down to those).
    const double t = n.interval;
    const float lin = (float)((double)n.coef_linear * t + (double)n.coef_const);
    n.adaptation = (float)((double)n.adaptation + (double)n.adapt_slope * t);
    n.syn_current = (float)((double)n.syn_current + (double)n.syn_slope * t);
    const float e = whole_from_table ? fast_whole_decay_factor(t) : fast_decay_factor(t);
    const double v = (double)e * (double)n.coef_exp + (double)lin;

    // Both tests see the value before it is rounded into the record. The
    // expectations below only lay out the code: spikes, restarts, kicks and
    // clamps are the rarer outcomes of an event.
    bool spiked;
    double adaptation_now = n.adaptation;
    if (__builtin_expect(v > (double)THRESHOLD - SPIKE_MARGIN, 0)) {
        spiked = true;
        n.potential = RESET_POTENTIAL;
        adaptation_now = (double)n.adaptation + (double)n.adapt_jump;
        n.adaptation = (float)adaptation_now;
    } else {
        spiked = false;
        n.potential = (float)v;
    }
    if (__builtin_expect(adaptation_now > (double)ADAPT_CEILING - CEILING_MARGIN, 0))
        n.adaptation = ADAPT_RESTART;

    // A countdown of exactly 0 waits one more event; the overrun is dropped.
    if (__builtin_expect(n.noise_countdown < 0.0f, 0)) {
        n.syn_current = (float)((double)n.syn_current + NOISE_KICK);
        n.noise_countdown = (float)(NOISE_GAP_BASE + draw_random(random) % NOISE_GAP_SPREAD);
    }

    // The clamp as two selects rather than jumps: after a kick its tests wait
    // for the draw, and a jump on them is costly to mispredict. Each select
    // keeps the value when its test fails, so a NaN passes through as it is.
    const float syn = n.syn_current;
    const float not_above = SYN_CURRENT_LIMIT < syn ? SYN_CURRENT_LIMIT : syn;
    n.syn_current = -SYN_CURRENT_LIMIT > not_above ? -SYN_CURRENT_LIMIT : not_above;

    // plan_trajectory then schedule_next_event, inline and sharing the target.
    const double target = fast_plan_trajectory(n);
    fast_schedule_next_event(n, target);

    if (spiked)
        n.spike_count = n.spike_count + 1;
    return spiked;
}
