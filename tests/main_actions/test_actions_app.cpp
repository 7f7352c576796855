// The main screen's actions as a user meets them: vr_app and ircore_sim on a fresh root, keys
// through the key devices; what happens is read from sim/ui-tree.txt, the storage, sim/shell.log,
// the core simulator's log and the program's log.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/test_private_ns.h"
#include "support/test_process.h"
#include "support/test_keys.h"
#include "support/test_root.h"
#include "support/test_mkroot.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char *kNav = "/dev/input/by-path/platform-adc-keys-event";
constexpr const char *kPowerKeys = "/dev/input/by-path/platform-gpio-keys-event";
constexpr auto kBoot = 90s; // generous: a loaded machine under the sanitizers
constexpr const char *kStream = "rtsp://127.0.0.1:8554/stream/av1_0";

std::vector<std::string> files_in(const std::string &dir, const std::string &pattern)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec))
        if (std::regex_match(e.path().filename().string(), std::regex(pattern)))
            out.push_back(e.path().string());
    std::sort(out.begin(), out.end()); // the names hold their times
    return out;
}

class Device {
public:
    // env: further settings of vr_app's environment (NAME=VALUE).
    explicit Device(const std::string &name, const std::function<void(const std::string &)> &prepare = {},
                    const std::vector<std::string> &env = {})
    {
        root_ = fs::temp_directory_path().string() + "/vr_actions_" + name + "_" + std::to_string(getpid());
        fs::remove_all(root_);
        EXPECT_EQ(test_mkroot(root_), 0);
        if (prepare)
            prepare(root_);
        EXPECT_TRUE(sim_.start({test_bin("ircore_sim"), "--root", root_}, {"VR_ROOT=" + root_}, root_ + ".sim.out"));
        EXPECT_TRUE(test_wait_for(
            [this] {
                struct stat st;
                return stat((root_ + "/dev/ttyS1").c_str(), &st) == 0 && S_ISCHR(st.st_mode);
            },
            10s));
        std::vector<std::string> app_env = {"VR_ROOT=" + root_, "VR_WINDOW"};
        app_env.insert(app_env.end(), env.begin(), env.end());
        EXPECT_TRUE(app_.start({test_bin("vr_app"), "nousb"}, app_env, root_ + ".out"));
    }
    ~Device()
    {
        if (app_.pid > 0) {
            kill(app_.pid, SIGINT);
            app_.wait_for(20s);
        }
        if (sim_.pid > 0) {
            kill(sim_.pid, SIGTERM);
            sim_.wait_for(5s);
        }
        fs::remove_all(root_);
        fs::remove(root_ + ".out");
        fs::remove(root_ + ".sim.out");
    }

    std::string path(const std::string &device_path) const { return root_ + device_path; }
    std::string file(const std::string &device_path) const { return test_read_file(path(device_path)); }
    std::string tree() const { return file("/sim/ui-tree.txt"); }
    std::string log() const { return file("/var/log/vr_app.log"); }
    std::vector<std::string> shell() const { return test_lines(file("/sim/shell.log")); }
    std::string core(const std::string &key) const
    {
        for (const auto &line : test_lines(file("/sim/ircore.state")))
            if (line.rfind(key + "=", 0) == 0)
                return line.substr(key.size() + 1);
        return "";
    }

    bool wait(const std::function<bool()> &cond, std::chrono::milliseconds timeout = 20s) const
    {
        return test_wait_for(cond, timeout);
    }
    bool wait_tree(const std::string &what, std::chrono::milliseconds timeout = 20s) const
    {
        return wait([&] { return tree().find(what) != std::string::npos; }, timeout);
    }
    // An object that lives a second or two (a toast, the shutter icon) may be put up and taken
    // down between two writes of the tree when the main loop is held up on a loaded machine.
    // The program's log line for it, past mark (the log's length before the key), then proves
    // it was shown. The tree read that showed it is kept for checks of its text; it is empty
    // when only the log saw the object.
    struct Shown {
        bool shown = false;
        std::string tree;
    };
    Shown wait_shown(size_t mark, const std::string &log_line, const std::function<bool(const std::string &)> &in_tree,
                     std::chrono::milliseconds timeout = 30s) const
    {
        Shown r;
        r.shown = wait(
            [&] {
                std::string seen = tree();
                if (in_tree(seen)) {
                    r.tree = seen;
                    return true;
                }
                std::string text = log();
                return text.size() > mark && text.find(log_line, mark) != std::string::npos;
            },
            timeout);
        return r;
    }
    // The toast of the given type (user data of its log line) with its picture.
    Shown wait_toast(size_t mark, int type, const std::string &picture, std::chrono::milliseconds timeout = 30s) const
    {
        return wait_shown(
            mark, "auto_close_img: = " + std::to_string(type) + "\n",
            [&](const std::string &t) { return t.find(picture) != std::string::npos; }, timeout);
    }
    size_t log_mark() const { return log().size(); }
    // No toast is up: every toast the log shows put up has been closed. The tree cannot tell,
    // as it may not have been written since the toast went up.
    bool toast_idle() const
    {
        std::string text = log();
        return test_count_of(text, "auto_close_img: = ") == test_count_of(text, "auto_close_cb->user_data=");
    }
    // LEFT held starts a recording, reported once the recorder has named its first file: a
    // failure toast is a fault, however busy the machine. The start toast as wait_toast finds it
    // (nothing shown when the start failed), with the log's length before the press.
    Shown start_recording(size_t *mark) const
    {
        *mark = log_mark();
        if (!hold(KEY_LEFT, 503))
            return {};
        bool failed = false;
        Shown started = wait_shown(*mark, "auto_close_img: = 1\n", [&](const std::string &t) {
            std::string text = log();
            failed = text.size() > *mark && text.find("auto_close_img: = 3\n", *mark) != std::string::npos;
            return failed || t.find("icon_take_record_01.png") != std::string::npos;
        });
        return failed ? Shown{} : started;
    }
    bool wait_log_after(size_t mark, const std::string &what, std::chrono::milliseconds timeout = 30s) const
    {
        return wait(
            [&] {
                std::string text = log();
                return text.size() > mark && text.find(what, mark) != std::string::npos;
            },
            timeout);
    }

    bool wait_log(const std::string &what, std::chrono::milliseconds timeout = 20s) const
    {
        return wait([&] { return log().find(what) != std::string::npos; }, timeout);
    }
    // The main screen takes keys (the start-up settings worker has given them back), and the
    // storage is mounted by the first status ticks.
    bool ready() const
    {
        return wait_log("g_close_app_logo_flag", kBoot) && wait_log("keys on", kBoot) &&
               wait([&] { return file("/proc/mounts").find("/mnt/ums") != std::string::npos; }, kBoot);
    }

    void key_event(int code, int value) const { test_key_events(path(kNav), code, {value}); }
    // A short press, down and up in one write; waits until the key handler has taken it.
    void press(int code) const
    {
        size_t before = test_count_of(log(), ":key ");
        test_key_events(path(kNav), code, {1, 0});
        EXPECT_TRUE(wait([&] { return test_count_of(log(), ":key ") > before; }, 30s)) << "key " << code << " not taken";
    }
    // A held key: down until the screen reports the held code, then up.
    bool hold(int code, int held_key) const
    {
        const std::string line = ":key " + std::to_string(held_key) + "\n";
        size_t before = test_count_of(log(), line);
        key_event(code, 1);
        bool seen = wait([&] { return test_count_of(log(), line) > before; }, 30s);
        key_event(code, 0);
        return seen;
    }

    pid_t app_pid() const { return app_.pid; }

private:
    std::string root_;
    TestProcess sim_, app_;
};

} // namespace

TEST(ActionsApp, LeftTakesOnePhotoWithTheInterfaceAndRefusesASecondDuringItsToast)
{
    Device d("photo");
    ASSERT_TRUE(d.ready());
    // The photo is reported once its picture is on the card, however busy the machine.
    const size_t mark = d.log_mark();
    size_t taken = 1;
    d.press(KEY_LEFT);
    Device::Shown toast = d.wait_toast(mark, 0, "icon_take_photo_01.png");
    ASSERT_TRUE(toast.shown) << d.tree() << d.log().substr(mark);
    if (!toast.tree.empty()) {
        EXPECT_TRUE(std::regex_search(toast.tree, std::regex("text=\"IMG_\\d{8}_\\d{6}\\.jpg\""))) << toast.tree;
    }
    // A press within the half-second toast is refused. On a loaded machine the press may come
    // after the toast: then it takes a photo of its own, and the next press tries again.
    bool refused = false;
    for (int attempt = 0; attempt < 5 && !refused; attempt++) {
        size_t refusals = test_count_of(d.log(), "The interval time is short:1");
        size_t takes = test_count_of(d.log(), "temp_srt[0]");
        d.press(KEY_LEFT);
        ASSERT_TRUE(d.wait(
            [&] {
                std::string log = d.log();
                refused = test_count_of(log, "The interval time is short:1") > refusals;
                return refused || test_count_of(log, "temp_srt[0]") > takes;
            },
            30s)) << d.log().substr(mark);
        if (!refused)
            taken++;
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(d.wait([&] { return d.tree().find("icon_take_photo_01.png") == std::string::npos; }, 30s));

    auto photos = files_in(d.path("/mnt/ums/Photo"), "IMG_\\d{8}_\\d{6}(_\\d+)?\\.jpg");
    // Photos taken within one second each get a name of their own: a file for every photo taken,
    // none for the refused press.
    ASSERT_FALSE(photos.empty());
    ASSERT_EQ(photos.size(), taken);
    // The name is the UTC time of the photo.
    std::smatch m;
    std::string base = fs::path(photos[0]).filename().string();
    ASSERT_TRUE(std::regex_search(base, m, std::regex("IMG_(\\d{8})_")));
    char today[16];
    time_t now = time(nullptr);
    strftime(today, sizeof(today), "%Y%m%d", gmtime(&now));
    EXPECT_EQ(m[1].str(), today);
    std::string probe = command_output("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                                       photos[0] + "'");
    EXPECT_EQ(probe, "mjpeg,1440,1080\n");
    // The interface is in the photo: the status bar's dark box at the top right.
    std::string rgb = command_output("ffmpeg -v error -i '" + photos[0] + "' -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(rgb.size(), 1440u * 1080u * 3u);
    const auto *p = reinterpret_cast<const unsigned char *>(rgb.data()) + (25 * 1440 + 1300) * 3;
    EXPECT_LT(std::abs(p[0] - 0x23) + std::abs(p[1] - 0x24) + std::abs(p[2] - 0x2B), 40)
        << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
}

namespace {

// Busy loops on each processor this test may run on, for as long as it lives: the photos below
// are taken on a machine that has no processor to spare. The loops end with the test, also when
// it crashes.
class BusyProcessors {
public:
    explicit BusyProcessors(int per_processor)
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof(set), &set) != 0)
            return;
        const pid_t parent = getpid();
        for (int i = 0; i < CPU_SETSIZE * per_processor; i++) {
            int cpu = i / per_processor;
            if (!CPU_ISSET(cpu, &set))
                continue;
            pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent)
                    _exit(0);
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                sched_setaffinity(0, sizeof(one), &one);
                volatile unsigned long spins = 0;
                for (;;)
                    spins = spins + 1;
            }
            if (pid > 0)
                pids_.push_back(pid);
        }
    }
    ~BusyProcessors()
    {
        for (pid_t pid : pids_)
            kill(pid, SIGKILL);
        for (pid_t pid : pids_)
            waitpid(pid, nullptr, 0);
    }
    size_t count() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// A whole JPEG: its start and end markers, and something between them.
bool whole_jpeg(const std::string &path)
{
    std::string data = test_read_file(path);
    return data.size() > 4 && static_cast<unsigned char>(data[0]) == 0xFF && static_cast<unsigned char>(data[1]) == 0xD8 &&
           static_cast<unsigned char>(data[data.size() - 2]) == 0xFF &&
           static_cast<unsigned char>(data[data.size() - 1]) == 0xD9;
}

} // namespace

// A hundred photos in a row on a busy machine, with the live stream playing (its encoder
// shares the composed picture with the photos): each is reported as it ended, saved with a name
// whose file is whole on the card when the toast shows it, and every picture on the card is one
// a toast named. Photos within one second each get a name of their own (the next free suffix), so
// the card holds every photo reported saved. The stream's fixed ports: a network namespace of its own.
TEST(ActionsApp, HundredPhotosOnABusyMachineAreEachReportedAsTheyEnded)
{
    ASSERT_EQ(test_private_net(), "");
    Device d("photo_busy", {}, {"VR_NET_SERVICES=1"});
    ASSERT_TRUE(d.ready());
    TestProcess player;
    ASSERT_TRUE(test_wait_for([&] { return test_sh("ffprobe -v quiet -rtsp_transport tcp " + std::string(kStream)) == 0; },
                              90s));
    ASSERT_TRUE(player.start({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i", kStream, "-f",
                              "null", "-"},
                             {}, d.path("/player.out")));
    // The test command runs this among other cases, which keep the machine busy enough; busy loops
    // of its own, VR_TEST_BUSY_LOOPS per processor, would slow every case running beside it.
    const char *loops = getenv("VR_TEST_BUSY_LOOPS");
    BusyProcessors busy(loops ? atoi(loops) : 0);
    const std::regex name_re("temp_srt\\[\\d+\\]:(IMG_\\d{8}_\\d{6}(?:_\\d+)?\\.jpg)");
    std::set<std::string> named;
    int saved = 0, failed = 0;
    double slowest = 0;
    for (int i = 0; i < 100; i++) {
        SCOPED_TRACE("photo " + std::to_string(i + 1));
        const size_t mark = d.log_mark();
        auto t0 = std::chrono::steady_clock::now();
        d.press(KEY_LEFT);
        std::string tail;
        ASSERT_TRUE(d.wait(
            [&] {
                std::string text = d.log();
                tail = text.size() > mark ? text.substr(mark) : "";
                return tail.find("auto_close_img: = 0\n") != std::string::npos ||
                       tail.find("auto_close_img: = 3\n") != std::string::npos;
            },
            60s)) << tail;
        slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (tail.find("auto_close_img: = 0\n") != std::string::npos) {
            saved++;
            std::smatch m;
            ASSERT_TRUE(std::regex_search(tail, m, name_re)) << tail;
            EXPECT_TRUE(whole_jpeg(d.path("/mnt/ums/Photo/" + m[1].str()))) << m[1].str() << " reported saved";
            named.insert(m[1].str());
        } else {
            failed++;
            ADD_FAILURE() << "reported failed:\n" << tail;
        }
        // The next photo is taken once this one's toast has closed.
        ASSERT_TRUE(d.wait_log_after(mark, "auto_close_cb->user_data=", 60s)) << tail;
    }
    EXPECT_EQ(saved, 100);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(named.size(), static_cast<size_t>(saved)) << "two photos reported under one name";
    EXPECT_EQ(files_in(d.path("/mnt/ums/Photo"), "IMG_.*").size(), named.size());
    for (const std::string &path : files_in(d.path("/mnt/ums/Photo"), "IMG_.*")) {
        std::string name = fs::path(path).filename().string();
        EXPECT_EQ(named.count(name), 1u) << name << " is on the card but no toast named it";
        EXPECT_TRUE(whole_jpeg(path)) << name;
    }
    kill(player.pid, SIGINT);
    player.wait_for(20s);
    std::cerr << saved << " saved, " << failed << " failed; the slowest report came " << slowest
              << " s after its key, with " << busy.count() << " busy loops\n";
}

TEST(ActionsApp, LeftHeldRecordsWithItsClockUntilLeftHeldAgain)
{
    Device d("record");
    ASSERT_TRUE(d.ready());
    size_t mark = 0;
    auto toast = d.start_recording(&mark);
    ASSERT_TRUE(toast.shown) << d.tree() << d.log().substr(mark);
    if (!toast.tree.empty()) {
        EXPECT_TRUE(std::regex_search(toast.tree, std::regex("text=\"VID_\\d{8}_\\d{6}\\.mp4\""))) << toast.tree;
    }
    // The recording icon alternates with the status tick.
    EXPECT_TRUE(d.wait_tree("index_icon_record.png", 30s));
    EXPECT_TRUE(d.wait_tree("index_icon_record_nor.png", 30s));
    // LEFT while recording: nothing.
    d.press(KEY_LEFT);
    EXPECT_TRUE(d.wait_log("photo_event:recorder_state 1", 30s));
    std::this_thread::sleep_for(3s); // some seconds of video
    mark = d.log_mark();
    size_t commands = d.shell().size();
    ASSERT_TRUE(d.hold(KEY_LEFT, 503));
    ASSERT_TRUE(d.wait_toast(mark, 2, "icon_take_record_02.png").shown) << d.tree() << d.log().substr(mark);
    // The stop syncs the storage; the status ticks may run their own commands after it.
    EXPECT_TRUE(d.wait([&] {
        auto shell = d.shell();
        return std::find(shell.begin() + std::min(commands, shell.size()), shell.end(), "sync") != shell.end();
    }));

    auto videos = files_in(d.path("/mnt/ums/Video"), "VID_\\d{8}_\\d{6}\\.mp4");
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(command_output("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + videos[0] + "'"),
              "h264\n");
    // Decoded at the file's own time base: frames carry their capture times, which jitter.
    EXPECT_EQ(command_output("ffmpeg -v error -i '" + videos[0] + "' -enc_time_base -1 -f null - 2>&1"), "");
    EXPECT_TRUE(d.wait_tree("index_icon_record_nor.png", 5s));
}

TEST(ActionsApp, FailureToastWhenTheStorageIsLowOrGoneAndALowStorageStopsARecording)
{
    Device d("storage");
    ASSERT_TRUE(d.ready());
    size_t mark = 0;
    ASSERT_TRUE(d.start_recording(&mark).shown) << d.tree() << d.log().substr(mark);
    ASSERT_TRUE(d.wait([&] { return d.toast_idle(); }, 30s));
    // Nearly full: the status refresh stops the recording.
    size_t commands = d.shell().size();
    test_write_file(d.path("/sim/storage.txt"), "7450 99\n");
    ASSERT_TRUE(d.wait_log("recorder_event recorder_state 1", 30s));
    ASSERT_TRUE(d.wait([&] {
        auto shell = d.shell();
        return std::find(shell.begin() + std::min(commands, shell.size()), shell.end(), "sync") != shell.end();
    }));
    auto no_toast = [&] { return d.toast_idle(); };
    ASSERT_TRUE(d.wait(no_toast, 30s));
    mark = d.log_mark();
    d.press(KEY_LEFT);
    EXPECT_TRUE(d.wait_toast(mark, 3, "icon_take_photo_02.png").shown) << d.log().substr(mark);
    EXPECT_TRUE(files_in(d.path("/mnt/ums/Photo"), ".*\\.jpg").empty());

    // Storage gone: the failure toast too.
    ASSERT_TRUE(d.wait(no_toast, 30s));
    fs::remove(d.path("/sim/storage.txt"));
    test_write_file(d.path("/proc/mounts"), "rootfs / rootfs rw 0 0\n");
    mark = d.log_mark();
    d.press(KEY_LEFT);
    EXPECT_TRUE(d.wait_toast(mark, 3, "icon_take_photo_02.png").shown) << d.log().substr(mark);
    EXPECT_TRUE(d.wait_log("usb connet pc "));
}

TEST(ActionsApp, RightHeldRunsOneShutterWithItsIconAndRightShortShowsThePalettePopup)
{
    Device d("shutter");
    ASSERT_TRUE(d.ready());
    int corrections = atoi(d.core("shutter_corrections").c_str());
    size_t mark = d.log_mark();
    ASSERT_TRUE(d.hold(KEY_RIGHT, 504));
    // The icon lives under two seconds, first one picture then the other; a loaded machine may
    // show only one of them. One read of the tree holds the 76x76 box and its picture, or the
    // log shows the shutter that put it up.
    auto icon_shown = [](const std::string &tree) {
        return tree.find("obj x=520 y=120 w=76 h=76") != std::string::npos &&
               (tree.find("icon_shutte_1.png") != std::string::npos ||
                tree.find("icon_shutte_0.png") != std::string::npos);
    };
    ASSERT_TRUE(d.wait_shown(mark, "=============1\n", icon_shown).shown) << d.tree() << d.log().substr(mark);
    EXPECT_TRUE(d.wait([&] { return d.tree().find("icon_shutte_") == std::string::npos; }, 30s)) << d.tree();
    EXPECT_TRUE(d.wait([&] { return atoi(d.core("shutter_corrections").c_str()) == corrections + 1; }, 30s))
        << d.core("shutter_corrections");

    std::string palette = d.core("palette");
    mark = d.log_mark();
    d.press(KEY_RIGHT);
    // The popup of palette 2 lives a second: its picture and its name come from one read.
    auto popup = d.wait_toast(mark, 2, "icon_lut_bh.png");
    ASSERT_TRUE(popup.shown) << d.tree() << d.log().substr(mark);
    if (!popup.tree.empty()) {
        EXPECT_NE(popup.tree.find("text=\"Black hot\""), std::string::npos) << popup.tree;
    }
    EXPECT_TRUE(d.wait([&] { return d.core("palette") != palette; }, 30s)) << "the palette frame reached the core";
    EXPECT_TRUE(d.wait([&] { return d.tree().find("icon_lut_bh.png") == std::string::npos; }, 30s));
    // Still the one shutter the held key asked for.
    EXPECT_EQ(atoi(d.core("shutter_corrections").c_str()), corrections + 1);
}

TEST(ActionsApp, MountImportsTheSerialNumberAndTheDate)
{
    Device d("imports", [](const std::string &root) {
        test_write_file(root + "/mnt/ums/deviceSN.dat", "OVIS000000000042");
        test_write_file(root + "/mnt/ums/currentDateTime.dat", "2026-3-14 15:9:26\n");
    });
    ASSERT_TRUE(d.ready());
    ASSERT_TRUE(d.wait([&] { return !fs::exists(d.path("/mnt/ums/deviceSN.dat")); }));
    EXPECT_EQ(d.file("/cfg/ini/deviceSN.dat"), "OVIS000000000042");
    EXPECT_TRUE(d.wait_log("ini_file_write key:INI_SERIAL_NUMBER[OVIS000000000042]"));
    EXPECT_TRUE(d.wait([&] { return !fs::exists(d.path("/mnt/ums/currentDateTime.dat")); }));
}

// A serial number file that would add a key to the configuration, or whose kept copy would name
// a folder outside the card, is refused with a log line: the configuration keeps its keys and
// nothing is written outside the card.
TEST(ActionsApp, SerialNumberFilesThatAreNoSerialNumberAreRefused)
{
    Device d("serialbad", [](const std::string &root) {
        test_write_file(root + "/mnt/ums/deviceSN.dat", "S1\nini_lang = 0");
        test_write_file(root + "/cfg/ini/deviceSN.dat", "../../oem/x");
    });
    ASSERT_TRUE(d.ready());
    EXPECT_TRUE(d.wait_log("serialNumber in /cfg/ini/deviceSN.dat refused"));
    EXPECT_TRUE(d.wait_log("serialNumber in /mnt/ums/deviceSN.dat refused"));
    EXPECT_EQ(d.file("/mnt/ums/deviceSN.dat"), "S1\nini_lang = 0") << "left on the storage";
    const std::string config = d.file("/cfg/ini/config.ini");
    EXPECT_EQ(test_count_of(config, "ini_lang"), 1u) << config;
    for (const std::string &line : test_lines(config))
        EXPECT_NE(line.rfind("S1", 0), 0u) << config;
    EXPECT_EQ(config.find("../"), std::string::npos) << config;
    EXPECT_FALSE(fs::exists(d.path("/cfg/ini/config.ini.bad")));
    EXPECT_TRUE(files_in(d.path("/oem"), "x.*").empty());
}

TEST(ActionsApp, SerialNumberOf17CharactersStaysOnTheStorage)
{
    Device d("serial17", [](const std::string &root) {
        test_write_file(root + "/mnt/ums/deviceSN.dat", "OVIS0000000000042");
    });
    ASSERT_TRUE(d.ready());
    EXPECT_TRUE(d.wait_log("serialNumber retLen:17 > 16!!!"));
    EXPECT_EQ(d.file("/mnt/ums/deviceSN.dat"), "OVIS0000000000042");
    EXPECT_FALSE(fs::exists(d.path("/cfg/ini/deviceSN.dat")));
}

// The picture-sized buffers of frames, photos, recordings and stream sessions come from pools
// filled once: after a warm-up that used each once, the program takes no heap block of 1 MiB or
// more per frame, and fewer than one every two seconds for all the rest. The blocks are counted
// by the sanitizer allocator's hook (tests/support/big_alloc_log.cpp), which sees those of the
// libraries too.
TEST(ActionsApp, NoPictureSizedHeapBlocksAfterAWarmUp)
{
    ASSERT_EQ(test_private_net(), "");
    const std::string blocks = test_temp_dir("vr_big_alloc") + "/blocks.log";
    const char *asan = getenv("ASAN_OPTIONS");
    Device d("big_alloc", {},
             {"VR_NET_SERVICES=1", "LD_PRELOAD=" + test_bin("libvr_big_alloc_log.so"), "VR_BIG_ALLOC_LOG=" + blocks,
              // The hook library is loaded before the sanitizer's runtime, which it only calls.
              std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"});
    ASSERT_TRUE(d.ready());
    ASSERT_TRUE(test_wait_for(
        [&] { return test_sh("ffprobe -v quiet -rtsp_transport tcp " + std::string(kStream)) == 0; }, 90s));
    // A recording with a stream session running, a photo: each path once.
    auto round = [&](int n) {
        SCOPED_TRACE("round " + std::to_string(n));
        size_t mark = 0;
        ASSERT_TRUE(d.start_recording(&mark).shown) << d.log().substr(mark);
        std::string transport = n % 2 ? "udp" : "tcp";
        EXPECT_EQ(test_sh("ffmpeg -nostdin -v error -rtsp_transport " + transport + " -i " + kStream +
                          " -t 4 -c copy -f null - </dev/null"),
                  0);
        mark = d.log_mark();
        ASSERT_TRUE(d.hold(KEY_LEFT, 503));
        ASSERT_TRUE(d.wait_toast(mark, 2, "icon_take_record_02.png").shown) << d.log().substr(mark);
        ASSERT_TRUE(d.wait_log_after(mark, "auto_close_cb->user_data=", 60s));
        mark = d.log_mark();
        d.press(KEY_LEFT);
        ASSERT_TRUE(d.wait_log_after(mark, "auto_close_img: = 0\n", 60s)) << d.log().substr(mark);
        ASSERT_TRUE(d.wait_log_after(mark, "auto_close_cb->user_data=", 60s));
    };
    round(0);
    auto monotonic_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    const long long from = monotonic_ms();
    for (int n = 1; n <= 3 && !HasFatalFailure(); n++)
        round(n);
    const long long to = monotonic_ms();

    const std::vector<std::string> lines = test_lines(test_read_file(blocks));
    ASSERT_FALSE(lines.empty()) << "the hook saw no block at all, not even at the start";
    ASSERT_NE(lines[0], "no sanitizer allocator");
    std::map<long long, int> sizes; // bytes: blocks taken after the warm-up
    int after = 0;
    for (const std::string &line : lines) {
        long long at = 0, bytes = 0;
        if (sscanf(line.c_str(), "%lld %lld", &at, &bytes) == 2 && at >= from && at <= to) {
            after++;
            sizes[bytes]++;
        }
    }
    std::string seen;
    for (const auto &[bytes, n] : sizes)
        seen += " " + std::to_string(n) + " x " + std::to_string(bytes);
    EXPECT_LT(after * 2000LL, to - from) << after << " blocks of 1 MiB or more in " << (to - from) << " ms:" << seen;
    std::cerr << after << " blocks of 1 MiB or more in " << (to - from) << " ms after the warm-up (" << lines.size()
              << " in all)" << seen << "\n";
}

// POWER and LEFT held 2.2 s while the program is stopped for 1.5 s of it: the keys' own stamps
// make them holds, however late the main loop reads them. POWER held asks whether to power off
// (closed again by POWER held), LEFT held starts a recording (stopped again by LEFT held); neither
// is read as a press, which would blank the display or take a photo.
TEST(ActionsApp, KeysHeldWhileTheProgramIsStoppedAreHolds)
{
    // The core at the device's rate: the recording is stopped about a second after it began,
    // when at the tests' slower rate its file may not have begun yet.
    Device d("stalled_holds", {}, {"VR_CORE_FPS"});
    ASSERT_TRUE(d.ready());
    const pid_t pid = d.app_pid();
    ASSERT_GT(pid, 0);
    // Down, the program stopped 0.4 s later for 1.5 s, up 0.3 s after it goes on.
    auto stalled_hold = [&](const char *device, int code) {
        test_key_events(d.path(device), code, {1});
        std::this_thread::sleep_for(400ms);
        ASSERT_EQ(kill(pid, SIGSTOP), 0);
        std::this_thread::sleep_for(1500ms);
        ASSERT_EQ(kill(pid, SIGCONT), 0);
        std::this_thread::sleep_for(300ms);
        test_key_events(d.path(device), code, {0});
    };
    for (int i = 0; i < 3 && !HasFatalFailure(); i++) {
        SCOPED_TRACE("time " + std::to_string(i + 1));
        size_t mark = d.log_mark();
        stalled_hold(kPowerKeys, KEY_POWER);
        ASSERT_TRUE(d.wait_log_after(mark, "shutdown_dialog_build Clicked")) << d.log().substr(mark);
        ASSERT_TRUE(d.wait_tree("text=\"Power off the device?\"", 30s)) << d.tree();
        const std::vector<std::string> shell = d.shell();
        EXPECT_EQ(std::count(shell.begin(), shell.end(), "i2cset -f -y 1 0x54 0x94 0xd8"), 0) << "the display was blanked";
        mark = d.log_mark();
        test_key_events(d.path(kPowerKeys), KEY_POWER, {1});
        const bool closed = d.wait_log_after(mark, "shutdown dialog closed");
        test_key_events(d.path(kPowerKeys), KEY_POWER, {0});
        ASSERT_TRUE(closed) << d.log().substr(mark);

        mark = d.log_mark();
        stalled_hold(kNav, KEY_LEFT);
        ASSERT_TRUE(d.wait_toast(mark, 1, "icon_take_record_01.png").shown) << d.log().substr(mark);
        EXPECT_EQ(d.log().find("auto_close_img: = 0\n", mark), std::string::npos) << "a photo was taken";
        mark = d.log_mark();
        ASSERT_TRUE(d.hold(KEY_LEFT, 503));
        ASSERT_TRUE(d.wait_toast(mark, 2, "icon_take_record_02.png").shown) << d.log().substr(mark);
        ASSERT_TRUE(d.wait_log_after(mark, "auto_close_cb->user_data=", 60s));
    }
}
