// Snapshots as JPEG, mounts and the FAT tools, and the wall-clock helpers.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include <turbojpeg.h>

#include "support/test_process.h"
#include "support/test_root.h"
#include "tool/m_system_util.h"
#include "tool/m_thread_time.h"

namespace fs = std::filesystem;

namespace {

std::vector<unsigned char> solid_bgr(int w, int h, unsigned char b, unsigned char g, unsigned char r)
{
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < px.size(); i += 3) {
        px[i] = b;
        px[i + 1] = g;
        px[i + 2] = r;
    }
    return px;
}

} // namespace

TEST(SaveRgbJpeg, RedFrameDecodesAs444WithRedCentre)
{
    std::string path = test_root() + "/mnt/ums/Photo/IMG_test.jpg";
    fs::create_directories(fs::path(path).parent_path());
    auto px = solid_bgr(640, 480, 0, 0, 255);
    ASSERT_EQ(save_rgb_jpeg(px.data(), 640, 480, "/mnt/ums/Photo/IMG_test.jpg"), 0);

    std::string probe = command_output("ffprobe -v error -select_streams v:0 -show_entries stream=width,height,pix_fmt "
                                    "-of csv=p=0 " + path);
    EXPECT_EQ(probe, "640,480,yuvj444p\n");
    std::string centre = command_output("ffmpeg -v error -i " + path +
                                     " -vf crop=1:1:320:240 -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(centre.size(), 3u);
    EXPECT_GE(static_cast<unsigned char>(centre[0]), 250);
    EXPECT_LE(static_cast<unsigned char>(centre[1]), 5);
    EXPECT_LE(static_cast<unsigned char>(centre[2]), 5);

    // Baseline 4:4:4 as the header declares it, independent of the tools above.
    std::string data = test_read_file(path);
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = -1, cs = -1;
    ASSERT_EQ(tjDecompressHeader3(tj, reinterpret_cast<const unsigned char *>(data.data()), data.size(), &w, &h,
                                  &sub, &cs),
              0);
    tjDestroy(tj);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(sub, TJSAMP_444);
    EXPECT_EQ(read_jpeg_info("/mnt/ums/Photo/IMG_test.jpg"), 0);
}

TEST(SaveRgbJpeg, UnwritablePathIsAFailure)
{
    test_root();
    auto px = solid_bgr(16, 16, 1, 2, 3);
    EXPECT_EQ(save_rgb_jpeg(px.data(), 16, 16, "/mnt/missing_folder/IMG_x.jpg"), -1);
    EXPECT_FALSE(fs::exists(test_root() + "/mnt/missing_folder"));
    EXPECT_EQ(save_rgb_jpeg(nullptr, 16, 16, "/tmp/x.jpg"), -1);
    EXPECT_EQ(read_jpeg_info("/tmp/no_such.jpg"), -1);
}

TEST(ProcMounts, FindsAnEntryBeyondTheFirstKilobyte)
{
    std::string mounts;
    for (int i = 0; i < 40; i++)
        mounts += "tmpfs /run/filler" + std::to_string(i) + " tmpfs rw,nosuid,nodev 0 0\n";
    ASSERT_GT(mounts.size(), 1024u);
    mounts += "/dev/block/by-name/media /mnt/ums vfat rw 0 0\n";
    test_write_file(test_root() + "/proc/mounts", mounts);
    EXPECT_EQ(read_proc_mounts("/mnt/ums"), 1);
    EXPECT_EQ(read_proc_mounts("/mnt/sdcard"), 0);
    fs::remove(test_root() + "/proc/mounts");
    EXPECT_EQ(read_proc_mounts("/mnt/ums"), 0);
}

TEST(ProcMounts, MountAndUmountGoThroughTheShell)
{
    test_write_file(test_root() + "/proc/mounts", "rootfs / rootfs rw 0 0\n");
    test_clear_shell_log();
    EXPECT_EQ(mount_partition("/dev/block/by-name/media", "/mnt/ums"), 0);
    EXPECT_EQ(read_proc_mounts("/mnt/ums"), 1);
    EXPECT_EQ(umount_partition("/mnt/ums"), 0);
    EXPECT_EQ(read_proc_mounts("/mnt/ums"), 0);
    EXPECT_EQ(test_shell_log(),
              (std::vector<std::string>{"mount /dev/block/by-name/media /mnt/ums", "umount /mnt/ums"}));
}

// A start on a root where the card is mounted already (a restart) mounts it again: the kernel
// refuses a second mount there, and the table lists the card once, so the next release finds it
// released.
TEST(ProcMounts, ASecondMountOfTheCardIsRefusedAndTheTableListsItOnce)
{
    test_write_file(test_root() + "/proc/mounts", "rootfs / rootfs rw 0 0\n");
    test_clear_shell_log();
    EXPECT_EQ(partition_mount_vfat("/dev/block/by-name/media", "/mnt/ums"), 0);
    EXPECT_EQ(partition_mount_vfat("/dev/block/by-name/media", "/mnt/ums"), 32 << 8);
    EXPECT_EQ(test_read_file(test_root() + "/proc/mounts"),
              "rootfs / rootfs rw 0 0\n/dev/block/by-name/media /mnt/ums vfat dirsync 0 0\n");
    EXPECT_EQ(umount_partition("/mnt/ums"), 0);
    EXPECT_EQ(read_proc_mounts("/mnt/ums"), 0);
    EXPECT_EQ(test_shell_log(), (std::vector<std::string>{"mount -t vfat -o dirsync /dev/block/by-name/media /mnt/ums",
                                                          "mount -t vfat -o dirsync /dev/block/by-name/media /mnt/ums",
                                                          "umount /mnt/ums"}));
}

TEST(Partition, FormatAndCheckJudgeTheToolOutput)
{
    struct Case {
        const char *rule_output; // what mkfs.vfat / fsck.vfat print
        int format;              // partition_format_to_vfat
        int check;               // is_partition_vfat
    };
    const Case cases[] = {
        {"", 0, 0},
        {"mkfs.fat: /dev/block/by-name/media contains a mounted filesystem.\\n", 0, -1},
        {"mkfs.fat 4.2 (2021-01-31)\\n", -1, 0},
        {"contains a mounted filesystem\\nmkfs.fat: unable to open /dev/block/by-name/media\\n", -1, -1},
    };
    for (const Case &c : cases) {
        test_write_file(test_root() + "/sim/shell.rules", std::string("mkfs.vfat *\t0\t") + c.rule_output + "\n" +
                                                              "fsck.vfat *\t0\t" + c.rule_output + "\n");
        EXPECT_EQ(partition_format_to_vfat("/dev/block/by-name/media"), c.format) << c.rule_output;
        EXPECT_EQ(is_partition_vfat("/dev/block/by-name/media"), c.check) << c.rule_output;
    }
}

TEST(Partition, RefusedMountFormatsAndFails)
{
    test_write_file(test_root() + "/sim/shell.rules",
                    "mount /dev/block/by-name/media /mnt/ums\t255\tmount: /mnt/ums: mount failed: Invalid argument\\n\n");
    test_clear_shell_log();
    EXPECT_EQ(partition_mount("/dev/block/by-name/media", "/mnt/ums"), -1);
    EXPECT_EQ(test_shell_log(), (std::vector<std::string>{"mount /dev/block/by-name/media /mnt/ums",
                                                          "mkfs.vfat /dev/block/by-name/media"}));
    fs::remove(test_root() + "/sim/shell.rules");
    EXPECT_EQ(partition_mount("/dev/block/by-name/media", "/mnt/ums"), 0);
}

TEST(DiskSpace, UsedNeverExceedsTotal)
{
    fs::create_directories(test_root() + "/mnt/ums");
    float total = disk_total_mb("/mnt/ums");
    float used = disk_used_mb("/mnt/ums");
    EXPECT_GT(total, 0.0f);
    EXPECT_GE(used, 0.0f);
    EXPECT_LE(used, total);
    EXPECT_EQ(disk_total_mb("/mnt/not_there"), 0.0f);
}

TEST(WallClock, ElapsedMillisecondsSurviveTheWrap)
{
    int start = get_time_ms();
    int elapsed = get_elapsed_ms(start);
    EXPECT_GE(elapsed, 0);
    EXPECT_LT(elapsed, 60000); // a wrong wrap would give a huge or negative figure
    // A start 100 ms back, taken as the 32-bit counter would have been, wherever the wrap lies.
    int back = static_cast<int>(static_cast<uint32_t>(get_time_ms()) - 100u);
    EXPECT_GE(get_elapsed_ms(back), 100);
    EXPECT_LT(get_elapsed_ms(back), 60100);
    EXPECT_LE(get_elapsed_sec(get_time_sec()), 60);
}
