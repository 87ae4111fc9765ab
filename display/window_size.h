// window_size.h - the size of the program's window, in pixels.
//
// The program asks for this windowed mode, ondrel-sweeps draws its pictures
// at this size, and the tests expect it. The drawing itself reads the size of
// the mode it has (SCREEN_W, SCREEN_H), never these names. No graphics
// library here.
#pragma once

constexpr int WINDOW_WIDTH = 1000;  // pixels: one column per 5 steps
constexpr int WINDOW_HEIGHT = 700;  // pixels: the divider on row 140
