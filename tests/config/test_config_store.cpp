// Configuration store: first start on a fresh root, the fixed ranging file, the string table.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/test_mkroot.h"
#include "support/test_process.h"
#include "support/test_root.h"
#include "tool/m_ini.h"
#include "ui/common.h"
#include "ui/main_view_sensors.h"

namespace fs = std::filesystem;

namespace {

// A root laid out as vr_mkroot lays it out, once per process: copied from the build's template,
// which vr_mkroot makes once for every test (a run of its own per case, seconds of processor time
// under the sanitizers, met a fixed deadline on a loaded machine).
const std::string &factory_root()
{
    static const std::string root = [] {
        const std::string &r = test_root();
        EXPECT_EQ(test_mkroot(r), 0);
        return r;
    }();
    return root;
}

bool contains(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

class ConfigStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = factory_root();
        test_clear_shell_log();
    }
    std::string root;
};

TEST_F(ConfigStore, FirstStartCreatesTheUserConfigurationFromTheFactoryCopy)
{
    fs::remove_all(root + "/cfg/ini");
    // A factory file that lacks some keys: their defaults are filled in and written back.
    test_write_file(root + "/oem/qox_res/ini/config.ini", "[setting]\n"
                                                          "ini_wifi = 2\n"
                                                          "ini_lang = 3\n"
                                                          "ini_zoom = 4\n"
                                                          "ini_div_mode_switch = 0\n");
    ASSERT_EQ(loading_ini_res(), 0);

    auto log = test_shell_log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "mkdir /cfg/ini");
    EXPECT_EQ(log[1], "sync");
    ASSERT_TRUE(fs::exists(root + "/cfg/ini/config.ini"));

    struct Case {
        int id;
        int want;
    };
    const Case cases[] = {
        {INI_ZOOM, 4},            {INI_LANG, 3},           {INI_PALETTE, 1},          {INI_DIV_GROUP_CFG_NUM, 65},
        {INI_IMU_MODE_SWITCH, 0}, {INI_SCOPE_MODE_SWITCH, 0}, {INI_IMU_Z_OFFSET, 1},
        {INI_WIFI, 0},            {INI_DIV_MODE_SWITCH, 1}, // forced in memory
    };
    for (const auto &c : cases)
        EXPECT_EQ(ini_int[c.id], c.want) << ini_key[c.id];
    EXPECT_EQ(ui_lang, 3);

    // The file keeps the stored values of the forced keys, and now holds every key.
    ASSERT_EQ(ini_file_load("/cfg/ini/config.ini"), 0);
    EXPECT_EQ(ini_file_read_int("INI_WIFI"), 2);
    EXPECT_EQ(ini_file_read_int("INI_DIV_MODE_SWITCH"), 0);
    for (int id = 0; id < INI_INT_SETTING_NUM; id++)
        EXPECT_NE(ini_file_read_int(ini_key[id]), INI_INT_MISSING) << ini_key[id];
    for (int id : {INI_WIFI_AP_SSID, INI_WIFI_AP_PSK, INI_WIFI_STA_SSID, INI_WIFI_STA_PSK})
        EXPECT_NE(ini_file_read_str(ini_key[id]), nullptr) << ini_key[id];

    // Default access point: "OVIS" plus the tail of wlan0's MAC in memory, "OVIS" in the file.
    EXPECT_STREQ(m_wifi_ap_info.ssid, "OVIS_2B3C");
    EXPECT_STREQ(ini_file_read_str("INI_WIFI_AP_SSID"), "OVIS");
    EXPECT_STREQ(m_wifi_ap_info.psk, "40718263");
    EXPECT_STREQ(m_wifi_sta_info.ssid, "");
}

TEST_F(ConfigStore, StoredTextSettingsAreKeptAndCutToTheirBuffers)
{
    std::string long_name(300, 'n');
    test_write_file(root + "/cfg/ini/config.ini", "[setting]\n"
                                                  "ini_wifi_ap_ssid = MySight\n"
                                                  "ini_wifi_sta_ssid = " + long_name + "\n"
                                                  "ini_wifi_sta_psk = \"a;b#c\"\n"
                                                  "ini_serial_number = " + long_name + "\n");
    ASSERT_EQ(loading_ini_res(), 0);
    EXPECT_STREQ(m_wifi_ap_info.ssid, "MySight"); // a name of the user's own is left alone
    EXPECT_EQ(std::string(m_wifi_sta_info.ssid), long_name.substr(0, 127));
    EXPECT_EQ(std::string(serial_number), long_name.substr(0, 63));
    EXPECT_STREQ(m_wifi_sta_info.psk, "a;b#c");
    // The pass phrase survives the save that loading ends with.
    ASSERT_EQ(loading_ini_res(), 0);
    EXPECT_STREQ(m_wifi_sta_info.psk, "a;b#c");
}

TEST_F(ConfigStore, FixedFileTakesRangingFromTheUserAndBallisticsFromTheFactory)
{
    test_write_file(root + "/cfg/ini/config_ranging_fixed.ini", "[settings]\n"
                                                                "ini_ranging_x_fixed = 12\n"
                                                                "ini_ranging_y_fixed = -7\n"
                                                                "ini_bc_sw = 99\n");
    test_write_file(root + "/oem/qox_res/ini/config_ranging_fixed.ini", "[settings]\n"
                                                                        "ini_ranging_x_fixed = 0\n"
                                                                        "ini_ranging_y_fixed = 0\n"
                                                                        "ini_bc_sw = 1\n"
                                                                        "ini_bc_dis = 3\n"
                                                                        "ini_bc_drop = -4\n"
                                                                        "ini_bc_a = 5\n"
                                                                        "ini_bc_dis_custom = 150\n");
    ASSERT_EQ(loading_fixed_ini_res(), 0);
    const int want[INI_FIXED_NUM] = {12, -7, 1, 3, -4, 0, 5, 0, 0, 0, 150};
    for (int id = 0; id < INI_FIXED_NUM; id++)
        EXPECT_EQ(ini_fixed_int[id], want[id]) << ini_fix_key[id];
    EXPECT_TRUE(contains(test_shell_log(),
                         "cp /oem/qox_res/ini/config_ranging_fixed.ini /cfg/ini/config_ranging_fixed.ini.new"));
    std::string factory = test_read_file(root + "/oem/qox_res/ini/config_ranging_fixed.ini");
    EXPECT_EQ(test_read_file(root + "/cfg/ini/config_ranging_fixed.ini"), factory);
    EXPECT_NE(factory.find("ini_ranging_x_fixed            = 12\n"), std::string::npos) << factory;

    // A later save by a ballistic screen writes the factory path and copies it to the user.
    ini_fixed_int[INI_BC_SW] = 0;
    ASSERT_EQ(write_ini_res_int_FIX(INI_BC_SW), 0);
    test_clear_shell_log();
    ASSERT_EQ(ini_file_save_FIX("/oem/qox_res/ini/config_ranging_fixed.ini"), 0);
    // The user copy is replaced as every stored file: beside it, synced, renamed over it.
    EXPECT_EQ(test_shell_log(),
              (std::vector<std::string>{"cp /oem/qox_res/ini/config_ranging_fixed.ini /cfg/ini/config_ranging_fixed.ini.new",
                                        "sync",
                                        "mv /cfg/ini/config_ranging_fixed.ini.new /cfg/ini/config_ranging_fixed.ini",
                                        "sync"}));
    EXPECT_NE(test_read_file(root + "/cfg/ini/config_ranging_fixed.ini").find("ini_bc_sw                      = 0\n"),
              std::string::npos);
}

TEST_F(ConfigStore, WithoutAUserCopyAllFixedValuesComeFromTheFactoryFile)
{
    fs::remove(root + "/cfg/ini/config_ranging_fixed.ini");
    test_write_file(root + "/oem/qox_res/ini/config_ranging_fixed.ini", "[settings]\nini_ranging_x_fixed = 8\n");
    ASSERT_EQ(loading_fixed_ini_res(), 0);
    EXPECT_EQ(ini_fixed_int[INI_RANGING_X_FIXED], 8);
    EXPECT_EQ(ini_fixed_int[INI_BC_DIS_CUSTOM], 0);
    EXPECT_TRUE(fs::exists(root + "/cfg/ini/config_ranging_fixed.ini"));
}

// A stored value outside what the setting's users handle takes its default, with a log line; the
// file keeps what it holds until a setting is saved.
TEST_F(ConfigStore, OutOfRangeSettingsTakeTheirDefaultsAndTheFileWaitsForASave)
{
    const struct {
        const char *key;
        const char *stored;
        int id;
        int taken;
    } cases[] = {
        {"ini_lang", "2147483647", INI_LANG, 1},
        {"ini_zoom", "-5", INI_ZOOM, 1},
        {"ini_palette", "99", INI_PALETTE, 1},
        {"ini_div_group_cfg_num", "-2147483648", INI_DIV_GROUP_CFG_NUM, 'A'},
        {"ini_imu_x_offset", "40000", INI_IMU_X_OFFSET, 1},
        {"ini_brightness", "10", INI_BRIGHTNESS, 10}, // in range: kept
    };
    std::string text = "[setting]\n";
    for (const auto &c : cases)
        text += std::string(c.key) + " = " + c.stored + "\n";
    test_write_file(root + "/cfg/ini/config.ini", text);
    size_t log_from = test_read_file(root + "/var/log/vr_app.log").size();
    ASSERT_EQ(loading_ini_res(), 0);
    std::string log = test_read_file(root + "/var/log/vr_app.log").substr(log_from);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ini_int[c.id], c.taken);
        bool refused = c.taken != atoi(c.stored);
        std::string upper = c.key;
        for (char &ch : upper)
            ch = static_cast<char>(toupper(ch));
        EXPECT_EQ(log.find("config " + upper + ":[" + c.stored + "] out of range") != std::string::npos, refused)
            << log;
    }
    EXPECT_EQ(test_read_file(root + "/cfg/ini/config.ini"), text) << "not rewritten by the load";
    // The string table loads with the language taken.
    EXPECT_EQ(loading_string_res(), 0);
    EXPECT_EQ(ui_lang, 1);

    // The next save writes the values in use.
    ini_int[INI_BRIGHTNESS] = 3;
    ASSERT_EQ(write_ini_res_int(INI_BRIGHTNESS), 0);
    ASSERT_EQ(ini_file_save("/cfg/ini/config.ini"), 0);
    std::string saved = test_read_file(root + "/cfg/ini/config.ini");
    EXPECT_NE(saved.find("ini_lang                       = 1"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("2147483647"), std::string::npos) << saved;

    // The fixed values likewise.
    test_write_file(root + "/cfg/ini/config_ranging_fixed.ini", "[settings]\nini_ranging_x_fixed = 99999\n");
    std::string factory = test_read_file(root + "/oem/qox_res/ini/config_ranging_fixed.ini");
    ASSERT_EQ(loading_fixed_ini_res(), 0);
    EXPECT_EQ(ini_fixed_int[INI_RANGING_X_FIXED], 0);
    EXPECT_EQ(test_read_file(root + "/cfg/ini/config_ranging_fixed.ini"), "[settings]\nini_ranging_x_fixed = 99999\n");
    EXPECT_EQ(test_read_file(root + "/oem/qox_res/ini/config_ranging_fixed.ini"), factory);
}

namespace {
struct Bounds {
    int id, lo, hi;
};
constexpr int kMany = 65535; // a setting whose users need no narrower range

// Each integer setting's range in the settings table, as its writers store it and the code that
// uses it needs it.
constexpr Bounds kSettingBounds[] = {
    {INI_PALETTE, 1, 9},           {INI_ZOOM, 1, 8},
    {INI_BRIGHTNESS, 1, 10},       {INI_IMAGE_BRIGHTNESS, 1, 10},
    {INI_IMAGE_CONTRAST, 1, 10},   {INI_SCENE_MODE, 1, 4},
    {INI_SHUTTER, 0, 3},           {INI_HOSTPOT, 0, 1},
    {INI_PIP, 0, 1},               {INI_LASER_RANGING, 0, 2},
    {INI_IMU, 0, 1},               {INI_SMART_PATH_SWITCH, 0, kMany},
    {INI_DIV_GROUP_CFG_NUM, 'A', 'F'}, {INI_WIFI, 0, kMany},
    {INI_LANG, 0, 15},             {INI_IMAGE_DDE_MODE, 0, 1},
    {INI_IMAGE_DDE_VAL, 0, 3},     {INI_IMAGE_DENOISING, 0, 5},
    {INI_POWER_FUN, 0, 1},         {INI_VIDEO_UI, 0, 1},
    {INI_SIMPLE_VIEW, 0, kMany},   {INI_AUTO_POWEROFF_TIME, 0, 4},
    {INI_VIDEO_TIME, 0, 3},        {INI_PIP_DIRECTION, 0, 5},
    {INI_DATE_FORMAT, 0, kMany},   {INI_TIME_FORMAT, 0, kMany},
    {INI_IMU_MODE_SWITCH, 0, 1},   {INI_DIV_MODE_SWITCH, 0, 1},
    {INI_SCOPE_MODE_SWITCH, 0, 1}, {INI_RANGING_MODE_SWITCH, 0, kMany},
    {INI_SCOPE_MODE_OPEN, 0, kMany}, {INI_INSTRUCTIONS_SWITCH, 0, kMany},
    {INI_IR_DDE_SWITCH, 0, kMany}, {INI_IR_SCENE_SWITCH, 0, kMany},
    {INI_IR_SHUTTER_SWITCH, 0, kMany}, {INI_IR_HOSTPOT_SWITCH, 0, kMany},
    {INI_FOCAL_SIZE, 0, kMany},    {INI_NEW_DEVICES, 0, kMany},
    {INI_LCD_CT, 0, kMany},        {INI_LASER_UNITS_TYPE, 0, 1},
    {INI_RANGING_X_OFFSET, -4096, 4096}, {INI_RANGING_Y_OFFSET, -4096, 4096},
    {INI_IMU_X_OFFSET, -32768, 32767},   {INI_IMU_Y_OFFSET, -32768, 32767},
    {INI_IMU_Z_OFFSET, -32768, 32767},
};

constexpr Bounds kFixedBounds[] = {
    {INI_RANGING_X_FIXED, -4096, 4096}, {INI_RANGING_Y_FIXED, -4096, 4096},
    {INI_BC_SW, 0, 1},                  {INI_BC_DIS, 0, 11},
    {INI_BC_DROP, -1000000, 1000000},   {INI_BC_Y_NOW, -4096, 4096},
    {INI_BC_A, -100000000, 100000000},  {INI_BC_B, -100000000, 100000000},
    {INI_BC_C, -100000000, 100000000},  {INI_BC_D, -100000000, 100000000},
    {INI_BC_DIS_CUSTOM, -500, 100000},
};

int setting_default(int id)
{
    if (id == INI_IMU_MODE_SWITCH || id == INI_DIV_MODE_SWITCH || id == INI_SCOPE_MODE_SWITCH)
        return 0;
    return id == INI_DIV_GROUP_CFG_NUM ? 'A' : 1;
}

// The four values each bound is tried with: the bounds are kept, one step beyond is refused.
struct Trial {
    const char *what;
    int (*value)(const Bounds &);
    bool kept;
};
constexpr Trial kTrials[] = {
    {"the minimum", [](const Bounds &b) { return b.lo; }, true},
    {"the maximum", [](const Bounds &b) { return b.hi; }, true},
    {"one below the minimum", [](const Bounds &b) { return b.lo - 1; }, false},
    {"one above the maximum", [](const Bounds &b) { return b.hi + 1; }, false},
};
} // namespace

// Every integer setting is loaded at each of its bounds and one step beyond each: a stored value
// inside is kept, one outside takes the default with a log line (a brightness of 0 would write
// the display's standby register at start). A restore takes and refuses the same values, naming
// the setting, and the table the program reads is this one.
TEST_F(ConfigStore, EverySettingKeepsItsBoundsAndRefusesOneStepBeyond)
{
    for (const Bounds &b : kSettingBounds) {
        SCOPED_TRACE(ini_key[b.id]);
        EXPECT_EQ(ini_setting_range(b.id).min, b.lo);
        EXPECT_EQ(ini_setting_range(b.id).max, b.hi);
        for (const Trial &t : kTrials) {
            SCOPED_TRACE(t.what);
            std::string text = "[setting]\n" + std::string(ini_key[b.id]) + " = " + std::to_string(t.value(b)) + "\n";
            test_write_file(root + "/tmp/restore.ini", text);
            config_refusal why;
            EXPECT_EQ(config_file_check("/tmp/restore.ini"), t.kept ? 0 : -1);
            // Checked whole, a file that holds the one setting lacks the others; beyond its bound
            // the setting itself is named.
            EXPECT_EQ(config_restore_check("/tmp/restore.ini", &why), -1);
            if (!t.kept) {
                std::string key = ini_key[b.id];
                for (char &c : key)
                    c = static_cast<char>(tolower(c));
                EXPECT_EQ(why.kind, CONFIG_BAD_KEY);
                EXPECT_EQ(why.key, "setting:" + key);
            }
        }
    }
    ASSERT_EQ(std::size(kSettingBounds), static_cast<size_t>(INI_INT_SETTING_NUM));
    for (int id = 0; id < INI_INT_SETTING_NUM; id++)
        ASSERT_EQ(kSettingBounds[id].id, id) << "every setting in its place";
    for (const Trial &t : kTrials) {
        SCOPED_TRACE(t.what);
        std::string text = "[setting]\n";
        for (const Bounds &b : kSettingBounds)
            text += std::string(ini_key[b.id]) + " = " + std::to_string(t.value(b)) + "\n";
        test_write_file(root + "/cfg/ini/config.ini", text);
        size_t log_from = test_read_file(root + "/var/log/vr_app.log").size();
        ASSERT_EQ(loading_ini_res(), 0);
        std::string log = test_read_file(root + "/var/log/vr_app.log").substr(log_from);
        for (const Bounds &b : kSettingBounds) {
            SCOPED_TRACE(ini_key[b.id]);
            const int v = t.value(b);
            const bool refused = log.find("config " + std::string(ini_key[b.id]) + ":[" + std::to_string(v) +
                                          "] out of range") != std::string::npos;
            EXPECT_EQ(refused, !t.kept) << v;
            // Wi-Fi starts off and the reticle mode on, whatever the file holds.
            if (b.id != INI_WIFI && b.id != INI_DIV_MODE_SWITCH) {
                EXPECT_EQ(ini_int[b.id], t.kept ? v : setting_default(b.id));
            }
        }
    }
}

// The ranging position (the user's copy) and the ballistic data (the factory copy) likewise;
// a value outside its range reads as 0.
TEST_F(ConfigStore, EveryFixedValueKeepsItsBoundsAndRefusesOneStepBeyond)
{
    ASSERT_EQ(std::size(kFixedBounds), static_cast<size_t>(INI_FIXED_NUM));
    for (int id = 0; id < INI_FIXED_NUM; id++)
        ASSERT_EQ(kFixedBounds[id].id, id) << "every value in its place";
    for (const Trial &t : kTrials) {
        SCOPED_TRACE(t.what);
        std::string text = "[settings]\n";
        for (const Bounds &b : kFixedBounds)
            text += std::string(ini_fix_key[b.id]) + " = " + std::to_string(t.value(b)) + "\n";
        test_write_file(root + "/cfg/ini/config_ranging_fixed.ini", text);
        test_write_file(root + "/oem/qox_res/ini/config_ranging_fixed.ini", text);
        size_t log_from = test_read_file(root + "/var/log/vr_app.log").size();
        ASSERT_EQ(loading_fixed_ini_res(), 0);
        std::string log = test_read_file(root + "/var/log/vr_app.log").substr(log_from);
        for (const Bounds &b : kFixedBounds) {
            SCOPED_TRACE(ini_fix_key[b.id]);
            const int v = t.value(b);
            EXPECT_EQ(ini_fixed_int[b.id], t.kept ? v : 0);
            EXPECT_EQ(log.find("ini_fixed_int " + std::string(ini_fix_key[b.id]) + ":[" + std::to_string(v) +
                               "] out of range") != std::string::npos,
                      !t.kept)
                << v;
        }
    }
}

// A configuration the ini library cannot read, or one without its "setting" section, is kept as
// config.ini.bad and the factory copy is taken, as if the file had been missing.
TEST_F(ConfigStore, DamagedConfigurationIsKeptAsBadAndTheFactoryCopyTaken)
{
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"binary", std::string("\x00\xff\x13[\x01=\n\x7f\x80garbage\xfe\n", 18)},
        {"no setting section", "[other]\nini_lang = 3\n"},
        {"no section at all", "ini_lang = 3\n"},
        {"unterminated section", "[setting\nini_lang = 3\n"},
    };
    // The factory copy of its own: an earlier case of this program writes another one.
    test_write_file(root + "/oem/qox_res/ini/config.ini", "[setting]\nini_lang = 2\nini_brightness = 5\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(root + "/cfg/ini/config.ini.bad");
        test_write_file(root + "/cfg/ini/config.ini", c.text);
        size_t log_from = test_read_file(root + "/var/log/vr_app.log").size();
        ASSERT_EQ(loading_ini_res(), 0);
        EXPECT_EQ(test_read_file(root + "/cfg/ini/config.ini.bad"), c.text);
        EXPECT_EQ(ini_int[INI_LANG], 2) << "the factory language";
        EXPECT_EQ(ini_int[INI_BRIGHTNESS], 5);
        EXPECT_NE(test_read_file(root + "/cfg/ini/config.ini").find("[setting]"), std::string::npos);
        EXPECT_NE(test_read_file(root + "/var/log/vr_app.log")
                      .find("/cfg/ini/config.ini is damaged (unreadable or without its setting section): kept as "
                            "/cfg/ini/config.ini.bad",
                            log_from),
                  std::string::npos);
    }
}

// A file that would replace the user's configuration is checked as a start reads it: forms an
// editor leaves are taken, anything a start would take as damaged, or would read other than the
// file says, is refused with its reason.
TEST_F(ConfigStore, ConfigurationToRestoreIsCheckedAsAStartReadsIt)
{
    const std::string good = "[setting]\nini_palette = 3\nini_brightness = 2\n";
    const struct {
        const char *what;
        std::string text;
        const char *refused; // the reason logged, or none when it is taken
    } cases[] = {
        {"plain", good, nullptr},
        {"byte-order mark", "\xEF\xBB\xBF" + good, nullptr},
        {"CRLF", "[setting]\r\nini_palette = 3\r\nini_brightness = 2\r\n", nullptr},
        {"long comment", "; " + std::string(1100, 'c') + "\n" + good, nullptr},
        {"unknown keys and sections", good + "ini_future = 12\n[elsewhere]\nx = y\n", nullptr},
        {"leading zero", "[setting]\nini_palette = 03\n", nullptr},
        {"empty", "", "without its setting section"},
        {"cut short", good.substr(0, 5), "not readable as an ini file"},
        {"binary", std::string("\x00\xff\x13[\x01=\n\x7f\x80garbage\xfe\n", 18), "not readable as an ini file"},
        {"no setting section", "[other]\nini_lang = 3\n", "without its setting section"},
        {"junk number", "[setting]\nini_palette = 5 colours\n", "INI_PALETTE is not a whole decimal number"},
        {"hex number", "[setting]\nini_palette = 0x3\n", "INI_PALETTE is not a whole decimal number"},
        {"out of range", "[setting]\nini_palette = 99\n", "INI_PALETTE 99 is out of range 1..9"},
        {"below range", "[setting]\nini_brightness = 0\n", "INI_BRIGHTNESS 0 is out of range 1..10"},
        {"serial number with a path", "[setting]\nini_serial_number = ../x\n", "INI_SERIAL_NUMBER is not printable"},
        {"too large", "[setting]\n" + std::string(INI_FILE_MAX_BYTES, ';') + "\n", "larger than an ini file may be"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        test_write_file(root + "/tmp/restore.ini", c.text);
        const size_t log_from = test_read_file(root + "/var/log/vr_app.log").size();
        EXPECT_EQ(config_file_check("/tmp/restore.ini"), c.refused ? -1 : 0);
        const std::string log = test_read_file(root + "/var/log/vr_app.log").substr(log_from);
        if (c.refused) {
            EXPECT_NE(log.find(std::string("configuration /tmp/restore.ini refused: ") + c.refused), std::string::npos)
                << log;
        } else {
            EXPECT_EQ(log.find("refused"), std::string::npos) << log;
        }
        EXPECT_EQ(test_read_file(root + "/tmp/restore.ini"), c.text) << "the checked file is left as it is";
    }
}

// A restore is taken only whole, measured against the configuration as stored (what a backup
// copies), not the running one: the user's own fresh backup is taken where the start's reticle
// defaults have not reached the file yet, a backup lacking a section the file holds is refused,
// a copy cut anywhere in its last line is refused as cut, and a reticle value that is not a whole
// number (or a group's configuration number beyond the five) is refused with its key named.
TEST_F(ConfigStore, RestoreIsTakenOnlyWholeAsTheStoredFileHoldsIt)
{
    const std::string user = root + "/cfg/ini/config.ini";
    fs::remove(user); // made from the factory copy
    ASSERT_EQ(loading_ini_res(), 0); // the reticle defaults go into the running configuration and the file
    // The reticle group's record as the reticle screens store it.
    const std::string stored = test_read_file(user) + "[div_group_a]\nini_div_cfg_num = 0\n";
    ASSERT_NE(stored.find("[div_a0]"), std::string::npos) << stored;
    test_write_file(user, stored);
    const std::string settings_only = stored.substr(0, stored.find("[div_"));
    auto check = [&](const std::string &text, config_refusal *why) {
        test_write_file(root + "/tmp/restore.ini", text);
        return config_restore_check("/tmp/restore.ini", why);
    };
    config_refusal why;
    EXPECT_EQ(check(stored, &why), 0);
    EXPECT_EQ(why.kind, CONFIG_TAKEN);

    // The file as a backup found it before the start's next save: no reticle sections, while the
    // running configuration holds them.
    test_write_file(user, settings_only);
    EXPECT_EQ(check(settings_only, &why), 0) << why.key;
    // A section the stored file holds and the backup lacks.
    test_write_file(user, stored + "[div_c3]\nini_div_type = 2\n");
    EXPECT_EQ(check(stored, &why), -1);
    EXPECT_EQ(why.kind, CONFIG_BAD_KEY);
    EXPECT_EQ(why.key, "div_c3");
    test_write_file(user, stored);

    std::string body = stored;
    while (!body.empty() && isspace(static_cast<unsigned char>(body.back())))
        body.pop_back();
    const std::string last_line = body.substr(body.rfind('\n') + 1);
    ASSERT_NE(last_line.find('='), std::string::npos) << last_line;
    const struct {
        const char *what;
        std::string text;
    } cut[] = {
        {"its last line end", body},
        {"the last digit of its value", body + "12"},
        {"its last value", body.substr(0, body.size() - last_line.size()) + last_line.substr(0, last_line.find('=') + 1)},
        {"inside its last key", body.substr(0, body.size() - last_line.size()) + last_line.substr(0, 5)},
    };
    for (const auto &c : cut) {
        SCOPED_TRACE(std::string("cut: ") + c.what);
        EXPECT_EQ(check(c.text, &why), -1);
        EXPECT_EQ(why.kind, CONFIG_CUT);
    }
    EXPECT_EQ(check(body + "\r\n", &why), 0) << "a line end as an editor on a computer writes it";

    auto with = [&](const std::string &section, const std::string &key, const std::string &value) {
        const size_t at = stored.find("[" + section + "]");
        const size_t line = stored.find("\n" + key + " ", at);
        const size_t end = stored.find('\n', line + 1);
        return stored.substr(0, line + 1) + key + " = " + value + stored.substr(end);
    };
    const struct {
        const char *what;
        std::string text;
        const char *key;
    } bad[] = {
        {"letters", with("div_a0", "ini_div_x", "abc"), "div_a0:ini_div_x"},
        {"twenty digits", with("div_a0", "ini_div_y", "12345678901234567890"), "div_a0:ini_div_y"},
        {"nothing", with("div_a0", "ini_div_type", ""), "div_a0:ini_div_type"},
        {"a fraction", with("div_a0", "ini_bc_mrad_y11", "1.5"), "div_a0:ini_bc_mrad_y11"},
        {"hex", with("div_a0", "ini_div_color", "0x10"), "div_a0:ini_div_color"},
        {"configuration six", with("div_group_a", "ini_div_cfg_num", "6"), "div_group_a:ini_div_cfg_num"},
        {"configuration below none", with("div_group_a", "ini_div_cfg_num", "-1"), "div_group_a:ini_div_cfg_num"},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(std::string("reticle value: ") + b.what);
        ASSERT_NE(b.text, stored);
        EXPECT_EQ(check(b.text, &why), -1);
        EXPECT_EQ(why.kind, CONFIG_BAD_KEY);
        EXPECT_EQ(why.key, b.key);
    }
    EXPECT_EQ(check(with("div_a0", "ini_div_x", "-4096"), &why), 0) << why.key;
    EXPECT_EQ(check(with("div_group_a", "ini_div_cfg_num", "5"), &why), 0) << why.key;
}

// A configuration file larger than an ini file may be is damaged too: kept aside unread, with
// the factory values taken. For the fixed ranging file the user's copy is made again from the
// factory copy.
TEST_F(ConfigStore, ConfigurationTooLargeToBeOursIsKeptAsBadAndTheFactoryValuesTaken)
{
    auto large = [](const std::string &head) {
        std::string text = head;
        while (text.size() <= static_cast<size_t>(INI_FILE_MAX_BYTES))
            text += "; " + std::string(97, 'x') + "\n";
        return text;
    };
    test_write_file(root + "/oem/qox_res/ini/config.ini", "[setting]\nini_lang = 2\nini_brightness = 5\n");
    const std::string main_text = large("[setting]\nini_lang = 3\nini_brightness = 7\n");
    test_write_file(root + "/cfg/ini/config.ini", main_text);
    fs::remove(root + "/cfg/ini/config.ini.bad");
    size_t log_from = test_read_file(root + "/var/log/vr_app.log").size();
    ASSERT_EQ(loading_ini_res(), 0);
    EXPECT_EQ(test_read_file(root + "/cfg/ini/config.ini.bad"), main_text);
    EXPECT_EQ(ini_int[INI_LANG], 2) << "the factory language";
    EXPECT_EQ(ini_int[INI_BRIGHTNESS], 5);
    EXPECT_LT(fs::file_size(root + "/cfg/ini/config.ini"), 16u * 1024);
    EXPECT_NE(test_read_file(root + "/var/log/vr_app.log")
                  .find("/cfg/ini/config.ini is damaged (larger than an ini file may be): kept as "
                        "/cfg/ini/config.ini.bad, factory settings taken",
                        log_from),
              std::string::npos);

    test_write_file(root + "/oem/qox_res/ini/config_ranging_fixed.ini",
                    "[settings]\nini_ranging_x_fixed = 5\nini_bc_a = 9\n");
    const std::string fixed_text = large("[settings]\nini_ranging_x_fixed = 12\n");
    test_write_file(root + "/cfg/ini/config_ranging_fixed.ini", fixed_text);
    fs::remove(root + "/cfg/ini/config_ranging_fixed.ini.bad");
    log_from = test_read_file(root + "/var/log/vr_app.log").size();
    ASSERT_EQ(loading_fixed_ini_res(), 0);
    EXPECT_EQ(test_read_file(root + "/cfg/ini/config_ranging_fixed.ini.bad"), fixed_text);
    EXPECT_EQ(ini_fixed_int[INI_RANGING_X_FIXED], 5) << "the factory copy's";
    EXPECT_EQ(ini_fixed_int[INI_BC_A], 9);
    EXPECT_EQ(test_read_file(root + "/cfg/ini/config_ranging_fixed.ini"),
              test_read_file(root + "/oem/qox_res/ini/config_ranging_fixed.ini"));
    EXPECT_NE(test_read_file(root + "/var/log/vr_app.log")
                  .find("/cfg/ini/config_ranging_fixed.ini is damaged (larger than an ini file may be)", log_from),
              std::string::npos);
}

class StringTable : public ConfigStore {
protected:
    void load(const std::string &text, int lang)
    {
        test_write_file(root + "/oem/qox_res/string/string.txt", text);
        ini_int[INI_LANG] = lang;
        free_string_res();
        loading_string_res();
    }
};

TEST_F(StringTable, ColumnOfTheLanguageWithOrWithoutByteOrderMark)
{
    for (const std::string bom : {"\xEF\xBB\xBF", ""}) {
        SCOPED_TRACE(bom.empty() ? "no BOM" : "BOM");
        load(bom + "0\t零\tzero\tZero\tноль\n1\t一\tone\n\n3\ta\tb\tc\td\r\n", 3);
        EXPECT_EQ(ui_lang, 3);
        EXPECT_STREQ(string_res[0], "ноль");
        EXPECT_STREQ(string_res[1], ""); // a line with two columns in language 3
        EXPECT_STREQ(string_res[2], ""); // an empty line
        EXPECT_STREQ(string_res[3], "d\r");
        EXPECT_EQ(string_res.row(4), nullptr); // the file ended before this row
        EXPECT_STREQ(string_res[4], "");
        EXPECT_STREQ(string_res[194], "");
        EXPECT_STREQ(string_res[195], "");
        EXPECT_STREQ(string_res[-1], "");
    }
    load("x\tfirst\n", 0);
    EXPECT_STREQ(string_res[0], "first"); // "x\t" would have lost its first byte to a blind skip
}

TEST_F(StringTable, LongRowsGrowAndShortFilesLeaveTheRestAbsent)
{
    std::string text = "\xEF\xBB\xBF";
    for (int i = 0; i < 190; i++)
        text += std::to_string(i) + "\t" + std::string(i == 7 ? 500 : 3, 'x') + "\n";
    load(text, 0);
    EXPECT_EQ(std::string(string_res[7]), std::string(500, 'x'));
    EXPECT_NE(string_res.row(189), nullptr);
    for (int id = 190; id < STRING_RES_ROWS; id++)
        EXPECT_EQ(string_res.row(id), nullptr) << id;
}

// Hostile string tables: nothing crashes, a table too big to be one is refused unread, and a
// language outside the table's range loads language 0.
TEST_F(StringTable, HostileFilesAreReadSafelyOrRefused)
{
    load("0\tzero\n", 0);
    load(std::string((4 << 20) + 1, 'x'), 0);
    EXPECT_STREQ(string_res[0], "") << "the refused file left the table as free_string_res made it";
    EXPECT_NE(test_read_file(root + "/var/log/vr_app.log").find("refused: larger than"), std::string::npos);

    const struct {
        const char *what;
        std::string text;
        const char *row0;
    } cases[] = {
        {"empty", "", ""},
        {"cut short in a row", "0\tze", "ze"},
        {"no line end, no byte-order mark", "0\tzero", "zero"},
        {"binary", std::string("\x00\t\xff\xfe\n", 5), "\xff\xfe"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        load(c.text, 0);
        EXPECT_EQ(std::string(string_res[0]), std::string(c.row0));
    }
    load("0\tzero\tone\n", 2147483647);
    EXPECT_EQ(ui_lang, 0);
    EXPECT_STREQ(string_res[0], "zero");
}

// A language within the setting's range but without a column in the table is a damaged setting:
// the default language's texts show, with a log line, never blank labels.
TEST_F(StringTable, ALanguageWithoutAColumnTakesTheDefaultLanguage)
{
    const struct {
        const char *table;
        int lang, taken;
        const char *row0;
    } cases[] = {
        {"0\t零\tzero\tZero\tноль\n", 4, 1, "zero"},
        {"0\t零\tzero\tZero\tноль\n", 15, 1, "zero"},
        {"0\t零\tzero\tZero\tноль\n", 3, 3, "ноль"},
        {"0\t零\n", 2, 0, "零"}, // a table of one language: the default has no column either
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.lang) + " in " + c.table);
        const size_t log_from = test_read_file(root + "/var/log/vr_app.log").size();
        load(c.table, c.lang);
        EXPECT_EQ(ui_lang, c.taken);
        EXPECT_EQ(ini_int[INI_LANG], c.taken);
        EXPECT_STREQ(string_res[0], c.row0);
        const bool logged = test_read_file(root + "/var/log/vr_app.log").find("has no column in the string table",
                                                                              log_from) != std::string::npos;
        EXPECT_EQ(logged, c.lang != c.taken);
    }
}

TEST_F(StringTable, FactoryTableHasLegibleTextForEveryLanguage)
{
    ASSERT_EQ(test_mkroot(root), 0);
    for (int lang : {0, 1, 2, 3}) {
        ini_int[INI_LANG] = lang;
        free_string_res();
        loading_string_res();
        for (int id = 0; id < STRING_RES_ROWS; id++) {
            ASSERT_NE(string_res.row(id), nullptr) << "lang " << lang << " row " << id;
            EXPECT_GT(strlen(string_res[id]), 0u) << "lang " << lang << " row " << id;
        }
    }
    ini_int[INI_LANG] = 2;
    free_string_res();
    loading_string_res();
    EXPECT_STREQ(string_res[50], "OK");
}

// The range unit's choices name the units the range readout computes (metres, or feet for any
// other choice), in every language: its figures and its name agree.
TEST_F(StringTable, RangeUnitNamesAreTheUnitsTheReadoutComputes)
{
    ASSERT_EQ(test_mkroot(root), 0);
    const struct {
        int lang;
        const char *metres, *feet;
    } names[] = {{0, "米", "英尺"}, {1, "Metres", "Feet"}, {2, "Metres", "Feet"}, {3, "Метры", "Футы"}};
    for (const auto &n : names) {
        SCOPED_TRACE("lang " + std::to_string(n.lang));
        ini_int[INI_LANG] = n.lang;
        free_string_res();
        loading_string_res();
        EXPECT_STREQ(string_res[179], n.metres);
        EXPECT_STREQ(string_res[180], n.feet);
        char text[32];
        int whole = 0, tenths = 0;
        laser_range_text(1000, 0, n.lang, text, sizeof(text), &whole, &tenths);
        EXPECT_STREQ(text, n.lang == 3 ? "100.0м" : "100.0m");
        laser_range_text(1000, 1, n.lang, text, sizeof(text), &whole, &tenths);
        EXPECT_STREQ(text, "328.0ft") << "100 m in feet";
    }
}

TEST_F(ConfigStore, DefaultLogoIsCopiedOnlyWhenTheUserHasNone)
{
    ASSERT_EQ(test_mkroot(root), 0);
    fs::remove(root + "/cfg/logo_app.jpg");
    EXPECT_EQ(loading_logo_res(), 0);
    std::string logo = test_read_file(root + "/cfg/logo_app.jpg");
    ASSERT_GT(logo.size(), 100u);
    EXPECT_EQ(logo.substr(0, 2), "\xFF\xD8");
    test_write_file(root + "/cfg/logo_app.jpg", "mine");
    EXPECT_EQ(loading_logo_res(), 0);
    EXPECT_EQ(test_read_file(root + "/cfg/logo_app.jpg"), "mine");
}

TEST_F(ConfigStore, TextSettingIdsWriteTheirText)
{
    ASSERT_EQ(loading_ini_res(), 0);
    snprintf(m_wifi_sta_info.ssid, sizeof(m_wifi_sta_info.ssid), "%s", "Home");
    ASSERT_EQ(write_ini_res_int(INI_WIFI_STA_SSID), 0);
    EXPECT_STREQ(ini_file_read_str("INI_WIFI_STA_SSID"), "Home");
    EXPECT_EQ(write_ini_res_str(nullptr, "x"), 0);
    EXPECT_EQ(write_ini_res_int(INI_SETTING_NUM), -1);
}

// The tests' roots are copies of one made by vr_mkroot: fresh and refreshed, a copy is the tree
// vr_mkroot itself lays out (user files kept, factory files and FIFOs put back).
TEST(TestRoot, CopiedRootIsTheTreeVrMkrootLaysOut)
{
    auto tree = [](const std::string &root) {
        std::map<std::string, std::string> t; // relative path: type and content
        for (const auto &e : fs::recursive_directory_iterator(root)) {
            std::string rel = fs::relative(e.path(), root).string();
            if (rel == "mkroot.out")
                continue;
            auto st = e.symlink_status().type();
            t[rel] = st == fs::file_type::directory ? "dir"
                     : st == fs::file_type::fifo    ? "fifo"
                     : st == fs::file_type::regular ? "file:" + test_read_file(e.path().string())
                                                    : "other";
        }
        return t;
    };
    // The paths where two trees differ.
    auto differences = [](const std::map<std::string, std::string> &a, const std::map<std::string, std::string> &b) {
        std::string d;
        for (const auto &[path, what] : a)
            if (!b.count(path) || b.at(path) != what)
                d += path + " ";
        for (const auto &[path, what] : b)
            if (!a.count(path))
                d += path + " ";
        return d;
    };
    const std::string made = test_root() + "/made";
    const std::string copied = test_root() + "/copied";
    ASSERT_EQ(test_sh(test_bin("vr_mkroot") + " " + made + " >/dev/null"), 0);
    ASSERT_EQ(test_mkroot(copied), 0);
    auto fresh = tree(made);
    ASSERT_GT(fresh.size(), 100u);
    EXPECT_EQ(differences(fresh, tree(copied)), "");

    // What a test or a user changes, on both, then both refreshed.
    for (const std::string &r : {made, copied}) {
        test_write_file(r + "/cfg/logo_app.jpg", "mine");
        test_write_file(r + "/oem/qox_res/ini/config_ranging_fixed.ini", "changed");
        fs::remove(r + "/dev/input/by-path/platform-adc-keys-event");
        test_write_file(r + "/dev/input/by-path/platform-adc-keys-event", "not a FIFO");
    }
    ASSERT_EQ(test_sh(test_bin("vr_mkroot") + " " + made + " >/dev/null"), 0);
    ASSERT_EQ(test_mkroot(copied), 0);
    auto refreshed = tree(made);
    EXPECT_EQ(refreshed["cfg/logo_app.jpg"], "file:mine");
    EXPECT_EQ(refreshed["oem/qox_res/ini/config_ranging_fixed.ini"], fresh["oem/qox_res/ini/config_ranging_fixed.ini"]);
    EXPECT_EQ(refreshed["dev/input/by-path/platform-adc-keys-event"], "fifo");
    EXPECT_EQ(differences(refreshed, tree(copied)), "");
}

// Both pass phrases stay out of the log through every line that logs settings: the load, the
// writes of every text setting, the load again (a reload); the whole log is searched for each, so
// a mask moved to another key is caught.
TEST_F(ConfigStore, NoPassPhraseReachesTheLogThroughLoadWriteAndReload)
{
    const std::string ap_secret = "ApSecret_3K8v", sta_secret = "StaSecret_5M1t";
    test_write_file(root + "/cfg/ini/config.ini", "[setting]\n"
                                                  "ini_wifi_ap_ssid = MySight\n"
                                                  "ini_wifi_ap_psk = " + ap_secret + "\n"
                                                  "ini_wifi_sta_ssid = Home\n"
                                                  "ini_wifi_sta_psk = " + sta_secret + "\n");
    ASSERT_EQ(loading_ini_res(), 0);
    ASSERT_STREQ(m_wifi_ap_info.psk, ap_secret.c_str());
    ASSERT_STREQ(m_wifi_sta_info.psk, sta_secret.c_str());
    for (int id : {INI_WIFI_AP_SSID, INI_WIFI_AP_PSK, INI_WIFI_STA_SSID, INI_WIFI_STA_PSK, INI_SERIAL_NUMBER})
        EXPECT_EQ(write_ini_res_int(id), 0) << ini_key[id];
    EXPECT_EQ(write_ini_res_str(ini_key[INI_WIFI_AP_PSK], ap_secret.c_str()), 0);
    ASSERT_EQ(loading_ini_res(), 0);
    std::string log = test_read_file(root + "/var/log/vr_app.log");
    EXPECT_NE(log.find("ini_file_write key:INI_WIFI_STA_SSID[Home]"), std::string::npos) << log;
    for (const std::string &secret : {ap_secret, sta_secret})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
}
