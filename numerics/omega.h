// omega.h - closed-form first approximations of Wright omega and Lambert W.
//
// Neither function iterates or refines: each is a handful of operations and at
// most three logarithms, and its result is used as it comes. Arguments and
// results are 32-bit floats; formulas are evaluated in double precision with
// their constants at the precision stated beside them, and rounded to float
// when written to out. Branch boundaries are tested in order, each exactly as
// written (strict or not); a NaN fails every test, takes the last branch and
// yields a NaN.
//
// Both report through a truth value: true means out was written.
#pragma once

#include <cmath>

// Approximates omega(x), the w with w + ln w = x (that is W(e^x)). Always true.
// Inline: the scheduler calls it at every threshold crossing it solves. Its
// batched form, four lanes at once, is wright_omega_guess_four
// (numerics/omega_lanes.h): a change here is made there too.
inline bool wright_omega_guess(float x, float& out)
{
    // Far left tail: omega is below 0.05 there, taken as 0.
    if (x < -3.0f) {
        out = 0.0f;
        return true;
    }
    // Middle: quadratic fit 0.65 + 0.37x + 0.0518x^2, double constants,
    // evaluated in this order.
    if (x < 4.0f) {
        const double xd = x;
        out = (float)(xd * ((xd * 0.28 + 2.0) * 0.185) + 0.65);
        return true;
    }
    // Right: start of the asymptotic series x - ln x + (ln x)/x.
    const float log_x = logf(x);
    const double xd = x;
    out = (float)(xd - (double)log_x * (1.0 - 1.0 / xd));
    return true;
}

// Approximates the principal W(x), the w >= -1 with w*e^w = x. False, with
// out untouched, below the domain (x < -1/e as a float).
bool lambert_w_guess(float x, float& out);
