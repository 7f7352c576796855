// BMP files for the display tools' tests, written byte by byte.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct bmp_rgba {
    uint8_t r, g, b, a;
};

inline void put16(std::string &s, uint16_t v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}

inline void put32(std::string &s, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Both headers; height as stored (negative: top-down).
inline std::string bmp_headers(int32_t width, int32_t height, uint16_t bpp, uint32_t data_offset = 54,
                               uint32_t info_size = 40)
{
    std::string s;
    s += "BM";
    put32(s, 0); // file size: not used by the tools
    put32(s, 0);
    put32(s, data_offset);
    put32(s, info_size);
    put32(s, static_cast<uint32_t>(width));
    put32(s, static_cast<uint32_t>(height));
    put16(s, 1);
    put16(s, bpp);
    put32(s, 0);
    put32(s, 0);
    for (int i = 0; i < 4; i++)
        put32(s, 0);
    return s;
}

// A whole file: pixel (x, y) with y = 0 the top row of the picture, stored bottom-up for a
// positive height, top-down for a negative one; rows padded to 4 bytes with 0xEE so that
// padding read as a pixel shows.
inline std::string bmp_file(int32_t width, int32_t height, uint16_t bpp,
                            const std::function<bmp_rgba(int x, int y)> &pixel)
{
    std::string s = bmp_headers(width, height, bpp);
    const int rows = height < 0 ? -height : height;
    const int bytes = bpp / 8;
    const int row_length = (width * bytes + 3) / 4 * 4;
    for (int r = 0; r < rows; r++) {
        const int y = height < 0 ? r : rows - 1 - r;
        int written = 0;
        for (int x = 0; x < width; x++) {
            bmp_rgba p = pixel(x, y);
            s.push_back(static_cast<char>(p.b));
            s.push_back(static_cast<char>(p.g));
            s.push_back(static_cast<char>(p.r));
            if (bytes == 4)
                s.push_back(static_cast<char>(p.a));
            written += bytes;
        }
        for (; written < row_length; written++)
            s.push_back(static_cast<char>(0xEE));
    }
    return s;
}

// A colour that tells every pixel apart: red = x, green = y, blue = tag.
inline std::function<bmp_rgba(int, int)> bmp_coords(uint8_t tag, uint8_t alpha = 0x80)
{
    return [=](int x, int y) { return bmp_rgba{static_cast<uint8_t>(x), static_cast<uint8_t>(y), tag, alpha}; };
}

// The display word the tools make of a pixel.
inline uint32_t bmp_word(uint8_t a, uint8_t r, uint8_t g, uint8_t b)
{
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
}
