/* A preload library that makes one graphics library call fail, chosen by
   ONDREL_REFUSE: "set_gfx_mode" refuses every mode but text mode,
   "create_bitmap" returns no bitmap, "install_keyboard" reports failure. Everything else goes to the real library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

struct BITMAP;

/* True when the named call is the one to refuse. */
static int refused(const char *name)
{
    const char *which = getenv("ONDREL_REFUSE");
    return which && strcmp(which, name) == 0;
}

int set_gfx_mode(int card, int w, int h, int v_w, int v_h)
{
    typedef int (*real_fn)(int, int, int, int, int);
    const int text_mode = -1; /* the library's GFX_TEXT */
    if (refused("set_gfx_mode") && card != text_mode)
        return -1;
    real_fn real = (real_fn)dlsym(RTLD_NEXT, "set_gfx_mode");
    return real(card, w, h, v_w, v_h);
}

struct BITMAP *create_bitmap(int width, int height)
{
    typedef struct BITMAP *(*real_fn)(int, int);
    if (refused("create_bitmap"))
        return NULL;
    real_fn real = (real_fn)dlsym(RTLD_NEXT, "create_bitmap");
    return real(width, height);
}

int install_keyboard(void)
{
    typedef int (*real_fn)(void);
    if (refused("install_keyboard"))
        return -1;
    real_fn real = (real_fn)dlsym(RTLD_NEXT, "install_keyboard");
    return real();
}
