// picture_file.h - the picture of a sweep without a window, and PNG files of
// it.
//
// The graphics library is started with no system driver and no display; the
// picture is drawn by the program's own drawing operations (raster.h) into a
// memory bitmap of the window's size in 32-bit colour, exactly as into the
// program's back buffer. Those operations read the picture's size from
// SCREEN_W and SCREEN_H, which report the size of the graphics mode: while
// off-screen drawing is started, a stand-in mode of the requested size that
// can do nothing but report that size takes the place of the missing display.
// A PNG is 8-bit RGB, the top byte of each pixel dropped, as a screen shows it.
#pragma once

#include <cstdio>
#include <string>

struct BITMAP;

// Starts the library without a display and returns a black memory bitmap of
// width x height in 32-bit colour; nullptr with a reason if it cannot.
BITMAP* start_offscreen_drawing(int width, int height, std::string& why);

// The program's px_per_step for the current mode: SCREEN_W / 5000.0, stored
// as a 32-bit float.
float mode_px_per_step();

// Ends off-screen drawing and frees the bitmap; SCREEN_W and SCREEN_H read 0
// again.
void stop_offscreen_drawing(BITMAP* bitmap);

// Writes the bitmap as a PNG into an open file (8-bit RGB); the caller
// flushes and closes it. False with a reason on failure.
bool write_png(BITMAP* bitmap, FILE* file, std::string& why);
