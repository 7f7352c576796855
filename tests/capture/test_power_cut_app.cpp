// A power cut during a recording, as a user meets it: vr_app records (LEFT held), is killed
// with SIGKILL, and starts again on the same root. The cut recording plays up to about a second
// before the cut; recordings cut in their first second either play or are gone after the next
// start, and the media library lists only what plays; the next recording, stopped as usual, is
// an ordinary MP4 with its duration.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <regex>
#include <string>
#include <vector>

#include "recording_app.h"
#include "support/test_mkroot.h"
#include "support/test_temp.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace recording_app;

// The checks the recordings go through, on a file of the kind a busy machine records: a camera
// that fell behind starts its frames at a new phase, and two pictures 40 ms apart lie on either
// side of half a frame (2.000 s and 2.015 s here). Their decode times rise, the decode reports
// nothing; rounded to whole frames, as FFmpeg's default for the null output does, both would be
// frame 50.
TEST(PowerCutChecks, PicturesOnEitherSideOfHalfAFrameDecodeWithoutAReport)
{
    const std::string dir = test_temp_dir("vr_power_cut_checks");
    const std::string clip = dir + "/clip.h264", file = dir + "/VID_20260101_000000.mp4";
    ASSERT_EQ(test_sh("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 3 -c:v libx264 -bf 0 -g 25 '" +
                      clip + "'"),
              0);
    ASSERT_EQ(test_sh("ffmpeg -v error -y -r 25 -i '" + clip + "' -c copy -bsf:v "
                      "'setts=ts=if(eq(N\\,51)\\,50*3600+1350\\,N*3600):time_base=1/90000' "
                      "-video_track_timescale 90000 '" + file + "'"),
              0);
    EXPECT_EQ(dts_not_rising(file), "");
    EXPECT_EQ(decode_errors(file), "");
    EXPECT_NE(command_output("ffmpeg -v error -i '" + file + "' -f null - 2>&1").find("non monotonically increasing dts"),
              std::string::npos)
        << "the file shows what whole frames make of it";
}

TEST(PowerCutApp, RecordingCutBySigkillPlaysAndTheNextOneEndsAsAnOrdinaryMp4)
{
    App app;
    app.root = fs::temp_directory_path().string() + "/vr_power_cut_" + std::to_string(getpid());
    fs::remove_all(app.root);
    ASSERT_EQ(test_mkroot(app.root), 0);
    TestProcess sim;
    ASSERT_TRUE(
        sim.start({test_bin("ircore_sim"), "--root", app.root}, {"VR_ROOT=" + app.root}, app.root + ".sim.out"));
    ASSERT_TRUE(test_wait_for(
        [&] {
            struct stat st;
            return stat((app.root + "/dev/ttyS1").c_str(), &st) == 0 && S_ISCHR(st.st_mode);
        },
        30s));
    ASSERT_TRUE(app.start(0)) << app.log();

    size_t mark = app.log().size();
    ASSERT_TRUE(app.hold_left());
    ASSERT_TRUE(app.wait_log_after(mark, "MUXER_EVENT_FILE_BEGIN")) << app.log().substr(mark);
    ASSERT_EQ(videos(app.root).size(), 1u);
    const std::string cut = videos(app.root)[0];
    // Some seconds of pictures in the file (the first fragment is there within a second).
    ASSERT_TRUE(test_wait_for([&] { return last_packet(cut) >= 2.0; }, 120s, 200ms));
    kill(app.proc.pid, SIGKILL);
    app.proc.wait_for(30s);
    double at_cut = last_packet(cut);
    EXPECT_GE(at_cut, 2.0) << "the cut recording plays";
    // The kill may land while a fragment is being written: the player reports that fragment as a
    // partial file, and every picture before it decodes.
    const std::string decode = "ffmpeg -v error -i '" + cut + "' -map 0:v -enc_time_base -1 -f null - 2>&1";
    EXPECT_EQ(test_sh(decode + " >/dev/null"), 0) << decode_errors(cut);
    // Pictures were on the file up to 2 s before the kill; fragments are half a second long.
    EXPECT_GE(last_time(cut, "frame"), 1.5) << decode_errors(cut);
    EXPECT_EQ(dts_not_rising(cut), "");

    // Cut in its first second, at set moments after its file appeared: after the next start
    // each recording plays (at least one picture decodes) or is gone.
    // What each cut left, as the next start found it (printed: a kill lands where it lands).
    auto report = [&](const std::string &file, int delay_ms) {
        std::error_code ec;
        if (!file.empty())
            printf("cut %d ms after its file appeared: %s\n", delay_ms,
                   fs::exists(file, ec) ? ("kept, " + std::to_string(fs::file_size(file, ec)) + " bytes").c_str()
                                        : "removed at the next start");
    };
    std::string fresh;
    int last_delay = 0;
    for (int delay_ms : {300, 500, 700, 1000}) {
        SCOPED_TRACE("cut " + std::to_string(delay_ms) + " ms after the file appeared");
        ASSERT_TRUE(app.start_after_cut()) << app.log();
        expect_every_video_plays(app.root);
        report(fresh, last_delay);
        fresh.clear();
        last_delay = delay_ms;
        const std::vector<std::string> before = videos(app.root);
        ASSERT_TRUE(app.hold_left());
        ASSERT_TRUE(test_wait_for(
            [&] {
                for (const auto &f : videos(app.root))
                    if (std::find(before.begin(), before.end(), f) == before.end())
                        fresh = f;
                return !fresh.empty();
            },
            60s, 2ms))
            << app.log();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        kill(app.proc.pid, SIGKILL);
        app.proc.wait_for(30s);
    }

    // Started again: what is left plays, the library lists just that, and a recording stopped
    // as usual is an ordinary MP4 with its duration.
    ASSERT_TRUE(app.start_after_cut()) << app.log();
    expect_every_video_plays(app.root);
    report(fresh, last_delay);
    const std::vector<std::string> kept = videos(app.root);
    ASSERT_GE(kept.size(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(app.root + "/mnt/ums/Video"), fs::directory_iterator{}),
              static_cast<long>(kept.size()))
        << "nothing but the recordings: no empty file, no left-over copy";
    mark = app.log().size();
    ASSERT_TRUE(app.hold_left());
    ASSERT_TRUE(app.wait_log_after(mark, "MUXER_EVENT_FILE_BEGIN")) << app.log().substr(mark);
    std::vector<std::string> now = videos(app.root);
    ASSERT_EQ(now.size(), kept.size() + 1);
    std::string next;
    for (const auto &f : now)
        if (std::find(kept.begin(), kept.end(), f) == kept.end())
            next = f;
    ASSERT_TRUE(test_wait_for([&] { return last_packet(next) >= 1.0; }, 120s, 200ms));
    mark = app.log().size();
    ASSERT_TRUE(app.hold_left());
    ASSERT_TRUE(app.wait_log_after(mark, "MUXER_EVENT_FILE_END")) << app.log().substr(mark);
    ASSERT_TRUE(app.wait_log_after(mark, "auto_close_img: = 2\n"));
    std::string duration = command_output("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + next + "'");
    EXPECT_GE(duration.empty() || duration == "N/A\n" ? 0 : std::stod(duration), 1.0) << duration;
    EXPECT_EQ(decode_errors(next), "");
    // Every recording left holds pictures whose decode times rise strictly.
    for (const auto &f : videos(app.root))
        EXPECT_EQ(dts_not_rising(f), "");
    // Nothing else in the folder: no empty file, no left-over copy.
    EXPECT_EQ(videos(app.root).size(), kept.size() + 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(app.root + "/mnt/ums/Video"), fs::directory_iterator{}),
              static_cast<long>(kept.size() + 1));

    // The library lists those recordings, every one of which plays.
    ASSERT_TRUE(app.open_videos()) << app.log().substr(mark) << app.tree();
    const std::string count = "text=\"Videos (1/" + std::to_string(kept.size() + 1) + ")\"";
    EXPECT_TRUE(test_wait_for([&] { return app.tree().find(count) != std::string::npos; }, 60s, 20ms))
        << count << "\n" << app.tree();

    kill(app.proc.pid, SIGINT);
    app.proc.wait_for(30s);
    kill(sim.pid, SIGTERM);
    sim.wait_for(10s);
    fs::remove_all(app.root);
    fs::remove(app.root + ".out");
    fs::remove(app.root + ".sim.out");
}
