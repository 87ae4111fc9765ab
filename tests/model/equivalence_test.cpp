// Tests that the fast path equals the plain definition bit for bit: the fast
// plan, schedule and event (model/fast/event.h) against plan_trajectory,
// schedule_next_event and neuron_event on a million seeded random records per
// case, every field and every random draw; the hand-made states that random
// search does not reach; and whole sweeps of the fast step loop (model/sweep.h)
// against the plain steps, compared on a hash of every byte of all records at
// the top of every step.
//
// A shortcut that is one ulp off in a few results in a thousand shows here:
// the sums and spike hashes of a sweep barely react to such an error, the
// whole state at every step does.
#include "model/controls.h"
#include "model/fast/event.h"
#include "model/fast/event_batch.h"
#include "model/neuron.h"
#include "model/run.h"
#include "model/sweep.h"
#include "tests/model/fast_events.h"
#include "tests/model/fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

// Records per case. A million takes about a second a case at -O0 and under
// the sanitizers; a slower tree may define fewer.
#ifndef ONDREL_EQUIVALENCE_RECORDS
#define ONDREL_EQUIVALENCE_RECORDS 1000000
#endif

namespace {

const int RECORDS_PER_CASE = ONDREL_EQUIVALENCE_RECORDS;
const int RECORDS_PER_SEEDING = 1000;  // records between two seedings of the generator

const float INF = std::numeric_limits<float>::infinity();
const float NaN = std::numeric_limits<float>::quiet_NaN();

// The record as 29 words; targets and the two counters are integers.
const int WORDS = (int)(sizeof(Neuron) / 4);
bool is_integer_word(int w)
{
    const int at = w * 4;
    return (at >= (int)offsetof(Neuron, targets) &&
            at < (int)(offsetof(Neuron, targets) + sizeof(Neuron::targets))) ||
           at == (int)offsetof(Neuron, event_count) || at == (int)offsetof(Neuron, spike_count);
}

// The first word in which two records differ, -1 if none: floats bit for bit,
// except that two NaNs may differ in sign and payload.
int first_difference(const Neuron& a, const Neuron& b)
{
    uint32_t wa[WORDS], wb[WORDS];
    std::memcpy(wa, &a, sizeof wa);
    std::memcpy(wb, &b, sizeof wb);
    for (int w = 0; w < WORDS; ++w) {
        if (wa[w] == wb[w])
            continue;
        if (!is_integer_word(w)) {
            float fa, fb;
            std::memcpy(&fa, &wa[w], 4);
            std::memcpy(&fb, &wb[w], 4);
            if (std::isnan(fa) && std::isnan(fb))
                continue;
        }
        return w;
    }
    return -1;
}

// Field name of a word, for the failure messages.
std::string word_name(int w)
{
    static const char* const names[] = {
        "decay_rate", "adapt_rate", "adapt_gain", "threshold", "reset_potential",
        "adapt_ceiling", "adapt_restart", "adapt_jump", "syn_decay", "potential",
        "adaptation", "adapt_slope", "syn_slope", "coef_const", "coef_linear",
        "coef_exp", "interval", "countdown", "noise_countdown", "targets[0]",
        "targets[1]", "targets[2]", "targets[3]", "targets[4]", "weight",
        "syn_current", "drive", "event_count", "spike_count"};
    static_assert(sizeof names / sizeof names[0] == sizeof(Neuron) / 4, "one name per word");
    return names[w];
}

// A 32-bit value from the scan's own generator.
uint32_t bits32(Lcg& rng)
{
    return (uint32_t)rng.uniform(0.0, 4294967296.0);
}

// A float of any bit pattern.
float any_float(Lcg& rng)
{
    const uint32_t b = bits32(rng);
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// A value a field may hold: mostly uniform in [lo, hi), often a whole or half
// number, and now and then one of the values where roundings and tests turn:
// zeros of both signs, subnormals, the tolerances and their neighbours,
// powers of two, huge values, infinities, NaN, any bit pattern.
float field_value(Lcg& rng, double lo, double hi)
{
    static const float specials[] = {
        0.0f, -0.0f, 1e-40f, -1e-40f, FLT_TRUE_MIN, -FLT_TRUE_MIN, FLT_MIN, -FLT_MIN,
        SLOPE_TOLERANCE, -SLOPE_TOLERANCE, float_above(SLOPE_TOLERANCE), float_below(SLOPE_TOLERANCE),
        -float_above(SLOPE_TOLERANCE), -float_below(SLOPE_TOLERANCE), 0.0007f, -0.0007f,
        SYN_DEAD_BAND, -SYN_DEAD_BAND, ADAPT_DEAD_BAND, 0.5f, 2.0f, -2.0f, 0.25f, 4.0f, 1.0f, -1.0f,
        50.0f, -50.0f, float_above(50.0f), float_below(-50.0f), 99.5f, 100.0f, 192.0f, 1e30f,
        -1e30f, FLT_MAX, -FLT_MAX, 3e38f, INF, -INF, NaN, -NaN};
    const double pick = rng.uniform(0.0, 1.0);
    if (pick < 0.6)
        return (float)rng.uniform(lo, hi);
    if (pick < 0.8)
        return (float)(0.5 * std::floor(rng.uniform(2.0 * lo, 2.0 * hi)));
    if (pick < 0.97)
        return specials[(size_t)rng.uniform(0.0, (double)(sizeof specials / sizeof specials[0]))];
    return any_float(rng);
}

// One of a few values, or now and then field_value's.
float one_of(Lcg& rng, std::initializer_list<float> values, double lo, double hi)
{
    const size_t k = (size_t)rng.uniform(0.0, (double)values.size() + 1.0);
    if (k < values.size())
        return values.begin()[k];
    return field_value(rng, lo, hi);
}

// A record with the network's parameters (adapt_jump of either kind, or any)
// and a state of any kind: the state fields and the slopes and coefficients
// drawn independently, so that combinations no real run makes are covered too.
Neuron random_record(Lcg& rng)
{
    Neuron n = network_neuron(rng.uniform(0.0, 1.0) < 0.5);
    if (rng.uniform(0.0, 1.0) < 0.05)
        n.adapt_jump = field_value(rng, -20.0, 20.0);
    n.potential = field_value(rng, -60.0, 120.0);
    n.adaptation = field_value(rng, -130.0, 200.0);
    n.adapt_slope = one_of(rng, {0.0f, 0.1f, -0.1f}, -1.0, 1.0);
    n.syn_slope = one_of(rng, {0.0f, 2.0f, -2.0f}, -3.0, 3.0);
    n.coef_const = field_value(rng, -300.0, 300.0);
    n.coef_linear = one_of(rng, {0.2f, -0.2f, 4.2f, -3.8f, 0.0f}, -5.0, 5.0);
    n.coef_exp = field_value(rng, -300.0, 300.0);
    n.countdown = field_value(rng, -1.0, 110.0);
    n.noise_countdown = rng.uniform(0.0, 1.0) < 0.8 ? (float)std::floor(rng.uniform(-3.0, 110.0))
                                                     : field_value(rng, -5.0, 110.0);
    for (int32_t& t : n.targets)
        t = (int32_t)(bits32(rng) % NEURON_COUNT);
    n.weight = field_value(rng, -150.0, 30.0);
    n.syn_current = field_value(rng, -300.0, 300.0);
    n.drive = rng.uniform(0.0, 1.0) < 0.7 ? (float)(0.5 * std::floor(rng.uniform(-200.0, 200.0)))
                                          : field_value(rng, -1e6, 1e6);
    n.event_count = (int32_t)(bits32(rng) % 5000);
    n.spike_count = (int32_t)(bits32(rng) % 5000);
    return n;
}

// An interval as events meet it: a whole number of steps (the table's range
// and a little beyond), a fraction, or any value.
float whole_interval(Lcg& rng)
{
    return (float)std::floor(rng.uniform(0.0, 140.0));
}
float fractional_interval(Lcg& rng)
{
    const double pick = rng.uniform(0.0, 1.0);
    if (pick < 0.7)
        return (float)rng.uniform(0.0, 110.0);
    if (pick < 0.8)
        return float_above((float)std::floor(rng.uniform(0.0, 128.0)));
    return field_value(rng, -10.0, 1e4);
}

// How often the plain side's records took the outcomes that matter, so that
// a scan is seen to reach them.
struct Outcomes {
    int spikes = 0, kicks = 0, restarts = 0, candidate_won = 0;
};

// Adds one record's outcome, from the record before and after a plain event.
void count_outcome(Outcomes& o, const Neuron& before, const Neuron& after)
{
    o.spikes += after.spike_count != before.spike_count;
    o.kicks += before.noise_countdown < 0.0f;
    o.restarts += float_bits(after.adaptation) == float_bits(after.adapt_restart);
    o.candidate_won += after.countdown < after.noise_countdown;
}

// The generator the events of compare_on_records draw from.
Generator event_draws;

// An event, plan or schedule run on a run of records in order.
using OnRecords = std::function<void(Neuron* records, int count)>;

// `f` on each record, one after the other.
OnRecords one_by_one(const std::function<void(Neuron&)>& f)
{
    return [f](Neuron* records, int count) {
        for (int k = 0; k < count; ++k)
            f(records[k]);
    };
}

// Runs `fast` and `plain` on copies of each record of RECORDS_PER_CASE, the
// generator event_draws seeded alike before each run of RECORDS_PER_SEEDING
// records for both; every record must come out the same and both must leave
// the generator in the same place. Returns the number of records that differ
// (the first few are reported).
int compare_on_records(uint64_t seed, const std::function<Neuron(Lcg&)>& make,
                       const OnRecords& fast, const std::function<void(Neuron&)>& plain,
                       Outcomes* outcomes = nullptr)
{
    Lcg rng{seed};
    std::vector<Neuron> original(RECORDS_PER_SEEDING), by_fast(RECORDS_PER_SEEDING),
        by_plain(RECORDS_PER_SEEDING);
    int mismatches = 0;
    for (int done = 0; done < RECORDS_PER_CASE; done += RECORDS_PER_SEEDING) {
        for (Neuron& n : original)
            n = make(rng);
        by_fast = original;
        by_plain = original;
        const unsigned draw_seed = (unsigned)(seed + (uint64_t)done);
        event_draws = seeded_generator(draw_seed);
        fast(by_fast.data(), RECORDS_PER_SEEDING);
        const Generator fast_end = event_draws;
        event_draws = seeded_generator(draw_seed);
        for (Neuron& n : by_plain)
            plain(n);
        if (std::memcmp(&fast_end, &event_draws, sizeof fast_end) != 0 && ++mismatches <= 5)
            ADD_FAILURE() << "the records from " << done << " on drew a different number of values";
        for (int k = 0; k < RECORDS_PER_SEEDING; ++k) {
            const size_t i = (size_t)k;
            if (outcomes)
                count_outcome(*outcomes, original[i], by_plain[i]);
            const int w = first_difference(by_fast[i], by_plain[i]);
            if (w >= 0 && ++mismatches <= 5) {
                float f, p;
                std::memcpy(&f, reinterpret_cast<const char*>(&by_fast[i]) + 4 * w, 4);
                std::memcpy(&p, reinterpret_cast<const char*>(&by_plain[i]) + 4 * w, 4);
                ADD_FAILURE() << "record " << done + k << ": " << word_name(w) << " fast "
                              << f << " (0x" << std::hex << float_bits(f) << "), plain " << p
                              << " (0x" << float_bits(p) << std::dec << ")";
            }
        }
    }
    return mismatches;
}

// Every outcome of an event turns up in at least a thousandth of the records.
void expect_every_outcome(const Outcomes& o)
{
    const int some = RECORDS_PER_CASE / 1000;
    EXPECT_GT(o.spikes, some);
    EXPECT_GT(o.kicks, some);
    EXPECT_GT(o.restarts, some);
    EXPECT_GT(o.candidate_won, some);
}

class Equivalence : public testing::Test {
protected:
    // The fast event of the busy steps reads the decay table, which a sweep
    // makes first.
    void SetUp() override { make_network_exp_table(); }
};

// The ways a sweep runs the fast event: one at a time with the decay factor
// always computed (the due neurons of a quiet step), or that of a whole
// interval from the table (the busy steps that visit every neuron), and
// BATCH_LANES at a time with AVX2 (every step, where the machine has it).
enum class Way { computed, from_table, batched };

const char* way_name(Way way)
{
    return way == Way::computed ? "one at a time, decay factor computed"
           : way == Way::from_table ? "one at a time, whole intervals from the table"
                                    : "in batches";
}

// The ways this machine runs: the batches only where it has AVX2
// (Equivalence.BatchesRunHere says when they are left out).
std::vector<Way> fast_ways()
{
    std::vector<Way> ways = {Way::computed, Way::from_table};
    if (cpu_has_avx2())
        ways.push_back(Way::batched);
    return ways;
}

#if ONDREL_AVX2_BATCHES
// The size of the b-th batch: full ones, and between them each shorter size,
// as the last batch of a step or one cut short by a spike.
int batch_size(int b)
{
    return b % 2 == 0 ? BATCH_LANES : BATCH_LANES - 1 - (b / 2) % (BATCH_LANES - 1);
}
#endif

// The fast event on records in order, the way given, drawing from
// event_draws; batches take the records batch_size at a time, two batches
// with the crossings through omega in the lanes (as a busy step's), then two
// with them lane by lane (as a quiet step's), and so on.
OnRecords fast_event_on(Way way)
{
    if (way != Way::batched) {
        const bool table = way == Way::from_table;
        return one_by_one([table](Neuron& n) { fast_neuron_event(n, event_draws, table); });
    }
#if ONDREL_AVX2_BATCHES
    return [](Neuron* records, int count) {
        Neuron* lane[BATCH_LANES];
        for (int done = 0, b = 0; done < count; ++b) {
            const int size = std::min(batch_size(b), count - done);
            for (int k = 0; k < size; ++k)
                lane[k] = &records[done + k];
            fast_event_batch(lane, size, event_draws,
                             (b / 2) % 2 == 0 ? OmegaCrossings::in_lanes
                                              : OmegaCrossings::lane_by_lane);
            done += size;
        }
    };
#else
    ADD_FAILURE() << "the batches are not built on this machine";
    return one_by_one([](Neuron&) {});
#endif
}

TEST_F(Equivalence, BatchesRunHere)
{
    if (!cpu_has_avx2())
        GTEST_SKIP() << "this machine has no AVX2 (or is not x86-64): the events in batches are not tested";
    EXPECT_EQ(fast_ways().size(), 3u);
}

TEST_F(Equivalence, Plan)
{
    EXPECT_EQ(compare_on_records(11, random_record,
                                 one_by_one([](Neuron& n) { fast_plan_trajectory(n); }),
                                 plan_trajectory),
              0);
}

TEST_F(Equivalence, PlanThenSchedule)
{
    EXPECT_EQ(compare_on_records(
                  12, random_record,
                  one_by_one(
                      [](Neuron& n) { fast_schedule_next_event(n, fast_plan_trajectory(n)); }),
                  [](Neuron& n) {
                      plan_trajectory(n);
                      schedule_next_event(n);
                  }),
              0);
}

TEST_F(Equivalence, ScheduleOnAnyCoefficients)
{
    // The fast schedule follows the fast plan, which leaves syn_slope 0 or
    // +-SYN_DECAY; any slope below the tolerance fails the guard just as 0
    // does. Everything else is drawn freely, the coefficients included.
    const auto make = [](Lcg& rng) {
        Neuron n = random_record(rng);
        n.syn_slope = one_of(rng, {0.0f, 2.0f, -2.0f, 0.0007f, -0.0007f, float_below(SLOPE_TOLERANCE),
                                   SLOPE_TOLERANCE, -SLOPE_TOLERANCE, -0.0f, 1e-40f},
                             0.0, 0.0);
        if (!(std::fabs(n.syn_slope) <= SLOPE_TOLERANCE || std::fabs(n.syn_slope) == 2.0f))
            n.syn_slope = 0.0f;
        // The network's potentials lie within a few hundred of the threshold.
        if (rng.uniform(0.0, 1.0) < 0.3)
            n.coef_const = (float)rng.uniform(95.0, 105.0);
        if (rng.uniform(0.0, 1.0) < 0.3)
            n.noise_countdown = (float)std::floor(rng.uniform(0.0, 110.0));
        return n;
    };
    EXPECT_EQ(compare_on_records(
                  13, make,
                  one_by_one([](Neuron& n) { fast_schedule_next_event(n, adaptation_target(n)); }),
                  schedule_next_event),
              0);
}

TEST_F(Equivalence, EventOverWholeIntervals)
{
    const auto make = [](Lcg& rng) {
        Neuron n = random_record(rng);
        n.interval = whole_interval(rng);
        return n;
    };
    for (Way way : fast_ways()) {
        SCOPED_TRACE(way_name(way));
        Outcomes seen;
        EXPECT_EQ(compare_on_records(14, make, fast_event_on(way),
                                     [](Neuron& n) { neuron_event(n, event_draws); }, &seen),
                  0);
        expect_every_outcome(seen);
    }
}

TEST_F(Equivalence, EventOverFractionalAndOddIntervals)
{
    const auto make = [](Lcg& rng) {
        Neuron n = random_record(rng);
        n.interval = fractional_interval(rng);
        return n;
    };
    for (Way way : fast_ways()) {
        SCOPED_TRACE(way_name(way));
        Outcomes seen;
        EXPECT_EQ(compare_on_records(15, make, fast_event_on(way),
                                     [](Neuron& n) { neuron_event(n, event_draws); }, &seen),
                  0);
        expect_every_outcome(seen);
    }
}

TEST_F(Equivalence, EventOnPlannedStatesNearTheThreshold)
{
    // Records as real events leave them: planned, scheduled, then advanced
    // over their interval or part of it, most close to a spike, many with a
    // noise kick due.
    const auto make = [](Lcg& rng) {
        Neuron n = random_record(rng);
        n.potential = (float)rng.uniform(-60.0, 100.0);
        n.adaptation = (float)rng.uniform(-130.0, 192.0);
        n.syn_current = (float)rng.uniform(-60.0, 60.0);
        n.drive = (float)(0.5 * std::floor(rng.uniform(-100.0, 100.0)));
        plan_trajectory(n);
        schedule_next_event(n);
        const double cut = rng.uniform(0.0, 1.0);
        n.interval = cut < 0.5 ? n.interval : (float)std::floor((double)n.interval * cut);
        n.noise_countdown = (float)std::floor(rng.uniform(-2.0, 20.0));
        return n;
    };
    for (Way way : fast_ways()) {
        SCOPED_TRACE(way_name(way));
        Outcomes seen;
        EXPECT_EQ(compare_on_records(16, make, fast_event_on(way),
                                     [](Neuron& n) { neuron_event(n, event_draws); }, &seen),
                  0);
        expect_every_outcome(seen);
    }
}

// The event a sweep runs for this record: the fast one only when the record
// holds the network's parameters (prepare_fast_sweep sends a network with any
// other record to the plain steps).
bool event_as_swept(Neuron& n)
{
    return has_network_params(n) ? fast_neuron_event(n, event_draws, false)
                                 : neuron_event(n, event_draws);
}

TEST_F(Equivalence, EventWithEachParameterAloneDiffering)
{
    // Each parameter alone differs from the network's: rates of both signs,
    // powers of two and not, zero, huge, subnormal, infinite, NaN. Such a
    // record must never take the fast event, and the event it gets is the
    // plain one.
    float Neuron::* const params[] = {&Neuron::decay_rate, &Neuron::adapt_rate, &Neuron::adapt_gain,
                                      &Neuron::threshold, &Neuron::reset_potential,
                                      &Neuron::adapt_ceiling, &Neuron::adapt_restart,
                                      &Neuron::syn_decay};
    static const float values[] = {0.25f, -0.5f, 1.0f, 0.3f, -2.0f, 3.0f, 0.0f, -0.0f, 1e30f,
                                   1e-40f, -1e-40f, INF, NaN, 0.1f, -0.1f, 2.0f, 0.5f, 100.0f};
    int fast_taken = 0;
    const auto make = [&](Lcg& rng) {
        Neuron n = random_record(rng);
        n.interval = rng.uniform(0.0, 1.0) < 0.5 ? whole_interval(rng) : fractional_interval(rng);
        float Neuron::* field = params[(size_t)rng.uniform(0.0, 8.0)];
        const float network_value = n.*field;
        do
            n.*field = rng.uniform(0.0, 1.0) < 0.7
                           ? values[(size_t)rng.uniform(0.0, sizeof values / sizeof values[0])]
                           : field_value(rng, -200.0, 200.0);
        while (float_bits(n.*field) == float_bits(network_value));
        fast_taken += has_network_params(n);
        return n;
    };
    EXPECT_EQ(compare_on_records(
                  17, make, one_by_one([](Neuron& n) { event_as_swept(n); }),
                  [](Neuron& n) { neuron_event(n, event_draws); }),
              0);
    EXPECT_EQ(fast_taken, 0);
}

// States that random search does not find, each with the value the rules
// give to one field.
struct KnownState {
    const char* name;
    std::function<void(Neuron&)> setup;
    enum { SCHEDULE, PLAN, EVENT } through;
    float Neuron::*field;
    float expected;
};

// True when the fast schedule takes this record: the network's parameters
// and a synaptic slope the fast plan can leave.
bool fast_schedule_takes(const Neuron& n)
{
    return has_network_params(n) &&
           (n.syn_slope == 0.0f || n.syn_slope == SYN_DECAY || n.syn_slope == -SYN_DECAY);
}

TEST_F(Equivalence, StatesRandomSearchMisses)
{
    const KnownState states[] = {
        {"omega crossing at decay rate 0.3",
         [](Neuron& n) {
             n.decay_rate = 0.3f;
             n.coef_const = 241592224.0f;
             n.coef_linear = 3.0f * 0.3f;
             n.coef_exp = -1.47012352e9f;
             n.noise_countdown = 100.0f;
         },
         KnownState::SCHEDULE, &Neuron::countdown, 13.333333f},
        {"q = 0 gives no crossing",
         [](Neuron& n) {
             n.coef_linear = 0.2f;
             n.coef_const = 90.0f;
             n.coef_exp = 0.0f;
             n.noise_countdown = 100.0f;
         },
         KnownState::SCHEDULE, &Neuron::countdown, 100.0f},
        {"synaptic zero for a slope set by hand",
         [](Neuron& n) {
             n.syn_current = 30.0f;
             n.syn_slope = -1.5f;
             n.adaptation = -15.0f;
             n.noise_countdown = 100.0f;
         },
         KnownState::SCHEDULE, &Neuron::countdown, 20.0f},
        // The target line and the synaptic zero are 2^-150 ahead, which is
        // +0 as a float; -0.0 is not above it, so the strict last comparison
        // keeps the noise countdown's sign.
        {"candidates of +0 against a noise countdown of -0.0",
         [](Neuron& n) {
             n.syn_current = FLT_TRUE_MIN;
             n.syn_slope = -SYN_DECAY;
             n.noise_countdown = -0.0f;
         },
         KnownState::SCHEDULE, &Neuron::countdown, -0.0f},
        {"negative decay rate",
         [](Neuron& n) {
             n.decay_rate = -0.5f;
             n.syn_current = 30.0f;
         },
         KnownState::PLAN, &Neuron::coef_linear, 3.8f},
        {"negative synaptic decay: the zero crossing of |syn_current / syn_slope|",
         [](Neuron& n) {
             n.syn_decay = -2.0f;
             n.syn_current = 10.0f;
             n.drive = 28.0f;
             n.noise_countdown = 50.0f;
         },
         KnownState::EVENT, &Neuron::countdown, 5.0f},
        // The ceiling less its margin is the ceiling itself at 1e30, so the
        // strict test leaves an adaptation equal to it.
        {"ceiling and adaptation both 1e30: no restart",
         [](Neuron& n) {
             n.adapt_ceiling = 1e30f;
             n.adaptation = 1e30f;
         },
         KnownState::EVENT, &Neuron::adaptation, 1e30f},
    };
    for (const KnownState& s : states) {
        SCOPED_TRACE(s.name);
        Neuron plain = network_neuron();
        s.setup(plain);
        Neuron other = plain;
        switch (s.through) {
        case KnownState::SCHEDULE:
            schedule_next_event(plain);
            if (fast_schedule_takes(other)) {
                fast_schedule_next_event(other, adaptation_target(other));
                EXPECT_EQ(first_difference(plain, other), -1) << "the fast schedule differs";
            }
            break;
        case KnownState::PLAN:
            plan_trajectory(plain);
            break;
        case KnownState::EVENT:
            event_draws = fresh_generator();
            neuron_event(plain, event_draws);
            event_draws = fresh_generator();
            event_as_swept(other);
            EXPECT_EQ(first_difference(plain, other), -1) << "the swept event differs";
            break;
        }
        const float got = plain.*s.field;
        EXPECT_EQ(float_bits(got), float_bits(s.expected))
            << "got " << got << ", the rules give " << s.expected;
    }
}

// A record whose event, over an interval of 0, leaves the potential at
// `potential` and plans from synaptic current `syn`, drive and adaptation;
// no noise kick.
Neuron event_at_rest(float syn, float drive, float adaptation, float potential)
{
    Neuron n = network_neuron();
    n.syn_current = syn;
    n.drive = drive;
    n.adaptation = adaptation;
    n.adapt_slope = 0.0f;
    n.syn_slope = 0.0f;
    n.coef_const = 0.0f;
    n.coef_linear = 0.0f;
    n.coef_exp = potential;  // the potential after 0 steps: coef_const + coef_exp
    n.interval = 0.0f;
    n.countdown = 0.0f;
    n.noise_countdown = 100.0f;
    return n;
}

// The argument x of omega's guess in a planned record's crossing, as the rule
// forms it (schedule.cpp): logf(q) + y, each rounded to float.
float omega_argument(const Neuron& n)
{
    const double d = n.decay_rate;
    const double q = -d * (double)n.coef_exp / (double)n.coef_linear;
    const float y =
        (float)(d * ((double)n.coef_const - (double)n.threshold) / (double)n.coef_linear);
    return (float)((double)logf((float)q) + (double)y);
}

// The record of event_at_rest with a synaptic current of -50 and the
// adaptation 0.3 above its target line at that drive: the plan leaves
// syn_slope 2, adapt_slope 0, coef_linear 4 and coef_const = 3 (drive - 50)
// - 8.6 or so, so the crossing's ratio is (100 - coef_const) / 4, q =
// -coef_exp / 8, and the synaptic zero 25 steps ahead is the only other
// candidate.
Neuron crossing_at_rest(float drive, float potential)
{
    const float adaptation = (float)(-0.5 * (-(double)SYN_CURRENT_LIMIT + (double)drive) + 0.3);
    return event_at_rest(-SYN_CURRENT_LIMIT, drive, adaptation, potential);
}

// The omega argument after the event of crossing_at_rest; it falls as the
// potential rises (toward coef_const, where q reaches 0).
float omega_argument_at(float drive, float potential)
{
    Neuron n = crossing_at_rest(drive, potential);
    Generator unused = fresh_generator();
    neuron_event(n, unused);
    return omega_argument(n);
}

// A potential whose event gives the omega argument x exactly (at that
// drive); false if there is none.
bool potential_for_omega_argument(float drive, float x, float& potential)
{
    double rises = -1e4, falls = 50.0;  // omega_argument_at is above x at rises, below at falls
    if (!(omega_argument_at(drive, (float)rises) >= x &&
          omega_argument_at(drive, (float)falls) <= x))
        return false;
    for (int i = 0; i < 200 && (float)rises != (float)falls; ++i) {
        const double mid = 0.5 * (rises + falls);
        (omega_argument_at(drive, (float)mid) > x ? rises : falls) = mid;
    }
    const float last = float_above(float_above((float)falls));
    for (float p = float_below(float_below((float)rises)); p <= last; p = float_above(p))
        if (omega_argument_at(drive, p) == x) {
            potential = p;
            return true;
        }
    return false;
}

TEST_F(Equivalence, OmegaBranchPointsAndEdgesOfQ)
{
    // The potential sets coef_exp and so omega's argument x = logf(q) + y
    // in the records of crossing_at_rest: x is put on each side of the branch
    // points -3 (drive about 72.6: y about -5.1, the crossing 10 steps ahead)
    // and 4 (drive about 88.2: y about 0.75, the crossing 4 steps ahead),
    // where it comes first. logf(q) lies between 2 and 4 there and the
    // potential between -110 and 0, fine enough for x to take every float
    // near the branch points.
    std::vector<Neuron> cases;
    for (float x : {-3.0f, 4.0f}) {
        for (float at : {float_below(float_below(x)), float_below(x), x, float_above(x),
                         float_above(float_above(x))}) {
            bool found = false;
            for (int j = 0; j <= 20 && !found; ++j) {
                const float drive = (x < 0.0f ? 72.6f : 88.2f) + 0.01f * (float)j;
                float potential = 0.0f;
                if (!potential_for_omega_argument(drive, at, potential))
                    continue;
                const Neuron n = crossing_at_rest(drive, potential);
                Neuron planned = n;
                Generator unused = fresh_generator();
                neuron_event(planned, unused);
                if (planned.countdown < 0.5f * SYN_CURRENT_LIMIT) {  // the crossing came first
                    cases.push_back(n);
                    found = true;
                }
            }
            EXPECT_TRUE(found) << "no record found whose crossing has x = " << at;
        }
    }
    // q at the edges of the floats: rounding to the largest float or to
    // infinity (logf(inf), then a NaN crossing), and, with coef_const 0 and
    // coef_linear -4 (synaptic current 0.5, drive -3, adaptation 1.5), q =
    // coef_exp / 8 subnormal or just normal, 0 and the smallest above 0.
    const float q_max_edge = -FLT_MAX / 2.5f;
    for (float p : {float_below(q_max_edge), q_max_edge, float_above(q_max_edge), -FLT_MAX, -INF})
        cases.push_back(event_at_rest(0.0f, 100.0f, 50.0f, p));
    for (float p : {FLT_TRUE_MIN, 7.0f * FLT_TRUE_MIN, float_below(8.0f * FLT_MIN), 8.0f * FLT_MIN,
                    float_above(8.0f * FLT_MIN), 0.0f, -0.0f, 1.0f, 8.0f})
        cases.push_back(event_at_rest(0.5f, -3.0f, 1.5f, p));
    for (Way way : fast_ways()) {
        SCOPED_TRACE(way_name(way));
        // Every case alone, then all of them in batches side by side.
        for (int together = 0; together < 2; ++together) {
            std::vector<Neuron> fast = cases, plain = cases;
            for (Neuron& n : plain) {
                event_draws = fresh_generator();
                neuron_event(n, event_draws);
            }
            const int group = together ? (int)fast.size() : 1;
            for (size_t k = 0; k < fast.size(); k += (size_t)group) {
                event_draws = fresh_generator();
                fast_event_on(way)(&fast[k], std::min(group, (int)(fast.size() - k)));
            }
            for (size_t k = 0; k < cases.size(); ++k)
                EXPECT_EQ(first_difference(fast[k], plain[k]), -1)
                    << "case " << k << ": countdown fast " << fast[k].countdown << ", plain "
                    << plain[k].countdown;
        }
    }
}

TEST_F(Equivalence, SlopesAndLinearTermAtTheTolerance)
{
    // Magnitudes on each side of SLOPE_TOLERANCE, and 0.0007 below it, for
    // coef_linear (logarithm or omega form), the closing rate of the target
    // line and the synaptic slope: fast against plain, every combination.
    const float near[] = {0.0007f, float_below(SLOPE_TOLERANCE), SLOPE_TOLERANCE,
                          float_above(SLOPE_TOLERANCE), 0.0013f};
    int cases = 0, mismatches = 0;
    for (float linear : near)
        for (float closing : near)
            for (float syn : {0.0f, 0.0007f, float_below(SLOPE_TOLERANCE), SLOPE_TOLERANCE})
                for (float sign : {1.0f, -1.0f}) {
                    Neuron n = network_neuron();
                    n.coef_const = 99.0f;
                    n.coef_linear = sign * linear;
                    n.coef_exp = -sign * 3.0f;
                    n.adaptation = 10.0f;
                    n.adapt_slope = sign * closing;  // the closing rate, with syn_slope this small
                    n.syn_slope = syn;
                    n.syn_current = 0.5f;
                    n.noise_countdown = 1e5f;
                    Neuron fast = n;
                    schedule_next_event(n);
                    fast_schedule_next_event(fast, adaptation_target(fast));
                    ++cases;
                    if (first_difference(n, fast) >= 0 && ++mismatches <= 5)
                        ADD_FAILURE() << "linear " << n.coef_linear << ", adapt_slope "
                                      << n.adapt_slope << ", syn_slope " << syn << ": fast "
                                      << fast.countdown << ", plain " << n.countdown;
                }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(cases, 200);
}

TEST_F(Equivalence, DecayFactorAtTheTableEdges)
{
    // Whole intervals inside the table come from it, everything else from
    // exp_to_float; both must give the plain event's float(exp(-0.5 t)), and
    // so must exp_to_float on its own.
    const float last = (float)(std::size(network_exp_table) - 1);
    const float past = (float)std::size(network_exp_table);
    const float intervals[] = {0.0f, -0.0f, FLT_TRUE_MIN, 1.0f, float_below(1.0f), float_above(1.0f),
                               last, float_below(last), float_above(last), past, float_below(past),
                               past + 1.0f, -1.0f, 1e6f, INF, -INF, NaN};
    for (float t : intervals) {
        const float want = (float)std::exp(-(double)DECAY_RATE * (double)t);
        for (const float got : {fast_whole_decay_factor(t), fast_decay_factor(t)})
            EXPECT_TRUE(float_bits(got) == float_bits(want) ||
                        (std::isnan(got) && std::isnan(want)))
                << "interval " << t << ": " << got << ", the library gives " << want;
    }
}

TEST_F(Equivalence, CeilingCandidateNearTheNoiseCountdown)
{
    // The batches work out the adaptation's ceiling candidate only where it
    // could come before the noise countdown (ceiling_candidate). Rising
    // adaptations a few floats on each side of where that candidate meets
    // the countdown, and of where the batches' bound on it lies (the
    // countdown, or the longest gap for a kick, 109, whichever is larger),
    // over an interval of 0 and a target far above: fast against plain.
    const float countdowns[] = {-1.0f, 0.0f, 10.0f, 57.0f, 108.0f, 109.0f, 150.0f};
    std::vector<Neuron> records;
    for (float noise : countdowns)
        for (float meet : {noise, std::max(noise, (float)MAX_NOISE_GAP)}) {
            float adaptation = (float)((double)ADAPT_CEILING - (double)meet * (double)ADAPT_RATE);
            for (int k = 0; k < 4; ++k)
                adaptation = float_below(adaptation);
            for (int k = 0; k < 9; ++k, adaptation = float_above(adaptation)) {
                Neuron n = network_neuron();
                n.adaptation = adaptation;
                n.adapt_slope = ADAPT_RATE;
                n.syn_current = 0.0f;
                n.drive = -420.0f;  // the target line at 210
                n.potential = n.coef_const = n.coef_linear = n.coef_exp = 0.0f;
                n.interval = 0.0f;
                n.noise_countdown = noise;
                records.push_back(n);
            }
        }
    int ceiling_won = 0;
    for (Way way : fast_ways()) {
        SCOPED_TRACE(way_name(way));
        std::vector<Neuron> fast = records, plain = records;
        event_draws = fresh_generator();
        fast_event_on(way)(fast.data(), (int)fast.size());
        event_draws = fresh_generator();
        for (size_t i = 0; i < plain.size(); ++i) {
            neuron_event(plain[i], event_draws);
            EXPECT_EQ(first_difference(fast[i], plain[i]), -1)
                << "adaptation " << records[i].adaptation << ", noise countdown "
                << records[i].noise_countdown;
            ceiling_won += plain[i].countdown < plain[i].noise_countdown;
        }
    }
    EXPECT_GT(ceiling_won, 0) << "no record has the ceiling come first";
}

#if ONDREL_AVX2_BATCHES
TEST(BatchBounds, BelowOneAsAFloatIsTheMidpointBelowOne)
{
    // with_threshold_crossing takes (float)r < 1 as r < BELOW_ONE_AS_FLOAT.
    for (double r : {std::nextafter(BELOW_ONE_AS_FLOAT, 0.0), BELOW_ONE_AS_FLOAT,
                     std::nextafter(BELOW_ONE_AS_FLOAT, 2.0), 1.0, 0.0, -1.0})
        EXPECT_EQ((float)r < 1.0f, r < BELOW_ONE_AS_FLOAT) << std::hexfloat << r;
}
#endif

// The hash of all records at the top of every step of a sweep as the fast
// path runs it (the due list, and its busy steps that visit every neuron),
// after run_reset, with the events of its steps computed as given; the
// spikes are hashed into `spikes`. Through run_sweep_steps_synced, which
// brings every record's countdowns up to date before each step, so that the
// hashes see the whole state the plain steps have there.
void fast_step_hashes(Network& net, Generator& random, FastEvents events,
                      std::vector<uint64_t>& hashes, uint64_t& spikes)
{
    run_sweep_steps_synced(
        net, random, [&](int) { hashes.push_back(records_hash(net)); },
        [&](int step, int index) { spikes = fnv_add(fnv_add(spikes, step), index); }, events);
}

// The same for the plain steps.
void plain_step_hashes(Network& net, Generator& random, std::vector<uint64_t>& hashes,
                       uint64_t& spikes)
{
    struct Context {
        Network& net;
        std::vector<uint64_t>& hashes;
        uint64_t& spikes;
    } context{net, hashes, spikes};
    run_plain_sweep_steps(
        net, random,
        [](void* c, int32_t) {
            Context& x = *static_cast<Context*>(c);
            x.hashes.push_back(records_hash(x.net));
        },
        [](void* c, int32_t step, int index) {
            Context& x = *static_cast<Context*>(c);
            x.spikes = fnv_add(fnv_add(x.spikes, step), index);
        },
        &context);
}

// What a run of sweeps leaves to compare: the per-step hashes of every sweep,
// the spike hash, the records and the generator at the end.
struct SweepRun {
    std::vector<uint64_t> step_hashes;
    uint64_t spikes = FNV_OFFSET;
    Generator end_generator;
    std::vector<unsigned char> end_state;
};

// Sweeps as the program runs them from start-up at the given settings, one
// key of u d l r . applied after each, by the plain model or, with `fast`,
// by the fast one with its steps' events computed as `events` says.
SweepRun run_sweeps(bool fast, FastEvents events, float input_current, float syn_strength,
                    int count, const char* keys)
{
    static Run model;
    SweepRun run;
    run.step_hashes.reserve((size_t)count * STEPS_PER_SWEEP);
    start_run(model, input_current, syn_strength);
    Network& net = model.network;
    Generator& random = model.random;
    run_sweeps_with_keys(model, count, keys, [&](long) {
        run_reset(net, random, model.input_current, model.syn_strength);
        if (fast)
            fast_step_hashes(net, random, events, run.step_hashes, run.spikes);
        else
            plain_step_hashes(net, random, run.step_hashes, run.spikes);
        ++model.sweeps_done;
    });
    run.end_generator = random;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&net);
    run.end_state.assign(bytes, bytes + sizeof net);
    return run;
}

// Runs the sweeps by both models and compares them at the top of every step.
void expect_equal_sweeps(FastEvents events, float input_current, float syn_strength, int sweeps,
                         const char* keys)
{
    SCOPED_TRACE(testing::Message() << "current " << input_current << ", strength "
                                    << syn_strength << ", keys '" << keys << "'");
    const SweepRun fast = run_sweeps(true, events, input_current, syn_strength, sweeps, keys);
    const SweepRun plain = run_sweeps(false, events, input_current, syn_strength, sweeps, keys);
    ASSERT_EQ(fast.step_hashes.size(), (size_t)sweeps * STEPS_PER_SWEEP);
    ASSERT_EQ(plain.step_hashes.size(), fast.step_hashes.size());
    for (size_t k = 0; k < fast.step_hashes.size(); ++k)
        if (fast.step_hashes[k] != plain.step_hashes[k]) {
            ADD_FAILURE() << "the records first differ at the top of step "
                          << k % STEPS_PER_SWEEP << " of sweep " << k / STEPS_PER_SWEEP + 1;
            break;
        }
    EXPECT_EQ(fast.spikes, plain.spikes);
    EXPECT_TRUE(fast.end_state == plain.end_state) << "the records differ at the end";
    EXPECT_EQ(std::memcmp(&fast.end_generator, &plain.end_generator, sizeof(Generator)), 0)
        << "the runs took different numbers of draws";
}

// The sweep-level tests run with each way of the steps' events.
class SweepEquivalence : public EachFastEvents {
protected:
    void expect_equal(float input_current, float syn_strength, int sweeps, const char* keys)
    {
        expect_equal_sweeps(GetParam(), input_current, syn_strength, sweeps, keys);
    }
};

ONDREL_EACH_FAST_EVENTS(SweepEquivalence);

TEST_P(SweepEquivalence, EveryStepAtTheDefaults)
{
    expect_equal(28.0f, 30.0f, 2, "");
}

TEST_P(SweepEquivalence, EveryStepAfterAKeySequence)
{
    expect_equal(28.0f, 30.0f, 6, "uurld");
}

TEST_P(SweepEquivalence, EveryStepAtSilentAndNegativeSettings)
{
    expect_equal(0.0f, 0.0f, 1, "");
    expect_equal(-1000.0f, -1000.0f, 1, "");
}

TEST_P(SweepEquivalence, EveryStepAtStrongCurrents)
{
    expect_equal(1000.0f, 30.0f, 1, "");
    expect_equal(-1e6f, 30.0f, 1, "");
}

TEST_P(SweepEquivalence, EveryStepAtAMillionEach)
{
    expect_equal(1e6f, 1e6f, 1, "");
}

TEST(SweepDispatch, TheFastLoopRunsOnlyForTheNetworksParameters)
{
    static Network net;
    Generator random;
    start_run(net, random);
    run_reset(net, random, 28.0f, 30.0f);
    EXPECT_TRUE(prepare_fast_sweep(net));
    net[999].syn_decay = -2.0f;
    EXPECT_FALSE(prepare_fast_sweep(net));

    // Such a network runs its sweep as the plain steps do: the record with
    // the negative synaptic decay gets the rule's zero crossing.
    static Network swept, plain;
    std::memcpy(&swept, &net, sizeof net);
    std::memcpy(&plain, &net, sizeof net);
    Generator swept_draws = seeded_generator(77);
    Generator plain_draws = swept_draws;
    run_sweep_steps(swept, swept_draws, [](int) {}, [](int, int) {});
    run_plain_sweep_steps(plain, plain_draws, [](int) {}, [](int, int) {});
    EXPECT_EQ(std::memcmp(&swept_draws, &plain_draws, sizeof swept_draws), 0);
    EXPECT_EQ(std::memcmp(&swept, &plain, sizeof swept), 0);
    EXPECT_GT(swept[999].event_count, 0);

    net[999].syn_decay = SYN_DECAY;
    net[0].threshold = float_above(THRESHOLD);
    EXPECT_FALSE(prepare_fast_sweep(net));
    net[0].threshold = THRESHOLD;
    net[500].adapt_jump = 7.0f;  // read from the record by the fast event too
    EXPECT_TRUE(prepare_fast_sweep(net));
}

}  // namespace
