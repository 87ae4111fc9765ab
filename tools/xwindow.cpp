// The X client that the screenshot tool and the end-to-end tests share.
#include "tools/xwindow.h"

#include "clock/clock.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include "display/png_file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace xwindow {

// Monotonic, so a deadline made by adding seconds to it holds even when the system's date is
// changed.
double now_seconds()
{
    return monotonic_seconds();
}

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Returns false on failure and gives the reason through why, which may be null when the caller
// does not want it.
bool write_png(const Picture& picture, const std::string& path, std::string* why)
{
    if (picture.empty()) {
        if (why)
            *why = "nothing was captured";
        return false;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        if (why)
            *why = std::strerror(errno);
        return false;
    }
    std::string failure;
    // The leading :: names the global write_png, which encodes into an open file, not the function
    // we are in.
    bool ok = ::write_png(f, png_picture(picture.pixels.data(), picture.width, picture.height), {},
                          failure);
    // Buffered bytes may reach the disk only at fclose, so a full disk can first show here. The
    // file is closed even after a failed write, whose own reason is then kept.
    if (std::fclose(f) != 0 && ok) {
        failure = std::strerror(errno);
        ok = false;
    }
    if (!ok && why)
        *why = failure;
    return ok;
}

// Windows vanish under us when the program ends: X errors are expected and
// reported through the calls' results, never fatal.
static int ignore_x_error(Display*, XErrorEvent*)
{
    return 0;
}

XClient::XClient(const std::string& name)
{
    // The handler holds for the whole process, not just this connection. Xlib's default one would
    // end the program at the first request for a vanished window.
    XSetErrorHandler(ignore_x_error);
    // Given a null name, Xlib takes the display from $DISPLAY.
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
    // Cleared so that a second close(), or the destructor after an explicit one, does nothing.
    display_ = nullptr;
}

// Depth-first search below parent for a window named name.
static Window find_below(Display* d, Window parent, const std::string& name)
{
    Window root_return, parent_return;
    Window* children = nullptr;
    unsigned int count = 0;
    // Fails when parent has vanished meanwhile; its subtree then counts as holding no match.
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
        // Window managers often wrap a program's window in a frame of their own, so a match may
        // lie several levels below the root.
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
    // XGetImage returns null when the server refuses, for example because the window has gone
    // since its size was read.
    XImage* image = XGetImage(display, drawable, 0, 0, (unsigned)width, (unsigned)height, AllPlanes,
                              ZPixmap);
    if (!image)
        return false;
    out.width = image->width;
    out.height = image->height;
    out.pixels.resize((size_t)out.width * (size_t)out.height);
    // True when each pixel is already a 32-bit word 0xRRGGBB, low byte first, so that rows can be
    // read directly without a call to XGetPixel per pixel.
    const bool direct32 = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 &&
                          image->green_mask == 0xFF00 && image->blue_mask == 0xFF &&
                          image->byte_order == LSBFirst;
    for (int y = 0; y < out.height; ++y) {
        if (direct32) {
            // Rows are stepped by bytes_per_line because an image row may be padded. The mask
            // below drops the top byte, which carries no colour.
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
    // The server refuses to read a window that is not viewable, so this is checked first; a caller
    // can simply try again later.
    if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable)
        return false;
    // With a height of 700, rows 100 captures the top 100 lines, while 0 or 900 captures all 700.
    const int height = rows > 0 && rows < attributes.height ? rows : attributes.height;
    return capture_drawable(display_, window, attributes.width, height, out);
}

void XClient::focus(Window window)
{
    XTestFakeMotionEvent(display_, DefaultScreen(display_), 500, 350, CurrentTime);
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    // XSync waits until the server has handled the requests, so keys sent next go to the newly
    // focused window.
    XSync(display_, False);
}

// Sends one half of a keystroke to whichever window has the focus. Each press needs a later call
// with down false, or the server regards the key as still held.
void XClient::key(KeySym sym, bool down)
{
    const KeyCode code = XKeysymToKeycode(display_, sym);
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    XSync(display_, False);
}

// Asks the window to close as a window manager does, by a WM_DELETE_WINDOW message, leaving the
// program to end in its own way.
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
    // With an empty event mask the event goes to the client that created the window.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
}

// Auto-repeat is a setting of the server, so it affects other clients too and outlasts this
// connection. The delay and interval count only when on is true.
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
