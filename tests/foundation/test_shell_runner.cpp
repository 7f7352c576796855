// The host command runner: what it records, what it carries out inside the root, and the rules file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>

#include "support/test_root.h"
#include "tool/m_path.h"
#include "tool/m_system.h"

namespace fs = std::filesystem;

// SetUp resets the command log and the rules file and makes sure the folders the tests write to
// exist; other files under the root stay. A test that replaces one of these folders must clear up
// after itself.
class ShellRunner : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = test_root();
        test_clear_shell_log();
        // A rule answers in place of the command, so rules left by RulesGiveStatusAndOutput would
        // change what later tests get.
        fs::remove(root + "/sim/shell.rules");
        for (const char *d : {"/tmp", "/cfg/ini", "/sys/class/gpio", "/proc"})
            fs::create_directories(root + d);
    }
    std::string root;
};

TEST_F(ShellRunner, RecordsEveryCommandExactly)
{
    EXPECT_EQ(run_shell_cmd("poweroff"), 0);
    EXPECT_EQ(run_shell_cmd("hwclock -s -f /dev/rtc0"), 0);
    // The quotes and the double blank must come back unchanged in log[2]: the log holds the raw
    // line, not the words it is split into.
    EXPECT_EQ(run_shell_cmd("echo \"a  b\" > /tmp/x"), 0);
    auto log = test_shell_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "poweroff");
    EXPECT_EQ(log[1], "hwclock -s -f /dev/rtc0");
    EXPECT_EQ(log[2], "echo \"a  b\" > /tmp/x");
}

TEST_F(ShellRunner, CarriesOutFileCommandsInsideTheRoot)
{
    struct Case {
        const char *command;
        const char *path;    // device path to check afterwards
        const char *content; // expected content, nullptr: must not exist
    };
    // The rows run in order and build on one another: export holds "18\n", the append makes it
    // "18\n1\n", and the copy, move and cat rows carry that text on. Reordering them breaks the
    // later rows.
    const Case cases[] = {
        {"mkdir -p /cfg/ini/sub", "/cfg/ini/sub", ""},
        {"echo 18 > /sys/class/gpio/export", "/sys/class/gpio/export", "18\n"},
        {"echo 1 >> /sys/class/gpio/export", "/sys/class/gpio/export", "18\n1\n"},
        {"cp /sys/class/gpio/export /cfg/ini/copy", "/cfg/ini/copy", "18\n1\n"},
        {"mv /cfg/ini/copy /cfg/ini/moved", "/cfg/ini/copy", nullptr},
        {"cat /cfg/ini/moved > /cfg/ini/cat", "/cfg/ini/cat", "18\n1\n"},
        {"touch /cfg/t && truncate -s 4 /cfg/t && echo ab >> /cfg/t", "/cfg/t", "\0\0\0\0ab\n"},
        {"rm -rf /cfg/ini/sub", "/cfg/ini/sub", nullptr},
        {"rm /cfg/ini/moved; sync", "/cfg/ini/moved", nullptr},
        {"printf \"[settings]\\nkey = %d\\n\" 7 > /cfg/ini/p.ini", "/cfg/ini/p.ini", "[settings]\nkey = 7\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(run_shell_cmd(c.command), 0);
        std::string p = m_path(c.path);
        if (!c.content) {
            EXPECT_FALSE(fs::exists(p));
        } else if (fs::is_directory(p)) {
            EXPECT_STREQ(c.content, "");
        } else {
            // As a C string the /cfg/t content ends at its first zero byte and would read as
            // empty, so it is rebuilt here: truncate stretches the empty file to four zero bytes
            // and echo appends "ab\n", seven bytes in all.
            std::string want = c.content;
            if (c.path == std::string("/cfg/t"))
                want = std::string(4, '\0') + "ab\n";
            EXPECT_EQ(test_read_file(p), want);
        }
    }
}

TEST_F(ShellRunner, NeverLeavesTheRoot)
{
    // Joined to a root of /tmp/r as plain text, /../vr_runner_escape would name
    // /tmp/vr_runner_escape. A file left there by an earlier run is removed first, or it would
    // fail the last check.
    std::string outside = fs::path(root).parent_path().string() + "/vr_runner_escape";
    fs::remove(outside);
    EXPECT_NE(run_shell_cmd("echo x > /../vr_runner_escape"), 0);
    EXPECT_NE(run_shell_cmd("touch ../vr_runner_escape"), 0);
    EXPECT_FALSE(fs::exists(outside));
}

namespace {

// Every file below dir with its content, to show that nothing changed there.
std::map<std::string, std::string> snapshot(const std::string &dir)
{
    // Folders go in as well, so one that a command creates or removes shows as a difference even
    // when it is empty.
    std::map<std::string, std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        files[e.path().string()] = e.is_regular_file() ? test_read_file(e.path().string()) : "<dir>";
    return files;
}

} // namespace

// A link inside the root that points out of it is never followed by a command that writes,
// whether it stands for a folder on the way or for the file itself.
TEST_F(ShellRunner, LinksLeadingOutOfTheRootAreRefused)
{
    std::string out = test_temp_dir("vr_runner_outside");
    test_write_file(out + "/file", "outside\n");
    test_write_file(out + "/victim/keep", "keep\n");
    test_write_file(out + "/mounts", "rootfs / rootfs rw 0 0\n");
    test_write_file(root + "/tmp/inside.txt", "in\n");
    std::string gpio = root + "/sys/class/gpio", ini = root + "/cfg/ini";
    // Creating a link throws when the name is taken, so the real folders from SetUp and any mount
    // table have to go first.
    fs::remove_all(gpio);
    fs::remove_all(ini);
    fs::remove(root + "/proc/mounts");
    fs::create_directory_symlink(out, gpio);
    fs::create_directory_symlink(out, ini);
    fs::create_symlink(out + "/file", root + "/tmp/link_file");
    fs::create_symlink(out + "/mounts", root + "/proc/mounts");
    auto before = snapshot(out);
    size_t log_from = test_read_file(root + "/var/log/vr_app.log").size();

    // Mount and umount name no path that runs through a link here. What leads out for them is
    // /proc/mounts, the table they edit, which is itself a link to a file in out.
    const char *cases[] = {
        "echo 52 > /sys/class/gpio/export",
        "echo x >> /tmp/link_file",
        "printf 'a' > /cfg/ini/config.ini",
        "cat /tmp/inside.txt > /cfg/ini/config.ini",
        "touch /cfg/ini/config.ini",
        "mkdir -p /cfg/ini/sub",
        "truncate -s 10 /tmp/link_file",
        "cp /tmp/inside.txt /cfg/ini/",
        "cp /tmp/inside.txt /tmp/link_file",
        "mv /tmp/inside.txt /sys/class/gpio/moved",
        "rm -rf /sys/class/gpio/victim",
        "rm /cfg/ini/file",
        "mount -t vfat /dev/block/by-name/media /mnt/ums",
        "umount /",
    };
    for (const char *cmd : cases) {
        // The runner returns a wait status, so a refusal with exit code 1 arrives as 256 and has
        // to be unpacked.
        int st = run_shell_cmd(cmd);
        ASSERT_TRUE(WIFEXITED(st)) << cmd;
        EXPECT_EQ(WEXITSTATUS(st), 1) << cmd;
    }
    EXPECT_EQ(snapshot(out), before) << "nothing outside the root changed";
    EXPECT_TRUE(fs::exists(root + "/tmp/inside.txt")) << "the refused move left its source";
    std::string log = test_read_file(root + "/var/log/vr_app.log").substr(log_from);
    EXPECT_NE(log.find("shell: refused /sys/class/gpio/export: it lies outside the device root"), std::string::npos)
        << log;

    // The links themselves may go, and a link that stays inside the root is followed.
    EXPECT_EQ(run_shell_cmd("rm /tmp/link_file"), 0);
    // rm took the link and not the file behind it. The earlier rm /cfg/ini/file was refused
    // because there the link was a folder on the way.
    EXPECT_TRUE(fs::exists(out + "/file"));
    fs::create_directories(root + "/tmp/real");
    fs::create_directory_symlink(root + "/tmp/real", root + "/tmp/inlink");
    EXPECT_EQ(run_shell_cmd("echo y > /tmp/inlink/f"), 0);
    EXPECT_EQ(test_read_file(root + "/tmp/real/f"), "y\n");

    // fs::remove takes away the link itself and leaves its target alone. With the two folder links
    // gone, the next SetUp can create real folders there again.
    for (const std::string &l : {gpio, ini, root + "/proc/mounts", root + "/tmp/inlink"})
        fs::remove(l);
    fs::remove_all(root + "/tmp/real");
    fs::remove(root + "/tmp/inside.txt");
}

TEST_F(ShellRunner, MountAndUmountEditTheMountTable)
{
    test_write_file(root + "/proc/mounts", "rootfs / rootfs rw 0 0\n");
    EXPECT_EQ(run_shell_cmd("mount -t vfat /dev/block/by-name/media /mnt/ums"), 0);
    EXPECT_NE(test_read_file(root + "/proc/mounts").find("/dev/block/by-name/media /mnt/ums vfat"), std::string::npos);
    EXPECT_EQ(run_shell_cmd("umount /mnt/ums"), 0);
    EXPECT_EQ(test_read_file(root + "/proc/mounts"), "rootfs / rootfs rw 0 0\n");
    EXPECT_NE(run_shell_cmd("umount /mnt/ums"), 0); // nothing mounted there any more
}

TEST_F(ShellRunner, RulesGiveStatusAndOutput)
{
    // Real tabs part pattern, status and output. The doubled backslashes put \t and \n into the
    // file as two characters each, which the runner turns into a tab and a line break. The
    // trailing * also matches when nothing follows, and a rule may leave out its output.
    test_write_file(root + "/sim/shell.rules", "# comment\n"
                                               "wpa_cli -i wlan0 scan_results*\t0\tbssid\\tname\\nline2\n"
                                               "mkdir -p /cfg/fail\t3\n");
    char out[64];
    EXPECT_EQ(run_shell_cmd_output("wpa_cli -i wlan0 scan_results", out, sizeof(out)), 0);
    EXPECT_STREQ(out, "bssid\tname\nline2");
    int st = run_shell_cmd("mkdir -p /cfg/fail");
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 3);
    EXPECT_FALSE(fs::exists(m_path("/cfg/fail"))); // a rule answers instead of the command
    char small[4];
    run_shell_cmd_output("wpa_cli -i wlan0 scan_results", small, sizeof(small));
    EXPECT_STREQ(small, "bss"); // output is cut to the buffer
}

TEST_F(ShellRunner, ProgramsAreRecordedAsTheirCommandLine)
{
    const char *argv[] = {"i2cset", "-f", "-y", "1", "0x54", "0xC2", "0x07", nullptr};
    EXPECT_EQ(run_program_wait(argv), 0);
    auto log = test_shell_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "i2cset -f -y 1 0x54 0xC2 0x07");
}

TEST(RootPath, MapsDevicePathsUnderTheRoot)
{
    const std::string &root = test_root();
    EXPECT_EQ(m_path("/dev/ttyS1"), root + "/dev/ttyS1");
    // Mapping a path twice gives the same result as mapping it once, so a path that is already
    // mapped may be passed on.
    EXPECT_EQ(m_path(m_path("/cfg/ini/config.ini")), root + "/cfg/ini/config.ini");
    EXPECT_EQ(m_path("relative/name"), "relative/name");
}
