// exp_float.h - e^x rounded to a 32-bit float, bit for bit as the C library's
// double exp gives it, without a library call for most arguments.
//
// The potential's decay factor is float(exp(x)): the library's double result,
// rounded once to float. Rounding to float looks only at whether the double
// lies below or above the midpoint between two floats, so any double close
// enough to the library's, and not close to such a midpoint, rounds to the
// very same float. The fast path computes e^x to within a few double ulps and
// measures its distance to the nearest midpoint; when that distance is not far
// larger than both errors together, or the argument is outside the range the
// fast path is made for, the library's exp decides. Either way the result is
// exactly float(std::exp(x)).
//
// Conventions: x in double; the fast path covers -87 <= x <= 0 (the results
// are normal floats from about 1.6e-38 to 1); NaNs and every other argument
// go to the library.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// 2^(j/64) for j = 0..63, each the double nearest to the exact value.
inline constexpr double EXP2_SIXTY_FOURTHS[64] = {
    0x1.0000000000000p+0, 0x1.02c9a3e778061p+0, 0x1.059b0d3158574p+0, 0x1.0874518759bc8p+0,
    0x1.0b5586cf9890fp+0, 0x1.0e3ec32d3d1a2p+0, 0x1.11301d0125b51p+0, 0x1.1429aaea92de0p+0,
    0x1.172b83c7d517bp+0, 0x1.1a35beb6fcb75p+0, 0x1.1d4873168b9aap+0, 0x1.2063b88628cd6p+0,
    0x1.2387a6e756238p+0, 0x1.26b4565e27cddp+0, 0x1.29e9df51fdee1p+0, 0x1.2d285a6e4030bp+0,
    0x1.306fe0a31b715p+0, 0x1.33c08b26416ffp+0, 0x1.371a7373aa9cbp+0, 0x1.3a7db34e59ff7p+0,
    0x1.3dea64c123422p+0, 0x1.4160a21f72e2ap+0, 0x1.44e086061892dp+0, 0x1.486a2b5c13cd0p+0,
    0x1.4bfdad5362a27p+0, 0x1.4f9b2769d2ca7p+0, 0x1.5342b569d4f82p+0, 0x1.56f4736b527dap+0,
    0x1.5ab07dd485429p+0, 0x1.5e76f15ad2148p+0, 0x1.6247eb03a5585p+0, 0x1.6623882552225p+0,
    0x1.6a09e667f3bcdp+0, 0x1.6dfb23c651a2fp+0, 0x1.71f75e8ec5f74p+0, 0x1.75feb564267c9p+0,
    0x1.7a11473eb0187p+0, 0x1.7e2f336cf4e62p+0, 0x1.82589994cce13p+0, 0x1.868d99b4492edp+0,
    0x1.8ace5422aa0dbp+0, 0x1.8f1ae99157736p+0, 0x1.93737b0cdc5e5p+0, 0x1.97d829fde4e50p+0,
    0x1.9c49182a3f090p+0, 0x1.a0c667b5de565p+0, 0x1.a5503b23e255dp+0, 0x1.a9e6b5579fdbfp+0,
    0x1.ae89f995ad3adp+0, 0x1.b33a2b84f15fbp+0, 0x1.b7f76f2fb5e47p+0, 0x1.bcc1e904bc1d2p+0,
    0x1.c199bdd85529cp+0, 0x1.c67f12e57d14bp+0, 0x1.cb720dcef9069p+0, 0x1.d072d4a07897cp+0,
    0x1.d5818dcfba487p+0, 0x1.da9e603db3285p+0, 0x1.dfc97337b9b5fp+0, 0x1.e502ee78b3ff6p+0,
    0x1.ea4afa2a490dap+0, 0x1.efa1bee615a27p+0, 0x1.f50765b6e4540p+0, 0x1.fa7c1819e90d8p+0,
};

constexpr double EXP_FAST_LOW = -87.0;  // smallest argument of the fast path
// x = k*ln2/64 + r, |r| <= ln2/128 (about 0.0054). k is found by the
// round-to-nearest of adding 1.5*2^52; ln2/64 is split so that k*hi is
// exact for the k in range (|k| < 2^13) and x - k*hi is exact as well.
constexpr double EXP_INV_LN2_64 = 0x1.71547652b82fep+6;  // 64/ln2
constexpr double EXP_LN2_64_HI = 0x1.62e42fefa0000p-7;
constexpr double EXP_LN2_64_LO = 0x1.cf79abc9e3b3ap-46;
constexpr double EXP_ROUND_SHIFT = 0x1.8p52;
// The low 29 bits of a double, which rounding to float drops, and their
// value at the midpoint between two floats.
constexpr uint64_t EXP_FLOAT_DROPPED_BITS = 0x1fffffffu;
constexpr int64_t EXP_FLOAT_MIDPOINT = 0x10000000;
// A double whose low 29 bits are farther than this from 2^28 (the float
// midpoint, in units of the double's last place) rounds to float as
// every double within that many units does. The fast path's own error is
// below 4 units and the library's below 1, so this leaves a wide margin.
constexpr int64_t EXP_MIDPOINT_MARGIN = 256;

// float(std::exp(x)), through the fast path where its rounding is certain.
inline float exp_to_float(double x)
{
    // Outside the fast path's range, NaN included: the library.
    if (__builtin_expect(!(x >= EXP_FAST_LOW && x <= 0.0), 0))
        return (float)std::exp(x);

    // x = k*ln2/64 + r (see the constants above).
    const double k = (x * EXP_INV_LN2_64 + EXP_ROUND_SHIFT) - EXP_ROUND_SHIFT;
    const double r = (x - k * EXP_LN2_64_HI) - k * EXP_LN2_64_LO;

    // e^r by its Taylor polynomial to r^5; the first omitted term is below
    // 4e-17 of the result. Its terms from r^2 on are taken in two halves
    // side by side, joined by r^2 (Estrin's form), so that the dependent
    // steps from r to the result are five instead of eight.
    const double r2 = r * r;
    const double e_r = 1.0 + (r + r2 * ((0.5 + r * (1.0 / 6.0)) +
                                        r2 * (1.0 / 24.0 + r * (1.0 / 120.0))));

    // 2^(k/64) = 2^(j/64) * 2^m, with the power of two built from its bits.
    const int ki = (int)k;
    const int j = ki & 63;
    const int m = (ki - j) / 64;
    const uint64_t two_m_bits = (uint64_t)(1023 + m) << 52;
    double two_m;
    std::memcpy(&two_m, &two_m_bits, sizeof two_m);
    const double y = (EXP2_SIXTY_FOURTHS[j] * two_m) * e_r;

    // Near a midpoint between two floats the library's own rounding decides.
    uint64_t y_bits;
    std::memcpy(&y_bits, &y, sizeof y_bits);
    const int64_t below_midpoint = (int64_t)(y_bits & EXP_FLOAT_DROPPED_BITS) - EXP_FLOAT_MIDPOINT;
    if (__builtin_expect(below_midpoint <= EXP_MIDPOINT_MARGIN &&
                             below_midpoint >= -EXP_MIDPOINT_MARGIN, 0))
        return (float)std::exp(x);
    return (float)y;
}
