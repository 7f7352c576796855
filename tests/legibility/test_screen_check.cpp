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
