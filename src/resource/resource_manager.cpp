// Image loading through SDL2_image and libpng.
#include "resource/resource_manager.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <jpeglib.h>
#include <png.h>

#include <sys/stat.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_read_dir_fileName.h"
#include "tool/m_system.h"

#if __has_include("lv_host_tree.h")
#include "lv_host_tree.h"
#define NAME_DESCRIPTOR(dsc, path) lv_host_tree_name_src(dsc, path)
#else
#define NAME_DESCRIPTOR(dsc, path) ((void)0)
#endif

namespace {

bool png_ready = false;
bool jpg_ready = false;

constexpr const char *kTmpBmp = "/tmp/tmp.bmp";

// What a picture file's header says, read without decoding anything.
struct PictureHeader {
    const char *kind = nullptr; // "PNG", "JPEG", "BMP"; null when the file is none of them
    long width = 0, height = 0;
    bool complete = false; // the header held the size
};

uint32_t be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

// JPEG: the size stands in the first start-of-frame segment; every segment before it is skipped
// by its length.
void jpeg_size(FILE *f, PictureHeader *h)
{
    for (;;) {
        int c = fgetc(f);
        if (c == EOF)
            return;
        if (c != 0xFF)
            continue;
        int m;
        do
            m = fgetc(f);
        while (m == 0xFF);
        if (m == EOF || m == 0xD9 || m == 0xDA)
            return; // image end or scan data before any frame header
        if (m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7))
            continue; // markers without a segment
        uint8_t len[2];
        if (fread(len, 1, 2, f) != 2)
            return;
        long n = len[0] << 8 | len[1];
        bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof) {
            uint8_t b[5];
            if (n < 7 || fread(b, 1, 5, f) != 5)
                return;
            h->height = b[1] << 8 | b[2];
            h->width = b[3] << 8 | b[4];
            h->complete = true;
            return;
        }
        if (n < 2 || fseek(f, n - 2, SEEK_CUR) != 0)
            return;
    }
}

// PNG: every chunk up to IEND lies inside the file. A chunk whose length runs past the end (a
// cut file, or a hostile one claiming gigabytes) would have the decoder read on beyond it; the
// PNG library then spends minutes skipping data that is not there.
bool png_chunks_fit(FILE *f)
{
    if (fseeko(f, 0, SEEK_END) != 0)
        return false;
    off_t size = ftello(f);
    if (size < 0)
        return false;
    off_t at = 8;
    while (at + 8 <= size) {
        uint8_t c[8];
        if (fseeko(f, at, SEEK_SET) != 0 || fread(c, 1, sizeof(c), f) != sizeof(c))
            return false;
        uint32_t len = be32(c);
        if (len > 0x7FFFFFFFu || static_cast<off_t>(len) > size - at - 12)
            return false;
        if (memcmp(c + 4, "IEND", 4) == 0)
            return true;
        at += 12 + static_cast<off_t>(len);
    }
    return true;
}

PictureHeader read_picture_header(FILE *f)
{
    PictureHeader h;
    uint8_t b[26] = {};
    size_t got = fread(b, 1, sizeof(b), f);
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (got >= 8 && memcmp(b, kPng, 8) == 0) {
        h.kind = "PNG";
        if (got >= 24 && memcmp(b + 12, "IHDR", 4) == 0) {
            h.width = be32(b + 16);
            h.height = be32(b + 20);
            h.complete = png_chunks_fit(f);
        }
    } else if (got >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
        h.kind = "JPEG";
        fseek(f, 2, SEEK_SET);
        jpeg_size(f, &h);
    } else if (got >= 2 && b[0] == 'B' && b[1] == 'M') {
        h.kind = "BMP";
        if (got >= 26 && le32(b + 14) == 12) { // the old core header: 16-bit sizes
            h.width = b[18] | b[19] << 8;
            h.height = b[20] | b[21] << 8;
            h.complete = true;
        } else if (got >= 26) {
            h.width = static_cast<int32_t>(le32(b + 18));
            long height = static_cast<int32_t>(le32(b + 22));
            h.height = height < 0 ? -height : height; // negative: rows stored top-down
            h.complete = true;
        }
    }
    return h;
}

void image_init(int flag, bool &ready, const char *what)
{
    m_sdl_thread_frees_its_data();
    if (ready)
        return;
    int state = IMG_Init(flag);
    ready = (state & flag) != 0;
    M_LOGD("%s:%d", what, state);
}

// Converts any decoded picture to BGRA (SDL's ARGB8888 lies B, G, R, A in memory) straight into
// the descriptor's own block, honouring the surface pitch. A palette or a colour key is first
// turned into alpha by SDL's surface conversion; every other format converts in one pass, without
// a whole intermediate copy of the picture. opaque: alpha forced to 255.
lv_img_dsc_t *surface_to_dsc(SDL_Surface *s, bool opaque)
{
    if (s->w <= 0 || s->h <= 0 || s->w > IMAGE_MAX_SIDE || s->h > IMAGE_MAX_SIDE) {
        M_LOGE("image %dx%d does not fit an image header (max %d)", s->w, s->h, IMAGE_MAX_SIDE);
        return nullptr;
    }
    SDL_Surface *keyed = nullptr;
    if (SDL_ISPIXELFORMAT_INDEXED(s->format->format) || SDL_HasColorKey(s)) {
        keyed = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
        if (!keyed) {
            M_LOGE("%s", SDL_GetError());
            return nullptr;
        }
    }
    SDL_Surface *from = keyed ? keyed : s;
    auto *dsc = static_cast<lv_img_dsc_t *>(calloc(1, sizeof(lv_img_dsc_t)));
    size_t row_bytes = static_cast<size_t>(s->w) * 4;
    size_t size = row_bytes * static_cast<size_t>(s->h);
    auto *data = static_cast<uint8_t *>(malloc(size));
    bool converted = false;
    if (dsc && data) {
        SDL_LockSurface(from);
        converted = SDL_ConvertPixels(s->w, s->h, from->format->format, from->pixels, from->pitch,
                                      SDL_PIXELFORMAT_ARGB8888, data, static_cast<int>(row_bytes)) == 0;
        SDL_UnlockSurface(from);
        if (!converted)
            M_LOGE("%s", SDL_GetError());
    }
    SDL_FreeSurface(keyed);
    if (!converted) {
        free(dsc);
        free(data);
        return nullptr;
    }
    if (opaque)
        for (size_t i = 3; i < size; i += 4)
            data[i] = 255;
    dsc->header.cf = LV_IMG_CF_TRUE_COLOR_ALPHA;
    dsc->header.w = static_cast<uint32_t>(s->w);
    dsc->header.h = static_cast<uint32_t>(s->h);
    dsc->data_size = static_cast<uint32_t>(size);
    dsc->data = data;
    return dsc;
}

} // namespace

namespace {

// Whether the picture open on f has a header of a size that may be decoded; f is left at its
// start for the decoder.
bool header_fits(FILE *f, const char *path, int max_side)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || st.st_size > IMAGE_FILE_MAX_BYTES) {
        M_LOGE("picture %s refused: %lld bytes, more than the %lld a picture may hold", path,
               static_cast<long long>(st.st_size), IMAGE_FILE_MAX_BYTES);
        return false;
    }
    PictureHeader h = read_picture_header(f);
    if (fseek(f, 0, SEEK_SET) != 0) {
        M_LOGE("picture %s cannot be read again from its start", path);
        return false;
    }
    if (!h.kind) {
        M_LOGE("picture %s refused: not a PNG, JPEG or BMP file", path);
        return false;
    }
    if (!h.complete) {
        M_LOGE("picture %s refused: the %s file ends before its size", path, h.kind);
        return false;
    }
    if (h.width <= 0 || h.height <= 0 || h.width > max_side || h.height > max_side) {
        M_LOGE("picture %s refused before decoding: %s of %ldx%ld, the limit is %dx%d", path, h.kind, h.width,
               h.height, max_side, max_side);
        return false;
    }
    return true;
}

// The checked file (at its start) is a JPEG; it is left at its start.
bool picture_is_jpeg(FILE *f)
{
    uint8_t b[3] = {};
    bool jpeg = fread(b, 1, 3, f) == 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
    fseek(f, 0, SEEK_SET);
    return jpeg;
}

// Opens a picture once and checks its header there: the decoder reads the same checked file,
// never a second open of the name. nullptr (logged) when it cannot be opened or is refused.
FILE *open_checked_picture(const char *path, int max_side)
{
    if (!path)
        return nullptr;
    FILE *f = m_path_fopen(m_path(path), "rb");
    if (!f) {
        M_LOGE("picture %s cannot be opened", path);
        return nullptr;
    }
    if (!header_fits(f, path, max_side)) {
        fclose(f);
        return nullptr;
    }
    return f;
}

// libjpeg's errors end the decode here instead of the process; its warnings (a cut file filled
// with grey) are not worth a line each.
// The decode's own state, found through the decompressor's client data (no cast between
// libjpeg's structures, whose alignments differ on 32-bit ARM).
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    const jpeg_decompress_struct *cinfo = nullptr;
};

void jpeg_error_exit(j_common_ptr c)
{
    auto *e = static_cast<JpegError *>(c->client_data);
    (*c->err->format_message)(c, e->message);
    longjmp(e->jump, 1);
}

void jpeg_no_output(j_common_ptr) {}

// Called by libjpeg before every row of input it takes in: a progressive picture past the scan
// limit ends there, its work bounded by the limit times the picture's blocks.
void jpeg_scan_check(j_common_ptr c)
{
    auto *e = static_cast<JpegError *>(c->client_data);
    if (!c->is_decompressor || !e || !e->cinfo)
        return;
    int scan = e->cinfo->input_scan_number;
    if (scan <= IMAGE_JPEG_MAX_SCANS)
        return;
    snprintf(e->message, sizeof(e->message), "more than %d scans", IMAGE_JPEG_MAX_SCANS);
    longjmp(e->jump, 1);
}

// Decodes the JPEG open on f into a new RGB surface; nullptr (logged) when libjpeg refuses it,
// its frame is beyond max_side, or it holds more scans than any picture needs. strict: also
// when libjpeg had to make up for damage (a file cut short, data out of order).
SDL_Surface *jpeg_decode(FILE *f, const char *path, int max_side, bool strict)
{
    jpeg_decompress_struct cinfo;
    JpegError err;
    jpeg_progress_mgr progress{};
    SDL_Surface *volatile s = nullptr;
    cinfo.err = jpeg_std_error(&err.mgr);
    cinfo.client_data = &err; // kept by jpeg_create_decompress
    err.cinfo = &cinfo;
    err.mgr.error_exit = jpeg_error_exit;
    err.mgr.output_message = jpeg_no_output;
    snprintf(err.message, sizeof(err.message), "damaged");
    if (setjmp(err.jump)) {
        M_LOGE("picture %s refused while decoding: %s", path, err.message);
        jpeg_destroy_decompress(&cinfo);
        if (s)
            SDL_FreeSurface(s);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    progress.progress_monitor = jpeg_scan_check;
    cinfo.progress = &progress;
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // The frame libjpeg takes is the one bounded, whatever the header scan found first.
    if (cinfo.image_width == 0 || cinfo.image_height == 0 || cinfo.image_width > static_cast<unsigned>(max_side) ||
        cinfo.image_height > static_cast<unsigned>(max_side)) {
        snprintf(err.message, sizeof(err.message), "a frame of %ux%u, the limit is %dx%d", cinfo.image_width,
                 cinfo.image_height, max_side, max_side);
        longjmp(err.jump, 1);
    }
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    s = SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                                       24, SDL_PIXELFORMAT_RGB24);
    if (!s) {
        snprintf(err.message, sizeof(err.message), "%s", SDL_GetError());
        longjmp(err.jump, 1);
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = static_cast<uint8_t *>(s->pixels) + static_cast<size_t>(cinfo.output_scanline) * s->pitch;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    if (strict && err.mgr.num_warnings > 0) {
        snprintf(err.message, sizeof(err.message), "damaged (%ld places made up by the decoder)",
                 err.mgr.num_warnings);
        longjmp(err.jump, 1);
    }
    jpeg_destroy_decompress(&cinfo);
    return s;
}

// Decodes a picture from the checked file; nullptr when it is refused (refused set, when
// given) or cannot be decoded. JPEG is decoded here, within the scan limit; PNG and BMP by SDL.
SDL_Surface *load_checked(const char *path, int max_side, bool *refused = nullptr, bool strict = false)
{
    m_sdl_thread_frees_its_data();
    FILE *f = open_checked_picture(path, max_side);
    if (refused)
        *refused = !f;
    if (!f)
        return nullptr;
    if (picture_is_jpeg(f)) {
        SDL_Surface *s = jpeg_decode(f, path, max_side, strict);
        fclose(f);
        if (!s && refused)
            *refused = true;
        return s;
    }
    SDL_RWops *rw = SDL_RWFromFP(f, SDL_TRUE);
    if (!rw) {
        fclose(f);
        return nullptr;
    }
    return IMG_Load_RW(rw, 1);
}

} // namespace

bool image_header_fits(const char *path, int max_side)
{
    FILE *f = open_checked_picture(path, max_side);
    if (!f)
        return false;
    fclose(f);
    return true;
}

bool image_decodes(const char *path, int max_side)
{
    SDL_Surface *s = load_checked(path, max_side, nullptr, true);
    if (!s)
        return false;
    SDL_FreeSurface(s);
    return true;
}

lv_img_dsc_t *load_image(const char *path)
{
    image_init(IMG_INIT_PNG, png_ready, "png_init_state");
    bool refused = false;
    SDL_Surface *s = load_checked(path, IMAGE_MAX_SIDE, &refused);
    if (refused)
        return nullptr;
    if (!s) {
        M_LOGE("%s:%s", IMG_GetError(), path ? path : "(null)");
        png_ready = false;
        return nullptr;
    }
    lv_img_dsc_t *dsc = surface_to_dsc(s, false);
    SDL_FreeSurface(s);
    if (dsc)
        NAME_DESCRIPTOR(dsc, path); // the host's object tree shows which file a picture came from
    return dsc;
}

lv_img_dsc_t *load_image_png(const char *path)
{
    return load_image(path);
}

lv_img_dsc_t *load_image_jpg(const char *path)
{
    image_init(IMG_INIT_JPG, jpg_ready, "jpg_init_state");
    bool refused = false;
    SDL_Surface *s = load_checked(path, IMAGE_MAX_SIDE, &refused);
    if (refused)
        return nullptr;
    if (!s) {
        M_LOGE("%s", IMG_GetError());
        jpg_ready = false;
        return nullptr;
    }
    lv_img_dsc_t *dsc = surface_to_dsc(s, true);
    SDL_FreeSurface(s);
    if (dsc)
        NAME_DESCRIPTOR(dsc, path);
    return dsc;
}

void image_free(lv_img_dsc_t **image)
{
    if (!image || !*image)
        return;
    NAME_DESCRIPTOR(*image, nullptr);
    free(const_cast<uint8_t *>((*image)->data));
    free(*image);
    *image = nullptr;
}

int jpg_to_bmp_Flip(const char *jpg_path, const char *bmp_path)
{
    image_init(IMG_INIT_JPG, jpg_ready, "jpg_init_state");
    bool refused = false;
    SDL_Surface *s = load_checked(jpg_path, IMAGE_RAW_MAX_SIDE, &refused);
    if (refused)
        return -1;
    if (!s) {
        M_LOGE("%s:%s", IMG_GetError(), jpg_path ? jpg_path : "(null)");
        jpg_ready = false;
        return -1;
    }
    // 24-bit B, G, R is what SDL writes as a plain 54-byte-header BMP.
    SDL_Surface *bgr = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_BGR24, 0);
    SDL_FreeSurface(s);
    if (!bgr) {
        M_LOGE("%s", SDL_GetError());
        return -1;
    }
    int saved = SDL_SaveBMP(bgr, m_path(kTmpBmp).c_str());
    SDL_FreeSurface(bgr);
    if (saved != 0) {
        M_LOGE("%s:%s", SDL_GetError(), kTmpBmp);
        return -1;
    }
    int ret = BMPOverturn_V(kTmpBmp, bmp_path);
    char cmd[64];
    snprintf(cmd, sizeof(cmd), "rm %s", kTmpBmp);
    run_shell_cmd(cmd);
    printf("rm file: %s\n", kTmpBmp);
    if (ret != 0)
        return -1;
    run_shell_cmd("sync");
    return 0;
}

int read_png_file(m_png_image *img, const char *path)
{
    if (!img || !path)
        return -1;
    memset(img, 0, sizeof(*img));
    // Checked and decoded through the one descriptor.
    FILE *fp = open_checked_picture(path, IMAGE_RAW_MAX_SIDE);
    if (!fp)
        return -1;
    png_byte header[8];
    if (fread(header, 1, 8, fp) != 8 || png_sig_cmp(header, 0, 8)) {
        M_LOGE("%s is not recognized as a PNG file", path);
        fclose(fp);
        return -1;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) {
        M_LOGE("png_create_read_struct failed ");
        fclose(fp);
        return -1;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        M_LOGE("png_create_info_struct failed ");
        png_destroy_read_struct(&png, nullptr, nullptr);
        fclose(fp);
        return -1;
    }
    img->png_ptr = png;
    img->info_ptr = info;
    if (setjmp(png_jmpbuf(png))) {
        M_LOGE("Error during read_image");
        png_rows_free(img);
        fclose(fp);
        return -1;
    }
    png_init_io(png, fp);
    png_set_sig_bytes(png, 8);
    // libpng refuses a larger header itself, before any row exists.
    png_set_user_limits(png, IMAGE_RAW_MAX_SIDE, IMAGE_RAW_MAX_SIDE);
    png_read_info(png, info);
    img->width = static_cast<int>(png_get_image_width(png, info));
    img->height = static_cast<int>(png_get_image_height(png, info));
    img->color_type = png_get_color_type(png, info);
    img->bit_depth = png_get_bit_depth(png, info);
    img->number_of_passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    size_t rowbytes = png_get_rowbytes(png, info);
    img->row_pointers = static_cast<png_bytep *>(calloc(static_cast<size_t>(img->height), sizeof(png_bytep)));
    if (!img->row_pointers)
        png_error(png, "out of memory");
    for (int y = 0; y < img->height; y++) {
        img->row_pointers[y] = static_cast<png_bytep>(malloc(rowbytes));
        if (!img->row_pointers[y])
            png_error(png, "out of memory");
    }
    png_read_image(png, img->row_pointers);
    fclose(fp);
    return 0;
}

void png_rows_free(m_png_image *img)
{
    if (!img)
        return;
    if (img->row_pointers) {
        for (int y = 0; y < img->height; y++)
            free(img->row_pointers[y]);
        free(img->row_pointers);
        img->row_pointers = nullptr;
    }
    if (img->png_ptr) {
        auto png = static_cast<png_structp>(img->png_ptr);
        auto info = static_cast<png_infop>(img->info_ptr);
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        img->png_ptr = nullptr;
        img->info_ptr = nullptr;
    }
}

unsigned char *load_image_bgra8888(const char *path, int *width, int *height)
{
    m_sdl_thread_frees_its_data();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        printf("Failed to initialize SDL: %s\n", SDL_GetError());
        return nullptr;
    }
    if (!(IMG_Init(IMG_INIT_PNG) & IMG_INIT_PNG)) {
        printf("Failed to initialize SDL_image: %s\n", IMG_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    unsigned char *out = nullptr;
    SDL_Surface *s = load_checked(path, IMAGE_RAW_MAX_SIDE);
    if (!s) {
        printf("Failed to load image: %s\n", IMG_GetError());
    } else {
        printf("width:%d height:%d\n", s->w, s->h);
        SDL_Surface *c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
        if (!c) {
            printf("Failed to convert surface to BGRA8888: %s\n", SDL_GetError());
        } else {
            size_t row = static_cast<size_t>(c->w) * 4;
            out = static_cast<unsigned char *>(malloc(row * static_cast<size_t>(c->h)));
            if (!out) {
                printf("Failed to allocate memory for BGRA8888 data.\n");
            } else {
                for (int y = 0; y < c->h; y++)
                    memcpy(out + row * static_cast<size_t>(y),
                           static_cast<const unsigned char *>(c->pixels) + static_cast<size_t>(c->pitch) * static_cast<size_t>(y), row);
                if (width)
                    *width = c->w;
                if (height)
                    *height = c->h;
            }
            SDL_FreeSurface(c);
        }
        SDL_FreeSurface(s);
    }
    // The image library stays up: the other loaders keep using it.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return out;
}

int load_logo_rgb24(const char *path, rgb_bitmap *bitmap)
{
    constexpr int kW = 150, kH = 60;
    if (!bitmap)
        return -1;
    SDL_Surface *s = load_checked(path, IMAGE_RAW_MAX_SIDE);
    if (!s) {
        printf("Error loading image: %s\n", IMG_GetError());
        return -1;
    }
    int bpp = s->format->BytesPerPixel;
    if (!s->pixels || bpp != 4 || s->w < kW || s->h < kH) {
        printf("Source pixel buffer is NULL.\n");
        SDL_FreeSurface(s);
        return -1;
    }
    auto *pixels = static_cast<unsigned char *>(malloc(kW * kH * 3));
    if (!pixels) {
        SDL_FreeSurface(s);
        return -1;
    }
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++)
            memcpy(pixels + (y * kW + x) * 3, static_cast<const unsigned char *>(s->pixels) + y * s->pitch + x * 4, 3);
    bitmap->width = kW;
    bitmap->height = kH;
    bitmap->pixels = pixels;
    int ret = 0;
    if (s->format->Rmask == 0xff0000) {
        printf("The image is in ARGB format.\n");
        ret = 2;
    } else if (s->format->Rmask == 0xff) {
        printf("The image is in RGBA format.\n");
        ret = 1;
    } else {
        printf("Unknown color format.\n");
    }
    SDL_FreeSurface(s);
    return ret;
}
