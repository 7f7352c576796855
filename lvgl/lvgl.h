/*
 * The part of the LVGL v8 interface this system uses, with v8's names, types,
 * constants and meanings, so that code written against it builds unchanged
 * against LVGL v8.3 on the device, configured by lv_conf.h beside it.
 */
#ifndef LVGL_H
#define LVGL_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Plain integers, so that callers can compare them in #if and pick the v8 form of an interface
   whose names differ between major versions. */
#define LVGL_VERSION_MAJOR 8
#define LVGL_VERSION_MINOR 3
#define LVGL_VERSION_PATCH 0

/* The device build's configuration decides; the subset only builds what it can draw. */
#include "lv_conf.h"
#if LV_COLOR_DEPTH != 32
#error "the interface plane takes 32-bit pixels with alpha"
#endif
#ifndef LV_INDEV_DEF_LONG_PRESS_TIME
/* In milliseconds. It applies only when lv_conf.h, included just above, has not set it already, so
   an override belongs there and not after this header. */
#define LV_INDEV_DEF_LONG_PRESS_TIME 400
#endif
#ifndef LV_INDEV_DEF_LONG_PRESS_REP_TIME
/* Time between repeats once the long press has fired. With both fallbacks a key held for 650 ms
   gives a long press at about 400 ms and repeats at about 500 and 600 ms. */
#define LV_INDEV_DEF_LONG_PRESS_REP_TIME 100
#endif

/* ---------------------------------------------------------------- basics */

typedef int16_t lv_coord_t;
typedef uint8_t lv_opa_t;

/* One byte wide, with the values in a separate anonymous enum: the enum type itself would usually
   be as large as an int. Other constants in this header are split from their typedef in the same
   way. */
typedef uint8_t lv_res_t;
enum { LV_RES_INV = 0, LV_RES_OK = 1 };

/* The chosen argument is evaluated twice, so an argument with a side effect such as i++ takes
   effect twice. The same holds for the macros built on it. */
#define LV_MIN(a, b) ((a) < (b) ? (a) : (b))
#define LV_MAX(a, b) ((a) > (b) ? (a) : (b))
/* The result has the promoted type: for an lv_coord_t of -32768 it is the int 32768, which no
   longer fits in an lv_coord_t. */
#define LV_ABS(x) ((x) > 0 ? (x) : (-(x)))
/* The upper bound is applied first and the lower one last, so min wins if the bounds cross.
   LV_CLAMP(0, 120, 100) takes the smaller of 120 and 100, then the larger of 0 and 100, and gives
   100. */
#define LV_CLAMP(min, val, max) (LV_MAX(min, (LV_MIN(val, max))))
#define LV_UNUSED(x) ((void)x)

/* A coordinate is also a tagged value: bits 0 to 12 hold a number, bits 13 and 14 a type, and bit
   15 the sign. This lets one lv_coord_t carry pixels, a percentage or "fit the content" without
   another field. */
#define _LV_COORD_TYPE_SHIFT (13U)
/* 0x6000. Small negative pixel values have both of these bits set in two's complement, which is
   type 3, so they are not mistaken for special values, which are type 1. */
#define _LV_COORD_TYPE_MASK (3 << _LV_COORD_TYPE_SHIFT)
#define _LV_COORD_TYPE_SPEC (1 << _LV_COORD_TYPE_SHIFT)
/* Strips the type bits, so 0x2032 becomes 0x32, which is 50. The result is meaningful for special
   values; a negative pixel value loses bits that belong to its number. */
#define _LV_COORD_PLAIN(x) ((x) & ~_LV_COORD_TYPE_MASK)
#define LV_COORD_IS_SPEC(x) ((((x) & _LV_COORD_TYPE_MASK) == _LV_COORD_TYPE_SPEC) ? true : false)
/* Expects 0 to 8191. A negative number already has both type bits set and would stay type 3, which
   is why LV_PCT turns negatives into positive codes first. */
#define LV_COORD_SET_SPEC(x) ((x) | _LV_COORD_TYPE_SPEC)
/* 8191. The next value, 8192, is the special marker itself and would be read as 0 percent instead
   of a pixel position. */
#define LV_COORD_MAX ((1 << _LV_COORD_TYPE_SHIFT) - 1)
#define LV_COORD_MIN (-LV_COORD_MAX)
/* Percentages from 0 up are stored as they are, negative ones as 1000 - x. LV_PCT(50) is 8192 + 50
   = 8242; LV_PCT(-20) is 8192 + 1020 = 9212. Keep x within -1000 to 1000: 1200 would be stored as
   1200 and read back as -200. */
#define LV_PCT(x) (lv_coord_t)((x) < 0 ? LV_COORD_SET_SPEC(1000 - (x)) : LV_COORD_SET_SPEC(x))
/* The limit of 2000 is the code of -1000 percent, the last one LV_PCT uses. It keeps
   LV_SIZE_CONTENT, whose payload is 2001, from counting as a percentage. */
#define LV_COORD_IS_PCT(x) ((LV_COORD_IS_SPEC(x) && _LV_COORD_PLAIN(x) <= 2000) ? true : false)
/* Undoes LV_PCT: a payload of 50 gives 50, one of 1020 gives 1000 - 1020 = -20. Test with
   LV_COORD_IS_PCT first, since a plain pixel value passed here also yields a number, but a
   meaningless one. */
#define LV_COORD_GET_PCT(x) (_LV_COORD_PLAIN(x) > 1000 ? 1000 - _LV_COORD_PLAIN(x) : _LV_COORD_PLAIN(x))
/* 8192 + 2001 = 10193. It is a marker and not a length, so it must not enter arithmetic; adding 10
   to it gives another special value, not a size 10 px larger. */
#define LV_SIZE_CONTENT LV_COORD_SET_SPEC(2001)
/* Scales a length designed for 160 dpi to LV_DPI_DEF, rounded to nearest by the +80. At 130 dpi,
   10 gives (1300 + 80) / 160 = 8. Any non-zero n gives at least 1, so thin lines don't vanish;
   this also turns a negative n into 1, so apply a sign outside the macro. */
#define LV_DPX(n) (lv_coord_t)((n) == 0 ? 0 : LV_MAX((((LV_DPI_DEF) * (n) + 80) / 160), 1))

typedef struct {
    lv_coord_t x;
    lv_coord_t y;
} lv_point_t;

/* Both corners belong to the area, so a width is x2 - x1 + 1: x1 = 10 and x2 = 19 cover 10 pixels.
   Equal corners are one pixel, not an empty area. */
typedef struct {
    lv_coord_t x1;
    lv_coord_t y1;
    lv_coord_t x2;
    lv_coord_t y2;
} lv_area_t;

/* Takes corners, not a size. An area of 100 by 50 pixels at (20, 30) is set with 20, 30, 119, 79. */
void lv_area_set(lv_area_t *area, lv_coord_t x1, lv_coord_t y1, lv_coord_t x2, lv_coord_t y2);
lv_coord_t lv_area_get_width(const lv_area_t *area);
lv_coord_t lv_area_get_height(const lv_area_t *area);
/* Width times height in 32 bits, because the product soon leaves the range of lv_coord_t: 1920 by
   1080 is 2073600. */
uint32_t lv_area_get_size(const lv_area_t *area);

/* Percentages of 255 rounded down: 50 percent is 127.5 and becomes 127, 70 percent is 178.5 and
   becomes 178. They are for an lv_opa_t and are not interchangeable with LV_PCT values. */
enum {
    LV_OPA_TRANSP = 0,
    LV_OPA_0 = 0,
    LV_OPA_10 = 25,
    LV_OPA_20 = 51,
    LV_OPA_30 = 76,
    LV_OPA_40 = 102,
    LV_OPA_50 = 127,
    LV_OPA_60 = 153,
    LV_OPA_70 = 178,
    LV_OPA_80 = 204,
    LV_OPA_90 = 229,
    LV_OPA_100 = 255,
    LV_OPA_COVER = 255,
};
/* Thresholds for skipping blending work: LVGL draws nothing at or below the lower one and treats
   the upper one and above as opaque. A fade therefore looks finished a step or two before 0 or
   255. */
#define LV_OPA_MIN 2
#define LV_OPA_MAX 253

/* 32-bit colour: bytes B, G, R, A in memory, not premultiplied. */
typedef union {
    /* The field order fixes the byte order in the frame buffer. Changing it would swap red and
       blue in each buffer handed to flush_cb. */
    struct {
        uint8_t blue;
        uint8_t green;
        uint8_t red;
        uint8_t alpha;
    } ch;
    /* The same four bytes as one number. On a little-endian machine opaque red, with red and alpha
       at 255, reads as 0xFFFF0000. */
    uint32_t full;
} lv_color_t;
/* The same type as lv_color_t, because the depth check above admits 32-bit colour alone. Code
   using either name can share buffers without conversion. */
typedef lv_color_t lv_color32_t;

/* Arguments run red, green, blue, the reverse of the order in memory; the result is opaque. */
lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b);
/* Reads c as 0xRRGGBB: 0xFF8000 is red 255, green 128, blue 0. */
lv_color_t lv_color_hex(uint32_t c);
/* Each hex digit is doubled into a full channel, so 0xF80 is the same colour as
   lv_color_hex(0xFF8800). */
lv_color_t lv_color_hex3(uint32_t c);
lv_color_t lv_color_white(void);
lv_color_t lv_color_black(void);
uint32_t lv_color_to32(lv_color_t color);
/* mix is the weight of c1: 255 gives c1, 0 gives c2. Swapping the colours therefore has the same
   effect as using 255 - mix. */
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix);
/* A brace initialiser, not an expression, so it works for static data where a function call is not
   allowed in C, but not in an assignment. The outer braces are for the union, the inner ones for
   ch: (0x12, 0x34, 0x56) becomes {{0x56, 0x34, 0x12, 0xff}}. */
#define LV_COLOR_MAKE(r8, g8, b8) {{(uint8_t)((b8) & 0xff), (uint8_t)((g8) & 0xff), (uint8_t)((r8) & 0xff), 0xff}}

typedef enum {
    LV_PALETTE_RED,
    LV_PALETTE_PINK,
    LV_PALETTE_PURPLE,
    LV_PALETTE_DEEP_PURPLE,
    LV_PALETTE_INDIGO,
    LV_PALETTE_BLUE,
    LV_PALETTE_LIGHT_BLUE,
    LV_PALETTE_CYAN,
    LV_PALETTE_TEAL,
    LV_PALETTE_GREEN,
    LV_PALETTE_LIGHT_GREEN,
    LV_PALETTE_LIME,
    LV_PALETTE_YELLOW,
    LV_PALETTE_AMBER,
    LV_PALETTE_ORANGE,
    LV_PALETTE_DEEP_ORANGE,
    LV_PALETTE_BROWN,
    LV_PALETTE_BLUE_GREY,
    LV_PALETTE_GREY,
    /* Equals 19, the number of colours before it, because they count up from 0. New colours must
       go above it for loops and tables sized by it to stay right. */
    _LV_PALETTE_LAST,
    LV_PALETTE_NONE = 0xff,
} lv_palette_t;
lv_color_t lv_palette_main(lv_palette_t p);

/* ----------------------------------------------------------------- core */

void lv_init(void);
void lv_deinit(void);
bool lv_is_initialized(void);
/* Moves the library clock forward by the milliseconds passed since the last call. Timers,
   animations and long presses are measured against this clock, so they run slow if the reported
   time is less than the real time. LVGL can instead read a clock chosen in lv_conf.h. */
void lv_tick_inc(uint32_t tick_period);
/* Milliseconds in 32 bits, which wrap to 0 after about 49.7 days. Take differences with
   lv_tick_elaps instead of comparing two readings. */
uint32_t lv_tick_get(void);
/* Stays right across one wrap of the clock: with prev_tick = 4294967290 and a present tick of 10,
   the result is 16. */
uint32_t lv_tick_elaps(uint32_t prev_tick);

/* ----------------------------------------------------------------- timers */

struct _lv_timer_t;
typedef void (*lv_timer_cb_t)(struct _lv_timer_t *);

/* Scheduling rests on two of these fields: a timer that isn't paused is due once the time since
   last_run reaches period. The functions below mostly work by changing one of the two. The
   callback gets the timer itself and finds its context in user_data. */
typedef struct _lv_timer_t {
    uint32_t period;
    uint32_t last_run;
    lv_timer_cb_t timer_cb;
    void *user_data;
    /* Counts down with each run, and the timer is deleted when it reaches 0. Code that keeps a
       pointer to a timer with a finite count must drop it after the last run. */
    int32_t repeat_count; /* -1: forever */
    volatile uint8_t paused;
} lv_timer_t;

/* The heartbeat of the library: due timers run inside this call, and through them redrawing,
   animations and input polling. It returns the milliseconds until the next timer is due, so that a
   main loop can sleep that long. Call it from one thread, and not from inside a timer callback. */
uint32_t lv_timer_handler(void);
/* The first run comes after a full period, not at once; follow with lv_timer_ready when an
   immediate first run is wanted. user_data is kept as a bare pointer and must stay valid for as
   long as the timer uses it. */
lv_timer_t *lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void *user_data);
lv_timer_t *lv_timer_create_basic(void);
void lv_timer_del(lv_timer_t *timer);
void lv_timer_pause(lv_timer_t *timer);
/* The clock goes on during a pause and last_run keeps its old value, so a timer paused for longer
   than its period is due at once. Call lv_timer_reset too when a full period should pass first. */
void lv_timer_resume(lv_timer_t *timer);
void lv_timer_set_cb(lv_timer_t *timer, lv_timer_cb_t timer_cb);
void lv_timer_set_period(lv_timer_t *timer, uint32_t period);
/* Makes the timer due without running it here; the callback runs in the next lv_timer_handler. */
void lv_timer_ready(lv_timer_t *timer);
/* A count of 1 makes a one-shot timer that deletes itself after its run; -1 removes the limit. */
void lv_timer_set_repeat_count(lv_timer_t *timer, int32_t repeat_count);
/* Starts the present period again from now. Calling it on each new input delays the callback until
   the input has been quiet for one whole period. */
void lv_timer_reset(lv_timer_t *timer);
/* Acts on the handler as a whole, not on one timer: while it is off, redrawing, animations and
   input polling stand still as well. */
void lv_timer_enable(bool en);
uint8_t lv_timer_get_idle(void);
/* NULL gives the first timer and the last one gives NULL, so a loop can feed each result back in.
   Fetch the next timer before deleting the present one. */
lv_timer_t *lv_timer_get_next(lv_timer_t *timer);

/* Runs cb(user_data) on the LVGL thread at the next lv_timer_handler; safe from any thread. */
typedef void (*lv_async_cb_t)(void *);
/* Nothing runs inside this call, so user_data must live until the callback has run; a pointer to a
   local variable would dangle. LV_RES_INV means the call was not queued, and user_data then stays
   with the caller to release. */
lv_res_t lv_async_call(lv_async_cb_t async_xcb, void *user_data);
/* Matches on both the function and user_data, so the same arguments as in lv_async_call are
   needed. Use it before freeing something a queued call still points to. */
lv_res_t lv_async_call_cancel(lv_async_cb_t async_xcb, void *user_data);

/* ----------------------------------------------------------------- animations */

struct _lv_anim_t;
typedef void (*lv_anim_exec_xcb_t)(void *, int32_t);
typedef void (*lv_anim_custom_exec_cb_t)(struct _lv_anim_t *, int32_t);
typedef void (*lv_anim_ready_cb_t)(struct _lv_anim_t *);
typedef void (*lv_anim_start_cb_t)(struct _lv_anim_t *);
typedef int32_t (*lv_anim_get_value_cb_t)(struct _lv_anim_t *);
typedef void (*lv_anim_deleted_cb_t)(struct _lv_anim_t *);
/* Computes the value for the present moment from act_time, time, start_value and end_value. It
   gets a const animation: it reports a value, and the library applies it through the exec
   callback. */
typedef int32_t (*lv_anim_path_cb_t)(const struct _lv_anim_t *);

/* The largest value repeat_cnt can hold, so 65534 is the longest finite repeat. */
#define LV_ANIM_REPEAT_INFINITE 0xFFFF
#define LV_ANIM_PLAYTIME_INFINITE 0xFFFFFFFF

typedef enum {
    LV_ANIM_OFF,
    LV_ANIM_ON,
} lv_anim_enable_t;

/* Serves as a template and as a running animation. Callers fill a local one, beginning with
   lv_anim_init, and lv_anim_start copies it into the library's own list, so the local one may go
   out of scope. Later changes to the template don't reach the running copy. */
typedef struct _lv_anim_t {
    /* Together with exec_cb this identifies a running animation for lv_anim_get and lv_anim_del.
       The library doesn't know what it points to, so animations of an object that is about to be
       freed by hand must be deleted first. */
    void *var;
    lv_anim_exec_xcb_t exec_cb;
    lv_anim_start_cb_t start_cb;
    lv_anim_ready_cb_t ready_cb;
    lv_anim_deleted_cb_t deleted_cb;
    lv_anim_get_value_cb_t get_value_cb;
    void *user_data;
    lv_anim_path_cb_t path_cb;
    int32_t start_value;
    int32_t current_value;
    int32_t end_value;
    /* Length of the forward run in milliseconds. act_time climbs from minus the delay through 0,
       where movement begins, up to this value. */
    int32_t time;
    int32_t act_time; /* negative while the delay runs */
    uint32_t playback_delay;
    /* Length of the way back; 0 means there is no way back, and the value stays at the end. */
    uint32_t playback_time;
    uint32_t repeat_delay;
    uint16_t repeat_cnt;
    /* When set, the start value is applied as soon as the animation is started; when clear, the
       old value stays visible until the delay is over. */
    uint8_t early_apply : 1;
    /* This and the next two bits are progress notes of the running copy: whether it is on its way
       back, whether it was handled in this round, and whether its start callback has run. Callers
       leave them to the library. */
    uint8_t playback_now : 1;
    uint8_t run_round : 1;
    uint8_t start_cb_called : 1;
} lv_anim_t;

/* Must come before the other setters, because it overwrites the whole structure, earlier settings
   included. Without it the unset fields of a local animation hold stray values, callback pointers
   among them. */
void lv_anim_init(lv_anim_t *a);
void lv_anim_set_var(lv_anim_t *a, void *var);
void lv_anim_set_exec_cb(lv_anim_t *a, lv_anim_exec_xcb_t exec_cb);
void lv_anim_set_time(lv_anim_t *a, uint32_t duration);
/* Stored as a negative act_time: a delay of 200 becomes -200, and movement begins when the count
   reaches 0. */
void lv_anim_set_delay(lv_anim_t *a, uint32_t delay);
void lv_anim_set_values(lv_anim_t *a, int32_t start, int32_t end);
/* The callback gets the running animation; its var is the animation itself. */
void lv_anim_set_custom_exec_cb(lv_anim_t *a, lv_anim_custom_exec_cb_t exec_cb);
void lv_anim_set_path_cb(lv_anim_t *a, lv_anim_path_cb_t path_cb);
void lv_anim_set_start_cb(lv_anim_t *a, lv_anim_start_cb_t start_cb);
/* Makes the values relative: the callback's result is added to both ends when the movement begins.
   With values 0 to 50 and a callback that returns 30, the animation runs from 30 to 80. */
void lv_anim_set_get_value_cb(lv_anim_t *a, lv_anim_get_value_cb_t get_value_cb);
/* Called when the whole animation has ended, repeats and way back included. It isn't called when
   the animation is deleted early; clean-up that must happen in both cases belongs in the deleted
   callback. */
void lv_anim_set_ready_cb(lv_anim_t *a, lv_anim_ready_cb_t ready_cb);
void lv_anim_set_deleted_cb(lv_anim_t *a, lv_anim_deleted_cb_t deleted_cb);
void lv_anim_set_playback_time(lv_anim_t *a, uint32_t time);
void lv_anim_set_playback_delay(lv_anim_t *a, uint32_t delay);
/* Counts total runs, not extra ones: 1 plays once, 2 plays twice. */
void lv_anim_set_repeat_count(lv_anim_t *a, uint16_t cnt);
void lv_anim_set_repeat_delay(lv_anim_t *a, uint32_t delay);
void lv_anim_set_early_apply(lv_anim_t *a, bool en);
void lv_anim_set_user_data(lv_anim_t *a, void *user_data);
void *lv_anim_get_user_data(lv_anim_t *a);
int32_t lv_anim_get_delay(lv_anim_t *a);
/* Returns the library's copy, which is valid until that animation ends or is deleted. A running
   animation with the same var and exec_cb is replaced, so restarting an effect doesn't make two
   animations fight over one value. */
lv_anim_t *lv_anim_start(const lv_anim_t *a);
/* Time still to run, with delay, way back and repeats counted in: 300 ms after a 100 ms delay,
   played once, gives 400 right after the start. Endless repeats give LV_ANIM_PLAYTIME_INFINITE. */
uint32_t lv_anim_get_playtime(lv_anim_t *a);
/* Deletes the animations of var with exec_cb (NULL: all of var). */
bool lv_anim_del(void *var, lv_anim_exec_xcb_t exec_cb);
void lv_anim_del_all(void);
lv_anim_t *lv_anim_get(void *var, lv_anim_exec_xcb_t exec_cb);
uint16_t lv_anim_count_running(void);
/* speed is in value units per second, so the time is the distance times 1000 divided by speed:
   from 0 to 50 at 200 per second takes 250 ms. It gives equal speed over distances that differ. */
uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end);
void lv_anim_refr_now(void);

int32_t lv_anim_path_linear(const lv_anim_t *a);
int32_t lv_anim_path_ease_in(const lv_anim_t *a);
int32_t lv_anim_path_ease_out(const lv_anim_t *a);
int32_t lv_anim_path_ease_in_out(const lv_anim_t *a);
/* Passes end_value before settling on it, so the exec callback must accept values outside the
   range given to lv_anim_set_values. */
int32_t lv_anim_path_overshoot(const lv_anim_t *a);
int32_t lv_anim_path_bounce(const lv_anim_t *a);
/* Holds start_value for the whole duration and jumps to end_value when it is over, which suits
   switching something after a time. */
int32_t lv_anim_path_step(const lv_anim_t *a);

/* ----------------------------------------------------------------- fonts */

typedef struct {
    uint16_t adv_w;
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x;
    /* Height of the bitmap's lower edge above the baseline; negative for letters that reach below
       it, such as g. */
    int16_t ofs_y;
    uint8_t bpp;
} lv_font_glyph_dsc_t;

typedef struct _lv_font_t {
    /* Returns false when the font has no glyph for the letter, upon which fallback is tried.
       letter_next lets the font tighten a pair of letters by changing adv_w; it is 0 at the end of
       a text. */
    bool (*get_glyph_dsc)(const struct _lv_font_t *, lv_font_glyph_dsc_t *, uint32_t letter, uint32_t letter_next);
    const uint8_t *(*get_glyph_bitmap)(const struct _lv_font_t *, uint32_t);
    lv_coord_t line_height;
    /* Distance of the baseline from the bottom of the line, not from the top: with line_height 20
       and base_line 4 the letters stand 16 px below the top. */
    lv_coord_t base_line;
    uint8_t subpx : 2;
    int8_t underline_position;
    int8_t underline_thickness;
    const void *dsc;
    /* Next font to ask for a missing letter, which may have a fallback of its own. The chain must
       end in NULL; a loop would make the search for an unknown letter endless. */
    const struct _lv_font_t *fallback;
    void *user_data;
} lv_font_t;

lv_coord_t lv_font_get_line_height(const lv_font_t *font);
/* Letters are Unicode code points, not bytes of a UTF-8 string, so decode the text before calling.
   Pass 0 as letter_next when nothing follows. */
uint16_t lv_font_get_glyph_width(const lv_font_t *font, uint32_t letter, uint32_t letter_next);

/* Built-in fonts (host: Roboto at the named size). */
extern const lv_font_t lv_font_montserrat_10;
/* On the device a size is present only if lv_conf.h enables it, so using a new size here may need
   a change there to link. */
extern const lv_font_t lv_font_montserrat_12;
extern const lv_font_t lv_font_montserrat_14;
extern const lv_font_t lv_font_montserrat_16;
extern const lv_font_t lv_font_montserrat_18;
extern const lv_font_t lv_font_montserrat_20;
extern const lv_font_t lv_font_montserrat_22;
extern const lv_font_t lv_font_montserrat_24;
extern const lv_font_t lv_font_montserrat_26;
extern const lv_font_t lv_font_montserrat_28;
extern const lv_font_t lv_font_montserrat_30;
extern const lv_font_t lv_font_montserrat_32;
extern const lv_font_t lv_font_montserrat_34;
extern const lv_font_t lv_font_montserrat_36;
extern const lv_font_t lv_font_montserrat_40;
extern const lv_font_t lv_font_montserrat_48;

/* FreeType driver */
typedef enum {
    FT_FONT_STYLE_NORMAL = 0,
    /* Separate bits, so that bold italic is 1 | 2 = 3. */
    FT_FONT_STYLE_ITALIC = 1 << 0,
    FT_FONT_STYLE_BOLD = 1 << 1,
} LV_FT_FONT_STYLE;

typedef struct {
    const char *name;     /* font file path */
    /* FreeType reads from this memory while the face is open and makes no copy, so the buffer must
       outlive the font. */
    const void *mem;      /* font file in memory (instead of name) */
    size_t mem_size;
    /* An output: read it only after lv_ft_font_init has returned true. */
    lv_font_t *font;      /* filled by lv_ft_font_init */
    /* Holds a size despite its name; boldness is chosen through style. */
    uint16_t weight;      /* pixel size */
    uint16_t style;       /* LV_FT_FONT_STYLE */
} lv_ft_info_t;

/* Sets the limits of the glyph cache: open faces, sizes and bytes. Call it before the first
   lv_ft_font_init. */
bool lv_freetype_init(uint16_t max_faces, uint16_t max_sizes, uint32_t max_bytes);
void lv_freetype_destroy(void);
bool lv_ft_font_init(lv_ft_info_t *info);
/* Styles and objects hold only the font's pointer, so take the font out of them before this call;
   the next layout or redraw would otherwise use freed memory. */
void lv_ft_font_destroy(lv_font_t *font);

/* ----------------------------------------------------------------- objects */

struct _lv_obj_t;
/* Opaque here, as are the types that follow: callers hold pointers and go through functions, which
   keeps the same source working with another memory layout behind it. */
typedef struct _lv_obj_t lv_obj_t;
struct _lv_group_t;
typedef struct _lv_group_t lv_group_t;
struct _lv_event_t;
typedef struct _lv_event_t lv_event_t;
struct _lv_disp_t;
typedef struct _lv_disp_t lv_disp_t;
struct _lv_indev_t;
typedef struct _lv_indev_t lv_indev_t;
struct _lv_obj_class_t;
typedef struct _lv_obj_class_t lv_obj_class_t;

/* A set of bits, since an object can be in several states at once: checked and pressed is 0x0021.
   The bits fill the low 16 bits of a style selector, below the part. */
typedef uint16_t lv_state_t;
#define LV_STATE_DEFAULT ((lv_state_t)0x0000)
#define LV_STATE_CHECKED ((lv_state_t)0x0001)
#define LV_STATE_FOCUSED ((lv_state_t)0x0002)
#define LV_STATE_FOCUS_KEY ((lv_state_t)0x0004)
#define LV_STATE_EDITED ((lv_state_t)0x0008)
#define LV_STATE_HOVERED ((lv_state_t)0x0010)
#define LV_STATE_PRESSED ((lv_state_t)0x0020)
#define LV_STATE_SCROLLED ((lv_state_t)0x0040)
#define LV_STATE_DISABLED ((lv_state_t)0x0080)
#define LV_STATE_USER_1 ((lv_state_t)0x1000)
#define LV_STATE_USER_2 ((lv_state_t)0x2000)
#define LV_STATE_USER_3 ((lv_state_t)0x4000)
#define LV_STATE_USER_4 ((lv_state_t)0x8000)
/* For matching in style calls, not a state to give to an object, as it would switch on disabled,
   pressed and the rest together. */
#define LV_STATE_ANY ((lv_state_t)0xFFFF)

/* Lies in bits 16 to 19, above the state, so the two combine into one selector: LV_PART_KNOB |
   LV_STATE_PRESSED is 0x030020. Parts are numbers, not flags: LV_PART_SCROLLBAR |
   LV_PART_INDICATOR is 0x030000, which is LV_PART_KNOB. Use one call for each part. */
typedef uint32_t lv_part_t;
#define LV_PART_MAIN ((lv_part_t)0x000000)
#define LV_PART_SCROLLBAR ((lv_part_t)0x010000)
#define LV_PART_INDICATOR ((lv_part_t)0x020000)
#define LV_PART_KNOB ((lv_part_t)0x030000)
#define LV_PART_SELECTED ((lv_part_t)0x040000)
#define LV_PART_ITEMS ((lv_part_t)0x050000)
#define LV_PART_TICKS ((lv_part_t)0x060000)
#define LV_PART_CURSOR ((lv_part_t)0x070000)
#define LV_PART_CUSTOM_FIRST ((lv_part_t)0x080000)
/* Shares its number with LV_PART_CUSTOM_FIRST, since custom parts are numbered within each widget
   class and take their meaning from the class of the object. */
#define LV_PART_TEXTAREA_PLACEHOLDER LV_PART_CUSTOM_FIRST
#define LV_PART_ANY ((lv_part_t)0x0F0000)

typedef uint32_t lv_obj_flag_t;
enum {
    LV_OBJ_FLAG_HIDDEN = (1L << 0),
    LV_OBJ_FLAG_CLICKABLE = (1L << 1),
    LV_OBJ_FLAG_CLICK_FOCUSABLE = (1L << 2),
    LV_OBJ_FLAG_CHECKABLE = (1L << 3),
    LV_OBJ_FLAG_SCROLLABLE = (1L << 4),
    LV_OBJ_FLAG_SCROLL_ELASTIC = (1L << 5),
    LV_OBJ_FLAG_SCROLL_MOMENTUM = (1L << 6),
    LV_OBJ_FLAG_SCROLL_ONE = (1L << 7),
    LV_OBJ_FLAG_SCROLL_CHAIN_HOR = (1L << 8),
    LV_OBJ_FLAG_SCROLL_CHAIN_VER = (1L << 9),
    /* Two bits, 0x0300. Test it with lv_obj_has_flag for both directions, or with
       lv_obj_has_flag_any for at least one. */
    LV_OBJ_FLAG_SCROLL_CHAIN = (LV_OBJ_FLAG_SCROLL_CHAIN_HOR | LV_OBJ_FLAG_SCROLL_CHAIN_VER),
    LV_OBJ_FLAG_SCROLL_ON_FOCUS = (1L << 10),
    LV_OBJ_FLAG_SCROLL_WITH_ARROW = (1L << 11),
    LV_OBJ_FLAG_SNAPPABLE = (1L << 12),
    LV_OBJ_FLAG_PRESS_LOCK = (1L << 13),
    /* Passes the object's events on to its parent after its own callbacks. In a callback on the
       parent, lv_event_get_target then still names the child. */
    LV_OBJ_FLAG_EVENT_BUBBLE = (1L << 14),
    LV_OBJ_FLAG_GESTURE_BUBBLE = (1L << 15),
    LV_OBJ_FLAG_ADV_HITTEST = (1L << 16),
    /* Takes the object out of its parent's flex or other layout, so that its own position counts
       again; it still scrolls with the parent. LV_OBJ_FLAG_FLOATING also keeps it in place during
       scrolling. */
    LV_OBJ_FLAG_IGNORE_LAYOUT = (1L << 17),
    LV_OBJ_FLAG_FLOATING = (1L << 18),
    LV_OBJ_FLAG_OVERFLOW_VISIBLE = (1L << 19),
    LV_OBJ_FLAG_LAYOUT_1 = (1L << 23),
    LV_OBJ_FLAG_LAYOUT_2 = (1L << 24),
    LV_OBJ_FLAG_WIDGET_1 = (1L << 25),
    LV_OBJ_FLAG_WIDGET_2 = (1L << 26),
    /* This and the three after it are free for the application. The layout and widget bits below
       them belong to the library's own code, where reuse could change how a widget behaves. */
    LV_OBJ_FLAG_USER_1 = (1L << 27),
    LV_OBJ_FLAG_USER_2 = (1L << 28),
    LV_OBJ_FLAG_USER_3 = (1L << 29),
    LV_OBJ_FLAG_USER_4 = (1L << 30),
};

/* Values 1 to 9 place an object inside its parent. The LV_ALIGN_OUT_ values, 10 to 21, place it
   outside a reference object and are meant for lv_obj_align_to. */
typedef uint8_t lv_align_t;
enum {
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT,
    LV_ALIGN_TOP_MID,
    LV_ALIGN_TOP_RIGHT,
    LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID,
    LV_ALIGN_BOTTOM_RIGHT,
    LV_ALIGN_LEFT_MID,
    LV_ALIGN_RIGHT_MID,
    LV_ALIGN_CENTER,
    LV_ALIGN_OUT_TOP_LEFT,
    LV_ALIGN_OUT_TOP_MID,
    LV_ALIGN_OUT_TOP_RIGHT,
    LV_ALIGN_OUT_BOTTOM_LEFT,
    LV_ALIGN_OUT_BOTTOM_MID,
    LV_ALIGN_OUT_BOTTOM_RIGHT,
    LV_ALIGN_OUT_LEFT_TOP,
    LV_ALIGN_OUT_LEFT_MID,
    LV_ALIGN_OUT_LEFT_BOTTOM,
    LV_ALIGN_OUT_RIGHT_TOP,
    LV_ALIGN_OUT_RIGHT_MID,
    LV_ALIGN_OUT_RIGHT_BOTTOM,
};

typedef uint8_t lv_scrollbar_mode_t;
enum { LV_SCROLLBAR_MODE_OFF, LV_SCROLLBAR_MODE_ON, LV_SCROLLBAR_MODE_ACTIVE, LV_SCROLLBAR_MODE_AUTO };
/* Bits that combine: HOR is 1 | 2 = 3, VER is 4 | 8 = 12 and ALL is 15. */
typedef uint8_t lv_dir_t;
enum {
    LV_DIR_NONE = 0x00,
    LV_DIR_LEFT = (1 << 0),
    LV_DIR_RIGHT = (1 << 1),
    LV_DIR_TOP = (1 << 2),
    LV_DIR_BOTTOM = (1 << 3),
    LV_DIR_HOR = LV_DIR_LEFT | LV_DIR_RIGHT,
    LV_DIR_VER = LV_DIR_TOP | LV_DIR_BOTTOM,
    LV_DIR_ALL = LV_DIR_HOR | LV_DIR_VER,
};

/* With a NULL parent the result is a screen, which shows once it is loaded. Otherwise the parent
   owns the new object and deletes it along with itself, so a child needs no separate clean-up. */
lv_obj_t *lv_obj_create(lv_obj_t *parent);
/* Deletes the children too, and each object gets LV_EVENT_DELETE, the place to free what hangs on
   its user data. Pointers to the whole subtree are invalid afterwards. From an event of the object
   itself or of its child, lv_obj_del_async is the choice, since the event is still being handled
   there. */
void lv_obj_del(lv_obj_t *obj);
void lv_obj_del_async(lv_obj_t *obj);
void lv_obj_del_delayed(lv_obj_t *obj, uint32_t delay_ms);
/* Deletes the children and keeps the object with its styles and callbacks, which suits refilling a
   container. */
void lv_obj_clean(lv_obj_t *obj);
/* Looks the pointer up in the object tree without following it, so a deleted object can be passed.
   A new object that got the same address also counts as valid. */
bool lv_obj_is_valid(const lv_obj_t *obj);
void lv_obj_set_parent(lv_obj_t *obj, lv_obj_t *parent);
/* Order among siblings is drawing order: the last child is drawn on top. Inside a flex container
   it is also the order of placement, so this call moves the object to the end of the row. */
void lv_obj_move_foreground(lv_obj_t *obj);
void lv_obj_move_background(lv_obj_t *obj);
void lv_obj_move_to_index(lv_obj_t *obj, int32_t index);
lv_obj_t *lv_obj_get_screen(const lv_obj_t *obj);
lv_disp_t *lv_obj_get_disp(const lv_obj_t *obj);
lv_obj_t *lv_obj_get_parent(const lv_obj_t *obj);
/* id < 0 counts from the last child (-1: the last). */
lv_obj_t *lv_obj_get_child(const lv_obj_t *obj, int32_t id);
uint32_t lv_obj_get_child_cnt(const lv_obj_t *obj);
uint32_t lv_obj_get_index(const lv_obj_t *obj);
const lv_obj_class_t *lv_obj_get_class(const lv_obj_t *obj);
/* True only for exactly this class. For a button, lv_obj_class gives false here and true with
   lv_obj_has_class, which also walks up the base classes. */
bool lv_obj_check_type(const lv_obj_t *obj, const lv_obj_class_t *class_p);
bool lv_obj_has_class(const lv_obj_t *obj, const lv_obj_class_t *class_p);

void lv_obj_add_flag(lv_obj_t *obj, lv_obj_flag_t f);
void lv_obj_clear_flag(lv_obj_t *obj, lv_obj_flag_t f);
/* True when all bits of f are set; the _any form is true when at least one is. */
bool lv_obj_has_flag(const lv_obj_t *obj, lv_obj_flag_t f);
bool lv_obj_has_flag_any(const lv_obj_t *obj, lv_obj_flag_t f);
/* Selects the styles for the new set of states and starts their transitions. It doesn't send
   LV_EVENT_VALUE_CHANGED, so code that checks a switch this way must tell its listeners itself. */
void lv_obj_add_state(lv_obj_t *obj, lv_state_t state);
void lv_obj_clear_state(lv_obj_t *obj, lv_state_t state);
lv_state_t lv_obj_get_state(const lv_obj_t *obj);
bool lv_obj_has_state(const lv_obj_t *obj, lv_state_t state);
void lv_obj_set_user_data(lv_obj_t *obj, void *user_data);
void *lv_obj_get_user_data(lv_obj_t *obj);
lv_group_t *lv_obj_get_group(const lv_obj_t *obj);
bool lv_obj_is_visible(const lv_obj_t *obj);

/* Offsets from the place the alignment gives, not absolute positions. In a container with a layout
   the layout decides and these values have no effect. */
void lv_obj_set_pos(lv_obj_t *obj, lv_coord_t x, lv_coord_t y);
void lv_obj_set_x(lv_obj_t *obj, lv_coord_t x);
void lv_obj_set_y(lv_obj_t *obj, lv_coord_t y);
/* Besides pixels it takes LV_PCT values, relative to the parent's content area, and
   LV_SIZE_CONTENT. This call leaves the result pending until the next layout update. */
void lv_obj_set_size(lv_obj_t *obj, lv_coord_t w, lv_coord_t h);
void lv_obj_set_width(lv_obj_t *obj, lv_coord_t w);
void lv_obj_set_height(lv_obj_t *obj, lv_coord_t h);
/* Sets the space inside the padding: 100 with 10 px of padding on each side and no border makes
   the object 120 px wide. */
void lv_obj_set_content_width(lv_obj_t *obj, lv_coord_t w);
void lv_obj_set_content_height(lv_obj_t *obj, lv_coord_t h);
void lv_obj_set_align(lv_obj_t *obj, lv_align_t align);
/* Stores the alignment and offsets, so the object keeps its place when the parent changes size.
   lv_obj_align_to instead computes a position once and doesn't follow base when that moves. */
void lv_obj_align(lv_obj_t *obj, lv_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs);
void lv_obj_align_to(lv_obj_t *obj, const lv_obj_t *base, lv_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs);
void lv_obj_center(lv_obj_t *obj);
/* Positions and sizes are worked out lazily at the next refresh. Call this between setting and
   reading: without it the getters below still return the old values, which are 0 for a new
   object's coordinates. */
void lv_obj_update_layout(const lv_obj_t *obj);
void lv_obj_get_coords(const lv_obj_t *obj, lv_area_t *coords);
/* Relative to the parent's content area, while lv_obj_get_coords gives absolute pixels. The
   _aligned form gives the offset from the aligned place. */
lv_coord_t lv_obj_get_x(const lv_obj_t *obj);
lv_coord_t lv_obj_get_y(const lv_obj_t *obj);
lv_coord_t lv_obj_get_x_aligned(const lv_obj_t *obj);
lv_coord_t lv_obj_get_y_aligned(const lv_obj_t *obj);
lv_coord_t lv_obj_get_width(const lv_obj_t *obj);
lv_coord_t lv_obj_get_height(const lv_obj_t *obj);
lv_coord_t lv_obj_get_content_width(const lv_obj_t *obj);
lv_coord_t lv_obj_get_content_height(const lv_obj_t *obj);
void lv_obj_get_content_coords(const lv_obj_t *obj, lv_area_t *area);
/* Only marks the area for redrawing; pixels change at the next refresh. Setters do this
   themselves, so it is needed when something drawn changed behind the library's back, such as
   pixels in an image buffer. */
void lv_obj_invalidate(const lv_obj_t *obj);
void lv_obj_invalidate_area(const lv_obj_t *obj, const lv_area_t *area);

/* Scrolling: children that overflow an object's content area scroll with it. Scroll values count
 * how far the content has moved: scroll_y 10 shows the content from 10 px below its top. */
void lv_obj_set_scrollbar_mode(lv_obj_t *obj, lv_scrollbar_mode_t mode);
void lv_obj_set_scroll_dir(lv_obj_t *obj, lv_dir_t dir);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t *obj);
lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t *obj);
lv_coord_t lv_obj_get_scroll_x(const lv_obj_t *obj);
lv_coord_t lv_obj_get_scroll_y(const lv_obj_t *obj);
/* This and the next three tell how much content lies hidden on each side. With 300 px of content
   in a 200 px view and scroll_y 30, the top gives 30 and the bottom 70. */
lv_coord_t lv_obj_get_scroll_top(lv_obj_t *obj);
lv_coord_t lv_obj_get_scroll_bottom(lv_obj_t *obj);
lv_coord_t lv_obj_get_scroll_left(lv_obj_t *obj);
lv_coord_t lv_obj_get_scroll_right(lv_obj_t *obj);
/* Moves the content by (x, y): scroll_by(obj, 0, -20) shows what lies 20 px further down. */
void lv_obj_scroll_by(lv_obj_t *obj, lv_coord_t x, lv_coord_t y, lv_anim_enable_t anim_en);
/* Takes a target scroll value, while lv_obj_scroll_by takes a movement of the opposite sign: going
   from scroll_y 10 to 30 equals scroll_by(obj, 0, -20). */
void lv_obj_scroll_to(lv_obj_t *obj, lv_coord_t x, lv_coord_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_x(lv_obj_t *obj, lv_coord_t x, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_y(lv_obj_t *obj, lv_coord_t y, lv_anim_enable_t anim_en);
/* Scrolls the nearest scrollable parent so that obj is fully in view (the _recursive form: every parent). */
void lv_obj_scroll_to_view(lv_obj_t *obj, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_view_recursive(lv_obj_t *obj, lv_anim_enable_t anim_en);
bool lv_obj_is_scrolling(const lv_obj_t *obj);
/* Animates the object's opacity and leaves the object in place. After a fade-out it is invisible
   but still exists and takes its space, so delete or hide it separately. */
void lv_obj_fade_in(lv_obj_t *obj, uint32_t time, uint32_t delay);
void lv_obj_fade_out(lv_obj_t *obj, uint32_t time, uint32_t delay);

/* The base class and the widget classes, for lv_obj_check_type. */
extern const lv_obj_class_t lv_obj_class;
/* Compared by address, so each class must exist once in the program. */
extern const lv_obj_class_t lv_label_class;
extern const lv_obj_class_t lv_img_class;
extern const lv_obj_class_t lv_imgbtn_class;
extern const lv_obj_class_t lv_btn_class;
extern const lv_obj_class_t lv_bar_class;
extern const lv_obj_class_t lv_line_class;
extern const lv_obj_class_t lv_spinner_class;
extern const lv_obj_class_t lv_spinbox_class;
extern const lv_obj_class_t lv_switch_class;
extern const lv_obj_class_t lv_checkbox_class;
extern const lv_obj_class_t lv_slider_class;
extern const lv_obj_class_t lv_btnmatrix_class;
extern const lv_obj_class_t lv_keyboard_class;
extern const lv_obj_class_t lv_textarea_class;
extern const lv_obj_class_t lv_roller_class;
extern const lv_obj_class_t lv_dropdown_class;
extern const lv_obj_class_t lv_arc_class;
extern const lv_obj_class_t lv_list_class;
extern const lv_obj_class_t lv_list_btn_class;
extern const lv_obj_class_t lv_list_text_class;

/* ----------------------------------------------------------------- styles */

typedef uint32_t lv_style_selector_t;

typedef uint8_t lv_text_align_t;
enum { LV_TEXT_ALIGN_AUTO, LV_TEXT_ALIGN_LEFT, LV_TEXT_ALIGN_CENTER, LV_TEXT_ALIGN_RIGHT };
typedef uint8_t lv_text_decor_t;
enum { LV_TEXT_DECOR_NONE = 0x00, LV_TEXT_DECOR_UNDERLINE = 0x01, LV_TEXT_DECOR_STRIKETHROUGH = 0x02 };
typedef uint8_t lv_border_side_t;
/* A mask: top and bottom together are 0x03. INTERNAL lies outside FULL, so it has to be added
   explicitly. */
enum {
    LV_BORDER_SIDE_NONE = 0x00,
    LV_BORDER_SIDE_BOTTOM = 0x01,
    LV_BORDER_SIDE_TOP = 0x02,
    LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08,
    LV_BORDER_SIDE_FULL = 0x0F,
    LV_BORDER_SIDE_INTERNAL = 0x10,
};
typedef uint8_t lv_grad_dir_t;
enum { LV_GRAD_DIR_NONE, LV_GRAD_DIR_VER, LV_GRAD_DIR_HOR };
typedef uint8_t lv_blend_mode_t;
enum { LV_BLEND_MODE_NORMAL, LV_BLEND_MODE_ADDITIVE, LV_BLEND_MODE_SUBTRACTIVE, LV_BLEND_MODE_MULTIPLY };
typedef uint8_t lv_base_dir_t;
enum { LV_BASE_DIR_LTR = 0x00, LV_BASE_DIR_RTL = 0x01, LV_BASE_DIR_AUTO = 0x02 };
/* The largest lv_coord_t, used as a marker: a radius is cut to half the shorter side when drawn,
   so any size of object gets fully round ends. */
#define LV_RADIUS_CIRCLE 0x7FFF
/* Zoom is a fixed-point factor with 256 as 1.0: 128 is half size and 512 is double. */
#define LV_IMG_ZOOM_NONE 256

/* The SPACE_ values share out the room left over. With three 20 px items in 100 px and no gap set,
   40 px remain: EVENLY makes four spaces of 10, BETWEEN makes two of 20 and none at the edges,
   AROUND gives each item about 13, half on either side. */
typedef enum {
    LV_FLEX_ALIGN_START,
    LV_FLEX_ALIGN_END,
    LV_FLEX_ALIGN_CENTER,
    LV_FLEX_ALIGN_SPACE_EVENLY,
    LV_FLEX_ALIGN_SPACE_AROUND,
    LV_FLEX_ALIGN_SPACE_BETWEEN,
} lv_flex_align_t;
#define _LV_FLEX_COLUMN (1 << 0)
#define _LV_FLEX_WRAP (1 << 2)
#define _LV_FLEX_REVERSE (1 << 3)
/* Built from the three bits above, so wrap and reverse can be tested separately:
   COLUMN_WRAP_REVERSE is 1 | 4 | 8 = 13. */
typedef enum {
    LV_FLEX_FLOW_ROW = 0x00,
    LV_FLEX_FLOW_COLUMN = _LV_FLEX_COLUMN,
    LV_FLEX_FLOW_ROW_WRAP = LV_FLEX_FLOW_ROW | _LV_FLEX_WRAP,
    LV_FLEX_FLOW_ROW_REVERSE = LV_FLEX_FLOW_ROW | _LV_FLEX_REVERSE,
    LV_FLEX_FLOW_ROW_WRAP_REVERSE = LV_FLEX_FLOW_ROW | _LV_FLEX_WRAP | _LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP = LV_FLEX_FLOW_COLUMN | _LV_FLEX_WRAP,
    LV_FLEX_FLOW_COLUMN_REVERSE = LV_FLEX_FLOW_COLUMN | _LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP_REVERSE = LV_FLEX_FLOW_COLUMN | _LV_FLEX_WRAP | _LV_FLEX_REVERSE,
} lv_flex_flow_t;
enum { LV_LAYOUT_NONE = 0, LV_LAYOUT_FLEX = 1, LV_LAYOUT_GRID = 2 };

/* One slot for any property's value, with no note of which member is in use. Read the member that
   fits the property: color for colours, ptr for images, fonts and transitions, num for the rest. */
typedef union {
    int32_t num;
    const void *ptr;
    lv_color_t color;
} lv_style_value_t;

/* A shared style. Initialise with lv_style_init; lv_style_reset frees its properties. */
typedef struct {
    void *props; /* owned by the library */
    uint32_t sentinel;
} lv_style_t;

/* For a new style. It overwrites the structure without freeing anything, so running it on a style
   that already has properties loses their memory; use lv_style_reset for that. */
void lv_style_init(lv_style_t *style);
void lv_style_reset(lv_style_t *style);
bool lv_style_is_empty(const lv_style_t *style);

/* The object keeps a pointer to the style, not a copy, so the style must outlive its use: a static
   or a member, not a local variable. Of two styles that set the same property for the same state,
   the one added later wins, and local properties win over both. */
void lv_obj_add_style(lv_obj_t *obj, lv_style_t *style, lv_style_selector_t selector);
void lv_obj_remove_style(lv_obj_t *obj, lv_style_t *style, lv_style_selector_t selector);
/* Takes away the theme's styles and the local ones too, which leaves a bare object without
   background, border or padding. */
void lv_obj_remove_style_all(lv_obj_t *obj);
/* Needed after changing a style that objects already use, because the setters know nothing of
   those objects. NULL refreshes all objects. */
void lv_obj_report_style_change(lv_style_t *style);
void lv_obj_refresh_style(lv_obj_t *obj, lv_style_selector_t selector, uint32_t prop);

/*
 * The style properties: for each, lv_style_set_<name>(style, value),
 * lv_obj_set_style_<name>(obj, value, selector) and
 * lv_obj_get_style_<name>(obj, part).
 */
#define LV_STYLE_PROP_LIST(LV__P)                                         \
    LV__P(width, WIDTH, lv_coord_t)                                       \
    LV__P(min_width, MIN_WIDTH, lv_coord_t)                               \
    LV__P(max_width, MAX_WIDTH, lv_coord_t)                               \
    LV__P(height, HEIGHT, lv_coord_t)                                     \
    LV__P(min_height, MIN_HEIGHT, lv_coord_t)                             \
    LV__P(max_height, MAX_HEIGHT, lv_coord_t)                             \
    LV__P(x, X, lv_coord_t)                                               \
    LV__P(y, Y, lv_coord_t)                                               \
    LV__P(align, ALIGN, lv_align_t)                                       \
    LV__P(transform_width, TRANSFORM_WIDTH, lv_coord_t)                   \
    LV__P(transform_height, TRANSFORM_HEIGHT, lv_coord_t)                 \
    LV__P(translate_x, TRANSLATE_X, lv_coord_t)                           \
    LV__P(translate_y, TRANSLATE_Y, lv_coord_t)                           \
    LV__P(transform_zoom, TRANSFORM_ZOOM, lv_coord_t)                     \
    LV__P(transform_angle, TRANSFORM_ANGLE, lv_coord_t)                   \
    LV__P(pad_top, PAD_TOP, lv_coord_t)                                   \
    LV__P(pad_bottom, PAD_BOTTOM, lv_coord_t)                             \
    LV__P(pad_left, PAD_LEFT, lv_coord_t)                                 \
    LV__P(pad_right, PAD_RIGHT, lv_coord_t)                               \
    LV__P(pad_row, PAD_ROW, lv_coord_t)                                   \
    LV__P(pad_column, PAD_COLUMN, lv_coord_t)                             \
    LV__P(bg_color, BG_COLOR, lv_color_t)                                 \
    LV__P(bg_opa, BG_OPA, lv_opa_t)                                       \
    LV__P(bg_grad_color, BG_GRAD_COLOR, lv_color_t)                       \
    LV__P(bg_grad_dir, BG_GRAD_DIR, lv_grad_dir_t)                        \
    LV__P(bg_main_stop, BG_MAIN_STOP, lv_coord_t)                         \
    LV__P(bg_grad_stop, BG_GRAD_STOP, lv_coord_t)                         \
    LV__P(bg_img_src, BG_IMG_SRC, const void *)                           \
    LV__P(bg_img_opa, BG_IMG_OPA, lv_opa_t)                               \
    LV__P(bg_img_recolor, BG_IMG_RECOLOR, lv_color_t)                     \
    LV__P(bg_img_recolor_opa, BG_IMG_RECOLOR_OPA, lv_opa_t)               \
    LV__P(bg_img_tiled, BG_IMG_TILED, bool)                               \
    LV__P(border_color, BORDER_COLOR, lv_color_t)                         \
    LV__P(border_opa, BORDER_OPA, lv_opa_t)                               \
    LV__P(border_width, BORDER_WIDTH, lv_coord_t)                         \
    LV__P(border_side, BORDER_SIDE, lv_border_side_t)                     \
    LV__P(border_post, BORDER_POST, bool)                                 \
    LV__P(outline_width, OUTLINE_WIDTH, lv_coord_t)                       \
    LV__P(outline_color, OUTLINE_COLOR, lv_color_t)                       \
    LV__P(outline_opa, OUTLINE_OPA, lv_opa_t)                             \
    LV__P(outline_pad, OUTLINE_PAD, lv_coord_t)                           \
    LV__P(shadow_width, SHADOW_WIDTH, lv_coord_t)                         \
    LV__P(shadow_ofs_x, SHADOW_OFS_X, lv_coord_t)                         \
    LV__P(shadow_ofs_y, SHADOW_OFS_Y, lv_coord_t)                         \
    LV__P(shadow_spread, SHADOW_SPREAD, lv_coord_t)                       \
    LV__P(shadow_color, SHADOW_COLOR, lv_color_t)                         \
    LV__P(shadow_opa, SHADOW_OPA, lv_opa_t)                               \
    LV__P(img_opa, IMG_OPA, lv_opa_t)                                     \
    LV__P(img_recolor, IMG_RECOLOR, lv_color_t)                           \
    LV__P(img_recolor_opa, IMG_RECOLOR_OPA, lv_opa_t)                     \
    LV__P(line_width, LINE_WIDTH, lv_coord_t)                             \
    LV__P(line_dash_width, LINE_DASH_WIDTH, lv_coord_t)                   \
    LV__P(line_dash_gap, LINE_DASH_GAP, lv_coord_t)                       \
    LV__P(line_rounded, LINE_ROUNDED, bool)                               \
    LV__P(line_color, LINE_COLOR, lv_color_t)                             \
    LV__P(line_opa, LINE_OPA, lv_opa_t)                                   \
    LV__P(arc_width, ARC_WIDTH, lv_coord_t)                               \
    LV__P(arc_rounded, ARC_ROUNDED, bool)                                 \
    LV__P(arc_color, ARC_COLOR, lv_color_t)                               \
    LV__P(arc_opa, ARC_OPA, lv_opa_t)                                     \
    LV__P(arc_img_src, ARC_IMG_SRC, const void *)                         \
    LV__P(text_color, TEXT_COLOR, lv_color_t)                             \
    LV__P(text_opa, TEXT_OPA, lv_opa_t)                                   \
    LV__P(text_font, TEXT_FONT, const lv_font_t *)                        \
    LV__P(text_letter_space, TEXT_LETTER_SPACE, lv_coord_t)               \
    LV__P(text_line_space, TEXT_LINE_SPACE, lv_coord_t)                   \
    LV__P(text_decor, TEXT_DECOR, lv_text_decor_t)                        \
    LV__P(text_align, TEXT_ALIGN, lv_text_align_t)                        \
    LV__P(radius, RADIUS, lv_coord_t)                                     \
    LV__P(clip_corner, CLIP_CORNER, bool)                                 \
    LV__P(opa, OPA, lv_opa_t)                                             \
    LV__P(color_filter_opa, COLOR_FILTER_OPA, lv_opa_t)                   \
    LV__P(anim_time, ANIM_TIME, uint32_t)                                 \
    LV__P(anim_speed, ANIM_SPEED, uint32_t)                               \
    LV__P(blend_mode, BLEND_MODE, lv_blend_mode_t)                        \
    LV__P(layout, LAYOUT, uint16_t)                                       \
    LV__P(base_dir, BASE_DIR, lv_base_dir_t)                              \
    LV__P(flex_flow, FLEX_FLOW, lv_flex_flow_t)                           \
    LV__P(flex_main_place, FLEX_MAIN_PLACE, lv_flex_align_t)              \
    LV__P(flex_cross_place, FLEX_CROSS_PLACE, lv_flex_align_t)            \
    LV__P(flex_track_place, FLEX_TRACK_PLACE, lv_flex_align_t)            \
    LV__P(flex_grow, FLEX_GROW, uint8_t)                                  \
    LV__P(transition, TRANSITION, const lv_style_transition_dsc_t *)

/* A property id; a list of them ends with 0 (LV_STYLE_PROP_INV). */
typedef uint16_t lv_style_prop_t;
enum {
    LV_STYLE_PROP_INV = 0,
/* Turns each list entry into one constant and drops the type. The first entry, width, becomes 1,
   as LV_STYLE_PROP_INV takes 0. The numbers follow the list order, so use the names and don't
   store the values. */
#define LV__STYLE_PROP_ENUM(name, NAME, T) LV_STYLE_##NAME,
    LV_STYLE_PROP_LIST(LV__STYLE_PROP_ENUM)
#undef LV__STYLE_PROP_ENUM
    _LV_STYLE_LAST_BUILT_IN_PROP,
    LV_STYLE_PROP_ANY = 0xFFFF,
};

/* A style transition: when an object enters a state whose style holds it, the listed properties
 * go from their old to their new values in time ms, after delay ms, along path_xcb. */
typedef struct {
    /* Only the pointer is kept, so the array must be static or live as long as the descriptor.
       Without the closing 0 the reader would run past its end. */
    const lv_style_prop_t *props; /* ends with 0 */
    void *user_data;
    lv_anim_path_cb_t path_xcb;
    uint32_t time;
    uint32_t delay;
} lv_style_transition_dsc_t;
/* Fills the descriptor, which the style then refers to by pointer through its transition property.
   Both the descriptor and props must therefore outlive the style. */
void lv_style_transition_dsc_init(lv_style_transition_dsc_t *tr, const lv_style_prop_t props[],
                                  lv_anim_path_cb_t path_cb, uint32_t time, uint32_t delay, void *user_data);

/* Makes three prototypes from each list entry. For width these are lv_style_set_width(style,
   lv_coord_t), lv_obj_set_style_width(obj, lv_coord_t, selector) and lv_obj_get_style_width(obj,
   part). NAME goes unused here, but the list passes three arguments to any macro, so it has to be
   accepted. */
#define LV__STYLE_PROP_DECL(name, NAME, T)                                                  \
    void lv_style_set_##name(lv_style_t *style, T value);                                   \
    void lv_obj_set_style_##name(lv_obj_t *obj, T value, lv_style_selector_t selector);     \
    T lv_obj_get_style_##name(const lv_obj_t *obj, uint32_t part);
/* The list is the single source for the constants and these prototypes; an entry added there
   appears in both, and its functions then need a definition. */
LV_STYLE_PROP_LIST(LV__STYLE_PROP_DECL)
#undef LV__STYLE_PROP_DECL

void lv_style_set_prop(lv_style_t *style, lv_style_prop_t prop, lv_style_value_t value);
bool lv_style_remove_prop(lv_style_t *style, lv_style_prop_t prop);
/* Sets a property on one object alone, ahead of its shared styles for the same state. Use the
   union member that fits prop. */
void lv_obj_set_local_style_prop(lv_obj_t *obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector);
bool lv_obj_remove_local_style_prop(lv_obj_t *obj, lv_style_prop_t prop, lv_style_selector_t selector);
/* Resolves the property for the object's present state through local, added and inherited values,
   so the result can change when the state does. */
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t *obj, lv_part_t part, lv_style_prop_t prop);

/* The usual shorthands */
void lv_style_set_size(lv_style_t *style, lv_coord_t value);
void lv_style_set_pad_all(lv_style_t *style, lv_coord_t value);
void lv_style_set_pad_hor(lv_style_t *style, lv_coord_t value);
void lv_style_set_pad_ver(lv_style_t *style, lv_coord_t value);
/* Sets pad_row and pad_column, the spaces between children in a layout; the padding at the edges
   stays as it is. */
void lv_style_set_pad_gap(lv_style_t *style, lv_coord_t value);
void lv_obj_set_style_size(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_all(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_hor(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_ver(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_gap(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector);

/* Layout */
void lv_obj_set_layout(lv_obj_t *obj, uint32_t layout);
/* Also switches the object to the flex layout, while the generated lv_obj_set_style_flex_flow sets
   the flow property alone and leaves the layout unchanged. */
void lv_obj_set_flex_flow(lv_obj_t *obj, lv_flex_flow_t flow);
/* For a row flow, main_place spreads items horizontally, cross_place aligns them vertically within
   their row, and track_cross_place places the rows in the container. For a column flow the
   directions swap. */
void lv_obj_set_flex_align(lv_obj_t *obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place);
/* Shares out the room left by the other items in proportion: with 100 px free, grows of 1 and 3
   give 25 and 75 px. 0 turns growing off, and the object's own size counts again. */
void lv_obj_set_flex_grow(lv_obj_t *obj, uint8_t grow);

/* ----------------------------------------------------------------- events */

typedef enum {
    LV_EVENT_ALL = 0,
    LV_EVENT_PRESSED,             /* 1 */
    LV_EVENT_PRESSING,            /* 2 */
    LV_EVENT_PRESS_LOST,          /* 3 */
    /* Sent on release if no long press came before it, whereas LV_EVENT_CLICKED also follows a
       long press. Handle one of the two, or a short press acts twice. */
    LV_EVENT_SHORT_CLICKED,       /* 4 */
    LV_EVENT_LONG_PRESSED,        /* 5 */
    LV_EVENT_LONG_PRESSED_REPEAT, /* 6 */
    LV_EVENT_CLICKED,             /* 7 */
    LV_EVENT_RELEASED,            /* 8 */
    LV_EVENT_SCROLL_BEGIN,        /* 9 */
    LV_EVENT_SCROLL_END,          /* 10 */
    LV_EVENT_SCROLL,              /* 11 */
    LV_EVENT_GESTURE,             /* 12 */
    LV_EVENT_KEY,                 /* 13 */
    LV_EVENT_FOCUSED,             /* 14 */
    LV_EVENT_DEFOCUSED,           /* 15 */
    LV_EVENT_LEAVE,               /* 16 */
    LV_EVENT_HIT_TEST,            /* 17 */
    LV_EVENT_COVER_CHECK,         /* 18 */
    LV_EVENT_REFR_EXT_DRAW_SIZE,  /* 19 */
    LV_EVENT_DRAW_MAIN_BEGIN,     /* 20 */
    LV_EVENT_DRAW_MAIN,           /* 21 */
    LV_EVENT_DRAW_MAIN_END,       /* 22 */
    LV_EVENT_DRAW_POST_BEGIN,     /* 23 */
    LV_EVENT_DRAW_POST,           /* 24 */
    LV_EVENT_DRAW_POST_END,       /* 25 */
    LV_EVENT_DRAW_PART_BEGIN,     /* 26 */
    LV_EVENT_DRAW_PART_END,       /* 27 */
    LV_EVENT_VALUE_CHANGED,       /* 28 */
    LV_EVENT_INSERT,              /* 29 */
    LV_EVENT_REFRESH,             /* 30 */
    LV_EVENT_READY,               /* 31 */
    LV_EVENT_CANCEL,              /* 32 */
    LV_EVENT_DELETE,              /* 33 */
    LV_EVENT_CHILD_CHANGED,       /* 34 */
    LV_EVENT_CHILD_CREATED,       /* 35 */
    LV_EVENT_CHILD_DELETED,       /* 36 */
    LV_EVENT_SCREEN_UNLOAD_START, /* 37 */
    LV_EVENT_SCREEN_LOAD_START,   /* 38 */
    LV_EVENT_SCREEN_LOADED,       /* 39 */
    LV_EVENT_SCREEN_UNLOADED,     /* 40 */
    LV_EVENT_SIZE_CHANGED,        /* 41 */
    LV_EVENT_STYLE_CHANGED,       /* 42 */
    LV_EVENT_LAYOUT_CHANGED,      /* 43 */
    LV_EVENT_GET_SELF_SIZE,       /* 44 */
    /* One past the last built-in code, 45. Codes for custom events come from lv_event_register_id,
       so they don't collide with these. */
    _LV_EVENT_LAST,
    /* A bit to combine with the filter: the callback then runs before the widget class handles the
       event, and can stop it with lv_event_stop_processing. */
    LV_EVENT_PREPROCESS = 0x80,
} lv_event_code_t;

typedef void (*lv_event_cb_t)(lv_event_t *e);
struct _lv_event_dsc_t;
typedef struct _lv_event_dsc_t lv_event_dsc_t;

/* filter: the event code to receive, or LV_EVENT_ALL. */
struct _lv_event_dsc_t *lv_obj_add_event_cb(lv_obj_t *obj, lv_event_cb_t event_cb, lv_event_code_t filter,
                                            void *user_data);
bool lv_obj_remove_event_cb(lv_obj_t *obj, lv_event_cb_t event_cb);
/* Tells apart several registrations of the same function; the shorter form doesn't look at
   user_data, so it may remove a different one than intended. */
bool lv_obj_remove_event_cb_with_user_data(lv_obj_t *obj, lv_event_cb_t event_cb, const void *user_data);
bool lv_obj_remove_event_dsc(lv_obj_t *obj, struct _lv_event_dsc_t *event_dsc);
void *lv_obj_get_event_user_data(lv_obj_t *obj, lv_event_cb_t event_cb);
/* LV_RES_INV when the object was deleted by one of the callbacks. */
lv_res_t lv_event_send(lv_obj_t *obj, lv_event_code_t event_code, void *param);
/* The object the event was sent to. While an event bubbles up, lv_event_get_current_target gives
   the object whose callback is running, so a handler on a container learns from the target which
   child was clicked. */
lv_obj_t *lv_event_get_target(lv_event_t *e);
lv_obj_t *lv_event_get_current_target(lv_event_t *e);
lv_event_code_t lv_event_get_code(lv_event_t *e);
/* Its meaning depends on the event code, and it may be NULL. It belongs to the sender and is valid
   during the callback. */
void *lv_event_get_param(lv_event_t *e);
/* The pointer given when this callback was added, which is separate from the object's own
   lv_obj_get_user_data. */
void *lv_event_get_user_data(lv_event_t *e);
void lv_event_stop_bubbling(lv_event_t *e);
/* Skips the remaining callbacks of this object, while lv_event_stop_bubbling keeps the event from
   reaching the parent. */
void lv_event_stop_processing(lv_event_t *e);
uint32_t lv_event_get_key(lv_event_t *e);
lv_indev_t *lv_event_get_indev(lv_event_t *e);
uint32_t lv_event_register_id(void);

/* ----------------------------------------------------------------- groups and input */

typedef enum {
    LV_KEY_UP = 17,
    LV_KEY_DOWN = 18,
    LV_KEY_RIGHT = 19,
    LV_KEY_LEFT = 20,
    LV_KEY_ESC = 27,
    LV_KEY_DEL = 127,
    LV_KEY_BACKSPACE = 8,
    LV_KEY_ENTER = 10,
    LV_KEY_NEXT = 9,
    LV_KEY_PREV = 11,
    LV_KEY_HOME = 2,
    LV_KEY_END = 3,
} lv_key_t;

typedef enum { LV_GROUP_REFOCUS_POLICY_NEXT = 0, LV_GROUP_REFOCUS_POLICY_PREV = 1 } lv_group_refocus_policy_t;
typedef void (*lv_group_focus_cb_t)(lv_group_t *);
typedef void (*lv_group_edge_cb_t)(lv_group_t *, bool);

lv_group_t *lv_group_create(void);
void lv_group_del(lv_group_t *group);
/* Widgets that take keys join this group when they are created. Set it before building a screen,
   since existing objects aren't added afterwards. */
void lv_group_set_default(lv_group_t *group);
lv_group_t *lv_group_get_default(void);
/* An object belongs to one group at a time; adding it here takes it out of its former group. */
void lv_group_add_obj(lv_group_t *group, lv_obj_t *obj);
void lv_group_swap_obj(lv_obj_t *obj1, lv_obj_t *obj2);
void lv_group_remove_obj(lv_obj_t *obj);
void lv_group_remove_all_objs(lv_group_t *group);
void lv_group_focus_obj(lv_obj_t *obj);
void lv_group_focus_next(lv_group_t *group);
void lv_group_focus_prev(lv_group_t *group);
/* While frozen, focus calls have no effect. This keeps the focus from jumping while objects are
   added or rebuilt; undo it afterwards. */
void lv_group_focus_freeze(lv_group_t *group, bool en);
/* Sends c as a KEY event to the focused object. */
lv_res_t lv_group_send_data(lv_group_t *group, uint32_t c);
void lv_group_set_focus_cb(lv_group_t *group, lv_group_focus_cb_t focus_cb);
void lv_group_set_refocus_policy(lv_group_t *group, lv_group_refocus_policy_t policy);
/* In editing mode an encoder's turns change the focused widget's value; otherwise they move the
   focus. */
void lv_group_set_editing(lv_group_t *group, bool edit);
void lv_group_set_wrap(lv_group_t *group, bool en);
lv_obj_t *lv_group_get_focused(const lv_group_t *group);
bool lv_group_get_editing(const lv_group_t *group);
bool lv_group_get_wrap(lv_group_t *group);
uint32_t lv_group_get_obj_count(lv_group_t *group);
void lv_group_set_user_data(lv_group_t *group, void *user_data);
void *lv_group_get_user_data(lv_group_t *group);

typedef enum {
    LV_INDEV_TYPE_NONE,
    LV_INDEV_TYPE_POINTER,
    LV_INDEV_TYPE_KEYPAD,
    LV_INDEV_TYPE_BUTTON,
    LV_INDEV_TYPE_ENCODER,
} lv_indev_type_t;

typedef enum { LV_INDEV_STATE_RELEASED = 0, LV_INDEV_STATE_PRESSED } lv_indev_state_t;

/* Filled in by read_cb at each poll, and only the fields for the device type count: point for
   pointers, key for keypads, btn_id for buttons, enc_diff for encoders. state is needed with all
   of them. */
typedef struct {
    lv_point_t point;
    uint32_t key;
    uint32_t btn_id;
    /* Steps turned since the last read, not a position; the driver must clear its own count once
       it has reported it. */
    int16_t enc_diff;
    lv_indev_state_t state;
    /* Set it while more events are buffered, and read_cb is called again in the same poll. Without
       it a fast press and release could take two polls to arrive. */
    bool continue_reading;
} lv_indev_data_t;

/* The library keeps a pointer to the registered driver, so it must be static or otherwise outlive
   the device. Set it up with lv_indev_drv_init first, then fill in type and read_cb, then register
   it. */
typedef struct _lv_indev_drv_t {
    lv_indev_type_t type;
    /* Runs inside lv_timer_handler, so waiting here for input would stall drawing too. It should
       report the last known state at once. */
    void (*read_cb)(struct _lv_indev_drv_t *indev_drv, lv_indev_data_t *data);
    void (*feedback_cb)(struct _lv_indev_drv_t *, uint8_t);
    void *user_data;
    lv_disp_t *disp;
    lv_timer_t *read_timer;
    uint8_t scroll_limit;
    uint8_t scroll_throw;
    uint8_t gesture_min_velocity;
    uint8_t gesture_limit;
    uint16_t long_press_time;
    uint16_t long_press_repeat_time;
} lv_indev_drv_t;

void lv_indev_drv_init(lv_indev_drv_t *driver);
lv_indev_t *lv_indev_drv_register(lv_indev_drv_t *driver);
void lv_indev_delete(lv_indev_t *indev);
lv_indev_t *lv_indev_get_next(lv_indev_t *indev);
/* The device whose input is being handled now; outside such handling it is NULL. */
lv_indev_t *lv_indev_get_act(void);
lv_indev_type_t lv_indev_get_type(const lv_indev_t *indev);
/* Keypads and encoders have no position and send their input to the focused object of this group;
   without a group their keys go nowhere. */
void lv_indev_set_group(lv_indev_t *indev, lv_group_t *group);
lv_group_t *lv_indev_get_group(const lv_indev_t *indev);
void lv_indev_enable(lv_indev_t *indev, bool en);
void lv_indev_reset(lv_indev_t *indev, lv_obj_t *obj);
uint32_t lv_indev_get_key(const lv_indev_t *indev);
void lv_indev_read_timer_cb(lv_timer_t *timer);

/* ----------------------------------------------------------------- display */

typedef enum {
    LV_DISP_ROT_NONE = 0,
    LV_DISP_ROT_90,
    LV_DISP_ROT_180,
    LV_DISP_ROT_270,
} lv_disp_rot_t;

typedef struct _lv_disp_draw_buf_t {
    void *buf1;
    void *buf2;
    void *buf_act;
    uint32_t size; /* in pixels */
    /* Set when a buffer is handed to flush_cb and cleared by lv_disp_flush_ready. volatile because
       the clearing may come from an interrupt or another thread while the library waits on it. */
    volatile int flushing;
    volatile int flushing_last;
    volatile uint32_t last_area : 1;
    volatile uint32_t last_part : 1;
} lv_disp_draw_buf_t;

/* Kept by pointer like the input driver, together with its draw_buf, so both must outlive the
   display. The order is lv_disp_draw_buf_init, lv_disp_drv_init, own fields, lv_disp_drv_register. */
typedef struct _lv_disp_drv_t {
    lv_coord_t hor_res;
    lv_coord_t ver_res;
    lv_coord_t physical_hor_res;
    lv_coord_t physical_ver_res;
    lv_coord_t offset_x;
    lv_coord_t offset_y;
    lv_disp_draw_buf_t *draw_buf;
    /* In direct mode the buffers are as large as the screen and drawing goes to its final place in
       them; full_refresh needs the same size but redraws all pixels each time. */
    uint32_t direct_mode : 1;
    uint32_t full_refresh : 1;
    uint32_t sw_rotate : 1;
    uint32_t antialiasing : 1;
    /* Two bits, just enough for the four lv_disp_rot_t values 0 to 3. */
    uint32_t rotated : 2;
    uint32_t screen_transp : 1; /* 1: pixels keep their alpha; 0: an opaque white background lies under the screen */
    uint32_t dpi : 10;
    /* Must call lv_disp_flush_ready when the area (inclusive coordinates) is taken. */
    void (*flush_cb)(struct _lv_disp_drv_t *disp_drv, const lv_area_t *area, lv_color_t *color_p);
    /* May enlarge the area before drawing, for panels that accept only aligned blocks. It must not
       shrink it, or changed pixels would stay undrawn. */
    void (*rounder_cb)(struct _lv_disp_drv_t *disp_drv, lv_area_t *area);
    void (*monitor_cb)(struct _lv_disp_drv_t *disp_drv, uint32_t time, uint32_t px);
    void (*wait_cb)(struct _lv_disp_drv_t *disp_drv);
    void (*clean_dcache_cb)(struct _lv_disp_drv_t *disp_drv);
    void (*drv_update_cb)(struct _lv_disp_drv_t *disp_drv);
    lv_color_t color_chroma_key;
    void *user_data;
} lv_disp_drv_t;

/* The size counts pixels, not bytes: 40 lines of 800 pixels are 32000, and each buffer then takes
   128000 bytes. buf2 may be NULL; with two buffers one can be drawn while the other is being sent. */
void lv_disp_draw_buf_init(lv_disp_draw_buf_t *draw_buf, void *buf1, void *buf2, uint32_t size_in_px_cnt);
void lv_disp_drv_init(lv_disp_drv_t *driver);
lv_disp_t *lv_disp_drv_register(lv_disp_drv_t *driver);
void lv_disp_drv_update(lv_disp_t *disp, lv_disp_drv_t *new_drv);
void lv_disp_remove(lv_disp_t *disp);
void lv_disp_set_default(lv_disp_t *disp);
lv_disp_t *lv_disp_get_default(void);
lv_disp_drv_t *lv_disp_get_drv(lv_disp_t *disp);
lv_coord_t lv_disp_get_hor_res(lv_disp_t *disp);
lv_coord_t lv_disp_get_ver_res(lv_disp_t *disp);
void lv_disp_set_rotation(lv_disp_t *disp, lv_disp_rot_t rotation);
lv_disp_rot_t lv_disp_get_rotation(lv_disp_t *disp);
/* Hands the buffer back for drawing. It may be called within flush_cb or later, when a transfer
   ends; if it is left out, the library waits for the buffer and drawing stops. */
void lv_disp_flush_ready(lv_disp_drv_t *disp_drv);
/* One refresh can reach flush_cb in several pieces. This is true for the last of them, the moment
   to present the finished frame. */
bool lv_disp_flush_is_last(lv_disp_drv_t *disp_drv);
uint32_t lv_disp_get_inactive_time(const lv_disp_t *disp);
void lv_disp_trig_activity(lv_disp_t *disp);
lv_obj_t *lv_disp_get_scr_act(lv_disp_t *disp);
/* Drawn above the active screen and kept when screens change, which suits pop-ups; the sys layer
   lies above this one. */
lv_obj_t *lv_disp_get_layer_top(lv_disp_t *disp);
lv_obj_t *lv_disp_get_layer_sys(lv_disp_t *disp);
void lv_disp_load_scr(lv_obj_t *scr);
lv_obj_t *lv_scr_act(void);
lv_obj_t *lv_layer_top(void);
lv_obj_t *lv_layer_sys(void);
/* The former screen isn't deleted and keeps its state, so it can be loaded again; delete it
   explicitly if it is no longer needed. */
void lv_scr_load(lv_obj_t *scr);
/* Redraws every invalid area of disp (NULL: all displays) now. */
void lv_refr_now(lv_disp_t *disp);

/* ----------------------------------------------------------------- images */

typedef enum {
    LV_IMG_CF_UNKNOWN = 0,
    LV_IMG_CF_RAW,
    LV_IMG_CF_RAW_ALPHA,
    LV_IMG_CF_RAW_CHROMA_KEYED,
    LV_IMG_CF_TRUE_COLOR,              /* 4 */
    LV_IMG_CF_TRUE_COLOR_ALPHA,        /* 5 */
    LV_IMG_CF_TRUE_COLOR_CHROMA_KEYED, /* 6 */
    LV_IMG_CF_INDEXED_1BIT,
    LV_IMG_CF_INDEXED_2BIT,
    LV_IMG_CF_INDEXED_4BIT,
    LV_IMG_CF_INDEXED_8BIT,
    LV_IMG_CF_ALPHA_1BIT,
    LV_IMG_CF_ALPHA_2BIT,
    LV_IMG_CF_ALPHA_4BIT,
    LV_IMG_CF_ALPHA_8BIT,
} lv_img_cf_t;

/* The fields add up to 32 bits, with 11 bits each for width and height, so an image can be at most
   2047 px on a side. The order matters, because lv_img_src_get_type relies on the first byte. */
typedef struct {
    uint32_t cf : 5;
    /* Keeps the first byte of a descriptor below 0x20 on a little-endian machine, where cf fills
       the lower five bits. No printable text begins with such a byte, which separates a descriptor
       from a path. */
    uint32_t always_zero : 3;
    uint32_t reserved : 2;
    uint32_t w : 11;
    uint32_t h : 11;
} lv_img_header_t;

typedef struct {
    lv_img_header_t header;
    /* In bytes: a 32 by 32 image in TRUE_COLOR_ALPHA takes 32 * 32 * 4 = 4096 here. */
    uint32_t data_size;
    const uint8_t *data;
} lv_img_dsc_t;

typedef enum { LV_IMG_SRC_VARIABLE, LV_IMG_SRC_FILE, LV_IMG_SRC_SYMBOL, LV_IMG_SRC_UNKNOWN } lv_img_src_t;
/* Decides from the first byte: below 0x20 is a descriptor, printable ASCII a file path, 0x80 and
   above a symbol. The LV_SYMBOL_ strings begin with 0xef, so they fall in the last group. */
lv_img_src_t lv_img_src_get_type(const void *src);
/* Call it after changing an image's pixels or before freeing its descriptor; a new image at the
   same address could otherwise show the old cached one. */
void lv_img_cache_invalidate_src(const void *src);

lv_obj_t *lv_img_create(lv_obj_t *parent);
/* src: an lv_img_dsc_t, or a PNG file path ("S:" drive letters are ignored). */
void lv_img_set_src(lv_obj_t *obj, const void *src);
/* The pointer can be a descriptor or a text; ask lv_img_src_get_type before using it as either. */
const void *lv_img_get_src(lv_obj_t *obj);
void lv_img_set_offset_x(lv_obj_t *obj, lv_coord_t x);
void lv_img_set_offset_y(lv_obj_t *obj, lv_coord_t y);
void lv_img_set_angle(lv_obj_t *obj, int16_t angle); /* 0.1 degree units */
/* Point that rotation and zoom turn around, measured from the image's top left corner. */
void lv_img_set_pivot(lv_obj_t *obj, lv_coord_t x, lv_coord_t y);
void lv_img_set_zoom(lv_obj_t *obj, uint16_t zoom); /* 256: no zoom */
void lv_img_set_antialias(lv_obj_t *obj, bool antialias);
uint16_t lv_img_get_angle(lv_obj_t *obj);
uint16_t lv_img_get_zoom(lv_obj_t *obj);
void lv_img_get_pivot(lv_obj_t *obj, lv_point_t *pivot);

typedef enum {
    LV_IMGBTN_STATE_RELEASED,
    LV_IMGBTN_STATE_PRESSED,
    LV_IMGBTN_STATE_DISABLED,
    LV_IMGBTN_STATE_CHECKED_RELEASED,
    LV_IMGBTN_STATE_CHECKED_PRESSED,
    LV_IMGBTN_STATE_CHECKED_DISABLED,
    _LV_IMGBTN_STATE_NUM,
} lv_imgbtn_state_t;

lv_obj_t *lv_imgbtn_create(lv_obj_t *parent);
/* The middle image is repeated to fill the width between the left and right ones, so a button of
   any width can be made from three small images. Sides that aren't needed may be NULL. */
void lv_imgbtn_set_src(lv_obj_t *obj, lv_imgbtn_state_t state, const void *src_left, const void *src_mid,
                       const void *src_right);
void lv_imgbtn_set_state(lv_obj_t *obj, lv_imgbtn_state_t state);
const void *lv_imgbtn_get_src_middle(lv_obj_t *obj, lv_imgbtn_state_t state);

/* ----------------------------------------------------------------- widgets */

lv_obj_t *lv_btn_create(lv_obj_t *parent);

/* The modes other than WRAP show their effect on text that doesn't fit, so the label needs a set
   width; with a width that follows the content there is nothing to cut or scroll. */
typedef uint8_t lv_label_long_mode_t;
enum {
    LV_LABEL_LONG_WRAP,
    LV_LABEL_LONG_DOT,
    LV_LABEL_LONG_SCROLL,
    LV_LABEL_LONG_SCROLL_CIRCULAR,
    LV_LABEL_LONG_CLIP,
};
#define LV_LABEL_DOT_NUM 3
#define LV_LABEL_POS_LAST 0xFFFF

lv_obj_t *lv_label_create(lv_obj_t *parent);
/* Copies the text, so a local buffer may be passed and reused at once. */
void lv_label_set_text(lv_obj_t *obj, const char *text);
/* The attribute has the compiler check the arguments against the format, which is argument 2, with
   its values starting at argument 3. Don't pass outside text as fmt; use "%s" or
   lv_label_set_text, since a % in it would be read as a conversion. */
void lv_label_set_text_fmt(lv_obj_t *obj, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* The text is not copied; it must outlive the label. */
void lv_label_set_text_static(lv_obj_t *obj, const char *text);
void lv_label_set_long_mode(lv_obj_t *obj, lv_label_long_mode_t long_mode);
void lv_label_set_recolor(lv_obj_t *obj, bool en);
/* Points into the label, so it becomes invalid when the text changes or the label is deleted. Copy
   it to keep it. */
char *lv_label_get_text(const lv_obj_t *obj);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t *obj);
/* pos and cnt count characters, not bytes, so a letter that takes several bytes in UTF-8 is one
   step. LV_LABEL_POS_LAST appends. */
void lv_label_ins_text(lv_obj_t *obj, uint32_t pos, const char *txt);
void lv_label_cut_text(lv_obj_t *obj, uint32_t pos, uint32_t cnt);

typedef enum { LV_BAR_MODE_NORMAL, LV_BAR_MODE_SYMMETRICAL, LV_BAR_MODE_RANGE } lv_bar_mode_t;
lv_obj_t *lv_bar_create(lv_obj_t *parent);
void lv_bar_set_value(lv_obj_t *obj, int32_t value, lv_anim_enable_t anim);
/* Has an effect in LV_BAR_MODE_RANGE, where the bar is drawn between two values; the other modes
   start from the minimum or from zero. */
void lv_bar_set_start_value(lv_obj_t *obj, int32_t start_value, lv_anim_enable_t anim);
void lv_bar_set_range(lv_obj_t *obj, int32_t min, int32_t max);
void lv_bar_set_mode(lv_obj_t *obj, lv_bar_mode_t mode);
int32_t lv_bar_get_value(const lv_obj_t *obj);
int32_t lv_bar_get_start_value(const lv_obj_t *obj);
int32_t lv_bar_get_min_value(const lv_obj_t *obj);
int32_t lv_bar_get_max_value(const lv_obj_t *obj);

lv_obj_t *lv_line_create(lv_obj_t *parent);
/* The points are not copied; they must outlive the line. */
void lv_line_set_points(lv_obj_t *obj, const lv_point_t points[], uint16_t point_num);
/* Puts y = 0 at the bottom of the object, so that larger values rise as in a chart. The object
   then needs a height of its own to measure from. */
void lv_line_set_y_invert(lv_obj_t *obj, bool en);
bool lv_line_get_y_invert(const lv_obj_t *obj);

/* time: ms per turn; arc_length: degrees */
lv_obj_t *lv_spinner_create(lv_obj_t *parent, uint32_t time, uint32_t arc_length);

lv_obj_t *lv_spinbox_create(lv_obj_t *parent);
void lv_spinbox_set_value(lv_obj_t *obj, int32_t i);
void lv_spinbox_set_rollover(lv_obj_t *obj, bool b);
/* The value stays an integer and the point is for display only: with 5 digits and a separator
   position of 3, the value 12345 is shown with the digits 123.45. Scale it yourself when reading
   it back. */
void lv_spinbox_set_digit_format(lv_obj_t *obj, uint8_t digit_count, uint8_t separator_position);
void lv_spinbox_set_step(lv_obj_t *obj, uint32_t step);
void lv_spinbox_set_range(lv_obj_t *obj, int32_t range_min, int32_t range_max);
void lv_spinbox_set_cursor_pos(lv_obj_t *obj, uint8_t pos);
bool lv_spinbox_get_rollover(lv_obj_t *obj);
int32_t lv_spinbox_get_value(lv_obj_t *obj);
int32_t lv_spinbox_get_step(lv_obj_t *obj);
/* Moves to the next lower digit by dividing the step by 10, and lv_spinbox_step_prev multiplies it
   by 10. With a step of 100, next gives 10 and increment then adds 10. */
void lv_spinbox_step_next(lv_obj_t *obj);
void lv_spinbox_step_prev(lv_obj_t *obj);
void lv_spinbox_increment(lv_obj_t *obj);
void lv_spinbox_decrement(lv_obj_t *obj);


/* Symbols (drawn from a symbol face on the host) */
#define LV_SYMBOL_AUDIO "\xef\x80\x81"
/* String literals, so they join neighbouring ones: LV_SYMBOL_OK " Done" is one text. Keep the text
   in its own quotes, because a letter from A to F straight after a hex escape would be read as
   part of it. */
#define LV_SYMBOL_VIDEO "\xef\x80\x88"
#define LV_SYMBOL_LIST "\xef\x80\x8b"
#define LV_SYMBOL_OK "\xef\x80\x8c"
#define LV_SYMBOL_CLOSE "\xef\x80\x8d"
#define LV_SYMBOL_POWER "\xef\x80\x91"
#define LV_SYMBOL_SETTINGS "\xef\x80\x93"
#define LV_SYMBOL_HOME "\xef\x80\x95"
#define LV_SYMBOL_DOWNLOAD "\xef\x80\x99"
#define LV_SYMBOL_REFRESH "\xef\x80\xa1"
#define LV_SYMBOL_IMAGE "\xef\x80\xbe"
#define LV_SYMBOL_EDIT "\xef\x8C\x84"
#define LV_SYMBOL_PREV "\xef\x81\x88"
#define LV_SYMBOL_PLAY "\xef\x81\x8b"
#define LV_SYMBOL_PAUSE "\xef\x81\x8c"
#define LV_SYMBOL_STOP "\xef\x81\x8d"
#define LV_SYMBOL_NEXT "\xef\x81\x91"
#define LV_SYMBOL_LEFT "\xef\x81\x93"
#define LV_SYMBOL_RIGHT "\xef\x81\x94"
#define LV_SYMBOL_PLUS "\xef\x81\xa7"
#define LV_SYMBOL_MINUS "\xef\x81\xa8"
#define LV_SYMBOL_WARNING "\xef\x81\xb1"
#define LV_SYMBOL_UP "\xef\x81\xb7"
#define LV_SYMBOL_DOWN "\xef\x81\xb8"
#define LV_SYMBOL_DIRECTORY "\xef\x81\xbb"
#define LV_SYMBOL_UPLOAD "\xef\x82\x93"
#define LV_SYMBOL_KEYBOARD "\xef\x84\x9c"
#define LV_SYMBOL_FILE "\xef\x85\x9b"
#define LV_SYMBOL_WIFI "\xef\x87\xab"
#define LV_SYMBOL_BATTERY_FULL "\xef\x89\x80"
#define LV_SYMBOL_BATTERY_EMPTY "\xef\x89\x84"
#define LV_SYMBOL_TRASH "\xef\x8B\xAD"
#define LV_SYMBOL_BACKSPACE "\xef\x95\x9A"
#define LV_SYMBOL_NEW_LINE "\xef\xA2\xA2"

/* ----------------------------------------------------------------- input widgets */

/* Switch: CHECKED is on; parts MAIN, INDICATOR, KNOB. */
lv_obj_t *lv_switch_create(lv_obj_t *parent);

lv_obj_t *lv_checkbox_create(lv_obj_t *parent);
/* Copies the text, while the _static form keeps the pointer, and the text must then outlive the
   checkbox. */
void lv_checkbox_set_text(lv_obj_t *obj, const char *txt);
void lv_checkbox_set_text_static(lv_obj_t *obj, const char *txt);
const char *lv_checkbox_get_text(const lv_obj_t *obj);

/* Slider: a bar with a knob that keys move by one. */
lv_obj_t *lv_slider_create(lv_obj_t *parent);
/* Setting the value from code doesn't send LV_EVENT_VALUE_CHANGED, so a handler can call this
   without starting itself again. */
void lv_slider_set_value(lv_obj_t *obj, int32_t value, lv_anim_enable_t anim);
void lv_slider_set_range(lv_obj_t *obj, int32_t min, int32_t max);
int32_t lv_slider_get_value(const lv_obj_t *obj);
int32_t lv_slider_get_min_value(const lv_obj_t *obj);
int32_t lv_slider_get_max_value(const lv_obj_t *obj);

/* Means that no button is selected. Check for it before using the result of
   lv_btnmatrix_get_selected_btn as an index. */
#define LV_BTNMATRIX_BTN_NONE 0xFFFF
/* One value holds a relative width in bits 0 to 2 and flags above it: LV_BTNMATRIX_CTRL_CHECKABLE
   | 2 is 0x0042, a checkable button twice as wide as one of width 1 in its row. */
typedef uint16_t lv_btnmatrix_ctrl_t;
enum {
    LV_BTNMATRIX_CTRL_HIDDEN = 0x0008,
    LV_BTNMATRIX_CTRL_NO_REPEAT = 0x0010,
    LV_BTNMATRIX_CTRL_DISABLED = 0x0020,
    LV_BTNMATRIX_CTRL_CHECKABLE = 0x0040,
    LV_BTNMATRIX_CTRL_CHECKED = 0x0080,
    LV_BTNMATRIX_CTRL_CLICK_TRIG = 0x0100,
    LV_BTNMATRIX_CTRL_POPOVER = 0x0200,
    LV_BTNMATRIX_CTRL_RECOLOR = 0x1000,
    LV_BTNMATRIX_CTRL_CUSTOM_1 = 0x4000,
    LV_BTNMATRIX_CTRL_CUSTOM_2 = 0x8000,
};
/* The map is not copied: "\n" ends a row, "" ends the map. The low 3 bits of a control are its width. */
lv_obj_t *lv_btnmatrix_create(lv_obj_t *parent);
void lv_btnmatrix_set_map(lv_obj_t *obj, const char *map[]);
/* Needs one entry for each button, in order, and none for the "\n" row ends or the closing "".
   Button ids count in the same way. Set the map first, since it determines how many entries are
   read. */
void lv_btnmatrix_set_ctrl_map(lv_obj_t *obj, const lv_btnmatrix_ctrl_t ctrl_map[]);
void lv_btnmatrix_set_selected_btn(lv_obj_t *obj, uint16_t btn_id);
void lv_btnmatrix_set_btn_ctrl(lv_obj_t *obj, uint16_t btn_id, lv_btnmatrix_ctrl_t ctrl);
void lv_btnmatrix_clear_btn_ctrl(lv_obj_t *obj, uint16_t btn_id, lv_btnmatrix_ctrl_t ctrl);
const char **lv_btnmatrix_get_map(const lv_obj_t *obj);
uint16_t lv_btnmatrix_get_selected_btn(const lv_obj_t *obj);
const char *lv_btnmatrix_get_btn_text(const lv_obj_t *obj, uint16_t btn_id);
bool lv_btnmatrix_has_btn_ctrl(lv_obj_t *obj, uint16_t btn_id, lv_btnmatrix_ctrl_t ctrl);

typedef uint8_t lv_keyboard_mode_t;
enum {
    LV_KEYBOARD_MODE_TEXT_LOWER,
    LV_KEYBOARD_MODE_TEXT_UPPER,
    LV_KEYBOARD_MODE_SPECIAL,
    LV_KEYBOARD_MODE_NUMBER,
};
lv_obj_t *lv_keyboard_create(lv_obj_t *parent);
/* Keys then go to this text area. Pass NULL to detach it before the text area is deleted, or the
   keyboard is left with a stale pointer. */
void lv_keyboard_set_textarea(lv_obj_t *kb, lv_obj_t *ta);
void lv_keyboard_set_mode(lv_obj_t *kb, lv_keyboard_mode_t mode);
lv_obj_t *lv_keyboard_get_textarea(const lv_obj_t *kb);
lv_keyboard_mode_t lv_keyboard_get_mode(const lv_obj_t *kb);
/* Added to every keyboard for VALUE_CHANGED: types the selected key into the text area. */
void lv_keyboard_def_event_cb(lv_event_t *e);

/* Passed as a cursor position it means the end of the text, whatever its length. */
#define LV_TEXTAREA_CURSOR_LAST (0x7FFF)
lv_obj_t *lv_textarea_create(lv_obj_t *parent);
void lv_textarea_add_char(lv_obj_t *obj, uint32_t c);
void lv_textarea_add_text(lv_obj_t *obj, const char *txt);
/* Deletes the character before the cursor, as Backspace does; the _forward form deletes the one
   after it. */
void lv_textarea_del_char(lv_obj_t *obj);
void lv_textarea_del_char_forward(lv_obj_t *obj);
void lv_textarea_set_text(lv_obj_t *obj, const char *txt);
void lv_textarea_set_placeholder_text(lv_obj_t *obj, const char *txt);
void lv_textarea_set_cursor_pos(lv_obj_t *obj, int32_t pos);
void lv_textarea_set_one_line(lv_obj_t *obj, bool en);
/* Counts characters, with 0 for no limit. */
void lv_textarea_set_max_length(lv_obj_t *obj, uint32_t num);
/* LVGL keeps the pointer, so the list must outlive the text area. NULL accepts all characters
   again. */
void lv_textarea_set_accepted_chars(lv_obj_t *obj, const char *list);
/* Points into the widget and is valid until the text next changes; copy it before editing the text
   area. */
const char *lv_textarea_get_text(const lv_obj_t *obj);
uint32_t lv_textarea_get_cursor_pos(const lv_obj_t *obj);
bool lv_textarea_get_one_line(const lv_obj_t *obj);
void lv_textarea_cursor_right(lv_obj_t *obj);
void lv_textarea_cursor_left(lv_obj_t *obj);

/* ----------------------------------------------------------------- option widgets */

typedef uint8_t lv_roller_mode_t;
/* In INFINITE mode the options repeat in a ring; the selected index still counts within the list
   as given, from 0. */
enum { LV_ROLLER_MODE_NORMAL, LV_ROLLER_MODE_INFINITE };
/* Roller: options separated by "\n"; the selected one lies in the SELECTED band in the middle. */
lv_obj_t *lv_roller_create(lv_obj_t *parent);
void lv_roller_set_options(lv_obj_t *obj, const char *options, lv_roller_mode_t mode);
void lv_roller_set_selected(lv_obj_t *obj, uint16_t sel_opt, lv_anim_enable_t anim);
/* Height for row_cnt options in the present font, line space and border. */
void lv_roller_set_visible_row_count(lv_obj_t *obj, uint8_t row_cnt);
/* Zero-based: with "a\nb\nc" and b in the band, the result is 1. */
uint16_t lv_roller_get_selected(const lv_obj_t *obj);
/* buf_size 0: no limit, as in LVGL. */
void lv_roller_get_selected_str(const lv_obj_t *obj, char *buf, uint32_t buf_size);
const char *lv_roller_get_options(const lv_obj_t *obj);
uint16_t lv_roller_get_option_cnt(const lv_obj_t *obj);

/* Drop-down list, drawn closed: the selected option (or the set text) and the symbol. */
lv_obj_t *lv_dropdown_create(lv_obj_t *parent);
/* NULL shows the selected option. The text is not copied. */
void lv_dropdown_set_text(lv_obj_t *obj, const char *txt);
void lv_dropdown_set_options(lv_obj_t *obj, const char *options);
/* The options are not copied; they must outlive the drop-down. */
void lv_dropdown_set_options_static(lv_obj_t *obj, const char *options);
/* Counts from 0. A text set with lv_dropdown_set_text stays on show instead of the option, so the
   choice can change without the closed list looking different. */
void lv_dropdown_set_selected(lv_obj_t *obj, uint16_t sel_opt);
void lv_dropdown_set_symbol(lv_obj_t *obj, const void *symbol);
/* Gives the text set with lv_dropdown_set_text, or NULL without one; lv_dropdown_get_selected_str
   gives the chosen option. */
const char *lv_dropdown_get_text(lv_obj_t *obj);
const char *lv_dropdown_get_options(const lv_obj_t *obj);
uint16_t lv_dropdown_get_selected(const lv_obj_t *obj);
uint16_t lv_dropdown_get_option_cnt(const lv_obj_t *obj);
void lv_dropdown_get_selected_str(const lv_obj_t *obj, char *buf, uint32_t buf_size);
bool lv_dropdown_is_open(lv_obj_t *obj);

/* Arc: angles in degrees, 0 at the right, growing clockwise; the value sets the indicator's end. */
lv_obj_t *lv_arc_create(lv_obj_t *parent);
/* Sets the indicator directly; the _bg_ calls set the track behind it, which is also the span that
   a value is mapped onto. */
void lv_arc_set_start_angle(lv_obj_t *obj, uint16_t start);
void lv_arc_set_end_angle(lv_obj_t *obj, uint16_t end);
void lv_arc_set_angles(lv_obj_t *obj, uint16_t start, uint16_t end);
void lv_arc_set_bg_start_angle(lv_obj_t *obj, uint16_t start);
void lv_arc_set_bg_end_angle(lv_obj_t *obj, uint16_t end);
void lv_arc_set_bg_angles(lv_obj_t *obj, uint16_t start, uint16_t end);
/* Added to the angles when drawing, so the whole arc turns while the stored angles stay the same. */
void lv_arc_set_rotation(lv_obj_t *obj, uint16_t rotation);
/* Maps the value onto the track. With a range of 0 to 100 and a track from 135 to 45 degrees,
   which spans 270 clockwise, 50 ends the indicator at 135 + 135 = 270, the top. Set range and
   track angles with this in mind. */
void lv_arc_set_value(lv_obj_t *obj, int16_t value);
void lv_arc_set_range(lv_obj_t *obj, int16_t min, int16_t max);
uint16_t lv_arc_get_angle_start(lv_obj_t *obj);
uint16_t lv_arc_get_angle_end(lv_obj_t *obj);
uint16_t lv_arc_get_bg_angle_start(lv_obj_t *obj);
uint16_t lv_arc_get_bg_angle_end(lv_obj_t *obj);
int16_t lv_arc_get_value(const lv_obj_t *obj);
int16_t lv_arc_get_min_value(const lv_obj_t *obj);
int16_t lv_arc_get_max_value(const lv_obj_t *obj);

/* List: a column of buttons (icon and text) and text rows that scrolls. */
lv_obj_t *lv_list_create(lv_obj_t *parent);
/* Adds a heading row, which is not a button; rows of both kinds are children of the list in the
   order they were added. */
lv_obj_t *lv_list_add_text(lv_obj_t *list, const char *txt);
/* icon: an image source (an LV_SYMBOL_... text, a descriptor or a file) or NULL. */
lv_obj_t *lv_list_add_btn(lv_obj_t *list, const void *icon, const char *txt);
/* The text belongs to the button's label, so it is valid as long as that label and its text are
   unchanged. */
const char *lv_list_get_btn_text(lv_obj_t *list, lv_obj_t *btn);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LVGL_H */
