// Tests of a sweep's monitors: traces the same bits whichever step loop ran
// the sweep (plain, fast one event at a time or in batches, with busy steps
// and without), the traces the records carried forward over the steps their
// countdowns have counted since their last event, the population counts
// those of the spikes and events, and a monitored sweep the same as an
// unmonitored one.
#include "model/monitor.h"
#include "model/run.h"
#include "model/sweep.h"
#include "tests/model/fast_events.h"
#include "tests/model/fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A monitor of every field it can trace, for every neuron, and the
// population, with its arrays.
struct FullMonitor {
    Monitor m;
    std::vector<int32_t> neurons, last, seen, inhibitory, excitatory, events;
    std::vector<std::vector<uint32_t>> traces;  // the bits of each field's values

    FullMonitor()
        : neurons(NEURON_COUNT), last(NEURON_COUNT), seen(NEURON_COUNT),
          inhibitory(STEPS_PER_SWEEP), excitatory(STEPS_PER_SWEEP), events(STEPS_PER_SWEEP),
          traces((size_t)TRACED_FIELD_COUNT,
                 std::vector<uint32_t>((size_t)STEPS_PER_SWEEP * NEURON_COUNT))
    {
        for (int i = 0; i < NEURON_COUNT; ++i)
            neurons[(size_t)i] = i;
        m.neuron_count = NEURON_COUNT;
        m.neurons = neurons.data();
        m.trace_count = TRACED_FIELD_COUNT;
        for (int f = 0; f < TRACED_FIELD_COUNT; ++f) {
            m.fields[f] = &TRACED_FIELDS[f];
            m.traces[f] = traces[(size_t)f].data();
        }
        m.last_event = last.data();
        m.seen_events = seen.data();
        m.inhibitory_spikes = inhibitory.data();
        m.excitatory_spikes = excitatory.data();
        m.events = events.data();
    }

    // The trace of a field by name.
    const std::vector<uint32_t>& trace(const char* name) const
    {
        return traces[(size_t)(traced_field(name) - TRACED_FIELDS)];
    }
};

// One sweep of a fresh run at these settings, monitored, by the plain steps
// or by the fast loop computing its events as given.
SweepValues monitored_sweep(FullMonitor& fm, float current, float strength, bool plain,
                            FastEvents events)
{
    static Network net;
    Generator random;
    start_run(net, random);
    start_monitor(fm.m);
    const SweepValues v = run_sweep_with(net, random, current, strength, [&](auto& hash_spike) {
        const auto on_step = [&](int32_t step) { monitor_step(fm.m, net, step); };
        const auto on_spike = [&](int32_t step, int index) {
            monitor_spike(fm.m, step, index);
            hash_spike(step, index);
        };
        if (plain)
            run_plain_sweep_steps(net, random, on_step, on_spike);
        else
            run_sweep_steps(net, random, on_step, on_spike, events);
    });
    finish_monitor(fm.m, net);
    return v;
}

class MonitorLoops : public EachFastEvents {};

TEST_P(MonitorLoops, TracesAreTheSameBitsInThePlainAndTheFastLoop)
{
    // 28/30 are the defaults; 100 drives the fast loop into its busy steps,
    // where it visits every neuron, and back.
    for (const float current : {28.0f, 100.0f}) {
        SCOPED_TRACE(testing::Message() << "current " << current);
        static FullMonitor plain, fast;
        const SweepValues p = monitored_sweep(plain, current, 30.0f, true, GetParam());
        const SweepValues f = monitored_sweep(fast, current, 30.0f, false, GetParam());
        ASSERT_EQ(p.state, f.state);
        for (int k = 0; k < TRACED_FIELD_COUNT; ++k) {
            const std::vector<uint32_t>& a = plain.traces[(size_t)k];
            const std::vector<uint32_t>& b = fast.traces[(size_t)k];
            for (size_t at = 0; at < a.size(); ++at)
                ASSERT_EQ(a[at], b[at]) << TRACED_FIELDS[k].name << ", step "
                                        << at / NEURON_COUNT << ", neuron " << at % NEURON_COUNT;
        }
        EXPECT_EQ(plain.inhibitory, fast.inhibitory);
        EXPECT_EQ(plain.excitatory, fast.excitatory);
        EXPECT_EQ(plain.events, fast.events);
    }
}

ONDREL_EACH_FAST_EVENTS(MonitorLoops);

TEST(Monitor, TracesAreTheRecordsCarriedForwardOverTheStepsCountedSinceTheLastEvent)
{
    // The plain steps leave every record exact at the top of a step, its
    // countdown counted off by every visit since its last event; interval -
    // countdown is then the whole number of those visits (a delivery sets
    // interval to it and countdown to 0). The traced state is the record
    // carried forward over them; at the top of the step after an event that
    // is 0 steps, and adaptation and syn_current are the record's own.
    static Network net;
    Generator random;
    start_run(net, random);
    static FullMonitor fm;
    start_monitor(fm.m);
    const auto& potential = fm.trace("potential");
    const auto& adaptation = fm.trace("adaptation");
    const auto& syn_current = fm.trace("syn_current");
    const auto& spike_count = fm.trace("spike_count");
    int failures = 0, after_events = 0;
    static int32_t events_before[NEURON_COUNT];
    run_reset(net, random, 28.0f, 30.0f);
    run_plain_sweep_steps(
        net, random,
        [&](int32_t step) {
            monitor_step(fm.m, net, step);
            for (int i = 0; i < NEURON_COUNT && failures < 5; ++i) {
                const Neuron& n = net[i];
                const size_t at = (size_t)step * NEURON_COUNT + (size_t)i;
                const float t = n.interval - n.countdown;
                const CarriedState want = carry_forward(n, t);
                const bool same = t == (float)(int)t && t >= 0.0f &&
                                  potential[at] == float_bits((float)want.potential) &&
                                  adaptation[at] == float_bits(want.adaptation) &&
                                  syn_current[at] == float_bits(want.syn_current) &&
                                  spike_count[at] == (uint32_t)n.spike_count;
                if (!same && ++failures <= 5)
                    ADD_FAILURE() << "neuron " << i << ", step " << step << ", t " << t;
                if (step > 0 && n.event_count != events_before[i]) {
                    ++after_events;
                    if ((adaptation[at] != float_bits(n.adaptation) ||
                         syn_current[at] != float_bits(n.syn_current)) && ++failures <= 5)
                        ADD_FAILURE() << "neuron " << i << ", step " << step << " after its event";
                }
                events_before[i] = n.event_count;
            }
        },
        [&](int32_t step, int index) { monitor_spike(fm.m, step, index); });
    finish_monitor(fm.m, net);
    EXPECT_GT(after_events, 100000);
    int64_t inhibitory = 0, excitatory = 0, events = 0;
    for (int s = 0; s < STEPS_PER_SWEEP; ++s) {
        inhibitory += fm.inhibitory[(size_t)s];
        excitatory += fm.excitatory[(size_t)s];
        events += fm.events[(size_t)s];
    }
    int64_t want_inhibitory = 0;
    for (int i = 0; i < INHIBITORY_COUNT; ++i)
        want_inhibitory += net[i].spike_count;
    EXPECT_EQ(inhibitory, want_inhibitory);
    EXPECT_EQ(inhibitory + excitatory, total_spikes(net));
    EXPECT_EQ(events, total_events(net));
    EXPECT_EQ(fm.events[0], NEURON_COUNT) << "every neuron has an event in step 0";
}

TEST(Monitor, AMonitoredSweepIsTheUnmonitoredOne)
{
    // Two sweeps of a run with some neurons traced, against two without.
    static Network net;
    Generator random;
    start_run(net, random);
    const SweepValues plain_first = run_sweep(net, random, 28.0f, 30.0f);
    const SweepValues plain_second = run_sweep(net, random, 40.0f, 20.0f);
    start_run(net, random);
    const int32_t neurons[] = {0, 199, 200, 999, 500};
    static float traces[2][STEPS_PER_SWEEP * 5];
    int32_t last[5], seen[5];
    Monitor m;
    m.neuron_count = 5;
    m.neurons = neurons;
    m.trace_count = 2;
    m.fields[0] = traced_field("potential");
    m.fields[1] = traced_field("syn_current");
    m.traces[0] = traces[0];
    m.traces[1] = traces[1];
    m.last_event = last;
    m.seen_events = seen;
    for (const SweepValues& want : {plain_first, plain_second}) {
        const SweepValues got = run_monitored_sweep(net, random, want.input_current,
                                                    want.syn_strength, m, [](int32_t, int) {});
        EXPECT_EQ(got.hash, want.hash);
        EXPECT_EQ(got.state, want.state);
        EXPECT_EQ(got.events, want.events);
    }
}

TEST(Monitor, FieldsAreTheRecordsOwnBarTheCountdowns)
{
    EXPECT_EQ(traced_field("countdown"), nullptr);
    EXPECT_EQ(traced_field("noise_countdown"), nullptr);
    EXPECT_EQ(traced_field("targets"), nullptr);
    EXPECT_EQ(traced_field("Potential"), nullptr);
    EXPECT_EQ(TRACED_FIELD_COUNT, 22) << "every field of the record but three";
    for (int k = 0; k < TRACED_FIELD_COUNT; ++k)
        EXPECT_EQ(traced_field(TRACED_FIELDS[k].name), &TRACED_FIELDS[k]);
    EXPECT_TRUE(traced_field("event_count")->is_count);
    EXPECT_FALSE(traced_field("weight")->is_count);
}

}  // namespace
