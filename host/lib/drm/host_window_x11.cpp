#include "drm/host_window_x11.h"

#include <SDL_syswm.h>
#include <dlfcn.h>

#include "tool/m_log.h"

namespace {

std::atomic<bool> *window_lost = nullptr;
::Window window_id = 0;

int on_error(Display *, XErrorEvent *e)
{
    // The window destroyed by another client: its drawing fails from then on. Errors about other
    // resources (the libraries' own probing) leave it be.
    if ((e->error_code == BadWindow || e->error_code == BadDrawable) && e->resourceid == window_id)
        *window_lost = true;
    else
        M_LOGE("display error %d (request %d)", e->error_code, e->request_code);
    return 0;
}

int on_io_error(Display *)
{
    *window_lost = true;
    return 0;
}

// Called after on_io_error, instead of Xlib's exit: returning leaves the connection marked broken,
// and Xlib's calls on it return at once. Xlib took the display's user lock for the exit it expected;
// it is given back, or the libraries' own teardown at the program's exit waits for it forever.
void (*unlock_display)(Display *) = nullptr;

void on_io_error_exit(Display *display, void *)
{
    *window_lost = true;
    unlock_display(display);
}

} // namespace

void host_window_catch_x11(SDL_Window *window, std::atomic<bool> *lost)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    window_lost = lost;
    window_id = info.info.x11.window;
    // Xlib is reached by name: SDL loaded it to drive the display.
    using ExitSetter = void (*)(Display *, void (*)(Display *, void *), void *);
    auto set_exit = reinterpret_cast<ExitSetter>(dlsym(RTLD_DEFAULT, "XSetIOErrorExitHandler"));
    auto set_error = reinterpret_cast<XErrorHandler (*)(XErrorHandler)>(dlsym(RTLD_DEFAULT, "XSetErrorHandler"));
    auto set_io_error =
        reinterpret_cast<XIOErrorHandler (*)(XIOErrorHandler)>(dlsym(RTLD_DEFAULT, "XSetIOErrorHandler"));
    unlock_display = reinterpret_cast<void (*)(Display *)>(dlsym(RTLD_DEFAULT, "XUnlockDisplay"));
    if (!set_error || !set_io_error || !set_exit || !unlock_display)
        return; // an Xlib older than its exit handler (1.7) keeps its own ways
    set_error(on_error);
    set_io_error(on_io_error);
    set_exit(info.info.x11.display, on_io_error_exit, nullptr);
}
