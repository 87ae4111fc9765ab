// xwindow.h - an X client that finds a window by name, reads its real pixels,
// types keys through XTest and asks the window to close, as a user would.
//
// ondrel-xshot saves the program's window with it, and the end-to-end tests
// drive and read the program through it. Pixels are 0xRRGGBB, row by row.
// X errors (a window that vanishes under us) are reported through the
// calls' results, never fatal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Xlib's own names stay out of the callers: its macros clash with GoogleTest.
struct _XDisplay;

namespace xwindow {

using WindowId = unsigned long;   // an X window
using KeySymbol = unsigned long;  // an X keysym (XK_...)

// A captured picture: 0xRRGGBB per pixel, row by row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    // The visible colour at x, y.
    uint32_t at(int x, int y) const { return pixels[(size_t)y * (size_t)width + (size_t)x]; }
    // True when nothing was captured yet.
    bool empty() const { return pixels.empty(); }
    // Same size and same pixels.
    bool operator==(const Picture& o) const
    {
        return width == o.width && height == o.height && pixels == o.pixels;
    }
    bool operator!=(const Picture& o) const { return !(*this == o); }
};

// Writes a picture as an 8-bit RGB PNG at path, through the program's PNG
// writer (display/png_file.h); false on any failure, with the reason in
// *why when it is given.
bool write_png(const Picture& picture, const std::string& path, std::string* why = nullptr);

// Seconds on the monotonic clock (clock/clock.h's monotonic_seconds).
double now_seconds();

// Sleeps for a number of milliseconds.
void sleep_ms(int ms);

// Copies the top left width x height pixels of a window or pixmap; false if
// it cannot be read.
bool capture_drawable(_XDisplay* display, unsigned long drawable, int width, int height,
                      Picture& out);

// A connection to an X display.
class XClient {
public:
    // Opens the named display (or $DISPLAY when name is empty); check ok().
    explicit XClient(const std::string& name);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // True when the connection is open.
    bool ok() const { return display_ != nullptr; }
    // The raw connection.
    _XDisplay* display() const { return display_; }
    // Closes the connection now (before the server goes away on purpose).
    void close();

    // The first window, depth first from the root, whose WM_NAME is name; 0 if none.
    WindowId find_window(const std::string& name);
    // Copies the window's pixels; false if the window cannot be read.
    // rows > 0 copies only that many rows from the top.
    bool capture(WindowId window, Picture& out, int rows = 0);
    // Gives the window the input focus and puts the pointer inside it.
    void focus(WindowId window);
    // Presses (down) or releases (up) a key through XTest.
    void key(KeySymbol sym, bool down);
    // Sends the window manager's close request (WM_DELETE_WINDOW).
    void send_close(WindowId window);
    // Switches the server's keyboard autorepeat; delay and interval in ms.
    void set_autorepeat(bool on, int delay_ms = 200, int interval_ms = 40);

private:
    _XDisplay* display_ = nullptr;
};

}  // namespace xwindow
