// The application package: the reader on packages the test builds (its own scramble and CRC,
// written from the format, not from the code), the writer and its host tool, and the partition
// image job that no screen starts.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/test_keys.h"
#include "support/test_process.h"
#include "support/test_root.h"
#include "support/test_sync_order.h"
#include "tool/CDevUpdate.h"
#include "tool/m_app_pack.h"
#include "ui/update.h"
#include "update/update_fixture.h"

namespace fs = std::filesystem;

namespace {

using bytes = std::string;

const char *const kFixtureHex = kUpdateFixtureHex;
constexpr const char *kOld = "OLD PACKAGE";

std::string to_hex(const bytes &b)
{
    static const char *d = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

bytes swapped_crc(bytes p)
{
    std::swap(p[p.size() - 1], p[p.size() - 2]);
    return p;
}

std::string storage()
{
    return test_root() + "/mnt/ums";
}

std::string installed()
{
    return test_root() + "/oem/app.pak";
}

// An empty card, and the old package installed.
void fresh_card()
{
    fs::remove_all(storage());
    fs::create_directories(storage());
    fs::create_directories(test_root() + "/oem");
    test_card_mounted(test_root());
    test_write_file(installed(), kOld);
}

// What a card entry is: a file with its content, a folder, a FIFO, a link to a file outside
// the card holding the content, a second name of such a file.
enum class planted { file, folder, fifo, symlink, hard_link };

struct entry {
    const char *name;
    bytes content; // a directory when "/"
    planted kind = planted::file;
};

struct reader_case {
    const char *what;
    std::vector<entry> card;
    int mode;
    int result;
    const char *version; // null: not checked
    const char *model;
    bytes installed;             // what "/oem/app.pak" holds afterwards
    std::vector<std::string> out; // lines printed
};

} // namespace

TEST(UpdatePackage, TheFixtureIsTheFormatsOwnBytes)
{
    EXPECT_EQ(to_hex(update_package("HELLO\n", "1.2.3", "OVIS")), kFixtureHex);
    EXPECT_EQ(update_crc_bitwise("123456789"), 0x31C3);
}

TEST(UpdatePackage, ReaderChecksFindsAndInstalls)
{
    const bytes good = test_from_hex(kFixtureHex);
    const bytes empty_body = update_package("", "0.0.1", "OVIS");
    const reader_case cases[] = {
        {"mode 0 checks only", {{"vr_app.pak", good}}, 0, 0, "1.2.3", "OVIS", kOld, {"Find update file:/mnt/ums/vr_app.pak"}},
        {"mode 1 installs the body", {{"vr_app.pak", good}}, 1, 0, "1.2.3", "OVIS", "HELLO\n", {}},
        {"CRC bytes swapped", {{"vr_app.pak", swapped_crc(good)}}, 1, -1, nullptr, nullptr, kOld,
         {"crc_calc:0x992e-crc:0x2e99", "Crc fail!", "App verify fail!"}},
        {"19 bytes", {{"vr_app.pak", good.substr(good.size() - 19)}}, 1, -1, nullptr, nullptr, kOld, {}},
        {"empty body checks", {{"vr_app.pak", empty_body}}, 0, 0, "0.0.1", "OVIS", kOld, {}},
        {"empty body installs nothing", {{"vr_app.pak", empty_body}}, 1, -1, "0.0.1", "OVIS", kOld, {}},
        {"a file named just vr_app", {{"vr_app", good}}, 1, -1, nullptr, nullptr, kOld,
         {"d_name:vr_app", "can not find update file vr_app"}},
        {"a directory is no package", {{"vr_app.d", "/"}}, 0, -1, nullptr, nullptr, kOld, {}},
        {"beside a directory", {{"vr_app.d", "/"}, {"vr_app.pak", good}}, 1, 0, "1.2.3", "OVIS", "HELLO\n", {}},
        {"no card entry at all", {{"update.img", "x"}}, 0, -1, nullptr, nullptr, kOld, {"can not find update file vr_app"}},
        // Found by the name's beginning, so every kind of entry a card can carry meets the search.
        {"a FIFO is no package", {{"vr_app.pak", "", planted::fifo}}, 1, -1, nullptr, nullptr, kOld,
         {"can not find update file vr_app"}},
        {"a folder named like the package", {{"vr_app.pak", "", planted::folder}}, 1, -1, nullptr, nullptr, kOld,
         {"can not find update file vr_app"}},
        {"a link to a good package outside", {{"vr_app.pak", good, planted::symlink}}, 1, -1, nullptr, nullptr, kOld,
         {"can not find update file vr_app"}},
        {"a link beside the card's own package", {{"vr_app.lnk", empty_body, planted::symlink}, {"vr_app.pak", good}},
         1, 0, "1.2.3", "OVIS", "HELLO\n", {}},
        // A second name is the card's own regular file: read as any other, the first name untouched.
        {"a second name of a file outside", {{"vr_app.pak", good, planted::hard_link}}, 1, 0, "1.2.3", "OVIS",
         "HELLO\n", {}},
    };
    for (const reader_case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_card();
        const std::string outside = test_root() + "/outside.pak";
        fs::remove(outside);
        for (const entry &e : c.card) {
            const std::string at = storage() + "/" + e.name;
            if (e.kind != planted::file)
                test_write_file(outside, e.content);
            if (e.content == "/" || e.kind == planted::folder)
                fs::create_directories(at);
            else if (e.kind == planted::fifo)
                ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
            else if (e.kind == planted::symlink)
                fs::create_symlink(outside, at);
            else if (e.kind == planted::hard_link)
                fs::create_hard_link(outside, at);
            else
                test_write_file(at, e.content);
        }
        char version[APP_VERSION_LEN + 1] = "?";
        char model[APP_MODEL_LEN + 1] = "?";
        testing::internal::CaptureStdout();
        int r = AppUpdatePro("vr_app", version, model, c.mode);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.result);
        if (c.version) {
            EXPECT_STREQ(version, c.version);
            EXPECT_STREQ(model, c.model);
        }
        EXPECT_EQ(test_read_file(installed()), c.installed);
        EXPECT_FALSE(fs::exists(installed() + ".part"));
        if (fs::exists(outside)) {
            EXPECT_EQ(test_read_file(outside), c.card[0].content) << "the file outside stays as it was";
        }
        for (const std::string &line : c.out)
            EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << " in\n" << out;
    }
}

// A package for another device (another model, the same letters in other case, a model that only
// begins like this one's, none at all, the model cut by a NUL after this one's) is refused before
// anything is written: nothing is created or changed in "/oem" while it is read, in either mode.
TEST(UpdatePackage, APackageOfAnotherModelIsRefusedBeforeAnythingIsWritten)
{
    const struct {
        const char *what;
        std::string model;
        bool taken;
    } rows[] = {
        {"another device", "OTHERSIGHT", false},
        {"lower case", "ovis", false},
        {"longer name", "OVIS2", false},
        {"a prefix of it", "OVI", false},
        {"empty", "", false},
        {"all twelve bytes", "OVISOVISOVIS", false},
        {"this device", "OVIS", true},
        {"this device, NUL after it", std::string("OVIS\0X", 6), true},
    };
    for (const auto &r : rows) {
        for (int mode : {0, 1}) {
            SCOPED_TRACE(std::string(r.what) + ", mode " + std::to_string(mode));
            fresh_card();
            test_write_file(storage() + "/vr_app_other.pak", update_package("OTHER PROGRAM\n", "1.0.1", r.model));
            const int watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            ASSERT_GE(watch_fd, 0);
            ASSERT_GE(inotify_add_watch(watch_fd, (test_root() + "/oem").c_str(),
                                        IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_OPEN),
                      0);
            char version[APP_VERSION_LEN + 1] = "?";
            char model[APP_MODEL_LEN + 1] = "?";
            testing::internal::CaptureStdout();
            const int result = AppUpdatePro("vr_app", version, model, mode);
            testing::internal::GetCapturedStdout();
            char events[4096];
            const ssize_t seen = read(watch_fd, events, sizeof(events));
            close(watch_fd);
            if (r.taken) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(app_package_refusal(), APP_PACK_OK);
                EXPECT_EQ(test_read_file(installed()), mode ? "OTHER PROGRAM\n" : kOld);
                continue;
            }
            EXPECT_EQ(result, -1);
            EXPECT_EQ(app_package_refusal(), APP_PACK_OTHER_MODEL);
            EXPECT_LE(seen, 0) << "something in /oem was opened, made or changed";
            EXPECT_EQ(test_read_file(installed()), kOld);
            EXPECT_FALSE(fs::exists(installed() + ".part"));
            EXPECT_TRUE(fs::exists(storage() + "/vr_app_other.pak")) << "the card's file stays";
        }
    }
    // A damaged package is no other model.
    fresh_card();
    test_write_file(storage() + "/vr_app.pak", swapped_crc(test_from_hex(kFixtureHex)));
    char version[APP_VERSION_LEN + 1], model[APP_MODEL_LEN + 1];
    testing::internal::CaptureStdout();
    EXPECT_EQ(AppUpdatePro("vr_app", version, model, 0), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(app_package_refusal(), APP_PACK_BAD);
}

// Versions compare as dotted whole numbers, part by part; what is not one is older than any.
TEST(UpdatePackage, VersionsCompareAsDottedNumbers)
{
    const struct {
        const char *a, *b;
        int sign;
    } rows[] = {
        {"1.0.1", "1.0.0", 1},  {"1.0.0", "1.0.0", 0},  {"0.9.0", "1.0.0", -1}, {"1.0.10", "1.0.9", 1},
        {"1.1", "1.0.9", 1},    {"1.0", "1.0.0", 0},    {"2", "1.9.9", 1},      {"10.0", "9.9", 1},
        {"1.0.0.", "1.0.0", -1}, {"", "0.0.1", -1},     {"abc", "0.0.1", -1},   {"1.x", "0.1", -1},
        {"1..0", "0.1", -1},    {"-1", "0.1", -1},      {"abc", "xyz", 0},      {"0.0.1", "", 1},
        {"9999999999", "1", -1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.a) + " vs " + r.b);
        const int c = app_version_compare(r.a, r.b);
        EXPECT_EQ((c > 0) - (c < 0), r.sign);
    }
}

TEST(UpdatePackage, WithTwoCandidatesTheFirstOfTheListingWins)
{
    fresh_card();
    test_write_file(storage() + "/vr_app_b.pak", update_package("B\n", "2.0.0", "OVIS"));
    test_write_file(storage() + "/vr_app_a.pak", update_package("A\n", "1.0.0", "OVIS"));
    std::string first;
    DIR *d = opendir(storage().c_str());
    ASSERT_NE(d, nullptr);
    while (dirent *e = readdir(d))
        if (std::string(e->d_name).rfind("vr_app", 0) == 0) {
            first = e->d_name;
            break;
        }
    closedir(d);
    char path[64];
    ASSERT_EQ(find_update_file("vr_app", path, sizeof(path)), 1);
    EXPECT_EQ(std::string(path), "/mnt/ums/" + first);
    char version[APP_VERSION_LEN + 1], model[APP_MODEL_LEN + 1];
    ASSERT_EQ(AppUpdatePro("vr_app", version, model, 1), 0);
    EXPECT_EQ(test_read_file(installed()), first == "vr_app_a.pak" ? "A\n" : "B\n");
    // A path buffer too small for the name finds nothing rather than a cut name.
    char small[12];
    EXPECT_EQ(find_update_file("vr_app", small, sizeof(small)), 0);
}

// The size decides before anything is read: a file above the bound (sparse here) is no package,
// and a read told to stop ends at its next piece, the old package kept and nothing left beside it.
TEST(UpdatePackage, TheBoundAndTheStopEndTheReadWithTheOldPackageKept)
{
    fresh_card();
    const std::string pak = storage() + "/vr_app.pak";
    test_write_file(pak, "");
    ASSERT_EQ(truncate(pak.c_str(), static_cast<off_t>(APP_PACK_MAX_SIZE) + 1), 0);
    char path[64];
    EXPECT_EQ(app_package_find("vr_app", path, sizeof(path)), static_cast<long long>(APP_PACK_MAX_SIZE) + 1);
    EXPECT_FALSE(app_package_size_ok(static_cast<long long>(APP_PACK_MAX_SIZE) + 1));
    EXPECT_TRUE(app_package_size_ok(static_cast<long long>(APP_PACK_MAX_SIZE)));
    EXPECT_FALSE(app_package_size_ok(19));
    char version[APP_VERSION_LEN + 1], model[APP_MODEL_LEN + 1];
    EXPECT_EQ(AppUpdatePro("vr_app", version, model, 1), -1);
    EXPECT_EQ(test_read_file(installed()), kOld);

    // Three pieces and a bit: stopped before the first, nothing is written; not stopped, it installs.
    const bytes body(3 * (1 << 20) + 5, 'b');
    test_write_file(pak, update_package(body, "9.9.9", "OVIS"));
    std::atomic<int> stop{1};
    EXPECT_EQ(app_package_read("vr_app", version, model, 1, &stop), -1);
    EXPECT_EQ(test_read_file(installed()), kOld);
    EXPECT_FALSE(fs::exists(installed() + ".part"));
    stop = 0;
    EXPECT_EQ(app_package_read("vr_app", version, model, 1, &stop), 0);
    EXPECT_STREQ(version, "9.9.9");
    EXPECT_EQ(test_read_file(installed()), body);
}

// A write that fails part-way (the file size limit) leaves the old package whole.
// A power cut right after an install finds the new package whole: the program is on the
// storage before it takes the package's name, and the name after.
TEST(UpdatePackage, TheInstalledPackageIsSyncedBeforeItsRenameAndItsFolderAfter)
{
    fresh_card();
    test_write_file(storage() + "/vr_app.pak", test_from_hex(kFixtureHex));
    char version[APP_VERSION_LEN + 1], model[APP_MODEL_LEN + 1];
    test_sync_order order;
    ASSERT_EQ(AppUpdatePro("vr_app", version, model, 1), 0);
    EXPECT_EQ(order.check(m_path("/oem/app.pak")), "");
    EXPECT_EQ(test_read_file(installed()), "HELLO\n");
}

TEST(UpdatePackage, AFailedInstallKeepsTheOldPackage)
{
    fresh_card();
    test_write_file(storage() + "/vr_app.pak", test_from_hex(kFixtureHex));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim = {3, 3};
        setrlimit(RLIMIT_FSIZE, &lim);
        char version[APP_VERSION_LEN + 1], model[APP_MODEL_LEN + 1];
        _exit(AppUpdatePro("vr_app", version, model, 1) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test_read_file(installed()), kOld);
    EXPECT_FALSE(fs::exists(installed() + ".part"));
}

TEST(UpdatePackage, ScrambleAndChecksum)
{
    for (int v = 0; v < 256; v++) {
        uint8_t b = static_cast<uint8_t>(v);
        pak_scramble(&b, 1);
        EXPECT_EQ(b, update_scramble(static_cast<uint8_t>(v))) << v;
        pak_unscramble(&b, 1);
        EXPECT_EQ(b, v);
    }
    // Whole packages go sixteen bytes at a time: every length round that gives the bytes back.
    for (size_t n : {1u, 15u, 16u, 17u, 33u, 1000u}) {
        std::vector<uint8_t> orig(n), data(n);
        for (size_t i = 0; i < n; i++)
            orig[i] = data[i] = static_cast<uint8_t>(i * 37 + n);
        pak_scramble(data.data(), n);
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(data[i], update_scramble(orig[i])) << n << " " << i;
        pak_unscramble(data.data(), n);
        EXPECT_EQ(data, orig) << n;
    }
    const bytes text = "123456789";
    auto *p = reinterpret_cast<const uint8_t *>(text.data());
    EXPECT_EQ(crc16_xmodem(p, text.size()), 0x31C3);
    EXPECT_EQ(pack_crc16(p, text.size()), 0x31C3);
    const uint8_t one = 1;
    EXPECT_EQ(crc16_xmodem(&one, 1), 0x1021);
}

// The sliced CRC against the bit-by-bit definition, over lengths across the 16-byte step and
// every start alignment, on random bytes; the byte-wise table form too.
TEST(UpdatePackage, SlicedChecksumEqualsBitwise)
{
    auto bitwise = [](const uint8_t *d, size_t n) {
        uint16_t crc = 0;
        for (size_t i = 0; i < n; i++) {
            crc = static_cast<uint16_t>(crc ^ (d[i] << 8));
            for (int b = 0; b < 8; b++)
                crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        return crc;
    };
    std::mt19937 rng(48);
    std::vector<uint8_t> buf(4096 + 64);
    for (auto &b : buf)
        b = static_cast<uint8_t>(rng());
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 70; n++)
        lengths.push_back(n);
    for (int i = 0; i < 60; i++)
        lengths.push_back(rng() % 4096);
    lengths.push_back(4096);
    for (size_t n : lengths)
        for (size_t align = 0; align < 16; align++) {
            const uint8_t *p = buf.data() + align;
            uint16_t want = bitwise(p, n);
            ASSERT_EQ(crc16_xmodem(p, n), want) << "length " << n << " at offset " << align;
            ASSERT_EQ(crc16_xmodem_bytewise(p, n), want) << "length " << n << " at offset " << align;
            // In two pieces, as the package reader checks a file piece by piece.
            size_t cut = n / 3;
            ASSERT_EQ(crc16_xmodem_update(crc16_xmodem(p, cut), p + cut, n - cut), want) << "length " << n;
        }
    std::vector<uint8_t> ff(1000, 0xFF);
    EXPECT_EQ(crc16_xmodem(ff.data(), ff.size()), bitwise(ff.data(), ff.size()));
}

// ---------------------------------------------------------------- the writer's host tool

namespace {

struct tool_dir {
    std::string dir = test_temp_dir("vr_app_pack");
    ~tool_dir() { fs::remove_all(dir); }
};

int run_tool(const std::string &args)
{
    int status = test_sh(test_bin("app_pack_make") + " " + args + " >/dev/null 2>&1");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(UpdatePackage, AppPackMakeWritesTheFormatsBytes)
{
    tool_dir t;
    test_write_file(t.dir + "/in", "0123456789");
    for (const char *bytes_args : {"1 2 3", "0x1 0x02 3"}) {
        SCOPED_TRACE(bytes_args);
        fs::remove(t.dir + "/out");
        ASSERT_EQ(run_tool(t.dir + "/in " + bytes_args + " " + t.dir + "/out"), 0);
        EXPECT_EQ(to_hex(test_read_file(t.dir + "/out")), "4d6d0d2dcded8dad4c6c2b0b6ba025");
    }
    // 49 and 0x31 are the same byte.
    ASSERT_EQ(run_tool(t.dir + "/in 49 0x31 49 " + t.dir + "/a"), 0);
    ASSERT_EQ(run_tool(t.dir + "/in 0x31 49 0x31 " + t.dir + "/b"), 0);
    EXPECT_EQ(test_read_file(t.dir + "/a"), test_read_file(t.dir + "/b"));
}

// The reader takes the input's last 15 bytes and the three given ones as version and model and
// installs the rest.
TEST(UpdatePackage, WhatTheWriterMakesTheReaderInstalls)
{
    tool_dir t;
    test_write_file(t.dir + "/in", bytes("BODY") + update_field("4.5.6", 6) + bytes("OVIS\0\0\0\0\0", 9));
    ASSERT_EQ(run_tool(t.dir + "/in 0 0 0 " + t.dir + "/out"), 0);
    fresh_card();
    test_write_file(storage() + "/vr_app.pak", test_read_file(t.dir + "/out"));
    char version[APP_VERSION_LEN + 1], model[APP_MODEL_LEN + 1];
    ASSERT_EQ(AppUpdatePro("vr_app", version, model, 1), 0);
    EXPECT_STREQ(version, "4.5.6");
    EXPECT_STREQ(model, "OVIS");
    EXPECT_EQ(test_read_file(installed()), "BODY");
}

// The largest package a user installs: the program itself (this tree's, larger than the shipped
// build's) made into a package by the writer is found, checked and installed byte for byte.
TEST(UpdatePackage, TheProgramItselfPackagedIsInstalledWhole)
{
    tool_dir t;
    const std::string program = test_read_file(test_bin("vr_app"));
    ASSERT_GT(program.size(), 1u << 20);
    test_write_file(t.dir + "/in", program + update_field("7.8.9", 6) + bytes("OVIS\0\0\0\0\0", 9));
    ASSERT_EQ(run_tool(t.dir + "/in 0 0 0 " + t.dir + "/out"), 0);
    fresh_card();
    test_write_file(storage() + "/vr_app.pak", test_read_file(t.dir + "/out"));
    EXPECT_TRUE(app_package_size_ok(static_cast<long long>(fs::file_size(storage() + "/vr_app.pak"))));
    char version[APP_VERSION_LEN + 1], model[APP_MODEL_LEN + 1];
    ASSERT_EQ(AppUpdatePro("vr_app", version, model, 1), 0);
    EXPECT_STREQ(version, "7.8.9");
    EXPECT_TRUE(test_read_file(installed()) == program) << "installed whole";
}

TEST(UpdatePackage, AppPackMakeFailsCleanly)
{
    tool_dir t;
    test_write_file(t.dir + "/in", "0123456789");
    struct failing {
        const char *what;
        std::string command;
        int status;
    };
    const std::string out = t.dir + "/out";
    std::vector<failing> cases = {
        {"no input", test_bin("app_pack_make") + " " + t.dir + "/none 1 2 3 " + out, 1},
        {"a byte above 255", test_bin("app_pack_make") + " " + t.dir + "/in 256 2 3 " + out, 2},
        {"a negative byte", test_bin("app_pack_make") + " " + t.dir + "/in -1 2 3 " + out, 2},
        {"not a number", test_bin("app_pack_make") + " " + t.dir + "/in x 2 3 " + out, 2},
        {"four arguments", test_bin("app_pack_make") + " " + t.dir + "/in 1 2 " + out, 2},
        // No room for a single byte: every write fails.
        {"a failed write", "trap '' XFSZ; ulimit -f 0; exec " + test_bin("app_pack_make") + " " + t.dir + "/in 1 2 3 " + out, 1},
    };
    // A sysfs attribute claims a page and holds a line: the read ends before the length.
    const char *sysfs = "/sys/class/net/lo/address";
    if (fs::exists(sysfs))
        cases.push_back({"a short read", test_bin("app_pack_make") + " " + sysfs + " 1 2 3 " + out, 1});
    for (const failing &c : cases) {
        SCOPED_TRACE(c.what);
        int status = test_sh("sh -c \"" + c.command + "\" >/dev/null 2>&1");
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(out + ".part"));
    }
}

TEST(UpdatePackage, MakeParentDirsCreatesWhatIsMissing)
{
    fresh_card();
    EXPECT_EQ(make_parent_dirs("/mnt/ums/a/b/file.txt"), 0);
    EXPECT_TRUE(fs::is_directory(storage() + "/a/b"));
    EXPECT_FALSE(fs::exists(storage() + "/a/b/file.txt"));
    EXPECT_EQ(make_parent_dirs("/mnt/ums/a/b/file.txt"), 0);
    test_write_file(storage() + "/f", "x");
    EXPECT_EQ(make_parent_dirs("/mnt/ums/f/x/y"), -1);
}

// ---------------------------------------------------------------- partition image

TEST(UpdatePackage, PartitionImageJobCopiesTheImageAndWritesThePartition)
{
    struct row {
        const char *what;
        bool image;
        const char *rule;
        int result;
        bool dd;
    };
    const row rows[] = {
        {"written", true, nullptr, 1, true},
        {"dd fails", true, "dd *\t1\n", 0, true},
        {"no image", false, nullptr, 0, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        fresh_card();
        fs::remove_all(test_root() + "/userdata");
        test_write_file(test_root() + "/userdata/stale.bin", "stale");
        if (r.image)
            test_write_file(storage() + "/update.img", "IMAGE");
        fs::remove(test_root() + "/sim/shell.rules");
        if (r.rule)
            test_write_file(test_root() + "/sim/shell.rules", r.rule);
        test_clear_shell_log();
        update_image_result = -1;
        m_update_oem_thread(nullptr);
        EXPECT_EQ(update_image_result.load(), r.result);
        auto log = test_shell_log();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0], "rm /userdata/*");
        EXPECT_FALSE(fs::exists(test_root() + "/userdata/stale.bin"));
        bool dd = std::find(log.begin(), log.end(), "dd if=/userdata/oem.img  of=/dev/block/by-name/oem") != log.end();
        EXPECT_EQ(dd, r.dd);
        // The copy stays only for the partition it was written to: a refused one would fill
        // "/userdata".
        EXPECT_EQ(fs::exists(test_root() + "/userdata/oem.img"), r.result == 1);
        if (r.result == 1) {
            EXPECT_EQ(test_read_file(test_root() + "/userdata/oem.img"), "IMAGE");
        }
        EXPECT_FALSE(fs::exists(test_root() + "/userdata/oem.img.new"));
    }
    fs::remove(test_root() + "/sim/shell.rules");
}

// The package's file name, version and model are the package's own: a line break or a terminal
// control in any of them is written visibly, so the log keeps one line per entry.
TEST(UpdatePackage, ThePackagesNamesAndFieldsAddNoLineToTheLog)
{
    const std::string log_path = test_root() + "/var/log/vr_app.log";
    for (const char *brk : {"\n", "\r", "\r\n", "\x1b[2J", "\x07"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(brk)));
        fresh_card();
        size_t from = test_read_file(log_path).size();
        const std::string forged = std::string(brk) + "12:00:00.000 <6> [x][y:1]:F";
        test_write_file(storage() + "/vr_app" + forged + ".pak",
                        update_package("BODY", std::string("1") + brk + "9", std::string("vr") + brk + "FORGE"));
        test_write_file(storage() + "/vr_app" + forged + "2.pak",
                        update_package("BODY", std::string("1") + brk + "9", "OVIS"));
        char version[APP_VERSION_LEN + 1] = "?";
        char model[APP_MODEL_LEN + 1] = "?";
        testing::internal::CaptureStdout();
        // Whichever of the two the listing gives first: the other model is refused, naming it.
        const int r = AppUpdatePro("vr_app", version, model, 0);
        testing::internal::GetCapturedStdout();
        std::string log = test_read_file(log_path).substr(from);
        EXPECT_NE(log.find(r == 0 ? "APP_VERSION:1" : "a package for model vr"), std::string::npos) << log;
        EXPECT_EQ(test_log_foreign_lines(log, "12:00:00.000 <6> [x][y:1]:F"), std::vector<std::string>{}) << log;
    }
}
