// Scrolling: an object's scroll position, its animation, scrolling into view and the scrollbar.
#include "lv_internal.h"

#include <algorithm>

namespace {

// An animated scroll takes this long at least and at most, whatever the distance.
constexpr uint32_t kScrollAnimMinMs = 200;
// This is the upper bound of the clamp in scroll_anim, so it must not fall below kScrollAnimMinMs:
// std::clamp needs its bounds in order.
constexpr uint32_t kScrollAnimMaxMs = 400;

// Reads the numeric member of a style value, so it fits sizes, paddings and widths but not colours
// or pointers. The scrollbar code passes its own part; the other callers rely on MAIN.
int32_t num(const lv_obj_t *o, lv_style_prop_t p, lv_part_t part = LV_PART_MAIN)
{
    return lvi::style_get(o, part, p).num;
}

// Hidden and floating children don't extend the range: lv_obj_get_scroll_bottom and
// lv_obj_get_scroll_right skip them when they look for the furthest child edge.
bool counts_for_scroll(const lv_obj_t *c)
{
    return !(c->flags & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING));
}

// Moves the content by (dx, dy) pixels: positive moves it right and down, so the scroll position falls.
void scroll_raw(lv_obj_t *obj, int32_t dx, int32_t dy)
{
    // An animation step that rounds to the present pixel ends here, without a redraw or a SCROLL
    // event.
    if (!dx && !dy)
        return;
    lvi::invalidate_obj(obj);
    obj->scroll.x = (lv_coord_t)(obj->scroll.x - dx);
    obj->scroll.y = (lv_coord_t)(obj->scroll.y - dy);
    // Coordinates are absolute, so the whole subtree has to shift by the same amount as the scroll
    // position, or the two would disagree. The object's own coords stay put.
    lvi::move_children_by(obj, dx, dy, true);
    lvi::invalidate_obj(obj);
    // A handler may delete obj, so nothing here touches it after the event, and lv_obj_scroll_by
    // checks that it is still valid before going on.
    lv_event_send(obj, LV_EVENT_SCROLL, nullptr);
}

// The animated value is an absolute scroll position, turned here into a relative move. With
// scroll.x at 30 and v at 50, dx is -20: the content goes 20 pixels left and scroll.x becomes 50.
void scroll_x_exec(void *var, int32_t v)
{
    auto *obj = static_cast<lv_obj_t *>(var);
    scroll_raw(obj, obj->scroll.x - v, 0);
}

// Kept apart from scroll_x_exec because the callback, together with the object, identifies an
// animation: both axes can run at once and be looked up or deleted separately.
void scroll_y_exec(void *var, int32_t v)
{
    auto *obj = static_cast<lv_obj_t *>(var);
    scroll_raw(obj, 0, obj->scroll.y - v);
}

// Runs once per axis, so a diagonal animated scroll whose two animations both finish sends
// SCROLL_END twice.
void scroll_anim_ready(lv_anim_t *a)
{
    lv_event_send(static_cast<lv_obj_t *>(a->var), LV_EVENT_SCROLL_END, nullptr);
}

// Starts the animation of one axis from the present position to target; false when a callback deleted obj.
bool scroll_anim(lv_obj_t *obj, bool vertical, int32_t target)
{
    int32_t from = vertical ? obj->scroll.y : obj->scroll.x;
    lv_disp_t *d = lv_obj_get_disp(obj);
    // The speed is half the display's resolution per second. At 480 pixels that is 240 pixels a
    // second: 60 pixels take 250 ms, while 10 pixels are raised to 200 ms and 300 pixels are cut
    // to 400 ms. The lower limit of 1 keeps the speed from being zero.
    int32_t res = vertical ? lv_disp_get_ver_res(d) : lv_disp_get_hor_res(d);
    uint32_t t = lv_anim_speed_to_time((uint32_t)std::max(res / 2, 1), from, target);
    t = std::clamp(t, kScrollAnimMinMs, kScrollAnimMaxMs);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_values(&a, from, target);
    lv_anim_set_time(&a, t);
    lv_anim_set_exec_cb(&a, vertical ? scroll_y_exec : scroll_x_exec);
    lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
    lv_anim_set_ready_cb(&a, scroll_anim_ready);
    // The handler gets the prepared animation before it starts, so what it changes in there still
    // takes effect.
    if (lv_event_send(obj, LV_EVENT_SCROLL_BEGIN, &a) != LV_RES_OK)
        return false;
    lv_anim_start(&a);
    // lv_obj_scroll_by reads obj again for the second axis, so it has to know whether the object
    // outlived the start.
    return lv_obj_is_valid(obj);
}

// The search begins at the parent, so obj itself is never the answer. Gives null for a null obj or
// when no ancestor has the SCROLLABLE flag.
lv_obj_t *scrollable_parent(const lv_obj_t *obj)
{
    lv_obj_t *p = obj ? obj->parent : nullptr;
    while (p && !(p->flags & LV_OBJ_FLAG_SCROLLABLE))
        p = p->parent;
    return p;
}

// The scroll of one axis that brings [lo, hi] into [view_lo, view_hi]; positive moves the content forward
// (right or down). Never scrolls past what the content allows.
int32_t into_view(int32_t lo, int32_t hi, int32_t view_lo, int32_t view_hi, int32_t before, int32_t after)
{
    int32_t lo_diff = view_lo - lo; // > 0: the start lies before the view
    int32_t hi_diff = hi - view_hi; // > 0: the end lies after the view
    // Covers an exact fit as well. An area from 50 to 300 in a view from 100 to 200 gives 50 and
    // 100, and nothing moves.
    if (lo_diff >= 0 && hi_diff >= 0)
        return 0; // larger than the view and covering it
    // before is the room left to scroll back; a negative value counts as none. An area starting at
    // 90 in a view starting at 100 moves forward by 10, or by 4 when before is 4.
    if (lo_diff > 0)
        return std::min(lo_diff, std::max(before, 0));
    // The mirrored case, hence the minus sign. An area ending at 230 in a view ending at 200 moves
    // by -30, or by -12 when after is only 12.
    if (hi_diff > 0)
        return -std::min(hi_diff, std::max(after, 0));
    return 0;
}

// Scrolls parent so that area (which moves by the pending scroll sv of inner parents) comes into view.
void area_into_view(const lv_area_t &area, lv_obj_t *parent, lv_point_t *sv, lv_anim_enable_t anim_en)
{
    // An axis that scroll_dir doesn't allow keeps 0, and lv_obj_scroll_by returns at once when
    // both are 0.
    int32_t y = 0, x = 0;
    if (parent->scroll_dir & LV_DIR_VER)
        y = into_view(area.y1 + sv->y, area.y2 + sv->y, parent->coords.y1 + num(parent, LV_STYLE_PAD_TOP),
                      parent->coords.y2 - num(parent, LV_STYLE_PAD_BOTTOM), lv_obj_get_scroll_top(parent),
                      lv_obj_get_scroll_bottom(parent));
    if (parent->scroll_dir & LV_DIR_HOR)
        x = into_view(area.x1 + sv->x, area.x2 + sv->x, parent->coords.x1 + num(parent, LV_STYLE_PAD_LEFT),
                      parent->coords.x2 - num(parent, LV_STYLE_PAD_RIGHT), lv_obj_get_scroll_left(parent),
                      lv_obj_get_scroll_right(parent));
    lv_obj_scroll_by(parent, (lv_coord_t)x, (lv_coord_t)y, anim_en);
    // An animated scroll moves the area later; the outer parents see where it will be.
    if (anim_en == LV_ANIM_ON) {
        sv->x = (lv_coord_t)(sv->x + x);
        sv->y = (lv_coord_t)(sv->y + y);
    }
}

void scroll_to_view(lv_obj_t *obj, lv_anim_enable_t anim_en, bool every_parent)
{
    if (!lv_obj_is_valid(obj))
        return;
    // Pending layout changes must be applied first, because the coordinates copied next would
    // otherwise still be the old ones.
    lv_obj_update_layout(obj);
    lv_area_t area = obj->coords;
    lv_point_t sv{0, 0};
    for (lv_obj_t *p = scrollable_parent(obj); p; p = every_parent ? scrollable_parent(p) : nullptr) {
        area_into_view(area, p, &sv, anim_en);
        // The scroll events may have deleted p, and the loop step would read its parent.
        if (!lv_obj_is_valid(p))
            return;
    }
}

} // namespace

// Shifts the children of obj, not obj itself. With deep set, every descendant follows; without it
// only the direct children move, which is how scroll_readjust calls it.
void lvi::move_children_by(lv_obj_t *obj, int32_t dx, int32_t dy, bool deep)
{
    for (lv_obj_t *c : obj->children) {
        c->coords.x1 = (lv_coord_t)(c->coords.x1 + dx);
        c->coords.x2 = (lv_coord_t)(c->coords.x2 + dx);
        c->coords.y1 = (lv_coord_t)(c->coords.y1 + dy);
        c->coords.y2 = (lv_coord_t)(c->coords.y2 + dy);
        // An x2 below x1 marks an empty drawn area, which is left as it is.
        if (c->drawn_ext.x2 >= c->drawn_ext.x1) {
            c->drawn_ext.x1 = (lv_coord_t)(c->drawn_ext.x1 + dx);
            c->drawn_ext.x2 = (lv_coord_t)(c->drawn_ext.x2 + dx);
            c->drawn_ext.y1 = (lv_coord_t)(c->drawn_ext.y1 + dy);
            c->drawn_ext.y2 = (lv_coord_t)(c->drawn_ext.y2 + dy);
        }
        if (deep)
            move_children_by(c, dx, dy, true);
    }
}

// Pulls the content back when it has become too short for the present scroll position. With 40
// pixels scrolled and 15 free below, the content moves down 15 and scroll.y becomes 25; with only
// 10 scrolled it stops at 0. Unlike scroll_raw, it sends no events and asks for no redraw.
void lvi::scroll_readjust(lv_obj_t *obj)
{
    int32_t st = lv_obj_get_scroll_top(obj), sb = lv_obj_get_scroll_bottom(obj);
    if (sb < 0 && st > 0) {
        int32_t d = std::min(st, -sb);
        obj->scroll.y = (lv_coord_t)(obj->scroll.y - d);
        move_children_by(obj, 0, d, false);
    }
    int32_t sl = lv_obj_get_scroll_left(obj), sr = lv_obj_get_scroll_right(obj);
    if (sr < 0 && sl > 0) {
        int32_t d = std::min(sl, -sr);
        obj->scroll.x = (lv_coord_t)(obj->scroll.x - d);
        move_children_by(obj, d, 0, false);
    }
}

void lvi::scroll_on_focus(lv_obj_t *obj)
{
    scroll_to_view(obj, LV_ANIM_ON, true);
}

void lvi::scroll_key(lv_obj_t *obj, uint32_t key)
{
    // Each press moves at once, so a quick UP after DOWN comes back exactly to where it started.
    int32_t h4 = lv_obj_get_height(obj) / 4, w4 = lv_obj_get_width(obj) / 4;
    // Right and left scroll vertically when there is nothing to scroll sideways.
    bool sideways = (obj->scroll_dir & LV_DIR_HOR) &&
                    (lv_obj_get_scroll_left(obj) > 0 || lv_obj_get_scroll_right(obj) > 0);
    // A step is a quarter of the object's size, so 50 pixels for a height of 200. The scroll_to
    // calls limit the target to the content; at the end of the range the move is 0 and no event is
    // sent.
    switch (key) {
    case LV_KEY_DOWN:
        lv_obj_scroll_to_y(obj, (lv_coord_t)(obj->scroll.y + h4), LV_ANIM_OFF);
        break;
    case LV_KEY_UP:
        lv_obj_scroll_to_y(obj, (lv_coord_t)(obj->scroll.y - h4), LV_ANIM_OFF);
        break;
    case LV_KEY_RIGHT:
        if (sideways)
            lv_obj_scroll_to_x(obj, (lv_coord_t)(obj->scroll.x + w4), LV_ANIM_OFF);
        else
            lv_obj_scroll_to_y(obj, (lv_coord_t)(obj->scroll.y + h4), LV_ANIM_OFF);
        break;
    case LV_KEY_LEFT:
        if (sideways)
            lv_obj_scroll_to_x(obj, (lv_coord_t)(obj->scroll.x - w4), LV_ANIM_OFF);
        else
            lv_obj_scroll_to_y(obj, (lv_coord_t)(obj->scroll.y - h4), LV_ANIM_OFF);
        break;
    default:
        break;
    }
}

// Fills bars from the front and returns how many are in use. The vertical bar comes first, so
// bars[0] holds the horizontal one when that is the only one shown.
int lvi::scrollbar_areas(lv_obj_t *obj, lv_area_t bars[2])
{
    lv_scrollbar_mode_t mode = obj->scrollbar_mode;
    if (mode == LV_SCROLLBAR_MODE_OFF || obj->children.empty())
        return 0;
    int32_t thick = num(obj, LV_STYLE_WIDTH, LV_PART_SCROLLBAR);
    if (thick <= 0)
        return 0; // an unstyled scrollbar has no size
    int n = 0;
    bool scrolling = lv_obj_is_scrolling(obj);
    // ON shows a bar even when nothing overflows, AUTO only when there is something to scroll to.
    // ACTIVE depends on a running scroll animation, so a jump doesn't bring the bar up.
    auto shown = [&](lv_dir_t dir, int32_t before, int32_t after) {
        if (!(obj->scroll_dir & dir))
            return false;
        return mode == LV_SCROLLBAR_MODE_ON || (mode == LV_SCROLLBAR_MODE_AUTO && (before > 0 || after > 0)) ||
               (mode == LV_SCROLLBAR_MODE_ACTIVE && scrolling);
    };
    int32_t st = lv_obj_get_scroll_top(obj), sb = lv_obj_get_scroll_bottom(obj);
    int32_t sl = lv_obj_get_scroll_left(obj), sr = lv_obj_get_scroll_right(obj);
    bool ver = shown(LV_DIR_VER, st, sb), hor = shown(LV_DIR_HOR, sl, sr);
    int32_t end_space = num(obj, LV_STYLE_PAD_TOP, LV_PART_SCROLLBAR);
    int32_t side_space = num(obj, LV_STYLE_PAD_RIGHT, LV_PART_SCROLLBAR);
    const lv_area_t &c = obj->coords;
    // The bar's length shows the visible share of the content, its place the scroll position.
    auto bar = [&](int32_t lo, int32_t view, int32_t before, int32_t after, int32_t other, int32_t *b1, int32_t *b2) {
        // With a view of 100, 50 hidden on each side and no spacing, content is 200, len is 50 and
        // pos is 50 - 50 * 50 / 100 = 25, so the bar sits in the middle.
        int32_t content = view + before + after;
        int32_t avail = view - 2 * end_space - other;
        int32_t len = content > 0 ? avail * view / content : avail;
        // Very long content still leaves a visible bar, though never one longer than the space
        // available.
        len = std::min(std::max<int32_t>(len, LV_DPX(10)), avail);
        int32_t range = content - view;
        // Worked out from the end, so that an after of 0 puts the bar exactly at the end. The test
        // on range avoids a division by zero.
        int32_t pos = range > 0 ? (avail - len) - (avail - len) * after / range : 0;
        *b1 = lo + end_space + std::clamp<int32_t>(pos, 0, avail - len);
        *b2 = *b1 + len - 1;
    };
    if (ver) {
        lv_area_t a;
        a.x2 = (lv_coord_t)(c.x2 - side_space);
        // Areas include both edges, hence the + 1: with x2 at 97 and a thickness of 4, x1 is 94.
        a.x1 = (lv_coord_t)(a.x2 - thick + 1);
        int32_t y1, y2;
        // When both bars show, each is shortened by the other's thickness to keep them apart in
        // the corner.
        bar(c.y1, lv_area_get_height(&c), st, sb, hor ? thick : 0, &y1, &y2);
        a.y1 = (lv_coord_t)y1;
        a.y2 = (lv_coord_t)y2;
        bars[n++] = a;
    }
    if (hor) {
        lv_area_t a;
        // The distance from the bottom edge uses the same PAD_RIGHT value as the vertical bar's
        // distance from the right.
        a.y2 = (lv_coord_t)(c.y2 - side_space);
        a.y1 = (lv_coord_t)(a.y2 - thick + 1);
        int32_t x1, x2;
        bar(c.x1, lv_area_get_width(&c), sl, sr, ver ? thick : 0, &x1, &x2);
        a.x1 = (lv_coord_t)x1;
        a.x2 = (lv_coord_t)x2;
        bars[n++] = a;
    }
    return n;
}

/* ------------------------------------------------------------------ API */

void lv_obj_set_scrollbar_mode(lv_obj_t *obj, lv_scrollbar_mode_t mode)
{
    if (!obj || obj->scrollbar_mode == mode)
        return;
    obj->scrollbar_mode = mode;
    lvi::invalidate_obj(obj);
}

// The direction limits scrolling into view, the sideways keys and the scrollbars. lv_obj_scroll_by
// and the scroll_to functions don't look at it.
void lv_obj_set_scroll_dir(lv_obj_t *obj, lv_dir_t dir)
{
    if (!obj || obj->scroll_dir == dir)
        return;
    obj->scroll_dir = dir;
    lvi::invalidate_obj(obj);
}

lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t *obj)
{
    return obj ? obj->scrollbar_mode : (lv_scrollbar_mode_t)LV_SCROLLBAR_MODE_AUTO;
}

lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t *obj)
{
    return obj ? obj->scroll_dir : (lv_dir_t)LV_DIR_ALL;
}

lv_coord_t lv_obj_get_scroll_x(const lv_obj_t *obj)
{
    return obj ? obj->scroll.x : 0;
}

lv_coord_t lv_obj_get_scroll_y(const lv_obj_t *obj)
{
    return obj ? obj->scroll.y : 0;
}

lv_coord_t lv_obj_get_scroll_top(lv_obj_t *obj)
{
    return lv_obj_get_scroll_y(obj);
}

lv_coord_t lv_obj_get_scroll_left(lv_obj_t *obj)
{
    return lv_obj_get_scroll_x(obj);
}

// How far the children reach below the content area (negative: the space left under them).
lv_coord_t lv_obj_get_scroll_bottom(lv_obj_t *obj)
{
    if (!obj)
        return 0;
    // INT32_MIN stands for no child that counts, which is the case for an empty object and for one
    // with only hidden or floating children.
    int32_t end = INT32_MIN;
    for (const lv_obj_t *c : obj->children)
        if (counts_for_scroll(c))
            end = std::max<int32_t>(end, c->coords.y2);
    int32_t bw = num(obj, LV_STYLE_BORDER_WIDTH), pt = num(obj, LV_STYLE_PAD_TOP), pb = num(obj, LV_STYLE_PAD_BOTTOM);
    // Without children, what lies below is the empty content area itself.
    int32_t empty = -(lv_area_get_height(&obj->coords) - pt - pb - 2 * bw) - obj->scroll.y;
    int32_t below = end == INT32_MIN ? empty : end - (obj->coords.y2 - pb - bw);
    // With coords from 0 to 99, no padding or border and a last child ending at 149, the result is
    // 50; after scrolling by 50 it is 0. The larger value is taken so that children lying far up
    // can't report more free space than an empty object has.
    return (lv_coord_t)std::max(below, empty);
}

// The same calculation as lv_obj_get_scroll_bottom, with right edges, widths and scroll.x.
lv_coord_t lv_obj_get_scroll_right(lv_obj_t *obj)
{
    if (!obj)
        return 0;
    int32_t end = INT32_MIN;
    for (const lv_obj_t *c : obj->children)
        if (counts_for_scroll(c))
            end = std::max<int32_t>(end, c->coords.x2);
    int32_t bw = num(obj, LV_STYLE_BORDER_WIDTH), pl = num(obj, LV_STYLE_PAD_LEFT), pr = num(obj, LV_STYLE_PAD_RIGHT);
    int32_t empty = -(lv_area_get_width(&obj->coords) - pl - pr - 2 * bw) - obj->scroll.x;
    int32_t beyond = end == INT32_MIN ? empty : end - (obj->coords.x2 - pr - bw);
    return (lv_coord_t)std::max(beyond, empty);
}

// Takes a relative move and doesn't limit it; lv_obj_scroll_to_x and lv_obj_scroll_to_y clamp the
// target before they call it. Positive values lower the scroll position, hence the subtraction in
// the animated targets.
void lv_obj_scroll_by(lv_obj_t *obj, lv_coord_t dx, lv_coord_t dy, lv_anim_enable_t anim_en)
{
    if (!lv_obj_is_valid(obj) || (dx == 0 && dy == 0))
        return;
    if (anim_en == LV_ANIM_ON) {
        if (dx && !scroll_anim(obj, false, obj->scroll.x - dx))
            return;
        if (dy)
            scroll_anim(obj, true, obj->scroll.y - dy);
        return;
    }
    // A jump ends any scroll animation of the object.
    lv_anim_del(obj, scroll_x_exec);
    // Animations write absolute positions, so one left running would undo the jump at its next
    // step.
    lv_anim_del(obj, scroll_y_exec);
    if (lv_event_send(obj, LV_EVENT_SCROLL_BEGIN, nullptr) != LV_RES_OK)
        return;
    scroll_raw(obj, dx, dy);
    if (lv_obj_is_valid(obj))
        lv_event_send(obj, LV_EVENT_SCROLL_END, nullptr);
}

// Each axis is a scroll of its own with its own events. The vertical call checks the object again,
// in case a handler of the first one deleted it.
void lv_obj_scroll_to(lv_obj_t *obj, lv_coord_t x, lv_coord_t y, lv_anim_enable_t anim_en)
{
    lv_obj_scroll_to_x(obj, x, anim_en);
    lv_obj_scroll_to_y(obj, y, anim_en);
}

void lv_obj_scroll_to_x(lv_obj_t *obj, lv_coord_t x, lv_anim_enable_t anim_en)
{
    if (!lv_obj_is_valid(obj))
        return;
    // No further than the content reaches.
    int32_t max_x = std::max<int32_t>(0, lv_obj_get_scroll_left(obj) + lv_obj_get_scroll_right(obj));
    // The room before and after adds up to the whole range wherever the content stands. With 20 to
    // the left and 30 to the right, an x of 80 becomes 50 and the content moves by 20 - 50 = -30.
    int32_t target = std::clamp<int32_t>(x, 0, max_x);
    lv_obj_scroll_by(obj, (lv_coord_t)(obj->scroll.x - target), 0, anim_en);
}

void lv_obj_scroll_to_y(lv_obj_t *obj, lv_coord_t y, lv_anim_enable_t anim_en)
{
    if (!lv_obj_is_valid(obj))
        return;
    int32_t max_y = std::max<int32_t>(0, lv_obj_get_scroll_top(obj) + lv_obj_get_scroll_bottom(obj));
    int32_t target = std::clamp<int32_t>(y, 0, max_y);
    lv_obj_scroll_by(obj, 0, (lv_coord_t)(obj->scroll.y - target), anim_en);
}

void lv_obj_scroll_to_view(lv_obj_t *obj, lv_anim_enable_t anim_en)
{
    scroll_to_view(obj, anim_en, false);
}

void lv_obj_scroll_to_view_recursive(lv_obj_t *obj, lv_anim_enable_t anim_en)
{
    scroll_to_view(obj, anim_en, true);
}

// The object serves only as the key for finding the animations, which is why the const can be cast
// away. Immediate jumps don't count as scrolling.
bool lv_obj_is_scrolling(const lv_obj_t *obj)
{
    void *var = const_cast<lv_obj_t *>(obj);
    return obj && (lv_anim_get(var, scroll_x_exec) || lv_anim_get(var, scroll_y_exec));
}
