// The libdrm back end and the DMA buffer toolbox on a machine without a display: every step
// fails with its message and leaves nothing open.
#include <gtest/gtest.h>

#include <filesystem>

#include "display/dma_buf.h"
#include "display/drm_display.h"
#include "support/test_root.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

std::string card()
{
    return test_root() + "/dev/dri/card0";
}

} // namespace

TEST(LibdrmBackEnd, NoDeviceNodeMeansNoDisplay)
{
    std::filesystem::remove(card());
    CaptureStderr();
    EXPECT_EQ(drm_init(32), -1);
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("drm open failed"), std::string::npos) << err;
    EXPECT_EQ(g_drm_dev, nullptr);
}

TEST(LibdrmBackEnd, ANodeThatIsNoDrmDeviceFailsSetUp)
{
    test_write_file(card(), "");
    CaptureStderr();
    EXPECT_EQ(drm_init(32), -1);
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("drm get resource failed"), std::string::npos) << err;
    EXPECT_NE(err.find("drm setup failed"), std::string::npos) << err;
    EXPECT_EQ(g_drm_dev, nullptr);
    std::filesystem::remove(card());
}

TEST(DmaBuffers, WithoutTheDeviceEveryBufferOperationFails)
{
    std::filesystem::remove(card());
    unload_drm();
    CaptureStdout();
    EXPECT_EQ(load_drm(), -1);
    EXPECT_FALSE(dma_buf_ready());
    int fd = -1;
    uint32_t handle = 0;
    size_t size = 0;
    EXPECT_EQ(drm_buf_alloc(64, 64, 32, &fd, &handle, &size, 0), nullptr);
    EXPECT_EQ(drm_buf_free(fd, handle, nullptr, 0), -1);
    void *addr = nullptr;
    EXPECT_LT(dma_heap_buf_alloc("/dev/dma_heap/system", 4096, &fd, &addr), 0);
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("failed to open /dev/dri/card0"), std::string::npos) << out;
    EXPECT_NE(out.find("open /dev/dma_heap/system fail!"), std::string::npos) << out;
}

TEST(DmaBuffers, BindsDrmIoctlAndFailsCleanlyOnANodeThatIsNoDevice)
{
    test_write_file(card(), "");
    CaptureStdout();
    ASSERT_EQ(load_drm(), 0);
    EXPECT_TRUE(dma_buf_ready());
    int fd = -1;
    EXPECT_EQ(drm_buf_alloc(64, 64, 32, &fd, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(drm_buf_free(-1, 1, nullptr, 0), -1);
    EXPECT_EQ(drm_buf_phys_addr(1), 0u);
    unload_drm();
    EXPECT_FALSE(dma_buf_ready());
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("-----load_drm--------"), std::string::npos) << out;
    EXPECT_NE(out.find("failed to create dumb buffer"), std::string::npos) << out;
    std::filesystem::remove(card());
}
