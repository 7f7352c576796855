// Every screen, state and popup a user meets, read as a user reads them: vr_app over ircore_sim,
// whose picture is all white or all black, in Chinese, English and Russian; each walk brings its
// screens and states about through the key devices and the simulators' seams (the laser module,
// the battery and charger files, the failing card, a network of its own for Wi-Fi) and, on each,
// measures in sim/screen.png every object of sim/ui-tree.txt that draws text and every shape
// indicator (screen_check.h): the contrast against what lies right behind it, a popup's face
// hiding what is under it, the text fitting the boxes that clip it, focus told by more than a
// colour. A fault names the screen, the object and the ratio. Every screen is measured over the
// white picture, and over the black one too unless the white picture shows everything on opaque
// faces (then no scene changes it). A state that moves by itself or a toast is taken from the
// quick pictures of sim/shots. With VR_SHOT_DIR set, every screen is measured over both, and
// every picture measured and its listing are kept there, named by walk, language, scene and
// screen.
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <functional>

#include "legibility/screen_check.h"
#include "settings/settings_device.h"
#include "support/test_private_ns.h"
#include "update/update_fixture.h"

using namespace settings_app;
using namespace std::chrono_literals;

namespace {

constexpr const char *kPowerKeys = "/dev/input/by-path/platform-gpio-keys-event";

// One screen of a walk: the keys that lead to it from the screen before, each one character:
// U D L R M (a short press of UP, DOWN, LEFT, RIGHT, MENU), u l r m (UP, LEFT, RIGHT, MENU held),
// h (MENU held on a screen that logs no key), P (POWER), p (POWER held), n (MENU on the general
// setup's item that counts its presses in the log, its effect there); or an action of its own;
// and what tells that it is up: "log:" a line of the program's log, anything else a part of the
// listing ("" for the keys' effect in the listing).
struct screen {
    const char *name;
    const char *keys;
    const char *shown = "";
    bool measure = true; // false: a step on the way, not a screen of its own
    std::function<void(const Device &)> action = {};
    // Taken from the quick pictures (sim/shots), begun before its keys: a state that moves by
    // itself (a countdown, a blinking dot) or a toast that lives a third of a second. `shown` is
    // then a part of the listing the picture must carry.
    bool quick = false;
    // A toast: gone before the scene can turn, so its texts must read the same over any scene.
    bool brief = false;
    // The program powers off from it: it is not waited for to go.
    bool last = false;
    // A toast that can be brought about again (see Walker::measure_quick).
    std::function<void(const Device &)> again = {};
};

struct walk {
    const char *name;
    std::vector<screen> screens;
    std::vector<std::pair<std::string, int>> config = {}; // settings of the user configuration
    int sims = SIMS_CORE;
    std::function<void(const std::string &root)> prepare = {};
    // The factory screens show Chinese whatever the language: walked once, from English (the
    // way in through the hidden pad reads the English carousel).
    bool one_language = false;
};

// The languages by their setting.
struct language {
    const char *name;
    int setting;
};
constexpr language kLanguages[] = {{"zh", 0}, {"en", 2}, {"ru", 3}};

// ---------------------------------------------------------------- the walks

// A picture of one colour for the photo library, made by ffmpeg in the test's scratch folder.
std::string photo_of(const std::string &colour)
{
    static const std::string dir = test_temp_dir("vr_walk_media");
    const std::string path = dir + "/" + colour + ".jpg";
    if (!fs::exists(path))
        test_sh("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i color=c=" + colour +
                ":s=640x480 -frames:v 1 '" + path + "'");
    return path;
}

// A white clip of a few seconds for the video library.
std::string white_clip()
{
    static const std::string dir = test_temp_dir("vr_walk_media");
    const std::string path = dir + "/white.mp4";
    if (!fs::exists(path))
        test_sh("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i color=c=white:s=640x480:r=25 -t 10 "
                "-c:v libx264 -pix_fmt yuv420p '" + path + "'");
    return path;
}

// Answers the factory screens' open question: yes or no.
void factory_answer(const Device &d, bool yes)
{
    ASSERT_TRUE(d.wait([&] { return confirm_focus(d) >= 0; })) << d.tree();
    ASSERT_TRUE(walk_to(d, yes ? 1 : 0, KEY_RIGHT, KEY_LEFT, [&] { return confirm_focus(d); })) << d.tree();
    d.press(KEY_MENU, "");
}

bool shown(const Device &d, const std::string &what);

// Something on the system layer, where every popup, toast and spinner lies.
constexpr const char *kPopupUp = "layer_sys x=0 y=0 w=1440 h=1080 shown\n  ";

// The low-battery panel, in any language: opaque black, a quarter of the display high.
constexpr const char *kLowBatteryPanel = "obj x=50 y=405 w=1340 h=270 shown bg=000000@255";
constexpr const char *kBattery = "/sys/class/power_supply/rk-bat/voltage_now";
constexpr const char *kCharger = "/sys/class/gpio/gpio18/value";
constexpr const char *kUsbCable = "/sys/devices/platform/ff4c0000.usb2-phy/extcon/extcon0/cable.0/state";
constexpr const char *kUsbGadget = "/sys/class/android_usb/android0/state";

// Writes a device file in place (the program keeps it open or reads it by name).
std::function<void(const Device &)> write(const char *path, const char *text)
{
    return [=](const Device &d) { test_write_file(d.root() + path, text); };
}

std::function<void(const Device &)> remove(const char *path)
{
    return [=](const Device &d) { fs::remove(d.root() + path); };
}

// The card's failure toast once more, where no picture showed it whole: the card works again, a
// recording starts (its toast, which would keep the failure's away, has gone) and the card fails
// under it.
void card_fails_again(const Device &d)
{
    const std::string started_gone = "auto_close_cb->user_data=1\n";
    remove("/sim/card-fault")(d);
    const size_t n = count_of(d.log(), started_gone);
    d.hold(KEY_LEFT, 503);
    ASSERT_TRUE(d.wait([&] { return count_of(d.log(), started_gone) > n; }, 30s))
        << "the recording's toast does not go\n" << d.tree();
    write("/sim/card-fault", "EIO\n")(d);
}

// LEFT held twice: the recording's other toast (the program's toast type OTHER) comes and goes
// in between, so the toast of the state the walk is in comes once more.
std::function<void(const Device &)> record_toast_again(int other)
{
    return [=](const Device &d) {
        const std::string gone = "auto_close_cb->user_data=" + std::to_string(other) + "\n";
        const size_t n = count_of(d.log(), gone);
        d.hold(KEY_LEFT, 503);
        EXPECT_TRUE(d.wait([&] { return count_of(d.log(), gone) > n; }, 30s)) << "the other toast does not go";
        d.hold(KEY_LEFT, 503);
    };
}

// The factory menu's states the walk passes through on its way to the gain questions, each
// waited for before the next keys go: a key that landed elsewhere shows at the state it changed.
constexpr const char *kNoLcdMessage = "无LCD色温调整功能";
constexpr const char *kResetQuestion = "是否进行恢复/重置模组参数";
constexpr const char *kLowGainQuestion = "是否进行低温增益标定";
constexpr const char *kHighGainQuestion = "是否进行高温增益标定";

const std::vector<walk> &walks()
{
    static const std::vector<walk> all = {
        {"menu",
         {
             {"main screen", "", "log:keys on"},
             {"power-off question", "p", "log:shutdown_dialog_build"},
             {"power-off question, cancel focused", "L"},
             {"main screen again", "P", "", false},
             {"settings carousel", "m", "log:settings_start"},
             {"zeroing value box", "M"},
             {"carousel again", "m", "", false},
             {"scene value box", "DDM"},
             {"carousel again", "m", "", false},
             {"shutter value box", "DDDDM"},
             {"carousel again", "m", "", false},
             {"hot-spot value box", "DDDDDDDDM"},
             {"hot-spot value box, other answer", "U"},
             {"carousel again", "m", "", false},
             {"palette value box", "DDM"},
         }},
        {"screens",
         {
             {"settings carousel", "m", "log:settings_start", false},
             {"information", "DDDDDDDDM", "log:set_subSetting_next 8"},
             {"software update question", "M", "log:update dialog"},
             {"software update question, cancel focused", "R"},
             {"older software question", "LM", "log:update dialog 2"},
             {"older software question, cancel focused", "R"},
             {"information again", "m", "", false},
             {"reset question", "RM"},
             {"reset question, cancel focused", "R"},
             {"information again", "M", "", false},
             {"format question", "RM"},
             {"format question, cancel focused", "R"},
             {"information closed", "Mm", "", false},
             {"date and time", "DM", "log:set_subSetting_next 9"},
             {"date and time, month focused", "R"},
             {"date and time closed", "m", "", false},
             {"language", "DM", "log:set_subSetting_next 10"},
             {"language closed", "m", "", false},
             {"bad-pixel choice", "DDDM", "log:set_subSetting_next 13"},
             {"bad-pixel choice, other button", "R"},
             {"bad-pixel choice closed", "m", "", false},
             {"Wi-Fi access point", "DDDDDM", "log:set_subSetting_next 18"},
             {"Wi-Fi access point, second button", "R"},
             {"Wi-Fi access point, third button", "R"},
             {"Wi-Fi text entry", "M"},
             {"Wi-Fi closed", "mm", "", false},
             {"advanced settings", "DM", "log:set_subSetting_next 19"},
             {"advanced settings, second row", "D"},
         },
         {},
         SIMS_CORE,
         [](const std::string &root) {
             // Older than the program installed: the question is asked twice.
             test_write_file(root + "/mnt/ums/vr_app.pak", update_package("HELLO\n", "0.9.0", "OVIS"));
         }},
        {"setup",
         {
             {"settings carousel", "m", "log:settings_start", false},
             {"general setup", "DDDDDDDM", "log:setup_event"},
             {"general setup, second item", "R"},
             {"hidden settings pad", "RRRnnnnnnnnnn", "textarea"},
             {"general setup closed", "Pm", "", false},
             {"custom scene editor", "UUUUUMM", "log:scene_mode_custom_env"},
             {"custom scene editor, second value", "R"},
         },
         {{"ini_scene_mode", 4}}},
        {"reticle",
         {
             {"settings carousel", "m", "log:settings_start", false},
             {"reticle editor", "DM", "log:div_line_set_event_new"},
             {"reticle editor, second row", "D"},
             {"reticle changed", "R", "", false},
             {"ballistic settings", "DDDDDDDDDM"},
             {"reticle list again", "M", "", false},
             {"reticle save question", "m"},
             {"reticle save question, other answer", "R"},
         },
         {{"ini_div_mode_switch", 1}}},
        {"media",
         {
             {"settings carousel", "m", "log:settings_start", false},
             {"photo library", "DDDDDDDDDDDM", "log:set_subSetting_next 11"},
             {"photo player, white photo", "M"},
             {"photo library again", "m", "", false},
             {"photo player, black photo", "DM"},
             {"photo library again", "m", "", false},
             {"photo delete question", "L"},
             {"photo delete question, cancel focused", "R"},
             {"photo library closed", "Mm", "", false},
             {"video library", "DM", "log:set_subSetting_next 12"},
             {"video player, white video", "M", "log:Video duration"},
         },
         {},
         SIMS_CORE,
         [](const std::string &root) {
             fs::create_directories(root + "/mnt/ums/Photo");
             fs::copy_file(photo_of("white"), root + "/mnt/ums/Photo/IMG_20260101_000002.jpg");
             fs::copy_file(photo_of("black"), root + "/mnt/ums/Photo/IMG_20260101_000001.jpg");
             fs::create_directories(root + "/mnt/ums/Video");
             fs::copy_file(white_clip(), root + "/mnt/ums/Video/VID_20260101_000001.mp4");
         }},
        {"laser",
         {
             {"laser found", "", "log:is_laser_rang_module:1", false},
             {"settings carousel", "m", "log:settings_start", false},
             {"laser value box", "UM"},
             {"advanced settings with the ranging row", "mUM", "log:set_subSetting_next 19"},
             {"ranging frame", "DDDM"},
         },
         {},
         SIMS_LASER},
        // The main screen's states, from the seams of the simulators: the laser module fitted and
        // ranging, the tilt display on, the battery low and then charging, a recording, the card
        // failing under it and full for a photo.
        {"states",
         {
             {"start-up loading bar", "", "  bar x=", true, {}, true, true},
             {"main screen, laser fitted, tilt and roll shown", "", "log:is_laser_rang_module:1"},
             {"laser ranging readout", "D", "shown text=\"100.0", true, {}, true},
             {"battery low warning", "", kLowBatteryPanel, true, write(kBattery, "3100000\n"), true},
             {"charging", "", "battery_charge", true,
              [](const Device &d) {
                  write(kCharger, "1\n")(d);
                  write(kBattery, "4000000\n")(d);
              },
              true},
             {"recording", "l", "index_icon_record.png", true, write(kCharger, "0\n"), true},
             {"card failing toast", "", "icon_take_photo_02.png", true, write("/sim/card-fault", "EIO\n"), true,
              true, false, card_fails_again},
             {"card full photo toast", "", "icon_take_photo_02.png", true,
              [](const Device &d) {
                  // The card works again but is full: the storage icon tells it, then a photo
                  // (LEFT), once the toast before it has gone, is refused.
                  remove("/sim/card-fault")(d);
                  write("/sim/storage.txt", "7450 20\n")(d);
                  ASSERT_TRUE(d.wait([&] {
                      return shown(d, "index_icon_sd.png") && !shown(d, "icon_take_photo_02.png");
                  }, 30s)) << d.tree();
                  d.press(KEY_LEFT, "");
              },
              true, true, false, [](const Device &d) { d.press(KEY_LEFT, ""); }},
             // With the ballistic mode on, RIGHT opens the custom distance screen.
             {"custom distance", "R", "-    100    +"},
             {"custom distance, second row", "D"},
         },
         {{"ini_imu", 1}},
         SIMS_LASER,
         [](const std::string &root) {
             // The quick pictures run from the start, for the loading bar.
             fs::create_directories(root + "/sim/shots");
             const std::string fixed = root + "/oem/qox_res/ini/config_ranging_fixed.ini";
             test_write_file(fixed, std::regex_replace(test_read_file(fixed), std::regex("ini_bc_sw\\s*=\\s*0"),
                                                       "ini_bc_sw = 1"));
         }},
        // Every other indicator of the main screen, each where it shows: the status icons of a
        // scene, shutter mode and automatic power-off (their widest values), the zoom and the
        // picture-in-picture window, the photo and recording toasts, the shutter icon, the
        // analogue output's label, the computer on the USB link, the freeze marker and, last, the
        // power-off spinner.
        {"indicators",
         {
             {"main screen, scene, shutter and power-off icons", "", "log:keys on"},
             {"zoom 2x", "U", "text=\"2x\""},
             {"picture in picture", "u", ""},
             {"photo toast", "L", "icon_take_photo_01.png", true, {}, true, true, false,
              [](const Device &d) { d.press(KEY_LEFT, ""); }},
             {"recording started toast", "l", "icon_take_record_01.png", true, {}, true, true, false,
              record_toast_again(2)},
             {"recording stopped toast", "l", "icon_take_record_02.png", true, {}, true, true, false,
              record_toast_again(1)},
             {"shutter icon", "r", "icon_shutte_1.png", true, {}, true, true, false,
              [](const Device &d) { d.hold(KEY_RIGHT, 504); }},
             {"settings carousel", "m", "log:settings_start", false},
             // UP to the analogue output's entry (its title the same in every language); its switch
             // turns the output on under a spinner, which holds the keys until it goes.
             {"analogue output switched on", "", "", false,
              [](const Device &d) {
                  const auto titled = [&] { return d.tree().find(" shown text=\"CVBS\"") != std::string::npos; };
                  for (int i = 0; i < 25 && !titled(); i++) {
                      const std::string before = d.tree();
                      d.press(KEY_UP, "");
                      d.wait([&] { return d.tree() != before; }, 5s);
                  }
                  ASSERT_TRUE(titled()) << d.tree();
                  for (int key : {KEY_MENU, KEY_UP}) {
                      const std::string before = d.tree();
                      d.press(key, "");
                      d.wait([&] { return d.tree() != before; }, 5s);
                  }
                  ASSERT_TRUE(d.wait([&] { return d.tree().find("spinner ") == std::string::npos; }, 60s))
                      << d.tree();
              }},
             {"analogue output on", "mm", "text=\"CVBS\""},
             {"computer on the USB link", "", "index_icon_usb.png", true,
              [](const Device &d) {
                  test_write_file(d.root() + kUsbGadget, "CONFIGURED  \n");
                  test_write_file(d.root() + kUsbCable, "1\n");
              }},
             {"freeze marker", "P", "icon_p_freeze.png"},
             {"power-off question", "p", "log:shutdown_dialog_build", false},
             {"power-off spinner", "P", "spinner ", true, {}, true, true, true},
         },
         {{"ini_scene_mode", 3}, {"ini_shutter", 3}, {"ini_auto_poweroff_time", 4}, {"ini_power_fun", 1}}},
        // Wi-Fi: the on-screen keyboard and a refused entry, then the access point switched on
        // (its spinner, the screen, the toast LEFT raises while it is on) and the main screen's
        // Wi-Fi icon. Its services bind fixed ports: the case runs in a network of its own.
        {"wifi",
         {
             {"settings carousel", "m", "log:settings_start", false},
             {"Wi-Fi access point", "DDDDDDDDDDDDDDDDDDM", "log:set_subSetting_next 18", false},
             {"Wi-Fi keyboard", "RM", "keyboard "},
             {"Wi-Fi keyboard, second key", "R"},
             // The SSID rubbed out (the backspace is the eleventh key of the first row) and
             // entered: refused.
             {"Wi-Fi empty name refused", "RRRRRRRRRRMMMMMMMMMLLLLLLLLLLLLM", kPopupUp, true, {}, true, true},
             {"Wi-Fi spinner", "LM", "spinner ", true, {}, true, true},
             {"Wi-Fi access point on", "", "log:wifi-AP_start"},
             {"Wi-Fi on toast", "L", kPopupUp, true, {}, true, true},
             {"main screen with Wi-Fi on", "mm", "shown src=\"/oem/qox_res/ui_Q/icon_wifi_ap.png\""},
         },
         {},
         SIMS_CORE,
         [](const std::string &) {
             const std::string why = test_private_net();
             ASSERT_EQ(why, "") << "no network of its own: the stream's port would be shared";
         }},
        {"factory",
         {
             {"factory menu", "", "工厂模式", true, [](const Device &d) { pad_code(d, "8142"); }},
             {"LCD message", "DDDDDDDDM", kNoLcdMessage},
             {"factory confirm question", "MUUM", kResetQuestion},
             {"factory confirm question, other answer", "R"},
             {"low-gain question", "hUUM", kLowGainQuestion},
             {"two-line high-gain question", "", kHighGainQuestion, true,
              [](const Device &d) { factory_answer(d, true); }},
         },
         {{"ini_lcd_ct", 1}},
         SIMS_CORE,
         [](const std::string &) { setenv("VR_PROGRESS_DIVISOR", "10", 1); },
         true},
    };
    return all;
}

// ---------------------------------------------------------------- the device

class Walker {
public:
    Walker(const Device &d, std::string label) : d_(d), label_(std::move(label)) {}

    void key(char k)
    {
        const std::string before = d_.tree();
        const size_t counted = count_of(d_.log(), "setup_enter_count");
        switch (k) {
        case 'U': d_.press(KEY_UP, ""); break;
        case 'D': d_.press(KEY_DOWN, ""); break;
        case 'L': d_.press(KEY_LEFT, ""); break;
        case 'R': d_.press(KEY_RIGHT, ""); break;
        case 'M':
        case 'n': d_.press(KEY_MENU, ""); break;
        case 'm': d_.hold(KEY_MENU, 505); break; // held until a key handler logs the long press
        case 'h': {
            // A long press on a screen that logs no key (the factory screens' boxes): held longer
            // than a long press, until the screen answers it. Elsewhere the status items change the
            // tree by themselves, so there a long press is 'm'.
            const auto down = std::chrono::steady_clock::now();
            d_.key(KEY_MENU, 1);
            d_.wait([&] { return std::chrono::steady_clock::now() - down > 600ms && d_.tree() != before; }, 30s);
            d_.key(KEY_MENU, 0);
            break;
        }
        case 'l': d_.hold(KEY_LEFT, 503); break; // held until the recording's long press is logged
        case 'u': d_.hold(KEY_UP, 501); break;
        case 'r': d_.hold(KEY_RIGHT, 504); break;
        case 'P': test_key_events(d_.root() + kPowerKeys, KEY_POWER, {1, 0}); break;
        case 'p': {
            const size_t n = count_of(d_.log(), ":key 500\n");
            test_key_events(d_.root() + kPowerKeys, KEY_POWER, {1});
            d_.wait([&] { return count_of(d_.log(), ":key 500\n") > n; }, 30s);
            test_key_events(d_.root() + kPowerKeys, KEY_POWER, {0});
            break;
        }
        default: return;
        }
        // Each key's effect shows before the next key goes (a key that changes nothing there is
        // waited for a while only).
        if (k == 'n')
            d_.wait([&] { return d_.tree() != before || count_of(d_.log(), "setup_enter_count") > counted; }, 5s);
        else
            d_.wait([&] { return d_.tree() != before; }, 5s);
    }

    // Measures the screen over the white scene; where a text's background may change with the
    // scene behind the interface (screen_check tells from the picture and the listing), or where
    // the pictures are kept (VR_SHOT_DIR), measures it over the black scene as well, and turns the
    // scene back to white for the next screen.
    void measure_both(const std::string &screen_name)
    {
        auto [tree, pic] = settled();
        const screen_check::result r = measure(screen_name, tree, pic, true);
        if (::testing::Test::HasFatalFailure() || (r.scene_dependent == 0 && !getenv("VR_SHOT_DIR")))
            return;
        turn_scene(false);
        auto [black_tree, black_pic] = after_turn(tree, pic);
        measure(screen_name, black_tree, black_pic, false);
        turn_scene(true);
    }

    // The quick pictures: kept from here on, until the state they are taken for is measured.
    void quick_begin() const
    {
        quick_end();
        fs::create_directories(shots());
    }
    // The folder is moved aside first: the screen's composer may be writing into it meanwhile.
    void quick_end() const
    {
        static int n = 0;
        const std::string aside = shots() + ".gone." + std::to_string(++n);
        std::error_code ec;
        fs::rename(shots(), aside, ec);
        for (int i = 0; i < 50 && fs::exists(aside); i++) {
            fs::remove_all(aside, ec);
            if (ec)
                std::this_thread::sleep_for(20ms);
        }
    }

    // Measures a state from the quick pictures: over the white scene, and over the black one
    // where a text's background may change with the scene (or the pictures are kept). A brief
    // state (a toast) is gone before the scene turns: its texts must lie on opaque faces.
    // again: brings a toast about once more (up to four times), where a busy machine composed no
    // picture whole while it lived (a picture is kept only where the listing held still while it
    // was written).
    void measure_quick(const std::string &screen_name, const std::string &mark, bool brief, bool last = false,
                       const std::function<void(const Device &)> &again = {})
    {
        std::string tree;
        TestPicture pic;
        bool whole = false;
        bool taken = quick_shot(mark, &tree, &pic, 0, &whole);
        // A picture that shows the state, but not whole, is kept while the state comes again: a
        // fault the interface really has shows in every one, and the last is measured.
        for (int i = 0; i < 4 && !whole && again; i++) {
            ASSERT_TRUE(d_.wait([&] { return d_.tree().find(mark) == std::string::npos; }, 30s))
                << screen_name << ": does not go\n" << d_.tree();
            quick_begin();
            again(d_);
            std::string next_tree;
            TestPicture next_pic;
            if (quick_shot(mark, &next_tree, &next_pic, 0, &whole)) {
                taken = true;
                tree = std::move(next_tree);
                pic = std::move(next_pic);
            }
        }
        ASSERT_TRUE(taken) << screen_name << ": no picture shows " << mark << "\n" << d_.tree();
        const screen_check::result r = measure(screen_name, tree, pic, true);
        if (brief) {
            // Gone before the scene can turn: what lies over the live picture around it is
            // measured over both scenes in the states before and after it, and its own text
            // lies on an opaque face (a popup's is checked to).
            quick_end();
            if (last)
                return;
            // It holds the keys while it is up.
            EXPECT_TRUE(d_.wait([&] { return d_.tree().find(mark) == std::string::npos; }, 30s))
                << screen_name << ": does not go\n" << d_.tree();
            return;
        }
        if (::testing::Test::HasFatalFailure() || (r.scene_dependent == 0 && !getenv("VR_SHOT_DIR"))) {
            quick_end();
            return;
        }
        quick_begin();
        turn_scene(false);
        // The pictures taken once the core's scene turned black.
        const size_t from = shot_numbers().size();
        ASSERT_TRUE(quick_shot(mark, &tree, &pic, from + 3)) << screen_name << ": no picture over black";
        measure(screen_name, tree, pic, false);
        turn_scene(true);
        quick_end();
    }

private:
    std::string shots() const { return d_.root() + "/sim/shots"; }

    std::vector<std::string> shot_numbers() const
    {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(shots(), ec))
            if (e.path().extension() == ".txt")
                out.push_back(e.path().stem().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Quick pictures whose listing carries `mark`: the run of pictures with the very listing of the
    // two before the first of them (the state stood still for two pictures' time, so the interface
    // plane, which a busy machine renders late, has likely caught up with the listing), up to six
    // of them, the freshest last; where the state never stood so long, the middle one of those
    // carrying the mark. Pictures before the first `from` are left out.
    bool quick_shots(const std::string &mark, std::string *tree, std::vector<std::string> *picks, size_t from = 0) const
    {
        std::vector<std::string> with;
        std::map<std::string, std::string> read; // listing by picture
        picks->clear();
        d_.wait(
            [&] {
                const std::vector<std::string> all = shot_numbers();
                with.clear();
                picks->clear();
                bool gone = false;
                for (size_t i = from; i < all.size(); i++) {
                    auto [at, fresh] = read.try_emplace(all[i]);
                    if (fresh)
                        at->second = test_read_file(shots() + "/" + all[i] + ".txt");
                    const bool has = at->second.find(mark) != std::string::npos;
                    if (has)
                        with.push_back(all[i]);
                    else if (!with.empty())
                        gone = true;
                    if (!picks->empty()) {
                        if (at->second != read[picks->front()])
                            return true; // the run has ended
                        picks->push_back(all[i]);
                        if (picks->size() >= 6)
                            return true;
                    } else if (has && i > from + 1 && read[all[i - 1]] == at->second &&
                               read[all[i - 2]] == at->second) {
                        picks->push_back(all[i]);
                    }
                }
                return gone;
            },
            30s);
        if (picks->empty() && !with.empty())
            picks->push_back(with[with.size() / 2]);
        if (picks->empty())
            return false;
        *tree = read[picks->front()];
        return true;
    }

    bool read_shot(const std::string &number, TestPicture *pic) const
    {
        return test_read_png(shots() + "/" + number + ".png", pic) && pic->w > 0;
    }

    // Of the run, the freshest listing whose picture, or one of the few after it (a busy machine
    // renders the interface plane a little after its listing changed), shows it whole (no fault
    // the check finds; *whole then true); else the freshest picture of the run as it is: a fault
    // the interface really has shows in every one. False when no picture carries the mark.
    // A state that stays (a blinking dot) gets a few runs: a busy machine may have composed every
    // picture of one run in the dot's other phase, or before the interface plane caught up.
    bool quick_shot(const std::string &mark, std::string *tree, TestPicture *pic, size_t from = 0,
                    bool *whole = nullptr)
    {
        bool shown_whole = false;
        if (!whole)
            whole = &shown_whole;
        *whole = false;
        constexpr size_t kLag = 5;
        constexpr int kRuns = 4;
        std::vector<std::string> picks;
        std::string freshest; // the last picture of the last run, taken as it is when none shows it whole
        std::string run_tree;
        const size_t first = from;
        for (int run = 0; run < kRuns; run++) {
            if (run > 0 && d_.tree().find(mark) == std::string::npos)
                break;
            if (!quick_shots(mark, &run_tree, &picks, from))
                break;
            *tree = run_tree;
            freshest = picks.back();
            std::vector<std::string> all;
            d_.wait(
                [&] {
                    all = shot_numbers();
                    auto last = std::find(all.begin(), all.end(), picks.back());
                    return last == all.end() || static_cast<size_t>(all.end() - last) > kLag;
                },
                5s);
            for (auto it = picks.rbegin(); it != picks.rend(); ++it) {
                auto at = std::find(all.begin(), all.end(), *it);
                for (size_t d = 0; at != all.end() && d <= kLag && at + d < all.end(); d++)
                    if (read_shot(*(at + d), pic) && check(*tree, *pic, white_).faults.empty())
                        return *whole = true;
            }
            // The next run begins after every picture looked at.
            from = all.size();
        }
        if (freshest.empty())
            return false;
        // A blinking mark whose runs each fell in its other phase on the picture (the interface
        // plane a phase behind the listing on a busy machine): a picture that shows the state of a
        // listing carrying the mark, taken up to kLag pictures from it either way.
        const std::vector<std::string> all = shot_numbers();
        std::vector<std::string> listings(all.size());
        for (size_t i = first; i < all.size(); i++) {
            listings[i] = test_read_file(shots() + "/" + all[i] + ".txt");
            if (listings[i].find(mark) == std::string::npos)
                listings[i].clear();
        }
        for (size_t j = first; j < all.size(); j++) {
            bool read = false;
            for (size_t i = j > first + kLag ? j - kLag : first; i < all.size() && i <= j + kLag; i++) {
                if (listings[i].empty() || (!read && !(read = read_shot(all[j], pic))))
                    continue;
                if (check(listings[i], *pic, white_).faults.empty()) {
                    *tree = listings[i];
                    return *whole = true;
                }
            }
        }
        *tree = run_tree;
        return read_shot(freshest, pic);
    }

    std::string stamp(const char *file = "screen.png") const
    {
        struct stat st {};
        if (stat((d_.root() + "/sim/" + file).c_str(), &st) != 0)
            return "";
        char buf[64];
        snprintf(buf, sizeof(buf), "%020lld.%09ld:%llu", static_cast<long long>(st.st_mtim.tv_sec),
                 st.st_mtim.tv_nsec, static_cast<unsigned long long>(st.st_ino));
        return buf;
    }

    // The next picture of the screen written after the one stamped `at`, with the listing read
    // on both sides of reading it; false when none comes or the listing changed meanwhile.
    bool next_picture(std::string *at, std::string *tree, TestPicture *pic) const
    {
        const std::string before = *at;
        if (!d_.wait([&] { return stamp() != before; }, 10s))
            return false;
        *at = stamp();
        *tree = d_.tree();
        return test_read_png(d_.root() + "/sim/screen.png", pic) && pic->w > 0 && *tree == d_.tree();
    }

    // The listing and a picture of it that hold still: two pictures in a row (the screen is
    // written about once a second) alike, written after the listing last changed, and the listing
    // the same across them. The second is composed after the call. A screen that keeps moving is
    // taken as it is after half a minute.
    std::pair<std::string, TestPicture> settled()
    {
        std::string at = stamp();
        TestPicture last, pic; // pic: each picture read, into the block of the one before the last
        std::string last_tree;
        const auto end = std::chrono::steady_clock::now() + test_scaled(30s);
        while (std::chrono::steady_clock::now() < end) {
            std::string tree;
            if (!next_picture(&at, &tree, &pic) || at.substr(0, 30) < stamp("ui-tree.txt").substr(0, 30))
                continue;
            const bool same = last.w == pic.w && last.rgba == pic.rgba && tree == last_tree;
            std::swap(last, pic);
            last_tree = tree;
            if (same)
                break;
        }
        return {last_tree, std::move(last)};
    }

    // The picture over the scene just turned to (the screen held still over the one before): the
    // first written after the core's state shows the turn where it differs from the picture
    // before, else the second (the first may have been composed before the new scene reached
    // the screen), each taken as it is while the listing stays as it was; else a picture that
    // holds still.
    std::pair<std::string, TestPicture> after_turn(const std::string &tree_before, const TestPicture &before)
    {
        std::string at = stamp(), tree;
        TestPicture pic;
        // One that differs from the picture before the turn shows the new scene already (the
        // scene fills the video plane in one frame).
        if (next_picture(&at, &tree, &pic) && tree == tree_before && pic.rgba != before.rgba)
            return {tree, pic};
        if (next_picture(&at, &tree, &pic) && tree == tree_before)
            return {tree, pic};
        return settled();
    }

    void turn_scene(bool white)
    {
        if (white_ == white)
            return;
        white_ = white;
        const std::string want = std::string("scene=") + (white_ ? "white" : "black");
        d_.core_signal(SIGUSR1);
        ASSERT_TRUE(d_.wait([&] { return d_.file("/sim/ircore.state").find(want) != std::string::npos; }))
            << "the core's scene did not turn";
    }

    screen_check::result check(const std::string &tree, const TestPicture &pic, bool white)
    {
        return screen_check::check(pic, tree, white ? 0xFFFFFFu : 0x000000u, [&](const std::string &src) {
            auto [at, fresh] = files_.try_emplace(src);
            if (fresh && !(test_read_png(d_.root() + src, &at->second) && at->second.w > 0))
                at->second = TestPicture{};
            return at->second.w > 0 ? &at->second : nullptr;
        });
    }

    screen_check::result measure(const std::string &screen_name, const std::string &tree, const TestPicture &pic,
                                 bool white)
    {
        EXPECT_GT(pic.w, 0) << screen_name << ": no picture";
        if (pic.w == 0)
            return {};
        const std::string where = label_ + (white ? " white" : " black");
        if (const char *dir = getenv("VR_SHOT_DIR")) {
            std::string name = where + " " + screen_name;
            std::replace(name.begin(), name.end(), '/', '_');
            const std::string base = std::string(dir) + "/" + name;
            test_write_file(base + ".txt", tree);
            png_image img{};
            img.version = PNG_IMAGE_VERSION;
            img.width = static_cast<png_uint_32>(pic.w);
            img.height = static_cast<png_uint_32>(pic.h);
            img.format = PNG_FORMAT_RGBA;
            png_image_write_to_file(&img, (base + ".png").c_str(), 0, pic.rgba.data(), 0, nullptr);
        }
        const screen_check::result r = check(tree, pic, white);
        printf("[%s] %s: %d texts, lowest %.2f:1 %s; %d shapes, lowest %.2f:1 %s%s\n", where.c_str(),
               screen_name.c_str(), r.measured, r.lowest, r.lowest_at.c_str(), r.shapes, r.lowest_shape,
               r.lowest_shape_at.c_str(),
               white && r.scene_dependent == 0 ? "; each on an opaque face: the same over any scene" : "");
        for (const auto &f : r.faults)
            ADD_FAILURE() << "[" << where << "] " << screen_name << ": " << f.object << ": " << f.what;
        note_latin(screen_name, tree);
        return r;
    }

    // In the Chinese and Russian interfaces, the texts shown in Latin letters, each with the first
    // screen it was met on: a reader tells which are meant (a unit, a name, a file) and which are
    // missing a translation.
    void note_latin(const std::string &screen_name, const std::string &tree)
    {
        if (label_.size() < 3 || (label_.substr(label_.size() - 3) != "_zh" && label_.substr(label_.size() - 3) != "_ru"))
            return;
        static const std::regex word("[A-Za-z]{2,}");
        for (const auto &n : screen_check::parse_tree(tree))
            if (n.has_text && !n.keys && n.shown && std::regex_search(n.text, word) && !latin_.count(n.text))
                latin_.emplace(n.text, screen_name);
    }

public:
    void print_latin() const
    {
        for (const auto &[text, screen_name] : latin_)
            printf("[%s] stays in Latin letters: \"%s\" (%s)\n", label_.c_str(), text.c_str(), screen_name.c_str());
    }

private:

    const Device &d_;
    std::string label_;
    std::map<std::string, TestPicture> files_; // the picture files read, by name (empty: none there)
    std::map<std::string, std::string> latin_; // text in Latin letters: the screen it was first met on
    bool white_ = true; // the core's scene
};

bool shown(const Device &d, const std::string &what)
{
    if (what.rfind("log:", 0) == 0)
        return d.log().find(what.substr(4)) != std::string::npos;
    return d.tree().find(what) != std::string::npos;
}

struct walk_case {
    int walk, language;
};

std::string case_name(const walk_case &c)
{
    return std::string(walks()[static_cast<size_t>(c.walk)].name) + "_" + kLanguages[c.language].name;
}

class Walk : public ::testing::TestWithParam<walk_case> {};

} // namespace

TEST_P(Walk, EveryTextReadsAndFits)
{
    const walk_case c = GetParam();
    const walk &w = walks()[static_cast<size_t>(c.walk)];
    auto config = w.config;
    config.push_back({"ini_lang", kLanguages[c.language].setting});
    Device d("walk_" + case_name(c), {"--scene", "white"},
             [&](const std::string &root) {
                 set_config(root, config);
                 if (w.prepare)
                     w.prepare(root);
             },
             w.sims);
    ASSERT_TRUE(d.ready()) << d.log();
    Walker walker(d, case_name(c));
    for (const screen &s : w.screens) {
        SCOPED_TRACE(s.name);
        // A state no key or action brings about is the start's: its quick pictures began with
        // the walk's preparation.
        if (s.quick && (*s.keys || s.action))
            walker.quick_begin();
        for (const char *k = s.keys; *k; k++)
            walker.key(*k);
        if (s.action)
            s.action(d);
        if (::testing::Test::HasFatalFailure())
            return;
        if (s.quick) {
            walker.measure_quick(s.name, s.shown, s.brief, s.last, s.again);
            if (::testing::Test::HasFatalFailure())
                return;
            continue;
        }
        if (*s.shown) {
            ASSERT_TRUE(d.wait([&] { return shown(d, s.shown); }, 30s)) << s.name << ": not shown\n" << d.tree();
        }
        if (s.measure)
            walker.measure_both(s.name);
        if (::testing::Test::HasFatalFailure())
            break;
    }
    walker.print_latin();
}

std::vector<walk_case> all_cases()
{
    std::vector<walk_case> out;
    for (int w = 0; w < static_cast<int>(walks().size()); w++)
        for (int l = 0; l < static_cast<int>(std::size(kLanguages)); l++)
            if (!walks()[static_cast<size_t>(w)].one_language || kLanguages[l].setting == 2)
                out.push_back({w, l});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Screens, Walk, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<walk_case> &i) { return case_name(i.param); });
