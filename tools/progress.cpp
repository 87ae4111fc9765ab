// The progress bar, fitted to the terminal at every redraw.
#include "tools/progress.h"

#include "clock/clock.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace {

// Redraws at most this often, in seconds.
const double PERIOD = 0.2;
// The bar's inside, in characters: at most, and the least worth drawing.
const int WIDEST_BAR = 50;
const int NARROWEST_BAR = 5;

// The terminal's width in columns (80 when it cannot be told).
int terminal_width()
{
    winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// "[#####.....]" with inside characters, filled for the fraction done.
std::string bar_of(long done, long total, int inside)
{
    const long filled = total > 0 ? (long)((double)inside * (double)done / (double)total) : 0;
    std::string bar = "[";
    for (int i = 0; i < inside; ++i)
        bar += i < filled ? '#' : '.';
    return bar + "]";
}

}  // namespace

std::string progress_text(long done, long total, const char* unit, double elapsed, int width)
{
    const int room = width - 1;
    char text[64];
    snprintf(text, sizeof text, "%3d%%", total > 0 ? (int)(100.0 * (double)done / (double)total) : 0);
    const std::string percent = text;
    snprintf(text, sizeof text, " %ld/%ld %s", done, total, unit);
    const std::string count = text;
    std::string left;
    if (done > 0 && done < total) {
        const long seconds = (long)std::ceil(elapsed / (double)done * (double)(total - done));
        snprintf(text, sizeof text, ", %ld:%02ld left", seconds / 60, seconds % 60);
        left = text;
    }
    // The most that fits, dropping the time left, then the count.
    for (const std::string& tail : {percent + count + left, percent + count, percent}) {
        const int inside = room - 3 - (int)tail.size();
        if (inside >= NARROWEST_BAR)
            return bar_of(done, total, inside < WIDEST_BAR ? inside : WIDEST_BAR) + " " + tail;
    }
    return percent.size() <= (size_t)(room > 0 ? room : 0) ? percent : std::string();
}

std::string summary_text(long done, const char* unit, double elapsed)
{
    // "1 sweep", "2 sweeps": the unit is a plural noun.
    std::string noun = unit;
    if (done == 1 && !noun.empty() && noun.back() == 's')
        noun.pop_back();
    char text[96];
    snprintf(text, sizeof text, "%ld %s in %.1f s", done, noun.c_str(), elapsed);
    return text;
}

Progress start_progress_shown(const char* name, long total, const char* unit, bool shown)
{
    Progress p;
    p.name = name;
    p.summary = shown;
    p.shown = shown && total > 0;
    p.total = total;
    p.unit = unit;
    p.start = monotonic_seconds();
    return p;
}

Progress start_progress(const char* name, long total, const char* unit, bool output_on_terminal)
{
    Progress p = start_progress_shown(name, total, unit, isatty(STDERR_FILENO) == 1);
    p.shown = p.shown && !output_on_terminal;
    return p;
}

void show_progress(Progress& p, long done)
{
    if (!p.shown)
        return;
    const double now = monotonic_seconds();
    if (done < p.total && p.last >= 0.0 && now - p.last < PERIOD)
        return;
    p.last = now;
    const std::string text = progress_text(done, p.total, p.unit, now - p.start, terminal_width());
    fprintf(stderr, "\r%s\033[K", text.c_str());
    fflush(stderr);
}

void erase_progress(Progress& p)
{
    if (p.shown)
        fputs("\r\033[K", stderr);
    fflush(stderr);
}

void end_progress(Progress& p, long done)
{
    erase_progress(p);
    if (p.summary)
        fprintf(stderr, "%s: %s\n", p.name,
                summary_text(done, p.unit, monotonic_seconds() - p.start).c_str());
    fflush(stderr);
}
