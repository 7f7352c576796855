// The LVGL display port over the host screen: flushed areas reach the interface plane at most
// once per display period, the frame copy for the blend stage, the freeze, and keys reaching
// LVGL through the keypad input device.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "display/lv_port.h"
#include "drm/host_screen.h"
#include "hal/evdev.h"
#include "support/test_process.h"
#include "support/test_root.h"

using namespace std::chrono_literals;

namespace {

constexpr int W = 1440, H = 1080;

uint32_t screen_at(int x, int y)
{
    std::vector<uint8_t> pic;
    int w = 0, h = 0;
    host_screen_snapshot(&pic, &w, &h);
    uint32_t v;
    memcpy(&v, pic.data() + (static_cast<size_t>(y) * w + x) * 4, 4);
    return v | 0xff000000u;
}

void flush(int x1, int y1, int x2, int y2, uint32_t argb)
{
    std::vector<uint32_t> px(static_cast<size_t>(x2 - x1 + 1) * (y2 - y1 + 1), argb);
    lv_area_t area{static_cast<lv_coord_t>(x1), static_cast<lv_coord_t>(y1), static_cast<lv_coord_t>(x2),
                   static_cast<lv_coord_t>(y2)};
    disp_flush_cb(lv_disp_get_drv(lv_disp_get_default()), &area, reinterpret_cast<lv_color_t *>(px.data()));
}

// Waits until disp_thread has shown a frame after `before`.
bool wait_shown(long before)
{
    return test_wait_for([&] { return host_screen_shown_frames() > before; }, 30s);
}

// The screen's pixel once the composer has caught up with what was shown.
uint32_t screen_settled(int x, int y, uint32_t expected)
{
    uint32_t v = screen_at(x, y);
    test_wait_for([&] { return (v = screen_at(x, y)) == expected; }, 30s, 10ms);
    return v;
}

void flush_and_show(int x1, int y1, int x2, int y2, uint32_t argb)
{
    long before = host_screen_shown_frames();
    flush(x1, y1, x2, y2, argb);
    ASSERT_TRUE(wait_shown(before));
}

struct Port : ::testing::Test {
    static void SetUpTestSuite()
    {
        for (const char *d : {"/dev/input/by-path/platform-adc-keys-event", "/dev/input/by-path/platform-gpio-keys-event"}) {
            std::string p = test_root() + d;
            std::filesystem::create_directories(std::filesystem::path(p).parent_path());
            unlink(p.c_str());
            mkfifo(p.c_str(), 0666);
        }
        lv_init();
        disp_port_init(0);
        indev_port_init(0);
    }
    void SetUp() override { host_screen_clear_video(); }
};

} // namespace

TEST_F(Port, FlushedAreasShowOverTheVideoTransparentElsewhere)
{
    std::vector<uint8_t> red(16 * 16 * 4, 0);
    for (size_t i = 0; i < red.size(); i += 4) {
        red[i + 2] = 255;
        red[i + 3] = 255;
    }
    host_screen_set_video(red.data(), 16, 16, 64, HOST_SCREEN_BGRA8888, 0, 0, W, H);
    flush(0, 0, W - 1, H - 1, 0x00000000);
    flush(100, 100, 149, 149, 0xff0000ff);
    flush_and_show(700, 700, 700, 700, 0xff00ff00); // one pixel
    // disp_thread may have taken a frame between the flushes: wait for the one with all of them.
    EXPECT_EQ(screen_settled(120, 120, 0xff0000ffu), 0xff0000ffu);
    EXPECT_EQ(screen_settled(700, 700, 0xff00ff00u), 0xff00ff00u);
    EXPECT_EQ(screen_at(701, 700), 0xffff0000u);
    EXPECT_EQ(screen_at(0, 0), 0xffff0000u);
    EXPECT_EQ(screen_at(W - 1, H - 1), 0xffff0000u);
}

TEST_F(Port, NothingIsShownWithoutARedraw)
{
    flush_and_show(0, 0, 9, 9, 0xff123456);
    // Once the flushed square is on the screen, nothing is left to show.
    ASSERT_EQ(screen_settled(5, 5, 0xff123456u), 0xff123456u);
    long shown = host_screen_shown_frames();
    std::vector<uint8_t> buf(static_cast<size_t>(W) * H * 4);
    ui_frame_desc desc{buf.data(), 0, -1};
    EXPECT_EQ(disp_frame_copy(&desc), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(host_screen_shown_frames(), shown);
    memset(buf.data(), 0xAA, 64);
    EXPECT_EQ(disp_frame_copy(&desc), -1);
    EXPECT_EQ(buf[0], 0xAA); // untouched
    EXPECT_EQ(disp_frame_copy_to(desc.last_count, buf.data()), -1);
}

TEST_F(Port, FrameCopyHandsOverEachNewFrameOnce)
{
    std::vector<uint8_t> buf(static_cast<size_t>(W) * H * 4);
    ui_frame_desc desc{buf.data(), 0, -1};
    flush(0, 0, W - 1, H - 1, 0x00000000);
    flush_and_show(5, 6, 5, 6, 0xff445566);
    // disp_thread may have shown the first flush alone: wait until it has taken the last one.
    ASSERT_EQ(screen_settled(5, 6, 0xff445566u), 0xff445566u);
    EXPECT_EQ(disp_frame_copy(&desc), 0);
    EXPECT_EQ(desc.size, W * H * 4);
    uint32_t px;
    memcpy(&px, buf.data() + (6 * W + 5) * 4, 4);
    EXPECT_EQ(px, 0xff445566u);
    EXPECT_EQ(disp_frame_copy(&desc), -1);
    flush_and_show(5, 6, 5, 6, 0xff000001);
    EXPECT_EQ(disp_frame_copy(&desc), 0);
    memcpy(&px, buf.data() + (6 * W + 5) * 4, 4);
    EXPECT_EQ(px, 0xff000001u);
}

TEST_F(Port, FreezeHoldsThePictureWhileTheInterfaceGoesOn)
{
    flush_and_show(0, 0, W - 1, H - 1, 0xff0000ff);
    set_ui_p_freeze_state(1);
    // The first frame after the freeze began is the one held.
    flush_and_show(0, 0, W - 1, H - 1, 0xff00ff00);
    EXPECT_EQ(screen_at(10, 10), 0xff00ff00u);
    flush_and_show(0, 0, W - 1, H - 1, 0xff000001);
    flush_and_show(0, 0, W - 1, H - 1, 0xff000002);
    EXPECT_EQ(screen_at(10, 10), 0xff00ff00u);
    // The blend stage sees the live interface, not the held one.
    std::vector<uint8_t> buf(static_cast<size_t>(W) * H * 4);
    ui_frame_desc desc{buf.data(), 0, -1};
    ASSERT_EQ(disp_frame_copy(&desc), 0);
    EXPECT_EQ(buf[0], 0x02);
    set_ui_p_freeze_state(0);
    flush_and_show(0, 0, W - 1, H - 1, 0xffff0000);
    EXPECT_EQ(screen_at(10, 10), 0xffff0000u);
}

// LVGL redraws far more often than the display shows: at most one frame per 34 ms period.
TEST_F(Port, AtMostOneShownFramePerPeriod)
{
    long before = host_screen_shown_frames();
    // It keeps showing while LVGL keeps redrawing...
    bool kept_showing = test_wait_for(
        [&] {
            flush(0, 0, 99, 99, 0xff000000u | static_cast<uint32_t>(rand() & 0xffffff));
            return host_screen_shown_frames() - before >= 12;
        },
        60s, 1ms);
    ASSERT_TRUE(kept_showing);
    // ...and no two frames were put up closer than one period, by the times the screen took them.
    std::vector<int64_t> at = host_screen_shown_times();
    ASSERT_GE(at.size(), 12u);
    for (size_t i = at.size() - 11; i < at.size(); i++)
        EXPECT_GE(at[i] - at[i - 1], 34000) << "frames " << i - 1 << " and " << i;
}

TEST_F(Port, WhatLvglDrawsReachesTheScreen)
{
    // The video under the interface shows wherever LVGL drew nothing.
    std::vector<uint8_t> red(16 * 16 * 4, 0);
    for (size_t i = 0; i < red.size(); i += 4) {
        red[i + 2] = 255;
        red[i + 3] = 255;
    }
    host_screen_set_video(red.data(), 16, 16, 64, HOST_SCREEN_BGRA8888, 0, 0, W, H);
    EXPECT_EQ(lv_disp_get_drv(lv_disp_get_default())->screen_transp, 1u);
    lv_obj_invalidate(lv_scr_act());
    lv_obj_t *box = lv_obj_create(lv_scr_act());
    lv_obj_set_pos(box, 200, 300);
    lv_obj_set_size(box, 80, 60);
    lv_obj_set_style_bg_color(box, lv_color_hex(0x00ff00), 0);
    lv_obj_set_style_bg_opa(box, LV_OPA_COVER, 0);
    lv_obj_set_style_border_width(box, 0, 0);
    lv_obj_set_style_radius(box, 0, 0);
    long before = host_screen_shown_frames();
    for (int i = 0; i < 20; i++) {
        lv_tick_inc(5);
        lv_timer_handler();
    }
    ASSERT_TRUE(wait_shown(before));
    EXPECT_EQ(screen_settled(240, 330, 0xff00ff00u), 0xff00ff00u);
    EXPECT_EQ(screen_settled(100, 100, 0xffff0000u), 0xffff0000u);
    lv_obj_del(box);
}

namespace {

std::vector<uint32_t> received_keys;

void send_key(int code, int value)
{
    int fd = open((test_root() + "/dev/input/by-path/platform-adc-keys-event").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    input_event ev;
    memset(&ev, 0, sizeof(ev));
    ev.type = EV_KEY;
    ev.code = static_cast<uint16_t>(code);
    ev.value = value;
    ASSERT_EQ(write(fd, &ev, sizeof(ev)), static_cast<ssize_t>(sizeof(ev)));
    close(fd);
}

// The keys' clock, stepped with LVGL's: the events above carry no stamp, so they happened when read.
int64_t lvgl_us = 1000000;

int64_t lvgl_clock()
{
    return lvgl_us;
}

void run_lvgl(int ms)
{
    evdev_set_stamp_clock(lvgl_clock);
    for (int t = 0; t < ms; t += 5) {
        lvgl_us += 5000;
        lv_tick_inc(5);
        lv_timer_handler();
    }
}

} // namespace

TEST_F(Port, KeysReachTheFocusedObject)
{
    ASSERT_NE(indev_keypad, nullptr);
    lv_group_t *group = lv_group_create();
    lv_obj_t *target = lv_obj_create(lv_scr_act());
    lv_obj_add_event_cb(
        target, [](lv_event_t *e) { received_keys.push_back(lv_event_get_key(e)); }, LV_EVENT_KEY, nullptr);
    lv_group_add_obj(group, target);
    lv_indev_set_group(indev_keypad, group);

    send_key(KEY_UP, 1);
    run_lvgl(200);
    send_key(KEY_UP, 0);
    run_lvgl(200);
    send_key(KEY_RIGHT, 1);
    run_lvgl(2000);
    send_key(KEY_RIGHT, 0);
    run_lvgl(200);
    ASSERT_GE(received_keys.size(), 2u);
    EXPECT_EQ(received_keys[0], 17u);
    EXPECT_EQ(received_keys[1], 504u);

    lv_indev_set_group(indev_keypad, nullptr);
    lv_group_del(group);
    lv_obj_del(target);
}
