// Playback of MP4 files made by ffmpeg: duration, the pause after the first packets, the
// picture on the host screen, stop while paused, and the files that cannot be played.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "playback_fixture.h"
#include "support/test_process.h"
#include "rkmedia/host_rkmedia.h"
#include "rkmedia_api.h"
#include "rkmedia_vdec.h"
#include "drm/host_screen.h"
#include "sensor/m_player_video.h"

using namespace std::chrono_literals;

// SDL keeps its error text in thread-local memory that threads it did not create never free.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libSDL2\n";
}

namespace {

// Non-black pixels of the composed screen inside a w x h rectangle at the top left.
int lit_pixels(int w, int h)
{
    std::vector<uint8_t> bgra;
    int sw = 0, sh = 0;
    host_screen_snapshot(&bgra, &sw, &sh);
    int lit = 0;
    for (int y = 0; y < h && y < sh; y += 4)
        for (int x = 0; x < w && x < sw; x += 4) {
            const uint8_t *p = &bgra[(static_cast<size_t>(y) * sw + x) * 4];
            if (p[0] + p[1] + p[2] > 60)
                lit++;
        }
    return lit;
}

std::string app_log()
{
    return test_read_file(test_root() + "/var/log/vr_app.log");
}

// Nothing of a playback is left: both channels are gone.
void expect_chain_removed()
{
    EXPECT_EQ(RK_MPI_VDEC_DestroyChn(0), RK_ERR_SYS_UNEXIST);
    EXPECT_EQ(RK_MPI_VO_DestroyChn(0), RK_ERR_SYS_UNEXIST);
}

} // namespace

TEST(Player, PlaysTenPacketsThenWaitsForTheUserThenPlaysToTheEnd)
{
    std::string path = make_test_mp4();
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make the fixture";
    ASSERT_EQ(open_MP4File(path.c_str()), 4);

    // Every decoded picture reaches the output, however busy the machine: the counts depend on it.
    host_rkmedia_set_lossless(true);
    struct LosslessOff {
        ~LosslessOff() { host_rkmedia_set_lossless(false); }
    } lossless_off;
    long base = host_vo_frame_count(0);
    m_player_set_pause(0);
    int result = -2;
    std::thread player([&] { result = mp4_to_h264(); });

    ASSERT_TRUE(test_wait_for([] { return m_player_get_pause() == 1; }, 60s)) << "no pause after the first packets";
    EXPECT_TRUE(test_wait_for([&] { return host_vo_frame_count(0) - base >= 9; }, 60s));
    std::this_thread::sleep_for(300ms); // the decoder may still hand over the tenth
    long held = host_vo_frame_count(0) - base;
    EXPECT_GE(held, 9);
    EXPECT_LE(held, 10);
    // The decoded picture (colour bars) is on the video plane, at the file's size.
    EXPECT_GT(lit_pixels(320, 240), 1000);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(host_vo_frame_count(0) - base, held) << "playback went on while paused";

    m_player_set_pause(0);
    player.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(host_vo_frame_count(0) - base, 100);
    expect_chain_removed();
    EXPECT_NE(app_log().find("mp4_to_h264 success"), std::string::npos);
}

TEST(Player, CloseWhilePausedEndsThePlaybackAtOnce)
{
    std::string path = make_test_mp4();
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(open_MP4File(path.c_str()), 4);
    m_player_set_pause(0);
    int result = -2;
    std::thread player([&] { result = mp4_to_h264(); });
    ASSERT_TRUE(test_wait_for([] { return m_player_get_pause() == 1; }, 60s));

    auto t0 = std::chrono::steady_clock::now();
    m_player_request_stop();
    player.join();
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(result, 0);
    EXPECT_LT(took, 30s) << "the pause is left at once, not waited out";
    expect_chain_removed();
    m_player_set_pause(0);
    // The input was released with the playback: nothing is left to play.
    EXPECT_EQ(mp4_to_h264(), -1);
}

struct Unplayable {
    const char *name;
    const char *ffmpeg_args; // nullptr: the file is not made
};

TEST(Player, FilesWithoutPlayableVideoAreRefused)
{
    const Unplayable cases[] = {
        {"audio_only.mp4", "-f lavfi -i sine=frequency=440:duration=1 -c:a aac"},
        {"mpeg4_video.mp4", "-f lavfi -i testsrc=size=64x48:rate=25:d=0.2 -c:v mpeg4"},
        {"missing.mp4", nullptr},
        // Coded pictures beyond what the device's decoder takes: refused before a buffer is sized.
        {"wider_than_the_decoder.mp4", "-f lavfi -i testsrc=size=1936x64:rate=25:d=0.04 -c:v libx264 -pix_fmt yuv420p"},
        {"taller_than_the_decoder.mp4", "-f lavfi -i testsrc=size=64x1936:rate=25:d=0.04 -c:v libx264 -pix_fmt yuv420p"},
        {"more_pixels_than_the_decoder.mp4",
         "-f lavfi -i testsrc=size=1920x1200:rate=25:d=0.04 -c:v libx264 -pix_fmt yuv420p"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.ffmpeg_args ? make_media(c.name, c.ffmpeg_args) : test_root() + "/media/missing.mp4";
        ASSERT_FALSE(path.empty());
        EXPECT_LT(open_MP4File(path.c_str()), 0);
        long base = host_vo_frame_count(0);
        EXPECT_EQ(mp4_to_h264(), -1);
        EXPECT_EQ(host_vo_frame_count(0), base);
        expect_chain_removed();
    }
}

// The largest coded picture the decoder takes is opened.
TEST(Player, TheLargestCodedPictureIsOpened)
{
    std::string path = make_media("largest.mp4", "-f lavfi -i testsrc=size=1920x1088:rate=25:d=0.04 -c:v libx264 "
                                                  "-pix_fmt yuv420p");
    ASSERT_FALSE(path.empty());
    EXPECT_GE(open_MP4File(path.c_str()), 0);
}

// A header's duration is read whole: a playable file whose movie header says 2^32 - 1 s (in a
// time scale of 1) opens, its duration held to what the call returns.
TEST(Player, ADurationPastWhatTheResultHoldsOpensHeldToItsBound)
{
    std::string path = make_test_mp4();
    ASSERT_FALSE(path.empty());
    std::string bytes = test_read_file(path);
    size_t at = bytes.find("mvhd");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes[at + 4], '\0') << "a version 0 movie header";
    // version and flags (4), creation and modification times (8), time scale (4), duration (4)
    const size_t scale = at + 4 + 4 + 8;
    bytes.replace(scale, 8, std::string("\x00\x00\x00\x01\xFF\xFF\xFF\xFF", 8));
    const std::string patched = test_root() + "/media/claims_years.mp4";
    test_write_file(patched, bytes);
    EXPECT_EQ(open_MP4File(patched.c_str()), PLAYER_MAX_DURATION_S);
    EXPECT_NE(app_log().find("Video duration: " + std::to_string(PLAYER_MAX_DURATION_S) + " S"), std::string::npos);
}

TEST(Player, APacketLargerThanThePoolBufferNeverReachesTheDecoder)
{
    // 16 x 16 pictures: a pool buffer holds 384 bytes, and the first packet (parameter sets,
    // the encoder's banner and the key frame) is larger. Without it nothing can be decoded.
    std::string path =
        make_media("tiny.mp4", "-f lavfi -i testsrc=size=16x16:rate=25:d=0.4 -c:v libx264 -bf 0 -pix_fmt yuv420p");
    ASSERT_FALSE(path.empty());
    ASSERT_GE(open_MP4File(path.c_str()), 0);
    long base = host_vo_frame_count(0);
    m_player_set_pause(0);
    EXPECT_EQ(mp4_to_h264(), 0);
    EXPECT_EQ(host_vo_frame_count(0), base);
    EXPECT_NE(app_log().find("does not fit the 384-byte pool buffer, skipped"), std::string::npos);
    expect_chain_removed();
}

TEST(Player, AFailedSetUpLeavesNoChannelBehind)
{
    std::string path = make_test_mp4();
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(open_MP4File(path.c_str()), 4);
    // The live output still holds the display: the decoder chain cannot take it.
    VO_CHN_ATTR_S live{};
    live.enImgType = IMAGE_TYPE_RGB888;
    live.stImgRect = {0, 0, 640, 480};
    live.stDispRect = {0, 0, 640, 480};
    ASSERT_EQ(RK_MPI_VO_CreateChn(0, &live), RK_ERR_SYS_OK);

    EXPECT_EQ(mp4_to_h264(), -1);
    EXPECT_EQ(RK_MPI_VDEC_DestroyChn(0), RK_ERR_SYS_UNEXIST);
    EXPECT_EQ(RK_MPI_VO_DestroyChn(0), RK_ERR_SYS_OK);
    // The file can be opened and played again afterwards.
    ASSERT_EQ(open_MP4File(path.c_str()), 4);
    m_player_set_pause(0);
    std::thread player([] { mp4_to_h264(); });
    ASSERT_TRUE(test_wait_for([] { return m_player_get_pause() == 1; }, 60s));
    m_player_request_stop();
    player.join();
    expect_chain_removed();
}
