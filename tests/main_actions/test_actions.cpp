// The main screen's actions and the user interface's services in this process: a display in
// memory over a fresh root, the LVGL clock stepped by the test, and the back ends they drive
// replaced by seams that journal every call (photo and recorder, core, pipeline, analogue output,
// small module, settings) so that each behaviour reads as its calls in order.
#include <gtest/gtest.h>
#include <linux/rtc.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "lv_host_tree.h"
#include "lvgl.h"
#include "ui_toolkit/toolkit_fixture.h"
#include "rkmedia_api.h"
#include "support/test_process.h"
#include "support/test_keys.h"
#include "support/test_root.h"
#include "support/test_mkroot.h"
#include "tool/m_ini.h"
#include "tool/m_rtc.h"
#include "tool/m_sdl_tff.h"
#include "ui/common.h"
#include "ui/main_view.h"
#include "ui/main_view_parts.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---------------------------------------------------------------- seams

namespace {

// Worker threads started by the code under test call the seams too (the hot spot switch, for one),
// so each access to the journal takes this lock.
std::mutex journal_lock;
std::vector<std::string> journal;

void note(const std::string &call)
{
    std::lock_guard<std::mutex> g(journal_lock);
    journal.push_back(call);
}

// Returns a copy taken under the lock, so a test can compare or walk it while a worker goes on
// appending.
std::vector<std::string> calls()
{
    std::lock_guard<std::mutex> g(journal_lock);
    return journal;
}

void clear_calls()
{
    std::lock_guard<std::mutex> g(journal_lock);
    journal.clear();
}

// Writes a call with one number the way the expectations spell it: n("setVideoscale", 4) gives
// "setVideoscale(4)".
std::string n(const char *name, int v)
{
    return std::string(name) + "(" + std::to_string(v) + ")";
}

// What the seams answer.
int photo_take_result = 0;
// The value is the number of the poll that succeeds, and the first poll comes without delay. With
// 41, polls 1 to 40 answer -1 and the 41st brings the name, which is 400 ms at 10 ms a poll.
int photo_name_after = 1;    // polls until the name arrives; 0: never
int photo_fail_after = 0;    // polls until the card refuses the picture; 0: never
int record_start_result = 0;
int record_stop_result = 0;
int record_name_after = 1;   // polls until the name arrives; 0: never
int record_fail_after = 0;   // polls until the recorder fails; 0: never
int sd_low = 0;
int cvbs_out = 0;
std::atomic<int> touches{0};
// -1 means that record_exit() has not run, so a process that ended with status 0 can be told from
// one that goes on.
std::atomic<int> exit_status{-1};
// One counter for photo and recorder. Taking a photo, starting and stopping the recorder set it to
// 0, and only the two name seams raise it. The fail seams just read it, so a failure shows only
// while the name is being asked for.
int polls = 0;

} // namespace

// The wrapped calls go by their linker names (C++ names are mangled).
extern "C" {
// The linker's --wrap option sends calls of a symbol to __wrap_ plus that symbol. The symbol here
// is the mangled name, which holds the length of the name and the parameter types (v none, i int,
// Pc char*, PKc const char*). A changed signature therefore needs a changed seam name, or the real
// function is called again.
int __wrap__Z17m_photo_takePhotov()
{
    note("m_photo_takePhoto");
    // The count starts over with each request, a refused one too, so the thresholds above are
    // counted from the request.
    polls = 0;
    return photo_take_result;
}
// Left out of the journal on purpose: a wait of 4.5 s polls it 451 times, and the tests compare
// the journal as a whole.
int __wrap__Z20take_photo_file_namePc(char *dst)
{
    ++polls;
    if (photo_name_after == 0 || polls < photo_name_after)
        return -1;
    // The name takes 24 bytes with its terminator, so the caller's buffer must hold at least that
    // many.
    strcpy(dst, "IMG_20260101_120000.jpg");
    return 0;
}
// Does not count a poll itself. With photo_fail_after at 6 it turns true with the sixth request
// for the name, 50 ms after the first.
int __wrap__Z22m_photo_get_fail_statev() { return photo_fail_after != 0 && polls >= photo_fail_after; }
int __wrap__Z19set_photo_file_pathPKc(const char *dir)
{
    note(std::string("set_photo_file_path(") + dir + ")");
    return 0;
}
int __wrap__Z19m_photo_input_pausev()
{
    note("m_photo_input_pause");
    return 0;
}
int __wrap__Z20set_record_file_pathPKc(const char *dir)
{
    note(std::string("set_record_file_path(") + dir + ")");
    return 0;
}
int __wrap__Z16m_recorder_startv()
{
    note("m_recorder_start");
    polls = 0;
    return record_start_result;
}
// Setting polls to 0 here also takes back a failure that record_fail_after had raised, until names
// are asked for again.
int __wrap__Z15m_recorder_stopv()
{
    note("m_recorder_stop");
    polls = 0;
    return record_stop_result;
}
int __wrap__Z23m_recorder_get_FileNamePc(char *dst)
{
    ++polls;
    if (record_name_after == 0 || polls < record_name_after)
        return -1;
    strcpy(dst, "VID_20260101_120000.mp4");
    return 0;
}
int __wrap__Z25m_recorder_get_fail_statev() { return record_fail_after != 0 && polls >= record_fail_after; }
void __wrap__Z24set_video_recorder_statei(int s) { note(n("set_video_recorder_state", s)); }
int __wrap__Z26restart_auto_poweroff_timei(int f)
{
    note(n("restart_auto_poweroff_time", f));
    return 0;
}
// Counted, not journalled, so that it does not disturb the exact call lists. The recording clock
// test reads the count as the number of times the text was rendered.
int __wrap__Z19auto_poweroff_touchi(int v)
{
    touches++;
    return v;
}
int __wrap__Z12get_sd_statev() { return sd_low; }
int __wrap__Z14ir_set_shutterii(int in_thread, int mode)
{
    note("ir_set_shutter(" + std::to_string(in_thread) + "," + std::to_string(mode) + ")");
    return 0;
}
int __wrap__Z14jl_set_HotSpoti(int on)
{
    note(n("jl_set_HotSpot", on));
    return 0;
}
int __wrap__Z13setVideoscalei(int v)
{
    note(n("setVideoscale", v));
    return 0;
}
int __wrap__Z15cvbs_media_initv()
{
    note("cvbs_media_init");
    return 0;
}
int __wrap__Z17cvbs_media_uninitv()
{
    note("cvbs_media_uninit");
    return 0;
}
// Picks what happens when the spinner ends: 1 closes the settings menu, 0 brings the picture and
// the main screen back.
int __wrap__Z18get_cvbs_out_statev() { return cvbs_out; }
void __wrap__Z13settings_stopv() { note("settings_stop"); }
int __wrap__Z18tcp_sendCVBS_statei(int s)
{
    note(n("tcp_sendCVBS_state", s));
    return 0;
}
int __wrap__Z21ir256_imageBrightnessi(int v)
{
    note(n("ir256_imageBrightness", v));
    return 0;
}
int __wrap__Z19ir256_imageContrasti(int v)
{
    note(n("ir256_imageContrast", v));
    return 0;
}
void __wrap__Z20set_main_view_bg_opai(int v) { note(n("set_main_view_bg_opa", v)); }
void __wrap__Z23cvbs_text_close_displayv() { note("cvbs_text_close_display"); }
void __wrap__Z22set_image_hotspot_iconi(int v) { note(n("set_image_hotspot_icon", v)); }
int __wrap__Z16prepare_app_exitv()
{
    note("prepare_app_exit");
    return 0;
}
void __wrap__Z18factory_mode_startPKc(const char *title) { note(std::string("factory_mode_start(") + title + ")"); }
void __wrap__Z24factory_low_gain_confirmv() { note("factory_low_gain_confirm"); }
int __wrap__Z23ir256_set_dpc_bad_pointii(int x, int y)
{
    note("ir256_set_dpc_bad_point(" + std::to_string(x) + "," + std::to_string(y) + ")");
    return 0;
}
void __wrap__Z12set_key_modei(int m) { note(n("set_key_mode", m)); }
}

namespace {

// Held by pointer so that the environment decides when they are made and freed, and not the static
// initialisation and destruction of the program.
std::unique_ptr<test_display> g_disp;
std::unique_ptr<test_keypad> g_keys;

// Stands in for the end of the process: the code that would exit returns to the test instead, and
// the journal shows the exit in its order after prepare_app_exit.
void record_exit(int status)
{
    note(n("exit", status));
    exit_status = status;
}

// The whole log since the run began. Nothing here empties it, so a test must count a message
// before and after its step, or search only from the size the log had before.
std::string log_text()
{
    return test_read_file(test_root() + "/var/log/vr_app.log");
}

// Rewrites the mount table under the test root. The storage counts as mounted when the line for
// /mnt/ums is there; the root line stays in both cases.
void set_mounted(bool on)
{
    test_write_file(test_root() + "/proc/mounts",
                    on ? "rootfs / rootfs rw 0 0\n/dev/block/by-name/media /mnt/ums vfat rw 0 0\n" : "rootfs / rootfs rw 0 0\n");
}

lv_area_t coords(lv_obj_t *o)
{
    // LVGL works out positions and sizes lazily. Without this, an object made a moment ago would
    // still report its coordinates from before the layout.
    lv_obj_update_layout(o);
    lv_area_t a;
    lv_obj_get_coords(o, &a);
    return a;
}

// The toast's container: the last child of the main screen, while one is shown.
lv_obj_t *shown_popup()
{
    uint32_t cnt = lv_obj_get_child_cnt(main_view_obj);
    return cnt ? lv_obj_get_child(main_view_obj, static_cast<int32_t>(cnt - 1)) : nullptr;
}

void end_popups()
{
    // Longer than each popup of the main screen lives: a toast 0.5 s, the palette 1 s, the shutter
    // icon under 1.8 s. It does not outlast a photo or a recording start that is still waiting,
    // which can take 5 s, nor the 7.2 s messages of the hidden pad.
    lvgl_run_ms(2000);
}

// Builds the screen once for the whole run; the tests share it and leave it as they found it.
// TearDown undoes the steps roughly in reverse.
class actions_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const std::string &root = test_root();
        ASSERT_EQ(test_mkroot(root), 0);
        // The positions the tests expect are worked out from this size, for example the toast at
        // 1440 - 427 and the palette at 720 - 228.
        g_disp = std::make_unique<test_display>(1440, 1080);
        g_keys = std::make_unique<test_keypad>();
        indev_keypad = g_keys->indev;
        // The settings come before the strings, because the strings are loaded for the language in
        // ini_int[INI_LANG]; the palette test relies on the same order when it switches the
        // language.
        loading_ini_res();
        loading_string_res();
        main_view_load_res();
        main_view_obj = lv_obj_create(lv_scr_act());
        lv_obj_set_size(main_view_obj, 1440, 1080);
        // Must be in place before a test enters a hidden code that ends the application, or the
        // test process would end with it.
        ui_set_process_exit_hook(record_exit);
    }
    void TearDown() override
    {
        // Animations go while the objects they move still exist.
        lv_anim_del_all();
        lv_obj_del(main_view_obj);
        main_view_obj = nullptr;
        main_view_free_res();
        // The global is cleared before the keypad it points to is freed. The keypad then goes
        // before the display, the reverse of how they were made.
        indev_keypad = nullptr;
        g_keys.reset();
        g_disp.reset();
        fs::remove_all(test_root());
    }
};
// Registers the environment during static initialisation, before the tests run. GoogleTest takes
// ownership of it, so it must not be deleted here.
const auto *actions_env = ::testing::AddGlobalTestEnvironment(new actions_environment);

class Actions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Popups left over are run out first. Whatever their timers still call then lands in the
        // journal before it is emptied, and not in the list of the new test.
        end_popups();
        clear_calls();
        test_clear_shell_log();
        set_mounted(true);
        // Every answer goes back to the case of success, so a test that stopped halfway at an
        // ASSERT does not pass its settings on to the next one.
        photo_take_result = 0;
        photo_name_after = 1;
        photo_fail_after = 0;
        record_start_result = 0;
        record_stop_result = 0;
        record_name_after = 1;
        record_fail_after = 0;
        sd_low = 0;
        cvbs_out = 0;
        recorder_state = 0;
        mv::usb_state = 0;
        exit_status = -1;
    }
    void TearDown() override
    {
        // A toast or an icon left up would make the next count of children wrong, and a state left
        // at 1 would refuse the next photo.
        end_popups();
        recorder_state = 0;
    }
};

} // namespace

// ---------------------------------------------------------------- toasts

TEST_F(Actions, ToastOfEachTypeShowsItsPictureAndTextInTheLowerRightFor500Ms)
{
    // Indexed by the toast type: 0 photo saved, 1 recording started, 2 recording stopped, 3
    // failed.
    const char *pictures[] = {"icon_take_photo_01.png", "icon_take_record_01.png", "icon_take_record_02.png",
                              "icon_take_photo_02.png"};
    for (int type = 0; type < 4; type++) {
        SCOPED_TRACE(type);
        uint32_t before = lv_obj_get_child_cnt(main_view_obj);
        main_view_show_toast(type, "NAME.jpg");
        ASSERT_EQ(lv_obj_get_child_cnt(main_view_obj), before + 1);
        lv_obj_t *box = shown_popup();
        lv_area_t a = coords(box);
        // On the display of 1440 x 1080 the upper left corner comes to (1013, 838).
        EXPECT_EQ(a.x1, 1440 - 427);
        EXPECT_EQ(a.y1, 1080 - 242);
        EXPECT_EQ(lv_area_get_width(&a), 95 + 460); // below half the display: room for the name
        EXPECT_EQ(lv_area_get_height(&a), 95 + 60);
        EXPECT_TRUE(find_img(box, pictures[type]));
        EXPECT_TRUE(find_label(box, "NAME.jpg"));
        main_view_show_toast(type, "other"); // one toast at a time
        EXPECT_EQ(lv_obj_get_child_cnt(main_view_obj), before + 1);
        // The two steps put the end between 450 and 550 ms after the toast came up, and the
        // refused second toast must not have prolonged it.
        lvgl_run_ms(450);
        EXPECT_EQ(lv_obj_get_child_cnt(main_view_obj), before + 1);
        lvgl_run_ms(100);
        EXPECT_EQ(lv_obj_get_child_cnt(main_view_obj), before);
    }
    uint32_t before = lv_obj_get_child_cnt(main_view_obj);
    // 4 and -1 lie just outside the types 0 to 3. They must add no object at all, not an empty
    // box.
    main_view_show_toast(4, "x");
    main_view_show_toast(-1, "x");
    EXPECT_EQ(lv_obj_get_child_cnt(main_view_obj), before);
}

// ---------------------------------------------------------------- photo

TEST_F(Actions, PhotoRefusals)
{
    // Each row breaks one condition and leaves the others good, so the refusal can come only from
    // that one.
    struct Case {
        const char *name;
        bool mounted;
        int sd, usb, recording;
        const char *toast; // null: none
    };
    const Case cases[] = {
        {"storage not mounted", false, 0, 0, 0, "icon_take_photo_02.png"},
        {"storage low", true, 1, 0, 0, "icon_take_photo_02.png"},
        {"storage on a computer", true, 0, 1, 0, "icon_take_photo_02.png"},
        {"recording", true, 0, 0, 1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        end_popups();
        clear_calls();
        set_mounted(c.mounted);
        sd_low = c.sd;
        mv::usb_state = c.usb;
        recorder_state = c.recording;
        uint32_t before = lv_obj_get_child_cnt(main_view_obj);
        EXPECT_EQ(photo_event(), 0);
        // The streamed part is evaluated only when the check fails, so front() is never called on
        // an empty list.
        EXPECT_TRUE(calls().empty()) << calls().front();
        // A refusal because of the storage is shown to the user, while one during a recording is
        // silent; there only the unchanged number of children can be checked.
        if (c.toast)
            EXPECT_TRUE(find_img(shown_popup(), c.toast));
        else
            EXPECT_EQ(lv_obj_get_child_cnt(main_view_obj), before);
    }
}

TEST_F(Actions, PhotoTakesTheNameShowsItAndRefusesTheNextUntilTheToastCloses)
{
    // On failure the message carries the last 1500 characters of the log, or all of it when it is
    // shorter.
    EXPECT_EQ(photo_event(), 1) << log_text().substr(log_text().size() > 1500 ? log_text().size() - 1500 : 0);
    // The directory is set before the picture is asked for. The last two calls come once the name
    // is there: the frames leave the photo, then its input pauses.
    EXPECT_EQ(calls(), (std::vector<std::string>{"set_photo_file_path(/mnt/ums/Photo)", "m_photo_takePhoto",
                                                 "set_video_recorder_state(0)", "m_photo_input_pause"}));
    EXPECT_TRUE(find_img(shown_popup(), "icon_take_photo_01.png"));
    EXPECT_TRUE(find_label(shown_popup(), "IMG_20260101_120000.jpg"));
    EXPECT_TRUE(fs::is_directory(test_root() + "/mnt/ums/Photo"));

    clear_calls();
    // Earlier tests may have logged the same line, so the check is for one more and not for one.
    size_t refused = test_count_of(log_text(), "The interval time is short:1");
    EXPECT_EQ(photo_event(), 0);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(test_count_of(log_text(), "The interval time is short:1"), refused + 1);

    lvgl_run_ms(600);
    EXPECT_EQ(photo_event(), 1) << "accepted once the toast closed";
}

// A photo is reported as it ended, when it ended: saved once its name comes (however late, up to
// seconds), failed when the card refused the picture or the encoder gave none in 5 s. The screen
// runs on meanwhile; nothing else is taken until the report.
TEST_F(Actions, PhotoIsReportedAsItEndedWhileTheScreenRunsOn)
{
    struct row {
        const char *name;
        int name_after, fail_after, take_result;
        uint32_t reported_ms; // when the report shows (the polls are 10 ms apart)
        const char *toast;
    };
    // A name after N polls is reported at (N - 1) * 10 ms: 41 gives 400 ms and 451 gives 4500 ms.
    // The row with neither a name nor a failure runs into the limit of 5 s.
    const row rows[] = {
        {"name at once", 1, 0, 0, 0, "icon_take_photo_01.png"},
        {"name after 0.4 s", 41, 0, 0, 400, "icon_take_photo_01.png"},
        {"name after 4.5 s", 451, 0, 0, 4500, "icon_take_photo_01.png"},
        {"the card refused it", 0, 6, 0, 50, "icon_take_photo_02.png"},
        {"no picture from the encoder", 0, 0, 0, 5000, "icon_take_photo_02.png"},
        {"the encoder refused the request", 1, 0, -1, 0, "icon_take_photo_02.png"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        end_popups();
        clear_calls();
        photo_name_after = r.name_after;
        photo_fail_after = r.fail_after;
        photo_take_result = r.take_result;
        // The std::string on the right makes this a comparison of the text; two char pointers
        // would compare addresses.
        const bool saved = r.toast == std::string("icon_take_photo_01.png");
        const bool under_way = r.reported_ms > 0;
        // 1 means that the photo was saved or is under way, 0 that the request ended at once
        // without a picture.
        EXPECT_EQ(photo_event(), saved || under_way ? 1 : 0);
        // The report is looked for 30 ms before and 30 ms after its time. For the card that
        // refuses at 50 ms that means nothing at 20 ms and the toast at 80 ms, which leaves room
        // for a few timer steps either way.
        if (under_way) {
            // Waiting: no report, the frames still go to the photo, the keys are not held.
            lvgl_run_ms(r.reported_ms - 30);
            EXPECT_EQ(calls(), (std::vector<std::string>{"set_photo_file_path(/mnt/ums/Photo)", "m_photo_takePhoto"}));
            EXPECT_FALSE(find_img(shown_popup(), r.toast));
            // Emptied after the two opening calls were checked, so the refused attempts below must
            // leave it empty and the report adds only its closing calls.
            clear_calls();
            EXPECT_EQ(photo_event(), 0) << "a second photo while one is under way";
            EXPECT_EQ(recorder_event(), 0) << "a recording while a photo is under way";
            EXPECT_TRUE(calls().empty());
            lvgl_run_ms(60);
        }
        EXPECT_TRUE(find_img(shown_popup(), r.toast));
        if (r.take_result == 0) {
            std::vector<std::string> c = calls();
            // Guards the index below: size() is unsigned, and size() - 2 would wrap round for a
            // shorter list. A report at once has four calls here, a late one has two, hence the
            // look at the last two.
            ASSERT_GE(c.size(), 2u);
            EXPECT_EQ(c[c.size() - 2], "set_video_recorder_state(0)");
            EXPECT_EQ(c.back(), "m_photo_input_pause");
        } else {
            // When the encoder refuses the request, the two closing calls are not made.
            EXPECT_EQ(calls(), (std::vector<std::string>{"set_photo_file_path(/mnt/ums/Photo)", "m_photo_takePhoto"}));
        }
        if (saved) {
            EXPECT_TRUE(find_label(shown_popup(), "IMG_20260101_120000.jpg"));
        }
    }
}

// ---------------------------------------------------------------- recording

TEST_F(Actions, RecordingStartsAndStopsWithItsToastsAndTheAutomaticPowerOff)
{
    // The fourth poll brings the name, 60 ms after the first at 20 ms a poll, so the 100 ms run
    // below are enough for the report.
    record_name_after = 4;
    EXPECT_EQ(recorder_event(), 1);
    EXPECT_EQ(recorder_state, 1);
    EXPECT_EQ(get_recorder_state(), 1);
    lvgl_run_ms(100);
    // The automatic power-off is told of the recording only after the start is confirmed by its
    // name, which is why that call is the last.
    EXPECT_EQ(calls(), (std::vector<std::string>{"set_record_file_path(/mnt/ums/Video)", "m_recorder_start",
                                                 "set_video_recorder_state(2)", "restart_auto_poweroff_time(1)"}));
    EXPECT_TRUE(find_img(shown_popup(), "icon_take_record_01.png"));
    EXPECT_TRUE(find_label(shown_popup(), "VID_20260101_120000.mp4"));
    end_popups();
    clear_calls();
    test_clear_shell_log();

    sd_low = 1; // a running recording can always be stopped
    // recorder_event() answers 1 for a start, 2 for a completed stop and 0 for a refusal or a
    // failure.
    EXPECT_EQ(recorder_event(), 2);
    EXPECT_EQ(recorder_state, 0);
    // The frames are taken from the recorder first, then it is stopped, and the power-off timer is
    // released last.
    EXPECT_EQ(calls(), (std::vector<std::string>{"set_video_recorder_state(0)", "m_recorder_stop",
                                                 "restart_auto_poweroff_time(0)"}));
    EXPECT_TRUE(find_img(shown_popup(), "icon_take_record_02.png"));
    // The finished recording is flushed to the storage; emptying the shell log before the stop
    // shows that this sync belongs to it.
    EXPECT_EQ(test_shell_log(), (std::vector<std::string>{"sync"}));
}

TEST_F(Actions, RecordingFailures)
{
    // running, start, stop and name_after set up the state and the seams; result is what
    // recorder_event() must return, and state_after what recorder_state must hold afterwards.
    struct Case {
        const char *name;
        bool mounted;
        int sd, running, start, stop, name_after;
        int result, state_after;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"storage not mounted", false, 0, 0, 0, 0, 1, 0, 0, {}},
        {"storage low", true, 1, 0, 0, 0, 1, 0, 0, {}},
        {"recorder refuses", true, 0, 0, -1, 0, 1, 0, 0, {"set_record_file_path(/mnt/ums/Video)", "m_recorder_start"}},
        // A recorder failing at once: it stops and the frames take their own route again.
        {"recorder fails", true, 0, 0, 0, 0, 0, 0, 0,
         {"set_record_file_path(/mnt/ums/Video)", "m_recorder_start", "set_video_recorder_state(2)",
          "set_video_recorder_state(0)", "m_recorder_stop"}},
        // A failed stop keeps the state, so the next LEFT held tries again.
        {"stop refused", true, 0, 1, 0, -1, 1, 0, 1, {"set_video_recorder_state(0)", "m_recorder_stop"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        end_popups();
        clear_calls();
        set_mounted(c.mounted);
        sd_low = c.sd;
        // Set directly, so that the row with a running recording goes straight to the stop without
        // a start in its journal.
        recorder_state = c.running;
        record_start_result = c.start;
        record_stop_result = c.stop;
        record_name_after = c.name_after;
        // A row without a name is the failing recorder: the failure shows with the first poll, so
        // the start ends within recorder_event() and no time has to be run.
        record_fail_after = c.name_after == 0 ? 1 : 0;
        EXPECT_EQ(recorder_event(), c.result);
        EXPECT_EQ(recorder_state, c.state_after);
        EXPECT_EQ(calls(), c.calls);
        EXPECT_TRUE(find_img(shown_popup(), "icon_take_photo_02.png"));
    }
}

TEST_F(Actions, RecordingStartIsReportedAsItEndedWhileTheScreenRunsOn)
{
    struct row {
        const char *name;
        int name_after, fail_after;
        uint32_t reported_ms; // when the report shows (the polls are 20 ms apart)
        bool started;
    };
    // As with the photo but at 20 ms a poll: 21 polls give 400 ms, 201 give 4000 ms, and a failure
    // at the sixth gives 100 ms. The last row runs into the limit of 5 s.
    const row rows[] = {
        {"name at once", 1, 0, 0, true},
        {"name after 0.4 s", 21, 0, 400, true},
        {"name after 4 s", 201, 0, 4000, true},
        {"the recorder failed", 0, 6, 100, false},
        {"no name from the recorder", 0, 0, 5000, false},
    };
    const std::vector<std::string> start_calls = {"set_record_file_path(/mnt/ums/Video)", "m_recorder_start",
                                                  "set_video_recorder_state(2)"};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        end_popups();
        clear_calls();
        // A row that started leaves the recording running. It is set back by hand, since
        // recorder_event() would otherwise stop it instead of starting the next.
        recorder_state = 0;
        record_name_after = r.name_after;
        record_fail_after = r.fail_after;
        const bool under_way = r.reported_ms > 0;
        EXPECT_EQ(recorder_event(), r.started || under_way ? 1 : 0);
        if (under_way) {
            // Waiting: no report, the recording counts as running, no photo takes its frames.
            lvgl_run_ms(r.reported_ms - 30);
            EXPECT_EQ(calls(), start_calls);
            // The state is already 1 before the name is known. That is what keeps a photo out, and
            // what makes another recorder_event() a stop.
            EXPECT_EQ(recorder_state, 1);
            EXPECT_FALSE(find_img(shown_popup(), "icon_take_record_01.png"));
            EXPECT_FALSE(find_img(shown_popup(), "icon_take_photo_02.png"));
            EXPECT_EQ(photo_event(), 0) << "a photo while a recording starts";
            EXPECT_EQ(calls(), start_calls);
            lvgl_run_ms(60);
        }
        // The journal is not emptied within a row, so the expected list is the opening calls plus
        // the way it ended.
        std::vector<std::string> want = start_calls;
        if (r.started) {
            want.push_back("restart_auto_poweroff_time(1)");
            EXPECT_TRUE(find_img(shown_popup(), "icon_take_record_01.png"));
            EXPECT_TRUE(find_label(shown_popup(), "VID_20260101_120000.mp4"));
        } else {
            // A start that fails by itself does not touch the power-off timer, which was never
            // told of a recording. This differs from a stop asked for by the user during the wait,
            // which the next test checks.
            want.insert(want.end(), {"set_video_recorder_state(0)", "m_recorder_stop"});
            EXPECT_TRUE(find_img(shown_popup(), "icon_take_photo_02.png"));
        }
        EXPECT_EQ(calls(), want);
        EXPECT_EQ(recorder_state, r.started ? 1 : 0);
    }
    recorder_state = 0;
}

// The wait for a name must be given up when the recording is stopped from outside, or its timer
// would later report a failure for a recording that has already ended.
TEST_F(Actions, RecordingStoppedWhileItsStartWaitsEndsThere)
{
    record_name_after = 0;
    EXPECT_EQ(recorder_event(), 1);
    // Well inside the limit of 5 s, so the start is still waiting when the stop comes.
    lvgl_run_ms(200);
    clear_calls();
    // LEFT held again (or standby, power-off, the USB link): the recorder stops at once.
    EXPECT_EQ(recorder_event(), 0);
    EXPECT_EQ(recorder_state, 0);
    // The recorder is stopped like a running one, yet the answer is 0 with the failure toast,
    // because no file was ever named.
    EXPECT_EQ(calls(), (std::vector<std::string>{"set_video_recorder_state(0)", "m_recorder_stop",
                                                 "restart_auto_poweroff_time(0)"}));
    EXPECT_TRUE(find_img(shown_popup(), "icon_take_photo_02.png"));
    // The start waits no longer: no late report, no second stop.
    end_popups();
    clear_calls();
    // Runs past the 5 s at which the wait would have ended, so a timer still alive would show up
    // in the journal.
    lvgl_run_ms(6000);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(recorder_state, 0);
}

// ---------------------------------------------------------------- shutter and palette

TEST_F(Actions, ShutterIconShowsItsTwoPicturesAndTheCorrectionRunsOnce)
{
    // Any value other than 0 will do: the check below must see that the correction set the counter
    // back.
    set_auto_shutter_count(100);
    uint32_t before = lv_obj_get_child_cnt(main_view_obj);
    shutter_display();
    shutter_display(); // a held RIGHT while the icon is up
    ASSERT_EQ(lv_obj_get_child_cnt(main_view_obj), before + 1);
    lv_obj_t *icon = shown_popup();
    lv_area_t a = coords(icon);
    EXPECT_EQ(a.x1, 720 - 200);
    EXPECT_EQ(a.y1, 120);
    EXPECT_EQ(lv_area_get_width(&a), 76);
    EXPECT_EQ(lv_area_get_height(&a), 76);
    EXPECT_TRUE(find_img(icon, "icon_shutte_1.png"));
    // Two calls of shutter_display() gave one correction: the second is dropped as a whole, not
    // only its icon.
    EXPECT_EQ(calls(), (std::vector<std::string>{"ir_set_shutter(0,1)"}));
    EXPECT_EQ(get_auto_shutter_count(), 0);
    // The steps add up from the first call: the picture changes between 1150 and 1250 ms, and the
    // icon goes between 1650 and 1800 ms.
    lvgl_run_ms(1150);
    EXPECT_TRUE(find_img(icon, "icon_shutte_1.png"));
    lvgl_run_ms(100);
    EXPECT_TRUE(find_img(icon, "icon_shutte_0.png"));
    lvgl_run_ms(400);
    EXPECT_EQ(lv_obj_get_child_cnt(main_view_obj), before + 1);
    lvgl_run_ms(150);
    EXPECT_EQ(lv_obj_get_child_cnt(main_view_obj), before);
    shutter_display();
    // The journal was not emptied, so 2 is the first correction plus this one.
    EXPECT_EQ(calls().size(), 2u) << "taken again once the icon has gone";
}

TEST_F(Actions, PalettePopupShowsTheStripAndTheNameOfEachPaletteForOneSecond)
{
    struct Case {
        unsigned palette;
        int lang;
        const char *picture;
        const char *name;
    };
    // 0 and 7 show the same popup, and 3 shares their picture under another name, so the picture
    // alone does not tell the palettes apart. Language 2 is English and 3 Russian here.
    const Case cases[] = {
        {1, 2, "icon_lut_wh.png", "White hot"},   {2, 2, "icon_lut_bh.png", "Black hot"},
        {3, 2, "icon_lut_fire.png", "Red hot"},   {4, 2, "icon_lut_rainbow.png", "Rainbow"},
        {5, 2, "icon_lut_iron.png", "Iron"},      {6, 2, "icon_lut_cool.png", "Cool"},
        {7, 2, "icon_lut_fire.png", "Infrared"},  {0, 2, "icon_lut_fire.png", "Infrared"},
        {3, 3, "icon_lut_fire.png", "Красный горячий"}, {7, 3, "icon_lut_fire.png", "Инфракрасный"},
    };
    int lang = ini_int[INI_LANG];
    for (const auto &c : cases) {
        SCOPED_TRACE(c.palette);
        ini_int[INI_LANG] = c.lang;
        // A new language takes effect only once the strings are loaded again; the same is done
        // after the loop to bring the old one back.
        loading_string_res();
        uint32_t before = lv_obj_get_child_cnt(main_view_obj);
        palette_display(c.palette);
        ASSERT_EQ(lv_obj_get_child_cnt(main_view_obj), before + 1);
        lv_obj_t *box = shown_popup();
        lv_area_t a = coords(box);
        EXPECT_EQ(a.x1, 720 - 228);
        EXPECT_EQ(a.y1, 90);
        EXPECT_EQ(lv_area_get_width(&a), 460);
        EXPECT_EQ(lv_area_get_height(&a), 18 + 60);
        lv_obj_t *strip = lv_obj_get_child(box, 0);
        // 204 of 255 is an opacity of 80 percent.
        EXPECT_EQ(lv_obj_get_style_bg_opa(strip, 0), 204);
        EXPECT_TRUE(find_img(box, c.picture));
        EXPECT_TRUE(find_label(box, c.name));
        lvgl_run_ms(950);
        EXPECT_EQ(lv_obj_get_child_cnt(main_view_obj), before + 1);
        lvgl_run_ms(100);
        EXPECT_EQ(lv_obj_get_child_cnt(main_view_obj), before);
    }
    ini_int[INI_LANG] = lang;
    loading_string_res();
}

// The toast has precedence: the palette name is not queued for later, it is simply not shown.
TEST_F(Actions, PalettePopupIsDroppedWhileAToastIsShown)
{
    main_view_show_toast(0, "IMG.jpg");
    uint32_t before = lv_obj_get_child_cnt(main_view_obj);
    palette_display(2);
    EXPECT_EQ(lv_obj_get_child_cnt(main_view_obj), before);
}

// ---------------------------------------------------------------- recording clock

namespace {
// The time the clock under test sees, in seconds. It moves only when a test writes it.
std::atomic<int64_t> fake_now{1000000};
int64_t fake_clock()
{
    return fake_now;
}

// Makes an RGB888 frame whose rows have no padding and whose bytes are all 0x40. That value is
// neither 0 nor 255, so a pixel that was drawn on can be told from one left alone. The caller must
// release the buffer.
MEDIA_BUFFER black_frame(int w, int h)
{
    MB_IMAGE_INFO_S info{static_cast<RK_U32>(w), static_cast<RK_U32>(h), static_cast<RK_U32>(w),
                         static_cast<RK_U32>(h), IMAGE_TYPE_RGB888};
    MEDIA_BUFFER mb = RK_MPI_MB_CreateImageBuffer(&info, RK_TRUE, 0);
    memset(RK_MPI_MB_GetPtr(mb), 0x40, static_cast<size_t>(w) * h * 3);
    return mb;
}
} // namespace

TEST_F(Actions, RecordingClockDrawsTheElapsedTimeOncePerSecondAtTheTopRight)
{
    // The text renderer needs its font before the first text, both for the clock and for the
    // picture drawn here to compare with.
    ASSERT_EQ(InitFont("/oem/qox_res/font/Roboto-Regular.ttf", 20), 0);
    rec_clock_set_time_hook(fake_clock);
    constexpr int kW = 640, kH = 480;
    MEDIA_BUFFER frame = black_frame(kW, kH);
    // The clock gets the frame by its file descriptor, while the test reads the same memory
    // through the pointer.
    int fd = RK_MPI_MB_GetFD(frame);

    fake_now = 1000000;
    // Takes the start time from the hook, so it must come after fake_now is set.
    rec_openSec();
    EXPECT_EQ(rec_time_text_update(fd, kW, kH), -1) << "no recording runs";
    recorder_state = 1;
    // 3725 s are 1 * 3600 + 2 * 60 + 5, hence the text "01:02:05".
    fake_now = 1000000 + 3725;
    touches = 0;
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(rec_time_text_update(fd, kW, kH), 0);
    // All 50 calls succeed, but the text is rendered only when the second has changed; the other
    // 49 use the rendered picture again.
    EXPECT_EQ(touches, 1) << "rendered once for the second";

    // The frame holds "01:02:05" as the renderer draws it, 80 pixels from the right edge (or moved
    // left to end at it).
    static unsigned char want[256 * 64 * 3];
    // The bitmap draws into the static array, which keeps its 49152 bytes off the stack.
    rgb_bitmap bmp{0, 0, want};
    ASSERT_EQ(RenderUTF8Text("01:02:05", 1, 1, 1, 0, &bmp, sizeof(want)), 0);
    const auto *px = static_cast<const unsigned char *>(RK_MPI_MB_GetPtr(frame));
    // The left edge is 560 while the text is at most 80 pixels wide. Wider text moves left to end
    // at the frame's edge: at a width of 90 it would start at 550.
    int x0 = std::min(kW - 80, kW - bmp.width), y0 = 75;
    int differing = 0;
    // The two pictures have different row lengths, kW * 3 bytes in the frame and bmp.width * 3 in
    // the bitmap, so they are compared row by row.
    for (int y = 0; y < bmp.height; y++)
        for (int x = 0; x < bmp.width * 3; x++)
            differing += px[((y0 + y) * kW) * 3 + x0 * 3 + x] != want[(y * bmp.width) * 3 + x];
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(px[(74 * kW + kW - 1) * 3], 0x40) << "nothing above the clock";

    fake_now = 1000000 + 3726;
    for (int i = 0; i < 50; i++)
        rec_time_text_update(fd, kW, kH);
    EXPECT_EQ(touches, 2);

    rec_closeSec();
    // Refused although recorder_state is still 1: drawing needs both an opened clock and a running
    // recording.
    EXPECT_EQ(rec_time_text_update(fd, kW, kH), -1);
    recorder_state = 0;
    // The hook is taken out again, so that no later test reads the frozen time.
    rec_clock_set_time_hook(nullptr);
    RK_MPI_MB_ReleaseBuffer(frame);
}

// ---------------------------------------------------------------- storage

TEST_F(Actions, StorageIsLowBelow100MiBFree)
{
    // sizes is the line for the simulated storage. Its second number decides: 99 is low and 100 is
    // not, so the limit itself still counts as enough.
    struct Case {
        const char *sizes;
        int low;
    };
    const Case cases[] = {{"7450 99\n", 1}, {"7450 100\n", 0}, {"7450 7000\n", 0}, {"100 0\n", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sizes);
        test_write_file(test_root() + "/sim/storage.txt", c.sizes);
        EXPECT_EQ(storage_space_low("/mnt/ums"), c.low);
    }
    fs::remove(test_root() + "/sim/storage.txt");
}

// ---------------------------------------------------------------- imports

TEST_F(Actions, SerialNumberImport)
{
    // imported tells whether the file is taken from the storage; a refused one must stay where it
    // was.
    struct Case {
        const char *text;
        int result;
        bool imported;
    };
    const Case cases[] = {
        {"ABCDEFGH12345678", 0, true},    // 16 characters
        {"ABCDEFGH123456789", -1, false}, // 17: left on the storage
        {"SN42", 0, true},
        {"SN;touch x", 0, true}, // shell characters are quoted where the text is used
        // What is no serial number stays on the storage and reaches neither the file nor a path.
        {"S1\nini_lang = 0", -1, false},
        {"n\nsync;reboot", -1, false},
        {"../../oem/x", -1, false},
        {"a/b", -1, false},
        {"..", -1, false},
        {"a\x01" "b", -1, false},
        {"\xc3\xa9t\xc3\xa9", -1, false},
        {"q\"u'o", -1, false},
        {"\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n"
         "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\nX",
         -1, false}, // over-long
    };
    const std::string src = test_root() + "/mnt/ums/deviceSN.dat";
    const std::string kept = test_root() + "/cfg/ini/deviceSN.dat";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The copy from the row before is removed, so that a refused row can show that it wrote
        // none.
        fs::remove(kept);
        test_write_file(src, c.text);
        // A known old value, so a refusal that changed the serial number all the same would be
        // seen.
        strcpy(serial_number, "before");
        EXPECT_EQ(sync_serial_number(), c.result);
        EXPECT_EQ(fs::exists(src), !c.imported);
        if (c.imported) {
            // An accepted number must agree in all its places: the kept copy, the global, its
            // getter and the settings file.
            EXPECT_EQ(test_read_file(kept), c.text);
            EXPECT_STREQ(serial_number, c.text);
            EXPECT_STREQ(get_serial_number(), c.text);
            EXPECT_EQ(std::string(ini_file_read_str("INI_SERIAL_NUMBER")), c.text);
        } else {
            EXPECT_FALSE(fs::exists(kept));
            EXPECT_STREQ(serial_number, "before");
        }
    }
    // A file written with a line end names the serial number before it.
    fs::remove(kept);
    // Both characters of the line end are dropped, and the number is stored without them.
    test_write_file(src, "SN43\r\n");
    EXPECT_EQ(sync_serial_number(), 0);
    EXPECT_STREQ(serial_number, "SN43");
    EXPECT_EQ(std::string(ini_file_read_str("INI_SERIAL_NUMBER")), "SN43");
    // A kept copy that is no serial number is refused at every start, and logged.
    const size_t log_from = test_read_file(test_root() + "/var/log/vr_app.log").size();
    test_write_file(kept, "../../oem/x");
    strcpy(serial_number, "before");
    // The check is applied to the kept copy as well as to the import, and the number in memory
    // stays as it was.
    EXPECT_EQ(commp_serial_number(), -1);
    EXPECT_STREQ(serial_number, "before");
    // Searched only from log_from on, so that a refusal logged by the rows above cannot satisfy
    // it.
    EXPECT_NE(test_read_file(test_root() + "/var/log/vr_app.log").substr(log_from).find("serialNumber in "
                                                                                       "/cfg/ini/deviceSN.dat refused"),
              std::string::npos);
    fs::remove(kept);
    fs::remove(src);
    EXPECT_EQ(sync_serial_number(), -1) << "no file";
    // The kept copy is read at start-up without touching it.
    test_write_file(kept, "KEPT0001");
    EXPECT_EQ(commp_serial_number(), 0);
    EXPECT_STREQ(serial_number, "KEPT0001");
    EXPECT_TRUE(fs::exists(kept));
    fs::remove(kept);
    EXPECT_EQ(commp_serial_number(), -1);
}

namespace {
std::string rtc_set;
// Takes the place of the ioctl on the clock device. It records only the setting of the time and
// answers 0 to every request.
int rtc_ioctl(int, unsigned long request, void *arg)
{
    if (request == RTC_SET_TIME) {
        auto *t = static_cast<rtc_time *>(arg);
        char text[64];
        // tm_year counts from 1900 and tm_mon from 0. The numbers are written without leading
        // zeros, like the date in the test's file, so the two texts can be compared directly.
        snprintf(text, sizeof(text), "%d-%d-%d %d:%d:%d", t->tm_year + 1900, t->tm_mon + 1, t->tm_mday, t->tm_hour,
                 t->tm_min, t->tm_sec);
        rtc_set = text;
    }
    return 0;
}
} // namespace

TEST_F(Actions, DateImportSetsTheClockAndConsumesTheFile)
{
    const std::string file = test_root() + "/mnt/ums/currentDateTime.dat";
    m_rtc_set_ioctl_hook(rtc_ioctl);
    test_write_file(file, "2026-3-14 15:9:26\n");
    rtc_set.clear();
    EXPECT_EQ(sync_udisk_time(), 0);
    EXPECT_EQ(rtc_set, "2026-3-14 15:9:26");
    EXPECT_FALSE(fs::exists(file));
    auto shell = test_shell_log();
    // The hardware clock is set first, and this command then takes the system time from it.
    EXPECT_EQ(shell.back(), "hwclock -s -f /dev/rtc0");

    test_clear_shell_log();
    test_write_file(file, "not a date");
    EXPECT_EQ(sync_udisk_time(), -1);
    EXPECT_FALSE(fs::exists(file)) << "consumed also when refused";
    // A refused date must leave the system clock alone, so no command for it may have reached the
    // shell.
    for (const auto &line : test_shell_log())
        EXPECT_EQ(line.find("hwclock"), std::string::npos);
    EXPECT_EQ(sync_udisk_time(), -1) << "no file";
    m_rtc_set_ioctl_hook(nullptr);
}

// ---------------------------------------------------------------- bad-pixel list

TEST_F(Actions, BadPixelList)
{
    const std::string file = test_root() + "/cfg/ini/bad_save.ini";
    fs::remove(file);
    EXPECT_EQ(loading_bad_data_res(), 0);
    EXPECT_TRUE(fs::exists(file)) << "a missing list is created";
    EXPECT_TRUE(calls().empty());

    // The list is a count and one section per pixel, numbered from 0. Each entry goes to the
    // module in that order.
    test_write_file(file, "[bad_num]\nini_bad_total_num = 2\n\n[bad_0]\nini_bad_num = 0\nini_bad_x = 10\nini_bad_y = 20\n\n"
                          "[bad_1]\nini_bad_num = 1\nini_bad_x = 30\nini_bad_y = 40\n");
    EXPECT_EQ(loading_bad_data_res(), 0);
    EXPECT_EQ(calls(), (std::vector<std::string>{"ir256_set_dpc_bad_point(10,20)", "ir256_set_dpc_bad_point(30,40)"}));

    // An entry without its place is skipped: the module would keep pixel (0, 0) for good.
    clear_calls();
    test_write_file(file, "[bad_num]\nini_bad_total_num = 3\n\n[bad_0]\nini_bad_num = 0\nini_bad_x = 10\nini_bad_y = 20\n\n"
                          "[bad_1]\nini_bad_num = 1\nini_bad_y = 40\n\n"
                          "[bad_2]\nini_bad_num = 2\nini_bad_x = 5\nini_bad_y = 6\n");
    EXPECT_EQ(loading_bad_data_res(), 0);
    EXPECT_EQ(calls(), (std::vector<std::string>{"ir256_set_dpc_bad_point(10,20)", "ir256_set_dpc_bad_point(5,6)"}));
    // -9999 is what a missing number reads as; the log names the section that lacks it.
    EXPECT_NE(log_text().find("bad_1   data == -9999!!!!"), std::string::npos);

    // Appending to a list of 3 entries.
    clear_calls();
    // The new entry takes the old count as its index, so it becomes bad_3 and the count goes to 4.
    // The incomplete bad_1 keeps its place and is not filled.
    EXPECT_EQ(set_ini_bad_info(12, 40), 0);
    EXPECT_EQ(ini_file_read_int_bad(3, "INI_BAD_NUM"), 3);
    EXPECT_EQ(ini_file_read_int_bad(3, "INI_BAD_X"), 12);
    EXPECT_EQ(ini_file_read_int_bad(3, "INI_BAD_Y"), 40);
    EXPECT_EQ(ini_file_read_int_bad_num("INI_BAD_TOTAL_NUM"), 4);
    std::string saved = test_read_file(file);
    EXPECT_NE(saved.find("[bad_3]"), std::string::npos) << saved;
    // Appending only writes the file; the module gets nothing from this call.
    EXPECT_TRUE(calls().empty());

    // A damaged count (huge or negative) takes the entries that are there, and no longer.
    struct Damaged {
        const char *count;
        std::vector<std::string> calls;
    };
    // With the huge count the loop must end at the first missing section and not run on through
    // two billion. With -5 nothing is loaded, although bad_0 is there.
    for (const Damaged &d : {Damaged{"2147483000", {"ir256_set_dpc_bad_point(10,20)"}}, Damaged{"-5", {}}}) {
        clear_calls();
        test_write_file(file, std::string("[bad_num]\nini_bad_total_num = ") + d.count +
                                  "\n\n[bad_0]\nini_bad_num = 0\nini_bad_x = 10\nini_bad_y = 20\n");
        EXPECT_EQ(loading_bad_data_res(), 0);
        EXPECT_EQ(calls(), d.calls) << d.count;
    }
}

// ---------------------------------------------------------------- hidden pad

TEST_F(Actions, HiddenPadCodes)
{
    struct Case {
        int code;
        const char *toast; // null: none
        std::vector<std::string> shell;
        std::vector<std::string> calls;
        int exit_status; // -1: the process goes on
    };
    // The two codes that change the log configuration copy to a new file, flush, and then rename
    // it over the old one. A rename within a directory is atomic, so a power cut leaves either the
    // old or the new file whole.
    const Case cases[] = {
        {7513, "=========全屏录像=========", {}, {}, -1},
        {2674, "=========MINI256 dde=========", {}, {"prepare_app_exit", "exit(0)"}, 0},
        {1387, "=========cp log-> usb=========", {"cp -rf /oem/log /mnt/ums/", "sync"}, {}, -1},
        {6140, nullptr,
         {"cp /oem/qox_res/conf/hslog_wr_txt.conf /oem/qox_res/conf/hslog_test.conf.new", "sync",
          "mv /oem/qox_res/conf/hslog_test.conf.new /oem/qox_res/conf/hslog_test.conf", "sync"},
         {"prepare_app_exit", "exit(0)"}, 0},
        {9045, "=========cp log-> usb=========", {"cp -rf /userdata/log /mnt/ums/", "sync"}, {}, -1},
        {3849, "========Close LOG->TXT==========",
         {"cp /oem/qox_res/conf/hslog_test_bak.conf /oem/qox_res/conf/hslog_test.conf.new", "sync",
          "mv /oem/qox_res/conf/hslog_test.conf.new /oem/qox_res/conf/hslog_test.conf", "sync"},
         {"prepare_app_exit", "exit(0)"}, 0},
        {8142, nullptr, {}, {"factory_mode_start(工厂模式)"}, -1},
        {3419, nullptr, {"rm /cfg/ini/bad_save.ini", "touch /cfg/ini/bad_save.ini"}, {}, -1},
        {3806, nullptr, {}, {"factory_low_gain_confirm"}, -1},
        {4729, nullptr, {}, {}, -1},
        {2071, nullptr, {}, {}, -1},
        {1234, nullptr, {}, {}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        // Longer than the 7.2 s of a message, so that of the previous code is gone before this one
        // is checked.
        lvgl_run_ms(7300);
        clear_calls();
        test_clear_shell_log();
        exit_status = -1;
        // Both switches start at 0, so the 1 that codes 2674 and 7513 set can be seen.
        ini_int[INI_IR_DDE_SWITCH] = 0;
        set_recoder_video_open_list_onoff(0);
        size_t logged = test_count_of(log_text(), "type:" + std::to_string(c.code));
        shadow_hiding_function(c.code);
        // Each code leaves its line in the log, also one like 1234 that does nothing else.
        EXPECT_EQ(test_count_of(log_text(), "type:" + std::to_string(c.code)), logged + 1);
        EXPECT_EQ(test_shell_log(), c.shell);
        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ(exit_status, c.exit_status);
        if (c.toast) {
            // These messages stand on LVGL's system layer and not on the main screen, so
            // shown_popup() would not find them.
            EXPECT_TRUE(find_label(lv_layer_sys(), c.toast));
            lvgl_run_ms(7100);
            EXPECT_TRUE(find_label(lv_layer_sys(), c.toast)) << "4 s stretched to 7.2 s";
            lvgl_run_ms(200);
            EXPECT_FALSE(find_label(lv_layer_sys(), c.toast));
        }
        if (c.code == 7513) {
            EXPECT_EQ(get_recoder_video_open_list_onoff(), 1);
        }
        if (c.code == 2674) {
            EXPECT_EQ(ini_int[INI_IR_DDE_SWITCH], 1);
            // The switch must be in the file as well as in memory, because this code ends the
            // application and the next start reads it from there.
            EXPECT_NE(test_read_file(test_root() + "/cfg/ini/config.ini").find("ini_ir_dde_switch"), std::string::npos);
        }
        if (c.code == 3419) {
            EXPECT_EQ(ini_file_read_int_bad_num("INI_BAD_TOTAL_NUM"), 0) << "an empty list";
        }
    }
    ini_int[INI_IR_DDE_SWITCH] = 0;
    set_recoder_video_open_list_onoff(1);
}

TEST_F(Actions, HiddenPadAdbAndLogoRestoreRunTheirWorkers)
{
    shadow_hiding_function(9271);
    // The command is run by a worker thread, so the test has to wait for it in real time; stepping
    // the LVGL clock would not help.
    ASSERT_TRUE(test_wait_for([] { return !test_shell_log().empty(); }, 10s));
    EXPECT_EQ(test_shell_log(), (std::vector<std::string>{"/oem/usb/usb_adb.sh &"}));
    lvgl_run_ms(7300);

    test_clear_shell_log();
    // Removed first, so that the file found at the end must have been put there by this restore.
    fs::remove(test_root() + "/cfg/logo_app.jpg");
    shadow_hiding_function(4930);
    // The two spaces before "of=" belong to the line: the shell log is compared character by
    // character.
    const std::string dd = "dd if=/tmp/logo.img  of=/dev/block/by-name/logo";
    ASSERT_TRUE(test_wait_for(
        [&] {
            auto s = test_shell_log();
            return std::find(s.begin(), s.end(), dd) != s.end();
        },
        20s));
    auto shell = test_shell_log();
    auto image = std::find(shell.begin(), shell.end(),
                           "cat /tmp/logo.bmp > /tmp/logo.img && truncate -s %512 /tmp/logo.img && "
                           "cat /tmp/logo_kernel.bmp >>/tmp/logo.img");
    ASSERT_NE(image, shell.end()) << "the line reaches the shell as written";
    EXPECT_EQ(*(image + 1), dd);
    // The boot loader's picture padded to whole blocks, then the kernel's.
    auto boot = fs::file_size(test_root() + "/oem/qox_res/uboot_logo/logo.bmp");
    auto kernel = fs::file_size(test_root() + "/tmp/logo_kernel.bmp");
    // Rounds the first picture up to whole blocks of 512 bytes: 1000 bytes would become 1511 / 512
    // * 512 = 1024. The kernel's picture follows without padding of its own.
    EXPECT_EQ(fs::file_size(test_root() + "/tmp/logo.img"), (boot + 511) / 512 * 512 + kernel);
    // The application's logo goes into place, checked, once the partition is written.
    EXPECT_TRUE(test_wait_for([] { return log_text().find("update logo success") != std::string::npos; }, 20s));
    EXPECT_EQ(test_read_file(test_root() + "/cfg/logo_app.jpg"),
              test_read_file(test_root() + "/oem/qox_res/logo/logo_app_1024x768.jpg"));
}

// ---------------------------------------------------------------- workers

TEST_F(Actions, HotSpotWorkerSwitchesTheCoreAndSetsTheZoomAgainWhenOn)
{
    ini_int[INI_ZOOM] = 4;
    // The state travels in the pointer value itself; nothing is pointed to. Any value but 0 is on,
    // and only then is the zoom set again.
    m_hotspot_sw_thread(reinterpret_cast<void *>(3));
    EXPECT_EQ(calls(), (std::vector<std::string>{"jl_set_HotSpot(3)", "setVideoscale(4)"}));
    clear_calls();
    m_hotspot_sw_thread(nullptr);
    EXPECT_EQ(calls(), (std::vector<std::string>{"jl_set_HotSpot(0)"}));

    struct Case {
        int use, current, given, result;
    };
    // With use at 1 the current state is turned over and the given value is ignored: 0 gives 1,
    // and 1 gives 0. With use at 0 the given value, 5, is taken as it is.
    for (const Case c : {Case{1, 0, 9, 1}, Case{1, 1, 9, 0}, Case{0, 1, 5, 5}}) {
        clear_calls();
        EXPECT_EQ(set_hotspot_state(c.use, c.current, c.given), c.result);
        std::string want = n("jl_set_HotSpot", c.result);
        ASSERT_TRUE(test_wait_for(
            [&] {
                auto v = calls();
                return std::find(v.begin(), v.end(), want) != v.end();
            },
            5s));
        // The icon changes first, before the worker's call reaches the core.
        EXPECT_EQ(calls().front(), n("set_image_hotspot_icon", c.result));
    }
    // A condition that never holds makes this a plain wait. Without it the late setVideoscale of
    // the last worker could fall into the journal of the next test.
    test_wait_for([] { return false; }, 700ms); // the last worker's zoom step
    ini_int[INI_ZOOM] = 1;
}

TEST_F(Actions, AnalogueOutputWorkerAndTheSpinnersEnd)
{
    m_cvbs_sw_thread(reinterpret_cast<void *>(1));
    m_cvbs_sw_thread(nullptr);
    EXPECT_EQ(calls(), (std::vector<std::string>{"cvbs_media_init", "cvbs_media_uninit"}));

    // Switched on: the settings menu closes.
    clear_calls();
    cvbs_out = 1;
    uint32_t screen_objects = lv_obj_get_child_cnt(lv_scr_act());
    m_load_spinner(1, 1);
    // The keypad goes off as soon as the spinner comes up, and must be on again when it ends.
    EXPECT_FALSE(g_keys->enabled());
    lvgl_run_ms(1900);
    EXPECT_EQ(calls(), (std::vector<std::string>{"settings_stop"}));
    EXPECT_EQ(lv_obj_get_child_cnt(lv_scr_act()), screen_objects) << "spinner and overlay deleted";
    EXPECT_TRUE(g_keys->enabled());

    // Switched off: the small module's picture, the zoom and the main screen come back.
    clear_calls();
    cvbs_out = 0;
    ini_int[INI_IMAGE_BRIGHTNESS] = 6;
    ini_int[INI_IMAGE_CONTRAST] = 7;
    ini_int[INI_ZOOM] = 2;
    m_load_spinner(1, 1);
    lvgl_run_ms(1900);
    // The zoom is first set to 1 and only then to the saved 2.
    EXPECT_EQ(calls(), (std::vector<std::string>{"ir256_imageBrightness(6)", "ir256_imageContrast(7)", "setVideoscale(1)",
                                                 "setVideoscale(2)", "tcp_sendCVBS_state(0)", "set_main_view_bg_opa(0)",
                                                 "cvbs_text_close_display"}));
    EXPECT_EQ(lv_obj_get_child_cnt(lv_scr_act()), screen_objects);
    EXPECT_TRUE(g_keys->enabled());
    ini_int[INI_ZOOM] = 1;
}

TEST_F(Actions, KeyPauseTurnsTheKeypadOffFor600MsOnTheMainThread)
{
    // Written by the worker after end, while the main thread looks at it in its loop. end itself
    // needs no protection, since it is read only after join().
    std::atomic<bool> done{false};
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point end;
    std::thread worker([&] {
        m_set_dis_continua_key_thread(nullptr);
        end = std::chrono::steady_clock::now();
        done = true;
    });
    // The worker only asks; the main loop switches the keypad off.
    ASSERT_TRUE(test_wait_for(
        [&] {
            // The LVGL clock must be stepped here, because the worker's request is carried out by
            // the main loop. The check of done ends the wait early should the worker finish
            // without the keypad ever going off.
            lvgl_run_ms(5);
            return !g_keys->enabled() || done;
        },
        10s));
    EXPECT_FALSE(done.load());
    EXPECT_TRUE(calls().empty());
    worker.join();
    // Measured in real time, as the worker sleeps outside the LVGL clock. Only the lower limit is
    // checked: a busy machine may take longer.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count(), 600);
    EXPECT_TRUE(calls().empty()) << "the main loop turns them on";
    // The journal is empty before this line and holds set_key_mode(1) after it, with the worker
    // already joined. The waiting request is thus carried out during this query, so the order of
    // these three checks matters.
    EXPECT_TRUE(g_keys->enabled());
    EXPECT_EQ(calls(), (std::vector<std::string>{"set_key_mode(1)"}));
}
