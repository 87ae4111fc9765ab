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

// Approximates omega(x), the w with w + ln w = x (that is W(e^x)). Always true.
bool wright_omega_guess(float x, float& out);

// Approximates the principal W(x), the w >= -1 with w*e^w = x. False, with
// out untouched, below the domain (x < -1/e as a float).
bool lambert_w_guess(float x, float& out);
