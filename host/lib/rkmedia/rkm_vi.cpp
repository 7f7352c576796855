// Video input: 640 x 480 frames at the core's rate. While ircore_sim runs (its serial link is in
// place under the root) the frames show a thermal scene drawn with the settings the simulator
// keeps in $VR_ROOT/sim/ircore.state; otherwise moving colour bars. A raw input (IMAGE_TYPE_RAW8)
// carries the thermal scene as a 16-bit sensor's counts. A module selected with VR_IR_MODULE
// whose picture does not come over the parallel port leaves the input silent.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_rkmedia.h"
#include "platform/host_root.h"
#include "rga/rga.h"
#include "rkm_internal.h"
#include "tool/m_log.h"

using namespace rkm;

namespace {

constexpr int kFramePeriodMs = 40; // 25 frames a second, the core's rate
// A shutter correction shows a flat picture for this long.
constexpr uint64_t kCorrectionFlatUs = 200000;

std::atomic<bool> vi_paused{false};

// Back-ends that read their module's video themselves and push it into the pipeline.
constexpr const char *kModulesOffParallelPort[] = {"zevoc"};

bool parallel_port_silent()
{
    static const bool silent = [] {
        const char *m = getenv("VR_IR_MODULE");
        for (const char *name : kModulesOffParallelPort)
            if (m && strcmp(m, name) == 0)
                return true;
        return false;
    }();
    return silent;
}
std::atomic<long> vi_frames{0};

std::mutex attr_lock;
std::map<std::pair<int, int>, VI_CHN_ATTR_S> vi_attrs;

struct CoreState {
    bool present = false;
    int palette = 0, brightness = 30, contrast = 30, vertical = 0, freeze = 0;
    bool shutter_closed = false;
    int corrections = 0;
    int flat = -1; // 0 or 255: the core's --scene black or white, every pixel so
};

CoreState read_core_state()
{
    CoreState s;
    std::string root = host_root();
    struct stat st;
    if (root.empty() || stat((root + "/dev/ttyS1").c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return s;
    // Read for every frame: a FIFO or a directory planted there is refused once in the log.
    std::string state_path = root + "/sim/ircore.state";
    int fd = host_root_open(state_path, O_RDONLY | O_NONBLOCK, 0);
    if (fd < 0)
        return s;
    std::string text;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            M_LOGE("refused %s: it is not a regular file", state_path.c_str());
        close(fd);
        return s;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    std::istringstream in(text);
    s.present = true;
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        int n = atoi(v.c_str());
        if (k == "palette")
            s.palette = n;
        else if (k == "brightness")
            s.brightness = n;
        else if (k == "contrast")
            s.contrast = n;
        else if (k == "vertical")
            s.vertical = n;
        else if (k == "freeze")
            s.freeze = n;
        else if (k == "shutter")
            s.shutter_closed = v == "closed";
        else if (k == "shutter_corrections")
            s.corrections = n;
        else if (k == "scene")
            s.flat = v == "white" ? 255 : v == "black" ? 0 : -1;
    }
    return s;
}

struct Stop {
    int at;
    uint8_t r, g, b;
};

// Colour of grey level v on a ramp of stops (first at 0, last at 255).
void ramp(const std::vector<Stop> &stops, int v, uint8_t *bgra)
{
    for (size_t i = 1; i < stops.size(); i++) {
        const Stop &a = stops[i - 1], &b = stops[i];
        if (v > b.at)
            continue;
        int span = std::max(1, b.at - a.at), f = v - a.at;
        bgra[0] = static_cast<uint8_t>(a.b + (b.b - a.b) * f / span);
        bgra[1] = static_cast<uint8_t>(a.g + (b.g - a.g) * f / span);
        bgra[2] = static_cast<uint8_t>(a.r + (b.r - a.r) * f / span);
        bgra[3] = 255;
        return;
    }
}

// The core's palettes by the index it was sent.
void palette_entry(int palette, int v, uint32_t *pixel)
{
    uint8_t *bgra = reinterpret_cast<uint8_t *>(pixel);
    switch (palette) {
    case 1: // black hot
        ramp({{0, 255, 255, 255}, {255, 0, 0, 0}}, v, bgra);
        break;
    case 2: // iron
        ramp({{0, 0, 0, 0}, {64, 80, 0, 140}, {128, 220, 40, 60}, {192, 255, 160, 0}, {255, 255, 255, 220}}, v, bgra);
        break;
    case 4: // rainbow
        ramp({{0, 20, 0, 120}, {64, 0, 160, 255}, {128, 0, 220, 40}, {192, 255, 220, 0}, {255, 255, 20, 0}}, v, bgra);
        break;
    case 5: // red hot
        ramp({{0, 0, 0, 0}, {170, 170, 170, 170}, {255, 255, 0, 0}}, v, bgra);
        break;
    case 6: // green
        ramp({{0, 0, 10, 0}, {255, 160, 255, 120}}, v, bgra);
        break;
    default: // white hot
        ramp({{0, 0, 0, 0}, {255, 255, 255, 255}}, v, bgra);
        break;
    }
}

// Grey "temperature" of the scene: sky, ground, a house, a parked car with a warm engine
// and a walker crossing the field. One pixel; walker_x < 0 leaves the walker out.
struct SceneShape {
    int w, h, head_y, body_y, horizon, head, body, lamp;
    SceneShape(int w_, int h_)
        : w(w_), h(h_), head_y(h_ * 230 / 480), body_y(h_ * 320 / 480), horizon(h_ * 5 / 12),
          // Figure and lamp sizes are those of the 480-row scene, scaled to the frame's height.
          head(18 * h_ / 480), body(70 * h_ / 480), lamp(10 * h_ / 480)
    {
    }
    uint8_t at(int x, int y, int walker_x) const
    {
        int base = y < horizon ? 40 + 30 * y / horizon : 85 + 20 * (y - horizon) / (h - horizon);
        int v = base + ((x * 7 + y * 3) % 23) / 4;
        if (x >= w / 10 && x < w * 3 / 8 && y >= h * 2 / 5 && y < h * 5 / 6) {
            v = 115;
            if ((x / 20) % 3 == 1 && (y / 25) % 3 == 1)
                v = 165; // lit windows
        }
        if (x >= w * 11 / 16 && x < w * 15 / 16 && y >= h * 2 / 3 && y < h * 5 / 6)
            v = x < w * 3 / 4 ? 205 : 135; // engine at the front
        if (walker_x >= 0) {
            int dx = x - walker_x, dyh = y - head_y, dyb = y - body_y;
            if (dx * dx + dyh * dyh < head * head || dx * dx * 49 + dyb * dyb * 9 < body * body * 9)
                v = 220;
        }
        int sx = x - w * 13 / 16, sy = y - h * 3 / 10;
        if (sx * sx + sy * sy < lamp * lamp)
            v = 250; // a lamp
        return static_cast<uint8_t>(std::min(v, 255));
    }
};

// The still scene is drawn once per size; each frame copies it and draws again only the box
// the walker stands in.
void draw_scene(uint8_t *grey, int w, int h, double t)
{
    thread_local std::vector<uint8_t> still;
    thread_local int still_w = 0, still_h = 0;
    const SceneShape shape(w, h);
    if (still_w != w || still_h != h) {
        still.resize(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                still[static_cast<size_t>(y) * w + x] = shape.at(x, y, -1);
        still_w = w;
        still_h = h;
    }
    memcpy(grey, still.data(), still.size());
    const int walker_x = static_cast<int>(w / 2 + (w / 3) * std::sin(t * 0.5));
    const int half = std::max(shape.head, shape.body * 3 / 7 + 1) + 1;
    const int x0 = std::max(0, walker_x - half), x1 = std::min(w, walker_x + half + 1);
    const int y0 = std::max(0, shape.head_y - shape.head - 1), y1 = std::min(h, shape.body_y + shape.body + 1);
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            grey[static_cast<size_t>(y) * w + x] = shape.at(x, y, walker_x);
}

// Without a core: colour bars over a grey ramp, with a white square moving across them.
void draw_test_pattern(uint8_t *bgra, int w, int h, long n)
{
    static constexpr uint8_t kBars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                            {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
    const int size = std::max(8, h / 6);
    const int sx = static_cast<int>((n * 6) % std::max(1, w - size)), sy = h / 3;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *p = &bgra[(static_cast<size_t>(y) * w + x) * 4];
            if (x >= sx && x < sx + size && y >= sy && y < sy + size) {
                p[0] = p[1] = p[2] = 255;
            } else if (y < h * 2 / 3) {
                const uint8_t *c = kBars[x * 8 / w];
                p[0] = c[0];
                p[1] = c[1];
                p[2] = c[2];
            } else {
                p[0] = p[1] = p[2] = static_cast<uint8_t>(x * 255 / w);
            }
            p[3] = 255;
        }
}

class ViChannel : public Channel {
public:
    ViChannel(const MPP_CHN_S &id, const VI_CHN_ATTR_S &attr) : Channel(id), attr_(attr)
    {
        attr_.pcVideoNode = nullptr;
        thread_ = std::thread([this] { run(); });
    }

    void stop() override
    {
        {
            std::lock_guard<std::mutex> g(wake_lock_);
            quit_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    ~ViChannel() override { stop(); }

private:
    void run()
    {
        const int w = static_cast<int>(attr_.u32Width), h = static_cast<int>(attr_.u32Height);
        std::vector<uint8_t> grey(static_cast<size_t>(w) * h);
        std::vector<uint32_t> pixels(grey.size()); // bytes B, G, R, A
        uint8_t *bgra = reinterpret_cast<uint8_t *>(pixels.data());
        auto start = std::chrono::steady_clock::now();
        auto next = start;
        long n = 0;
        double scene_t = 0;
        int last_corrections = -1;
        uint64_t flat_until = 0;
        // Grey level to pixel (bytes B, G, R, A), made again when the core's settings change.
        uint32_t lut[256];
        int lut_palette = -1, lut_brightness = -1, lut_contrast = -1;
        while (true) {
            next += std::chrono::milliseconds(kFramePeriodMs);
            // A camera that fell behind drops the frames it missed; a burst of them would carry
            // time stamps closer than one frame apart.
            next = std::max(next, std::chrono::steady_clock::now());
            {
                std::unique_lock<std::mutex> g(wake_lock_);
                if (wake_.wait_until(g, next, [this] { return quit_; }))
                    return;
            }
            if (vi_paused || parallel_port_silent())
                continue;
            if (attr_.enPixFmt == IMAGE_TYPE_RAW8) {
                emit_raw(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                continue;
            }
            CoreState core = read_core_state();
            if (core.present) {
                if (last_corrections >= 0 && core.corrections != last_corrections)
                    flat_until = now_us() + kCorrectionFlatUs;
                last_corrections = core.corrections;
                if (!core.freeze)
                    scene_t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                if (core.shutter_closed || now_us() < flat_until)
                    std::fill(grey.begin(), grey.end(), 128);
                else
                    draw_scene(grey.data(), w, h, scene_t);
                if (core.palette != lut_palette || core.brightness != lut_brightness || core.contrast != lut_contrast) {
                    // Contrast is a gain around mid grey, brightness an offset (raw bytes: level x 6).
                    double gain = 0.4 + core.contrast / 140.0, offset = (core.brightness - 126) * 0.4;
                    for (int v = 0; v < 256; v++) {
                        int m = static_cast<int>(std::lround((v - 128) * gain + 128 + offset));
                        palette_entry(core.palette, std::clamp(m, 0, 255), &lut[v]);
                    }
                    lut_palette = core.palette;
                    lut_brightness = core.brightness;
                    lut_contrast = core.contrast;
                }
                if (core.flat >= 0)
                    std::fill(pixels.begin(), pixels.end(), core.flat ? 0xFFFFFFFFu : 0xFF000000u);
                else
                    for (size_t i = 0; i < grey.size(); i++)
                        pixels[i] = lut[grey[i]];
            } else {
                draw_test_pattern(bgra, w, h, n);
            }

            MB_IMAGE_INFO_S info{attr_.u32Width, attr_.u32Height, attr_.u32Width, attr_.u32Height, attr_.enPixFmt};
            Buffer *mb = mb_alloc_image(info, false); // the blit below fills it
            if (!mb)
                continue;
            Picture src{bgra, pixels.size() * 4, Pix::bgra8888, w, h, w, h};
            Picture dst{mb->ptr, mb->capacity, pix_from_image(attr_.enPixFmt), w, h, w, h};
            int transform = core.present && core.vertical ? HAL_TRANSFORM_FLIP_V : 0;
            if (blit(src, Rect{0, 0, w, h}, dst, Rect{0, 0, w, h}, transform, Op::copy, false) != 0) {
                mb_unref(mb);
                continue;
            }
            // Stamped with the moment the frame was due, as a camera stamps its capture: however
            // long the drawing took, frames stay at least one period apart.
            auto late = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - next);
            mb->timestamp = now_us() - static_cast<uint64_t>(std::max<int64_t>(late.count(), 0));
            n++;
            vi_frames++;
            output(mb);
        }
    }

    // A 16-bit sensor behind the input: each row carries width / 2 little-endian samples; the
    // scene fills the rows of a 4:3 picture as 14-bit counts, the rows below stay zero.
    void emit_raw(double t)
    {
        const int w = static_cast<int>(attr_.u32Width), h = static_cast<int>(attr_.u32Height);
        const int sw = w / 2, sh = std::min(h, sw * 3 / 4);
        raw_grey_.resize(static_cast<size_t>(sw) * sh);
        draw_scene(raw_grey_.data(), sw, sh, t);
        MB_IMAGE_INFO_S info{attr_.u32Width, attr_.u32Height, attr_.u32Width, attr_.u32Height, attr_.enPixFmt};
        Buffer *mb = mb_alloc_image(info);
        if (!mb)
            return;
        for (int y = 0; y < sh; y++)
            for (int x = 0; x < sw; x++) {
                const uint16_t count = static_cast<uint16_t>(raw_grey_[static_cast<size_t>(y) * sw + x] << 6 | 0x20);
                uint8_t *p = mb->ptr + static_cast<size_t>(y) * w + x * 2;
                p[0] = static_cast<uint8_t>(count & 0xff);
                p[1] = static_cast<uint8_t>(count >> 8);
            }
        mb->timestamp = now_us();
        vi_frames++;
        output(mb);
    }

    VI_CHN_ATTR_S attr_;
    std::vector<uint8_t> raw_grey_;
    std::mutex wake_lock_;
    std::condition_variable wake_;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace

extern "C" {

RK_S32 RK_MPI_VI_SetChnAttr(VI_PIPE dev, VI_CHN chn, const VI_CHN_ATTR_S *attr)
{
    if (!attr)
        return RK_ERR_SYS_NULL_PTR;
    if (attr->u32Width == 0 || attr->u32Height == 0 || attr->u32Width > 4096 || attr->u32Height > 4096 ||
        image_bytes(attr->enPixFmt, attr->u32Width, attr->u32Height) == 0)
        return RK_ERR_SYS_ILLEGAL_PARAM;
    if (chn_get(RK_ID_VI, dev, chn))
        return RK_ERR_SYS_BUSY;
    std::lock_guard<std::mutex> g(attr_lock);
    vi_attrs[{dev, chn}] = *attr;
    return RK_ERR_SYS_OK;
}

RK_S32 RK_MPI_VI_EnableChn(VI_PIPE dev, VI_CHN chn)
{
    VI_CHN_ATTR_S attr;
    {
        std::lock_guard<std::mutex> g(attr_lock);
        auto it = vi_attrs.find({dev, chn});
        if (it == vi_attrs.end())
            return RK_ERR_SYS_NOTREADY;
        attr = it->second;
    }
    if (chn_get(RK_ID_VI, dev, chn))
        return RK_ERR_SYS_EXIST;
    return chn_add(std::make_shared<ViChannel>(MPP_CHN_S{RK_ID_VI, dev, chn}, attr));
}

RK_S32 RK_MPI_VI_DisableChn(VI_PIPE dev, VI_CHN chn)
{
    return chn_remove(RK_ID_VI, dev, chn);
}

RK_S32 RK_MPI_VI_StartStream(VI_PIPE dev, VI_CHN chn)
{
    return chn_get(RK_ID_VI, dev, chn) ? RK_ERR_SYS_OK : RK_ERR_SYS_NOTREADY;
}

} // extern "C"

void host_vi_set_paused(bool paused)
{
    vi_paused = paused;
}

long host_vi_frame_count()
{
    return vi_frames;
}
