// Application-kit wrappers over a platform without the kit: the sessions fail cleanly, and
// the callbacks name and write their files as the device does.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include "sensor/cvr_rkadk.h"
#include "support/test_root.h"

namespace fs = std::filesystem;

TEST(CvrRkadk, SessionsFailWithoutTheKit)
{
    // The table's initialisers make the six calls themselves, in the order listed, so all of them
    // have run before the loop looks at the first result.
    struct Case {
        const char *name;
        int result;
    };
    const Case cases[] = {
        {"photo_init", cvr_photo_init(0)},       {"TakePhoto", cvr_photo_TakePhoto()},
        {"recorder_start", cvr_recorder_start(0)}, {"recorder_stop", cvr_recorder_stop()},
        {"rtsp_start", cvr_rtsp_start(0)},       {"disp_init", cvr_disp_init(0)},
    };
    for (const auto &c : cases)
        EXPECT_LT(c.result, 0) << c.name;
    // Stopping still reports success although the start in the table failed, unlike the recorder's
    // stop, which has to return a negative value.
    EXPECT_EQ(cvr_rtsp_stop(), 0);
}

TEST(CvrRkadk, EncoderTestStopsWhenTheStreamCannotStart)
{
    // The stream's output file needs its directory in place first; file_size at the end throws if
    // 1.yuv was not created there.
    fs::create_directories(test_root() + "/userdata");
    EXPECT_EQ(cvr_video_test(), -1);
    EXPECT_EQ(VideoTest(0, "/no/such/dir/1.yuv", 0), -1);
    // Without an open test file the stream callback writes nothing.
    uint8_t data[4] = {1, 2, 3, 4};
    RKADK_VIDEO_STREAM_S frame{1, 40000, data, sizeof(data)};
    EXPECT_EQ(VencDataCb(&frame), 0);
    EXPECT_EQ(fs::file_size(test_root() + "/userdata/1.yuv"), 0u);
}

TEST(CvrRkadk, PhotoDataGoesToAStampedFileUnderThePrefix)
{
    std::string dir = test_root() + "/mnt/ums/Photo";
    fs::create_directories(dir);
    // The setting is a directory plus the start of the file name; the stamp and extension are
    // appended straight to it.
    cvr_photo_set_dir("/mnt/ums/Photo/cvr_");
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xD9};
    PhotoDataRecv(const_cast<uint8_t *>(jpeg), sizeof(jpeg));
    PhotoDataRecv(nullptr, 10);                          // refused
    PhotoDataRecv(const_cast<uint8_t *>(jpeg), 0);       // refused

    int files = 0;
    for (const auto &e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        // Files with other names in the directory are skipped, so only those made under this
        // prefix count.
        if (name.rfind("cvr_", 0) != 0)
            continue;
        files++;
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(cvr_\d{14}\.jpg)"))) << name;
        EXPECT_EQ(test_read_file(e.path().string()), std::string(reinterpret_cast<const char *>(jpeg), 4));
    }
    // Three calls, one file: the two refused ones must not leave even an empty file behind.
    EXPECT_EQ(files, 1);
}

TEST(CvrRkadk, RecorderNamesFillEverySlotAndKeepTheirLength)
{
    char names[2][RKADK_MAX_FILE_PATH_LEN];
    // Filling both slots with non-zero bytes means that a terminator found later was written by
    // the call itself.
    memset(names, 'x', sizeof(names));
    cvr_recorder_set_dir("/mnt/ums/Video/VID_");
    EXPECT_EQ(cvr_recorder_make_filename(nullptr, 2, names), 0);
    for (auto &n : names)
        EXPECT_TRUE(std::regex_match(n, std::regex(R"(/mnt/ums/Video/VID_\d{12}\.mp4)"))) << n;

    // A prefix of 200 bytes keeps its first 127 and still ends.
    cvr_recorder_set_dir(std::string(200, 'p').c_str());
    EXPECT_EQ(cvr_recorder_make_filename(nullptr, 1, names), 0);
    EXPECT_EQ(std::string(names[0]).find_first_not_of('p'), 127u);
    // 127 bytes of prefix, 12 digits and the 4 characters of ".mp4" give 143, so shortening the
    // prefix costs nothing of the stamp or extension.
    EXPECT_EQ(strlen(names[0]), 127u + 12 + 4);
}
