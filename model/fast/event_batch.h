// model/fast/event_batch.h - the fast event (model/fast/event.h) of four due
// neurons at once, with AVX2: a speed-up of it that must equal it, and so the
// plain event, bit for bit.
//
// What is batched. The step loop (model/fast/due_steps.h) takes the next four
// neurons due in a step, in index order, and computes their four events side
// by side, one event per lane of 256-bit vectors of doubles, without writing
// to the records (compute_event_batch). Then it writes them one after the
// other (commit_batch_lane), each followed by its spike's delivery, exactly
// where the step loop that takes one neuron at a time would process that
// neuron. The rare parts of an event that call the C library (the threshold
// crossing's logarithms, e^x near a rounding midpoint) are worked out lane by
// lane with the very functions the single event calls.
//
// Why the result is the same.
//   - Each lane runs the single event's formulas in its order. The vector
//     instructions used (add, subtract, multiply, divide, compare, convert
//     between float and double, min, max, blend) are the same IEEE operations
//     as the scalar ones, correctly rounded in the same rounding mode, lane by
//     lane; no FMA is used (the functions are compiled for AVX2 alone, and
//     the build never contracts). A float quantity is held widened to double,
//     which is exact, so its comparisons and minima are those of the floats.
//   - A choice the single event makes with a jump is a blend of both sides
//     here; every side is computed from the same inputs, so the chosen one has
//     the same bits. min and max are used only in the form a < b ? a : b and
//     a > b ? a : b, which is what they compute (the second operand for a NaN).
//   - Nothing is written while the lanes are computed, and nothing a lane
//     reads is written by another lane's event. What links two events of one
//     step is a spike: its delivery changes its targets' records. So after a
//     lane that spiked, the lanes after it are written only if no target lies
//     between the spiking neuron and the batch's last one; otherwise the step
//     loop drops them and takes them again from their records, now delivered
//     to.
//   - The noise kick's random draw is made when its lane is written, in index
//     order: the same draws in the same order. The draw enters the schedule
//     only in its last comparison with the noise countdown, which is made
//     then, and in the bound that lets the crossing through omega be left out
//     (fast_threshold_crossing), for which a kick's lane takes the largest gap
//     there can be: a bound not below the true one leaves out only crossings
//     that cannot come first.
//
// Which tests hold it: tests/model/equivalence_test.cpp runs every record
// case through fast_event_batch as well as through the single fast event, and
// the sweep-level tests and tests/model/due_steps_test.cpp run whole sweeps
// with the batches and with the single event, compared with the plain steps
// at the top of every step.
//
// The batches need AVX2, which is chosen at run time (cpu_has_avx2): a machine
// without it runs the single event. Units and precision as in neuron.h.
#pragma once

#include "model/fast/event.h"
#include "model/neuron.h"
#include "numerics/exp_float.h"

#include <immintrin.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr int BATCH_LANES = 4;  // events computed side by side

// A function compiled for AVX2 (and no FMA) and inlined into its caller,
// which must be compiled for AVX2 as well.
#define ONDREL_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// True when this machine and its system run AVX2 code.
inline bool cpu_has_avx2()
{
    return __builtin_cpu_supports("avx2");
}

// Four lanes of doubles; a float quantity is held widened.
struct Lanes {
    __m256d v;
};

ONDREL_AVX2_INLINE Lanes all(double x) { return {_mm256_set1_pd(x)}; }
ONDREL_AVX2_INLINE Lanes operator+(Lanes a, Lanes b) { return {_mm256_add_pd(a.v, b.v)}; }
ONDREL_AVX2_INLINE Lanes operator-(Lanes a, Lanes b) { return {_mm256_sub_pd(a.v, b.v)}; }
ONDREL_AVX2_INLINE Lanes operator*(Lanes a, Lanes b) { return {_mm256_mul_pd(a.v, b.v)}; }
ONDREL_AVX2_INLINE Lanes operator/(Lanes a, Lanes b) { return {_mm256_div_pd(a.v, b.v)}; }
// Comparisons give a lane mask: all ones where true, zero where false (also
// for a NaN, as the scalar comparison).
ONDREL_AVX2_INLINE Lanes operator>(Lanes a, Lanes b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ)}; }
ONDREL_AVX2_INLINE Lanes operator<(Lanes a, Lanes b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ)}; }
ONDREL_AVX2_INLINE Lanes operator>=(Lanes a, Lanes b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GE_OQ)}; }
ONDREL_AVX2_INLINE Lanes operator<=(Lanes a, Lanes b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LE_OQ)}; }
ONDREL_AVX2_INLINE Lanes operator&(Lanes a, Lanes b) { return {_mm256_and_pd(a.v, b.v)}; }
ONDREL_AVX2_INLINE Lanes operator|(Lanes a, Lanes b) { return {_mm256_or_pd(a.v, b.v)}; }
ONDREL_AVX2_INLINE Lanes operator~(Lanes a)
{
    return {_mm256_xor_pd(a.v, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)))};
}
// mask ? a : b, lane by lane.
ONDREL_AVX2_INLINE Lanes pick(Lanes mask, Lanes a, Lanes b)
{
    return {_mm256_blendv_pd(b.v, a.v, mask.v)};
}
// |a|: the sign bit cleared, as std::fabs.
ONDREL_AVX2_INLINE Lanes fabs(Lanes a) { return {_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v)}; }
// a < b ? a : b and a > b ? a : b, lane by lane (b where either is a NaN).
ONDREL_AVX2_INLINE Lanes smaller(Lanes a, Lanes b) { return {_mm256_min_pd(a.v, b.v)}; }
ONDREL_AVX2_INLINE Lanes larger(Lanes a, Lanes b) { return {_mm256_max_pd(a.v, b.v)}; }
// (float)a, held widened again.
ONDREL_AVX2_INLINE Lanes to_float(Lanes a) { return {_mm256_cvtps_pd(_mm256_cvtpd_ps(a.v))}; }
// Bit k set where lane k of a mask is.
ONDREL_AVX2_INLINE int mask_bits(Lanes mask) { return _mm256_movemask_pd(mask.v); }

// exp_to_float for four arguments: its fast path, the very operations lane by
// lane, and the library's exp for the lanes where exp_to_float calls it.
ONDREL_AVX2_INLINE Lanes exp_to_float_lanes(Lanes x)
{
    const Lanes in_range = (x >= all(EXP_FAST_LOW)) & (x <= all(0.0));
    const Lanes shift = all(0x1.8p52);
    const Lanes k = (x * all(0x1.71547652b82fep+6) + shift) - shift;
    const Lanes r = (x - k * all(0x1.62e42fefa0000p-7)) - k * all(0x1.cf79abc9e3b3ap-46);
    const Lanes tail = r * (all(1.0 / 6.0) + r * (all(1.0 / 24.0) + r * all(1.0 / 120.0)));
    const Lanes e_r = all(1.0) + (r + r * r * (all(0.5) + tail));

    // 2^(k/64) = 2^(j/64) * 2^m. Out of range, k is any value; j stays an
    // index of the table, and the lane goes to the library below.
    const __m128i ki = _mm256_cvttpd_epi32(k.v);
    const __m128i j = _mm_and_si128(ki, _mm_set1_epi32(63));
    const __m128i m = _mm_srai_epi32(_mm_sub_epi32(ki, j), 6);  // (ki - j) / 64, exact
    const __m256i two_m_bits =
        _mm256_slli_epi64(_mm256_cvtepi32_epi64(_mm_add_epi32(m, _mm_set1_epi32(1023))), 52);
    const Lanes two_m = {_mm256_castsi256_pd(two_m_bits)};
    const Lanes every = {_mm256_castsi256_pd(_mm256_set1_epi64x(-1))};
    const Lanes two_j = {_mm256_mask_i32gather_pd(_mm256_setzero_pd(), EXP2_SIXTY_FOURTHS, j,
                                                  every.v, 8)};
    const Lanes y = (two_j * two_m) * e_r;

    const __m256i low_bits = _mm256_and_si256(_mm256_castpd_si256(y.v), _mm256_set1_epi64x(0x1fffffff));
    const __m256i below_midpoint = _mm256_sub_epi64(low_bits, _mm256_set1_epi64x(0x10000000));
    const __m256i margin = _mm256_set1_epi64x(EXP_MIDPOINT_MARGIN);
    const __m256i minus_margin = _mm256_set1_epi64x(-EXP_MIDPOINT_MARGIN);
    const Lanes far = {_mm256_castsi256_pd(_mm256_or_si256(
        _mm256_cmpgt_epi64(below_midpoint, margin), _mm256_cmpgt_epi64(minus_margin, below_midpoint)))};

    Lanes result = to_float(y);
    int library = mask_bits(~(in_range & far));
    if (__builtin_expect(library != 0, 0)) {
        alignas(32) double value[BATCH_LANES], arg[BATCH_LANES];
        _mm256_store_pd(value, result.v);
        _mm256_store_pd(arg, x.v);
        for (; library != 0; library &= library - 1) {
            const int lane = __builtin_ctz((unsigned)library);
            value[lane] = (double)(float)std::exp(arg[lane]);
        }
        result = {_mm256_load_pd(value)};
    }
    return result;
}

// What the events of a batch leave in their records, lane by lane, until
// commit_batch_lane writes it.
struct BatchOutcome {
    // Per lane, the record's words from potential to interval, in the
    // record's order; in place of interval, the schedule's smallest
    // candidate, which is yet to be compared with the noise countdown.
    alignas(32) float words[BATCH_LANES][8];
    alignas(16) float syn_current[BATCH_LANES];
    int spiked;  // bit k: lane k's event spikes
    int kicked;  // bit k: lane k's event takes a noise kick
};

// The record's words that BatchOutcome::words holds, potential .. interval.
static_assert(offsetof(Neuron, interval) - offsetof(Neuron, potential) == 7 * sizeof(float) &&
                  offsetof(Neuron, adaptation) == offsetof(Neuron, potential) + 4 &&
                  offsetof(Neuron, adapt_slope) == offsetof(Neuron, potential) + 8 &&
                  offsetof(Neuron, syn_slope) == offsetof(Neuron, potential) + 12 &&
                  offsetof(Neuron, coef_const) == offsetof(Neuron, potential) + 16 &&
                  offsetof(Neuron, coef_linear) == offsetof(Neuron, potential) + 20 &&
                  offsetof(Neuron, coef_exp) == offsetof(Neuron, potential) + 24 &&
                  offsetof(Neuron, drive) == offsetof(Neuron, syn_current) + 4,
              "the words a batch reads and writes together");

// Words potential .. interval of the four records, as eight lane vectors in
// that order (a transpose of four rows of eight floats).
ONDREL_AVX2_INLINE void load_batch_words(Neuron* const lane[BATCH_LANES], Lanes word[8])
{
    const __m256 r0 = _mm256_loadu_ps(&lane[0]->potential);
    const __m256 r1 = _mm256_loadu_ps(&lane[1]->potential);
    const __m256 r2 = _mm256_loadu_ps(&lane[2]->potential);
    const __m256 r3 = _mm256_loadu_ps(&lane[3]->potential);
    // Pairs of rows interleaved, then pairs of pairs: u0 holds word 0 of the
    // four lanes in its low half and word 4 in its high half, and so on.
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
    const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
    const __m256 u[4] = {_mm256_shuffle_ps(t0, t2, 0x44), _mm256_shuffle_ps(t0, t2, 0xee),
                         _mm256_shuffle_ps(t1, t3, 0x44), _mm256_shuffle_ps(t1, t3, 0xee)};
    for (int w = 0; w < 4; ++w) {
        word[w] = {_mm256_cvtps_pd(_mm256_castps256_ps128(u[w]))};
        word[w + 4] = {_mm256_cvtps_pd(_mm256_extractf128_ps(u[w], 1))};
    }
}

// The inverse of load_batch_words: eight lane vectors of float values into
// four rows of eight floats.
ONDREL_AVX2_INLINE void store_batch_words(const Lanes word[8], float row[BATCH_LANES][8])
{
    __m256 u[4];
    for (int w = 0; w < 4; ++w)
        u[w] = _mm256_set_m128(_mm256_cvtpd_ps(word[w + 4].v), _mm256_cvtpd_ps(word[w].v));
    const __m256 t0 = _mm256_unpacklo_ps(u[0], u[1]);
    const __m256 t1 = _mm256_unpackhi_ps(u[0], u[1]);
    const __m256 t2 = _mm256_unpacklo_ps(u[2], u[3]);
    const __m256 t3 = _mm256_unpackhi_ps(u[2], u[3]);
    _mm256_store_ps(row[0], _mm256_shuffle_ps(t0, t2, 0x44));
    _mm256_store_ps(row[1], _mm256_shuffle_ps(t0, t2, 0xee));
    _mm256_store_ps(row[2], _mm256_shuffle_ps(t1, t3, 0x44));
    _mm256_store_ps(row[3], _mm256_shuffle_ps(t1, t3, 0xee));
}

// syn_current and drive of the four records, widened.
ONDREL_AVX2_INLINE void load_batch_syn_drive(Neuron* const lane[BATCH_LANES], Lanes& syn, Lanes& drive)
{
    const __m128 pairs01 = _mm_castsi128_ps(
        _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)&lane[0]->syn_current),
                           _mm_loadl_epi64((const __m128i*)&lane[1]->syn_current)));
    const __m128 pairs23 = _mm_castsi128_ps(
        _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)&lane[2]->syn_current),
                           _mm_loadl_epi64((const __m128i*)&lane[3]->syn_current)));
    syn = {_mm256_cvtps_pd(_mm_shuffle_ps(pairs01, pairs23, 0x88))};
    drive = {_mm256_cvtps_pd(_mm_shuffle_ps(pairs01, pairs23, 0xdd))};
}

// The events of four records with the network's parameters, fast_neuron_event
// lane by lane (the decay factor always computed), into `out`; the records are
// not written. noise_countdown holds each record's noise countdown as the
// neuron's visit leaves it.
ONDREL_AVX2_INLINE void compute_event_batch(Neuron* const lane[BATCH_LANES],
                                            const float noise_countdown[BATCH_LANES],
                                            BatchOutcome& out)
{
    const Lanes none = all(INFINITY);
    Lanes word[8];
    load_batch_words(lane, word);
    const Lanes adaptation_was = word[1], adapt_slope_was = word[2], syn_slope_was = word[3],
                coef_const_was = word[4], coef_linear_was = word[5], coef_exp_was = word[6];
    const Lanes t = word[7];  // the interval
    Lanes syn_was, drive;
    load_batch_syn_drive(lane, syn_was, drive);

    // Advance over the planned interval.
    const Lanes lin = to_float(coef_linear_was * t + coef_const_was);
    const Lanes adaptation_advanced = to_float(adaptation_was + adapt_slope_was * t);
    const Lanes syn_advanced = to_float(syn_was + syn_slope_was * t);
    const Lanes e = exp_to_float_lanes(all(-(double)DECAY_RATE) * t);
    const Lanes v = e * coef_exp_was + lin;

    // Spike and ceiling, both on values before their rounding.
    const Lanes spiked = v > all((double)THRESHOLD - SPIKE_MARGIN);
    const Lanes potential = pick(spiked, all(RESET_POTENTIAL), to_float(v));
    const Lanes adapt_jump = {_mm256_cvtps_pd(_mm_setr_ps(lane[0]->adapt_jump, lane[1]->adapt_jump,
                                                          lane[2]->adapt_jump, lane[3]->adapt_jump))};
    const Lanes adaptation_now = pick(spiked, adaptation_advanced + adapt_jump, adaptation_advanced);
    const Lanes restart = adaptation_now > all((double)ADAPT_CEILING - CEILING_MARGIN);
    const Lanes adaptation = pick(restart, all(ADAPT_RESTART), to_float(adaptation_now));

    // Noise kick (its gap is drawn when the lane is written) and clamp.
    const Lanes noise = {_mm256_cvtps_pd(_mm_loadu_ps(noise_countdown))};
    const Lanes kicked = noise < all(0.0);
    const Lanes syn_kicked = pick(kicked, to_float(syn_advanced + all(NOISE_KICK)), syn_advanced);
    const Lanes syn = larger(all(-SYN_CURRENT_LIMIT), smaller(all(SYN_CURRENT_LIMIT), syn_kicked));

    // The plan (fast_plan_trajectory).
    const Lanes target = all(ADAPT_GAIN) * (syn + drive);
    const Lanes adapt_slope = pick(fabs(adaptation - target) < all(ADAPT_DEAD_BAND), all(0.0),
                                   pick(adaptation > target, all(-ADAPT_RATE), all(ADAPT_RATE)));
    const Lanes syn_slope = pick(fabs(syn) < all(SYN_DEAD_BAND), all(0.0),
                                 pick(syn > all(0.0), all(-SYN_DECAY), all(SYN_DECAY)));
    const Lanes numerator =
        (syn + (drive - adaptation)) * all(DECAY_RATE) + (adapt_slope - syn_slope);
    const Lanes coef_const_exact = numerator * all(INV_DECAY_RATE * INV_DECAY_RATE);
    const Lanes coef_const = to_float(coef_const_exact);
    const Lanes coef_linear = to_float((syn_slope - adapt_slope) * all(INV_DECAY_RATE));
    const Lanes coef_exp = to_float(potential - coef_const_exact);

    // The schedule's candidates (fast_schedule_next_event).
    const Lanes t2 = (all(ADAPT_CEILING) - adaptation) / adapt_slope;
    const Lanes c2 = pick((adapt_slope > all(0.0)) & (t2 > all(0.0)), to_float(t2), none);
    const Lanes closing = adapt_slope - syn_slope * all(ADAPT_GAIN);
    const Lanes t3 = (target - adaptation) / closing;
    const Lanes c3 = pick((fabs(closing) > all(SLOPE_TOLERANCE)) & (t3 > all(0.0)), to_float(t3), none);
    const Lanes t4 = fabs(syn) * all(INV_SYN_DECAY);
    const Lanes c4 = pick((fabs(syn_slope) > all(SLOPE_TOLERANCE)) & (t4 > all(0.0)), to_float(t4), none);
    const Lanes c234 = smaller(c2, smaller(c3, c4));
    const Lanes noise_bound = pick(kicked, all(MAX_NOISE_GAP), noise);
    const Lanes later = smaller(c234, noise_bound);

    // The threshold crossing (fast_threshold_crossing): which lanes have one
    // to work out, by the logarithm (only for 0 < (float)r < 1, as
    // fast_crossing_by_logarithm) or through omega; those are worked out one
    // by one with the single event's functions.
    const Lanes no_linear_term = fabs(coef_linear) < all(SLOPE_TOLERANCE);
    const Lanes r = (all(THRESHOLD) - coef_const) / coef_exp;
    const Lanes by_logarithm = no_linear_term & (r > all(0.0)) & (to_float(r) < all(1.0));
    const Lanes scaled = all(-(double)DECAY_RATE) * coef_exp;
    const Lanes ratio = (all(THRESHOLD) - coef_const) / coef_linear;
    const Lanes q_positive = (scaled * coef_linear > all(0.0)) & (fabs(coef_linear) <= all(FLT_MAX));
    const Lanes through_omega = ~no_linear_term & q_positive & ~(to_float(ratio) >= later);
    Lanes c1234 = c234;
    int solve = mask_bits(by_logarithm | through_omega);
    if (__builtin_expect(solve != 0, 0)) {
        alignas(32) double c[BATCH_LANES], cc[BATCH_LANES], cl[BATCH_LANES], ce[BATCH_LANES],
            sc[BATCH_LANES], ra[BATCH_LANES];
        _mm256_store_pd(c, c234.v);
        _mm256_store_pd(cc, coef_const.v);
        _mm256_store_pd(cl, coef_linear.v);
        _mm256_store_pd(ce, coef_exp.v);
        _mm256_store_pd(sc, scaled.v);
        _mm256_store_pd(ra, ratio.v);
        const int logarithm_lanes = mask_bits(by_logarithm);
        for (; solve != 0; solve &= solve - 1) {
            const int k = __builtin_ctz((unsigned)solve);
            const double t1 = (logarithm_lanes >> k) & 1
                                  ? fast_crossing_by_logarithm((float)cc[k], (float)ce[k])
                                  : fast_crossing_through_omega((float)cl[k], sc[k], ra[k]);
            // c1 = t1 > 0 ? t1 : none, then c1 < c234 ? c1 : c234.
            const float c1 = (float)t1;
            if (c1 > 0.0f && (double)c1 < c[k])
                c[k] = (double)c1;
        }
        c1234 = {_mm256_load_pd(c)};
    }
    // The schedule's last comparison, with the noise countdown, is made when
    // the lane is written, after a kick's draw.
    const Lanes words[8] = {potential, adaptation, adapt_slope, syn_slope,
                            coef_const, coef_linear, coef_exp, c1234};
    store_batch_words(words, out.words);
    _mm_store_ps(out.syn_current, _mm256_cvtpd_ps(syn.v));
    out.spiked = mask_bits(spiked);
    out.kicked = mask_bits(kicked);
}

// Writes lane k of a batch into its record, as fast_neuron_event leaves it;
// noise_countdown is the one the batch was computed with. Draws the noise gap
// of a kick and makes the schedule's last comparison with it. True when the
// event spiked.
__attribute__((always_inline)) inline bool commit_batch_lane(Neuron& n, Generator& random,
                                                             const BatchOutcome& out, int k,
                                                             float noise_countdown)
{
    n.event_count = n.event_count + 1;
    std::memcpy(&n.potential, out.words[k], sizeof out.words[k]);
    n.syn_current = out.syn_current[k];
    if (__builtin_expect((out.kicked >> k) & 1, 0))
        noise_countdown = (float)(NOISE_GAP_BASE + draw_random(random) % NOISE_GAP_SPREAD);
    n.noise_countdown = noise_countdown;
    // As the single schedule's last comparison: noise_countdown on a tie.
    const float earliest = out.words[k][7];
    const float best = earliest < noise_countdown ? earliest : noise_countdown;
    n.countdown = best;
    n.interval = best;
    const bool spiked = (out.spiked >> k) & 1;
    if (spiked)
        n.spike_count = n.spike_count + 1;
    return spiked;
}

// The events of up to four records with the network's parameters, one after
// the other as fast_neuron_event(n, random, false) makes them, without deliveries:
// for the tests and the benchmarks, which hold a batch to the single event.
// Needs AVX2 (cpu_has_avx2).
__attribute__((target("avx2"))) inline void fast_event_batch(Neuron* const records[], int count,
                                                             Generator& random)
{
    Neuron* lane[BATCH_LANES];
    alignas(16) float noise[BATCH_LANES];
    for (int k = 0; k < BATCH_LANES; ++k) {
        lane[k] = records[k < count ? k : 0];
        noise[k] = lane[k]->noise_countdown;
    }
    BatchOutcome out;
    compute_event_batch(lane, noise, out);
    for (int k = 0; k < count; ++k)
        commit_batch_lane(*lane[k], random, out, k, noise[k]);
}
