// start_up_message.h - telling the user why the program could not start.
//
// Every such message goes to standard error, so that it is seen however
// standard output is sent away (`ondrel >/dev/null`, a launcher that keeps
// only standard error), and standard output stays empty. Once the library
// has started, it is also shown in the library's message dialog (xmessage,
// a child process that the program waits for), for a user who started the
// program from a menu; the library would print it on standard output when
// the dialog cannot be shown, which the program keeps out.
#pragma once

// Says text (lines ending in a newline) on standard error, and shows it
// in the library's dialog when library_started is true; ends the program
// by an ending signal instead if one has come before or during it.
void say_start_up_failure(const char* text, bool library_started);
