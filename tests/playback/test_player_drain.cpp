// Playback to the end of files whose pictures are reordered (B-frames): the decoder is drained,
// so every picture of the file reaches the screen; and the stream encoder's IDR on request.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "playback_fixture.h"
#include "rkmedia/host_rkmedia.h"
#include "rkmedia_api.h"
#include "rkmedia_venc.h"
#include "sensor/m_player_video.h"
#include "support/test_process.h"

using namespace std::chrono_literals;

namespace {

// NAL unit types of an Annex-B access unit.
std::vector<int> nal_types(const uint8_t *d, size_t n)
{
    std::vector<int> types;
    for (size_t i = 0; i + 3 < n; i++) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            types.push_back(d[i + 3] & 0x1F);
            i += 2;
        }
    }
    return types;
}

bool has(const std::vector<int> &v, int t)
{
    for (int x : v)
        if (x == t)
            return true;
    return false;
}

} // namespace

TEST(PlayerEnd, EveryFrameOfTheFileIsShown)
{
    struct row {
        const char *name;
        const char *x264; // encoder options of the file
        int frames;
    };
    const row rows[] = {
        {"bframes2.mp4", "-bf 2 -g 25", 75},
        {"bframes3_pyramid.mp4", "-bf 3 -b_strategy 0 -x264-params b-pyramid=normal -g 30", 90},
        {"no_bframes.mp4", "-bf 0 -g 25", 50},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        std::string args = std::string("-f lavfi -i testsrc=size=160x120:rate=25 -frames:v ") +
                           std::to_string(r.frames) + " -c:v libx264 " + r.x264 + " -pix_fmt yuv420p";
        std::string path = make_media(r.name, args);
        ASSERT_FALSE(path.empty()) << "ffmpeg could not make the fixture";
        ASSERT_GE(open_MP4File(path.c_str()), 0);
        // The player holds after its first packets until the user starts it.
        EXPECT_EQ(play_to_the_end(), r.frames);
    }
}

TEST(StreamEncoder, RequestedIdrPictureComesNextWithItsParameterSets)
{
    const int w = 160, h = 128, chn = 11;
    VENC_CHN_ATTR_S a{};
    a.stVencAttr.enType = RK_CODEC_TYPE_H264;
    a.stVencAttr.imageType = IMAGE_TYPE_NV12;
    a.stVencAttr.u32VirWidth = a.stVencAttr.u32PicWidth = w;
    a.stVencAttr.u32VirHeight = a.stVencAttr.u32PicHeight = h;
    a.stVencAttr.u32Profile = 100;
    a.stRcAttr.enRcMode = VENC_RC_MODE_H264VBR;
    a.stRcAttr.stH264Vbr.u32Gop = 50;
    a.stRcAttr.stH264Vbr.fr32DstFrameRateNum = 25;
    a.stRcAttr.stH264Vbr.fr32DstFrameRateDen = 1;
    a.stRcAttr.stH264Vbr.u32MaxBitRate = 1000000;
    ASSERT_EQ(RK_MPI_VENC_CreateChn(chn, &a), RK_ERR_SYS_OK);
    EXPECT_EQ(RK_MPI_VENC_RequestIDR(chn + 1, RK_FALSE), RK_ERR_SYS_UNEXIST);

    // One picture at a time, each coded before the next goes in; the request comes after
    // picture 5 and picture 6 is the IDR picture, where the GOP would have none.
    const int ask_after = 5;
    std::vector<std::vector<int>> types;
    for (int i = 0; i < 12; i++) {
        MB_IMAGE_INFO_S info{w, h, w, h, IMAGE_TYPE_NV12};
        MEDIA_BUFFER in = RK_MPI_MB_CreateImageBuffer(&info, RK_TRUE, 0);
        ASSERT_NE(in, nullptr);
        memset(RK_MPI_MB_GetPtr(in), 16 + i * 8, RK_MPI_MB_GetSize(in));
        RK_MPI_MB_SetTimestamp(in, 1000000 + i * 40000);
        ASSERT_EQ(RK_MPI_SYS_SendMediaBuffer(RK_ID_VENC, chn, in), RK_ERR_SYS_OK);
        RK_MPI_MB_ReleaseBuffer(in);
        MEDIA_BUFFER out = RK_MPI_SYS_GetMediaBuffer(RK_ID_VENC, chn, 10000);
        ASSERT_NE(out, nullptr) << "picture " << i << " was not coded";
        types.push_back(nal_types(static_cast<const uint8_t *>(RK_MPI_MB_GetPtr(out)), RK_MPI_MB_GetSize(out)));
        EXPECT_EQ(RK_MPI_MB_GetTimestamp(out), 1000000u + i * 40000u);
        RK_MPI_MB_ReleaseBuffer(out);
        if (i == ask_after) {
            EXPECT_EQ(RK_MPI_VENC_RequestIDR(chn, RK_FALSE), RK_ERR_SYS_OK);
        }
    }
    EXPECT_EQ(RK_MPI_VENC_DestroyChn(chn), RK_ERR_SYS_OK);
    for (int i = 0; i < static_cast<int>(types.size()); i++) {
        bool idr = i == 0 || i == ask_after + 1;
        SCOPED_TRACE(i);
        EXPECT_EQ(has(types[i], 5), idr);
        EXPECT_EQ(has(types[i], 7) && has(types[i], 8), idr);
    }
}
