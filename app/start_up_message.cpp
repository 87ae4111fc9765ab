// A start-up failure on standard error, and in the library's dialog.
#include "app/start_up_message.h"

#include "app/signals.h"

#include <allegro.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

// Shows text in the library's dialog with standard output sent to
// /dev/null meanwhile: the library prints the text there when it cannot
// show the dialog, and the text is on standard error already.
static void show_in_dialog(const char* text)
{
    std::fflush(stdout);
    const int kept = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (kept < 0 || null < 0) {
        if (kept >= 0)
            close(kept);
        if (null >= 0)
            close(null);
        return;
    }
    dup2(null, STDOUT_FILENO);
    close(null);
    set_message_shown(true);
    allegro_message("%s", text);
    set_message_shown(false);
    std::fflush(stdout);
    dup2(kept, STDOUT_FILENO);
    close(kept);
}

void say_start_up_failure(const char* text, bool library_started)
{
    // An ending signal asks for an end, not for a reason: it wins, before
    // the message and after the dialog (a Ctrl+C ends the dialog too).
    if (const int sig = ending_signal())
        end_by_signal(sig);
    std::fputs(text, stderr);
    std::fflush(stderr);
    if (library_started)
        show_in_dialog(text);
    if (const int sig = ending_signal())
        end_by_signal(sig);
}
