// omega_lanes.h - the C library's logf and wright_omega_guess (omega.h) for
// the four lanes of a 256-bit vector, with AVX2: their batched forms, which
// must give their bits, lane by lane, for every argument.
//
// What is done differently. logf_four does not call the library for each
// lane: it evaluates the library's own algorithm (the C library's logf, as
// this tree's C library, glibc 2.27 and later, computes it) in double, four
// lanes at once. x = 2^k z with z from about 0.7 to 1.4, c the centre of z's
// sixteenth of that range, and
//   log x = k ln 2 + log c + log1p(r), r = z/c - 1 = z * (1/c) - 1,
// log1p(r) by a polynomial of degree 4, the whole sum rounded once to float.
// The table of {1/c, log c}, ln 2 and the polynomial are the library's own
// (LOGF_TABLE below). wright_omega_guess_four takes omega's three branches
// on each lane and keeps the lane's own with blends; the right branch's
// logarithm is logf_four.
//
// Why the bits are the same.
//   - The library finds i, k and z from the float's bits; logf_four finds the
//     same from the bits of the float widened to double (its exponent
//     rebiased, its significand the float's): the same integers, and z
//     exactly the same number.
//   - Where the library is built without FMA, it then makes exactly the
//     operations below, in this order (add, subtract, multiply: IEEE
//     operations, lane by lane, correctly rounded as the scalar ones; no FMA
//     here, and the build never contracts): the same double y.
//   - Where the library takes its FMA form (on the processors that run the
//     batches it does), five of those operations are fused and its y differs
//     from ours, by at most 32 units of y's last place over every float (as
//     measured with the fused operations over all of them). Rounding to
//     float looks only at which side of a midpoint between two floats y
//     lies, so where ours lies farther than LOG_MIDPOINT_MARGIN units from
//     such a midpoint, both round to the same float; nearer (about one
//     argument in a million), the library's logf gives the lane its value,
//     as exp_to_float_lanes does for exp. Away from a midpoint, rounding to
//     nearest is adding half a float unit to the magnitude and clearing the
//     bits below it, which logf_four does on y's bits (y is a logarithm of a
//     normal float other than 1: no range edge is near).
//   - Zero, negative and subnormal arguments, infinities, NaNs and exactly 1
//     (which the library returns as +0 by a path of its own) go to the
//     library.
//   - wright_omega_guess_four: each branch is the scalar one's formula in its
//     order; the blends keep the branch the scalar tests choose, tested in
//     the same order with the same strict comparisons (a NaN fails both and
//     takes the right branch, as there).
// Tests: tests/model/omega_lanes_test.cpp compares logf_four with logf over
// every positive finite float (a sample of them in the unoptimised trees)
// and wright_omega_guess_four with wright_omega_guess on both sides of its
// branch points; the record and sweep equivalence tests run the crossings
// through the batches (model/fast/event_batch.h).
//
// Conventions: a lane holds a float widened to double (exactly), as the
// batches hold their floats; results are floats widened likewise. x86-64
// only; the functions are compiled for AVX2 alone (no FMA) and must be
// inlined into callers compiled for AVX2.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <cfloat>
#include <cmath>
#include <cstdint>

// The C library's table for logf (glibc's e_logf_data.c, __logf_data.tab,
// read from this machine's libm, glibc 2.36): for i = 0..15, {1/c, log c}
// with c near the centre of the i-th sixteenth of z's range.
alignas(16) inline constexpr double LOGF_TABLE[16][2] = {
    {0x1.661ec79f8f3bep+0, -0x1.57bf7808caadep-2}, {0x1.571ed4aaf883dp+0, -0x1.2bef0a7c06ddbp-2},
    {0x1.49539f0f010b0p+0, -0x1.01eae7f513a67p-2}, {0x1.3c995b0b80385p+0, -0x1.b31d8a68224e9p-3},
    {0x1.30d190c8864a5p+0, -0x1.6574f0ac07758p-3}, {0x1.25e227b0b8ea0p+0, -0x1.1aa2bc79c8100p-3},
    {0x1.1bb4a4a1a343fp+0, -0x1.a4e76ce8c0e5ep-4}, {0x1.12358f08ae5bap+0, -0x1.1973c5a611cccp-4},
    {0x1.0953f419900a7p+0, -0x1.252f438e10c1ep-5}, {0x1.0000000000000p+0, 0x0.0p+0},
    {0x1.e608cfd9a47acp-1, 0x1.aa5aa5df25984p-5}, {0x1.ca4b31f026aa0p-1, 0x1.c5e53aa362eb4p-4},
    {0x1.b2036576afce6p-1, 0x1.526e57720db08p-3}, {0x1.9c2d163a1aa2dp-1, 0x1.bc2860d224770p-3},
    {0x1.886e6037841edp-1, 0x1.1058bc8a07ee1p-2}, {0x1.767dcf5534862p-1, 0x1.4043057b6ee09p-2},
};
// The same library's ln 2 and log1p polynomial (__logf_data.ln2, .poly):
// log1p(r) ~ r + A2 r^2 + A1 r^3 + A0 r^4.
constexpr double LOGF_LN2 = 0x1.62e42fefa39efp-1;
constexpr double LOGF_A0 = -0x1.00ea348b88334p-2;
constexpr double LOGF_A1 = 0x1.5575b0be00b6ap-2;
constexpr double LOGF_A2 = -0x1.ffffef20a4123p-2;
// The bits of the float 0x3f330000 (about 0.7): z's range starts there.
constexpr int32_t LOGF_RANGE_START = 0x3f330000;
// Units of the double's last place (of the 2^29 that rounding to float
// drops) within which a result counts as near a float midpoint: the FMA
// form's double differs from ours by at most 32.
constexpr int64_t LOG_MIDPOINT_MARGIN = 256;

#define ONDREL_AVX2_NUMERICS __attribute__((target("avx2"), always_inline)) inline

// result with the lanes in `library` (bit k: lane k) replaced by logf of
// their x, called lane by lane; out of line, as it is rarely needed.
__attribute__((target("avx2"), noinline, cold)) inline __m256d logf_four_by_library(
    __m256d result, __m256d x, int library)
{
    alignas(32) double value[4], arg[4];
    _mm256_store_pd(value, result);
    _mm256_store_pd(arg, x);
    for (; library != 0; library &= library - 1) {
        const int lane = __builtin_ctz((unsigned)library);
        value[lane] = (double)logf((float)arg[lane]);
    }
    return _mm256_load_pd(value);
}

// The library's reduction of four normal floats x above 0 (held widened):
// x = 2^k z and the table's {1/c, log c} for z's sixteenth, per lane.
struct LogfReduced {
    __m256d z, k, invc, logc;
};
ONDREL_AVX2_NUMERICS LogfReduced logf_four_reduced(__m256d x)
{
    // The library works on the float's bits ix: tmp = ix - 0x3f330000, z's
    // sixteenth i = (tmp >> 19) & 15, k = tmp >> 23 (arithmetic), z = x / 2^k.
    // The same from the bits of the widened float, whose top bits are ix's
    // with the exponent rebiased by 1023 - 127: tmp from them, z = x / 2^k by
    // its exponent, both exact.
    const __m256i bits = _mm256_castpd_si256(x);
    const __m256i tmp =
        _mm256_sub_epi64(_mm256_srli_epi64(bits, 52 - 23),
                         _mm256_set1_epi64x(LOGF_RANGE_START + ((int64_t)(1023 - 127) << 23)));
    const __m256i k_times_2_23 = _mm256_and_si256(tmp, _mm256_set1_epi64x(~INT64_C(0x7fffff)));
    LogfReduced out;
    out.z = _mm256_castsi256_pd(_mm256_sub_epi64(bits, _mm256_slli_epi64(k_times_2_23, 52 - 23)));
    // k as a double: k + 2^17 (above 0) in the low bits of 2^52, less 2^52 + 2^17.
    const __m256i k_biased =
        _mm256_srli_epi64(_mm256_add_epi64(tmp, _mm256_set1_epi64x(INT64_C(1) << 40)), 23);
    out.k = _mm256_sub_pd(
        _mm256_castsi256_pd(_mm256_or_si256(k_biased, _mm256_set1_epi64x(0x4330000000000000))),
        _mm256_set1_pd(0x1p52 + 0x1p17));
    // {1/c, log c} of each lane: the pair of doubles loaded whole.
    alignas(32) int64_t index[4];
    _mm256_store_si256((__m256i*)index,
                       _mm256_and_si256(_mm256_srli_epi64(tmp, 23 - 4), _mm256_set1_epi64x(15)));
    const __m256d pairs02 = _mm256_insertf128_pd(
        _mm256_castpd128_pd256(_mm_load_pd(LOGF_TABLE[index[0]])),
        _mm_load_pd(LOGF_TABLE[index[2]]), 1);
    const __m256d pairs13 = _mm256_insertf128_pd(
        _mm256_castpd128_pd256(_mm_load_pd(LOGF_TABLE[index[1]])),
        _mm_load_pd(LOGF_TABLE[index[3]]), 1);
    out.invc = _mm256_unpacklo_pd(pairs02, pairs13);
    out.logc = _mm256_unpackhi_pd(pairs02, pairs13);
    return out;
}

// The bits logf(x) gives, for four floats x held widened, as widened floats.
ONDREL_AVX2_NUMERICS __m256d logf_four(__m256d x)
{
    // The library's evaluation, in its order.
    const LogfReduced a = logf_four_reduced(x);
    const __m256d r = _mm256_sub_pd(_mm256_mul_pd(a.z, a.invc), _mm256_set1_pd(1.0));
    const __m256d y0 = _mm256_add_pd(a.logc, _mm256_mul_pd(a.k, _mm256_set1_pd(LOGF_LN2)));
    const __m256d r2 = _mm256_mul_pd(r, r);
    __m256d y = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(LOGF_A1), r), _mm256_set1_pd(LOGF_A2));
    y = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(LOGF_A0), r2), y);
    y = _mm256_add_pd(_mm256_mul_pd(y, r2), _mm256_add_pd(y0, r));

    // The library decides for special arguments (not a normal float above 0,
    // or 1) and near a float midpoint.
    const __m256d ours = _mm256_and_pd(
        _mm256_and_pd(_mm256_cmp_pd(x, _mm256_set1_pd(0x1p-126), _CMP_GE_OQ),
                      _mm256_cmp_pd(x, _mm256_set1_pd(FLT_MAX), _CMP_LE_OQ)),
        _mm256_cmp_pd(x, _mm256_set1_pd(1.0), _CMP_NEQ_OQ));
    // The low 29 bits of y, which rounding to float drops, less the margin
    // below their midpoint value 2^28, modulo 2^29: below 2 * margin + 1 near
    // a midpoint.
    const __m256i y_bits = _mm256_castpd_si256(y);
    const __m256i from_margin = _mm256_and_si256(
        _mm256_add_epi64(y_bits, _mm256_set1_epi64x(LOG_MIDPOINT_MARGIN - 0x10000000)),
        _mm256_set1_epi64x(0x1fffffff));
    const __m256d near = _mm256_castsi256_pd(
        _mm256_cmpgt_epi64(_mm256_set1_epi64x(2 * LOG_MIDPOINT_MARGIN + 1), from_margin));
    // Away from a midpoint, y rounded to the nearest float is y with half a
    // float unit added to its magnitude and the low 29 bits cleared (a carry
    // goes into the exponent, as rounding does); y is a normal float's size
    // (a logarithm of a normal float other than 1), so no range is crossed.
    __m256d result = _mm256_castsi256_pd(
        _mm256_and_si256(_mm256_add_epi64(y_bits, _mm256_set1_epi64x(0x10000000)),
                         _mm256_set1_epi64x(~INT64_C(0x1fffffff))));
    int library = ~_mm256_movemask_pd(_mm256_andnot_pd(near, ours)) & 15;
    if (__builtin_expect(library != 0, 0))
        result = logf_four_by_library(result, x, library);
    return result;
}

// wright_omega_guess(x) for four floats x held widened, as widened floats.
ONDREL_AVX2_NUMERICS __m256d wright_omega_guess_four(__m256d x)
{
    const __m256d left = _mm256_cmp_pd(x, _mm256_set1_pd(-3.0), _CMP_LT_OQ);
    const __m256d middle = _mm256_cmp_pd(x, _mm256_set1_pd(4.0), _CMP_LT_OQ);
    // Middle: xd * ((xd * 0.28 + 2.0) * 0.185) + 0.65.
    const __m256d fit = _mm256_add_pd(
        _mm256_mul_pd(x, _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(x, _mm256_set1_pd(0.28)),
                                                     _mm256_set1_pd(2.0)),
                                       _mm256_set1_pd(0.185))),
        _mm256_set1_pd(0.65));
    // Right: xd - log_x * (1 - 1/xd); the logarithm of the lanes on the
    // middle branch is not needed and is taken of 4 instead (no library call).
    const __m256d log_x = logf_four(_mm256_blendv_pd(x, _mm256_set1_pd(4.0), middle));
    const __m256d series = _mm256_sub_pd(
        x, _mm256_mul_pd(log_x, _mm256_sub_pd(_mm256_set1_pd(1.0),
                                              _mm256_div_pd(_mm256_set1_pd(1.0), x))));
    const __m256d w = _mm256_blendv_pd(series, fit, middle);
    return _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_blendv_pd(w, _mm256_setzero_pd(), left)));
}

#endif  // __x86_64__
