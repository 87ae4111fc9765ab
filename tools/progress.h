// progress.h - the one progress bar of the headless tools and of the Python
// module's map, and the line that ends a run on a terminal. A library of its
// own (ondrel_progress), with no exit and nothing of the tools' command line,
// so that the module draws the very same bar.
//
// The bar is drawn on standard error when it is a terminal and no output of
// the tool goes to that terminal (it would cover the rows). Each redraw is a
// carriage return, the text and an erase to the end of the line; the text is
// at most one column narrower than the terminal as it is at that moment (read
// again at every redraw, so a resize is followed), so the line never wraps
// and no redraw adds a line, at any width. When the run ends the bar is
// erased and, when standard error is a terminal, one line says what was done
// and how long it took, after the name of what ran ("ondrel-map: 961 points
// in 3.2 s", "ondrel.map: 496 points in 3.2 s"). Times are wall-clock
// seconds on the monotonic clock (clock/clock.h).
#pragma once

#include <string>

// The bar's text for done of total units (a plural noun: "points",
// "sweeps") elapsed seconds into the run, to fit width columns: at most
// width - 1 characters. The pieces that do not fit are left out in this order:
// the time left, the count, the bar; the percentage stays while it fits.
std::string progress_text(long done, long total, const char* unit, double elapsed, int width);

// The closing line: "41 points in 2.3 s", "1 sweep in 0.0 s".
std::string summary_text(long done, const char* unit, double elapsed);

// A progress bar while it runs.
struct Progress {
    const char* name = "";  // what runs, before the closing line
    bool shown = false;     // the bar is drawn
    bool summary = false;   // the closing line is written
    long total = 0;
    const char* unit = "";
    double start = 0.0;
    double last = -1.0;     // when it was last drawn
};

// Starts the bar of name for total units; output_on_terminal says that an
// output of the tool goes to the terminal, where the bar must not be drawn.
Progress start_progress(const char* name, long total, const char* unit, bool output_on_terminal);

// Starts the bar of name for total units, drawn and closed whether or not
// standard error is a terminal when shown (a caller's explicit choice), never
// when not.
Progress start_progress_shown(const char* name, long total, const char* unit, bool shown);

// Redraws the bar after done units (at most five times a second, and always
// at the end).
void show_progress(Progress& p, long done);

// Erases the bar and writes the closing line for done units.
void end_progress(Progress& p, long done);

// Erases the bar of a run that ends without its closing line (interrupted).
void erase_progress(Progress& p);
