// raster.h - the picture of one sweep: spike raster and status panel.
//
// Time runs across (one column per 5 steps on a 1000-pixel window), neuron
// index runs down (neuron 0 at the top), a white divider sits on the row of
// neuron 200, the first excitatory neuron. Sizes come from SCREEN_W and
// SCREEN_H at each use. Colours are raw 32-bit pixel values (red in bits
// 16-23, green 8-15, blue 0-7; the top byte does not show). Pixel coordinates
// are truncated toward zero; the library clips what falls outside.
#pragma once

#include "model/neuron.h"

#include <cstdint>

struct BITMAP;

constexpr int BACKGROUND_COLOUR = (int)0xFF000000u;  // black
constexpr int DIVIDER_COLOUR = -1;                   // white
constexpr int SPIKE_COLOUR = (int)0xFF00FF00u;       // pure green
constexpr int TEXT_COLOUR = -1;                      // white
constexpr int TEXT_BACKGROUND = 0;                   // black, painted

// Row of the divider: one fifth of the height, truncated (140 of 700).
int divider_row();

// Row of a neuron: (index * SCREEN_H) / 1000 in 32-bit integers.
int neuron_row(int index);

// Clears the picture to black and draws the divider line.
void draw_sweep_background(BITMAP* back_buffer);

// Column of a step: step * px_per_step, truncated.
int32_t raster_x(int32_t step, float px_per_step);

// Draws a spike as a three-pixel green dash centred on the neuron's row.
void plot_spike(BITMAP* back_buffer, int32_t x, int index);

// Writes the seven lines of the status panel over the top-left corner.
// sweep_start_ms is the clock's millisecond counter at the top of the sweep
// (clock_milliseconds). Numbers always have a point as decimal separator,
// whatever the locale of the process.
void draw_status_panel(BITMAP* back_buffer, uint32_t sweep_start_ms, const Network& net,
                       float input_current, float syn_strength);

// Copies the whole picture to the screen's top-left corner.
void show_back_buffer(BITMAP* back_buffer);
