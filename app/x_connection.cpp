// Ending the program cleanly when its X server goes away.
#include "app/x_connection.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <unistd.h>

// Exit status when the X server goes away: a failure, not a quit.
static const int EXIT_X_SERVER_LOST = 1;

// Xlib's fatal I/O error handler: says why, then ends without exit handlers.
static int on_x_connection_lost(Display* display)
{
    const char* name = display ? DisplayString(display) : "";
    fprintf(stderr, "Lost the connection to the X server %s; ending.\n", name);
    fflush(stderr);
    _exit(EXIT_X_SERVER_LOST);
}

void end_at_once_when_x_server_is_lost()
{
    XSetIOErrorHandler(on_x_connection_lost);
}
