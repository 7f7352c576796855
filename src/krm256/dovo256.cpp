// The 256 x 192 module behind the image-algorithm library: raw frames arrive through the video
// input, the library turns each into a packed YUV picture, and the frame thread zooms it, lays
// the picture-in-picture over it, holds it while frozen and hands it to the display.
#include "krm256/dovo256.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rga/im2d.h"
#include "rga/rga.h"
#include "sensor/jl_module.h"
#include "sensor/m_palette.h"
#include "sensor/m_uiBuff_to_viBuff.h"
#include "tool/m_adc_i2c.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_system_files.h"
#include "tool/m_sdl_tff.h"
#include "tool/m_thread.h"
#include "tool/porting_file.h"
#include "ui/main_view.h"

// A macro rather than a function, so __func__ and __LINE__ name the place that logs.
#define DOVO_LOGW(...) m_log_write(4, __FILE__, __func__, __LINE__, __VA_ARGS__)

// Static storage keeps the pointer given to ITA_Register valid after the frame thread has left
// set_up_library, whether the library copies the table or holds on to it.
ITA_CALLBACKS ita_callbacks;

namespace {

constexpr int kW = DOVO256_W, kH = DOVO256_H;
constexpr int kRawBytes = DOVO256_RAW_BYTES;
// The video input delivers 512 bytes a row: 256 16-bit samples, 192 rows of picture and a few
// more of the sensor's own.
constexpr int kViWidth = 512, kViHeight = 200;
constexpr IMAGE_TYPE_E kViFormat = static_cast<IMAGE_TYPE_E>(16);
// RGA codes of the packed YUV pictures the library makes, and of the RGB path to the display.
constexpr int kRgaYuyv = 7168;
constexpr int kRgaRgb = 512;
// The inset takes a 32 x 24 region of the picture and doubles it to 64 x 48. The base below puts
// that region in the middle of the frame horizontally: 112 + 32 / 2 = 128.
constexpr int kPipW = 32, kPipH = 24, kPipScale = 2;
constexpr int kPipBaseX = 112, kPipBaseY = 116;
constexpr const char *kModelFile = "/oem/dovo256_raw/guogaiModel.raw";

struct Rect {
    int x, y, w, h;
};

// --- run state
std::atomic<int> run_flag{0};
// Zero while no library instance is usable. The frame thread publishes it after ITA_Init and
// clears it before ITA_Uninit.
std::atomic<ITA_HANDLE> lib_handle{0};
std::mutex thread_lock; // thread_running, with its signal
std::condition_variable thread_ended;
// Set by dovo256_init before the thread exists and cleared by ThreadEnd, or by dovo256_init itself
// when creation fails. It therefore covers the thread's start-up and teardown, which run_flag does
// not.
bool thread_running = false;

// --- the newest raw frame (the VI callback writes, the frame thread reads)
std::mutex frame_lock;
std::condition_variable frame_arrived;
std::vector<uint8_t> raw_frame(kRawBytes);
// Goes up by one for each whole frame stored. The frame thread compares it with the last number it
// took, so a frame is processed once, and frames that arrive during a slow pass collapse into the
// newest.
uint64_t raw_counter = 0;

// --- media graph
std::mutex media_lock; // start, stop and the VO switches, one at a time
const MPP_CHN_S vi_chn{RK_ID_VI, 0, 0};
const MPP_CHN_S rga_chn{RK_ID_RGA, 0, 0};
const MPP_CHN_S vo_chn{RK_ID_VO, 0, 0};
// Tells the frame thread, which reads it without media_lock, that pictures may be sent. It can be
// 0 while started is 1: dovo256_vo_off removes only the display end and leaves VI and RGA up.
std::atomic<int> vo_ready{0};
std::atomic<int> started{0};

// --- picture settings. The locks live for the whole process: nothing destroys a lock that a
// setter may be holding.
std::shared_mutex zoom_lock;
// The part of the picture that is enlarged to the full frame. A width of kW means no zoom, and
// then compose_frame does not use the other fields.
Rect zoom_rect{0, 0, kW, kH};
int zoom_code = 1;

std::shared_mutex pip_lock;
int pip_sw = 0;
std::atomic<int> pip_x{kPipBaseX}, pip_y{kPipBaseY};
// pip_x and pip_y say where the inset is cut from the picture. pip_dx and pip_dy shift where it is
// drawn, relative to the corner that pip_corner selects.
std::atomic<int> pip_dx{0}, pip_dy{0};
std::atomic<int> pip_corner{0};

std::atomic<int> freeze_flag{0};

std::shared_mutex mode_lock;
int mode_word = 0;

std::shared_mutex settings_lock;
int request_words[3] = {0, 0, 0};

// --- converter readings of the ADC thread
std::atomic<int16_t> adc_raw[3];
std::atomic<float> adc_temp[3];
std::mutex adc_lock; // adc_reader, adc_run, with the stop signal
std::condition_variable adc_stop;
std::thread adc_reader;
bool adc_run = false;

// --- devices of the callbacks
std::atomic<int> i2c_fd{-1};
std::atomic<dovo256_ioctl_fn> shutter_ioctl{nullptr};
std::atomic<uint64_t> sent_frames{0}; // frame senders' stamp

// ---------------------------------------------------------------- owners

class MediaBuf {
public:
    MediaBuf() = default;
    explicit MediaBuf(MEDIA_BUFFER mb) : mb_(mb) {}
    ~MediaBuf() { reset(); }
    MediaBuf(MediaBuf &&o) noexcept : mb_(std::exchange(o.mb_, nullptr)) {}
    MediaBuf &operator=(MediaBuf &&o) noexcept
    {
        // Without this test, assigning an object to itself would release the buffer it is meant to
        // keep.
        if (this != &o) {
            reset();
            mb_ = std::exchange(o.mb_, nullptr);
        }
        return *this;
    }
    MediaBuf(const MediaBuf &) = delete;
    MediaBuf &operator=(const MediaBuf &) = delete;

    explicit operator bool() const { return mb_ != nullptr; }
    MEDIA_BUFFER get() const { return mb_; }
    uint8_t *ptr() const { return static_cast<uint8_t *>(RK_MPI_MB_GetPtr(mb_)); }
    size_t size() const { return RK_MPI_MB_GetSize(mb_); }
    int fd() const { return RK_MPI_MB_GetFD(mb_); }
    void reset()
    {
        if (mb_)
            RK_MPI_MB_ReleaseBuffer(mb_);
        mb_ = nullptr;
    }

private:
    MEDIA_BUFFER mb_ = nullptr;
};

// The stride equals the visible size, so rows are packed without padding and one memcpy can fill
// the picture. The result is empty when no buffer could be created.
MediaBuf image_buffer(int w, int h, IMAGE_TYPE_E type)
{
    MB_IMAGE_INFO_S info{static_cast<RK_U32>(w), static_cast<RK_U32>(h), static_cast<RK_U32>(w),
                         static_cast<RK_U32>(h), type};
    return MediaBuf(RK_MPI_MB_CreateImageBuffer(&info, RK_TRUE, 0));
}

// Describes the buffer to RGA by its file descriptor, with strides equal to w and h. The sizes
// must therefore be those the buffer was created with by image_buffer.
rga_buffer_t wrap(const MediaBuf &mb, int w, int h, int format)
{
    return wrapbuffer_fd_t(mb.fd(), w, h, w, h, format);
}

class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd()
    {
        // A failed open gives -1, which is held but not closed.
        if (fd_ >= 0)
            close(fd_);
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};


// ---------------------------------------------------------------- threads

// Marks the frame thread ended, whichever way it leaves.
struct ThreadEnd {
    ~ThreadEnd()
    {
        // The flag changes and the signal goes out under thread_lock, so a caller of
        // dovo256_wait_stopped cannot test the flag and then miss the wake-up.
        std::lock_guard<std::mutex> g(thread_lock);
        thread_running = false;
        thread_ended.notify_all();
    }
};

void adc_thread()
{
    ads_open_bus();
    ads_set_slave(0x48);
    for (;;) {
        {
            // The lock is held only for the test, not during the bus reads below, so
            // stop_adc_thread does not have to wait for a read before it can clear the flag.
            std::unique_lock<std::mutex> g(adc_lock);
            if (!adc_run)
                break;
        }
        ads_raw raw{};
        if (ads_read_channels(&raw) == 0)
            for (int i = 0; i < 3; i++)
                adc_raw[i] = static_cast<int16_t>(raw.ch[i]);
        ads_temps t{};
        if (ads_read_temperatures(&t) == 0)
            for (int i = 0; i < 3; i++)
                adc_temp[i] = t.ch[i];
        std::unique_lock<std::mutex> g(adc_lock);
        // Waits half a second between readings, but ends at once when stop_adc_thread clears
        // adc_run. The predicate also covers a stop that came during the reads, whose signal
        // nobody was waiting for.
        adc_stop.wait_for(g, std::chrono::milliseconds(500), [] { return !adc_run; });
    }
    ads_close_bus();
}

// One reader while the frame thread runs. It ends with the frame thread: a reader left running
// while the process exits would use what the exit has already freed.
void start_adc_thread()
{
    std::lock_guard<std::mutex> g(adc_lock);
    if (adc_run)
        return;
    adc_run = true;
    // Assigning over a thread that is still joinable would terminate the program. The adc_run test
    // above and the join in stop_adc_thread keep adc_reader empty here. The new thread's first
    // test of adc_run waits until this lock is released.
    adc_reader = std::thread(adc_thread);
}

void stop_adc_thread()
{
    {
        std::lock_guard<std::mutex> g(adc_lock);
        adc_run = false;
        adc_stop.notify_all();
    }
    // Joined outside adc_lock, because the reader needs that lock to see the flag and leave. With
    // the lock held here, both threads would wait for each other. A reader that was not started is
    // skipped.
    if (adc_reader.joinable())
        adc_reader.join();
}

// ---------------------------------------------------------------- one frame

// Where the picture-in-picture goes for a corner mode and the display offset.
void pip_place(int corner, int dx, int dy, int *x, int *y)
{
    constexpr int w = kPipW * kPipScale, h = kPipH * kPipScale;
    struct Place {
        int x, y;
    };
    // Top left points of the 64 x 48 inset. Modes 0 to 3 give (138, 38), (138, 106), (54, 106) and
    // (54, 38): top right, bottom right, bottom left, top left.
    static constexpr Place kCorners[4] = {{138, 86 - h}, {138, 106}, {118 - w, 106}, {118 - w, 86 - h}};
    // The mask keeps the index within the table for whatever dovo256_set_pip_corner stored: 5
    // selects entry 1 and -1 selects entry 3.
    const Place &p = kCorners[corner & 3];
    *x = dx + p.x;
    *y = dy + p.y;
}

// The far edges may touch the border: x = 224 with w = 32 ends at 256 and passes, while x = 225
// fails.
bool inside(const Rect &r)
{
    return r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0 && r.x + r.w <= kW && r.y + r.h <= kH;
}

// Steps after a picture was made: copy, blend hand-off, picture-in-picture, zoom and freeze.
// The source buffer, or none when the frame is dropped; *mode gets the routing mode it used.
MediaBuf compose_frame(const ITA_ISP_RESULT &res, std::vector<uint8_t> *frozen, int *mode_out)
{
    // The library's picture is copied into a media buffer because the RGA steps below address
    // pictures by descriptor, and the same buffer can then be sent on to the display.
    MediaBuf src = image_buffer(kW, kH, IMAGE_TYPE_YUYV422);
    if (!src) {
        printf("ERROR: src_mb no space left!\n");
        return {};
    }
    // A picture shorter than the frame would leave part of it stale: dropped.
    const size_t len = static_cast<size_t>(std::max<intptr_t>(res.length, 0));
    if (!res.picture || len < src.size())
        return {};
    memcpy(src.ptr(), res.picture, src.size());

    Rect zoom;
    {
        // Copied under the lock so that the four fields belong to one zoom step. The lock is then
        // released, so setters are not held up by the image work.
        std::shared_lock<std::shared_mutex> g(zoom_lock);
        zoom = zoom_rect;
    }
    int mode;
    {
        std::shared_lock<std::shared_mutex> g(mode_lock);
        mode = mode_word;
    }
    *mode_out = mode;
    // Mode 0 goes to the display alone. With another mode the picture also goes to the blend
    // channel, before zoom and inset are applied to it here.
    if (mode != 0) {
        MPP_CHN_S blend = get_blend_rga_chn();
        RK_MPI_SYS_SendMediaBuffer(blend.enModId, blend.s32ChnId, src.get());
    }

    // The width alone decides: full width skips the extra buffer and both RGA passes.
    const bool zoomed = zoom.w <= kW - 1;
    bool pip_on;
    {
        std::shared_lock<std::shared_mutex> g(pip_lock);
        pip_on = pip_sw != 0;
    }
    // The coordinates are separate atomics and may change between two frames or two reads. They
    // are copied here once, so the bounds test and the crop below work on the same numbers.
    const Rect crop{pip_x, pip_y, kPipW, kPipH};
    Rect place{0, 0, kPipW * kPipScale, kPipH * kPipScale};
    pip_place(pip_corner, pip_dx, pip_dy, &place.x, &place.y);
    // A region or a place outside the picture: no picture-in-picture on this frame.
    if (pip_on && (!inside(crop) || !inside(place)))
        pip_on = false;

    // The buffers needed are obtained before src is altered, so a failed allocation drops the
    // frame before a step has been half applied.
    MediaBuf zoom_mb, crop_mb, pip_mb;
    if (zoomed)
        zoom_mb = image_buffer(zoom.w, zoom.h, IMAGE_TYPE_YUYV422);
    if (pip_on) {
        crop_mb = image_buffer(kPipW, kPipH, IMAGE_TYPE_YUYV422);
        pip_mb = image_buffer(place.w, place.h, IMAGE_TYPE_YUYV422);
    }
    if ((zoomed && !zoom_mb) || (pip_on && (!crop_mb || !pip_mb))) {
        M_LOGE("ERROR: RK_MPI_MB_CreateImageBuffer get null buffer!");
        return {};
    }

    // The inset is cut before the zoom below overwrites src. In the other order it would show an
    // enlarged part of the already zoomed picture. If either RGA step fails, only the inset is
    // left out and the frame goes on.
    if (pip_on) {
        im_rect r{crop.x, crop.y, crop.w, crop.h};
        if (imcrop_t(wrap(src, kW, kH, kRgaYuyv), wrap(crop_mb, kPipW, kPipH, kRgaYuyv), r, 1) != IM_STATUS_SUCCESS ||
            imresize_t(wrap(crop_mb, kPipW, kPipH, kRgaYuyv), wrap(pip_mb, place.w, place.h, kRgaYuyv), kPipScale,
                       kPipScale, INTER_LINEAR, 1) != IM_STATUS_SUCCESS)
            pip_on = false;
    }
    if (zoomed) {
        im_rect r{zoom.x, zoom.y, zoom.w, zoom.h};
        // Zoom code 4 gives w = 192, so the scale is 256 / 192 = 1.333. The 192 x 144 crop then
        // fills 256 x 192, because dovo256_set_zoom keeps the 4:3 shape.
        const double scale = static_cast<double>(kW) / zoom.w;
        imcrop_t(wrap(src, kW, kH, kRgaYuyv), wrap(zoom_mb, zoom.w, zoom.h, kRgaYuyv), r, 1);
        // The enlarged crop is written back over src, so the later steps and the caller use the
        // same buffer whether or not there is a zoom.
        imresize_t(wrap(zoom_mb, zoom.w, zoom.h, kRgaYuyv), wrap(src, kW, kH, kRgaYuyv), scale, scale, INTER_LINEAR, 1);
    }
    // Laid over after the zoom, so the inset keeps its 64 x 48 size and its place on the screen at
    // every zoom step.
    if (pip_on)
        display_compose(nullptr, src.fd(), kW, kH, kRgaYuyv, nullptr, pip_mb.fd(), place.w, place.h, place.w, place.h,
                        kRgaYuyv, place.x, place.y, 0, 0);

    // The first frame after the flag is set is kept, and each later one is overwritten with it.
    // The copy is taken last, so zoom and inset are frozen as well, and changes to them show only
    // after the freeze ends.
    if (freeze_flag) {
        if (frozen->empty())
            frozen->assign(src.ptr(), src.ptr() + src.size());
        else
            memcpy(src.ptr(), frozen->data(), std::min(frozen->size(), src.size()));
    } else {
        // Emptying the copy makes the next freeze take a new picture instead of bringing back the
        // old one.
        frozen->clear();
    }
    return src;
}

// To the display: the RGB path for mode 2, otherwise through RGA channel 0.
void show_frame(const MediaBuf &src, int mode)
{
    // RGA channel 0 is bound to the display, so it converts to RGB and passes the picture on by
    // itself. Mode 2 skips it, because the time text has to be drawn into the RGB picture before
    // it is shown.
    if (mode != 2) {
        RK_MPI_SYS_SendMediaBuffer(RK_ID_RGA, rga_chn.s32ChnId, src.get());
        return;
    }
    MediaBuf rgb = image_buffer(kW, kH, IMAGE_TYPE_RGB888);
    if (!rgb) {
        printf("ERROR: src_to_rgb_mb no space left!\n");
        return;
    }
    imcvtcolor_t(wrap(src, kW, kH, kRgaYuyv), wrap(rgb, kW, kH, kRgaRgb), kRgaYuyv, kRgaRgb, 0, 1);
    rec_time_text_update(rgb.fd(), kW, kH);
    RK_MPI_SYS_SendMediaBuffer(RK_ID_VO, vo_chn.s32ChnId, rgb.get());
}

// Runs on the frame thread before the first ITA_ISP call. The callbacks are registered ahead of
// the other library calls, so they are in place if one of those needs the bus, the shutter or a
// file.
void set_up_library(ITA_HANDLE h)
{
    dovo256_fill_callbacks(&ita_callbacks);
    ITA_Register(h, &ita_callbacks);
    ITA_ConfigureDetector(h, 12000000);
    float gain = 1.0f;
    ITA_ImageControl(h, 2, &gain);
    int v = 4;
    ITA_ImageControl(h, 0, &v);
    ITA_PARAM_INFO info{};
    ITA_GetParamInfo(h, &info);
    ITA_PREPARE_INFO prepare{};
    ITA_Prepare(h, &prepare);
    ITA_VERSION_INFO version{};
    ITA_Version(h, &version);
    v = 0;
    ITA_ImageControl(h, 1, &v);
    dovo256_switch_control(12, 1);
    dovo256_set_rotation(180);
    // The cover correction is set up only when its model file can be read; otherwise the module
    // runs without it.
    if (access(m_path(kModelFile).c_str(), R_OK) == 0) {
        dovo256_potcover_set_mode(0);
        dovo256_potcover_load_model();
    }
}

// One pass takes the newest raw frame, has the library turn it into a picture, composes that and
// shows it. Locks are held only for short copies, so the VI callback and the setters do not wait
// for the processing. Clearing run_flag ends the loop at its next test.
void frame_loop(ITA_HANDLE h)
{
    std::vector<uint8_t> raw(kRawBytes);
    std::vector<uint8_t> frozen;
    ITA_ISP_RESULT res;
    memset(&res, 0, sizeof(res));
    uint64_t last = 0;
    int loops = 0;
    while (run_flag == 1) {
        if (!vo_ready) {
            // While the display is off no raw frame is taken and the library is not called. The
            // short sleep keeps run_flag and vo_ready checked about 25 times a second.
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            continue;
        }
        {
            std::unique_lock<std::mutex> g(frame_lock);
            if (raw_counter == last) {
                // Nothing new: wait a little for the next frame instead of spinning.
                frame_arrived.wait_for(g, std::chrono::milliseconds(20));
                continue;
            }
            // Copied out under the lock, because the VI callback may overwrite raw_frame while
            // ITA_ISP is still working.
            memcpy(raw.data(), raw_frame.data(), kRawBytes);
            last = raw_counter;
        }
        // Taken before the library call, so that after the frame it can be told whether a request
        // is still the one seen here or was replaced in the meantime.
        int requests[3];
        {
            std::shared_lock<std::shared_mutex> g(settings_lock);
            std::copy(std::begin(request_words), std::end(request_words), requests);
        }

        // A nonzero result, such as the two busy states below, leaves src empty: nothing is sent
        // for this pass, but it still counts in loops.
        const int r = ITA_ISP(h, raw.data(), kRawBytes, &res);
        MediaBuf src;
        int mode = 0;
        if (r == ITA_NUC_BUSY)
            printf("nuc ing\n ");
        else if (r == ITA_SHUTTER_BUSY)
            printf("shutter ing\n ");
        if (r == 0) {
            if (loops == 30)
                ITA_Debugger(h, 3, nullptr);
            if (requests[0]) {
                std::unique_lock<std::shared_mutex> g(settings_lock);
                if (request_words[0] == requests[0]) // a newer request stays
                    request_words[0] = 0;
            }
            src = compose_frame(res, &frozen, &mode);
            if (!src)
                continue;
        }
        // Checked again because dovo256_vo_off may have cleared the flag during ITA_ISP or the
        // composing. What is left between this test and the send is covered by the pause in
        // dovo256_vo_off.
        if (vo_ready && src)
            show_frame(src, mode);

        if (++loops % 10 == 0) {
            int zero = 0;
            ITA_BaseControl(h, 16, &zero);
        }
    }
}

int open_shutter_device()
{
    return open(m_path("/dev/gpio_shutter").c_str(), O_RDWR | O_CLOEXEC);
}

int shutter_request(int fd, unsigned long request)
{
    // Loaded once, so the pointer tested is the one called even if dovo256_set_shutter_ioctl
    // changes it in between. Without a replacement the system ioctl is used.
    dovo256_ioctl_fn fn = shutter_ioctl;
    return fn ? fn(fd, request) : ioctl(fd, request);
}

// The K file's bytes: four little-endian 16-bit values.
constexpr const char *kKfbFile = "KFB.raw";

// Ranges 0, 1 and 2 have a file. Others give null, which open_package reports like a missing file.
const char *package_path(int range)
{
    static constexpr const char *kPaths[] = {"/oem/dovo256_raw/Person.raw", "/oem/dovo256_raw/Low.raw",
                                             "/oem/dovo256_raw/High.raw"};
    return range >= 0 && range < 3 ? kPaths[range] : nullptr;
}

struct PackageNames {
    const char *call, *func, *mode;
    bool writes;
};
constexpr PackageNames kRead{"readPackageData", "ReadPackageData", "rb", false};
constexpr PackageNames kWrite{"writePackageData", "WritePackageData", "r+", true};

// Opens the package file of a range and checks that offset + size lies in it.
int open_package(const PackageNames &n, int camera_id, int offset, int size, int range, const void *data,
                 std::unique_ptr<PortingFile> *out)
{
    printf("%s camera id=%d, offset=%d, size=%d, range=%d\n", n.call, camera_id, offset, size, range);
    const char *path = package_path(range);
    if (path)
        *out = std::make_unique<PortingFile>(path, n.mode);
    // An unknown range and a file that cannot be opened share the code -2001. The errors after
    // this point give -8, so a caller can tell a missing package from bad arguments.
    if (!path || !**out) {
        printf("%s: file was not found:%d!\n", n.func, range);
        return -2001;
    }
    if (offset < 0 || size < 0 || !data) {
        printf("%s: bad offset or size! %d %d\n", n.func, offset, size);
        return -8;
    }
    const long len = (*out)->length();
    // Added in 64 bits, because two large ints would overflow: 2,000,000,000 + 2,000,000,000 does
    // not fit 32 bits.
    const long long end = static_cast<long long>(offset) + size;
    if (n.writes)
        printf("WritePackageData: len:%ld offset + size %lld\n", len, end);
    // The range must lie within the file as it is, so a write does not make a package longer. With
    // 1000 bytes, offset 900 and size 100 pass, while size 101 gives -8. A negative length is
    // refused here too.
    if (len < end) {
        printf("%s: file length error! %ld %lld\n", n.func, len, end);
        return -8;
    }
    return porting_file_seek((*out)->get(), offset, 0) == 0 ? 0 : -8;
}

// VO channel 0 showing the 256 x 192 picture in the 1,024 x 768 rectangle at the top left,
// fed by RGA channel 0. A failure names the channel as named_chn.
int vo_create(int named_chn)
{
    VO_CHN_ATTR_S vo;
    memset(&vo, 0, sizeof(vo));
    vo.pcDevNode = "/dev/dri/card0";
    vo.emPlaneType = VO_PLANE_OVERLAY;
    vo.enImgType = IMAGE_TYPE_RGB888;
    vo.u16Zpos = 1;
    vo.stImgRect = {0, 0, kW, kH};
    vo.stDispRect = {0, 0, 1024, 768};
    int ret = RK_MPI_VO_CreateChn(vo_chn.s32ChnId, &vo);
    if (ret) {
        printf("Create vo[%d] failed! ret=%d\n", named_chn, ret);
        return -1;
    }
    ret = RK_MPI_SYS_Bind(&rga_chn, &vo_chn);
    if (ret) {
        printf("Bind vi[0] to rga[0] failed! ret=%d\n", ret);
        // Destroyed again when the bind fails, so a failed call leaves no channel behind and a
        // later attempt can create it anew.
        RK_MPI_VO_DestroyChn(vo_chn.s32ChnId);
        return -1;
    }
    return 0;
}

} // namespace

// ---------------------------------------------------------------- start and stop

int dovo256_init()
{
    {
        std::lock_guard<std::mutex> g(thread_lock);
        if (thread_running) {
            M_LOGE("dovo256 already running");
            return -1;
        }
        // Claimed under the lock before the thread is created, so two callers at the same time
        // cannot both start one.
        thread_running = true;
    }
    // Set before the thread exists. If the thread set it itself, a dovo256_exit arriving during
    // start-up would be undone.
    run_flag = 1;
    int r = createThreadSimple(1, 1, 0, loopPull_imxThread, nullptr);
    if (r != 0) {
        run_flag = 0;
        std::lock_guard<std::mutex> g(thread_lock);
        thread_running = false;
        thread_ended.notify_all();
    }
    return r;
}

// Only asks for the end and returns at once. The signal wakes a frame thread waiting for a raw
// frame; dovo256_wait_stopped tells when the teardown is done.
void dovo256_exit()
{
    run_flag = 0;
    frame_arrived.notify_all();
}

// True when the thread has ended or none was started, false when timeout_ms passes first.
bool dovo256_wait_stopped(int timeout_ms)
{
    std::unique_lock<std::mutex> g(thread_lock);
    return thread_ended.wait_for(g, std::chrono::milliseconds(timeout_ms), [] { return !thread_running; });
}

ITA_HANDLE dovo256_handle()
{
    return lib_handle;
}

void *loopPull_imxThread(void *)
{
    // Declared first and so destroyed last: waiters are released only after the library instance
    // and the media graph are gone. It also covers the early return when ITA_Init fails.
    ThreadEnd end;
    const ITA_HANDLE h = ITA_Init(0, 1, kW, kH, 0);
    if (!h) {
        run_flag = 0;
        return reinterpret_cast<void *>(-1);
    }
    lib_handle = h;
    set_up_library(h);
    start_adc_thread();
    pip_x = kPipBaseX;
    pip_y = kPipBaseY;
    {
        std::unique_lock<std::shared_mutex> g(zoom_lock);
        zoom_rect = Rect{0, 0, kW, kW};
    }
    dovo256_start();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    printf("pip_rect:x:%d y:%d w:%d h:%d %f\n", pip_x.load(), pip_y.load(), kPipW, kPipH,
           static_cast<double>(kW) / kW);
    InitFont("/oem/qox_res/font/Roboto-Regular.ttf", 10);

    frame_loop(h);
    // The reader is joined first, so it no longer uses the bus while the rest is taken down.
    stop_adc_thread();

    // Setters on other threads see no handle before the library instance goes away.
    lib_handle = 0;
    ITA_Uninit(h);
    dovo256_stop();
    printf("end \n");
    return nullptr;
}

// Builds the chain from the input up: VI with its callback, the RGA channel, then VO bound behind
// it. A failure after VI was enabled takes down what was built before it. Calling it again while
// started returns 0 and changes nothing.
int dovo256_start()
{
    std::lock_guard<std::mutex> g(media_lock);
    if (started)
        return 0;
    RK_MPI_SYS_Init();

    VI_CHN_ATTR_S vi;
    memset(&vi, 0, sizeof(vi));
    vi.pcVideoNode = "/dev/video0";
    vi.u32Width = kViWidth;
    vi.u32Height = kViHeight;
    vi.enPixFmt = kViFormat;
    vi.u32BufCnt = 3;
    vi.enBufType = VI_CHN_BUF_TYPE_MMAP;
    vi.enWorkMode = VI_WORK_MODE_NORMAL;
    int ret = RK_MPI_VI_SetChnAttr(vi_chn.s32DevId, vi_chn.s32ChnId, &vi);
    ret |= RK_MPI_VI_EnableChn(vi_chn.s32DevId, vi_chn.s32ChnId);
    if (ret) {
        DOVO_LOGW("Create vi falied[%d] error! ret=%d", vi_chn.s32ChnId, ret);
        return -1;
    }
    // Registered before the stream starts, so the first frames already have a receiver.
    ret = RK_MPI_SYS_RegisterOutCb(&vi_chn, dovo256_vi_frame_cb);
    if (ret) {
        printf("ERROR: register output callback for VENC[0] error! ret=%d\n", ret);
        RK_MPI_VI_DisableChn(vi_chn.s32DevId, vi_chn.s32ChnId);
        return -1;
    }
    ret = RK_MPI_VI_StartStream(vi_chn.s32DevId, vi_chn.s32ChnId);
    if (ret) {
        DOVO_LOGW("Create vi falied[%d] error! ret=%d", vi_chn.s32ChnId, ret);
        RK_MPI_VI_DisableChn(vi_chn.s32DevId, vi_chn.s32ChnId);
        return -1;
    }

    RGA_ATTR_S rga;
    memset(&rga, 0, sizeof(rga));
    // Channel 0 takes the library's YUYV picture and gives RGB888 of the same size, the type
    // vo_create sets for the display.
    rga.stImgIn = {IMAGE_TYPE_YUYV422, 0, 0, kW, kH, kW, kH};
    rga.stImgOut = {IMAGE_TYPE_RGB888, 0, 0, kW, kH, kW, kH};
    rga.bEnBufPool = RK_TRUE;
    rga.u16BufPoolCnt = 3;
    if (RK_MPI_RGA_CreateChn(rga_chn.s32ChnId, &rga)) {
        printf("Create rga falied! r\n");
        RK_MPI_VI_DisableChn(vi_chn.s32DevId, vi_chn.s32ChnId);
        return -1;
    }
    if (vo_create(vo_chn.s32ChnId) != 0) {
        RK_MPI_RGA_DestroyChn(rga_chn.s32ChnId);
        RK_MPI_VI_DisableChn(vi_chn.s32DevId, vi_chn.s32ChnId);
        return -1;
    }

    LOG_LEVEL_CONF_S conf;
    memset(&conf, 0, sizeof(conf));
    conf.s32Level = 0;
    snprintf(conf.cModName, sizeof(conf.cModName), "%s", "all");
    RK_MPI_LOG_SetLevelConf(&conf);
    struct Named {
        MOD_ID_E mod;
        const char *name;
    };
    static constexpr Named kLevels[] = {{RK_ID_VI, "RK_ID_VI"}, {RK_ID_VO, "RK_ID_VO"}, {RK_ID_VENC, "RK_ID_VENC"}};
    for (const Named &n : kLevels) {
        // The record is used for both directions: it is cleared, given the module to ask about,
        // and filled in by the call. Clearing it keeps one module's answer out of the next log
        // line.
        memset(&conf, 0, sizeof(conf));
        conf.enModId = n.mod;
        RK_MPI_LOG_GetLevelConf(&conf);
        m_log_write(M_LOG_INFO, __FILE__, __func__, __LINE__, "%s:s32Level:%d,cModName:%s", n.name, conf.s32Level,
                    conf.cModName);
    }
    // Set only after every part is up, because vo_ready lets the frame thread send.
    started = 1;
    vo_ready = 1;
    return 0;
}

int dovo256_stop()
{
    std::lock_guard<std::mutex> g(media_lock);
    if (!started)
        return 0;
    started = 0;
    int ret = 0;
    // Skipped when dovo256_vo_off has already removed the display channel, which would otherwise
    // be destroyed twice.
    if (vo_ready) {
        vo_ready = 0;
        // The results are collected with OR, so the remaining steps run even when one fails. The
        // bind is undone before either of its two channels is destroyed.
        ret |= RK_MPI_SYS_UnBind(&rga_chn, &vo_chn);
        ret |= RK_MPI_VO_DestroyChn(vo_chn.s32ChnId);
    }
    ret |= RK_MPI_RGA_DestroyChn(rga_chn.s32ChnId);
    ret |= RK_MPI_VI_DisableChn(vi_chn.s32DevId, vi_chn.s32ChnId);
    if (ret) {
        M_LOGI("RK_MPI_DestroyChn false:%d", ret);
        return -1;
    }
    M_LOGI("sensor exit!");
    return 0;
}

int dovo256_vo_off()
{
    std::lock_guard<std::mutex> g(media_lock);
    if (!vo_ready)
        return -1;
    // Cleared before the pause and the teardown, so no new frame is sent towards the channel that
    // is about to go.
    vo_ready = 0;
    // The frame thread finishes the frame it may be sending.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int ret = RK_MPI_SYS_UnBind(&rga_chn, &vo_chn);
    ret |= RK_MPI_VO_DestroyChn(vo_chn.s32ChnId);
    return ret ? -1 : 0;
}

int dovo256_vo_on()
{
    std::lock_guard<std::mutex> g(media_lock);
    // Needs the rest of the graph, since vo_create binds the new channel to RGA channel 0. Refused
    // as well when the display is already on.
    if (vo_ready || !started)
        return -1;
    if (vo_create(1) != 0)
        return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The frame thread may send again only after the pause has given the new channel time to
    // settle.
    vo_ready = 1;
    return 0;
}

void dovo256_get_vi_chn(MPP_CHN_S *out)
{
    if (out)
        *out = vi_chn;
}

void dovo256_get_vo_chn(MPP_CHN_S *out)
{
    if (out)
        *out = vo_chn;
}

// Receives ownership of mb: a non-null buffer is released here whether its frame was stored or
// dropped. Keeping one would take it from the three that the input was given to work with.
void dovo256_vi_frame_cb(MEDIA_BUFFER mb)
{
    if (!mb)
        return;
    {
        std::lock_guard<std::mutex> g(frame_lock);
        const void *data = RK_MPI_MB_GetPtr(mb);
        // The input also carries the sensor's own rows after the picture: only the picture. A
        // shorter buffer is no whole frame; taken as new it would keep the last frame's tail.
        if (data && RK_MPI_MB_GetSize(mb) >= static_cast<size_t>(kRawBytes)) {
            memcpy(raw_frame.data(), data, kRawBytes);
            raw_counter++;
        } else if (data) {
            M_LOGE("ir256: short raw frame of %zu bytes dropped", RK_MPI_MB_GetSize(mb));
        }
    }
    // Signalled after a dropped frame too. The frame thread then finds raw_counter unchanged and
    // waits again.
    frame_arrived.notify_all();
    RK_MPI_MB_ReleaseBuffer(mb);
}

// ---------------------------------------------------------------- picture settings

void dovo256_set_ui_mode(int mode)
{
    std::unique_lock<std::shared_mutex> g(mode_lock);
    mode_word = mode;
}

void dovo256_set_freeze(int flag)
{
    freeze_flag = flag;
}

// Returns the stored value, not 0, on success, so a caller must test for a negative result. Any
// nonzero value switches the inset on.
int dovo256_set_pip_sw(int on)
{
    if (on < 0) {
        M_LOGE("set_pip_sw is error [%d]", on);
        return -1;
    }
    M_LOGE("set_pip_sw is  [%d]", on);
    std::unique_lock<std::shared_mutex> g(pip_lock);
    pip_sw = on;
    return on;
}

int dovo256_set_pip_corner(int mode)
{
    pip_corner = mode;
    return 0;
}

// Moves the source region and the drawn inset together by a quarter of the given distance, rounded
// towards zero: a = 10 gives 2. Nothing is limited here. With corner 0, a = 220 gives 55, the
// inset ends at 138 + 55 + 64 = 257, and compose_frame leaves it out.
int dovo256_move_pip(int a, int b)
{
    pip_x = kPipBaseX + a / 4;
    pip_y = kPipBaseY + b / 4;
    pip_dx = a / 4;
    pip_dy = b / 4;
    return 0;
}

// Here the distances are full pixels and the source region is held at least 2 pixels from the left
// and top and inside the frame. For a = 200, 112 + 200 = 312 is limited to 224.
int dovo256_move_pip_clamped(int a, int b)
{
    constexpr int w = kPipW, h = kPipH;
    if (a > 0)
        pip_dx = -2 * w - 10;
    else if (a < 0)
        pip_dx = 0;
    if (b < 0)
        pip_dy = h + w + 10;
    else if (b > 0)
        pip_dy = 0;
    pip_x = std::clamp(kPipBaseX + a, 2, kW - w);
    pip_y = std::clamp(kPipBaseY + b, 2, kH - h);
    return 0;
}

// Codes 2, 4, 8 and 16 select narrower crops; another code means the full frame and is stored as
// 1. Code 8 gives 160 x 120 at (48, 36), since (256 - 160) / 2 = 48 and (192 - 120) / 2 = 36. The
// result is 0 in either case.
int dovo256_set_zoom(int code)
{
    struct Zoom {
        int code, w;
    };
    static constexpr Zoom kZooms[] = {{2, 224}, {4, 192}, {8, 160}, {16, 128}};
    Rect r{0, 0, kW, kH};
    int stored = 1;
    for (const Zoom &z : kZooms)
        if (z.code == code) {
            r.w = z.w;
            // Keeps the 4:3 shape of 256 x 192, so enlarging the crop does not distort the
            // picture.
            r.h = z.w * 3 / 4;
            stored = code;
        }
    r.x = (kW - r.w) / 2;
    r.y = (kH - r.h) / 2;
    // Rectangle and code change under one lock, so dovo256_get_zoom and the frame thread do not
    // see one without the other.
    std::unique_lock<std::shared_mutex> g(zoom_lock);
    zoom_rect = r;
    zoom_code = stored;
    return 0;
}

int dovo256_get_zoom()
{
    std::shared_lock<std::shared_mutex> g(zoom_lock);
    return zoom_code;
}

// Holds the value until the frame thread has made a picture with it in view, then returns to 0.
// Reading it with dovo256_get_request0 therefore shows whether it is still pending.
void dovo256_set_request0(int value)
{
    std::unique_lock<std::shared_mutex> g(settings_lock);
    request_words[0] = value;
}

void dovo256_set_request1(int value)
{
    std::unique_lock<std::shared_mutex> g(settings_lock);
    request_words[1] = value;
}

void dovo256_set_request2(int value)
{
    std::unique_lock<std::shared_mutex> g(settings_lock);
    request_words[2] = value;
}

int dovo256_get_request0()
{
    std::shared_lock<std::shared_mutex> g(settings_lock);
    return request_words[0];
}

// ---------------------------------------------------------------- frame senders

int dovo256_send_frame(const void *data, int length)
{
    MediaBuf mb = image_buffer(kW, kH, IMAGE_TYPE_YUYV422);
    if (!mb) {
        printf("ERROR: ir_mb no space left!\n");
        return -1;
    }
    if (data && length > 0)
        memcpy(mb.ptr(), data, std::min(static_cast<size_t>(length), mb.size()));
    // Both frame senders count in sent_frames, and the atomic increment gives each frame its own
    // stamp, 25 apart: 25, 50, 75.
    RK_MPI_MB_SetTimestamp(mb.get(), 25 * ++sent_frames);
    return RK_MPI_SYS_SendMediaBuffer(RK_ID_RGA, rga_chn.s32ChnId, mb.get()) ? -1 : 0;
}

int dovo256_send_palette_frame(const void *data, int length)
{
    constexpr int kSamples = kW * kH;
    // Two bytes a sample: a shorter frame would be read past its end.
    if (!data || length < kSamples * 2)
        return -1;
    MediaBuf mb = image_buffer(kW, kH, IMAGE_TYPE_YUYV422);
    if (!mb) {
        printf("ERROR: ir_mb no space left!\n");
        return -1;
    }
    memcpy(mb.ptr(), data, std::min(static_cast<size_t>(length), mb.size()));
    MediaBuf vo = image_buffer(kW, kH, IMAGE_TYPE_RGB888);
    if (!vo) {
        printf("ERROR: vo_mb no space left!\n");
        return -1;
    }
    palette_get_colors(static_cast<const unsigned char *>(data), kSamples, vo.ptr());
    RK_MPI_MB_SetTimestamp(vo.get(), 25 * ++sent_frames);
    return RK_MPI_SYS_SendMediaBuffer(RK_ID_RGA, rga_chn.s32ChnId, vo.get()) ? -1 : 0;
}

void dovo256_print_text(const char *text)
{
    printf("%s", text ? text : "");
}

// ---------------------------------------------------------------- callbacks

void dovo256_fill_callbacks(ITA_CALLBACKS *cb)
{
    // Cleared first, so entries that are not assigned below are null.
    memset(cb, 0, sizeof(*cb));
    cb->read_config = ReadConfig;
    cb->shutter = dovo256_shutter_cb;
    cb->sensor_temp = dovo256_get_sensor_temp_cb;
    cb->i2c_open = dovo256_i2c_open_cb;
    cb->i2c_close = dovo256_i2c_close_cb;
    cb->i2c_read = dovo256_i2c_read_cb;
    cb->i2c_write = dovo256_i2c_write_cb;
    cb->package_read = ReadPackageData;
    cb->package_write = WritePackageData;
    cb->k_get = dovo256_get_k_value_cb;
    cb->k_set = dovo256_set_k_value_cb;
}

int ReadConfig(int camera_id, unsigned char *buf, int buf_len, int *out_len)
{
    static constexpr const char *kPath = "/oem/dovo256_raw/temp";
    printf("============ReadConfig camera id=%d======%s===\n", camera_id, kPath);
    PortingFile f(kPath, "rb");
    if (!f) {
        printf("ReadConfig: file was not found!\n");
        return -3;
    }
    const long len = f.length();
    // The file is read whole or not at all: one longer than buf_len is refused with -19 and a
    // length of 0, instead of handing over a cut configuration. An empty file is accepted and
    // gives 0 bytes.
    if (len < 0 || !buf || !out_len || len > buf_len) {
        if (out_len)
            *out_len = 0;
        printf("ReadConfig: file too large! %ld %d\n", len, buf_len);
        return -19;
    }
    const int n = len > 0 ? porting_file_read(f.get(), buf, static_cast<int>(len)) : 0;
    *out_len = n;
    printf("============ReadConfig END!======%d=%d==\n", n, buf_len);
    return 0;
}

int ReadPackageData(int camera_id, unsigned char *buf, int offset, int size, int range)
{
    std::unique_ptr<PortingFile> f;
    int r = open_package(kRead, camera_id, offset, size, range, buf, &f);
    if (r != 0)
        return r;
    // A size of 0 succeeds once the checks in open_package have passed. A read that returns fewer
    // bytes than asked for is an error, though buf may then already be partly filled.
    return size == 0 || porting_file_read(f->get(), buf, size) == size ? 0 : -8;
}

int WritePackageData(int camera_id, const unsigned char *data, int offset, int size, int range)
{
    std::unique_ptr<PortingFile> f;
    int r = open_package(kWrite, camera_id, offset, size, range, data, &f);
    if (r != 0)
        return r;
    return size == 0 || porting_file_write(f->get(), data, size) == size ? 0 : -8;
}

namespace {

struct ShutterTexts {
    const char *open_failed, *before_open, *after_open, *after_close;
};
constexpr ShutterTexts kShutterPlain{"shutter ctl file open failed!\n", nullptr, nullptr, nullptr};
constexpr ShutterTexts kShutterVerbose{"===============shutter ctl file open failed!\n",
                                       "==============shutter status open\n", "shutter status open\n",
                                       "shutter status close\n"};

int shutter_cb(const ShutterTexts &t, int camera_id, int status)
{
    // The device is opened for each request and closed again on whichever return is taken, so no
    // descriptor is kept between calls.
    UniqueFd fd(open_shutter_device());
    if (fd.get() < 0) {
        printf("%s", t.open_failed);
        return -3006;
    }
    printf("camera id:%d, shutter status:%d\n", camera_id, status);
    // The request is the opposite of the status: status 0, reported as open, sends 1, and status
    // 1, reported as close, sends 0. Another status sends nothing and still returns 0.
    if (status == 0) {
        if (t.before_open)
            printf("%s", t.before_open);
        if (shutter_request(fd.get(), 1) < 0) {
            printf("shutter open err! \n");
            return -3006;
        }
        if (t.after_open)
            printf("%s", t.after_open);
    } else if (status == 1) {
        if (shutter_request(fd.get(), 0) < 0) {
            printf("shutter close err! \n");
            return -3006;
        }
        if (t.after_close)
            printf("%s", t.after_close);
    }
    return 0;
}

} // namespace

int dovo256_shutter_cb(int camera_id, int status)
{
    return shutter_cb(kShutterPlain, camera_id, status);
}

int dovo256_shutter_cb_verbose(int camera_id, int status)
{
    return shutter_cb(kShutterVerbose, camera_id, status);
}

void dovo256_set_shutter_ioctl(dovo256_ioctl_fn fn)
{
    shutter_ioctl = fn;
}

// Hands out the last values stored by the ADC thread. Each output may be null. A kind outside 0 to
// 2 leaves raw and temp as they were, while the result is still 0 and the flag 1.
int dovo256_get_sensor_temp_cb(int camera_id, int kind, int *flag, int16_t *raw, float *temp)
{
    if (flag)
        *flag = 1;
    if (kind >= 0 && kind < 3) {
        if (raw)
            *raw = adc_raw[kind];
        if (temp)
            *temp = adc_temp[kind];
    }
    return 0;
}

int dovo256_i2c_open_cb()
{
    int fd = i2c_bus_open("/dev/i2c-3");
    if (fd < 0) {
        printf("IR256 Failed to open the bus. \n");
        return -1;
    }
    // The new bus is open before the old one is given up, so a failed open leaves the earlier
    // descriptor in use. The exchange hands the old one to a single caller, which closes it.
    int old = i2c_fd.exchange(fd);
    if (old >= 0)
        i2c_bus_close(old);
    return 0;
}

int dovo256_i2c_close_cb()
{
    // Taking the descriptor out in one step keeps two callers from closing it twice: the second
    // gets -1 and reports an error.
    int fd = i2c_fd.exchange(-1);
    if (fd < 0 || i2c_bus_close(fd) != 0) {
        printf("IR256 i2c_fd close error!\n");
        return -1;
    }
    return 0;
}

int dovo256_i2c_read_cb(int camera_id, uint16_t reg, uint8_t *value)
{
    if (i2c_rdwr_read_byte(i2c_fd, 0x45, reg, value) != 0) {
        printf("IR256 i2c_fd Read error!\n");
        return -1;
    }
    return 0;
}

int dovo256_i2c_write_cb(int camera_id, uint16_t reg, uint8_t value)
{
    // Read once, so the descriptor in the error text is the one that was used for the write.
    const int fd = i2c_fd;
    if (i2c_rdwr_write_byte(fd, 0x45, reg, value) != 0) {
        printf("IR256 i2c_fd Write error:fd=%d,addr=0x%x, reg=0x%x,val=0x%x\n", fd, 0x45, reg, value);
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- K values

namespace {

// The K-value file of the device's working folder, wherever this machine started the program.
std::string kfb_path()
{
    return m_path_workdir_file(kKfbFile);
}

} // namespace

int readKFB(kfb_record *rec)
{
    // Opened as every file the program reads: never a FIFO or a folder standing at the name.
    FILE *f = m_path_fopen(m_path(kfb_path()), "rb");
    if (!f) {
        printf("error: readKFB read error!\n");
        return -1;
    }
    uint8_t b[8];
    const size_t n = fread(b, 1, sizeof(b), f);
    fclose(f);
    // The whole values a short file holds are read: a setter keeps them.
    for (size_t i = 0; i < 4 && i * 2 + 2 <= n; i++)
        rec->value[i] = static_cast<int16_t>(b[i * 2] | b[i * 2 + 1] << 8);
    // A file of 5 bytes has filled values 0 and 1 and still gives -1. The getter refuses such a
    // record, while the setter ignores the result and keeps what was read.
    if (n < sizeof(b)) {
        M_LOGE("%s holds %zu of its %zu bytes: %zu whole K values read", kKfbFile, n, sizeof(b), n / 2);
        printf("error: readKFB read error!\n");
        return -1;
    }
    return 0;
}

int writeKFB(const kfb_record *rec)
{
    uint8_t b[8];
    for (int i = 0; i < 4; i++) {
        // Made unsigned before it is split, so negative values store their 16-bit pattern: -2 is
        // 0xFFFE and is written as FE FF. readKFB turns it back into -2.
        const auto v = static_cast<uint16_t>(rec->value[i]);
        b[i * 2] = static_cast<uint8_t>(v & 0xff);
        b[i * 2 + 1] = static_cast<uint8_t>(v >> 8);
    }
    // The K values replace the file whole: a cut keeps the old values or the new.
    if (file_replace_data(kfb_path().c_str(), b, sizeof(b)) != 0) {
        printf("error: writeKFB read error!\n");
        return -1;
    }
    return 0;
}

// Treats values 0 and 1 as one pair and 2 and 3 as another. Only a pair that is zero in both
// places gets 10000 in its first value: 0, 0, 5, 0 becomes 10000, 0, 5, 0.
void kfb_apply_defaults(kfb_record *rec)
{
    if (rec->value[2] == 0 && rec->value[3] == 0)
        rec->value[2] = 10000;
    if (rec->value[0] == 0 && rec->value[1] == 0)
        rec->value[0] = 10000;
}

int dovo256_get_k_value_cb(int camera_id, int reserved, int kind, float *value)
{
    kfb_record rec{};
    // The file is read before the arguments are checked, so an unreadable file gives -1 even for a
    // bad kind, and -1004 means the file was fine.
    if (readKFB(&rec) != 0)
        return -1;
    kfb_apply_defaults(&rec);
    if (kind < 0 || kind > 3 || !value)
        return -1004;
    *value = rec.value[kind];
    return 0;
}

int dovo256_set_k_value_cb(int camera_id, int reserved, int kind, float value)
{
    kfb_record rec{}; // a missing file starts from zeros
    readKFB(&rec);
    // Applied before the new value goes in, so the defaults are written to the file along with it.
    // With no file, setting kind 1 to 50 stores 10000, 50, 10000, 0.
    kfb_apply_defaults(&rec);
    if (kind < 0 || kind > 3)
        return -1004;
    // std::clamp would let a NaN through, and converting it to an integer is undefined. Infinities
    // need no such test, because the limits below catch them.
    if (std::isnan(value))
        return -1;
    // The file keeps 16 bits: larger values are held at its limits rather than wrapped.
    const float v = std::clamp(value + 0.5f, -32768.0f, 32767.0f);
    // The cast cuts off the fraction, which is why 0.5 was added above: 99.6 becomes 100.1 and is
    // stored as 100.
    rec.value[kind] = static_cast<int16_t>(v);
    return writeKFB(&rec) == 0 ? 0 : -1;
}
