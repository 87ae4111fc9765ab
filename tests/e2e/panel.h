// panel.h - reads the status panel back out of a captured picture.
//
// The panel is seven lines of the library's default 8x8 font, white on
// painted black, at x 5 and y 10, 25, ..., 100. A line is read cell by cell:
// a cell that holds only white and black and matches a glyph of the font
// exactly gives its character; the first cell that does not ends the line.
// The glyphs come from the library itself, rendered into a memory bitmap
// without any display, so the reader knows nothing the program does not.
#pragma once

#include "tests/e2e/harness.h"

#include <string>
#include <vector>

namespace e2e {

constexpr int PANEL_LINES = 7;
constexpr int PANEL_X = 5;
constexpr int CELL = 8;

// Top row of panel line i (0-based).
constexpr int panel_line_y(int i) { return 10 + 15 * i; }

// The seven lines as text, trailing blanks dropped.
std::vector<std::string> read_panel(const Picture& picture);

// True when x, y lies in one of the cells that the decoded lines occupy.
bool in_text_cell(const std::vector<std::string>& lines, int x, int y);

// The glyph of a printable character as 64 bits, row by row, high bit first.
uint64_t glyph_bits(char c);
}  // namespace e2e
