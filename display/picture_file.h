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
// A PNG is 8-bit RGB, the top byte of each pixel dropped, as a screen shows
// it, written by the program's one PNG writer (png_file.h).
#pragma once

#include "display/png_file.h"

#include <cstdio>
#include <string>
#include <vector>

struct BITMAP;

// Starts the library without a display and returns a black memory bitmap of
// width x height in 32-bit colour; nullptr with a reason if it cannot.
BITMAP* start_offscreen_drawing(int width, int height, std::string& why);

// Ends off-screen drawing and frees the bitmap; SCREEN_W and SCREEN_H read 0
// again.
void stop_offscreen_drawing(BITMAP* bitmap);

// Writes a 32-bit bitmap and the text chunks as a PNG to an open file, as
// write_png does: false with a reason, fclose left to the caller.
bool write_bitmap_png(BITMAP* bitmap, FILE* file, const std::vector<PngText>& text,
                      std::string& why);
