// Ondrel: an event-driven spiking network, drawn sweep by sweep as a raster.
//
// main owns the whole run: the library, the window and back buffer, the
// clock, the keyboard, the network with its generator and the two run
// settings. It runs sweeps until a quit is requested; between sweeps it shows
// the picture and waits for a key. Everything runs on this thread; the
// library may call the close button callback from its own, and
// quit_requested is all that callback touches. An ending signal is noted and
// acted on where a quit is, after the sweep that runs, or ends the program
// within a second if it cannot be (app/signals.h); a lost X server or window
// ends the program at once, and a silent one is said (app/x_connection.h).
// Start-up failures are said on standard error (app/start_up_message.h).
#include <allegro.h>

#include "clock/clock.h"
#include "display/raster.h"
#include "display/window_size.h"
#include "model/neuron.h"
#include "model/run.h"
#include "model/controls.h"
#include "app/desktop_window.h"
#include "app/library_config.h"
#include "app/signals.h"
#include "app/start_up_message.h"
#include "app/x_connection.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

// Returned after a quit; 0 modulo 256 on POSIX.
static const int EXIT_AFTER_QUIT = 16763904;  // 0xFFCC00
static const int EXIT_START_UP_FAILED = 1;
static const int WAIT_SLICE_MS = 5;
// Said when the library cannot start at all and gives no reason of its own.
static const char NO_SYSTEM_DRIVER[] = "No graphics system could be started (is there an X display?)";
// Said instead when the display is there: then the library's configuration
// is the likely cause.
static const char LIBRARY_REFUSED[] =
    "The graphics library would not start although the X display is reachable; check its "
    "configuration files (allegro.cfg beside the program or in $ALLEGRO, ~/allegro.cfg, "
    "~/.allegrorc, /etc/allegro.cfg, /etc/allegrorc)";

// What --help prints.
static const char HELP[] =
    "Usage: ondrel\n"
    "Simulate a network of 1000 spiking neurons sweep by sweep in a window, and\n"
    "draw each 5000-step sweep as a spike raster with a status panel.\n"
    "\n"
    "Between sweeps any key starts the next one; Up and Down change the input\n"
    "current by 0.5, Left and Right the synaptic strength; Escape or the window's\n"
    "close button ends the program.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Other arguments are ignored. The headless tools ondrel-sweeps, ondrel-map\n"
    "and ondrel-accuracy run the same model without a window.\n";

// Set once by Escape or the close button, never cleared.
static std::atomic<bool> quit_requested{false};

// Close-button callback; may run on the library's own thread.
static void on_close_button()
{
    quit_requested.store(true, std::memory_order_relaxed);
}

// Starts the library's timer service for the clock.
static void install_library_timer()
{
    install_timer();
}

// True once Escape, the close button or an ending signal asked the program to end.
static bool quit_is_requested()
{
    return quit_requested.load(std::memory_order_relaxed) || ending_signal() != 0;
}

// Reports a start-up failure in text mode and gives the failure status.
static int start_up_failed(const char* what)
{
    set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
    const std::string text = std::string(what) + "\n" + allegro_error + "\n";
    say_start_up_failure(text.c_str(), true);
    return EXIT_START_UP_FAILED;
}

// Runs one sweep from a fresh reset and leaves its picture on the screen.
static void run_sweep(BITMAP* back_buffer, Network& network, Generator& random, float px_per_step,
                      float input_current, float syn_strength)
{
    draw_sweep(back_buffer, network, random, px_per_step, input_current, syn_strength);
    show_back_buffer(back_buffer);
}

// Sleeps in short slices until a key press is buffered or a quit is
// requested; ends the program if the window is destroyed meanwhile.
static void wait_for_key()
{
    for (;;) {
        if (keypressed())
            return;
        if (quit_is_requested())
            return;
        if (window_destroyed())
            end_because_window_destroyed();
        rest(WAIT_SLICE_MS);
    }
}

// Discards the buffered presses and acts on the keys held down right now.
static void apply_keys(float& input_current, float& syn_strength)
{
    clear_keybuf();
    const HeldKeys held = {key[KEY_ESC] != 0, key[KEY_UP] != 0, key[KEY_DOWN] != 0,
                           key[KEY_LEFT] != 0, key[KEY_RIGHT] != 0};
    if (apply_held_keys(held, input_current, syn_strength))
        quit_requested.store(true, std::memory_order_relaxed);
}

// Answers --help or --version as the first argument on standard output and
// gives the exit status (1 if it cannot be written); -1 for anything else,
// which the program ignores as it always has.
static int answer_command_line(int argc, char** argv)
{
    if (argc < 2 || (std::strcmp(argv[1], "--help") != 0 && std::strcmp(argv[1], "--version") != 0))
        return -1;
    const std::string text =
        std::strcmp(argv[1], "--help") == 0 ? std::string(HELP) : std::string("ondrel (Ondrel) ") + ONDREL_VERSION + "\n";
    const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
    if (!written || std::fclose(stdout) != 0) {
        std::fprintf(stderr, "ondrel: cannot write standard output\n");
        return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    const int answered = answer_command_line(argc, argv);
    if (answered >= 0)
        return answered;
    take_ending_signals();
    ignore_broken_pipes();
    end_at_once_on_x_failures();
    // The library would spin on a configuration file that is not text.
    const std::string config_problem = library_config_problem();
    if (!config_problem.empty()) {
        say_start_up_failure((config_problem + "\n").c_str(), false);
        return EXIT_START_UP_FAILED;
    }
    say_when_x_server_is_silent();
    use_program_icon();

    // Without any display the library cannot start, and a mode set after
    // that would crash: report it the way a refused mode is reported.
    const int library_started = allegro_init();
    leave_ignored_signals_ignored();
    if (library_started != 0) {
        const char* why = allegro_error[0]         ? allegro_error
                          : x_display_is_reachable() ? LIBRARY_REFUSED
                                                     : NO_SYSTEM_DRIVER;
        const std::string text = std::string("Unable to set any graphic mode\n") + why + "\n";
        say_start_up_failure(text.c_str(), false);
        return EXIT_START_UP_FAILED;
    }
    name_and_watch_window();
    set_color_depth(32);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, WINDOW_WIDTH, WINDOW_HEIGHT, 0, 0) != 0)
        return start_up_failed("Unable to set any graphic mode");
    set_window_title("Ondrel");
    set_close_button_callback(on_close_button);
    BITMAP* back_buffer = create_bitmap(SCREEN_W, SCREEN_H);
    if (!back_buffer)
        return start_up_failed("Unable to create the back buffer");
    clock_set_timer_installer(install_library_timer);
    clock_init();
    if (install_keyboard() != 0)
        return start_up_failed("Unable to install the keyboard");

    static Network network;
    Generator random;
    const float px_per_step = px_per_step_for_width(SCREEN_W);
    float input_current = START_INPUT_CURRENT;
    float syn_strength = START_SYN_STRENGTH;
    start_run(network, random);

    while (!quit_is_requested()) {
        run_sweep(back_buffer, network, random, px_per_step, input_current, syn_strength);
        wait_for_key();
        apply_keys(input_current, syn_strength);
    }
    if (const int sig = ending_signal()) {
        // The library goes down here, on its own main thread, as at a quit.
        allegro_exit();
        end_by_signal(sig);
    }
    return EXIT_AFTER_QUIT;
}
END_OF_MAIN()
