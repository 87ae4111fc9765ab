// clock.h - wall-clock seconds since start-up, from a millisecond counter.
//
// Time is in seconds with the counter's 1 ms resolution. The counter is an
// unsigned 32-bit count of milliseconds from an arbitrary origin that wraps at
// 2^32; differences are taken modulo 2^32 and read as signed, so a wrap is
// harmless and a reading turns negative only 2^31 ms (24.8 days) after
// clock_init. State is a few module variables (32-bit floats), zero before
// clock_init; main thread only, no locks. monotonic_seconds reads the same
// platform clock without any state, for any thread.
//
// A moment is kept as a ClockReading, the counter itself, never as seconds:
// no number converts to one, so seconds cannot be passed where a reading is
// expected, and the seconds between two moments stay exact to the
// millisecond however long the process has run.
#pragma once

#include <cstdint>

// A source of milliseconds: unsigned, 32 bits, wrapping at 2^32.
using MillisecondSource = uint32_t (*)();

// A reading of the millisecond counter: a moment, not a length of time. Made
// only by clock_reading (or by naming ms outright, as a test does).
struct ClockReading {
    uint32_t ms;  // the counter's value, wrapping at 2^32
};

// Seconds since clock_init, in double precision.
double clock_seconds();

// The millisecond counter now, for measuring an interval with
// clock_seconds_since.
ClockReading clock_reading();

// Seconds from a reading to now. The difference is taken modulo 2^32 and read
// as unsigned, so it is exact to the millisecond at any age of the process,
// for intervals shorter than 2^32 ms (49.7 days).
double clock_seconds_since(ClockReading start);

// Records the time of this tick and the gap since the previous one.
void clock_tick();

// Starts the clock: installs the timer hook, resets the state, ticks twice.
void clock_init();

// Waits until period seconds have passed since the last tick, calling
// callback(argument) while waiting (once, if already late and call_when_late).
void run_fixed_step(float period, void (*callback)(int32_t), int32_t argument,
                    bool call_when_late);

// Replaces the millisecond counter (nullptr restores the platform's).
void clock_set_source(MillisecondSource source);

// Sets what clock_init calls first to start the platform's timer service.
void clock_set_timer_installer(void (*installer)());

// The platform's millisecond counter: CLOCK_MONOTONIC reduced to 32 bits.
uint32_t platform_milliseconds();

// Seconds on the same monotonic clock from its arbitrary origin, to the
// nanosecond, in double precision: for lengths of time measured apart from
// the program's clock state (the tools' progress bar, the tests' deadlines).
// Any thread.
double monotonic_seconds();

// Read-only views of the module state, for its tests: the program reads
// only clock_reading and clock_seconds_since.
float clock_last_seconds();
float clock_delta_seconds();
float clock_scaled_delta_seconds();
float clock_scale_factor();
uint32_t clock_start_milliseconds();
