// Power cuts over every place that replaces a stored file. Each place runs in replace_driver under
// the host's step tracer: once whole, to learn its steps (every open for writing, sync, rename and
// file command it makes), then once for every step, ended by SIGKILL just before it, and once
// more ended right after its last step. After each end a power cut takes back what it can: the
// data written since its file's last sync (emptied, halved or kept) and the names made or moved
// since their folder's last sync (kept, or taken back), each way it can, and the program is
// started again: every file of the place must be the old one or the new one, byte for byte (the
// new one once the place has ended), and nothing the replacement wrote beside it may be left
// after the start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_kernel_module.h"
#include "support/test_mkroot.h"
#include "support/test_process.h"
#include "support/test_root.h"
#include "support/test_temp.h"
#include "tool/m_app_pack.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *kMissing = "<missing>";
// The runs after the first: a cut one never reaches the leak check, and the whole run had it.
const std::string kNoLeakCheck =
    std::string("ASAN_OPTIONS=") + (getenv("ASAN_OPTIONS") ? std::string(getenv("ASAN_OPTIONS")) + ":" : "") +
    "detect_leaks=0";

struct Place {
    const char *name;
    // The stored files the place replaces (device paths; "KFB.raw" lies in the working folder,
    // the root).
    std::vector<std::string> files;
    // Plants what the place takes (the card's files) and the user's files as they were before.
    std::function<void(const std::string &root)> prepare;
};

std::string content_of(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return kMissing;
    return test_read_file(path);
}

std::string at(const std::string &root, const std::string &device_path)
{
    return root + (device_path[0] == '/' ? "" : "/") + device_path;
}

// A kernel module as a driver file is.
std::string kernel_module(const std::string &tag)
{
    return test_kernel_module(tag);
}

// A package of the program made by the package writer from the given body.
std::string package_file(const std::string &dir, const std::string &body)
{
    const std::string in = dir + "/pkg.in", out = dir + "/pkg.out";
    // Version "1.0.1", model this device's: the last 15 bytes and the three given (zeros).
    test_write_file(in, body + std::string("1.0.1\0OVIS\0\0\0\0\0", 15));
    app_pack_make(in.c_str(), 0, 0, 0, out.c_str());
    return test_read_file(out);
}

const std::vector<Place> &places()
{
    static const std::vector<Place> list = {
        {"settings", {"/cfg/ini/config.ini"}, [](const std::string &) {}},
        {"fixed",
         {"/cfg/ini/config_ranging_fixed.ini", "/oem/qox_res/ini/config_ranging_fixed.ini"},
         [](const std::string &) {}},
        {"reset",
         {"/cfg/ini/config.ini"},
         [](const std::string &r) {
             test_write_file(r + "/oem/qox_res/ini/config.ini", "[setting]\nini_lang = 3\nini_zoom = 2\n");
         }},
        {"restore",
         {"/cfg/ini/config.ini", "/mnt/ums/config.ini"},
         [](const std::string &r) {
             // The user's own configuration with one setting changed: whole, so it is taken.
             std::string text = test_read_file(r + "/cfg/ini/config.ini");
             const std::string key = "ini_image_contrast";
             size_t p = text.find(key);
             ASSERT_NE(p, std::string::npos);
             size_t eq = text.find('=', p), end = text.find('\n', p);
             text.replace(eq + 1, end - eq - 1, " 9");
             test_write_file(r + "/mnt/ums/config.ini", text);
         }},
        {"backup",
         {"/mnt/ums/SN0001_25mm/config.ini"},
         [](const std::string &r) {
             test_write_file(r + "/mnt/ums/SN0001_25mm/config.ini", "[setting]\nini_lang = 2\n; an earlier backup\n");
         }},
        // The first backup: no earlier one on the card, so a cut leaves none or the whole new one.
        {"backup-first", {"/mnt/ums/SN0001_25mm/config.ini"}, [](const std::string &) {}},
        {"logo",
         {"/cfg/logo_app.jpg"},
         [](const std::string &r) {
             fs::copy_file(r + "/oem/qox_res/logo/logo_app.jpg", r + "/mnt/ums/logo.jpg");
             // A logo of its own: the factory picture with a comment added after its start.
             std::string jpg = test_read_file(r + "/oem/qox_res/logo/logo_app.jpg");
             jpg.insert(2, std::string("\xFF\xFE\x00\x07new!!", 9));
             test_write_file(r + "/mnt/ums/logo_app.jpg", jpg);
         }},
        {"factory-logo", {"/cfg/logo_app.jpg"}, [](const std::string &r) { fs::remove(r + "/cfg/logo_app.jpg"); }},
        {"icon",
         {"/oem/qox_res/ui_Q/icon_laser_target.png"},
         [](const std::string &r) {
             fs::copy_file(r + "/oem/qox_res/ui_Q/top_state_bg_image.png", r + "/mnt/ums/icon_laser_target.png",
                           fs::copy_options::overwrite_existing);
         }},
        {"wifi-driver",
         {"/vendor/lib/modules/8723ds.ko"},
         [](const std::string &r) {
             test_write_file(r + "/vendor/lib/modules/8723ds.ko", kernel_module("the working driver"));
             test_write_file(r + "/mnt/ums/8723ds.ko", kernel_module("the new driver"));
         }},
        {"package",
         {"/oem/app.pak"},
         [](const std::string &r) {
             test_write_file(r + "/oem/app.pak", "the installed package");
             test_write_file(r + "/mnt/ums/vr_app.pak", package_file(r + "/tmp", std::string(300000, 'b')));
         }},
        {"k-values", {"KFB.raw"}, [](const std::string &r) { test_write_file(r + "/KFB.raw", "\x10\x27\0\0\x10\x27\0\0"); }},
        {"library-file",
         {"/oem/dovo256_raw/guogaiModel.raw"},
         [](const std::string &r) { test_write_file(r + "/oem/dovo256_raw/guogaiModel.raw", std::string(98304, 'o')); }},
        {"bad-pixels",
         {"/cfg/ini/bad_save.ini"},
         [](const std::string &r) { test_write_file(r + "/cfg/ini/bad_save.ini", "[bad_num]\nbad_total = 0\n"); }},
        {"log-settings",
         {"/oem/qox_res/conf/hslog_test.conf"},
         [](const std::string &r) {
             test_write_file(r + "/oem/qox_res/conf/hslog_test.conf", "level=off\n");
             test_write_file(r + "/oem/qox_res/conf/hslog_wr_txt.conf", "level=debug\nout=txt\n");
         }},
        {"serial",
         {"/cfg/ini/deviceSN.dat"},
         [](const std::string &r) {
             test_write_file(r + "/cfg/ini/deviceSN.dat", "SN0000000000OLD");
             test_write_file(r + "/mnt/ums/deviceSN.dat", "SN0000000000NEW");
         }},
    };
    return list;
}

struct DriverRun {
    int status = 0;
    std::string output;
};

DriverRun run_driver(const std::string &root, const std::string &what, const std::vector<std::string> &extra_env)
{
    std::vector<std::string> env = {"VR_ROOT=" + root};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    TestProcess p;
    const std::string out = root + "/sim/driver-" + what + ".out";
    p.start({test_bin("replace_driver"), what}, env, out);
    DriverRun r;
    r.status = p.wait_for(std::chrono::seconds(120));
    r.output = test_read_file(out);
    return r;
}

// What a power cut at the end of a run could leave, as the tracer saw the run: the files written
// since their last sync (paths relative to the root) and the names made or moved since their
// folder's last sync, oldest first.
struct Unsynced {
    std::vector<std::string> files;
    std::vector<std::vector<std::string>> entries; // {"create", to} or {"rename", from, to, saved}
};

Unsynced unsynced_of(const std::string &root, const std::string &trace)
{
    Unsynced u;
    std::set<std::pair<unsigned long long, unsigned long long>> inodes;
    std::istringstream in(test_read_file(trace + ".unsynced"));
    for (unsigned long long dev, ino; in >> dev >> ino;)
        inodes.insert({dev, ino});
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        struct stat st;
        if (lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            inodes.count({static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)}))
            u.files.push_back(fs::relative(e.path(), root).string());
    }
    for (const auto &line : test_lines(test_read_file(trace + ".entries"))) {
        std::vector<std::string> f;
        std::istringstream ls(line);
        for (std::string w; std::getline(ls, w, '\t');)
            f.push_back(w);
        if (!f.empty())
            u.entries.push_back(f);
    }
    return u;
}

enum class Data { emptied, halved, kept };

struct Cut {
    Data data;
    bool entries_back;
};

std::string describe(const Cut &c)
{
    return std::string(c.data == Data::emptied ? "unsynced data emptied" : c.data == Data::halved ? "unsynced data halved"
                                                                                                 : "unsynced data kept") +
           (c.entries_back ? ", unsynced names taken back" : ", names kept");
}

// Every way the cut can go that leaves something different: with nothing unsynced, one.
std::vector<Cut> cuts_of(const Unsynced &u)
{
    std::vector<Cut> out;
    for (Data d : {Data::emptied, Data::halved, Data::kept})
        for (bool back : {false, true})
            if ((d == Data::emptied || !u.files.empty()) && (!back || !u.entries.empty()))
                out.push_back({d, back});
    return out;
}

// The power cut on root (a copy of the root the run left at cut_root): its data first, then its
// names, newest first.
void cut_power(const std::string &cut_root, const std::string &root, const Unsynced &u, const Cut &c)
{
    for (const auto &f : u.files) {
        const fs::path p = fs::path(root) / f;
        if (c.data == Data::emptied)
            fs::resize_file(p, 0);
        else if (c.data == Data::halved)
            fs::resize_file(p, fs::file_size(p) / 2);
    }
    if (!c.entries_back)
        return;
    auto here = [&](const std::string &p) { return root + p.substr(cut_root.size()); };
    for (auto e = u.entries.rbegin(); e != u.entries.rend(); ++e) {
        std::error_code ec;
        if ((*e)[0] == "create" && e->size() >= 2) {
            fs::remove(here((*e)[1]), ec);
        } else if ((*e)[0] == "rename" && e->size() >= 4 && fs::exists(here((*e)[2]))) {
            fs::rename(here((*e)[2]), here((*e)[1]), ec);
            if ((*e)[3] != "-")
                fs::copy_file((*e)[3], here((*e)[2]), fs::copy_options::overwrite_existing, ec);
        }
    }
}

std::map<std::string, std::string> snapshot(const std::string &root, const Place &p)
{
    std::map<std::string, std::string> m;
    for (const auto &f : p.files)
        m[f] = content_of(at(root, f));
    return m;
}

void copy_root(const std::string &from, const std::string &to)
{
    fs::remove_all(to);
    ASSERT_EQ(test_sh("cp -a '" + from + "' '" + to + "'"), 0);
}

std::string label(const std::string &content)
{
    return content == kMissing ? content : std::to_string(content.size()) + " bytes";
}

// The prepared root of every place: the factory root, started once as the device starts.
const std::string &started_root()
{
    static const std::string root = [] {
        std::string r = test_temp_dir("vr_cut_started") + "/root";
        EXPECT_EQ(test_mkroot(r), 0);
        test_card_mounted(r);
        DriverRun s = run_driver(r, "start", {});
        EXPECT_TRUE(WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0) << s.output;
        return r;
    }();
    return root;
}

// The place's name in the test's messages.
[[maybe_unused]] void PrintTo(const Place &p, std::ostream *os)
{
    *os << p.name;
}

} // namespace

class StoredFileCut : public ::testing::TestWithParam<Place> {};

TEST_P(StoredFileCut, EveryStepOfTheReplacementLeavesTheOldFileOrTheNew)
{
    const Place &place = GetParam();
    const std::string dir = test_temp_dir(std::string("vr_cut_") + place.name);
    const std::string old_root = dir + "/old";
    copy_root(started_root(), old_root);
    fs::create_directories(old_root + "/tmp");
    place.prepare(old_root);
    ASSERT_FALSE(HasFatalFailure());
    const auto before = snapshot(old_root, place);

    // Whole, traced: its steps and the files it leaves.
    const std::string whole = dir + "/whole";
    copy_root(old_root, whole);
    const std::string trace = dir + "/steps";
    DriverRun done = run_driver(whole, place.name, {"VR_FILE_STEPS=" + trace});
    ASSERT_TRUE(WIFEXITED(done.status) && WEXITSTATUS(done.status) == 0) << test_output_end(done.output);
    const auto after = snapshot(whole, place);
    for (const auto &f : place.files)
        ASSERT_TRUE(before.at(f) != after.at(f)) << place.name << ": " << f << " not replaced\n" << test_output_end(done.output);
    const auto steps = test_lines(test_read_file(trace));
    ASSERT_FALSE(steps.empty());
    bool renames = false;
    for (const auto &s : steps)
        renames = renames || s.find(" rename ") != std::string::npos || s.find(" mv ") != std::string::npos;
    EXPECT_TRUE(renames) << place.name << " takes no step that renames:\n" << test_read_file(trace);

    // Ended before every step, and once after the last.
    int old_seen = 0, new_seen = 0;
    for (size_t cut = 1; cut <= steps.size() + 1; cut++) {
        SCOPED_TRACE(cut <= steps.size() ? "ended before step " + steps[cut - 1] : std::string("ended after the last step"));
        const std::string root = dir + "/cut";
        copy_root(old_root, root);
        const std::string cut_trace = dir + "/cut-steps";
        fs::remove(cut_trace);
        DriverRun r = run_driver(root, place.name,
                                 {"VR_FILE_STEPS=" + cut_trace, "VR_CUT_AT=" + std::to_string(cut), kNoLeakCheck});
        const bool ended = cut > steps.size();
        if (!ended)
            ASSERT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGKILL) << test_output_end(r.output);
        else
            ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << test_output_end(r.output);
        const Unsynced unsynced = unsynced_of(root, cut_trace);

        for (const Cut &c : cuts_of(unsynced)) {
            SCOPED_TRACE(describe(c));
            const std::string cut_root = dir + "/power-cut";
            copy_root(root, cut_root);
            cut_power(root, cut_root, unsynced, c);

            // What the next start finds: once the place has ended, the new file whatever the cut
            // takes back.
            bool all_new = true;
            for (const auto &f : place.files) {
                const std::string now = content_of(at(cut_root, f));
                const bool is_old = now == before.at(f) && !ended, is_new = now == after.at(f);
                EXPECT_TRUE(is_old || is_new) << f << " is neither the old (" << label(before.at(f)) << ") nor the new ("
                                              << label(after.at(f)) << "): " << label(now);
                all_new = all_new && is_new && !is_old;
            }
            (all_new ? new_seen : old_seen)++;

            DriverRun s = run_driver(cut_root, "start", {kNoLeakCheck});
            ASSERT_TRUE(WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0) << test_output_end(s.output);
            for (const auto &f : place.files) {
                const fs::path p = at(cut_root, f);
                const std::string base = p.filename().string() + ".";
                std::error_code ec;
                for (const auto &e : fs::directory_iterator(p.parent_path(), ec)) {
                    const std::string n = e.path().filename().string();
                    const bool temporary =
                        n.size() > 5 && (n.ends_with(".new") || n.ends_with(".tmp") || n.ends_with(".part"));
                    EXPECT_FALSE(n.rfind(base, 0) == 0 && temporary) << n << " left beside " << f << " after the start";
                }
            }
        }
    }
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryPlace, StoredFileCut, ::testing::ValuesIn(places()),
                         [](const ::testing::TestParamInfo<Place> &i) {
                             std::string n = i.param.name;
                             for (char &c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });
