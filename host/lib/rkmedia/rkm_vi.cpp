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
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host_rkmedia.h"
#include "platform/host_root.h"
#include "rga/rga.h"
#include "rkm_internal.h"
#include "tool/m_log.h"

using namespace rkm;

namespace {

std::atomic<int> vi_rate{kViFramesPerSecond};

// The input's rate, read as a channel is made: the device's, or fewer frames a second where
// VR_CORE_FPS asks for them (1 up to the device's rate), so that a test that does not look at the
// picture's timing has the program draw, code and show fewer pictures. The encoders and a
// recording's header follow the rate sent (vi_frames_per_second).
int input_rate(IMAGE_TYPE_E format)
{
    const int device = format == IMAGE_TYPE_RAW8 ? kViRawFramesPerSecond : kViFramesPerSecond;
    const char *v = getenv("VR_CORE_FPS");
    if (!v || !*v)
        return device;
    char *end = nullptr;
    const long n = strtol(v, &end, 10);
    if (*end != '\0' || n < 1 || n > kViFramesPerSecond) {
        M_LOGE("VR_CORE_FPS is no whole rate from 1 to %d: the device's rate is kept", kViFramesPerSecond);
        return device;
    }
    return std::min(static_cast<int>(n), device);
}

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
    int target_x = -1, target_y = -1; // the core's --target: a black square on the white scene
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
    s.present = true;
    // key=value lines, read in place: this runs for every frame.
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view k = line.substr(0, eq), v = line.substr(eq + 1);
        const int n = atoi(std::string(v).c_str());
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
        else if (k == "target" && v.find(',') != std::string_view::npos) {
            s.target_x = n;
            s.target_y = atoi(std::string(v.substr(v.find(',') + 1)).c_str());
        }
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
        if (walker_x >= 0 && walker_at(x, y, walker_x))
            v = kWalker;
        if (lamp_at(x, y))
            v = 250;
        return static_cast<uint8_t>(std::min(v, 255));
    }
    static constexpr uint8_t kWalker = 220;
    // The walker's head or body covers the pixel.
    bool walker_at(int x, int y, int walker_x) const
    {
        int dx = x - walker_x, dyh = y - head_y, dyb = y - body_y;
        return dx * dx + dyh * dyh < head * head || dx * dx * 49 + dyb * dyb * 9 < body * body * 9;
    }
    // The lamp covers the pixel: it stands in front of everything.
    bool lamp_at(int x, int y) const
    {
        int sx = x - w * 13 / 16, sy = y - h * 3 / 10;
        return sx * sx + sy * sy < lamp * lamp;
    }
};

// The scene without the walker, drawn once per size (per thread).
const std::vector<uint8_t> &still_scene(const SceneShape &shape)
{
    thread_local std::vector<uint8_t> still;
    thread_local int still_w = 0, still_h = 0;
    if (still_w != shape.w || still_h != shape.h) {
        still.resize(static_cast<size_t>(shape.w) * shape.h);
        for (int y = 0; y < shape.h; y++)
            for (int x = 0; x < shape.w; x++)
                still[static_cast<size_t>(y) * shape.w + x] = shape.at(x, y, -1);
        still_w = shape.w;
        still_h = shape.h;
    }
    return still;
}

// Where the walker stands at scene time t: the box it is drawn in.
struct WalkerBox {
    int walker_x, x0, x1, y0, y1;
};

WalkerBox walker_box(const SceneShape &shape, double t)
{
    const int w = shape.w, h = shape.h;
    const int walker_x = static_cast<int>(w / 2 + (w / 3) * std::sin(t * 0.5));
    const int half = std::max(shape.head, shape.body * 3 / 7 + 1) + 1;
    return {walker_x, std::max(0, walker_x - half), std::min(w, walker_x + half + 1),
            std::max(0, shape.head_y - shape.head - 1), std::min(h, shape.body_y + shape.body + 1)};
}

// Each frame copies the still scene and draws again only the box the walker stands in.
void draw_scene(uint8_t *grey, int w, int h, double t)
{
    const SceneShape shape(w, h);
    const std::vector<uint8_t> &still = still_scene(shape);
    memcpy(grey, still.data(), still.size());
    const WalkerBox b = walker_box(shape, t);
    for (int y = b.y0; y < b.y1; y++)
        for (int x = b.x0; x < b.x1; x++)
            grey[static_cast<size_t>(y) * w + x] = shape.at(x, y, b.walker_x);
}

// The core's picture in colour (bytes B, G, R, A), kept from frame to frame: the still scene
// goes through the palette once per palette, and each frame puts back only the box the walker
// left and draws the one it now stands in.
class ScenePicture {
public:
    ScenePicture(int w, int h) : shape_(w, h), px_(static_cast<size_t>(w) * h) {}

    uint8_t *bgra() { return reinterpret_cast<uint8_t *>(px_.data()); }
    size_t bytes() const { return px_.size() * 4; }

    // Every pixel v.
    void fill(uint32_t v)
    {
        if (shows_ == Shows::uniform && uniform_ == v)
            return;
        std::fill(px_.begin(), px_.end(), v);
        shows_ = Shows::uniform;
        uniform_ = v;
    }

    // Every pixel v but a black 8 x 8 square centred on x, y (pixels x - 4 .. x + 3).
    void fill_target(uint32_t v, int x, int y)
    {
        if (shows_ == Shows::target && uniform_ == v && target_x_ == x && target_y_ == y)
            return;
        std::fill(px_.begin(), px_.end(), v);
        for (int ty = std::max(0, y - 4); ty < std::min(shape_.h, y + 4); ty++)
            for (int tx = std::max(0, x - 4); tx < std::min(shape_.w, x + 4); tx++)
                px_[static_cast<size_t>(ty) * shape_.w + tx] = 0xFF000000u;
        shows_ = Shows::target;
        uniform_ = v;
        target_x_ = x;
        target_y_ = y;
    }

    // The scene at time t through lut (grey level to pixel); lut_version changes with lut.
    void scene(const uint32_t *lut, long lut_version, double t)
    {
        const int w = shape_.w;
        if (still_version_ != lut_version) {
            const std::vector<uint8_t> &still = still_scene(shape_);
            still_px_.resize(still.size());
            for (size_t i = 0; i < still.size(); i++)
                still_px_[i] = lut[still[i]];
            still_version_ = lut_version;
            shows_ = Shows::nothing;
        }
        if (shows_ != Shows::scene) {
            memcpy(px_.data(), still_px_.data(), px_.size() * 4);
        } else {
            for (int y = box_.y0; y < box_.y1; y++) {
                const size_t at = static_cast<size_t>(y) * w + box_.x0;
                memcpy(&px_[at], &still_px_[at], static_cast<size_t>(box_.x1 - box_.x0) * 4);
            }
        }
        // Inside its box the walker differs from the still scene only where it stands in view.
        box_ = walker_box(shape_, t);
        const uint32_t walker = lut[SceneShape::kWalker];
        for (int y = box_.y0; y < box_.y1; y++)
            for (int x = box_.x0; x < box_.x1; x++)
                if (shape_.walker_at(x, y, box_.walker_x) && !shape_.lamp_at(x, y))
                    px_[static_cast<size_t>(y) * w + x] = walker;
        shows_ = Shows::scene;
    }

private:
    enum class Shows { nothing, uniform, target, scene };
    const SceneShape shape_;
    std::vector<uint32_t> px_;
    std::vector<uint32_t> still_px_; // the still scene through the palette
    long still_version_ = -1;
    Shows shows_ = Shows::nothing;
    uint32_t uniform_ = 0;
    int target_x_ = -1, target_y_ = -1;
    WalkerBox box_{};
};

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
    ViChannel(const MPP_CHN_S &id, const VI_CHN_ATTR_S &attr)
        : Channel(id), attr_(attr),
          period_(std::chrono::microseconds(1000000 / input_rate(attr.enPixFmt)))
    {
        attr_.pcVideoNode = nullptr;
        vi_rate = input_rate(attr.enPixFmt);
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

    ~ViChannel() override { ViChannel::stop(); }

private:
    void run()
    {
        const int w = static_cast<int>(attr_.u32Width), h = static_cast<int>(attr_.u32Height);
        ScenePicture picture(w, h);
        std::vector<uint32_t> pattern; // without a core
        auto start = std::chrono::steady_clock::now();
        auto next = start;
        long n = 0;
        double scene_t = 0;
        int last_corrections = -1;
        uint64_t flat_until = 0;
        // Grey level to pixel (bytes B, G, R, A), made again when the core's settings change.
        uint32_t lut[256];
        int lut_palette = -1, lut_brightness = -1, lut_contrast = -1;
        long lut_version = 0;
        while (true) {
            next += period_;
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
            uint8_t *bgra;
            size_t bgra_bytes;
            if (core.present) {
                if (last_corrections >= 0 && core.corrections != last_corrections)
                    flat_until = now_us() + kCorrectionFlatUs;
                last_corrections = core.corrections;
                if (!core.freeze)
                    scene_t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
                    lut_version++;
                }
                if (core.flat > 0 && core.target_x >= 0)
                    picture.fill_target(0xFFFFFFFFu, core.target_x, core.target_y);
                else if (core.flat >= 0)
                    picture.fill(core.flat ? 0xFFFFFFFFu : 0xFF000000u);
                else if (core.shutter_closed || now_us() < flat_until)
                    picture.fill(lut[128]); // a closed shutter: every pixel at mid grey
                else
                    picture.scene(lut, lut_version, scene_t);
                bgra = picture.bgra();
                bgra_bytes = picture.bytes();
            } else {
                pattern.resize(static_cast<size_t>(w) * h);
                bgra = reinterpret_cast<uint8_t *>(pattern.data());
                bgra_bytes = pattern.size() * 4;
                draw_test_pattern(bgra, w, h, n);
            }

            MB_IMAGE_INFO_S info{attr_.u32Width, attr_.u32Height, attr_.u32Width, attr_.u32Height, attr_.enPixFmt};
            Buffer *mb = mb_alloc_image(info, false); // the blit below fills it
            if (!mb)
                continue;
            Picture src{bgra, bgra_bytes, Pix::bgra8888, w, h, w, h};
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
            mb->seq = static_cast<uint64_t>(++vi_frames);
            stamp_stage(HOST_STAGE_VI, id().s32ChnId, mb->seq, mb->timestamp);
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
        mb->seq = static_cast<uint64_t>(++vi_frames);
        stamp_stage(HOST_STAGE_VI, id().s32ChnId, mb->seq, mb->timestamp);
        output(mb);
    }

    VI_CHN_ATTR_S attr_;
    const std::chrono::microseconds period_;
    std::vector<uint8_t> raw_grey_;
    std::mutex wake_lock_;
    std::condition_variable wake_;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace

int rkm::vi_frames_per_second()
{
    return vi_rate;
}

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
