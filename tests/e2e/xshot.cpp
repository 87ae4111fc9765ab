// ondrel-xshot: saves the window named "Ondrel" on $DISPLAY as a PNG.
//   ondrel-xshot OUT.png
#include "harness.h"

#include <cstdio>

// Exits with 2 for a wrong argument count, 1 when the display, window or file fails, and 0 once
// the picture is written.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ondrel-xshot OUT.png\n");
        return 2;
    }
    e2e::XClient x("");
    if (!x.ok()) {
        std::fprintf(stderr, "ondrel-xshot: cannot open the display (is DISPLAY set?)\n");
        return 1;
    }
    const e2e::WindowId window = x.find_window("Ondrel");
    e2e::Picture picture;
    // A zero id means no window and short-circuits, so capture never receives it; a failed capture
    // gives the same message.
    if (!window || !x.capture(window, picture)) {
        std::fprintf(stderr, "ondrel-xshot: no visible window named \"Ondrel\"\n");
        return 1;
    }
    if (!e2e::write_png(picture, argv[1])) {
        std::fprintf(stderr, "ondrel-xshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
