// x_connection.h - what the program does when it loses its X server.
//
// Xlib's default answer to a broken connection is exit(), run on whichever
// thread noticed: usually the graphics library's input thread. The exit
// handlers then tear the library down while the main thread is still inside
// a sweep or a wait, and the main thread's next library call crashes. With no
// server there is nothing left to restore, so the program ends at once.
#pragma once

// Makes a lost X connection end the process at once with status 1.
void end_at_once_when_x_server_is_lost();
