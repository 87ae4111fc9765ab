// Ending signals noted by a flag, taken by the main thread.
#include "app/signals.h"

#include <csignal>
#include <pthread.h>
#include <unistd.h>

static const int ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// Written only by the handler, read by the main thread.
static volatile sig_atomic_t noted_signal = 0;

// Notes the first ending signal; everything else happens on the main thread.
static void note_signal(int sig)
{
    if (noted_signal == 0)
        noted_signal = sig;
}

// The set of the ending signals.
static sigset_t ending_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ENDING_SIGNALS)
        sigaddset(&set, sig);
    return set;
}

void hold_ending_signals()
{
    const sigset_t set = ending_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Gives each ending signal this handler, then lets them in on this thread.
static void handle_and_let_in(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // The main thread's system calls go on as if nothing had happened.
    action.sa_flags = SA_RESTART;
    for (int sig : ENDING_SIGNALS)
        sigaction(sig, &action, nullptr);
    const sigset_t set = ending_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void note_ending_signals()
{
    handle_and_let_in(note_signal);
}

void default_ending_signals()
{
    handle_and_let_in(SIG_DFL);
}

int ending_signal()
{
    return noted_signal;
}

void end_by_signal(int sig)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}
