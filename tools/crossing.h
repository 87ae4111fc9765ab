// crossing.h - threshold crossings of one interval of a neuron's closed-form
// potential, found exactly, against the time the scheduler predicted.
//
// An interval runs from one of a neuron's events (or the run reset) to its
// next event. Over it the potential is the closed form planned at its start,
//   V(t) = coef_const + coef_linear*t + coef_exp*exp(-decay_rate*t),
// t in steps since the interval's start, with the record's float coefficients
// taken as exact real numbers and evaluated here in long double. Its length is
// the interval the next event advanced the state by: what the scheduler chose
// (planned), or less when a delivered spike cut it short.
//
// The scheduler predicts the time t1 at which V reaches the threshold, 0 for
// none (threshold_crossing, model/neuron.h, the rule the model schedules
// with), with one of two forms: the logarithm when |coef_linear| <
// SLOPE_TOLERANCE (the linear term neglected) and the first approximation of
// omega otherwise, which gives no time at all when q <= 0. The event itself
// fires on V > threshold - SPIKE_MARGIN; this module is about the threshold
// itself.
//
// Definitions (the report's categories, disjoint):
//   real crossing   the first t in (0, length] at which V reaches the
//                   threshold, V(t) >= threshold, on an interval that starts
//                   below it. A tangent point counts: V gets there.
//   predicted       t1 > 0 and the interval ended at t1: the scheduler chose
//                   t1 and no delivery cut the interval, so the event looked
//                   at V where the scheduler said it reaches the threshold.
//   PREDICTED_REAL  predicted, and V reaches the threshold at some t > 0
//                   (within the interval or after it: an early prediction
//                   ends the interval before the true crossing). The time
//                   error is t1 - t_true, positive when t1 is late.
//   PREDICTED_NOT_REAL  predicted, and V never reaches the threshold.
//   MISSED          not predicted, and a real crossing lies in the interval:
//                   either the scheduler gave no time (t1 = 0, e.g. q <= 0)
//                   or a later one than the interval's end (another event
//                   came first).
//   NONE            neither: no crossing in the interval and no prediction.
//   SKIPPED         V does not start below the threshold, a coefficient is
//                   not a finite number, or decay_rate is not positive; such
//                   an interval has no crossing "from below" to look for.
//
// Shape: V'' = decay_rate^2 * coef_exp * exp(-decay_rate*t) has the sign of
// coef_exp for every t, so V is convex or concave and meets the threshold at
// most twice. The first meeting is bracketed with the extremum (V' = 0) when
// it lies inside, then refined by bisection in long double down to adjacent
// long doubles: far below 1e-9 steps, except within the rounding noise of
// V near a tangent point.
#pragma once

#include "model/neuron.h"

// The scheduler's two forms of the threshold time.
enum class ThresholdForm { LOGARITHM, OMEGA };

// The classes of an interval; see the definitions above.
enum class Category { PREDICTED_REAL, PREDICTED_NOT_REAL, MISSED, NONE, SKIPPED };

// The closed form of one interval, each float coefficient widened exactly.
struct Trajectory {
    long double coef_const;   // potential
    long double coef_linear;  // potential per step
    long double coef_exp;     // potential
    long double decay_rate;   // per step
    long double threshold;    // potential
};

// What the analysis finds for one interval.
struct IntervalResult {
    ThresholdForm form;     // the scheduler's form for this interval's coefficients
    Category category;
    float t1;               // steps: the scheduler's threshold time, 0 for none
    bool predicted;         // t1 > 0 and the interval ended at t1
    bool crossed;           // a real crossing lies in (0, length]
    long double crossing;   // steps: the true first crossing (for a predicted
                            // interval searched beyond its end too), NaN if none
    long double error;      // steps: t1 - crossing for PREDICTED_REAL, else NaN
};

// The closed form the record's coefficients describe.
Trajectory trajectory_of(const Neuron& planned);

// V(t) - threshold in long double.
long double excess_at(const Trajectory& v, long double t);

// The form the scheduler uses for this record's coefficients.
ThresholdForm threshold_form(const Neuron& planned);

// t1 as schedule_next_event itself takes it, from a copy of the record on
// which every other candidate is switched off (INFINITY for none): checks
// that the time analysed here, threshold_crossing (model/neuron.h), is the
// one the scheduler takes.
float scheduler_threshold_time(const Neuron& planned);

// False when the trajectory cannot be analysed (SKIPPED above).
bool analysable(const Trajectory& v);

// The first t in (0, horizon] with V(t) >= threshold, for an analysable
// trajectory that starts below it; horizon may be INFINITY. False if none.
bool first_crossing(const Trajectory& v, long double horizon, long double& t);

// Classifies the interval that began with the planned record (its
// coefficients and parameters are read) and lasted length steps, the interval
// the next event advanced the state by.
IntervalResult classify_interval(const Neuron& planned, float length);
