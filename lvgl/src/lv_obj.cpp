// Objects: the tree, flags and states, position and size, layout, events.
#include "lv_internal.h"

#include <algorithm>
#include <unordered_set>

namespace {

// Keeps the object tree, turns style values into screen coordinates and delivers events. A
// geometry change only marks its screen; update_layout later measures objects into lw and lh,
// places them into coords from the parent down, then compares each drawn area with the last one to
// find what to redraw. An event runs the base handler, the class handler and the user callbacks in
// that order, and may then bubble to parents. Callbacks can delete objects, so g_live tells which
// pointers are valid, and deletion marks the event frames that still refer to an object.
std::unordered_set<const lv_obj_t *> g_live;
// Set while update_layout runs, so a layout asked for from inside a pass returns at once instead
// of recursing.
bool g_in_layout = false;
// The innermost event being sent. Frames live on the stack of lv_event_send and link outwards
// through prev, so a deletion in a nested handler reaches them all.
_lv_event_t *g_event_head = nullptr;
// The last id given out; registered ids start just above _LV_EVENT_LAST and so never meet the
// built-in codes.
uint32_t g_event_last_id = _LV_EVENT_LAST;

void obj_base_event(lv_event_t *e);

int32_t num(const lv_obj_t *o, lv_style_prop_t p, lv_part_t part = LV_PART_MAIN)
{
    return lvi::style_get(o, part, p).num;
}

// Percentages are taken of parent_len and cut towards zero: 33 % of 50 gives 16. Plain values pass
// unchanged. calc_size deals with LV_SIZE_CONTENT before it calls this for a width or height.
int32_t resolve(int32_t v, int32_t parent_len)
{
    if (LV_COORD_IS_PCT(v))
        return parent_len * LV_COORD_GET_PCT(v) / 100;
    return v;
}

// Hiding an object hides its whole subtree, so the walk goes up to the screen. Null counts as not
// hidden.
bool hidden_or_ancestor(const lv_obj_t *o)
{
    for (; o; o = o->parent)
        if (o->flags & LV_OBJ_FLAG_HIDDEN)
            return true;
    return false;
}

// Whether a flex parent positions this child. Children that fail this are still measured and
// placed, by their alignment, in place_children.
bool in_layout(const lv_obj_t *c)
{
    return !(c->flags & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING));
}

bool is_flex(const lv_obj_t *o)
{
    return num(o, LV_STYLE_LAYOUT) == LV_LAYOUT_FLEX;
}

// The insets between an object's edge and its content. The border width bw applies to both sides,
// so the horizontal total is pl + pr + 2 * bw.
struct box {
    int32_t pl, pr, pt, pb, bw;
};

box box_of(const lv_obj_t *o)
{
    return box{num(o, LV_STYLE_PAD_LEFT), num(o, LV_STYLE_PAD_RIGHT), num(o, LV_STYLE_PAD_TOP),
               num(o, LV_STYLE_PAD_BOTTOM), num(o, LV_STYLE_BORDER_WIDTH)};
}

// Declared early because it and children_extent call each other down the tree.
void calc_size(lv_obj_t *o, int32_t pcw, int32_t pch);

// The extent of the children for LV_SIZE_CONTENT.
void children_extent(lv_obj_t *o, int32_t cw, int32_t ch, int32_t *ew, int32_t *eh)
{
    int32_t w = 0, h = 0;
    bool flex = is_flex(o);
    bool row = flex && !(num(o, LV_STYLE_FLEX_FLOW) & _LV_FLEX_COLUMN);
    int n = 0;
    for (lv_obj_t *c : o->children) {
        // Hidden children take no room. Floating and layout-ignoring ones still count, through the
        // alignment branch below.
        if (c->flags & LV_OBJ_FLAG_HIDDEN)
            continue;
        // Percentages of a length that is passed as 0 come out as 0, because the parent's own size
        // is what is being sought.
        calc_size(c, cw, ch);
        if (flex && in_layout(c)) {
            if (row) {
                w += c->lw;
                h = std::max(h, c->lh);
            } else {
                h += c->lh;
                w = std::max(w, c->lw);
            }
            n++;
            continue;
        }
        int32_t x = resolve(num(c, LV_STYLE_X), cw);
        int32_t y = resolve(num(c, LV_STYLE_Y), ch);
        lv_align_t al = (lv_align_t)num(c, LV_STYLE_ALIGN);
        if (al == LV_ALIGN_DEFAULT || al == LV_ALIGN_TOP_LEFT) {
            w = std::max(w, x + c->lw);
            h = std::max(h, y + c->lh);
        } else {
            // An offset widens the content whichever way it points: a child 80 wide at x = -10
            // asks for 90.
            w = std::max(w, c->lw + LV_ABS(x));
            h = std::max(h, c->lh + LV_ABS(y));
        }
    }
    // Gaps lie between items only: three items of 20 with a gap of 5 need 70.
    if (flex && n > 1) {
        if (row)
            w += num(o, LV_STYLE_PAD_COLUMN) * (n - 1);
        else
            h += num(o, LV_STYLE_PAD_ROW) * (n - 1);
    }
    *ew = w;
    *eh = h;
}

// Settles the width before the height, since wrapped text and children with percentage widths get
// their height from it. A content width is the larger of the widget's own and its children's, plus
// insets: 40 and 60 with padding 10 on each side and a border of 2 give 84.
void calc_size(lv_obj_t *o, int32_t pcw, int32_t pch)
{
    box b = box_of(o);
    int32_t sw = num(o, LV_STYLE_WIDTH);
    int32_t sh = num(o, LV_STYLE_HEIGHT);
    bool cw_content = sw == LV_SIZE_CONTENT;
    bool ch_content = sh == LV_SIZE_CONTENT;
    int32_t w = cw_content ? 0 : resolve(sw, pcw);
    int32_t minw = resolve(num(o, LV_STYLE_MIN_WIDTH), pcw), maxw = resolve(num(o, LV_STYLE_MAX_WIDTH), pcw);
    int32_t minh = resolve(num(o, LV_STYLE_MIN_HEIGHT), pch), maxh = resolve(num(o, LV_STYLE_MAX_HEIGHT), pch);
    if (cw_content) {
        lv_point_t self{0, 0};
        o->lw = LV_COORD_MAX; // no wrapping while measuring the natural width
        if (o->cls->self_size_cb)
            o->cls->self_size_cb(o, &self);
        int32_t ew = 0, eh = 0;
        children_extent(o, 0, 0, &ew, &eh);
        w = std::max<int32_t>(self.x, ew) + b.pl + b.pr + 2 * b.bw;
    }
    // The maximum is applied last and wins a conflict: a minimum of 100 with a maximum of 80 gives
    // 80.
    w = std::min(std::max(w, minw), maxw);
    // Stored before the height is measured, so that the self size callback finds the final width
    // instead of LV_COORD_MAX.
    o->lw = std::max<int32_t>(w, 0);
    int32_t h = ch_content ? 0 : resolve(sh, pch);
    // Children are measured against the real content width here, so their percentage widths now
    // count, while percentage heights still resolve to 0.
    if (ch_content) {
        lv_point_t self{0, 0};
        if (o->cls->self_size_cb)
            o->cls->self_size_cb(o, &self);
        int32_t ew = 0, eh = 0;
        children_extent(o, o->lw - b.pl - b.pr - 2 * b.bw, 0, &ew, &eh);
        h = std::max<int32_t>(self.y, eh) + b.pt + b.pb + 2 * b.bw;
    }
    h = std::min(std::max(h, minh), maxh);
    o->lh = std::max<int32_t>(h, 0);
}

// Corners are inclusive: x = 10 with lw = 20 covers 10 to 29. A length of 0 puts the second corner
// one before the first, which the drawing and visibility checks read as empty.
void set_coords(lv_obj_t *o, int32_t x, int32_t y)
{
    o->coords.x1 = (lv_coord_t)x;
    o->coords.y1 = (lv_coord_t)y;
    o->coords.x2 = (lv_coord_t)(x + o->lw - 1);
    o->coords.y2 = (lv_coord_t)(y + o->lh - 1);
}

void place_children(lv_obj_t *o);

// Places an already measured child in the content box at (cx, cy), cw by ch. The x and y styles
// are offsets from the aligned position. Halves are cut separately: centring 50 in 101 gives 50 -
// 25 = 25.
void place_aligned(lv_obj_t *c, int32_t cx, int32_t cy, int32_t cw, int32_t ch)
{
    int32_t x = resolve(num(c, LV_STYLE_X), cw);
    int32_t y = resolve(num(c, LV_STYLE_Y), ch);
    int32_t w = c->lw, h = c->lh;
    switch ((lv_align_t)num(c, LV_STYLE_ALIGN)) {
    case LV_ALIGN_TOP_MID: x += cw / 2 - w / 2; break;
    case LV_ALIGN_TOP_RIGHT: x += cw - w; break;
    case LV_ALIGN_LEFT_MID: y += ch / 2 - h / 2; break;
    case LV_ALIGN_BOTTOM_LEFT: y += ch - h; break;
    case LV_ALIGN_BOTTOM_MID: x += cw / 2 - w / 2; y += ch - h; break;
    case LV_ALIGN_BOTTOM_RIGHT: x += cw - w; y += ch - h; break;
    case LV_ALIGN_RIGHT_MID: x += cw - w; y += ch / 2 - h / 2; break;
    case LV_ALIGN_CENTER: x += cw / 2 - w / 2; y += ch / 2 - h / 2; break;
    default: break;
    }
    // Translation is added last and children_extent does not count it, so it shifts an object
    // without resizing a content-sized parent.
    set_coords(c, cx + x + num(c, LV_STYLE_TRANSLATE_X), cy + y + num(c, LV_STYLE_TRANSLATE_Y));
}

// Places flex items in stages: measure, split into tracks, grow, spread the tracks across, then
// the items along each track. Main is the direction of flow and cross the other one, so the same
// steps serve rows and columns.
void place_flex(lv_obj_t *o, int32_t cx, int32_t cy, int32_t cw, int32_t ch)
{
    int32_t flow = num(o, LV_STYLE_FLEX_FLOW);
    bool row = !(flow & _LV_FLEX_COLUMN);
    // A content-sized main axis takes its length from the items, so there is no free length on it:
    // wrapping, growing and spreading are all left out.
    bool content_main = num(o, row ? LV_STYLE_WIDTH : LV_STYLE_HEIGHT) == LV_SIZE_CONTENT;
    bool wrap = (flow & _LV_FLEX_WRAP) && !content_main;
    bool rev = flow & _LV_FLEX_REVERSE;
    int32_t gap_main = num(o, row ? LV_STYLE_PAD_COLUMN : LV_STYLE_PAD_ROW);
    int32_t gap_cross = num(o, row ? LV_STYLE_PAD_ROW : LV_STYLE_PAD_COLUMN);
    auto main_place = (lv_flex_align_t)num(o, LV_STYLE_FLEX_MAIN_PLACE);
    auto cross_place = (lv_flex_align_t)num(o, LV_STYLE_FLEX_CROSS_PLACE);
    auto track_place = (lv_flex_align_t)num(o, LV_STYLE_FLEX_TRACK_PLACE);
    int32_t avail_main = row ? cw : ch;
    int32_t avail_cross = row ? ch : cw;

    std::vector<lv_obj_t *> items;
    for (lv_obj_t *c : o->children)
        if (in_layout(c))
            items.push_back(c);
    // Only the order is reversed; positions still run from the start of the main axis.
    if (rev)
        std::reverse(items.begin(), items.end());
    // Measured afresh in each pass, because grow below adds to lw or lh and the extra would
    // otherwise pile up from pass to pass.
    for (lv_obj_t *c : items)
        calc_size(c, cw, ch);
    auto mlen = [&](lv_obj_t *c) { return row ? c->lw : c->lh; };
    auto clen = [&](lv_obj_t *c) { return row ? c->lh : c->lw; };

    // used is the length of the items with the gaps between them, and cross is the largest cross
    // length among them.
    struct track {
        size_t first, last; // [first, last)
        int32_t used, cross;
    };
    std::vector<track> tracks;
    size_t i = 0;
    while (i < items.size()) {
        track t{i, i, 0, 0};
        while (i < items.size()) {
            // With 100 available, a gap of 10 and items of 40, two items use 90 and a third would
            // make 140, so it opens a new track.
            int32_t add = mlen(items[i]) + (i > t.first ? gap_main : 0);
            // The first item of a track is taken even when it is too long; otherwise the track
            // would stay empty and the outer loop would never advance.
            if (wrap && i > t.first && t.used + add > avail_main)
                break;
            t.used += add;
            t.cross = std::max(t.cross, clen(items[i]));
            i++;
        }
        t.last = i;
        tracks.push_back(t);
    }
    // Grow fills the free space of a track in proportion.
    if (!content_main) {
        for (auto &t : tracks) {
            int32_t grow_sum = 0;
            for (size_t k = t.first; k < t.last; k++)
                grow_sum += num(items[k], LV_STYLE_FLEX_GROW);
            int32_t free_space = avail_main - t.used;
            // Space is only handed out, never taken back: in a track that overflows, the items
            // keep their measured lengths.
            if (grow_sum <= 0 || free_space <= 0)
                continue;
            for (size_t k = t.first; k < t.last; k++) {
                int32_t g = num(items[k], LV_STYLE_FLEX_GROW);
                if (g <= 0)
                    continue;
                // Cut to whole pixels: 100 free with grow values 1 and 2 gives 33 and 66, and the
                // pixel left over stays as free space for main_place.
                int32_t extra = free_space * g / grow_sum;
                (row ? items[k]->lw : items[k]->lh) += extra;
                t.used += extra;
            }
        }
    }
    // With a content-sized cross axis the tracks are simply stacked from the start, and
    // track_place has no effect.
    bool content_cross = num(o, row ? LV_STYLE_HEIGHT : LV_STYLE_WIDTH) == LV_SIZE_CONTENT;
    // A single track spans the whole cross size, for its placement as for its items.
    if (tracks.size() == 1 && !content_cross)
        tracks[0].cross = std::max(tracks[0].cross, avail_cross);
    int32_t total_cross = 0;
    for (size_t k = 0; k < tracks.size(); k++)
        total_cross += tracks[k].cross + (k ? gap_cross : 0);
    // Turns free space into a lead before the first of n entries and an extra between them, on top
    // of the style gap. For 60 free and 3 entries, evenly gives 15 and 15, around gives 10 and 20,
    // between gives 0 and 30, and centre gives 30 and 0.
    auto place_space = [](lv_flex_align_t p, int32_t free_space, int32_t n, int32_t *start, int32_t *between) {
        *start = 0;
        *between = 0;
        // When the entries overflow, the spreading modes would give negative gaps and overlap
        // them, so they fall back to the start. End and centre keep the negative lead and let the
        // overflow stick out before the start.
        if (free_space < 0 && p >= LV_FLEX_ALIGN_SPACE_EVENLY)
            p = LV_FLEX_ALIGN_START;
        switch (p) {
        case LV_FLEX_ALIGN_END: *start = free_space; break;
        case LV_FLEX_ALIGN_CENTER: *start = free_space / 2; break;
        case LV_FLEX_ALIGN_SPACE_EVENLY:
            *between = free_space / (n + 1);
            *start = *between;
            break;
        // A flex object without items has no tracks but is still spread across, so n can be 0 and
        // must not become the divisor.
        case LV_FLEX_ALIGN_SPACE_AROUND:
            *between = free_space / std::max(n, 1);
            *start = *between / 2;
            break;
        case LV_FLEX_ALIGN_SPACE_BETWEEN:
            *between = n > 1 ? free_space / (n - 1) : 0;
            break;
        default: break;
        }
    };
    int32_t cross_pos = 0, track_between = 0;
    if (!content_cross)
        place_space(track_place, avail_cross - total_cross, (int32_t)tracks.size(), &cross_pos, &track_between);
    for (auto &t : tracks) {
        int32_t n = (int32_t)(t.last - t.first);
        int32_t main_pos = 0, between = 0;
        if (!content_main)
            place_space(main_place, avail_main - t.used, n, &main_pos, &between);
        int32_t tcross = t.cross;
        for (size_t k = t.first; k < t.last; k++) {
            lv_obj_t *c = items[k];
            // In a track of 50, an item of 20 gets an offset of 30 at the end and 15 in the
            // centre; other placements leave it at 0.
            int32_t off = 0;
            if (cross_place == LV_FLEX_ALIGN_END)
                off = tcross - clen(c);
            else if (cross_place == LV_FLEX_ALIGN_CENTER)
                off = (tcross - clen(c)) / 2;
            int32_t x = row ? main_pos : cross_pos + off;
            int32_t y = row ? cross_pos + off : main_pos;
            set_coords(c, cx + x + num(c, LV_STYLE_TRANSLATE_X), cy + y + num(c, LV_STYLE_TRANSLATE_Y));
            // The next item starts after this one's length, the style gap and the share of free
            // space.
            main_pos += mlen(c) + gap_main + between;
        }
        cross_pos += tcross + gap_cross + track_between;
    }
}

// Needs o itself measured and placed already, as everything here derives from its coords, lw and
// lh. With x1 = 100, left padding 10, a border of 2 and a scroll of 30, the content starts at 82.
void place_children(lv_obj_t *o)
{
    box b = box_of(o);
    // The content starts where the scroll position puts it.
    int32_t cx = o->coords.x1 + b.pl + b.bw - o->scroll.x;
    int32_t cy = o->coords.y1 + b.pt + b.bw - o->scroll.y;
    int32_t cw = o->lw - b.pl - b.pr - 2 * b.bw;
    int32_t ch = o->lh - b.pt - b.pb - 2 * b.bw;
    bool flex = is_flex(o);
    if (flex)
        place_flex(o, cx, cy, cw, ch);
    // Children outside the flex flow are aligned in the content box, hidden ones included, so
    // these have a size and position too.
    for (lv_obj_t *c : o->children) {
        if (!flex || !in_layout(c)) {
            calc_size(c, cw, ch);
            place_aligned(c, cx, cy, cw, ch);
        }
    }
    // Comes before the descent, because a change of scroll moves the children and the
    // grandchildren are placed from the children's coords.
    if (o->readjust_scroll) {
        o->readjust_scroll = false;
        lvi::scroll_readjust(o);
    }
    for (lv_obj_t *c : o->children)
        place_children(c);
}

// Invalidates what moved, appeared or vanished since the last pass.
void sync_drawn(lv_obj_t *o, bool parent_hidden)
{
    bool hidden = parent_hidden || (o->flags & LV_OBJ_FLAG_HIDDEN);
    // Empty unless the object is shown, so hiding it invalidates its old area and leaves nothing
    // recorded as drawn.
    lv_area_t ext{0, 0, -1, -1};
    if (!hidden)
        lvi::obj_ext_area(o, &ext);
    const lv_area_t &old = o->drawn_ext;
    // The old area is redrawn to uncover what lies beneath and the new one to show the object. An
    // empty one of the two is left out.
    if (old.x1 != ext.x1 || old.y1 != ext.y1 || old.x2 != ext.x2 || old.y2 != ext.y2) {
        lv_disp_t *d = lvi::disp_of(o);
        if (old.x2 >= old.x1)
            lvi::invalidate_area_abs(d, &old);
        if (ext.x2 >= ext.x1)
            lvi::invalidate_area_abs(d, &ext);
        o->drawn_ext = ext;
    }
    // Children are visited even when this area is unchanged, as they may have moved inside it.
    for (lv_obj_t *c : o->children)
        sync_drawn(c, hidden);
}

// A screen takes the display's resolution at (0, 0) whatever its own size and position styles say;
// without a display it is 0 by 0. Drawn areas are compared only once the whole tree has its final
// place.
void layout_screen(lv_obj_t *scr)
{
    lv_disp_t *d = scr->disp;
    int32_t w = d ? lv_disp_get_hor_res(d) : 0;
    int32_t h = d ? lv_disp_get_ver_res(d) : 0;
    scr->lw = w;
    scr->lh = h;
    set_coords(scr, 0, 0);
    place_children(scr);
    sync_drawn(scr, false);
}

std::vector<lv_obj_t *> g_orphan_screens; // screens made before any display existed

// Having one callback for all delayed calls lets del_core cancel a pending deletion by callback
// and object.
void del_async_cb(void *obj)
{
    lv_obj_del(static_cast<lv_obj_t *>(obj));
}

// Takes an object down in stages: the delete event while it is still whole, then its children,
// then what other modules hold about it, then its place in the tree, and its memory last. The
// callers mark the layout.
void del_core(lv_obj_t *obj)
{
    // Set before the event, so a delete handler that calls lv_obj_del on the same object returns
    // without a second deletion.
    obj->deleting = true;
    lv_event_send(obj, LV_EVENT_DELETE, nullptr);
    // Each child erases itself from this vector, which would invalidate an iterator, so the loop
    // takes the front one until none is left.
    while (!obj->children.empty())
        del_core(obj->children.front());
    lvi::group_obj_deleted(obj);
    // A null exec callback drops all animations of the object, the one of lv_obj_del_delayed
    // included, so none runs later with a freed pointer.
    lv_anim_del(obj, nullptr);
    lv_async_call_cancel(del_async_cb, obj);
    lvi::indev_obj_deleted(obj);
    // Done while obj is still linked to its parent, since only the screen at the root stores the
    // display.
    if (obj->drawn_ext.x2 >= obj->drawn_ext.x1)
        lvi::invalidate_area_abs(lvi::disp_of(obj), &obj->drawn_ext);
    if (obj->parent) {
        auto &sib = obj->parent->children;
        sib.erase(std::remove(sib.begin(), sib.end(), obj), sib.end());
        obj->parent->readjust_scroll = true;
    } else {
        lvi::disp_screen_deleted(obj);
        g_orphan_screens.erase(std::remove(g_orphan_screens.begin(), g_orphan_screens.end(), obj),
                               g_orphan_screens.end());
    }
    // Senders further up the stack may still be delivering to obj. The mark, set before the memory
    // goes, makes event_run return without touching it again.
    lvi::event_frames_mark_deleted(obj);
    g_live.erase(obj);
    lvi::styles_free_local(obj);
    delete obj;
}

// Drawing steps, queries and notices about one object stay with it. Other codes, registered ones
// included, can bubble, but only from objects with LV_OBJ_FLAG_EVENT_BUBBLE.
bool event_bubbles(lv_event_code_t c)
{
    switch (c) {
    case LV_EVENT_HIT_TEST:
    case LV_EVENT_COVER_CHECK:
    case LV_EVENT_REFR_EXT_DRAW_SIZE:
    case LV_EVENT_DRAW_MAIN_BEGIN:
    case LV_EVENT_DRAW_MAIN:
    case LV_EVENT_DRAW_MAIN_END:
    case LV_EVENT_DRAW_POST_BEGIN:
    case LV_EVENT_DRAW_POST:
    case LV_EVENT_DRAW_POST_END:
    case LV_EVENT_DRAW_PART_BEGIN:
    case LV_EVENT_DRAW_PART_END:
    case LV_EVENT_REFRESH:
    case LV_EVENT_DELETE:
    case LV_EVENT_CHILD_CREATED:
    case LV_EVENT_CHILD_DELETED:
    case LV_EVENT_CHILD_CHANGED:
    case LV_EVENT_SIZE_CHANGED:
    case LV_EVENT_STYLE_CHANGED:
    case LV_EVENT_GET_SELF_SIZE:
        return false;
    default:
        return true;
    }
}

} // namespace

// The null base ends the walk in lv_obj_has_class. There is no event_cb here because event_run
// calls obj_base_event directly for objects of every class.
const lv_obj_class_t lv_obj_class = {
    "obj", nullptr, LV_DPI_DEF, LV_DPI_DEF, false, true, nullptr, nullptr, nullptr, nullptr, nullptr,
};

/* ------------------------------------------------------------------ internals */

lv_obj_t *lvi::obj_create(const lv_obj_class_t *cls, lv_obj_t *parent)
{
    // The first object sets up the library if the application has not done so.
    if (!lv_is_initialized())
        lv_init();
    auto *o = new _lv_obj_t;
    o->cls = cls;
    o->parent = parent;
    o->flags = LV_OBJ_FLAG_CLICK_FOCUSABLE | LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_ELASTIC |
               LV_OBJ_FLAG_SCROLL_MOMENTUM | LV_OBJ_FLAG_SCROLL_WITH_ARROW | LV_OBJ_FLAG_SNAPPABLE;
    bool clickable = cls->clickable;
    if (clickable)
        o->flags |= LV_OBJ_FLAG_CLICKABLE;
    // Scroll chaining hands a scroll on to the parent, which a screen does not have.
    if (parent)
        o->flags |= LV_OBJ_FLAG_PRESS_LOCK | LV_OBJ_FLAG_SCROLL_CHAIN;
    g_live.insert(o);
    if (parent) {
        // Until the next layout update a new object is empty, at its parent's content corner.
        box b = box_of(parent);
        o->coords.x1 = (lv_coord_t)(parent->coords.x1 + b.pl + b.bw - parent->scroll.x);
        o->coords.y1 = (lv_coord_t)(parent->coords.y1 + b.pt + b.bw - parent->scroll.y);
        o->coords.x2 = (lv_coord_t)(o->coords.x1 - 1);
        o->coords.y2 = (lv_coord_t)(o->coords.y1 - 1);
        parent->children.push_back(o);
    } else {
        // Leaves disp null when there is no display to attach to; the screen is then kept in
        // g_orphan_screens.
        disp_register_screen(o);
        if (!o->disp)
            g_orphan_screens.push_back(o);
        o->coords = lv_area_t{0, 0, (lv_coord_t)(lv_disp_get_hor_res(o->disp) - 1),
                              (lv_coord_t)(lv_disp_get_ver_res(o->disp) - 1)};
        // A screen has its size from the start, so it can be read before the first layout.
        o->lw = lv_area_get_width(&o->coords);
        o->lh = lv_area_get_height(&o->coords);
    }
    mark_layout_dirty(o);
    return o;
}

// Separate from obj_create, so that the widget's own create has finished before the group gets the
// object. Only the class's own group_def is read; a base class's setting is not inherited.
void lvi::obj_created(lv_obj_t *o)
{
    if (o->cls->group_def && lv_group_get_default())
        lv_group_add_obj(lv_group_get_default(), o);
}

// Sets a flag on the root only, so a run of many changes costs one layout at the next update.
void lvi::mark_layout_dirty(const lv_obj_t *obj)
{
    if (obj) {
        lv_obj_get_screen(obj)->layout_inv = true;
        return;
    }
    for (const lv_obj_t *o : g_live)
        if (!o->parent)
            const_cast<lv_obj_t *>(o)->layout_inv = true;
}

void lvi::update_layout(lv_obj_t *scr)
{
    // A call from inside a pass returns here, but the mark it wanted handled stays set and the
    // loop below sees it.
    if (!scr || g_in_layout)
        return;
    g_in_layout = true;
    // Measuring may mark the screen again; a few passes settle it.
    for (int pass = 0; pass < 4 && scr->layout_inv; pass++) {
        // Cleared before the pass, so that a mark made during it asks for another round. A mark
        // left after the fourth round stays for the next call.
        scr->layout_inv = false;
        layout_screen(scr);
    }
    g_in_layout = false;
}

// Returns a copy in no particular order, so a caller's loop stays valid when objects are created
// or deleted in it; the pointers themselves are not kept alive.
std::vector<lv_obj_t *> lvi::all_live_objects()
{
    std::vector<lv_obj_t *> v;
    v.reserve(g_live.size());
    for (const lv_obj_t *o : g_live)
        v.push_back(const_cast<lv_obj_t *>(o));
    return v;
}

// Needs an object; class_is and lv_obj_get_class accept null.
const lv_obj_class_t *lvi::obj_class(const lv_obj_t *obj)
{
    return obj->cls;
}

bool lvi::class_is(const lv_obj_t *obj, const lv_obj_class_t *cls)
{
    return obj && obj->cls == cls;
}

// Multiplies the opacities from the object up to its screen, cutting at each step: an object at
// 128 in a parent at 128 comes out at 64.
lv_opa_t lvi::obj_opa_recursive(const lv_obj_t *obj)
{
    int32_t opa = 255;
    for (; obj; obj = obj->parent)
        opa = opa * num(obj, LV_STYLE_OPA) / 255;
    return (lv_opa_t)opa;
}

// Grows coords equally on all four sides by the larger reach of outline and shadow. A shadow of
// width 20 with spread 2 and offsets 3 and -5 reaches 10 + 2 + 5 = 17.
void lvi::obj_ext_area(const lv_obj_t *o, lv_area_t *out)
{
    *out = o->coords;
    int32_t ext = 0;
    int32_t ow = num(o, LV_STYLE_OUTLINE_WIDTH);
    if (ow > 0)
        ext = std::max(ext, ow + num(o, LV_STYLE_OUTLINE_PAD));
    int32_t sw = num(o, LV_STYLE_SHADOW_WIDTH);
    if (sw > 0)
        ext = std::max(ext, sw / 2 + num(o, LV_STYLE_SHADOW_SPREAD) +
                                std::max(LV_ABS(num(o, LV_STYLE_SHADOW_OFS_X)), LV_ABS(num(o, LV_STYLE_SHADOW_OFS_Y))));
    out->x1 -= ext;
    out->y1 -= ext;
    out->x2 += ext;
    out->y2 += ext;
    // Runs last, so the class callback starts from the area already grown.
    if (o->cls->ext_area_cb)
        o->cls->ext_area_cb(o, out);
}

// Works from drawn_ext, the area recorded by the last layout, not from coords. An object that has
// not been laid out yet has an empty one and adds nothing itself.
void lvi::invalidate_obj(const lv_obj_t *obj)
{
    if (!obj)
        return;
    if (obj->drawn_ext.x2 >= obj->drawn_ext.x1)
        invalidate_area_abs(disp_of(obj), &obj->drawn_ext);
    // Children that reach outside the parent were drawn outside its area too.
    for (const lv_obj_t *c : obj->children)
        if (c->drawn_ext.x2 >= c->drawn_ext.x1 &&
            (c->drawn_ext.x1 < obj->drawn_ext.x1 || c->drawn_ext.y1 < obj->drawn_ext.y1 ||
             c->drawn_ext.x2 > obj->drawn_ext.x2 || c->drawn_ext.y2 > obj->drawn_ext.y2))
            invalidate_obj(c);
}

// Looks at the hidden flags only, not at the position, size or opacity. Null gives true.
bool lvi::obj_visible_on_screen(const lv_obj_t *obj)
{
    return !hidden_or_ancestor(obj);
}

// Checks both targets of every frame, since a bubbling event refers to the parent it has reached
// as well as to the object it started from.
void lvi::event_frames_mark_deleted(const lv_obj_t *obj)
{
    for (_lv_event_t *e = g_event_head; e; e = e->prev)
        if (e->current_target == obj || e->target == obj)
            e->deleted = true;
}

/* ------------------------------------------------------------------ tree */

lv_obj_t *lv_obj_create(lv_obj_t *parent)
{
    lv_obj_t *o = lvi::obj_create(&lv_obj_class, parent);
    lvi::obj_created(o);
    return o;
}

// A freed pointer is no longer in g_live and an object in the middle of deletion carries a mark,
// so repeating the call does nothing in either case.
void lv_obj_del(lv_obj_t *obj)
{
    if (!lv_obj_is_valid(obj) || obj->deleting)
        return;
    // Read now, because obj is freed by the time the parent's screen is marked.
    lv_obj_t *parent = obj->parent;
    del_core(obj);
    if (parent)
        lvi::mark_layout_dirty(parent);
}

// If the object goes before the call comes due, del_core cancels it.
void lv_obj_del_async(lv_obj_t *obj)
{
    if (lv_obj_is_valid(obj))
        lv_async_call(del_async_cb, obj);
}

namespace {
void del_delayed_ready(lv_anim_t *a)
{
    lv_obj_del(static_cast<lv_obj_t *>(a->var));
}
} // namespace

// Uses an animation as a timer: it has no exec callback, lasts 1 ms after the delay, and deletes
// the object when it is ready. Since obj is its variable, an earlier deletion removes the
// animation too.
void lv_obj_del_delayed(lv_obj_t *obj, uint32_t delay_ms)
{
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, nullptr);
    lv_anim_set_time(&a, 1);
    lv_anim_set_delay(&a, delay_ms);
    lv_anim_set_ready_cb(&a, del_delayed_ready);
    lv_anim_start(&a);
}

void lv_obj_clean(lv_obj_t *obj)
{
    if (!lv_obj_is_valid(obj))
        return;
    while (!obj->children.empty()) {
        lv_obj_t *c = obj->children.front();
        // This child is being deleted further up the call stack and stays in the vector until that
        // finishes, so waiting for the vector to empty would never end.
        if (c->deleting)
            break;
        del_core(c);
    }
    lvi::mark_layout_dirty(obj);
}

// Looks up the address without reading through it, so a pointer to a deleted object may be passed.
bool lv_obj_is_valid(const lv_obj_t *obj)
{
    return obj && g_live.count(obj) != 0;
}

// Screens are refused, as they have no parent to leave. The object becomes the new parent's last
// child, which puts it last in a flex flow and on top of its siblings.
void lv_obj_set_parent(lv_obj_t *obj, lv_obj_t *parent)
{
    if (!obj || !parent || obj->parent == parent || !obj->parent)
        return;
    // Marks the old place while obj still hangs under its old parent; the next layout finds the
    // new one.
    lvi::invalidate_obj(obj);
    auto &sib = obj->parent->children;
    sib.erase(std::remove(sib.begin(), sib.end(), obj), sib.end());
    parent->children.push_back(obj);
    obj->parent = parent;
    lvi::mark_layout_dirty(obj);
}

// The position among the siblings is both the flex order and the drawing order, later ones on top.
// Negative values count from the end: with 4 children, -1 becomes 3. What is still out of range is
// clamped.
void lv_obj_move_to_index(lv_obj_t *obj, int32_t index)
{
    if (!obj || !obj->parent)
        return;
    auto &sib = obj->parent->children;
    int32_t n = (int32_t)sib.size();
    if (index < 0)
        index = n + index;
    index = LV_CLAMP(0, index, n - 1);
    sib.erase(std::remove(sib.begin(), sib.end(), obj), sib.end());
    // One entry has just been taken out, so an index of n - 1 is the end of the vector and still a
    // valid place to insert.
    sib.insert(sib.begin() + index, obj);
    // A new drawing order may leave every area as it was, and then the comparison in sync_drawn
    // would find nothing to redraw.
    lvi::invalidate_obj(obj);
    lvi::mark_layout_dirty(obj);
}

void lv_obj_move_foreground(lv_obj_t *obj)
{
    lv_obj_move_to_index(obj, -1);
}

void lv_obj_move_background(lv_obj_t *obj)
{
    lv_obj_move_to_index(obj, 0);
}

lv_obj_t *lv_obj_get_screen(const lv_obj_t *obj)
{
    while (obj && obj->parent)
        obj = obj->parent;
    return const_cast<lv_obj_t *>(obj);
}

lv_disp_t *lv_obj_get_disp(const lv_obj_t *obj)
{
    return lvi::disp_of(obj);
}

lv_obj_t *lv_obj_get_parent(const lv_obj_t *obj)
{
    return obj ? obj->parent : nullptr;
}

// Negative ids count from the last child: with 3 children, -1 gives the one at 2. Unlike in
// lv_obj_move_to_index, an id out of range is not clamped: -4 gives null.
lv_obj_t *lv_obj_get_child(const lv_obj_t *obj, int32_t id)
{
    if (!obj)
        return nullptr;
    int32_t n = (int32_t)obj->children.size();
    if (id < 0)
        id = n + id;
    if (id < 0 || id >= n)
        return nullptr;
    return obj->children[id];
}

uint32_t lv_obj_get_child_cnt(const lv_obj_t *obj)
{
    return obj ? (uint32_t)obj->children.size() : 0;
}

// Screens and null have no index and give 0xFFFFFFFF, which is not a usable position.
uint32_t lv_obj_get_index(const lv_obj_t *obj)
{
    if (!obj || !obj->parent)
        return 0xFFFFFFFF;
    auto &sib = obj->parent->children;
    return (uint32_t)(std::find(sib.begin(), sib.end(), obj) - sib.begin());
}

const lv_obj_class_t *lv_obj_get_class(const lv_obj_t *obj)
{
    return obj ? obj->cls : nullptr;
}

// Compares the exact class: a list button is not an lv_btn_class object here, though
// lv_obj_has_class says it is.
bool lv_obj_check_type(const lv_obj_t *obj, const lv_obj_class_t *class_p)
{
    return obj && obj->cls == class_p;
}

bool lv_obj_has_class(const lv_obj_t *obj, const lv_obj_class_t *class_p)
{
    for (const lv_obj_class_t *c = obj ? obj->cls : nullptr; c; c = c->base)
        if (c == class_p)
            return true;
    return false;
}

/* ------------------------------------------------------------------ flags, states, data */

void lv_obj_add_flag(lv_obj_t *obj, lv_obj_flag_t f)
{
    if (!obj)
        return;
    // Only a real change of visibility needs a layout; hiding a hidden object again costs nothing.
    // That layout also invalidates the area the object leaves.
    if ((f & LV_OBJ_FLAG_HIDDEN) && !(obj->flags & LV_OBJ_FLAG_HIDDEN))
        lvi::mark_layout_dirty(obj);
    if (f & (LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING))
        lvi::mark_layout_dirty(obj);
    obj->flags |= f;
}

void lv_obj_clear_flag(lv_obj_t *obj, lv_obj_flag_t f)
{
    if (!obj)
        return;
    // The object gets its drawn area back in the layout this asks for, which is what makes it
    // appear.
    if ((f & LV_OBJ_FLAG_HIDDEN) && (obj->flags & LV_OBJ_FLAG_HIDDEN))
        lvi::mark_layout_dirty(obj);
    if (f & (LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING))
        lvi::mark_layout_dirty(obj);
    obj->flags &= ~f;
}

// All the bits of f must be set, so an f of 0 gives true for any object; lv_obj_has_flag_any gives
// false for it.
bool lv_obj_has_flag(const lv_obj_t *obj, lv_obj_flag_t f)
{
    return obj && (obj->flags & f) == f;
}

bool lv_obj_has_flag_any(const lv_obj_t *obj, lv_obj_flag_t f)
{
    return obj && (obj->flags & f) != 0;
}

// All state changes come through here. Transitions start while obj still has its old state, and
// the styles are refreshed once the new one is in place. An unchanged state does neither.
static void set_state(lv_obj_t *obj, lv_state_t st)
{
    if (obj->state == st)
        return;
    lvi::style_transitions_start(obj, obj->state, st);
    obj->state = st;
    // Styles may differ per state, in size as well as in colour.
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
}

void lv_obj_add_state(lv_obj_t *obj, lv_state_t state)
{
    if (obj)
        set_state(obj, obj->state | state);
}

void lv_obj_clear_state(lv_obj_t *obj, lv_state_t state)
{
    if (obj)
        set_state(obj, obj->state & ~state);
}

lv_state_t lv_obj_get_state(const lv_obj_t *obj)
{
    return obj ? obj->state : 0;
}

// One matching bit is enough when several states are asked for, whereas lv_obj_has_flag wants all
// of its bits.
bool lv_obj_has_state(const lv_obj_t *obj, lv_state_t state)
{
    return obj && (obj->state & state) != 0;
}

void lv_obj_set_user_data(lv_obj_t *obj, void *user_data)
{
    if (obj)
        obj->user_data = user_data;
}

void *lv_obj_get_user_data(lv_obj_t *obj)
{
    return obj ? obj->user_data : nullptr;
}

lv_group_t *lv_obj_get_group(const lv_obj_t *obj)
{
    return obj ? obj->group : nullptr;
}

// Besides the hidden flags this needs a non-empty area, so a new child gives false until a layout
// has sized it. Whether the area lies on the display or inside the parent is not checked.
bool lv_obj_is_visible(const lv_obj_t *obj)
{
    if (!obj || hidden_or_ancestor(obj))
        return false;
    return obj->coords.x2 >= obj->coords.x1 && obj->coords.y2 >= obj->coords.y1;
}

/* ------------------------------------------------------------------ position and size */

void lv_obj_set_pos(lv_obj_t *obj, lv_coord_t x, lv_coord_t y)
{
    // The position and size setters here write local styles for the main part in its default
    // state. The coords follow only at the next layout.
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}

void lv_obj_set_x(lv_obj_t *obj, lv_coord_t x)
{
    lv_obj_set_style_x(obj, x, 0);
}

void lv_obj_set_y(lv_obj_t *obj, lv_coord_t y)
{
    lv_obj_set_style_y(obj, y, 0);
}

void lv_obj_set_size(lv_obj_t *obj, lv_coord_t w, lv_coord_t h)
{
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}

void lv_obj_set_width(lv_obj_t *obj, lv_coord_t w)
{
    lv_obj_set_style_width(obj, w, 0);
}

void lv_obj_set_height(lv_obj_t *obj, lv_coord_t h)
{
    lv_obj_set_style_height(obj, h, 0);
}

// Adds the insets to w: 100 with padding 10 on each side and a border of 2 sets 124. They are read
// once, so a later change of padding changes the content width, not the object's.
void lv_obj_set_content_width(lv_obj_t *obj, lv_coord_t w)
{
    box b = box_of(obj);
    lv_obj_set_width(obj, (lv_coord_t)(w + b.pl + b.pr + 2 * b.bw));
}

void lv_obj_set_content_height(lv_obj_t *obj, lv_coord_t h)
{
    box b = box_of(obj);
    lv_obj_set_height(obj, (lv_coord_t)(h + b.pt + b.pb + 2 * b.bw));
}

void lv_obj_set_align(lv_obj_t *obj, lv_align_t align)
{
    lv_obj_set_style_align(obj, align, 0);
}

void lv_obj_align(lv_obj_t *obj, lv_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs)
{
    lv_obj_set_style_align(obj, align, 0);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}

// Computes the place once, in absolute coordinates, and stores it as a top left offset in the
// parent. The object does not follow base when that moves later.
void lv_obj_align_to(lv_obj_t *obj, const lv_obj_t *base, lv_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs)
{
    if (!obj)
        return;
    // The sizes and positions read below must be current.
    lv_obj_update_layout(obj);
    if (!base)
        base = obj->parent;
    if (!base)
        return;
    int32_t w = obj->lw, h = obj->lh;
    int32_t bw = base->coords.x2 - base->coords.x1 + 1, bh = base->coords.y2 - base->coords.y1 + 1;
    int32_t x = 0, y = 0;
    // Offsets are from the base's top left corner. For LV_ALIGN_OUT_BOTTOM_MID, a base of 100 by
    // 40 and an object 60 wide give x = 50 - 30 = 20 and y = 40.
    switch (align) {
    case LV_ALIGN_TOP_MID: x = bw / 2 - w / 2; break;
    case LV_ALIGN_TOP_RIGHT: x = bw - w; break;
    case LV_ALIGN_BOTTOM_LEFT: y = bh - h; break;
    case LV_ALIGN_BOTTOM_MID: x = bw / 2 - w / 2; y = bh - h; break;
    case LV_ALIGN_BOTTOM_RIGHT: x = bw - w; y = bh - h; break;
    case LV_ALIGN_LEFT_MID: y = bh / 2 - h / 2; break;
    case LV_ALIGN_RIGHT_MID: x = bw - w; y = bh / 2 - h / 2; break;
    case LV_ALIGN_CENTER: x = bw / 2 - w / 2; y = bh / 2 - h / 2; break;
    case LV_ALIGN_OUT_TOP_LEFT: y = -h; break;
    case LV_ALIGN_OUT_TOP_MID: x = bw / 2 - w / 2; y = -h; break;
    case LV_ALIGN_OUT_TOP_RIGHT: x = bw - w; y = -h; break;
    case LV_ALIGN_OUT_BOTTOM_LEFT: y = bh; break;
    case LV_ALIGN_OUT_BOTTOM_MID: x = bw / 2 - w / 2; y = bh; break;
    case LV_ALIGN_OUT_BOTTOM_RIGHT: x = bw - w; y = bh; break;
    case LV_ALIGN_OUT_LEFT_TOP: x = -w; break;
    case LV_ALIGN_OUT_LEFT_MID: x = -w; y = bh / 2 - h / 2; break;
    case LV_ALIGN_OUT_LEFT_BOTTOM: x = -w; y = bh - h; break;
    case LV_ALIGN_OUT_RIGHT_TOP: x = bw; break;
    case LV_ALIGN_OUT_RIGHT_MID: x = bw; y = bh / 2 - h / 2; break;
    case LV_ALIGN_OUT_RIGHT_BOTTOM: x = bw; y = bh - h; break;
    default: break;
    }
    x += x_ofs + base->coords.x1;
    y += y_ofs + base->coords.y1;
    // Turns the absolute place into an offset in the parent's content. For a target of 90, a
    // parent at 50 with padding 10, no border and a scroll of 5 gives 90 - (60 - 5) = 35, which
    // place_aligned turns back into 90.
    if (obj->parent) {
        box b = box_of(obj->parent);
        x -= obj->parent->coords.x1 + b.pl + b.bw - obj->parent->scroll.x;
        y -= obj->parent->coords.y1 + b.pt + b.bw - obj->parent->scroll.y;
    }
    // The offset counts from the content's top left corner, so another alignment would be added on
    // top of it.
    lv_obj_set_style_align(obj, LV_ALIGN_TOP_LEFT, 0);
    lv_obj_set_pos(obj, (lv_coord_t)x, (lv_coord_t)y);
}

void lv_obj_center(lv_obj_t *obj)
{
    lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0);
}

// Covers the whole screen of obj, and does nothing when that is not marked.
void lv_obj_update_layout(const lv_obj_t *obj)
{
    if (obj)
        lvi::update_layout(lv_obj_get_screen(obj));
}

void lv_obj_get_coords(const lv_obj_t *obj, lv_area_t *coords)
{
    *coords = obj->coords;
}

// Measured from the parent's content corner with the scroll added back, so scrolling does not
// change it. It includes alignment and translation, as it comes from the final coords; a screen
// gives its absolute position.
lv_coord_t lv_obj_get_x(const lv_obj_t *obj)
{
    if (!obj->parent)
        return obj->coords.x1;
    box b = box_of(obj->parent);
    return (lv_coord_t)(obj->coords.x1 - obj->parent->coords.x1 - b.pl - b.bw + obj->parent->scroll.x);
}

lv_coord_t lv_obj_get_y(const lv_obj_t *obj)
{
    if (!obj->parent)
        return obj->coords.y1;
    box b = box_of(obj->parent);
    return (lv_coord_t)(obj->coords.y1 - obj->parent->coords.y1 - b.pt - b.bw + obj->parent->scroll.y);
}

// The offset as the style holds it, before alignment; it may be a coded percentage rather than
// pixels.
lv_coord_t lv_obj_get_x_aligned(const lv_obj_t *obj)
{
    return lv_obj_get_style_x(obj, LV_PART_MAIN);
}

lv_coord_t lv_obj_get_y_aligned(const lv_obj_t *obj)
{
    return lv_obj_get_style_y(obj, LV_PART_MAIN);
}

// Comes from the coords of the last layout, so a width just set is not seen before the next one.
lv_coord_t lv_obj_get_width(const lv_obj_t *obj)
{
    return lv_area_get_width(&obj->coords);
}

lv_coord_t lv_obj_get_height(const lv_obj_t *obj)
{
    return lv_area_get_height(&obj->coords);
}

// The absolute window the content shows through, which does not move with the scroll. Coords 0 to
// 99 with padding 10 and a border of 2 give 12 to 87. Insets larger than the object give an empty
// area.
void lv_obj_get_content_coords(const lv_obj_t *obj, lv_area_t *area)
{
    box b = box_of(obj);
    area->x1 = (lv_coord_t)(obj->coords.x1 + b.pl + b.bw);
    area->y1 = (lv_coord_t)(obj->coords.y1 + b.pt + b.bw);
    area->x2 = (lv_coord_t)(obj->coords.x2 - b.pr - b.bw);
    area->y2 = (lv_coord_t)(obj->coords.y2 - b.pb - b.bw);
}

lv_coord_t lv_obj_get_content_width(const lv_obj_t *obj)
{
    lv_area_t a;
    lv_obj_get_content_coords(obj, &a);
    return lv_area_get_width(&a);
}

lv_coord_t lv_obj_get_content_height(const lv_obj_t *obj)
{
    lv_area_t a;
    lv_obj_get_content_coords(obj, &a);
    return lv_area_get_height(&a);
}

void lv_obj_invalidate(const lv_obj_t *obj)
{
    if (!lv_obj_is_valid(obj))
        return;
    // An explicit invalidate also means "the pixels of my images changed".
    std::vector<const lv_obj_t *> stack{obj};
    // The whole subtree is searched, as the images may sit at any depth below obj.
    while (!stack.empty()) {
        const lv_obj_t *o = stack.back();
        stack.pop_back();
        if (o->cls == &lv_img_class)
            lvi::img_src_stale(lv_img_get_src(const_cast<lv_obj_t *>(o)));
        for (const lv_obj_t *c : o->children)
            stack.push_back(c);
    }
    lvi::invalidate_obj(obj);
    // Nothing was recorded as drawn, so the call above marked no area for obj itself; a layout
    // works out its area and invalidates it if it is shown.
    if (obj->drawn_ext.x2 < obj->drawn_ext.x1)
        lvi::mark_layout_dirty(obj);
}

// The area is in absolute coordinates, not relative to obj, which only selects the display.
void lv_obj_invalidate_area(const lv_obj_t *obj, const lv_area_t *area)
{
    if (lv_obj_is_valid(obj) && area)
        lvi::invalidate_area_abs(lvi::disp_of(obj), area);
}

namespace {
// An object's opacity also weighs on its descendants, so animating this one style fades the whole
// subtree.
void fade_exec(void *obj, int32_t v)
{
    lv_obj_set_style_opa(static_cast<lv_obj_t *>(obj), (lv_opa_t)v, 0);
}
} // namespace

void lv_obj_fade_in(lv_obj_t *obj, uint32_t time, uint32_t delay)
{
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_values(&a, 0, LV_OPA_COVER);
    lv_anim_set_exec_cb(&a, fade_exec);
    lv_anim_set_time(&a, time);
    lv_anim_set_delay(&a, delay);
    lv_anim_start(&a);
}

void lv_obj_fade_out(lv_obj_t *obj, uint32_t time, uint32_t delay)
{
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    // Starts from the present opacity, so a half faded object does not jump to full first. It ends
    // transparent but not hidden, and so keeps its place in the layout.
    lv_anim_set_values(&a, lv_obj_get_style_opa(obj, 0), LV_OPA_TRANSP);
    lv_anim_set_exec_cb(&a, fade_exec);
    lv_anim_set_time(&a, time);
    lv_anim_set_delay(&a, delay);
    lv_anim_start(&a);
}

/* ------------------------------------------------------------------ events */

lv_event_dsc_t *lv_obj_add_event_cb(lv_obj_t *obj, lv_event_cb_t event_cb, lv_event_code_t filter, void *user_data)
{
    if (!obj)
        return nullptr;
    // Each descriptor has its own allocation, so the pointer returned stays valid when the vector
    // grows, until that callback is removed or the object deleted.
    obj->events.push_back(std::make_unique<_lv_event_dsc_t>(_lv_event_dsc_t{event_cb, filter, user_data}));
    return obj->events.back().get();
}

// Removes and frees at most one descriptor, the earliest added that matches; one registered twice
// needs two calls.
template <typename Pred> static bool remove_first_event(lv_obj_t *obj, Pred pred)
{
    if (!obj)
        return false;
    for (auto it = obj->events.begin(); it != obj->events.end(); ++it) {
        if (pred(**it)) {
            obj->events.erase(it);
            return true;
        }
    }
    return false;
}

// A null event_cb matches anything and so removes the object's first callback.
bool lv_obj_remove_event_cb(lv_obj_t *obj, lv_event_cb_t event_cb)
{
    return remove_first_event(obj, [&](const _lv_event_dsc_t &d) { return event_cb == nullptr || d.cb == event_cb; });
}

bool lv_obj_remove_event_cb_with_user_data(lv_obj_t *obj, lv_event_cb_t event_cb, const void *user_data)
{
    return remove_first_event(obj, [&](const _lv_event_dsc_t &d) {
        return (event_cb == nullptr || d.cb == event_cb) && d.user_data == user_data;
    });
}

// Compares addresses only, so event_dsc itself is never read.
bool lv_obj_remove_event_dsc(lv_obj_t *obj, lv_event_dsc_t *event_dsc)
{
    return remove_first_event(obj, [&](const _lv_event_dsc_t &d) { return &d == event_dsc; });
}

void *lv_obj_get_event_user_data(lv_obj_t *obj, lv_event_cb_t event_cb)
{
    if (!obj)
        return nullptr;
    for (auto &d : obj->events)
        if (d->cb == event_cb)
            return d->user_data;
    return nullptr;
}

static lv_res_t event_run(lv_event_t *e)
{
    lv_obj_t *obj = e->current_target;
    // The class handlers first, as a widget's own behaviour comes before the user's.
    obj_base_event(e);
    // obj may be freed by now, but e lives on the sender's stack and can still be read. This test
    // follows every handler for that reason.
    if (e->deleted)
        return LV_RES_INV;
    // Only the object's own class handler runs; the base classes are not walked.
    if (obj->cls->event_cb) {
        obj->cls->event_cb(e);
        if (e->deleted)
            return LV_RES_INV;
    }
    // Index loop: a callback may add or remove callbacks of this object.
    for (size_t i = 0; i < obj->events.size() && !e->stop_processing; i++) {
        // Copied, because the callback may remove itself and so free the descriptor.
        _lv_event_dsc_t d = *obj->events[i];
        if (d.filter != LV_EVENT_ALL && d.filter != e->code)
            continue;
        // The event is shared by all callbacks, so each one's user data is put in just before its
        // call.
        e->user_data = d.user_data;
        if (d.cb)
            d.cb(e);
        if (e->deleted)
            return LV_RES_INV;
    }
    return LV_RES_OK;
}

lv_res_t lv_event_send(lv_obj_t *obj, lv_event_code_t event_code, void *param)
{
    if (!lv_obj_is_valid(obj))
        return LV_RES_INV;
    _lv_event_t e{};
    e.target = obj;
    e.current_target = obj;
    e.code = event_code;
    e.param = param;
    e.prev = g_event_head;
    // Linked before any handler runs, so a deletion in the first one already finds this frame.
    g_event_head = &e;
    lv_res_t res = event_run(&e);
    // Bubble to the parents that asked for it.
    while (res == LV_RES_OK && !e.stop_bubbling && event_bubbles(event_code) &&
           (e.current_target->flags & LV_OBJ_FLAG_EVENT_BUBBLE) && e.current_target->parent) {
        // target stays the object the event started from; the difference between the two keeps
        // obj_base_event from changing the parent's states.
        e.current_target = e.current_target->parent;
        // Stopping the processing skips the remaining callbacks of one object only; stop_bubbling
        // is what ends the climb.
        e.stop_processing = false;
        res = event_run(&e);
    }
    // The frame must leave the chain before it goes out of scope, and every path through the loop
    // ends here.
    g_event_head = e.prev;
    // LV_RES_INV tells the sender that an object of this event was deleted, so it must not go on
    // using it.
    return e.deleted ? (lv_res_t)LV_RES_INV : res;
}

lv_obj_t *lv_event_get_target(lv_event_t *e)
{
    return e->target;
}

lv_obj_t *lv_event_get_current_target(lv_event_t *e)
{
    return e->current_target;
}

// The preprocess bit is masked out, so callbacks can compare with the plain codes.
lv_event_code_t lv_event_get_code(lv_event_t *e)
{
    return (lv_event_code_t)(e->code & ~LV_EVENT_PREPROCESS);
}

void *lv_event_get_param(lv_event_t *e)
{
    return e->param;
}

void *lv_event_get_user_data(lv_event_t *e)
{
    return e->user_data;
}

void lv_event_stop_bubbling(lv_event_t *e)
{
    e->stop_bubbling = true;
}

void lv_event_stop_processing(lv_event_t *e)
{
    e->stop_processing = true;
}

// Reads all 32 bits, so a key event's param must point to a uint32_t. The base handler looks at
// the low byte only.
uint32_t lv_event_get_key(lv_event_t *e)
{
    if (e->code == LV_EVENT_KEY && e->param)
        return *static_cast<const uint32_t *>(e->param);
    return 0;
}

// The device active at the time of the call; the event itself does not record one.
lv_indev_t *lv_event_get_indev(lv_event_t *e)
{
    return lvi::indev_active();
}

uint32_t lv_event_register_id(void)
{
    return ++g_event_last_id;
}

namespace {

// Gives all widgets their pressed, checked, focused and edited states, and their key scrolling.
// The events it sends may delete obj, so each such call is the last use of obj in its case.
void obj_base_event(lv_event_t *e)
{
    lv_obj_t *obj = e->current_target;
    if (obj != e->target)
        return; // bubbled events do not change the parents' states
    switch (e->code) {
    case LV_EVENT_PRESSED:
        lv_obj_add_state(obj, LV_STATE_PRESSED);
        break;
    case LV_EVENT_RELEASED:
        lv_obj_clear_state(obj, LV_STATE_PRESSED);
        // The toggle happens on release, so a press that is lost changes nothing. VALUE_CHANGED
        // goes out afterwards, and its handlers read the new state.
        if (obj->flags & LV_OBJ_FLAG_CHECKABLE) {
            if (obj->state & LV_STATE_CHECKED)
                lv_obj_clear_state(obj, LV_STATE_CHECKED);
            else
                lv_obj_add_state(obj, LV_STATE_CHECKED);
            lv_event_send(obj, LV_EVENT_VALUE_CHANGED, nullptr);
        }
        break;
    case LV_EVENT_PRESS_LOST:
        lv_obj_clear_state(obj, LV_STATE_PRESSED);
        break;
    case LV_EVENT_KEY:
        // A checkable object takes its keys here and never reaches the scrolling below. Apart from
        // ENTER, each key sends VALUE_CHANGED, even when the state stays as it was.
        if ((obj->flags & LV_OBJ_FLAG_CHECKABLE) && e->param) {
            // The low byte, as LVGL reads it: held codes and MENU change nothing.
            uint32_t c = lvi::key_low_byte(e);
            if (c == LV_KEY_RIGHT || c == LV_KEY_UP)
                lv_obj_add_state(obj, LV_STATE_CHECKED);
            else if (c == LV_KEY_LEFT || c == LV_KEY_DOWN)
                lv_obj_clear_state(obj, LV_STATE_CHECKED);
            // ENTER reports its change on release.
            if (c != LV_KEY_ENTER)
                lv_event_send(obj, LV_EVENT_VALUE_CHANGED, nullptr);
            break;
        }
        // A focused scrollable object scrolls with the arrows, unless told not to.
        if ((obj->flags & LV_OBJ_FLAG_SCROLLABLE) && (obj->flags & LV_OBJ_FLAG_SCROLL_WITH_ARROW) && e->param)
            lvi::scroll_key(obj, lvi::key_low_byte(e));
        break;
    case LV_EVENT_FOCUSED: {
        if (obj->flags & LV_OBJ_FLAG_SCROLL_ON_FOCUS) {
            lvi::scroll_on_focus(obj);
            if (e->deleted)
                break; // a scroll callback of a parent deleted it
        }
        // Focus that arrives through a keypad or encoder also sets LV_STATE_FOCUS_KEY, so styles
        // can tell it from focus by touch.
        lv_state_t add = LV_STATE_FOCUSED;
        lv_indev_t *indev = lvi::indev_active();
        if (indev && (lv_indev_get_type(indev) == LV_INDEV_TYPE_KEYPAD ||
                      lv_indev_get_type(indev) == LV_INDEV_TYPE_ENCODER))
            add |= LV_STATE_FOCUS_KEY;
        // The bits are gathered first and set in one go, so the styles change once, with no stage
        // between focused and edited.
        lv_state_t st = obj->state | add;
        if (obj->group && lv_group_get_editing(obj->group))
            st |= LV_STATE_EDITED;
        else
            st &= ~LV_STATE_EDITED;
        set_state(obj, st);
        break;
    }
    case LV_EVENT_DEFOCUSED:
        lv_obj_clear_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED | LV_STATE_FOCUS_KEY);
        break;
    default:
        break;
    }
}

} // namespace
