// The host's screen: composes the planes, writes sim/screen.png and drives the optional window.
#include "drm/host_screen.h"

#include <SDL.h>
#include <fcntl.h>
#include <linux/input.h>
#include <libyuv.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "drm/host_screen_layers.h"
#include "drm/host_window_x11.h"
#include "platform/host_root.h"
#include "tool/m_log.h"
#include "tool/m_path.h"

namespace {

struct Layer {
    bool on = false;
    std::vector<uint8_t> px; // BGRA, w x h, unpadded
    int w = 0, h = 0;
    host_rect dst{};
    int64_t zpos = 0;
    // The video plane keeps each frame as it was given (50 a second) and reads it only when a
    // picture is composed (at most once a second, or for a snapshot). -1: px is what it shows.
    std::vector<uint8_t> frame;
    int frame_format = -1;
    int frame_stride = 0;
};

constexpr size_t kShownTimesKept = 256;

struct Screen {
    std::mutex lock;
    int width = 1440, height = 1080;
    Layer layers[HOST_PLANE_COUNT];
    uint64_t generation = 1; // starts "changed", so the first picture (black) is written at once
    long shown = 0;
    // When the latest interface frames were put up (steady clock, µs), for pacing checks.
    std::deque<int64_t> shown_at;
    bool started = false;
    std::atomic<bool> quit{false}; // the process is ending
    std::condition_variable changed; // a plane changed (generation moved), or quit was set
    std::atomic<bool> done{false}; // the composer has let go of the window
    std::atomic<bool> window_lost{false}; // the display refused the window: it was closed or destroyed
    std::thread composer; // joined at exit once it has let go of the window
    // Mapped once: the composer keeps running while the program's statics are torn down at exit.
    std::string sim_dir;
    std::string key_paths[2];
    // The composer's scratch, under the lock: kept from picture to picture.
    std::vector<int> src_x;
    std::vector<uint8_t> row;
    std::vector<uint32_t> black;
    std::vector<uint8_t> video_bgr, video_uv;
    // The frame on the video plane, as host_screen_name_video named it.
    uint64_t video_seq = 0, video_capture_us = 0;
    std::atomic<void (*)(uint64_t, uint64_t)> window_hook{nullptr};
};

// Lives until the process ends: the display thread and the composer still run during exit.
Screen &screen()
{
    static Screen *s = [] {
        auto *sc = new Screen;
        int w = 0, h = 0;
        const char *size = getenv("VR_SCREEN_SIZE");
        if (size && sscanf(size, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 8192 && h <= 8192) {
            sc->width = w;
            sc->height = h;
        }
        sc->layers[HOST_PLANE_UI].zpos = 1;
        return sc;
    }();
    return *s;
}

constexpr auto kPngPeriod = std::chrono::seconds(1);
// Without a window the composer looks for work this often; with one it draws each new picture as
// soon as a plane changes, and looks for the window's events at least this often.
constexpr auto kComposerTick = std::chrono::milliseconds(20);
using namespace std::chrono_literals;

inline uint8_t clamp8(int v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

const int kBytesPerPixel[] = {4, 3, 1, 1};

// Whole pixels are moved as 32-bit words: B, G, R, A in memory, A in the top byte.
static_assert(std::endian::native == std::endian::little);
constexpr uint32_t kAlpha = 0xFF000000u;

// What a layer shows: its own B, G, R, A pixels, or the video plane's kept frame.
struct LayerSource {
    const uint8_t *data;
    int stride;
    int format; // -1: the layer's own pixels
};

// The layer's pixels as read row by row. A 4:2:2 frame is first turned into B, G, R in scratch,
// with the very conversion the media layer uses for its frames.
LayerSource layer_source(const Layer &l, std::vector<uint8_t> &scratch, std::vector<uint8_t> &uv)
{
    if (l.frame_format < 0)
        return {l.px.data(), l.w * 4, -1};
    if (l.frame_format != HOST_SCREEN_NV16)
        return {l.frame.data(), l.frame_stride, l.frame_format};
    const int w = l.w, h = l.h, stride = l.frame_stride, half = w / 2;
    scratch.resize(static_cast<size_t>(w) * h * 3);
    uv.resize(static_cast<size_t>(half) * h * 2);
    uint8_t *u = uv.data(), *v = u + static_cast<size_t>(half) * h;
    const uint8_t *y = l.frame.data();
    libyuv::SplitUVPlane(y + static_cast<size_t>(stride) * h, stride, u, half, v, half, half, h);
    libyuv::I422ToRGB24(y, stride, u, half, v, half, scratch.data(), w * 3, w, h);
    return {scratch.data(), w * 3, HOST_SCREEN_BGR888};
}

// Row sy of a layer's source as B, G, R, A: where it lies, or turned into them in row (l.w
// pixels), opaque.
const uint8_t *layer_row(const Layer &l, const LayerSource &src, int sy, uint8_t *row)
{
    const uint8_t *in = src.data + static_cast<size_t>(sy) * src.stride;
    if (src.format < 0)
        return in;
    const int width = l.w;
    uint8_t *out = row;
    if (src.format == HOST_SCREEN_NV12) {
        // BT.601 limited range, as the camera path delivers it.
        const uint8_t *uv_row = src.data + static_cast<size_t>(l.h) * src.stride + static_cast<size_t>(sy / 2) * src.stride;
        for (int x = 0; x < width; x++, out += 4) {
            const uint8_t *uv = uv_row + static_cast<size_t>(x / 2) * 2;
            int c = in[x] - 16, d = uv[0] - 128, e = uv[1] - 128;
            out[0] = clamp8((298 * c + 516 * d + 128) >> 8);
            out[1] = clamp8((298 * c - 100 * d - 208 * e + 128) >> 8);
            out[2] = clamp8((298 * c + 409 * e + 128) >> 8);
            out[3] = 255;
        }
    } else {
        const int bpp = kBytesPerPixel[src.format];
        for (int x = 0; x < width; x++, out += 4, in += bpp) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 255;
        }
    }
    return row;
}

// One pixel s over d by s's alpha; d's own alpha stays.
inline void blend_pixel(const uint8_t *s, uint8_t *d)
{
    const unsigned a = s[3];
    if (a == 255) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
    } else if (a) {
        for (int c = 0; c < 3; c++)
            d[c] = static_cast<uint8_t>((s[c] * a + d[c] * (255 - a) + 127) / 255);
    }
}

// n pixels of s over d, unscaled, four at a time: most of an interface picture is wholly
// transparent or wholly opaque, and four such pixels are skipped or copied at once.
void blend_run(const uint8_t *s, uint8_t *d, size_t n)
{
    typedef uint32_t v4 __attribute__((vector_size(16)));
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        v4 p;
        memcpy(&p, s + i * 4, sizeof(p));
        if (((p[0] | p[1] | p[2] | p[3]) & kAlpha) == 0)
            continue;
        if ((p[0] & p[1] & p[2] & p[3] & kAlpha) == kAlpha) {
            memcpy(d + i * 4, &p, sizeof(p)); // the picture's alpha is 255 already
            continue;
        }
        for (size_t k = i; k < i + 4; k++)
            blend_pixel(s + k * 4, d + k * 4);
    }
    for (; i < n; i++)
        blend_pixel(s + i * 4, d + i * 4);
}

// Scales a layer (nearest pixel) into its rectangle of the picture. An opaque layer replaces
// what lies under it; any other is blended by its alpha.
void compose_layer(Screen &s, const Layer &l, bool opaque, uint8_t *out)
{
    const int x0 = std::max(l.dst.x, 0), x1 = std::min(l.dst.x + l.dst.w, s.width);
    const int y0 = std::max(l.dst.y, 0), y1 = std::min(l.dst.y + l.dst.h, s.height);
    if (x0 >= x1 || y0 >= y1)
        return;
    const size_t span = static_cast<size_t>(x1 - x0), row_bytes = static_cast<size_t>(s.width) * 4;
    // The source column of each screen column, worked out once for all rows.
    s.src_x.resize(span);
    for (int x = x0; x < x1; x++)
        s.src_x[static_cast<size_t>(x - x0)] = static_cast<int>(static_cast<int64_t>(x - l.dst.x) * l.w / l.dst.w);
    const bool unscaled = l.dst.w == l.w;
    s.row.resize(static_cast<size_t>(l.w) * 4);
    const LayerSource src = layer_source(l, s.video_bgr, s.video_uv);
    int last_sy = -1;
    for (int y = y0; y < y1; y++) {
        const int sy = static_cast<int>(static_cast<int64_t>(y - l.dst.y) * l.h / l.dst.h);
        uint8_t *drow = out + static_cast<size_t>(y) * row_bytes + static_cast<size_t>(x0) * 4;
        if (opaque && sy == last_sy) {
            memcpy(drow, drow - row_bytes, span * 4); // the row above shows the same source row
            continue;
        }
        last_sy = sy;
        const uint8_t *srow = layer_row(l, src, sy, s.row.data());
        if (opaque) {
            for (size_t i = 0; i < span; i++) {
                uint32_t v;
                memcpy(&v, srow + static_cast<size_t>(s.src_x[i]) * 4, 4);
                v |= kAlpha;
                memcpy(drow + i * 4, &v, 4);
            }
        } else if (unscaled) {
            blend_run(srow + static_cast<size_t>(s.src_x[0]) * 4, drow, span);
        } else {
            for (size_t i = 0; i < span; i++)
                blend_pixel(srow + static_cast<size_t>(s.src_x[i]) * 4, drow + i * 4);
        }
    }
}

// The picture: black, the planes over it by their stacking order. Caller holds the lock.
void compose_locked(Screen &s, std::vector<uint8_t> *out)
{
    const size_t row_bytes = static_cast<size_t>(s.width) * 4;
    out->resize(row_bytes * s.height);
    s.black.assign(static_cast<size_t>(s.width), kAlpha);
    for (int y = 0; y < s.height; y++)
        memcpy(out->data() + y * row_bytes, s.black.data(), row_bytes);
    const Layer *order[HOST_PLANE_COUNT] = {&s.layers[0], &s.layers[1]};
    std::stable_sort(order, order + HOST_PLANE_COUNT, [](const Layer *a, const Layer *b) { return a->zpos < b->zpos; });
    for (const Layer *l : order) {
        if (!l->on || l->w <= 0 || l->h <= 0 || l->dst.w <= 0 || l->dst.h <= 0)
            continue;
        compose_layer(s, *l, l == &s.layers[HOST_PLANE_VIDEO], out->data());
    }
}

constexpr size_t kPngWhySize = 160;

// libpng reports a failure here: its message is kept and the write abandoned.
void png_failed(png_structp png, png_const_charp message)
{
    snprintf(static_cast<char *>(png_get_error_ptr(png)), kPngWhySize, "%s", message);
    png_longjmp(png, 1);
}

void png_warned(png_structp, png_const_charp) {}

// The picture as an 8-bit RGB PNG: its alpha is 255 everywhere, so it is left out. Written every
// second while the picture moves: no filter and quick compression, speed over size. False, with
// the reason in why, when libpng fails.
bool png_write_bgra(FILE *f, const uint8_t *bgra, int w, int h, char *why)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, why, png_failed, png_warned);
    if (!png) {
        snprintf(why, kPngWhySize, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        snprintf(why, kPngWhySize, "out of memory");
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    png_set_bgr(png);
    png_set_filler(png, 0, PNG_FILLER_AFTER); // the fourth byte of each pixel is dropped
    for (int y = 0; y < h; y++)
        png_write_row(png, bgra + static_cast<size_t>(y) * w * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool write_png_as(const std::string &path, const std::string &tmp, const std::vector<uint8_t> &bgra, int w, int h)
{
    // A fresh file each time: whatever stood at the temporary name (a FIFO, a second link) goes.
    unlink(tmp.c_str());
    FILE *f = m_path_fopen(tmp, "wb");
    if (!f)
        return false;
    char why[kPngWhySize] = "";
    bool written = png_write_bgra(f, bgra.data(), w, h, why);
    if (fclose(f) != 0 && written) {
        written = false;
        snprintf(why, sizeof(why), "%s", strerror(errno));
    }
    if (!written) {
        M_LOGE("cannot write %s: %s", tmp.c_str(), why);
        unlink(tmp.c_str());
        return false;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        M_LOGE("cannot replace %s: %s", path.c_str(), strerror(errno));
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool write_png(const std::string &dir, const std::vector<uint8_t> &bgra, int w, int h)
{
    mkdir(dir.c_str(), 0755);
    return write_png_as(dir + "/screen.png", dir + "/.screen.png.tmp", bgra, w, h);
}

// While the folder sim/shots exists, a picture is kept there every kShotPeriod with the object
// list read around it ("NNNNNN.png" and "NNNNNN.txt"), so that a toast shorter than the
// screen's once-a-second picture is seen too. The folder's owner removes it when done.
constexpr auto kShotPeriod = std::chrono::milliseconds(100);

bool shots_wanted(const std::string &dir)
{
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Kept only where the object list read before the picture was composed is the one read after it
// was written: the two then show the same state.
void write_shot(const std::string &dir, unsigned number, const std::vector<uint8_t> &bgra, int w, int h,
                const std::string &tree_path, const std::string &tree_before)
{
    char name[32];
    snprintf(name, sizeof(name), "/%06u", number);
    const std::string base = dir + name;
    if (!write_png_as(base + ".png", base + ".png.tmp", bgra, w, h))
        return;
    const std::string tree = m_path_read_text(tree_path);
    if (tree != tree_before) {
        unlink((base + ".png").c_str());
        return;
    }
    m_path_replace_text(base + ".txt", base + ".txt.tmp", tree);
}

// The window and its keys. Only the composer thread touches SDL.
struct Window {
    SDL_Window *win = nullptr;
    SDL_Renderer *ren = nullptr;
    SDL_Texture *tex = nullptr;
};

constexpr const char *kKeyDevices[2] = {"/dev/input/by-path/platform-adc-keys-event",
                                        "/dev/input/by-path/platform-gpio-keys-event"};
enum { NAV_KEYS = 0, POWER_KEYS = 1 };

struct KeyMap {
    SDL_Keycode sdl;
    int device;
    uint16_t code;
};

constexpr KeyMap kKeys[] = {
    {SDLK_UP, NAV_KEYS, KEY_UP},       {SDLK_DOWN, NAV_KEYS, KEY_DOWN},    {SDLK_LEFT, NAV_KEYS, KEY_LEFT},
    {SDLK_RIGHT, NAV_KEYS, KEY_RIGHT}, {SDLK_RETURN, NAV_KEYS, KEY_MENU}, {SDLK_KP_ENTER, NAV_KEYS, KEY_MENU},
    {SDLK_p, POWER_KEYS, KEY_POWER},
};

void feed_key(const std::string &path, uint16_t code, int value)
{
    const char *device = path.c_str();
    int fd = open(device, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        M_LOGE("key device %s: %s", device, strerror(errno));
        return;
    }
    input_event ev[2];
    memset(ev, 0, sizeof(ev));
    // Stamped as the kernel stamps key events for the reader, on the monotonic clock: the reader
    // measures holds by them.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    ev[0].input_event_sec = now.tv_sec;
    ev[0].input_event_usec = now.tv_nsec / 1000;
    ev[0].type = EV_KEY;
    ev[0].code = code;
    ev[0].value = value;
    ev[1].type = EV_SYN;
    ev[1].code = SYN_REPORT;
    ssize_t n = write(fd, ev, sizeof(ev));
    if (n != static_cast<ssize_t>(sizeof(ev)))
        M_LOGE("key device %s: short write", device);
    close(fd);
}

bool window_open(Window *w, int width, int height)
{
    // The program handles SIGINT itself; SDL must not turn it into a quit event.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The software renderer draws into the window's own framebuffer (X shared memory): left to
    // itself SDL puts that framebuffer on a GL texture, which on a host without a GPU starts the
    // Mesa software rasteriser's threads in the program. The environment may still ask for it
    // (SDL_FRAMEBUFFER_ACCELERATION, SDL_RENDER_DRIVER win over these defaults).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        M_LOGE("no window: %s", SDL_GetError());
        return false;
    }
    w->win = SDL_CreateWindow("vr_app screen", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, 0);
    if (w->win)
        w->ren = SDL_CreateRenderer(w->win, -1, SDL_RENDERER_SOFTWARE); // plain copies; no GL stack needed
    if (w->ren)
        w->tex = SDL_CreateTexture(w->ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!w->tex) {
        M_LOGE("no window: %s", SDL_GetError());
        SDL_Quit();
        *w = Window{};
        return false;
    }
    host_window_catch_x11(w->win, &screen().window_lost);
    M_LOGI("screen window %dx%d", width, height);
    return true;
}

// The window is the screen of a program with keys: when it goes, however it goes, the program stops
// as Ctrl-C stops it, through its own stop path.
void window_gone(const char *why)
{
    fprintf(stderr, "vr_app: the screen window is gone (%s): the program stops\n", why);
    M_LOGI("screen window gone (%s): stopping", why);
    kill(getpid(), SIGINT);
}

// false once the window has gone.
bool window_events(Screen &s)
{
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
            window_gone("closed");
            return false;
        } else if ((e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) && !e.key.repeat) {
            for (const auto &k : kKeys)
                if (k.sdl == e.key.keysym.sym)
                    feed_key(s.key_paths[k.device], k.code, e.type == SDL_KEYDOWN ? 1 : 0);
        }
    }
    if (s.window_lost) {
        window_gone("destroyed, or the display lost");
        return false;
    }
    return true;
}

void composer_loop()
{
    Screen &s = screen();
    Window win;
    const char *want = getenv("VR_WINDOW");
    bool window = false;
    if (want && !strcmp(want, "1")) {
        // Asked for a window: where there is none to be had, say so once and go on with the files.
        const char *why = nullptr;
        if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY"))
            why = "no display (DISPLAY and WAYLAND_DISPLAY unset)";
        if (!why && !window_open(&win, s.width, s.height))
            why = "the display refused it";
        window = !why;
        if (why)
            fprintf(stderr, "vr_app: VR_WINDOW=1 but %s: no window, the screen goes to %s/screen.png only\n", why,
                    s.sim_dir.c_str());
    }
    uint64_t png_gen = 0, win_gen = 0, pic_gen = 0;
    uint64_t pic_seq = 0, pic_capture_us = 0, win_seq = 0; // the video frame in pic, and the last one shown
    auto last_png = std::chrono::steady_clock::now() - kPngPeriod;
    auto last_shot = last_png;
    unsigned shot = 0;
    const std::string shots = s.sim_dir + "/shots";
    std::vector<uint8_t> pic;
    while (!s.quit) {
        if (window)
            window = window_events(s);
        auto now = std::chrono::steady_clock::now();
        // The shots folder is looked for once a shot period, not at every tick.
        bool take_shot = false;
        if (now - last_shot >= kShotPeriod) {
            last_shot = now;
            take_shot = shots_wanted(shots);
        }
        const std::string tree_before = take_shot ? m_path_read_text(s.sim_dir + "/ui-tree.txt") : std::string();
        uint64_t gen;
        {
            std::lock_guard<std::mutex> g(s.lock);
            gen = s.generation;
            bool need = (window && gen != win_gen) || (gen != png_gen && now - last_png >= kPngPeriod) || take_shot;
            if (need && gen != pic_gen) {
                compose_locked(s, &pic);
                pic_gen = gen;
                pic_seq = s.video_seq;
                pic_capture_us = s.video_capture_us;
            }
        }
        if (window && pic_gen != win_gen) {
            SDL_UpdateTexture(win.tex, nullptr, pic.data(), s.width * 4);
            SDL_RenderClear(win.ren);
            SDL_RenderCopy(win.ren, win.tex, nullptr, nullptr);
            SDL_RenderPresent(win.ren);
            win_gen = pic_gen;
            if (pic_seq != win_seq) {
                win_seq = pic_seq;
                if (auto hook = s.window_hook.load())
                    hook(pic_seq, pic_capture_us);
            }
        }
        if (pic_gen != png_gen && now - last_png >= kPngPeriod) {
            write_png(s.sim_dir, pic, s.width, s.height);
            png_gen = pic_gen;
            last_png = now;
        }
        if (take_shot) {
            write_shot(shots, ++shot, pic, s.width, s.height, s.sim_dir + "/ui-tree.txt", tree_before);
        }
        // The window is paced by the frames it is given: the next pass starts when a video or
        // interface frame comes, not after a fixed sleep.
        std::unique_lock<std::mutex> g(s.lock);
        s.changed.wait_for(g, kComposerTick, [&] { return s.quit || (window && s.generation != win_gen); });
    }
    // The window stays as it is: SDL's own teardown at exit only adds noise to the leak check.
    s.done = true;
}

// At exit the composer must stop touching SDL and X before the libraries under them are torn down,
// and the screen's state before it is destroyed. A pass of the composer (a picture composed and
// written, the window drawn) can take seconds on a loaded machine: its end is waited for, not
// guessed; only a composer stuck for half a minute is left behind, with a line saying so. An ended
// composer is joined: its thread is gone, not still on its way out (its locals and the window
// libraries' per-thread data being freed), while the exit tears those libraries down and the test
// build checks the heap.
void composer_stop()
{
    Screen &s = screen();
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.quit = true;
    }
    s.changed.notify_all();
    if (std::this_thread::get_id() == s.composer.get_id())
        return; // an exit from under the window's libraries: nothing can be waited for here
    for (int i = 0; i < 3000 && !s.done; i++)
        std::this_thread::sleep_for(10ms);
    if (!s.done)
        fprintf(stderr, "vr_app: the screen composer did not end within 30 s\n");
    else if (s.composer.joinable())
        s.composer.join();
}

bool valid_rect(const host_rect &r)
{
    return r.w > 0 && r.h > 0;
}

} // namespace

void host_screen_start()
{
    Screen &s = screen();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.started)
        return;
    s.started = true;
    s.sim_dir = m_path("/sim");
    for (int i = 0; i < 2; i++)
        s.key_paths[i] = m_path(kKeyDevices[i]);
    s.composer = std::thread(composer_loop);
    atexit(composer_stop);
}

void host_screen_show(int plane, const uint8_t *bgra, int pitch, host_rect src, host_rect dst)
{
    if (plane < 0 || plane >= HOST_PLANE_COUNT || !valid_rect(src))
        return;
    Screen &s = screen();
    std::lock_guard<std::mutex> g(s.lock);
    Layer &l = s.layers[plane];
    l.px.resize(static_cast<size_t>(src.w) * src.h * 4);
    for (int y = 0; y < src.h; y++)
        memcpy(l.px.data() + static_cast<size_t>(y) * src.w * 4,
               bgra + static_cast<size_t>(src.y + y) * pitch + static_cast<size_t>(src.x) * 4,
               static_cast<size_t>(src.w) * 4);
    l.frame_format = -1;
    l.w = src.w;
    l.h = src.h;
    l.dst = dst;
    l.on = true;
    s.generation++;
    s.changed.notify_all();
    if (plane == HOST_PLANE_UI) {
        s.shown++;
        s.shown_at.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count());
        if (s.shown_at.size() > kShownTimesKept)
            s.shown_at.pop_front();
    }
}

void host_screen_hide(int plane)
{
    if (plane < 0 || plane >= HOST_PLANE_COUNT)
        return;
    Screen &s = screen();
    std::lock_guard<std::mutex> g(s.lock);
    s.layers[plane].on = false;
    s.generation++;
    s.changed.notify_all();
}

void host_screen_set_zpos(int plane, int64_t zpos)
{
    if (plane < 0 || plane >= HOST_PLANE_COUNT)
        return;
    Screen &s = screen();
    std::lock_guard<std::mutex> g(s.lock);
    s.layers[plane].zpos = zpos;
    s.generation++;
    s.changed.notify_all();
}

int host_screen_set_video(const uint8_t *data, int width, int height, int stride, int format, int dst_x, int dst_y,
                          int dst_w, int dst_h)
{
    if (!data || width <= 0 || height <= 0 || width > 8192 || height > 8192 || dst_w <= 0 || dst_h <= 0 ||
        format < HOST_SCREEN_BGRA8888 || format > HOST_SCREEN_NV16 || stride < width * kBytesPerPixel[format] ||
        (format == HOST_SCREEN_NV12 && (width % 2 || height % 2)) || (format == HOST_SCREEN_NV16 && width % 2))
        return -1;
    // The plane's previous frame comes back as this caller's next buffer: a frame costs one copy
    // and no new allocation (nor the zeroing of one).
    static thread_local std::vector<uint8_t> frame;
    const size_t rows = format == HOST_SCREEN_NV12   ? static_cast<size_t>(height) * 3 / 2
                        : format == HOST_SCREEN_NV16 ? static_cast<size_t>(height) * 2
                                                     : static_cast<size_t>(height);
    frame.resize(rows * stride);
    // The last row is read only as far as its pixels go: the caller's buffer may end there.
    memcpy(frame.data(), data, (rows - 1) * stride + static_cast<size_t>(width) * kBytesPerPixel[format]);
    Screen &s = screen();
    std::lock_guard<std::mutex> g(s.lock);
    Layer &l = s.layers[HOST_PLANE_VIDEO];
    l.frame.swap(frame);
    l.frame_format = format;
    l.frame_stride = stride;
    l.w = width;
    l.h = height;
    l.dst = {dst_x, dst_y, dst_w, dst_h};
    l.on = true;
    s.generation++;
    s.changed.notify_all();
    return 0;
}

void host_screen_name_video(uint64_t seq, uint64_t capture_us)
{
    Screen &s = screen();
    std::lock_guard<std::mutex> g(s.lock);
    s.video_seq = seq;
    s.video_capture_us = capture_us;
}

void host_screen_set_window_hook(void (*shown)(uint64_t seq, uint64_t capture_us))
{
    screen().window_hook = shown;
}

void host_screen_clear_video()
{
    host_screen_hide(HOST_PLANE_VIDEO);
}

void host_screen_size(int *width, int *height)
{
    Screen &s = screen();
    *width = s.width;
    *height = s.height;
}

void host_screen_snapshot(std::vector<uint8_t> *bgra, int *width, int *height)
{
    Screen &s = screen();
    std::lock_guard<std::mutex> g(s.lock);
    compose_locked(s, bgra);
    *width = s.width;
    *height = s.height;
}

long host_screen_shown_frames()
{
    Screen &s = screen();
    std::lock_guard<std::mutex> g(s.lock);
    return s.shown;
}

std::vector<int64_t> host_screen_shown_times()
{
    Screen &s = screen();
    std::lock_guard<std::mutex> g(s.lock);
    return {s.shown_at.begin(), s.shown_at.end()};
}

// SDL, its session-bus connection and the Mesa driver behind its renderer (swrast under Xvfb)
// keep a few buffers for the life of the window that they never free; the leak checker of the
// test build is told so. Weak, so that a program's own list wins.
extern "C" __attribute__((weak, used)) const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libSDL2\nleak:_dri.so\n";
}

bool host_screen_write_png(const std::string &dir, const std::string &name, const std::vector<uint8_t> &bgra,
                           int width, int height)
{
    if (width <= 0 || height <= 0 || bgra.size() < static_cast<size_t>(width) * height * 4)
        return false;
    mkdir(dir.c_str(), 0755);
    return write_png_as(dir + "/" + name, dir + "/." + name + ".tmp", bgra, width, height);
}
