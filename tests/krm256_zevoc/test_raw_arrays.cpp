// Raw command arrays on the module's bus and the analogue-output switch built on them.
#include <thread>

#include "falcon_cmd.h"
#include "i2c.h"
#include "krm256/TinySensor.h"
#include "krm256/m_ir256_vdcmd.h"
#include "krm256/zevoc/camera.h"
#include "vdcmd.h"
#include "zevoc_fixture.h"

namespace {

struct Array {
    uint16_t reg;
    std::vector<uint8_t> values;
};

// The writes of one command as the log shows them: one 3-byte message per register.
std::vector<std::string> writes_of(const std::vector<Array> &arrays)
{
    std::vector<std::string> out;
    char line[32];
    for (const Array &a : arrays)
        for (size_t i = 0; i < a.values.size(); i++) {
            unsigned reg = a.reg + static_cast<unsigned>(i);
            snprintf(line, sizeof(line), "w 3c %02x %02x %02x", reg >> 8, reg & 0xFF, a.values[i]);
            out.push_back(line);
        }
    out.push_back("w 3c 00 02"); // the status read
    return out;
}

std::vector<std::string> bus_writes()
{
    return SimModule::with("w 3c");
}

const std::vector<Array> kStart256 = {{0x9D00, {0x0F, 0xC1, 0, 0, 0, 0, 0, 0x08}},
                                      {0x1D08, {0, 0, 0x01, 0x00, 0x00, 0xC0, 0x19, 0x00}}};
const std::vector<Array> kStop = {{0x1D00, {0x0F, 0x02, 0, 0, 0, 0, 0, 0}}};
const std::vector<Array> kParam5 = {{0x1D00, {0x0F, 0x03, 0x05, 0, 0, 0}}};
const std::vector<Array> kParam0 = {{0x1D00, {0x0F, 0x03, 0x00, 0, 0, 0}}};
const std::vector<Array> kStartCvbs = {{0x9D00, {0x0F, 0xC1, 0, 0, 0, 0, 0, 0x08}},
                                       {0x1D08, {0, 0, 0x03, 0x0C, 0x02, 0x40, 0x19, 0x05}}};

std::vector<std::string> concat(std::initializer_list<std::vector<Array>> commands)
{
    std::vector<std::string> out;
    for (const auto &c : commands) {
        auto w = writes_of(c);
        out.insert(out.end(), w.begin(), w.end());
    }
    return out;
}

} // namespace

TEST(RawArrays, EachCommandGoesOutByteForByteAndTheModuleRunsIt)
{
    SimModule sim;
    ASSERT_TRUE(sim.ready());
    struct Case {
        int command;
        std::vector<Array> arrays;
        const char *ran; // the module command it became
    };
    const Case cases[] = {
        {0, kStart256, "cmd 0xC10F arg=0x00000000 len=8 data=00 00 01 00 00 c0 19 00"},
        {1, kStop, "cmd 0x020F arg=0x00000000 len=0"},
        {2, {{0x1D00, {0x0D, 0xC1, 0, 0, 0, 0, 0, 0}}}, "cmd 0xC10D arg=0x00000000 len=0"},
        {3, kParam0, "cmd 0x030F arg=0x00000000 len=0"},
        {4, {{0x1D00, {0x0A, 0x02, 0, 0, 0, 0, 0, 0}}}, "cmd 0x020A arg=0x00000000 len=0"},
        {5, kParam5, "cmd 0x030F arg=0x05000000 len=0"},
        {6, kStartCvbs, "cmd 0xC10F arg=0x00000000 len=8 data=00 00 03 0c 02 40 19 05"},
        {7, {{0x1D00, {0x09, 0x49, 0x00, 0, 0, 0}}}, "cmd 0x4909 arg=0x00000000 len=0"},
        {8, {{0x1D00, {0x09, 0x49, 0x01, 0, 0, 0}}}, "cmd 0x4909 arg=0x01000000 len=0"},
        {9, {{0x9D00, {0x11, 0x83, 0, 0, 0, 0, 0, 0}}, {0x1D08, {0, 0, 0, 0, 0, 0, 0, 0x0C}}},
         "cmd 0x8311 p16=0 p1=0 p2=0 len=12"},
    };
    for (const Case &c : cases) {
        SimModule::mark();
        EXPECT_EQ(ir256_i2c_send(c.command), 0) << c.command;
        std::vector<std::string> want = writes_of(c.arrays);
        if (c.command == 9) // the statistics are read before the status
            want.insert(want.end() - 1, "w 3c 1d 10");
        EXPECT_EQ(bus_writes(), want) << c.command;
        EXPECT_EQ(SimModule::with("cmd "), std::vector<std::string>{c.ran}) << c.command;
    }
}

TEST(RawArrays, ParameterBlockWaitsAfterItsHeader)
{
    SimModule sim;
    ASSERT_TRUE(sim.ready());
    SimModule::mark();
    ASSERT_EQ(ir256_i2c_send(6), 0);
    auto lines = SimModule::lines();
    auto times = SimModule::times();
    double header_end = -1, block_start = -1;
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].rfind("w 3c 9d 07", 0) == 0)
            header_end = times[i];
        if (lines[i].rfind("w 3c 1d 08", 0) == 0 && block_start < 0)
            block_start = times[i];
    }
    ASSERT_GE(header_end, 0);
    EXPECT_GE(block_start - header_end, 0.095);
}

TEST(RawArrays, UnknownCommandAndMissingModule)
{
    {
        SimModule sim;
        ASSERT_TRUE(sim.ready());
        SimModule::mark();
        EXPECT_EQ(ir256_i2c_send(10), -1);
        EXPECT_EQ(ir256_i2c_send(-1), -1);
        EXPECT_TRUE(bus_writes().empty());
    }
    // The node is there but nothing answers on it.
    EXPECT_EQ(ir256_i2c_send(1), -1);
}

TEST(RawArrays, AnalogueOnRepeatsARefusedStepAndGoesOn)
{
    SimModule sim({"--refuse", "0x030F:1"});
    ASSERT_TRUE(sim.ready());
    SimModule::mark();
    EXPECT_EQ(ir256_set_cvbs_out(1), 0);
    EXPECT_EQ(bus_writes(), concat({kParam5, kParam5, kStop, kStartCvbs}));
    EXPECT_EQ(SimModule::count("refuse 0x030F"), 1u);
}

TEST(RawArrays, AnalogueOffAndPalette)
{
    SimModule sim;
    ASSERT_TRUE(sim.ready());
    SimModule::mark();
    EXPECT_EQ(ir256_set_cvbs_out(0), 0);
    EXPECT_EQ(bus_writes(), concat({kParam0, kParam0, kStop, kStart256}));
    struct Case {
        int palette;
        uint8_t parameter;
    };
    for (Case c : {Case{0, 0x00}, Case{1, 0x01}, Case{3, 0x01}}) {
        SimModule::mark();
        EXPECT_EQ(ir256_set_cvbs_palette(c.palette), 0);
        EXPECT_EQ(bus_writes(), writes_of({{0x1D00, {0x09, 0x49, c.parameter, 0, 0, 0}}})) << c.palette;
    }
}

TEST(RawArrays, SdkCommandWaitsUntilTheArrayIsDone)
{
    SimModule sim;
    ASSERT_TRUE(sim.ready());
    ASSERT_EQ(vdcmd_init(VDCMD_TRANSPORT_I2C), 0);
    ASSERT_EQ(i2c_config_set("/dev/i2c-3"), 0);
    SimModule::mark();
    std::thread raw([] { EXPECT_EQ(ir256_i2c_send(0), 0); });
    // The array's header is out; its block follows after a pause.
    ASSERT_TRUE(test_wait_for([] { return SimModule::count("w 3c 9d 07") == 1; }, 10s));
    EXPECT_EQ(set_prop_image_params(3, 100), 0);
    raw.join();
    auto lines = SimModule::lines();
    size_t raw_status = 0, sdk_first = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i] == "w 3c 00 02")
            raw_status = i;
        if (!sdk_first && lines[i].rfind("w 3c 9d 00 14", 0) == 0)
            sdk_first = i;
    }
    ASSERT_GT(sdk_first, 0u);
    EXPECT_GT(sdk_first, raw_status);
    EXPECT_EQ(SimModule::count("cmd 0xC314 p16=3 p1=100"), 1u);
}

// A frame handed over at an odd address (as a USB transfer or a header can leave it) converts
// as it does from an aligned one; no 16-bit value is read at an odd address.
TEST(ZevocConvert, FrameAtAnOddAddressConvertsLikeAnAlignedOne)
{
    constexpr int kPixels = 16;
    std::vector<uint8_t> aligned(2 * kPixels), shifted(2 * kPixels + 1);
    for (int i = 0; i < 2 * kPixels; i++)
        aligned[i] = shifted[i + 1] = static_cast<uint8_t>(37 * i + 11);
    for (int format = 0; format <= 3; format++) {
        zevoc_stream_record rec{};
        rec.format.output_format = format;
        rec.format.temp_flag = 1;
        std::vector<uint8_t> want(3 * kPixels), got(3 * kPixels);
        int n = zevoc_convert_frame(&rec, aligned.data(), kPixels, want.data(), 0);
        EXPECT_EQ(zevoc_convert_frame(&rec, shifted.data() + 1, kPixels, got.data(), 0), n) << format;
        EXPECT_EQ(got, want) << format;
    }
}

namespace {

// The grey level of a 14-bit value, as the pixel formats define it.
uint8_t grey(uint16_t v)
{
    return static_cast<uint8_t>((v > 16382 ? 16383 : v) * 255 / 16383);
}

uint8_t yuv_channel(double x)
{
    int16_t t = static_cast<int16_t>(static_cast<int>(x));
    return static_cast<uint8_t>(t <= 0 ? 0 : t >= 256 ? 255 : t);
}

// R, G, B of one Y with the pair's U and V.
std::vector<uint8_t> rgb_of(uint8_t y, uint8_t u8, uint8_t v8)
{
    const double u = u8 - 128.0, v = v8 - 128.0;
    return {yuv_channel(y + 1.14 * v), yuv_channel(y - 0.394 * u - 0.581 * v), yuv_channel(y + 2.032 * u)};
}

} // namespace

// Each output of the converter against bytes written from the formats here, and its length:
// what lies past the length stays as it was, and the length handed on is the one returned.
TEST(ZevocConvert, EveryOutputFormatGivesItsBytesAndLength)
{
    constexpr int n = 16;
    const uint16_t y14[n] = {0, 64, 65, 8191, 8192, 16382, 16383, 16384, 65535, 1, 100, 4000, 12000, 255, 300, 9999};
    std::vector<uint8_t> y14_bytes(2 * n);
    memcpy(y14_bytes.data(), y14, sizeof y14);
    std::vector<uint8_t> yuyv(2 * n);
    for (int i = 0; i < 2 * n; i++)
        yuyv[i] = static_cast<uint8_t>(i % 4 == 1 ? 90 + 7 * i : i % 4 == 3 ? 200 - 5 * i : 13 * i + 3);

    std::vector<uint8_t> copy16(y14_bytes), yuv422, yuv444, grey_rgb, rgb, bgr;
    for (int i = 0; i < n; i++) {
        yuv444.insert(yuv444.end(), {grey(y14[i]), 128, 128});
        grey_rgb.insert(grey_rgb.end(), {grey(y14[i]), grey(y14[i]), grey(y14[i])});
    }
    for (int i = 0; i < n; i += 2)
        yuv422.insert(yuv422.end(), {grey(y14[i]), 128, grey(y14[i + 1]), 128});
    for (int p = 0; p < n / 2; p++)
        for (int k : {0, 2}) {
            std::vector<uint8_t> c = rgb_of(yuyv[4 * p + k], yuyv[4 * p + 1], yuyv[4 * p + 3]);
            rgb.insert(rgb.end(), c.begin(), c.end());
            bgr.insert(bgr.end(), {c[2], c[1], c[0]});
        }

    struct row {
        const char *what;
        int source_kind, output_format, temp_flag;
        const std::vector<uint8_t> *want; // null: only its length is known (the palette's)
        int len;
    };
    const std::vector<uint8_t> none;
    const row rows[] = {
        {"16-bit image", 0, 0, 1, &copy16, 2 * n},
        {"16-bit image, palette on", 0, 0, 0, &copy16, 2 * n},
        {"YUV 4:2:2 grey", 0, 1, 1, &yuv422, 2 * n},
        {"YUV 4:2:2 palette", 0, 1, 0, nullptr, 2 * n},
        {"YUV 4:4:4", 0, 2, 1, &yuv444, 3 * n},
        {"YUV 4:4:4, palette on", 0, 2, 0, &yuv444, 3 * n},
        {"RGB grey", 0, 3, 1, &grey_rgb, 3 * n},
        {"RGB palette", 0, 3, 0, nullptr, 3 * n},
        {"BGR grey", 0, 4, 1, &grey_rgb, 3 * n},
        {"BGR palette", 0, 4, 0, nullptr, 3 * n},
        {"YUV 4:2:2 in, 16-bit out", 2, 1, 1, &yuyv, 2 * n},
        {"YUV 4:2:2 in, RGB out", 2, 3, 1, &rgb, 3 * n},
        {"YUV 4:2:2 in, BGR out", 2, 4, 1, &bgr, 3 * n},
        {"YUV 4:2:2 in, no 16-bit image", 2, 0, 1, &none, 0},
        {"YUV 4:2:2 in, no YUV 4:4:4", 2, 2, 1, &none, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        zevoc_stream_record rec{};
        rec.format = {r.source_kind, r.output_format, -1, r.temp_flag};
        std::vector<uint8_t> out(3 * n + 16, 0xEE);
        const std::vector<uint8_t> &in = r.source_kind == 2 ? yuyv : y14_bytes;
        EXPECT_EQ(zevoc_convert_frame(&rec, in.data(), n, out.data(), 0), r.len);
        EXPECT_EQ(rec.format.converted_len, r.len);
        if (r.want) {
            EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + r.len), *r.want);
        }
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + r.len, out.end()), std::vector<uint8_t>(out.size() - r.len, 0xEE))
            << "written past the length";
    }
    // A 16-bit frame of the module is taken as YUV 4:2:2 whatever the record's source, which
    // stays as it was; the length is handed on.
    zevoc_stream_record rec{};
    rec.width = 4;
    rec.height = 4;
    rec.format = {0, 3, -1, 1};
    std::vector<uint8_t> out(3 * n, 0xEE);
    EXPECT_EQ(zevoc_convert_y16_frame(&rec, yuyv.data(), out.data()), 3 * n);
    EXPECT_EQ(out, rgb);
    EXPECT_EQ(rec.format.source_kind, 0);
    EXPECT_EQ(rec.format.converted_len, 3 * n);
}
