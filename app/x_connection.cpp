// Ending the program cleanly when its X server or its window goes away.
#include "app/x_connection.h"

#include <X11/Xlib.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

static unsigned long outer_window = 0;
static unsigned long inner_window = 0;
// The program's own connection, on which a round trip tells whether the server is there.
static std::atomic<Display*> own_connection{nullptr};

// Says why and ends without exit handlers. Every thread with a connection to
// the lost server gets here at about the same moment (ours and the graphics
// library's): the first one says it once and ends the process, the others
// wait for that.
[[noreturn]] static void end_with(const char* line)
{
    static std::atomic<bool> ending{false};
    if (ending.exchange(true))
        for (;;)
            pause();
    fputs(line, stderr);
    fflush(stderr);
    _exit(EXIT_X_FAILURE);
}

// Says that the window was destroyed, once a round trip on the program's own
// connection has shown the server still there: a server that is going away
// destroys every window first, and fails the round trip, and then the
// lost-connection line is said. Not on the connection whose error is being
// handled (erring), which Xlib forbids.
[[noreturn]] static void end_for_destroyed_window(Display* erring)
{
    Display* own = own_connection.load();
    if (own && own != erring)
        XSync(own, False);
    end_with("The window was destroyed by another X client; ending.\n");
}

// Xlib's fatal I/O error handler.
static int on_x_connection_lost(Display* display)
{
    char line[256];
    snprintf(line, sizeof line, "Lost the connection to the X server %s; ending.\n",
             display ? DisplayString(display) : "");
    end_with(line);
}

// Xlib's protocol error handler: one line instead of a dump, then the same end.
static int on_x_protocol_error(Display* display, XErrorEvent* error)
{
    const bool about_window = error->resourceid != 0 &&
                              (error->resourceid == outer_window || error->resourceid == inner_window) &&
                              (error->error_code == BadWindow || error->error_code == BadDrawable);
    if (about_window)
        end_for_destroyed_window(display);
    char text[160] = "";
    XGetErrorText(display, error->error_code, text, (int)sizeof text);
    char line[512];
    snprintf(line, sizeof line, "X protocol error from the X server %s: %s (request %d.%d); ending.\n",
             DisplayString(display), text, (int)error->request_code, (int)error->minor_code);
    end_with(line);
}

void end_at_once_on_x_failures()
{
    XInitThreads();
    XSetIOErrorHandler(on_x_connection_lost);
    XSetErrorHandler(on_x_protocol_error);
}

void set_program_windows(unsigned long outer, unsigned long inner, _XDisplay* own)
{
    outer_window = outer;
    inner_window = inner;
    own_connection.store(own);
}

void end_because_window_destroyed()
{
    end_for_destroyed_window(nullptr);
}

// Questions asked of the X server on the asking thread's connection, and
// the number of the last one answered (the connection itself is the first).
static std::atomic<unsigned> questions{0};
static std::atomic<unsigned> answers{0};
// Set when the asking thread could not connect: nothing to watch.
static std::atomic<bool> not_asking{false};
// Checks for an answer this often.
static const long CHECK_MS = 250;

// Sleeps for ms milliseconds.
static void sleep_ms(long ms)
{
    timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

// Asks the server a question every second on a connection of its own (a
// round trip); a lost connection ends the program as on any other.
static void* ask_x_server(void* name)
{
    questions.store(1);
    Display* display = XOpenDisplay(static_cast<const char*>(name));
    if (!display) {
        not_asking.store(true);
        return nullptr;
    }
    answers.store(1);
    for (;;) {
        sleep_ms(1000);
        const unsigned question = questions.load() + 1;
        questions.store(question);
        XSync(display, False);
        answers.store(question);
    }
}

// Says once, when a question has waited X_SILENCE_S seconds, that the
// program waits for the server; again after the next silence. The wait is
// counted in checks, each after a sleep of its own, so that a program that
// is itself stopped or starved does not blame the server for it.
static void* watch_x_answers(void* name)
{
    const int silent_checks = (int)(X_SILENCE_S * 1000 / CHECK_MS);
    unsigned waiting_for = 0;
    int checks = 0;
    bool said = false;
    while (!not_asking.load()) {
        sleep_ms(CHECK_MS);
        const unsigned question = questions.load();
        if (answers.load() == question) {
            said = false;
            continue;
        }
        if (question != waiting_for) {
            waiting_for = question;
            checks = 0;
        }
        if (++checks >= silent_checks && !said) {
            std::fprintf(stderr, "The X server at %s does not answer; waiting for it.\n",
                         static_cast<const char*>(name));
            std::fflush(stderr);
            said = true;
        }
    }
    return nullptr;
}

// Starts a detached thread; false if it could not be.
static bool start_thread(void* (*run)(void*), void* argument)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, run, argument) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

void say_when_x_server_is_silent()
{
    static char name[256];
    const char* display = getenv("DISPLAY");
    if (!display || !*display)
        return;
    snprintf(name, sizeof name, "%s", display);
    if (start_thread(ask_x_server, name) && !start_thread(watch_x_answers, name))
        not_asking.store(true);
}

bool x_display_is_reachable()
{
    const char* name = getenv("DISPLAY");
    if (!name || !*name)
        return false;
    Display* display = XOpenDisplay(name);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}
