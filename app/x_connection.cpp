// Ending the program cleanly when its X server or its window goes away.
#include "app/x_connection.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

static unsigned long outer_window = 0;
static unsigned long inner_window = 0;

// Xlib's fatal I/O error handler: says why, then ends without exit handlers.
static int on_x_connection_lost(Display* display)
{
    const char* name = display ? DisplayString(display) : "";
    fprintf(stderr, "Lost the connection to the X server %s; ending.\n", name);
    fflush(stderr);
    _exit(EXIT_X_FAILURE);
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
    fprintf(stderr, "X protocol error from the X server %s: %s (request %d.%d); ending.\n",
            DisplayString(display), text, (int)error->request_code, (int)error->minor_code);
    fflush(stderr);
    _exit(EXIT_X_FAILURE);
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
    fprintf(stderr, "The window was destroyed by another X client; ending.\n");
    fflush(stderr);
    _exit(EXIT_X_FAILURE);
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
