// The raster plot and status panel, drawn with the graphics library.
#include "display/raster.h"

#include "clock/clock.h"
#include "model/neuron.h"
#include "model/run.h"

#include <allegro.h>

#include <clocale>
#include <locale.h>

int divider_row()
{
    return (int)(SCREEN_H / 5.0);
}

int neuron_row(int index)
{
    return (index * SCREEN_H) / NEURON_COUNT;
}

void draw_sweep_background(BITMAP* back_buffer)
{
    clear_to_color(back_buffer, BACKGROUND_COLOUR);
    // x2 is one past the right edge on purpose; the library clips it.
    hline(back_buffer, 0, divider_row(), SCREEN_W, DIVIDER_COLOUR);
}

float px_per_step_for_width(int width)
{
    return (float)(width / (double)STEPS_PER_SWEEP);
}

int32_t raster_x(int32_t step, float px_per_step)
{
    return (int32_t)((double)step * (double)px_per_step);
}

void plot_spike(BITMAP* back_buffer, int32_t x, int index)
{
    const int y = neuron_row(index);
    putpixel(back_buffer, x, y - 1, SPIKE_COLOUR);
    putpixel(back_buffer, x, y, SPIKE_COLOUR);
    putpixel(back_buffer, x, y + 1, SPIKE_COLOUR);
}

// The "C" locale for this thread's number formatting, made once.
static locale_t c_numbers()
{
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0);
    return c;
}

void draw_status_panel(BITMAP* back_buffer, ClockReading sweep_start, const Network& net,
                       float input_current, float syn_strength)
{
    // Read the clock before any text is drawn: the panel is not part of the sweep.
    const double elapsed = clock_seconds_since(sweep_start);
    const int32_t mean_events = total_events(net) / NEURON_COUNT;
    const int32_t mean_spikes = total_spikes(net) / NEURON_COUNT;

    // The library sets the process's locale from the environment when its
    // keyboard starts, and again whenever the keyboard mapping changes, from
    // its own thread; a locale of this thread alone keeps the point.
    const locale_t numbers = c_numbers();
    const locale_t previous = numbers ? uselocale(numbers) : (locale_t)0;
    textprintf_ex(back_buffer, font, 5, 10, TEXT_COLOUR, TEXT_BACKGROUND, "Sim Time: %f", elapsed);
    textprintf_ex(back_buffer, font, 5, 25, TEXT_COLOUR, TEXT_BACKGROUND, "# Events: %d", (int)mean_events);
    textprintf_ex(back_buffer, font, 5, 40, TEXT_COLOUR, TEXT_BACKGROUND, "# Spikes: %d", (int)mean_spikes);
    textprintf_ex(back_buffer, font, 5, 55, TEXT_COLOUR, TEXT_BACKGROUND, "Current: %0.4f", (double)input_current);
    textprintf_ex(back_buffer, font, 5, 70, TEXT_COLOUR, TEXT_BACKGROUND, "Syn Str: %0.4f", (double)syn_strength);
    textprintf_ex(back_buffer, font, 5, 85, TEXT_COLOUR, TEXT_BACKGROUND, "Use Cursor Keys");
    textprintf_ex(back_buffer, font, 5, 100, TEXT_COLOUR, TEXT_BACKGROUND, "ESC to Quit");
    if (numbers)
        uselocale(previous);
}

void show_back_buffer(BITMAP* back_buffer)
{
    blit(back_buffer, screen, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
}

// Runs the sweep from run reset with a dash for every spike, calls finish()
// right after its last step, and gives back its values.
template <class Finish>
static SweepValues plot_sweep(BITMAP* back_buffer, Network& net, Generator& random,
                              float px_per_step, float input_current, float syn_strength,
                              StepLoop loop, SpikeReport on_spike, void* context, Finish&& finish)
{
    draw_sweep_background(back_buffer);
    return run_sweep_with(net, random, input_current, syn_strength, [&](auto& hash_spike) {
        // The column is worked out once per step, not per spike.
        int32_t column = 0;
        const auto on_step = [&](int32_t step) { column = raster_x(step, px_per_step); };
        const auto plot = [&](int32_t step, int index) {
            hash_spike(step, index);
            plot_spike(back_buffer, column, index);
            if (on_spike)
                on_spike(context, step, index);
        };
        if (loop == StepLoop::plain)
            run_plain_sweep_steps(net, random, on_step, plot);
        else
            run_sweep_steps(net, random, on_step, plot);
        finish();
    });
}

SweepValues draw_sweep_raster(BITMAP* back_buffer, Network& net, Generator& random,
                              float px_per_step, float input_current, float syn_strength,
                              StepLoop loop, SpikeReport on_spike, void* context)
{
    return plot_sweep(back_buffer, net, random, px_per_step, input_current, syn_strength, loop,
                      on_spike, context, [] {});
}

SweepValues draw_sweep(BITMAP* back_buffer, Network& net, Generator& random, float px_per_step,
                       float input_current, float syn_strength, StepLoop loop,
                       SpikeReport on_spike, void* context)
{
    const ClockReading sweep_start = clock_reading();
    // The panel comes straight after the last step, so that "Sim Time" is
    // the sweep's time alone, not that of working out its values as well.
    return plot_sweep(back_buffer, net, random, px_per_step, input_current, syn_strength, loop,
                      on_spike, context, [&] {
                          draw_status_panel(back_buffer, sweep_start, net, input_current,
                                            syn_strength);
                      });
}
