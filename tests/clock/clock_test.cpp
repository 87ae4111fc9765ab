// The wall clock: seconds since start-up across a wrap of the millisecond
// counter, and the three ways a fixed-step wait can go. The counter is a
// substitute that the tests (and the wait's callback) move by hand.
#include "clock/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

// True when a T can be given where a reading is expected, even in braces.
template <class T, class = void>
struct makes_reading : std::false_type {};
template <class T>
struct makes_reading<T, std::void_t<decltype(ClockReading{std::declval<T>()})>> : std::true_type {};

// A reading is a moment of the counter, never a number: seconds (as double
// or float) do not become one, by conversion or in braces, and a reading
// does not become seconds; only the counter's own type names one outright.
static_assert(!std::is_convertible_v<double, ClockReading>, "seconds are not a reading");
static_assert(!std::is_convertible_v<float, ClockReading>, "seconds are not a reading");
static_assert(!std::is_convertible_v<uint32_t, ClockReading>, "a reading is made by clock_reading");
static_assert(!makes_reading<double>::value && !makes_reading<float>::value, "no narrowing in braces");
static_assert(makes_reading<uint32_t>::value, "a test names a counter value outright");
static_assert(!std::is_invocable_v<decltype(&clock_seconds_since), double>, "seconds are not a reading");
static_assert(!std::is_invocable_v<decltype(&clock_seconds_since), float>, "seconds are not a reading");
static_assert(!std::is_convertible_v<ClockReading, double>, "a reading is not seconds");

static uint32_t fake_now;
static int installer_calls;

// The substitute counter.
static uint32_t fake_counter() { return fake_now; }

// Counts calls of the timer installer.
static void count_installer() { ++installer_calls; }

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_now = 5000;
        installer_calls = 0;
        clock_set_source(fake_counter);
        clock_set_timer_installer(count_installer);
        clock_init();
    }
    void TearDown() override
    {
        clock_set_source(nullptr);
        clock_set_timer_installer(nullptr);
    }
};

TEST_F(ClockTest, InitInstallsTimerOnceAndStartsAtZero)
{
    EXPECT_EQ(installer_calls, 1);
    EXPECT_EQ(clock_start_milliseconds(), 5000u);
    EXPECT_EQ(clock_seconds(), 0.0);
    EXPECT_EQ(clock_last_seconds(), 0.0f);
    EXPECT_EQ(clock_delta_seconds(), 0.0f);
    EXPECT_EQ(clock_scale_factor(), 1.0f);
    fake_now += 1234;
    EXPECT_DOUBLE_EQ(clock_seconds(), 1.234);
}

TEST_F(ClockTest, SurvivesWrapOfTheCounter)
{
    fake_now = 0xFFFFFF00u;
    clock_init();
    fake_now += 0x300;  // wraps past 2^32
    EXPECT_LT(fake_now, 0x1000u);
    EXPECT_DOUBLE_EQ(clock_seconds(), 0.768);
}

TEST_F(ClockTest, ReadingTurnsNegativeAfterTwoToThe31Milliseconds)
{
    fake_now = clock_start_milliseconds() + 0x80000000u;
    EXPECT_DOUBLE_EQ(clock_seconds(), -2147483.648);
}

TEST_F(ClockTest, TickKeepsLastReadingAndGap)
{
    fake_now += 250;
    clock_tick();
    fake_now += 100;
    clock_tick();
    EXPECT_FLOAT_EQ(clock_last_seconds(), 0.35f);
    EXPECT_FLOAT_EQ(clock_delta_seconds(), 0.1f);
    EXPECT_FLOAT_EQ(clock_scaled_delta_seconds(), 0.1f);
}

static int callback_calls;
static int32_t callback_argument;

// Records the call and lets 7 ms pass, as real work would.
static void slow_callback(int32_t argument)
{
    ++callback_calls;
    callback_argument = argument;
    fake_now += 7;
}

// Ticks the clock itself on every call, which must not shorten the wait.
static void ticking_callback(int32_t)
{
    ++callback_calls;
    fake_now += 7;
    clock_tick();
}

TEST_F(ClockTest, LateWithoutCallbackTicksWithTheReading)
{
    callback_calls = 0;
    fake_now += 80;
    run_fixed_step(0.05f, slow_callback, 42, false);
    EXPECT_EQ(callback_calls, 0);
    EXPECT_FLOAT_EQ(clock_last_seconds(), 0.08f);
    EXPECT_FLOAT_EQ(clock_delta_seconds(), 0.08f);
    EXPECT_FLOAT_EQ(clock_scaled_delta_seconds(), 0.08f);
}

TEST_F(ClockTest, LateWithCallbackCallsOnceAndLeavesTheClock)
{
    callback_calls = 0;
    fake_now += 80;
    run_fixed_step(0.05f, slow_callback, 42, true);
    EXPECT_EQ(callback_calls, 1);
    EXPECT_EQ(callback_argument, 42);
    EXPECT_EQ(clock_last_seconds(), 0.0f);
    // Still late next time, since nothing moved the last tick.
    run_fixed_step(0.05f, slow_callback, 42, true);
    EXPECT_EQ(callback_calls, 2);
}

TEST_F(ClockTest, EarlyWaitCallsBackUntilThePeriodHasPassed)
{
    callback_calls = 0;
    fake_now += 10;
    run_fixed_step(0.05f, slow_callback, -3, false);
    // Readings at 10, 17, 24, 31, 38, 45, 52 ms: the seventh ends the wait.
    EXPECT_EQ(callback_calls, 7);
    EXPECT_EQ(callback_argument, -3);
    EXPECT_FLOAT_EQ(clock_last_seconds(), 0.052f);
    EXPECT_FLOAT_EQ(clock_delta_seconds(), 0.052f);
    EXPECT_GE(clock_delta_seconds(), 0.05f);
}

TEST_F(ClockTest, CallbackThatTicksDoesNotShortenTheWait)
{
    callback_calls = 0;
    run_fixed_step(0.05f, ticking_callback, 0, false);
    // Readings at 0, 7, ..., 56 ms against the entry reference; a reference
    // moved by each tick would never see 50 ms and the wait would not end.
    EXPECT_EQ(callback_calls, 9);
}

TEST_F(ClockTest, ExactlyOnTimeDoesNothing)
{
    callback_calls = 0;
    fake_now += 500;  // 0.5 s is exact in float and double
    run_fixed_step(0.5f, slow_callback, 0, false);
    run_fixed_step(0.5f, slow_callback, 0, true);
    EXPECT_EQ(callback_calls, 0);
    EXPECT_EQ(clock_last_seconds(), 0.0f);
}

// Ages of the process (milliseconds since clock_init) at which a sweep starts,
// around the points where seconds since start-up stop being exact: an hour and
// 12 days (a float of seconds keeps only a few ms there), just before and after
// 2^31 ms (the signed reading turns negative) and 2^32 ms (the difference
// wraps to zero), with the counter itself wrapping at a different moment.
struct SweepAge {
    const char* what;
    uint64_t age_ms;
};
static const SweepAge SWEEP_AGES[] = {
    {"at start-up", 0},
    {"after an hour", 3600000},
    {"after 12 days", 12ull * 24 * 3600 * 1000},
    {"ending 1 ms before 2^31 ms", (1ull << 31) - 31},
    {"starting 1 ms before 2^31 ms", (1ull << 31) - 1},
    {"starting at 2^31 ms", 1ull << 31},
    {"ending 1 ms before 2^32 ms", (1ull << 32) - 31},
    {"starting 1 ms before 2^32 ms", (1ull << 32) - 1},
    {"starting at 2^32 ms", 1ull << 32},
    {"after 60 days", 60ull * 24 * 3600 * 1000},
};

TEST_F(ClockTest, IntervalIsExactToTheMillisecondAtAnyAge)
{
    for (const uint32_t start : {5000u, 0xFFFFF000u}) {
        fake_now = start;
        clock_init();
        for (const SweepAge& a : SWEEP_AGES) {
            for (const uint32_t length_ms : {0u, 1u, 30u, 31u, 2500u}) {
                SCOPED_TRACE(std::string(a.what) + ", counter origin " + std::to_string(start) +
                             ", " + std::to_string(length_ms) + " ms");
                fake_now = start + (uint32_t)a.age_ms;
                const ClockReading sweep_start = clock_reading();
                EXPECT_EQ(sweep_start.ms, fake_now);
                fake_now += length_ms;
                EXPECT_EQ(clock_seconds_since(sweep_start), (double)length_ms / 1000.0);
            }
        }
    }
}
