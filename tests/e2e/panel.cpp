// Glyphs from the library's default font, and the cell-by-cell reader.
#include "tests/e2e/panel.h"

#include <allegro.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <stdexcept>

namespace e2e {

namespace {

const uint32_t WHITE = 0xFFFFFF;
const uint32_t BLACK = 0x000000;

// The printable ASCII glyphs of the default font, by bit pattern.
struct Glyphs {
    std::map<uint64_t, char> by_bits;
    uint64_t bits[128] = {};

    // Renders each character into an 8x8 memory bitmap; no display needed.
    Glyphs()
    {
        if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
            throw std::runtime_error("the graphics library would not start without a display");
        set_color_depth(32);
        BITMAP* cell = create_bitmap(CELL, CELL);
        if (!cell)
            throw std::runtime_error("no memory bitmap");
        for (int c = ' '; c <= '~'; ++c) {
            clear_to_color(cell, 0);
            const char text[2] = {(char)c, '\0'};
            textout_ex(cell, font, text, 0, 0, makecol(255, 255, 255), 0);
            uint64_t b = 0;
            for (int y = 0; y < CELL; ++y)
                for (int x = 0; x < CELL; ++x)
                    b = (b << 1) | (uint64_t)((getpixel(cell, x, y) & 0xFFFFFF) != 0);
            bits[c] = b;
            // Two characters drawn alike could not be told apart; keep the first.
            by_bits.emplace(b, (char)c);
        }
        destroy_bitmap(cell);
    }
};

// The glyph table, built on first use.
const Glyphs& glyphs()
{
    static const Glyphs g;
    return g;
}

// The character in the cell at x0, y0, or 0 if it is not a clean glyph.
char read_cell(const Picture& p, int x0, int y0)
{
    if (x0 + CELL > p.width || y0 + CELL > p.height)
        return 0;
    uint64_t b = 0;
    for (int y = 0; y < CELL; ++y)
        for (int x = 0; x < CELL; ++x) {
            const uint32_t c = p.at(x0 + x, y0 + y);
            if (c != WHITE && c != BLACK)
                return 0;
            b = (b << 1) | (uint64_t)(c == WHITE);
        }
    const auto it = glyphs().by_bits.find(b);
    return it == glyphs().by_bits.end() ? 0 : it->second;
}

}  // namespace

uint64_t glyph_bits(char c)
{
    return (c >= ' ' && c <= '~') ? glyphs().bits[(int)c] : 0;
}

std::vector<std::string> read_panel(const Picture& picture)
{
    std::vector<std::string> lines;
    for (int i = 0; i < PANEL_LINES; ++i) {
        std::string text;
        for (int x = PANEL_X;; x += CELL) {
            const char c = read_cell(picture, x, panel_line_y(i));
            if (!c)
                break;
            text += c;
        }
        // Black raster beyond the text reads as blanks.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        lines.push_back(text);
    }
    return lines;
}

bool in_text_cell(const std::vector<std::string>& lines, int x, int y)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        const int top = panel_line_y((int)i);
        if (y >= top && y < top + CELL && x >= PANEL_X &&
            x < PANEL_X + CELL * (int)lines[i].size())
            return true;
    }
    return false;
}

}  // namespace e2e
