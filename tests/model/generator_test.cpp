// Tests of the model's generator against the C library's rand(): the same
// sequence from a fresh start and after any seed, copies that go on with the
// same sequence on their own, and a generator per run, so that two runs in
// one process, interleaved or in two threads, each give what they give alone.
#include "model/controls.h"
#include "model/generator.h"
#include "model/run.h"
#include "tests/model/fixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Generator, GivesRandsSequenceFromAFreshStartAndAfterAnySeed)
{
    // A fresh generator is rand() before any srand, which is srand(1). Far
    // more draws than the 31 words of state, so every wrap of its two
    // positions is crossed many times.
    Generator fresh = fresh_generator();
    srand(1);
    for (int k = 0; k < 100000; ++k)
        ASSERT_EQ(draw_random(fresh), rand()) << "draw " << k << " of a fresh generator";
    // Seed 0 is taken as 1 by the library; the largest seed wraps nothing.
    for (const unsigned seed : {0u, 1u, 2u, 31337u, (unsigned)RAND_MAX, UINT_MAX}) {
        Generator g = fresh_generator();
        draw_random(g);  // a seed replaces whatever state was there
        seed_random(g, seed);
        srand(seed);
        for (int k = 0; k < 1000; ++k)
            ASSERT_EQ(draw_random(g), rand()) << "seed " << seed << ", draw " << k;
    }
}

TEST(Generator, ACopyGoesOnWithTheSameSequenceOnItsOwn)
{
    Generator original = seeded_generator(4242);
    for (int k = 0; k < 45; ++k)  // positions in the middle of the state
        draw_random(original);
    // The copy is made as bytes and the original overwritten afterwards: the
    // copy refers to nothing of the original's.
    unsigned char stored[sizeof(Generator)];
    std::memcpy(stored, &original, sizeof stored);
    Generator reference = original;
    std::vector<int32_t> want;
    for (int k = 0; k < 200; ++k)
        want.push_back(draw_random(reference));
    std::memset(&original, 0xff, sizeof original);
    Generator copy;
    std::memcpy(&copy, stored, sizeof copy);
    Generator second = copy;
    for (int k = 0; k < 200; ++k) {
        ASSERT_EQ(draw_random(copy), want[(size_t)k]) << "draw " << k;
        if (k % 2 == 0) {
            ASSERT_EQ(draw_random(second), want[(size_t)(k / 2)]) << "the second copy, draw " << k;
        }
    }
}

// What a run gives: its sweeps' values, from start-up, the keys applied after
// each sweep as the program applies them.
struct RunOutcome {
    std::vector<SweepValues> sweeps;
};

// Runs `count` sweeps of a fresh run from the given settings.
RunOutcome run_alone(float input_current, float syn_strength, const std::string& keys, int count)
{
    static thread_local Run run;
    start_run(run, input_current, syn_strength);
    RunOutcome out;
    run_sweeps_with_keys(run, count, keys, [&](long) {
        out.sweeps.push_back(run_next_sweep(run, [](int32_t) {}, [](int32_t, int) {}));
    });
    return out;
}

// Checks two outcomes value by value.
void expect_same(const RunOutcome& got, const RunOutcome& want, const char* what)
{
    ASSERT_EQ(got.sweeps.size(), want.sweeps.size()) << what;
    for (size_t s = 0; s < want.sweeps.size(); ++s) {
        const SweepValues& g = got.sweeps[s];
        const SweepValues& w = want.sweeps[s];
        EXPECT_EQ(g.events, w.events) << what << ", sweep " << s + 1;
        EXPECT_EQ(g.spikes, w.spikes) << what << ", sweep " << s + 1;
        EXPECT_EQ(g.hash, w.hash) << what << ", sweep " << s + 1;
        EXPECT_EQ(g.state, w.state) << what << ", sweep " << s + 1;
    }
}

TEST(Runs, TheFirstSweepIsTheChecked)
{
    // The figure every build must print for `ondrel-sweeps 1`.
    const RunOutcome run = run_alone(START_INPUT_CURRENT, START_SYN_STRENGTH, "", 1);
    EXPECT_EQ(run.sweeps[0].events, 460703);
    EXPECT_EQ(run.sweeps[0].spikes, 32158);
    EXPECT_EQ(run.sweeps[0].mean_events, 460);
    EXPECT_EQ(run.sweeps[0].mean_spikes, 32);
    EXPECT_EQ(run.sweeps[0].hash, 0x77a0324ff5c19480ull);
    EXPECT_EQ(run.sweeps[0].state, 0x2c62a8fc9b19c22full);
}

TEST(Runs, TwoInterleavedRunsEachGiveWhatTheyGiveAlone)
{
    const RunOutcome alone_a = run_alone(28.0f, 30.0f, "ur", 3);
    const RunOutcome alone_b = run_alone(12.5f, 40.0f, "dl", 3);
    // Sweep by sweep, one run and then the other, each with its own network
    // and generator.
    static ::Run run_a, run_b;  // gtest's Test has a Run of its own
    start_run(run_a, 28.0f, 30.0f);
    start_run(run_b, 12.5f, 40.0f);
    RunOutcome a, b;
    for (int s = 0; s < 3; ++s) {
        b.sweeps.push_back(run_next_sweep(run_b, [](int32_t) {}, [](int32_t, int) {}));
        a.sweeps.push_back(run_next_sweep(run_a, [](int32_t) {}, [](int32_t, int) {}));
        if (s < 2) {
            end_wait(run_a, "ur", s);
            end_wait(run_b, "dl", s);
        }
    }
    EXPECT_EQ(run_a.sweeps_done, 3);
    expect_same(a, alone_a, "run a interleaved");
    expect_same(b, alone_b, "run b interleaved");
}

TEST(Runs, TwoRunsInTwoThreadsEachGiveWhatTheyGiveAlone)
{
    // The first sweep in the process makes the fast event's decay table; run
    // on its own (as under ThreadSanitizer) this test has both threads reach
    // it at once, before the runs alone. A current of 100 takes the second
    // into the busy steps, which read the table.
    const int sweeps = 2;
    RunOutcome a, b;
    std::thread first([&] { a = run_alone(28.0f, 30.0f, "u", sweeps); });
    std::thread second([&] { b = run_alone(100.0f, 30.0f, "d", sweeps); });
    first.join();
    second.join();
    const RunOutcome alone_a = run_alone(28.0f, 30.0f, "u", sweeps);
    const RunOutcome alone_b = run_alone(100.0f, 30.0f, "d", sweeps);
    expect_same(a, alone_a, "run a in its thread");
    expect_same(b, alone_b, "run b in its thread");
}

TEST(Runs, ASeedStartsTheProgramsStartUpFromSrandsSequence)
{
    // Seed 1 is the program's run; seed N is the start-up (srand(rand()),
    // five targets per neuron) on rand()'s sequence after srand(N), and its
    // generator then goes on with that sequence. Both ends of the range.
    for (const uint32_t seed : {DEFAULT_SEED, 2u, 31337u, MAX_SEED}) {
        static Network net;
        Generator random;
        start_run(net, random, seed);
        srand(seed);
        srand((unsigned)rand());
        for (int i = 0; i < NEURON_COUNT; ++i)
            for (int j = 0; j < FAN_OUT; ++j)
                ASSERT_EQ(net[i].targets[j], rand() % NEURON_COUNT)
                    << "seed " << seed << ", neuron " << i << ", target " << j;
        for (int k = 0; k < 1000; ++k)
            ASSERT_EQ(draw_random(random), rand()) << "seed " << seed << ", draw " << k;
    }
    static Network one, two;
    Generator g1, g2;
    start_run(one, g1, 1);
    start_run(two, g2, 2);
    EXPECT_NE(network_state_hash(one), network_state_hash(two)) << "seeds 1 and 2 build one network";
}

}  // namespace
