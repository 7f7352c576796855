// The network switch and the station screen in this process: the command lines the scripts get
// (run back through /bin/sh), the station poll against the address file, the scan list. The
// network services are counted, not started.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "lv_host_tree.h"
#include "lvgl.h"
#include "support/screen_env.h"
#include "support/test_process.h"
#include "support/test_root.h"
#include "tool/m_ini.h"
#include "ui/common.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"
#include "ui/wifi_list.h"
#include "ui_toolkit/toolkit_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Atomic because the stubs below can be entered from several threads at once, as when
// SwitchesRunOneAtATime calls the switch from six workers.
std::atomic<int> services_started{0};
std::atomic<int> services_stopped{0};

extern "C" {
// The name is the linker's __wrap_ prefix joined to _Z16rtsp_onvif_startv, the mangled form of
// rtsp_onvif_start(). extern "C" keeps the compiler from mangling it a second time, so with the
// linker's --wrap option calls to the real function land here and are only counted.
int __wrap__Z16rtsp_onvif_startv()
{
    services_started++;
    return 0;
}
int __wrap__Z15rtsp_onvif_stopv()
{
    services_stopped++;
    return 0;
}
}

namespace {

std::unique_ptr<test_display> g_disp;
std::unique_ptr<test_keypad> g_keys;

const std::string kAddressFile = "/sim/wlan0_ipv4";

// LVGL time runs no faster than real time, so the workers keep up with the timers.
void pump_ms(int ms)
{
    for (int t = 0; t < ms; t += 5) {
        run_ms(5);
        std::this_thread::sleep_for(5ms);
    }
}

// The condition is checked before each 5 ms step and once more after the last, so a change made by
// the final step still counts. The limit is LVGL time; real time runs at least as long because of
// the sleeps.
bool pump_until(const std::function<bool()> &cond, int ms = 20000)
{
    for (int t = 0; t < ms; t += 5) {
        if (cond())
            return true;
        run_ms(5);
        std::this_thread::sleep_for(5ms);
    }
    return cond();
}

std::string log_text()
{
    return test_read_file(test_root() + "/var/log/vr_app.log");
}

// The search resumes one character after each hit, so overlapping matches count too. Callers
// mostly take a count before an action and compare it afterwards, because the program log is not
// emptied between tests.
size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Each call dumps the present screen over the same file and reads it back, so a string returned
// earlier does not follow later changes; call again after each key or pump.
std::string tree()
{
    std::string path = test_root() + "/sim/test-tree.txt";
    lv_host_dump_tree(path.c_str());
    return test_read_file(path);
}

// The recorded lines that start with the script.
std::vector<std::string> lines_of(const std::string &script)
{
    // The match is on the start of the line. "/oem/wifi/wifi_ap.sh" therefore does not pick up
    // "/oem/wifi/wifi_ap_no_psk.sh", which has to be asked for by its own name.
    std::vector<std::string> out;
    for (const auto &l : test_shell_log())
        if (l.rfind(script, 0) == 0)
            out.push_back(l);
    return out;
}

// What /bin/sh hands the script on that line: the script swapped for a function that prints
// each argument in brackets.
std::string arguments_of(const std::string &line, const std::string &script)
{
    // The line must begin with the script, as those from lines_of do: its length is cut off and
    // the rest, leading space included, follows the function name. A real shell then parses the
    // quoting, so an unquoted "my net" would come out as [my] and [net] on two lines instead of
    // [my net].
    std::string file = test_root() + "/sim/args.sh";
    test_write_file(file, "args() { for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; }\nargs" +
                              line.substr(script.size()) + "\n");
    std::string out;
    FILE *p = popen(("/bin/sh " + file).c_str(), "r");
    char buf[256];
    size_t n;
    // If popen fails the loop and pclose are skipped and the result is empty, which then fails the
    // caller's comparison.
    while (p && (n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    if (p)
        pclose(p);
    return out;
}

// A value too long for the field is cut to size - 1 bytes and still terminated. Passing it through
// "%s" keeps percent signs in a name from being read as a format.
void set_text(char *field, size_t size, const std::string &value)
{
    snprintf(field, size, "%s", value.c_str());
}

// Runs the switch for the mode as its worker would, then lets the main thread apply its part.
void switch_to(int mode)
{
    // The mode has to be in ini_int before the call, since set_wifi_function takes no argument and
    // reads it from there. The switch runs on this thread, and the 20 ms of pumping gives LVGL
    // four steps to carry out what was left for the main thread.
    ini_int[INI_WIFI] = mode;
    set_wifi_function();
    pump_ms(20);
}

class wifi_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(screen_env_start(g_disp, g_keys));
        loading_ini_res();
        loading_string_res();
        settings_res_load();
        // The main screen's group, where a closed screen gives the keys back.
        main_view_group = lv_group_create();
        // A group needs an object to hold the focus, so a plain one on the active screen stands in
        // for the main view.
        lv_group_add_obj(main_view_group, lv_obj_create(lv_scr_act()));
        lv_indev_set_group(indev_keypad, main_view_group);
    }
    void TearDown() override
    {
        settings_res_free();
        lv_anim_del_all();
        lv_group_del(main_view_group);
        // Cleared right after the deletion so that nothing reached during the stop can use the
        // freed group. Animations and group go first, while LVGL is still running.
        main_view_group = nullptr;
        screen_env_stop(g_disp, g_keys);
    }
};
// The initialiser registers the environment before main runs, which is early enough for
// RUN_ALL_TESTS to set it up. GoogleTest owns the object and deletes it, so the pointer must not
// be deleted here.
const auto *wifi_env = ::testing::AddGlobalTestEnvironment(new wifi_environment);

class Wifi : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An address left from an earlier test would make station mode start the services at once
        // without running its script. fs::remove simply returns false when the file is not there.
        fs::remove(test_root() + kAddressFile);
        fs::remove(test_root() + "/sim/shell.rules");
        test_clear_shell_log();
        services_started = 0;
        services_stopped = 0;
    }
    void TearDown() override
    {
        // This must come before the address file goes and the next test begins: a poll still alive
        // could find that test's address and add to its service count.
        switch_to(0); // ends a poll
        fs::remove(test_root() + kAddressFile);
    }
};

const std::string kAp = "/oem/wifi/wifi_ap.sh";
const std::string kSta = "/oem/wifi/wifi_sta.sh";

} // namespace

TEST_F(Wifi, NamesAndPassPhrasesReachTheScriptsAsOneArgumentEach)
{
    struct row {
        const char *ssid;
        const char *psk;
    };
    // Each pass phrase has at least 10 characters. With 7 or fewer the station would replace both
    // values by its fallback network, and the comparison below would no longer see the row's text.
    const row rows[] = {
        {"Home_1", "pass_word1"},      {"my net", "two words here"},   {"say \"hi\"", "q\"uote\"d12"},
        {"it's", "don't stop"},        {"$(echo pwned)", "$(id)abcdef"}, {"`echo pwned`", "`id`abcdefg"},
        {"a;b", "x;reboot;y"},         {"back\\slash", "c:\\temp\\x1"}, {"$HOME", "a'b\"c$d`e\\f"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.ssid);
        set_text(m_wifi_ap_info.ssid, sizeof(m_wifi_ap_info.ssid), r.ssid);
        set_text(m_wifi_ap_info.psk, sizeof(m_wifi_ap_info.psk), r.psk);
        test_clear_shell_log();
        switch_to(2);
        auto ap = lines_of(kAp);
        ASSERT_EQ(ap.size(), 1u) << test_read_file(test_root() + "/sim/shell.log");
        // One bracketed line per argument: a value split at a space, expanded by the shell or cut
        // at a semicolon changes the number of lines or their text.
        EXPECT_EQ(arguments_of(ap[0], kAp),
                  "[wlan0]\n[" + std::string(r.ssid) + "]\n[" + r.psk + "]\n[192.168.230.1]\n")
            << ap[0];

        set_text(m_wifi_sta_info.ssid, sizeof(m_wifi_sta_info.ssid), r.ssid);
        set_text(m_wifi_sta_info.psk, sizeof(m_wifi_sta_info.psk), r.psk);
        switch_to(1);
        auto sta = lines_of(kSta);
        ASSERT_EQ(sta.size(), 1u) << test_read_file(test_root() + "/sim/shell.log");
        EXPECT_EQ(arguments_of(sta[0], kSta), "[" + std::string(r.ssid) + "]\n[" + r.psk + "]\n") << sta[0];
        switch_to(0);
    }
    // Plain values keep the lines as the device has always run them.
    test_clear_shell_log();
    set_text(m_wifi_ap_info.ssid, sizeof(m_wifi_ap_info.ssid), "Home_1");
    set_text(m_wifi_ap_info.psk, sizeof(m_wifi_ap_info.psk), "pass_word1");
    set_text(m_wifi_sta_info.ssid, sizeof(m_wifi_sta_info.ssid), "Home_1");
    set_text(m_wifi_sta_info.psk, sizeof(m_wifi_sta_info.psk), "pass_word1");
    switch_to(2);
    switch_to(1);
    // The access point's line has quotes even around plain values, while the station's has them
    // only when a value needs them; both forms are pinned here byte for byte.
    EXPECT_EQ(lines_of(kAp), std::vector<std::string>{kAp + " wlan0 \"Home_1\" \"pass_word1\" \"192.168.230.1\""});
    EXPECT_EQ(lines_of(kSta), std::vector<std::string>{kSta + " Home_1 pass_word1"});
    // No pass phrase: the open access point's script with the fixed one.
    test_clear_shell_log();
    m_wifi_ap_info.psk[0] = '\0';
    switch_to(2);
    EXPECT_EQ(lines_of("/oem/wifi/wifi_ap_no_psk.sh"),
              std::vector<std::string>{"/oem/wifi/wifi_ap_no_psk.sh wlan0 \"Home_1\" \"40718263\" \"192.168.230.1\""});
}

TEST_F(Wifi, ControlCharactersAndLinesLongerThanTheBufferAreNotRun)
{
    // Escaped or quoted, 90 '"' and 37 "'" make either line longer than 256 bytes; they go in the
    // pass phrase, as an access point's SSID that long is refused before its line is built.
    const std::string psk_quotes = std::string(90, '"') + std::string(37, '\'');
    // Inside the access point's double quotes each '"' takes a backslash, so the 127-character
    // phrase grows to 217. With the script, interface, name, address and their quotes the line
    // comes to 269 characters, over the 256 limit.
    const struct {
        std::string ssid, psk;
        const char *why;
    } rows[] = {{"a\tb", "12345678", "control characters"},
                {"new\nline", "12345678", "control characters"},
                {"OVIS", psk_quotes, "does not fit"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        set_text(m_wifi_ap_info.ssid, sizeof(m_wifi_ap_info.ssid), r.ssid);
        set_text(m_wifi_ap_info.psk, sizeof(m_wifi_ap_info.psk), r.psk);
        set_text(m_wifi_sta_info.ssid, sizeof(m_wifi_sta_info.ssid), r.ssid);
        set_text(m_wifi_sta_info.psk, sizeof(m_wifi_sta_info.psk), r.psk);
        // Two rows share the reason "control characters", so the count is taken afresh for each
        // row. The access point and the station then each add one refusal, hence + 2.
        size_t refused = count_of(log_text(), r.why);
        test_clear_shell_log();
        switch_to(2);
        switch_to(1);
        EXPECT_TRUE(lines_of(kAp).empty());
        EXPECT_TRUE(lines_of(kSta).empty());
        EXPECT_EQ(count_of(log_text(), r.why), refused + 2) << "both refusals are logged";
        switch_to(0);
    }
    // The network settings are globals that the fixture does not reset, so the oversized phrase
    // would otherwise still be there for the tests that follow.
    set_text(m_wifi_ap_info.ssid, sizeof(m_wifi_ap_info.ssid), "OVIS");
    set_text(m_wifi_ap_info.psk, sizeof(m_wifi_ap_info.psk), "12345678");
}

TEST_F(Wifi, StationStartsServicesOnceWhenTheAddressComesAndEndsThePoll)
{
    m_wifi_sta_info.psk[0] = '\0'; // 7 characters or fewer: the fallback network
    // The station screen is opened before the switch so that it is there for the poll to fill in;
    // its labels are checked at the end.
    wifi_sta_set_event();
    switch_to(1);
    EXPECT_EQ(lines_of(kSta), std::vector<std::string>{kSta + " sta 40718263"});
    // The fallback is written back into the settings, not just put on the command line, which is
    // why the screen later shows "sta" as the SSID.
    EXPECT_STREQ(m_wifi_sta_info.ssid, "sta");
    EXPECT_STREQ(m_wifi_sta_info.psk, "40718263");
    pump_ms(2000);
    EXPECT_EQ(services_started, 0);
    test_write_file(test_root() + kAddressFile, "10.0.0.7\n");
    ASSERT_TRUE(pump_until([] { return count_of(log_text(), "lv_timer_del") > 0; })) << log_text();
    // The poll comes every 500 ms, so these 2 seconds leave room for four more polls; one that had
    // not ended would raise the count above 1.
    pump_ms(2000);
    EXPECT_EQ(services_started, 1);
    std::string t = tree();
    EXPECT_NE(t.find("text=\"IP:   10.0.0.7\""), std::string::npos) << t;
    EXPECT_NE(t.find("text=\"Status:   Connected\""), std::string::npos) << t;
    EXPECT_NE(t.find("text=\"SSID:   sta\""), std::string::npos) << t;
    g_keys->tap(EVDEV_KEY_MENU_LONG);
    EXPECT_EQ(tree().find("IP:"), std::string::npos);
}

TEST_F(Wifi, StationPollGivesUpAtTheSixtyFirstPoll)
{
    set_text(m_wifi_sta_info.ssid, sizeof(m_wifi_sta_info.ssid), "Home_1");
    set_text(m_wifi_sta_info.psk, sizeof(m_wifi_sta_info.psk), "pass_word1");
    size_t out = count_of(log_text(), "lv_timer_out");
    switch_to(1);
    EXPECT_EQ(lines_of(kSta), std::vector<std::string>{kSta + " Home_1 pass_word1"});
    // 59 * 100 steps of 5 ms are 29,500 ms, or 59 polls at 500 ms each. There is no sleep here, so
    // LVGL time runs ahead of real time and the half minute passes quickly.
    for (int i = 0; i < 59 * 100; i++)
        run_ms(5); // 59 polls
    EXPECT_EQ(count_of(log_text(), "lv_timer_out"), out);
    // 210 steps are 1,050 ms: polls 60 and 61 plus 50 ms to spare. The give-up line must appear
    // exactly once in that span.
    for (int i = 0; i < 2 * 100 + 10; i++)
        run_ms(5);
    EXPECT_EQ(count_of(log_text(), "lv_timer_out"), out + 1);
    // An address that turns up after the poll has given up must change nothing, even over a
    // further three poll periods.
    test_write_file(test_root() + kAddressFile, "10.0.0.7\n");
    pump_ms(1500);
    EXPECT_EQ(services_started, 0);
}

TEST_F(Wifi, SwitchingOffEndsTheStationPollAndNoServicesStartAfter)
{
    set_text(m_wifi_sta_info.psk, sizeof(m_wifi_sta_info.psk), "pass_word1");
    switch_to(1);
    // Long enough for the first poll, due at 500 ms, to have run, so the switch-off meets a poll
    // already under way.
    pump_ms(600);
    switch_to(0);
    // The end of the poll is awaited in the log before the address is written; otherwise a last
    // poll could still find the address and start the services.
    EXPECT_TRUE(pump_until([] { return count_of(log_text(), "station poll ended") > 0; }, 2000));
    test_write_file(test_root() + kAddressFile, "10.0.0.7\n");
    pump_ms(1500);
    EXPECT_EQ(services_started, 0);
    EXPECT_GE(services_stopped, 1);
}

TEST_F(Wifi, OnlyTheAccessPointsOwnAddressCountsAsNone)
{
    set_text(m_wifi_sta_info.psk, sizeof(m_wifi_sta_info.psk), "pass_word1");
    test_write_file(test_root() + kAddressFile, "192.168.230.10\n");
    switch_to(1);
    EXPECT_EQ(services_started, 1) << "another network's address: services at once";
    EXPECT_TRUE(lines_of(kSta).empty());
    switch_to(0);
    test_write_file(test_root() + kAddressFile, "192.168.230.1\n");
    switch_to(1);
    EXPECT_EQ(lines_of(kSta).size(), 1u) << "the access point's own address: the station starts";
    // Three poll periods with the access point's own address in place: the poll must ignore it
    // just as the switch did, so the count stays at the 1 from the first half.
    pump_ms(1500);
    EXPECT_EQ(services_started, 1);
}

TEST_F(Wifi, SwitchesRunOneAtATime)
{
    set_text(m_wifi_ap_info.ssid, sizeof(m_wifi_ap_info.ssid), "OVIS");
    set_text(m_wifi_ap_info.psk, sizeof(m_wifi_ap_info.psk), "40718263");
    // Set once before the threads exist, so all six find mode 2 and compete only over running the
    // switch.
    ini_int[INI_WIFI] = 2;
    std::vector<std::thread> workers;
    for (int i = 0; i < 6; i++)
        workers.emplace_back([] { set_wifi_function(); });
    for (auto &w : workers)
        w.join();
    pump_ms(20);
    auto lines = test_shell_log();
    // Each switch runs two lines, the stop script and then the access point's, so six make 12.
    // Were two switches to overlap, two stop lines could stand next to each other and the pair
    // check below would fail.
    ASSERT_EQ(lines.size(), 12u);
    for (size_t i = 0; i < lines.size(); i += 2) {
        EXPECT_EQ(lines[i], "/oem/wifi/wifi_stop.sh wlan0");
        EXPECT_EQ(lines[i + 1].rfind(kAp, 0), 0u) << lines[i + 1];
    }
}

TEST_F(Wifi, ScanListsTheNetworksAndChoosingOneAsksForItsPassPhrase)
{
    // Real tabs part the rule's fields: command, exit status, output. Tabs and line breaks within
    // the output are written as backslash sequences, so they do not split the rule itself.
    test_write_file(test_root() + "/sim/shell.rules",
                    "wpa_cli -i wlan0 scan_result\t0\tbssid / frequency / signal level / flags / ssid\\n"
                    "02:00:00:00:00:01\\t2412\\t-40\\t[WPA2-PSK-CCMP][ESS]\\tHomeNet\\n"
                    "02:00:00:00:00:02\\t2437\\t-60\\t[ESS]\\tCafe; $(reboot)\\n\n");
    // The mode is set directly, without switch_to, so no script runs and no poll starts beside the
    // scan.
    ini_int[INI_WIFI] = 1;
    wifi_sta_set_event();
    ASSERT_TRUE(g_keys->tap(LV_KEY_RIGHT)); // the scan button
    ASSERT_TRUE(g_keys->tap(EVDEV_KEY_MENU));
    // The spinner must be there straight after the key, before any pumping, and has to be gone
    // once the list is shown.
    EXPECT_NE(tree().find("spinner"), std::string::npos) << tree();
    ASSERT_TRUE(pump_until([] { return tree().find("Cafe; $(reboot)") != std::string::npos; }, 10000)) << tree();
    EXPECT_NE(tree().find("HomeNet"), std::string::npos);
    EXPECT_EQ(tree().find("spinner"), std::string::npos);
    // The first entry, HomeNet, has the focus, so one step down selects the second. Its name holds
    // shell characters and must appear in the dialog title unchanged.
    ASSERT_TRUE(g_keys->tap(LV_KEY_DOWN));
    ASSERT_TRUE(g_keys->tap(EVDEV_KEY_MENU));
    EXPECT_NE(tree().find("Cafe; $(reboot):password"), std::string::npos) << tree();
    EXPECT_NE(tree().find("keyboard "), std::string::npos);
    // Closing the dialog, the list and the screen, each with a long MENU press.
    ASSERT_TRUE(g_keys->tap(EVDEV_KEY_MENU_LONG));
    EXPECT_EQ(tree().find("keyboard "), std::string::npos);
    ASSERT_TRUE(g_keys->tap(EVDEV_KEY_MENU_LONG));
    EXPECT_EQ(tree().find("HomeNet"), std::string::npos);
    ASSERT_TRUE(g_keys->tap(EVDEV_KEY_MENU_LONG));
    EXPECT_EQ(tree().find("IP:"), std::string::npos);
    ini_int[INI_WIFI] = 0;
}

TEST_F(Wifi, AnEmptyScanGivesTheStationScreenItsKeysBack)
{
    // The output holds the heading line alone, so the scan succeeds but finds no networks.
    test_write_file(test_root() + "/sim/shell.rules",
                    "wpa_cli -i wlan0 scan_result\t0\tbssid / frequency / signal level / flags / ssid\\n\n");
    ini_int[INI_WIFI] = 1;
    wifi_sta_set_event();
    ASSERT_TRUE(g_keys->tap(LV_KEY_RIGHT));
    size_t scans = count_of(log_text(), "scan_start Clicked");
    ASSERT_TRUE(g_keys->tap(EVDEV_KEY_MENU));
    ASSERT_TRUE(pump_until([] { return tree().find("spinner") == std::string::npos; }, 10000)) << tree();
    // No RIGHT is pressed this time: the key reaches the scan button only if the focus came back
    // to it. The second logged click, scans + 2, proves that it did.
    ASSERT_TRUE(g_keys->tap(EVDEV_KEY_MENU)) << "the scan button takes keys again";
    EXPECT_EQ(count_of(log_text(), "scan_start Clicked"), scans + 2);
    // The second scan is left to finish before the screen is closed, so its result does not arrive
    // for a screen that is gone.
    ASSERT_TRUE(pump_until([] { return tree().find("spinner") == std::string::npos; }, 10000)) << tree();
    ASSERT_TRUE(g_keys->tap(EVDEV_KEY_MENU_LONG));
    EXPECT_EQ(tree().find("IP:"), std::string::npos);
    ini_int[INI_WIFI] = 0;
}

// An access point that does not start leaves the Wi-Fi off: no services (and so no route), the
// mode not stored, the failure logged. It does not start with an SSID over the 32 bytes 802.11
// carries, or when its script fails; 32 bytes start it.
TEST_F(Wifi, AnAccessPointThatDoesNotStartLeavesTheWifiOffAndStoresNothing)
{
    const std::string config = test_root() + "/cfg/ini/config.ini";
    const std::string rules = test_root() + "/sim/shell.rules";
    const struct {
        const char *name;
        std::string ssid;
        const char *rule; // sim/shell.rules, or none
        const char *why;  // the log line, or none when it starts
        // A name of 33 bytes is refused before any script is run, hence 0. A failing script has
        // been run all the same, hence 1.
        size_t scripts;   // access-point script lines run
    } rows[] = {
        {"33 bytes", std::string(33, 's'), nullptr, "access-point name of 33 bytes", 0},
        {"script fails", "OVIS", "/oem/wifi/wifi_ap*\t1\n", "command failed (status", 1},
        {"32 bytes", std::string(32, 's'), nullptr, nullptr, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // Switching off comes before the rule is written and the configuration is read, so each
        // row starts from Wi-Fi off and the stored file is compared with that state.
        switch_to(0);
        set_text(m_wifi_ap_info.ssid, sizeof(m_wifi_ap_info.ssid), r.ssid);
        set_text(m_wifi_ap_info.psk, sizeof(m_wifi_ap_info.psk), "12345678");
        if (r.rule)
            test_write_file(rules, r.rule);
        const std::string before = test_read_file(config);
        const int started = services_started;
        const size_t logged = r.why ? count_of(log_text(), r.why) : 0;
        test_clear_shell_log();
        switch_to(2);
        EXPECT_EQ(lines_of(kAp).size() + lines_of("/oem/wifi/wifi_ap_no_psk.sh").size(), r.scripts);
        if (r.why) {
            // switch_to had just put 2 here, so a 0 shows that the failed start itself set the
            // mode back.
            EXPECT_EQ(ini_int[INI_WIFI], 0);
            EXPECT_EQ(services_started, started);
            EXPECT_EQ(test_read_file(config), before);
            EXPECT_EQ(count_of(log_text(), r.why), logged + 1) << log_text();
        } else {
            EXPECT_EQ(ini_int[INI_WIFI], 2);
            EXPECT_EQ(services_started, started + 1);
        }
        std::filesystem::remove(rules);
    }
    switch_to(0);
    set_text(m_wifi_ap_info.ssid, sizeof(m_wifi_ap_info.ssid), "OVIS");
}

// Both pass phrases stay out of the log whichever way the Wi-Fi starts: the access point, with
// and without a failing script, and the station; the whole log is searched for each.
TEST_F(Wifi, NoPassPhraseReachesTheLogWhenTheWifiStarts)
{
    const std::string rules = test_root() + "/sim/shell.rules";
    // The two phrases share no text beyond "Secret_", so a hit tells which of them leaked, and
    // neither is likely to occur in the log by chance.
    const std::string ap_secret = "ApSecret_7Q2x", sta_secret = "StaSecret_9Z4w";
    set_text(m_wifi_ap_info.ssid, sizeof(m_wifi_ap_info.ssid), "OVIS");
    set_text(m_wifi_ap_info.psk, sizeof(m_wifi_ap_info.psk), ap_secret);
    set_text(m_wifi_sta_info.ssid, sizeof(m_wifi_sta_info.ssid), "Home_1");
    set_text(m_wifi_sta_info.psk, sizeof(m_wifi_sta_info.psk), sta_secret);
    // The first pass has no rule and both scripts succeed; in the second both fail, which covers
    // the failure messages as well.
    for (const char *rule : {"", "/oem/wifi/wifi_ap*\t1\n/oem/wifi/wifi_sta*\t1\n"}) {
        SCOPED_TRACE(rule);
        if (*rule)
            test_write_file(rules, rule);
        test_clear_shell_log();
        switch_to(0);
        switch_to(2);
        switch_to(0);
        switch_to(1);
        switch_to(0);
        EXPECT_EQ(lines_of(kAp).size(), 1u) << "the access point's line was run";
        EXPECT_EQ(lines_of(kSta).size(), 1u) << "the station's line was run";
        std::filesystem::remove(rules);
    }
    std::string log = log_text();
    // Without this check an empty or unreadable log would pass the search below, because a phrase
    // is never found in nothing.
    EXPECT_NE(log.find(kAp), std::string::npos) << "the log names the script it ran";
    for (const std::string &secret : {ap_secret, sta_secret})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    set_text(m_wifi_sta_info.ssid, sizeof(m_wifi_sta_info.ssid), "");
    set_text(m_wifi_sta_info.psk, sizeof(m_wifi_sta_info.psk), "");
}
