// model/fast/event_batch.h - the fast event (model/fast/event.h) of eight due
// neurons at once, with AVX2: a speed-up of it that must equal it, and so the
// plain event, bit for bit.
//
// What is batched. The step loops (model/fast/due_steps.h: a quiet step's
// due neurons, and a busy step's, where every neuron is visited) take the
// next BATCH_LANES (eight) neurons due in a step, in index order, and compute
// their events side by side, one event per lane of two 256-bit vectors of
// four doubles, without writing to the records (compute_event_batch, in the
// single event's steps: advance, spike and ceiling, kick and clamp, plan,
// schedule). Then they write them one after the other (commit_batch_lane),
// each followed by its spike's delivery, exactly where the step loop that
// takes one neuron at a time would process that neuron (a busy step delivers
// its batch's spikes once its lanes are written, which no record can tell
// apart: model/fast/due_steps.h). In a busy step's
// batches the threshold crossings through omega, with their two logarithms
// each, are worked out in the lanes too (take_omega_crossings), by the
// batched forms of the C library's logf and of omega's guess
// (numerics/omega_lanes.h); in a quiet step's, where few lanes have one,
// lane by lane (OmegaCrossings). The rare steps that call the library (e^x
// or a logarithm near a rounding midpoint, the crossing by the logarithm)
// are worked out lane by lane with the very functions the single event
// calls.
//
// Why it is faster. An event is a long chain of dependent operations whose
// choices the processor often mispredicts. Here the choices are blends, one
// chain serves four events, and the processor works on the two vectors'
// chains at once, which a single vector of four left waiting on its chain
// (docs/performance.md has the figures).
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
//   - A few steps take another route to the very same values, or leave out
//     what cannot change the result; each says why where it is made: the
//     integers of exp_to_float's reduction read from the bits it has already
//     computed, and its midpoint test in one comparison
//     (exp_to_float_lanes); x * 64/ln2 of the decay factor as one product
//     of t (decay_factor_lanes); the ceiling's test for both outcomes of the
//     spike, picked by it (advance_spike_and_ceiling); the ceiling candidate
//     worked out only where it could come before the noise countdown
//     (ceiling_candidate); the synaptic zero unrounded where it is a float
//     already (candidates_but_crossing); r and ratio from one division, and
//     the crossing's two tests on the quotient before its rounding
//     (with_threshold_crossing).
//   - Nothing is written while the lanes are computed, and nothing a lane
//     reads is written by another lane's event. What links two events of one
//     step is a spike: its delivery changes its targets' records (and in a
//     busy step, the visits not yet made of neurons looked at). So after a
//     lane that spiked, the lanes after it are written only if no target lies
//     between the spiking neuron and the batch's last one (in a busy step,
//     the last index looked at); otherwise the step loop drops them and takes
//     them again from their records, now delivered to.
//   - The crossings through omega in the lanes: logf_four and
//     wright_omega_guess_four give the bits of the library's logf and of
//     wright_omega_guess, lane by lane (numerics/omega_lanes.h says why);
//     the lanes without such a crossing take arguments that call nothing,
//     and a blend keeps their candidates as they were.
//   - The noise kick's random draw is made when its lane is written, in index
//     order: the same draws in the same order. The draw enters the schedule
//     only in its last comparison with the noise countdown, which is made
//     then, and in the bound that lets the crossing through omega be left out
//     (fast_threshold_crossing), for which a kick's lane takes the largest gap
//     there can be: a bound not below the true one leaves out only crossings
//     that cannot come first.
//
// Which tests hold it: tests/model/equivalence_test.cpp runs every record
// case through fast_event_batch, in batches of every size, as well as through
// the single fast event (omega's branch points and the edges of q among them,
// Equivalence.OmegaBranchPointsAndEdgesOfQ), tests/model/omega_lanes_test.cpp
// holds the lanes' logf and omega to the scalar ones, and the sweep-level
// tests and
// tests/model/due_steps_test.cpp run whole sweeps with the events one at a
// time, with only the quiet steps' in batches and with every step's in
// batches (strong currents and schedules set by hand beyond the due list's
// range make most steps busy), compared with the plain steps at the top of
// every step. Equivalence.CeilingCandidateNearTheNoiseCountdown probes the
// ceiling candidate's bound on both sides, BatchBounds.* the midpoint below
// 1 as a float.
//
// Which machines take which path:
//   x86-64 with AVX2 (and a system that saves its registers): the batches,
//     chosen at run time (cpu_has_avx2, fast_events_here in
//     model/fast/due_steps.h); the functions are compiled for AVX2 on their
//     own, so the rest of the build needs nothing beyond the x86-64 baseline.
//   x86-64 without AVX2: the single event (model/fast/event.h).
//   every other machine (arm64, armhf, ppc64el, s390x, i386): the single
//     event; the batches are not compiled (ONDREL_AVX2_BATCHES is 0) and
//     cpu_has_avx2 is false.
// Both paths give the same bits (see above and the tests named there);
// tests/model/platform_test.cpp checks that the path taken is the one the
// processor supports, with its own look at the processor.
//
// Units and precision as in neuron.h.
#pragma once

#include "model/fast/event.h"
#include "model/neuron.h"
#include "numerics/exp_float.h"
#include "numerics/omega_lanes.h"

#if defined(__x86_64__)
#define ONDREL_AVX2_BATCHES 1  // the batches are compiled, and run where AVX2 is
#else
#define ONDREL_AVX2_BATCHES 0  // the single event only
#endif

#if ONDREL_AVX2_BATCHES
#include <immintrin.h>
#endif

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr int VECTOR_LANES = 4;   // doubles in a 256-bit vector
constexpr int BATCH_VECTORS = 2;  // vectors of lanes side by side
constexpr int BATCH_LANES = VECTOR_LANES * BATCH_VECTORS;  // events computed together

// True when the batches run here: they are compiled for this machine
// (x86-64) and its processor and system run AVX2 code.
inline bool cpu_has_avx2()
{
#if ONDREL_AVX2_BATCHES
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

#if ONDREL_AVX2_BATCHES

// A function compiled for AVX2 (and no FMA) and inlined into its caller,
// which must be compiled for AVX2 as well.
#define ONDREL_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// The lanes of a batch: BATCH_VECTORS vectors of four doubles. A float
// quantity is held widened. Each operation below is the same instruction on
// each vector; the vectors' instructions do not depend on each other, so the
// processor overlaps them, and one event's long chain of dependent steps
// costs little more for eight events than for four.
struct Lanes {
    __m256d v[BATCH_VECTORS];
};

// Defines `name` as the operation `vector_op` on each vector of two lanes' values.
#define ONDREL_LANES_OP(name, vector_op)                       \
    ONDREL_AVX2_INLINE Lanes name(Lanes a, Lanes b)             \
    {                                                           \
        Lanes r;                                                \
        for (int h = 0; h < BATCH_VECTORS; ++h)                 \
            r.v[h] = vector_op(a.v[h], b.v[h]);                 \
        return r;                                               \
    }

// The vector forms of the comparisons: ordered and quiet, so false where
// either value is a NaN, as the scalar comparison.
ONDREL_AVX2_INLINE __m256d vector_greater(__m256d a, __m256d b)
{
    return _mm256_cmp_pd(a, b, _CMP_GT_OQ);
}
ONDREL_AVX2_INLINE __m256d vector_less(__m256d a, __m256d b)
{
    return _mm256_cmp_pd(a, b, _CMP_LT_OQ);
}
ONDREL_AVX2_INLINE __m256d vector_not_less(__m256d a, __m256d b)
{
    return _mm256_cmp_pd(a, b, _CMP_GE_OQ);
}
ONDREL_AVX2_INLINE __m256d vector_not_greater(__m256d a, __m256d b)
{
    return _mm256_cmp_pd(a, b, _CMP_LE_OQ);
}
// a & ~b.
ONDREL_AVX2_INLINE __m256d vector_and_not(__m256d a, __m256d b)
{
    return _mm256_andnot_pd(b, a);
}

ONDREL_LANES_OP(operator+, _mm256_add_pd)
ONDREL_LANES_OP(operator-, _mm256_sub_pd)
ONDREL_LANES_OP(operator*, _mm256_mul_pd)
ONDREL_LANES_OP(operator/, _mm256_div_pd)
// Comparisons give a lane mask: all ones where true, zero where false (also
// for a NaN, as the scalar comparison).
ONDREL_LANES_OP(operator>, vector_greater)
ONDREL_LANES_OP(operator<, vector_less)
ONDREL_LANES_OP(operator>=, vector_not_less)
ONDREL_LANES_OP(operator<=, vector_not_greater)
ONDREL_LANES_OP(operator&, _mm256_and_pd)
ONDREL_LANES_OP(operator|, _mm256_or_pd)
// a & ~b, of masks.
ONDREL_LANES_OP(and_not, vector_and_not)
// a < b ? a : b and a > b ? a : b, lane by lane (b where either is a NaN).
ONDREL_LANES_OP(smaller, _mm256_min_pd)
ONDREL_LANES_OP(larger, _mm256_max_pd)

// x in every lane.
ONDREL_AVX2_INLINE Lanes all(double x)
{
    Lanes r;
    for (int h = 0; h < BATCH_VECTORS; ++h)
        r.v[h] = _mm256_set1_pd(x);
    return r;
}
// mask ? a : b, lane by lane.
ONDREL_AVX2_INLINE Lanes pick(Lanes mask, Lanes a, Lanes b)
{
    Lanes r;
    for (int h = 0; h < BATCH_VECTORS; ++h)
        r.v[h] = _mm256_blendv_pd(b.v[h], a.v[h], mask.v[h]);
    return r;
}
// |a|: the sign bit cleared, as std::fabs.
ONDREL_AVX2_INLINE Lanes magnitude(Lanes a)
{
    return and_not(a, all(-0.0));
}
// (float)a, held widened again.
ONDREL_AVX2_INLINE Lanes to_float(Lanes a)
{
    Lanes r;
    for (int h = 0; h < BATCH_VECTORS; ++h)
        r.v[h] = _mm256_cvtps_pd(_mm256_cvtpd_ps(a.v[h]));
    return r;
}
// (float)a, held widened again, and its floats kept in `field` (lane k at
// field[k]).
ONDREL_AVX2_INLINE Lanes to_float_kept(Lanes a, float field[BATCH_LANES])
{
    Lanes r;
    for (int h = 0; h < BATCH_VECTORS; ++h) {
        const __m128 f = _mm256_cvtpd_ps(a.v[h]);
        _mm_store_ps(field + VECTOR_LANES * h, f);
        r.v[h] = _mm256_cvtps_pd(f);
    }
    return r;
}
// The floats a holds widened, kept in `field` (lane k at field[k]).
ONDREL_AVX2_INLINE void keep_floats(Lanes a, float field[BATCH_LANES])
{
    for (int h = 0; h < BATCH_VECTORS; ++h)
        _mm_store_ps(field + VECTOR_LANES * h, _mm256_cvtpd_ps(a.v[h]));
}
// Bit k set where lane k of a mask is.
ONDREL_AVX2_INLINE int mask_bits(Lanes mask)
{
    int bits = 0;
    for (int h = 0; h < BATCH_VECTORS; ++h)
        bits |= _mm256_movemask_pd(mask.v[h]) << (VECTOR_LANES * h);
    return bits;
}
// The lanes' values as doubles in memory, lane k at value[k], and back.
ONDREL_AVX2_INLINE void store_lanes(double value[BATCH_LANES], Lanes a)
{
    for (int h = 0; h < BATCH_VECTORS; ++h)
        _mm256_storeu_pd(value + VECTOR_LANES * h, a.v[h]);
}
ONDREL_AVX2_INLINE Lanes load_lanes(const double value[BATCH_LANES])
{
    Lanes r;
    for (int h = 0; h < BATCH_VECTORS; ++h)
        r.v[h] = _mm256_loadu_pd(value + VECTOR_LANES * h);
    return r;
}
// Floats in memory, widened.
ONDREL_AVX2_INLINE Lanes widened(const float value[BATCH_LANES])
{
    Lanes r;
    for (int h = 0; h < BATCH_VECTORS; ++h)
        r.v[h] = _mm256_cvtps_pd(_mm_loadu_ps(value + VECTOR_LANES * h));
    return r;
}

// exp_to_float for a batch's arguments: its fast path, the very operations
// lane by lane, and the library's exp for the lanes where exp_to_float calls it.
//
// Two integer steps take another route to the same integers. k's integer
// (exp_to_float's (int)k) is read from the bits of the sum with the shift,
// where it already stands: for |k| < 2^51 that sum is 1.5*2^52 + k exactly,
// its low bits k + 2^51 as an integer, so its bits & 63 are k & 63 (j) and
// (bits - j) << 46 is (k - j) << 46 = m << 52, m = (k - j) / 64; 1.5*2^52's
// own bits vanish in the shift. Out of range, k is any value; j stays an
// index of the table, and the lane goes to the library below. And the
// midpoint test |low bits - 2^28| <= margin is one comparison of the low bits
// less (2^28 - margin), taken modulo 2^29 (the range does not wrap there),
// with 2 * margin.
//
// x_by_inv_ln2_64 is x * EXP_INV_LN2_64 as exp_to_float computes it, or
// the same bits computed another way (the decay factor's below).
ONDREL_AVX2_INLINE Lanes exp_to_float_lanes(Lanes x, Lanes x_by_inv_ln2_64)
{
    const Lanes in_range = (x >= all(EXP_FAST_LOW)) & (x <= all(0.0));
    const Lanes shift = all(EXP_ROUND_SHIFT);
    const Lanes shifted = x_by_inv_ln2_64 + shift;
    const Lanes k = shifted - shift;
    const Lanes r = (x - k * all(EXP_LN2_64_HI)) - k * all(EXP_LN2_64_LO);
    const Lanes r2 = r * r;
    const Lanes e_r = all(1.0) + (r + r2 * ((all(0.5) + r * all(1.0 / 6.0)) +
                                            r2 * (all(1.0 / 24.0) + r * all(1.0 / 120.0))));

    // 2^(k/64) = 2^(j/64) * 2^m.
    Lanes two_j, two_m;
    for (int h = 0; h < BATCH_VECTORS; ++h) {
        const __m256i k_bits = _mm256_castpd_si256(shifted.v[h]);
        const __m256i j = _mm256_and_si256(k_bits, _mm256_set1_epi64x(63));
        two_m.v[h] = _mm256_castsi256_pd(
            _mm256_add_epi64(_mm256_slli_epi64(_mm256_sub_epi64(k_bits, j), 46),
                             _mm256_set1_epi64x((int64_t)1023 << 52)));
        two_j.v[h] = _mm256_i64gather_pd(EXP2_SIXTY_FOURTHS, j, 8);
    }
    const Lanes y = (two_j * two_m) * e_r;

    // Near a midpoint between two floats the library decides, as in
    // exp_to_float.
    static_assert(EXP_FLOAT_MIDPOINT - EXP_MIDPOINT_MARGIN >= 0 &&
                      EXP_FLOAT_MIDPOINT + EXP_MIDPOINT_MARGIN <= (int64_t)EXP_FLOAT_DROPPED_BITS,
                  "the band about the midpoint does not wrap modulo 2^29");
    Lanes far;
    for (int h = 0; h < BATCH_VECTORS; ++h) {
        const __m256i from_near_edge = _mm256_and_si256(
            _mm256_sub_epi64(_mm256_castpd_si256(y.v[h]),
                             _mm256_set1_epi64x(EXP_FLOAT_MIDPOINT - EXP_MIDPOINT_MARGIN)),
            _mm256_set1_epi64x((int64_t)EXP_FLOAT_DROPPED_BITS));
        far.v[h] = _mm256_castsi256_pd(
            _mm256_cmpgt_epi64(from_near_edge, _mm256_set1_epi64x(2 * EXP_MIDPOINT_MARGIN)));
    }
    Lanes result = to_float(y);
    int library = ~mask_bits(in_range & far) & ((1 << BATCH_LANES) - 1);
    if (__builtin_expect(library != 0, 0)) {
        double value[BATCH_LANES], arg[BATCH_LANES];
        store_lanes(value, result);
        store_lanes(arg, x);
        for (; library != 0; library &= library - 1) {
            const int lane = __builtin_ctz((unsigned)library);
            value[lane] = (double)(float)std::exp(arg[lane]);
        }
        result = load_lanes(value);
    }
    return result;
}

// The decay factor over intervals t, exp_to_float_lanes(-DECAY_RATE * t) as
// fast_decay_factor computes it. x * 64/ln2 is taken as t * (-DECAY_RATE *
// 64/ln2), one product less on the way to k: DECAY_RATE is a power of two, so
// the constant and -DECAY_RATE * t are exact, and both products are the
// rounding of one and the same real number (t is a float, far inside
// double's range).
ONDREL_AVX2_INLINE Lanes decay_factor_lanes(Lanes t)
{
    static_assert(DECAY_RATE == 0.5f, "the decay rate is a power of two");
    return exp_to_float_lanes(all(-(double)DECAY_RATE) * t,
                              t * all(-(double)DECAY_RATE * EXP_INV_LN2_64));
}

// What the events of a batch leave in their records, lane by lane, until
// commit_batch_lane writes it.
struct BatchOutcome {
    // Per lane, the record's words from potential to interval, in the
    // record's order; in place of interval, the schedule's smallest
    // candidate, which is yet to be compared with the noise countdown.
    alignas(32) float words[BATCH_LANES][8];
    float syn_current[BATCH_LANES];
    int32_t spikes[BATCH_LANES];  // 1 where lane k's event spikes, 0 where not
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

// Words potential .. interval of the batch's records, as eight lane vectors
// in that order: for each four records, a transpose of four rows of eight
// floats.
ONDREL_AVX2_INLINE void load_batch_words(Neuron* const lane[BATCH_LANES], Lanes word[8])
{
    for (int h = 0; h < BATCH_VECTORS; ++h) {
        Neuron* const* const four = lane + VECTOR_LANES * h;
        const __m256 r0 = _mm256_loadu_ps(&four[0]->potential);
        const __m256 r1 = _mm256_loadu_ps(&four[1]->potential);
        const __m256 r2 = _mm256_loadu_ps(&four[2]->potential);
        const __m256 r3 = _mm256_loadu_ps(&four[3]->potential);
        // Pairs of rows interleaved, then pairs of pairs: u[0] holds word 0
        // of the four records in its low half and word 4 in its high half,
        // and so on.
        const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
        const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
        const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
        const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
        const __m256 u[4] = {_mm256_shuffle_ps(t0, t2, 0x44), _mm256_shuffle_ps(t0, t2, 0xee),
                             _mm256_shuffle_ps(t1, t3, 0x44), _mm256_shuffle_ps(t1, t3, 0xee)};
        for (int w = 0; w < 4; ++w) {
            word[w].v[h] = _mm256_cvtps_pd(_mm256_castps256_ps128(u[w]));
            word[w + 4].v[h] = _mm256_cvtps_pd(_mm256_extractf128_ps(u[w], 1));
        }
    }
}

// The inverse of load_batch_words: eight words of the lanes, field by field
// (word w of lane k at field[w][k]), into a row of eight floats per record.
ONDREL_AVX2_INLINE void store_batch_words(const float field[8][BATCH_LANES],
                                          float row[BATCH_LANES][8])
{
    for (int h = 0; h < BATCH_VECTORS; ++h) {
        __m256 u[4];
        for (int w = 0; w < 4; ++w)
            u[w] = _mm256_set_m128(_mm_load_ps(field[w + 4] + VECTOR_LANES * h),
                                   _mm_load_ps(field[w] + VECTOR_LANES * h));
        const __m256 t0 = _mm256_unpacklo_ps(u[0], u[1]);
        const __m256 t1 = _mm256_unpackhi_ps(u[0], u[1]);
        const __m256 t2 = _mm256_unpacklo_ps(u[2], u[3]);
        const __m256 t3 = _mm256_unpackhi_ps(u[2], u[3]);
        float(*const four)[8] = row + VECTOR_LANES * h;
        _mm256_store_ps(four[0], _mm256_shuffle_ps(t0, t2, 0x44));
        _mm256_store_ps(four[1], _mm256_shuffle_ps(t0, t2, 0xee));
        _mm256_store_ps(four[2], _mm256_shuffle_ps(t1, t3, 0x44));
        _mm256_store_ps(four[3], _mm256_shuffle_ps(t1, t3, 0xee));
    }
}

// syn_current and drive of the batch's records, widened.
ONDREL_AVX2_INLINE void load_batch_syn_drive(Neuron* const lane[BATCH_LANES], Lanes& syn,
                                             Lanes& drive)
{
    for (int h = 0; h < BATCH_VECTORS; ++h) {
        Neuron* const* const four = lane + VECTOR_LANES * h;
        const __m128 pairs01 = _mm_castsi128_ps(
            _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)&four[0]->syn_current),
                               _mm_loadl_epi64((const __m128i*)&four[1]->syn_current)));
        const __m128 pairs23 = _mm_castsi128_ps(
            _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)&four[2]->syn_current),
                               _mm_loadl_epi64((const __m128i*)&four[3]->syn_current)));
        syn.v[h] = _mm256_cvtps_pd(_mm_shuffle_ps(pairs01, pairs23, 0x88));
        drive.v[h] = _mm256_cvtps_pd(_mm_shuffle_ps(pairs01, pairs23, 0xdd));
    }
}

// adapt_jump of the batch's records, widened.
ONDREL_AVX2_INLINE Lanes load_batch_adapt_jump(Neuron* const lane[BATCH_LANES])
{
    float jump[BATCH_LANES];
    for (int k = 0; k < BATCH_LANES; ++k)
        jump[k] = lane[k]->adapt_jump;
    return widened(jump);
}

// A batch's events as the steps below work them out, lane by lane, in the
// order of fast_neuron_event: the values each step leaves for the next.
struct BatchEvent {
    Lanes potential, adaptation, syn_current, drive;  // the state after the event's rules
    Lanes spiked, kicked;                             // masks
    Lanes noise;                                      // the noise countdown after the visit
    Lanes target;                                     // the adaptation's target line, unrounded
    Lanes adapt_slope, syn_slope;                     // the plan's
    Lanes coef_const_exact, coef_const, coef_linear, coef_exp;
    // The outcome's words potential .. interval as floats, field by field
    // (word w of lane k at word[w][k]), each kept as soon as it is final.
    alignas(16) float word[8][BATCH_LANES];
};

// The advance over the planned interval, the spike test and the ceiling,
// both on values before their rounding; syn_current is left advanced,
// before its kick and clamp. The ceiling's test and rounding are made for
// both outcomes of the spike test before it is known, so that the spike
// waits only for the pick between them: without a spike, the adaptation
// tested is the advanced one, already a float, which rounding would leave
// as it is; with one, the advanced one plus the jump.
ONDREL_AVX2_INLINE void advance_spike_and_ceiling(Neuron* const lane[BATCH_LANES],
                                                  BatchEvent& ev)
{
    Lanes word[8];
    load_batch_words(lane, word);
    const Lanes adaptation_was = word[1], adapt_slope_was = word[2], syn_slope_was = word[3],
                coef_const_was = word[4], coef_linear_was = word[5], coef_exp_was = word[6];
    const Lanes t = word[7];  // the interval
    Lanes syn_was;
    load_batch_syn_drive(lane, syn_was, ev.drive);

    const Lanes lin = to_float(coef_linear_was * t + coef_const_was);
    const Lanes adaptation_advanced = to_float(adaptation_was + adapt_slope_was * t);
    ev.syn_current = to_float(syn_was + syn_slope_was * t);
    const Lanes ceiling = all((double)ADAPT_CEILING - CEILING_MARGIN);
    const Lanes adaptation_jumped = adaptation_advanced + load_batch_adapt_jump(lane);
    const Lanes if_no_spike =
        pick(adaptation_advanced > ceiling, all(ADAPT_RESTART), adaptation_advanced);
    const Lanes if_spike =
        pick(adaptation_jumped > ceiling, all(ADAPT_RESTART), to_float(adaptation_jumped));
    const Lanes e = decay_factor_lanes(t);
    const Lanes v = e * coef_exp_was + lin;

    ev.spiked = v > all((double)THRESHOLD - SPIKE_MARGIN);
    ev.potential = pick(ev.spiked, all(RESET_POTENTIAL), to_float(v));
    ev.adaptation = pick(ev.spiked, if_spike, if_no_spike);
    keep_floats(ev.potential, ev.word[0]);
    keep_floats(ev.adaptation, ev.word[1]);
}

// The noise kick (its gap is drawn when the lane is written) and the clamp.
ONDREL_AVX2_INLINE void kick_and_clamp(const float noise_countdown[BATCH_LANES], BatchEvent& ev)
{
    ev.noise = widened(noise_countdown);
    ev.kicked = ev.noise < all(0.0);
    const Lanes syn_kicked =
        pick(ev.kicked, to_float(ev.syn_current + all(NOISE_KICK)), ev.syn_current);
    ev.syn_current =
        larger(all(-SYN_CURRENT_LIMIT), smaller(all(SYN_CURRENT_LIMIT), syn_kicked));
}

// The plan (fast_plan_trajectory): the slopes and the coefficients.
ONDREL_AVX2_INLINE void plan_batch(BatchEvent& ev)
{
    const Lanes syn = ev.syn_current, adaptation = ev.adaptation;
    ev.target = all(ADAPT_GAIN) * (syn + ev.drive);
    ev.adapt_slope = pick(magnitude(adaptation - ev.target) < all(ADAPT_DEAD_BAND), all(0.0),
                          pick(adaptation > ev.target, all(-ADAPT_RATE), all(ADAPT_RATE)));
    ev.syn_slope = pick(magnitude(syn) < all(SYN_DEAD_BAND), all(0.0),
                        pick(syn > all(0.0), all(-SYN_DECAY), all(SYN_DECAY)));
    const Lanes numerator =
        (syn + (ev.drive - adaptation)) * all(DECAY_RATE) + (ev.adapt_slope - ev.syn_slope);
    ev.coef_const_exact = numerator * all(INV_DECAY_RATE * INV_DECAY_RATE);
    keep_floats(ev.adapt_slope, ev.word[2]);
    keep_floats(ev.syn_slope, ev.word[3]);
    ev.coef_const = to_float_kept(ev.coef_const_exact, ev.word[4]);
    ev.coef_linear =
        to_float_kept((ev.syn_slope - ev.adapt_slope) * all(INV_DECAY_RATE), ev.word[5]);
    ev.coef_exp = to_float_kept(ev.potential - ev.coef_const_exact, ev.word[6]);
}

// The candidate of the rising adaptation reaching its ceiling, c2 of
// fast_schedule_next_event, +infinity where it fails its guard or where it
// cannot come before the noise countdown: worked out only when some lane
// needs it.
//
// Where the guard adapt_slope > 0 holds, adapt_slope is ADAPT_RATE, and
// t2 = n / ADAPT_RATE with n = ADAPT_CEILING - adaptation. Where n >= bound *
// CEILING_BOUND_RATE, with bound not below the noise countdown the lane's
// schedule ends up comparing with (the countdown, or for a kick the longest
// gap, its draw being made later), t2 is bound or more: the double product is
// above bound * ADAPT_RATE, CEILING_BOUND_RATE being above ADAPT_RATE by far
// more than a rounding, and rounding is monotonic. So float(t2) is not below
// that noise countdown, and the schedule's minimum, which keeps the noise
// countdown on a tie, is the same with c2 or without it (nor can it change
// the crossing's bound, which is not above that countdown). At the network's
// settings adaptation stays far below its ceiling, and no lane of a sweep
// needs c2: this spares its divisions. NaNs fail the test and take t2; a
// NaN noise countdown (which larger() makes the longest gap here) leaves the
// schedule a NaN whatever c2 is.
constexpr double CEILING_BOUND_RATE = 0.10000001;
static_assert(CEILING_BOUND_RATE * (1.0 - 0x1p-52) > (double)ADAPT_RATE,
              "the bound's rate is above the adaptation rate by more than a rounding");
ONDREL_AVX2_INLINE Lanes ceiling_candidate(const BatchEvent& ev)
{
    const Lanes n = all(ADAPT_CEILING) - ev.adaptation;
    const Lanes bound = larger(ev.noise, all(MAX_NOISE_GAP));
    const Lanes guard = ev.adapt_slope > all(0.0);
    const int needed = mask_bits(and_not(guard, n >= bound * all(CEILING_BOUND_RATE)));
    if (__builtin_expect(needed == 0, 1))
        return all(INFINITY);
    const Lanes t2 = n / ev.adapt_slope;
    return pick(guard & (t2 > all(0.0)), to_float(t2), all(INFINITY));
}

// The schedule's candidates but the threshold crossing
// (fast_schedule_next_event), each +infinity where it fails its guard: their
// smallest. t4 = |syn_current| * 0.5 needs no rounding to float where its
// guard holds: there syn_slope is +-SYN_DECAY, so |syn_current| is at least
// SYN_DEAD_BAND (the plan's slope rule), and half a float that large is a
// float.
ONDREL_AVX2_INLINE Lanes candidates_but_crossing(const BatchEvent& ev)
{
    const Lanes none = all(INFINITY);
    const Lanes c2 = ceiling_candidate(ev);
    const Lanes closing = ev.adapt_slope - ev.syn_slope * all(ADAPT_GAIN);
    const Lanes t3 = (ev.target - ev.adaptation) / closing;
    const Lanes c3 =
        pick((magnitude(closing) > all(SLOPE_TOLERANCE)) & (t3 > all(0.0)), to_float(t3), none);
    const Lanes t4 = magnitude(ev.syn_current) * all(INV_SYN_DECAY);
    static_assert(SYN_DEAD_BAND * (float)INV_SYN_DECAY >= FLT_MIN,
                  "half a current beyond the dead band is a normal float");
    const Lanes c4 =
        pick((magnitude(ev.syn_slope) > all(SLOPE_TOLERANCE)) & (t4 > all(0.0)), t4, none);
    return smaller(c2, smaller(c3, c4));
}

// The threshold crossings of the lanes in `solve` (bit k: lane k), one by
// one with the single event's functions, by the logarithm for the lanes in
// `by_logarithm`, through omega for the others (their logarithms of q first,
// so that they overlap); each taken into c234 where it comes first.
ONDREL_AVX2_INLINE Lanes take_crossings_lane_by_lane(const BatchEvent& ev, Lanes c234,
                                                     Lanes scaled, Lanes ratio, int solve,
                                                     int by_logarithm)
{
    double c[BATCH_LANES], cc[BATCH_LANES], cl[BATCH_LANES], ce[BATCH_LANES], sc[BATCH_LANES],
        ra[BATCH_LANES];
    store_lanes(c, c234);
    store_lanes(cc, ev.coef_const);
    store_lanes(cl, ev.coef_linear);
    store_lanes(ce, ev.coef_exp);
    store_lanes(sc, scaled);
    store_lanes(ra, ratio);
    float log_q[BATCH_LANES];
    for (int omega = solve & ~by_logarithm; omega != 0; omega &= omega - 1) {
        const int k = __builtin_ctz((unsigned)omega);
        log_q[k] = omega_crossing_log_q((float)cl[k], sc[k]);
    }
    for (; solve != 0; solve &= solve - 1) {
        const int k = __builtin_ctz((unsigned)solve);
        const double t1 = (by_logarithm >> k) & 1
                              ? fast_crossing_by_logarithm((float)cc[k], (float)ce[k])
                              : omega_crossing_from_log_q(log_q[k], ra[k]);
        // c1 = t1 > 0 ? t1 : none, then c1 < c234 ? c1 : c234.
        const float c1 = (float)t1;
        if (c1 > 0.0f && (double)c1 < c[k])
            c[k] = (double)c1;
    }
    return load_lanes(c);
}

// take_crossings_lane_by_lane out of line, for a busy step's batches, where
// it takes only the crossings by the logarithm (none at the network's
// settings): inline, it made the lanes' own code around it keep fewer values
// in registers (docs/performance.md).
__attribute__((target("avx2"), noinline)) inline Lanes take_crossings_lane_by_lane_out_of_line(
    const BatchEvent& ev, const Lanes& c234, const Lanes& scaled, const Lanes& ratio, int solve,
    int by_logarithm)
{
    return take_crossings_lane_by_lane(ev, c234, scaled, ratio, solve, by_logarithm);
}

// The crossings through omega of the lanes in `through_omega` (a mask),
// fast_crossing_through_omega in the lanes: the library's logf of q by its
// batched form logf_four, and omega's guess by wright_omega_guess_four
// (numerics/omega_lanes.h); each taken into c234 where it comes first. The
// other lanes take arguments that call no library.
ONDREL_AVX2_INLINE Lanes take_omega_crossings(const BatchEvent& ev, Lanes c234, Lanes scaled,
                                              Lanes ratio, Lanes through_omega)
{
    const Lanes q = to_float(scaled / ev.coef_linear);
    Lanes log_q;
#pragma GCC unroll 2
    for (int h = 0; h < BATCH_VECTORS; ++h)
        log_q.v[h] = logf_four(_mm256_blendv_pd(_mm256_set1_pd(2.0), q.v[h], through_omega.v[h]));
    // y = -(d*ratio), as omega_crossing_from_log_q (rounding is symmetric, so
    // -d * ratio has its bits), then x = logf(q) + y.
    const Lanes y = to_float(all(-(double)DECAY_RATE) * ratio);
    const Lanes x = pick(through_omega, to_float(log_q + y), all(0.0));
    Lanes w;
#pragma GCC unroll 2
    for (int h = 0; h < BATCH_VECTORS; ++h)
        w.v[h] = wright_omega_guess_four(x.v[h]);
    // c1 = t1 > 0 ? t1 : none, then c1 < c234 ? c1 : c234.
    const Lanes c1 = to_float(ratio + w * all(INV_DECAY_RATE));
    return pick(through_omega & (c1 > all(0.0)) & (c1 < c234), c1, c234);
}

// Where a batch works out its crossings through omega: in the lanes, as a
// busy step's batches do (about half of their lanes have one at strong
// input), or lane by lane with the single event's function, as a quiet
// step's do (about one lane in eight has one there, and the lanes' form
// costs as much for one as for eight). Both give the same bits.
enum class OmegaCrossings { in_lanes, lane_by_lane };

// The threshold crossing (fast_threshold_crossing) taken into c234, the
// smallest of the other candidates: c1234. Which lanes have a crossing to
// work out, by the logarithm (only for 0 < (float)r < 1, as
// fast_crossing_by_logarithm) or through omega (unless it cannot come before
// the others and the noise countdown; a kick's lane takes the largest gap
// there can be, its draw being made later), is found here; those through
// omega are worked out as `omega` says, those by the logarithm one by one.
//
// Two tests are made on the double quotient, before its rounding to float.
// (float)r < 1 exactly where r < 1 - 2^-25, the midpoint below 1, which
// rounds to 1 (even). And ratio >= later leaves out only crossings that
// fast_threshold_crossing leaves out, float(ratio) >= later following from
// it (rounding is monotonic, later is a float); the few it works out besides,
// within half a float's unit below later, come out not below later, so
// they leave the minimum with the noise countdown as it is. The lanes
// without a crossing through omega hold r in place of ratio, which the
// forms that work the crossings out do not use there.
constexpr double BELOW_ONE_AS_FLOAT = 1.0 - 0x1p-25;
ONDREL_AVX2_INLINE Lanes with_threshold_crossing(const BatchEvent& ev, Lanes c234,
                                                 OmegaCrossings omega)
{
    const Lanes noise_bound = pick(ev.kicked, all(MAX_NOISE_GAP), ev.noise);
    const Lanes later = smaller(c234, noise_bound);
    const Lanes no_linear_term = magnitude(ev.coef_linear) < all(SLOPE_TOLERANCE);
    // r (no linear term) or ratio (the others), one division for both.
    const Lanes r_or_ratio = (all(THRESHOLD) - ev.coef_const) /
                             pick(no_linear_term, ev.coef_exp, ev.coef_linear);
    const Lanes by_logarithm =
        no_linear_term & (r_or_ratio > all(0.0)) & (r_or_ratio < all(BELOW_ONE_AS_FLOAT));
    const Lanes scaled = all(-(double)DECAY_RATE) * ev.coef_exp;
    const Lanes q_positive =
        (scaled * ev.coef_linear > all(0.0)) & (magnitude(ev.coef_linear) <= all(FLT_MAX));
    const Lanes through_omega =
        and_not(and_not(q_positive, no_linear_term), r_or_ratio >= later);
    const int omega_bits = mask_bits(through_omega), by_logarithm_bits = mask_bits(by_logarithm);
    if (omega == OmegaCrossings::lane_by_lane) {
        const int solve = omega_bits | by_logarithm_bits;
        if (__builtin_expect(solve != 0, 0))
            c234 = take_crossings_lane_by_lane(ev, c234, scaled, r_or_ratio, solve,
                                               by_logarithm_bits);
        return c234;
    }
    if (__builtin_expect(omega_bits != 0, 0))
        c234 = take_omega_crossings(ev, c234, scaled, r_or_ratio, through_omega);
    if (__builtin_expect(by_logarithm_bits != 0, 0))
        c234 = take_crossings_lane_by_lane_out_of_line(ev, c234, scaled, r_or_ratio,
                                                       by_logarithm_bits, by_logarithm_bits);
    return c234;
}

// The events of a batch's records, all with the network's parameters,
// fast_neuron_event lane by lane (the decay factor always computed), into
// `out`; the records are not written. noise_countdown holds each record's
// noise countdown as the neuron's visit leaves it; `omega` (a constant at
// every call) says where the crossings through omega are worked out.
ONDREL_AVX2_INLINE void compute_event_batch(Neuron* const lane[BATCH_LANES],
                                            const float noise_countdown[BATCH_LANES],
                                            BatchOutcome& out,
                                            OmegaCrossings omega = OmegaCrossings::lane_by_lane)
{
    BatchEvent ev;
    advance_spike_and_ceiling(lane, ev);
    kick_and_clamp(noise_countdown, ev);
    plan_batch(ev);
    const Lanes earliest = with_threshold_crossing(ev, candidates_but_crossing(ev), omega);
    // The schedule's last comparison, with the noise countdown, is made when
    // the lane is written, after a kick's draw.
    keep_floats(earliest, ev.word[7]);
    store_batch_words(ev.word, out.words);
    for (int h = 0; h < BATCH_VECTORS; ++h)
        _mm_storeu_ps(out.syn_current + VECTOR_LANES * h, _mm256_cvtpd_ps(ev.syn_current.v[h]));
    // The spike counters' increments as numbers made in the lanes, so that
    // writing a lane adds one without a jump on whether it spiked.
    for (int h = 0; h < BATCH_VECTORS; ++h)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.spikes + VECTOR_LANES * h),
                         _mm256_cvtpd_epi32(_mm256_and_pd(ev.spiked.v[h], _mm256_set1_pd(1.0))));
    out.spiked = mask_bits(ev.spiked);
    out.kicked = mask_bits(ev.kicked);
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
    n.spike_count = n.spike_count + out.spikes[k];
    return out.spikes[k] != 0;
}

// The events of up to BATCH_LANES records with the network's parameters, one
// after the other as fast_neuron_event(n, random, false) makes them, without
// deliveries: for the tests and the benchmarks, which hold a batch to the
// single event; `omega` as for compute_event_batch. Needs AVX2
// (cpu_has_avx2).
__attribute__((target("avx2"))) inline void fast_event_batch(Neuron* const records[], int count,
                                                             Generator& random,
                                                             OmegaCrossings omega)
{
    Neuron* lane[BATCH_LANES];
    float noise[BATCH_LANES];
    for (int k = 0; k < BATCH_LANES; ++k) {
        lane[k] = records[k < count ? k : 0];
        noise[k] = lane[k]->noise_countdown;
    }
    BatchOutcome out;
    compute_event_batch(lane, noise, out, omega);
    for (int k = 0; k < count; ++k)
        commit_batch_lane(*lane[k], random, out, k, noise[k]);
}

#endif  // ONDREL_AVX2_BATCHES
