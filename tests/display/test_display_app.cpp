// vr_app on the host shows its interface: sim/screen.png, the key devices, and the window.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/test_keys.h"
#include "support/test_process.h"
#include "support/test_root.h"
#include "support/test_mkroot.h"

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
