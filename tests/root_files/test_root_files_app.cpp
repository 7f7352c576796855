// What stands at a path the program opens in its root cannot hang it nor lead it outside the
// root: a FIFO, a folder, a link to a file outside and a second name of a file outside are put,
// one at a time, at each such path of one table; vr_app still reaches the main screen, ends on
// SIGINT, and the file outside stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <chrono>
#include <tuple>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_process.h"
#include "support/test_root.h"
#include "support/test_temp.h"
#include "support/test_mkroot.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kBoot = 180s; // generous: a loaded machine under the sanitizers
constexpr auto kQuit = 5s;  // the main loop takes SIGINT within this time

// The main loop's own part of the gap before the pass that took the quit: the gap less the time it
// waited for a processor, from its "main loop pass late" line (none: a pass under 100 ms).
long own_time_of_last_pass(const std::string &log)
{
    size_t quit = log.find("quit requested");
    size_t late = log.rfind("main loop pass late: ", quit);
    if (quit == std::string::npos || late == std::string::npos || log.find('\n', late) < log.rfind('\n', quit))
        return 0;
    long gap = 0, waited = 0;
    if (sscanf(log.c_str() + late, "main loop pass late: %ld ms, %ld ms", &gap, &waited) != 2)
        return 0;
    return gap - waited;
}

enum class Kind { fifo, folder, symlink, hard_link };

const char *name_of(Kind k)
{
    switch (k) {
    case Kind::fifo: return "fifo";
    case Kind::folder: return "folder";
    case Kind::symlink: return "symlink";
    case Kind::hard_link: return "hard_link";
    }
    return "?";
}

// The paths: read at start, rewritten by rename, appended to, written through a temporary name,
// read when the storage is mounted, a picture, the mount table the shell stand-in rewrites.
const char *const kPaths[] = {
    "/cfg/ini/config.ini",
    "/cfg/ini/config.ini.tmp",
    "/var/log/vr_app.log",
    "/sim/shell.log",
    "/mnt/ums/deviceSN.dat",
    "/sim/.ui-tree.txt.tmp",
    "/sim/.screen.png.tmp",
    "/oem/qox_res/ui_Q/top_state_bg_image.png",
    "/proc/mounts",
};

// One prepared root for the whole process; each case works on a copy.
const std::string &template_root()
{
    static const std::string root = [] {
        std::string r = test_temp_dir("vr_files_template") + "/root";
        EXPECT_EQ(test_mkroot(r), 0);
        return r;
    }();
    return root;
}

struct Outside {
    std::string dir, target, text;
    fs::file_time_type time;
};

// A file's text, "" for anything but a regular file (the test must not block on a FIFO either).
std::string read_regular(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "";
    return test_read_file(path);
}

std::vector<std::string> listing(const std::string &dir)
{
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    return out;
}

void plant(Kind kind, const std::string &at, const Outside &o)
{
    fs::remove_all(at);
    fs::create_directories(fs::path(at).parent_path());
    switch (kind) {
    case Kind::fifo: ASSERT_EQ(mkfifo(at.c_str(), 0644), 0) << at; break;
    case Kind::folder: ASSERT_TRUE(fs::create_directory(at)) << at; break;
    case Kind::symlink: fs::create_symlink(o.target, at); break;
    case Kind::hard_link: fs::create_hard_link(o.target, at); break;
    }
}

void run_case(const std::string &device_path, Kind kind)
{
    SCOPED_TRACE(device_path + " as " + name_of(kind));
    std::string base = test_temp_dir("vr_files");
    std::string root = base + "/root";
    ASSERT_EQ(test_sh("cp -a " + template_root() + " " + root), 0);
    Outside o{base + "/outside", base + "/outside/target", "a file outside the root\n", {}};
    fs::create_directories(o.dir);
    test_write_file(o.target, o.text);
    o.time = fs::last_write_time(o.target);
    std::vector<std::string> outside_before = listing(o.dir);
    ASSERT_NO_FATAL_FAILURE(plant(kind, root + device_path, o));

    TestProcess app;
    ASSERT_TRUE(app.start({test_bin("vr_app"), "nousb"}, {"VR_ROOT=" + root, "VR_WINDOW"}, base + "/app.out"));
    auto log = [&] { return read_regular(root + "/var/log/vr_app.log"); };
    auto tree = [&] { return read_regular(root + "/sim/ui-tree.txt"); };
    // The main screen: its log line, or its status icons in the tree (one of the two is free).
    bool main_screen = test_wait_for(
        [&] {
            return log().find("g_close_app_logo_flag") != std::string::npos ||
                   tree().find("/oem/qox_res/ui_Q/index_icon_") != std::string::npos;
        },
        kBoot, 50ms);
    EXPECT_TRUE(main_screen) << log() << tree() << test_read_file(base + "/app.out");
    // The storage is mounted by the status ticks (which read the serial number file), unless the
    // mount table itself is what was planted.
    if (device_path != std::string("/proc/mounts")) {
        EXPECT_TRUE(test_wait_for(
            [&] { return read_regular(root + "/proc/mounts").find("/mnt/ums") != std::string::npos; }, kBoot, 50ms));
    }

    // SIGINT is taken by the main loop at once; the stop then runs its course.
    // (Without its log, the exit itself tells: a program hung on its log never exits.)
    bool no_log = device_path == std::string("/var/log/vr_app.log");
    kill(app.pid, SIGINT);
    bool quit_seen = no_log || test_wait_for([&] { return log().find("quit requested") != std::string::npos; }, 60s, 20ms);
    int status = app.wait_for(60s);
    EXPECT_TRUE(quit_seen) << "the main loop did not take SIGINT\n" << log();
    // Within kQuit of the program's own time: a pass that came late says how much of its gap was
    // spent waiting for a processor, which a loaded machine adds without the program's fault.
    if (quit_seen && !no_log) {
        EXPECT_LT(own_time_of_last_pass(log()), std::chrono::milliseconds(kQuit).count()) << log();
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << test_read_file(base + "/app.out");

    // Nothing outside the root changed.
    EXPECT_EQ(test_read_file(o.target), o.text);
    EXPECT_EQ(fs::last_write_time(o.target), o.time);
    EXPECT_EQ(listing(o.dir), outside_before);
    std::error_code ec;
    fs::remove_all(base, ec);
}

// One case a run of its own (each starts vr_app once), so that they spread over the cores.
class PlantedFile : public ::testing::TestWithParam<std::tuple<Kind, const char *>> {};

TEST_P(PlantedFile, TheProgramStartsStopsAndStaysInItsRoot)
{
    run_case(std::get<1>(GetParam()), std::get<0>(GetParam()));
}

std::string case_name(const ::testing::TestParamInfo<PlantedFile::ParamType> &info)
{
    std::string name = std::string(name_of(std::get<0>(info.param))) + "_at";
    for (const char *c = std::get<1>(info.param); *c; c++)
        name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Paths, PlantedFile,
                         ::testing::Combine(::testing::Values(Kind::fifo, Kind::folder, Kind::symlink, Kind::hard_link),
                                            ::testing::ValuesIn(kPaths)),
                         case_name);

} // namespace
