// The wall clock over a substitutable millisecond counter.
#include "clock/clock.h"

#include <ctime>

static uint32_t clock_start_ms;
static float clock_scale;
static float clock_last;
static float clock_delta;
static float clock_scaled_delta;

static MillisecondSource clock_source = platform_milliseconds;
static void (*clock_timer_installer)() = nullptr;

// The platform's monotonic clock now.
static timespec monotonic_now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

double monotonic_seconds()
{
    const timespec now = monotonic_now();
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

uint32_t platform_milliseconds()
{
    const timespec now = monotonic_now();
    const uint64_t ms = (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
    return (uint32_t)ms;
}

void clock_set_source(MillisecondSource source)
{
    clock_source = source ? source : platform_milliseconds;
}

void clock_set_timer_installer(void (*installer)())
{
    clock_timer_installer = installer;
}

double clock_seconds()
{
    // Modulo 2^32, read as signed: a wrap of the counter does not show.
    const uint32_t elapsed = clock_source() - clock_start_ms;
    return (double)(int32_t)elapsed / 1000.0;
}

ClockReading clock_reading()
{
    return ClockReading{clock_source()};
}

double clock_seconds_since(ClockReading start)
{
    // Whole milliseconds as integers: no float of seconds since start-up
    // comes in, so the result does not coarsen as the process ages.
    const uint32_t elapsed = clock_source() - start.ms;
    return (double)elapsed / 1000.0;
}

// Stores a reading taken now as the last tick, with its gap to the previous one.
static void record_tick(double now, double delta)
{
    clock_last = (float)now;
    clock_delta = (float)delta;
    clock_scaled_delta = (float)(delta * (double)clock_scale);
}

void clock_tick()
{
    const double now = clock_seconds();
    record_tick(now, now - (double)clock_last);
}

void clock_init()
{
    if (clock_timer_installer)
        clock_timer_installer();
    clock_last = 0.0f;
    clock_scaled_delta = 1.0f;
    clock_scale = 1.0f;
    clock_delta = 1.0f;
    clock_start_ms = clock_source();
    clock_tick();
    clock_tick();
}

void run_fixed_step(float period, void (*callback)(int32_t), int32_t argument,
                    bool call_when_late)
{
    const double now = clock_seconds();
    const double elapsed = now - (double)clock_last;
    if (elapsed > (double)period) {
        if (call_when_late)
            callback(argument);
        else
            record_tick(now, elapsed);
        return;
    }
    if (elapsed == (double)period)
        return;

    // The reference is fixed at entry: a callback that ticks the clock
    // itself does not shorten the wait.
    const double reference = clock_last;
    double waited;
    do {
        const double reading = clock_seconds();
        waited = reading - reference;
        record_tick(reading, waited);
        callback(argument);
    } while ((float)waited < period);
}

float clock_last_seconds() { return clock_last; }
float clock_delta_seconds() { return clock_delta; }
float clock_scaled_delta_seconds() { return clock_scaled_delta; }
float clock_scale_factor() { return clock_scale; }
uint32_t clock_start_milliseconds() { return clock_start_ms; }
