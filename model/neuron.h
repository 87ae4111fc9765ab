// neuron.h - the neuron record, the network array and the model's operations.
//
// The functions declared here are the model's plain definition: each rule of
// construction, run reset, the event, its plan, its scheduling and spike
// delivery is written out once, straight, in the order and with the roundings
// given below (network.cpp, event.cpp, schedule.cpp, plain_steps.cpp, and the
// visit and delivery at the end of this header). The fast path that the sweeps
// run (model/sweep.h, model/fast/event.h, model/fast/due_steps.h,
// numerics/exp_float.h, numerics/omega_lanes.h) is a speed-up of these
// functions and must equal them bit for bit, whole records and random draws
// included; the equivalence tests hold it to that.
//
// Where each rule lives: plain | fast (model/fast/event.h, due_steps.h) |
// batched, eight events at once with AVX2 (model/fast/event_batch.h)
//   construction, run reset   network.cpp (one form, the sweeps share it)
//   count-down, visit         due_at_next_visit, count_down, visit_neuron
//                             (here) | noise_after_visits, count_off_to,
//                             count_off_all, visit_every_neuron (due_steps.h)
//                             | the same, visit_every_neuron_in_batches,
//                             due_at_next_visit_eight (due_at_next_visit for
//                             eight records at once) and count_down_run
//                             (count_down of a run of records in vectors)
//   advance over interval     carry_forward (event.cpp) | fast_neuron_event,
//                             fast_decay_factor, exp_to_float
//                             (numerics/exp_float.h) |
//                             advance_spike_and_ceiling, decay_factor_lanes,
//                             exp_to_float_lanes
//   spike, ceiling, noise,    fire_above_threshold, restart_above_ceiling,
//   clamp                     take_noise_kick, clamp_syn_current (event.cpp)
//                             | fast_neuron_event | advance_spike_and_ceiling,
//                             kick_and_clamp, the noise draw in
//                             commit_batch_lane
//   plan                      plan_trajectory (event.cpp) |
//                             fast_plan_trajectory | plan_batch
//   threshold crossing        threshold_crossing (schedule.cpp,
//                             numerics/omega.h, the C library's logf) |
//                             fast_threshold_crossing |
//                             with_threshold_crossing: in busy steps
//                             take_omega_crossings with logf_four (the
//                             library's logf) and wright_omega_guess_four
//                             (numerics/omega_lanes.h); otherwise, and for a
//                             crossing by the logarithm, lane by lane with
//                             the fast functions
//   next event                schedule_next_event (schedule.cpp) |
//                             fast_schedule_next_event |
//                             candidates_but_crossing, ceiling_candidate,
//                             its last comparison in commit_batch_lane
//   delivery                  deliver_spike (here) | deliver_due | deliver_due
//                             (quiet steps), deliver_spike (busy steps)
//   step loop                 run_plain_sweep_steps (plain_steps.cpp) |
//                             run_due_steps, run_steps_visiting_everyone
//                             (sweep.h) | run_due_step_in_batches,
//                             visit_every_neuron_in_batches; all count
//                             their steps with next_sweep_step (here)
//   sums and hashes           total_events, total_spikes, network_state_hash
//                             (network.cpp); the spike hash in run.h
//   monitors                  monitor_step (model/monitor.cpp), carrying a
//                             record forward with carry_forward, for every
//                             step loop alike
//
// The network is one fixed array of NEURON_COUNT records, worked on in place
// by index. The index is the neuron's identity: targets hold indices, the step
// loop visits in index order, the raster row comes from the index. Neurons
// below INHIBITORY_COUNT are inhibitory; the kind is never stored.
//
// Units
//   time       steps; one step is one pass of the step loop over all neurons.
//              countdown and interval keep fractions; noise_countdown is
//              always a whole number of steps.
//   potential  potential units; the threshold is 100.
//   current    current units: syn_current, drive, weight, adaptation. A
//              constant current I alone drives the potential toward
//              I / decay_rate.
//   rates      per step.
//
// Numbers
//   Every stored quantity is a 32-bit IEEE float except targets and the two
//   counters (32-bit signed). Formulas are evaluated in double precision and
//   rounded to float where they are stored, and at the few intermediate points
//   the code names. The network is chaotic: every rounding, evaluation order,
//   strict comparison and random-draw order below is behaviour, not detail.
//   Every threshold, tolerance and countdown test is strict; equality never
//   fires one.
//
// Closed form between two events, t in steps since the last event:
//   potential(t)   = coef_const + coef_linear*t + coef_exp*exp(-decay_rate*t)
//   adaptation(t)  = adaptation + adapt_slope*t
//   syn_current(t) = syn_current + syn_slope*t
// A delivered spike is added to syn_current at once but reaches the
// coefficients only at the target's next event, which the delivery forces.
//
// Random draws, all from the run's own generator (model/generator.h: the C
// library's rand() sequence), passed to every operation that draws and seeded
// once with its own first value: 5 per neuron at construction, 2 per neuron
// at every run reset (noise first, weight second), 1 per noise kick.
#pragma once

#include "model/float_check.h"
#include "model/generator.h"

#include <cstdint>

constexpr int NEURON_COUNT = 1000;      // neurons in the network
constexpr int INHIBITORY_COUNT = 200;   // indices below this are inhibitory
constexpr int FAN_OUT = 5;              // targets per neuron
constexpr int STEPS_PER_SWEEP = 5000;   // steps in one sweep

constexpr double SPIKE_MARGIN = 0.5;          // potential: spike above threshold - this
constexpr double CEILING_MARGIN = 0.01;       // current: restart above ceiling - this (double)
constexpr double NOISE_KICK = 20.0;           // current added by a noise kick
constexpr int NOISE_GAP_BASE = 10;            // steps: shortest gap between kicks
constexpr int NOISE_GAP_SPREAD = 100;         // steps: gap is BASE + draw % SPREAD
constexpr int WEIGHT_LEVELS = 100;            // a weight is k / WEIGHT_LEVELS of its scale, k = draw % this
constexpr double INHIBITORY_WEIGHT_FACTOR = -5.0;  // an inhibitory weight's scale: syn_strength * this
constexpr float SYN_CURRENT_LIMIT = 50.0f;    // current: syn_current held within +-this
constexpr float ADAPT_DEAD_BAND = 1.01f;      // current: no adaptation slope this close to target
constexpr float SYN_DEAD_BAND = 0.01f;        // current: no synaptic slope below this magnitude
constexpr float SLOPE_TOLERANCE = 0.001f;     // per step: slopes below this are neglected

// The parameter values of the network's neurons; only adapt_jump differs
// between the kinds.
constexpr float DECAY_RATE = 0.5f;              // per step
constexpr float ADAPT_RATE = 0.1f;              // current per step
constexpr float ADAPT_GAIN = -0.5f;             // none
constexpr float THRESHOLD = 100.0f;             // potential
constexpr float RESET_POTENTIAL = -40.0f;       // potential
constexpr float ADAPT_CEILING = 192.0f;         // current
constexpr float ADAPT_RESTART = -122.0f;        // current
constexpr float ADAPT_JUMP_INHIBITORY = 6.0f;   // current
constexpr float ADAPT_JUMP_EXCITATORY = 10.0f;  // current
constexpr float SYN_DECAY = 2.0f;               // current per step

// One model neuron. Field order and types are part of the model's definition;
// every field is 4 bytes, so the record has no padding and its bytes are its
// whole state.
struct Neuron {
    // Parameters, fixed at construction.
    float decay_rate;       // per step: relaxation rate of the potential (0.5)
    float adapt_rate;       // current per step: magnitude of the adaptation slope (0.1)
    float adapt_gain;       // none: adaptation target is adapt_gain*(syn_current+drive) (-0.5)
    float threshold;        // potential: firing threshold (100)
    float reset_potential;  // potential: set after a spike (-40)
    float adapt_ceiling;    // current: adaptation restarts above this (192)
    float adapt_restart;    // current: value adaptation restarts to (-122)
    float adapt_jump;       // current: added to adaptation at a spike (6 inh., 10 exc.)
    float syn_decay;        // current per step: magnitude of the synaptic slope (2)

    // State at the last event, slopes and closed-form coefficients since then.
    float potential;        // potential
    float adaptation;       // current
    float adapt_slope;      // current per step: +adapt_rate, -adapt_rate or 0
    float syn_slope;        // current per step: +syn_decay, -syn_decay or 0
    float coef_const;       // potential
    float coef_linear;      // potential per step
    float coef_exp;         // potential

    // Schedule.
    float interval;         // steps: time the next event advances the state by
    float countdown;        // steps: time left until the next event
    float noise_countdown;  // steps: whole steps left until the next noise kick

    // Wiring and input.
    int32_t targets[FAN_OUT];  // neuron indices receiving this neuron's spikes
    float weight;           // current: added to each target's syn_current per spike
    float syn_current;      // current: at the last event, plus deliveries since
    float drive;            // current: copy of the input current at run reset

    // Counters for the current sweep.
    int32_t event_count;    // events processed
    int32_t spike_count;    // spikes emitted
};

static_assert(sizeof(Neuron) == 29 * 4, "the record has no padding");

using Network = Neuron[NEURON_COUNT];

// True for the indices of inhibitory neurons.
constexpr bool is_inhibitory(int index) { return index < INHIBITORY_COUNT; }

// Clears the counters and noise countdown and sets syn_decay of every record.
void clear_records(Network& net);

// Seeds the generator with its own first value, as srand(rand()) would.
void seed_generator(Generator& random);

// Gives every neuron the parameters of its kind and draws its five targets.
void build_network(Network& net, Generator& random);

// Starts a sweep: fresh state, drive, weights and noise countdowns, all due now.
void run_reset(Network& net, Generator& random, float input_current, float syn_strength);

// Chooses the slopes and computes the closed-form coefficients from the state.
void plan_trajectory(Neuron& n);

// The state of a neuron t steps after its last event, by the closed form with
// the event's roundings: lin = coef_linear*t + coef_const and the decay
// factor exp(-decay_rate*t) rounded to float, the potential their sum with
// coef_exp, unrounded; adaptation and syn_current (with the deliveries since
// the event) along their slopes, rounded to float. It is what an event over
// the interval t finds before its spike test, ceiling, noise kick and clamp,
// and what a monitor shows between events (model/monitor.h).
struct CarriedState {
    double potential;   // not yet rounded
    float adaptation;
    float syn_current;
};
CarriedState carry_forward(const Neuron& n, double t);

// Advances the neuron to now, applies spike, ceiling, noise and clamp, replans.
bool neuron_event(Neuron& n, Generator& random);

// Sets countdown and interval to the time until the neuron's next event.
void schedule_next_event(Neuron& n);

// True when the scheduler neglects the linear term and finds the threshold
// crossing through a logarithm (|coef_linear| < SLOPE_TOLERANCE); false when
// it takes the first approximation of omega.
bool threshold_by_logarithm(const Neuron& n);

// The scheduler's threshold time t1 for the planned coefficients, in steps
// since the event, rounded to float: 0 when it gives none.
float threshold_crossing(const Neuron& n);

// Sum of event_count over the network, as the panel's 32-bit sum.
int32_t total_events(const Network& net);

// Sum of spike_count over the network, as the panel's 32-bit sum.
int32_t total_spikes(const Network& net);

// 64-bit FNV-1a hash of every field of all records, each folded low byte
// first (model/fnv.h): two runs, or two builds on any machines, with the same
// hash hold the same whole state.
uint64_t network_state_hash(const Network& net);

// Where a step loop is in its sweep: the one count of a sweep's steps, 0 to
// STEPS_PER_SWEEP - 1, for every step loop, as
//   SweepStep at;
//   do { ... step at.step ... } while (next_sweep_step(at));
// A float count of the steps ends the loop, as it always has (exact up to
// 2^24, so it ends after the same step as a count of ints).
struct SweepStep {
    int32_t step = 0;
    float count = 0.0f;
};

// Moves to the next step; true while it is one of the sweep's.
__attribute__((always_inline)) inline bool next_sweep_step(SweepStep& s)
{
    s.step = s.step + 1;
    s.count = s.count + 1.0f;
    return s.count < (float)STEPS_PER_SWEEP;
}

// True when the neuron's next visit gives it an event: when it takes the
// countdown below 0.
inline bool due_at_next_visit(const Neuron& n)
{
    return n.countdown - 1.0f < 0.0f;
}

// Counts one step off both countdowns; true when an event is now due (the
// countdown went below 0).
inline bool count_down(Neuron& n)
{
    const bool due = due_at_next_visit(n);
    n.countdown = n.countdown - 1.0f;
    n.noise_countdown = n.noise_countdown - 1.0f;
    return due;
}

// Counts one step off both countdowns and processes an event when one is due.
inline bool visit_neuron(Neuron& n, Generator& random)
{
    if (count_down(n))
        return neuron_event(n, random);
    return false;
}

// Adds the source's weight to its targets and forces their next event.
// Defined here so that the step loop delivers in place.
inline void deliver_spike(Network& net, int source)
{
    const float w = net[source].weight;
    for (int j = 0; j < FAN_OUT; ++j) {
        Neuron& target = net[net[source].targets[j]];
        target.syn_current = target.syn_current + w;
        // interval - countdown is the time already counted off; a second
        // delivery finds countdown 0 and leaves it as it is.
        target.interval = target.interval - target.countdown;
        target.countdown = 0.0f;
    }
}

// What a plain sweep reports to its caller: on_step(context, step) at the top
// of each step, on_spike(context, step, index) after each spike has been
// delivered.
using StepReport = void (*)(void* context, int32_t step);
using SpikeReport = void (*)(void* context, int32_t step, int index);

// Runs the steps of a sweep after run_reset by the plain rules: every neuron
// visited in index order, each spike delivered at once inside its source's
// visit.
void run_plain_sweep_steps(Network& net, Generator& random, StepReport on_step,
                           SpikeReport on_spike, void* context);
