// The DRM layer's choice of connector, mode, CRTC, plane, stacking order and framebuffer size,
// over tables of made-up devices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "display/drm_display.h"
#include "support/test_root.h"

namespace {

// The braces follow the field order of drm_kms_connector, which differs from the parameter order
// here: fetched comes before connected. Encoder 0 stands for no current encoder, and fetched =
// false makes a connector whose details could not be read, as in conn(1, true, k1440, 0, false).
drm_kms_connector conn(uint32_t id, bool connected, std::vector<drm_kms_mode> modes, uint32_t encoder = 0,
                       bool fetched = true)
{
    return {id, fetched, connected, encoder, std::move(modes)};
}

// The fourth field, which says whether the property has a range, is derived: it is true as soon as
// min or max is not 0. So prop(5, "ZPOS", 0, 0, 3) has the range 0 to 3, while the "type" property
// that plane() adds has none.
drm_kms_prop prop(uint32_t id, const char *name, uint64_t value, int64_t min = 0, int64_t max = 0)
{
    return {id, name, value, max != 0 || min != 0, min, max};
}

// The mask possible has one bit per position in the CRTC list, not per CRTC id. The type values
// are DRM's own: 0 overlay, 1 primary, 2 cursor. A negative type leaves the property out, which
// gives a plane that does not say what it is.
drm_kms_plane plane(uint32_t id, uint32_t possible, int type, std::vector<drm_kms_prop> extra = {})
{
    drm_kms_plane p{id, possible, {}};
    // The property id is made from the plane's id, so plane 40 gets 400. That keeps it apart from
    // the id 5 that the ZPOS tests give their property and look for in the result.
    if (type >= 0)
        p.props.push_back(prop(id * 10, "type", static_cast<uint64_t>(type)));
    for (auto &e : extra)
        p.props.push_back(e);
    return p;
}

const std::vector<drm_kms_mode> k1440 = {{1440, 1080}};

// Clears the settings the choice reads, before and after each test.
struct Env : ::testing::Test {
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // Static and free of preconditions, so a test can also call it between two rows of its table.
    // Unsetting a variable that is not set and removing a file that is not there are both
    // harmless.
    static void clear()
    {
        test_root();
        for (const char *v : {"DRM_CONNECTOR_CFG_PATH", "MINIGUI_DRM_FB_MODE", "OVERLAY_PLANE_ZPOS"})
            unsetenv(v);
        std::filesystem::remove(test_root() + "/tmp/drm_connector.cfg");
        std::filesystem::remove(test_root() + "/tmp/drm_mode.cfg");
    }
};

using ConnectorChoice = Env;
using ConfigFiles = Env;
using ZposChoice = Env;
using FbSize = Env;

} // namespace

TEST_F(ConnectorChoice, SkipsWhatCannotShowAndHonoursAQualifyingPreference)
{
    struct Case {
        const char *name;
        std::vector<drm_kms_connector> connectors;
        // -1 means no preference. Any other value is a connector id, not a position in the list.
        int preferred;
        uint32_t expected; // 0: none
    };
    const std::vector<Case> cases = {
        {"disconnected first is skipped", {conn(1, false, k1440), conn(2, true, k1440)}, -1, 2},
        {"connected without modes is skipped", {conn(1, true, {}), conn(2, true, k1440)}, -1, 2},
        {"unfetchable is skipped", {conn(1, true, k1440, 0, false), conn(2, true, k1440)}, -1, 2},
        {"first qualifying in resource order", {conn(5, true, k1440), conn(3, true, k1440)}, -1, 5},
        {"qualifying preference wins", {conn(1, true, k1440), conn(2, true, k1440)}, 2, 2},
        {"disconnected preference falls back", {conn(1, true, k1440), conn(2, false, k1440)}, 2, 1},
        {"unknown preference falls back", {conn(1, true, k1440)}, 9, 1},
        {"nothing connected", {conn(1, false, k1440), conn(2, true, {})}, -1, 0},
        {"no connectors", {}, -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        drm_kms_res res;
        res.connectors = c.connectors;
        const drm_kms_connector *got = drm_find_best_connector(res, c.preferred);
        // A null result is compared as 0, so no connector in the table may have the id 0.
        EXPECT_EQ(got ? got->id : 0u, c.expected);
    }
}

TEST(ModeChoice, FirstExactPreferredSizeElseFirstMode)
{
    struct Case {
        const char *name;
        std::vector<drm_kms_mode> modes;
        int pref_w, pref_h;
        // An index into modes, -1 when the list is empty. In the first row 1440x1080 stands at 1
        // and at 2, and the earlier one is expected.
        int expected;
    };
    const std::vector<Case> cases = {
        {"first exact match wins", {{1920, 1080}, {1440, 1080}, {1440, 1080}}, 1440, 1080, 1},
        {"width alone is not enough", {{1024, 768}, {1440, 900}}, 1440, 1080, 0},
        {"no match: first mode", {{1024, 768}, {640, 480}}, 800, 600, 0},
        {"slideshow preference", {{1440, 1080}, {1024, 768}}, 1024, 768, 1},
        {"no modes", {}, 1440, 1080, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drm_find_best_mode(conn(1, true, c.modes), c.pref_w, c.pref_h), c.expected);
    }
}

TEST_F(ConfigFiles, ConnectorAndModePreferencesComeFromTheirFiles)
{
    struct Case {
        const char *name;
        const char *env_file;  // content of the file DRM_CONNECTOR_CFG_PATH names, null: unset
        const char *connector; // content of /tmp/drm_connector.cfg, null: missing
        const char *mode;      // content of /tmp/drm_mode.cfg, null: missing
        int expected_connector;
        int expected_w, expected_h;
    };
    // The last two rows show that the variable's file replaces both default files. With "3" in it,
    // the connector is 3 and the 800x600 of drm_mode.cfg is ignored, so the size stays 1440x1080.
    // With "1024x768" the same text is read twice: its leading number as connector 1024, the whole
    // as the mode.
    const std::vector<Case> cases = {
        {"no files", nullptr, nullptr, nullptr, -1, 1440, 1080},
        {"connector file", nullptr, "2\n", nullptr, 2, 1440, 1080},
        {"mode file", nullptr, nullptr, "800x600\n", -1, 800, 600},
        {"empty files", nullptr, "", "", -1, 1440, 1080},
        {"garbage mode", nullptr, nullptr, "wide", -1, 1440, 1080},
        {"variable names the connector file", "3\n", "2\n", "800x600", 3, 1440, 1080},
        {"variable's file also gives the mode", "1024x768\n", "2\n", "800x600", 1024, 1024, 768},
    };
    std::string env_path = test_root() + "/preferred.cfg";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A null in a row means that the file is missing, so what the row before wrote has to go
        // first. Otherwise the "2" of the second row would still be found by the third, which
        // expects -1.
        clear();
        if (c.env_file) {
            test_write_file(env_path, c.env_file);
            setenv("DRM_CONNECTOR_CFG_PATH", env_path.c_str(), 1);
        }
        if (c.connector)
            test_write_file(test_root() + "/tmp/drm_connector.cfg", c.connector);
        if (c.mode)
            test_write_file(test_root() + "/tmp/drm_mode.cfg", c.mode);
        // Both are input and output: they go in holding the preferred size and keep it when no
        // readable mode is found, as with "wide" or an empty file.
        int w = DRM_PREFERRED_WIDTH, h = DRM_PREFERRED_HEIGHT;
        drm_read_mode_cfg(&w, &h);
        EXPECT_EQ(drm_read_connector_cfg(), c.expected_connector);
        EXPECT_EQ(w, c.expected_w);
        EXPECT_EQ(h, c.expected_h);
    }
    // clear() does not know this file, so the test removes it itself.
    std::filesystem::remove(env_path);
}

TEST(CrtcChoice, CurrentEncoderElseLowestPossibleCrtc)
{
    struct Case {
        const char *name;
        // Each entry is the encoder's id, the id of its current CRTC (0 for none) and the mask of
        // CRTCs it can drive, where bit n stands for crtcs[n].
        std::vector<drm_kms_encoder> encoders;
        std::vector<uint32_t> crtcs;
        uint32_t connector_encoder;
        uint32_t expected;
    };
    // Mask 0x6 has bits 1 and 2, so the lowest possible CRTC is crtcs[1], which is 21. In the
    // combined row 0x4 and 0x2 give 0x6 and again 21, although the first encoder alone would give
    // 22. Mask 0x8 points at crtcs[3], which a list of two does not have, so the result is 0.
    const std::vector<Case> cases = {
        {"current encoder's CRTC", {{7, 21, 0x3}}, {20, 21}, 7, 21},
        {"encoder without CRTC: lowest possible", {{7, 0, 0x6}}, {20, 21, 22}, 7, 21},
        {"CRTC the device does not list: mask", {{7, 99, 0x1}}, {20, 21}, 7, 20},
        {"masks of all encoders are combined", {{7, 0, 0x4}, {8, 0, 0x2}}, {20, 21, 22}, 0, 21},
        {"no possible CRTC", {{7, 0, 0}}, {20}, 7, 0},
        {"bit beyond the CRTC list", {{7, 0, 0x8}}, {20, 21}, 7, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        drm_kms_res res;
        res.encoders = c.encoders;
        res.crtcs = c.crtcs;
        EXPECT_EQ(drm_find_best_crtc(res, conn(1, true, k1440, c.connector_encoder)), c.expected);
    }
}

TEST(PlaneChoice, FirstPrimaryPlaneThatFitsTheCrtc)
{
    struct Case {
        const char *name;
        std::vector<drm_kms_plane> planes;
        uint32_t crtc;
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {"overlay and cursor skipped", {plane(40, 1, 0), plane(41, 1, 2), plane(42, 1, 1)}, 20, 42},
        {"first primary wins", {plane(40, 1, 1), plane(41, 1, 1)}, 20, 40},
        {"primary of another CRTC skipped", {plane(40, 0x1, 1), plane(41, 0x2, 1)}, 21, 41},
        {"plane without type", {plane(40, 1, -1)}, 20, 0},
        {"CRTC not on the device", {plane(40, 1, 1)}, 99, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        drm_kms_res res;
        // The order matters, because the planes' masks count positions in this list: CRTC 20 is
        // bit 0 and CRTC 21 is bit 1. Hence plane 40 with mask 0x1 is passed over for CRTC 21, and
        // plane 41 with 0x2 is taken. CRTC 99 has no position, so no plane fits it.
        res.crtcs = {20, 21};
        res.planes = c.planes;
        EXPECT_EQ(drm_find_plane(res, c.crtc), c.expected);
    }
    EXPECT_TRUE(drm_plane_is_overlay(plane(40, 1, 0)));
    EXPECT_FALSE(drm_plane_is_overlay(plane(40, 1, 1)));
}

TEST_F(ZposChoice, OnlyWithAtomicAndAZposPropertyEnvOrMaximum)
{
    struct Case {
        const char *name;
        bool atomic;
        std::vector<drm_kms_prop> props;
        const char *env;
        bool set;
        int64_t value;
    };
    const std::vector<Case> cases = {
        {"maximum by default", true, {prop(5, "ZPOS", 0, 0, 3)}, nullptr, true, 3},
        {"OVERLAY_PLANE_ZPOS chosen", true, {prop(5, "ZPOS", 0, 0, 3)}, "1", true, 1},
        {"atomic refused", false, {prop(5, "ZPOS", 0, 0, 3)}, nullptr, false, 0},
        {"name must match exactly", true, {prop(5, "zpos", 0, 0, 3)}, nullptr, false, 0},
        {"no property", true, {}, "2", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The variable outlives a row, so a row without a value must unset it. Otherwise the "1"
        // of the second row would still be set for the third.
        if (c.env)
            setenv("OVERLAY_PLANE_ZPOS", c.env, 1);
        else
            unsetenv("OVERLAY_PLANE_ZPOS");
        drm_zpos_choice z = drm_choose_zpos(plane(40, 1, 1, c.props), c.atomic);
        EXPECT_EQ(z.set, c.set);
        // The property id and value are compared just for rows that expect a choice. In the others
        // the value column is a filler.
        if (c.set) {
            EXPECT_EQ(z.prop_id, 5u);
            EXPECT_EQ(z.value, c.value);
        }
    }
}

TEST_F(FbSize, ShrinksToTheSmallestBestModeOfTheConnectedDisplays)
{
    struct Case {
        const char *name;
        std::vector<drm_kms_connector> connectors;
        const char *env;
        // 0 x 0 means that no size has been chosen yet. A size already set wins even over the
        // variable, as the last row shows with 800x600 against 640x480.
        int preset_w, preset_h;
        int expected_w, expected_h;
    };
    // Width and height are limited separately. With buffers of 1440x1080 and a second display of
    // 1280x1200, the width falls to 1280 while the height stays at 1080, a size that neither
    // display lists. The variable's 4000x3000 is cut to the buffers in the same way, and "big"
    // leaves the choice to the displays.
    const std::vector<Case> cases = {
        {"one display: its mode", {conn(1, true, k1440)}, nullptr, 0, 0, 1440, 1080},
        {"a smaller second display", {conn(1, true, k1440), conn(2, true, {{1024, 768}})}, nullptr, 0, 0, 1024, 768},
        {"second display's best mode, not its first",
         {conn(1, true, k1440), conn(2, true, {{640, 480}, {1440, 1080}})}, nullptr, 0, 0, 1440, 1080},
        {"disconnected smaller display ignored", {conn(1, true, k1440), conn(2, false, {{640, 480}})}, nullptr, 0, 0,
         1440, 1080},
        {"narrower but taller: never beyond the buffers", {conn(1, true, k1440), conn(2, true, {{1280, 1200}})},
         nullptr, 0, 0, 1280, 1080},
        {"MINIGUI_DRM_FB_MODE", {conn(1, true, k1440)}, "640x480", 0, 0, 640, 480},
        {"MINIGUI_DRM_FB_MODE larger than the buffers", {conn(1, true, k1440)}, "4000x3000", 0, 0, 1440, 1080},
        {"MINIGUI_DRM_FB_MODE unreadable", {conn(1, true, k1440)}, "big", 0, 0, 1440, 1080},
        {"already set is kept", {conn(1, true, k1440)}, "640x480", 800, 600, 800, 600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.env)
            setenv("MINIGUI_DRM_FB_MODE", c.env, 1);
        else
            unsetenv("MINIGUI_DRM_FB_MODE");
        drm_kms_res res;
        res.connectors = c.connectors;
        // Fresh copies for each row, since the call writes its result over them.
        int w = c.preset_w, h = c.preset_h;
        drm_setup_fb_mode(res, 1440, 1080, 1440, 1080, &w, &h);
        EXPECT_EQ(w, c.expected_w);
        EXPECT_EQ(h, c.expected_h);
    }
}
