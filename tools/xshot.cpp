// ondrel-xshot: saves the window named "Ondrel" on $DISPLAY as a PNG.
//   ondrel-xshot [--sweep] OUT.png
// With --sweep it first waits, up to 30 s, for the window to show a sweep's
// picture: the window is black until the first sweep is copied to it, and the
// white divider at one fifth of the height comes only with that copy.
#include "tools/xwindow.h"

#include <cstdio>
#include <cstring>
#include <string>

// True when the picture's divider row is mostly white.
static bool shows_sweep(const xwindow::Picture& picture)
{
    const int y = picture.height / 5;
    int white = 0;
    for (int x = 0; x < picture.width; ++x)
        white += (picture.at(x, y) & 0xFFFFFFu) == 0xFFFFFFu;
    return white > picture.width / 2;
}

int main(int argc, char** argv)
{
    const bool wait_for_sweep = argc == 3 && std::strcmp(argv[1], "--sweep") == 0;
    if (argc != 2 && !wait_for_sweep) {
        std::fprintf(stderr, "usage: ondrel-xshot [--sweep] OUT.png\n");
        return 2;
    }
    const char* out = argv[argc - 1];
    xwindow::XClient x("");
    if (!x.ok()) {
        std::fprintf(stderr, "ondrel-xshot: cannot open the display (is DISPLAY set?)\n");
        return 1;
    }
    const double give_up = xwindow::now_seconds() + (wait_for_sweep ? 30.0 : 0.0);
    xwindow::Picture picture;
    for (;;) {
        const xwindow::WindowId window = x.find_window("Ondrel");
        const bool captured = window && x.capture(window, picture);
        if (captured && (!wait_for_sweep || shows_sweep(picture)))
            break;
        if (xwindow::now_seconds() >= give_up) {
            std::fprintf(stderr, captured ? "ondrel-xshot: no sweep in the \"Ondrel\" window\n"
                                          : "ondrel-xshot: no visible window named \"Ondrel\"\n");
            return 1;
        }
        xwindow::sleep_ms(100);
    }
    std::string why;
    if (!xwindow::write_png(picture, out, &why)) {
        std::fprintf(stderr, "ondrel-xshot: cannot write %s: %s\n", out, why.c_str());
        return 1;
    }
    return 0;
}
