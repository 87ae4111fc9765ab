/* A preload library for the end-to-end tests (never installed, never loaded
   by the program on its own): it lets a test make the program's sweeps slow
   relative to the program itself, hold the program right after it has shown
   a picture, and hold it at exit while its window is still there, so that a
   test reads the last picture instead of racing the program for it. The
   test steers it through the shared page described in control.h; without
   ONDREL_TEST_CONTROL every call goes straight to the real one.

   The wrapped calls: random_r (every draw of the model's generator; the
   result is the real call's), blit (a copy to the screen is a picture shown), rest (the sleep
   between two polls of the key buffer) and allegro_exit (the graphics
   library's exit handler, which takes the window away). */
#define _GNU_SOURCE
#include "tests/e2e/control.h"

#include <allegro.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

static struct ondrel_test_control *control;

#define LOAD(field) __atomic_load_n(&control->field, __ATOMIC_SEQ_CST)
#define STORE(field, value) __atomic_store_n(&control->field, (value), __ATOMIC_SEQ_CST)

/* Maps the test's page, and keeps the shim out of the processes that the
   program starts (the library's message dialog). */
__attribute__((constructor)) static void map_control(void)
{
    const char *path = getenv("ONDREL_TEST_CONTROL");
    if (!path || !*path)
        return;
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    void *page = mmap(NULL, sizeof *control, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (page != MAP_FAILED)
        control = (struct ondrel_test_control *)page;
    unsetenv("LD_PRELOAD");
    unsetenv("ONDREL_TEST_CONTROL");
}

/* Seconds of CPU time of the calling thread, in nanoseconds. */
static long long thread_cpu_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* Sleeps one millisecond. */
static void pause_1ms(void)
{
    const struct timespec t = {0, 1000000L};
    nanosleep(&t, NULL);
}

/* Which of the five control keys the library sees held down. */
static int held_key_bits(void)
{
    return (key[KEY_ESC] ? ONDREL_KEY_BIT_ESC : 0) | (key[KEY_UP] ? ONDREL_KEY_BIT_UP : 0) |
           (key[KEY_DOWN] ? ONDREL_KEY_BIT_DOWN : 0) | (key[KEY_LEFT] ? ONDREL_KEY_BIT_LEFT : 0) |
           (key[KEY_RIGHT] ? ONDREL_KEY_BIT_RIGHT : 0);
}

/* Stays here, telling the test what the keyboard looks like, until let go. */
static void hold(int where, int (*let_go)(void))
{
    /* The keyboard first, so that a test never reads an older hold's. */
    STORE(keys, held_key_bits());
    STORE(buffered, keypressed() ? 1 : 0);
    STORE(held, where);
    while (!let_go()) {
        pause_1ms();
        STORE(keys, held_key_bits());
        STORE(buffered, keypressed() ? 1 : 0);
    }
    STORE(held, ONDREL_HELD_NOWHERE);
}

int random_r(struct random_data *buf, int32_t *result)
{
    typedef int (*real_fn)(struct random_data *, int32_t *);
    static real_fn real;
    if (!real)
        real = (real_fn)dlsym(RTLD_NEXT, "random_r");
    if (control) {
        const int spin = LOAD(spin_ns);
        if (spin > 0) {
            /* Busy, not asleep: a sweep must never look like a wait. */
            const long long until = thread_cpu_ns() + spin;
            while (thread_cpu_ns() < until) {
            }
        }
    }
    return real(buf, result);
}

/* True once the test has let go of every picture shown so far. */
static int pictures_released(void)
{
    return LOAD(released) >= LOAD(pictures) || !LOAD(hold_pictures);
}

void blit(BITMAP *source, BITMAP *dest, int source_x, int source_y, int dest_x, int dest_y,
          int width, int height)
{
    typedef void (*real_fn)(BITMAP *, BITMAP *, int, int, int, int, int, int);
    static real_fn real;
    if (!real)
        real = (real_fn)dlsym(RTLD_NEXT, "blit");
    real(source, dest, source_x, source_y, dest_x, dest_y, width, height);
    if (control && dest == screen) {
        STORE(pictures, LOAD(pictures) + 1);
        if (LOAD(hold_pictures))
            hold(ONDREL_HELD_AT_PICTURE, pictures_released);
    }
}

/* True once the test lets the program end. */
static int exit_released(void)
{
    return LOAD(release_exit) || !LOAD(hold_exit);
}

void allegro_exit(void)
{
    typedef void (*real_fn)(void);
    static real_fn real;
    if (!real)
        real = (real_fn)dlsym(RTLD_NEXT, "allegro_exit");
    if (control && LOAD(exits) == 0) {
        struct rusage usage;
        if (getrusage(RUSAGE_THREAD, &usage) == 0)
            STORE(exit_switches, (int32_t)usage.ru_nvcsw);
        STORE(exits, 1);
        if (LOAD(hold_exit))
            hold(ONDREL_HELD_AT_EXIT, exit_released);
    }
    real();
}

/* True once the test lets the waiting program go on. */
static int wait_released(void)
{
    return !LOAD(hold_wait);
}

void rest(unsigned int time)
{
    typedef void (*real_fn)(unsigned int);
    static real_fn real;
    if (!real)
        real = (real_fn)dlsym(RTLD_NEXT, "rest");
    if (control && LOAD(hold_wait))
        hold(ONDREL_HELD_IN_WAIT, wait_released);
    real(time);
}
