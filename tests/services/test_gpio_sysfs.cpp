// GPIO by shell command and by sysfs files, sysfs attributes and the short-file helpers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/test_root.h"
#include "tool/m_gpio_ctrl.h"
#include "tool/m_sysfs.h"
#include "ui/common_sys.h"

namespace fs = std::filesystem;

namespace {

// Gives the host path of a GPIO file inside the test root, while the functions under test take pin
// numbers or device paths.
std::string gpio(const std::string &rel)
{
    return test_root() + "/sys/class/gpio/" + rel;
}

// Makes a pin look exported: its folder exists with both files. Callers pass the trailing newline
// that real sysfs files have.
void make_pin(int n, const char *direction, const char *value)
{
    test_write_file(gpio("gpio" + std::to_string(n) + "/direction"), direction);
    test_write_file(gpio("gpio" + std::to_string(n) + "/value"), value);
}

} // namespace

TEST(GpioShell, CommandsAsTheDeviceRunsThem)
{
    // The folders must be there first, or the redirections into gpio6 and gpio7 would have nowhere
    // to write.
    fs::create_directories(gpio("gpio6"));
    fs::create_directories(gpio("gpio7"));
    test_clear_shell_log();
    charger_gpio_init();
    charger_fully_gpio_init();
    // Here 1 means input and 0 output, as the "in" and "out" commands below show.
    set_gpio_direction(6, 1);
    set_gpio_direction(6, 0);
    // Called twice on purpose: the function toggles, sending 1 the first time and 0 the second, so
    // it keeps its state between calls.
    set_laser_gpio();
    set_laser_gpio();
    set_led_gpio();
    EXPECT_EQ(test_shell_log(), (std::vector<std::string>{
                                    "echo 18 > /sys/class/gpio/export",
                                    "echo 52 > /sys/class/gpio/export",
                                    "echo in > /sys/class/gpio/gpio6/direction",
                                    "echo out > /sys/class/gpio/gpio6/direction",
                                    "echo 1 > /sys/class/gpio/gpio6/value",
                                    "echo 0 > /sys/class/gpio/gpio6/value",
                                    "echo 1 > /sys/class/gpio/gpio7/value",
                                }));
    // The runner carried the writes out inside the root.
    EXPECT_EQ(test_read_file(gpio("gpio6/value")), "0\n");
}

TEST(GpioShell, ValueOfAMissingPinExportsIt)
{
    make_pin(18, "in\n", "1\n");
    EXPECT_EQ(get_gpio_value(18), 1);
    test_clear_shell_log();
    // A missing pin gives -1 on this call, but the call also exports it, so a later read can
    // succeed.
    EXPECT_EQ(get_gpio_value(9), -1);
    EXPECT_EQ(test_shell_log(), (std::vector<std::string>{"echo 9 > /sys/class/gpio/export"}));
}

TEST(GpioSysfs, ExportOnlyWhatIsNotThere)
{
    // A plain file in place of the kernel's export node keeps the number written to it, which
    // shows whether an export was requested.
    test_write_file(gpio("export"), "");
    make_pin(18, "in\n", "0\n");
    // The folder of pin 18 exists, so the call returns 0 without touching the export file.
    EXPECT_EQ(sysfs_gpio_export(18), 0);
    EXPECT_EQ(test_read_file(gpio("export")), "");
    // Success is any value from 0 up, so callers should test for negative results and not for 0.
    EXPECT_GE(sysfs_gpio_export(16), 0);
    EXPECT_EQ(test_read_file(gpio("export")), "16");
}

TEST(GpioSysfs, OnlyAnOutputIsDriven)
{
    make_pin(18, "in\n", "0\n");
    // The direction file is consulted before the write: an input is refused with -EINVAL and its
    // value file stays as it was.
    EXPECT_EQ(sysfs_gpio_set_value(18, 1), -EINVAL);
    EXPECT_EQ(test_read_file(gpio("gpio18/value")), "0\n");
    EXPECT_EQ(sysfs_gpio_is_input(18), 1);

    make_pin(16, "out\n", "0\n");
    EXPECT_GE(sysfs_gpio_set_value(16, 1), 0);
    EXPECT_EQ(sysfs_gpio_get_value(16), 1);
    EXPECT_EQ(sysfs_gpio_is_input(16), 0);
    // Pin 99 has no folder, and the error number of the failed open comes back negated.
    EXPECT_EQ(sysfs_gpio_get_value(99), -ENOENT);
}

TEST(GpioSysfs, RequestUnexportsWhenTheDirectionCannotBeSet)
{
    test_write_file(gpio("export"), "");
    test_write_file(gpio("unexport"), "");
    // Exporting is only recorded in the export file here, so the pin's folder never appears.
    EXPECT_LT(sysfs_gpio_request(40, 0), 0);
    // The failed direction write is undone by unexporting the pin, so a refused request does not
    // leave it claimed.
    EXPECT_EQ(test_read_file(gpio("unexport")), "40");

    // With the folder in place the same request gets through, and its second argument 0 turns the
    // "in" into "out".
    make_pin(16, "in\n", "0\n");
    EXPECT_GE(sysfs_gpio_request(16, 0), 0);
    EXPECT_EQ(test_read_file(gpio("gpio16/direction")), "out");
}

TEST(Sysfs, AttributesReadAndWrite)
{
    const std::string dir = "/sys/bus/iio/devices/iio:device0";
    test_write_file(test_root() + dir + "/in_accel_scale", "0.000598\n");
    test_write_file(test_root() + dir + "/name", "icm20608 extra\n");
    float scale = 0;
    EXPECT_EQ(read_sysfs_float("in_accel_scale", dir.c_str(), &scale), 0);
    EXPECT_FLOAT_EQ(scale, 0.000598f);
    char name[64] = {};
    // Reading stops at the first blank, so "icm20608 extra" yields just the first word.
    EXPECT_EQ(read_sysfs_string("name", dir.c_str(), name), 0);
    EXPECT_STREQ(name, "icm20608");
    // Text that does not begin with a number gives -ENODATA, which keeps it apart from a missing
    // file, -ENOENT.
    EXPECT_EQ(read_sysfs_posint("name", dir.c_str()), -ENODATA);
    EXPECT_EQ(read_sysfs_posint("missing", dir.c_str()), -ENOENT);

    // This attribute did not exist before; in the test root the write creates a plain file, which
    // then reads back as 200.
    EXPECT_GE(sysfs_write_int_verify("sampling_frequency", dir.c_str(), 200), 0);
    EXPECT_EQ(read_sysfs_posint("sampling_frequency", dir.c_str()), 200);
    EXPECT_GE(sysfs_write_string_verify("trigger", dir.c_str(), "trig0"), 0);
    EXPECT_EQ(sysfs_write_int("x", "/sys/no/such/dir", 1), -ENOENT);
}

TEST(ShortFiles, CatAndEcho)
{
    test_write_file(test_root() + "/sys/class/android_usb/android0/state", "CONFIGURED\n");
    // One byte larger than the limit of 64 passed below, so a full read still ends in a zero byte.
    char buf[65] = {};
    // The count includes the newline: ten letters and one more make 11.
    EXPECT_EQ(shell_cat("/sys/class/android_usb/android0/state", buf, 64), 11);
    EXPECT_STREQ(buf, "CONFIGURED\n");
    char small[4] = {};
    EXPECT_EQ(shell_cat("/sys/class/android_usb/android0/state", small, 3), 3);
    // Built with an explicit length, so the check covers exactly the three bytes the limit
    // allowed.
    EXPECT_EQ(std::string(small, 3), "CON");
    char line[64];
    // This variant returns 0 rather than a count and strips the newline.
    EXPECT_EQ(shell_cat_2("/sys/class/android_usb/android0/state", line), 0);
    EXPECT_STREQ(line, "CONFIGURED");

    test_write_file(test_root() + "/tmp/empty", "");
    // An empty file is -2 and a missing one -1 here, whereas shell_cat_2 reports an empty file as
    // -1.
    EXPECT_EQ(shell_cat("/tmp/empty", buf, 64), -2);
    EXPECT_EQ(shell_cat_2("/tmp/empty", line), -1);
    EXPECT_EQ(shell_cat("/tmp/none", buf, 64), -1);

    // Creates the file if needed and adds no newline, but does not create a missing folder, as the
    // last call shows.
    EXPECT_EQ(shell_echo("/tmp/echoed", "on"), 0);
    EXPECT_EQ(test_read_file(test_root() + "/tmp/echoed"), "on");
    EXPECT_EQ(shell_echo("/no_dir/echoed", "on"), -1);
}
