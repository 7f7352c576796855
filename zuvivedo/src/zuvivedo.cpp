/*
 * Runs one USB camera session on libuvc and offers it through plain functions that return 0 or a
 * negative code. The session lives in file-wide state: uvc_camera_init creates the context, an
 * open call searches the device list and fills in the device, handle and identity, and closing
 * undoes this in reverse. While streaming, libuvc's thread passes frames to frame_callback, which
 * copies them into one shared buffer under frame_lock; from there they go to the user's callback
 * or wait for uvc_frame_get. The USB handle is published separately for the command transport, so
 * it changes only under the command mutex. The last functions send fixed I2C frames under that
 * same mutex.
 */
#include "zuvivedo.h"

#include <libusb-1.0/libusb.h>
#include <libuvc/libuvc.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "i2c.h"
#include "vdcmd.h"

sdk_log_sinks zuvivedo_log = {sdk_log_silent_sink, sdk_log_silent_sink};

namespace {

constexpr const char *kBanner = "zuvivedo dara2121v 1.10.6 alpha host";
// The sizeof counts the terminating NUL, hence the - 1: the prefix is 19 characters long, so
// kBanner + 19 points at "1.10.6 alpha host". The literal must stay identical to the start of
// kBanner, or the version number is cut in the wrong place.
constexpr size_t kBannerPrefix = sizeof("zuvivedo dara2121v ") - 1;
constexpr const char *kChipName = "VODERI";

// One camera session per process. Open, start, close and release come from one controlling
// thread; the USB handle is also read by the command transport, under the command mutex.
uvc_context_t *ctx = nullptr;
uvc_device_t *dev = nullptr;
uvc_device_handle_t *devh = nullptr;
std::atomic<libusb_device_handle *> usb_handle{nullptr};
uvc_stream_ctrl_t stream_ctrl;
// A copy of the caller's callback record. The streaming thread gets a pointer to it, so it has to
// outlive the call that started the stream.
uvc_user_callback user_record{};
// The ids and name come from the opened device's descriptor, not from the request, so they are
// real values even when the caller asked with wildcards. open_name is a strdup copy that
// clear_identity frees.
uint32_t open_product_id = 0;
uint32_t open_vendor_id = 0;
char *open_name = nullptr;

// The frame hand-over between libuvc's streaming thread and uvc_frame_get.
std::mutex frame_lock;
uvc_frame_t *frame_buffer = nullptr; // guarded by frame_lock
// Changed only with frame_lock held, so that it agrees with the buffer; being atomic lets
// uvc_frame_ready_count read it without the lock.
std::atomic<int> frames_ready{0};
std::atomic<int> frame_wait{0};

struct FormatRow {
    const char *name;
    uvc_frame_format format;
};
constexpr FormatRow kFormats[] = {
    {"YUY2", UVC_FRAME_FORMAT_YUYV},
    {"MJPEG", UVC_FRAME_FORMAT_MJPEG},
};

constexpr uint8_t kVideoClass = 14;
constexpr uint8_t kVideoStreaming = 2;

// Two nulls count as equal here, and a null never equals a real name. This differs from
// name_matches, where a null wanted name is a wildcard.
bool same_name(const char *a, const char *b)
{
    if (!a || !b)
        return a == b;
    return strcmp(a, b) == 0;
}

// A null wanted name matches any device; a device without a name matches no given name.
bool name_matches(const char *wanted, const char *product)
{
    return !wanted || (product && strcmp(wanted, product) == 0);
}

// Frees the buffer and zeroes the count in one locked step, so uvc_frame_get cannot see a ready
// frame without its buffer. With no buffer, frame_callback ignores incoming frames; the next
// stream start allocates a new one.
void drop_frame_buffer()
{
    std::lock_guard<std::mutex> lock(frame_lock);
    frame_buffer_free(frame_buffer);
    frame_buffer = nullptr;
    frames_ready = 0;
}

void clear_identity()
{
    open_product_id = 0;
    open_vendor_id = 0;
    free(open_name);
    open_name = nullptr;
}

// The index-th device matching the ids and name, referenced; UVC_ERROR_NO_DEVICE when none.
uvc_error_t find_device(uint32_t product_id, uint32_t vendor_id, const char *name, int index,
                        uvc_device_t **found)
{
    *found = nullptr;
    if (!ctx)
        return UVC_ERROR_INVALID_PARAM;
    uvc_device_t **list = nullptr;
    uvc_error_t ret = uvc_get_device_list(ctx, &list);
    if (ret != UVC_SUCCESS)
        return ret;
    int matches = 0;
    for (size_t i = 0; list[i] && !*found; i++) {
        // A device whose descriptor cannot be read is skipped and does not count towards the
        // index.
        uvc_device_descriptor_t *desc = nullptr;
        if (uvc_get_device_descriptor(list[i], &desc) != UVC_SUCCESS)
            continue;
        bool match = (vendor_id == 0 || desc->idVendor == vendor_id) &&
                     (product_id == 0 || desc->idProduct == product_id) && name_matches(name, desc->product);
        // The name comparison reads a string inside the descriptor, so the result is worked out
        // before the descriptor is freed.
        uvc_free_device_descriptor(desc);
        // The counter moves only on a match, because && skips the increment otherwise. With index
        // 1 and matches at list positions 0 and 2, position 0 compares 0 == 1 and raises the
        // counter to 1, then position 2 compares 1 == 1 and is taken.
        if (match && matches++ == index) {
            *found = list[i];
            // Freeing the list below also drops its reference on each device. This extra reference
            // keeps the found one alive, and the caller must release it with uvc_unref_device.
            uvc_ref_device(*found);
        }
    }
    uvc_free_device_list(list, 1);
    return *found ? UVC_SUCCESS : UVC_ERROR_NO_DEVICE;
}

// Closes the session's device; the command transport stops using its handle first. The
// stream stops before the command mutex is taken: a frame callback may be running a command.
void close_session()
{
    if (devh)
        uvc_stop_streaming(devh);
    {
        // The handle is withdrawn and closed in one locked step, so a command holding the mutex
        // never sees it closed midway. The block ends before drop_frame_buffer takes frame_lock: a
        // user callback that runs a command takes the two locks in the opposite order, and nesting
        // them here could deadlock.
        auto lock = vdcmd_lock();
        usb_handle = nullptr;
        if (devh)
            uvc_close(devh);
    }
    devh = nullptr;
    drop_frame_buffer();
    if (dev)
        uvc_unref_device(dev);
    dev = nullptr;
    clear_identity();
}

// On 32-bit targets libuvc is built with a 32-bit time_t and this program with a 64-bit one: the
// frame's fields from capture_time on lie elsewhere for each. Only data and data_bytes are read.
void frame_callback(uvc_frame_t *frame, void *ptr)
{
    // The lock is held through the user's callback as well, so that callback must not call
    // functions that take frame_lock, such as uvc_frame_get or uvc_camera_stream_close.
    std::lock_guard<std::mutex> lock(frame_lock);
    if (!frame_buffer)
        return;
    // The buffer has exactly the frame_size given at allocation, so requiring equal sizes keeps
    // the copy below within bounds.
    if (frame->data_bytes != frame_buffer->data_bytes) {
        ZUVIVEDO_ERROR("frame size error:%d", static_cast<int>(frame->data_bytes));
        return;
    }
    auto *user = static_cast<uvc_user_callback *>(ptr);
    if (user && !user->fn)
        return;
    // Each frame overwrites the one before. With a user record the bytes are handed over at once
    // and frames_ready stays unchanged; without one, the count tells uvc_frame_get that data is
    // waiting.
    memcpy(frame_buffer->data, frame->data, frame->data_bytes);
    if (user)
        user->fn(frame_buffer->data, user->user);
    else
        frames_ready++;
}

// Shared body of both open calls, which differ only in the index and the message for an already
// open device. The search comes before the old session is closed, so a request that matches
// nothing returns -4 and leaves the current session running.
int open_nth(uint32_t product_id, uint32_t vendor_id, const char *name, int index, const char *already)
{
    // Only a request with two nonzero ids can be recognised as the device already open. A request
    // with a wildcard id goes on to the search and replaces the session.
    if (devh && product_id && vendor_id && product_id == open_product_id && vendor_id == open_vendor_id &&
        same_name(name, open_name)) {
        ZUVIVEDO_ERROR("%s", already);
        return -8;
    }
    uvc_device_t *found = nullptr;
    uvc_error_t ret = find_device(product_id, vendor_id, name, index, &found);
    if (ret != UVC_SUCCESS) {
        ZUVIVEDO_ERROR("uvc camera find device failed (uvc_error_code:%d)", ret);
        return -4;
    }
    // One session: a device still held (another one, or one that was reset) goes first.
    if (devh)
        close_session();
    uvc_device_handle_t *handle = nullptr;
    if ((ret = uvc_open(found, &handle)) != UVC_SUCCESS) {
        ZUVIVEDO_ERROR("uvc camera open device failed (uvc_error_code:%d)", ret);
        uvc_unref_device(found);
        return -6;
    }
    uvc_device_descriptor_t *desc = nullptr;
    if ((ret = uvc_get_device_descriptor(found, &desc)) != UVC_SUCCESS) {
        ZUVIVEDO_ERROR("uvc get device descriptor failed (uvc_error_code:%d)", ret);
        uvc_close(handle);
        uvc_unref_device(found);
        return -7;
    }
    // The session variables are set only once every step that can fail has passed, so the error
    // paths above just release their own handle and reference. From here dev owns the reference
    // taken by find_device, and dev and devh are set and cleared together.
    dev = found;
    devh = handle;
    open_product_id = desc->idProduct;
    open_vendor_id = desc->idVendor;
    if (desc->product)
        open_name = strdup(desc->product);
    else
        ZUVIVEDO_DEBUG("product name is empty!");
    uvc_free_device_descriptor(desc);
    {
        // Publishing under the command mutex keeps the handle from changing in the middle of a
        // command.
        auto lock = vdcmd_lock();
        usb_handle = uvc_get_libusb_handle(devh);
    }
    uvc_print_diag(devh, stderr);
    ZUVIVEDO_DEBUG("uvc camera opened success");
    return 0;
}

void fill_stream_info(uvc_stream_info &entry, const uvc_format_desc_t *format, const uvc_frame_desc_t *frame)
{
    entry = {};
    // The four code characters have no terminating NUL, so the copy is limited to 4 and strndup
    // adds the terminator.
    entry.format_name = strndup(reinterpret_cast<const char *>(format->fourccFormat), 4);
    entry.width = frame->wWidth;
    entry.height = frame->wHeight;
    entry.max_frame_size = frame->dwMaxVideoFrameBufferSize;
    int n = 0;
    // Intervals are in units of 100 ns and the list ends with 0, so 333333 gives 30 fps and 400000
    // gives 25; the division drops any fraction. At most 16 rates are stored in 17 cleared slots,
    // which leaves the closing 0 in place. A frame without an interval list reports no rates.
    for (const uint32_t *interval = frame->intervals; interval && *interval && n < UVC_STREAM_INFO_MAX_RATES;
         interval++)
        entry.fps[n++] = 10000000 / *interval;
}

} // namespace

int mzuvc_log_level_set(int level)
{
    return sdk_log_set_level(zuvivedo_log, level);
}

const char *mzuvc_version_get()
{
    return kBanner;
}

const char *mzuvc_version_number_get()
{
    return kBanner + kBannerPrefix;
}

const char *mzuvc_chip_name_get()
{
    return kChipName;
}

void mzuvc_delay_ms(int ms)
{
    if (ms <= 0)
        return;
    // The monotonic clock: a clock set by the user must not stretch or cut the wait.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The clock is checked again after each sleep, so an early wake-up does not shorten the wait.
    while (std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_until(end);
}

int uvc_camera_init()
{
    // A second call keeps the existing context. After a failure ctx is null again, so the call can
    // be repeated.
    if (ctx)
        return 0;
    uvc_error_t ret = uvc_init(&ctx, nullptr);
    if (ret != UVC_SUCCESS) {
        ctx = nullptr;
        ZUVIVEDO_ERROR("uvc camera init failed (uvc_error_code:%d)", ret);
        return -2;
    }
    ZUVIVEDO_DEBUG("uvc camera init success (uvc_error_code:%d)", ret);
    return 0;
}

int uvc_camera_list(uvc_camera_entry *entries, size_t capacity)
{
    if (!entries || capacity == 0) {
        ZUVIVEDO_ERROR("parameter error");
        return -1;
    }
    uvc_device_t **list = nullptr;
    uvc_error_t ret = ctx ? uvc_get_device_list(ctx, &list) : UVC_ERROR_INVALID_PARAM;
    if (ret != UVC_SUCCESS) {
        ZUVIVEDO_ERROR("uvc camera get device list failed (uvc_error_code:%d)", ret);
        return -3;
    }
    entries[0] = {};
    size_t n = 0;
    // The n + 1 keeps one slot for the cleared end entry: a capacity of 4 reports up to three
    // cameras, and a capacity of 1 only the end entry.
    for (size_t i = 0; list[i] && n + 1 < capacity; i++) {
        uvc_device_descriptor_t *desc = nullptr;
        if (uvc_get_device_descriptor(list[i], &desc) != UVC_SUCCESS)
            continue;
        entries[n].product_id = desc->idProduct;
        entries[n].vendor_id = desc->idVendor;
        if (desc->product)
            entries[n].product_name = strdup(desc->product);
        else
            ZUVIVEDO_DEBUG("product name is null!");
        uvc_free_device_descriptor(desc);
        entries[++n] = {};
    }
    uvc_free_device_list(list, 1);
    ZUVIVEDO_DEBUG("uvc camera devices listed");
    return 0;
}

int uvc_camera_info_get(uint32_t product_id, uint32_t vendor_id, const char *name, uvc_stream_info *entries,
                        size_t capacity)
{
    if (!entries || capacity == 0) {
        ZUVIVEDO_ERROR("parameter error");
        return -1;
    }
    uvc_device_t *found = nullptr;
    uvc_error_t ret = find_device(product_id, vendor_id, name, 0, &found);
    if (ret != UVC_SUCCESS) {
        ZUVIVEDO_ERROR("uvc camera find device failed (uvc_error_code:%d)", ret);
        return -4;
    }
    // The descriptors come from an open handle: the session's when it is this device.
    uvc_device_handle_t *handle = nullptr;
    // Bus number and device address together identify the attached device, so a second camera with
    // the same ids and name is still told apart from the session's.
    bool own_handle = !(dev && uvc_get_bus_number(dev) == uvc_get_bus_number(found) &&
                        uvc_get_device_address(dev) == uvc_get_device_address(found));
    if (!own_handle) {
        handle = devh;
    } else if ((ret = uvc_open(found, &handle)) != UVC_SUCCESS) {
        ZUVIVEDO_ERROR("uvc camera get device info failed (uvc_error_code:%d)", ret);
        uvc_unref_device(found);
        return -5;
    }
    entries[0] = {};
    size_t n = 0;
    for (const uvc_format_desc_t *format = uvc_get_format_descs(handle); format; format = format->next)
        for (const uvc_frame_desc_t *frame = format->frame_descs; frame && n + 1 < capacity; frame = frame->next) {
            fill_stream_info(entries[n], format, frame);
            entries[++n] = {};
        }
    // The format descriptors belong to the handle, so they are read before this close. The
    // session's own handle must stay open, as a stream or a command may be using it.
    if (own_handle)
        uvc_close(handle);
    uvc_unref_device(found);
    return 0;
}

int uvc_camera_open(uint32_t product_id, uint32_t vendor_id, const char *name)
{
    return open_nth(product_id, vendor_id, name, 0, "dev already opened!");
}

int uvc_camera_open_same(uint32_t product_id, uint32_t vendor_id, const char *name, int index)
{
    return open_nth(product_id, vendor_id, name, index, "uvc camera already opened!");
}

int uvc_camera_stream_start(uvc_stream_params params, const uvc_user_callback *user)
{
    if (!devh) {
        ZUVIVEDO_ERROR("uvc camera not opened");
        return -4;
    }
    frame_wait = params.frame_wait;
    // A null or unknown format name matches no row and stays at ANY.
    uvc_frame_format format = UVC_FRAME_FORMAT_ANY;
    for (const FormatRow &row : kFormats)
        if (params.format && strcmp(params.format, row.name) == 0)
            format = row.format;
    {
        // The buffer has to exist before streaming starts, because frame_callback discards frames
        // while there is none.
        std::lock_guard<std::mutex> lock(frame_lock);
        if (!frame_buffer && !(frame_buffer = frame_buffer_alloc(params))) {
            ZUVIVEDO_ERROR("malloc fail");
            return -25;
        }
    }
    uvc_error_t ret = uvc_get_stream_ctrl_format_size(devh, &stream_ctrl, format, params.width, params.height,
                                                      params.fps);
    if (ret != UVC_SUCCESS) {
        ZUVIVEDO_ERROR("get stream format failed (uvc_error_code:%d)", ret);
        return -9;
    }
    if (user) {
        if (!user->fn) {
            ZUVIVEDO_ERROR("user's callback fucntion is empty! (uvc_error_code:%d)", ret);
            return -10;
        }
        // Copied so that the caller's record may go out of scope once this call returns.
        user_record = *user;
        ret = uvc_start_streaming(devh, &stream_ctrl, frame_callback, &user_record, 0);
    } else {
        ret = uvc_start_streaming(devh, &stream_ctrl, frame_callback, nullptr, 0);
        ZUVIVEDO_DEBUG("uvc_start_streaming without usr callback (uvc_error_code:%d)", ret);
    }
    if (ret != UVC_SUCCESS) {
        ZUVIVEDO_ERROR("start streaming failed (uvc_error_code:%d)", ret);
        return -11;
    }
    ZUVIVEDO_DEBUG("streaming...(uvc_error_code:%d)", ret);
    return 0;
}

// The buffer must have room for the frame_size given at stream start, since the whole frame is
// copied. Each round looks for a frame and then sleeps at least 1 ms, so a frame_wait of 100 gives
// up with -12 after 100 ms or a little more. The lock is released during the sleep so that
// frame_callback can deliver.
int uvc_frame_get(uint8_t *buffer)
{
    if (!buffer) {
        ZUVIVEDO_ERROR("raw_data is empty!");
        return -1;
    }
    for (int round = 0; round < frame_wait.load(); round++) {
        {
            std::lock_guard<std::mutex> lock(frame_lock);
            if (frame_buffer && frames_ready > 0) {
                memcpy(buffer, frame_buffer->data, frame_buffer->data_bytes);
                frames_ready--;
                return 0;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ZUVIVEDO_DEBUG("overtime!");
    return -12;
}

int uvc_frame_ready_count()
{
    return frames_ready.load();
}

int uvc_camera_stream_close()
{
    // Stopping first ends the callbacks before the buffer is freed. The device stays open, so
    // streaming can be started again.
    if (devh)
        uvc_stop_streaming(devh);
    drop_frame_buffer();
    ZUVIVEDO_DEBUG("streaming done");
    return 0;
}

int uvc_camera_close()
{
    if (!devh)
        return 0;
    close_session();
    ZUVIVEDO_DEBUG("uvc camera closed");
    return 0;
}

int uvc_camera_release()
{
    // The device must be closed before uvc_exit destroys the context it belongs to. Clearing ctx
    // afterwards lets uvc_camera_init build a new one.
    uvc_camera_close();
    if (ctx)
        uvc_exit(ctx);
    ctx = nullptr;
    ZUVIVEDO_DEBUG("UVC exited");
    return 0;
}

int uvc_camera_reset()
{
    int ret = LIBUSB_ERROR_NO_DEVICE;
    if (libusb_device_handle *handle = usb_handle.load())
        ret = libusb_reset_device(handle);
    if (ret != 0) {
        ZUVIVEDO_ERROR("reset device failed:(usb_err_code %d)", ret);
        return -18;
    }
    // The handle remains held after a reset, but its identity is cleared. The already-open test in
    // open_nth then cannot match, so the next successful search closes the old handle and opens
    // the device anew.
    drop_frame_buffer();
    clear_identity();
    return 0;
}

int uvc_control_clear_halt()
{
    int ret = LIBUSB_ERROR_NO_DEVICE;
    libusb_device_handle *handle = usb_handle.load();
    libusb_config_descriptor *config = nullptr;
    if (handle && libusb_get_config_descriptor(libusb_get_device(handle), 0, &config) == 0) {
        // NOT_FOUND doubles as the "keep looking" state of the search. The first streaming
        // alternate setting with an endpoint replaces it with the result of the clear, and the
        // outer loop stops on any other value.
        ret = LIBUSB_ERROR_NOT_FOUND;
        for (int i = 0; i < config->bNumInterfaces && ret == LIBUSB_ERROR_NOT_FOUND; i++)
            for (int a = 0; a < config->interface[i].num_altsetting; a++) {
                const libusb_interface_descriptor &alt = config->interface[i].altsetting[a];
                // An alternate setting may have no endpoints at all, so the count is checked
                // before endpoint[0] is read.
                if (alt.bInterfaceClass == kVideoClass && alt.bInterfaceSubClass == kVideoStreaming &&
                    alt.bNumEndpoints > 0) {
                    ret = libusb_clear_halt(handle, alt.endpoint[0].bEndpointAddress);
                    break;
                }
            }
        libusb_free_config_descriptor(config);
    }
    if (ret != 0) {
        ZUVIVEDO_ERROR("libusb clear halt failed:%d", ret);
        return -19;
    }
    return 0;
}

uvc_frame_buffer *frame_buffer_alloc(uvc_stream_params params)
{
    // The size requested here becomes the frame's data_bytes, against which frame_callback checks
    // each incoming frame.
    return uvc_allocate_frame(params.frame_size);
}

void frame_buffer_free(uvc_frame_buffer *buffer)
{
    if (buffer)
        uvc_free_frame(buffer);
}

// Returns the bare pointer without taking a lock. Hold the command mutex from this call until the
// handle is no longer used, because close_session closes it under that mutex.
libusb_device_handle *uvc_camera_usb_handle()
{
    return usb_handle.load();
}

namespace {

constexpr uint16_t kStreamSlave = 0x3C;

int direct_frame(const uint8_t *frame, uint32_t length)
{
    // Under the command mutex, so the frame never lands inside another thread's command.
    auto lock = vdcmd_lock();
    return ql_set_i2c_register(kStreamSlave, VDCMD_REG_HEADER, frame, length);
}

} // namespace

int i2c_start_stream(uint8_t source, uint8_t flag, uint16_t width, uint16_t height, uint8_t fps, uint8_t last)
{
    // Width and height go high byte first: 640 is 0x0280 and is sent as 0x02, 0x80, and 512 is
    // sent as 0x02, 0x00.
    const uint8_t frame[16] = {0x0F,
                               0xC1,
                               0,
                               0,
                               0,
                               0,
                               0x00,
                               0x08,
                               source,
                               flag,
                               static_cast<uint8_t>(width >> 8),
                               static_cast<uint8_t>(width),
                               static_cast<uint8_t>(height >> 8),
                               static_cast<uint8_t>(height),
                               fps,
                               last};
    int ret = direct_frame(frame, sizeof(frame));
    if (ret != 0)
        ZUVIVEDO_ERROR("i2c start stream failed");
    return ret;
}

int i2c_stop_stream()
{
    const uint8_t frame[3] = {0x0F, 0x02, 0x00};
    int ret = direct_frame(frame, sizeof(frame));
    if (ret != 0)
        ZUVIVEDO_ERROR("i2c stop stream failed");
    return ret;
}
