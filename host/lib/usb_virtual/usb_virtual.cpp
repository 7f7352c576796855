// The libusb functions libuvc calls, plus reset and clear-halt, over virtual cameras. Bulk
// transfers complete in libusb_handle_events_completed, on the caller's (libuvc's event)
// thread, as with the real library; cancelled and timed-out ones complete there too.
#include "usb_virtual/usb_virtual.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

// All state sits in globals under usb_lock: the cameras, the transfers that wait and the
// configuration descriptors handed out. The test's side attaches a camera and queues frames, which
// are cut into payloads; the library's side lists and opens the device and submits transfers,
// which only joins them to a list. libusb_handle_events_completed then pairs that list with the
// payloads and runs the callbacks once the lock is released. Control transfers are answered within
// the call, from the camera's probe block or by its vendor handler. Changes that can let a waiting
// transfer finish signal usb_cv.
struct libusb_context {
    int unused;
};

// camera is the index into cameras. The Camera owns the device, so refs is only counted and
// reaching zero frees nothing.
struct libusb_device {
    int camera;
    int refs;
};

struct libusb_device_handle {
    libusb_device *dev;
};

namespace {

// Counts the two-byte payload header, so one payload carries at most 16382 bytes of picture data.
// The probe answer announces the same size to the host.
constexpr uint32_t kPayloadSize = 16384;
// UVC counts frame intervals in units of 100 ns: 400000 of them are 40 ms, which is 25 frames a
// second.
constexpr uint32_t kInterval25fps = 400000;
constexpr uint8_t kProbe = 1;
constexpr uint8_t kCommit = 2;
constexpr uint8_t kSetCur = 0x01;
constexpr uint8_t kStreamingInterface = 1;
// Length of the UVC 1.0 probe and commit block; later revisions of the standard use longer ones.
constexpr size_t kProbeSize = 26;

struct FrameSize {
    uint8_t format_index;
    uint8_t frame_index;
    uint16_t width;
    uint16_t height;
};

struct Camera {
    usb_virtual_camera desc;
    std::unique_ptr<libusb_device> device;
    bool attached = true;
    // The block the host last set by probe or commit, stored as sent. It is all zero until then,
    // and probe_answer turns that into the first size.
    std::array<uint8_t, kProbeSize> probe{};
    usb_virtual_commit commit;
    // Ready-made bulk payloads, header included; the front one goes to the next transfer that
    // completes.
    std::deque<std::vector<uint8_t>> payloads;
    // Frame id bit for the next queued frame, 0 or 1.
    uint8_t fid = 0;
    int reset_result = 0;
    int clear_halt_result = 0;
    std::vector<std::string> events;
};

// The transfer belongs to the caller. cancel is only a mark: the entry stays listed until
// take_completions picks it up.
struct Submitted {
    libusb_transfer *transfer;
    bool cancel;
    // When a transfer with a timeout gives up waiting for data: libuvc relies on it, as a
    // transfer it resubmits while stopping the stream is freed only when it completes.
    std::chrono::steady_clock::time_point deadline;
};

constexpr auto kNoDeadline = std::chrono::steady_clock::time_point::max();

bool timed_out(const Submitted &s)
{
    return s.deadline != kNoDeadline && std::chrono::steady_clock::now() >= s.deadline;
}

// Backs one descriptor handed to a caller. The libusb structures point at each other and into the
// two vectors, so a filled holder must stay at its address and its vectors must not change.
struct ConfigHolder {
    libusb_config_descriptor config{};
    libusb_interface interfaces[2]{};
    libusb_interface_descriptor alts[2]{};
    libusb_endpoint_descriptor endpoint{};
    std::vector<uint8_t> vc_extra;
    std::vector<uint8_t> vs_extra;
};

std::mutex usb_lock;
std::condition_variable usb_cv; // a transfer to complete, or a handle closed
std::vector<std::unique_ptr<Camera>> cameras; // never shrinks: devices may outlive a detach
std::vector<Submitted> submitted;
// The key is the address the caller received, which is all that libusb_free_config_descriptor gets
// to find the holder by.
std::map<const libusb_config_descriptor *, std::unique_ptr<ConfigHolder>> configs;
int open_handles = 0;

// Gives null for a detached camera as well, which the library's side reports as a missing device.
// Lock held.
Camera *camera_of(libusb_device *dev)
{
    if (!dev || dev->camera < 0 || dev->camera >= static_cast<int>(cameras.size()))
        return nullptr;
    Camera *cam = cameras[dev->camera].get();
    return cam->attached ? cam : nullptr;
}

// Unlike camera_of, this finds detached cameras too, so a test can still read the events and the
// last commit after a detach. Lock held.
Camera *camera_by_id(int id)
{
    return id >= 0 && id < static_cast<int>(cameras.size()) ? cameras[id].get() : nullptr;
}

// The order matters: streaming_descriptors takes entries 0 and 1 as YUY2 and entry 2 as MJPEG, and
// probe_answer falls back to entry 0.
std::vector<FrameSize> frame_sizes(const Camera &cam)
{
    return {{1, 1, 256, 192}, {1, 2, 256, 384}, {2, 1, cam.desc.mjpeg_width, cam.desc.mjpeg_height}};
}

// USB descriptors are little-endian: 0x0100 is appended as 0x00, 0x01.
void put16(std::vector<uint8_t> &out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t> &out, uint32_t v)
{
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}

void put32_at(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32_at(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The length byte 30 is 26 fixed bytes plus 4 for the single interval, so it has to change with
// the number of intervals. At two bytes a pixel, 256x192 gives a max_size of 98304 bytes and a bit
// rate of 98304 * 8 * 25 = 19660800.
void frame_descriptor(std::vector<uint8_t> &out, uint8_t subtype, const FrameSize &f)
{
    uint32_t max_size = uint32_t(f.width) * f.height * 2;
    out.insert(out.end(), {30, 0x24, subtype, f.frame_index, 0});
    put16(out, f.width);
    put16(out, f.height);
    put32(out, max_size * 8 * 25); // minimum bit rate
    put32(out, max_size * 8 * 25); // maximum bit rate
    put32(out, max_size);
    put32(out, kInterval25fps); // default interval
    out.push_back(1);           // one discrete interval
    put32(out, kInterval25fps);
}

// Class-specific descriptors of the streaming interface: input header, YUY2 with its two
// sizes, MJPEG with its one.
std::vector<uint8_t> streaming_descriptors(const Camera &cam)
{
    static const uint8_t kYuy2Guid[16] = {'Y', 'U', 'Y', '2', 0x00, 0x00, 0x10, 0x00,
                                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    auto sizes = frame_sizes(cam);
    // The input header is 13 bytes plus one control byte for each of the two formats, 15 in all.
    // The two zeros after the format count are the total length, filled in at the end.
    std::vector<uint8_t> out = {15, 0x24, 0x01, 2, 0, 0, USB_VIRTUAL_STREAM_ENDPOINT, 0, 2, 0, 0, 0, 1, 0, 0};
    // Format 1 with two frame descriptors. The 27 bytes are these 5, the 16 of the GUID and the 6
    // below, which start with 16 bits per pixel and default frame 1.
    out.insert(out.end(), {27, 0x24, 0x04, 1, 2});
    out.insert(out.end(), std::begin(kYuy2Guid), std::end(kYuy2Guid));
    out.insert(out.end(), {16, 1, 0, 0, 0, 0});
    frame_descriptor(out, 0x05, sizes[0]);
    frame_descriptor(out, 0x05, sizes[1]);
    // Format 2 with one frame descriptor; the format and frame numbers here must agree with
    // frame_sizes.
    out.insert(out.end(), {11, 0x24, 0x06, 2, 1, 0, 1, 0, 0, 0, 0});
    frame_descriptor(out, 0x07, sizes[2]);
    // The total covers all descriptors of the block: 15 + 27 + 30 + 30 + 11 + 30 = 143, so byte 4
    // becomes 143 and byte 5 becomes 0.
    out[4] = static_cast<uint8_t>(out.size());
    out[5] = static_cast<uint8_t>(out.size() >> 8);
    return out;
}

std::vector<uint8_t> control_descriptors()
{
    std::vector<uint8_t> out = {13, 0x24, 0x01};
    put16(out, 0x0100); // UVC 1.0
    // The header is the only descriptor of this block, so the total length equals its own 13
    // bytes.
    put16(out, 13);
    put32(out, 48000000);
    out.insert(out.end(), {1, kStreamingInterface});
    return out;
}

// The probe block as the camera answers it: the committed or proposed size, with the
// sizes the host must provide for.
std::array<uint8_t, kProbeSize> probe_answer(const Camera &cam)
{
    // Works on a copy: corrections show in the answer while cam.probe keeps what the host sent.
    std::array<uint8_t, kProbeSize> p = cam.probe;
    auto sizes = frame_sizes(cam);
    auto size = std::find_if(sizes.begin(), sizes.end(), [&](const FrameSize &f) {
        return f.format_index == p[2] && f.frame_index == p[3];
    });
    // A format and frame pair that is not on offer, such as the 0/0 of an untouched block, is
    // answered as 1/1, that is 256x192.
    if (size == sizes.end()) {
        size = sizes.begin();
        p[2] = size->format_index;
        p[3] = size->frame_index;
    }
    if (get32_at(&p[4]) == 0)
        put32_at(&p[4], kInterval25fps);
    // Largest frame in bytes, at two bytes a pixel for MJPEG too: 256x384 gives 196608.
    put32_at(&p[18], uint32_t(size->width) * size->height * 2);
    put32_at(&p[22], kPayloadSize);
    return p;
}

// Serves the probe and commit controls with usb_lock held. Host-to-device requests must be
// SET_CUR; device-to-host ones all get the same answer, whichever request code they carry. For
// those, data must have room for length bytes.
int stream_control(Camera &cam, uint8_t type, uint8_t request, uint16_t value, unsigned char *data,
                   uint16_t length)
{
    // The control selector is the high byte of the value: 0x0100 selects probe, 0x0200 commit.
    uint8_t selector = static_cast<uint8_t>(value >> 8);
    if (selector != kProbe && selector != kCommit)
        return LIBUSB_ERROR_PIPE;
    if (!(type & LIBUSB_ENDPOINT_IN)) {
        if (request != kSetCur || !data)
            return LIBUSB_ERROR_PIPE;
        // A short block replaces only the first bytes of the stored one, and bytes beyond 26 are
        // ignored, yet the full length is reported as taken.
        size_t n = std::min<size_t>(length, kProbeSize);
        std::copy_n(data, n, cam.probe.begin());
        if (selector == kCommit) {
            // Records the negotiated values and not the raw ones, so a commit with interval 0
            // shows up as 400000.
            auto p = probe_answer(cam);
            cam.commit.commits++;
            cam.commit.format_index = p[2];
            cam.commit.frame_index = p[3];
            cam.commit.interval = get32_at(&p[4]);
        }
        return length;
    }
    auto p = probe_answer(cam);
    // A host that asks for more than 26 bytes gets zeros after them: with length 34, bytes 26 to
    // 33 are zero.
    std::fill_n(data, length, 0);
    std::copy_n(p.begin(), std::min<size_t>(length, kProbeSize), data);
    return length;
}

// Matches waiting transfers with the camera's payloads and collects cancelled ones; usb_lock
// is held. The callbacks run after it is released.
std::vector<libusb_transfer *> take_completions()
{
    std::vector<libusb_transfer *> done;
    // Walks in order of submission, so the oldest waiting transfer on a camera gets its oldest
    // payload.
    for (auto it = submitted.begin(); it != submitted.end();) {
        libusb_transfer *t = it->transfer;
        Camera *cam = camera_of(t->dev_handle->dev);
        // Checked before the payloads, so that a cancelled transfer does not use one up.
        if (it->cancel) {
            t->status = LIBUSB_TRANSFER_CANCELLED;
            t->actual_length = 0;
        } else if (!cam) {
            t->status = LIBUSB_TRANSFER_NO_DEVICE;
            t->actual_length = 0;
        } else if (t->endpoint == USB_VIRTUAL_STREAM_ENDPOINT && t->type == LIBUSB_TRANSFER_TYPE_BULK &&
                   !cam->payloads.empty()) {
            auto &payload = cam->payloads.front();
            // One payload per transfer: what does not fit the buffer is dropped with the payload,
            // not kept for the next transfer. A negative length counts as 0.
            size_t n = std::min<size_t>(payload.size(), static_cast<size_t>(std::max(t->length, 0)));
            std::copy_n(payload.begin(), n, t->buffer);
            t->actual_length = static_cast<int>(n);
            t->status = LIBUSB_TRANSFER_COMPLETED;
            cam->payloads.pop_front();
        } else if (timed_out(*it)) {
            t->status = LIBUSB_TRANSFER_TIMED_OUT;
            t->actual_length = 0;
        } else {
            ++it;
            continue;
        }
        // The entry leaves the list before its callback runs, so the callback can submit the same
        // transfer again without getting LIBUSB_ERROR_BUSY.
        done.push_back(t);
        it = submitted.erase(it);
    }
    // The last payload may just have been taken, which usb_virtual_wait_sent waits for.
    if (!done.empty())
        usb_cv.notify_all();
    return done;
}

// Wakes the event loop and changes nothing itself. It has to cover each case that take_completions
// finishes; one missing here would be noticed only when the loop's 20 ms wait runs out. Lock held.
bool any_completion()
{
    for (const Submitted &s : submitted) {
        Camera *cam = camera_of(s.transfer->dev_handle->dev);
        if (s.cancel || !cam || (s.transfer->endpoint == USB_VIRTUAL_STREAM_ENDPOINT && !cam->payloads.empty()) ||
            timed_out(s))
            return true;
    }
    return false;
}

} // namespace

// The test's side.

int usb_virtual_attach(const usb_virtual_camera &camera)
{
    std::lock_guard<std::mutex> lock(usb_lock);
    auto cam = std::make_unique<Camera>();
    cam->desc = camera;
    // The size before the push is the new camera's index, which the device stores and the caller
    // gets back as the id.
    cam->device = std::make_unique<libusb_device>(libusb_device{static_cast<int>(cameras.size()), 0});
    cameras.push_back(std::move(cam));
    return static_cast<int>(cameras.size()) - 1;
}

// The cameras stay in the vector, so ids and device pointers remain valid. Transfers still waiting
// end with LIBUSB_TRANSFER_NO_DEVICE at the next event call.
void usb_virtual_detach_all()
{
    std::lock_guard<std::mutex> lock(usb_lock);
    for (auto &cam : cameras) {
        cam->attached = false;
        cam->payloads.clear();
        // Keeps later control transfers from reaching the handler; one that has already copied it
        // may still be running it.
        cam->desc.vendor = nullptr;
    }
    usb_cv.notify_all();
}

void usb_virtual_queue_frame(int id, const std::vector<uint8_t> &frame)
{
    std::lock_guard<std::mutex> lock(usb_lock);
    Camera *cam = camera_by_id(id);
    if (!cam)
        return;
    // One payload per bulk transfer, each with its two-byte header: end of header, the frame
    // id bit that toggles per frame, and end of frame on the last one.
    constexpr size_t kData = kPayloadSize - 2;
    // A 256x192 YUY2 frame of 98304 bytes becomes six payloads with 16382 bytes of data and a
    // seventh with the remaining 12. An empty frame queues nothing but still toggles the frame id.
    for (size_t off = 0; off < frame.size(); off += kData) {
        size_t n = std::min(kData, frame.size() - off);
        bool last = off + n == frame.size();
        // With frame id 1 the header's second byte is 0x81, and 0x83 on the last payload.
        std::vector<uint8_t> payload = {2, static_cast<uint8_t>(0x80 | cam->fid | (last ? 0x02 : 0))};
        payload.insert(payload.end(), frame.begin() + off, frame.begin() + off + n);
        cam->payloads.push_back(std::move(payload));
    }
    cam->fid ^= 1;
    usb_cv.notify_all();
}

// True once the queue is empty: the payloads were copied into transfers, whose callbacks may still
// be about to run, or were dropped by a detach. The Camera pointer survives the wait because
// cameras never shrinks.
bool usb_virtual_wait_sent(int id, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(usb_lock);
    Camera *cam = camera_by_id(id);
    return cam && usb_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [cam] { return cam->payloads.empty(); });
}

usb_virtual_commit usb_virtual_last_commit(int id)
{
    std::lock_guard<std::mutex> lock(usb_lock);
    Camera *cam = camera_by_id(id);
    return cam ? cam->commit : usb_virtual_commit{};
}

// The result stays in force for each later reset until it is scripted again; 0 is the initial
// value.
void usb_virtual_script_reset(int id, int result)
{
    std::lock_guard<std::mutex> lock(usb_lock);
    if (Camera *cam = camera_by_id(id))
        cam->reset_result = result;
}

void usb_virtual_script_clear_halt(int id, int result)
{
    std::lock_guard<std::mutex> lock(usb_lock);
    if (Camera *cam = camera_by_id(id))
        cam->clear_halt_result = result;
}

std::vector<std::string> usb_virtual_events(int id)
{
    std::lock_guard<std::mutex> lock(usb_lock);
    Camera *cam = camera_by_id(id);
    return cam ? cam->events : std::vector<std::string>{};
}

int usb_virtual_open_handles()
{
    std::lock_guard<std::mutex> lock(usb_lock);
    return open_handles;
}

// The library's side.

int libusb_init(libusb_context **ctx)
{
    if (ctx)
        *ctx = new libusb_context{};
    return 0;
}

void libusb_exit(libusb_context *ctx)
{
    delete ctx;
}

ssize_t libusb_get_device_list(libusb_context *, libusb_device ***list)
{
    std::lock_guard<std::mutex> lock(usb_lock);
    std::vector<libusb_device *> found;
    for (auto &cam : cameras)
        if (cam->attached)
            found.push_back(cam->device.get());
    // One element more than the devices found: calloc leaves it null, and libusb_free_device_list
    // stops there. The references are taken only after the allocation has succeeded.
    auto **out = static_cast<libusb_device **>(calloc(found.size() + 1, sizeof(libusb_device *)));
    if (!out)
        return LIBUSB_ERROR_NO_MEM;
    for (size_t i = 0; i < found.size(); i++) {
        found[i]->refs++;
        out[i] = found[i];
    }
    *list = out;
    return static_cast<ssize_t>(found.size());
}

void libusb_free_device_list(libusb_device **list, int unref_devices)
{
    if (!list)
        return;
    // Without unref_devices the caller keeps the reference that the list took on each device.
    if (unref_devices) {
        std::lock_guard<std::mutex> lock(usb_lock);
        for (size_t i = 0; list[i]; i++)
            list[i]->refs--;
    }
    free(list);
}

libusb_device *libusb_ref_device(libusb_device *dev)
{
    std::lock_guard<std::mutex> lock(usb_lock);
    dev->refs++;
    return dev;
}

void libusb_unref_device(libusb_device *dev)
{
    if (!dev)
        return;
    std::lock_guard<std::mutex> lock(usb_lock);
    dev->refs--;
}

uint8_t libusb_get_bus_number(libusb_device *)
{
    return 1;
}

// Camera 0 has address 2, camera 1 address 3. It needs no lock, as the index does not change after
// the attach, and it also answers for a detached camera.
uint8_t libusb_get_device_address(libusb_device *dev)
{
    return static_cast<uint8_t>(dev->camera + 2);
}

int libusb_get_device_descriptor(libusb_device *dev, struct libusb_device_descriptor *desc)
{
    std::lock_guard<std::mutex> lock(usb_lock);
    Camera *cam = camera_of(dev);
    if (!cam)
        return LIBUSB_ERROR_NO_DEVICE;
    *desc = {};
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bDeviceClass = 0xEF; // miscellaneous: interface association
    desc->bDeviceSubClass = 2;
    desc->bDeviceProtocol = 1;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = cam->desc.vendor_id;
    desc->idProduct = cam->desc.product_id;
    desc->bcdDevice = 0x0100;
    // These indices are resolved by libusb_get_string_descriptor_ascii and must match it. Product
    // index 0 says that the device has no such string.
    desc->iManufacturer = 1;
    desc->iProduct = cam->desc.product.empty() ? 0 : 2;
    desc->iSerialNumber = 3;
    desc->bNumConfigurations = 1;
    return 0;
}

// Each call builds a fresh descriptor, which lives in configs until the caller frees it, even past
// a detach.
int libusb_get_config_descriptor(libusb_device *dev, uint8_t config_index, struct libusb_config_descriptor **config)
{
    std::lock_guard<std::mutex> lock(usb_lock);
    Camera *cam = camera_of(dev);
    if (!cam)
        return LIBUSB_ERROR_NO_DEVICE;
    if (config_index != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    auto holder = std::make_unique<ConfigHolder>();
    holder->vc_extra = control_descriptors();
    holder->vs_extra = streaming_descriptors(*cam);
    // 512 bytes is the packet size of a high-speed bulk endpoint.
    holder->endpoint = {LIBUSB_DT_ENDPOINT_SIZE, LIBUSB_DT_ENDPOINT, USB_VIRTUAL_STREAM_ENDPOINT,
                        LIBUSB_TRANSFER_TYPE_BULK, 512, 0, 0, 0, nullptr, 0};
    // Subclass 1 marks the video control interface, subclass 2 the streaming one below. Each has a
    // single alternate setting, and the bulk endpoint belongs to the streaming one.
    libusb_interface_descriptor &vc = holder->alts[0];
    vc = {LIBUSB_DT_INTERFACE_SIZE, LIBUSB_DT_INTERFACE, 0, 0, 0, LIBUSB_CLASS_VIDEO, 1, 0, 0, nullptr,
          holder->vc_extra.data(), static_cast<int>(holder->vc_extra.size())};
    libusb_interface_descriptor &vs = holder->alts[1];
    vs = {LIBUSB_DT_INTERFACE_SIZE, LIBUSB_DT_INTERFACE, kStreamingInterface, 0, 1, LIBUSB_CLASS_VIDEO, 2, 0, 0,
          &holder->endpoint, holder->vs_extra.data(), static_cast<int>(holder->vs_extra.size())};
    holder->interfaces[0] = {&holder->alts[0], 1};
    holder->interfaces[1] = {&holder->alts[1], 1};
    libusb_config_descriptor &c = holder->config;
    c.bLength = LIBUSB_DT_CONFIG_SIZE;
    c.bDescriptorType = LIBUSB_DT_CONFIG;
    // With the descriptors built here: 9 + 2 * 9 + 7 + 13 + 143 = 190.
    c.wTotalLength = static_cast<uint16_t>(LIBUSB_DT_CONFIG_SIZE + 2 * LIBUSB_DT_INTERFACE_SIZE +
                                           LIBUSB_DT_ENDPOINT_SIZE + holder->vc_extra.size() +
                                           holder->vs_extra.size());
    c.bNumInterfaces = 2;
    c.bConfigurationValue = 1;
    c.bmAttributes = 0x80;
    // In units of 2 mA, so 500 mA.
    c.MaxPower = 250;
    c.interface = holder->interfaces;
    *config = &holder->config;
    // Moving the unique_ptr does not move the holder, so the pointer given to the caller and those
    // inside the structures stay valid.
    configs[&holder->config] = std::move(holder);
    return 0;
}

void libusb_free_config_descriptor(struct libusb_config_descriptor *config)
{
    std::lock_guard<std::mutex> lock(usb_lock);
    // A null or unknown pointer matches no entry and is ignored.
    configs.erase(config);
}

int libusb_open(libusb_device *dev, libusb_device_handle **handle)
{
    std::lock_guard<std::mutex> lock(usb_lock);
    if (!camera_of(dev))
        return LIBUSB_ERROR_NO_DEVICE;
    dev->refs++;
    open_handles++;
    *handle = new libusb_device_handle{dev};
    return 0;
}

// Transfers dropped here get no callback, so a caller that needs one cancels and handles events
// before it closes. They must leave the list before the handle is deleted, because
// take_completions follows their dev_handle.
void libusb_close(libusb_device_handle *handle)
{
    if (!handle)
        return;
    std::lock_guard<std::mutex> lock(usb_lock);
    // Transfers still waiting on this handle go with it.
    submitted.erase(std::remove_if(submitted.begin(), submitted.end(),
                                   [handle](const Submitted &s) { return s.transfer->dev_handle == handle; }),
                    submitted.end());
    handle->dev->refs--;
    open_handles--;
    delete handle;
    usb_cv.notify_all();
}

libusb_device *libusb_get_device(libusb_device_handle *handle)
{
    return handle ? handle->dev : nullptr;
}

int libusb_get_string_descriptor_ascii(libusb_device_handle *handle, uint8_t index, unsigned char *data, int length)
{
    std::lock_guard<std::mutex> lock(usb_lock);
    Camera *cam = handle ? camera_of(handle->dev) : nullptr;
    if (!cam)
        return LIBUSB_ERROR_NO_DEVICE;
    std::string text;
    if (index == 1)
        text = "Virtual cameras";
    else if (index == 2 && !cam->desc.product.empty())
        text = cam->desc.product;
    else if (index == 3)
        text = "VC" + std::to_string(handle->dev->camera);
    else
        return LIBUSB_ERROR_INVALID_PARAM;
    if (length <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    // One byte is kept for the terminating zero: with length 4, "Virtual cameras" comes back as
    // "Vir" and the result is 3.
    int n = std::min(static_cast<int>(text.size()), length - 1);
    memcpy(data, text.data(), static_cast<size_t>(n));
    data[n] = 0;
    return n;
}

// Claims are not recorded, so claiming twice or releasing without a claim succeeds too.
int libusb_claim_interface(libusb_device_handle *handle, int)
{
    return handle ? 0 : LIBUSB_ERROR_INVALID_PARAM;
}

int libusb_release_interface(libusb_device_handle *handle, int)
{
    return handle ? 0 : LIBUSB_ERROR_INVALID_PARAM;
}

int libusb_set_interface_alt_setting(libusb_device_handle *handle, int, int)
{
    return handle ? 0 : LIBUSB_ERROR_INVALID_PARAM;
}

int libusb_detach_kernel_driver(libusb_device_handle *, int)
{
    return LIBUSB_ERROR_NOT_FOUND; // no kernel driver holds a virtual camera
}

int libusb_attach_kernel_driver(libusb_device_handle *, int)
{
    return LIBUSB_ERROR_NOT_FOUND;
}

int libusb_control_transfer(libusb_device_handle *handle, uint8_t request_type, uint8_t request, uint16_t value,
                            uint16_t index, unsigned char *data, uint16_t length, unsigned int)
{
    usb_virtual_vendor_fn vendor;
    {
        std::lock_guard<std::mutex> lock(usb_lock);
        Camera *cam = handle ? camera_of(handle->dev) : nullptr;
        if (!cam)
            return LIBUSB_ERROR_NO_DEVICE;
        // Compares both type bits with the vendor bit alone. 0xC0 gives 0x40 on both sides and
        // 0x80 gives 0, so vendor and standard requests go to the handler; 0x21 to another
        // interface gives 0x20 against 0 and ends in a pipe error.
        uint8_t kind = request_type & LIBUSB_REQUEST_TYPE_VENDOR;
        // The low byte of the index is the interface number.
        if ((request_type & 0x60) == LIBUSB_REQUEST_TYPE_CLASS && (index & 0xFF) == kStreamingInterface)
            return stream_control(*cam, request_type, request, value, data, length);
        if ((request_type & 0x60) != kind || !cam->desc.vendor)
            return LIBUSB_ERROR_PIPE;
        // Copied under the lock, since a detach may clear the camera's own entry before the call
        // below.
        vendor = cam->desc.vendor;
    }
    // The handler runs without our lock: it is the module's side and keeps locks of its own.
    return vendor(request_type, request, value, index, data, length);
}

// Only logs the call and returns the scripted result; queued payloads and waiting transfers are
// left as they are.
int libusb_reset_device(libusb_device_handle *handle)
{
    std::lock_guard<std::mutex> lock(usb_lock);
    Camera *cam = handle ? camera_of(handle->dev) : nullptr;
    if (!cam)
        return LIBUSB_ERROR_NO_DEVICE;
    cam->events.push_back("reset");
    return cam->reset_result;
}

int libusb_clear_halt(libusb_device_handle *handle, unsigned char endpoint)
{
    std::lock_guard<std::mutex> lock(usb_lock);
    Camera *cam = handle ? camera_of(handle->dev) : nullptr;
    if (!cam)
        return LIBUSB_ERROR_NO_DEVICE;
    char line[32];
    // Endpoint 0x81 is logged as "clear_halt 0x81", 15 characters; tests read it through
    // usb_virtual_events.
    snprintf(line, sizeof(line), "clear_halt 0x%02x", endpoint);
    cam->events.push_back(line);
    return cam->clear_halt_result;
}

struct libusb_transfer *libusb_alloc_transfer(int iso_packets)
{
    if (iso_packets < 0)
        return nullptr;
    // The packet descriptors follow the transfer in the same block, so one free releases both.
    size_t size = sizeof(libusb_transfer) + sizeof(libusb_iso_packet_descriptor) * static_cast<size_t>(iso_packets);
    auto *t = static_cast<libusb_transfer *>(calloc(1, size));
    if (t)
        t->num_iso_packets = iso_packets;
    return t;
}

void libusb_free_transfer(struct libusb_transfer *transfer)
{
    if (!transfer)
        return;
    // The buffer goes through free, so a caller that sets this flag must have allocated it with
    // malloc or its kin.
    if ((transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER) && transfer->buffer)
        free(transfer->buffer);
    free(transfer);
}

int libusb_submit_transfer(struct libusb_transfer *transfer)
{
    std::lock_guard<std::mutex> lock(usb_lock);
    if (!transfer || !transfer->dev_handle || !camera_of(transfer->dev_handle->dev))
        return LIBUSB_ERROR_NO_DEVICE;
    // A transfer can be listed once only: a second entry would complete it twice.
    for (const Submitted &s : submitted)
        if (s.transfer == transfer)
            return LIBUSB_ERROR_BUSY;
    auto deadline = transfer->timeout == 0
                        ? kNoDeadline
                        : std::chrono::steady_clock::now() + std::chrono::milliseconds(transfer->timeout);
    // Only the pointer is kept: the transfer, its buffer and its handle must stay valid until it
    // completes or the handle is closed.
    submitted.push_back({transfer, false, deadline});
    usb_cv.notify_all();
    return 0;
}

// The transfer ends, with its callback, in a later event call. Once it has been taken for
// completion the result is LIBUSB_ERROR_NOT_FOUND, even if its callback has not run yet.
int libusb_cancel_transfer(struct libusb_transfer *transfer)
{
    std::lock_guard<std::mutex> lock(usb_lock);
    for (Submitted &s : submitted)
        if (s.transfer == transfer) {
            s.cancel = true;
            usb_cv.notify_all();
            return 0;
        }
    return LIBUSB_ERROR_NOT_FOUND;
}

int libusb_handle_events_completed(libusb_context *, int *completed)
{
    std::vector<libusb_transfer *> done;
    {
        std::unique_lock<std::mutex> lock(usb_lock);
        // A short wait: the caller checks its own stop flag between calls.
        usb_cv.wait_for(lock, std::chrono::milliseconds(20),
                        [completed] { return any_completion() || (completed && *completed); });
        // Also runs when the wait ended without a signal: nothing signals a deadline that passes,
        // so a timed-out transfer may complete up to about 20 ms late.
        done = take_completions();
    }
    // The callbacks run without usb_lock because they may submit or cancel transfers, which takes
    // it again and would deadlock. A callback may also free its transfer, so t must not be touched
    // afterwards.
    for (libusb_transfer *t : done)
        if (t->callback)
            t->callback(t);
    return 0;
}
