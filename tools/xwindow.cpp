// The X client that the screenshot tool and the end-to-end tests share.
#include "tools/xwindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <png.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <thread>

namespace xwindow {

double now_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool write_png(const Picture& picture, const std::string& path)
{
    if (picture.empty())
        return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, (png_uint_32)picture.width, (png_uint_32)picture.height, 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row((size_t)picture.width * 3);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const uint32_t c = picture.at(x, y);
            row[(size_t)x * 3 + 0] = (png_byte)(c >> 16);
            row[(size_t)x * 3 + 1] = (png_byte)(c >> 8);
            row[(size_t)x * 3 + 2] = (png_byte)c;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

// Windows vanish under us when the program ends: X errors are expected and
// reported through the calls' results, never fatal.
static int ignore_x_error(Display*, XErrorEvent*)
{
    return 0;
}

XClient::XClient(const std::string& name)
{
    XSetErrorHandler(ignore_x_error);
    display_ = XOpenDisplay(name.empty() ? nullptr : name.c_str());
}

XClient::~XClient()
{
    close();
}

void XClient::close()
{
    if (display_)
        XCloseDisplay(display_);
    display_ = nullptr;
}

// Depth-first search below parent for a window named name.
static Window find_below(Display* d, Window parent, const std::string& name)
{
    Window root_return, parent_return;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, parent, &root_return, &parent_return, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* window_name = nullptr;
        if (XFetchName(d, children[i], &window_name) && window_name) {
            if (name == window_name)
                found = children[i];
            XFree(window_name);
        }
        if (!found)
            found = find_below(d, children[i], name);
    }
    if (children)
        XFree(children);
    return found;
}

Window XClient::find_window(const std::string& name)
{
    return find_below(display_, DefaultRootWindow(display_), name);
}

bool capture_drawable(Display* display, Drawable drawable, int width, int height, Picture& out)
{
    XImage* image = XGetImage(display, drawable, 0, 0, (unsigned)width, (unsigned)height, AllPlanes,
                              ZPixmap);
    if (!image)
        return false;
    out.width = image->width;
    out.height = image->height;
    out.pixels.resize((size_t)out.width * (size_t)out.height);
    const bool direct32 = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 &&
                          image->green_mask == 0xFF00 && image->blue_mask == 0xFF &&
                          image->byte_order == LSBFirst;
    for (int y = 0; y < out.height; ++y) {
        if (direct32) {
            const uint32_t* row = (const uint32_t*)(image->data + (size_t)y * (size_t)image->bytes_per_line);
            for (int x = 0; x < out.width; ++x)
                out.pixels[(size_t)y * (size_t)out.width + (size_t)x] = row[x] & 0xFFFFFF;
        } else {
            for (int x = 0; x < out.width; ++x)
                out.pixels[(size_t)y * (size_t)out.width + (size_t)x] =
                    (uint32_t)XGetPixel(image, x, y) & 0xFFFFFF;
        }
    }
    XDestroyImage(image);
    return true;
}

bool XClient::capture(Window window, Picture& out, int rows)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable)
        return false;
    const int height = rows > 0 && rows < attributes.height ? rows : attributes.height;
    return capture_drawable(display_, window, attributes.width, height, out);
}

void XClient::focus(Window window)
{
    XTestFakeMotionEvent(display_, DefaultScreen(display_), 500, 350, CurrentTime);
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
}

void XClient::key(KeySym sym, bool down)
{
    const KeyCode code = XKeysymToKeycode(display_, sym);
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    XSync(display_, False);
}

void XClient::send_close(Window window)
{
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display_, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
}

void XClient::set_autorepeat(bool on, int delay_ms, int interval_ms)
{
    if (on) {
        XAutoRepeatOn(display_);
        XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, (unsigned)delay_ms, (unsigned)interval_ms);
    } else {
        XAutoRepeatOff(display_);
    }
    XSync(display_, False);
}

}  // namespace xwindow
