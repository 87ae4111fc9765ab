// Ending the program cleanly when its X server or its window goes away.
#include "app/x_connection.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

static unsigned long outer_window = 0;
static unsigned long inner_window = 0;

// Says why and ends without exit handlers. Every thread with a connection to
// the lost server gets here at about the same moment (ours and the graphics
// library's): the first one says it once and ends the process, the others
// wait for that.
[[noreturn]] static void end_with(const char* line)
{
    static std::atomic<bool> ending{false};
    if (ending.exchange(true))
        for (;;)
            pause();
    fputs(line, stderr);
    fflush(stderr);
    _exit(EXIT_X_FAILURE);
}

// Xlib's fatal I/O error handler.
static int on_x_connection_lost(Display* display)
{
    char line[256];
    snprintf(line, sizeof line, "Lost the connection to the X server %s; ending.\n",
             display ? DisplayString(display) : "");
    end_with(line);
}

// Xlib's protocol error handler: one line instead of a dump, then the same end.
static int on_x_protocol_error(Display* display, XErrorEvent* error)
{
    const bool about_window = error->resourceid != 0 &&
                              (error->resourceid == outer_window || error->resourceid == inner_window) &&
                              (error->error_code == BadWindow || error->error_code == BadDrawable);
    if (about_window)
        end_because_window_destroyed();
    char text[160] = "";
    XGetErrorText(display, error->error_code, text, (int)sizeof text);
    char line[512];
    snprintf(line, sizeof line, "X protocol error from the X server %s: %s (request %d.%d); ending.\n",
             DisplayString(display), text, (int)error->request_code, (int)error->minor_code);
    end_with(line);
}

void end_at_once_on_x_failures()
{
    XSetIOErrorHandler(on_x_connection_lost);
    XSetErrorHandler(on_x_protocol_error);
}

void set_program_windows(unsigned long outer, unsigned long inner)
{
    outer_window = outer;
    inner_window = inner;
}

void end_because_window_destroyed()
{
    end_with("The window was destroyed by another X client; ending.\n");
}

bool x_display_is_reachable()
{
    const char* name = getenv("DISPLAY");
    if (!name || !*name)
        return false;
    Display* display = XOpenDisplay(name);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}
