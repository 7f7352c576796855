// Control commands as a client meets them: one raw frame in, the reply frames out, and what was
// queued for the main thread or done in the client's thread.
#include <gtest/gtest.h>

#include <linux/rtc.h>

#include <algorithm>
#include <filesystem>

#include "socket/f_socket.h"
#include "socket_standins.h"
#include "socket_test_util.h"
#include "support/test_keys.h"
#include "support/test_root.h"
#include "tool/m_rtc.h"
#include "ui/common.h"

namespace {

Frame F(uint8_t cmd, uint8_t status, bytes payload)
{
    return Frame{cmd, status, std::move(payload)};
}

struct Queued {
    int cmd, ext1, val, ext2;
    bool operator==(const Queued &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Queued &q)
{
    return os << "{" << q.cmd << " " << q.ext1 << " " << q.val << " " << q.ext2 << "}";
}

std::vector<Queued> queued()
{
    std::vector<Queued> out;
    for (const auto &c : standins().take_queued())
        out.push_back(Queued{c.cmd, c.ext1, c.val, c.ext2});
    return out;
}

class Commands : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_root();
        standins().reset();
        tcp_sendCVBS_state(0);
        memset(m_wifi_ap_info.mac, 0, sizeof(m_wifi_ap_info.mac));
    }

    // Hands one raw frame to the dispatcher and returns every frame it answered with.
    std::vector<Frame> send(const bytes &raw)
    {
        recData_to_fun(pair.server, raw.data(), static_cast<int>(raw.size()));
        return parse_frames(pair.drain_client());
    }
    std::vector<Frame> send(uint8_t cmd, const bytes &payload) { return send(make_frame(cmd, payload)); }

    SocketPair pair;
};

// The device information after its type.
const char *kJsonAfterType = "\",\"dev_resolution\":\"1024x768\",\"dev_versioncode\":\"123456789\","
                        "\"dev_versionname\":\"V1.0.0.1\",\"infrared_type\":\"JL384\",\"infrared_versioncode\":"
                        "\"123456789\",\"infrared_versionname\":\"V1.0.0.1\"";

bytes devinfo(const char *type, const std::string &mac)
{
    return text_bytes("\x03{\"dev_type\":\"" + std::string(type) + kJsonAfterType + ",\"dev_mac\":\"" + mac + "\"}");
}

} // namespace

TEST_F(Commands, HeartBeatIsEchoedWithTheAnalogueOutputReport)
{
    struct Case {
        int cvbs;
        bytes payload;
        std::vector<Frame> want;
    };
    const Case cases[] = {
        {0, {0x55}, {F('1', 0, {0x55}), F('3', 0, {4, 0})}},
        {1, {0x55}, {F('1', 0, {0x55}), F('3', 0, {4, 1})}},
        {0x101, {0x00}, {F('1', 0, {0x00}), F('3', 0, {4, 1})}}, // the low byte of the state
        {1, {0x33}, {F('1', 0, {0x03}), F('3', 0, {4, 1})}},
        {1, {}, {F('1', 0x33, {})}},
        {1, {0x55, 0x55}, {F('1', 0x33, {0x55, 0x55})}},
    };
    for (const auto &c : cases) {
        tcp_sendCVBS_state(c.cvbs);
        EXPECT_EQ(send('1', c.payload), c.want) << "state " << c.cvbs << ", " << c.payload.size() << " bytes";
    }
}

TEST_F(Commands, UnknownCommandBytesAndTheSilentOnes)
{
    struct Case {
        uint8_t cmd;
        std::vector<Frame> want;
    };
    const Case cases[] = {
        {'9', {F('9', 0xFD, {})}}, {0x00, {F(0x00, 0xFD, {})}}, {'0', {F('0', 0xFD, {})}},
        {0xFF, {F(0xFF, 0xFD, {})}}, {'6', {}}, {'7', {}}, {'8', {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(send(c.cmd, {1, 2}), c.want) << "command 0x" << std::hex << int(c.cmd);
    // Frames that fail their check get no reply.
    EXPECT_TRUE(send(make_frame('1', {0x55}, {.crc_over_head = true})).empty());
    EXPECT_TRUE(queued().empty());
}

TEST_F(Commands, GetParameterReadsTheDeviceState)
{
    ini_int[INI_SCENE_MODE] = 3;
    ini_int[INI_PALETTE] = 9;
    ini_int[INI_IMAGE_DDE_MODE] = 1;
    ini_int[INI_IMAGE_DDE_VAL] = 5;
    ini_int[INI_IMAGE_DENOISING] = 0x102;
    standins().cvbs_out = 1;
    standins().laser_out = 0x102;
    standins().video_ui = 1;
    standins().range_int = 12;
    standins().range_dec = 3;
    struct Case {
        int zoom;
        bytes payload;
        Frame want;
    };
    const Case cases[] = {
        {4, {0}, F('3', 0, {0, 2})},
        {1, {0}, F('3', 0, {0, 0})},
        {8, {0}, F('3', 0, {0, 3})},
        {3, {0}, F('3', 0, {0, 3})}, // not a power of two: sent as it is
        {1, {1}, F('3', 0, {1, 2})},
        {1, {2}, F('3', 0, {2, 8})},
        {1, {4}, F('3', 0, {4, 1})},
        {1, {5}, F('3', 0, {5, 0xCE, 0x04, 0, 0})}, // 12.3 units: 1230 hundredths
        {1, {6}, F('3', 0, {6, 2})},
        {1, {7}, F('3', 0, {7, 1, 5, 2})},
        {1, {8}, F('3', 0, {8, 1})},
        {1, {9}, F('3', 0x33, {9})},
        {1, {0x33}, F('3', 0x33, {0x03})}, // refused, and the writer's first-byte rule still applies
        {1, {}, F('3', 0x33, {})},
        {1, {0, 0}, F('3', 0x33, {0, 0})},
    };
    for (const auto &c : cases) {
        ini_int[INI_ZOOM] = c.zoom;
        EXPECT_EQ(send('3', c.payload), std::vector<Frame>{c.want}) << "zoom " << c.zoom << " id " << int(c.payload.empty() ? -1 : c.payload[0]);
    }
    standins().cvbs_out = 2; // only 1 means on
    EXPECT_EQ(send('3', {4}), std::vector<Frame>{F('3', 0, {4, 0})});
    EXPECT_TRUE(queued().empty());
}

TEST_F(Commands, DeviceInformationJson)
{
    EXPECT_EQ(send('3', {3}), std::vector<Frame>{F('3', 0, devinfo("VR-Q12", ""))});
    standins().laser_module = 1;
    snprintf(m_wifi_ap_info.mac, sizeof(m_wifi_ap_info.mac), "%s", "A0:B1:C2:D3:E4:F5");
    EXPECT_EQ(send('3', {3}), std::vector<Frame>{F('3', 0, devinfo("VR-QM12", "A0:B1:C2:D3:E4:F5"))});
    // A MAC text that fills its whole buffer is taken within it.
    memset(m_wifi_ap_info.mac, 'A', sizeof(m_wifi_ap_info.mac));
    EXPECT_EQ(send('3', {3}),
              std::vector<Frame>{F('3', 0, devinfo("VR-QM12", std::string(sizeof(m_wifi_ap_info.mac) - 1, 'A')))});

    // The unsolicited report: the complete VR-Q01 text, command byte 3, status 0x1F.
    tcp_sendDev_info(pair.server);
    bytes q01 = devinfo("VR-Q01", "");
    std::string text(q01.begin(), q01.end());
    text = text.substr(0, text.find(",\"dev_mac\"")) + "}";
    EXPECT_EQ(parse_frames(pair.drain_client()), std::vector<Frame>{F(0x03, 0x1F, text_bytes(text))});
}

TEST_F(Commands, SetParameterQueuesForTheMainThread)
{
    struct Case {
        bytes payload;
        std::vector<Queued> want; // empty: refused
    };
    const Case cases[] = {
        {{0, 0}, {{0, 0, 1, 0}}},
        {{0, 3}, {{0, 0, 8, 0}}},
        {{0, 4}, {}},
        {{0}, {{0, 0, 1, 0}}}, // a missing value byte counts as 0
        {{1, 0}, {{1, 0, 1, 0}}},
        {{1, 5}, {{1, 0, 4, 0}}},
        {{1, 6}, {{1, 0, 4, 0}}},
        {{1, 7}, {}},
        {{2, 8}, {{2, 0, 9, 0}}},
        {{2, 9}, {}},
        {{6, 2}, {{6, 0, 2, 0}}},
        {{6, 9}, {{6, 0, 9, 0}}}, // the range display limits the mode itself
        // The custom scene and the picture-in-recording switch are checked before "done": the
        // main loop would refuse them later, with nobody left to tell.
        {{7, 1, 3, 5}, {{7, 1, 3, 5}}},
        {{7, 1}, {{7, 1, 0, 0}}},
        {{7, 2, 0, 0}, {}},
        {{7, 0, 4, 0}, {}},
        {{7, 0, 0, 6}, {}},
        {{7, 9, 9, 9}, {}},
        {{8, 1}, {{8, 0, 1, 0}}},
        {{8, 0}, {{8, 0, 0, 0}}},
        {{8, 2}, {}},
        {{8, 200}, {}},
        {{3, 0}, {}},
        {{4, 1}, {}},
        {{5, 0}, {}}, // nothing would be queued, so "done" would be false
        {{9, 0}, {}},
        {{0xFF, 0}, {}},
    };
    standins().laser_module = 1;
    for (const auto &c : cases) {
        bool ok = !c.want.empty();
        Frame want = ok ? F('4', 0, {c.payload[0]}) : F('4', 0x33, c.payload);
        EXPECT_EQ(send('4', c.payload), std::vector<Frame>{want}) << "id " << int(c.payload[0]);
        EXPECT_EQ(queued(), c.want) << "id " << int(c.payload[0]);
    }
    // Without a range finder the range display cannot start: refused, nothing queued.
    standins().laser_module = 0;
    EXPECT_EQ(send('4', {6, 2}), std::vector<Frame>{F('4', 0x33, {6, 2})});
    EXPECT_TRUE(queued().empty());
    // Value bytes beyond the 24th are ignored; those before are read.
    bytes longer = {7, 1, 2, 4};
    longer.resize(40, 9);
    EXPECT_EQ(send('4', longer), std::vector<Frame>{F('4', 0, {7})});
    EXPECT_EQ(queued(), (std::vector<Queued>{{7, 1, 2, 4}}));
    EXPECT_EQ(send('4', {}), std::vector<Frame>{F('4', 0x33, {})});
    EXPECT_TRUE(queued().empty());
}

TEST_F(Commands, DeviceFunctions)
{
    standins().range_int = 250;
    standins().range_dec = 7;
    struct Case {
        int battery_mv;
        bytes payload;
        Frame want;
        std::vector<Queued> queued;
        std::vector<int> dis_start;
    };
    const Case cases[] = {
        {4000, {0, 0}, F('5', 0, {0, 0}), {{9, 0, 1, 0}}, {}},
        {4000, {0, 0, 7}, F('5', 0, {0, 0}), {{9, 0, 1, 0}}, {}}, // only two bytes are read
        {4000, {2, 0}, F('5', 0, {2, 0, 0xEE, 0x61, 0, 0}), {}, {1}}, // 250.7: 25070 hundredths
        // A measurement that cannot start says so: the battery too low, or no range finder.
        {3399, {2, 0}, F('5', 0x33, {2, 0, 0, 0, 0, 0}), {}, {}},
        {4000, {1, 0}, F('5', 0x33, {1, 0}), {}, {}},
        {4000, {0, 1}, F('5', 0x33, {0, 1}), {}, {}},
        {4000, {0}, F('5', 0x33, {0}), {}, {}},
    };
    standins().laser_module = 1;
    for (const auto &c : cases) {
        standins().battery_mv = c.battery_mv;
        EXPECT_EQ(send('5', c.payload), std::vector<Frame>{c.want}) << int(c.payload[0]) << " at " << c.battery_mv;
        EXPECT_EQ(queued(), c.queued);
        EXPECT_EQ(standins().take_dis_start(), c.dis_start);
    }
    standins().laser_module = 0;
    standins().battery_mv = 4000;
    EXPECT_EQ(send('5', {2, 0}), std::vector<Frame>{F('5', 0x33, {2, 0, 0, 0, 0, 0})});
    EXPECT_EQ(standins().take_dis_start(), std::vector<int>{1});
}

namespace {
std::mutex rtc_lock;
std::vector<rtc_time> rtc_set;
bool rtc_fails = false;

int fake_rtc(int, unsigned long request, void *arg)
{
    std::lock_guard<std::mutex> g(rtc_lock);
    if (rtc_fails)
        return -1;
    if (request == RTC_SET_TIME)
        rtc_set.push_back(*static_cast<rtc_time *>(arg));
    return 0;
}

struct RtcSeam {
    RtcSeam(bool fails)
    {
        std::lock_guard<std::mutex> g(rtc_lock);
        rtc_set.clear();
        rtc_fails = fails;
        m_rtc_set_ioctl_hook(fake_rtc);
    }
    ~RtcSeam() { m_rtc_set_ioctl_hook(nullptr); }
    std::vector<rtc_time> taken()
    {
        std::lock_guard<std::mutex> g(rtc_lock);
        return rtc_set;
    }
};
} // namespace

TEST_F(Commands, SetTimeSetsTheClocksInTheClientThread)
{
    test_write_file(test_root() + "/dev/rtc0", "");
    struct Case {
        std::string text;
        bool rtc_fails;
        uint8_t status;
        std::vector<int> set; // year, month, day, hour, minute, second; empty: not set
    };
    const Case cases[] = {
        {"20240229T235959", false, 0x00, {2024, 2, 29, 23, 59, 59}},
        {"19700101 000000", false, 0x00, {1970, 1, 1, 0, 0, 0}},
        {"20240229T235959", true, 0x33, {}},
    };
    for (const auto &c : cases) {
        RtcSeam rtc(c.rtc_fails);
        test_clear_shell_log();
        bytes p = text_bytes(c.text);
        EXPECT_EQ(send('2', p), std::vector<Frame>{F('2', c.status, p)}) << c.text;
        std::vector<int> set;
        for (const auto &t : rtc.taken())
            set = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
        EXPECT_EQ(set, c.set) << c.text;
        std::vector<std::string> shell = c.set.empty() ? std::vector<std::string>{}
                                                       : std::vector<std::string>{"hwclock -s -f /dev/rtc0"};
        EXPECT_EQ(test_shell_log(), shell) << c.text;
        EXPECT_EQ(standins().take_watchdog(), (std::vector<int>{0, 1})) << "suspended around the clock write";
    }
}

TEST_F(Commands, SetTimeRefusesWhatIsNotADate)
{
    test_write_file(test_root() + "/dev/rtc0", "");
    const std::string cases[] = {
        "20240229T23595",   // 14 bytes
        "20240229T2359590", // 16 bytes
        "",
        "2024022AT235959",
        "2024-2-9T235959",
        "20230229T235959", // no 29 February in 2023
        "20241301T000000",
        "20240100T000000",
        "20240431T000000",
        "20240101T240000",
        "20240101T006000",
        "20240101T000060",
        "19691231T235959",
        std::string("20240101\0" "00000\0", 15),
    };
    for (const auto &text : cases) {
        RtcSeam rtc(false);
        test_clear_shell_log();
        bytes p = text_bytes(text);
        EXPECT_EQ(send('2', p), std::vector<Frame>{F('2', 0x33, p)}) << text;
        EXPECT_TRUE(rtc.taken().empty()) << text;
        EXPECT_TRUE(test_shell_log().empty()) << text;
        EXPECT_TRUE(standins().take_watchdog().empty()) << "watchdog left alone: " << text;
    }
}

// Whatever bytes a phone puts in a frame, the log keeps one line of the program's per entry:
// every command, with line breaks, carriage returns and terminal controls in its payload.
TEST_F(Commands, NoFrameAddsALineToTheLog)
{
    const std::string path = test_root() + "/var/log/vr_app.log";
    const size_t from = test_read_file(path).size();
    const bytes payloads[] = {{'\n', '\r', 0x1B, '[', '2', 'J'}, {0x1B, ']', '0', ';', 0x07}, {6, '\n'}, {7, '\r', '\n', 0x1B}};
    for (int cmd : {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x00, 0x0A, 0x0D, 0x1B, 0xFF})
        for (const bytes &p : payloads)
            send(static_cast<uint8_t>(cmd), p);
    send(bytes{'\n', '\r', 0x1B, 'F', 'O', 'R', 'G', 'E', 'D', '\n'});
    queued();
    const std::string log = test_read_file(path).substr(from);
    EXPECT_EQ(test_log_foreign_lines(log, "FORGED"), std::vector<std::string>{}) << log;
}
