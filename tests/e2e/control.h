/* control.h - the page of shared memory through which an end-to-end test
   steers the program's test shim (test_shim.c, preloaded into the program by
   tests only). The test creates the file, names it in ONDREL_TEST_CONTROL and
   maps it; the shim maps it at load time. Every field is one aligned 32-bit
   word, read and written with atomic loads and stores on both sides.

   - spin_ns: CPU time (of the program's own main thread, in nanoseconds)
     burnt at every draw of the model's generator (random_r); a sweep draws
     tens of thousands of numbers and never sleeps, so this makes it slow
     relative to itself whatever the machine's load or the program's
     priority, without adding a sleep to it.
   - hold_exit: when set, the program stops at the start of its exit
     handlers, with its window still there, until release_exit is set.
   - hold_pictures: when set, the program stops right after every copy of a
     picture to the screen, before it waits for a key, until released
     reaches pictures.
   - hold_wait: when set, the program stops in its next sleep between two
     polls of the key buffer, until it is cleared again.
   At exit the shim notes how often the exiting (main) thread has gone to
   sleep of its own accord so far (exit_switches), before it holds.
   While held, the shim publishes which of the five control keys the library
   sees held down (keys) and whether a key press is buffered (buffered). */
#ifndef ONDREL_TESTS_E2E_CONTROL_H
#define ONDREL_TESTS_E2E_CONTROL_H

#include <stdint.h>

/* Where the program is held (the value of held). */
enum {
    ONDREL_HELD_NOWHERE = 0,
    ONDREL_HELD_AT_PICTURE = 1,
    ONDREL_HELD_AT_EXIT = 2,
    ONDREL_HELD_IN_WAIT = 3
};

/* Bits of keys. */
enum {
    ONDREL_KEY_BIT_ESC = 1,
    ONDREL_KEY_BIT_UP = 2,
    ONDREL_KEY_BIT_DOWN = 4,
    ONDREL_KEY_BIT_LEFT = 8,
    ONDREL_KEY_BIT_RIGHT = 16
};

struct ondrel_test_control {
    int32_t spin_ns;        /* test writes */
    int32_t hold_exit;      /* test writes */
    int32_t release_exit;   /* test writes */
    int32_t hold_pictures;  /* test writes */
    uint32_t released;      /* test writes: pictures let go so far */
    uint32_t pictures;      /* shim writes: pictures shown so far */
    int32_t held;           /* shim writes: ONDREL_HELD_... */
    int32_t keys;           /* shim writes while held: ONDREL_KEY_BIT_... */
    int32_t buffered;       /* shim writes while held: a key press is buffered */
    int32_t exits;          /* shim writes: the exit handlers have started */
    int32_t hold_wait;      /* test writes */
    int32_t exit_switches;  /* shim writes: the exiting thread's voluntary context switches */
};

#endif
