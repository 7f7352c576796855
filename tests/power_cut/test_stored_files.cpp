// Files from outside taken only whole, and the stored files read whole at start: the
// configuration restore against every key the device stores, the fixed ranging file emptied or
// cut, the Wi-Fi driver from the card, the package install on a full storage.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_kernel_module.h"
#include "support/test_mkroot.h"
#include "support/test_process.h"
#include "support/test_root.h"
#include "tool/CDevUpdate.h"
#include "tool/m_app_pack.h"
#include "tool/m_ini.h"
#include "ui/common.h"
#include "ui/f_div_widget.h"
#include "ui/settings_list.h"
#include "ui/update.h"

namespace fs = std::filesystem;

namespace {

const std::string &started_root()
{
    static const std::string root = [] {
        const std::string &r = test_root();
        EXPECT_EQ(test_mkroot(r), 0);
        test_card_mounted(r);
        EXPECT_EQ(loading_ini_res(), 0);
        EXPECT_EQ(loading_fixed_ini_res(), 0);
        return r;
    }();
    return root;
}

std::string log_since(size_t from)
{
    std::string log = test_read_file(started_root() + "/var/log/vr_app.log");
    return from < log.size() ? log.substr(from) : "";
}

size_t log_size()
{
    return test_read_file(started_root() + "/var/log/vr_app.log").size();
}

// The lines of a text, without the one at index skip.
std::string without_line(const std::vector<std::string> &lines, size_t skip)
{
    std::string out;
    for (size_t i = 0; i < lines.size(); i++)
        if (i != skip)
            out += lines[i] + "\n";
    return out;
}

std::string key_of(const std::string &line)
{
    size_t eq = line.find('=');
    if (eq == std::string::npos || line.empty() || line[0] == '[' || line[0] == ';' || line[0] == '#')
        return "";
    std::string k = line.substr(0, eq);
    while (!k.empty() && k.back() == ' ')
        k.pop_back();
    return k;
}

} // namespace

class StoredFiles : public ::testing::Test {
protected:
    void SetUp() override { root = started_root(); }
    std::string root;
};

// Every key line of the user's own configuration (every setting of the settings table, every
// key of the reticle configurations and groups it holds) is taken out of the card's copy in
// turn: each such copy is refused, the user's configuration stays byte for byte and the card's
// copy stays for another try. The whole copy is then taken.
TEST_F(StoredFiles, RestoreLackingAnyKeyTheDeviceStoresIsRefusedAndTheCardCopyKept)
{
    ini_file_load("/cfg/ini/config.ini");
    const std::string user_path = root + "/cfg/ini/config.ini";
    const std::string card_path = root + "/mnt/ums/config.ini";
    const std::string user = test_read_file(user_path);
    const auto lines = test_lines(user);

    // The table is the file: it must hold every setting of the settings table and a reticle
    // configuration, or the rows below would not be the whole set.
    std::vector<std::string> keys;
    for (const auto &l : lines)
        keys.push_back(key_of(l));
    for (int id = 0; id < INI_SETTING_NUM; id++) {
        std::string want = ini_key[id];
        for (char &c : want)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(std::find(keys.begin(), keys.end(), want), keys.end()) << want << " not stored";
    }
    EXPECT_NE(user.find("[div_a0]"), std::string::npos);

    int rows = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        if (keys[i].empty())
            continue;
        rows++;
        SCOPED_TRACE("card copy without " + keys[i]);
        test_write_file(card_path, without_line(lines, i));
        size_t from = log_size();
        m_config_update_thread(nullptr);
        EXPECT_EQ(test_read_file(user_path), user);
        EXPECT_TRUE(fs::exists(card_path));
        EXPECT_NE(log_since(from).find(keys[i] + " is missing"), std::string::npos) << log_since(from);
        EXPECT_FALSE(fs::exists(user_path + ".new"));
    }
    EXPECT_GT(rows, INI_SETTING_NUM + 70);

    // Cut at a line end before a setting, or holding the setting section's head only.
    const size_t lang = user.find("ini_lang");
    ASSERT_NE(lang, std::string::npos);
    for (const std::string &card : {user.substr(0, lang), std::string("[setting]\n")}) {
        test_write_file(card_path, card);
        m_config_update_thread(nullptr);
        EXPECT_EQ(test_read_file(user_path), user);
        EXPECT_EQ(test_read_file(card_path), card);
    }

    // Whole, with one setting of its own: taken, and the card's copy goes.
    std::string whole = user;
    const size_t contrast = whole.find("ini_image_contrast");
    ASSERT_NE(contrast, std::string::npos);
    const size_t eq = whole.find('=', contrast), end = whole.find('\n', contrast);
    whole.replace(eq + 1, end - eq - 1, " 9");
    test_write_file(card_path, whole);
    m_config_update_thread(nullptr);
    EXPECT_EQ(test_read_file(user_path), whole);
    EXPECT_FALSE(fs::exists(card_path));
    test_write_file(user_path, user);
}

// The fullest configuration a user reaches (every configuration of every reticle group stored)
// is backed up to the card and restored from it whole: the restore takes it, byte for byte, and
// it is far within what an ini file may hold.
TEST_F(StoredFiles, TheFullestConfigurationIsBackedUpAndRestoredWhole)
{
    const std::string user_path = root + "/cfg/ini/config.ini";
    ASSERT_EQ(ini_file_load("/cfg/ini/config.ini"), 0);
    int stored = 0;
    for (int letter = 'A'; letter <= 'F'; letter++)
        for (int n = 0; n < DIV_CFG_MAX; n++) {
            read_ini_div(letter, n);
            ini_int_div[INI_DIV_X] = 10 + 7 * stored; // distinct, inside the picture
            ini_int_div[INI_DIV_Y] = 190 - 5 * stored;
            ASSERT_EQ(write_ini_div(letter, n), 0);
            stored++;
        }
    ASSERT_EQ(ini_file_save("/cfg/ini/config.ini"), 0);
    const std::string full = test_read_file(user_path);
    for (int letter = 'A'; letter <= 'F'; letter++)
        for (int n = 0; n < DIV_CFG_MAX; n++) {
            const std::string section = std::string("[div_") + static_cast<char>(tolower(letter)) + std::to_string(n) + "]";
            EXPECT_NE(full.find(section), std::string::npos) << section;
        }
    EXPECT_LT(full.size(), static_cast<size_t>(INI_FILE_MAX_BYTES) / 4) << "far within the bound";

    ASSERT_EQ(config_backup_to_card("fullest"), 0);
    const std::string backup = test_read_file(root + "/mnt/ums/fullest/config.ini");
    ASSERT_EQ(backup, full);
    // The user changes a reticle afterwards, then restores the backup.
    read_ini_div('C', 2);
    ini_int_div[INI_DIV_X] = 3;
    ASSERT_EQ(write_ini_div('C', 2), 0);
    ASSERT_EQ(ini_file_save("/cfg/ini/config.ini"), 0);
    ASSERT_NE(test_read_file(user_path), full);
    test_write_file(root + "/mnt/ums/config.ini", backup);
    const size_t from = log_size();
    m_config_update_thread(nullptr);
    EXPECT_EQ(test_read_file(user_path), full) << log_since(from);
    EXPECT_FALSE(fs::exists(root + "/mnt/ums/config.ini"));
    fs::remove_all(root + "/mnt/ums/fullest");
}

// A copy of the fixed ranging file emptied or cut short (by a cut copy, or by a computer) is not
// read as zeros: the ranging frame and the ballistic values come from the other copy, and both
// copies are whole again after the start. With both copies unusable the file is made as at a
// first start, from the ranging offsets of the settings.
TEST_F(StoredFiles, FixedFileEmptyOrCutAtStartTakesTheIntactCopy)
{
    const std::string user = root + "/cfg/ini/config_ranging_fixed.ini";
    const std::string factory = root + "/oem/qox_res/ini/config_ranging_fixed.ini";
    const std::string stored = "[settings]\nini_ranging_x_fixed = 12\nini_ranging_y_fixed = -7\nini_bc_sw = 1\n"
                               "ini_bc_a = 555\n";
    struct Case {
        const char *name;
        std::string user, factory;
        int x, y, bc_a;
    };
    // Offsets of the settings that differ from each other and from the copies', so that a file
    // made with them swapped, or from the wrong place, shows.
    struct Offsets {
        int x = ini_int[INI_RANGING_X_OFFSET], y = ini_int[INI_RANGING_Y_OFFSET];
        ~Offsets()
        {
            ini_int[INI_RANGING_X_OFFSET] = x;
            ini_int[INI_RANGING_Y_OFFSET] = y;
        }
    } restore;
    ini_int[INI_RANGING_X_OFFSET] = 37;
    ini_int[INI_RANGING_Y_OFFSET] = -21;
    const Case cases[] = {
        {"user copy empty", "", stored, 12, -7, 555},
        {"user copy cut after its head", "[settings]\n", stored, 12, -7, 555},
        {"user copy cut before its first key", "[settings]\n; ranging\n", stored, 12, -7, 555},
        {"factory copy empty", stored, "", 12, -7, 555},
        {"factory copy missing", stored, "<missing>", 12, -7, 555},
        {"user copy missing", "<missing>", stored, 12, -7, 555},
        {"both empty", "", "", 37, -21, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (auto [path, text] : {std::pair{user, c.user}, std::pair{factory, c.factory}}) {
            fs::remove(path);
            fs::remove(path + ".bad");
            if (text != "<missing>")
                test_write_file(path, text);
        }
        ASSERT_EQ(loading_fixed_ini_res(), 0);
        EXPECT_EQ(ini_fixed_int[INI_RANGING_X_FIXED], c.x);
        EXPECT_EQ(ini_fixed_int[INI_RANGING_Y_FIXED], c.y);
        EXPECT_EQ(ini_fixed_int[INI_BC_A], c.bc_a);
        // Both copies hold the values now.
        for (const auto &path : {user, factory}) {
            ASSERT_EQ(ini_file_load_FIX(path.substr(root.size()).c_str()), 0);
            EXPECT_EQ(ini_file_read_int_FIX("INI_RANGING_X_FIXED"), c.x) << path;
            EXPECT_EQ(ini_file_read_int_FIX("INI_RANGING_Y_FIXED"), c.y) << path;
            EXPECT_EQ(ini_file_read_int_FIX("INI_BC_A"), c.bc_a) << path;
        }
    }
}

// The Wi-Fi driver from the card replaces the working one only when it is a kernel module for
// the device's machine within its bounds; anything else leaves the working driver and the card's
// file, nothing beside the driver, and the reason in the log.
TEST_F(StoredFiles, WifiDriverThatIsNoKernelModuleForThisMachineIsRefused)
{
    const std::string target = root + "/vendor/lib/modules/8723ds.ko";
    const std::string card = root + "/mnt/ums/8723ds.ko";
    const std::string working = test_kernel_module("the working driver");
    const std::string good = test_kernel_module("the new driver");
    auto with_byte = [](std::string elf, size_t at, char v) {
        elf[at] = v;
        return elf;
    };
    struct Case {
        const char *name;
        std::string card;
        const char *why;
    };
    const Case cases[] = {
        {"empty", "", "too short"},
        {"cut inside its header", good.substr(0, 40), "too short"},
        {"not an ELF file", std::string(4096, 'x') + "vermagic=", "not an ELF file"},
        {"an executable", test_kernel_module("x", {.type = 2}), "not a relocatable object"},
        {"no version mark", with_byte(good, 52, 'V'), "without the kernel's version mark"},
        {"x86-64 with the version mark", test_kernel_module("x", {.elf_class = 2, .machine = 62}), "another machine"},
        {"64-bit ARM", test_kernel_module("x", {.elf_class = 2, .machine = 183}), "another machine"},
        {"32-bit x86", test_kernel_module("x", {.machine = 3}), "another machine"},
        {"big-endian ARM", test_kernel_module("x", {.data = 2}), "another machine"},
        {"cut to 128 bytes", good.substr(0, 128), "section table does not lie within the file"},
        {"cut by one byte", good.substr(0, good.size() - 1), "section table does not lie within the file"},
        {"section table before its end", with_byte(good, 32, 10), "section table does not lie within the file"},
        {"no section", with_byte(good, 48, 0), "section table does not lie within the file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test_write_file(target, working);
        test_write_file(card, c.card);
        size_t from = log_size();
        m_KO_update_thread(nullptr);
        EXPECT_EQ(test_read_file(target), working);
        EXPECT_EQ(test_read_file(card), c.card);
        EXPECT_FALSE(fs::exists(target + ".new"));
        EXPECT_NE(log_since(from).find(c.why), std::string::npos) << log_since(from);
    }
    {
        SCOPED_TRACE("past its bound");
        test_write_file(card, good);
        fs::resize_file(card, WIFI_KO_MAX_BYTES + 1);
        m_KO_update_thread(nullptr);
        EXPECT_EQ(test_read_file(target), working);
        EXPECT_TRUE(fs::exists(card));
    }
    test_write_file(card, good);
    m_KO_update_thread(nullptr);
    EXPECT_EQ(test_read_file(target), good);
}

// A good package that the storage cannot hold: the install says why (the write's error), the
// installed package stays and nothing is left beside it.
TEST_F(StoredFiles, PackageInstallOnAFullStorageTellsWhy)
{
    const std::string in = root + "/tmp/pkg.in";
    test_write_file(in, std::string(200000, 'p') + std::string("1.0.1\0OVIS\0\0\0\0\0", 15));
    ASSERT_EQ(app_pack_make(in.c_str(), 0, 0, 0, (root + "/mnt/ums/vr_app.pak").c_str()), 0);
    test_write_file(root + "/oem/app.pak", "the installed package");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The storage holds 64 KiB more than there is now, as a full one would.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &lim);
        char version[APP_VERSION_LEN + 1], model[APP_MODEL_LEN + 1];
        int r = AppUpdatePro("vr_app", version, model, 1);
        _exit(r == -1 ? app_package_write_error() : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EFBIG);
    EXPECT_EQ(test_read_file(root + "/oem/app.pak"), "the installed package");
    EXPECT_FALSE(fs::exists(root + "/oem/app.pak.part"));
    // A bad package is no write failure.
    test_write_file(root + "/mnt/ums/vr_app.pak", std::string(100, 'x'));
    char version[APP_VERSION_LEN + 1], model[APP_MODEL_LEN + 1];
    EXPECT_EQ(AppUpdatePro("vr_app", version, model, 1), -1);
    EXPECT_EQ(app_package_write_error(), 0);
    fs::remove(root + "/mnt/ums/vr_app.pak");
}

// What a cut replacement left beside a stored file goes at the next start (beside a backup on the
// card, at its mount), whatever its size; anything else of that name (a folder) and the files
// themselves stay.
TEST_F(StoredFiles, LeftoversOfCutReplacementsGoAtStart)
{
    const std::vector<std::string> left = {"/oem/app.pak.part", "/cfg/ini/config.ini.new", "/cfg/ini/config.ini.tmp",
                                           "/vendor/lib/modules/8723ds.ko.new", "/mnt/ums/SN1_25mm/config.ini.new",
                                           "/KFB.raw.new", "/userdata/update.img.new", "/userdata/oem.img.new"};
    for (const auto &p : left)
        test_write_file(root + p, std::string(1 << 20, 'z'));
    fs::create_directories(root + "/cfg/logo_app.jpg.new");
    // A copy of the system image kept whole (the update engine's) stays.
    test_write_file(root + "/userdata/update.img", "IMAGE");
    const std::string config = test_read_file(root + "/cfg/ini/config.ini");
    // The K file's leftover too, wherever the program was started from; the card's wait for its
    // check.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(stored_files_leftovers_remove(), static_cast<int>(left.size()) - 1);
    EXPECT_TRUE(fs::exists(root + "/mnt/ums/SN1_25mm/config.ini.new")) << "the card's before its check";
    EXPECT_EQ(card_leftovers_remove(), 1);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(test_read_file(root + "/userdata/update.img"), "IMAGE");
    for (const auto &p : left)
        EXPECT_FALSE(fs::exists(root + p)) << p;
    EXPECT_TRUE(fs::is_directory(root + "/cfg/logo_app.jpg.new"));
    EXPECT_EQ(test_read_file(root + "/cfg/ini/config.ini"), config);
    fs::remove_all(root + "/cfg/logo_app.jpg.new");
}
