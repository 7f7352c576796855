// The Wi-Fi entry of the settings menu as a user meets it: vr_app over ircore_sim, the access
// point switched through the keys (scripts in sim/shell.log, the live stream on 127.0.0.1:8554,
// the mode in the configuration) and the SSID and pass phrase typed on the on-screen keyboard.
#include "settings/settings_device.h"
#include "support/test_private_ns.h"
#include "support/test_process.h"

using namespace settings_app;
using namespace std::chrono_literals;

namespace {

constexpr const char *kStop = "/oem/wifi/wifi_stop.sh wlan0";
constexpr const char *kRoute = "route add -net 239.255.255.250 netmask 255.255.255.255 wlan0";
constexpr const char *kBattery = "/sys/class/power_supply/rk-bat/voltage_now";
constexpr const char *kStream = "rtsp://127.0.0.1:8554/stream/av1_0";

std::vector<std::string> shell(const Device &d)
{
    return test_lines(d.file("/sim/shell.log"));
}

size_t lines_with(const std::vector<std::string> &lines, const std::string &what)
{
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.find(what) != std::string::npos; }));
}

std::string probe_stream()
{
    return command_output(std::string("timeout 20 ffprobe -v error -rtsp_transport tcp -show_entries "
                                      "stream=codec_name,width,height -of default=noprint_wrappers=1 ") +
                          kStream + " 2>&1");
}

// A spinner or toast holds the keys while it is shown: the next key waits until it is gone.
bool settled(const Device &d)
{
    return d.wait([&] {
        std::string t = d.tree();
        return t.find("spinner ") == std::string::npos && t.find("text=\"" + std::string("Wi-Fi is on")) ==
                   std::string::npos && t.find("Battery low") == std::string::npos &&
               t.find("The SSID") == std::string::npos && t.find("The password") == std::string::npos;
    }, 30s);
}

// A short press the program has taken.
void tap(const Device &d, int code)
{
    d.press(code);
}

// MENU on the switch: its spinner holds the keys until it ends.
void switch_key(const Device &d)
{
    tap(d, KEY_MENU);
    d.wait_tree("spinner ", 5s);
    EXPECT_TRUE(settled(d)) << d.tree();
}

void open_wifi_screen(const Device &d)
{
    ASSERT_TRUE(d.ready());
    ASSERT_TRUE(d.hold(KEY_MENU, 505));
    ASSERT_TRUE(d.wait_log("settings_start"));
    ASSERT_TRUE(d.wait([&] {
        for (const auto &l : test_lines(d.tree()))
            if (l.find("Zeroing profile.png\"") != std::string::npos)
                return l.find(" shown") != std::string::npos;
        return false;
    })) << d.tree();
    // UP walks back from the first entry to the Wi-Fi entry (id 18); the title names the entry.
    // Each step waits for the title's text to change (its size in the tree can follow a pass later).
    auto title = [&] {
        for (const auto &l : test_lines(d.tree()))
            if (l.find("label x=24 y=20 ") != std::string::npos) {
                std::smatch m;
                return std::regex_search(l, m, std::regex(" text=\"([^\"]*)\"")) ? m[1].str() : std::string();
            }
        return std::string();
    };
    std::string now = title();
    std::string walk = now; // the titles met, for a failure's message
    for (int i = 0; i < 25 && now != "Wi-Fi"; i++) {
        const std::string before = now;
        tap(d, KEY_UP);
        ASSERT_TRUE(d.wait([&] {
            now = title();
            return !now.empty() && now != before;
        }, 30s)) << d.tree();
        walk += " > " + now;
    }
    ASSERT_EQ(now, "Wi-Fi") << walk << "\n" << d.key_lines();
    tap(d, KEY_MENU);
    ASSERT_TRUE(d.wait_tree("text=\"Wi-Fi access point\"")) << d.tree() << walk << "\n" << d.key_lines();
    ASSERT_TRUE(d.wait_log("wifi_ap_set_event Clicked 0"));
}

void press_n(const Device &d, int code, int n)
{
    for (int i = 0; i < n; i++)
        tap(d, code);
}

bool buttons_disabled(const Device &d, bool disabled)
{
    return d.wait([&] {
        std::string t = d.tree();
        size_t off = count_of(t, "set_btn_w_00.png\"");
        return disabled ? off == 2 : off == 0 && count_of(t, "set_btn_w_01.png\"") + count_of(t, "set_btn_w_02.png\"") == 2;
    });
}

class WifiApp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { net_error = test_private_net(); }
    void SetUp() override
    {
        ASSERT_EQ(net_error, "") << "no network namespace of our own: port 8554 would be shared";
    }
    static std::string net_error;
};
std::string WifiApp::net_error;

} // namespace

TEST_F(WifiApp, AccessPointThroughTheKeysStartsTheScriptsTheStreamAndStopsThemInOrder)
{
    Device d("wifi_ap");
    open_wifi_screen(d);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(buttons_disabled(d, false)) << d.tree();
    EXPECT_TRUE(d.wait_tree("text=\"MAC:    02:1A:2B:00:2B:3C\"")) << d.tree();
    fs::remove(d.root() + "/sim/shell.log");

    // The switch holds the focus: MENU switches the access point on.
    switch_key(d);
    const std::string ap_line = "/oem/wifi/wifi_ap.sh wlan0 \"OVIS_2B3C\" \"40718263\" \"192.168.230.1\"";
    ASSERT_TRUE(d.wait([&] { return lines_with(shell(d), kRoute) == 1; }, 30s)) << d.file("/sim/shell.log");
    std::vector<std::string> lines = shell(d);
    auto at = [&](const std::string &what) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string &l) { return l == what; }) - lines.begin();
    };
    EXPECT_LT(at(kStop), at(ap_line)) << d.file("/sim/shell.log");
    EXPECT_LT(at(ap_line), at(kRoute)) << d.file("/sim/shell.log");
    EXPECT_TRUE(d.wait([&] { return config_has(d, "ini_wifi", 2); })) << d.file("/cfg/ini/config.ini");
    EXPECT_TRUE(d.wait([&] {
        for (const auto &l : test_lines(d.tree()))
            if (l.find("icon_wifi_ap.png") != std::string::npos && l.find(" shown") != std::string::npos)
                return true;
        return false;
    })) << d.tree();
    EXPECT_TRUE(buttons_disabled(d, true)) << d.tree();

    std::string p = probe_stream();
    EXPECT_NE(p.find("codec_name=h264"), std::string::npos) << p;
    EXPECT_NE(p.find("width=1024"), std::string::npos) << p;
    EXPECT_NE(p.find("height=768"), std::string::npos) << p;

    // While it is on, LEFT and RIGHT only say so.
    ASSERT_TRUE(settled(d)) << d.tree();
    tap(d, KEY_LEFT);
    EXPECT_TRUE(d.wait_tree("text=\"Wi-Fi is on: turn it off first\"")) << d.tree();
    ASSERT_TRUE(settled(d)) << d.tree();

    // Off: the services stop before the interface goes down.
    switch_key(d);
    EXPECT_TRUE(d.wait([&] { return config_has(d, "ini_wifi", 0); })) << d.file("/cfg/ini/config.ini");
    ASSERT_TRUE(d.wait([&] { return lines_with(shell(d), kStop) == 2; })) << d.file("/sim/shell.log");
    std::string log = d.log();
    size_t stopped = log.find("rtsp_onvif_stop");
    ASSERT_NE(stopped, std::string::npos) << log;
    EXPECT_LT(stopped, log.rfind(kStop)) << log;
    EXPECT_EQ(lines_with(shell(d), kRoute), 1u);
    EXPECT_TRUE(buttons_disabled(d, false)) << d.tree();
    EXPECT_EQ(probe_stream().find("codec_name=h264"), std::string::npos);

    // A low battery switches the access point off, never on.
    ASSERT_TRUE(settled(d)) << d.tree();
    test_write_file(d.root() + kBattery, "3300000\n");
    tap(d, KEY_MENU);
    EXPECT_TRUE(d.wait_tree("Battery low")) << d.tree();
    ASSERT_TRUE(settled(d)) << d.tree();
    EXPECT_EQ(lines_with(shell(d), "wifi_ap.sh"), 1u) << d.file("/sim/shell.log");
    EXPECT_TRUE(config_has(d, "ini_wifi", 0));

    test_write_file(d.root() + kBattery, "3900000\n");
    switch_key(d);
    ASSERT_TRUE(d.wait([&] { return lines_with(shell(d), "wifi_ap.sh") == 2; }, 30s)) << d.file("/sim/shell.log");
    test_write_file(d.root() + kBattery, "3300000\n");
    switch_key(d);
    EXPECT_TRUE(d.wait([&] { return lines_with(shell(d), kStop) == 4; }, 30s)) << d.file("/sim/shell.log");
    EXPECT_TRUE(d.wait([&] { return config_has(d, "ini_wifi", 0); })) << d.file("/cfg/ini/config.ini");
    test_write_file(d.root() + kBattery, "3900000\n");

    // Closing gives the keys back to the menu.
    ASSERT_TRUE(settled(d)) << d.tree();
    ASSERT_TRUE(d.hold(KEY_MENU, 505));
    EXPECT_TRUE(d.wait([&] { return d.tree().find("Wi-Fi access point") == std::string::npos; })) << d.tree();
    EXPECT_EQ(count_of(d.tree(), "set_btn_w_0"), 0u);
}

namespace {

// The dialog's keyboard: "1#" is selected first; RIGHT walks the first row ("q" next, the
// backspace eleventh), LEFT from "1#" wraps to the OK key.
struct typing {
    const Device &d;
    void add_q(int n)
    {
        tap(d, KEY_RIGHT);
        press_n(d, KEY_MENU, n);
        tap(d, KEY_LEFT);
    }
    void backspace(int n)
    {
        press_n(d, KEY_RIGHT, 11);
        press_n(d, KEY_MENU, n);
        press_n(d, KEY_LEFT, 11);
    }
    void ok()
    {
        tap(d, KEY_LEFT);
        tap(d, KEY_MENU);
        ASSERT_TRUE(d.wait([&] { return d.tree().find("keyboard ") == std::string::npos; })) << d.tree();
    }
};

} // namespace

// An access point that does not start: nothing more is run or stored, the switch stays off and the
// failure is shown, and MENU again fails the same way. It does not start when its command does
// not fit the device's command buffer (a stored pass phrase of 240 characters, every one quoted),
// when the stored SSID is longer than the 32 bytes 802.11 carries, or when its script fails.
TEST_F(WifiApp, AnAccessPointThatDoesNotStartStaysOffAndSaysSo)
{
    struct row {
        const char *name;
        const char *key;      // the stored setting edited, or none
        std::string value;    // its new value
        const char *rules;    // sim/shell.rules, or none
        const char *log;      // the log line that says why
        bool script_run;      // whether the access point's script ran
    };
    const row rows[] = {
        {"wifi_long", "ini_wifi_ap_psk", std::string(240, '$'), nullptr, "does not fit", false},
        {"wifi_ssid33", "ini_wifi_ap_ssid", std::string(33, 's'), nullptr, "access-point name of 33 bytes", false},
        {"wifi_ap_fails", nullptr, "", "/oem/wifi/wifi_ap*\t1\n", "command failed (status", true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        Device d(r.name, {}, [&](const std::string &root) {
            if (r.key) {
                const std::string path = root + "/cfg/ini/config.ini";
                std::string text = test_read_file(root + "/oem/qox_res/ini/config.ini");
                std::regex line(std::string("(^|\n)") + r.key + "\\s*=[^\n]*");
                ASSERT_TRUE(std::regex_search(text, line)) << r.key;
                std::string value = std::regex_replace(r.value, std::regex("\\$"), "$$$$"); // "$$" is one "$"
                text = std::regex_replace(text, line, std::string("$1") + r.key + " = " + value);
                test_write_file(path, text);
            }
            if (r.rules)
                test_write_file(root + "/sim/shell.rules", r.rules);
        });
        open_wifi_screen(d);
        ASSERT_FALSE(HasFatalFailure());
        const std::string before = d.file("/cfg/ini/config.ini");
        fs::remove(d.root() + "/sim/shell.log");
        tap(d, KEY_MENU);
        EXPECT_TRUE(d.wait_tree("text=\"Failed\"")) << d.tree();
        EXPECT_TRUE(d.wait_log(r.log)) << d.log();
        ASSERT_TRUE(settled(d)) << d.tree();
        // The switch shows OFF lit: its OFF label is drawn dark on the lit half, ON white on black.
        EXPECT_TRUE(d.wait([&] { return buttons_disabled(d, false); })) << d.tree();
        EXPECT_FALSE(config_has(d, "ini_wifi", 2));
        EXPECT_EQ(d.file("/cfg/ini/config.ini"), before);
        auto lines = shell(d);
        EXPECT_EQ(lines_with(lines, kRoute), 0u) << d.file("/sim/shell.log");
        EXPECT_EQ(lines_with(lines, "wifi_ap"), r.script_run ? 1u : 0u) << d.file("/sim/shell.log");
        EXPECT_EQ(d.log().find("rtsp_onvif_start"), std::string::npos);
        EXPECT_EQ(d.tree().find("icon_wifi_ap.png\" shown"), std::string::npos) << d.tree();
        // MENU again tries again, and fails the same way.
        tap(d, KEY_MENU);
        EXPECT_TRUE(d.wait([&] { return count_of(d.log(), r.log) == 2; }, 30s)) << d.log();
        ASSERT_TRUE(settled(d)) << d.tree();
        EXPECT_EQ(lines_with(shell(d), kRoute), 0u);
        EXPECT_FALSE(config_has(d, "ini_wifi", 2));
    }
}

TEST_F(WifiApp, EntryStoresSsidsAndPassPhrasesOfTheRightLengthAndRefusesTheOthers)
{
    Device d("wifi_entry");
    open_wifi_screen(d);
    ASSERT_FALSE(HasFatalFailure());
    typing t{d};
    // A pass phrase is stored as the others are, but the log only says that it was: the screen
    // shows what was stored.
    size_t psk_writes = 0;
    auto stored = [&](const std::string &key, const std::string &value) {
        if (key.find("PSK") == std::string::npos)
            return d.wait_log("ini_file_write key:" + key + "[" + value + "]");
        psk_writes++;
        return d.wait([&] { return count_of(d.log(), "ini_file_write key:" + key + "[***]") >= psk_writes; }) &&
               d.wait_tree("text=\"Password:   " + value + "\"");
    };
    auto toast_then_settle = [&](const std::string &text) {
        EXPECT_TRUE(d.wait_tree(text)) << d.tree();
        EXPECT_TRUE(settled(d)) << d.tree();
    };
    // The dialog closes before the focus moves back: the first RIGHT opens it on SSID.
    auto open = [&](int button) {
        press_n(d, KEY_RIGHT, button);
        tap(d, KEY_MENU);
        ASSERT_TRUE(d.wait_tree("keyboard ")) << d.tree();
    };
    auto back_to_switch = [&](int button) { press_n(d, KEY_LEFT, button); };

    // SSID: 16 characters stored.
    open(1);
    EXPECT_TRUE(d.wait_tree("text=\"OVIS_2B3C\"")) << d.tree();
    t.add_q(7);
    t.ok();
    EXPECT_TRUE(stored("INI_WIFI_AP_SSID", "OVIS_2B3Cqqqqqqq")) << d.log();
    EXPECT_TRUE(d.wait_tree("text=\"SSID:   OVIS_2B3Cqqqqqqq\"")) << d.tree();
    back_to_switch(1);

    // 17 refused, empty refused.
    open(1);
    t.add_q(1);
    t.ok();
    toast_then_settle("The SSID has at most 16 characters");
    back_to_switch(1);
    open(1);
    t.backspace(16);
    EXPECT_TRUE(d.wait_tree("textarea ")) << d.tree();
    t.ok();
    toast_then_settle("The SSID must not be empty");
    EXPECT_TRUE(d.wait_tree("text=\"SSID:   OVIS_2B3Cqqqqqqq\"")) << d.tree();
    back_to_switch(1);

    // Pass phrase: the same text stores nothing and says nothing.
    open(2);
    EXPECT_TRUE(d.wait_tree("text=\"40718263\"")) << d.tree();
    t.ok();
    back_to_switch(2);
    // 16 stored, 17 refused, 7 refused, 8 stored, empty stored.
    open(2);
    t.add_q(8);
    t.ok();
    EXPECT_TRUE(stored("INI_WIFI_AP_PSK", "40718263qqqqqqqq")) << d.log();
    back_to_switch(2);
    open(2);
    t.add_q(1);
    t.ok();
    toast_then_settle("The password needs 8 to 16 characters");
    back_to_switch(2);
    open(2);
    t.backspace(9);
    t.ok();
    toast_then_settle("The password needs 8 to 16 characters");
    back_to_switch(2);
    open(2);
    t.backspace(8);
    t.ok();
    EXPECT_TRUE(stored("INI_WIFI_AP_PSK", "40718263")) << d.log();
    back_to_switch(2);
    open(2);
    t.backspace(8);
    t.ok();
    EXPECT_TRUE(stored("INI_WIFI_AP_PSK", "")) << d.log();
    EXPECT_TRUE(d.wait_tree("text=\"Password:   \"")) << d.tree();
    EXPECT_EQ(count_of(d.log(), "ini_file_write key:INI_WIFI_AP_PSK["), 3u) << "the refused ones store nothing";
    back_to_switch(2);

    // Both quote marks in a value that must be quoted (it holds a ";"): the settings file has no
    // form that reads back whole, so the store refuses it; the screen says so and keeps showing
    // what is stored, and nothing is written.
    open(2);
    tap(d, KEY_MENU); // "1#": the keys of digits and signs
    ASSERT_TRUE(d.wait_tree("selected=\"1\"")) << d.tree();
    for (int i = 0; i < 8; i++) {
        tap(d, KEY_MENU);
        tap(d, KEY_RIGHT);
    }
    press_n(d, KEY_RIGHT, 24);
    ASSERT_TRUE(d.wait_tree("selected=\";\"")) << d.tree();
    tap(d, KEY_MENU);
    tap(d, KEY_RIGHT);
    ASSERT_TRUE(d.wait_tree("selected=\"\\\"\"")) << d.tree();
    tap(d, KEY_MENU);
    tap(d, KEY_RIGHT);
    ASSERT_TRUE(d.wait_tree("selected=\"'\"")) << d.tree();
    tap(d, KEY_MENU);
    EXPECT_TRUE(d.wait_tree("text=\"12345678;\\\"'\"")) << d.tree();
    press_n(d, KEY_RIGHT, 5);
    tap(d, KEY_MENU);
    ASSERT_TRUE(d.wait([&] { return d.tree().find("keyboard ") == std::string::npos; })) << d.tree();
    EXPECT_TRUE(d.wait_log("holds both quote marks, not stored")) << d.log();
    EXPECT_TRUE(d.wait_tree("text=\"Failed\"")) << d.tree();
    EXPECT_TRUE(d.wait_tree("text=\"Password:   \"")) << d.tree();
    EXPECT_EQ(count_of(d.log(), "ini_file_write key:INI_WIFI_AP_PSK["), 3u) << "nothing more written";
    for (const char *phrase : {"40718263qqqqqqqq", "40718263q", "12345678"})
        EXPECT_EQ(d.log().find(phrase), std::string::npos) << "no pass phrase in the log";
}
