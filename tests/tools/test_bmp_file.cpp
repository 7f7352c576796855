// The header checks both tools rely on to keep every row read inside the file.
#include <gtest/gtest.h>

#include <climits>

#include "common/bmp_file.h"

// Checks the two size calculations that decide whether a BMP's rows can be read: the padded length
// of one row, and whether the rows the header claims end inside the file.
TEST(BmpFile, RowLengthIsPaddedToFourBytes)
{
    const struct {
        int32_t width;
        uint16_t bpp;
        // The largest width gives 2147483647 * 4 = 8589934588, which needs more than 32 bits; -1
        // stands for a width or depth with no usable row.
        int64_t length;
    } cases[] = {
        {1, 24, 4},  {2, 24, 8},  {3, 24, 12}, {4, 24, 12}, {3, 32, 12}, {1, 8, 4}, {5, 1, -1} /* under one byte */,
        {0, 24, -1}, {-3, 24, -1}, {3, 0, -1}, {INT32_MAX, 32, 8589934588LL},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bmp_row_length(c.width, c.bpp), c.length) << c.width << "x" << c.bpp;
}

TEST(BmpFile, RowsMustLieInsideTheFile)
{
    // Builds only the four fields the check depends on; hd{} zeroes the rest.
    auto header = [](int32_t w, int32_t h, uint16_t bpp, uint32_t offset) {
        bmp_header hd{};
        hd.width = w;
        hd.height = h;
        hd.bpp = bpp;
        hd.data_offset = offset;
        return hd;
    };
    const struct {
        bmp_header h;
        // Offset plus rows times row length may equal the size but not pass it: 54 + 2 * 12 = 78
        // fits in 78 and fails in 77.
        int64_t file_size;
        bool fits;
    } cases[] = {
        {header(4, 2, 24, 54), 78, true},
        {header(4, 2, 24, 54), 77, false},
        {header(4, -2, 24, 54), 78, true}, // top-down
        {header(3, 3, 32, 54), 90, true},
        {header(4, 0, 24, 54), 1000, false},
        {header(4, INT32_MIN, 24, 54), INT64_MAX, false},
        {header(INT32_MAX, INT32_MAX, 65535, 54), INT64_MAX, false}, // would overflow 64 bits
        {header(1, 1, 24, UINT32_MAX), 100, false},
        {header(2, 2, 24, 54), -1, false}, // size unknown
    };
    for (const auto &c : cases)
        EXPECT_EQ(bmp_rows_fit(c.h, c.file_size), c.fits)
            << c.h.width << "x" << c.h.height << "x" << c.h.bpp << " in " << c.file_size;
}
