// Real clients (FFmpeg, GStreamer) against the file-serving harness over loopback.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "rtsp/rtsp_media.h"
#include "rtsp_test_util.h"
#include "support/test_process.h"
#include "support/test_root.h"
#include "support/test_temp.h"

extern char **environ;

namespace {
bool have(const char *tool)
{
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// A harness serving a generated 320x240, 25 fps clip on free ports. Each frame waits until the
// client's stream loop has read it, so a starved loop cannot make the count vary.
struct harness {
    std::string dir;
    int port = 0, tunnel_port = 0;
    pid_t pid = -1;
    bool ok = false;

    // debug: the server logs each SETUP request's text as it read it.
    explicit harness(bool debug = false)
    {
        dir = test_temp_dir("vr_rtsp_clip");
        std::string clip = dir + "/clip.h264";
        std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 4 -c:v libx264 -bf 0 "
                          "-g 25 -pix_fmt yuv420p '" + clip + "'";
        if (system(cmd.c_str()) != 0)
            return;
        // Ports picked now may be taken before the harness binds them: then it exits, and
        // another pair is tried.
        for (int attempt = 0; attempt < 3 && !ok; attempt++) {
            port = free_port();
            tunnel_port = free_port();
            std::string exe = test_bin("rtsp_file_server");
            std::string p1 = std::to_string(port), p2 = std::to_string(tunnel_port), log = dir + "/server.log";
            const char *argv[] = {exe.c_str(), "-q", debug ? "-d" : "-q", "--every-frame", "--log", log.c_str(), clip.c_str(), p1.c_str(), p2.c_str(), nullptr};
            if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
                return;
            // Up to two minutes for it to listen: on a busy machine loading the clip takes a while.
            for (int i = 0; i < 2400 && !ok; i++) {
                int st;
                if (waitpid(pid, &st, WNOHANG) == pid) {
                    pid = -1;
                    break;
                }
                int fd = tcp_connect(port);
                if (fd >= 0) {
                    close(fd);
                    ok = true;
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            }
        }
    }
    ~harness()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int st;
            waitpid(pid, &st, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // The server's own account of the connection, shown when a client fails.
    std::string log() const { return test_read_file(dir + "/server.log"); }
    std::string url(bool tunnel = false) const
    {
        return "rtsp://127.0.0.1:" + std::to_string(tunnel ? tunnel_port : port) + "/stream/av1_0";
    }
};

struct run_result {
    int status;
    std::string output;
    double seconds;
};

run_result run(const std::string &cmd)
{
    auto t0 = std::chrono::steady_clock::now();
    run_result r{-1, "", 0};
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    char buf[4096];
    while (p && fgets(buf, sizeof(buf), p))
        r.output += buf;
    if (p)
        r.status = pclose(p);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

void ffmpeg_decodes(const char *transport)
{
    if (!have("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    harness h;
    ASSERT_TRUE(h.ok);
    bool tunnel = std::string(transport) == "http";
    // Five seconds of stream time: at the clip's 25 fps that is 125 frames, all decodable, as
    // the server starts the client at a key frame and the source holds every frame for it.
    run_result r = run("timeout 60 ffmpeg -nostdin -v error -rtsp_transport " + std::string(transport) + " -i " +
                       h.url(tunnel) + " -t 5 -f null - -progress pipe:1");
    ASSERT_EQ(r.status, 0) << r.output;
    std::string last;
    const std::regex frame_re(R"(frame=(\d+))");
    for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), frame_re);
         it != std::sregex_iterator(); ++it)
        last = (*it)[1];
    ASSERT_FALSE(last.empty()) << r.output;
    int frames = std::stoi(last);
    // Datagrams may be lost on a loaded machine, and a lost key frame costs its group.
    bool lossy = std::string(transport) == "udp";
    EXPECT_GE(frames, lossy ? 100 : 120) << r.output;
    EXPECT_LE(frames, 130) << r.output;
    if (!lossy) {
        EXPECT_EQ(r.output.find("error while decoding"), std::string::npos) << r.output;
    }
    EXPECT_GE(r.seconds, 4.5); // not faster than the clip's rate
}

void gstreamer_decodes(const char *protocol)
{
    if (!have("gst-launch-1.0"))
        GTEST_SKIP() << "GStreamer not installed";
    harness h;
    ASSERT_TRUE(h.ok);
    run_result r = run("LC_ALL=C timeout 40 gst-launch-1.0 rtspsrc location=" + h.url() + " protocols=" + protocol +
                       " ! rtph264depay ! h264parse ! avdec_h264 ! fakesink num-buffers=100");
    // The hundredth frame ends the run. gst-launch then takes the pipeline down at once, and
    // rtspsrc's own close cancels the PAUSE it has just sent, reporting that as an error of
    // the connection; the server answers both. So the run must reach its end with no error
    // on the way, and only rtspsrc may report one while it is taken down.
    const std::string eos = "Got EOS from element \"pipeline0\".";
    size_t end = r.output.find(eos);
    ASSERT_NE(end, std::string::npos) << r.output << "\nserver log:\n" << h.log();
    EXPECT_EQ(r.output.rfind("ERROR", end), std::string::npos) << r.output;
    if (r.status != 0) {
        const std::regex error_re(R"(ERROR: from element (\S+):)");
        std::string tail = r.output.substr(end);
        for (auto it = std::sregex_iterator(tail.begin(), tail.end(), error_re); it != std::sregex_iterator(); ++it)
            EXPECT_EQ((*it)[1].str(), "/GstPipeline:pipeline0/GstRTSPSrc:rtspsrc0") << r.output;
        EXPECT_NE(tail.find("ERROR"), std::string::npos) << r.output;
    }
}
} // namespace

// A tunnel client's requests reach the server whole when their Base64 text holds '+' and '/':
// the user agent (which FFmpeg sends with every request) is chosen so that its text holds both
// wherever it starts in a quad, and the server's log shows the SETUP request as it read it.
TEST(RtspClients, FfmpegTunnelRequestsWithPlusAndSlashArriveWhole)
{
    if (!have("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    harness h(true);
    ASSERT_TRUE(h.ok);
    const std::string agent = "vr-test ???~~~>>>???~~~>>>";
    run_result r = run("timeout 60 ffmpeg -nostdin -v error -rtsp_transport http -user_agent '" + agent + "' -i " +
                       h.url(true) + " -t 1 -f null -");
    ASSERT_EQ(r.status, 0) << r.output << "\nserver log:\n" << h.log();
    const std::string log = h.log();
    size_t at = log.find("req:SETUP ");
    ASSERT_NE(at, std::string::npos) << log;
    size_t end = log.find("\r\n\r\n", at);
    ASSERT_NE(end, std::string::npos) << log;
    const std::string setup = log.substr(at + 4, end + 4 - at - 4);
    EXPECT_NE(setup.find("\r\nUser-Agent: " + agent + "\r\n"), std::string::npos) << setup;
    // The text the client sent for it (each request is encoded on its own) held both.
    const std::string text = b64(setup);
    EXPECT_NE(text.find('+'), std::string::npos) << text;
    EXPECT_NE(text.find('/'), std::string::npos) << text;
}

// The description gives the clip's own parameter sets (those of its first access unit) and its
// rate, so a player that starts from it decodes the clip's slices with the right ones.
TEST(RtspClients, DescriptionGivesTheClipsOwnSetsAndRate)
{
    if (!have("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    harness h;
    ASSERT_TRUE(h.ok);
    const std::string clip = test_read_file(h.dir + "/clip.h264");
    const uint8_t *sps, *pps;
    int sps_len, pps_len;
    ASSERT_TRUE(rtsp_find_param_sets(reinterpret_cast<const uint8_t *>(clip.data()), static_cast<int>(clip.size()), &sps,
                                     &sps_len, &pps, &pps_len));
    const std::string sps_text(reinterpret_cast<const char *>(sps), static_cast<size_t>(sps_len));
    const std::string pps_text(reinterpret_cast<const char *>(pps), static_cast<size_t>(pps_len));
    int fd = tcp_connect(h.port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_text(fd, request("DESCRIBE", h.port, "/stream/av1_0", 1, "Accept: application/sdp\r\n")));
    std::string reply = read_reply(fd);
    close(fd);
    char level[8];
    snprintf(level, sizeof(level), "%02X%02X%02X", sps[1], sps[2], sps[3]);
    EXPECT_NE(reply.find("a=framerate:25\r\na=control:track0\r\na=fmtp:96 packetization-mode=1;profile-level-id=" +
                         std::string(level) + ";sprop-parameter-sets=" + b64(sps_text) + "," + b64(pps_text) + "\r\n"),
              std::string::npos)
        << reply;
}

TEST(RtspClients, FfmpegOverTcp) { ffmpeg_decodes("tcp"); }
TEST(RtspClients, FfmpegOverUdp) { ffmpeg_decodes("udp"); }
TEST(RtspClients, FfmpegOverHttpTunnel) { ffmpeg_decodes("http"); }
TEST(RtspClients, GstreamerOverTcp) { gstreamer_decodes("tcp"); }
TEST(RtspClients, GstreamerOverUdp) { gstreamer_decodes("udp"); }
