// The host command runner: what it records, what it carries out inside the root, and the rules file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

#include "support/test_root.h"
#include "tool/m_path.h"
#include "tool/m_system.h"

namespace fs = std::filesystem;

class ShellRunner : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = test_root();
        test_clear_shell_log();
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
            std::string want = c.content;
            if (c.path == std::string("/cfg/t"))
                want = std::string(4, '\0') + "ab\n";
            EXPECT_EQ(test_read_file(p), want);
        }
    }
}

TEST_F(ShellRunner, NeverLeavesTheRoot)
{
    std::string outside = fs::path(root).parent_path().string() + "/vr_runner_escape";
    fs::remove(outside);
    EXPECT_NE(run_shell_cmd("echo x > /../vr_runner_escape"), 0);
    EXPECT_NE(run_shell_cmd("touch ../vr_runner_escape"), 0);
    EXPECT_FALSE(fs::exists(outside));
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
    EXPECT_EQ(m_path(m_path("/cfg/ini/config.ini")), root + "/cfg/ini/config.ini");
    EXPECT_EQ(m_path("relative/name"), "relative/name");
}
