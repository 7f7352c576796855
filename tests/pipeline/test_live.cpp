// The live pipeline over the media stand-in: zoom on a fixture frame, restart when frames
// stop, stop and start with the core link, and the settings frames the core receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "rkmedia/host_rkmedia.h"
#include "sensor/ir_mode_api.h"
#include "sensor/jl_module.h"
#include "sensor/jl_uart.h"
#include "sensor/m_uiBuff_to_viBuff.h"
#include "sim_fixture.h"
#include "support/test_root.h"
#include "tool/m_picture_pool.h"
#include "ui/common.h"
#include "ui/f_div_widget.h"

using namespace std::chrono_literals;

// SDL keeps its error text in thread-local memory that threads it did not create never free.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libSDL2\n";
}

namespace {

// YUYV 640 x 480: black with a white 160 x 120 rectangle in the centre.
std::vector<uint8_t> fixture_frame()
{
    std::vector<uint8_t> f(640 * 480 * 2);
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            bool white = x >= 240 && x < 400 && y >= 180 && y < 300;
            uint8_t *p = &f[(static_cast<size_t>(y) * 640 + x) * 2];
            p[0] = white ? 235 : 16;
            p[1] = 128;
        }
    return f;
}

// Sends the fixture until the display output has shown `frames` more of it.
bool show_fixture(const std::vector<uint8_t> &f, int frames)
{
    long start = host_vo_frame_count(0);
    return test_wait_for(
        [&] {
            sendImageBuffer(f.data(), static_cast<int>(f.size()));
            return host_vo_frame_count(0) >= start + frames;
        },
        60s, 20ms);
}

int vo_pixel(const std::vector<uint8_t> &bgr, int x, int y)
{
    const uint8_t *p = &bgr[(static_cast<size_t>(y) * 640 + x) * 3];
    return (p[0] + p[1] + p[2]) / 3;
}

bool wait_vo_frames(long more)
{
    long start = host_vo_frame_count(0);
    return test_wait_for([&] { return host_vo_frame_count(0) >= start + more; }, 60s, 10ms);
}

std::string app_log()
{
    return test_read_file(test_root() + "/var/log/vr_app.log");
}

} // namespace

TEST(Live, ZoomOneAndTwoOnAFixtureFrame)
{
    test_root();
    set_stop_check_vi_data(0);
    ASSERT_EQ(jl_module_start(), 0);
    host_vi_set_paused(true);
    std::vector<uint8_t> f = fixture_frame();

    ASSERT_TRUE(show_fixture(f, 3));
    std::vector<uint8_t> bgr;
    int w = 0, h = 0;
    ASSERT_TRUE(host_vo_last_frame(0, &bgr, &w, &h));
    ASSERT_EQ(w, 640);
    struct Px {
        int x, y;
        bool white;
    } zoom1[] = {{320, 240, true}, {242, 182, true}, {397, 297, true}, {236, 176, false},
                 {403, 303, false}, {100, 100, false}, {600, 450, false}};
    for (const Px &p : zoom1)
        EXPECT_EQ(vo_pixel(bgr, p.x, p.y) > 200, p.white) << "zoom 1 at " << p.x << "," << p.y;

    ini_int[INI_PIP] = 0; // the stored picture-in-picture setting would cover the top left
    ini_int_div[INI_DIV_X] = ini_int_div[INI_DIV_Y] = 0; // zoom around the centre
    setVideoscale(2);
    ASSERT_TRUE(show_fixture(f, 3));
    ASSERT_TRUE(host_vo_last_frame(0, &bgr, &w, &h));
    // The centre 320 x 240 is enlarged twice: the rectangle now covers 160..480 x 120..360.
    Px zoom2[] = {{320, 240, true}, {164, 124, true}, {476, 356, true}, {155, 115, false},
                  {485, 365, false}, {100, 100, false}, {600, 450, false}};
    for (const Px &p : zoom2)
        EXPECT_EQ(vo_pixel(bgr, p.x, p.y) > 200, p.white) << "zoom 2 at " << p.x << "," << p.y;

    // A frame larger than the input buffer is cut to it.
    std::vector<uint8_t> big(1000000, 16);
    sendImageBuffer(big.data(), static_cast<int>(big.size()));
    setVideoscale(1);
    EXPECT_EQ(jl_module_stop(), 0);
    host_vi_set_paused(false);
}

TEST(Live, PictureInPictureOutsideTheFrameSkipsThatStep)
{
    test_root();
    set_stop_check_vi_data(0);
    ASSERT_EQ(jl_module_start(), 0);
    host_vi_set_paused(true);
    std::vector<uint8_t> f = fixture_frame();
    set_pip_sw(1);
    set_pip_position(0);
    // Centred on the white rectangle: the picture at 40,40 shows white.
    set_pip_rect(270, 203, 100, 75);
    ASSERT_TRUE(show_fixture(f, 3));
    std::vector<uint8_t> bgr;
    int w, h;
    ASSERT_TRUE(host_vo_last_frame(0, &bgr, &w, &h));
    EXPECT_GT(vo_pixel(bgr, 140, 115), 200);
    // Outside the frame, and a size that does not match the source window: no picture, no crash.
    for (vi_rect r : {vi_rect{600, 450, 100, 75}, vi_rect{-5, 0, 100, 75}, vi_rect{270, 203, 300, 300}}) {
        set_pip_rect(r.x, r.y, r.w, r.h);
        ASSERT_TRUE(show_fixture(f, 2));
        ASSERT_TRUE(host_vo_last_frame(0, &bgr, &w, &h));
        EXPECT_LT(vo_pixel(bgr, 140, 115), 50) << r.x << "," << r.y;
    }
    set_pip_sw(0);
    EXPECT_EQ(jl_module_stop(), 0);
    host_vi_set_paused(false);
}

TEST(Live, FramesStoppingRestartThePipeline)
{
    test_root();
    set_stop_check_vi_data(1);
    ASSERT_EQ(jl_module_start(), 0);
    ASSERT_TRUE(wait_vo_frames(3));
    int restarts = get_reset_jl_flag_num();
    size_t log_from = app_log().size();
    host_vi_set_paused(true);
    // Frames stay away until the check has restarted the chain.
    EXPECT_TRUE(test_wait_for(
        [&] {
            return get_reset_jl_flag_num() > restarts && app_log().find("sensor exit!", log_from) != std::string::npos;
        },
        60s, 20ms));
    host_vi_set_paused(false);
    EXPECT_TRUE(wait_vo_frames(5)) << "frames flow again";
    EXPECT_GT(get_reset_jl_flag_num(), restarts);
    std::string log = app_log().substr(log_from);
    EXPECT_NE(log.find("ERROR: RK_MPI_SYS_GetMediaBuffer get null buffer!"), std::string::npos);
    EXPECT_NE(log.find("sensor exit!"), std::string::npos) << "the restart stopped the chain";
    EXPECT_EQ(jl_module_stop(), 0);
}

// The status bar keeps showing the zoom across a restart the stopped frames caused: the picture
// must keep it too.
TEST(Live, ARestartAfterFramesStoppedKeepsTheZoom)
{
    test_root();
    set_stop_check_vi_data(1);
    ASSERT_EQ(jl_module_start(), 0);
    host_vi_set_paused(true);
    std::vector<uint8_t> f = fixture_frame();
    ini_int[INI_PIP] = 0;
    ini_int_div[INI_DIV_X] = ini_int_div[INI_DIV_Y] = 0;
    setVideoscale(2);
    ASSERT_TRUE(show_fixture(f, 3));
    int restarts = get_reset_jl_flag_num();
    size_t log_from = app_log().size();
    // No frame for longer than the pull thread waits: the chain stops and starts again.
    ASSERT_TRUE(test_wait_for(
        [&] {
            return get_reset_jl_flag_num() > restarts && app_log().find("sensor exit!", log_from) != std::string::npos;
        },
        60s, 20ms));
    // Every frame shown from here on went through the new chain.
    ASSERT_TRUE(show_fixture(f, 6));
    std::vector<uint8_t> bgr;
    int w = 0, h = 0;
    ASSERT_TRUE(host_vo_last_frame(0, &bgr, &w, &h));
    EXPECT_EQ(get_video_scale(), 2);
    // Zoom 2 around the centre: the white rectangle covers 160..480 x 120..360.
    struct Px {
        int x, y;
        bool white;
    } zoom2[] = {{320, 240, true}, {164, 124, true}, {476, 356, true}, {155, 115, false}, {485, 365, false}};
    for (const Px &p : zoom2)
        EXPECT_EQ(vo_pixel(bgr, p.x, p.y) > 200, p.white) << "after the restart at " << p.x << "," << p.y;
    setVideoscale(1);
    EXPECT_EQ(jl_module_stop(), 0);
    host_vi_set_paused(false);
}

TEST(Live, WithTheCheckOffFramesStoppingOnlyLog)
{
    test_root();
    set_stop_check_vi_data(0);
    ASSERT_EQ(jl_module_start(), 0);
    ASSERT_TRUE(wait_vo_frames(3));
    int restarts = get_reset_jl_flag_num();
    size_t log_from = app_log().size();
    host_vi_set_paused(true);
    // Frames stay away until the pull thread has met the switched-off check.
    EXPECT_TRUE(test_wait_for([&] { return app_log().find("g_check_vi_data 0", log_from) != std::string::npos; },
                              60s, 20ms));
    host_vi_set_paused(false);
    EXPECT_TRUE(wait_vo_frames(5)) << "the same pull thread goes on";
    EXPECT_EQ(get_reset_jl_flag_num(), restarts);
    std::string log = app_log().substr(log_from);
    EXPECT_NE(log.find("ERROR: RK_MPI_SYS_GetMediaBuffer get null buffer!"), std::string::npos);
    EXPECT_NE(log.find("g_check_vi_data 0"), std::string::npos);
    EXPECT_EQ(log.find("sensor exit!"), std::string::npos) << "no restart";
    EXPECT_EQ(jl_module_stop(), 0);
}

TEST(Live, StartStopCyclesAndDisplayOutputSwitch)
{
    test_root();
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(jl_module_start(), 0) << i;
        ASSERT_TRUE(wait_vo_frames(2)) << i;
        EXPECT_EQ(jl_module_stop(), 0) << i;
    }
    EXPECT_EQ(jl_module_stop(), 0) << "stopped already";
    ASSERT_EQ(jl_module_start(), 0);
    EXPECT_EQ(close_VI_VO_Chn(), 0);
    EXPECT_EQ(close_VI_VO_Chn(), -1);
    long shown = host_vo_frame_count(0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(host_vo_frame_count(0), shown) << "nothing reaches a closed output";
    EXPECT_EQ(open_VI_VO_Chn(), 0);
    EXPECT_EQ(open_VI_VO_Chn(), -1);
    EXPECT_TRUE(wait_vo_frames(2));
    EXPECT_EQ(jl_module_stop(), 0);
}

TEST(LiveCore, StopAndStartKeepTheCoreLinkUsable)
{
    SimCore sim;
    ASSERT_TRUE(sim.start());
    ASSERT_EQ(jl_module_start(), 0);
    EXPECT_EQ(jl_set_Pallet(2), 2);
    // The analogue-output switch: a full stop, then a start.
    EXPECT_EQ(jl_module_stop(), 0);
    EXPECT_EQ(jl_set_Pallet(3), -2) << "the stop closes the link";
    ASSERT_EQ(jl_module_start(), 0);
    EXPECT_EQ(jl_set_Pallet(3), 3) << "later core commands work";
    EXPECT_EQ(jl_module_stop(), 0);
}

TEST(LiveCore, PaletteCommandChangesThePicturesColours)
{
    SimCore sim;
    ASSERT_TRUE(sim.start());
    ASSERT_EQ(jl_module_start(), 0);
    ir_set_palette(1); // the core's white hot
    auto colourful = [] {
        std::vector<uint8_t> bgr;
        int w, h;
        if (!host_vo_last_frame(0, &bgr, &w, &h))
            return -1;
        int n = 0;
        for (size_t i = 0; i + 2 < bgr.size(); i += 3 * 97)
            n += std::abs(bgr[i] - bgr[i + 2]) > 40 || std::abs(bgr[i + 1] - bgr[i + 2]) > 40;
        return n;
    };
    ASSERT_TRUE(wait_vo_frames(3));
    EXPECT_TRUE(test_wait_for([&] { return colourful() == 0; }, 60s, 20ms)) << "white hot is grey";
    ir_set_palette(3); // the core's iron palette
    int n = 0;
    EXPECT_TRUE(test_wait_for([&] { return (n = colourful()) >= 100; }, 60s, 20ms)) << n;
    EXPECT_EQ(jl_module_stop(), 0);
}

namespace {

struct Expect {
    const char *head;    // class, count and flag
    const char *payload; // bytes from 8 on
    int gap_ms;          // pause before this frame, -1 for none checked
};

// The frames the program sent since the last clear, a frame sent again by the link's retry (a
// reply that came too late on a loaded machine) counted once.
std::vector<SimFrame> distinct_sent()
{
    std::vector<SimFrame> out;
    for (const SimFrame &f : SimCore::sent())
        if (out.empty() || out.back().hex != f.hex)
            out.push_back(f);
    return out;
}

// True when the core received these frames, in this order.
bool arrived(SimCore &sim, const std::vector<SimFrame> &frames)
{
    std::vector<SimFrame> got = sim.frames();
    size_t j = 0;
    for (const SimFrame &f : frames) {
        while (j < got.size() && got[j].hex != f.hex)
            j++;
        if (j++ >= got.size())
            return false;
    }
    return true;
}

// Checks what the program sent against the list, in order, with the pauses between the moments
// it sent them, and that the core received it all.
void expect_frames(SimCore &sim, const std::vector<SimFrame> &got, const std::vector<Expect> &want)
{
    std::string seen;
    for (const SimFrame &f : got)
        seen += f.hex + "\n";
    EXPECT_TRUE(arrived(sim, got)) << seen;
    ASSERT_EQ(got.size(), want.size()) << seen;
    for (size_t i = 0; i < want.size(); i++) {
        const std::string &h = got[i].hex;
        EXPECT_EQ(h.substr(0, 11), std::string("68 ") + want[i].head) << i << ": " << h;
        std::string tail = want[i].payload;
        EXPECT_EQ(h.substr(h.size() - tail.size()), tail) << i << ": " << h;
        if (i > 0 && want[i].gap_ms >= 0) {
            auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(got[i].at - got[i - 1].at).count();
            // The pause is a sleep: never shorter; the upper bound only catches a wrong unit (a
            // thousand times longer), with room for a loaded machine.
            EXPECT_GE(gap, want[i].gap_ms) << i << ": " << h;
            EXPECT_LT(gap, want[i].gap_ms * 500) << i << ": " << h;
        }
    }
}

// Waits until the program has sent n frames and the core has them; then a moment in which
// nothing more may be sent.
std::vector<SimFrame> wait_frames(SimCore &sim, size_t n)
{
    test_wait_for(
        [&] {
            std::vector<SimFrame> sent = distinct_sent();
            return sent.size() >= n && arrived(sim, sent);
        },
        60s, 10ms);
    std::this_thread::sleep_for(100ms);
    return distinct_sent();
}

} // namespace

TEST(LiveCore, SceneAndShutterSettingsSendTheirFramesWithTheirPauses)
{
    SimCore sim;
    ASSERT_TRUE(sim.start());
    ASSERT_GE(jl_uart_init(), 0);

    struct Scene {
        int mode, dde_mode, dde_val, denoise;
        std::vector<Expect> frames;
    } scenes[] = {
        {1, 0, 0, 0, {{"24 04 01", "02 04 03 00", -1}, {"24 04 01", "02 03 0C 00", 50}, {"24 04 01", "02 05 09 00", 50}}},
        {2, 0, 0, 0, {{"24 04 01", "02 04 03 00", -1}, {"24 04 01", "02 03 14 00", 50}, {"24 04 01", "02 05 02 00", 50}}},
        {3, 0, 0, 0, {{"24 04 01", "02 04 01 00", -1}, {"24 04 01", "02 03 14 00", 50}, {"24 04 01", "02 05 02 00", 50}}},
        // Custom: DDE value 3 sends strength 10 (not 9), denoise 2 sends 6.
        {4, 1, 3, 2, {{"24 04 01", "02 04 01 00", -1}, {"24 04 01", "02 03 14 00", 50}, {"24 04 01", "02 05 06 00", 50}}},
        {4, 0, 2, 0, {{"24 04 01", "02 04 03 00", -1}, {"24 04 01", "02 03 0C 00", 50}, {"24 04 01", "02 05 01 00", 50}}},
        {4, 0, 0, 5, {{"24 04 01", "02 04 03 00", -1}, {"24 04 01", "02 03 02 00", 50}, {"24 04 01", "02 05 0F 00", 50}}},
        {7, 0, 0, 0, {}},
    };
    for (const Scene &s : scenes) {
        ini_int[INI_IMAGE_DDE_MODE] = s.dde_mode;
        ini_int[INI_IMAGE_DDE_VAL] = s.dde_val;
        ini_int[INI_IMAGE_DENOISING] = s.denoise;
        sim.clear();
        ir_set_scene_mode(s.mode);
        SCOPED_TRACE("scene " + std::to_string(s.mode));
        expect_frames(sim, wait_frames(sim, s.frames.size()), s.frames);
    }

    // Palette, brightness and contrast go as bytes.
    sim.clear();
    ir_set_palette(300);
    ir_set_brightness(42);
    ir_set_contrast(2);
    expect_frames(sim, wait_frames(sim, 3),
                  {{"11 03 01", "02 01 2C", -1}, {"24 04 01", "02 00 FC 00", -1}, {"24 04 01", "02 01 0C 00", -1}});

    // The hot-spot zone: 30 ms after the zoom, in the core's 384 x 288 grid (+16/-16 margins).
    sim.clear();
    set_jl_hotspot_region(160, 120, 320, 240, 4);
    expect_frames(sim, wait_frames(sim, 3), {{"24 03 01", "0D 02", -1},
                                        {"00 0C 00", "C8 00 00 D0 70 00 10 01", 30},
                                        {"00 0C 00", "CC 00 00 D0 58 00 C8 00", -1}});

    // A shutter-mode change: the cover follows the mode, then the thread reads the state,
    // waits 500 ms, closes (state 0) and 200 ms later corrects (state 1).
    ini_int[INI_SHUTTER] = 1;
    set_cover_auto_state(1);
    sim.clear();
    ir_set_shutter(1, 1);
    expect_frames(sim, wait_frames(sim, 4), {{"4A 01 00", "01", -1},
                                        {"24 03 01", "03 02 00", -1},
                                        {"24 03 01", "03 03 04", 500},
                                        {"24 03 01", "03 02 01", 200}});
    // Mode 3 (the lens cover): the cover closes and only state 0 is sent.
    ini_int[INI_SHUTTER] = 3;
    sim.clear();
    ir_set_shutter(1, 3);
    expect_frames(sim, wait_frames(sim, 3),
                  {{"4A 01 00", "00", -1}, {"24 03 01", "03 02 00", -1}, {"24 03 01", "03 03 04", 500}});
    sim.clear();
    ir_sync_cover_state();
    ir_sync_cover_state();
    expect_frames(sim, wait_frames(sim, 0), {});

    // The shutter key: mode 3 sends state 4 then waits 200 ms; otherwise state 1 after 20 ms.
    sim.clear();
    auto t0 = std::chrono::steady_clock::now();
    ir_set_shutter(0, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
    ini_int[INI_SHUTTER] = 0;
    ir_set_shutter(0, 0);
    expect_frames(sim, wait_frames(sim, 2), {{"24 03 01", "03 02 02", -1}, {"24 03 01", "03 02 01", 220}});
}

namespace {

// How the core's frames fared on their way to the screen, from the stage stamps of one run of
// frames: lateness in frames (how many newer frames the input had made when the screen took
// one), and the frames that never reached it. Counted in frames, not milliseconds, so that a
// machine that runs everything slower does not make the pipeline look late.
struct ScreenRun {
    std::vector<long> late; // per frame shown
    long dropped = 0;       // frames between two shown ones that were never shown
    long median() const
    {
        std::vector<long> v = late;
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v.empty() ? -1 : v[v.size() / 2];
    }
};

// Follows the stamps (in the order the stages met the frames) for `frames` frames shown on
// output channel 0; the stamps before the first shown frame only set the input's count.
ScreenRun screen_run(const std::vector<HostStageStamp> &stamps, size_t from, size_t frames, size_t *next)
{
    ScreenRun run;
    uint64_t made = 0, last_shown = 0;
    size_t i = 0;
    for (; i < stamps.size() && run.late.size() < frames; i++) {
        const HostStageStamp &s = stamps[i];
        if (s.stage == HOST_STAGE_VI)
            made = std::max(made, s.seq);
        if (s.stage != HOST_STAGE_VO || s.chn != 0 || i < from)
            continue;
        if (last_shown && s.seq > last_shown + 1)
            run.dropped += static_cast<long>(s.seq - last_shown - 1);
        if (last_shown && s.seq <= last_shown)
            continue; // shown again: not a new frame
        last_shown = s.seq;
        run.late.push_back(static_cast<long>(made - s.seq));
    }
    *next = i;
    return run;
}

} // namespace

// The live picture with the hand-over to the blend stage on (its first channel enlarging every
// frame to the interface's 1440 x 1080, as for a recording, the stream or the analogue output):
// every core frame reaches the screen within two frames at the median, and at rest none is
// dropped. A loaded machine can stall the pull thread for a while and drop a frame the pipeline
// itself would not: the frames are judged in runs of 150, and one clean run of the first six
// passes; a pipeline that is late or drops frames by itself fails every run. Media buffers are
// kept and reused once the pipeline has settled: next to no new mapping after the first run.
TEST(Live, CoreFramesReachTheScreenWithinTwoFramesAndNoneIsDroppedAtRest)
{
    test_root();
    RGA_ATTR_S blend{};
    blend.stImgIn = {IMAGE_TYPE_RGB888, 0, 0, 640, 480, 640, 480};
    blend.stImgOut = {IMAGE_TYPE_ARGB8888, 0, 0, 1440, 1080, 1440, 1080};
    const media_chn to = get_blend_rga_chn();
    ASSERT_EQ(RK_MPI_RGA_CreateChn(to.s32ChnId, &blend), 0);
    // The blend stage's pull of that channel, as its thread does.
    std::atomic<bool> quit{false};
    std::atomic<long> blended{0};
    std::thread blend_puller([&] {
        while (!quit) {
            if (MEDIA_BUFFER mb = RK_MPI_SYS_GetMediaBuffer(to.enModId, to.s32ChnId, 100)) {
                blended++;
                RK_MPI_MB_ReleaseBuffer(mb);
            }
        }
    });
    set_cvbs_vi_state(1);
    ASSERT_EQ(jl_module_start(), 0);
    ASSERT_TRUE(wait_vo_frames(10));
    host_stamps_record(true);

    constexpr size_t kRun = 150;
    std::vector<HostStageStamp> stamps;
    size_t from = 0;
    long fresh_after_first = -1, pool_after_first = -1;
    std::vector<std::string> runs;
    bool clean = false;
    for (int r = 0; r < 6 && !clean; r++) {
        ScreenRun run;
        size_t next = from;
        ASSERT_TRUE(test_wait_for(
            [&] {
                auto more = host_stamps_take();
                stamps.insert(stamps.end(), more.begin(), more.end());
                run = screen_run(stamps, from, kRun, &next);
                return run.late.size() >= kRun;
            },
            120s, 50ms))
            << "run " << r << ": frames stopped reaching the screen";
        from = next;
        if (r == 0) {
            fresh_after_first = host_mb_fresh_count();
            pool_after_first = picture_pool_fresh_blocks();
            continue; // the pipeline settles
        }
        runs.push_back("median " + std::to_string(run.median()) + " frames late, " + std::to_string(run.dropped) +
                       " dropped");
        clean = run.median() <= 2 && run.dropped == 0;
    }
    host_stamps_record(false);
    std::string all;
    for (const std::string &r : runs)
        all += r + "; ";
    EXPECT_TRUE(clean) << "no run of " << kRun << " frames reached the screen in time without a drop: " << all;
    // A stall of the machine can hold more buffers at once than any moment before it did, and the
    // pool grows by them; a buffer mapped for each frame would show hundreds.
    EXPECT_LT(host_mb_fresh_count() - fresh_after_first, 8) << "media buffers mapped afresh at steady state";
    EXPECT_LT(picture_pool_fresh_blocks() - pool_after_first, 8) << "picture blocks taken afresh at steady state";
    EXPECT_GT(blended.load(), 0) << "the blend stage's channel enlarged the frames";

    set_cvbs_vi_state(0);
    EXPECT_EQ(jl_module_stop(), 0);
    quit = true;
    blend_puller.join();
    EXPECT_EQ(RK_MPI_RGA_DestroyChn(to.s32ChnId), 0);
    host_stamps_take();
}
