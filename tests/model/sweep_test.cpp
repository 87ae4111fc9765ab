// Tests of whole sweeps: the sums and spike hashes of the first sweeps at the
// defaults and after a key sequence, computed here and printed by the sweep
// tool, and the record's invariants after every event over sweeps at settings
// far from the defaults.
//
// The recorded sums and hashes hold for glibc's generator and maths library
// (rand()'s sequence and the roundings of exp and logf are part of a run).
// The same values must come out of every build of the model: optimised or not,
// by either compiler.
#include "model/neuron.h"
#include "model/run.h"
#include "model/sweep.h"
#include "tests/model/fixture.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

Network net;
Generator random;

struct SweepResult {
    float input_current, syn_strength;
    int32_t events, spikes;
    uint64_t hash;
    uint64_t state;  // hash of every byte of all records at the end of the sweep
};

// Runs sweeps as the program does, one key of u d l r . applied after each.
std::vector<SweepResult> run_sweeps(int count, const std::string& keys)
{
    float input_current = 28.0f, syn_strength = 30.0f;
    start_run(net, random);
    std::vector<SweepResult> results;
    for (int s = 0; s < count; ++s) {
        run_reset(net, random, input_current, syn_strength);
        uint64_t hash = FNV_OFFSET;
        run_sweep_steps(
            net, random, [](int) {},
            [&](int step, int index) { hash = fnv_add(fnv_add(hash, step), index); });
        results.push_back({input_current, syn_strength, total_events(net), total_spikes(net), hash,
                           network_state_hash(net)});
        // The keys' rule written out again on purpose: the tool's own is checked against it.
        const char key = (size_t)s < keys.size() ? keys[(size_t)s] : '.';
        if (key == 'u') input_current += 0.5f;
        if (key == 'd') input_current -= 0.5f;
        if (key == 'l') syn_strength -= 0.5f;
        if (key == 'r') syn_strength += 0.5f;
    }
    return results;
}

// The tool's line for a sweep, as its output format gives it.
std::string tool_line(int number, const SweepResult& r)
{
    char line[256];
    snprintf(line, sizeof line,
             "sweep %d current %.4f syn_str %.4f events %d spikes %d mean_events %d "
             "mean_spikes %d hash %016" PRIx64 " state %016" PRIx64,
             number, (double)r.input_current, (double)r.syn_strength, (int)r.events,
             (int)r.spikes, (int)(r.events / 1000), (int)(r.spikes / 1000), r.hash, r.state);
    return line;
}

const SweepResult DEFAULT_SWEEPS[] = {
    {28.0f, 30.0f, 460703, 32158, 0x77a0324ff5c19480ull, 0x2c62a8fc9b19c22full},
    {28.0f, 30.0f, 459066, 31447, 0xebde39a2552e44d6ull, 0x33fbfac7b28c663dull},
    {28.0f, 30.0f, 462819, 33558, 0x0e82fc2d7bb18ceeull, 0xb8c0f1e22c94055cull},
};

const char* const KEYS = "uurld";
const SweepResult KEYED_SWEEPS[] = {
    {28.0f, 30.0f, 460703, 32158, 0x77a0324ff5c19480ull, 0x2c62a8fc9b19c22full},
    {28.5f, 30.0f, 470495, 33345, 0xe847e451b1cb59d6ull, 0x272720a63ae79877ull},
    {29.0f, 30.0f, 489257, 36443, 0xb7ba1eedc4373777ull, 0x539ca0e538788fe9ull},
    {29.0f, 30.5f, 493928, 35583, 0xdd39f4a6f414be16ull, 0x00a1d2cc58447794ull},
    {29.0f, 30.0f, 487634, 36370, 0xc3ce42eba235c8ffull, 0x2090e94952535b2dull},
    {28.5f, 30.0f, 475919, 32904, 0xd9f343107c177b55ull, 0x378957cea0c47cbaull},
};

// Compares computed sweeps with recorded ones.
void expect_sweeps(const std::vector<SweepResult>& got, const SweepResult* want, size_t count)
{
    ASSERT_EQ(got.size(), count);
    for (size_t s = 0; s < count; ++s)
        EXPECT_EQ(tool_line((int)s + 1, got[s]), tool_line((int)s + 1, want[s]));
}

TEST(Regression, FirstSweepsAtTheDefaults)
{
    expect_sweeps(run_sweeps(3, ""), DEFAULT_SWEEPS, 3);
}

TEST(Regression, SweepsAfterAKeySequence)
{
    expect_sweeps(run_sweeps(6, KEYS), KEYED_SWEEPS, 6);
}

// The standard output of the sweep tool run with the given arguments, by line.
std::vector<std::string> tool_output(const std::string& arguments)
{
    std::vector<std::string> lines;
    // A foreign build's tool runs through the emulator, as the test does.
    const std::string command =
        std::string(ONDREL_TEST_EMULATOR) + " '" + ONDREL_SWEEPS_PATH + "' " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return lines;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) {
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        lines.push_back(line);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return lines;
}

TEST(Regression, SweepToolPrintsTheRecordedLines)
{
    std::vector<std::string> want;
    for (int s = 0; s < 3; ++s)
        want.push_back(tool_line(s + 1, DEFAULT_SWEEPS[s]));
    EXPECT_EQ(tool_output("3"), want);
    want.clear();
    for (int s = 0; s < 6; ++s)
        want.push_back(tool_line(s + 1, KEYED_SWEEPS[s]));
    EXPECT_EQ(tool_output(std::string("6 ") + KEYS), want);
}

// The float fields of the record, for the finiteness check.
const float Neuron::* const FLOAT_FIELDS[] = {
    &Neuron::decay_rate, &Neuron::adapt_rate,  &Neuron::adapt_gain,      &Neuron::threshold,
    &Neuron::reset_potential, &Neuron::adapt_ceiling, &Neuron::adapt_restart, &Neuron::adapt_jump,
    &Neuron::syn_decay,  &Neuron::potential,   &Neuron::adaptation,      &Neuron::adapt_slope,
    &Neuron::syn_slope,  &Neuron::coef_const,  &Neuron::coef_linear,     &Neuron::coef_exp,
    &Neuron::interval,   &Neuron::countdown,   &Neuron::noise_countdown, &Neuron::weight,
    &Neuron::syn_current, &Neuron::drive,
};

// The first invariant a record breaks right after its event in a step, or "".
std::string broken_invariant(const Neuron& n, const Neuron& at_reset, int step)
{
    for (const float Neuron::* field : FLOAT_FIELDS)
        if (!std::isfinite(n.*field))
            return "a field is not finite";
    if (!(n.spike_count <= n.event_count && n.event_count <= step + 1))
        return "counters out of order";
    if (!(n.countdown >= 0.0f && n.countdown <= 109.0f))
        return "countdown outside 0..109";
    if (n.interval != n.countdown)
        return "interval differs from countdown";
    if (!(n.noise_countdown >= 0.0f && n.noise_countdown <= 109.0f) ||
        n.noise_countdown != std::floor(n.noise_countdown))
        return "noise countdown not a whole number in 0..109";
    if (std::memcmp(&n, &at_reset, offsetof(Neuron, potential)) != 0 ||
        std::memcmp(n.targets, at_reset.targets, sizeof n.targets) != 0)
        return "parameters or targets changed";
    if (float_bits(n.weight) != float_bits(at_reset.weight) ||
        float_bits(n.drive) != float_bits(at_reset.drive))
        return "weight or drive changed";
    return "";
}

TEST(Invariants, HoldAfterEveryEventFarFromTheDefaults)
{
    struct Setting {
        float input_current, syn_strength;
    };
    std::vector<Setting> settings = {
        {1e6f, 1e6f}, {-1e6f, -1e6f}, {1e6f, -1e6f}, {-1e6f, 1e6f}, {0.0f, 0.0f}, {0.0f, 1e6f},
    };
    // Multiples of 0.5 from -1000 to 1000, from a generator of our own.
    uint64_t lcg = 99;
    for (int i = 0; i < 10; ++i) {
        float pair[2];
        for (float& v : pair) {
            lcg = lcg * 6364136223846793005ull + 1442695040888963407ull;
            v = 0.5f * (float)((int)((lcg >> 33) % 4001) - 2000);
        }
        settings.push_back({pair[0], pair[1]});
    }

    start_run(net, random);
    static Network at_reset;
    const int kGeneratorSeed = 5150;
    bool first = true;
    Generator expected_end;
    for (const Setting& s : settings) {
        SCOPED_TRACE(testing::Message() << "current " << s.input_current << ", strength "
                                        << s.syn_strength);
        // Every sweep starts from the same generator state.
        random = seeded_generator(kGeneratorSeed);
        run_reset(net, random, s.input_current, s.syn_strength);
        std::memcpy(&at_reset, &net, sizeof net);
        int failures = 0;
        int64_t events = 0, spikes = 0;
        for (int step = 0; step < STEPS_PER_SWEEP && failures < 5; ++step) {
            for (int i = 0; i < NEURON_COUNT; ++i) {
                Neuron& n = net[i];
                const int32_t events_before = n.event_count;
                const bool spiked = visit_neuron(n, random);
                if (n.event_count != events_before) {
                    ++events;
                    const std::string broken = broken_invariant(n, at_reset[i], step);
                    if (!broken.empty() && ++failures <= 5)
                        ADD_FAILURE() << "neuron " << i << ", step " << step << ": " << broken;
                } else if (spiked || n.noise_countdown < 0.0f) {
                    // Without an event a visit cannot spike, and an event is
                    // always due by the time the noise countdown runs out.
                    if (++failures <= 5)
                        ADD_FAILURE() << "neuron " << i << ", step " << step
                                      << ": visit without an event";
                }
                if (spiked) {
                    ++spikes;
                    deliver_spike(net, i);
                }
            }
        }
        EXPECT_EQ(total_events(net), events);
        EXPECT_EQ(total_spikes(net), spikes);
        // Noise kicks are due at fixed times whatever the dynamics, so every
        // sweep takes the same draws from the generator.
        if (first)
            expected_end = random;
        first = false;
        EXPECT_EQ(std::memcmp(&random, &expected_end, sizeof random), 0)
            << "the sweep took a different number of draws";
    }
}

}  // namespace

TEST(StepLoop, EitherEventGivesTheSameSweep)
{
    // Two records with parameters of their own (a decay rate of another power
    // of two, a synaptic decay that is not one) send the whole sweep to the
    // plain steps; a loop of visit_neuron written here must leave every
    // record, and the spikes in order, as run_sweep_steps does.
    static Network general, plain;
    Generator g;
    start_run(general, g);
    general[123].decay_rate = 0.25f;
    general[876].syn_decay = 3.0f;
    run_reset(general, g, 28.0f, 30.0f);
    std::memcpy(&plain, &general, sizeof general);

    Generator general_draws = seeded_generator(4242);
    Generator plain_draws = general_draws;
    uint64_t general_hash = FNV_OFFSET;
    run_sweep_steps(
        general, general_draws, [](int) {},
        [&](int step, int index) { general_hash = fnv_add(fnv_add(general_hash, step), index); });

    uint64_t plain_hash = FNV_OFFSET;
    for (int step = 0; step < STEPS_PER_SWEEP; ++step)
        for (int i = 0; i < NEURON_COUNT; ++i)
            if (visit_neuron(plain[i], plain_draws)) {
                deliver_spike(plain, i);
                plain_hash = fnv_add(fnv_add(plain_hash, step), i);
            }

    EXPECT_EQ(std::memcmp(&general_draws, &plain_draws, sizeof general_draws), 0);
    EXPECT_EQ(general_hash, plain_hash);
    EXPECT_EQ(std::memcmp(&general, &plain, sizeof general), 0);
    EXPECT_GT(total_spikes(general), 10000);
    EXPECT_GT(general[123].event_count, 0);
    EXPECT_GT(general[876].event_count, 0);
}
