// vr_app on the host shows its interface: sim/screen.png, the key devices, and the window.
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <thread>

#include "support/test_keys.h"
#include "support/test_process.h"
#include "support/test_root.h"
#include "support/test_mkroot.h"

// Last: Xlib's names (None, Status, True) are plain macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string make_root(const std::string &name)
{
    // The root and the files beside it (output, traces) share a folder that goes with the process.
    std::string dir = test_temp_dir("vr_display_test_" + name) + "/root";
    EXPECT_EQ(test_mkroot(dir), 0);
    return dir;
}

// Size of a PNG file, 0x0 when it cannot be read.
std::pair<unsigned, unsigned> png_size(const std::string &path)
{
    png_image img;
    memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return {0, 0};
    std::pair<unsigned, unsigned> size{img.width, img.height};
    png_image_free(&img);
    return size;
}

bool wait_for_file(const std::string &path, std::chrono::milliseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (fs::exists(path))
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

bool is_fifo(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

} // namespace

TEST(DisplayApp, MkrootMakesTheKeyDevicesAsFifos)
{
    std::string root = make_root("fifo");
    EXPECT_TRUE(is_fifo(root + "/dev/input/by-path/platform-adc-keys-event"));
    EXPECT_TRUE(is_fifo(root + "/dev/input/by-path/platform-gpio-keys-event"));
    fs::remove_all(root);
}

TEST(DisplayApp, ScreenPictureAppearsAfterStart)
{
    std::string root = make_root("png");
    TestProcess p;
    ASSERT_TRUE(p.start({test_bin("vr_app"), "nousb"}, {"VR_ROOT=" + root, "VR_WINDOW"}, root + ".out"));
    EXPECT_TRUE(wait_for_file(root + "/sim/screen.png", 60s)) << test_read_file(root + ".out");
    auto size = png_size(root + "/sim/screen.png");
    EXPECT_EQ(size.first, 1440u);
    EXPECT_EQ(size.second, 1080u);
    kill(p.pid, SIGINT);
    int status = p.wait_for(20s);
    ASSERT_TRUE(WIFEXITED(status)) << test_read_file(root + ".out");
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string out = test_read_file(root + ".out");
    EXPECT_EQ(out.find("no display"), std::string::npos) << out;
    fs::remove_all(root);
    fs::remove(root + ".out");
}

// A window asked for where there is no display: one line says so, and the program runs on with
// the screen files.
TEST(DisplayApp, WindowWithoutDisplaySaysSoOnceAndRunsOn)
{
    std::string root = make_root("nodisplay");
    TestProcess p;
    ASSERT_TRUE(p.start({test_bin("vr_app"), "nousb"}, {"VR_ROOT=" + root, "VR_WINDOW=1", "DISPLAY", "WAYLAND_DISPLAY"},
                        root + ".out"));
    EXPECT_TRUE(wait_for_file(root + "/sim/screen.png", 60s)) << test_read_file(root + ".out");
    kill(p.pid, SIGINT);
    int status = p.wait_for(60s); // the stop path waits for a start-up still under way
    ASSERT_TRUE(WIFEXITED(status)) << test_read_file(root + ".out");
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string out = test_read_file(root + ".out");
    EXPECT_EQ(test_count_of(out, "VR_WINDOW=1 but no display"), 1u) << out;
    fs::remove_all(root);
    fs::remove(root + ".out");
}

TEST(DisplayApp, WindowOpensUnderXvfbAndSigintStillStops)
{
    if (test_sh("command -v xvfb-run >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xvfb-run is not installed";
    std::string root = make_root("window");
    std::string pidfile = root + ".pid";
    // vr_app runs in the background of a shell under Xvfb, so that the test can signal it alone.
    std::string script = "VR_ROOT='" + root + "' VR_WINDOW=1 '" + test_bin("vr_app") + "' nousb & echo $! > '" +
                         pidfile + "'; wait $!";
    TestProcess p;
    ASSERT_TRUE(p.start({"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1600x1200x24", "/bin/sh", "-c", script}, {},
                        root + ".out"));
    // Xvfb and SDL start first: the window test waits longer than the plain screen test.
    ASSERT_TRUE(wait_for_file(root + "/sim/screen.png", 90s)) << test_read_file(root + ".out");
    ASSERT_TRUE(test_wait_for([&] { return atoi(test_read_file(pidfile).c_str()) > 0; }, 30s));
    pid_t app = atoi(test_read_file(pidfile).c_str());
    // Whatever happens below, the program does not outlive the test.
    struct Reaper {
        pid_t pid;
        ~Reaper() { kill(pid, SIGKILL); }
    } reaper{app};
    std::string log;
    EXPECT_TRUE(test_wait_for([&] {
        log = test_read_file(root + "/var/log/vr_app.log");
        return log.find("screen window 1440x1080") != std::string::npos;
    }, 30s)) << log;
    kill(app, SIGINT);
    int status = p.wait_for(90s); // Xvfb, SDL and a start-up still under way, on a loaded machine
    ASSERT_TRUE(WIFEXITED(status)) << test_read_file(root + ".out");
    EXPECT_EQ(WEXITSTATUS(status), 0) << test_read_file(root + ".out");
    EXPECT_NE(test_read_file(root + "/var/log/vr_app.log").find("app stop"), std::string::npos);
    fs::remove_all(root);
    fs::remove(root + ".out");
    fs::remove(pidfile);
}

namespace {

// Xvfb on a display number of its own choosing (a free one), for one test.
struct VirtualDisplay {
    TestProcess server;
    std::string name; // ":N", "" when it did not come up

    explicit VirtualDisplay(const std::string &out)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        server.start({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0",
                      "1600x1200x24"},
                     {}, out);
        close(fds[1]);
        // It writes its number once it takes clients.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        auto end = std::chrono::steady_clock::now() + test_scaled(30s);
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
            char c[16];
            if (poll(&p, 1, 200) <= 0)
                continue;
            ssize_t n = read(fds[0], c, sizeof(c));
            if (n <= 0)
                break;
            number.append(c, static_cast<size_t>(n));
        }
        close(fds[0]);
        if (number.find('\n') != std::string::npos)
            name = ":" + number.substr(0, number.find('\n'));
    }
};

// The program's window on that display, found by its title among the top-level windows; 0 when
// there is none.
Window find_window(Display *d)
{
    Window root_w, parent, *children = nullptr, found = 0;
    unsigned n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root_w, &parent, &children, &n))
        return 0;
    for (unsigned i = 0; i < n && !found; i++) {
        char *title = nullptr;
        if (XFetchName(d, children[i], &title) && title && strcmp(title, "vr_app screen") == 0)
            found = children[i];
        if (title)
            XFree(title);
    }
    if (children)
        XFree(children);
    return found;
}

// What a client other than the program does to its window: destroys it (xdotool windowclose) or
// asks it to close as a window manager's close button does.
bool act_on_window(const std::string &display, bool destroy)
{
    Display *d = XOpenDisplay(display.c_str());
    if (!d)
        return false;
    Window w = find_window(d);
    if (w && destroy) {
        XDestroyWindow(d, w);
    } else if (w) {
        XEvent e;
        memset(&e, 0, sizeof(e));
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
    }
    XSync(d, False);
    XCloseDisplay(d);
    return w != 0;
}

// Threads of a process whose name says they are Mesa's software rasteriser's (a GL context).
size_t gl_threads(pid_t pid)
{
    size_t n = 0;
    std::error_code ec;
    for (const auto &t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        n += test_read_file(t.path().string() + "/comm").rfind("llvmpipe", 0) == 0;
    return n;
}

enum class WindowEnd { DisplayKilled, WindowDestroyed, WindowClosed };

} // namespace

// However the window ends, the program stops as Ctrl-C stops it: one line says why, the stop path
// runs (the configuration is saved: the file, removed while the program ran, is written again)
// and the status is 0.
class WindowEnds : public ::testing::TestWithParam<WindowEnd> {};

TEST_P(WindowEnds, TheProgramStopsThroughItsStopPath)
{
    std::string root = make_root("window_end");
    VirtualDisplay display(root + ".xvfb.out");
    ASSERT_FALSE(display.name.empty()) << test_read_file(root + ".xvfb.out");
    TestProcess p;
    ASSERT_TRUE(p.start({test_bin("vr_app"), "nousb"}, {"VR_ROOT=" + root, "VR_WINDOW=1", "DISPLAY=" + display.name,
                                                        "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=x11"},
                        root + ".out"));
    std::string log;
    auto logged = [&](const char *what) {
        return test_wait_for([&] {
            log = test_read_file(root + "/var/log/vr_app.log");
            return log.find(what) != std::string::npos;
        }, 90s);
    };
    ASSERT_TRUE(logged("screen window 1440x1080")) << test_read_file(root + ".out");
    ASSERT_TRUE(logged("keys on")) << log;
    // The window is drawn by the software renderer into its own framebuffer: no GL context, so
    // none of the GL driver's threads, in the program.
    EXPECT_EQ(gl_threads(p.pid), 0u);
    const std::string config = root + "/cfg/ini/config.ini";
    ASSERT_TRUE(fs::remove(config));

    switch (GetParam()) {
    case WindowEnd::DisplayKilled:
        kill(display.server.pid, SIGKILL);
        display.server.wait_for(10s);
        break;
    case WindowEnd::WindowDestroyed:
        ASSERT_TRUE(act_on_window(display.name, true));
        break;
    case WindowEnd::WindowClosed:
        ASSERT_TRUE(act_on_window(display.name, false));
        break;
    }
    int status = p.wait_for(60s);
    std::string out = test_read_file(root + ".out");
    ASSERT_TRUE(WIFEXITED(status)) << test_output_end(out);
    EXPECT_EQ(WEXITSTATUS(status), 0) << test_output_end(out);
    EXPECT_EQ(test_count_of(out, "vr_app: the screen window is gone"), 1u) << out;
    EXPECT_TRUE(fs::exists(config)) << "the stop path saves the configuration";
    EXPECT_NE(test_read_file(root + "/var/log/vr_app.log").find("app stop"), std::string::npos);
    fs::remove_all(root);
    fs::remove(root + ".out");
    fs::remove(root + ".xvfb.out");
}

INSTANTIATE_TEST_SUITE_P(DisplayApp, WindowEnds,
                         ::testing::Values(WindowEnd::DisplayKilled, WindowEnd::WindowDestroyed,
                                           WindowEnd::WindowClosed),
                         [](const ::testing::TestParamInfo<WindowEnd> &i) {
                             return i.param == WindowEnd::DisplayKilled     ? std::string("DisplayKilled")
                                    : i.param == WindowEnd::WindowDestroyed ? std::string("WindowDestroyed")
                                                                            : std::string("WindowClosed");
                         });

namespace {

// A key of the keyboard pressed (down) or let go in the program's window, as the X server sends
// it to the window that has the keyboard.
bool window_key(Display *d, Window w, KeySym sym, bool down)
{
    XKeyEvent e;
    memset(&e, 0, sizeof(e));
    e.type = down ? KeyPress : KeyRelease;
    e.display = d;
    e.window = w;
    e.root = DefaultRootWindow(d);
    e.subwindow = 0;
    e.time = CurrentTime;
    e.same_screen = True;
    e.keycode = XKeysymToKeycode(d, sym);
    if (!e.keycode)
        return false;
    XSendEvent(d, w, True, down ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent *>(&e));
    XFlush(d);
    return true;
}

double mono_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

} // namespace

// Keys through the window: the arrows, Enter and P are the device's keys, a short press is a press
// and a key held is a hold once it has been down its long-press time by the device's clock (the
// monotonic clock, which stamps the key records the window writes). Each hold starts late in a
// second of that clock, where a stamp that lost its fraction of a second (or read it in the wrong
// unit) makes a hold count the better part of a second early.
TEST(DisplayApp, KeysPressedAndHeldInTheWindowAreTheDevicesPressesAndHolds)
{
    std::string root = make_root("window_keys");
    VirtualDisplay display(root + ".xvfb.out");
    ASSERT_FALSE(display.name.empty()) << test_read_file(root + ".xvfb.out");
    TestProcess p;
    ASSERT_TRUE(p.start({test_bin("vr_app"), "nousb"}, {"VR_ROOT=" + root, "VR_WINDOW=1", "DISPLAY=" + display.name,
                                                        "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=x11"},
                        root + ".out"));
    auto log = [&] { return test_read_file(root + "/var/log/vr_app.log"); };
    auto logged = [&](const std::string &what, std::chrono::milliseconds t) {
        return test_wait_for([&] { return log().find(what) != std::string::npos; }, t);
    };
    ASSERT_TRUE(logged("screen window 1440x1080", 90s)) << test_read_file(root + ".out");
    ASSERT_TRUE(logged("keys on", 90s)) << log();
    Display *d = XOpenDisplay(display.name.c_str());
    ASSERT_NE(d, nullptr);
    Window w = find_window(d);
    ASSERT_NE(w, 0u);

    // A short press: the key's press, no hold.
    const std::string up_line = "main_view_main_event_handler:key 17\n";
    const size_t ups = test_count_of(log(), up_line);
    ASSERT_TRUE(window_key(d, w, XK_Up, true));
    ASSERT_TRUE(window_key(d, w, XK_Up, false));
    EXPECT_TRUE(test_wait_for([&] { return test_count_of(log(), up_line) > ups; }, 30s)) << log();
    EXPECT_TRUE(logged("INI_ZOOM[2]", 30s)) << "UP pressed: a zoom step";

    const struct {
        const char *name;
        KeySym sym;
        const char *shows; // the log's line of the hold
        double long_s;     // how long the key is down before it is a hold
    } holds[] = {
        {"UP: picture-in-picture", XK_Up, ":key 501\n", 1.6},
        {"RIGHT: shutter correction", XK_Right, ":key 504\n", 1.6},
        {"P (POWER): the power-off question", XK_p, ":key 500\n", 1.6},
        {"P (POWER) on the question: closed", XK_p, "shutdown dialog closed", 1.6},
        {"DOWN: the next reticle group", XK_Down, ":key 502\n", 6.1},
        {"Enter (MENU): the settings menu", XK_Return, ":key 505\n", 1.6},
    };
    for (const auto &h : holds) {
        SCOPED_TRACE(h.name);
        const std::string line = h.shows;
        const size_t before = test_count_of(log(), line);
        // Down at about 0.88 s into a second of the monotonic clock.
        double now = mono_seconds();
        double start = std::floor(now) + 0.88;
        if (start < now + 0.05)
            start += 1;
        std::this_thread::sleep_for(std::chrono::duration<double>(start - now));
        const double down = mono_seconds();
        ASSERT_TRUE(window_key(d, w, h.sym, true));
        double seen = 0;
        const bool held = test_wait_for(
            [&] {
                if (test_count_of(log(), line) <= before)
                    return false;
                seen = mono_seconds();
                return true;
            },
            30s, 10ms);
        window_key(d, w, h.sym, false);
        ASSERT_TRUE(held) << log();
        EXPECT_GE(seen - down, h.long_s - 0.02) << "the hold counted before the key had been down its time";
    }
    XCloseDisplay(d);
    kill(p.pid, SIGINT); // how the program stops is the other window tests' matter
    p.wait_for(60s);
    fs::remove_all(root);
    fs::remove(root + ".out");
    fs::remove(root + ".xvfb.out");
}
