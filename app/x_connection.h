// x_connection.h - what the program does when its X server fails it.
//
// Xlib's default answer to a broken connection is exit(), run on whichever
// thread noticed: usually the graphics library's input thread. The exit
// handlers then tear the library down while the main thread is still inside
// a sweep or a wait, and the main thread's next library call crashes. Its
// default answer to a protocol error (a request about a window that another
// client destroyed, say) is a dump of the request followed by the same
// exit(). With no server, or no window, there is nothing left to restore, so
// the program says in one line why, and ends at once with status 1.
#pragma once

// Exit status when the X server or the window is lost: a failure, not a quit.
constexpr int EXIT_X_FAILURE = 1;

// Makes a lost X connection or an X protocol error end the process at once
// with status 1 and one line on standard error.
void end_at_once_on_x_failures();

// Names the program's windows, so that an error about them reads as their loss.
void set_program_windows(unsigned long outer, unsigned long inner);

// Says that the window was destroyed from outside and ends with status 1.
[[noreturn]] void end_because_window_destroyed();

// True when the X display named by DISPLAY is set and accepts a connection.
bool x_display_is_reachable();
