// vr_app and ircore_sim on a root with stored reticle configurations: a long DOWN on the main
// screen steps to the next complete configuration (ui-tree and config.ini), every applied
// configuration refits the drop curve into the fixed ranging file, start-up shows the current
// configuration, and a fresh root stores configuration 0 with its defaults and starts with 1.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "div/ini_text.h"
#include "support/test_keys.h"
#include "support/test_process.h"
#include "support/test_root.h"
#include "support/test_mkroot.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char *kNavKeys = "/dev/input/by-path/platform-adc-keys-event";
constexpr auto kStart = 40s; // a loaded machine under the sanitizers
constexpr int kMarkDistance[11] = {30, 60, 80, 100, 150, 200, 250, 300, 400, 500, 600};

// One configuration of group A: reticle type, distance, and marks 1, 4, 8 and 11 on the cubic
// a d^3 + b d^2 + c d + e (cm); every other key 0 or 1.
struct div_cfg {
    int n;
    int type;
    int distance;
    double a, b, c, e;
    int keys = 78; // fewer: stored only in part
};

std::string cfg_text(const div_cfg &cfg)
{
    static const char *head[] = {"INI_DIV_TYPE", "INI_DIV_COLOR", "INI_DISTANCE", "INI_WARHEAD_MASS",
                                 "INI_INIT_SPEED", "INI_PITCH_VAL", "INI_BC_Y_UNIT", "INI_DIV_X", "INI_DIV_Y",
                                 "INI_TRANSPARENCY", "INI_DIV_DYNAMIC_TYPE", "INI_DIV_DYNAMIC_COLOR"};
    static const char *mark[] = {"INI_BC_Y", "INI_BC_CM_Y", "INI_BC_M_Y", "INI_BC_YARD_Y", "INI_BC_FT_Y",
                                 "INI_BC_MRAD_Y"};
    const int head_values[] = {cfg.type, 1, cfg.distance, 0, 0, 0x489, 1, 0, 0, 0, 2, 1};
    std::string s = "[div_A" + std::to_string(cfg.n) + "]\n";
    int written = 0;
    for (int i = 0; i < 12 && written < cfg.keys; i++, written++)
        s += std::string(head[i]) + " = " + std::to_string(head_values[i]) + "\n";
    for (int k = 1; k <= 11; k++) {
        double d = kMarkDistance[k - 1];
        long cm = std::lround((cfg.a * d * d * d + cfg.b * d * d + cfg.c * d + cfg.e) * 1000);
        for (int j = 0; j < 6 && written < cfg.keys; j++, written++)
            s += std::string(mark[j]) + std::to_string(k) + " = " + std::to_string(j == 1 ? cm : 0) + "\n";
    }
    return s;
}

class Sight {
public:
    Sight(const std::string &name, const std::function<void(const std::string &)> &prepare)
    {
        root_ = fs::temp_directory_path().string() + "/vr_div_" + name + "_" + std::to_string(getpid());
        fs::remove_all(root_);
        EXPECT_EQ(test_mkroot(root_), 0);
        prepare(root_);
        EXPECT_TRUE(sim_.start({test_bin("ircore_sim"), "--root", root_}, {"VR_ROOT=" + root_}, root_ + ".sim.out"));
        EXPECT_TRUE(test_wait_for(
            [this] {
                struct stat st;
                return stat((root_ + "/dev/ttyS1").c_str(), &st) == 0;
            },
            10s));
        EXPECT_TRUE(app_.start({test_bin("vr_app"), "nousb"}, {"VR_ROOT=" + root_, "VR_WINDOW"}, root_ + ".out"));
    }
    ~Sight()
    {
        stop();
        if (sim_.pid > 0) {
            kill(sim_.pid, SIGTERM);
            sim_.wait_for(5s);
        }
        fs::remove_all(root_);
        fs::remove(root_ + ".out");
        fs::remove(root_ + ".sim.out");
    }
    // SIGINT and the stop path; true when the program ended by itself.
    bool stop()
    {
        if (app_.pid <= 0)
            return true;
        kill(app_.pid, SIGINT);
        return app_.wait_for(30s) >= 0;
    }
    std::string file(const std::string &device_path) const { return test_read_file(root_ + device_path); }
    std::string tree() const { return file("/sim/ui-tree.txt"); }
    std::string log() const { return file("/var/log/vr_app.log"); }
    std::string output() const { return test_read_file(root_ + ".out"); }
    bool wait(const std::function<bool()> &cond, std::chrono::milliseconds timeout = 30s) const
    {
        return test_wait_for(cond, timeout);
    }
    bool ready() const
    {
        return wait([this] { return log().find("g_close_app_logo_flag") != std::string::npos; }, kStart) &&
               wait([this] { return log().find("keys on") != std::string::npos; }, kStart);
    }
    // The reticle label and the reticle picture of the main screen, both shown.
    bool shows(const std::string &label, int type) const
    {
        const std::string pic = "icon_div_line_" + std::to_string(type) + "_1.png";
        return wait([&] {
            bool l = false, p = false;
            for (const auto &line : test_lines(tree())) {
                bool shown = line.find(" shown") != std::string::npos;
                l = l || (shown && line.find("\"" + label + "\"") != std::string::npos);
                p = p || (shown && line.find(pic) != std::string::npos);
            }
            return l && p;
        });
    }
    void key(int code, int value) const
    {
        test_key_events(root_ + kNavKeys, code, {value});
    }
    // DOWN held until the group switch has run once more (it needs 6.1 s of holding).
    bool long_down() const
    {
        const std::string mark = "g_div_cur_group";
        auto count = [&] {
            std::string l = log();
            size_t n = 0;
            for (size_t at = l.find(mark); at != std::string::npos; at = l.find(mark, at + 1))
                n++;
            return n;
        };
        size_t before = count();
        key(KEY_DOWN, 1);
        bool seen = wait([&] { return count() >= before + 2; }, 40s);
        key(KEY_DOWN, 0);
        return seen;
    }
    std::map<std::string, std::string> fixed() const
    {
        return ini_section(file("/cfg/ini/config_ranging_fixed.ini"), "settings");
    }

private:
    std::string root_;
    TestProcess sim_, app_;
};

// The user configuration: the factory file with the reticle sections added.
void store_configs(const std::string &root, int current, const std::vector<div_cfg> &cfgs)
{
    std::string text = test_read_file(root + "/oem/qox_res/ini/config.ini");
    text += "\n[div_group_A]\nINI_DIV_CFG_NUM = " + std::to_string(current) + "\n";
    for (const auto &c : cfgs)
        text += cfg_text(c);
    test_write_file(root + "/cfg/ini/config.ini", text);
}

// The scaled coefficients of a cubic, each within its truncation.
bool coefficients_are(const std::map<std::string, std::string> &fixed, double a, double b, double c, double e)
{
    const struct {
        const char *key;
        double value;
    } cases[] = {{"ini_bc_a", a * 1e9}, {"ini_bc_b", b * 1e6}, {"ini_bc_c", c * 1e4}, {"ini_bc_d", e * 1e3}};
    for (const auto &k : cases) {
        auto it = fixed.find(k.key);
        if (it == fixed.end() || std::abs(std::stol(it->second) - std::lround(k.value)) > 1)
            return false;
    }
    return true;
}

std::string fixed_text(const std::map<std::string, std::string> &fixed)
{
    std::string s;
    for (const auto &[k, v] : fixed)
        s += k + "=" + v + " ";
    return s;
}

} // namespace

TEST(DivApp, LongDownStepsThroughTheStoredConfigurationsAndRefits)
{
    const std::vector<div_cfg> cfgs = {
        {1, 2, 100, -1e-6, -2e-4, 0.01, 2.5},
        {2, 4, 200, 0, 0, 0, 0, 40}, // stored in part: skipped
        {3, 3, 150, -2e-6, 1e-4, -0.02, 1},
        {5, 5, 600, 0, -1e-4, 0.05, -3},
    };
    Sight s("switch", [&](const std::string &root) { store_configs(root, 1, cfgs); });
    ASSERT_TRUE(s.ready()) << s.log();
    EXPECT_TRUE(s.shows("A1-100m", 2)) << "start-up applies the current configuration";
    // Start-up's fit of configuration 1, written to both copies of the fixed file.
    EXPECT_TRUE(s.wait([&] { return coefficients_are(s.fixed(), -1e-6, -2e-4, 0.01, 2.5); })) << fixed_text(s.fixed());
    EXPECT_EQ(s.file("/cfg/ini/config_ranging_fixed.ini"), s.file("/oem/qox_res/ini/config_ranging_fixed.ini"));
    bool copied = false;
    for (const auto &line : test_lines(s.file("/sim/shell.log")))
        copied = copied || line == "cp /oem/qox_res/ini/config_ranging_fixed.ini /cfg/ini/config_ranging_fixed.ini.new";
    EXPECT_TRUE(copied);

    const struct {
        const char *label;
        int type;
        int number;
        double a, b, c, e;
    } steps[] = {
        {"A3-150m", 3, 3, -2e-6, 1e-4, -0.02, 1}, // 2 is stored only in part
        {"A5-600m", 5, 5, 0, -1e-4, 0.05, -3},    // 4 is missing
        {"A1-100m", 2, 1, -1e-6, -2e-4, 0.01, 2.5}, // from 5 the next is 1
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.label);
        ASSERT_TRUE(s.long_down());
        EXPECT_TRUE(s.shows(st.label, st.type)) << s.tree();
        EXPECT_EQ(ini_section(s.file("/cfg/ini/config.ini"), "div_group_a")["ini_div_cfg_num"],
                  std::to_string(st.number));
        EXPECT_TRUE(s.wait([&] { return coefficients_are(s.fixed(), st.a, st.b, st.c, st.e); }))
            << fixed_text(s.fixed());
        EXPECT_EQ(s.file("/cfg/ini/config_ranging_fixed.ini"), s.file("/oem/qox_res/ini/config_ranging_fixed.ini"));
    }
    ASSERT_TRUE(s.stop());
    std::string cfg = s.file("/cfg/ini/config.ini");
    EXPECT_EQ(ini_section(cfg, "div_group_a")["ini_div_cfg_num"], "1");
    EXPECT_EQ(ini_section(cfg, "div_a2").size(), 40u) << "the partial one is left as it was";
    EXPECT_EQ(ini_section(cfg, "div_a3")["ini_div_type"], "3");
    EXPECT_EQ(s.output().find("runtime error"), std::string::npos) << s.output();
}

TEST(DivApp, FreshRootStoresConfigurationZeroAndStartsWithConfigurationOne)
{
    Sight s("fresh", [](const std::string &) {});
    ASSERT_TRUE(s.ready()) << s.log();
    // No configuration yet: start-up makes configuration 1 current, stores it and shows it.
    EXPECT_TRUE(s.shows("A1-0m", 1)) << s.tree();
    EXPECT_EQ(ini_section(s.file("/cfg/ini/config.ini"), "div_group_a")["ini_div_cfg_num"], "1");
    ASSERT_TRUE(s.stop());
    std::string cfg = s.file("/cfg/ini/config.ini");
    EXPECT_EQ(ini_section(cfg, "div_a1").size(), 78u);
    auto sec = ini_section(cfg, "div_a0");
    EXPECT_EQ(sec.size(), 78u);
    for (const auto &[key, value] : sec) {
        bool one = key == "ini_div_type" || key == "ini_div_color" || key == "ini_div_dynamic_type" ||
                   key == "ini_div_dynamic_color";
        EXPECT_EQ(value, one ? "1" : "0") << key;
    }
    // No marks in use: the stored curve is all zeros.
    for (const char *k : {"ini_bc_a", "ini_bc_b", "ini_bc_c", "ini_bc_d"})
        EXPECT_EQ(s.fixed()[k], "0") << k;
}

TEST(DivApp, StoredDynamicTypeZeroStaysInTheFile)
{
    Sight s("dynamic", [](const std::string &root) {
        std::string c = cfg_text({1, 2, 100, 0, 0, 0, 1});
        c.replace(c.find("INI_DIV_DYNAMIC_TYPE = 2"), 24, "INI_DIV_DYNAMIC_TYPE = 0");
        std::string text = test_read_file(root + "/oem/qox_res/ini/config.ini");
        test_write_file(root + "/cfg/ini/config.ini", text + "\n[div_group_A]\nINI_DIV_CFG_NUM = 1\n" + c);
    });
    ASSERT_TRUE(s.ready()) << s.log();
    ASSERT_TRUE(s.stop());
    EXPECT_EQ(ini_section(s.file("/cfg/ini/config.ini"), "div_a1")["ini_div_dynamic_type"], "0");
}
