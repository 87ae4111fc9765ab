// Off-screen drawing with the graphics library, and PNG files of its bitmaps.
#include "display/picture_file.h"

#include <allegro.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// The stand-in mode: only its size is ever read (through SCREEN_W, SCREEN_H).
static GFX_DRIVER offscreen_mode;

// Takes the stand-in mode away; the library must never try to close it as a
// real mode.
static void remove_offscreen_mode()
{
    if (gfx_driver == &offscreen_mode)
        gfx_driver = nullptr;
}

void stop_offscreen_drawing(BITMAP* bitmap)
{
    remove_offscreen_mode();
    if (bitmap)
        destroy_bitmap(bitmap);
}

BITMAP* start_offscreen_drawing(int width, int height, std::string& why)
{
    // No system driver: no display, no input threads, no signal handlers.
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        why = std::string("the graphics library cannot start: ") + allegro_error;
        return nullptr;
    }
    // Registered after the library's own handler, so it runs before it.
    atexit(remove_offscreen_mode);
    set_color_depth(32);
    BITMAP* bitmap = create_bitmap(width, height);
    if (!bitmap) {
        why = "no memory for a " + std::to_string(width) + " x " + std::to_string(height) + " bitmap";
        return nullptr;
    }
    clear_to_color(bitmap, 0);
    std::memset(&offscreen_mode, 0, sizeof offscreen_mode);
    offscreen_mode.id = AL_ID('O', 'F', 'F', 'S');
    offscreen_mode.name = offscreen_mode.desc = offscreen_mode.ascii_name = "off-screen";
    offscreen_mode.w = width;
    offscreen_mode.h = height;
    gfx_driver = &offscreen_mode;
    return bitmap;
}

bool write_bitmap_png(BITMAP* bitmap, FILE* file, const std::vector<PngText>& text,
                      std::string& why)
{
    if (bitmap_color_depth(bitmap) != 32) {
        why = "the picture is not in 32-bit colour";
        return false;
    }
    PngPicture picture;
    picture.width = bitmap->w;
    picture.height = bitmap->h;
    for (int y = 0; y < bitmap->h; ++y)
        picture.rows.push_back(reinterpret_cast<const uint32_t*>(bitmap->line[y]));
    return write_png(file, picture, text, why);
}
