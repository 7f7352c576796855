// The 256x192 module's state, its two start paths and the stop, the small device functions,
// and the Zevo-C frame path: the SPI reader, the stream thread that feeds the video pipeline
// and the temperature thread that measures each frame.
#include "krm256/TinySensor.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "doduravadu.h"
#include "dudizodiv.h"
#include "falcon_cmd.h"
#include "i2c.h"
#include "krm256/m_ir256_vdcmd.h"
#include "krm256/zevoc/camera.h"
#include "ruzuzaradavu.h"
#include "sensor/jl_module.h"
#include "sensor/m_palette.h"
#include "tool/m_bus.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_thread.h"
#include "vdcmd.h"
#include "zuvivedo.h"

// A macro rather than a function, so that the file, function and line logged are those of the
// caller.
#define M_LOGW(...) m_log_write(4, __FILE__, __func__, __LINE__, __VA_ARGS__)

// Raised once the module has accepted the preview start or answered the version query;
// set_mini256_stop lowers it, while zevoc_uninit leaves it as it is.
std::atomic<int> mini256_started{0};
int ir256_high_temp_limit = 550;
int ir256_low_temp_limit = 0;

namespace {

constexpr const char *kI2cBus = "/dev/i2c-3";
constexpr const char *kSpiDev = "/dev/spidev1.0";
constexpr const char *kGpioDev = "/dev/gpio-iracmera";
constexpr uint32_t kSpiSpeed = 25000000;
constexpr uint8_t kSpiMode = 3;
constexpr uint8_t kSpiBits = 8;
constexpr uint16_t kSpiDelayUs = 10;
constexpr int kSpiChunk = 4096;
constexpr int kSpiHeader = 512;
constexpr uint8_t kRequestImage = 0xAA;
constexpr uint8_t kRequestTemp = 0xCC;
constexpr uint8_t kRequestMore = 0x55;
constexpr uint16_t kPollsAtStart = 20000;
constexpr auto kPausePoll = std::chrono::milliseconds(100);
// The pipeline's frame: the module's picture is scaled up to it.
constexpr int kOutW = 640, kOutH = 480;
// Width in the low 16 bits and height in the high 16: 256 | 192 << 16 is 0x00C00100. The shift
// binds tighter than the or, so no parentheses are needed.
constexpr uint32_t kTempResolution = ZEVOC_W | ZEVOC_H << 16;

enum : uint8_t { kGpioCameraOn = 0x82, kGpioCameraOff = 0x83, kGpioRelayOn = 0x84, kGpioRelayOff = 0x85 };

struct ZevocSensor {
    // The height counts both halves stacked: 192 rows of picture and 192 rows of temperatures make
    // 384.
    zevoc_stream_info stream{256, 384, 25};
    int image_bytes = ZEVOC_HALF_BYTES;
    int temp_bytes = ZEVOC_HALF_BYTES;
    std::vector<uint8_t> raw;    // both halves as the module sends them
    std::vector<uint8_t> image;  // the image half (YUYV)
    std::vector<uint16_t> temp;  // the temperature half, 1/64 K
    std::vector<uint16_t> rotated;
    std::atomic<int> spi_fd{-1};
    std::atomic<uint32_t> frame_count{0};
    uint64_t temp_seq = 0; // under dev_lock: temperature halves read
};

// Made once and kept for the run: a stop never frees what a late thread may still touch.
ZevocSensor zevoc_sensor;
// The code below takes the locks of this path one at a time, never one inside another, so they
// have no order to keep among them. A path that nests two of them would have to set one.
std::mutex frame_lock; // the image half
// Also the mutex that temp_ready waits on, so temp_seq must change under it for the waiter to see
// a new half reliably.
std::mutex dev_lock;   // the temperature half and its rotated copy
std::condition_variable temp_ready;
std::once_flag buffers_once;

std::atomic<int> zevoc_inited{0};
std::atomic<int> zevoc_running{0};
std::atomic<int> zevoc_paused{1};
std::atomic<int> quad_on{0};

// Threads of the Zevo-C path still in their bodies; the stop waits for none.
std::mutex threads_lock;
std::condition_variable threads_done;
int threads_alive = 0;

// Results of the temperature thread.
std::mutex results_lock;
zevoc_temp_stats whole_frame{};
float centre_temp = 0;
int centre_x = 128, centre_y = 96;
zevoc_temp_stats quads[4]{};

std::atomic<int> gpio_fd{-1};
uint8_t fw_version[4] = {}; // as the module sends them, logged 4th byte first
std::mutex fw_lock;

// Handed to the gain switch by the temperature thread without a lock; zevoc_init resets it before
// that thread starts.
zevoc_gain_state gain_state{};

void keep_version(const uint8_t v[4])
{
    std::lock_guard<std::mutex> g(fw_lock);
    memcpy(fw_version, v, sizeof(fw_version));
}

// Transport set-up of both start paths; the SDK's result.
int transport_setup()
{
    // Each call runs only when the one before it did not return a negative value, so the result is
    // that of the first failure or of the last step.
    int ret = vdcmd_init(VDCMD_TRANSPORT_I2C);
    if (ret >= 0)
        ret = vdcmd_poll_count_set(kPollsAtStart);
    if (ret >= 0)
        ret = i2c_config_set(kI2cBus);
    return ret;
}

// Sends one command byte to the open GPIO device. Returns -1 while the device is closed or when
// the byte was not written, so callers may use it before gpio_iracmera_init without harm to other
// descriptors.
int gpio_write(uint8_t command)
{
    int fd = gpio_fd;
    if (fd < 0)
        return -1;
    return write(fd, &command, 1) == 1 ? 0 : -1;
}

// Counted by the thread that starts another, not by the new thread itself; see start_thread.
void thread_started()
{
    std::lock_guard<std::mutex> g(threads_lock);
    threads_alive++;
}

void thread_ended()
{
    // Told under the lock: the waiter may end the program as soon as it wakes, and the
    // condition must not be in use then.
    std::lock_guard<std::mutex> g(threads_lock);
    threads_alive--;
    threads_done.notify_all();
}

void *stream_entry(void *)
{
    zevoc_stream_thread();
    thread_ended();
    return nullptr;
}

void *temp_entry(void *)
{
    zevoc_temp_thread();
    thread_ended();
    return nullptr;
}

bool start_thread(m_thread_fn fn)
{
    // Counted before the thread exists: a quick thread could otherwise end before it was counted,
    // and a stop in between would see zero and not wait for it. A failed start takes the count
    // back.
    thread_started();
    if (createThreadSimple(1, 1, 0, fn, nullptr) != 0) {
        thread_ended();
        M_LOGE("ir256:thread not started");
        return false;
    }
    return true;
}

// Wakes the temperature thread from its wait, then gives both threads up to five seconds to leave.
// The running flag must be cleared first, or the loops have no reason to end. A wake-up that falls
// just before the wait begins costs at most that wait's 200 ms timeout.
void wait_threads()
{
    temp_ready.notify_all();
    std::unique_lock<std::mutex> g(threads_lock);
    if (!threads_done.wait_for(g, std::chrono::seconds(5), [] { return threads_alive == 0; }))
        M_LOGE("ir256:threads still running");
}

// Tests the running flag as well as the pause, so a stop ends the wait even though the pause stays
// set. A change of either flag is noticed after at most one 100 ms sleep. Callers must test
// zevoc_running again afterwards.
void idle_while_paused()
{
    while (zevoc_running && zevoc_paused) {
        std::this_thread::sleep_for(kPausePoll);
        M_LOGI("ir256:pause ");
    }
}

// Nearest-neighbour scale of a 256x192 YUYV picture to the pipeline's 640x480 YUYV frame;
// each output pair takes its chroma from the source pair of its first pixel.
void scale_yuyv(const uint8_t *src, uint8_t *dst)
{
    for (int oy = 0; oy < kOutH; oy++) {
        // Integer division picks the source row: output rows 0, 1 and 2 give 0, row 3 gives 1 (3 *
        // 192 / 480) and row 5 gives 2. The product comes first, since oy / kOutH alone would be
        // 0.
        const uint8_t *row = src + (oy * ZEVOC_H / kOutH) * ZEVOC_W * 2;
        uint8_t *out = dst + oy * kOutW * 2;
        for (int ox = 0; ox < kOutW; ox += 2) {
            // For ox = 4 the two pixels come from source columns 1 (4 * 256 / 640) and 2 (5 * 256
            // / 640).
            int sx0 = ox * ZEVOC_W / kOutW, sx1 = (ox + 1) * ZEVOC_W / kOutW;
            // YUYV stores Y0 U Y1 V for two pixels, so the chroma sits at an even column: source
            // column 1 is rounded down to 0, and bytes 1 and 3 from there are its U and V. Without
            // the rounding U and V would be swapped on odd columns.
            const uint8_t *pair = row + (sx0 & ~1) * 2;
            out[ox * 2] = row[sx0 * 2];
            out[ox * 2 + 1] = pair[1];
            out[ox * 2 + 2] = row[sx1 * 2];
            out[ox * 2 + 3] = pair[3];
        }
    }
}

zevoc_temp_stats stats_from(const temp_rect_result &r)
{
    // Filled by position, so this order must follow the field order of zevoc_temp_stats: the
    // maximum with its place, then the minimum with its place.
    return {zevoc_raw_to_celsius(r.max), r.max_x, r.max_y, zevoc_raw_to_celsius(r.min), r.min_x, r.min_y};
}

} // namespace

// ------------------------------------------------------------------ state, start and stop

zevoc_gain_state *ir256_gain_state()
{
    return &gain_state;
}

// Puts the path's state back to stopped and paused before each start. It also turns the quadrant
// measurement and automatic gain off and the high limit back to 550, so settings made before
// zevoc_init do not survive it.
int zevoc_globals_init()
{
    zevoc_sensor.stream = {256, 384, 25};
    zevoc_sensor.spi_fd = -1;
    zevoc_inited = 0;
    zevoc_running = 0;
    zevoc_auto_gain = 0;
    quad_on = 0;
    zevoc_paused = 1;
    // The buffers are sized on the first start only. Later starts keep the same memory and the
    // last contents, so pointers into it held by a thread stay valid.
    std::call_once(buffers_once, [] {
        zevoc_sensor.raw.assign(static_cast<size_t>(zevoc_sensor.image_bytes + zevoc_sensor.temp_bytes), 0);
        zevoc_sensor.image.assign(static_cast<size_t>(zevoc_sensor.image_bytes), 0);
        zevoc_sensor.temp.assign(static_cast<size_t>(zevoc_sensor.temp_bytes / 2), 0);
        zevoc_sensor.rotated.assign(zevoc_sensor.temp.size(), 0);
    });
    ir256_high_temp_limit = 550;
    return 0;
}

int zevocStreamOn(const zevoc_stream_info *sensor)
{
    // The casts narrow the stream values: width and height must fit 16 bits and the frame rate 8
    // bits, which 256, 384 and 25 do.
    preview_params p{0, 0, static_cast<uint16_t>(sensor->width), static_cast<uint16_t>(sensor->height),
                     static_cast<uint8_t>(sensor->fps), 8};
    int ret = preview_start(&p);
    if (ret < 0)
        printf("I2C stream start:%d\n", ret);
    return ret;
}

int ZevoC_stream_on(const zevoc_stream_info *sensor)
{
    return zevocStreamOn(sensor);
}

// Brings the module up in order: I2C transport, preview stream, version query, then the SPI port
// that the frames are read through. A negative result ends it at that step, and zevoc_init then
// starts no threads.
int ZevoC_init()
{
    int ret = transport_setup();
    if (ret < 0) {
        M_LOGE("ir256:register_i2c_device_node error:%d", ret);
        return ret;
    }
    ret = zevocStreamOn(&zevoc_sensor.stream);
    if (ret < 0) {
        M_LOGE("ir256:ir_camera_stream_on error:%d", ret);
        return ret;
    }
    zevoc_frame_rate_set(zevoc_sensor.stream.fps);
    mini256_started = 1;
    // The query gets a buffer of 26 bytes, zeroed beforehand; keep_version takes only the first
    // four.
    uint8_t v[26] = {};
    get_device_info(4, v);
    keep_version(v);
    M_LOGI("ir256:-----------ZevoC_FW:V%d.%d.%d.%d-------------", v[3], v[2], v[1], v[0]);
    int fd = spiInit(kSpiDev, kSpiSpeed, kSpiMode, kSpiBits);
    if (fd < 0) {
        M_LOGE("ir256:spiInit error:%s", strerror(errno));
        return -1;
    }
    zevoc_sensor.spi_fd = fd;
    ret = set_prop_auto_shutter_params(6, 0);
    M_LOGI("ir256:SHUTTER_PROP_ANY_INTERVAL:%d", ret);
    ir256_set_imageFlyerMode(1);
    return 0;
}

// Full start with the SPI frame path. A second call while running returns 0 and changes nothing;
// after a failure zevoc_inited is still 0, so the next call tries the whole sequence again.
int zevoc_init()
{
    if (zevoc_inited)
        return 0;
    setPallet(1);
    zevoc_globals_init();
    if (ZevoC_init() < 0) {
        M_LOGE("ir256:---------ZevoC_init false-----------");
        return -1;
    }
    zevoc_inited = 1;
    // Must be set before the threads start: both loops test it on entry and would return at once.
    zevoc_running = 1;
    // The relay is driven by the temperature thread; the stop closes the device again.
    gpio_iracmera_init();
    jl_module_start();
    // Done before the temperature thread exists, which passes this state to the gain switch.
    zevoc_gain_state_reset(&gain_state);
    start_thread(stream_entry);
    start_thread(temp_entry);
    // The threads were held by the pause that zevoc_globals_init set; from here they read frames.
    zevoc_paused = 0;
    M_LOGI("ir256:---------TinySensor init-----------");
    get_ZevocParms();
    return 0;
}

// Stops in an order that matters: flags first, then the wait for the threads, and only then the
// preview, the SPI descriptor and the GPIO device. The temperature thread may still switch the
// relay until it has left its loop. Does nothing when not started.
int zevoc_uninit()
{
    M_LOGI("ir256:---------zevoc_uninit-----------");
    if (!zevoc_inited)
        return 0;
    zevoc_paused = 1;
    zevoc_running = 0;
    zevoc_inited = 0;
    // The threads use the SPI device until they have left their loops.
    wait_threads();
    preview_stop(0);
    // The exchange takes the descriptor out as it is read, so it is closed once and a later
    // transfer finds -1 rather than a number the system may have given to another file.
    int fd = zevoc_sensor.spi_fd.exchange(-1);
    if (fd >= 0)
        close(fd);
    M_LOGI("ir256:---------TinySensor exit!-----------");
    gpio_iracmera_close();
    return 0;
}

// Start path without the SPI reader: it opens no SPI device, starts no threads and leaves
// zevoc_inited alone, so zevoc_uninit has nothing to undo after it. The version query doubles as
// the test that a module is present, and mini256_started is raised only when that succeeds.
int init_mini_256()
{
    M_LOGI("%s: start!", __func__);
    mini256_write_lib_version();
    mini256_sdk_log_level_set(1);
    M_LOGI("camera_param.width %d camera_param.height %d camera_param.fps %d", 256, 192, 25);
    int ret = transport_setup();
    if (ret < 0) {
        M_LOGE("%s:register_i2c_device_node error:%d", __func__, ret);
        return ret;
    }
    uint8_t v[26] = {};
    ret = get_device_info(4, v);
    if (ret < 0) {
        // Nothing answers on the bus: the module is not there.
        M_LOGE("%s:get_device_info error:%d", __func__, ret);
        return ret;
    }
    keep_version(v);
    M_LOGI("-----------ZevoC_FW:V%d.%d.%d.%d-------------", v[3], v[2], v[1], v[0]);
    ret = set_prop_auto_shutter_params(6, 0);
    M_LOGI("SHUTTER_PROP_ANY_INTERVAL:%d", ret);
    set_prop_auto_shutter_params(1, 60);
    mini256_started = 1;
    ir256_set_imageFlyerMode(1);
    get_ZevocParms();
    M_LOGI("%s:end!!", __func__);
    return 0;
}

void set_mini256_stop()
{
    mini256_started = 0;
}

// Returns 1 for firmware whose version, as logged, ends in 1.3. Until a start path has stored a
// version the bytes are all zero and the result is 0.
int get_mini256_version()
{
    uint8_t v[4];
    {
        // Copied under the lock, so that the comparison and the log line use the four bytes of one
        // version.
        std::lock_guard<std::mutex> g(fw_lock);
        memcpy(v, fw_version, sizeof(v));
    }
    int ret = v[1] == 1 && v[0] == 3 ? 1 : 0;
    M_LOGI("ir256:-----------ZevoC_FW:V%d.%d.%d.%d--------ret %d-----", v[3], v[2], v[1], v[0], ret);
    return ret;
}

void mini256_sdk_log_level_set(int level)
{
    // Levels 0 and 1 pass unchanged and every other value, negative ones included, becomes 2.
    int l = level == 0 ? 0 : level == 1 ? 1 : 2;
    mzuvc_log_level_set(l);
    mztemp_log_level_set(l);
    mzprocess_log_level_set(l);
    mzparse_log_level_set(l);
}

int mini256_write_lib_version()
{
    const char *lines[] = {"libmzsample 1.3.0", mzuvc_version_get(), mztemp_version_get(), mzprocess_version_get(),
                           mzparse_version_get()};
    for (const char *l : lines)
        printf("%s\n", l);
    // A relative path: the list lands in the directory the program was started from or has since
    // changed to.
    FILE *f = fopen("./libs_version.txt", "w");
    if (!f)
        return -1;
    for (const char *l : lines)
        fprintf(f, "%s\n", l);
    // The text is buffered, so a full disk may show only here; closing then returns a nonzero
    // result.
    return fclose(f);
}

// Returns the descriptor itself, not 0, or a negative value on failure. The descriptor stays owned
// by gpio_fd, so callers must not close it; gpio_iracmera_close does.
int gpio_iracmera_init()
{
    int fd = open(m_path(kGpioDev).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        M_LOGE("ir256:open %s false =%d", kGpioDev, fd);
        return fd;
    }
    // The new descriptor is in place before the old one is closed, so a repeated call leaks
    // nothing and gpio_write does not meet -1 in between.
    int old = gpio_fd.exchange(fd);
    if (old >= 0)
        close(old);
    return fd;
}

int gpio_iracmera_close()
{
    int fd = gpio_fd.exchange(-1);
    if (fd >= 0)
        close(fd);
    return 0;
}

int gpio_iracmera_set(int on)
{
    return gpio_write(on ? kGpioCameraOn : kGpioCameraOff);
}

int gpio_relay_sw(int on)
{
    return gpio_write(on ? kGpioRelayOn : kGpioRelayOff);
}

// Holds until the next zevoc_init, which sets the limit back to 550.
int set_ht_warning(int celsius)
{
    ir256_high_temp_limit = celsius;
    return 0;
}

int set_lt_warning(int celsius)
{
    ir256_low_temp_limit = celsius;
    return 0;
}

// Writes the module command directly through a descriptor of its own, opened and closed here. The
// parameter byte is inverted: ng of 0 sends 1, and any other value sends 0.
int set_dvp_voltage(int ng)
{
    int fd = open(m_path(kI2cBus).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        M_LOGE("i2c_test_init failed");
        return -1;
    }
    // Module command 0x0E05 with its parameter byte, written at the command buffer.
    uint8_t msg[10] = {0x1D, 0x00, 0x05, 0x0E, static_cast<uint8_t>(ng == 0 ? 1 : 0), 0, 0, 0, 0, 0};
    int ret;
    {
        // The lock object lives to the end of this block, so it covers the write and is released
        // before the logging.
        auto window = vdcmd_lock();
        ret = ir256_i2c_write_bytes(fd, IR256_I2C_ADDR, msg, sizeof(msg));
    }
    for (size_t i = 0; i < sizeof(msg); i++)
        M_LOGD("D[%d]:0x%02x", static_cast<int>(i), msg[i]);
    if (ret == 0)
        M_LOGI("set_dvp_voltage ok:%d", ng);
    else
        M_LOGE("set_dvp_voltage ng:%d", ng);
    close(fd);
    return 0;
}

// ------------------------------------------------------------------ SPI reader

int spiInit(const char *path, uint32_t speed, uint8_t mode, uint8_t bits)
{
    int fd = open(m_path(path).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        M_LOGW("Unable to open SPI device: %s", strerror(errno));
        return -1;
    }
    struct Step {
        unsigned long request;
        void *arg;
        const char *error;
    };
    // The steps hold pointers to these copies: each setting is written from its variable, then
    // read back into it, so the variables must outlive the loop.
    uint8_t m = mode, b = bits;
    uint32_t s = speed;
    const Step steps[] = {
        {SPI_IOC_WR_MODE, &m, "Can't set spi mode"},
        {SPI_IOC_RD_MODE, &m, "Can't get spi mode"},
        {SPI_IOC_WR_BITS_PER_WORD, &b, "Can't set bits per worde"},
        {SPI_IOC_RD_BITS_PER_WORD, &b, "Can't get bits per word"},
        {SPI_IOC_WR_MAX_SPEED_HZ, &s, "Can't set max speed hz"},
        {SPI_IOC_RD_MAX_SPEED_HZ, &s, "Can't get max speed hz"},
    };
    for (const Step &step : steps) {
        if (m_spi_request(fd, step.request, step.arg) < 0) {
            // Logged before the close, which may itself change errno.
            M_LOGW("%s: %s", step.error, strerror(errno));
            close(fd);
            return -1;
        }
    }
    return fd;
}

int zevoc_spi_transfer(int fd, const uint8_t *tx, uint8_t *rx, int length)
{
    // Zeroed first, so the fields not set below ask for nothing special. SPI sends and receives at
    // once, so both buffers must hold length bytes.
    spi_ioc_transfer tr{};
    tr.tx_buf = reinterpret_cast<uintptr_t>(tx);
    tr.rx_buf = reinterpret_cast<uintptr_t>(rx);
    tr.len = static_cast<uint32_t>(length);
    tr.speed_hz = kSpiSpeed;
    tr.delay_usecs = kSpiDelayUs;
    tr.bits_per_word = kSpiBits;
    return m_spi_request(fd, SPI_IOC_MESSAGE(1), &tr);
}

// Reads one half of a frame in 4096-byte transfers: mode 0 asks for the image, 1 for the
// temperatures. Fills dst with exactly size bytes, or returns -1 when a transfer fails, by which
// time dst may be partly written; callers therefore read into a buffer of their own first.
int zevoc_spi_read_frame(uint8_t *dst, int size, int mode)
{
    if (!dst || size <= 0)
        return -1;
    uint8_t tx[kSpiChunk] = {};
    uint8_t rx[kSpiChunk];
    tx[0] = mode == 0 ? kRequestImage : mode == 1 ? kRequestTemp : 0x00;
    int fd = zevoc_sensor.spi_fd;
    if (zevoc_spi_transfer(fd, tx, rx, kSpiChunk) < 0)
        return -1;
    // The first transfer opens with 512 header bytes, leaving 3584 of data. A 256x192 half at two
    // bytes a pixel is 98304 bytes, so 24 more transfers follow, and just 512 bytes are taken from
    // the last.
    int taken = std::min(size, kSpiChunk - kSpiHeader);
    memcpy(dst, rx + kSpiHeader, static_cast<size_t>(taken));
    // From the second transfer on the module is asked to continue, and the data begins at byte 0
    // of the reply.
    tx[0] = kRequestMore;
    while (taken < size) {
        if (zevoc_spi_transfer(fd, tx, rx, kSpiChunk) < 0)
            return -1;
        int n = std::min(size - taken, kSpiChunk);
        memcpy(dst + taken, rx, static_cast<size_t>(n));
        taken += n;
    }
    return 0;
}

// ------------------------------------------------------------------ threads

void *loopPullStream_Zevoc(void *)
{
    M_LOGI("ir256:---------loopPullStream_Zevoc %d-----------", zevoc_sensor.stream.fps);
    std::vector<uint8_t> out(static_cast<size_t>(kOutW * kOutH * 2));
    std::vector<uint8_t> image(static_cast<size_t>(zevoc_sensor.image_bytes));
    std::vector<uint8_t> half(static_cast<size_t>(zevoc_sensor.temp_bytes));
    while (zevoc_running) {
        idle_while_paused();
        if (!zevoc_running)
            break;
        bool ok;
        {
            std::lock_guard<std::mutex> g(frame_lock);
            // Read into the thread's own buffer and copied only when complete, so zevoc_frame_get
            // never returns a half-read picture. The lock is held during the transfers, so that
            // getter may wait for a whole read.
            ok = zevoc_spi_read_frame(image.data(), zevoc_sensor.image_bytes, 0) == 0;
            if (ok) {
                memcpy(zevoc_sensor.image.data(), image.data(), image.size());
                zevoc_sensor.frame_count++;
            }
        }
        if (!ok) {
            // A frame with a failed transfer is dropped; the port gets a frame's time to recover.
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            continue;
        }
        {
            std::lock_guard<std::mutex> g(dev_lock);
            auto *t = reinterpret_cast<uint8_t *>(zevoc_sensor.temp.data());
            // A failed temperature read keeps the previous half and its sequence number, so the
            // temperature thread sees nothing new, while the picture already read still goes to
            // the pipeline.
            if (zevoc_spi_read_frame(half.data(), zevoc_sensor.temp_bytes, 1) == 0) {
                memcpy(t, half.data(), half.size());
                zevoc_sensor.temp_seq++;
            }
        }
        temp_ready.notify_all();
        // Works on the thread's own copy, so neither scaling nor sending holds a lock.
        scale_yuyv(image.data(), out.data());
        sendImageBuffer(out.data(), static_cast<int>(out.size()));
    }
    return nullptr;
}

void *loopPullTemp_Zevoc(void *)
{
    uint64_t seen = 0;
    std::vector<uint16_t> frame(zevoc_sensor.rotated.size());
    while (zevoc_running) {
        idle_while_paused();
        {
            std::unique_lock<std::mutex> g(dev_lock);
            // The sequence number tells a new half from a spurious wake-up. It is compared for
            // difference, not counted: when measuring takes longer than a frame, the halves in
            // between are skipped and the newest is used. The timeout lets the loop look at the
            // pause and running flags when no frames come.
            if (!temp_ready.wait_for(g, std::chrono::milliseconds(200),
                                     // cppcheck-suppress CastIntegerToAddressAtReturn ; a lambda
                                     [&] { return !zevoc_running || zevoc_sensor.temp_seq != seen; }))
                continue;
            if (!zevoc_running)
                break;
            seen = zevoc_sensor.temp_seq;
            rotate_180(zevoc_sensor.temp.data(), kTempResolution, PIXEL_FORMAT_Y16, zevoc_sensor.rotated.data());
            // A copy to measure outside the lock, so the stream thread can read the next half
            // meanwhile. All positions reported below refer to this picture turned by 180 degrees.
            frame = zevoc_sensor.rotated;
        }
        if (zevoc_auto_gain)
            zevoc_auto_gain_switch(&gain_state, frame.data(), kTempResolution);
        else
            zevoc_overexposure_guard(frame.data(), kTempResolution, 10 * zevoc_sensor.stream.fps);

        zevoc_temp_stats whole{};
        bool have_whole = zevoc_rect_temp(frame.data(), ZEVOC_W, ZEVOC_H, 0, 0, 255, 191, &whole) == 0;
        uint16_t c = 0;
        bool have_centre = get_point_temp(frame.data(), kTempResolution, 128, 96, &c) == 0;
        float hottest;
        {
            std::lock_guard<std::mutex> g(results_lock);
            if (have_whole)
                whole_frame = whole;
            if (have_centre) {
                centre_temp = zevoc_raw_to_celsius(c);
                centre_x = 128;
                centre_y = 96;
            }
            // Read under the lock but used after it, so no lock is held while the relay is
            // switched. If the measurement failed this is an older value, which is why have_whole
            // is tested too.
            hottest = whole_frame.max_temp;
        }
        // The limit itself does not trigger: at 550 the maximum must be above 550.0. This loop
        // only ever switches the relay on; switching it off takes a call of gpio_relay_sw(0).
        if (have_whole && hottest > static_cast<float>(ir256_high_temp_limit))
            gpio_relay_sw(1);
        if (quad_on) {
            // Left and right of the upper half, then of the lower half; the index is the one
            // zevoc_quad_temp_get takes. Each quadrant spans 127 columns and 95 rows beyond its
            // start, so the last one ends at 128 + 127 = 255 and 96 + 95 = 191.
            constexpr int kStarts[4][2] = {{0, 0}, {128, 0}, {0, 96}, {128, 96}};
            for (int i = 0; i < 4; i++) {
                zevoc_temp_stats q{};
                if (zevoc_rect_temp(frame.data(), ZEVOC_W, ZEVOC_H, kStarts[i][0], kStarts[i][1], 127, 95, &q) == 0) {
                    std::lock_guard<std::mutex> g(results_lock);
                    quads[i] = q;
                }
            }
        }
    }
    return nullptr;
}

int zevoc_stream_thread()
{
    loopPullStream_Zevoc(nullptr);
    return 0;
}

int zevoc_temp_thread()
{
    loopPullTemp_Zevoc(nullptr);
    return 0;
}

void zevoc_frame_get(zevoc_frame_copy *copy)
{
    if (!copy)
        return;
    std::lock_guard<std::mutex> g(frame_lock);
    // Bounded by both buffers. Before the first start the image is empty, so the copy reports size
    // 0 and leaves data untouched.
    size_t n = std::min(sizeof(copy->data), zevoc_sensor.image.size());
    if (n)
        memcpy(copy->data, zevoc_sensor.image.data(), n);
    copy->size = static_cast<int>(n);
    // Taken under the lock the count is raised under, so it belongs to the picture just copied.
    copy->frame_count = zevoc_sensor.frame_count;
}

void zevoc_temp_frame_get(uint16_t *dst)
{
    if (!dst)
        return;
    // dst must have room for the whole rotated half, one value per pixel; before the first start
    // nothing is written. The lock keeps the copy from mixing two frames.
    std::lock_guard<std::mutex> g(dev_lock);
    std::copy(zevoc_sensor.rotated.begin(), zevoc_sensor.rotated.end(), dst);
}

int zevoc_quad_temp_get(zevoc_temp_stats *dst, int index)
{
    if (!dst || index < 0 || index > 3)
        return -1;
    std::lock_guard<std::mutex> g(results_lock);
    *dst = quads[index];
    return 0;
}

// Turning this off stops the updates but does not clear the results, so zevoc_quad_temp_get keeps
// returning the last ones.
void ir256_set_quad_temp(int on)
{
    quad_on = on ? 1 : 0;
}

void zevoc_frame_temps_get(zevoc_temp_stats *whole, float *centre)
{
    std::lock_guard<std::mutex> g(results_lock);
    if (whole)
        *whole = whole_frame;
    if (centre)
        *centre = centre_temp;
}

// Leaves stats untouched when the SDK reports an error, and passes that error on; stats may be
// null when only the result matters.
int zevoc_rect_temp(const uint16_t *frame, int width, int height, int x, int y, int ex, int ey, zevoc_temp_stats *stats)
{
    temp_rect_result r{};
    int ret = get_rect_temp(frame, temp_frame_size(static_cast<uint16_t>(width), static_cast<uint16_t>(height)),
                            temp_rect{x, y, ex, ey}, &r);
    if (ret != 0)
        return ret;
    if (stats)
        *stats = stats_from(r);
    return 0;
}

float zevoc_raw_to_celsius(uint16_t raw)
{
    // The unit is 1/64 K: a raw 19200 is 300 K, or 26.85 degrees.
    return static_cast<float>(raw) / 64.0f - 273.15f;
}

float zevoc_raw16_to_celsius(uint16_t raw)
{
    // Same for values in 1/16 K, where 4800 is 300 K.
    return static_cast<float>(raw) / 16.0f - 273.15f;
}

float temp_val(const uint16_t *frame, int width, int height, int x, int y)
{
    // A rejected call returns 0, which is also a possible temperature; only the log line tells the
    // two apart.
    if (!frame || width != ZEVOC_W || x < 0 || x > 255 || y < 0 || y > 191) {
        M_LOGE("ir256:输入参数有误：w：{%d} h：{%d} x：{%d} y：{%d}", width, height, x, y);
        return 0;
    }
    return zevoc_raw_to_celsius(frame[y * ZEVOC_W + x]);
}

void zevoc_y14_to_gray(uint8_t *rgb, const uint16_t *values, int count)
{
    for (int i = 0; i < count; i++) {
        // Clamped to 14 bits so the scaled value fits a byte: 16383 gives 255, 8192 gives 127, and
        // anything larger is white.
        uint32_t v = std::min<uint32_t>(values[i], 16383);
        uint8_t g = static_cast<uint8_t>(v * 255 / 16383);
        // Three equal bytes per value, so rgb must hold three times count bytes.
        rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = g;
    }
}

int saveToFile(const void *data, size_t length)
{
    // Replaces the file left in the working directory by an earlier call.
    FILE *f = fopen("test.yuv", "wb");
    if (!f) {
        fprintf(stderr, "Cannot open output file.\n");
        return -1;
    }
    size_t n = fwrite(data, 1, length, f);
    fclose(f);
    return n == length ? 0 : -1;
}

// ------------------------------------------------------------------ analogue output

int ir256_set_cvbs_out(int on)
{
    using std::chrono::milliseconds;
    auto pause = [](int ms) { std::this_thread::sleep_for(milliseconds(ms)); };
    // Each step once more after its pause when it failed; the sequence goes on either way.
    auto step = [&](int command, int retry_ms) {
        int ret = ir256_i2c_send(command);
        if (ret != 0) {
            pause(retry_ms);
            ret = ir256_i2c_send(command);
        }
        return ret;
    };
    int ret;
    // Blocks the caller through the pauses: at least 1.1 s for on (600 + 500 ms) and 1.5 s for off
    // (three of 500 ms), more with retries. Only the last command's result is returned, so an
    // earlier step that failed twice does not show in it.
    if (on) {
        step(5, 500);
        pause(600);
        step(1, 100);
        pause(500);
        ret = step(6, 300);
    } else {
        for (int command : {3, 3, 1}) {
            step(command, 100);
            pause(500);
        }
        ret = step(0, 100);
    }
    return ret;
}

int ir256_set_cvbs_palette(int palette)
{
    int command = palette == 0 ? 7 : 8;
    int ret = ir256_i2c_send(command);
    if (ret != 0) {
        M_LOGE("ir256:ir256_i2c_send  %s error", command == 7 ? "IR_CVBS_WR" : "IR_CVBS_HR");
        // One second attempt, at once and without a pause; its result replaces the first.
        ret = ir256_i2c_send(command);
    }
    return ret;
}
