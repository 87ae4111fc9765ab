// x_connection.h - what the program does when its X server fails it.
//
// Xlib's default answer to a broken connection is exit(), run on whichever
// thread noticed: usually the graphics library's input thread. The exit
// handlers then tear the library down while the main thread is still inside
// a sweep or a wait, and the main thread's next library call crashes. Its
// default answer to a protocol error (a request about a window that another
// client destroyed, say) is a dump of the request followed by the same
// exit(). With no server, or no window, there is nothing left to restore, so
// the program says in one line why, and ends at once with status 1. A write
// to a server that has closed the connection, which can come before any
// read has seen the close, fails with EPIPE (SIGPIPE is ignored,
// app/signals.h) and ends the same way.
//
// A server that is there but does not answer (stopped, or behind a dead
// link, or a socket that takes the connection and stays silent) blocks the
// library in its calls; X clients wait for it, and so does the program, but
// it says so: a connection of its own asks the server a question every
// second, and when one has had no answer for X_SILENCE_S seconds the program
// says once on standard error that it is waiting for that server.
#pragma once

struct _XDisplay;

// Exit status when the X server or the window is lost: a failure, not a quit.
constexpr int EXIT_X_FAILURE = 1;

// Seconds without an answer from the X server before the program says it waits.
constexpr int X_SILENCE_S = 3;

// Readies Xlib for the program's threads (the first Xlib call), and makes a
// lost X connection or an X protocol error end the process at once with
// status 1 and one line on standard error.
void end_at_once_on_x_failures();

// Starts asking the X server named by DISPLAY, and saying when it is silent.
void say_when_x_server_is_silent();

// Names the program's windows, so that an error about them reads as their
// loss, and the connection on which to ask whether the server is still there.
void set_program_windows(unsigned long outer, unsigned long inner, _XDisplay* own);

// Says that the window was destroyed from outside and ends with status 1;
// unless the server itself is going (it destroys every window before it
// closes its connections), which is then said instead.
[[noreturn]] void end_because_window_destroyed();

// True when the X display named by DISPLAY is set and accepts a connection.
bool x_display_is_reachable();
