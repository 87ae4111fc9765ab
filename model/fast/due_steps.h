// model/fast/due_steps.h - the network's step loop, visiting only the neurons
// that have an event in the step.
//
// A visit counts one step off both countdowns and does nothing else unless
// the countdown went below 0; at the defaults only about one neuron in ten
// has an event in a step. So the step of every neuron's next event is worked
// out when the event (or a delivery) sets its countdown, and each step
// processes only the neurons due in it. The records' countdowns are then
// counted off lazily, at the neuron's next event, at a delivery to it and at
// the end of the sweep, and are exactly what the visits would have left:
//
//   - For a float c >= 1 below 2^24, c - 1.0f is exact (1 is a multiple of
//     c's last place, and the result lies between 0 and c). So after j <=
//     floor(c) visits the countdown is exactly c - j, which one subtraction of
//     the float j gives as well; the visit after those, number floor(c) + 1,
//     takes it from [0, 1) to below 0 and so gives the event. Its result need
//     not be exact, but nothing reads it: the event sets the countdown afresh
//     without looking at it, so at an event only the noise countdown is
//     counted off.
//   - Between visits 0 <= countdown <= 109, and noise_countdown is a whole
//     number of at most 109. due_steps_fit checks it at the start (run reset
//     leaves countdown 0 and a noise gap of 10..109), and it stays so: an
//     event leaves the noise countdown re-armed to 10..109 when it was below
//     0 and a whole number in 0..108 otherwise, and the schedule takes the
//     smallest of its candidates and the noise countdown; a delivery sets the
//     countdown to 0. So a neuron is never due more than 110 steps ahead, and
//     the noise countdown, a whole number that at most 110 visits take down
//     to -110 at the lowest, is exact after any of them as well.
//
// Order. Within a step the due neurons are taken in increasing index order,
// and a delivery makes its target due at the target's next visit: later in
// the same step for a higher index than the source's, in the next step for
// a lower or equal one. That is the order of visiting every neuron, so every
// event sees the same record, draws at the same point and every spike
// is delivered at the same moment as in the plain step loop, and reported
// after its delivery, in the same order (a busy step's batch reports its
// spikes once its events are written).
//
// Busy steps. With strong input most neurons have an event in every step,
// and then visiting every neuron is the cheaper loop: a busy step switches
// the sweep to it, with every record brought up to date, and a quiet step
// switches it back, with the ring filled again from the records
// (BUSY_STEP_EVENTS, QUIET_STEP_EVENTS). Both loops leave the same records.
// In busy steps most events are forced by deliveries, over whole intervals,
// so there the single event takes the decay factor of a whole interval from
// network_exp_table (model/fast/event.h), which prepare_fast_sweep makes
// before the sweep.
//
// Batches. On x86-64 with AVX2 the events of every step are computed eight
// at a time, side by side (model/fast/event_batch.h): in a quiet step the
// next eight due neurons of the ring, in a busy step the next eight whose
// visit gives an event, looked up in the records eight at a time without
// writing them (visit_every_neuron_in_batches). Then each is written and its
// spike delivered in the order above; in a busy step the visits of the
// batch's stretch are made first, then its events written, then its spikes
// delivered, which no record can tell from the plain order (see there).
// When a spike reaches a neuron of the same batch, or one between two of its
// neurons (in a busy step: up to the last index looked at), the batch ends
// after the spiking neuron and the rest is taken again from the records.
// The visit's test (due_at_next_visit, model/neuron.h, and its batched form
// due_at_next_visit_eight, the same operations lane by lane) and the
// count-off of the noise countdown (noise_after_visits) have one form each,
// which both kinds of step and both ways of computing events use.
// FastEvents chooses the way, so that the tests run every step one at a
// time, only the quiet steps in batches, and every step in batches.
//
// Bookkeeping, all on the sweep's stack: a ring of DUE_RING_STEPS per-step
// bitsets of the due neurons (one bit per index, so a bit scan gives index
// order), and per neuron the step it is due in and the number of visits its
// record's countdowns have had counted off.
//
// Units: steps (the step number of the sweep and the countdowns); 32-bit
// floats as in neuron.h. No allocation.
#pragma once

#include "model/fast/event.h"
#include "model/fast/event_batch.h"
#include "model/neuron.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr int MAX_COUNTDOWN = MAX_NOISE_GAP;  // steps (109)
constexpr int DUE_RING_STEPS = 128;  // steps ahead the ring can hold, a power of two
constexpr int DUE_WORDS = (NEURON_COUNT + 63) / 64;  // 64-bit words per step's bitset
static_assert(MAX_COUNTDOWN + 1 < DUE_RING_STEPS, "a neuron is due at most 110 steps ahead");

// What a due-list sweep keeps beside the records.
struct DueSteps {
    uint64_t ring[DUE_RING_STEPS][DUE_WORDS];  // bit i of slot s%128: neuron i due in step s
    struct {
        int32_t due;      // step: the step whose visit gives neuron i its event
        int32_t counted;  // steps: visits counted off neuron i's record so far
    } at[NEURON_COUNT];
};

// True when every record's schedule lies in the range the due list works
// for: 0 <= countdown <= 109 and noise_countdown a whole number in 0..109.
// Run reset always leaves it so; the events and deliveries keep it so.
inline bool due_steps_fit(const Network& net)
{
    for (const Neuron& n : net) {
        const bool countdown_in_range =
            n.countdown >= 0.0f && n.countdown <= (float)MAX_COUNTDOWN;
        const bool noise_in_range = n.noise_countdown >= 0.0f &&
                                    n.noise_countdown <= (float)MAX_COUNTDOWN &&
                                    n.noise_countdown == (float)(int)n.noise_countdown;
        if (!countdown_in_range || !noise_in_range)
            return false;
    }
    return true;
}

// The noise countdown as `visits` visits leave it, in one subtraction: exact,
// since it is a whole number (see the banner). The one form of the visits'
// count-off of the noise countdown in the fast step loops.
__attribute__((always_inline)) inline float noise_after_visits(const Neuron& n, int32_t visits)
{
    return n.noise_countdown - (float)visits;
}

// Counts the visits of steps counted..now-1 off neuron i's countdowns at once;
// the countdown left. Exact while now is at most its due step (see the banner).
__attribute__((always_inline)) inline float count_off_to(Neuron& n, int32_t& counted,
                                                         int32_t now)
{
    const float left = n.countdown - (float)(now - counted);
    n.countdown = left;
    n.noise_countdown = noise_after_visits(n, now - counted);
    counted = now;
    return left;
}

// Marks neuron i due in step `due`.
__attribute__((always_inline)) inline void set_due(DueSteps& d, int i, int32_t due)
{
    d.at[i].due = due;
    d.ring[due & (DUE_RING_STEPS - 1)][i >> 6] |= (uint64_t)1 << (i & 63);
}

// Takes neuron i off the step it was due in.
__attribute__((always_inline)) inline void clear_due(DueSteps& d, int i)
{
    d.ring[d.at[i].due & (DUE_RING_STEPS - 1)][i >> 6] &= ~((uint64_t)1 << (i & 63));
}

// Due step of a record whose countdowns have been counted off to `counted`:
// the visit that takes countdown below 0 is number floor(countdown) + 1.
__attribute__((always_inline)) inline int32_t due_step(const Neuron& n, int32_t counted)
{
    return counted + (int32_t)n.countdown;
}

// Fills the ring from records that are up to date with the visits of steps
// 0..now-1 (at the top of the sweep: as run reset left them).
inline void start_due_steps(const Network& net, DueSteps& d, int32_t now)
{
    std::memset(d.ring, 0, sizeof d.ring);
    for (int i = 0; i < NEURON_COUNT; ++i) {
        d.at[i].counted = now;
        set_due(d, i, due_step(net[i], now));
    }
}

// Brings every record's countdowns up to date with the visits of steps
// 0..now-1, as the plain step loop has them at the top of step now.
inline void count_off_all(Network& net, DueSteps& d, int32_t now)
{
    for (int i = 0; i < NEURON_COUNT; ++i)
        count_off_to(net[i], d.at[i].counted, now);
}

// deliver_spike for a source processed in `step`: each target is first
// brought to the visits it has had at this moment (this step's visit too if
// its index is not above the source's), then given the weight and forced,
// and becomes due at its next visit.
__attribute__((always_inline)) inline void deliver_due(Network& net, DueSteps& d, int source,
                                                       int32_t step)
{
    // The source's targets and weight are read before any target is written
    // (a target may be the source itself, whose weight and wiring no delivery
    // changes), so that the compiler need not read them again after each.
    const float w = net[source].weight;
    int32_t targets[FAN_OUT];
    std::memcpy(targets, net[source].targets, sizeof targets);
    for (int j = 0; j < FAN_OUT; ++j) {
        const int t = targets[j];
        Neuron& target = net[t];
        // step + 1 for t <= source, step for t above it, without a jump (the
        // sign bit of source - t, both below NEURON_COUNT).
        const int32_t now = step + 1 - (int32_t)((uint32_t)(source - t) >> 31);
        const float left = count_off_to(target, d.at[t].counted, now);
        // As deliver_spike: interval - countdown is the time already counted
        // off; a second delivery finds countdown 0 and leaves it as it is.
        target.syn_current = target.syn_current + w;
        target.interval = target.interval - left;
        target.countdown = 0.0f;
        clear_due(d, t);
        set_due(d, t, now);
    }
}

// One step of visiting every neuron, as the plain step loop makes it, on
// records that are up to date; the number of events it had. whole_from_table
// as in fast_neuron_event.
template <class OnSpike>
__attribute__((always_inline)) inline int visit_every_neuron(Network& net, Generator& random,
                                                             int32_t step, OnSpike& on_spike,
                                                             bool whole_from_table)
{
    int events = 0;
    for (int i = 0; i < NEURON_COUNT; ++i) {
        if (count_down(net[i])) {
            ++events;
            if (fast_neuron_event(net[i], random, whole_from_table)) {
                deliver_spike(net, i);
                on_spike(step, i);
            }
        }
    }
    return events;
}

// When most neurons have an event in every step (strong input), the due list
// costs more than it saves: its bookkeeping per event and per delivery is a
// few times the cost of a visit without one. So a step with more than
// BUSY_STEP_EVENTS events switches the sweep to visiting every neuron, and
// a visited step with fewer than QUIET_STEP_EVENTS switches it back; the gap
// between the two keeps it from switching to and fro. (At the defaults, about
// 92 events a step, step 0, where every neuron is due, and the odd burst, such
// as steps 185 and 187 of the first sweep with some 350 events each, are
// followed by visited steps.)
constexpr int BUSY_STEP_EVENTS = 350;
constexpr int QUIET_STEP_EVENTS = 250;

// The due neurons of a quiet step, one event at a time: the events counted.
template <class OnSpike>
__attribute__((always_inline)) inline int run_due_step_singly(Network& net, Generator& random,
                                                              DueSteps& d, int32_t step,
                                                              OnSpike& on_spike)
{
    int events = 0;
    uint64_t* const slot = d.ring[step & (DUE_RING_STEPS - 1)];
    for (int w = 0; w < DUE_WORDS; ++w) {
        // The word is kept in a register: an event makes its neuron due in
        // a later step, never in this one, so only a delivery can add a bit
        // to this step's slot (a higher index, due later in the step). The
        // word goes back to memory for the delivery and is read again after
        // it; otherwise the slot is not touched, and the next neuron's index
        // does not wait on the stores of the event before it.
        uint64_t word = slot[w];
        while (word != 0) {
            const int i = w * 64 + __builtin_ctzll(word);
            word = word & (word - 1);
            Neuron& n = net[i];
            // This step's visit and those before it. The event reads
            // noise_countdown as the visit leaves it, but not countdown,
            // which its schedule sets afresh; so only the noise countdown is
            // counted off here, all the visits in one subtraction, exact
            // since it is a whole number (countdown - 1.0f need not be, and
            // is not made).
            n.noise_countdown = noise_after_visits(n, step + 1 - d.at[i].counted);
            d.at[i].counted = step + 1;
            ++events;
            const bool spiked = fast_neuron_event(n, random, false);
            set_due(d, i, due_step(n, step + 1));
            if (spiked) {
                slot[w] = word;
                deliver_due(net, d, i, step);
                on_spike(step, i);
                word = slot[w];
            }
        }
        slot[w] = 0;
    }
    return events;
}

#if ONDREL_AVX2_BATCHES

// Takes the indices due in a step from `from` on, in increasing order, up to
// BATCH_LANES of them; the number taken.
__attribute__((always_inline)) inline int take_due(const uint64_t* slot, int from,
                                                   int index[BATCH_LANES])
{
    int count = 0;
    for (int w = from >> 6; w < DUE_WORDS; ++w) {
        uint64_t word = slot[w];
        if (w == from >> 6)
            word = word & (~(uint64_t)0 << (from & 63));
        for (; word != 0; word = word & (word - 1)) {
            index[count++] = w * 64 + __builtin_ctzll(word);
            if (count == BATCH_LANES)
                return count;
        }
    }
    return count;
}

// The lanes of a batch of the `count` neurons at `index` (see
// model/fast/event_batch.h): a short batch fills its spare lanes with its
// first neuron, whose copies are computed and never written. noise[k] is
// lane k's noise countdown as this step's visit leaves it, after
// visits_of(i) visits counted off neuron i's record.
template <class VisitsOf>
__attribute__((always_inline)) inline void set_up_lanes(Network& net, const int index[BATCH_LANES],
                                                        int count, VisitsOf visits_of,
                                                        Neuron* lane[BATCH_LANES],
                                                        float noise[BATCH_LANES])
{
    for (int k = 0; k < BATCH_LANES; ++k) {
        const int i = index[k < count ? k : 0];
        lane[k] = &net[i];
        noise[k] = noise_after_visits(net[i], visits_of(i));
    }
}

// True when a spike of `source` reaches an index above it and not above
// `last`.
__attribute__((always_inline)) inline bool delivers_up_to(const Neuron& source_record, int source,
                                                          int last)
{
    bool reached = false;
    for (int j = 0; j < FAN_OUT; ++j) {
        const int t = source_record.targets[j];
        reached = reached | ((t > source) & (t <= last));
    }
    return reached;
}

// Delivers the spike of `source` in a quiet step and reports it; true when it
// reaches an index above the source and not above `last`. Out of line, so
// that the lanes' loop stays short.
template <class OnSpike>
__attribute__((noinline)) bool deliver_reaching(Network& net, DueSteps& d, int source, int32_t step,
                                                int last, OnSpike& on_spike)
{
    deliver_due(net, d, source, step);
    on_spike(step, source);
    return delivers_up_to(net[source], source, last);
}

// The due neurons of a quiet step in batches of BATCH_LANES (see the banner): the
// events counted. Needs AVX2; a function of its own, compiled for it.
template <class OnSpike>
__attribute__((target("avx2"), noinline)) int run_due_step_in_batches(Network& net,
                                                                    Generator& random, DueSteps& d,
                                                                    int32_t step, OnSpike& on_spike)
{
    int events = 0;
    uint64_t* const slot = d.ring[step & (DUE_RING_STEPS - 1)];
    int from = 0;  // the lowest index of the step not yet written
    for (;;) {
        int index[BATCH_LANES];
        const int count = take_due(slot, from, index);
        if (count == 0)
            break;
        Neuron* lane[BATCH_LANES];
        alignas(16) float noise[BATCH_LANES];
        set_up_lanes(net, index, count, [&](int i) { return step + 1 - d.at[i].counted; }, lane,
                     noise);
        BatchOutcome out;
        compute_event_batch(lane, noise, out);
        const int last = index[count - 1];
        int k = 0;
        // Counted to BATCH_LANES with the batch's own count as a test inside,
        // and the spike's delivery out of line: measured faster than a loop
        // to the count with the delivery in it (docs/performance.md).
        for (int q = 0; q < BATCH_LANES; ++q) {
            if (q == count)
                break;
            const int i = index[q];
            Neuron& n = *lane[q];
            d.at[i].counted = step + 1;
            const bool spiked = commit_batch_lane(n, random, out, q, noise[q]);
            set_due(d, i, due_step(n, step + 1));
            k = q + 1;
            if (__builtin_expect(spiked, 0) && deliver_reaching(net, d, i, step, last, on_spike))
                break;
        }
        events += k;
        from = index[k - 1] + 1;
    }
    std::memset(slot, 0, sizeof d.ring[0]);
    return events;
}

// Delivers the spike of `source` in a busy step and reports it. Out of line,
// so that the lanes' loop stays short.
template <class OnSpike>
__attribute__((noinline)) void deliver_and_report(Network& net, int source, int32_t step,
                                                  OnSpike& on_spike)
{
    deliver_spike(net, source);
    on_spike(step, source);
}

// The visit's test, due_at_next_visit, of the eight neurons from `first` on
// at once: bit k is set when neuron first + k's next visit gives it an
// event. The same float subtraction and the same ordered comparison with 0,
// lane by lane (false for a NaN, as the scalar test). Records from
// NEURON_COUNT on are not read: their lanes take a countdown of 1, never
// due. Reads the records, writes none.
__attribute__((target("avx2"), always_inline)) inline unsigned due_at_next_visit_eight(
    const Network& net, int first)
{
    __m256 countdown;
    if (__builtin_expect(first + 8 <= NEURON_COUNT, 1)) {
        const Neuron* const n = &net[first];
        countdown = _mm256_setr_ps(n[0].countdown, n[1].countdown, n[2].countdown, n[3].countdown,
                                   n[4].countdown, n[5].countdown, n[6].countdown, n[7].countdown);
    } else {
        alignas(32) float c[8];
        for (int k = 0; k < 8; ++k)
            c[k] = first + k < NEURON_COUNT ? net[first + k].countdown : 1.0f;
        countdown = _mm256_load_ps(c);
    }
    const __m256 due = _mm256_cmp_ps(_mm256_sub_ps(countdown, _mm256_set1_ps(1.0f)),
                                     _mm256_setzero_ps(), _CMP_LT_OQ);
    return (unsigned)_mm256_movemask_ps(due);
}

// Takes the neurons from index `from` on whose visit in this step gives
// them an event, in increasing order, up to BATCH_LANES of them; the number
// taken. `looked` is left one past the last index looked at: the neurons
// from `from` to it that are not taken are not due. Reads the records and
// writes none. The visit's test is made sixteen neurons at a time, and the
// indices are taken from its bits, without a jump on each neuron.
__attribute__((target("avx2"), always_inline)) inline int take_due_at_visit(
    const Network& net, int from, int index[BATCH_LANES], int& looked)
{
    int count = 0;
    int end = from;  // one past the last neuron whose test is made
    while (count < BATCH_LANES && end < NEURON_COUNT) {
        unsigned due = due_at_next_visit_eight(net, end) | due_at_next_visit_eight(net, end + 8) << 8;
        for (; due != 0 && count < BATCH_LANES; due = due & (due - 1))
            index[count++] = end + __builtin_ctz(due);
        end += 16;
    }
    looked = count == BATCH_LANES ? index[BATCH_LANES - 1] + 1
                                  : (end < NEURON_COUNT ? end : NEURON_COUNT);
    return count;
}

// How many of a busy step's batch of `count` lanes to write before the step
// looks at the records again: all of them, unless a lane's spike reaches an
// index above it and not above `last`, the last index looked at; then the
// lanes up to that one, and `cut` is set. Decided from the lanes' spikes
// before any is written: a spike's targets are its record's wiring, which
// nothing changes.
__attribute__((always_inline)) inline int lanes_to_write(const Network& net,
                                                         const int index[BATCH_LANES], int count,
                                                         unsigned spiked, int last, bool& cut)
{
    cut = false;
    for (unsigned s = spiked & ((1u << count) - 1); s != 0; s = s & (s - 1)) {
        const int k = __builtin_ctz(s);
        if (delivers_up_to(net[index[k]], index[k], last)) {
            cut = true;
            return k + 1;
        }
    }
    return count;
}

// count_down of every neuron from `from` to end - 1, in one run. Where the
// run fits in the RUN_RECORDS records from `from` on, inside the network, all
// of those are taken, without a jump on the run's length: each record's two
// countdowns (adjacent words) in one vector, the visit's two subtractions of
// 1.0f made lane by lane, and the records from `end` on written back with
// their very bits (a blend, never a subtraction of 0, which would change a
// signalling NaN).
constexpr int RUN_RECORDS = 16;
static_assert(offsetof(Neuron, noise_countdown) == offsetof(Neuron, countdown) + sizeof(float),
              "the two countdowns are adjacent words");
__attribute__((target("avx2"), always_inline)) inline void count_down_run(Network& net, int from,
                                                                          int end)
{
    if (__builtin_expect(end - from <= RUN_RECORDS && from + RUN_RECORDS <= NEURON_COUNT, 1)) {
        const int length = end - from;
        for (int j = 0; j < RUN_RECORDS; ++j) {
            // Through the 64-bit integer load and store, which may alias the
            // floats (a double pointer to them would not).
            __m128i* const both = reinterpret_cast<__m128i*>(&net[from + j].countdown);
            const __m128 before = _mm_castsi128_ps(_mm_loadl_epi64(both));
            const __m128 in_run = _mm_castsi128_ps(_mm_set1_epi32(-(int32_t)(j < length)));
            const __m128 after =
                _mm_blendv_ps(before, _mm_sub_ps(before, _mm_set1_ps(1.0f)), in_run);
            _mm_storel_epi64(both, _mm_castps_si128(after));
        }
    } else {
        for (int i = from; i < end; ++i)
            count_down(net[i]);
    }
}

// A busy step, every neuron visited, its events in batches of BATCH_LANES:
// the events counted. On records that are up to date, as
// visit_every_neuron leaves them; needs AVX2.
//
// The lanes are the next neurons whose visit gives an event, taken from the
// records without writing them, and computed. A visit looked at but not yet
// made is one that a delivery could still change: so the batch is written
// only up to its first lane whose spike reaches a neuron between it and the
// last index looked at (lanes_to_write), and the step takes the rest again
// from the records, now delivered to. Up to there (`end`) no spike of the
// batch reaches a neuron above its source and below `end`, so the round is
// made in three runs, each in index order, that leave every record as
// visiting every neuron does:
//   - every visit of the round, count_down (count_down_run; a lane's
//     countdowns too, which its event then sets afresh, as the plain event
//     does after its visit);
//   - the lanes' events written, their kicks drawn in index order;
//   - the spikes delivered and each reported after its delivery: a spike
//     reaches only neurons below or at its source, visited and written
//     before it, or above `end`, not yet visited, as in the plain step loop.
// A report finds its spike delivered, as the plain one does, and the
// spikes reported in the same order; only the events of the batch after
// the spiking lane are already written then. Neither of the last two runs
// has a jump on whether a lane spiked.
template <class OnSpike>
__attribute__((target("avx2"), noinline)) int visit_every_neuron_in_batches(Network& net,
                                                                          Generator& random,
                                                                          int32_t step,
                                                                          OnSpike& on_spike)
{
    int events = 0;
    int from = 0;  // the lowest index not yet visited
    while (from < NEURON_COUNT) {
        int index[BATCH_LANES];
        int end;  // one past the last index looked at, then the last visited in this round
        const int count = take_due_at_visit(net, from, index, end);
        Neuron* lane[BATCH_LANES];
        alignas(16) float noise[BATCH_LANES];
        BatchOutcome out;
        out.spiked = 0;  // read below also where no lane was computed
        int written = 0;
        if (count != 0) {
            set_up_lanes(net, index, count, [](int) { return 1; }, lane, noise);
            compute_event_batch(lane, noise, out, OmegaCrossings::in_lanes);
            bool cut;
            written = lanes_to_write(net, index, count, (unsigned)out.spiked, end - 1, cut);
            if (cut)
                end = index[written - 1] + 1;
        }
        count_down_run(net, from, end);
        from = end;
        // Counted as the quiet step's lanes' loop (see there).
        for (int k = 0; k < BATCH_LANES; ++k) {
            if (k == written)
                break;
            commit_batch_lane(*lane[k], random, out, k, noise[k]);
        }
        for (unsigned s = (unsigned)out.spiked & ((1u << written) - 1); s != 0; s = s & (s - 1))
            deliver_and_report(net, index[__builtin_ctz(s)], step, on_spike);
        events += written;
    }
    return events;
}

#endif  // ONDREL_AVX2_BATCHES

// How the fast step loops compute the events of a step.
enum class FastEvents {
    single,         // one at a time (fast_neuron_event)
    quiet_batched,  // a quiet step's eight at a time, a busy step's one at a time
    batched,        // every step's eight at a time with AVX2 (model/fast/event_batch.h)
};

// True when a quiet step's events, and when a busy step's, come in batches.
inline bool quiet_steps_batched(FastEvents events)
{
    return events != FastEvents::single;
}
inline bool busy_steps_batched(FastEvents events)
{
    return events == FastEvents::batched;
}

// The way this machine runs best: batched on x86-64 with AVX2, one at a time
// everywhere else (model/fast/event_batch.h says which machines those are).
inline FastEvents fast_events_here()
{
    return cpu_has_avx2() ? FastEvents::batched : FastEvents::single;
}

// One busy step, every neuron visited, by the way `events_by` chooses: the
// events counted. whole_from_table as in fast_neuron_event, for the events
// one at a time.
template <class OnSpike>
__attribute__((always_inline)) inline int visit_busy_step(Network& net, Generator& random,
                                                          int32_t step, OnSpike& on_spike,
                                                          FastEvents events_by,
                                                          bool whole_from_table)
{
#if ONDREL_AVX2_BATCHES
    if (busy_steps_batched(events_by))
        return visit_every_neuron_in_batches(net, random, step, on_spike);
#else
    (void)events_by;  // the batches are not built here (fast_events_here never asks for them)
#endif
    return visit_every_neuron(net, random, step, on_spike, whole_from_table);
}

// One quiet step, only the due neurons, by the way `events_by` chooses: the
// events counted.
template <class OnSpike>
__attribute__((always_inline)) inline int run_quiet_step(Network& net, Generator& random,
                                                         DueSteps& d, int32_t step,
                                                         OnSpike& on_spike, FastEvents events_by)
{
#if ONDREL_AVX2_BATCHES
    if (quiet_steps_batched(events_by))
        return run_due_step_in_batches(net, random, d, step, on_spike);
#else
    (void)events_by;  // as in visit_busy_step
#endif
    return run_due_step_singly(net, random, d, step, on_spike);
}

// The steps of a sweep after prepare_fast_sweep (model/sweep.h) has returned
// true, for records that fit the due list (due_steps_fit); on_step and
// on_spike as in run_sweep_steps. With all_counted, every record's countdowns
// are brought up to date at the top of each step, before on_step, so that
// on_step sees the records exactly as the plain step loop has them there.
// Batches need AVX2.
template <bool all_counted, class OnStep, class OnSpike>
inline void run_due_steps(Network& net, Generator& random, OnStep& on_step, OnSpike& on_spike,
                          FastEvents events_by)
{
    DueSteps d;
    start_due_steps(net, d, 0);
    bool visiting = false;  // the records are up to date while it is set
    SweepStep at;
    do {
        const int32_t step = at.step;
        if (visiting) {
            on_step(step);
            if (visit_busy_step(net, random, step, on_spike, events_by, true) <
                QUIET_STEP_EVENTS) {
                start_due_steps(net, d, step + 1);
                visiting = false;
            }
        } else {
            if (all_counted)
                count_off_all(net, d, step);
            on_step(step);
            const int events = run_quiet_step(net, random, d, step, on_spike, events_by);
            if (events > BUSY_STEP_EVENTS) {
                count_off_all(net, d, step + 1);
                visiting = true;
            }
        }
    } while (next_sweep_step(at));
    if (!visiting)
        count_off_all(net, d, at.step);
}
