// vr_app with VR_IR_MODULE=dovo256 on a fresh root: the library's set-up, its frames, the
// picture on the host screen and the stop on SIGINT.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_png.h"
#include "support/test_process.h"
#include "support/test_root.h"
#include "support/test_mkroot.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A root of its own, removed however the test ends.
struct AppRoot {
    std::string dir = fs::temp_directory_path().string() + "/vr_dovo256_app_" + std::to_string(getpid());
    AppRoot() { fs::remove_all(dir); }
    ~AppRoot() { fs::remove_all(dir); }
};

size_t count_prefix(const std::vector<std::string> &lines, const std::string &prefix)
{
    size_t n = 0;
    for (const auto &l : lines)
        n += l.rfind(prefix, 0) == 0;
    return n;
}

// The picture fills the 1,024 x 768 rectangle at the top left, upside down: its top shows the
// warm ground, its bottom the cold sky. Columns near the edges are clear of the moving figure.
bool upside_down_scene(const TestPicture &s)
{
    if (s.w < 1100 || s.h < 800)
        return false;
    // Below the clock's dark backing (the top 42 rows at the left): the start-up screen is
    // opaque, so the scene is seen only with the main screen over it.
    for (int x : {10, 1010}) {
        const int top = s.grey(x, 60), bottom = s.grey(x, 728);
        if (top < bottom + 25 || bottom < 5)
            return false;
    }
    return s.grey(1200, 400) < 5 && s.grey(500, s.h - 100) < 5; // nothing outside the rectangle
}

} // namespace

TEST(Dovo256App, LibraryPictureOnTheScreenAndACleanStop)
{
    AppRoot root;
    ASSERT_EQ(test_mkroot(root.dir), 0);
    const std::string journal = root.dir + "/sim/ita.log";
    const fs::path old_cwd = fs::current_path();
    fs::current_path(root.dir); // the K file stays in the working directory

    TestProcess app;
    ASSERT_TRUE(app.start({test_bin("vr_app"), "nousb"}, {"VR_ROOT=" + root.dir, "VR_IR_MODULE=dovo256", "VR_WINDOW"},
                          root.dir + "/sim/app.out"));
    fs::current_path(old_cwd);
    ASSERT_TRUE(test_wait_for([&] { return count_prefix(test_lines(test_read_file(journal)), "ITA_ISP ") >= 10; },
                              30s));

    // Set-up in its order and with its arguments; the callbacks the library makes in between.
    std::vector<std::string> calls;
    for (const auto &l : test_lines(test_read_file(journal)))
        if (l.rfind("cb ", 0) != 0)
            calls.push_back(l);
    ASSERT_GE(calls.size(), 12u);
    EXPECT_EQ(calls[0].rfind("ITA_Init 0 1 256 192 0 -> ", 0), 0u) << calls[0];
    EXPECT_NE(calls[0], "ITA_Init 0 1 256 192 0 -> 0");
    const std::vector<std::string> setup = {
        "ITA_Register rec -> 0",      "ITA_ConfigureDetector 12000000 -> 0", "ITA_ImageControl 2 1.0 -> 0",
        "ITA_ImageControl 0 4 -> 0",  "ITA_GetParamInfo rec -> 0",           "ITA_Prepare rec -> 0",
        "ITA_Version rec -> 0",       "ITA_ImageControl 1 0 -> 0",           "ITA_ImageControl 12 1 -> 0",
        "ITA_ImageControl 5 2 -> 0",
    };
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.begin() + 11), setup);
    EXPECT_EQ(calls[11].rfind("ITA_ISP rec 98304 rec -> ", 0), 0u) << calls[11];
    const std::string all = test_read_file(journal);
    EXPECT_NE(all.find("cb 0 0 rec 8192 rec -> 0\n"), std::string::npos); // the factory configuration
    // The library keeps its state file through the program's file functions.
    EXPECT_EQ(test_read_file(root.dir + "/oem/dovo256_raw/ita.state"), "prepared=1\n");

    // One library call per input frame: about 25 a second, never a spin on the same frame.
    const auto t0 = std::chrono::steady_clock::now();
    const size_t n0 = count_prefix(test_lines(test_read_file(journal)), "ITA_ISP ");
    TestPicture s;
    bool seen = test_wait_for([&] { return test_read_png(root.dir + "/sim/screen.png", &s) && upside_down_scene(s); },
                              30s);
    std::this_thread::sleep_for(1s);
    const size_t n1 = count_prefix(test_lines(test_read_file(journal)), "ITA_ISP ");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(seen) << "the scene, upside down, in the top-left 1024 x 768";
    EXPECT_GT(n1, n0);
    EXPECT_LE(static_cast<double>(n1 - n0), seconds * 25 * 1.2 + 5);

    kill(app.pid, SIGINT);
    const int status = app.wait_for(30s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(test_lines(test_read_file(journal)).back(), "ITA_Uninit -> 0");
    const std::string log = test_read_file(root.dir + "/var/log/vr_app.log");
    EXPECT_NE(log.find("sensor exit!"), std::string::npos);
}
