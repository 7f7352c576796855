// Start and stop of the ONVIF server in-process: refused repeats, a taken port, and many cycles
// that leave nothing behind. Every test process runs in a network namespace of its own.
#include <gtest/gtest.h>
#include <dirent.h>

#include <filesystem>
#include <string>

#include "onvif/OnvifModule.h"
#include "onvif_test_util.h"
#include "support/test_root.h"

namespace {

// Counts directory entries, so the result includes ".", ".." and the descriptor that opendir
// itself holds. That offset is the same at each call, which makes the number fit for comparing two
// moments but not for an exact count.
int open_fds()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

class OnvifGlue : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test uses the fixed port
        // 8081 outside a namespace of its own.
        ASSERT_TRUE(onvif_test_enter_netns()) << "needs a network namespace of its own";
        std::filesystem::create_directories(test_root() + "/oem");
        test_write_file(test_root() + "/oem/config.xml", "<c><server_ip>127.0.0.1</server_ip></c>");
        onvif_set_rtsp_info(8554, "/stream/av1_0");
    }
    void TearDown() override
    {
        // Covers a test that an ASSERT left before its own stop. After a normal stop this call
        // returns -1, so the result is ignored.
        m_onvif_uninit();
        std::filesystem::remove(test_root() + "/oem/config.xml");
    }
};

} // namespace

TEST_F(OnvifGlue, SecondStartAndSecondStopAreRefused)
{
    EXPECT_EQ(m_onvif_init(), 1);
    EXPECT_EQ(m_onvif_init(), -1);
    std::string r = onvif_test_request(8081, onvif_test_soap("<GetDeviceInformation/>"));
    EXPECT_EQ(r.rfind("HTTP/1.1 200 OK", 0), 0u) << r.substr(0, 80);
    EXPECT_EQ(m_onvif_uninit(), 0);
    EXPECT_EQ(m_onvif_uninit(), -1);
    EXPECT_EQ(onvif_test_connect(8081), -1) << "nothing listens after the stop";
}

TEST_F(OnvifGlue, TakenPortStillStartsWithoutHttp)
{
    int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8081);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bound but not listening: the port is taken, yet a connection to it is refused. The -1 below
    // therefore shows that the server does not listen there either.
    ASSERT_EQ(bind(blocker, (sockaddr *)&a, sizeof(a)), 0);
    EXPECT_EQ(m_onvif_init(), 1);
    EXPECT_EQ(onvif_test_connect(8081), -1) << "the system refuses: nobody listens";
    EXPECT_EQ(m_onvif_uninit(), 0);
    close(blocker);
}

TEST_F(OnvifGlue, HundredCyclesLeaveTheSameDescriptors)
{
    // One full cycle comes before the baseline, so descriptors that a first start opens once and
    // keeps are counted in it and do not look like a leak.
    ASSERT_EQ(m_onvif_init(), 1);
    ASSERT_EQ(m_onvif_uninit(), 0);
    const int fds = open_fds();
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(m_onvif_init(), 1) << i;
        if (i % 10 == 0) {
            // A connection left open at the stop must not outlive it.
            int held = onvif_test_connect(8081);
            std::string r = onvif_test_request(8081, onvif_test_soap("<GetSystemDateAndTime/>"));
            EXPECT_NE(r.find("GetSystemDateAndTimeResponse"), std::string::npos) << i;
            ASSERT_EQ(m_onvif_uninit(), 0);
            if (held >= 0) {
                EXPECT_EQ(onvif_test_read_all(held, 10), "");
                close(held);
            }
        } else {
            ASSERT_EQ(m_onvif_uninit(), 0);
        }
    }
    EXPECT_EQ(open_fds(), fds);
}
