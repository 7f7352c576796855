// Image loading and text rendering: byte order, pitch, format conversion, size limits.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "resource/resource_manager.h"
#include "support/test_jpeg_bomb.h"
#include "support/test_process.h"
#include "support/test_root.h"
#include "tool/m_sdl_tff.h"

namespace fs = std::filesystem;

// The address checker's count of the heap, in a program linked with it (the test tree's).
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

// Writes a w x h PNG of one RGBA colour; odd widths give RGB24 surfaces with padded rows.
void write_png(const std::string &path, int w, int h, Uint32 format, const unsigned char rgba[4])
{
    // The depth of 32 suits only four-byte formats, which is why the palette and RGB24 cases
    // further down build their own surfaces.
    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, format);
    ASSERT_NE(s, nullptr);
    SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, rgba[0], rgba[1], rgba[2], rgba[3]));
    // An ASSERT in a void helper leaves only the helper: the calling test records the failure but
    // carries on, so its later checks may then fail for lack of the file.
    ASSERT_EQ(IMG_SavePNG(s, path.c_str()), 0) << IMG_GetError();
    SDL_FreeSurface(s);
}

// A solid JPEG, 4:4:4 at full quality so the colour survives within a step or two.
void write_jpeg(const std::string &path, int w, int h, const unsigned char rgb[3])
{
    std::vector<unsigned char> px(static_cast<size_t>(w * h * 3));
    for (size_t i = 0; i < px.size(); i += 3)
        memcpy(&px[i], rgb, 3);
    tjhandle t = tjInitCompress();
    // A null buffer with size 0 makes tjCompress2 allocate the output itself, so it has to go back
    // through tjFree rather than free.
    unsigned char *jpg = nullptr;
    unsigned long size = 0;
    // Pitch 0 stands for tightly packed rows of w * 3 bytes, which is how px is laid out.
    ASSERT_EQ(tjCompress2(t, px.data(), w, 0, h, TJPF_RGB, &jpg, &size, TJSAMP_444, 100, 0), 0);
    // The string is built with an explicit size because JPEG data holds zero bytes, and a plain C
    // string would end at the first one.
    test_write_file(path, std::string(reinterpret_cast<char *>(jpg), size));
    tjFree(jpg);
    tjDestroy(t);
}

} // namespace

// The tests write their files under root, but hand the loaders the same path without it, such as
// "/tmp/img/p.png". The two meet only while the code under test resolves its paths against the
// test root.
class Images : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = test_root();
        fs::create_directories(root + "/tmp/img");
    }
    std::string root;
};

TEST_F(Images, PngLoadsToBgraWhateverItsFormatAndPitch)
{
    const unsigned char red_half[4] = {255, 0, 0, 128};
    const unsigned char opaque[4] = {10, 200, 30, 255};
    const unsigned char clear[4] = {255, 0, 0, 0};
    // The colour goes in as R, G, B, A and is expected back as B, G, R, A: {10, 200, 30, 255} must
    // load as {30, 200, 10, 255}. The table swaps unequal red and blue values, so a loader that
    // skips the swap fails.
    struct Case {
        const char *what;
        int w, h;
        Uint32 format;
        const unsigned char *rgba;
        std::array<uint8_t, 4> want;
    };
    const Case cases[] = {
        {"RGBA", 4, 3, SDL_PIXELFORMAT_RGBA32, red_half, {0, 0, 255, 128}},
        {"odd width", 3, 5, SDL_PIXELFORMAT_RGBA32, red_half, {0, 0, 255, 128}},
        {"RGB, no alpha, padded rows", 3, 2, SDL_PIXELFORMAT_RGB24, opaque, {30, 200, 10, 255}},
        // Loaded as a palette: opaque, and with its one colour see-through (a colour key).
        {"palette", 3, 2, SDL_PIXELFORMAT_INDEX8, opaque, {30, 200, 10, 255}},
        {"palette, see-through", 5, 1, SDL_PIXELFORMAT_INDEX8, clear, {0, 0, 255, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = "/tmp/img/p.png";
        // Three pixels of three bytes make 9 bytes, which SDL pads to a pitch of 12. A conversion
        // that took the rows as packed would go wrong from the second row on.
        if (c.format == SDL_PIXELFORMAT_RGB24) {
            SDL_Surface *s = SDL_CreateRGBSurfaceWithFormat(0, c.w, c.h, 24, c.format);
            SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, c.rgba[0], c.rgba[1], c.rgba[2]));
            ASSERT_EQ(IMG_SavePNG(s, (root + path).c_str()), 0);
            SDL_FreeSurface(s);
        } else if (c.format == SDL_PIXELFORMAT_INDEX8) {
            // SDL clears a new surface's pixels, so setting palette entry 0 alone colours the
            // whole picture without a fill.
            SDL_Surface *s = SDL_CreateRGBSurfaceWithFormat(0, c.w, c.h, 8, c.format);
            const SDL_Color colour{c.rgba[0], c.rgba[1], c.rgba[2], c.rgba[3]};
            SDL_SetPaletteColors(s->format->palette, &colour, 0, 1); // every pixel is entry 0
            ASSERT_EQ(IMG_SavePNG(s, (root + path).c_str()), 0);
            SDL_FreeSurface(s);
        } else {
            write_png(root + path, c.w, c.h, c.format, c.rgba);
        }
        lv_img_dsc_t *d = load_image_png(path.c_str());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->header.cf, LV_IMG_CF_TRUE_COLOR_ALPHA);
        EXPECT_EQ(d->header.w, static_cast<uint32_t>(c.w));
        EXPECT_EQ(d->header.h, static_cast<uint32_t>(c.h));
        // The size leaves no room for row padding: 4 x 3 pixels must give exactly 48 bytes. The
        // pixel loop below relies on this when it walks the data with one flat index across the
        // rows.
        ASSERT_EQ(d->data_size, static_cast<uint32_t>(c.w * c.h * 4));
        for (int i = 0; i < c.w * c.h; i++)
            ASSERT_EQ((std::array<uint8_t, 4>{d->data[i * 4], d->data[i * 4 + 1], d->data[i * 4 + 2], d->data[i * 4 + 3]}),
                      c.want)
                << "pixel " << i;
        // image_free takes the address of the pointer and clears it, so a second call on the same
        // variable meets null. The calls after the loop check that a null picture and a null
        // address are both accepted.
        image_free(&d);
        EXPECT_EQ(d, nullptr);
    }
    lv_img_dsc_t *none = nullptr;
    image_free(&none);
    image_free(nullptr);
}

TEST_F(Images, JpegLoadsOpaqueBgra)
{
    const unsigned char rgb[3] = {10, 20, 30};
    write_jpeg(root + "/tmp/img/j.jpg", 5, 3, rgb); // 15-byte rows: decoded rows are padded
    lv_img_dsc_t *d = load_image_jpg("/tmp/img/j.jpg");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->header.w, 5u);
    ASSERT_EQ(d->header.h, 3u);
    // The 15 pixels are 5 x 3. The colours get a tolerance of 2 because JPEG is lossy, but alpha
    // must be exact: a JPEG carries none, so the loader has to fill in 255.
    for (int i = 0; i < 15; i++) {
        EXPECT_NEAR(d->data[i * 4 + 0], 30, 2);
        EXPECT_NEAR(d->data[i * 4 + 1], 20, 2);
        EXPECT_NEAR(d->data[i * 4 + 2], 10, 2);
        EXPECT_EQ(d->data[i * 4 + 3], 255);
    }
    image_free(&d);
}

TEST_F(Images, MissingAndOversizedPicturesAreRefused)
{
    EXPECT_EQ(load_image("/tmp/img/none.png"), nullptr);
    EXPECT_EQ(load_image_jpg("/tmp/img/none.jpg"), nullptr);
    // The loader recovers after a failure.
    const unsigned char c[4] = {1, 2, 3, 4};
    write_png(root + "/tmp/img/ok.png", 2, 2, SDL_PIXELFORMAT_RGBA32, c);
    lv_img_dsc_t *d = load_image("/tmp/img/ok.png");
    EXPECT_NE(d, nullptr);
    image_free(&d);
    // The limit is tested from both sides, for width and height apart: 2048 is refused and 2047
    // loads. LVGL's image header keeps each side in 11 bits, whose largest value is 2047; 2048
    // would wrap to 0.
    write_png(root + "/tmp/img/wide.png", 2048, 1, SDL_PIXELFORMAT_RGBA32, c);
    write_png(root + "/tmp/img/tall.png", 1, 2048, SDL_PIXELFORMAT_RGBA32, c);
    write_png(root + "/tmp/img/max.png", 2047, 1, SDL_PIXELFORMAT_RGBA32, c);
    EXPECT_EQ(load_image("/tmp/img/wide.png"), nullptr);
    EXPECT_EQ(load_image("/tmp/img/tall.png"), nullptr);
    d = load_image("/tmp/img/max.png");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->header.w, 2047u);
    image_free(&d);
}

TEST_F(Images, JpegToFlippedBmpStoresTheRowsTopFirst)
{
    // Top half red, bottom half blue: a flip that went wrong shows at once.
    const int w = 16, h = 8;
    std::vector<unsigned char> px(w * h * 3);
    // With h = 8, rows 0 to 3 are red and rows 4 to 7 blue. The picture is the same from left to
    // right, so the comparison at the end is sensitive to the order of rows, not of columns.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            unsigned char *p = &px[(y * w + x) * 3];
            p[0] = y < h / 2 ? 220 : 0;
            p[1] = 0;
            p[2] = y < h / 2 ? 0 : 220;
        }
    tjhandle t = tjInitCompress();
    unsigned char *jpg = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(t, px.data(), w, 0, h, TJPF_RGB, &jpg, &size, TJSAMP_444, 100, 0), 0);
    test_write_file(root + "/tmp/img/logo.jpg", std::string(reinterpret_cast<char *>(jpg), size));
    tjFree(jpg);
    tjDestroy(t);

    // Clearing the log first means the comparison below sees just the commands of this conversion,
    // in their order: the temporary bitmap is removed, then the storage is synced.
    test_clear_shell_log();
    ASSERT_EQ(jpg_to_bmp_Flip("/tmp/img/logo.jpg", "/tmp/img/logo.bmp"), 0);
    EXPECT_EQ(test_shell_log(), (std::vector<std::string>{"rm /tmp/tmp.bmp", "sync"}));
    EXPECT_FALSE(fs::exists(root + "/tmp/tmp.bmp"));
    std::string bmp = test_read_file(root + "/tmp/img/logo.bmp");
    // A BMP opens with a 14-byte file header and a 40-byte info header, 54 in all. This must be an
    // ASSERT, since the checks below index into the string; byte 28 is the low byte of the bits
    // per pixel.
    ASSERT_GE(bmp.size(), 54u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(static_cast<unsigned char>(bmp[28]), 24);

    // The boot-logo partition takes the rows top first; a reader of standard bottom-up BMPs
    // such as ffmpeg therefore sees the JPEG mirrored top to bottom, pixel for pixel.
    std::string raw = root + "/tmp/img/logo.rgb";
    ASSERT_EQ(test_sh("ffmpeg -loglevel error -y -i " + root + "/tmp/img/logo.bmp -f rawvideo -pix_fmt rgb24 " + raw), 0);
    std::string dec = test_read_file(raw);
    ASSERT_EQ(dec.size(), px.size());
    // Decoded row y is held against source row h - 1 - y, so row 0 must match row 7. A row of 16
    // pixels takes 48 bytes, a multiple of four, so the BMP needs no padding.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++)
                ASSERT_NEAR(static_cast<unsigned char>(dec[(y * w + x) * 3 + c]), px[((h - 1 - y) * w + x) * 3 + c], 4)
                    << y << "," << x;

    // A source that cannot be read must fail before the target is opened, or an empty or partial
    // bitmap would be left behind.
    EXPECT_EQ(jpg_to_bmp_Flip("/tmp/img/none.jpg", "/tmp/img/untouched.bmp"), -1);
    EXPECT_FALSE(fs::exists(root + "/tmp/img/untouched.bmp"));
}

TEST_F(Images, RenderWritesCoverageIntoTheSelectedChannelsOnly)
{
    fs::create_directories(root + "/oem/qox_res/font");
    fs::copy_file("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf",
                  root + "/oem/qox_res/font/Roboto-Regular.ttf", fs::copy_options::overwrite_existing);
    ASSERT_EQ(InitFont("/oem/qox_res/font/Roboto-Regular.ttf", 20), 0);
    // The fill value 7 marks bytes the renderer has not touched. After the call the first two
    // bytes of each pixel must still hold it, which proves the text went into the third byte
    // alone.
    std::vector<unsigned char> buf(200 * 40 * 3, 7);
    // Width and height start at 0 and are set by the renderer to the size of the text. The
    // buffer's capacity travels separately, as the last argument of the call.
    rgb_bitmap bm{0, 0, buf.data()};
    ASSERT_EQ(RenderUTF8Text("12:34", 1, 0, 0, 0, &bm, buf.size()), 0);
    ASSERT_GT(bm.width, 0);
    ASSERT_GT(bm.height, 0);
    int covered = 0;
    // The rendered pixels are packed by bm.width, not by the 200 the buffer was sized for, so the
    // loop covers the text's own rectangle. More than ten strongly covered pixels show that glyphs
    // were drawn, not just a box measured.
    for (int p = 0; p < bm.width * bm.height; p++) {
        EXPECT_EQ(buf[p * 3 + 0], 7);
        EXPECT_EQ(buf[p * 3 + 1], 7);
        covered += buf[p * 3 + 2] > 128;
    }
    EXPECT_GT(covered, 10);

    // A text larger than the bitmap leaves it untouched.
    std::vector<unsigned char> small(30, 9);
    // Thirty bytes hold ten RGB pixels, far too few for eight characters at size 20. The stored
    // width must also keep its old value of 1, so a caller never sees a size that its buffer does
    // not have.
    rgb_bitmap sm{1, 1, small.data()};
    EXPECT_EQ(RenderUTF8Text("12:34:56", 1, 1, 1, 0, &sm, small.size()), -1);
    EXPECT_EQ(sm.width, 1);
    EXPECT_EQ(small, std::vector<unsigned char>(30, 9));
    EXPECT_EQ(InitFont("/no/font.ttf", 20), -1);
}

// The pull threads, the loaders and the recorder end and start again while the program runs: each
// thread gives back what SDL kept for it once it ends, or every start leaves a block behind.
TEST_F(Images, AThreadThatLoadsPicturesAndRendersTextGivesBackAllItTookWhenItEnds)
{
    // The function is declared weak, so its address is null when the program is not linked with
    // the address checker. Calling it without this test would jump to null.
    if (!__sanitizer_get_current_allocated_bytes)
        GTEST_SKIP() << "counts the heap through the address checker";
    fs::create_directories(root + "/oem/qox_res/font");
    fs::copy_file("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf",
                  root + "/oem/qox_res/font/Roboto-Regular.ttf", fs::copy_options::overwrite_existing);
    const unsigned char colour[4] = {1, 2, 3, 255};
    write_png(root + "/tmp/img/a.png", 8, 8, SDL_PIXELFORMAT_RGBA32, colour);
    // This file has a valid PNG signature with rubbish behind it, so it gets past a look at the
    // first bytes and the thread also goes through a failed load, whose memory must be given back
    // too.
    test_write_file(root + "/tmp/img/b.png", std::string("\x89PNG\r\n\x1a\n") + std::string(64, 'x'));
    // The worker releases everything it is handed, so whatever remains on the heap after the join
    // was kept by the libraries or the code under test for that thread.
    auto worker = [] {
        EXPECT_EQ(InitFont("/oem/qox_res/font/Roboto-Regular.ttf", 20), 0);
        std::vector<unsigned char> buf(200 * 40 * 3);
        rgb_bitmap bm{0, 0, buf.data()};
        EXPECT_EQ(RenderUTF8Text("12:34", 1, 1, 1, 0, &bm, buf.size()), 0);
        lv_img_dsc_t *img = load_image("/tmp/img/a.png");
        EXPECT_NE(img, nullptr);
        image_free(&img);
        EXPECT_EQ(load_image("/tmp/img/b.png"), nullptr);
        free(load_image_bgra8888("/tmp/img/a.png", nullptr, nullptr));
    };
    std::thread(worker).join(); // the libraries' own first set-up
    // The count is taken after one full run, so memory that is set up once per process is already
    // in it. The four further runs must then add nothing: a single block kept per thread would
    // show up four times.
    size_t before = __sanitizer_get_current_allocated_bytes();
    for (int i = 0; i < 4; i++)
        std::thread(worker).join();
    EXPECT_EQ(__sanitizer_get_current_allocated_bytes(), before);
}

TEST_F(Images, LibpngReader)
{
    const unsigned char c[4] = {1, 2, 3, 4};
    write_png(root + "/tmp/img/r.png", 3, 2, SDL_PIXELFORMAT_RGBA32, c);
    m_png_image img;
    ASSERT_EQ(read_png_file(&img, "/tmp/img/r.png"), 0);
    EXPECT_EQ(img.width, 3);
    EXPECT_EQ(img.height, 2);
    // This reader keeps the file's R, G, B, A order, unlike load_image, which swaps red and blue.
    // Row 1 is read to show that the second row pointer is set as well.
    EXPECT_EQ(img.row_pointers[1][0], 1);
    EXPECT_EQ(img.row_pointers[1][3], 4);
    png_rows_free(&img);
    test_write_file(root + "/tmp/img/not.png", "not a png at all");
    EXPECT_EQ(read_png_file(&img, "/tmp/img/not.png"), -1);
    EXPECT_EQ(read_png_file(&img, "/tmp/img/none.png"), -1);
}

namespace {

// The CRC-32 that PNG puts behind its chunks, worked out bit by bit. The callers pass the chunk's
// type together with its data, since PNG's checksum covers both but not the length.
uint32_t crc32_of(const std::string &bytes)
{
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        // Each step shifts out one bit. 0 - (c & 1) is all ones when that bit was set and zero
        // otherwise, so the polynomial is mixed in without a branch.
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Most significant byte first, as PNG stores its numbers: 16000 is 0x3E80 and becomes 00 00 3E 80.
std::string be32_text(uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Least significant byte first, as BMP stores its numbers: 54 becomes 36 00 00 00.
std::string le32_text(uint32_t v)
{
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// A PNG that claims w x h (RGBA): its header, then a few bytes of data that could never fill it.
std::string png_claiming(uint32_t w, uint32_t h)
{
    // Two sides of four bytes and five more bytes make the 13 given as the chunk's length, which
    // leaves out the four letters of the type. The explicit 5 keeps the zero bytes in the string.
    std::string ihdr = "IHDR" + be32_text(w) + be32_text(h) + std::string("\x08\x06\x00\x00\x00", 5);
    std::string idat = "IDAT" + std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
    // Each chunk is length, type, data, checksum. The checksums are correct on purpose: a reader
    // that turns the file down must do so for the claimed size, not for a damaged header.
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32_text(13) + ihdr + be32_text(crc32_of(ihdr)) + be32_text(9) +
           idat + be32_text(crc32_of(idat)) + be32_text(0) + "IEND" + be32_text(crc32_of("IEND"));
}

// A baseline JPEG frame header claiming w x h, then the start of a scan that never comes.
std::string jpeg_claiming(uint16_t w, uint16_t h)
{
    // JPEG stores the height before the width, both with the high byte first. The segment length
    // 0x11 is 17: eight bytes of fixed fields, itself included, and three bytes for each of the
    // three components.
    std::string sof = std::string("\xFF\xC0\x00\x11\x08", 5) + static_cast<char>(h >> 8) + static_cast<char>(h) +
                      static_cast<char>(w >> 8) + static_cast<char>(w) +
                      std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
    return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20) + sof +
           std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14);
}

// A 24-bit BMP header claiming w x h, without its rows.
std::string bmp_claiming(uint32_t w, uint32_t h)
{
    // For 16000 x 16000 the sizes come to 768,000,000 and 768,000,054, which still fit in 32 bits.
    // The product leaves out row padding, which is right for the widths used here, 8 and 16000, as
    // their rows are multiples of four bytes.
    std::string s = "BM" + le32_text(54 + w * h * 3) + le32_text(0) + le32_text(54) + le32_text(40) + le32_text(w) +
                    le32_text(h) + std::string("\x01\x00\x18\x00", 4) + le32_text(0) + le32_text(w * h * 3) +
                    le32_text(2835) + le32_text(2835) + le32_text(0) + le32_text(0);
    return s;
}

// A fuzzing finding: a 64 x 64 PNG whose second chunk (bKGD) claims 134 MB in a file of 690
// bytes. Handed to the PNG library, it kept the loader busy for minutes.
std::string png_chunk_beyond_its_file()
{
    static const char kHex[] =
        "89504e470d0a1a0a0000000d4948445200000040000000400806000000aa6971de08000006624b474400ff00ff00ffa0"
        "bda7930000026e4944180000000000000053411cc7f1ef488b823750b13ba98ab890da0aad0529d62bbe81a0d66d9fc0"
        "9d20790a17dd5605dfa148830b8b14ada20b1589a020522ff586052d3f1799e2d09ed89e64ce9994fc3f70606632fce7"
        "3f933321991330c618638c31c67422f7bf17257501a7813ea03b67ecdfc05360da39f7a7b9f41292d42f694ead7b2569"
        "24f57c72f1935f8c30f9658b928ea69e5796555b405237f01018f04d0bc02de067ced85b814bc06e5f7f0cf0ce7d91b4"
        "bf8558bd921682786763e61ac3a68cb6f0569d74ced59a0dee9c7b034c064dfdcdc62a4ad6026c0fca9f238cf12928ef"
        "88102faaac05e828b600a91348adabb4912626a0563ba5c1c14a696306dcec6ce6b8e52e008cfa2b854a56a36d81d246"
        "1a1f875aadcad4d474696336435225f8e65669b778b175fc16b005489d406a590bf03d28ef8a30c69ea0fc2d42bc6249"
        "3a177c68cd4bea6d21d681153f87cf444c358a460722cf8143bee92bf50391b73963ef03ae003b7dfd1130dcf6072200"
        "924614f748ec97a4bed4f3ca45d21149b31126ff44d2b1d0f369643dc7e2a3d44f897a72c6fe40fd58bcba216e7b638c"
        "31c618638c31c69866497ae74f82c6d6785d929624bd97745b524f833ea181ac98ad28efd9e06a73c0476004b84cfd8f"
        "981757f47909cc07f51fe5a4d6821c77c098af5ff3f517eb8d1153d22743923603877df55946978aa4197f554b4cad79"
        "393f0396dd93b4778d3e8b45e49bf20eb80f3cf0e521ea0f5256baeafed9524412291760c2397702b8036c036ea648a2"
        "c80508f7ef8ca4930dfadd0096802149170acc2753910b7010180eaecc27cdceb9d7c05d5fbd5e603ec698d5fe0264f2"
        "c0920ae739980000000049454e44ae426082";
    std::string bytes;
    // Two hex digits make one byte. The first digit is tested before the second, so the loop stops
    // at the terminator without reading past it.
    for (size_t i = 0; kHex[i] && kHex[i + 1]; i += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(kHex + i, 2), nullptr, 16)));
    return bytes;
}

long peak_rss_kb()
{
    // On Linux ru_maxrss is in kilobytes and is a high-water mark that does not fall when memory
    // is freed. A difference of two readings therefore shows a short-lived buffer too, but only
    // the part above the earlier peak.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// A loader of the picture library by its name: true when it decoded something.
struct PictureLoader {
    const char *what;
    std::function<bool(const char *)> loads;
};

// Every loader that takes a JPEG file.
std::vector<PictureLoader> jpeg_loaders()
{
    // The wrappers free what they were given and report only success, so one loop can run loaders
    // with different signatures and ways of failing. The bitmap converter writes to a fixed path,
    // which the tests check for leftovers.
    return {
        {"load_image", [](const char *p) { lv_img_dsc_t *d = load_image(p); bool got = d; image_free(&d); return got; }},
        {"load_image_jpg",
         [](const char *p) { lv_img_dsc_t *d = load_image_jpg(p); bool got = d; image_free(&d); return got; }},
        {"load_image_bgra8888",
         [](const char *p) {
             int w = 0, h = 0;
             unsigned char *b = load_image_bgra8888(p, &w, &h);
             free(b);
             return b != nullptr;
         }},
        {"jpg_to_bmp_Flip", [](const char *p) { return jpg_to_bmp_Flip(p, "/tmp/img/out.bmp") == 0; }},
    };
}

} // namespace

// Hostile pictures are refused from their header, before any pixel buffer exists: a 16000 x 16000
// picture would need a gigabyte.
TEST_F(Images, HostilePicturesAreRefusedBeforeDecoding)
{
    // The cut files end before their size can be read: 14 bytes of PNG stop ahead of the width at
    // byte 16, 22 bytes of JPEG stop right after the frame marker, and 20 bytes of BMP stop
    // halfway through the width.
    const struct {
        const char *name;
        std::string bytes;
        const char *why; // the log's reason
    } files[] = {
        {"huge.png", png_claiming(16000, 16000), "refused before decoding: PNG of 16000x16000"},
        {"huge.jpg", jpeg_claiming(16000, 16000), "refused before decoding: JPEG of 16000x16000"},
        {"huge.bmp", bmp_claiming(16000, 16000), "refused before decoding: BMP of 16000x16000"},
        {"zero.png", png_claiming(0, 5), "refused before decoding: PNG of 0x5"},
        {"cut.png", png_claiming(8, 8).substr(0, 14), "refused: the PNG file ends before its size"},
        {"chunk.png", png_chunk_beyond_its_file(), "refused: the PNG file ends before its size"},
        {"cut.jpg", jpeg_claiming(8, 8).substr(0, 22), "refused: the JPEG file ends before its size"},
        {"cut.bmp", bmp_claiming(8, 8).substr(0, 20), "refused: the BMP file ends before its size"},
        {"empty.png", "", "refused: not a PNG, JPEG or BMP file"},
        {"magic.png", "GIF89a not what its name says", "refused: not a PNG, JPEG or BMP file"},
    };
    // The PNG and logo readers join the list here, so all six loaders meet all ten files, whatever
    // the format. Even the PNG reader must log a huge JPEG as a JPEG, so the header check has to
    // come before any format-specific code.
    std::vector<PictureLoader> loaders = jpeg_loaders();
    loaders.push_back({"read_png_file", [](const char *p) {
                           m_png_image img;
                           int r = read_png_file(&img, p);
                           if (r == 0)
                               png_rows_free(&img);
                           return r == 0;
                       }});
    loaders.push_back({"load_logo_rgb24", [](const char *p) {
                           // The struct is zeroed so that the free below gets a null pointer if
                           // the loader fails without setting pixels.
                           rgb_bitmap b{};
                           int r = load_logo_rgb24(p, &b);
                           free(b.pixels);
                           return r >= 0;
                       }});
    long peak_before = peak_rss_kb();
    for (const auto &f : files) {
        std::string device = "/tmp/img/" + std::string(f.name);
        test_write_file(root + device, f.bytes);
        for (const auto &l : loaders) {
            SCOPED_TRACE(std::string(f.name) + " by " + l.what);
            // The log grows through the whole run. Remembering its length lets the check below
            // look only at what this one load wrote, so an earlier loader's message cannot pass
            // for this one's.
            size_t log_from = test_read_file(root + "/var/log/vr_app.log").size();
            EXPECT_FALSE(l.loads(device.c_str()));
            std::string log = test_read_file(root + "/var/log/vr_app.log").substr(log_from);
            EXPECT_NE(log.find("picture " + device + " " + f.why), std::string::npos) << log;
        }
    }
    EXPECT_FALSE(fs::exists(root + "/tmp/img/out.bmp"));
    // One decoded 16000 x 16000 picture at four bytes a pixel takes 1,024,000,000 bytes, so the
    // 200 MB allowance leaves room for ordinary use but not for a single such buffer.
    EXPECT_LT(peak_rss_kb() - peak_before, 200 * 1024) << "kB more at the peak";

    // The limit itself: one pixel beyond is refused, the limit passes the header check.
    test_write_file(root + "/tmp/img/edge.png", png_claiming(IMAGE_MAX_SIDE + 1, 1));
    EXPECT_FALSE(image_header_fits("/tmp/img/edge.png", IMAGE_MAX_SIDE));
    // The data behind this header could not fill the claimed row, so a true result also shows that
    // the check judges the header alone and does not decode.
    test_write_file(root + "/tmp/img/edge.png", png_claiming(IMAGE_MAX_SIDE, 1));
    EXPECT_TRUE(image_header_fits("/tmp/img/edge.png", IMAGE_MAX_SIDE));
}

// A progressive JPEG whose scans go on far past what a picture needs (each one a walk over every
// block for a few bytes of file) is refused as damaged while it decodes, by every loader that
// takes JPEG, once it passes the scan limit; one within the limit still loads.
TEST_F(Images, JpegWithMoreScansThanAnyPictureNeedsIsRefusedWhileItDecodes)
{
    const std::vector<PictureLoader> loaders = jpeg_loaders();
    // The within.jpg row stays 20 scans under the limit to leave room for the scans the picture
    // has before any are added. The two bombs differ in side, so the refusal is tried on a small
    // and a larger picture.
    const struct {
        const char *name;
        int side, extra_scans;
        bool loads;
    } files[] = {
        {"plain.jpg", 256, 0, true},
        {"within.jpg", 256, IMAGE_JPEG_MAX_SCANS - 20, true},
        {"bomb.jpg", 256, 5000, false},
        {"wide-bomb.jpg", 1024, 20000, false},
    };
    for (const auto &f : files) {
        std::string device = "/tmp/img/" + std::string(f.name);
        std::string bytes = test_jpeg_scan_bomb(f.side, f.extra_scans);
        // An empty file would be refused too, but for another reason, so a generator that failed
        // has to stop the test here.
        ASSERT_FALSE(bytes.empty());
        test_write_file(root + device, bytes);
        for (const auto &l : loaders) {
            SCOPED_TRACE(std::string(f.name) + " by " + l.what);
            // The converter's output is removed before each load, so a bitmap from a picture that
            // was accepted cannot be taken for one written from a bomb. The converter is last in
            // the list, which is what gives the final check its meaning.
            fs::remove(root + "/tmp/img/out.bmp");
            size_t log_from = test_read_file(root + "/var/log/vr_app.log").size();
            EXPECT_EQ(l.loads(device.c_str()), f.loads);
            std::string log = test_read_file(root + "/var/log/vr_app.log").substr(log_from);
            const std::string why = "picture " + device + " refused while decoding: more than " +
                                    std::to_string(IMAGE_JPEG_MAX_SCANS) + " scans";
            // The comparison works both ways: a refused file must log the scan limit as its
            // reason, and an accepted one must not mention it.
            EXPECT_EQ(log.find(why) != std::string::npos, !f.loads) << log;
        }
    }
    EXPECT_FALSE(fs::exists(root + "/tmp/img/out.bmp")) << "nothing written from the last bomb";
}

// The check before a picture replaces one of the user's: it decodes whole, within the bounds,
// with nothing made up for damage.
TEST_F(Images, PictureThatReplacesTheUsersMustDecodeWhole)
{
    const unsigned char grey[3] = {128, 128, 128};
    write_jpeg(root + "/tmp/img/whole.jpg", 300, 200, grey);
    const std::string whole = test_read_file(root + "/tmp/img/whole.jpg");
    // The cut without its end loses just the two bytes of the end marker, so the picture data is
    // complete and the file must still be turned down. Extra scans alone are no ground for refusal
    // while they stay within the limit.
    const struct {
        const char *what;
        std::string bytes;
        bool taken;
    } cases[] = {
        {"whole", whole, true},
        {"progressive", test_jpeg_scan_bomb(300, 0), true},
        {"cut short", whole.substr(0, whole.size() / 2), false},
        {"without its end", whole.substr(0, whole.size() - 2), false},
        {"extra scans within the limit", test_jpeg_scan_bomb(64, 10), true},
        {"scan bomb", test_jpeg_scan_bomb(256, 5000), false},
        {"too wide for the screen", jpeg_claiming(IMAGE_MAX_SIDE + 1, 8), false},
        {"not a picture", "plain text", false},
        {"empty", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        test_write_file(root + "/tmp/img/check.jpg", c.bytes);
        EXPECT_EQ(image_decodes("/tmp/img/check.jpg", IMAGE_MAX_SIDE), c.taken);
    }
}

// A real picture cut short after its header decodes to nothing, without a sanitizer report.
TEST_F(Images, PictureCutShortAfterItsHeaderLoadsNothing)
{
    const unsigned char c[4] = {1, 2, 3, 255};
    write_png(root + "/tmp/img/full.png", 64, 64, SDL_PIXELFORMAT_RGBA32, c);
    std::string whole = test_read_file(root + "/tmp/img/full.png");
    test_write_file(root + "/tmp/img/half.png", whole.substr(0, whole.size() / 2));
    EXPECT_EQ(load_image("/tmp/img/half.png"), nullptr);
    m_png_image img;
    // The second reader is tried on the same half file, because it returns rows through its own
    // structure and must report the failure by itself. Its rows are not freed here, as the call is
    // expected to fail.
    EXPECT_EQ(read_png_file(&img, "/tmp/img/half.png"), -1);
}
