// event_core.h - the bodies of neuron_event, plan_trajectory and
// schedule_next_event, and the exact shortcuts they take.
//
// Every event runs the plan and the schedule back to back. Their bodies are
// inline here so that the event compiles as one piece, sharing what both
// compute (the adaptation target, the slopes just chosen) without a call, and
// so that the step loop (sweep.h) runs the whole event in place. The
// out-of-line neuron_event, plan_trajectory and schedule_next_event run the
// same bodies. The event comes in two copies: one with the parameters every
// neuron of the network shares as constants (NETWORK_PARAMS), which the step
// loop runs when every record holds them, and one that reads them from the
// record.
//
// Exactness: each shortcut gives the very bits of the plain formula for every
// input, infinities, NaNs and signed zeros included. Where that holds only for
// some parameter values (a rate that is a power of two), the shortcut is taken
// for those values only and the plain formula is kept for all others.
// Units, precision and the strict tests are those of neuron.h.
#pragma once

#include "model/neuron.h"
#include "numerics/exp_float.h"
#include "numerics/omega.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// 1/rate when rate is a normal power of two (then exactly), otherwise 0.
inline double exact_reciprocal(float rate)
{
    // For rate = +-2^k the reciprocal +-2^-k is a double, and x * (1/rate) and
    // x / rate are then the correct roundings of one and the same real number:
    // equal bit for bit for every double x, at overflow, underflow, zeros,
    // infinities and NaNs as well. For any other rate they can differ.
    uint32_t bits;
    std::memcpy(&bits, &rate, sizeof bits);
    const uint32_t exponent = (bits >> 23) & 0xffu;
    if ((bits & 0x7fffffu) != 0 || exponent == 0 || exponent == 0xffu)
        return 0.0;
    // rate = +-2^(exponent - 127): the reciprocal is built from its sign and
    // exponent, with no division on the way.
    const uint64_t inverse_bits =
        ((uint64_t)(bits >> 31) << 63) | ((uint64_t)(1023 + 127 - exponent) << 52);
    double inverse;
    std::memcpy(&inverse, &inverse_bits, sizeof inverse);
    return inverse;
}

// x / divisor, as a multiplication when inverse is its exact reciprocal.
inline double divide_exactly(double x, double divisor, double inverse)
{
    return inverse != 0.0 ? x * inverse : x / divisor;
}

// The parameters that the event reads, all those of the record but
// adapt_jump, with the exact reciprocals of the two rates it divides by (0
// where there is none). Every neuron of the network holds the same values
// (NETWORK_PARAMS), and parameters never change during a run; so the step
// loop finds once per sweep whether every record holds them and then runs
// an event in which they are constants, every test on them decided when
// compiling. Any other record runs with the values it holds.
struct Params {
    float decay_rate;       // per step
    float adapt_rate;       // current per step
    float adapt_gain;       // none
    float threshold;        // potential
    float reset_potential;  // potential
    float adapt_ceiling;    // current
    float adapt_restart;    // current
    float syn_decay;        // current per step
    double inv_decay_rate;  // steps: exact_reciprocal(decay_rate)
    double inv_syn_decay;   // steps per current: exact_reciprocal(syn_decay)
};

// The parameters of the network's neurons; 2 and 0.5 are the exact
// reciprocals of the rates 0.5 and 2.
constexpr Params NETWORK_PARAMS = {DECAY_RATE,      ADAPT_RATE,    ADAPT_GAIN,
                                   THRESHOLD,       RESET_POTENTIAL, ADAPT_CEILING,
                                   ADAPT_RESTART,   SYN_DECAY,     2.0,
                                   0.5};
static_assert(DECAY_RATE == 0.5f && SYN_DECAY == 2.0f, "NETWORK_PARAMS's reciprocals");

// The parameters as the record holds them.
inline Params params_of(const Neuron& n)
{
    return {n.decay_rate,    n.adapt_rate,    n.adapt_gain,
            n.threshold,     n.reset_potential, n.adapt_ceiling,
            n.adapt_restart, n.syn_decay,     exact_reciprocal(n.decay_rate),
            exact_reciprocal(n.syn_decay)};
}

// True when the record holds the network's parameters (every one is a
// nonzero number, so == is equality of the bits).
inline bool has_network_params(const Neuron& n)
{
    const Params& p = NETWORK_PARAMS;
    return n.decay_rate == p.decay_rate && n.adapt_rate == p.adapt_rate &&
           n.adapt_gain == p.adapt_gain && n.threshold == p.threshold &&
           n.reset_potential == p.reset_potential && n.adapt_ceiling == p.adapt_ceiling &&
           n.adapt_restart == p.adapt_restart && n.syn_decay == p.syn_decay;
}

// The adaptation's target line at the neuron's current state, unrounded: the
// slope rule and the scheduler both compare against the double value.
inline double adaptation_target(const Neuron& n, float adapt_gain)
{
    return (double)adapt_gain * ((double)n.syn_current + (double)n.drive);
}

// plan_trajectory's rules, with p the record's parameters. Returns the
// adaptation target, which the schedule needs again.
__attribute__((always_inline)) inline double plan_trajectory_core(Neuron& n, const Params& p)
{
    const double target = adaptation_target(n, p.adapt_gain);
    const double gap = (double)n.adaptation - target;
    if (std::fabs(gap) < (double)ADAPT_DEAD_BAND)
        n.adapt_slope = 0.0f;
    else if ((double)n.adaptation > target)
        n.adapt_slope = -p.adapt_rate;
    else
        n.adapt_slope = p.adapt_rate;

    if (std::fabs(n.syn_current) < SYN_DEAD_BAND)
        n.syn_slope = 0.0f;
    else if (n.syn_current > 0.0f)
        n.syn_slope = -p.syn_decay;
    else
        n.syn_slope = p.syn_decay;

    // Coefficients of the solution that starts from the stored potential.
    // d*d is exact in double for a float d, and for a power of two d so is
    // inv_d*inv_d = 1/(d*d) (0 only when inv_d is): the product equals the
    // division bit for bit.
    const double d = p.decay_rate;
    const double inv_d = p.inv_decay_rate;
    const double numerator =
        ((double)n.syn_current + ((double)n.drive - (double)n.adaptation)) * d +
        ((double)n.adapt_slope - (double)n.syn_slope);
    const double coef_const = divide_exactly(numerator, d * d, inv_d * inv_d);
    n.coef_const = (float)coef_const;
    n.coef_linear = (float)divide_exactly((double)n.syn_slope - (double)n.adapt_slope, d, inv_d);
    // From the unrounded constant, so that const + exp gives back the potential.
    n.coef_exp = (float)((double)n.potential - coef_const);
    return target;
}

// The crossing through omega once q is known to be positive, with ratio =
// (threshold - coef_const) / coef_linear; kept out of line, since most events
// have no such crossing and the two logarithms would otherwise make the
// common path save its registers.
__attribute__((noinline)) inline double crossing_through_omega(const Neuron& n, double scaled,
                                                               double ratio, double threshold,
                                                               double d, double inv_d)
{
    double t1 = 0.0;
    const double q = scaled / (double)n.coef_linear;
    // y = d*(coef_const - threshold)/coef_linear. For a power of two
    // d it is -(d*ratio): scaling by d commutes with rounding while
    // everything stays in double's normal range (it does, for float
    // inputs), and coef_const - threshold is -(threshold - coef_const)
    // exactly. They can differ only in the sign of a zero y, which
    // x = logf(q) + y cannot show, since logf never returns -0.
    const float y = inv_d != 0.0
                        ? (float)(-(d * ratio))
                        : (float)(d * ((double)n.coef_const - threshold) /
                                  (double)n.coef_linear);
    const float x = (float)((double)logf((float)q) + (double)y);
    float w = 0.0f;
    if (wright_omega_guess(x, w))
        t1 = ratio + divide_exactly((double)w, d, inv_d);
    return t1;
}

// Time at which the potential reaches the threshold, 0 for none, as a float.
// later is the smallest of the other candidates and the noise countdown: a
// crossing through omega that cannot come before it is not worked out, and
// 0 is returned for it instead, which leaves the schedule's minimum the same.
__attribute__((always_inline)) inline float threshold_crossing(const Neuron& n, const Params& p,
                                                               float later)
{
    const double d = p.decay_rate;
    const double inv_d = p.inv_decay_rate;
    double t1 = 0.0;
    // Most events have a linear term and no crossing ahead (q <= 0); the
    // expectations keep that path straight.
    if (__builtin_expect(std::fabs(n.coef_linear) < SLOPE_TOLERANCE, 0)) {
        // Exact form without the linear term. coef_exp is not guarded: a
        // zero gives an infinite or NaN ratio, and neither yields a crossing.
        const double r = ((double)p.threshold - (double)n.coef_const) / (double)n.coef_exp;
        if (r > 0.0) {
            const float log_r = logf((float)r);
            t1 = divide_exactly((double)log_r, -d, -inv_d);
        }
    } else {
        // Approximate form through omega: with t = D/coef_linear + s/d the
        // crossing becomes s*e^s = q*e^y.
        //
        // q = scaled / coef_linear, where scaled = -d*coef_exp is exact (a
        // product of two floats always fits a double). So q > 0 exactly when
        // scaled and coef_linear have the same sign and coef_linear is
        // finite: scaled is 0 or at least 2^-298 in magnitude and coef_linear
        // at most 2^128, so the quotient neither underflows to 0 nor loses its
        // sign, and a NaN fails both ways. The product below tests the signs
        // without waiting for the division (it cannot underflow either, since
        // coef_linear is at least SLOPE_TOLERANCE here).
        const double scaled = -d * (double)n.coef_exp;
        if (__builtin_expect(
                scaled * (double)n.coef_linear > 0.0 && std::fabs(n.coef_linear) <= FLT_MAX, 0)) {
            // The crossing is ratio + w/d, and w, omega's guess, is never
            // below 0 (0 on the left tail, the quadratic fit is positive on
            // its whole branch, x - ln x*(1 - 1/x) > 0 from 4 on) or it is a
            // NaN. For d > 0 the sum in double is then ratio or above, or a
            // NaN; rounded to float it is float(ratio) or above (rounding is
            // monotonic), or a NaN or not above 0, and then no candidate.
            // So when float(ratio) >= later, the crossing is not below the
            // minimum of the others and the noise countdown, and leaving it
            // out gives that minimum, ties included (a tie with the noise
            // countdown keeps the noise countdown either way). Most crossings
            // at the defaults lie so far ahead, and this skips their two
            // logarithms.
            const double ratio = ((double)p.threshold - (double)n.coef_const) / (double)n.coef_linear;
            if (!(d > 0.0 && (float)ratio >= later))
                t1 = crossing_through_omega(n, scaled, ratio, p.threshold, d, inv_d);
        }
    }
    return (float)t1;
}

// schedule_next_event's rules; target is the unrounded adaptation target of
// the current state, p the record's parameters. after_plan tells that the
// slopes are the ones plan_trajectory_core has just chosen.
template <bool after_plan>
__attribute__((always_inline)) inline void schedule_next_event_core(Neuron& n, double target,
                                                                    const Params& p)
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
    const double t2 = ((double)p.adapt_ceiling - (double)n.adaptation) / (double)n.adapt_slope;
    const float c2 = ((n.adapt_slope > 0.0f) & (t2 > 0.0)) ? (float)t2 : none;

    // Adaptation meets its (unrounded) target line.
    const double closing = (double)n.adapt_slope - (double)n.syn_slope * (double)p.adapt_gain;
    const double t3 = (target - (double)n.adaptation) / closing;
    const float c3 =
        ((std::fabs(closing) > (double)SLOPE_TOLERANCE) & (t3 > 0.0)) ? (float)t3 : none;

    // Synaptic current reaches zero. Just after the plan syn_slope is 0 or
    // +-syn_decay, and then |syn_current / syn_slope| is |syn_current| /
    // syn_decay bit for bit (rounding is symmetric about 0; a zero slope fails
    // the guard below, whatever t4 is). syn_decay is a power of two in this
    // network, so that becomes an exact product. For slopes set otherwise the
    // division is by syn_slope itself.
    const double t4 =
        after_plan
            ? divide_exactly(std::fabs((double)n.syn_current), (double)p.syn_decay,
                             p.inv_syn_decay)
            : std::fabs(divide_exactly((double)n.syn_current, (double)n.syn_slope,
                                       exact_reciprocal(n.syn_slope)));
    const float c4 =
        ((std::fabs(n.syn_slope) > SLOPE_TOLERANCE) & (t4 > 0.0)) ? (float)t4 : none;

    // The threshold crossing last, bounded by what the others give.
    const float c34 = c3 < c4 ? c3 : c4;
    const float c234 = c2 < c34 ? c2 : c34;
    const float later = c234 < n.noise_countdown ? c234 : n.noise_countdown;
    const float t1 = threshold_crossing(n, p, later);
    const float c1 = t1 > 0.0f ? t1 : none;

    // No candidate is a NaN here. The last comparison keeps noise_countdown
    // on a tie and when it is a NaN itself, as the step-by-step rule does.
    const float c1234 = c1 < c234 ? c1 : c234;
    const float best = c1234 < n.noise_countdown ? c1234 : n.noise_countdown;

    n.countdown = best;
    n.interval = best;
}

// neuron_event's rules; network tells that the record holds the network's
// parameters. decay(t) gives exp_to_float(-decay_rate * t) for the interval
// t, however it finds it.
template <bool network, class Decay>
__attribute__((always_inline)) inline bool neuron_event_decaying(Neuron& n, const Decay& decay)
{
    const Params p = network ? NETWORK_PARAMS : params_of(n);

    n.event_count = n.event_count + 1;

    // Advance over the planned interval (not the steps that passed: a
    // delivery has already cut interval down to those).
    const double t = n.interval;
    const float lin = (float)((double)n.coef_linear * t + (double)n.coef_const);
    n.adaptation = (float)((double)n.adaptation + (double)n.adapt_slope * t);
    n.syn_current = (float)((double)n.syn_current + (double)n.syn_slope * t);
    const float e = decay(t);
    const double v = (double)e * (double)n.coef_exp + (double)lin;

    // Both tests see the value before it is rounded into the record. The
    // expectations below only lay out the code: spikes, restarts, kicks and
    // clamps are the rarer outcomes of an event.
    bool spiked;
    double adaptation_now = n.adaptation;
    if (__builtin_expect(v > (double)p.threshold - SPIKE_MARGIN, 0)) {
        spiked = true;
        n.potential = p.reset_potential;
        adaptation_now = (double)n.adaptation + (double)n.adapt_jump;
        n.adaptation = (float)adaptation_now;
    } else {
        spiked = false;
        n.potential = (float)v;
    }
    if (__builtin_expect(adaptation_now > (double)p.adapt_ceiling - CEILING_MARGIN, 0))
        n.adaptation = p.adapt_restart;

    // A countdown of exactly 0 waits one more event; the overrun is dropped.
    if (__builtin_expect(n.noise_countdown < 0.0f, 0)) {
        n.syn_current = (float)((double)n.syn_current + NOISE_KICK);
        n.noise_countdown = (float)(NOISE_GAP_BASE + rand() % NOISE_GAP_SPREAD);
    }

    // The clamp as two selects rather than jumps: after a kick its tests wait
    // for rand(), and a jump on them is costly to mispredict. Each select
    // keeps the value when its test fails, so a NaN passes through as it is.
    const float syn = n.syn_current;
    const float not_above = SYN_CURRENT_LIMIT < syn ? SYN_CURRENT_LIMIT : syn;
    n.syn_current = -SYN_CURRENT_LIMIT > not_above ? -SYN_CURRENT_LIMIT : not_above;

    // plan_trajectory then schedule_next_event, inline and sharing the target.
    const double target = plan_trajectory_core(n, p);
    schedule_next_event_core<true>(n, target, p);

    if (spiked)
        n.spike_count = n.spike_count + 1;
    return spiked;
}

// neuron_event's rules with the decay factor always through exp_to_float,
// whole intervals too: a table of the whole ones gives the same bits, but
// whether an interval is whole follows the chaotic state, and at the defaults
// the jump on it cost more than the exp it saved.
template <bool network>
__attribute__((always_inline)) inline bool neuron_event_with(Neuron& n)
{
    const float decay_rate = network ? NETWORK_PARAMS.decay_rate : n.decay_rate;
    return neuron_event_decaying<network>(
        n, [decay_rate](double t) { return exp_to_float(-(double)decay_rate * t); });
}

