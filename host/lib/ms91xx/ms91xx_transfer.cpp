// Stand-in of the MS91xx adapter libraries: the latest calls are recorded, the last frame is kept,
// and what an analogue monitor would show is written to $VR_ROOT/sim/cvbs.png.
// The libraries reach the bus through the program's libusb_* functions; these two are
// wrapped here so that a test, or a run with VR_CVBS_ADAPTER=1, can put an adapter on a host
// bus that has none.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "drm/host_screen.h"
#include "host_ms91xx.h"
#include "ms91xx_transfer.h"
#include "platform/host_root.h"

namespace {

constexpr uint16_t kVendorId = 0x345F;
constexpr uint16_t kProductId = 0x9132;
constexpr auto kPicturePeriod = std::chrono::seconds(1);

std::mutex calls_lock;
// The latest calls, oldest first: a running output makes three a frame, so the record keeps
// only the last kHostMs91xxCallsKept of them (enough for a set-up, a few frames and a stop).
std::deque<std::string> calls;
long calls_dropped = 0;
std::vector<uint8_t> last_frame;
long frames = 0;
int video_in_width = 0; // the frame's size, as the last ms91xx_set_video_in gave it (UYVY)
int video_in_height = 0;
std::atomic<bool> present{[] {
    const char *v = getenv("VR_CVBS_ADAPTER");
    return v && strcmp(v, "1") == 0;
}()};

// The picture of sim/cvbs.png: at most one a second, only when the frame changed, written by a
// thread of its own so that the frames' transfers are never held up by it.
std::atomic<bool> picture_writing{false};
std::chrono::steady_clock::time_point picture_due{}; // under calls_lock
std::vector<uint8_t> picture_written;                // the frame last written, under calls_lock
// The picture shows only while the output runs (from its video on to its video off or close,
// under calls_lock): a stopped output's picture is removed, so that no stale picture passes for
// a live one.
bool output_running = false;

// A picture an earlier run left behind: this run's output is off until it starts. (VR_ROOT
// itself: the root's own resolution is not to be fixed before the program has set itself up.)
[[maybe_unused]] const bool stale_picture_removed = [] {
    const char *root = getenv("VR_ROOT");
    if (root && *root)
        unlink((std::string(root) + "/sim/cvbs.png").c_str());
    return true;
}();

uint8_t clamp_byte(int v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// A UYVY frame (U Y0 V Y1 for each two pixels, BT.601 studio range) as B, G, R, A.
std::vector<uint8_t> uyvy_to_bgra(const std::vector<uint8_t> &uyvy, int w, int h)
{
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; y++) {
        const uint8_t *row = uyvy.data() + static_cast<size_t>(y) * w * 2;
        uint8_t *dst = out.data() + static_cast<size_t>(y) * w * 4;
        for (int x = 0; x < w; x++) {
            const uint8_t *pair = row + (x / 2) * 4;
            int c = 298 * (row[x * 2 + 1] - 16);
            int d = pair[0] - 128, e = pair[2] - 128;
            dst[x * 4] = clamp_byte((c + 516 * d + 128) >> 8);
            dst[x * 4 + 1] = clamp_byte((c - 100 * d - 208 * e + 128) >> 8);
            dst[x * 4 + 2] = clamp_byte((c + 409 * e + 128) >> 8);
            dst[x * 4 + 3] = 255;
        }
    }
    return out;
}

// Called with calls_lock held, after a frame was taken: hands it to a writer when one is due.
void picture_maybe_write(const std::vector<uint8_t> &frame)
{
    const char *root = host_root();
    const int w = video_in_width, h = video_in_height;
    if (!root || !*root || w <= 0 || h <= 0 || w % 2 != 0 ||
        frame.size() < static_cast<size_t>(w) * h * 2)
        return;
    auto now = std::chrono::steady_clock::now();
    if (!output_running || now < picture_due || frame == picture_written || picture_writing.exchange(true))
        return;
    picture_due = now + kPicturePeriod;
    picture_written = frame;
    std::string sim = std::string(root) + "/sim";
    std::thread([frame, w, h, sim] {
        host_screen_write_png(sim, "cvbs.png", uyvy_to_bgra(frame, w, h), w, h);
        picture_writing = false;
    }).detach();
}
// The output stopped: no picture from now on, and the one shown is removed once a write in
// flight is done. Called without calls_lock.
void output_stopped()
{
    {
        std::lock_guard<std::mutex> g(calls_lock);
        if (!output_running)
            return;
        output_running = false;
        picture_written.clear();
        picture_due = {};
    }
    for (int i = 0; i < 1000 && picture_writing; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const char *root = host_root();
    if (root && *root)
        unlink((std::string(root) + "/sim/cvbs.png").c_str());
}

std::atomic<int> open_handles{0};
// The stand-in's handle: never dereferenced, only compared.
char fake_adapter;

libusb_device_handle *fake_handle()
{
    return reinterpret_cast<libusb_device_handle *>(&fake_adapter);
}

void record(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void record(const char *fmt, ...)
{
    char line[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(calls_lock);
    if (calls.size() >= kHostMs91xxCallsKept) {
        calls.pop_front();
        calls_dropped++;
    }
    calls.emplace_back(line);
}

template <typename Fn> Fn real(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

int check(libusb_device_handle *h)
{
    return h ? 0 : LIBUSB_ERROR_INVALID_PARAM;
}

} // namespace

extern "C" {

libusb_device_handle *libusb_open_device_with_vid_pid(libusb_context *ctx, uint16_t vendor_id, uint16_t product_id)
{
    if (vendor_id == kVendorId && product_id == kProductId) {
        record("libusb_open_device_with_vid_pid(0x%04x,0x%04x)", vendor_id, product_id);
        if (present) {
            open_handles++;
            return fake_handle();
        }
    }
    using Fn = libusb_device_handle *(*)(libusb_context *, uint16_t, uint16_t);
    static Fn next = real<Fn>("libusb_open_device_with_vid_pid");
    return next ? next(ctx, vendor_id, product_id) : nullptr;
}

void libusb_close(libusb_device_handle *handle)
{
    if (handle == fake_handle()) {
        record("libusb_close()");
        open_handles--;
        output_stopped();
        return;
    }
    using Fn = void (*)(libusb_device_handle *);
    static Fn next = real<Fn>("libusb_close");
    if (next && handle)
        next(handle);
}

int ms91xx_claimInterface(libusb_device_handle *h, int n)
{
    record("ms91xx_claimInterface(%d)", n);
    return check(h);
}

int ms91xx_releaseInterface(libusb_device_handle *h, int n)
{
    record("ms91xx_releaseInterface(%d)", n);
    return check(h);
}

int ms91xx_set_start_trans(libusb_device_handle *h, int start)
{
    record("ms91xx_set_start_trans(%d)", start);
    return check(h);
}

int ms91xx_set_power_on(libusb_device_handle *h, int on)
{
    record("ms91xx_set_power_on(%d)", on);
    return check(h);
}

int ms91xx_set_video_on(libusb_device_handle *h, int on)
{
    record("ms91xx_set_video_on(%d)", on);
    if (!h)
        return check(h);
    if (on) {
        std::lock_guard<std::mutex> g(calls_lock);
        output_running = true;
    } else {
        output_stopped();
    }
    return check(h);
}

int ms91xx_set_transfer_mode_frame(libusb_device_handle *h)
{
    record("ms91xx_set_transfer_mode_frame()");
    return check(h);
}

int ms91xx_set_video_in(libusb_device_handle *h, int width, int height, int color_space, int reserved)
{
    record("ms91xx_set_video_in(%d,%d,0x%02x,%d)", width, height, color_space, reserved);
    std::lock_guard<std::mutex> g(calls_lock);
    video_in_width = width;
    video_in_height = height;
    return check(h);
}

int ms91xx_set_video_out(libusb_device_handle *h, int mode, int output, int width, int height)
{
    record("ms91xx_set_video_out(%d,%d,%d,%d)", mode, output, width, height);
    return check(h);
}

int ms91xx_usbBulkTransfer(libusb_device_handle *h, int endpoint, const void *data, int size, int timeout_ms)
{
    record("ms91xx_usbBulkTransfer(%d,%d,%d)", endpoint, size, timeout_ms);
    if (!h || !data || size < 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    std::lock_guard<std::mutex> g(calls_lock);
    const auto *p = static_cast<const uint8_t *>(data);
    last_frame.assign(p, p + size);
    frames++;
    picture_maybe_write(last_frame);
    return 0;
}

int ms91xx_frame_trigger_switch(libusb_device_handle *h, int trigger)
{
    record("ms91xx_frame_trigger_switch(%d)", trigger);
    return check(h);
}

int ms91xx_xdata_write(libusb_device_handle *h, int address, int value)
{
    record("ms91xx_xdata_write(0x%04X,%d)", address, value);
    return check(h);
}

} // extern "C"

void host_ms91xx_set_present(bool on)
{
    present = on;
}

std::vector<std::string> host_ms91xx_calls()
{
    std::lock_guard<std::mutex> g(calls_lock);
    return std::vector<std::string>(calls.begin(), calls.end());
}

long host_ms91xx_calls_dropped()
{
    std::lock_guard<std::mutex> g(calls_lock);
    return calls_dropped;
}

void host_ms91xx_clear()
{
    std::lock_guard<std::mutex> g(calls_lock);
    calls.clear();
    calls_dropped = 0;
    last_frame.clear();
    frames = 0;
    picture_written.clear();
    picture_due = {};
}

long host_ms91xx_frames()
{
    std::lock_guard<std::mutex> g(calls_lock);
    return frames;
}

bool host_ms91xx_last_frame(std::vector<uint8_t> *data)
{
    std::lock_guard<std::mutex> g(calls_lock);
    if (last_frame.empty())
        return false;
    *data = last_frame;
    return true;
}

int host_ms91xx_open_handles()
{
    return open_handles;
}
