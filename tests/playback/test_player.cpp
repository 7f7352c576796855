// Playback of MP4 files made by ffmpeg: duration, the pause after the first packets, the
// picture on the host screen, stop while paused, and the files that cannot be played.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "mp4_boxes.h"
#include "playback_fixture.h"
#include "support/test_process.h"
#include "rkmedia/host_rkmedia.h"
#include "rkmedia_api.h"
#include "rkmedia_vdec.h"
#include "drm/host_screen.h"
#include "sensor/m_player_video.h"
#include "sensor/m_recorder.h"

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

// The open's deadline bounds the open and the probe only: a video that plays for longer than it
// is read to its last picture. The deadline is shortened here to 3 s (10 s on the device),
// and the playback of 200 pictures at 50 a second goes on well past it.
TEST(Player, AVideoLongerThanTheOpensDeadlinePlaysToItsLastPicture)
{
    // Pictures of several KB each: most of the file is read after the probe, in many reads.
    std::string path = make_media("eight_seconds.mp4", "-f lavfi -i testsrc=size=320x240:rate=25:d=8 -c:v libx264 "
                                                       "-bf 0 -qp 8 -pix_fmt yuv420p");
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make the fixture";
    const auto deadline = test_scaled(3000ms);
    setenv("VR_PLAYER_OPEN_DEADLINE_MS", std::to_string(deadline.count()).c_str(), 1);
    struct Unset {
        ~Unset()
        {
            unsetenv("VR_PLAYER_OPEN_DEADLINE_MS");
            host_rkmedia_set_lossless(false);
        }
    } unset;
    host_rkmedia_set_lossless(true);
    const auto opened = std::chrono::steady_clock::now();
    ASSERT_EQ(open_MP4File(path.c_str()), 8);
    ASSERT_LT(std::chrono::steady_clock::now() - opened, deadline) << "the open itself took the deadline";

    long base = host_vo_frame_count(0);
    m_player_set_pause(0);
    int result = -2;
    std::thread player([&] { result = mp4_to_h264(); });
    bool paused = test_wait_for([] { return m_player_get_pause() == 1; }, 60s);
    // Every read of the rest of the file comes after the deadline.
    test_wait_for([&] { return std::chrono::steady_clock::now() > opened + deadline + 200ms; }, deadline + 60s);
    m_player_set_pause(0);
    player.join();
    ASSERT_TRUE(paused);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(host_vo_frame_count(0) - base, 200) << "pictures shown of the 200 the file holds";
    EXPECT_NE(app_log().find("mp4_to_h264 success"), std::string::npos);
    expect_chain_removed();
}

// What a kill or a power cut leaves of a recording cut inside a later fragment (its index half
// written, or its pictures) stays on the card, is opened and plays up to its last whole picture.
// The recording as ours are written: fragments of half a second, 25 pictures each at 50 a second.
TEST(Player, ARecordingCutInsideALaterFragmentPlaysToItsLastWholePicture)
{
    const std::string made = make_media("recording_fragments.mp4",
                                        "-f lavfi -i testsrc=size=160x120:rate=50:d=2 -c:v libx264 -bf 0 -g 25 "
                                        "-pix_fmt yuv420p -movflags +frag_keyframe+empty_moov+default_base_moof");
    ASSERT_FALSE(made.empty()) << "ffmpeg could not make the fixture";
    const std::string rec = test_read_file(made);
    const std::vector<Mp4Box> moof = mp4_top(rec, "moof"), mdat = mp4_top(rec, "mdat");
    ASSERT_EQ(moof.size(), 4u);
    ASSERT_EQ(mdat.size(), 4u);
    const auto third = mp4_fragment_pictures(rec, moof[2]);
    ASSERT_EQ(third.size(), 25u);
    for (const Mp4Box &m : moof)
        ASSERT_EQ(mp4_fragment_pictures(rec, m).size(), 25u);
    struct Case {
        const char *what;
        size_t cut; // bytes kept
        long pictures;
    } cases[] = {
        {"whole", rec.size(), 100},
        {"inside the second fragment's index header", moof[1].at + 5, 25},
        {"inside the second fragment's run", moof[1].at + moof[1].size / 2, 25},
        {"one byte short of the second fragment's index", moof[1].end() - 1, 25},
        {"inside the last fragment's run", moof[3].at + moof[3].size - 9, 75},
        {"after the last fragment's index", moof[3].end(), 75},
        {"inside the last fragment's picture data header", mdat[3].at + 3, 75},
        {"inside the third fragment's eleventh picture", third[10].first + third[10].second / 2, 60},
        {"at the end of the third fragment's tenth picture", third[9].first + third[9].second, 60},
    };
    const std::string dir = "/mnt/ums/Video";
    const std::string host = test_root() + dir;
    std::filesystem::create_directories(host);
    host_rkmedia_set_lossless(true);
    struct LosslessOff {
        ~LosslessOff() { host_rkmedia_set_lossless(false); }
    } lossless_off;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "VID_20260101_0000" + std::to_string(10 + (&c - cases)) + ".mp4";
        const std::string bytes = rec.substr(0, c.cut);
        test_write_file(host + "/" + name, bytes);
        // The mount's check keeps it as it is: the library lists it.
        m_recorder_clean_cut_files(dir.c_str());
        ASSERT_EQ(test_read_file(host + "/" + name), bytes) << "kept untouched";
        ASSERT_GE(open_MP4File((host + "/" + name).c_str()), 0)
            << app_log().substr(app_log().size() > 3000 ? app_log().size() - 3000 : 0);
        EXPECT_EQ(play_to_the_end(), c.pictures);
        expect_chain_removed();
    }
}
