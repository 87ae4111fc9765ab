// Off-screen drawing with the graphics library, and PNG files through libpng.
#include "display/picture_file.h"

#include <allegro.h>
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The stand-in mode: only its size is ever read (through SCREEN_W, SCREEN_H).
static GFX_DRIVER offscreen_mode;

float mode_px_per_step()
{
    return (float)(SCREEN_W / 5000.0);
}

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

// libpng reports its errors by longjmp; this keeps its message for the caller.
static void on_png_error(png_structp png, png_const_charp message)
{
    std::string* why = static_cast<std::string*>(png_get_error_ptr(png));
    *why = message;
    png_longjmp(png, 1);
}

// Writes the rows of the bitmap to an open file; false with a reason.
static bool write_rows(BITMAP* bitmap, FILE* file, std::string& why)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &why, on_png_error, nullptr);
    if (!png) {
        why = "libpng cannot start";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    std::vector<png_byte> row((size_t)bitmap->w * 3);
    if (!info || setjmp(png_jmpbuf(png))) {
        const int error = errno;
        png_destroy_write_struct(&png, &info);
        if (why.empty())
            why = "libpng failed";
        if (error)
            why += std::string(": ") + strerror(error);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, (png_uint_32)bitmap->w, (png_uint_32)bitmap->h, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < bitmap->h; ++y) {
        const uint32_t* pixels = reinterpret_cast<const uint32_t*>(bitmap->line[y]);
        for (int x = 0; x < bitmap->w; ++x) {
            row[3 * (size_t)x] = (png_byte)(pixels[x] >> 16);
            row[3 * (size_t)x + 1] = (png_byte)(pixels[x] >> 8);
            row[3 * (size_t)x + 2] = (png_byte)pixels[x];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool write_png(BITMAP* bitmap, FILE* file, std::string& why)
{
    if (bitmap_color_depth(bitmap) != 32) {
        why = "the picture is not in 32-bit colour";
        return false;
    }
    errno = 0;
    return write_rows(bitmap, file, why);
}
