// The check of one screen picture against its listing, on small made-up pictures: which texts
// may change with the scene behind the interface (those are measured over a second scene), and
// the faults it names.
#include <gtest/gtest.h>

#include "legibility/screen_check.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0x000000;

// A 200x100 picture of one colour with a "text" (a filled block of the letters' colour, the rest
// of the label's box its background) at 50,40 in a 100x20 label box.
struct made_picture {
    TestPicture pic;
    explicit made_picture(uint32_t fill)
    {
        pic.w = 200;
        pic.h = 100;
        pic.rgba.resize(static_cast<size_t>(pic.w) * pic.h * 4);
        paint(0, 0, pic.w, pic.h, fill);
    }
    void paint(int x, int y, int w, int h, uint32_t c)
    {
        for (int yy = y; yy < y + h; yy++)
            for (int xx = x; xx < x + w; xx++) {
                uint8_t *p = &pic.rgba[(static_cast<size_t>(yy) * pic.w + xx) * 4];
                p[0] = uint8_t(c >> 16);
                p[1] = uint8_t(c >> 8);
                p[2] = uint8_t(c);
                p[3] = 255;
            }
    }
};

// Blends the face colour at opacity opa over the scene, as the display composes them.
uint32_t over(uint32_t face, int opa, uint32_t scene)
{
    uint32_t out = 0;
    for (int shift : {16, 8, 0})
        out |= uint32_t(((face >> shift & 255) * opa + (scene >> shift & 255) * (255 - opa) + 127) / 255) << shift;
    return out;
}

std::string listing(const std::string &face_line, const std::string &label_extra = "")
{
    return "screen x=0 y=0 w=200 h=100 shown\n" + face_line +
           "    label x=50 y=40 w=100 h=20 shown text=\"Abc\" color=FFFFFF opa=255 text_x=0 text_y=0 text_w=40 "
           "text_h=20" +
           label_extra + "\n";
}

// The picture: the face (as the display shows it) over the whole label box, the letters in its
// left part.
TestPicture picture(uint32_t scene, uint32_t shown_face)
{
    made_picture m(scene);
    m.paint(30, 30, 140, 40, shown_face);
    m.paint(55, 45, 30, 10, kWhite);
    return m.pic;
}

// A 20x20 picture file: nothing, or a mark of colour `mark` over 10x10 in its middle, with a dark
// outline two pixels wide around it where `outlined`.
TestPicture icon_file(bool outlined, std::optional<uint32_t> mark)
{
    TestPicture f;
    f.w = f.h = 20;
    f.rgba.assign(20 * 20 * 4, 0);
    auto put = [&](int x0, int y0, int x1, int y1, uint32_t c) {
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++) {
                uint8_t *p = &f.rgba[(static_cast<size_t>(y) * 20 + x) * 4];
                p[0] = uint8_t(c >> 16);
                p[1] = uint8_t(c >> 8);
                p[2] = uint8_t(c);
                p[3] = 255;
            }
    };
    if (outlined)
        put(3, 3, 16, 16, 0x101010);
    if (mark)
        put(5, 5, 14, 14, *mark);
    return f;
}

// The picture of such a file drawn at 90,40 over a scene, its mark shown in `shown`.
TestPicture with_icon(uint32_t scene, bool outlined, uint32_t shown)
{
    made_picture m(scene);
    if (outlined)
        m.paint(93, 43, 14, 14, 0x101010);
    m.paint(95, 45, 10, 10, shown);
    return m.pic;
}

} // namespace

TEST(ScreenCheck, TellsTextsOnOpaqueFacesFromTextsOverTheScene)
{
    const std::string opaque_face = "  obj x=30 y=30 w=140 h=40 shown bg=102030@255\n";
    const std::string half_face = "  obj x=30 y=30 w=140 h=40 shown bg=102030@200\n";
    struct {
        const char *what;
        std::string tree;
        uint32_t scene, shown_face;
        bool dependent;
    } cases[] = {
        {"opaque face over a white scene", listing(opaque_face), kWhite, 0x102030, false},
        // Over black a dark face cannot be told from the scene showing through it.
        {"opaque dark face over a black scene", listing(opaque_face), kBlack, 0x102030, true},
        {"see-through face over a white scene", listing(half_face), kWhite, over(0x102030, 200, kWhite), true},
        // Listed opaque, but the picture shows the scene through it (an opacity the listing does
        // not tell): the pixels decide.
        {"listed opaque, shown see-through", listing(opaque_face), kWhite, over(0x102030, 200, kWhite), true},
        // A see-through face over an opaque one: opaque, of the colour the two give together.
        {"see-through face over an opaque one",
         listing("  obj x=0 y=0 w=200 h=100 shown bg=000000@255\n" + half_face), kWhite, over(0x102030, 200, kBlack),
         false},
        // A label's own backing at 80 % lets the scene through.
        {"label backing", listing("", " bg=020D10@204"), kWhite, over(0x020D10, 204, kWhite), true},
        // A picture between the opaque face and the text: its colours are not known.
        {"picture over the face",
         listing("  obj x=0 y=0 w=200 h=100 shown bg=000000@255\n  img x=30 y=30 w=140 h=40 shown src=\"a.png\"\n"),
         kWhite, 0x102030, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const screen_check::result r = screen_check::check(picture(c.scene, c.shown_face), c.tree, c.scene);
        EXPECT_EQ(r.measured, 1);
        EXPECT_EQ(r.scene_dependent, c.dependent ? 1 : 0);
        EXPECT_TRUE(r.faults.empty()) << r.faults[0].what;
    }
    // Without the scene's colour every text counts as depending on it.
    EXPECT_EQ(screen_check::check(picture(kWhite, 0x102030), listing(opaque_face)).scene_dependent, 1);
}

TEST(ScreenCheck, NamesTheTextItsContrastAndWhatDoesNotFit)
{
    const std::string face = "  obj x=30 y=30 w=140 h=40 shown bg=D0D0D0@255\n";
    const screen_check::result low = screen_check::check(picture(kWhite, 0xD0D0D0), listing(face), kWhite);
    ASSERT_EQ(low.faults.size(), 1u);
    EXPECT_EQ(low.faults[0].object, "\"Abc\" (label at 50,40 100x20)");
    EXPECT_EQ(low.faults[0].what, "contrast 1.54:1");

    // The text is laid out 140 wide in its 100 px box, letters up to the box's right edge.
    made_picture m(kBlack);
    m.paint(30, 30, 140, 40, 0x102030);
    m.paint(55, 45, 95, 10, kWhite);
    std::string wide = listing("  obj x=30 y=30 w=140 h=40 shown bg=102030@255\n");
    wide.replace(wide.find("text_w=40"), 9, "text_w=140");
    const screen_check::result cut = screen_check::check(m.pic, wide, kBlack);
    ASSERT_EQ(cut.faults.size(), 1u);
    EXPECT_EQ(cut.faults[0].what, "text 140x20 does not fit: 50,40-149,59 shows of 50,40-189,59");
}

// A shape indicator (an icon, spinner, slider, bar) is seen at 3:1 against what lies right behind
// it; a picture that draws nothing, and a disabled control's text, are not measured.
TEST(ScreenCheck, MeasuresShapeIndicatorsAndLeavesDisabledControlsOut)
{
    // A 20x20 icon at 90,40: a white 10x10 mark in its middle, the rest what lies behind.
    auto icon_picture = [](uint32_t scene, std::optional<uint32_t> face) {
        made_picture m(scene);
        if (face)
            m.paint(90, 40, 20, 20, *face);
        m.paint(95, 45, 10, 10, kWhite);
        return m.pic;
    };
    const std::string icon = "  img x=90 y=40 w=20 h=20 shown src=\"/oem/icon.png\"";
    struct {
        const char *what;
        std::string tree;
        TestPicture pic;
        const char *fault; // "" for none
    } cases[] = {
        {"white icon over a black scene", "screen x=0 y=0 w=200 h=100 shown\n" + icon + "\n",
         icon_picture(kBlack, std::nullopt), ""},
        {"white icon over a white scene", "screen x=0 y=0 w=200 h=100 shown\n" + icon + "\n",
         icon_picture(kWhite, std::nullopt), "not seen: nothing of it stands out from what lies behind it"},
        {"white icon on a light grey face", "screen x=0 y=0 w=200 h=100 shown\n" + icon + " bg=C0C0C0@255\n",
         icon_picture(kWhite, 0xC0C0C0), "shape contrast 1.82:1"},
        {"white icon on a dark face of its own", "screen x=0 y=0 w=200 h=100 shown\n" + icon + " bg=020D10@255\n",
         icon_picture(kWhite, 0x020D10), ""},
        {"disabled", "screen x=0 y=0 w=200 h=100 shown\n" + icon + " disabled\n", icon_picture(kWhite, std::nullopt),
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const screen_check::result r = screen_check::check(c.pic, c.tree, kWhite);
        if (!*c.fault) {
            EXPECT_TRUE(r.faults.empty()) << r.faults[0].what;
        } else {
            ASSERT_EQ(r.faults.size(), 1u);
            EXPECT_EQ(r.faults[0].object, "icon.png (img at 90,40 20x20)");
            EXPECT_EQ(r.faults[0].what, c.fault);
        }
    }
    // A picture that draws nothing is no indicator.
    const std::string tree = "screen x=0 y=0 w=200 h=100 shown\n" + icon + "\n";
    const TestPicture nothing = icon_file(false, std::nullopt);
    EXPECT_EQ(screen_check::check(made_picture(kWhite).pic, tree, kWhite, [&](const std::string &) { return &nothing; })
                  .shapes,
              0);

    // The caption of a disabled button needs no contrast; the same caption enabled does.
    const std::string face = "  imgbtn x=30 y=30 w=140 h=40 shown src=\"/oem/btn.png\"";
    const std::string caption =
        "\n    label x=50 y=40 w=100 h=20 shown text=\"Abc\" color=FFFFFF opa=255 text_x=0 text_y=0 text_w=40 "
        "text_h=20\n";
    const TestPicture grey = picture(kWhite, 0xD0D0D0);
    const std::string head = "screen x=0 y=0 w=200 h=100 shown\n";
    EXPECT_EQ(screen_check::check(grey, head + face + caption, kWhite).faults.size(), 1u);
    std::string disabled_caption = caption;
    disabled_caption.insert(disabled_caption.size() - 1, " disabled");
    EXPECT_TRUE(screen_check::check(grey, head + face + " disabled" + disabled_caption, kWhite).faults.empty());
    // A caption in a disabled button that is not disabled itself keeps the enabled look.
    const auto enabled_look = screen_check::check(grey, head + face + " disabled" + caption, kWhite).faults;
    ASSERT_EQ(enabled_look.size(), 1u);
    EXPECT_EQ(enabled_look[0].what, "in a disabled control, drawn as an enabled one");
}

// A picture is measured by the pixels its file draws, against what lies right around its shape:
// what else lies in its box (a reticle line crossing it) does not count for it. A white mark on
// nothing is lost over a white scene; with a dark outline it stands out over white and black.
TEST(ScreenCheck, MeasuresAPictureByItsOwnPixels)
{
    const std::string head = "screen x=0 y=0 w=200 h=100 shown\n";
    const std::string icon = "  img x=90 y=40 w=20 h=20 shown src=\"/oem/icon.png\"";
    const TestPicture bare = icon_file(false, kWhite), outlined = icon_file(true, kWhite),
                      grey = icon_file(false, 0x808080), pale = icon_file(false, 0xD0D0D0);
    auto crossed = [](TestPicture pic) {
        // A black line drawn across the icon's box, over its mark too.
        for (int x = 80; x < 120; x++)
            for (int y = 49; y < 51; y++)
                std::fill_n(&pic.rgba[(static_cast<size_t>(y) * pic.w + x) * 4], 3, uint8_t(0));
        return pic;
    };
    struct {
        const char *what;
        const TestPicture *file;
        std::string line;
        TestPicture pic;
        uint32_t scene;
        const char *fault; // "" for none
    } cases[] = {
        {"white on nothing over white, a line across it", &bare, icon, crossed(with_icon(kWhite, false, kWhite)),
         kWhite, "not seen: nothing of it stands out from what lies behind it"},
        {"white on nothing over black", &bare, icon, with_icon(kBlack, false, kWhite), kBlack, ""},
        {"outlined over white", &outlined, icon, crossed(with_icon(kWhite, true, kWhite)), kWhite, ""},
        {"outlined over black", &outlined, icon, with_icon(kBlack, true, kWhite), kBlack, ""},
        {"grey recoloured white over black", &grey, icon + " recolor=FFFFFF@255", with_icon(kBlack, false, kWhite),
         kBlack, ""},
        // The listing shows it, the picture does not (the off phase of a blinking mark).
        {"listed, not drawn", &bare, icon, made_picture(kBlack).pic, kBlack,
         "not seen: nothing of it stands out from what lies behind it"},
        {"pale grey over white", &pale, icon, with_icon(kWhite, false, 0xD0D0D0), kWhite, "shape contrast 1.54:1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const screen_check::result r =
            screen_check::check(c.pic, head + c.line + "\n", c.scene, [&](const std::string &) { return c.file; });
        EXPECT_EQ(r.shapes, 1);
        if (!*c.fault) {
            EXPECT_TRUE(r.faults.empty()) << r.faults[0].what;
            EXPECT_GE(r.lowest_shape, screen_check::kShapeContrast);
        } else {
            ASSERT_EQ(r.faults.size(), 1u);
            EXPECT_EQ(r.faults[0].object, "icon.png (img at 90,40 20x20)");
            EXPECT_EQ(r.faults[0].what.substr(0, 14), std::string(c.fault).substr(0, 14));
        }
    }
}

// No object that draws lies over another of its layer: a label over an icon is named, one beside
// it, one inside its own backing, or one under a popup's face is not.
TEST(ScreenCheck, NamesAnObjectDrawnOverAnother)
{
    const TestPicture file = icon_file(true, kWhite);
    const std::string head = "screen x=0 y=0 w=200 h=100 shown\n";
    const std::string icon = "  img x=90 y=40 w=20 h=20 shown src=\"/oem/icon.png\"\n";
    auto label = [](int x, int depth = 1) {
        return std::string(static_cast<size_t>(depth) * 2, ' ') + "label x=" + std::to_string(x) +
               " y=45 w=40 h=20 shown text=\"CVBS\" color=FFFFFF opa=255 text_x=0 text_y=0 text_w=40 text_h=20 "
               "bg=020D10@255\n";
    };
    const TestPicture pic = with_icon(kBlack, true, kWhite);
    auto faults = [&](const std::string &tree) {
        return screen_check::check(pic, tree, kBlack, [&](const std::string &) { return &file; }).faults;
    };
    const auto over = faults(head + icon + label(100));
    ASSERT_EQ(over.size(), 1u);
    EXPECT_EQ(over[0].object, "icon.png (img at 90,40 20x20)");
    EXPECT_EQ(over[0].what, "drawn over by \"CVBS\" (label at 100,45 40x20): 100,45-106,56");
    // Where the file draws nothing (its clear margin) a neighbour may lie.
    EXPECT_TRUE(faults(head + icon + label(108)).empty());
    EXPECT_TRUE(faults(head + icon + label(130)).empty());
    // Its own caption, a child of it.
    EXPECT_TRUE(faults(head + icon + label(100, 2)).empty());
    // A popup's face over both.
    EXPECT_TRUE(faults(head + icon + label(100) + "  obj x=60 y=20 w=120 h=60 shown bg=000000@255\n").empty());
}
