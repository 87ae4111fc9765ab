// float_check.h - refuses, at compile time, a build whose float arithmetic is
// not plain IEEE 754 single and double precision.
//
// The network is chaotic: one operation rounded differently changes every
// later spike, so a build that computes floats any other way would print
// other sweeps without a word. Every file of the model includes this through
// neuron.h, and so do the program, the tools and the Python module; the
// build's configure step compiles it with the flags given (CMakeLists.txt),
// so a refused set of flags is named before anything is built.
//
// Refused:
//   - FLT_EVAL_METHOD other than 0: float and double operations carried out
//     in a wider format (x87's 80 bits, the default of 32-bit x86), which
//     rounds differently. On 32-bit x86, -msse2 -mfpmath=sse gives plain
//     IEEE arithmetic (the build adds it there when no -mfpmath is named).
//   - -ffast-math and the flags it is made of that change values
//     (-funsafe-math-optimizations, -fassociative-math, -freciprocal-math,
//     -ffinite-math-only, -fno-signed-zeros; -Ofast implies them): they let
//     the compiler reorder and simplify float expressions.
// Contraction (a * b + c fused into one rounding) has no macro to test; the
// build passes -ffp-contract=off, its configure step refuses flags asking for
// contraction, and tests/model/platform_test.cpp checks that none happens.
#pragma once

#include <cfloat>

#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "Ondrel needs plain IEEE single and double arithmetic, but here FLT_EVAL_METHOD is not 0: floats are computed in a wider format (x87), which rounds differently and changes the sweeps. On 32-bit x86 build with -msse2 -mfpmath=sse."
#endif

#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__) || \
    defined(__ASSOCIATIVE_MATH__) || defined(__RECIPROCAL_MATH__) || defined(__NO_SIGNED_ZEROS__)
#error "Ondrel needs plain IEEE single and double arithmetic, but this build lets the compiler reorder or simplify float operations (-ffast-math, -Ofast, -funsafe-math-optimizations, -fassociative-math, -freciprocal-math, -ffinite-math-only or -fno-signed-zeros), which changes the sweeps. Build without them."
#endif
