// The screen window on an X display: Xlib's own handling of a lost display or window ends the
// process on the spot (exit from the thread that drew, with the program's threads running and
// nothing saved); this turns those losses into a flag the window's thread reads.
#pragma once

#include <SDL.h>

#include <atomic>

// Where the window is on an X display, errors about it and the loss of the connection set *lost
// instead of ending the process. Call on the thread that drives the window.
void host_window_catch_x11(SDL_Window *window, std::atomic<bool> *lost);
