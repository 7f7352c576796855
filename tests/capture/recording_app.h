// vr_app on a root of its own with the core simulator, driven through its keys as a user drives
// it, for the recording tests: the recordings in the folder, what ffprobe makes of them, the
// program's log and its interface tree.
#pragma once

#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/test_keys.h"
#include "support/test_process.h"
#include "support/test_root.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace recording_app {

constexpr const char *kNav = "/dev/input/by-path/platform-adc-keys-event";

inline std::vector<std::string> videos(const std::string &root)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(root + "/mnt/ums/Video", ec))
        if (std::regex_match(e.path().filename().string(), std::regex("VID_\\d{8}_\\d{6}\\.mp4")))
            out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The last time ffprobe gives a file's video stream, -1 when none: of its packets as read
// ("packet"), or of its pictures as decoded ("frame").
inline double last_time(const std::string &file, const std::string &entry)
{
    double last = -1;
    for (const auto &line : test_lines(command_output("ffprobe -v quiet -select_streams v:0 -show_entries " + entry +
                                                      "=pts_time -of csv=p=0 '" + file + "'")))
        if (!line.empty() && line != "N/A")
            last = std::max(last, std::stod(line));
    return last;
}

inline double last_packet(const std::string &file)
{
    return last_time(file, "packet");
}

// What FFmpeg reports while it decodes every picture of a file ("" when nothing). The pictures
// keep the file's own time base: in one of whole frames (FFmpeg's default for this check), two
// pictures a frame apart whose times fall on either side of half a frame round to the same
// time, and FFmpeg reports a time stamp that does not rise, of its own making.
inline std::string decode_errors(const std::string &file)
{
    return command_output("ffmpeg -v error -i '" + file + "' -map 0:v -enc_time_base -1 -f null - 2>&1");
}

// "" when the decode times of a file's pictures rise strictly, else the first that does not.
inline std::string dts_not_rising(const std::string &file)
{
    long long last = LLONG_MIN;
    int n = 0;
    for (const auto &line : test_lines(command_output("ffprobe -v quiet -select_streams v:0 -show_entries "
                                                      "packet=dts -of csv=p=0 '" + file + "'"))) {
        if (line.empty())
            continue;
        if (line == "N/A")
            return file + ": picture " + std::to_string(n) + " without a decode time";
        long long dts = std::stoll(line);
        if (dts <= last)
            return file + ": picture " + std::to_string(n) + " at " + line + " after " + std::to_string(last);
        last = dts;
        n++;
    }
    return "";
}

// Every recording in the folder decodes at least one picture.
inline void expect_every_video_plays(const std::string &root)
{
    for (const auto &f : videos(root))
        EXPECT_GE(last_time(f, "frame"), 0.0) << f << " holds no picture that decodes";
}

struct App {
    std::string root;
    TestProcess proc;
    std::string log() const { return test_read_file(root + "/var/log/vr_app.log"); }
    bool wait_log_after(size_t mark, const std::string &what, std::chrono::milliseconds timeout = 60s) const
    {
        return test_wait_for(
            [&] {
                std::string text = log();
                return text.size() > mark && text.find(what, mark) != std::string::npos;
            },
            timeout, 20ms);
    }
    bool start(size_t mark)
    {
        auto mounted = [&] { return test_read_file(root + "/proc/mounts").find("/mnt/ums") != std::string::npos; };
        return proc.start({test_bin("vr_app"), "nousb"}, {"VR_ROOT=" + root, "VR_WINDOW"}, root + ".out") &&
               wait_log_after(mark, "keys on", 240s) && test_wait_for(mounted, 240s, 20ms);
    }
    // Started again after a cut: the storage is mounted and what the cut left was checked.
    bool start_after_cut()
    {
        size_t mark = log().size();
        return start(mark) && wait_log_after(mark, "recordings in /mnt/ums/Video checked", 240s);
    }
    bool press(int code, const std::string &taken = ":key ") const
    {
        size_t before = test_count_of(log(), taken);
        test_key_events(root + kNav, code, {1, 0});
        return test_wait_for([&] { return test_count_of(log(), taken) > before; }, 60s, 10ms);
    }
    bool hold(int code, int held) const
    {
        const std::string line = ":key " + std::to_string(held) + "\n";
        size_t before = test_count_of(log(), line);
        test_key_events(root + kNav, code, {1});
        bool seen = test_wait_for([&] { return test_count_of(log(), line) > before; }, 60s, 10ms);
        test_key_events(root + kNav, code, {0});
        return seen;
    }
    std::string tree() const { return test_read_file(root + "/sim/ui-tree.txt"); }
    // The settings carousel's title.
    std::string menu_title() const
    {
        std::smatch m;
        std::string t = tree();
        static const std::regex title("label x=24 y=20 w=\\d+ h=\\d+ \\w+ text=\"([^\"]*)\"");
        return std::regex_search(t, m, title) ? std::string(m[1]) : "";
    }
    // Opens a media library ("Photos", "Videos") from the settings carousel (found by its title).
    bool open_library(const std::string &title) const
    {
        size_t mark = log().size();
        if (!hold(KEY_MENU, 505) || !wait_log_after(mark, "settings_start"))
            return false;
        if (!test_wait_for([&] { return !menu_title().empty(); }, 60s, 20ms))
            return false;
        for (int i = 0; i < 40 && menu_title() != title; i++) {
            std::string before = menu_title();
            press(KEY_DOWN);
            test_wait_for([&] { return menu_title() != before; }, 20s, 20ms);
        }
        mark = log().size();
        return menu_title() == title && press(KEY_MENU) && wait_log_after(mark, "media_lib_preview mode");
    }
    bool open_videos() const { return open_library("Videos"); }
    // LEFT held: starts or stops a recording.
    bool hold_left() const
    {
        const std::string line = ":key 503\n";
        size_t before = test_count_of(log(), line);
        test_key_events(root + kNav, KEY_LEFT, {1});
        bool seen = test_wait_for([&] { return test_count_of(log(), line) > before; }, 60s, 10ms);
        test_key_events(root + kNav, KEY_LEFT, {0});
        return seen;
    }
};

} // namespace recording_app
