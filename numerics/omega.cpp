// First approximation of Lambert W; Wright omega is inline in omega.h.
#include "numerics/omega.h"

#include <cmath>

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
