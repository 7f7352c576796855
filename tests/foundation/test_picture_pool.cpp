// The picture pool: a block given back serves the next taker of its size, so a program that
// takes and gives the same sizes frame after frame takes nothing new from the heap after the
// first round.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tool/m_picture_pool.h"

namespace {

// The sizes the pipeline takes every frame: a 640x480 frame, a 1440x1080 ARGB and NV12 picture,
// a small picture-in-picture window and a size just past a grain.
constexpr size_t kSizes[] = {640 * 480 * 3, 1440 * 1080 * 4, 1440 * 1080 * 3 / 2, 200 * 150 * 3, 64 * 1024 + 1};

} // namespace

TEST(PicturePool, TheSameSizesTakenAgainTakeNoNewBlocks)
{
    for (int held : {1, 3}) {
        // First round: every size gets the blocks it needs.
        std::vector<std::pair<uint8_t *, size_t>> taken;
        for (int copy = 0; copy < held; copy++)
            for (size_t bytes : kSizes) {
                size_t cap = 0;
                uint8_t *b = picture_pool_take(bytes, false, &cap);
                ASSERT_NE(b, nullptr);
                EXPECT_GE(cap, bytes);
                taken.emplace_back(b, cap);
            }
        for (auto &[b, cap] : taken)
            picture_pool_give(b, cap);
        const long fresh = picture_pool_fresh_blocks();
        for (int round = 0; round < 50; round++) {
            taken.clear();
            for (int copy = 0; copy < held; copy++)
                for (size_t bytes : kSizes) {
                    size_t cap = 0;
                    uint8_t *b = picture_pool_take(bytes, round % 2 == 0, &cap);
                    ASSERT_NE(b, nullptr);
                    EXPECT_GE(cap, bytes);
                    EXPECT_LE(cap, bytes + bytes / 2 + 64 * 1024) << "no far larger block for a small size";
                    memset(b, 0x5A, bytes);
                    taken.emplace_back(b, cap);
                }
            for (auto &[b, cap] : taken)
                picture_pool_give(b, cap);
        }
        EXPECT_EQ(picture_pool_fresh_blocks(), fresh) << held << " of each size held at once";
    }
}

TEST(PicturePool, ABufferKeepsItsBlockAndZeroesWhenFitted)
{
    PictureBuf buf;
    uint8_t *a = buf.fit(1000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a[999], 0);
    a[0] = 7;
    EXPECT_EQ(buf.fit(1000), a) << "same size: same block and pixels";
    EXPECT_EQ(a[0], 7);
    EXPECT_EQ(buf.at_least(500), a) << "scratch space never shrinks";
    EXPECT_EQ(buf.size(), 500u);

    // Dropped and made again, the buffer gets a block from the pool, not the heap.
    const long fresh = picture_pool_fresh_blocks();
    for (int i = 0; i < 20; i++) {
        PictureBuf frame(640 * 480 * 3);
        ASSERT_NE(frame.data(), nullptr);
        EXPECT_EQ(frame.data()[640 * 480 * 3 - 1], 0) << "fitted buffers read as new ones";
        frame.data()[640 * 480 * 3 - 1] = 9;
    }
    EXPECT_LE(picture_pool_fresh_blocks(), fresh + 1);
}
