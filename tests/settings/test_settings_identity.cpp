// The core's identity from its answers: model text, generation and hardware byte, with the link's
// answers given by the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/test_root.h"
#include "ui/settings_list.h"

namespace {

// One answer of the core: the count the link reports and the bytes in answer order.
struct answer {
    int n;
    // A shorter initializer leaves the remaining bytes zero, so {0, {}} is a silent answer with
    // nothing stale in it.
    uint8_t b[4];
};
answer sw, hw, maker;
int chip;

// Packs the first byte into the top eight bits: {1, 0, 2, 16} becomes 0x01000210. A count of zero
// or less returns without touching the caller's word, as does a null pointer; a count above four
// still delivers just these four bytes.
int give(const answer &a, uint32_t *out)
{
    if (a.n > 0 && out)
        *out = static_cast<uint32_t>(a.b[0]) << 24 | static_cast<uint32_t>(a.b[1]) << 16 |
               static_cast<uint32_t>(a.b[2]) << 8 | a.b[3];
    return a.n;
}

} // namespace

extern "C" {
// The mangled names are spelled out because the linker's --wrap option works on symbols, and C
// linkage keeps them exactly as written.
int __wrap__Z17jl_get_sw_versionPj(uint32_t *v) { return give(sw, v); }
int __wrap__Z17jl_get_hw_versionPj(uint32_t *v) { return give(hw, v); }
int __wrap__Z20jl_get_manufacturersPj(uint32_t *v) { return give(maker, v); }
int __wrap__Z15jl_checkConnectv() { return chip; }
}

// The answers are globals that SetUp does not reset, so a test must set them before it calls
// set_irMode_info_jl. The identity record is cleared before each test, and the test root is
// removed once, after the last one.
class Identity : public ::testing::Test {
protected:
    static void TearDownTestSuite() { std::filesystem::remove_all(test_root()); }
    void SetUp() override
    {
        test_root();
        current_info = {};
    }
};

TEST_F(Identity, ModelGenerationAndHardwareByteFollowTheAnswers)
{
    struct row {
        int model, width, height;
        uint8_t sw_byte, hw_byte, maker_byte;
        int chip;
        const char *irModel;
        int generation;
        uint8_t hw;
        const char *material;
    };
    // The hardware byte is eight bits wide, so for model 0 a byte of 250 gives 310, which wraps to
    // 54. On models 3 and 4 the chip word 0x7605 gives generation 1 whether the software byte is 5
    // or 21.
    const row rows[] = {
        // The model text: a 384 x 288 core of maker 2 only.
        {1, 384, 288, 16, 2, 2, 0x7609, "VR-K11", 1, 159, "VOx"},
        {1, 384, 288, 16, 2, 1, 0x7609, "OVIS", 1, 159, "VOx"},
        {1, 640, 512, 16, 2, 2, 0x7609, "OVIS", 1, 159, "VOx"},
        // Model 0: the hardware byte + 60; with 384 pixels the software byte decides.
        {0, 384, 288, 5, 7, 0, 0x7609, "OVIS", 1, 67, "α-Si"},
        {0, 384, 288, 4, 7, 0, 0x7609, "OVIS", 0, 67, "α-Si"},
        {0, 640, 512, 9, 250, 0, 0x7609, "OVIS", 0, 54, "α-Si"},
        // Models 1 and 2: 15 or less old, above 28 newest.
        {1, 640, 512, 29, 2, 0, 0x7609, "OVIS", 2, 159, "VOx"},
        {2, 640, 512, 16, 1, 0, 0x7609, "OVIS", 1, 145, "VOx"},
        {1, 640, 512, 15, 3, 0, 0x7609, "OVIS", 0, 95, "VOx"},
        // Models 3 and 4: the chip word decides first.
        {3, 640, 512, 5, 2, 0, 0x7609, "OVIS", 0, 159, "VOx"},
        {3, 640, 512, 21, 2, 0, 0x7609, "OVIS", 2, 159, "VOx"},
        {4, 640, 512, 5, 2, 0, 0x7605, "OVIS", 1, 95, "VOx"},
        {3, 640, 512, 21, 1, 0, 0x7605, "OVIS", 1, 95, "VOx"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE("model " + std::to_string(r.model) + " sw " + std::to_string(r.sw_byte) + " hw " +
                     std::to_string(r.hw_byte));
        // Cleared for each row, so a field that is not written cannot pass with the previous row's
        // value.
        current_info = {};
        sw = {4, {1, 0, 2, r.sw_byte}};
        hw = {4, {2, 0, 1, r.hw_byte}};
        // The maker is read from the second byte, unlike the software and hardware bytes, which
        // stand last.
        maker = {4, {0, r.maker_byte, 4, 1}};
        chip = r.chip;
        set_irMode_info_jl(r.model, r.width, r.height);
        EXPECT_STREQ(current_info.irModel, r.irModel);
        EXPECT_EQ(current_info.new_mode, r.generation);
        EXPECT_EQ(get_jl_new_mode(), r.generation);
        EXPECT_EQ(current_info.irHw_version, r.hw);
        EXPECT_EQ(current_info.irSw_version, r.sw_byte);
        EXPECT_STREQ(current_info.material, r.material);
        EXPECT_STREQ(get_detector_material(), r.material);
        EXPECT_EQ(get_jl_chip_mode(), r.chip);
        // Despite their names, these two getters return the width and the height.
        EXPECT_EQ(get_detector_pixel(), r.width);
        EXPECT_EQ(get_detector_type(), r.height);
        EXPECT_EQ(current_info.devides_model, r.model);
    }
}

TEST_F(Identity, SilentCoreLeavesTheFieldsAndShortOrLongAnswersStayInTheBuffer)
{
    // Nonzero marks, so a field left alone can be told from one overwritten with zero.
    current_info.irSw_version = 0x33;
    current_info.irHw_version = 0;
    current_info.ir_manufacturers = 0x44;
    sw = {0, {}};
    hw = {-1, {}};
    maker = {-2, {}};
    chip = -1;
    set_irMode_info_jl(1, 640, 512);
    EXPECT_EQ(current_info.irSw_version, 0x33);
    EXPECT_EQ(current_info.ir_manufacturers, 0x44);
    EXPECT_STREQ(current_info.irModel, "OVIS");

    // An answer of 9 bytes reports more than the buffer holds: its last byte in the buffer counts.
    sw = {9, {1, 2, 3, 0x1D}};
    // The fourth byte is zero here, so 159 comes out only if the reported count picks the byte:
    // count 2 selects 0x02.
    hw = {2, {0x11, 0x02, 0, 0}};
    maker = {9, {0, 2, 4, 1}};
    chip = 0x7609;
    set_irMode_info_jl(1, 384, 288);
    EXPECT_EQ(current_info.irSw_version, 0x1D);
    // 0x1D is 29, just above the limit of 28, hence the newest generation.
    EXPECT_EQ(current_info.new_mode, 2);
    EXPECT_EQ(current_info.irHw_version, 159) << "byte 1 of a two-byte answer";
    EXPECT_STREQ(current_info.irModel, "VR-K11");
}

TEST_F(Identity, ResetsAndTheFocalText)
{
    current_info_reset(384, 288);
    EXPECT_STREQ(current_info.irModel, "null");
    EXPECT_EQ(get_detector_pixel(), 384);
    EXPECT_EQ(get_detector_type(), 288);
    EXPECT_STREQ(get_detector_material(), "VOx");
    current_info_reset_640();
    EXPECT_EQ(current_info.width, 640);
    // This reset uses 480 lines, not the 512 of the 640-pixel rows above.
    EXPECT_EQ(current_info.height, 480);
    set_lens_focal_text();
    EXPECT_STREQ(get_lens_focal_text(), "25mm");
}
