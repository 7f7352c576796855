// The camera session through the real libuvc, on virtual cameras of the libusb stand-in.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <libusb-1.0/libusb.h>

#include "sdk_fixture.h"
#include "support/test_process.h"
#include "usb_virtual/usb_virtual.h"

namespace {

using namespace std::chrono_literals;

constexpr uint16_t kVendor = 0x1234;
constexpr uint16_t kProduct = 0x5678;
constexpr uint32_t kFrameSize = 256 * 192 * 2;

uvc_stream_params yuy2_params(int frame_wait = 2000)
{
    return {kProduct, kVendor, "falcon", "YUY2", 256, 192, kFrameSize, 25, frame_wait};
}

std::vector<uint8_t> uniform_frame(uint8_t value, size_t size = kFrameSize)
{
    return std::vector<uint8_t>(size, value);
}

bool wait_ready(int count)
{
    return test_wait_for([count] { return uvc_frame_ready_count() == count; }, 10s);
}

class CameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sdk_i2c_attach();
        usb_virtual_detach_all();
        camera = usb_virtual_attach({kVendor, kProduct, "falcon", vdmodule_usb_vendor});
        ASSERT_EQ(uvc_camera_init(), 0);
    }
    void TearDown() override
    {
        uvc_camera_release();
        EXPECT_EQ(usb_virtual_open_handles(), 0);
        usb_virtual_detach_all();
        sdk_i2c_detach();
    }
    int camera = -1;
};

// User callback that keeps what it was given.
struct Received {
    std::mutex lock;
    std::vector<std::vector<uint8_t>> frames;
    size_t count()
    {
        std::lock_guard<std::mutex> l(lock);
        return frames.size();
    }
};

void keep_frame(void *data, void *user)
{
    auto *r = static_cast<Received *>(user);
    std::lock_guard<std::mutex> l(r->lock);
    auto *bytes = static_cast<uint8_t *>(data);
    r->frames.emplace_back(bytes, bytes + kFrameSize);
}

} // namespace

TEST_F(CameraTest, ListsCamerasWithinTheCallersArray)
{
    usb_virtual_attach({kVendor, 0x9999, "", nullptr});
    struct Case {
        size_t capacity;
        size_t filled;
    };
    for (Case c : {Case{8, 2}, Case{2, 1}, Case{1, 0}}) {
        SCOPED_TRACE(c.capacity);
        // Exactly the capacity on the heap: a write past it would be caught.
        std::vector<uvc_camera_entry> entries(c.capacity, uvc_camera_entry{7, 7, nullptr});
        ASSERT_EQ(uvc_camera_list(entries.data(), entries.size()), 0);
        if (c.filled > 0) {
            EXPECT_EQ(entries[0].product_id, kProduct);
            EXPECT_EQ(entries[0].vendor_id, kVendor);
            EXPECT_STREQ(entries[0].product_name, "falcon");
        }
        if (c.filled > 1) {
            EXPECT_EQ(entries[1].product_id, 0x9999u);
            EXPECT_EQ(entries[1].product_name, nullptr);
        }
        EXPECT_EQ(entries[c.filled].product_id, 0u);
        EXPECT_EQ(entries[c.filled].vendor_id, 0u);
        EXPECT_EQ(entries[c.filled].product_name, nullptr);
        for (auto &e : entries)
            free(e.product_name);
    }
    uvc_camera_entry none;
    EXPECT_EQ(uvc_camera_list(&none, 0), -1);
}

TEST_F(CameraTest, StreamInformationOfEveryFrameSize)
{
    std::vector<uvc_stream_info> entries(8);
    ASSERT_EQ(uvc_camera_info_get(kProduct, kVendor, "falcon", entries.data(), entries.size()), 0);
    struct Expect {
        const char *format;
        int width, height;
    };
    const Expect expected[] = {{"YUY2", 256, 192}, {"YUY2", 256, 384}, {"MJPG", 640, 480}};
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(entries[i].format_name, expected[i].format);
        EXPECT_EQ(entries[i].width, expected[i].width);
        EXPECT_EQ(entries[i].height, expected[i].height);
        EXPECT_EQ(entries[i].max_frame_size, uint32_t(expected[i].width * expected[i].height * 2));
        EXPECT_EQ(entries[i].fps[0], 25u);
        EXPECT_EQ(entries[i].fps[1], 0u);
    }
    EXPECT_EQ(entries[3].format_name, nullptr);
    EXPECT_EQ(entries[3].width, 0);
    for (auto &e : entries)
        free(e.format_name);

    std::vector<uvc_stream_info> two(2);
    ASSERT_EQ(uvc_camera_info_get(0, 0, nullptr, two.data(), two.size()), 0);
    EXPECT_STREQ(two[0].format_name, "YUY2");
    EXPECT_EQ(two[1].format_name, nullptr);
    free(two[0].format_name);
    EXPECT_EQ(uvc_camera_info_get(0x0001, 0x0002, nullptr, two.data(), two.size()), -4);
}

TEST_F(CameraTest, OpenTwiceCloseAndOpenAgain)
{
    ASSERT_EQ(uvc_camera_open(kProduct, kVendor, "falcon"), 0);
    sdk_log_capture();
    EXPECT_EQ(uvc_camera_open(kProduct, kVendor, "falcon"), -8);
    EXPECT_TRUE(sdk_log_has("dev already opened!"));
    EXPECT_EQ(uvc_camera_open_same(kProduct, kVendor, "falcon", 0), -8);
    EXPECT_TRUE(sdk_log_has("uvc camera already opened!"));
    EXPECT_EQ(usb_virtual_open_handles(), 1);
    EXPECT_EQ(uvc_camera_close(), 0);
    EXPECT_EQ(usb_virtual_open_handles(), 0);
    EXPECT_EQ(uvc_camera_usb_handle(), nullptr);
    EXPECT_EQ(uvc_camera_open(kProduct, kVendor, "falcon"), 0);
    EXPECT_NE(uvc_camera_usb_handle(), nullptr);
}

TEST_F(CameraTest, FindsByIdsAndNameComparingAbsentNamesSafely)
{
    int nameless = usb_virtual_attach({kVendor, 0x9999, "", nullptr});
    (void)nameless;
    struct Case {
        const char *name;
        uint32_t product;
        const char *wanted;
        int code;
    };
    const Case cases[] = {
        {"a camera without a name matches no given name", 0x9999, "falcon", -4},
        {"no name given matches it", 0x9999, nullptr, 0},
        {"the same ids and no name again", 0x9999, nullptr, -8},
        {"a wrong name", kProduct, "hawk", -4},
        {"unknown ids", 0x0001, nullptr, -4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(uvc_camera_open(c.product, kVendor, c.wanted), c.code);
    }
    // Opening another camera replaces the one held; nothing is left open behind it.
    EXPECT_EQ(uvc_camera_open(kProduct, kVendor, "falcon"), 0);
    EXPECT_EQ(usb_virtual_open_handles(), 1);
}

TEST_F(CameraTest, OpenSameTakesTheIndexedMatch)
{
    int first_requests = 0, second_requests = 0;
    usb_virtual_detach_all();
    usb_virtual_attach({kVendor, kProduct, "falcon", [&](uint8_t, uint8_t, uint16_t, uint16_t, uint8_t *, uint16_t n) {
                            first_requests++;
                            return int(n);
                        }});
    usb_virtual_attach({kVendor, kProduct + 1, "falcon", [&](uint8_t, uint8_t, uint16_t, uint16_t, uint8_t *, uint16_t n) {
                            second_requests++;
                            return int(n);
                        }});
    uint8_t b = 0;
    ASSERT_EQ(uvc_camera_open_same(0, kVendor, "falcon", 1), 0);
    EXPECT_EQ(usb_vendor_request(0xC1, 0x44, 0x78, 0x0200, &b, 1, 1000), 0);
    EXPECT_EQ(first_requests, 0);
    EXPECT_EQ(second_requests, 1);
    EXPECT_EQ(uvc_camera_close(), 0);
    EXPECT_EQ(uvc_camera_open_same(0, kVendor, "falcon", 2), -4);
}

TEST_F(CameraTest, ThreeFramesBeforeOneGetLeaveTwoAndTheLatest)
{
    ASSERT_EQ(uvc_camera_open(kProduct, kVendor, "falcon"), 0);
    ASSERT_EQ(uvc_camera_stream_start(yuy2_params(), nullptr), 0);
    for (uint8_t v = 1; v <= 3; v++) {
        auto frame = uniform_frame(v);
        frame[0] = static_cast<uint8_t>(0xA0 + v);
        usb_virtual_queue_frame(camera, frame);
        ASSERT_TRUE(wait_ready(v));
    }
    std::vector<uint8_t> got(kFrameSize);
    ASSERT_EQ(uvc_frame_get(got.data()), 0);
    EXPECT_EQ(uvc_frame_ready_count(), 2);
    EXPECT_EQ(got[0], 0xA3);
    EXPECT_EQ(got[kFrameSize - 1], 3);
    EXPECT_EQ(uvc_camera_stream_close(), 0);
    EXPECT_EQ(uvc_frame_ready_count(), 0);
}

TEST_F(CameraTest, WrongSizeFramesAreDroppedBeforeTheCallbackAndTheCount)
{
    ASSERT_EQ(uvc_camera_open(kProduct, kVendor, "falcon"), 0);
    Received received;
    uvc_user_callback user = {keep_frame, &received};
    ASSERT_EQ(uvc_camera_stream_start(yuy2_params(), &user), 0);
    usb_virtual_queue_frame(camera, uniform_frame(9, 1000));
    ASSERT_TRUE(test_wait_for([] { return sdk_log_has("frame size error:1000"); }, 10s));
    EXPECT_EQ(received.count(), 0u);
    usb_virtual_queue_frame(camera, uniform_frame(4));
    ASSERT_TRUE(test_wait_for([&] { return received.count() == 1; }, 10s));
    EXPECT_EQ(received.frames[0], uniform_frame(4));
    // The callback takes the frame: nothing waits for uvc_frame_get.
    EXPECT_EQ(uvc_frame_ready_count(), 0);
    ASSERT_EQ(uvc_camera_stream_close(), 0);

    ASSERT_EQ(uvc_camera_stream_start(yuy2_params(), nullptr), 0);
    sdk_log_capture();
    usb_virtual_queue_frame(camera, uniform_frame(9, 500));
    ASSERT_TRUE(test_wait_for([] { return sdk_log_has("frame size error:500"); }, 10s));
    EXPECT_EQ(uvc_frame_ready_count(), 0);
}

TEST_F(CameraTest, StreamStartRefusals)
{
    ASSERT_EQ(uvc_camera_open(kProduct, kVendor, "falcon"), 0);
    uvc_user_callback empty = {nullptr, nullptr};
    EXPECT_EQ(uvc_camera_stream_start(yuy2_params(), &empty), -10);
    EXPECT_TRUE(sdk_log_has("user's callback fucntion is empty!"));
    uvc_camera_close();
    EXPECT_EQ(uvc_camera_stream_start(yuy2_params(), nullptr), -4);
}

TEST_F(CameraTest, FormatNegotiation)
{
    struct Case {
        const char *format;
        int width, height;
        int code;
        uint8_t format_index, frame_index; // committed
    };
    // Anything but YUY2 and MJPEG lets the camera choose: MJPEG is the only 640x480.
    const Case cases[] = {
        {"NV12", 640, 480, 0, 2, 1}, {"YUY2", 640, 480, -9, 0, 0}, {"NV12", 256, 384, 0, 1, 2},
        {"MJPEG", 640, 480, 0, 2, 1}, {"YUY2", 256, 384, 0, 1, 2},  {"MJPEG", 256, 192, -9, 0, 0},
    };
    ASSERT_EQ(uvc_camera_open(kProduct, kVendor, "falcon"), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        int commits = usb_virtual_last_commit(camera).commits;
        uvc_stream_params p = {kProduct, kVendor, "falcon", c.format, c.width, c.height,
                               uint32_t(c.width * c.height * 2), 25, 10};
        EXPECT_EQ(uvc_camera_stream_start(p, nullptr), c.code);
        auto commit = usb_virtual_last_commit(camera);
        if (c.code == 0) {
            EXPECT_EQ(commit.commits, commits + 1);
            EXPECT_EQ(commit.format_index, c.format_index);
            EXPECT_EQ(commit.frame_index, c.frame_index);
            EXPECT_EQ(commit.interval, 400000u);
        } else {
            EXPECT_EQ(commit.commits, commits);
        }
        EXPECT_EQ(uvc_camera_stream_close(), 0);
    }
}

TEST_F(CameraTest, FrameWaitOfZeroGivesUpAtOnce)
{
    ASSERT_EQ(uvc_camera_open(kProduct, kVendor, "falcon"), 0);
    ASSERT_EQ(uvc_camera_stream_start(yuy2_params(0), nullptr), 0);
    std::vector<uint8_t> got(kFrameSize);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(uvc_frame_get(got.data()), -12);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s); // no rounds, not endless ones
    EXPECT_EQ(uvc_frame_get(nullptr), -1);
}

TEST_F(CameraTest, ResetAndClearHalt)
{
    ASSERT_EQ(uvc_camera_open(kProduct, kVendor, "falcon"), 0);
    ASSERT_EQ(uvc_camera_stream_start(yuy2_params(50), nullptr), 0);
    usb_virtual_queue_frame(camera, uniform_frame(1));
    ASSERT_TRUE(wait_ready(1));
    EXPECT_EQ(uvc_control_clear_halt(), 0);
    EXPECT_EQ(uvc_camera_reset(), 0);
    EXPECT_EQ(uvc_frame_ready_count(), 0);
    std::vector<uint8_t> got(kFrameSize);
    EXPECT_EQ(uvc_frame_get(got.data()), -12);
    EXPECT_EQ(usb_virtual_events(camera), (std::vector<std::string>{"clear_halt 0x81", "reset"}));

    usb_virtual_script_reset(camera, -1);
    usb_virtual_script_clear_halt(camera, -9);
    sdk_log_capture();
    EXPECT_EQ(uvc_camera_reset(), -18);
    EXPECT_TRUE(sdk_log_has("reset device failed:(usb_err_code -1)"));
    EXPECT_EQ(uvc_control_clear_halt(), -19);
    EXPECT_TRUE(sdk_log_has("libusb clear halt failed:-9"));
    // A reset device is opened anew; the old handle goes first.
    EXPECT_EQ(uvc_camera_open(kProduct, kVendor, "falcon"), 0);
    EXPECT_EQ(usb_virtual_open_handles(), 1);
}

TEST_F(CameraTest, NothingOpenTouchesNoHandle)
{
    std::vector<uint8_t> got(kFrameSize);
    EXPECT_EQ(uvc_camera_close(), 0);
    EXPECT_EQ(uvc_camera_reset(), -18);
    EXPECT_EQ(uvc_control_clear_halt(), -19);
    EXPECT_EQ(uvc_camera_stream_close(), 0);
    EXPECT_EQ(uvc_frame_get(got.data()), -12);
    EXPECT_EQ(usb_vendor_request(0xC1, 0x44, 0x78, 0x0200, got.data(), 1, 1000), -15);
    EXPECT_EQ(usb_virtual_events(camera), std::vector<std::string>{});
}

TEST_F(CameraTest, EmptyVendorRequestLeavesTheCallersBuffer)
{
    ASSERT_EQ(uvc_camera_open(kProduct, kVendor, "falcon"), 0);
    vdmodule_with([](vdmodule_state &m) { m.final_status = 0x5A; });
    uint8_t canary[2] = {0xEE, 0xEE};
    EXPECT_EQ(usb_vendor_request(0xC1, 0x44, 0x78, 0x0200, canary, 0, 1000), 0);
    EXPECT_EQ(canary[0], 0xEE);
    EXPECT_EQ(usb_vendor_request(0x41, 0x45, 0x78, 0x1d00, nullptr, 0, 1000), 0);
    EXPECT_EQ(sdk_bus_lines(), (std::vector<std::string>{"w 1d00 00"}));
    EXPECT_EQ(sdk_status_reads(), 1);
}

TEST_F(CameraTest, FrameCallbackAndFrameGetOverlap)
{
    ASSERT_EQ(uvc_camera_open(kProduct, kVendor, "falcon"), 0);
    ASSERT_EQ(uvc_camera_stream_start(yuy2_params(5), nullptr), 0);
    std::atomic<int> taken{0}, torn{0};
    // Stopped and joined on every way out, also when an assertion below gives up.
    std::jthread consumer([&](std::stop_token stop) {
        std::vector<uint8_t> got(kFrameSize);
        while (!stop.stop_requested()) {
            if (uvc_frame_get(got.data()) != 0)
                continue;
            taken++;
            if (std::count(got.begin(), got.end(), got[0]) != static_cast<long>(got.size()))
                torn++;
        }
    });
    for (int i = 0; i < 60; i++) {
        usb_virtual_queue_frame(camera, uniform_frame(static_cast<uint8_t>(i + 1)));
        if (i % 10 == 9) {
            ASSERT_TRUE(usb_virtual_wait_sent(camera, 10000));
        }
    }
    ASSERT_TRUE(usb_virtual_wait_sent(camera, 10000));
    ASSERT_TRUE(test_wait_for([&] { return taken > 0; }, 10s));
    // Closing the stream frees the frame buffer while the consumer still asks for frames.
    EXPECT_EQ(uvc_camera_stream_close(), 0);
    consumer.request_stop();
    consumer.join();
    EXPECT_EQ(torn, 0);
}

// libuvc may resubmit a transfer just as a stream stops; the stop then waits for that
// transfer to time out, as a bulk transfer does when the camera sends nothing.
TEST_F(CameraTest, ABulkTransferThatGetsNoDataTimesOut)
{
    libusb_context *usb = nullptr;
    ASSERT_EQ(libusb_init(&usb), 0);
    libusb_device **list = nullptr;
    ASSERT_EQ(libusb_get_device_list(usb, &list), 1);
    libusb_device_handle *handle = nullptr;
    ASSERT_EQ(libusb_open(list[0], &handle), 0);
    libusb_free_device_list(list, 1);
    struct Outcome {
        int completed = 0;
        libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;
    } outcome;
    std::vector<uint8_t> buffer(512);
    libusb_transfer *transfer = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(
        transfer, handle, USB_VIRTUAL_STREAM_ENDPOINT, buffer.data(), static_cast<int>(buffer.size()),
        [](libusb_transfer *t) {
            auto *o = static_cast<Outcome *>(t->user_data);
            o->status = t->status;
            o->completed = 1;
        },
        &outcome, 100);
    ASSERT_EQ(libusb_submit_transfer(transfer), 0);
    EXPECT_TRUE(test_wait_for(
        [&] {
            libusb_handle_events_completed(usb, &outcome.completed);
            return outcome.completed != 0;
        },
        10s));
    EXPECT_EQ(outcome.status, LIBUSB_TRANSFER_TIMED_OUT);
    libusb_free_transfer(transfer);
    libusb_close(handle);
    libusb_exit(usb);
}

TEST_F(CameraTest, CloseWhileTheFrameCallbackRunsACommand)
{
    ASSERT_EQ(vdcmd_init_usb(), 0);
    ASSERT_EQ(uvc_camera_open(kProduct, kVendor, "falcon"), 0);
    struct Shared {
        std::atomic<bool> closing{false};
        std::atomic<int> entered{0};
        std::atomic<int> command{1};
    } shared;
    uvc_user_callback user = {[](void *, void *p) {
                                  auto *s = static_cast<Shared *>(p);
                                  if (s->entered++ > 0)
                                      return;
                                  // Hold the callback until the close has begun, then talk
                                  // to the module as a back-end's frame handler may.
                                  while (!s->closing)
                                      std::this_thread::sleep_for(1ms);
                                  std::this_thread::sleep_for(50ms);
                                  s->command = cmd_0c0d_send();
                              },
                              &shared};
    ASSERT_EQ(uvc_camera_stream_start(yuy2_params(), &user), 0);
    usb_virtual_queue_frame(camera, uniform_frame(1));
    ASSERT_TRUE(test_wait_for([&] { return shared.entered > 0; }, 10s));
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        shared.closing = true;
        uvc_camera_close();
        closed = true;
    });
    if (!test_wait_for([&] { return closed.load(); }, 20s)) {
        ADD_FAILURE() << "the close never returned";
        std::_Exit(1);
    }
    closer.join();
    // The command ran on the still open handle before the stream was gone.
    EXPECT_EQ(shared.command, 0);
    EXPECT_EQ(usb_virtual_open_handles(), 0);
}
