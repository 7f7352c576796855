// vr_app as a process: start-up, the SIGINT stop path, other signals, and the device root.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "support/test_process.h"
#include "support/test_root.h"
#include "support/test_mkroot.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string make_root(const std::string &name)
{
    // The root and the files beside it (output, traces) share a folder that goes with the process.
    std::string dir = test_temp_dir("vr_app_test_" + name) + "/root";
    EXPECT_EQ(test_mkroot(dir), 0);
    return dir;
}

int count(const std::vector<std::string> &lines, const std::string &line)
{
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Start-up has installed the SIGINT handler once it logs the start flag; a loaded machine may
// take longer than the usual second to get there.
bool wait_started(const std::string &root)
{
    return test_wait_for([&] { return test_read_file(root + "/var/log/vr_app.log").find("input = ") != std::string::npos; },
                         std::chrono::seconds(60));
}

struct AppRun {
    int status;
    std::vector<std::string> shell;
    std::string log;
    std::string output;
};

// Start-up's last commands have run: the clock is read from the RTC and, without arguments,
// the USB thread has switched to mass storage.
bool wait_settled(const std::string &root, bool usb)
{
    return test_wait_for(
        [&] {
            auto shell = test_lines(test_read_file(root + "/sim/shell.log"));
            return count(shell, "hwclock -s -f /dev/rtc0") == 1 && (!usb || count(shell, "/oem/usb/usb_ums.sh") == 1);
        },
        std::chrono::seconds(60), std::chrono::milliseconds(20));
}

AppRun run_app(const std::string &root, const std::vector<std::string> &args, int signal)
{
    TestProcess p;
    std::vector<std::string> argv = {test_bin("vr_app")};
    argv.insert(argv.end(), args.begin(), args.end());
    p.start(argv, {"VR_ROOT=" + root, "VR_WINDOW"}, root + ".out");
    EXPECT_TRUE(wait_started(root));
    EXPECT_TRUE(wait_settled(root, args.empty()));
    kill(p.pid, signal);
    AppRun r;
    r.status = p.wait_for(60s);
    r.shell = test_lines(test_read_file(root + "/sim/shell.log"));
    r.log = test_read_file(root + "/var/log/vr_app.log");
    r.output = test_read_file(p.out_path);
    return r;
}

} // namespace

TEST(VrApp, SigintRunsTheStopPathOnce)
{
    std::string root = make_root("int");
    AppRun r = run_app(root, {}, SIGINT);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_NE(r.log.find("app stop"), std::string::npos);
    EXPECT_EQ(count(r.shell, "hwclock -s -f /dev/rtc0"), 1);
    EXPECT_EQ(count(r.shell, "/oem/usb/usb_ums.sh"), 1);
    EXPECT_EQ(count(r.shell, "poweroff"), 1);
    EXPECT_NE(r.output.find("signal 2"), std::string::npos);
    // The stop's own poweroff ends nothing more: the line that says so belongs to power off alone.
    EXPECT_EQ(r.output.find("powered off"), std::string::npos) << r.output;
    fs::remove_all(root);
}

TEST(VrApp, AnArgumentKeepsUsbAsItIs)
{
    std::string root = make_root("arg");
    AppRun r = run_app(root, {"nousb"}, SIGINT);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
    EXPECT_EQ(count(r.shell, "/oem/usb/usb_ums.sh"), 0);
    EXPECT_EQ(count(r.shell, "poweroff"), 1);
    fs::remove_all(root);
}

TEST(VrApp, SigtermEndsWithoutTheStopPath)
{
    std::string root = make_root("term");
    AppRun r = run_app(root, {}, SIGTERM);
    ASSERT_TRUE(WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), SIGTERM);
    EXPECT_EQ(count(r.shell, "poweroff"), 0);
    EXPECT_EQ(r.log.find("app stop"), std::string::npos);
    fs::remove_all(root);
}

// The root is judged by where it resolves to, not by its text.
TEST(VrApp, RefusesToStartWithoutAUsableRoot)
{
    std::string dir = test_temp_dir("vr_app_roots");
    std::string file = dir + "/a_file";
    test_write_file(file, "x");
    fs::create_directories(dir + "/readonly");
    fs::create_symlink("/", dir + "/to_slash");
    struct Case {
        const char *env; // VR_ROOT=..., with @ standing for the test's folder; "VR_ROOT" alone unsets it
        const char *problem;
        bool read_only; // run under a read-only bind mount of @/readonly
    } cases[] = {
        {"VR_ROOT", "is unset or empty", false},
        {"VR_ROOT=", "is unset or empty", false},
        {"VR_ROOT=/", "resolves to /", false},
        {"VR_ROOT=//", "resolves to /", false},
        {"VR_ROOT=//.", "resolves to /", false},
        {"VR_ROOT=/tmp/..", "resolves to /", false},
        {"VR_ROOT=@/to_slash", "resolves to /", false},
        {"VR_ROOT=@/to_slash/", "resolves to /", false},
        {"VR_ROOT=@/a_file", "is not a directory", false},
        {"VR_ROOT=@/missing", "cannot be resolved", false},
        {"VR_ROOT=@/readonly", "is not writable", true},
    };
    bool can_mount = test_sh("unshare -rm true >/dev/null 2>&1") == 0;
    for (const Case &c : cases) {
        std::string env = c.env;
        if (auto at = env.find('@'); at != std::string::npos)
            env.replace(at, 1, dir);
        SCOPED_TRACE(env);
        std::vector<std::string> argv = {test_bin("vr_app")};
        if (c.read_only) {
            if (!can_mount) {
                ADD_FAILURE() << "no mount namespace for the read-only case";
                continue;
            }
            std::string ro = dir + "/readonly";
            argv = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                    "mount --bind '" + ro + "' '" + ro + "' && mount -o remount,bind,ro '" + ro + "' && exec '" +
                        test_bin("vr_app") + "'"};
        }
        TestProcess p;
        p.start(argv, {env}, dir + "/out");
        int status = p.wait_for(30s);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        auto lines = test_lines(test_read_file(dir + "/out"));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.problem), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].rfind("vr_app: VR_ROOT", 0), 0u) << lines[0];
    }
    EXPECT_TRUE(fs::is_empty(dir + "/readonly"));
}

// A link to a good root is that root: the program runs in the folder it names.
TEST(VrApp, StartsInTheRootALinkNames)
{
    std::string root = make_root("link");
    std::string link = root + "-link";
    fs::create_directory_symlink(root, link);
    AppRun r = run_app(link, {"nousb"}, SIGINT);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.output;
    EXPECT_NE(test_read_file(root + "/var/log/vr_app.log").find("app stop"), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(link)) << "the link itself stays a link";
}

// Everything the program writes stays inside the root, and it starts no other program.
TEST(VrApp, TouchesNothingOutsideTheRoot)
{
    if (test_sh("strace -f -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace cannot trace here";
    std::string root = make_root("strace");
    std::string trace = root + ".trace";
    TestProcess p;
    p.start({"/usr/bin/strace", "-f", "-qq", "-o", trace, "-e",
             "trace=open,openat,openat2,creat,mkdir,mkdirat,rename,renameat,renameat2,unlink,unlinkat,rmdir,truncate,"
             "link,linkat,symlink,symlinkat,chmod,fchmodat,execve,mknod,mknodat",
             test_bin("vr_app")},
            {"VR_ROOT=" + root, "VR_WINDOW", "ASAN_OPTIONS=detect_leaks=0"}, root + ".out");
    ASSERT_TRUE(wait_started(root));
    ASSERT_TRUE(wait_settled(root, true));
    // the signal goes to vr_app itself, the child of strace
    std::string children = test_read_file("/proc/" + std::to_string(p.pid) + "/task/" + std::to_string(p.pid) + "/children");
    pid_t app = atoi(children.c_str());
    ASSERT_GT(app, 0);
    kill(app, SIGINT);
    int status = p.wait_for(60s);
    ASSERT_TRUE(WIFEXITED(status)) << test_read_file(root + ".out");

    const std::regex quoted("\"([^\"]*)\"");
    int execs = 0;
    for (const auto &line : test_lines(test_read_file(trace))) {
        if (line.find("execve(") != std::string::npos && line.find("= -1") == std::string::npos) {
            execs++;
            continue;
        }
        bool is_open = line.find("open(") != std::string::npos || line.find("openat(") != std::string::npos;
        bool writes = !is_open || line.find("O_WRONLY") != std::string::npos ||
                      line.find("O_RDWR") != std::string::npos || line.find("O_CREAT") != std::string::npos;
        if (!writes || line.find("= -1") != std::string::npos || line.find("execve(") != std::string::npos)
            continue;
        for (std::sregex_iterator m(line.begin(), line.end(), quoted), end; m != end; ++m) {
            std::string path = (*m)[1];
            if (path.empty())
                continue;
            if (path[0] != '/') {
                // relative to the working directory would land outside the root
                EXPECT_EQ(line.find("AT_FDCWD"), std::string::npos) << line;
                continue;
            }
            bool ok = path.rfind(root + "/", 0) == 0 || path == "/dev/null" || path == "/dev/tty" ||
                      path.rfind("/dev/pts/", 0) == 0;
            EXPECT_TRUE(ok) << line;
        }
    }
    EXPECT_EQ(execs, 1) << "only vr_app itself is executed";
    fs::remove_all(root);
    fs::remove(trace);
    fs::remove(root + ".out");
}
