// signals.h - how the program ends when it is asked to by a signal.
//
// SIGTERM, SIGINT and SIGHUP (and the library's Ctrl+Alt+End, which sends
// SIGTERM) only note which signal came; the main thread looks at the note
// where it looks at the quit flag, so a sweep that is running finishes and
// its picture is shown in one piece. The program then shuts the library down
// on its own thread and ends by the same signal with its default action, so
// that its parent sees what ended it (a shell shows 128 + the number).
//
// The library installs handlers of its own when it starts; they shut it down
// from whichever thread the signal hits, which can deadlock or abort. The
// signals are held back from before the library starts until these handlers
// replace the library's, and its threads keep them held back for good, so
// every such signal is taken by the main thread.
#pragma once

// Holds the ending signals back in this thread and every thread it starts.
void hold_ending_signals();

// Installs the noting handlers over the library's and lets the signals in.
void note_ending_signals();

// Puts back the default actions and lets the signals in (start-up failures).
void default_ending_signals();

// The first ending signal that came, or 0.
int ending_signal();

// Ends the process by sig with its default action; exits 128 + sig if that
// does not end it.
[[noreturn]] void end_by_signal(int sig);
