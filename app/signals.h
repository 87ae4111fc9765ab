// signals.h - how the program ends when it is asked to by a signal.
//
// SIGTERM, SIGINT and SIGHUP (and the library's Ctrl+Alt+End, which sends
// SIGTERM) are held back in every thread from the first line of main and
// taken by a thread of their own, which only notes the first one. The main
// thread looks at the note where it looks at the quit flag, so a sweep that
// is running finishes and its picture is shown in one piece; it then shuts
// the library down on its own thread and ends by the same signal with its
// default action, so that its parent sees what ended it (a shell shows 128 +
// the number).
//
// The main thread may be unable to get there: blocked in the library on an X
// server that does not answer, or busy in a library call that does not
// return. So a signal always ends the process within a second: if it has
// not ended ENDING_GRACE_MS after the signal came, the signal thread ends it
// by the signal itself, without the sweep's picture and without the
// library's tear-down, leaving nothing behind (see signals.cpp).
//
// The library installs handlers of its own for SIGTERM and SIGINT, which
// shut it down from whichever thread the signal hits; with the signals held
// back in every thread they never run.
//
// An ending signal that the program was started with ignored (SIGHUP under
// nohup, SIGINT in a background job of a script) stays ignored and is never
// taken: the user asked the program to survive it. The library puts its
// handlers on SIGTERM and SIGINT whether they were ignored or not, so such a
// signal is held back in the main thread while the library starts, then
// ignored again and let in (a signal that came meanwhile is dropped).
#pragma once

// How long the main thread has to end cleanly after a signal, in ms.
constexpr int ENDING_GRACE_MS = 500;

// Holds the ending signals back in this thread and in every thread it starts,
// and starts the thread that takes those not given ignored; first thing in
// main.
void take_ending_signals();

// Ignores again the ending signals that the program was given ignored and
// lets them in on the calling (main) thread; right after allegro_init.
void leave_ignored_signals_ignored();

// The first ending signal that came, or 0.
int ending_signal();

// Ends the process by sig with its default action; exits 128 + sig if that
// does not end it.
[[noreturn]] void end_by_signal(int sig);

// Makes a write to a socket or pipe whose other end has gone fail with EPIPE
// instead of ending the process by SIGPIPE, so that a write to a lost X
// server, which may come before any read has seen the end of the
// connection, is a lost connection like any other (app/x_connection.h).
// Child processes start with SIGPIPE as the program was given it; first
// thing in main, after take_ending_signals.
void ignore_broken_pipes();

// Marks the time the library's message dialog (a child process) is shown:
// an end forced meanwhile ends the dialog too.
void set_message_shown(bool shown);

