// raster.h - the picture of one sweep: spike raster and status panel.
//
// draw_sweep is the one way a sweep is run and drawn, for the program's
// window and for the pictures of ondrel-sweeps alike; the operations below
// it are its steps, open for their tests. Time runs across (one column per 5 steps on a 1000-pixel window), neuron
// index runs down (neuron 0 at the top), a white divider sits on the row of
// neuron 200, the first excitatory neuron. Sizes come from SCREEN_W and
// SCREEN_H at each use. Colours are raw 32-bit pixel values (red in bits
// 16-23, green 8-15, blue 0-7; the top byte does not show). Pixel coordinates
// are truncated toward zero; the library clips what falls outside.
#pragma once

#include "clock/clock.h"
#include "model/neuron.h"
#include "model/run.h"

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

// The program's px_per_step for a picture of this width: width / 5000.0,
// divided in double precision and stored as a 32-bit float (0.2f, slightly
// above 0.2, for the window's 1000 pixels).
float px_per_step_for_width(int width);

// Column of a step: step * px_per_step, truncated.
int32_t raster_x(int32_t step, float px_per_step);

// Draws a spike as a three-pixel green dash centred on the neuron's row.
void plot_spike(BITMAP* back_buffer, int32_t x, int index);

// Writes the seven lines of the status panel over the top-left corner.
// sweep_start is the clock's reading at the top of the sweep (clock_reading);
// "Sim Time" is the seconds from it to now. Numbers always have a point as
// decimal separator, whatever the locale of the process.
void draw_status_panel(BITMAP* back_buffer, ClockReading sweep_start, const Network& net,
                       float input_current, float syn_strength);

// Copies the whole picture to the screen's top-left corner.
void show_back_buffer(BITMAP* back_buffer);

// Runs one sweep of the run from run reset (run_sweep, model/run.h) and draws
// its picture into back_buffer: the clock's reading, background and divider,
// the sweep with a dash for every spike, and the status panel with the time
// from that reading to the end of the steps. on_spike(context, step, index),
// when given, is called after each spike's dash. Gives back the sweep's
// values; the picture is left in back_buffer: the program shows it,
// ondrel-sweeps writes it to a file.
SweepValues draw_sweep(BITMAP* back_buffer, Network& net, Generator& random, float px_per_step,
                       float input_current, float syn_strength, StepLoop loop = StepLoop::fast,
                       SpikeReport on_spike = nullptr, void* context = nullptr);

// draw_sweep without the clock and the panel: background and divider, and
// the sweep with its dashes: all of it that takes nothing from the heap (the
// panel's text formatting does).
SweepValues draw_sweep_raster(BITMAP* back_buffer, Network& net, Generator& random,
                              float px_per_step, float input_current, float syn_strength,
                              StepLoop loop = StepLoop::fast, SpikeReport on_spike = nullptr,
                              void* context = nullptr);
