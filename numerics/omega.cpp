// First approximations of Wright omega and Lambert W.
#include "omega.h"

#include <cmath>

bool wright_omega_guess(float x, float& out)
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

bool lambert_w_guess(float x, float& out)
{
    const float branch_point = -0.36787945f;  // float nearest -1/e
    if (x < branch_point)
        return false;

    // Near the branch point: W + 1 grows like a power of (x + 1/e); the
    // exponent is the float 0.4 widened.
    if (x <= 0.0f) {
        const float p = (float)std::pow((double)x - (double)branch_point, (double)0.4f);
        out = (float)(1.5 * (double)p - 1.0);
        return true;
    }
    // Middle: quadratic in log(1 + x), float constants widened.
    if (x <= 500.0f) {
        const double b = logf((float)((double)x + 1.0));
        out = (float)(b * ((b * (double)0.0195f + 1.0) * (double)0.665f) + (double)0.04f);
        return true;
    }
    // Right: asymptotic log(x - 4) - log L1 * (1 - 1/L1), every term a float.
    const float l1 = logf(x);
    const float log_shifted = logf((float)((double)x - 4.0));
    const float factor = (float)(1.0 - 1.0 / (double)l1);
    const float log_l1 = logf(l1);
    out = (float)((double)log_shifted - (double)log_l1 * (double)factor);
    return true;
}
