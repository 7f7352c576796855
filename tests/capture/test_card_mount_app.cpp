// The card between the device and a computer, as a user meets it in vr_app: what the mount's
// clean-up keeps (whatever plays) and removes (what holds no picture), and what does not start
// while a computer holds the card over USB, also when releasing it to the computer failed.
//
// A computer on the link is the two sysfs files of the USB link; a failing "umount" a rule of
// sim/shell.rules.
#include <fcntl.h>
#include <unistd.h>

#include <map>

#include "playback/mp4_boxes.h"
#include "settings/settings_pad.h"

using namespace settings_app;
using namespace std::chrono_literals;

namespace {

constexpr const char *kCable = "/sys/devices/platform/ff4c0000.usb2-phy/extcon/extcon0/cable.0/state";
constexpr const char *kGadget = "/sys/class/android_usb/android0/state";
constexpr const char *kVideos = "/mnt/ums/Video/";
constexpr int kInformation = 8;

// Two seconds at 50 pictures a second, made by ffmpeg with the layout flags given; its bytes.
std::string clip(const std::string &name, const std::string &flags)
{
    static const std::string dir = test_temp_dir("vr_card_mount_src");
    const std::string path = dir + "/" + name;
    if (!fs::exists(path) &&
        test_sh("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=50:d=2 "
                "-c:v libx264 -bf 0 -g 25 -pix_fmt yuv420p " + flags + " '" + path + "'") != 0)
        return "";
    return test_read_file(path);
}

// The sysfs files are read in place by the monitor: written over, never replaced.
void write_in_place(const Device &d, const std::string &device_path, const std::string &text)
{
    int fd = open((d.root() + device_path).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << device_path;
    ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    close(fd);
}

void computer_takes_the_card(const Device &d)
{
    write_in_place(d, kGadget, "CONFIGURED  \n");
    write_in_place(d, kCable, "1\n");
}

// Before the start: releasing the card to a computer fails ("umount" answers 1).
void umount_fails(const std::string &root)
{
    test_write_file(root + "/sim/shell.rules", "umount *\t1\n");
}

void computer_leaves(const Device &d)
{
    write_in_place(d, kCable, "0\n");
    write_in_place(d, kGadget, "DISCONNECTED\n");
}

// Before the start: no computer on the link.
void link_free(const std::string &root)
{
    test_write_file(root + kGadget, "DISCONNECTED\n");
    test_write_file(root + kCable, "0\n");
}

size_t shell_count(const Device &d, const std::string &cmd)
{
    auto lines = test_lines(d.file("/sim/shell.log"));
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), cmd));
}

bool mounted(const Device &d)
{
    return d.file("/proc/mounts").find("/mnt/ums") != std::string::npos;
}

// The computer takes the card and releasing it fails: it stays mounted here.
void computer_holds_the_mounted_card(const Device &d)
{
    computer_takes_the_card(d);
    ASSERT_TRUE(d.wait_log("umount /mnt/ums failed", 30s)) << d.log();
    ASSERT_TRUE(mounted(d));
}

std::vector<std::string> recordings(const Device &d)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(d.root() + kVideos, ec))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Waits for the status tick to have run n more times while the computer holds the card (each
// tries to release it again).
bool ticks_pass(const Device &d, size_t n)
{
    const size_t before = shell_count(d, "umount /mnt/ums");
    return d.wait([&] { return shell_count(d, "umount /mnt/ums") >= before + n; }, 30s);
}

} // namespace

// A video copied half-way from a computer (its index first) and one whose index claims to run past
// the end both play: they stay, byte for byte, at the start's mount and at the mount after the
// computer gave the card back. Recordings cut before their first picture go.
TEST(CardMountApp, PlayableCutCopiesSurviveEveryMountAndOnlyPictureLessRecordingsGo)
{
    const std::string first = clip("index_first.mp4", "-movflags +faststart");
    const std::string last = clip("index_last.mp4", "");
    const std::string frag = clip("fragmented.mp4", "-movflags +frag_keyframe+empty_moov+default_base_moof");
    ASSERT_FALSE(first.empty() || last.empty() || frag.empty()) << "ffmpeg could not make the clips";
    std::string past_end = last;
    const Mp4Box moov = mp4_top(last, "moov").at(0);
    mp4_put32(past_end, moov.at, static_cast<uint32_t>(moov.size + 4096));
    const std::map<std::string, std::string> stays = {
        {"VID_20260101_000001.mp4", first.substr(0, first.size() / 2)},
        {"VID_20260101_000002.mp4", past_end},
    };
    const std::map<std::string, std::string> goes = {
        {"VID_20260101_000003.mp4", frag.substr(0, mp4_top(frag, "moof").at(0).at)},
        {"VID_20260101_000004.mp4", first.substr(0, mp4_top(first, "mdat").at(0).body() + 10)},
    };
    Device d("card_mount_keeps", {}, [&](const std::string &root) {
        link_free(root);
        for (const auto *files : {&stays, &goes})
            for (const auto &[name, bytes] : *files)
                test_write_file(root + kVideos + name, bytes);
    });
    ASSERT_TRUE(d.ready());
    ASSERT_TRUE(d.wait_log("recordings in /mnt/ums/Video checked: 2 changed", 60s)) << d.log();
    auto expect_kept = [&] {
        std::vector<std::string> want;
        for (const auto &[name, bytes] : stays) {
            want.push_back(name);
            EXPECT_EQ(d.file(kVideos + name), bytes) << name;
        }
        EXPECT_EQ(recordings(d), want);
    };
    expect_kept();

    computer_takes_the_card(d);
    ASSERT_TRUE(d.wait([&] { return !mounted(d); }, 30s)) << d.file("/sim/shell.log");
    computer_leaves(d);
    ASSERT_TRUE(d.wait([&] { return count_of(d.log(), "recordings in /mnt/ums/Video checked") == 2; }, 30s))
        << d.log();
    expect_kept();
}

// The computer holds the card and releasing it failed (it stays mounted here): a recording or a
// photo does not start (the failure toast, no file), and the ticks after it cut nothing. Once
// the computer has gone, recording starts as before.
TEST(CardMountApp, WhileAComputerHoldsTheCardNoRecordingStartsEvenWhenUmountFailed)
{
    Device d("card_mount_record", {}, [&](const std::string &root) {
        link_free(root);
        umount_fails(root);
    });
    ASSERT_TRUE(d.ready());
    computer_holds_the_mounted_card(d);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    size_t toasts = count_of(d.log(), "auto_close_img: = 3");
    ASSERT_TRUE(d.press(KEY_LEFT));
    EXPECT_TRUE(d.wait_log("photo_event: a computer holds the card: no photo")) << d.log();
    ASSERT_TRUE(d.hold(KEY_LEFT, 503));
    EXPECT_TRUE(d.wait_log("a computer holds the card: no recording")) << d.log();
    EXPECT_TRUE(d.wait([&] { return count_of(d.log(), "auto_close_img: = 3") > toasts; })) << d.log();
    EXPECT_TRUE(d.wait_tree("icon_take_photo_02.png")) << d.tree();
    ASSERT_TRUE(ticks_pass(d, 2)) << d.file("/sim/shell.log");
    EXPECT_EQ(d.log().find("### Start muxer stream"), std::string::npos) << d.log();
    EXPECT_EQ(recordings(d), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(d.root() + "/mnt/ums/Photo"));

    computer_leaves(d);
    ASSERT_TRUE(d.wait_log("usb_contState:0", 30s));
    ASSERT_TRUE(d.hold(KEY_LEFT, 503));
    EXPECT_TRUE(d.wait([&] { return !recordings(d).empty(); }, 30s)) << d.log();
}

// The computer holds the card (and releasing it failed: it stays mounted here): the app-update
// entry starts nothing that reads the card, and says why. The system image is not copied, the
// update engine not run. The reset, which ends by removing the package from the card, is refused
// the same way.
TEST(CardMountApp, WhileAComputerHoldsTheCardNoUpdateOrResetStarts)
{
    Device d("card_mount_update", {}, [&](const std::string &root) {
        link_free(root);
        test_write_file(root + "/mnt/ums/update.img", std::string(4096, 'u'));
        test_write_file(root + "/mnt/ums/vr_app.pak", "a package the computer is writing");
        umount_fails(root);
    });
    ASSERT_TRUE(d.ready());
    computer_holds_the_mounted_card(d);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    d.open_entry(kInformation);
    ASSERT_TRUE(d.wait_tree("text=\"Serial number:")) << d.tree();
    ASSERT_TRUE(d.press_seen(KEY_MENU));
    EXPECT_TRUE(d.wait_tree("text=\"Disconnect USB first\"")) << d.tree();
    EXPECT_TRUE(d.wait_log("update refused: a computer holds the card")) << d.log();
    EXPECT_EQ(shell_count(d, "rm /userdata/*"), 0u);
    EXPECT_EQ(d.tree().find("update dialog"), std::string::npos);
    EXPECT_EQ(d.log().find("update dialog"), std::string::npos);
    EXPECT_FALSE(fs::exists(d.root() + "/userdata/update.img"));

    const std::string config = d.file("/cfg/ini/config.ini");
    ASSERT_TRUE(d.press_seen(KEY_RIGHT));
    ASSERT_TRUE(d.press_seen(KEY_MENU));
    EXPECT_TRUE(d.wait_log("reset refused: a computer holds the card")) << d.log();
    EXPECT_EQ(d.tree().find("All settings return to their defaults"), std::string::npos) << d.tree();
    EXPECT_EQ(d.file("/cfg/ini/config.ini"), config);
    EXPECT_EQ(d.file("/mnt/ums/vr_app.pak"), "a package the computer is writing");
    EXPECT_EQ(shell_count(d, "rm /mnt/ums/vr_app.pak"), 0u);
}

// The configuration backup with the computer holding the card and its release failed: nothing is
// written to the card, and the user is told.
TEST(CardMountApp, WhileAComputerHoldsTheCardNoBackupIsWritten)
{
    Device d("card_mount_backup", {}, [&](const std::string &root) {
        link_free(root);
        umount_fails(root);
    });
    ASSERT_TRUE(d.ready());
    computer_holds_the_mounted_card(d);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    backup_press(d);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_TRUE(d.wait_log("configuration backup refused: a computer holds the card")) << d.log();
    EXPECT_TRUE(d.wait_tree("icon_take_photo_02.png")) << d.tree();
    for (const std::string &line : test_lines(d.file("/sim/shell.log")))
        EXPECT_EQ(line.find("/mnt/ums/"), std::string::npos) << line;
    EXPECT_TRUE(fs::is_empty(d.root() + "/mnt/ums/Photo"));
}

// The hidden pad's log copies go to the card only while it is mounted here and free: with the
// card released to a computer, or still mounted here because releasing it failed, the code
// copies nothing and says so.
TEST(CardMountApp, PadLogCopiesWaitForTheCard)
{
    struct row {
        bool release_fails;
        const char *code, *reason, *copy;
    };
    const row rows[] = {
        {false, "1387", "the card is not mounted", "cp -rf /oem/log /mnt/ums/"},
        {true, "9045", "a computer holds the card", "cp -rf /userdata/log /mnt/ums/"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.code);
        Device d("card_mount_pad", {}, [&](const std::string &root) {
            link_free(root);
            if (r.release_fails)
                umount_fails(root);
        });
        ASSERT_TRUE(d.ready());
        if (r.release_fails) {
            computer_holds_the_mounted_card(d);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
        } else {
            computer_takes_the_card(d);
            ASSERT_TRUE(d.wait([&] { return !mounted(d); }, 30s)) << d.file("/sim/shell.log");
        }
        pad_code(d, r.code);
        EXPECT_TRUE(d.wait_log(std::string("logs not copied: ") + r.reason)) << d.log();
        EXPECT_TRUE(d.wait_tree("no card: log not copied")) << d.tree();
        EXPECT_EQ(shell_count(d, r.copy), 0u);
    }
}

// A card the device cannot mount (a computer formatted it as exFAT, it cannot be read for a
// while): it is checked and repaired first, and then the user is asked; nothing formats it before
// a yes. No leaves it as it is, and a photo or a recording is refused saying why. When the card
// comes back from a computer still unreadable the question comes again, and its yes formats it.
TEST(CardMountApp, ACardThatWillNotMountIsFormattedOnlyWhenTheUserSaysYes)
{
    const std::string mount = "mount -t vfat -o dirsync /dev/block/by-name/media /mnt/ums";
    const std::string check = "fsck.vfat -a /dev/block/by-name/media";
    const std::string format = "mkfs.vfat /dev/block/by-name/media";
    Device d("card_unreadable", {}, [&](const std::string &root) {
        link_free(root);
        test_write_file(root + "/dev/block/by-name/media", "");
        test_write_file(root + "/sim/shell.rules", mount + "\t32\tmount: /mnt/ums: wrong fs type, bad option\\n\n");
    });
    ASSERT_TRUE(d.ready());
    const std::string question = "text=\"The card cannot be read\\nAll photos and videos will be erased\\nFormat the card?\"";
    ASSERT_TRUE(d.wait_tree(question, 60s)) << d.tree() << d.file("/sim/shell.log");
    // The focused answer shows pressed, and it is No.
    const std::string tree = d.tree();
    const size_t focused = tree.find("set_btn_s_02.png\" focused\n");
    ASSERT_NE(focused, std::string::npos) << tree;
    const size_t label = tree.find('\n', focused) + 1;
    EXPECT_NE(tree.substr(label, tree.find('\n', label) - label).find("text=\"Cancel\""), std::string::npos) << tree;
    // Checked and repaired once, before the failures were counted; then only mounts.
    auto lines = test_lines(d.file("/sim/shell.log"));
    ASSERT_EQ(shell_count(d, check), 1u) << d.file("/sim/shell.log");
    const auto first_check = std::find(lines.begin(), lines.end(), check) - lines.begin();
    EXPECT_EQ(std::count(lines.begin(), lines.begin() + first_check, mount), 1);
    EXPECT_GE(shell_count(d, mount), 12u);
    EXPECT_EQ(shell_count(d, format), 0u);

    // No (the first button, which the question focuses): the card stays as it is. The question
    // logs no keys: what they do shows.
    ASSERT_TRUE(d.press(KEY_MENU, ""));
    ASSERT_TRUE(d.wait_log("not formatted: the user said no")) << d.log();
    EXPECT_TRUE(d.wait([&] { return d.tree().find(question) == std::string::npos; })) << d.tree();
    const size_t mounts = shell_count(d, mount);
    ASSERT_TRUE(d.wait([&] { return shell_count(d, mount) >= mounts + 14; }, 60s)) << d.file("/sim/shell.log");
    EXPECT_EQ(shell_count(d, format), 0u);
    EXPECT_EQ(d.tree().find(question), std::string::npos) << "asked again without a new mount";
    // A photo and a recording are refused, saying the card cannot be read.
    ASSERT_TRUE(d.press(KEY_LEFT));
    EXPECT_TRUE(d.wait_tree("text=\"The card cannot be read\"")) << d.tree();
    ASSERT_TRUE(d.wait([&] { return d.tree().find("text=\"The card cannot be read\"") == std::string::npos; }, 30s));
    ASSERT_TRUE(d.hold(KEY_LEFT, 503));
    EXPECT_TRUE(d.wait_tree("text=\"The card cannot be read\"")) << d.tree();
    EXPECT_EQ(recordings(d), std::vector<std::string>{});

    // Back from a computer, still unreadable: asked again; yes (the second button) formats it.
    computer_takes_the_card(d);
    ASSERT_TRUE(d.wait_log("usb_contState:1", 30s)) << d.log();
    computer_leaves(d);
    ASSERT_TRUE(d.wait_tree(question, 60s)) << d.tree();
    EXPECT_EQ(shell_count(d, format), 0u);
    ASSERT_TRUE(d.press(KEY_RIGHT, ""));
    ASSERT_TRUE(d.press(KEY_MENU, ""));
    EXPECT_TRUE(d.wait([&] { return shell_count(d, format) == 1; }, 30s)) << d.file("/sim/shell.log");
    EXPECT_TRUE(d.wait_log("format /dev/block/by-name/media success")) << d.log();
}
