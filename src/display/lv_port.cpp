/*
 * Carries the interface from LVGL to the screen and registers the keypad. LVGL draws into its own
 * two buffers, disp_flush_cb copies each area into ui_frame and marks it dirty, and disp_thread
 * turns or freezes that frame as needed, copies it into the next DRM buffer and shows it. Other
 * code can take a copy of ui_frame, using the frame count to tell whether there is a new one.
 * disp_mutex keeps these copies apart. disp_port_init has to run after LVGL's own initialisation
 * and before indev_port_init, because LVGL attaches an input device to a registered display.
 */
#include "display/lv_port.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "display/dma_buf.h"
#include "display/drm_display.h"
#include "hal/evdev.h"
#include "tool/m_log.h"

lv_indev_t *indev_keypad = nullptr;

namespace {

// Pause between two passes of disp_thread; it caps the rate at about 29 frames a second (1000000 /
// 34000).
constexpr useconds_t kDispPeriodUs = 34000;

// Set during initialisation, before disp_thread starts, and read without the lock afterwards.
int screen_width = 0, screen_height = 0;
int disp_rotation = 0;

// Guards ui_frame, ui_frame_dirty, disp_frame_count and the freeze copy.
std::mutex disp_mutex;
uint8_t *ui_frame = nullptr;
int ui_frame_dirty = 0;
int disp_frame_count = 0;
uint8_t *ui_freeze_buf = nullptr;
int ui_freeze_held = 0;

// Written by any thread, read by disp_thread.
std::atomic<int> p_freeze_state{0};
std::atomic<int> disp_thread_quit{0};

// LVGL keeps pointers to these for the whole run.
lv_disp_draw_buf_t disp_buf;
lv_disp_drv_t disp_drv;
lv_indev_drv_t indev_drv;

size_t frame_bytes()
{
    return static_cast<size_t>(screen_width) * screen_height * 4;
}

// Rows of the interface frame into a DRM buffer, which may have padded rows.
void copy_to_bo(const uint8_t *src, drm_bo *bo)
{
    size_t row = static_cast<size_t>(screen_width) * 4;
    // With equal row lengths one memcpy does. At 1440 pixels a row is 5760 bytes; a larger pitch
    // needs the row-by-row copy, or each line would land further off than the last.
    if (bo->pitch == row) {
        memcpy(bo->map, src, frame_bytes());
        return;
    }
    auto *dst = static_cast<uint8_t *>(bo->map);
    for (int y = 0; y < screen_height; y++)
        memcpy(dst + static_cast<size_t>(y) * bo->pitch, src + y * row, row);
}

// The frame LVGL drew upright (height wide, width tall) turned a quarter clockwise into the buffer.
void rotate_to_bo(const uint8_t *src, drm_bo *bo)
{
    // Pixel by pixel through memcpy: neither buffer is promised 4-byte alignment.
    auto *dst = static_cast<uint8_t *>(bo->map);
    for (int y = 0; y < screen_height; y++) {
        uint8_t *d = dst + static_cast<size_t>(y) * bo->pitch;
        // Source rows are screen_height pixels long. On a 1440x1080 screen, target (1439, 0) reads
        // source row 0, column 0, so the upright frame's top left corner ends at the top right.
        for (int x = 0; x < screen_width; x++)
            memcpy(d + static_cast<size_t>(x) * 4, src + (static_cast<size_t>(screen_width - 1 - x) * screen_height + y) * 4, 4);
    }
}

// Nothing of the device can be used without its display.
[[noreturn]] void stop_without_display(const char *why)
{
    M_LOGE("no display: %s, stopping", why);
    fprintf(stderr, "no display: %s, stopping\n", why);
    exit(1);
}

} // namespace

int rga_rect_init(disp_rga_rect *rect, int x, int y, int width, int height, int wstride, int hstride, int format)
{
    if (!rect)
        return -22;
    *rect = {x, y, width, height, wstride, hstride, format};
    return 0;
}

int disp_drm_init()
{
    if (drm_init(32) != 0)
        return -1;
    drm_get_screen_size(&screen_width, &screen_height);
    if (screen_width <= 0 || screen_height <= 0)
        return -1;
    ui_frame = static_cast<uint8_t *>(calloc(1, frame_bytes()));
    ui_freeze_buf = static_cast<uint8_t *>(calloc(1, frame_bytes()));
    if (!ui_frame || !ui_freeze_buf)
        return -1;
    M_LOGI("display %dx%d, DMA buffers %s", screen_width, screen_height, dma_buf_ready() ? "ready" : "unavailable");
    return 0;
}

int disp_port_init(int rotation)
{
    disp_rotation = rotation;
    if (disp_drm_init() != 0)
        stop_without_display("cannot open the DRM display");
    bool quarter = rotation == 90 || rotation == 270;
    void *buf1 = calloc(1, frame_bytes());
    void *buf2 = calloc(1, frame_bytes());
    if (!buf1 || !buf2)
        stop_without_display("no memory for the draw buffers"); // LVGL would draw through null
    // The size counts pixels, not bytes; both buffers hold a full screen.
    lv_disp_draw_buf_init(&disp_buf, buf1, buf2, static_cast<uint32_t>(screen_width * screen_height));

    lv_disp_drv_init(&disp_drv);
    disp_drv.hor_res = static_cast<lv_coord_t>(quarter ? screen_height : screen_width);
    disp_drv.ver_res = static_cast<lv_coord_t>(quarter ? screen_width : screen_height);
    // LVGL turns the picture by 180 degrees itself. For 270 that half turn adds to the quarter
    // turn of rotate_to_bo (180 + 90), while 90 needs the quarter turn alone.
    if (rotation == 180 || rotation == 270) {
        disp_drv.sw_rotate = 1;
        disp_drv.rotated = LV_DISP_ROT_180;
    } else {
        disp_drv.sw_rotate = 0;
        disp_drv.rotated = LV_DISP_ROT_NONE;
    }
    disp_drv.flush_cb = disp_flush_cb;
    disp_drv.draw_buf = &disp_buf;
    // The interface plane lies over the video: where nothing is drawn it must stay transparent.
    disp_drv.screen_transp = 1;
    lv_disp_drv_register(&disp_drv);

    pthread_t tid;
    int err = pthread_create(&tid, nullptr, disp_thread, nullptr);
    if (err != 0)
        M_LOGE("disp_thread: %s", strerror(err));
    disp_port_platform_start();
    return 0;
}

void disp_flush_cb(lv_disp_drv_t *drv, const lv_area_t *area, lv_color_t *color_p)
{
    {
        std::lock_guard<std::mutex> g(disp_mutex);
        bool quarter = disp_rotation == 90 || disp_rotation == 270;
        // ui_frame keeps LVGL's layout, so for a quarter turn its rows are as long as the screen
        // is high.
        int stride = quarter ? screen_height : screen_width;
        int rows = quarter ? screen_width : screen_height;
        int w = area->x2 - area->x1 + 1;
        // LVGL flushes inside its resolution; anything else would write past the frame.
        if (ui_frame && w > 0 && area->x1 >= 0 && area->x2 < stride && area->y1 >= 0 && area->y2 < rows) {
            const auto *src = reinterpret_cast<const uint8_t *>(color_p);
            for (int y = area->y1; y <= area->y2; y++) {
                memcpy(ui_frame + (static_cast<size_t>(y) * stride + area->x1) * 4, src, static_cast<size_t>(w) * 4);
                src += static_cast<size_t>(w) * 4;
            }
            ui_frame_dirty = 1;
        }
    }
    // Called even when the area was refused, because LVGL waits for it before reusing the draw
    // buffer.
    lv_disp_flush_ready(drv);
}

void *disp_thread(void *)
{
    M_LOGD("disp_thread %d", disp_thread_quit.load());
    while (!disp_thread_quit) {
        drm_bo *bo = nullptr;
        {
            std::lock_guard<std::mutex> g(disp_mutex);
            if (ui_frame_dirty) {
                bo = drm_next_bo();
                // Cleared under the same lock that flushes take, so a later flush marks the frame
                // again; several flushes between two passes become one shown frame.
                ui_frame_dirty = 0;
                if (bo && bo->map) {
                    if (disp_rotation == 90 || disp_rotation == 270) {
                        rotate_to_bo(ui_frame, bo);
                    } else if (p_freeze_state) {
                        // The first frame drawn under the freeze is kept and shown again for later
                        // ones, while ui_frame goes on taking LVGL's drawing.
                        if (!ui_freeze_held) {
                            memcpy(ui_freeze_buf, ui_frame, frame_bytes());
                            ui_freeze_held = 1;
                        }
                        copy_to_bo(ui_freeze_buf, bo);
                    } else {
                        ui_freeze_held = 0;
                        copy_to_bo(ui_frame, bo);
                    }
                    disp_frame_count++;
                }
            }
        }
        // Shown outside the lock, since setdrmdisp is synchronous and would otherwise hold up
        // flushes and frame copies.
        if (bo)
            setdrmdisp(bo);
        usleep(kDispPeriodUs);
    }
    printf("disp_thread end! %d\n", disp_thread_quit.load());
    return nullptr;
}

// Copies the frame as LVGL delivered it, before the quarter turn and regardless of a freeze. data
// must hold frame_bytes(); -1 leaves desc untouched, also when last_count shows no new frame.
int disp_frame_copy(ui_frame_desc *desc)
{
    std::lock_guard<std::mutex> g(disp_mutex);
    if (!desc || !desc->data || !ui_frame || desc->last_count == disp_frame_count)
        return -1;
    desc->last_count = disp_frame_count;
    desc->size = static_cast<int>(frame_bytes());
    memcpy(desc->data, ui_frame, frame_bytes());
    return 0;
}

// Pass the returned count back as last_count next time. Starting from 0 gives -1 until disp_thread
// has filled its first buffer.
int disp_frame_copy_to(int last_count, uint8_t *dest)
{
    std::lock_guard<std::mutex> g(disp_mutex);
    if (!dest || !ui_frame || last_count == disp_frame_count)
        return -1;
    memcpy(dest, ui_frame, frame_bytes());
    return disp_frame_count;
}

void set_ui_p_freeze_state(int state)
{
    p_freeze_state = state;
    printf("%s p_freeze_state:%d\n", __func__, state);
}

int indev_port_init(int rotation)
{
    // Comes before registration, after which LVGL's timer may call the read callback.
    evdev_init(rotation);
    lv_indev_drv_init(&indev_drv);
    indev_drv.type = LV_INDEV_TYPE_KEYPAD;
    indev_drv.read_cb = m_key_power_evdev_read;
    indev_keypad = lv_indev_drv_register(&indev_drv);
    return indev_keypad ? 0 : -1;
}
