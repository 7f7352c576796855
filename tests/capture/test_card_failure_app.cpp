// The card fails under vr_app, as a user meets it. A card that fills or fails with I/O errors
// during a recording ends the recording at once: the red dot goes, the failure toast shows, the
// part recorded stays on the card and plays, and no further file is begun while the card stays
// as it is. A recording whose file was taken away is not reported saved. A photo cut before its
// rename leaves nothing at the next start. A configuration file far too large to be ours does
// not hold up the start.
//
// The card's failures come from the host media layer's seam: while "$VR_ROOT/sim/card-fault"
// holds ENOSPC or EIO, every file the multiplexer makes or writes fails with that error.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <thread>

#include "recording_app.h"
#include "support/test_mkroot.h"

using namespace recording_app;

namespace {

// Milliseconds since midnight of a log line's stamp ("hh:mm:ss.mmm <level> ..."); -1 when none.
long stamp_ms(const std::string &line)
{
    int h, m, s, ms;
    if (sscanf(line.c_str(), "%2d:%2d:%2d.%3d", &h, &m, &s, &ms) != 4)
        return -1;
    return ((h * 60L + m) * 60 + s) * 1000 + ms;
}

// The first line of text from mark on that holds what.
std::string line_with(const std::string &text, size_t mark, const std::string &what)
{
    size_t at = text.find(what, mark);
    if (at == std::string::npos)
        return "";
    size_t begin = text.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return text.substr(begin, text.find('\n', at) - begin);
}

// The milliseconds the main loop reported waiting for a processor between two places of the
// log: the part of a delay that a busy machine, not the program, is to blame for.
long waited_for_processor(const std::string &text, size_t from, size_t to)
{
    static const std::regex late("main loop pass late: \\d+ ms, (\\d+) ms of it waiting");
    long sum = 0;
    std::string part = text.substr(from, to - from);
    for (std::sregex_iterator it(part.begin(), part.end(), late), end; it != end; ++it)
        sum += std::stol((*it)[1]);
    return sum;
}

struct CardApp : App {
    TestProcess sim;

    void SetUpRoot(const std::string &name)
    {
        root = fs::temp_directory_path().string() + "/" + name + "_" + std::to_string(getpid());
        fs::remove_all(root);
        ASSERT_EQ(test_mkroot(root), 0);
    }
    void StartSimulator()
    {
        ASSERT_TRUE(sim.start({test_bin("ircore_sim"), "--root", root}, {"VR_ROOT=" + root}, root + ".sim.out"));
        ASSERT_TRUE(test_wait_for(
            [&] {
                struct stat st;
                return stat((root + "/dev/ttyS1").c_str(), &st) == 0 && S_ISCHR(st.st_mode);
            },
            30s));
    }
    void End()
    {
        if (proc.pid > 0) {
            kill(proc.pid, SIGINT);
            proc.wait_for(30s);
        }
        if (sim.pid > 0) {
            kill(sim.pid, SIGTERM);
            sim.wait_for(10s);
        }
        fs::remove_all(root);
        fs::remove(root + ".out");
        fs::remove(root + ".sim.out");
    }
    void set_card_fault(const char *fault) const
    {
        if (fault)
            test_write_file(root + "/sim/card-fault", fault);
        else
            fs::remove(root + "/sim/card-fault");
    }
    // Starts a recording with LEFT held; the new file once it holds some seconds of pictures.
    std::string record(double seconds) const
    {
        const std::vector<std::string> before = videos(root);
        size_t mark = log().size();
        if (!hold_left() || !wait_log_after(mark, "MUXER_EVENT_FILE_BEGIN"))
            return "";
        std::string fresh;
        for (const auto &f : videos(root))
            if (std::find(before.begin(), before.end(), f) == before.end())
                fresh = f;
        if (fresh.empty() || !test_wait_for([&] { return last_packet(fresh) >= seconds; }, 120s, 200ms))
            return "";
        return fresh;
    }
    // The main screen shows the recording's red dot (a status-bar picture alternates with the
    // idle one every 500 ms while recording, and rests on the idle one otherwise).
    bool red_dot_shown() const { return tree().find("index_icon_record.png") != std::string::npos; }
    // The red dot goes (at the status tick after the stop) and stays away for a second and a
    // half: no recording runs. (An absence: a busy machine only makes the look less strict.)
    bool red_dot_stays_off() const
    {
        if (!test_wait_for([&] { return !red_dot_shown(); }, 60s, 20ms))
            return false;
        auto end = std::chrono::steady_clock::now() + 1500ms;
        while (std::chrono::steady_clock::now() < end) {
            if (red_dot_shown())
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
};

} // namespace

TEST(CardFailureApp, AFullOrFailingCardEndsTheRecordingAndKeepsWhatReachedIt)
{
    CardApp app;
    app.SetUpRoot("vr_card_failure");
    // A photo cut between its write and its rename: the copy goes at the start, nothing else.
    const std::string photos = app.root + "/mnt/ums/Photo";
    fs::create_directories(photos);
    ASSERT_EQ(test_sh("ffmpeg -v error -f lavfi -i color=c=red:s=64x48 -frames:v 1 -y '" + photos +
                      "/IMG_20260101_120000.jpg'"),
              0);
    const std::string jpeg = test_read_file(photos + "/IMG_20260101_120000.jpg");
    test_write_file(photos + "/IMG_20260101_120005.jpg.tmp", jpeg.substr(0, jpeg.size() / 2));
    test_write_file(photos + "/notes.jpg.tmp", "not ours");
    app.StartSimulator();
    ASSERT_TRUE(app.start(0)) << app.log();

    {
        SCOPED_TRACE("a photo cut before its rename");
        ASSERT_TRUE(app.wait_log_after(0, "photos in /mnt/ums/Photo checked: 1 removed")) << app.log();
        EXPECT_FALSE(fs::exists(photos + "/IMG_20260101_120005.jpg.tmp"));
        EXPECT_EQ(test_read_file(photos + "/IMG_20260101_120000.jpg"), jpeg);
        EXPECT_EQ(test_read_file(photos + "/notes.jpg.tmp"), "not ours");
        EXPECT_NE(app.log().find("removed /mnt/ums/Photo/IMG_20260101_120005.jpg.tmp"), std::string::npos);
        // The library holds the one photo as before; then back to the main screen.
        ASSERT_TRUE(app.open_library("Photos")) << app.tree();
        EXPECT_TRUE(test_wait_for([&] { return app.tree().find("text=\"Photos (1/1)\"") != std::string::npos; },
                                  60s, 20ms))
            << app.tree();
        ASSERT_TRUE(app.hold(KEY_MENU, 505));
        ASSERT_TRUE(test_wait_for([&] { return app.tree().find("Photos (") == std::string::npos; }, 60s, 20ms));
        size_t mark = app.log().size();
        ASSERT_TRUE(app.hold(KEY_MENU, 505));
        ASSERT_TRUE(app.wait_log_after(mark, "settings_stop"));
        ASSERT_TRUE(test_wait_for([&] { return app.menu_title().empty(); }, 60s, 20ms)) << app.tree();
    }

    std::vector<std::string> kept;
    for (const char *fault : {"ENOSPC", "EIO"}) {
        SCOPED_TRACE(std::string("the card fails with ") + fault);
        const std::string file = app.record(2.0);
        ASSERT_FALSE(file.empty()) << app.log();
        ASSERT_TRUE(test_wait_for([&] { return app.red_dot_shown(); }, 60s, 20ms)) << app.tree();
        const size_t mark = app.log().size();
        const size_t files_before = videos(app.root).size();
        app.set_card_fault(fault);

        // Stopped at the next status tick after the first refused write, with the failure toast.
        ASSERT_TRUE(app.wait_log_after(mark, "the card refused the recording")) << app.log().substr(mark);
        ASSERT_TRUE(app.wait_log_after(mark, "### Stop muxer stream")) << app.log().substr(mark);
        ASSERT_TRUE(app.wait_log_after(mark, "auto_close_img: = 3\n")) << app.log().substr(mark);
        const std::string log = app.log();
        const size_t failed_at = log.find("the card refused the recording", mark);
        const size_t stopped_at = log.find("### Stop muxer stream", mark);
        const long failed_ms = stamp_ms(line_with(log, mark, "the card refused the recording"));
        const long stopped_ms = stamp_ms(line_with(log, mark, "### Stop muxer stream"));
        const long waited = waited_for_processor(log, failed_at, stopped_at);
        printf("%s: stopped %ld ms after the first refused write (%ld ms of it waiting for a processor)\n", fault,
               stopped_ms - failed_ms, waited);
        EXPECT_LE(stopped_ms - failed_ms, 2000 + waited) << log.substr(mark);
        EXPECT_EQ(log.find("auto_close_img: = 2\n", mark), std::string::npos) << "no \"saved\" toast";
        EXPECT_TRUE(app.red_dot_stays_off()) << app.tree();

        // The card stays as it is for some key pictures: the program begins no new file, and the
        // part recorded is on the card, plays, and is the only new file. (What is looked for
        // here is an absence: a busy machine can only make the wait less strict.)
        std::this_thread::sleep_for(3s);
        EXPECT_EQ(app.log().find("NewRecordFileName", mark), std::string::npos) << app.log().substr(mark);
        EXPECT_EQ(videos(app.root).size(), files_before);
        ASSERT_TRUE(fs::exists(file));
        EXPECT_GE(last_packet(file), 1.5) << "the seconds recorded before the card failed";
        EXPECT_GE(last_time(file, "frame"), 1.5) << "the pictures decode";
        // Decoded whole, in the file's own time base (a loaded machine stamps pictures unevenly).
        EXPECT_EQ(command_output("ffmpeg -v error -i '" + file + "' -enc_time_base -1 -f null - 2>&1"), "") << file;
        kept.push_back(file);
        app.set_card_fault(nullptr);
    }

    {
        SCOPED_TRACE("the recording's file taken away before the stop");
        const std::string file = app.record(1.0);
        ASSERT_FALSE(file.empty()) << app.log();
        fs::remove(file);
        const size_t mark = app.log().size();
        ASSERT_TRUE(app.hold_left());
        ASSERT_TRUE(app.wait_log_after(mark, "auto_close_img: = 3\n")) << app.log().substr(mark);
        EXPECT_EQ(app.log().find("auto_close_img: = 2\n", mark), std::string::npos) << "no \"saved\" toast";
        EXPECT_EQ(app.log().find("MUXER_EVENT_FILE_END", mark), std::string::npos) << app.log().substr(mark);
        EXPECT_EQ(videos(app.root), kept) << "nothing left of it, no copy";
        EXPECT_TRUE(app.red_dot_stays_off()) << app.tree();
    }

    // The parts kept are listed by the library.
    ASSERT_TRUE(app.open_videos()) << app.tree();
    const std::string count = "text=\"Videos (1/" + std::to_string(kept.size()) + ")\"";
    EXPECT_TRUE(test_wait_for([&] { return app.tree().find(count) != std::string::npos; }, 60s, 20ms))
        << count << "\n" << app.tree();
    app.End();
}

// A configuration file of 10 MiB of well-formed lines (the ini library's load time grows with the
// square of its number of keys): it is kept aside unread and the factory settings are taken, so
// the program is ready as usual; a SIGINT during such a start ends the program with status 0.
TEST(CardFailureApp, ATenMebibyteConfigurationIsKeptAsideAndTheStartGoesOn)
{
    CardApp app;
    app.SetUpRoot("vr_large_config");
    const std::string config = app.root + "/cfg/ini/config.ini";
    auto write_large = [&] {
        std::ofstream out(config, std::ios::binary | std::ios::trunc);
        out << "[setting]\nini_lang = 2\n";
        for (long i = 0; out.tellp() < 10L * 1024 * 1024; i++)
            out << "k" << i << " = 1\n";
    };
    write_large();
    const auto size = fs::file_size(config);
    app.StartSimulator();

    // Ready within the deadline every start of the tests has: the main screen with its status bar.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(app.start(0)) << app.log();
    ASSERT_TRUE(test_wait_for([&] { return app.tree().find("index_icon_record_nor.png") != std::string::npos; }, 60s,
                              20ms))
        << app.tree();
    printf("ready %.1f s after the start\n",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    EXPECT_EQ(fs::file_size(config + ".bad"), size);
    EXPECT_LT(fs::file_size(config), 64u * 1024) << "the factory settings";
    EXPECT_NE(app.log().find("/cfg/ini/config.ini is damaged (larger than an ini file may be): kept as "
                             "/cfg/ini/config.ini.bad"),
              std::string::npos);
    kill(app.proc.pid, SIGINT);
    EXPECT_EQ(app.proc.wait_for(60s), 0);

    // Again, and SIGINT while the start is under way.
    write_large();
    fs::remove(config + ".bad");
    size_t mark = app.log().size();
    ASSERT_TRUE(app.proc.start({test_bin("vr_app"), "nousb"}, {"VR_ROOT=" + app.root, "VR_WINDOW"}, app.root + ".out"));
    ASSERT_TRUE(app.wait_log_after(mark, "larger than an ini file may be")) << app.log().substr(mark);
    kill(app.proc.pid, SIGINT);
    int status = app.proc.wait_for(60s);
    EXPECT_EQ(status, 0) << app.log().substr(mark);
    EXPECT_EQ(fs::file_size(config + ".bad"), size);
    app.End();
}
