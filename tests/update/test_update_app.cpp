// Updates from the card as a user meets them: vr_app over ircore_sim, the information screen
// opened from the settings menu, its app-update entry (MENU) and its hidden sequence (RIGHT held
// four times), keys through the key devices, and what the screen tree, the log, the shell log
// and the files of the root show.
#include "settings/settings_pad.h"
#include "update/popup_screen.h"
#include "update/update_fixture.h"
#include "support/test_jpeg_bomb.h"
#include "resource/resource_manager.h"
#include "tool/m_ini.h"

#include <fstream>
#include <sstream>

using namespace settings_app;
using namespace std::chrono_literals;

namespace {

constexpr int kInformation = 8;
// The system image's popup runs 25 s x 1.8, the firmware's 20 s x 1.8.
constexpr auto kLongJob = 120s;

std::vector<std::string> shell(const Device &d)
{
    return test_lines(d.file("/sim/shell.log"));
}

bool shell_has(const Device &d, const std::string &cmd)
{
    auto lines = shell(d);
    return std::find(lines.begin(), lines.end(), cmd) != lines.end();
}

size_t shell_count(const Device &d, const std::string &cmd)
{
    auto lines = shell(d);
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), cmd));
}

// The device is off after its "poweroff": the program has ended through its stop path, status 0.
void expect_ended_by_poweroff(Device &d)
{
    ASSERT_NO_FATAL_FAILURE(d.expect_exit_0(60s));
    EXPECT_NE(d.log().find("app stop"), std::string::npos);
}

size_t log_count(const Device &d, const std::string &what)
{
    return count_of(d.log(), what);
}

bool exists(const Device &d, const std::string &path)
{
    return fs::exists(d.root() + path);
}

bool information_shown(const Device &d)
{
    return d.tree().find("text=\"Serial number:") != std::string::npos;
}

// The information screen, shown.
void open_information(const Device &d)
{
    d.open_entry(kInformation);
    ASSERT_TRUE(d.wait([&] { return information_shown(d); })) << d.tree();
}

// The app-update entry: the first of the screen's buttons, focused when it opens.
void press_app_update(const Device &d)
{
    ASSERT_TRUE(d.press_seen(KEY_MENU)) << d.key_lines();
}

// RIGHT held four times runs the hidden sequence.
void hidden_sequence(const Device &d)
{
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(d.hold(KEY_RIGHT, 504)) << d.key_lines();
}

// The log's last lines, to show where a job stood.
std::string log_tail(const Device &d, size_t n = 60)
{
    auto lines = test_lines(d.log());
    std::string out;
    for (size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); i++)
        out += lines[i] + "\n";
    return out;
}

// With VR_SHOT_DIR set, keeps the first screen picture written after now as DIR/<name>.png, to be
// looked at by eye (a toast up now is in it).
void keep_screen(const Device &d, const std::string &name)
{
    const char *dir = getenv("VR_SHOT_DIR");
    if (!dir)
        return;
    const std::string png = d.root() + "/sim/screen.png";
    std::error_code ec;
    const auto before = fs::last_write_time(png, ec);
    if (d.wait([&] { return fs::last_write_time(png, ec) != before; }, 10s))
        fs::copy_file(png, std::string(dir) + "/" + name + ".png", fs::copy_options::overwrite_existing, ec);
}

const std::string kEngineLine =
    "updateEngine --image_url=/userdata/update.img --misc=update --savepath=/userdata/update.img";

} // namespace

// ---------------------------------------------------------------- application package

TEST(UpdateApp, AppUpdateEntryOffersThePackageAndInstallsIt)
{
    Device d("pkg", {}, [](const std::string &root) {
        test_write_file(root + "/mnt/ums/vr_app.pak", test_from_hex(kUpdateFixtureHex));
    });
    open_information(d);
    press_app_update(d);
    ASSERT_TRUE(wait_text(d, "OVIS_V1.2.3")) << d.tree();
    EXPECT_TRUE(has_text(d, "Software update"));
    EXPECT_TRUE(has_text(d, "Install this software?"));
    // Checked, nothing installed yet.
    EXPECT_FALSE(exists(d, "/oem/app.pak"));

    ASSERT_TRUE(d.press_seen(KEY_MENU)) << d.key_lines();
    ASSERT_NO_FATAL_FAILURE(d.expect_exit_0(60s));
    EXPECT_EQ(d.file("/oem/app.pak"), "HELLO\n");
    EXPECT_FALSE(exists(d, "/mnt/ums/vr_app.pak"));
    EXPECT_TRUE(shell_has(d, "/etc/init.d/S50usbdevice stop"));
    EXPECT_NE(d.log().find("===========Application update=============="), std::string::npos);
}

// A package for another device is refused on the screen, saying so, before anything is written;
// one of this device not newer than the program installed is asked again with both versions, and
// once installed it leaves the card whatever its name.
TEST(UpdateApp, APackageForAnotherDeviceIsRefusedAndAnOlderOneAskedAgain)
{
    Device d("pkg_model", {}, [](const std::string &root) {
        test_write_file(root + "/mnt/ums/vr_app_other.pak", update_package("OTHER\n", "1.0.1", "OTHERSIGHT"));
    });
    open_information(d);
    press_app_update(d);
    ASSERT_TRUE(wait_text(d, "No valid update package\\nThe package is for another device")) << d.tree();
    keep_screen(d, "package of another device");
    EXPECT_FALSE(exists(d, "/oem/app.pak"));
    EXPECT_TRUE(exists(d, "/mnt/ums/vr_app_other.pak"));
    EXPECT_EQ(log_count(d, "update dialog 1"), 0u);
    ASSERT_TRUE(d.wait([&] { return !has_text(d, "No valid update package\\nThe package is for another device"); }));

    fs::remove(d.root() + "/mnt/ums/vr_app_other.pak");
    test_write_file(d.root() + "/mnt/ums/vr_app_old.bin", update_package("OLDER\n", "0.9.0", "OVIS"));
    ASSERT_TRUE(d.wait([&] { return information_shown(d); })) << d.tree();
    press_app_update(d);
    ASSERT_TRUE(wait_text(d, "OVIS_V0.9.0")) << d.tree();
    ASSERT_TRUE(d.press_seen(KEY_MENU)) << d.key_lines();
    ASSERT_TRUE(wait_text(d, "Not newer than the installed one")) << d.tree();
    EXPECT_TRUE(has_text(d, "Installed: V1.0.0"));
    EXPECT_TRUE(has_text(d, "Offered: V0.9.0"));
    EXPECT_TRUE(has_text(d, "Install this software?"));
    EXPECT_FALSE(exists(d, "/oem/app.pak"));
    const std::vector<std::string> lines = {"Not newer than the installed one", "Installed: V1.0.0",
                                            "Offered: V0.9.0", "Install this software?"};
    popup_screen::expect_legible(d, popup_screen::picture_with_captions(d, TestPicture{}, lines), lines,
                                 "package not newer");
    ASSERT_TRUE(d.press_seen(KEY_MENU)) << d.key_lines();
    ASSERT_NO_FATAL_FAILURE(d.expect_exit_0(60s));
    EXPECT_EQ(d.file("/oem/app.pak"), "OLDER\n");
    EXPECT_FALSE(exists(d, "/mnt/ums/vr_app_old.bin"));
}

// The package's own fields on the dialog: a line break in its version is one line across the
// panel that ends with dots, never a second line over the question below it; the log keeps one
// line per entry.
TEST(UpdateApp, ThePackagesFieldsStayOnTheirLine)
{
    Device d("pkg_fields", {}, [](const std::string &root) {
        test_write_file(root + "/mnt/ums/vr_app.pak", update_package("HELLO\n", "9\nFORG", "OVIS"));
    });
    open_information(d);
    press_app_update(d);
    ASSERT_TRUE(wait_text(d, "OVIS_V9\\nFORG")) << d.tree();
    EXPECT_TRUE(has_text(d, "Install this software?"));
    std::string line, question;
    for (const auto &l : test_lines(d.tree())) {
        if (l.find("text=\"OVIS_V9\\nFORG\"") != std::string::npos)
            line = l;
        if (l.find("text=\"Install this software?\"") != std::string::npos)
            question = l;
    }
    std::smatch m, q;
    ASSERT_TRUE(std::regex_search(line, m, std::regex(" y=(\\d+) w=\\d+ h=(\\d+) "))) << line;
    ASSERT_TRUE(std::regex_search(question, q, std::regex(" y=(\\d+) "))) << question;
    EXPECT_LE(std::stoi(m[1]) + std::stoi(m[2]), std::stoi(q[1])) << "the line ends above the question\n"
                                                                    << line << "\n" << question;
    EXPECT_EQ(test_log_foreign_lines(d.log(), "FORG"), std::vector<std::string>{}) << d.log();
}

namespace {

// The highest resident size vr_app has had, in KiB (VmHWM), or -1.
long peak_kib(const Device &d)
{
    std::istringstream in(test_read_file("/proc/" + std::to_string(d.pid()) + "/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// A package of body_len bytes (byte i of the body is i * 7 + 1), version "1.2.3", model
// "OVIS", written a piece at a time.
void write_package(const std::string &path, size_t body_len)
{
    uint16_t table[256];
    for (unsigned i = 0; i < 256; i++) {
        uint16_t c = static_cast<uint16_t>(i << 8);
        for (int b = 0; b < 8; b++)
            c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
        table[i] = c;
    }
    uint16_t crc = 0;
    auto scramble_out = [&](std::string &chunk, std::ofstream &out) {
        for (char &ch : chunk) {
            uint8_t x = static_cast<uint8_t>(static_cast<uint8_t>(ch) ^ 0x5A);
            x = static_cast<uint8_t>((x >> 3) | (x << 5));
            ch = static_cast<char>(x);
            crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ x) & 0xFF]);
        }
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    };
    std::ofstream out(path, std::ios::binary);
    std::string chunk;
    for (size_t at = 0; at < body_len;) {
        size_t n = std::min<size_t>(1 << 20, body_len - at);
        chunk.resize(n);
        for (size_t i = 0; i < n; i++)
            chunk[i] = static_cast<char>((at + i) * 7 + 1);
        scramble_out(chunk, out);
        at += n;
    }
    std::string tail = std::string("1.2.3") + std::string(1, '\0') + "OVIS" + std::string(8, '\0');
    scramble_out(tail, out);
    const char c[2] = {static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF)};
    out.write(c, 2);
}

// A late pass of the main loop: how long it came after the one before, the part of that the loop
// waited for a processor of the loaded machine, and the part it ran (ms).
struct LatePass {
    long gap = 0, waited = 0, ran = 0;
};

// The late passes in a part of the log.
std::vector<LatePass> late_passes(const std::string &log)
{
    std::vector<LatePass> out;
    for (const auto &line : test_lines(log)) {
        size_t at = line.find("main loop pass late: ");
        if (at == std::string::npos)
            continue;
        LatePass p;
        if (sscanf(line.c_str() + at, "main loop pass late: %ld ms, %ld ms of it waiting for a processor, %ld ms",
                   &p.gap, &p.waited, &p.ran) == 3)
            out.push_back(p);
    }
    return out;
}

} // namespace

// A package far above the bound is refused at once, by its size: nothing of it is read.
TEST(UpdateApp, APackageAboveTheBoundIsRefusedUnread)
{
    Device d("huge", {}, [](const std::string &root) {
        const std::string pak = root + "/mnt/ums/vr_app.pak";
        test_write_file(pak, "");
        ASSERT_EQ(truncate(pak.c_str(), 1LL << 30), 0); // 1 GiB, sparse
    });
    open_information(d);
    const long peak = peak_kib(d);
    ASSERT_GT(peak, 0);
    const size_t mark = d.log().size();
    press_app_update(d);
    // The refusal comes from the key's own handler: no worker, no popup before it, and no pass of
    // the main loop that ran long enough to read the file.
    ASSERT_TRUE(d.wait_log("no application package to offer", 60s)) << log_tail(d);
    for (const LatePass &p : late_passes(d.log().substr(mark)))
        EXPECT_LE(p.ran, 200) << log_tail(d);
    EXPECT_NE(d.log().find("1073741824 bytes, not a package"), std::string::npos) << log_tail(d);
    EXPECT_TRUE(wait_text(d, "No valid update package")) << d.tree();
    EXPECT_LT(peak_kib(d) - peak, 16 * 1024) << "KiB more at the peak";
    EXPECT_FALSE(exists(d, "/oem/app.pak"));
    // The program still stops at once.
    auto stop = std::chrono::steady_clock::now();
    int status = d.stop();
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_LT(std::chrono::steady_clock::now() - stop, 60s);
}

// A 60 MiB package is checked and installed by workers: the popups are seen, and no pass of the
// main loop runs more than 200 ms meanwhile.
TEST(UpdateApp, ALargePackageInstallsWithThePopupSeenAndTheLoopRunning)
{
    constexpr size_t kBody = 60u << 20;
    Device d("large", {}, [&](const std::string &root) { write_package(root + "/mnt/ums/vr_app.pak", kBody); });
    open_information(d);
    const auto bare = popup_screen::settled(d);
    ASSERT_FALSE(bare.empty());
    press_app_update(d);
    ASSERT_TRUE(wait_text(d, "OVIS_V1.2.3", 60s)) << d.tree() << log_tail(d);
    ASSERT_TRUE(d.press_seen(KEY_MENU)) << d.key_lines();
    EXPECT_TRUE(popup_screen::wait_covered(d, bare, [&] { return d.tree().find("Do not switch off") != std::string::npos; }))
        << "the progress popup is not seen\n" << d.tree();
    ASSERT_NO_FATAL_FAILURE(d.expect_exit_0(120s));
    const std::string installed = d.root() + "/oem/app.pak";
    EXPECT_EQ(fs::file_size(installed), kBody);
    std::ifstream in(installed, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(kBody - 1));
    EXPECT_EQ(in.get(), static_cast<int>(static_cast<uint8_t>((kBody - 1) * 7 + 1)));
    EXPECT_FALSE(exists(d, "/oem/app.pak.part"));
    EXPECT_FALSE(exists(d, "/mnt/ums/vr_app.pak"));
    // From the first read of the package to the end, no pass of the loop runs more than 200 ms:
    // reading and checking the package is the workers' (a check on the loop would run for
    // seconds). The gaps are shown too; on a loaded machine they also hold the time spent
    // waiting for a processor or for the disk to take a write.
    long longest_run = 0, longest_gap = 0;
    const std::string log = d.log();
    for (const LatePass &p : late_passes(log.substr(std::min(log.find("local_update_name:vr_app"), log.size())))) {
        longest_run = std::max(longest_run, p.ran);
        longest_gap = std::max(longest_gap, p.gap - p.waited);
    }
    EXPECT_LE(longest_run, 200) << log_tail(d, 200);
    printf("longest pass of the main loop: %ld ms running, %ld ms late beyond waiting for a processor\n",
           longest_run, longest_gap);
}

// ---------------------------------------------------------------- system image

// A bad package is refused (string 85) and the entry goes on to the system image; MENU held
// cancels, and the dialog opens again; confirmed, the image goes to "/userdata", the update engine
// takes it and the device powers off.
TEST(UpdateApp, BadPackageThenSystemImageCancelledOpenedAgainAndConfirmed)
{
    Device d("image", {}, [](const std::string &root) {
        std::string pak = test_from_hex(kUpdateFixtureHex);
        std::swap(pak[pak.size() - 1], pak[pak.size() - 2]);
        test_write_file(root + "/mnt/ums/vr_app.pak", pak);
        test_write_file(root + "/mnt/ums/update.img", "SYSTEM IMAGE");
        test_write_file(root + "/userdata/old.bin", "old");
    });
    open_information(d);
    press_app_update(d);
    ASSERT_TRUE(d.wait_log("no application package to offer")) << d.log();
    ASSERT_TRUE(wait_text(d, "The device restarts after the update")) << d.tree();
    EXPECT_TRUE(has_text(d, "System update"));
    EXPECT_EQ(log_count(d, "update dialog 0"), 1u);

    // MENU held: the dialog goes, the keys are the information screen's again.
    ASSERT_TRUE(d.hold(KEY_MENU, 505)) << d.key_lines();
    ASSERT_TRUE(d.wait([&] { return !has_text(d, "System update"); })) << d.tree();
    ASSERT_TRUE(d.wait([&] { return information_shown(d); })) << d.tree();
    press_app_update(d);
    ASSERT_TRUE(d.wait([&] { return log_count(d, "update dialog 0") == 2; })) << d.key_lines();
    EXPECT_FALSE(shell_has(d, kEngineLine));

    ASSERT_TRUE(d.press_seen(KEY_MENU)) << d.key_lines();
    ASSERT_TRUE(d.wait([&] { return shell_has(d, kEngineLine); }, 30s)) << d.log();
    EXPECT_EQ(d.file("/userdata/update.img"), "SYSTEM IMAGE");
    EXPECT_FALSE(exists(d, "/userdata/old.bin"));
    EXPECT_TRUE(shell_has(d, "rm /userdata/*"));
    ASSERT_TRUE(wait_text(d, "Update complete", kLongJob)) << d.tree();
    EXPECT_TRUE(d.wait([&] { return shell_count(d, "poweroff") == 1; }, 60s)) << d.log();
    expect_ended_by_poweroff(d);
}

namespace {

// Which answer of a question is focused after the key: none pressed, RIGHT, then LEFT.
const char *focus_name(int key)
{
    return key == KEY_RIGHT ? "Cancel focused" : key == KEY_LEFT ? "OK focused again" : "OK focused";
}

} // namespace

// The progress popup and the failure lie over the information screen, which takes the keys again
// once they have gone.
TEST(UpdateApp, AFailingUpdateEngineShowsTheFailureAndDoesNotPowerOff)
{
    Device d("engine", {}, [](const std::string &root) {
        test_write_file(root + "/mnt/ums/update.img", "SYSTEM IMAGE");
        test_write_file(root + "/sim/shell.rules", "updateEngine *\t1\n");
    });
    open_information(d);
    const auto bare = popup_screen::settled(d);
    ASSERT_FALSE(bare.empty());
    // The information screen's captions, the first button focused, and then the question's
    // answers, each focused and not: all legible on their buttons.
    const std::vector<std::string> buttons = {"Software update", "Factory reset", "Format"};
    TestPicture shown = popup_screen::picture_with_captions(d, TestPicture{}, buttons);
    popup_screen::expect_legible(d, shown, buttons, "information screen");
    press_app_update(d);
    ASSERT_TRUE(wait_text(d, "System update")) << d.tree();
    const std::vector<std::string> answers = {"OK", "Cancel"};
    for (int key : {0, KEY_RIGHT, KEY_LEFT}) {
        if (key) {
            ASSERT_TRUE(d.press_seen(key)) << d.key_lines();
        }
        shown = popup_screen::picture_with_captions(d, shown, answers);
        popup_screen::expect_legible(d, shown, answers, std::string("update question, ") + focus_name(key));
    }
    ASSERT_TRUE(d.press_seen(KEY_MENU)) << d.key_lines();
    EXPECT_TRUE(popup_screen::wait_covered(
        d, bare, [&] { return d.tree().find("Do not switch off") != std::string::npos; }, 60s))
        << "the progress popup is not seen\n" << d.tree();
    // The failure shows for 2 s, a small text where the progress popup was: in the pictures,
    // written once a second, a busy machine can miss it; listed above the screen is what can be
    // relied on.
    EXPECT_TRUE(popup_screen::on_system_layer(d, "text=\"Update failed\"", kLongJob)) << d.tree();
    EXPECT_TRUE(shell_has(d, kEngineLine));
    EXPECT_FALSE(has_text(d, "Update complete"));
    // The failure toast ends, and no power-off follows.
    ASSERT_TRUE(d.wait([&] { return !has_text(d, "Update failed"); })) << d.tree();
    EXPECT_EQ(shell_count(d, "poweroff"), 0u);
    EXPECT_TRUE(information_shown(d));
    EXPECT_TRUE(popup_screen::keys_back_to(d, "info_main_event_handler", KEY_RIGHT)) << d.key_lines();
}

// ---------------------------------------------------------------- driver, icon, configuration

namespace {

struct replaced_file {
    const char *name;
    const char *source;
    const char *target;
    std::string old_content;
    std::string new_content;
};

const replaced_file kDriver = {"driver", "/mnt/ums/8723ds.ko", "/vendor/lib/modules/8723ds.ko",
                               kernel_module("OLD DRIVER"), kernel_module("NEW DRIVER")};
const replaced_file kIcon = {"icon", "/mnt/ums/icon_laser_target.png", "/oem/qox_res/ui_Q/icon_laser_target.png", "",
                             "NEW ICON"};
const replaced_file kConfig = {"config", "/mnt/ums/config.ini", "/cfg/ini/config.ini", "", ""};

struct replace_case {
    const replaced_file *file;
    bool copy_fails;
};

std::string config_with(const std::string &root, const std::string &key, int value)
{
    std::string text = test_read_file(root + "/oem/qox_res/ini/config.ini");
    return std::regex_replace(text, std::regex("(^|\n)" + key + "\\s*=\\s*-?\\d+"), "$1" + key + " = " + std::to_string(value));
}

class UpdateReplace : public testing::TestWithParam<replace_case> {};

// The user's configuration once the start has stored it whole, its reticle sections with it: a
// restore must hold every key the stored configuration holds.
std::string stored_whole_config(Device &d)
{
    const std::string path = "/cfg/ini/config.ini";
    // The start stores its reticle sections before it gives the keys to the user.
    EXPECT_TRUE(d.wait([&] { return log_count(d, "keys on") >= 1; }, 120s)) << d.log();
    EXPECT_TRUE(d.wait([&] { return d.file(path).find("[div_a0]") != std::string::npos; }, 60s)) << d.file(path);
    return d.file(path);
}

} // namespace

TEST_P(UpdateReplace, TheNewFileReplacesTheOldOrBothStay)
{
    const replace_case c = GetParam();
    const replaced_file &f = *c.file;
    const bool config = &f == &kConfig;
    std::string old_content = f.old_content, new_content = f.new_content;
    Device d(f.name, {}, [&](const std::string &root) {
        if (&f == &kIcon) // a picture: the icon is checked by decoding it
            new_content = test_read_file(root + "/oem/qox_res/ui_Q/icon_take_photo_02.png");
        if (config) {
            // The user's configuration as the factory's; the card's with two values changed.
            test_write_file(root + f.target, test_read_file(root + "/oem/qox_res/ini/config.ini"));
            new_content = std::regex_replace(config_with(root, "ini_palette", 3),
                                             std::regex("(^|\n)ini_brightness\\s*=\\s*-?\\d+"), "$1ini_brightness = 8");
        } else if (!old_content.empty()) {
            test_write_file(root + f.target, old_content);
        }
        if (old_content.empty() && !config)
            old_content = test_read_file(root + f.target);
        test_write_file(root + f.source, new_content);
        if (c.copy_fails)
            test_write_file(root + "/sim/shell.rules", std::string("cp ") + f.source + " *\t1\n");
    });
    ASSERT_TRUE(config || !old_content.empty());
    if (config && !c.copy_fails) {
        // The card's copy is the user's running configuration (every key the device stores) with
        // two values changed: a file taken whole.
        new_content = std::regex_replace(
            std::regex_replace(stored_whole_config(d), std::regex("(^|\n)ini_palette\\s*=\\s*-?\\d+"), "$1ini_palette = 3"),
            std::regex("(^|\n)ini_brightness\\s*=\\s*-?\\d+"), "$1ini_brightness = 8");
        test_write_file(d.root() + f.source, new_content);
    }
    open_information(d);
    press_app_update(d);
    const std::string cp = std::string("cp ") + f.source + " " + f.target + ".new";
    ASSERT_TRUE(d.wait([&] { return shell_has(d, cp); })) << d.log();

    if (c.copy_fails) {
        ASSERT_TRUE(wait_text(d, "Update failed")) << d.tree();
        // The program rewrites its own configuration as it runs: the values tell.
        if (config)
            EXPECT_TRUE(config_has(d, "ini_palette", 1) && config_has(d, "ini_brightness", 5)) << d.file(f.target);
        else
            EXPECT_EQ(d.file(f.target), old_content);
        EXPECT_EQ(d.file(f.source), new_content);
        EXPECT_FALSE(exists(d, std::string(f.target) + ".new"));
        return;
    }
    if (config) {
        ASSERT_NO_FATAL_FAILURE(d.expect_exit_0(60s));
        EXPECT_FALSE(exists(d, f.source));
        // The stop saved the reloaded values, not the ones the program started with.
        EXPECT_TRUE(config_has(d, "ini_palette", 3)) << d.file(f.target);
        EXPECT_TRUE(config_has(d, "ini_brightness", 8)) << d.file(f.target);
        // The next start reads them, and its own stop keeps them.
        TestProcess again;
        ASSERT_TRUE(again.start({test_bin("vr_app"), "nousb"}, {"VR_ROOT=" + d.root(), "VR_WINDOW"}, d.root() + ".out2"));
        ASSERT_TRUE(d.wait([&] { return log_count(d, "keys on") >= 2; }, kBoot)) << d.log();
        kill(again.pid, SIGINT);
        again.wait_for(30s);
        fs::remove(d.root() + ".out2");
        EXPECT_TRUE(config_has(d, "ini_palette", 3)) << d.file(f.target);
        EXPECT_TRUE(config_has(d, "ini_brightness", 8)) << d.file(f.target);
        return;
    }
    ASSERT_TRUE(d.wait([&] { return !exists(d, f.source); })) << d.log();
    EXPECT_EQ(d.file(f.target), new_content);
    EXPECT_FALSE(exists(d, std::string(f.target) + ".new"));
    EXPECT_FALSE(has_text(d, "Update failed"));
}

INSTANTIATE_TEST_SUITE_P(Files, UpdateReplace,
                         testing::Values(replace_case{&kDriver, false}, replace_case{&kDriver, true},
                                         replace_case{&kIcon, false}, replace_case{&kIcon, true},
                                         replace_case{&kConfig, false}, replace_case{&kConfig, true}),
                         [](const testing::TestParamInfo<replace_case> &i) {
                             return std::string(i.param.file->name) + (i.param.copy_fails ? "CopyFails" : "Replaced");
                         });

// A configuration on the card replaces the user's only when a start would read it as it says:
// each hostile form is refused with the failure shown, the user's settings (palette 3,
// brightness 2) stay, the card's file stays for another try, and nothing is left beside the
// user's file. A file an editor saved (byte-order mark, CRLF, a long comment) is then taken.
TEST(UpdateApp, ConfigurationThatAStartWouldNotReadAsItSaysIsRefusedAndTheUsersKept)
{
    const std::string kUser = "/cfg/ini/config.ini";
    Device d("cfgform", {}, [](const std::string &root) { set_config(root, {{"ini_palette", 3}, {"ini_brightness", 2}}); });
    // The user's configuration as the program stores it: every key it holds.
    const std::string factory = stored_whole_config(d);
    auto with = [&](const std::string &key, const std::string &value) {
        return std::regex_replace(factory, std::regex("(^|\n)" + key + "\\s*=\\s*-?\\d+"), "$1" + key + " = " + value);
    };
    auto reticle_with = [&](const std::string &key, const std::string &value) {
        std::smatch m;
        if (!std::regex_search(factory, m, std::regex("\\[div_a0\\][^\\[]*\n" + key + "\\s*=\\s*(-?\\d+)")))
            return factory;
        return factory.substr(0, static_cast<size_t>(m.position(1))) + value +
               factory.substr(static_cast<size_t>(m.position(1) + m.length(1)));
    };
    std::string unended = factory;
    while (!unended.empty() && isspace(static_cast<unsigned char>(unended.back())))
        unended.pop_back();
    // What the screen says after "Update failed": the reason, in the user's language.
    const std::string kCut = "The file is cut short", kDamaged = "The file is damaged";
    const std::string kKey = "Configuration not taken: ";
    const struct {
        const char *what;
        std::string text;
        std::string shown;
    } hostile[] = {
        {"empty", "", kCut},
        {"cut short", factory.substr(0, 5), kCut},
        {"its last value cut", unended.substr(0, unended.size() - 1), kCut},
        {"its last line end cut", unended, kCut},
        {"junk number", with("ini_palette", "5 colours"), kKey + "setting:ini_palette"},
        {"octal-looking number out of range", with("ini_palette", "010"), kKey + "setting:ini_palette"},
        {"hex number", with("ini_brightness", "0x4"), kKey + "setting:ini_brightness"},
        {"out of range", with("ini_brightness", "99"), kKey + "setting:ini_brightness"},
        {"a tenth palette", with("ini_palette", "10"), kKey + "setting:ini_palette"},
        {"a reticle value that is no number", reticle_with("ini_div_x", "abc"), kKey + "div_a0:ini_div_x"},
        {"a reticle value of twenty digits", reticle_with("ini_div_y", "12345678901234567890"),
         kKey + "div_a0:ini_div_y"},
        {"binary", std::string("\x00\xff\x13[\x01=\n\x7f\x80garbage\xfe\n", 18), kDamaged},
        {"larger than an ini file may be", factory + std::string(INI_FILE_MAX_BYTES, ';') + "\n", kDamaged},
    };
    open_information(d);
    for (const auto &h : hostile) {
        SCOPED_TRACE(h.what);
        test_write_file(d.root() + "/mnt/ums/config.ini", h.text);
        const size_t refusals = log_count(d, "refused");
        press_app_update(d);
        ASSERT_NE(h.text, factory);
        ASSERT_TRUE(d.wait([&] { return log_count(d, "refused") > refusals; })) << log_tail(d);
        const std::string shown = "Update failed\\n" + h.shown;
        ASSERT_TRUE(wait_text(d, shown)) << d.tree() << log_tail(d);
        keep_screen(d, std::string("config refused, ") + h.what);
        EXPECT_TRUE(config_has(d, "ini_palette", 3) && config_has(d, "ini_brightness", 2)) << d.file(kUser);
        EXPECT_EQ(d.file("/mnt/ums/config.ini"), h.text);
        EXPECT_FALSE(exists(d, kUser + ".new"));
        EXPECT_FALSE(exists(d, kUser + ".bad"));
        // The toast's end gives the keys back.
        ASSERT_TRUE(d.wait([&] { return !has_text(d, shown); })) << d.tree();
    }

    // As an editor on a computer saves it: a byte-order mark, CRLF, a comment of 2000 bytes.
    std::string edited = "\xEF\xBB\xBF; " + std::string(2000, 'c') + "\n" +
                         std::regex_replace(with("ini_palette", "9"), std::regex("\n"), "\r\n");
    edited = std::regex_replace(edited, std::regex("(^|\n)ini_brightness\\s*=\\s*-?\\d+"), "$1ini_brightness = 4");
    test_write_file(d.root() + "/mnt/ums/config.ini", edited);
    press_app_update(d);
    ASSERT_NO_FATAL_FAILURE(d.expect_exit_0(60s));
    EXPECT_FALSE(exists(d, "/mnt/ums/config.ini"));
    // A palette the phone app sets, as the menu's 1 to 7, is taken.
    EXPECT_TRUE(config_has(d, "ini_palette", 9)) << d.file(kUser);
    EXPECT_TRUE(config_has(d, "ini_brightness", 4)) << d.file(kUser);
    EXPECT_FALSE(exists(d, kUser + ".bad"));
}

// ---------------------------------------------------------------- logo, palette, firmware

namespace {

// A boot-loader picture that is not a whole number of 512-byte blocks.
std::string uboot_bmp()
{
    std::string b = "BM";
    b.resize(700, '\x11');
    return b;
}

void card_logos(const std::string &root)
{
    std::string jpg = test_read_file(root + "/oem/qox_res/kernel_logo/logo_kernel_1024x768.jpg");
    test_write_file(root + "/mnt/ums/logo.jpg", jpg);
    test_write_file(root + "/mnt/ums/logo_app.jpg", jpg + "APP");
}

} // namespace

// The hidden sequence writes the boot logos; a second logo update in the same run is not started,
// and the sequence goes on to the palette table.
TEST(UpdateApp, HiddenSequenceWritesTheLogosOnceThenThePalette)
{
    Device d("logo", {}, [](const std::string &root) {
        test_write_file(root + "/oem/qox_res/logo/logo_uboot.bmp", uboot_bmp());
        card_logos(root);
    });
    const std::string dd = "dd if=/tmp/logo.img  of=/dev/block/by-name/logo";
    const std::string app_logo = d.file("/mnt/ums/logo_app.jpg");
    open_information(d);
    hidden_sequence(d);
    ASSERT_TRUE(d.wait([&] { return shell_has(d, dd); })) << d.log();
    ASSERT_TRUE(wait_text(d, "Update complete Done")) << d.tree();
    ASSERT_TRUE(d.wait([&] { return !exists(d, "/mnt/ums/logo.jpg") && !exists(d, "/mnt/ums/logo_app.jpg"); }));
    // The boot loader's picture padded with zeros to 1024 bytes, then the kernel's BMP.
    std::string image = d.file("/tmp/logo.img");
    std::string padded = uboot_bmp() + std::string(1024 - 700, '\0');
    ASSERT_GT(image.size(), padded.size());
    EXPECT_EQ(image.substr(0, padded.size()), padded);
    EXPECT_EQ(image.substr(padded.size()), d.file("/tmp/logo_kernel.bmp"));
    EXPECT_EQ(image.substr(padded.size(), 2), "BM");
    EXPECT_EQ(d.file("/cfg/logo_app.jpg"), app_logo);

    // New logos and a palette table on the card: the logos stay, the palette goes to the core.
    card_logos(d.root());
    test_write_file(d.root() + "/mnt/ums/ir_lut.bin", std::string(300, '\x42'));
    // The toast's end gives the keys back.
    ASSERT_TRUE(d.wait([&] { return !has_text(d, "Update complete Done"); })) << d.tree();
    ASSERT_TRUE(d.hold(KEY_RIGHT, 504)) << d.key_lines();
    ASSERT_TRUE(d.wait([&] { return !exists(d, "/mnt/ums/ir_lut.bin"); }, 60s)) << log_tail(d);
    ASSERT_TRUE(wait_text(d, "Update complete Done")) << d.tree();
    EXPECT_NE(d.file("/sim/ircore_sim.log").find("table upload complete: 300 bytes"), std::string::npos);
    EXPECT_EQ(shell_count(d, dd), 1u);
    EXPECT_TRUE(exists(d, "/mnt/ums/logo.jpg"));
}

// A logo that does not decode whole within the interface's bounds (a scan bomb, a file cut
// short, no picture, more bytes than a logo may hold) is refused before anything is written: no
// boot partition write, the user's logo as it was, the card's files kept for another try, and
// the failure shown.
TEST(UpdateApp, LogoThatDoesNotDecodeWholeIsRefusedBeforeAnythingIsWritten)
{
    Device d("logobad", {}, [](const std::string &root) {
        test_write_file(root + "/oem/qox_res/logo/logo_uboot.bmp", uboot_bmp());
    });
    const std::string good = d.file("/oem/qox_res/kernel_logo/logo_kernel_1024x768.jpg");
    const std::string user_logo = d.file("/cfg/logo_app.jpg");
    ASSERT_FALSE(user_logo.empty());
    const std::string bomb = test_jpeg_scan_bomb(1024, 20000);
    const struct {
        const char *what;
        std::string kernel, app;
    } rows[] = {
        {"app logo a scan bomb", good, bomb},
        {"boot logo a scan bomb", bomb, good},
        {"app logo cut short", good, good.substr(0, good.size() / 2)},
        {"app logo no picture", good, "not a picture"},
        {"app logo larger than a logo may be", good, good + std::string(9 << 20, '\0')},
    };
    const std::string dd = "dd if=/tmp/logo.img  of=/dev/block/by-name/logo";
    open_information(d);
    bool first = true;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        test_write_file(d.root() + "/mnt/ums/logo.jpg", r.kernel);
        test_write_file(d.root() + "/mnt/ums/logo_app.jpg", r.app);
        const size_t failures = log_count(d, "error!");
        if (first)
            hidden_sequence(d);
        else
            ASSERT_TRUE(d.hold(KEY_RIGHT, 504)) << d.key_lines();
        first = false;
        ASSERT_TRUE(d.wait([&] { return log_count(d, "error!") > failures; }, 60s)) << log_tail(d);
        ASSERT_TRUE(wait_text(d, "Update failed")) << d.tree();
        EXPECT_EQ(shell_count(d, dd), 0u);
        EXPECT_EQ(d.file("/cfg/logo_app.jpg"), user_logo);
        EXPECT_FALSE(exists(d, "/cfg/logo_app.jpg.new"));
        EXPECT_EQ(d.file("/mnt/ums/logo_app.jpg"), r.app);
        EXPECT_EQ(d.file("/mnt/ums/logo.jpg"), r.kernel);
        ASSERT_TRUE(d.wait([&] { return !has_text(d, "Update failed"); })) << d.tree();
    }
    EXPECT_NE(d.log().find("refused while decoding: more than " + std::to_string(IMAGE_JPEG_MAX_SCANS) + " scans"),
              std::string::npos);
}

TEST(UpdateApp, CoreFirmwareAcceptedPowersOff)
{
    Device d("fw", {}, [](const std::string &root) { test_write_file(root + "/mnt/ums/ir_fw.bin", std::string(300, '\x5A')); });
    open_information(d);
    hidden_sequence(d);
    ASSERT_TRUE(d.wait_log("vo_state 0")) << d.log();
    ASSERT_TRUE(wait_text(d, "探测器固件升级成功!", kLongJob)) << log_tail(d);
    EXPECT_FALSE(exists(d, "/mnt/ums/ir_fw.bin"));
    EXPECT_TRUE(d.wait([&] { return shell_count(d, "poweroff") == 1; }, 60s)) << d.log();
    expect_ended_by_poweroff(d);
}

TEST(UpdateApp, CoreFirmwareRefusedBringsThePictureBack)
{
    Device d("fwno", {"--refuse", "09"},
             [](const std::string &root) { test_write_file(root + "/mnt/ums/ir_fw.bin", std::string(300, '\x5A')); });
    open_information(d);
    hidden_sequence(d);
    ASSERT_TRUE(d.wait_log("vo_state 0")) << d.log();
    ASSERT_TRUE(wait_text(d, "探测器固件升级失败!", kLongJob)) << log_tail(d);
    EXPECT_TRUE(d.wait_log("vo_state 1")) << d.log();
    EXPECT_TRUE(exists(d, "/mnt/ums/ir_fw.bin"));
    ASSERT_TRUE(d.wait([&] { return !has_text(d, "探测器固件升级失败!"); })) << d.tree();
    EXPECT_EQ(shell_count(d, "poweroff"), 0u);
}
