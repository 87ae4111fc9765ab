// icon_data.h - the program's icon for its window, generated at build time
// by ondrel-icon from the same picture as the installed icons.
//
// ONDREL_ICON_XPM is XPM data at 48 x 48 (the window manager hint's pixmap).
// ONDREL_ICON_ARGB is _NET_WM_ICON data: for each size (16, 32, 48) the
// width, the height and then its pixels row by row as 0xAARRGGBB, each in
// an unsigned long, as Xlib passes 32-bit property data.
#pragma once

extern const char* const ONDREL_ICON_XPM[];
extern const unsigned long ONDREL_ICON_ARGB[];
extern const int ONDREL_ICON_ARGB_LENGTH;
