// The card after a power cut inside a rename, on a FAT image: the program's own mount after an
// unclean stop (the status tick, in this process) checks and repairs the card before its clean-up
// reads or removes anything, and nothing the user had is lost.
//
// On FAT a rename is several writes: over a file, the target's entry takes the new chain (a), the
// source's entry goes (b) and the old chain is freed (c); to a free name, the new entry is made
// (n) and the source's entry goes (d). A cut leaves any of them written. Mounted with dirsync the
// kernel writes them in that order, so a cut leaves a first part of them; without it, any part.
// Each state is made on an image the test builds with the FAT tools, entry by entry, in both
// orders the two entries can take in their folder (the check cuts the second of two names that
// share clusters).
//
// The card between the program and the image: the shell stand-in hands the card's commands to
// this test, which runs the real check on the image ("fsck.vfat -a"), fills the mount point from
// the image at the mount, and writes back to the image, as the card would take them, the removals
// and writes the program made there before the next command and at the end.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/shell_runner.h"
#include "support/test_fat_image.h"
#include "support/test_mkroot.h"
#include "support/test_process.h"
#include "support/test_root.h"
#include "tool/m_io_poll.h"
#include "ui/common.h"
#include "ui/main_view.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char *kCable = "/sys/devices/platform/ff4c0000.usb2-phy/extcon/extcon0/cable.0/state";
constexpr const char *kGadget = "/sys/class/android_usb/android0/state";

std::string bytes_of(char seed, size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>(seed + i * 7 % 61);
    return s;
}

// A rename on the card and the files around it, in the order their entries were made.
struct Scene {
    const char *name;
    std::string dir;
    std::vector<std::pair<std::string, std::string>> files; // name, content ("" for the new name)
    std::string from, to;
    bool over;                               // to holds a file the rename replaces
    std::optional<std::string> before, after; // what to holds before and after the rename
};

const std::string kOldBackup = "[setting]\nini_lang = 2\n" + bytes_of('a', 5000);
const std::string kNewBackup = "[setting]\nini_lang = 3\n" + bytes_of('k', 6100);
const std::string kEarlierPhoto = "\xFF\xD8" + bytes_of('p', 7000) + "\xFF\xD9";
const std::string kNewPhoto = "\xFF\xD8" + bytes_of('q', 9000) + "\xFF\xD9";

const std::vector<Scene> &scenes()
{
    static const std::vector<Scene> list = {
        {"backup_over_the_earlier_one_listed_first", "SN1_25mm",
         {{"config.ini", kOldBackup}, {"config.ini.new", kNewBackup}}, "config.ini.new", "config.ini", true,
         kOldBackup, kNewBackup},
        {"backup_over_the_earlier_one_listed_after_its_copy", "SN1_25mm",
         {{"config.ini.new", kNewBackup}, {"config.ini", kOldBackup}}, "config.ini.new", "config.ini", true,
         kOldBackup, kNewBackup},
        {"first_backup_listed_after_its_copy", "SN1_25mm", {{"config.ini.new", kNewBackup}, {"config.ini", ""}},
         "config.ini.new", "config.ini", false, std::nullopt, kNewBackup},
        {"first_backup_listed_before_its_copy", "SN1_25mm", {{"config.ini", ""}, {"config.ini.new", kNewBackup}},
         "config.ini.new", "config.ini", false, std::nullopt, kNewBackup},
        {"photo_of_a_second_taken_listed_after_its_copy", "Photo",
         {{"IMG_20261217_101010.jpg", kEarlierPhoto},
          {"IMG_20261217_101010.jpg.tmp", kNewPhoto},
          {"IMG_20261217_101010_1.jpg", ""}},
         "IMG_20261217_101010.jpg.tmp", "IMG_20261217_101010_1.jpg", false, std::nullopt, kNewPhoto},
        {"photo_of_a_second_taken_listed_before_its_copy", "Photo",
         {{"IMG_20261217_101010.jpg", kEarlierPhoto},
          {"IMG_20261217_101010_1.jpg", ""},
          {"IMG_20261217_101010.jpg.tmp", kNewPhoto}},
         "IMG_20261217_101010.jpg.tmp", "IMG_20261217_101010_1.jpg", false, std::nullopt, kNewPhoto},
    };
    return list;
}

// The writes of the scene's rename, in the order the kernel makes them under dirsync.
std::string writes_of(const Scene &s)
{
    return s.over ? "abc" : "nd";
}

// ---------------------------------------------------------------- the card as an image

struct Card {
    std::string img, view, scratch;
    bool filled = false;                     // the mount point holds the card
    std::map<std::string, std::string> seen; // the mount point as filled, path -> bytes
    std::string mount_command;
    std::vector<std::string> order; // the card's commands and the clean-up's changes, as they came
} card;

std::map<std::string, std::string> view_files()
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto &e : fs::recursive_directory_iterator(card.view, ec))
        if (e.is_regular_file())
            out[fs::relative(e.path(), card.view).string()] = test_read_file(e.path().string());
    return out;
}

// What the program changed at the mount point since it was filled reaches the card.
void view_to_card()
{
    if (!card.filled)
        return;
    const auto now = view_files();
    for (const auto &[path, bytes] : card.seen)
        if (!now.count(path)) {
            card.order.push_back("removed " + path);
            fat_tool("mdel -i " + fat_quote(card.img) + " " + fat_quote("::/" + path));
        }
    for (const auto &[path, bytes] : now) {
        auto was = card.seen.find(path);
        if (was != card.seen.end() && was->second == bytes)
            continue;
        card.order.push_back("wrote " + path);
        fat_put(card.img, path, bytes, card.scratch);
    }
    card.seen = now;
}

void card_to_view()
{
    fs::remove_all(card.view);
    fs::create_directories(card.view);
    fat_tool("mcopy -s -n -m -i " + fat_quote(card.img) + " '::/*' " + fat_quote(card.view + "/"));
    card.seen = view_files();
    card.filled = true;
}

bool card_commands(const char *command, int *status, std::string *output)
{
    const std::string c = command;
    if (c.rfind("fsck.vfat ", 0) == 0) {
        view_to_card();
        card.order.push_back("check");
        const std::string out = card.scratch + ".fsck";
        const int raw = test_sh("fsck.vfat -a " + fat_quote(card.img) + " >" + fat_quote(out) + " 2>&1");
        *status = raw;
        if (output)
            *output = test_read_file(out);
        return true;
    }
    if (c.rfind("mount ", 0) == 0 && c.find(" /dev/block/by-name/media /mnt/ums") != std::string::npos) {
        view_to_card();
        card.mount_command = c;
        card.order.push_back("mount");
        card_to_view();
        return false; // the stand-in lists the mount
    }
    if (c == "umount /mnt/ums") {
        view_to_card();
        card.order.push_back("umount");
        card.filled = false;
        card.seen.clear();
        fs::remove_all(card.view);
        fs::create_directories(card.view);
        return false;
    }
    return false;
}

void set_link(bool computer)
{
    test_write_file(test_root() + kCable, computer ? "1\n" : "0\n");
    test_write_file(test_root() + kGadget, computer ? "CONFIGURED\n" : "DISCONNECTED\n");
    const int want = computer ? 2 : 0;
    ASSERT_TRUE(test_wait_for([want] { return usb_get_link_state() == want; }, 30s));
}

class CardFat : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(test_mkroot(test_root()), 0);
        test_write_file(test_root() + "/dev/block/by-name/media", "");
        set_link(false);
        ASSERT_EQ(usb_power_monitor_start(), 0);
    }
    static void TearDownTestSuite()
    {
        host_shell_set_hook(nullptr);
        usb_power_monitor_stop();
    }
};

// The image of the scene with the writes of state made; fsck.vfat -n's status on it.
int make_state(const Scene &s, const std::string &state)
{
    EXPECT_TRUE(fat_make(card.img));
    EXPECT_TRUE(fat_mkdir(card.img, s.dir));
    for (const auto &[name, bytes] : s.files)
        EXPECT_TRUE(fat_put(card.img, s.dir + "/" + name, bytes.empty() ? "x" : bytes, card.scratch)) << name;
    FatImage f(card.img);
    const auto from = f.slots(s.dir, s.from), to = f.slots(s.dir, s.to);
    EXPECT_FALSE(from.empty() || to.empty());
    if (from.empty() || to.empty())
        return -1;
    const uint16_t old_chain = f.start(to.back());
    const std::string to_bytes = f.slot_bytes(to);
    if (!s.over) {
        // The new name is not there before the rename: its place in the folder is free.
        f.free_chain(old_chain);
        f.remove(to);
    }
    for (char w : state) {
        if (w == 'a' || w == 'n') {
            if (w == 'n')
                f.put_slots(to, to_bytes);
            f.point(to.back(), f.start(from.back()), f.size(from.back()));
        } else if (w == 'b' || w == 'd') {
            f.remove(from);
        } else if (w == 'c') {
            f.free_chain(old_chain);
        }
    }
    f.save();
    return test_sh("fsck.vfat -n " + fat_quote(card.img) + " >/dev/null 2>&1");
}

std::vector<std::string> subsets(const std::string &writes)
{
    std::vector<std::string> out;
    for (unsigned m = 0; m < (1u << writes.size()); m++) {
        std::string s;
        for (size_t i = 0; i < writes.size(); i++)
            if (m & (1u << i))
                s += writes[i];
        out.push_back(s);
    }
    return out;
}

std::string label(const std::optional<std::string> &v)
{
    if (!v)
        return "missing";
    if (*v == kOldBackup || *v == kEarlierPhoto)
        return "the earlier file";
    if (*v == kNewBackup || *v == kNewPhoto)
        return "the new file";
    return std::to_string(v->size()) + " bytes of neither";
}

} // namespace

TEST_F(CardFat, AfterAnUncleanStopTheCardIsCheckedBeforeItsCleanUpAndNothingIsLost)
{
    const std::string dir = test_temp_dir("vr_card_fat");
    card.img = dir + "/card.img";
    card.scratch = dir + "/scratch";
    card.view = test_root() + "/mnt/ums";
    for (const Scene &s : scenes()) {
        for (const std::string &state : subsets(writes_of(s))) {
            SCOPED_TRACE(std::string(s.name) + ", written: {" + state + "}");
            // The last run's card is released, as before a start.
            host_shell_set_hook(nullptr);
            set_link(true);
            usb_state_check();
            ASSERT_EQ(test_read_file(test_root() + "/proc/mounts").find("/mnt/ums"), std::string::npos);

            // The check of the tools: every state but none and all of the writes is damage.
            const bool whole = state.empty() || state == writes_of(s);
            const int flagged = make_state(s, state);
            ASSERT_GE(flagged, 0);
            EXPECT_EQ(flagged == 0, whole) << "fsck.vfat -n status " << flagged;

            // A start after an unclean stop, and its first mount.
            card.order.clear();
            card.filled = false;
            card.seen.clear();
            card.mount_command.clear();
            test_write_file(test_root() + "/cfg/vr_app.running", "");
            if (app_run_mark_start())
                card_check_request();
            set_link(false);
            host_shell_set_hook(card_commands);
            usb_state_check();
            view_to_card();
            host_shell_set_hook(nullptr);
            std::string order;
            for (const auto &o : card.order)
                order += "  " + o + "\n";
            SCOPED_TRACE("the card's steps:\n" + order);
            ASSERT_FALSE(card.mount_command.empty());

            // Under dirsync a cut leaves the writes made first; without it, any of them.
            const bool ordered = card.mount_command.find("dirsync") != std::string::npos;
            const bool reachable = !ordered || writes_of(s).rfind(state, 0) == 0;
            if (!reachable)
                continue;
            const auto now = fat_get(card.img, s.dir + "/" + s.to, card.scratch);
            EXPECT_TRUE(now == s.before || now == s.after) << s.to << " is " << label(now) << "; it was "
                                                           << label(s.before);
            for (const auto &[name, bytes] : s.files) {
                if (name != s.from && name != s.to) {
                    EXPECT_EQ(fat_get(card.img, s.dir + "/" + name, card.scratch), bytes) << name;
                }
            }
            EXPECT_EQ(fat_get(card.img, s.dir + "/" + s.from, card.scratch), std::nullopt) << s.from << " left";
            EXPECT_EQ(test_sh("fsck.vfat -n " + fat_quote(card.img) + " >/dev/null 2>&1"), 0)
                << "the card is not whole after the start";
        }
    }
}
