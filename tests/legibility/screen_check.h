// What a user can read on one picture of the screen: every object that draws text (labels, list
// rows and the widgets that draw their own) that sim/ui-tree.txt lists as shown and that nothing
// drawn later covers, measured in sim/screen.png against what lies right behind its letters, and
// checked to fit the boxes that clip it; every shape indicator (a picture, spinner, slider, bar)
// by its own pixels against what lies right behind it; the focused object of a group against a
// peer; and no object that draws laid over another of its layer.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/test_png.h"
#include "update/popup_screen.h"

namespace screen_check {

// Normal (regular-weight) text needs this contrast ratio against its background.
constexpr double kTextContrast = 4.5;

// Whether the live picture can show behind a text, told from one picture taken over a flat scene
// of colour S: where the interface's own opacity is a, a pixel of a face of colour F reads
// F * a + S * (1 - a). A pixel within kFaceStep of F, in every channel, for a face at least
// kSceneGap from S in one channel, has a >= 1 - kFaceStep / kSceneGap (251 of 255): over any
// other scene it moves by 4 levels at most. A text whose background is all such pixels reads the
// same over every scene.
constexpr int kFaceStep = 2;
constexpr int kSceneGap = 128;

struct rect {
    int x1 = 0, y1 = 0, x2 = -1, y2 = -1; // inclusive
    bool empty() const { return x2 < x1 || y2 < y1; }
    int area() const { return empty() ? 0 : (x2 - x1 + 1) * (y2 - y1 + 1); }
    bool contains(const rect &o) const { return o.x1 >= x1 && o.y1 >= y1 && o.x2 <= x2 && o.y2 <= y2; }
    bool operator!=(const rect &o) const { return x1 != o.x1 || y1 != o.y1 || x2 != o.x2 || y2 != o.y2; }
};

inline rect meet(const rect &a, const rect &b)
{
    return {std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
}

// One line of the listing.
struct node {
    int depth = 0, parent = -1;
    std::string cls;
    rect box;
    bool shown = false;
    bool has_text = false;
    // The text is drawn by the widget itself, somewhere in its box: measured over the box less
    // its children (a check box's indicator). keys: a keyboard's, whose selected key has a face
    // and caption of its own (its focus style, checked apart).
    bool boxed = false, keys = false;
    std::string text;
    uint32_t color = 0;
    int opa = 255, text_x = 0, text_y = 0, text_w = 0, text_h = 0;
    int bg_opa = 0;
    uint32_t bg = 0;
    bool root = false; // the screen or one of LVGL's layers
    bool disabled = false, focused = false;
    std::string src; // a picture's file, "" where it names none
    // How a picture is drawn: recoloured (recolor_opa > 0), at an opacity of its own, or zoomed or
    // turned (its pixels then do not lie where its file has them).
    uint32_t recolor = 0;
    int recolor_opa = 0, img_opa = 255;
    bool transformed = false;
};

// The pixels of a picture's file (as the program reads it), nullptr where it is not known.
using picture_files = std::function<const TestPicture *(const std::string &src)>;

inline bool draws_nothing(const TestPicture &file)
{
    for (size_t i = 3; i < file.rgba.size(); i += 4)
        if (file.rgba[i] != 0)
            return false;
    return true;
}

inline std::string unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

inline std::vector<node> parse_tree(const std::string &tree)
{
    std::vector<node> out;
    std::vector<int> stack; // index of the last node at each depth
    static const std::regex head("^( *)(\\S+) x=(-?\\d+) y=(-?\\d+) w=(-?\\d+) h=(-?\\d+) (shown|hidden)(.*)$");
    static const std::regex text("text=\"((?:[^\"\\\\]|\\\\.)*)\" color=([0-9A-F]{6}) opa=(\\d+) text_x=(-?\\d+) "
                                 "text_y=(-?\\d+) text_w=(\\d+) text_h=(\\d+)");
    static const std::regex bg("bg=([0-9A-F]{6})@(\\d+)");
    for (const auto &line : test_lines(tree)) {
        std::smatch m;
        if (!std::regex_match(line, m, head))
            continue;
        node n;
        n.depth = static_cast<int>(m[1].length() / 2);
        n.cls = m[2];
        n.root = n.depth == 0;
        int x = std::stoi(m[3]), y = std::stoi(m[4]), w = std::stoi(m[5]), h = std::stoi(m[6]);
        n.box = {x, y, x + w - 1, y + h - 1};
        n.shown = m[7] == "shown";
        const std::string rest = m[8];
        static const std::regex src("src=\"([^\"]*)\"");
        std::smatch sm;
        if (std::regex_search(rest, sm, src))
            n.src = sm[1];
        static const std::regex recolor(" recolor=([0-9A-F]{6})@(\\d+)"), img_opa(" img_opa=(\\d+)");
        if (std::regex_search(rest, sm, recolor)) {
            n.recolor = static_cast<uint32_t>(std::stoul(sm[1], nullptr, 16));
            n.recolor_opa = std::stoi(sm[2]);
        }
        if (std::regex_search(rest, sm, img_opa))
            n.img_opa = std::stoi(sm[1]);
        n.transformed = rest.find(" transformed") != std::string::npos;
        static const std::regex disabled("(^| )disabled( |$)");
        n.disabled = std::regex_search(rest, disabled);
        static const std::regex focused("(^| )focused( |$)");
        n.focused = std::regex_search(rest, focused);
        std::smatch t;
        static const std::regex keys("^ buttons=\\d+(?: selected=\"(?:[^\"\\\\]|\\\\.)*\")? text_color=([0-9A-F]{6})");
        static const std::regex boxed("^ (?:text|selected)=\"((?:[^\"\\\\]|\\\\.)*)\".* text_color=([0-9A-F]{6})");
        if (std::regex_search(rest, t, text)) {
            n.has_text = true;
            n.text = unescape(t[1]);
            n.color = static_cast<uint32_t>(std::stoul(t[2], nullptr, 16));
            n.opa = std::stoi(t[3]);
            n.text_x = std::stoi(t[4]);
            n.text_y = std::stoi(t[5]);
            n.text_w = std::stoi(t[6]);
            n.text_h = std::stoi(t[7]);
        } else if (std::regex_search(rest, t, boxed)) {
            // A widget that draws its text itself (a text area, spin box, check box, roller,
            // keyboard): its text is measured over its whole box.
            n.has_text = true;
            n.text = unescape(t[1]);
            n.color = static_cast<uint32_t>(std::stoul(t[2], nullptr, 16));
            n.text_w = w;
            n.text_h = h;
            n.boxed = true;
        } else if (std::regex_search(rest, t, keys)) {
            n.has_text = true;
            n.text = "(keys)";
            n.color = static_cast<uint32_t>(std::stoul(t[1], nullptr, 16));
            n.text_w = w;
            n.text_h = h;
            n.boxed = n.keys = true;
        }
        std::smatch b;
        if (std::regex_search(rest, b, bg)) {
            n.bg = static_cast<uint32_t>(std::stoul(b[1], nullptr, 16));
            n.bg_opa = std::stoi(b[2]);
        }
        // A line deeper than the one before it by more than a step has no parent listed.
        n.parent = n.depth > 0 && stack.size() >= static_cast<size_t>(n.depth) ? stack[static_cast<size_t>(n.depth) - 1]
                                                                                : -1;
        stack.resize(static_cast<size_t>(n.depth));
        stack.push_back(static_cast<int>(out.size()));
        out.push_back(n);
    }
    return out;
}

inline bool is_ancestor(const std::vector<node> &nodes, int a, int of)
{
    for (int p = nodes[static_cast<size_t>(of)].parent; p >= 0; p = nodes[static_cast<size_t>(p)].parent)
        if (p == a)
            return true;
    return false;
}

inline bool under_layer(const std::vector<node> &nodes, int i, const std::string &layer)
{
    int p = i;
    while (nodes[static_cast<size_t>(p)].parent >= 0)
        p = nodes[static_cast<size_t>(p)].parent;
    return nodes[static_cast<size_t>(p)].cls == layer;
}

// A shape indicator needs this contrast against what lies behind it (WCAG 2 non-text contrast).
constexpr double kShapeContrast = 3.0;

// A fault found on one picture.
struct finding {
    std::string object; // the label's text and place
    std::string what;   // what is wrong
    double ratio = 0;   // the contrast measured (0 where it is not a contrast fault)
};

struct result {
    std::vector<finding> faults;
    double lowest = 100; // the lowest contrast measured on the picture
    std::string lowest_at;
    int measured = 0;
    int shapes = 0; // shape indicators measured
    double lowest_shape = 100;
    std::string lowest_shape_at;
    // Texts whose background may change with the scene behind the interface (every text, where
    // the scene's colour was not given): the screen must be measured over the other scene too.
    int scene_dependent = 0;
    std::string scene_dependent_at; // the first of them
};

inline std::string describe(const node &n)
{
    std::string t = n.text;
    std::replace(t.begin(), t.end(), '\n', ' ');
    if (t.size() > 60)
        t = t.substr(0, 57) + "...";
    char where[64];
    snprintf(where, sizeof(where), " (label at %d,%d %dx%d)", n.box.x1, n.box.y1, n.box.x2 - n.box.x1 + 1,
             n.box.y2 - n.box.y1 + 1);
    return "\"" + t + "\"" + where;
}

inline std::string describe_shape(const node &n)
{
    char where[80];
    snprintf(where, sizeof(where), "%s at %d,%d %dx%d", n.cls.c_str(), n.box.x1, n.box.y1, n.box.x2 - n.box.x1 + 1,
             n.box.y2 - n.box.y1 + 1);
    std::string name = n.src;
    if (const size_t slash = name.rfind('/'); slash != std::string::npos)
        name = name.substr(slash + 1);
    return name.empty() ? where : name + " (" + where + ")";
}

inline double contrast_rgb(uint32_t a, uint32_t b)
{
    const uint8_t ca[3] = {uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
    const uint8_t cb[3] = {uint8_t(b >> 16), uint8_t(b >> 8), uint8_t(b)};
    return popup_screen::contrast(ca, cb);
}

inline int distance(uint32_t a, uint32_t b)
{
    return std::abs(int(a >> 16 & 255) - int(b >> 16 & 255)) + std::abs(int(a >> 8 & 255) - int(b >> 8 & 255)) +
           std::abs(int(a & 255) - int(b & 255));
}

// The text's contrast against what lies right behind its letters: the letters' colour from the
// listing, the pixels around them (two pixels clear of every pixel of the letters' colour, so the
// smoothed edges do not count) from the picture. The ratio is the one that 95 % of those pixels
// reach, so a tenth of the background showing something else counts. Also the share of the
// background that differs from its commonest colour (something behind the text).
struct behind {
    double ratio = 1;
    double mixed = 0;
    double on_face = 0; // the share of it within a step of the face colour asked about
};

// The colour counted most often.
inline uint32_t commonest(const std::map<uint32_t, int> &count)
{
    uint32_t most = 0;
    int n = 0;
    for (const auto &[c, k] : count)
        if (k > n) {
            n = k;
            most = c;
        }
    return most;
}

inline bool near_colour(uint32_t a, uint32_t b, int step)
{
    return std::abs(int(a >> 16 & 255) - int(b >> 16 & 255)) <= step &&
           std::abs(int(a >> 8 & 255) - int(b >> 8 & 255)) <= step && std::abs(int(a & 255) - int(b & 255)) <= step;
}

inline behind measure_text(const TestPicture &pic, const rect &r, uint32_t text,
                           std::optional<uint32_t> face = std::nullopt, bool keys = false)
{
    const int w = r.x2 - r.x1 + 1, h = r.y2 - r.y1 + 1;
    auto px = [&](int x, int y) {
        return pic.rgb(x, y);
    };
    std::vector<uint8_t> core(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            core[static_cast<size_t>(y) * w + x] = distance(px(r.x1 + x, r.y1 + y), text) <= 36;
    std::vector<uint32_t> back;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            bool near = false;
            for (int dy = -2; dy <= 2 && !near; dy++)
                for (int dx = -2; dx <= 2 && !near; dx++) {
                    int xx = x + dx, yy = y + dy;
                    near = xx >= 0 && yy >= 0 && xx < w && yy < h && core[static_cast<size_t>(yy) * w + xx];
                }
            if (!near)
                back.push_back(px(r.x1 + x, r.y1 + y));
        }
    behind out;
    if (back.size() * 20 < static_cast<size_t>(w) * h) {
        // Nearly every pixel has the letters' colour: the letters lie on a face of their own
        // colour (or the text fills its box, which the check then cannot tell apart).
        std::map<uint32_t, int> count;
        for (int y = r.y1; y <= r.y2; y++)
            for (int x = r.x1; x <= r.x2; x++)
                count[px(x, y)]++;
        out.ratio = contrast_rgb(text, commonest(count));
        return out;
    }
    std::vector<double> ratios;
    ratios.reserve(back.size());
    std::map<uint32_t, int> count;
    for (uint32_t c : back) {
        ratios.push_back(contrast_rgb(text, c));
        count[c]++;
    }
    std::sort(ratios.begin(), ratios.end());
    // On a keyboard the selected key's face (a twentieth of it or more) is not behind the
    // others' captions: there half of the background counts.
    out.ratio = ratios[keys ? ratios.size() / 2 : ratios.size() / 20];
    const uint32_t most = commonest(count);
    size_t other = 0;
    for (uint32_t c : back)
        other += distance(c, most) > 24;
    out.mixed = static_cast<double>(other) / static_cast<double>(back.size());
    if (face) {
        size_t on = 0;
        for (uint32_t c : back)
            on += near_colour(c, *face, kFaceStep);
        out.on_face = static_cast<double>(on) / static_cast<double>(back.size());
    }
    return out;
}

// Whether the letters reach an edge where the clip cuts the text's box: the line box holds
// room above and below the letters, and a scrolled list may cut only that room.
inline bool ink_at_edge(const TestPicture &pic, const rect &seen, const rect &text_box, uint32_t text)
{
    auto inked = [&](int x, int y) {
        return distance(pic.rgb(x, y), text) <= 96;
    };
    if (seen.empty())
        return false;
    bool ink = false;
    for (int x = seen.x1; x <= seen.x2 && !ink; x++)
        ink = (seen.y1 > text_box.y1 && inked(x, seen.y1)) || (seen.y2 < text_box.y2 && inked(x, seen.y2));
    for (int y = seen.y1; y <= seen.y2 && !ink; y++)
        ink = (seen.x1 > text_box.x1 && inked(seen.x1, y)) || (seen.x2 < text_box.x2 && inked(seen.x2, y));
    return ink;
}

inline bool hidden_by_ancestor(const std::vector<node> &nodes, const node &n)
{
    for (int p = n.parent; p >= 0; p = nodes[static_cast<size_t>(p)].parent)
        if (!nodes[static_cast<size_t>(p)].shown)
            return true;
    return false;
}

// The face right behind the label i over the rectangle r: the last face or picture drawn before
// the text (the label's own face included) that covers r; nullptr where there is none.
inline const node *face_behind(const std::vector<node> &nodes, size_t i, const rect &r)
{
    for (size_t j = i + 1; j-- > 0;) {
        const node &a = nodes[j];
        if (a.shown && !a.root && !hidden_by_ancestor(nodes, a) && a.box.contains(r) &&
            (a.bg_opa > 0 || a.cls == "img" || a.cls == "imgbtn"))
            return &a;
    }
    return nullptr;
}

inline bool is_picture(const node &n)
{
    return n.cls == "img" || n.cls == "imgbtn";
}

// The colour the faces behind the label i should give over the rectangle r where they lie over
// an opaque face of their own: the nearest opaque face (at least 250) that covers r, with the
// faces drawn over it blended on. None where a picture lies between, or no opaque face covers r.
inline std::optional<uint32_t> opaque_face_colour(const std::vector<node> &nodes, size_t i, const rect &r)
{
    std::vector<const node *> over; // faces over the opaque one, the last drawn first
    for (size_t j = i + 1; j-- > 0;) {
        const node &a = nodes[j];
        if (!a.shown || a.root || hidden_by_ancestor(nodes, a) || !a.box.contains(r) ||
            !(a.bg_opa > 0 || is_picture(a)))
            continue;
        if (is_picture(a))
            return std::nullopt;
        if (a.bg_opa < 250) {
            over.push_back(&a);
            continue;
        }
        uint32_t c = a.bg;
        for (auto f = over.rbegin(); f != over.rend(); ++f) {
            uint32_t mixed = 0;
            for (int shift : {16, 8, 0}) {
                const int top = int((*f)->bg >> shift & 255), under = int(c >> shift & 255);
                mixed |= uint32_t((top * (*f)->bg_opa + under * (255 - (*f)->bg_opa) + 127) / 255) << shift;
            }
            c = mixed;
        }
        return c;
    }
    return std::nullopt;
}

// The colour of the opaque face of one colour behind the label i over r (opaque_face_colour),
// where it lies far enough from the scene's colour that a pixel on it tells whether the scene
// shows through; none otherwise.
inline std::optional<uint32_t> face_apart_from(const std::vector<node> &nodes, size_t i, const rect &r, uint32_t scene)
{
    const std::optional<uint32_t> face = opaque_face_colour(nodes, i, r);
    if (!face)
        return std::nullopt;
    int gap = 0;
    for (int shift : {16, 8, 0})
        gap = std::max(gap, std::abs(int(*face >> shift & 255) - int(scene >> shift & 255)));
    if (gap < kSceneGap)
        return std::nullopt;
    return face;
}

// A shape indicator against what lies behind it: the background is the opaque face right behind
// it where the listing tells one (face), else the commonest colour of the ring of pixels right
// around the part of it that shows; its own pixels are those that stand
// apart from that colour. The ratio is the one a quarter of its own pixels reach (their
// smoothed edges and darker parts left aside); none at all: it cannot be seen.
struct shape_seen {
    double ratio = 1;
    int own = 0;
};

inline shape_seen measure_shape(const TestPicture &pic, const rect &r, std::optional<uint32_t> face)
{
    auto px = [&](int x, int y) {
        return pic.rgb(x, y);
    };
    std::map<uint32_t, int> ring;
    auto count = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < pic.w && y < pic.h)
            ring[px(x, y)]++;
    };
    for (int x = r.x1 - 1; x <= r.x2 + 1; x++) {
        count(x, r.y1 - 1);
        count(x, r.y2 + 1);
    }
    for (int y = r.y1; y <= r.y2; y++) {
        count(r.x1 - 1, y);
        count(r.x2 + 1, y);
    }
    shape_seen out;
    if (ring.empty() && !face)
        return out;
    const uint32_t back = face ? *face : commonest(ring);
    std::vector<double> ratios;
    for (int y = r.y1; y <= r.y2; y++)
        for (int x = r.x1; x <= r.x2; x++)
            if (distance(px(x, y), back) > 30)
                ratios.push_back(contrast_rgb(px(x, y), back));
    out.own = static_cast<int>(ratios.size());
    if (ratios.empty())
        return out;
    std::sort(ratios.begin(), ratios.end());
    out.ratio = ratios[ratios.size() * 3 / 4];
    return out;
}

// A picture measured by its own pixels: those its file draws (opacity at least half), found on
// the screen where they show as the file, recoloured as listed, blended over what lies behind
// (a pixel of something drawn over it is not its own). What lies right behind it is the face
// the listing tells, else the commonest colour of the pixels around its drawn shape (those its
// file leaves clear within a few pixels of what it draws, or the ring around its box). Its ratio
// is the one a fifth of its own pixels reach: an outline a fifth of it that stands out makes the
// shape seen. Fewer than half of the pixels its file draws there found: it is not seen (a
// listing ahead of the picture, or something over it).
inline shape_seen measure_picture(const TestPicture &pic, const node &n, const rect &r, const TestPicture &file,
                                  std::optional<uint32_t> face)
{
    const int fx = n.box.x1, fy = n.box.y1;
    auto alpha = [&](int x, int y) -> int {
        x -= fx;
        y -= fy;
        if (x < 0 || y < 0 || x >= file.w || y >= file.h)
            return 0;
        return file.rgba[(static_cast<size_t>(y) * file.w + x) * 4 + 3] * n.img_opa / 255;
    };
    constexpr int kAround = 3;
    uint32_t back = 0;
    if (face) {
        back = *face;
    } else {
        std::map<uint32_t, int> around, ring;
        for (int y = r.y1 - kAround; y <= r.y2 + kAround; y++)
            for (int x = r.x1 - kAround; x <= r.x2 + kAround; x++) {
                if (x < 0 || y < 0 || x >= pic.w || y >= pic.h || alpha(x, y) != 0)
                    continue;
                if (x < r.x1 || x > r.x2 || y < r.y1 || y > r.y2) {
                    ring[pic.rgb(x, y)]++;
                    continue;
                }
                bool near = false;
                for (int dy = -kAround; dy <= kAround && !near; dy++)
                    for (int dx = -kAround; dx <= kAround && !near; dx++)
                        near = alpha(x + dx, y + dy) >= 128;
                if (near)
                    around[pic.rgb(x, y)]++;
            }
        if (around.empty() && ring.empty())
            return {};
        back = commonest(around.empty() ? ring : around);
    }
    std::vector<double> ratios;
    int drawn = 0;
    for (int y = r.y1; y <= r.y2; y++)
        for (int x = r.x1; x <= r.x2; x++) {
            const int a = alpha(x, y);
            if (a < 128)
                continue;
            drawn++;
            const uint8_t *p = &file.rgba[(static_cast<size_t>(y - fy) * file.w + (x - fx)) * 4];
            uint32_t want = 0;
            for (int shift : {16, 8, 0}) {
                const int own = p[(16 - shift) / 8], tint = int(n.recolor >> shift & 255);
                const int c = (tint * n.recolor_opa + own * (255 - n.recolor_opa)) / 255;
                want |= uint32_t((c * a + int(back >> shift & 255) * (255 - a)) / 255) << shift;
            }
            const uint32_t seen = pic.rgb(x, y);
            if (distance(seen, want) <= 48)
                ratios.push_back(contrast_rgb(seen, back));
        }
    shape_seen out;
    if (ratios.empty() || static_cast<int>(ratios.size()) * 2 < drawn)
        return out;
    std::sort(ratios.begin(), ratios.end());
    out.ratio = ratios[ratios.size() * 4 / 5];
    out.own = out.ratio >= 1.05 ? static_cast<int>(ratios.size()) : 0;
    return out;
}

// Whether a node is a shape indicator: a picture that tells something by its shape (not the
// reticle, whose colour is the user's choice, nor a photo, a backdrop or a button's face, whose
// meaning is its caption), a spinner, slider, progress bar or arc.
inline bool is_shape_indicator(const node &n, const rect &display)
{
    if (n.cls == "spinner" || n.cls == "slider" || n.cls == "bar" || n.cls == "arc")
        return true;
    if (n.cls != "img" || n.src.empty())
        return false;
    if (n.src.find("/div/") != std::string::npos)
        return false;
    return n.box.area() * 8 <= display.area();
}

// The boxes that clip node i: its own, every ancestor's and the display's; whether every
// ancestor is shown, and whether it or one of them is disabled.
inline rect clip_of(const std::vector<node> &nodes, size_t i, const rect &display, bool *visible, bool *disabled)
{
    const node &n = nodes[i];
    rect clip = meet(n.box, display);
    *visible = n.shown;
    *disabled = n.disabled;
    for (int p = n.parent; p >= 0; p = nodes[static_cast<size_t>(p)].parent) {
        const node &a = nodes[static_cast<size_t>(p)];
        *visible = *visible && a.shown;
        *disabled = *disabled || a.disabled;
        if (!a.root)
            clip = meet(clip, a.box);
    }
    return clip;
}

// Node j, drawn after node i, is one that hides what lies under it: shown, not a child of i nor
// the screen itself, and an opaque face or a picture.
inline bool covers_from_above(const std::vector<node> &nodes, size_t i, size_t j)
{
    const node &o = nodes[j];
    if (!o.shown || is_ancestor(nodes, static_cast<int>(i), static_cast<int>(j)) || o.root)
        return false;
    return !hidden_by_ancestor(nodes, o) && (o.bg_opa >= 200 || is_picture(o));
}

// Covered by a face or picture drawn later (not one of its own children): a face over one side
// of the rectangle leaves the rest to be read and measured (`seen` shrinks to it); one over its
// middle, or over most of it, takes it out of reading (a popup lies over it).
inline bool covered_later(const std::vector<node> &nodes, size_t i, rect *seen)
{
    const int whole = seen->area();
    rect &readable = *seen;
    for (size_t j = i + 1; j < nodes.size(); j++) {
        const node &o = nodes[j];
        if (!covers_from_above(nodes, i, j))
            continue;
        const rect over = meet(o.box, readable);
        if (over.empty())
            continue;
        if (over.x1 == readable.x1 && over.x2 == readable.x2 && over.y1 == readable.y1)
            readable.y1 = over.y2 + 1; // the face lies over its top
        else if (over.x1 == readable.x1 && over.x2 == readable.x2 && over.y2 == readable.y2)
            readable.y2 = over.y1 - 1; // over its bottom
        else if (over.y1 == readable.y1 && over.y2 == readable.y2 && over.x1 == readable.x1)
            readable.x1 = over.x2 + 1;
        else if (over.y1 == readable.y1 && over.y2 == readable.y2 && over.x2 == readable.x2)
            readable.x2 = over.x1 - 1;
        else
            return true;
        if (readable.area() * 3 < whole)
            return true;
    }
    return false;
}

// The opaque face right behind node i over r, from the listing: its own, or the nearest one
// drawn before it; none where a picture or a see-through face lies between.
inline std::optional<uint32_t> face_under(const std::vector<node> &nodes, size_t i, const rect &r)
{
    if (nodes[i].bg_opa >= 250)
        return nodes[i].bg;
    for (size_t j = i; j-- > 0;) {
        const node &a = nodes[j];
        if (!a.shown || a.root || hidden_by_ancestor(nodes, a) || !a.box.contains(r) || !(a.bg_opa > 0 || is_picture(a)))
            continue;
        if (is_picture(a) || a.bg_opa < 250)
            return std::nullopt;
        return a.bg;
    }
    return std::nullopt;
}

// The commonest colour of a box in the picture: over all of it, or over its edge (the outer three
// pixels, where a frame lies).
inline uint32_t commonest_in(const TestPicture &pic, const rect &box, bool edge)
{
    std::map<uint32_t, int> count;
    const rect r = meet(box, {0, 0, pic.w - 1, pic.h - 1});
    for (int y = r.y1; y <= r.y2; y++)
        for (int x = r.x1; x <= r.x2; x++) {
            if (edge && x > r.x1 + 2 && x < r.x2 - 2 && y > r.y1 + 2 && y < r.y2 - 2)
                continue;
            count[pic.rgb(x, y)]++;
        }
    return commonest(count);
}

// A frame: the contrast that half the pixels of the box's outer two-pixel edge reach against the
// colour the same edge has on a peer.
inline double framed(const TestPicture &pic, const rect &box, uint32_t peer_edge)
{
    std::vector<double> ratios;
    const rect r = meet(box, {0, 0, pic.w - 1, pic.h - 1});
    for (int y = r.y1; y <= r.y2; y++)
        for (int x = r.x1; x <= r.x2; x++) {
            if (x > r.x1 + 1 && x < r.x2 - 1 && y > r.y1 + 1 && y < r.y2 - 1)
                continue;
            ratios.push_back(contrast_rgb(pic.rgb(x, y), peer_edge));
        }
    if (ratios.empty())
        return 1;
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 2];
}

// The largest part of r that lies outside `other` (r itself where they do not meet).
inline rect largest_part_outside(const rect &r, const rect &other)
{
    const rect over = meet(other, r);
    if (over.empty())
        return r;
    const rect parts[4] = {{r.x1, r.y1, over.x1 - 1, r.y2},
                           {over.x2 + 1, r.y1, r.x2, r.y2},
                           {r.x1, r.y1, r.x2, over.y1 - 1},
                           {r.x1, over.y2 + 1, r.x2, r.y2}};
    rect best{};
    for (const rect &p : parts)
        if (p.area() > best.area())
            best = p;
    return best;
}

// The largest part of node i's rectangle that nothing drawn later covers: a face over its middle
// (a time label over a slider) leaves the longer side of it; false where one covers it whole.
inline bool uncovered_part(const std::vector<node> &nodes, size_t i, rect *seen)
{
    rect &r = *seen;
    for (size_t j = i + 1; j < nodes.size() && !r.empty(); j++) {
        const node &o = nodes[j];
        if (!covers_from_above(nodes, i, j))
            continue;
        r = largest_part_outside(r, o.box);
    }
    return !r.empty();
}

// The part of the screen a shown object draws on, for the check that none is laid over another:
// a label's line of text, the part of a picture its file draws (its box where the file is not
// known), a spinner's, bar's, slider's or arc's box; empty for every other object (faces are
// backings), a picture as big as an eighth of the display (a backdrop, a photo) or of the reticle.
inline rect drawn_part(const node &n, const rect &display, const picture_files &files)
{
    if (n.has_text && !n.boxed) {
        if (n.opa == 0 || n.text.find_first_not_of(" \n\t") == std::string::npos)
            return {};
        return {n.box.x1 + n.text_x, n.box.y1 + n.text_y, n.box.x1 + n.text_x + n.text_w - 1,
                n.box.y1 + n.text_y + n.text_h - 1};
    }
    if (n.cls == "spinner" || n.cls == "slider" || n.cls == "bar" || n.cls == "arc")
        return n.box;
    if (n.cls != "img" || n.src.empty() || n.src.find("/div/") != std::string::npos ||
        n.box.area() * 8 > display.area())
        return {};
    const TestPicture *file = files ? files(n.src) : nullptr;
    if (!file || n.transformed)
        return n.box;
    rect out{n.box.x2 + 1, n.box.y2 + 1, n.box.x1 - 1, n.box.y1 - 1};
    for (int y = 0; y < file->h; y++)
        for (int x = 0; x < file->w; x++)
            if (file->rgba[(static_cast<size_t>(y) * file->w + x) * 4 + 3] != 0) {
                out.x1 = std::min(out.x1, n.box.x1 + x);
                out.y1 = std::min(out.y1, n.box.y1 + y);
                out.x2 = std::max(out.x2, n.box.x1 + x);
                out.y2 = std::max(out.y2, n.box.y1 + y);
            }
    return meet(out, n.box);
}

// Two objects of one layer, neither inside the other, whose drawn parts meet by more than the
// smoothed edge of a letter or a line (kOverlapSlack pixels each way): one is drawn over the
// other. A part that a face drawn later covers (a popup over it) is left out.
constexpr int kOverlapSlack = 2;

inline void check_layout(const std::vector<node> &nodes, size_t from, const rect &display, const picture_files &files,
                         result *res)
{
    struct drawer {
        size_t i;
        rect part;
    };
    std::vector<drawer> drawers;
    for (size_t i = from; i < nodes.size(); i++) {
        const node &n = nodes[i];
        if (n.root)
            continue;
        bool visible = true, disabled = false;
        const rect clip = clip_of(nodes, i, display, &visible, &disabled);
        if (!visible)
            continue;
        rect part = meet(drawn_part(n, display, files), clip);
        if (part.empty() || (files && is_picture(n) && files(n.src) && draws_nothing(*files(n.src))))
            continue;
        // Under a popup: a face or backdrop drawn later over it (not one of its own, nor a label's
        // backing or a picture that counts here itself).
        bool under = false;
        for (size_t j = i + 1; j < nodes.size() && !under; j++)
            under = covers_from_above(nodes, i, j) && nodes[j].cls != "label" &&
                    drawn_part(nodes[j], display, files).empty() && !meet(nodes[j].box, part).empty();
        if (!under)
            drawers.push_back({i, part});
    }
    auto layer = [&](size_t i) {
        int p = static_cast<int>(i);
        while (nodes[static_cast<size_t>(p)].parent >= 0)
            p = nodes[static_cast<size_t>(p)].parent;
        return p;
    };
    for (size_t a = 0; a < drawers.size(); a++)
        for (size_t b = a + 1; b < drawers.size(); b++) {
            const size_t i = drawers[a].i, j = drawers[b].i;
            const rect over = meet(drawers[a].part, drawers[b].part);
            // A scale that slides under a fixed pointer (longer than the display) is the pointer's
            // to mark; a picture that holds the other whole is its backing (a value box's face).
            if (is_picture(nodes[i]) &&
                (!display.contains(nodes[i].box) || drawers[a].part.contains(drawers[b].part)))
                continue;
            if (over.x2 - over.x1 < kOverlapSlack || over.y2 - over.y1 < kOverlapSlack || layer(i) != layer(j) ||
                is_ancestor(nodes, static_cast<int>(i), static_cast<int>(j)) ||
                is_ancestor(nodes, static_cast<int>(j), static_cast<int>(i)))
                continue;
            const node &lower = nodes[i], &upper = nodes[j];
            char buf[200];
            snprintf(buf, sizeof(buf), "drawn over by %s: %d,%d-%d,%d",
                     (upper.has_text && !upper.boxed ? describe(upper) : describe_shape(upper)).c_str(), over.x1,
                     over.y1, over.x2, over.y2);
            res->faults.push_back({lower.has_text && !lower.boxed ? describe(lower) : describe_shape(lower), buf, 0});
        }
}

// Checks one picture with the listing written beside it. scene: the flat colour of the live
// picture when it was taken (unknown: every text counts as depending on it).
// files: the pixels of a picture's file, by which a picture is measured (one that draws nothing
// at all, the off state of a blinking dot, is then no indicator) and its drawn part told.
inline result check(const TestPicture &pic, const std::string &tree, std::optional<uint32_t> scene = std::nullopt,
                    const picture_files &files = {})
{
    result res;
    const std::vector<node> nodes = parse_tree(tree);
    const rect display = {0, 0, pic.w - 1, pic.h - 1};
    // A full-display face or picture hides what was drawn before it from reading (a dimmed screen
    // under a popup is not meant to be read).
    size_t from = 0;
    for (size_t i = 0; i < nodes.size(); i++) {
        const node &n = nodes[i];
        if (n.shown && !hidden_by_ancestor(nodes, n) && !n.root && n.box.contains(display) &&
            (n.bg_opa > 0 || is_picture(n)))
            from = i;
    }
    for (size_t i = from; i < nodes.size(); i++) {
        const node &n = nodes[i];
        if (!n.has_text || !n.shown || n.opa == 0)
            continue;
        if (n.text.find_first_not_of(" \n\t") == std::string::npos)
            continue;
        bool visible = true;
        // A disabled control (the label of a disabled button) needs no contrast, as WCAG has it.
        bool disabled = false;
        const rect clip = clip_of(nodes, i, display, &visible, &disabled);
        if (!visible)
            continue;
        // A disabled control looks disabled in all its parts: its caption too.
        if (disabled && !n.disabled)
            res.faults.push_back({describe(n), "in a disabled control, drawn as an enabled one", 0});
        const rect text_box = {n.box.x1 + n.text_x, n.box.y1 + n.text_y, n.box.x1 + n.text_x + n.text_w - 1,
                               n.box.y1 + n.text_y + n.text_h - 1};
        const rect seen = meet(text_box, clip);
        if (seen.empty())
            continue; // scrolled or moved away whole: not on the screen
        // Covered by a face or picture drawn later (not one of its own children): a face over
        // one side of the text leaves the rest to be read and measured; one over its middle, or
        // over most of it, takes the text out of reading (a popup lies over it).
        rect readable = seen;
        if (covered_later(nodes, i, &readable))
            continue;
        if (!clip.contains(text_box) && ink_at_edge(pic, seen, text_box, n.color)) {
            char buf[160];
            snprintf(buf, sizeof(buf), "text %dx%d does not fit: %d,%d-%d,%d shows of %d,%d-%d,%d", n.text_w,
                     n.text_h, seen.x1, seen.y1, seen.x2, seen.y2, text_box.x1, text_box.y1, text_box.x2,
                     text_box.y2);
            res.faults.push_back({describe(n), buf, 0});
        }
        const std::optional<uint32_t> face_colour = scene ? face_apart_from(nodes, i, readable, *scene) : std::nullopt;
        if (n.boxed) {
            // Its children (a check box's indicator) are no background of its text.
            for (size_t j = i + 1; j < nodes.size() && nodes[j].depth > n.depth; j++)
                if (nodes[j].parent == static_cast<int>(i) && nodes[j].shown)
                    readable = largest_part_outside(readable, nodes[j].box);
            if (readable.area() < 16)
                continue;
        }
        behind b = measure_text(pic, readable, n.color, face_colour, n.keys);
        if (!face_colour || b.on_face < 1) {
            if (res.scene_dependent++ == 0)
                res.scene_dependent_at = describe(n);
        }
        res.measured++;
        if (b.ratio < res.lowest && !disabled) {
            res.lowest = b.ratio;
            res.lowest_at = describe(n);
        }
        if (b.ratio < kTextContrast && !disabled) {
            char buf[64];
            snprintf(buf, sizeof(buf), "contrast %.2f:1", b.ratio);
            res.faults.push_back({describe(n), buf, b.ratio});
        }
        // A popup's text lies on an opaque face of its own, with nothing of the screen under it
        // showing through.
        if (under_layer(nodes, static_cast<int>(i), "layer_sys")) {
            // The face right behind the text: the last face or picture drawn before it that
            // covers it (an ancestor, or a panel laid beneath it).
            const node *f = face_behind(nodes, i, seen);
            const bool picture = f && is_picture(*f);
            if (!f || (!picture && f->bg_opa < 250)) {
                res.faults.push_back({describe(n), "popup text on a see-through face (opacity " +
                                                       std::to_string(f ? f->bg_opa : 0) + ")",
                                      0});
            } else if (!picture && b.mixed > 0.03) {
                char buf[96];
                snprintf(buf, sizeof(buf), "something shows behind the text on its face: %.0f%% of it",
                         b.mixed * 100);
                res.faults.push_back({describe(n), buf, 0});
            }
        }
    }
    // Focus told by more than a colour: the focused object against a sibling like it (same kind
    // and size) that is not focused, by the colour of its face or of its edge (a frame), at 3:1.
    for (size_t i = from; i < nodes.size(); i++) {
        const node &f = nodes[i];
        // A root that takes the keys (as big as the display) has no peers to be told from.
        if (!f.focused || f.root || f.cls == "keyboard" || f.cls == "btnmatrix" || f.box.contains(display))
            continue;
        bool visible = true, disabled = false;
        const rect fc = clip_of(nodes, i, display, &visible, &disabled);
        if (!visible || fc != f.box)
            continue;
        for (size_t j = 0; j < nodes.size(); j++) {
            const node &o = nodes[j];
            if (j == i || o.parent != f.parent || o.cls != f.cls || o.focused || o.disabled ||
                o.box.x2 - o.box.x1 != f.box.x2 - f.box.x1 || o.box.y2 - o.box.y1 != f.box.y2 - f.box.y1)
                continue;
            bool o_visible = true, o_disabled = false;
            if (clip_of(nodes, j, display, &o_visible, &o_disabled) != o.box || !o_visible)
                continue;
            const double face = contrast_rgb(commonest_in(pic, f.box, false), commonest_in(pic, o.box, false));
            const double edge = framed(pic, f.box, commonest_in(pic, o.box, true));
            if (face < kShapeContrast && edge < kShapeContrast) {
                char buf[96];
                snprintf(buf, sizeof(buf), "focus told by colour alone: face %.2f:1, edge %.2f:1 against %d,%d", face,
                         edge, o.box.x1, o.box.y1);
                res.faults.push_back({describe_shape(f), buf, std::max(face, edge)});
            }
            break;
        }
    }

    // Every shape indicator that shows, at 3:1 against what lies behind it.
    for (size_t i = from; i < nodes.size(); i++) {
        const node &n = nodes[i];
        const TestPicture *file = files && !n.src.empty() && !n.transformed ? files(n.src) : nullptr;
        if (!is_shape_indicator(n, display) || (file && draws_nothing(*file)))
            continue;
        bool visible = true, disabled = false;
        const rect clip = clip_of(nodes, i, display, &visible, &disabled);
        rect seen = clip;
        if (!visible || disabled || !uncovered_part(nodes, i, &seen) || seen.area() < 16)
            continue;
        const shape_seen m = file ? measure_picture(pic, n, seen, *file, face_under(nodes, i, seen))
                                  : measure_shape(pic, seen, face_under(nodes, i, seen));
        std::optional<uint32_t> face = scene ? opaque_face_colour(nodes, i, seen) : std::nullopt;
        if (!face && res.scene_dependent++ == 0)
            res.scene_dependent_at = describe_shape(n);
        res.shapes++;
        if (m.ratio < res.lowest_shape) {
            res.lowest_shape = m.ratio;
            res.lowest_shape_at = describe_shape(n);
        }
        if (m.own == 0) {
            res.faults.push_back({describe_shape(n), "not seen: nothing of it stands out from what lies behind it", 1});
        } else if (m.ratio < kShapeContrast) {
            char buf[64];
            snprintf(buf, sizeof(buf), "shape contrast %.2f:1", m.ratio);
            res.faults.push_back({describe_shape(n), buf, m.ratio});
        }
    }
    check_layout(nodes, from, display, files, &res);
    return res;
}

} // namespace screen_check
