// What stands at a path the program opens in its root cannot hang it nor lead it outside the
// root: a FIFO, a folder, a link to a file outside and a second name of a file outside are put,
// one at a time, at each such path of one table; vr_app still reaches the main screen, ends on
// SIGINT, and the file outside stays as it was. Then every path that one traced run opens (the
// network services on, a photo and a recording) gets the same, all paths at once for each kind:
// a path the program comes to open is covered without a change here.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <tuple>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_keys.h"
#include "support/test_private_ns.h"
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
    // The storage is mounted by the status ticks (which read the serial number file); where the
    // mount table itself was planted, the ticks' attempt shows in the shell log. Either way the
    // ticks run once the main screen is built, which is one pass of the main loop from the line
    // above on: a SIGINT sent during it waits for all of it (a minute on a loaded machine).
    if (device_path != std::string("/proc/mounts")) {
        EXPECT_TRUE(test_wait_for(
            [&] { return read_regular(root + "/proc/mounts").find("/mnt/ums") != std::string::npos; }, kBoot, 50ms));
    } else {
        EXPECT_TRUE(test_wait_for(
            [&] {
                return read_regular(root + "/sim/shell.log").find(" /dev/block/by-name/media /mnt/ums\n") !=
                       std::string::npos;
            },
            kBoot, 50ms));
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

namespace {

constexpr const char *kNav = "/dev/input/by-path/platform-adc-keys-event";

bool has(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

// The paths a line of the trace names: the path argument (joined to its folder's descriptor when
// relative) and the file a descriptor it returned stands for.
void paths_of_line(const std::string &line, std::vector<std::string> &out)
{
    static const std::regex arg("(?:open|openat|openat2|creat)\\((?:AT_FDCWD(?:<([^>]*)>)?|\\d+<([^>]*)>)?,? ?\"([^\"]*)\"");
    static const std::regex result("= \\d+<([^>]*)>");
    std::smatch m;
    if (std::regex_search(line, m, arg)) {
        std::string dir = m[1].matched ? m[1].str() : m[2].str();
        std::string path = m[3];
        if (!path.empty() && path[0] == '/')
            out.push_back(path);
        else if (!dir.empty())
            out.push_back(dir + "/" + path);
    }
    if (std::regex_search(line, m, result))
        out.push_back(m[1]);
}

// A run as a user makes it, with the network services on: the main screen, a photo (LEFT), a
// recording (LEFT held, and again to stop it), then SIGINT. It does not insist that each action
// succeeds (a planted file may rightly make one fail), only that each is answered.
struct AppRun {
    std::string root, base;
    TestProcess sim, app;
    pid_t program = -1; // vr_app itself (app may be the tracer that started it)

    std::string log() const { return read_regular(root + "/var/log/vr_app.log"); }
    size_t count(const std::string &what) const { return test_count_of(log(), what); }

    bool start(const std::vector<std::string> &prefix, const std::vector<std::string> &env, const std::string &out)
    {
        EXPECT_TRUE(sim.start({test_bin("ircore_sim"), "--root", root}, {"VR_ROOT=" + root}, base + "/sim.out"));
        EXPECT_TRUE(test_wait_for(
            [&] {
                struct stat st;
                return stat((root + "/dev/ttyS1").c_str(), &st) == 0 && S_ISCHR(st.st_mode);
            },
            30s));
        std::vector<std::string> argv = prefix;
        argv.push_back(test_bin("vr_app"));
        argv.push_back("nousb");
        std::vector<std::string> all{"VR_ROOT=" + root, "VR_NET_SERVICES=1", "VR_WINDOW"};
        all.insert(all.end(), env.begin(), env.end());
        if (!app.start(argv, all, out))
            return false;
        program = app.pid;
        if (!prefix.empty()) {
            // The tracer's one child is the program.
            EXPECT_TRUE(test_wait_for(
                [&] {
                    std::string kids = read_regular("/proc/" + std::to_string(app.pid) + "/task/" +
                                                    std::to_string(app.pid) + "/children");
                    program = kids.empty() ? -1 : static_cast<pid_t>(atol(kids.c_str()));
                    std::error_code ec;
                    return program > 0 &&
                           fs::read_symlink("/proc/" + std::to_string(program) + "/exe", ec).filename() == "vr_app";
                },
                30s, 10ms));
        }
        return program > 0;
    }

    // A toast of one of the given types after the mark.
    bool toast_after(size_t mark, std::initializer_list<int> types) const
    {
        return test_wait_for(
            [&] {
                std::string t = log();
                for (int type : types)
                    if (t.size() > mark && t.find("auto_close_img: = " + std::to_string(type) + "\n", mark) != std::string::npos)
                        return true;
                return false;
            },
            60s, 50ms);
    }

    void actions()
    {
        EXPECT_TRUE(test_wait_for([&] { return has(log(), "keys on") && has(log(), "rtsp_init ok"); }, kBoot, 50ms))
            << log();
        // A photo: its toast, or the failure's.
        size_t mark = log().size();
        size_t taps = count(":key 20\n");
        test_key_events(root + kNav, KEY_LEFT, {1, 0});
        EXPECT_TRUE(test_wait_for([&] { return count(":key 20\n") > taps; }, 60s, 20ms)) << log().substr(mark);
        EXPECT_TRUE(toast_after(mark, {0, 3})) << log().substr(mark);
        // Once the photo's toast has closed, a recording of about a second and a half of
        // pictures, then its stop.
        EXPECT_TRUE(test_wait_for([&] { return has(log().substr(mark), "auto_close_img: auto_close_cb"); }, 60s, 50ms))
            << log().substr(mark);
        mark = log().size();
        size_t holds = count(":key 503\n");
        test_key_events(root + kNav, KEY_LEFT, {1});
        EXPECT_TRUE(test_wait_for([&] { return count(":key 503\n") > holds; }, 60s, 20ms)) << log().substr(mark);
        test_key_events(root + kNav, KEY_LEFT, {0});
        EXPECT_TRUE(toast_after(mark, {1, 3})) << log().substr(mark);
        if (log().find("auto_close_img: = 1\n", mark) == std::string::npos)
            return;
        test_wait_for([&] { return test_sh("find " + root + "/mnt/ums/Video -name 'VID_*.mp4' -size +100k | grep -q .") == 0; },
                      60s, 100ms);
        // The stop's toast shows only once the start's has closed, which a hold read quickly
        // (its length taken from the key's own times) can come before.
        EXPECT_TRUE(test_wait_for([&] { return has(log().substr(mark), "auto_close_img: auto_close_cb"); }, 60s, 50ms))
            << log().substr(mark);
        mark = log().size();
        holds = count(":key 503\n");
        test_key_events(root + kNav, KEY_LEFT, {1});
        EXPECT_TRUE(test_wait_for([&] { return count(":key 503\n") > holds; }, 60s, 20ms)) << log().substr(mark);
        test_key_events(root + kNav, KEY_LEFT, {0});
        EXPECT_TRUE(toast_after(mark, {2, 3})) << log().substr(mark);
    }

    // SIGINT: the main loop takes it and the program ends with status 0.
    void stop()
    {
        kill(program, SIGINT);
        EXPECT_TRUE(test_wait_for([&] { return has(log(), "quit requested"); }, 60s, 20ms))
            << "the main loop did not take SIGINT\n" << log();
        int status = app.wait_for(90s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        kill(sim.pid, SIGTERM);
        sim.wait_for(10s);
    }
};

// The device paths one traced run opens in its root (folders and device nodes left out); the
// files it opened for writing outside the root go to outside_writes.
std::vector<std::string> traced_paths(const std::string &base, std::set<std::string> &outside_writes)
{
    AppRun run;
    run.base = base;
    run.root = base + "/traced";
    EXPECT_EQ(test_sh("cp -a " + template_root() + " " + run.root), 0);
    const std::string trace = base + "/trace.txt";
    // The leak check cannot run under a tracer; the other runs keep it. Only the opens stop the
    // program ("--seccomp-bpf"): it runs at nearly its own speed. "-I1": strace blocks SIGINT in
    // what it starts unless told not to, and the stop path's files are traced too.
    EXPECT_TRUE(run.start({"/usr/bin/strace", "-I1", "--seccomp-bpf", "-f", "-qq", "-y", "-s", "4096", "-e", "trace=open,openat,openat2,creat",
                           "-e", "signal=none", "-o", trace},
                          {"ASAN_OPTIONS=detect_leaks=0"}, base + "/traced.out"));
    run.actions();
    run.stop();
    const std::string root = fs::canonical(run.root).string();
    std::set<std::string> found;
    std::ifstream in(trace);
    std::vector<std::string> paths;
    // Where the program may write besides its root: the standard streams' null device, the
    // process's own entries, and the pseudo-terminal the core simulator links in as its serial port.
    static const char *const kOwn[] = {"/dev/null", "/proc/self/", "/proc/thread-self/", "/dev/pts/"};
    for (std::string line; std::getline(in, line);) {
        paths.clear();
        paths_of_line(line, paths);
        const bool writes = has(line, "O_WRONLY") || has(line, "O_RDWR") || has(line, "O_CREAT") || has(line, "creat(");
        for (const auto &p : paths) {
            if (p.size() > root.size() && p.compare(0, root.size() + 1, root + "/") == 0) {
                found.insert(fs::path(p.substr(root.size())).lexically_normal().string());
            } else if (writes && std::none_of(std::begin(kOwn), std::end(kOwn),
                                              [&](const char *own) { return p.rfind(own, 0) == 0; })) {
                outside_writes.insert(p);
            }
        }
    }
    std::vector<std::string> out;
    for (const auto &p : found) {
        std::error_code ec;
        struct stat st;
        if (p.rfind("/dev/", 0) == 0 || (lstat((run.root + p).c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
            continue;
        out.push_back(p);
    }
    return out;
}

} // namespace

// Every path the traced run opened gets a FIFO, a link to a file outside or a second name of it,
// all at once for each kind (the paths of the table above have cases of their own):
// the program still answers its keys, ends on SIGINT, and nothing outside the root changes.
TEST(TracedPaths, WhateverStandsAtThePathsARunOpensTheProgramStaysInItsRoot)
{
    // The services bind their fixed ports: in a network namespace of this test's own.
    ASSERT_EQ(test_private_net(), "");
    const std::string base = test_temp_dir("vr_files_traced");
    std::set<std::string> outside_writes;
    std::vector<std::string> paths = traced_paths(base, outside_writes);
    ASSERT_FALSE(HasFailure()) << "the traced run itself";
    EXPECT_EQ(outside_writes, std::set<std::string>{}) << "files written outside the root";
    const std::set<std::string> own_cases(std::begin(kPaths), std::end(kPaths));
    std::vector<std::string> planted;
    for (const auto &p : paths)
        if (!own_cases.count(p))
            planted.push_back(p);
    printf("paths opened in the root: %zu, planted together: %zu\n", paths.size(), planted.size());
    for (const auto &p : planted)
        printf("  %s\n", p.c_str());
    // The run reads its configuration, pictures and fonts, writes a photo and a recording.
    ASSERT_GE(planted.size(), 20u);

    // A FIFO is what could block it, a link or a second name what could lead a write outside; a
    // folder at each path of the table above is enough to show a refused open (and saves a run).
    for (Kind kind : {Kind::fifo, Kind::symlink, Kind::hard_link}) {
        SCOPED_TRACE(std::string("every path as ") + name_of(kind));
        AppRun run;
        run.base = base + "/" + name_of(kind);
        run.root = run.base + "/root";
        fs::create_directories(run.base);
        ASSERT_EQ(test_sh("cp -a " + template_root() + " " + run.root), 0);
        Outside o{run.base + "/outside", run.base + "/outside/target", "a file outside the root\n", {}};
        fs::create_directories(o.dir);
        test_write_file(o.target, o.text);
        o.time = fs::last_write_time(o.target);
        std::vector<std::string> outside_before = listing(o.dir);
        for (const auto &p : planted)
            ASSERT_NO_FATAL_FAILURE(plant(kind, run.root + p, o));
        ASSERT_TRUE(run.start({}, {}, run.base + "/app.out"));
        run.actions();
        run.stop();
        EXPECT_EQ(test_read_file(o.target), o.text);
        EXPECT_EQ(fs::last_write_time(o.target), o.time);
        EXPECT_EQ(listing(o.dir), outside_before);
        std::error_code ec;
        fs::remove_all(run.base, ec);
        if (HasFailure())
            break;
    }
    std::error_code ec;
    fs::remove_all(base, ec);
}
