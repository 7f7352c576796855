// Shared and local styles, selectors and property look-up.
#include "lv_internal.h"

#include <algorithm>
#include <memory>
#include <type_traits>
#include <unordered_set>

namespace {

// Marks a style whose props pointer may be used. With any other value the style counts as not
// initialised, and its props are neither followed nor freed.
constexpr uint32_t kStyleSentinel = 0xAABBCCDD;

// Holds at most one entry per property, because lv_style_set_prop overwrites an existing one.
// Look-ups go through the list from the front.
struct style_props {
    std::vector<std::pair<uint16_t, lv_style_value_t>> v;
};

// Every property block, so that a destroyed font can be taken out of all styles.
std::unordered_set<style_props *> g_all_props;

// Gives null for a style that was reset, so callers check props or the result before using it.
style_props *props_of(const lv_style_t *s)
{
    return static_cast<style_props *>(s->props);
}

// Returns false and leaves *v untouched when the style is not initialised, was reset or doesn't
// hold the property. style_get relies on this to go on to the next entry.
bool style_get_prop(const lv_style_t *s, lv_style_prop_t prop, lv_style_value_t *v)
{
    style_props *p = s->sentinel == kStyleSentinel ? props_of(s) : nullptr;
    if (!p)
        return false;
    for (auto &kv : p->v) {
        if (kv.first == prop) {
            *v = kv.second;
            return true;
        }
    }
    return false;
}

// This list steers two things that have to agree: style_get climbs to the parent for these
// properties, and style_changed passes their change down to the children.
bool prop_inherits(lv_style_prop_t p)
{
    switch (p) {
    case LV_STYLE_TEXT_COLOR:
    case LV_STYLE_TEXT_OPA:
    case LV_STYLE_TEXT_FONT:
    case LV_STYLE_TEXT_LETTER_SPACE:
    case LV_STYLE_TEXT_LINE_SPACE:
    case LV_STYLE_TEXT_ALIGN:
    case LV_STYLE_TEXT_DECOR:
    case LV_STYLE_BASE_DIR:
        return true;
    default:
        return false;
    }
}

// Props that change the geometry of the object or its children.
bool prop_affects_layout(lv_style_prop_t p)
{
    // Text font and spacing belong here because they change the size of a text. Colours and
    // opacities are absent, so a transition of one of those only redraws, while one of the listed
    // properties asks for a new layout at each step.
    switch (p) {
    case LV_STYLE_WIDTH:
    case LV_STYLE_MIN_WIDTH:
    case LV_STYLE_MAX_WIDTH:
    case LV_STYLE_HEIGHT:
    case LV_STYLE_MIN_HEIGHT:
    case LV_STYLE_MAX_HEIGHT:
    case LV_STYLE_X:
    case LV_STYLE_Y:
    case LV_STYLE_ALIGN:
    case LV_STYLE_PAD_TOP:
    case LV_STYLE_PAD_BOTTOM:
    case LV_STYLE_PAD_LEFT:
    case LV_STYLE_PAD_RIGHT:
    case LV_STYLE_PAD_ROW:
    case LV_STYLE_PAD_COLUMN:
    case LV_STYLE_BORDER_WIDTH:
    case LV_STYLE_TEXT_FONT:
    case LV_STYLE_TEXT_LETTER_SPACE:
    case LV_STYLE_TEXT_LINE_SPACE:
    case LV_STYLE_LINE_WIDTH:
    case LV_STYLE_LAYOUT:
    case LV_STYLE_FLEX_FLOW:
    case LV_STYLE_FLEX_MAIN_PLACE:
    case LV_STYLE_FLEX_CROSS_PLACE:
    case LV_STYLE_FLEX_TRACK_PLACE:
    case LV_STYLE_FLEX_GROW:
    case LV_STYLE_TRANSLATE_X:
    case LV_STYLE_TRANSLATE_Y:
        return true;
    default:
        return false;
    }
}

// The value used when no style entry sets the property. What isn't listed comes out as zero or
// null; BG_OPA is such a case, so an object without styles has a transparent background.
lv_style_value_t prop_default(const lv_obj_t *obj, lv_part_t part, lv_style_prop_t prop)
{
    lv_style_value_t v;
    v.ptr = nullptr;
    switch (prop) {
    case LV_STYLE_WIDTH:
    case LV_STYLE_HEIGHT:
        if (part == LV_PART_MAIN) {
            // The nearest class with a non-zero size decides, a 0 passing the question on to the
            // base class. Only MAIN takes its size from the class; other parts get 0, which is why
            // scrollbar_areas shows no bar without a styled width.
            for (const lv_obj_class_t *c = obj->cls; c; c = c->base) {
                lv_coord_t d = prop == LV_STYLE_WIDTH ? c->width_def : c->height_def;
                if (d != 0) {
                    v.num = d;
                    return v;
                }
            }
        }
        return v;
    case LV_STYLE_MAX_WIDTH:
    case LV_STYLE_MAX_HEIGHT:
        // Zero would be a real limit here and squeeze the object to nothing, so the default is the
        // largest coordinate.
        v.num = LV_COORD_MAX;
        return v;
    case LV_STYLE_TRANSFORM_ZOOM:
        v.num = LV_IMG_ZOOM_NONE;
        return v;
    case LV_STYLE_BG_COLOR:
    case LV_STYLE_BG_GRAD_COLOR:
        v.color = lv_color_white();
        return v;
    case LV_STYLE_BG_GRAD_STOP:
        v.num = 255;
        return v;
    case LV_STYLE_BORDER_COLOR:
    case LV_STYLE_OUTLINE_COLOR:
    case LV_STYLE_SHADOW_COLOR:
    case LV_STYLE_IMG_RECOLOR:
    case LV_STYLE_LINE_COLOR:
    case LV_STYLE_ARC_COLOR:
    case LV_STYLE_TEXT_COLOR:
    case LV_STYLE_BG_IMG_RECOLOR:
        v.color = lv_color_black();
        return v;
    case LV_STYLE_BORDER_OPA:
    case LV_STYLE_OUTLINE_OPA:
    case LV_STYLE_SHADOW_OPA:
    case LV_STYLE_IMG_OPA:
    case LV_STYLE_LINE_OPA:
    case LV_STYLE_ARC_OPA:
    case LV_STYLE_TEXT_OPA:
    case LV_STYLE_OPA:
    case LV_STYLE_BG_IMG_OPA:
        v.num = LV_OPA_COVER;
        return v;
    case LV_STYLE_BORDER_SIDE:
        v.num = LV_BORDER_SIDE_FULL;
        return v;
    case LV_STYLE_TEXT_FONT:
        v.ptr = LV_FONT_DEFAULT;
        return v;
    default:
        return v;
    }
}

// Finds the object's own style for exactly this selector; there is one per selector, and all
// properties set for it share it. With create set, a missing one is allocated and belongs to the
// object until free_local.
lv_style_t *local_style(lv_obj_t *obj, lv_style_selector_t selector, bool create)
{
    for (auto &e : obj->styles)
        if (e.local && e.selector == selector)
            return e.style;
    if (!create)
        return nullptr;
    auto *s = new lv_style_t;
    lv_style_init(s);
    // Local styles come first: they win over every shared style.
    auto pos = std::find_if(obj->styles.begin(), obj->styles.end(), [](const lv_style_entry &e) { return !e.local; });
    // Goes in behind the local styles already there and before the first shared one, which keeps
    // the list in two groups.
    obj->styles.insert(pos, lv_style_entry{s, selector, true});
    return s;
}

// Callers must also take the entry out of obj->styles, as it would be left with a dangling
// pointer.
void free_local(lv_style_t *s)
{
    if (s->sentinel == kStyleSentinel && s->props) {
        // The block leaves the registry before it is deleted, since styles_replace_font walks
        // every registered block.
        g_all_props.erase(props_of(s));
        delete props_of(s);
    }
    delete s;
}

// Repeats for the whole subtree when children can depend on the property. A new text colour on a
// container thus redraws all its descendants, while a new width is handled on the object alone.
void style_changed(lv_obj_t *obj, lv_style_prop_t prop)
{
    if (prop == LV_STYLE_PROP_ANY || prop_affects_layout(prop) || prop_inherits(prop))
        lvi::mark_layout_dirty(obj);
    // An inherited property or a layout change may move or restyle the children.
    lvi::invalidate_obj(obj);
    // OPA isn't inherited through style_get, yet the children are refreshed for it as well.
    if (prop == LV_STYLE_PROP_ANY || prop_inherits(prop) || prop == LV_STYLE_OPA) {
        for (lv_obj_t *c : obj->children)
            style_changed(c, prop);
    }
}

/* ------------------------------------------------------------------ transitions */

enum class prop_kind { number, color, pointer };

// Tells which member of the value is in use, and so how a transition compares and blends it. A new
// colour or pointer property has to be listed here, or it would be interpolated as a plain number.
prop_kind kind_of(lv_style_prop_t p)
{
    switch (p) {
    case LV_STYLE_BG_COLOR:
    case LV_STYLE_BG_GRAD_COLOR:
    case LV_STYLE_BG_IMG_RECOLOR:
    case LV_STYLE_BORDER_COLOR:
    case LV_STYLE_OUTLINE_COLOR:
    case LV_STYLE_SHADOW_COLOR:
    case LV_STYLE_IMG_RECOLOR:
    case LV_STYLE_LINE_COLOR:
    case LV_STYLE_ARC_COLOR:
    case LV_STYLE_TEXT_COLOR:
        return prop_kind::color;
    case LV_STYLE_BG_IMG_SRC:
    case LV_STYLE_ARC_IMG_SRC:
    case LV_STYLE_TEXT_FONT:
    case LV_STYLE_TRANSITION:
        return prop_kind::pointer;
    default:
        return prop_kind::number;
    }
}

// One property of one part on its way from the old state's value to the new one's.
struct transition {
    // Not owned. The animation callbacks use it, so style_transitions_drop has to run before the
    // object goes.
    lv_obj_t *obj;
    lv_part_t part;
    lv_style_prop_t prop;
    lv_style_value_t start, end;
    int32_t progress = 0; // 0..255
};

// Held by pointer because each transition's address is the variable of its animation and must stay
// the same while the vector grows and shrinks.
std::vector<std::unique_ptr<transition>> g_transitions;

// There is at most one match, as style_transitions_start removes the running transition of a
// property before it adds another.
transition *find_transition(const lv_obj_t *obj, lv_part_t part, lv_style_prop_t prop)
{
    for (auto &t : g_transitions)
        if (t->obj == obj && t->part == part && t->prop == prop)
            return t.get();
    return nullptr;
}

lv_style_value_t transition_value(const transition &t)
{
    lv_style_value_t v = t.end;
    switch (kind_of(t.prop)) {
    case prop_kind::color:
        // A mix of 0 gives the start colour and 255 the end colour.
        v.color = lv_color_mix(t.end.color, t.start.color, (uint8_t)t.progress);
        break;
    case prop_kind::pointer:
        // Pointers can't be blended, so a font or image source switches in one go at the very end.
        v.ptr = t.progress < 255 ? t.start.ptr : t.end.ptr;
        break;
    case prop_kind::number:
        // From 10 to 30 at progress 51 this gives 10 + 20 * 51 / 255 = 14. At 255 the division is
        // exact and the end value is reached.
        v.num = t.start.num + (t.end.num - t.start.num) * t.progress / 255;
        break;
    }
    return v;
}

void transition_exec(void *var, int32_t v)
{
    auto *t = static_cast<transition *>(var);
    // Easing can yield the same step several times in a row; those cost no redraw.
    if (t->progress == v)
        return;
    t->progress = v;
    if (prop_affects_layout(t->prop))
        lvi::mark_layout_dirty(t->obj);
    lvi::invalidate_obj(t->obj);
}

// Frees the transition, so t must not be used afterwards and no animation may go on with it.
void transition_remove(transition *t)
{
    g_transitions.erase(std::remove_if(g_transitions.begin(), g_transitions.end(),
                                       [&](const std::unique_ptr<transition> &p) { return p.get() == t; }),
                        g_transitions.end());
}

void transition_ready(lv_anim_t *a)
{
    auto *t = static_cast<transition *>(a->var);
    // Saved first, because the removal frees t. From then on style_get finds the value in the
    // styles again.
    lv_obj_t *obj = t->obj;
    transition_remove(t);
    lvi::invalidate_obj(obj);
}

} // namespace

// Keeps the pointer to props and doesn't copy the list, so the array must live as long as the
// descriptor is used. It has to end with LV_STYLE_PROP_INV, where style_transitions_start stops
// reading.
void lv_style_transition_dsc_init(lv_style_transition_dsc_t *tr, const lv_style_prop_t props[],
                                  lv_anim_path_cb_t path_cb, uint32_t time, uint32_t delay, void *user_data)
{
    if (!tr)
        return;
    *tr = lv_style_transition_dsc_t{};
    tr->props = props;
    tr->path_xcb = path_cb ? path_cb : lv_anim_path_linear;
    tr->time = time;
    tr->delay = delay;
    tr->user_data = user_data;
}

// For each part, compares the listed properties between the two states and animates those that
// differ. The object's state is switched back and forth meanwhile, because style_get resolves
// styles against it.
void lvi::style_transitions_start(lv_obj_t *obj, lv_state_t old_state, lv_state_t new_state)
{
    static const lv_part_t kParts[] = {LV_PART_MAIN,     LV_PART_SCROLLBAR, LV_PART_INDICATOR, LV_PART_KNOB,
                                       LV_PART_SELECTED, LV_PART_ITEMS,     LV_PART_TICKS,     LV_PART_CURSOR};
    for (lv_part_t part : kParts) {
        obj->state = new_state;
        // Read in the new state, so the style of the state being entered decides which properties
        // animate and for how long. With a time of 0 the change shows at once.
        auto *tr = static_cast<const lv_style_transition_dsc_t *>(style_get(obj, part, LV_STYLE_TRANSITION).ptr);
        if (!tr || !tr->props || tr->time == 0)
            continue;
        for (const lv_style_prop_t *p = tr->props; *p != LV_STYLE_PROP_INV; p++) {
            // From what shows now (perhaps a running transition) to the new state's value.
            obj->state = old_state;
            // Has to be read before a running transition is removed: style_get then returns its
            // halfway value, and the new one continues from there without a jump.
            lv_style_value_t start = style_get(obj, part, *p);
            obj->state = new_state;
            transition *old = find_transition(obj, part, *p);
            if (old) {
                // The animation goes first because it holds a pointer to the transition freed
                // next.
                lv_anim_del(old, transition_exec);
                transition_remove(old);
            }
            // Read only after the old transition is gone, as style_get would otherwise return that
            // one's halfway value instead of the new state's.
            lv_style_value_t end = style_get(obj, part, *p);
            prop_kind k = kind_of(*p);
            bool same = k == prop_kind::color     ? start.color.full == end.color.full
                        : k == prop_kind::pointer ? start.ptr == end.ptr
                                                  : start.num == end.num;
            if (same)
                continue;
            // From here on style_get returns the start value, progress being 0, so the old look
            // holds through the delay as well.
            g_transitions.push_back(std::make_unique<transition>(transition{obj, part, *p, start, end}));
            lv_anim_t a;
            lv_anim_init(&a);
            lv_anim_set_var(&a, g_transitions.back().get());
            lv_anim_set_exec_cb(&a, transition_exec);
            lv_anim_set_values(&a, 0, 255);
            lv_anim_set_time(&a, tr->time);
            lv_anim_set_delay(&a, tr->delay);
            lv_anim_set_path_cb(&a, tr->path_xcb);
            lv_anim_set_ready_cb(&a, transition_ready);
            // The transition already stands at progress 0, so nothing has to be applied ahead of
            // the delay.
            lv_anim_set_early_apply(&a, false);
            a.user_data = tr->user_data;
            lv_anim_start(&a);
        }
    }
    // The new state was only assumed for the look-ups; making the real change is left to the
    // caller.
    obj->state = old_state;
}

void lvi::style_transitions_drop(const lv_obj_t *obj)
{
    for (size_t i = 0; i < g_transitions.size();) {
        transition *t = g_transitions[i].get();
        if (t->obj != obj) {
            i++;
            continue;
        }
        // Deletes the animation before the transition it points to. The removal moves the next
        // element to index i, so i isn't advanced in this case.
        lv_anim_del(t, transition_exec);
        transition_remove(t);
    }
}

// Expects a style that holds nothing: the pointer is replaced without freeing an earlier block. A
// style already in use is emptied with lv_style_reset.
void lv_style_init(lv_style_t *style)
{
    style->props = new style_props;
    style->sentinel = kStyleSentinel;
    // Registration lets styles_replace_font reach the block; each place that deletes a block takes
    // it out again.
    g_all_props.insert(props_of(style));
}

// Does nothing to the objects that use the style. They keep their entry, find no property in it
// and need lv_obj_report_style_change to be redrawn.
void lv_style_reset(lv_style_t *style)
{
    if (style->sentinel == kStyleSentinel && style->props) {
        g_all_props.erase(props_of(style));
        delete props_of(style);
    }
    // Empty and holding nothing, so a style reset last leaks nothing; setting a property fills it again.
    style->props = nullptr;
    style->sentinel = kStyleSentinel;
}

bool lv_style_is_empty(const lv_style_t *style)
{
    return style->sentinel != kStyleSentinel || !style->props || props_of(style)->v.empty();
}

// Changes only the style itself. For a shared style in use, lv_obj_report_style_change brings the
// objects up to date; lv_obj_set_local_style_prop does this for its own object.
void lv_style_set_prop(lv_style_t *style, lv_style_prop_t prop, lv_style_value_t value)
{
    // Covers both a style never initialised and one emptied by lv_style_reset.
    if (style->sentinel != kStyleSentinel || !style->props)
        lv_style_init(style);
    auto &v = props_of(style)->v;
    for (auto &kv : v) {
        if (kv.first == prop) {
            kv.second = value;
            return;
        }
    }
    v.emplace_back((uint16_t)prop, value);
}

bool lv_style_remove_prop(lv_style_t *style, lv_style_prop_t prop)
{
    if (style->sentinel != kStyleSentinel || !style->props)
        return false;
    auto &v = props_of(style)->v;
    auto it = std::remove_if(v.begin(), v.end(), [&](auto &kv) { return kv.first == prop; });
    // Has to be worked out before the erase, which invalidates the iterator.
    bool found = it != v.end();
    v.erase(it, v.end());
    return found;
}

// The object stores the pointer and not a copy, so the style must live for as long as it is
// attached. One style can serve many objects.
void lv_obj_add_style(lv_obj_t *obj, lv_style_t *style, lv_style_selector_t selector)
{
    if (!obj || !style)
        return;
    if (style->sentinel != kStyleSentinel)
        lv_style_init(style);
    // Newer shared styles win over older ones, local styles over all of them.
    auto pos = std::find_if(obj->styles.begin(), obj->styles.end(), [](const lv_style_entry &e) { return !e.local; });
    // Placed before the older shared styles because style_get keeps the first of two entries with
    // the same state.
    obj->styles.insert(pos, lv_style_entry{style, selector, false});
    style_changed(obj, LV_STYLE_PROP_ANY);
}

// Removes every entry that fits all three conditions; a null style, LV_PART_ANY and LV_STATE_ANY
// each match everything. A null style with MAIN and PRESSED thus removes the local and shared
// styles for exactly that pair and leaves the default state's alone.
void lv_obj_remove_style(lv_obj_t *obj, lv_style_t *style, lv_style_selector_t selector)
{
    if (!obj)
        return;
    // The low 16 bits of a selector hold the state, the 8 bits above them the part.
    lv_state_t state = selector & 0xFFFF;
    lv_part_t part = selector & 0xFF0000;
    std::vector<lv_style_entry> keep;
    for (auto &e : obj->styles) {
        bool state_match = state == LV_STATE_ANY || (e.selector & 0xFFFF) == state;
        bool part_match = part == LV_PART_ANY || (e.selector & 0xFF0000) == part;
        bool style_match = style == nullptr || e.style == style;
        if (state_match && part_match && style_match) {
            // Local styles belong to the object and are freed here; shared ones are only detached.
            if (e.local)
                free_local(e.style);
            continue;
        }
        keep.push_back(e);
    }
    obj->styles.swap(keep);
    style_changed(obj, LV_STYLE_PROP_ANY);
}

void lv_obj_remove_style_all(lv_obj_t *obj)
{
    lv_obj_remove_style(obj, nullptr, LV_PART_ANY | LV_STATE_ANY);
}

// Needed after a shared style was edited, since the style doesn't know its users. All live objects
// are searched, and a null style redraws each one that has any style entry.
void lv_obj_report_style_change(lv_style_t *style)
{
    for (lv_obj_t *o : lvi::all_live_objects()) {
        for (auto &e : o->styles) {
            if (style == nullptr || e.style == style) {
                lvi::invalidate_obj(o);
                break;
            }
        }
    }
    // Called without an object, since the style may be used in many places.
    lvi::mark_layout_dirty(nullptr);
}

void lv_obj_refresh_style(lv_obj_t *obj, lv_style_selector_t selector, uint32_t prop)
{
    if (obj)
        style_changed(obj, (lv_style_prop_t)prop);
}

// Creates the local style for this selector on first use, then refreshes the object, so no
// separate report is needed.
void lv_obj_set_local_style_prop(lv_obj_t *obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector)
{
    if (!obj)
        return;
    lv_style_set_prop(local_style(obj, selector, true), prop, value);
    style_changed(obj, prop);
}

// A local style that loses its last property stays in the list; style_get simply finds nothing in
// it.
bool lv_obj_remove_local_style_prop(lv_obj_t *obj, lv_style_prop_t prop, lv_style_selector_t selector)
{
    lv_style_t *s = obj ? local_style(obj, selector, false) : nullptr;
    if (!s)
        return false;
    bool r = lv_style_remove_prop(s, prop);
    style_changed(obj, prop);
    return r;
}

// Resolves a property in this order: a running transition, the object's matching styles, for
// inherited properties its MAIN part and then the ancestors, and last the default. Among matching
// styles the state counts first and the list position second, so a shared style for PRESSED beats
// a local one for the default state.
lv_style_value_t lvi::style_get(const lv_obj_t *obj, lv_part_t part, lv_style_prop_t prop)
{
    if (!g_transitions.empty()) {
        if (const transition *t = find_transition(obj, part, prop))
            return transition_value(*t);
    }
    for (;;) {
        // Taken anew in each round: after a climb, the parent's styles are matched against the
        // parent's state.
        lv_state_t state = obj->state;
        bool found = false;
        int weight = -1;
        lv_style_value_t best{};
        for (const auto &e : obj->styles) {
            if ((e.selector & 0xFF0000) != part)
                continue;
            lv_state_t st = e.selector & 0xFFFF;
            // Every state bit of the entry must be set on the object. With an object state of
            // 0x21, entries for 0x01, 0x20 and 0x21 count, while one for 0x40 is skipped.
            if (st & ~state)
                continue;
            // A higher state value wins, and on a tie the earlier entry stays. Starting at -1 lets
            // the default state, 0, through.
            if ((int)st <= weight)
                continue;
            lv_style_value_t v;
            if (!style_get_prop(e.style, prop, &v))
                continue;
            best = v;
            found = true;
            weight = st;
            // No matching entry can have a higher value than the object's full state, so the
            // search can end.
            if (st == state)
                break;
        }
        if (found)
            return best;
        // An inherited property of a part comes from the object's own MAIN first, then the parent.
        if (prop_inherits(prop) && part != LV_PART_MAIN) {
            part = LV_PART_MAIN;
            continue;
        }
        if (prop_inherits(prop) && obj->parent) {
            obj = obj->parent;
            part = LV_PART_MAIN;
            continue;
        }
        // For an inherited property obj is the topmost ancestor by now, but those defaults don't
        // depend on the object. Width and height never climb, so they still see the class of the
        // object asked about.
        return prop_default(obj, part, prop);
    }
}

lv_style_value_t lv_obj_get_style_prop(const lv_obj_t *obj, lv_part_t part, lv_style_prop_t prop)
{
    return lvi::style_get(obj, part, prop);
}

// Reaches local and shared styles alike through the registry, including shared ones that no object
// uses at the moment.
void lvi::styles_replace_font(const lv_font_t *old_font, const lv_font_t *new_font)
{
    for (style_props *p : g_all_props)
        for (auto &kv : p->v)
            if (kv.first == LV_STYLE_TEXT_FONT && kv.second.ptr == old_font)
                kv.second.ptr = new_font;
    mark_layout_dirty(nullptr);
}

// Value conversions of the typed setters and getters.
namespace {
// Stores a typed value in the member that fits its type. Colours and pointers keep their own
// member; everything else, enums and opacities included, becomes a 32-bit number.
template <typename T> lv_style_value_t to_value(T v)
{
    lv_style_value_t r;
    r.ptr = nullptr;
    if constexpr (std::is_same_v<T, lv_color_t>)
        r.color = v;
    else if constexpr (std::is_pointer_v<T>)
        // cppcheck-suppress AssignmentIntegerToAddress ; a pointer here (if constexpr)
        // cppcheck-suppress assignBoolToPointer ; a pointer here (if constexpr)
        r.ptr = v;
    else
        r.num = (int32_t)v;
    return r;
}
// The counterpart of to_value. Setter and getter of a property share the same T, so a value is
// read from the member it was written to.
template <typename T> T from_value(lv_style_value_t v)
{
    if constexpr (std::is_same_v<T, lv_color_t>)
        return v.color;
    else if constexpr (std::is_pointer_v<T>)
        return static_cast<T>(v.ptr);
    else
        return (T)v.num;
}
} // namespace

// Generates three functions for each property in the list. For width these are lv_style_set_width,
// which changes a style without refreshing any object, lv_obj_set_style_width, which sets a local
// style and refreshes, and lv_obj_get_style_width, which returns the resolved value with
// transitions, inheritance and defaults applied.
#define LV__STYLE_PROP_IMPL(name, NAME, T)                                                                   \
    void lv_style_set_##name(lv_style_t *style, T value)                                                     \
    {                                                                                                        \
        lv_style_set_prop(style, LV_STYLE_##NAME, to_value<T>(value));                                       \
    }                                                                                                        \
    void lv_obj_set_style_##name(lv_obj_t *obj, T value, lv_style_selector_t selector)                       \
    {                                                                                                        \
        lv_obj_set_local_style_prop(obj, LV_STYLE_##NAME, to_value<T>(value), selector);                     \
    }                                                                                                        \
    T lv_obj_get_style_##name(const lv_obj_t *obj, uint32_t part)                                            \
    {                                                                                                        \
        return from_value<T>(lvi::style_get(obj, part, LV_STYLE_##NAME));                                    \
    }
LV_STYLE_PROP_LIST(LV__STYLE_PROP_IMPL)
#undef LV__STYLE_PROP_IMPL

void lv_style_set_size(lv_style_t *style, lv_coord_t value)
{
    // One value for both dimensions, stored as two separate properties that can be overridden one
    // by one.
    lv_style_set_width(style, value);
    lv_style_set_height(style, value);
}

void lv_style_set_pad_all(lv_style_t *style, lv_coord_t value)
{
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}

void lv_style_set_pad_hor(lv_style_t *style, lv_coord_t value)
{
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
}

void lv_style_set_pad_ver(lv_style_t *style, lv_coord_t value)
{
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}

void lv_style_set_pad_gap(lv_style_t *style, lv_coord_t value)
{
    lv_style_set_pad_row(style, value);
    lv_style_set_pad_column(style, value);
}

void lv_obj_set_style_size(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector)
{
    lv_obj_set_style_width(obj, value, selector);
    lv_obj_set_style_height(obj, value, selector);
}

void lv_obj_set_style_pad_all(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector)
{
    // Each of these calls refreshes the object by itself, so the four sides cost four rounds of
    // invalidation.
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}

void lv_obj_set_style_pad_hor(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector)
{
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
}

void lv_obj_set_style_pad_ver(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector)
{
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}

void lv_obj_set_style_pad_gap(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector)
{
    lv_obj_set_style_pad_row(obj, value, selector);
    lv_obj_set_style_pad_column(obj, value, selector);
}

void lv_obj_set_layout(lv_obj_t *obj, uint32_t layout)
{
    lv_obj_set_style_layout(obj, (uint16_t)layout, 0);
}

void lv_obj_set_flex_flow(lv_obj_t *obj, lv_flex_flow_t flow)
{
    // Selector 0 is the MAIN part in the default state, so a style for a more specific state can
    // still override the flow.
    lv_obj_set_style_flex_flow(obj, flow, 0);
    // Setting a flow also turns the flex layout on, so lv_obj_set_layout isn't needed as well.
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}

void lv_obj_set_flex_align(lv_obj_t *obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place)
{
    // Stores the three placements as local properties and, like lv_obj_set_flex_flow, switches the
    // object to the flex layout.
    lv_obj_set_style_flex_main_place(obj, main_place, 0);
    lv_obj_set_style_flex_cross_place(obj, cross_place, 0);
    lv_obj_set_style_flex_track_place(obj, track_cross_place, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}

void lv_obj_set_flex_grow(lv_obj_t *obj, uint8_t grow)
{
    lv_obj_set_style_flex_grow(obj, grow, 0);
    if (obj && obj->parent)
        lvi::mark_layout_dirty(obj);
}

// Local styles belong to the object; freed when it goes.
void lvi::styles_free_local(lv_obj_t *obj)
{
    // Transitions go first, since their animations would otherwise call back with this object
    // after it is gone.
    style_transitions_drop(obj);
    for (auto &e : obj->styles)
        if (e.local)
            free_local(e.style);
    // The local entries now point to freed styles, so the list must not be read again. Shared
    // styles are only forgotten, not freed.
    obj->styles.clear();
}
