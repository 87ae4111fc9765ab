// The raster plot and status panel, drawn with the graphics library.
#include "display/raster.h"

#include "clock/clock.h"
#include "model/neuron.h"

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

void draw_status_panel(BITMAP* back_buffer, uint32_t sweep_start_ms, const Network& net,
                       float input_current, float syn_strength)
{
    // Read the clock before any text is drawn: the panel is not part of the sweep.
    const double elapsed = clock_seconds_since(sweep_start_ms);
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
