// Small MP4 files made by ffmpeg for the playback tests, in a directory of the test's root.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "rkmedia/host_rkmedia.h"
#include "sensor/m_player_video.h"
#include "support/test_process.h"
#include "support/test_root.h"

// Runs ffmpeg quietly with the given input and output options; the file's path, or "" on failure.
inline std::string make_media(const std::string &name, const std::string &args)
{
    std::string dir = test_root() + "/media";
    std::filesystem::create_directories(dir);
    std::string path = dir + "/" + name;
    if (std::filesystem::exists(path))
        return path;
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " '" + path + "'";
    int status = std::system(cmd.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "";
    return path;
}

// 4 s of the ffmpeg test picture, 320 x 240 at 25 frames a second, H.264 without B-frames as
// the device's encoder writes it: 100 frames.
inline std::string make_test_mp4()
{
    return make_media("testsrc_4s.mp4", "-f lavfi -i testsrc=size=320x240:rate=25:d=4 -c:v libx264 -bf 0 "
                                        "-pix_fmt yuv420p");
}

// Plays the opened file to its end, the user starting it after the first pictures; the pictures
// shown, or -1 when the playback did not pause for the user or did not end well.
inline long play_to_the_end()
{
    using namespace std::chrono_literals;
    long base = host_vo_frame_count(0);
    m_player_set_pause(0);
    int result = -2;
    std::thread player([&] { result = mp4_to_h264(); });
    bool paused = test_wait_for([] { return m_player_get_pause() == 1; }, 60s);
    m_player_set_pause(0);
    player.join();
    return paused && result == 0 ? host_vo_frame_count(0) - base : -1;
}
