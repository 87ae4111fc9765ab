// Ending signals taken by a thread of their own; noted for the main thread,
// and acted on by that thread itself when the main thread cannot.
#include "app/signals.h"

#include "app/shared_memory.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

static const int ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
static const int ENDING_SIGNAL_COUNT = (int)(sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0]);

// The ending signals' actions as the program was given them (the default or
// ignored: no handler survives exec), for its children; the default until
// read (zero is SIG_DFL with no flags).
static struct sigaction ending_given[ENDING_SIGNAL_COUNT];

// Written by the signal thread, read by the main thread.
static std::atomic<int> noted_signal{0};

// SIGPIPE's action as the program was given it, for its children; the
// default until read.
static struct sigaction sigpipe_given;

// True while the library's message dialog is up.
static std::atomic<bool> message_shown{false};

// True when the program was given ending signal number i ignored.
static bool given_ignored(int i)
{
    return ending_given[i].sa_handler == SIG_IGN;
}

// The set of the ending signals that were given ignored (ignored true) or
// not (false).
static sigset_t ending_set(bool ignored)
{
    sigset_t set;
    sigemptyset(&set);
    for (int i = 0; i < ENDING_SIGNAL_COUNT; ++i)
        if (given_ignored(i) == ignored)
            sigaddset(&set, ENDING_SIGNALS[i]);
    return set;
}

// Gives sig its default action and lets it in on the calling thread.
static void default_and_let_in(int sig)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// A child process starts with the ending signals let in and as the program
// was given them (at their default actions, or ignored), not held back as
// here: the library's message dialog must end at a Ctrl+C like any other
// program, and must never run the library's handlers (the child shares the
// parent's X connection until it execs). SIGPIPE is put back as the program
// was given it too, since an ignored signal stays ignored across exec.
static void let_signals_in_child()
{
    sigset_t set;
    sigemptyset(&set);
    for (int i = 0; i < ENDING_SIGNAL_COUNT; ++i) {
        sigaction(ENDING_SIGNALS[i], &ending_given[i], nullptr);
        sigaddset(&set, ENDING_SIGNALS[i]);
    }
    sigaction(SIGPIPE, &sigpipe_given, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Sends SIGTERM to every child process of this one (the library's message
// dialog is the only one it starts), found by their parent in /proc.
static void end_children()
{
    const pid_t self = getpid();
    DIR* proc = opendir("/proc");
    if (!proc)
        return;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char stat[512];
        const ssize_t n = read(fd, stat, sizeof stat - 1);
        close(fd);
        if (n <= 0)
            continue;
        stat[n] = '\0';
        // "pid (name) state ppid ...": the name may hold anything but the
        // last ')'.
        const char* after_name = std::strrchr(stat, ')');
        char state = 0;
        long parent = 0;
        if (after_name && std::sscanf(after_name + 1, " %c %ld", &state, &parent) == 2 && parent == self)
            kill((pid_t)pid, SIGTERM);
    }
    closedir(proc);
}

// Ends the process by sig from this thread, as the main thread would have.
[[noreturn]] static void force_end(int sig)
{
    // What the library's tear-down would have taken away and the kernel
    // does not: a segment created but not yet attached, and the dialog.
    remove_unattached_segment();
    if (message_shown.load())
        end_children();
    end_by_signal(sig);
}

// The signal thread: notes the first ending signal, gives the main thread
// ENDING_GRACE_MS to end cleanly, then ends the process itself.
static void* take_signals(void*)
{
    const sigset_t set = ending_set(false);
    int sig = 0;
    while (sigwait(&set, &sig) != 0 || sig == 0) {
    }
    noted_signal.store(sig);
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += (long)(ENDING_GRACE_MS % 1000) * 1000000L;
    until.tv_sec += ENDING_GRACE_MS / 1000 + until.tv_nsec / 1000000000L;
    until.tv_nsec %= 1000000000L;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    force_end(sig);
}

void take_ending_signals()
{
    for (int i = 0; i < ENDING_SIGNAL_COUNT; ++i)
        sigaction(ENDING_SIGNALS[i], nullptr, &ending_given[i]);
    // The ignored ones are held back too, until the library has started
    // (see leave_ignored_signals_ignored), but never taken.
    sigset_t every;
    sigemptyset(&every);
    for (int sig : ENDING_SIGNALS)
        sigaddset(&every, sig);
    pthread_sigmask(SIG_BLOCK, &every, nullptr);
    pthread_atfork(nullptr, nullptr, let_signals_in_child);
    const sigset_t taken = ending_set(false);
    if (sigisemptyset(&taken))
        return;
    pthread_t thread;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // Without the thread the signals would never be taken: let them act
    // as by default instead.
    if (pthread_create(&thread, &attributes, take_signals, nullptr) != 0)
        pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
    pthread_attr_destroy(&attributes);
}

void leave_ignored_signals_ignored()
{
    const sigset_t ignored = ending_set(true);
    for (int i = 0; i < ENDING_SIGNAL_COUNT; ++i)
        if (given_ignored(i))
            sigaction(ENDING_SIGNALS[i], &ending_given[i], nullptr);
    pthread_sigmask(SIG_UNBLOCK, &ignored, nullptr);
}

void ignore_broken_pipes()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &sigpipe_given);
}

int ending_signal()
{
    return noted_signal.load(std::memory_order_relaxed);
}

void end_by_signal(int sig)
{
    default_and_let_in(sig);
    raise(sig);
    _exit(128 + sig);
}

void set_message_shown(bool shown)
{
    message_shown.store(shown);
}
