// Host stand-in of the image-algorithm library. It makes a plain picture of the raw frames
// (Y = raw >> 6, no colour), plays the library's start-up, shutter and K-collection dialogue
// with the program's callbacks, and journals every call and callback, one line each, to
// $VR_ROOT/sim/ita.log: "NAME args -> result" (handle left out), "cb SLOT args -> result".
#include "ita.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

static_assert(sizeof(ITA_CALLBACKS) == 27 * sizeof(void (*)()), "27 callback slots");
static_assert(sizeof(ITA_ISP_RESULT) == 8 * sizeof(void *), "eight pointer-sized words");

namespace {

constexpr int kWidth = 256, kHeight = 192;
constexpr int kRawBytes = kWidth * kHeight * 2;
constexpr int kPictureBytes = kWidth * kHeight * 2; // packed YUYV
constexpr int kSettlingFrames = 3;                  // non-uniformity correction after start-up
constexpr int kShutterPeriod = 250;                 // frames between shutter cycles
constexpr int kShutterFrames = 3;
constexpr int kCollectFrames = 25;
constexpr int kControls = 64;
constexpr int kConfigBytes = 8192;
constexpr int kPackageBytes = 256;
constexpr const char *kStateFile = "/oem/dovo256_raw/ita.state";

// ---------------------------------------------------------------- journal

std::mutex journal_lock;

// One journal line, built argument by argument.
class Line {
public:
    explicit Line(const char *name) : text_(name) {}
    Line &i(long long v) { return add(std::to_string(v)); }
    Line &f(double v)
    {
        char b[48];
        snprintf(b, sizeof(b), "%.1f", v);
        return add(b);
    }
    Line &pt(int x, int y) { return add(std::to_string(x) + "," + std::to_string(y)); }
    Line &rec(const void *p) { return add(p ? "rec" : "none"); }
    Line &fn(const void *p) { return add(p ? "fn" : "none"); }
    Line &word(const char *w) { return add(w); }
    // Writes the line with its result and passes the result on.
    long long done(long long result)
    {
        text_ += " -> " + std::to_string(result) + "\n";
        const char *root = getenv("VR_ROOT");
        if (!root || !*root)
            return result;
        std::string path = std::string(root) + "/sim/ita.log";
        std::lock_guard<std::mutex> g(journal_lock);
        // Never a link, a FIFO or a second name of a file elsewhere: the journal stays in the root.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1)) {
            fprintf(stderr, "ita: refused %s\n", path.c_str());
            close(fd);
            fd = -1;
        }
        if (fd >= 0) {
            ssize_t w = write(fd, text_.data(), text_.size());
            (void)w;
            close(fd);
        }
        return result;
    }

private:
    Line &add(const std::string &s)
    {
        text_ += " " + s;
        return *this;
    }
    std::string text_;
};

Line cb_line(int slot)
{
    Line l("cb");
    l.i(slot);
    return l;
}

// ---------------------------------------------------------------- the program's file functions

// Found by name in the program, as the device library finds them.
struct PortingFiles {
    int64_t (*open)(const char *, const char *) = nullptr;
    int (*close)(int64_t) = nullptr;
    int (*read)(int64_t, void *, int) = nullptr;
    int (*write)(int64_t, const void *, int) = nullptr;

    bool load()
    {
        open = reinterpret_cast<decltype(open)>(dlsym(RTLD_DEFAULT, "porting_file_open"));
        close = reinterpret_cast<decltype(close)>(dlsym(RTLD_DEFAULT, "porting_file_close"));
        read = reinterpret_cast<decltype(read)>(dlsym(RTLD_DEFAULT, "porting_file_read"));
        write = reinterpret_cast<decltype(write)>(dlsym(RTLD_DEFAULT, "porting_file_write"));
        return open && close && read && write;
    }
};

// The library's own state file: how many times an instance was prepared on this device.
void keep_state_file()
{
    PortingFiles pf;
    if (!pf.load())
        return;
    long prepared = 0;
    if (int64_t f = pf.open(kStateFile, "rb")) {
        char text[64] = {};
        int n = pf.read(f, text, sizeof(text) - 1);
        pf.close(f);
        if (n > 0)
            sscanf(text, "prepared=%ld", &prepared);
    }
    if (int64_t f = pf.open(kStateFile, "wb")) {
        char text[64];
        int n = snprintf(text, sizeof(text), "prepared=%ld\n", prepared + 1);
        pf.write(f, text, n);
        pf.close(f);
    }
}

// ---------------------------------------------------------------- the instance

struct Instance {
    ITA_HANDLE handle = 0;
    ITA_CALLBACKS cb{};
    int controls[kControls] = {};
    float float_controls[kControls] = {};
    long frames = 0;            // ITA_ISP calls
    int shutter_left = 0;       // frames of the running shutter cycle
    bool have_raw = false;
    std::vector<uint16_t> raw = std::vector<uint16_t>(kWidth * kHeight);
    std::vector<uint8_t> picture = std::vector<uint8_t>(kPictureBytes);
    float k[4] = {};            // mean raw at the low and high black body, then both temperatures x 100
    int pot_collect = 0;
    bool closing = false;
    std::vector<std::thread> collectors;
};

std::mutex lock;
std::condition_variable frame_seen;
Instance inst;
ITA_HANDLE next_handle = 0x17a0;

bool valid(ITA_HANDLE h)
{
    return h != 0 && h == inst.handle && !inst.closing;
}

// A call on the live instance with the record it needs.
int check(ITA_HANDLE h, const void *record)
{
    std::lock_guard<std::mutex> g(lock);
    return !valid(h) ? ITA_ERR_HANDLE : !record ? ITA_ERR_ARGUMENT : ITA_OK;
}

ITA_CALLBACKS callbacks()
{
    std::lock_guard<std::mutex> g(lock);
    return inst.cb;
}

int int_at(const void *p)
{
    return p ? *static_cast<const int *>(p) : 0;
}

void make_picture(Instance &in)
{
    const bool turned = in.controls[5] == 2;
    uint8_t *out = in.picture.data();
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            int sx = turned ? kWidth - 1 - x : x, sy = turned ? kHeight - 1 - y : y;
            int v = std::min(in.raw[static_cast<size_t>(sy) * kWidth + sx] >> 6, 255);
            uint8_t *p = out + (static_cast<size_t>(y) * kWidth + x) * 2;
            p[0] = static_cast<uint8_t>(v);
            p[1] = 128;
        }
}

void run_shutter_cb(const ITA_CALLBACKS &cb, int status)
{
    if (!cb.shutter)
        return;
    cb_line(2).i(0).i(status).done(cb.shutter(0, status));
}

// Waits in a thread of its own until the frame `until` has been handed over.
void collect_k(ITA_HANDLE h, long until, int gear, ITA_COLLECTK_CB done, float black_temp, int user_param)
{
    {
        std::unique_lock<std::mutex> g(lock);
        frame_seen.wait(g, [&] { return inst.handle != h || inst.closing || inst.frames >= until; });
        if (inst.handle != h || inst.closing)
            return;
        double sum = 0;
        for (uint16_t v : inst.raw)
            sum += v;
        const bool high = black_temp >= 35.0f;
        inst.k[high ? 1 : 0] = static_cast<float>(sum / static_cast<double>(inst.raw.size()));
        inst.k[high ? 3 : 2] = black_temp * 100.0f;
    }
    if (done) {
        Line l("cb");
        l.word("collectk").i(gear).i(user_param).done(done(gear, user_param));
    }
}

} // namespace

extern "C" {

ITA_HANDLE ITA_Init(int camera_id, int mode, int width, int height, int flags)
{
    ITA_HANDLE h = 0;
    {
        std::lock_guard<std::mutex> g(lock);
        if (width == kWidth && height == kHeight && inst.handle == 0) {
            inst = Instance{};
            inst.handle = h = next_handle++;
        }
    }
    Line("ITA_Init").i(camera_id).i(mode).i(width).i(height).i(flags).done(h);
    return h;
}

ITA_RESULT ITA_Register(ITA_HANDLE h, const ITA_CALLBACKS *callbacks)
{
    const int r = check(h, callbacks);
    if (r == ITA_OK) {
        std::lock_guard<std::mutex> g(lock);
        inst.cb = *callbacks;
    }
    return static_cast<int>(Line("ITA_Register").rec(callbacks).done(r));
}

ITA_RESULT ITA_ConfigureDetector(ITA_HANDLE h, int clock_hz)
{
    int r;
    {
        std::lock_guard<std::mutex> g(lock);
        r = !valid(h) ? ITA_ERR_HANDLE : clock_hz <= 0 ? ITA_ERR_ARGUMENT : ITA_OK;
    }
    return static_cast<int>(Line("ITA_ConfigureDetector").i(clock_hz).done(r));
}

ITA_RESULT ITA_ImageControl(ITA_HANDLE h, int control, void *value)
{
    const bool is_float = control == 2;
    Line l("ITA_ImageControl");
    l.i(control);
    if (!value)
        l.word("none");
    else if (is_float)
        l.f(*static_cast<float *>(value));
    else
        l.i(int_at(value));
    int r = ITA_OK;
    {
        std::lock_guard<std::mutex> g(lock);
        if (!valid(h))
            r = ITA_ERR_HANDLE;
        else if (!value || control < 0 || control >= kControls)
            r = ITA_ERR_ARGUMENT;
        else if (is_float)
            inst.float_controls[control] = *static_cast<float *>(value);
        else
            inst.controls[control] = int_at(value);
    }
    return static_cast<int>(l.done(r));
}

ITA_RESULT ITA_GetParamInfo(ITA_HANDLE h, ITA_PARAM_INFO *info)
{
    const int r = check(h, info);
    if (r == ITA_OK) {
        memset(info, 0, sizeof(*info));
        info->width = kWidth;
        info->height = kHeight;
        info->raw_bits = 14;
        info->frame_rate = 25;
    }
    return static_cast<int>(Line("ITA_GetParamInfo").rec(info).done(r));
}

ITA_RESULT ITA_Prepare(ITA_HANDLE h, ITA_PREPARE_INFO *info)
{
    {
        std::lock_guard<std::mutex> g(lock);
        if (!valid(h))
            return static_cast<int>(Line("ITA_Prepare").rec(info).done(ITA_ERR_HANDLE));
    }
    // The device library reads its calibration, talks to the detector and reads the sensor
    // temperature before the first frame; failures leave its defaults in place.
    const ITA_CALLBACKS cb = callbacks();
    std::vector<unsigned char> buf(kConfigBytes);
    if (cb.read_config) {
        int len = 0;
        cb_line(0).i(0).rec(buf.data()).i(kConfigBytes).rec(&len).done(cb.read_config(0, buf.data(), kConfigBytes, &len));
    }
    for (int range = 0; range < 3 && cb.package_read; range++)
        cb_line(13).i(0).rec(buf.data()).i(0).i(kPackageBytes).i(range).done(
            cb.package_read(0, buf.data(), 0, kPackageBytes, range));
    if (cb.i2c_open && cb_line(5).done(cb.i2c_open()) == 0) {
        uint8_t v = 0;
        if (cb.i2c_read)
            cb_line(7).i(0).i(1).rec(&v).done(cb.i2c_read(0, 1, &v));
        if (cb.i2c_write)
            cb_line(8).i(0).i(1).i(v).done(cb.i2c_write(0, 1, v));
        if (cb.i2c_close)
            cb_line(6).done(cb.i2c_close());
    }
    if (cb.sensor_temp) {
        int flag = 0;
        int16_t raw = 0;
        float temp = 0;
        cb_line(4).i(0).i(0).rec(&flag).rec(&raw).rec(&temp).done(cb.sensor_temp(0, 0, &flag, &raw, &temp));
    }
    keep_state_file();
    if (info) {
        memset(info, 0, sizeof(*info));
        info->word[0] = kWidth;
        info->word[1] = kHeight;
    }
    return static_cast<int>(Line("ITA_Prepare").rec(info).done(ITA_OK));
}

ITA_RESULT ITA_Version(ITA_HANDLE h, ITA_VERSION_INFO *info)
{
    const int r = check(h, info);
    if (r == ITA_OK) {
        memset(info, 0, sizeof(*info));
        snprintf(info->text, sizeof(info->text), "ITA host 1.0 (%dx%d)", kWidth, kHeight);
    }
    return static_cast<int>(Line("ITA_Version").rec(info).done(r));
}

ITA_RESULT ITA_PotCoverRestrain(ITA_HANDLE h, int op, void *param)
{
    Line l("ITA_PotCoverRestrain");
    l.i(op);
    const bool is_model = op == 0 || op == 1;
    if (is_model)
        l.rec(param);
    else if (param)
        l.i(int_at(param));
    else
        l.word("none");
    std::lock_guard<std::mutex> g(lock);
    if (!valid(h))
        return static_cast<int>(l.done(ITA_ERR_HANDLE));
    if (!param)
        return static_cast<int>(l.done(ITA_ERR_ARGUMENT));
    if (is_model) {
        auto *m = static_cast<ITA_POT_MODEL *>(param);
        if (m->width != kWidth || m->height != kHeight || !m->data || (op == 0 && !inst.have_raw)) {
            m->status = -1;
        } else {
            if (op == 0)
                for (size_t i = 0; i < inst.raw.size(); i++)
                    m->data[i] = static_cast<int16_t>(inst.raw[i]);
            m->status = 0;
        }
        return static_cast<int>(l.done(ITA_OK));
    }
    switch (op) {
    case 2:
        inst.pot_collect = int_at(param);
        break;
    case 4:
    case 6:
        break;
    case 7:
        *static_cast<int *>(param) = inst.pot_collect;
        break;
    default:
        return static_cast<int>(l.done(ITA_ERR_ARGUMENT));
    }
    return static_cast<int>(l.done(ITA_OK));
}

ITA_RESULT ITA_ISP(ITA_HANDLE h, const void *raw, int raw_len, ITA_ISP_RESULT *result)
{
    Line l("ITA_ISP");
    l.rec(raw).i(raw_len).rec(result);
    int shutter_status = -1; // a shutter callback to make once the lock is given up
    int r = ITA_OK;
    {
        std::lock_guard<std::mutex> g(lock);
        if (!valid(h))
            return static_cast<int>(l.done(ITA_ERR_HANDLE));
        if (!raw || !result || raw_len < kRawBytes)
            return static_cast<int>(l.done(ITA_ERR_ARGUMENT));
        inst.frames++;
        memcpy(inst.raw.data(), raw, kRawBytes);
        inst.have_raw = true;
        if (inst.frames <= kSettlingFrames) {
            r = ITA_NUC_BUSY;
        } else if (inst.shutter_left > 0 || inst.frames % kShutterPeriod == 0) {
            if (inst.shutter_left == 0) {
                inst.shutter_left = kShutterFrames;
                shutter_status = 1; // closes
            }
            if (--inst.shutter_left == 0)
                shutter_status = shutter_status == 1 ? -1 : 0; // opens again after the last frame
            r = ITA_SHUTTER_BUSY;
        } else {
            make_picture(inst);
            memset(result, 0, sizeof(*result));
            result->picture = inst.picture.data();
            result->length = kPictureBytes;
            result->width = kWidth;
            result->height = kHeight;
            result->frame = inst.frames;
        }
    }
    frame_seen.notify_all();
    const ITA_CALLBACKS cb = callbacks();
    if (shutter_status == 1)
        run_shutter_cb(cb, 1);
    l.done(r);
    if (shutter_status == 0)
        run_shutter_cb(cb, 0);
    return r;
}

ITA_RESULT ITA_Debugger(ITA_HANDLE h, int op, void *param)
{
    int r;
    {
        std::lock_guard<std::mutex> g(lock);
        r = valid(h) ? ITA_OK : ITA_ERR_HANDLE;
    }
    return static_cast<int>(Line("ITA_Debugger").i(op).rec(param).done(r));
}

ITA_RESULT ITA_BaseControl(ITA_HANDLE h, int type, void *param)
{
    Line l("ITA_BaseControl");
    l.i(type);
    if (param)
        l.i(int_at(param));
    else
        l.word("none");
    int r;
    {
        std::lock_guard<std::mutex> g(lock);
        r = valid(h) ? ITA_OK : ITA_ERR_HANDLE;
    }
    return static_cast<int>(l.done(r));
}

ITA_RESULT ITA_Uninit(ITA_HANDLE h)
{
    std::vector<std::thread> collectors;
    {
        std::lock_guard<std::mutex> g(lock);
        if (!valid(h))
            return static_cast<int>(Line("ITA_Uninit").done(ITA_ERR_HANDLE));
        inst.closing = true;
        collectors.swap(inst.collectors);
    }
    frame_seen.notify_all();
    for (std::thread &t : collectors)
        if (t.get_id() != std::this_thread::get_id())
            t.join();
        else
            t.detach();
    {
        std::lock_guard<std::mutex> g(lock);
        inst.handle = 0;
        inst.closing = false;
    }
    return static_cast<int>(Line("ITA_Uninit").done(ITA_OK));
}

ITA_RESULT ITA_CorrectBadPoints(ITA_HANDLE h, int op, void *param)
{
    Line l("ITA_CorrectBadPoints");
    l.i(op);
    int r = ITA_OK;
    if (op == 0 || op == 1) {
        const auto *p = static_cast<const ITA_POINT *>(param);
        if (p)
            l.pt(p->x, p->y);
        else
            l.word("none");
        if (!p || p->x < 0 || p->x >= kWidth || p->y < 0 || p->y >= kHeight)
            r = ITA_ERR_ARGUMENT;
    } else if (op == 2) {
        if (param)
            l.i(int_at(param));
        else
            l.word("none");
        if (!param)
            r = ITA_ERR_ARGUMENT;
    } else {
        l.rec(param);
        r = ITA_ERR_ARGUMENT;
    }
    {
        std::lock_guard<std::mutex> g(lock);
        if (!valid(h))
            r = ITA_ERR_HANDLE;
    }
    return static_cast<int>(l.done(r));
}

ITA_RESULT ITA_CollectK(ITA_HANDLE h, int gear, ITA_COLLECTK_CB done, float black_temp, int user_param)
{
    Line l("ITA_CollectK");
    l.i(gear).fn(reinterpret_cast<const void *>(done)).f(black_temp).i(user_param);
    std::lock_guard<std::mutex> g(lock);
    if (!valid(h))
        return static_cast<int>(l.done(ITA_ERR_HANDLE));
    inst.collectors.emplace_back(collect_k, h, inst.frames + kCollectFrames, gear, done, black_temp, user_param);
    return static_cast<int>(l.done(ITA_OK));
}

ITA_RESULT ITA_SaveK(ITA_HANDLE h, int gear)
{
    float k[4];
    ITA_K_SET_CB set;
    {
        std::lock_guard<std::mutex> g(lock);
        if (!valid(h))
            return static_cast<int>(Line("ITA_SaveK").i(gear).done(ITA_ERR_HANDLE));
        memcpy(k, inst.k, sizeof(k));
        set = inst.cb.k_set;
    }
    int r = ITA_OK;
    for (int kind = 0; kind < 4 && set; kind++)
        if (cb_line(17).i(0).i(0).i(kind).f(k[kind]).done(set(0, 0, kind, k[kind])) != 0)
            r = ITA_ERR_ARGUMENT;
    return static_cast<int>(Line("ITA_SaveK").i(gear).done(r));
}

} // extern "C"
