// desktop_window.h - the window as the desktop sees it, and its loss.
//
// The library names every window "allegro"/"Allegro" and gives it its own
// icon; task bars and docks then show the wrong name and picture and cannot
// tie the window to the program's menu entry (StartupWMClass=Ondrel). The
// program gives the window its class ("ondrel", "Ondrel"), its own icon (the
// picture of the installed icons, drawn by packaging/icon.cpp), its process
// id and host (_NET_WM_PID, WM_CLIENT_MACHINE), all before the window is
// mapped.
//
// The library ignores the destruction of its window by another client and
// would go on waiting for keys that can no longer come, so the program
// watches for it on a connection of its own, which the library never reads.
#pragma once

// Has the library create its window with the program's icon; before allegro_init.
void use_program_icon();

// Gives the library's window its class and properties and starts watching
// it; after allegro_init, before the graphics mode is set.
void name_and_watch_window();

// True once the window has been destroyed from outside (reads pending events).
bool window_destroyed();
