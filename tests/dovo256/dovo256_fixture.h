// The image-algorithm back-end in the test process, over the media and library stand-ins: raw
// frames go in through the video input's callback (the host input is paused), pictures come out
// of video output 0, and the library's journal shows every call.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "krm256/dovo256.h"
#include "rkmedia/host_rkmedia.h"
#include "rkmedia_api.h"
#include "support/test_process.h"
#include "support/test_root.h"
#include "support/test_temp.h"

namespace dovo_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int W = DOVO256_W, H = DOVO256_H;
constexpr uint8_t kDark = 16, kBright = 235; // video black and white

// Removes the process's root when the tests are done, also after a failure.
class RootCleanup : public ::testing::Environment {
public:
    void TearDown() override { fs::remove_all(test_root()); }
};

inline std::string journal_path()
{
    return test_root() + "/sim/ita.log";
}

inline std::vector<std::string> journal()
{
    return test_lines(test_read_file(journal_path()));
}

inline size_t count_prefix(const std::vector<std::string> &lines, const std::string &prefix)
{
    size_t n = 0;
    for (const auto &l : lines)
        n += l.rfind(prefix, 0) == 0;
    return n;
}

// Journal lines from index `from` on that are not the frame loop's own calls.
inline std::vector<std::string> calls_since(size_t from)
{
    std::vector<std::string> out, all = journal();
    for (size_t i = from; i < all.size(); i++)
        if (all[i].rfind("ITA_ISP ", 0) != 0 && all[i] != "ITA_BaseControl 16 0 -> 0")
            out.push_back(all[i]);
    return out;
}

inline bool journal_has(const std::string &line, std::chrono::milliseconds timeout = 10s)
{
    return test_wait_for(
        [&] {
            for (const auto &l : journal())
                if (l == line)
                    return true;
            return false;
        },
        timeout);
}

// A picture as the library makes it (grey levels, after its half turn), and the raw frame that
// gives it: the library turns the frame by 180 degrees and takes raw >> 6.
using Grey = std::vector<uint8_t>;

inline Grey flat(uint8_t v)
{
    return Grey(static_cast<size_t>(W) * H, v);
}

inline void fill(Grey &g, int x0, int y0, int w, int h, uint8_t v)
{
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++)
            g[static_cast<size_t>(y) * W + x] = v;
}

inline std::vector<uint16_t> raw_of(const Grey &g)
{
    std::vector<uint16_t> raw(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            raw[static_cast<size_t>(y) * W + x] =
                static_cast<uint16_t>(g[static_cast<size_t>(H - 1 - y) * W + (W - 1 - x)] << 6);
    return raw;
}

inline std::vector<uint16_t> raw_const(uint16_t v)
{
    return std::vector<uint16_t>(static_cast<size_t>(W) * H, v);
}

// One raw frame into the back-end as the video input delivers it: 512 x 200 bytes.
inline void feed(const std::vector<uint16_t> &raw)
{
    MEDIA_BUFFER mb = RK_MPI_MB_CreateBuffer(512 * 200, RK_FALSE, 0);
    ASSERT_NE(mb, nullptr);
    auto *p = static_cast<uint8_t *>(RK_MPI_MB_GetPtr(mb));
    memset(p, 0, 512 * 200);
    for (size_t i = 0; i < raw.size(); i++) {
        p[i * 2] = static_cast<uint8_t>(raw[i] & 0xff);
        p[i * 2 + 1] = static_cast<uint8_t>(raw[i] >> 8);
    }
    dovo256_vi_frame_cb(mb); // takes the buffer
}

// The result of the frame's ITA_ISP call; for a picture, waits until the display showed it.
inline int process(const std::vector<uint16_t> &raw)
{
    const size_t before = count_prefix(journal(), "ITA_ISP ");
    const long shown = host_vo_frame_count(0);
    feed(raw);
    std::string line;
    bool seen = test_wait_for(
        [&] {
            auto j = journal();
            for (auto it = j.rbegin(); it != j.rend(); ++it)
                if (it->rfind("ITA_ISP ", 0) == 0) {
                    line = *it;
                    break;
                }
            return count_prefix(j, "ITA_ISP ") > before;
        },
        10s);
    if (!seen)
        return 1;
    const int result = std::stoi(line.substr(line.rfind("-> ") + 3));
    if (result == 0 && !test_wait_for([&] { return host_vo_frame_count(0) > shown; }, 10s))
        return 2;
    return result;
}

// The last picture shown, as grey levels.
inline Grey shown()
{
    std::vector<uint8_t> bgr;
    int w = 0, h = 0;
    Grey g;
    if (!host_vo_last_frame(0, &bgr, &w, &h) || w != W || h != H)
        return g;
    g.resize(static_cast<size_t>(W) * H);
    for (size_t i = 0; i < g.size(); i++)
        g[i] = static_cast<uint8_t>((bgr[i * 3] + bgr[i * 3 + 1] + bgr[i * 3 + 2]) / 3);
    return g;
}

inline int at(const Grey &g, int x, int y)
{
    return g.empty() ? -1 : g[static_cast<size_t>(y) * W + x];
}

// Runs the back-end for one test on the process's root, in the root as working directory.
class Backend : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string &root = test_root();
        for (const char *d : {"/oem/dovo256_raw", "/oem/guogai", "/dev", "/sim"})
            fs::create_directories(root + d);
        test_write_file(root + "/oem/dovo256_raw/temp", "width=256\n");
        test_write_file(root + "/dev/gpio_shutter", "");
        test_write_file(root + "/dev/i2c-3", "");
        fs::remove(journal_path());
        fs::remove(root + "/KFB.raw");
        // Started from a folder outside the root, as scripts/run.sh starts the program: the
        // device's working folder is the root's top all the same.
        old_cwd_ = fs::current_path();
        started_in_ = test_temp_dir("dovo256_cwd");
        fs::current_path(started_in_);
        host_vi_set_paused(true);
        // Settings outlive a run of the back-end: every test starts from the plain picture.
        dovo256_set_zoom(1);
        dovo256_set_pip_sw(0);
        dovo256_set_pip_corner(0);
        dovo256_move_pip(0, 0);
        dovo256_set_freeze(0);
        dovo256_set_ui_mode(0);
        if (start_backend_) {
            ASSERT_EQ(dovo256_init(), 0);
            ASSERT_TRUE(journal_has("ITA_ImageControl 5 2 -> 0"));
        }
    }

    void TearDown() override
    {
        dovo256_exit();
        EXPECT_TRUE(dovo256_wait_stopped(10000));
        dovo256_set_shutter_ioctl(nullptr);
        fs::current_path(old_cwd_);
        EXPECT_TRUE(fs::is_empty(started_in_)) << "nothing written where the program was started";
        fs::remove_all(started_in_);
    }

    // The library's first frames settle its correction and give no picture.
    void warm_up()
    {
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(process(raw_const(1024)), ITA_NUC_BUSY);
    }

    bool start_backend_ = true;

private:
    fs::path old_cwd_;
    std::string started_in_;
};

} // namespace dovo_test
