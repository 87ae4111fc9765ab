// The window's class, icon and process id, and a watch on its destruction.
#include "app/desktop_window.h"

#include "app/x_connection.h"
#include "packaging/icon_data.h"

#include <allegro.h>
#include <xalleg.h>
#include <X11/Xatom.h>

#include <climits>
#include <unistd.h>

// The library's icon for the windows it creates: XPM data.
extern "C" void* allegro_icon;

static Display* watch = nullptr;

void use_program_icon()
{
    allegro_icon = (void*)ONDREL_ICON_XPM;
}

// Sets WM_CLIENT_MACHINE and _NET_WM_PID (which is only meaningful with it).
static void set_process(Display* d, Window w)
{
    char host[HOST_NAME_MAX + 1] = "";
    if (gethostname(host, sizeof host) == 0) {
        host[HOST_NAME_MAX] = '\0';
        char* text = host;
        XTextProperty property;
        if (XStringListToTextProperty(&text, 1, &property)) {
            XSetWMClientMachine(d, w, &property);
            XFree(property.value);
        }
    }
    const unsigned long pid = (unsigned long)getpid();
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    (const unsigned char*)&pid, 1);
}

static char CLASS_NAME[] = "ondrel";
static char CLASS_CLASS[] = "Ondrel";

void name_and_watch_window()
{
    // The library keeps the names for windows it creates later, and sets
    // them on its inner window at once, but not on the top-level window
    // that the desktop reads.
    xwin_set_window_name(CLASS_NAME, CLASS_CLASS);
    const Window outer = _xwin.wm_window;
    const Window inner = _xwin.window;
    if (_xwin.display && outer)
        watch = XOpenDisplay(DisplayString(_xwin.display));
    set_program_windows(outer, inner, watch);
    if (!watch)
        return;
    XClassHint class_hint;
    class_hint.res_name = CLASS_NAME;
    class_hint.res_class = CLASS_CLASS;
    XSetClassHint(watch, outer, &class_hint);
    set_process(watch, outer);
    // Format 32 property data is an array of longs, whatever their width.
    XChangeProperty(watch, outer, XInternAtom(watch, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                    PropModeReplace, (const unsigned char*)ONDREL_ICON_ARGB, ONDREL_ICON_ARGB_LENGTH);
    XSelectInput(watch, outer, StructureNotifyMask);
    if (inner && inner != outer)
        XSelectInput(watch, inner, StructureNotifyMask);
    // In place before the library maps the window.
    XSync(watch, False);
}

bool window_destroyed()
{
    if (!watch)
        return false;
    while (XPending(watch) > 0) {
        XEvent event;
        XNextEvent(watch, &event);
        if (event.type == DestroyNotify)
            return true;
    }
    return false;
}
