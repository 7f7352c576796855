// The media stand-in's buffer pools and video decoder.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include <chrono>
#include <thread>
#include <vector>

#include "playback_fixture.h"
#include "rkmedia_api.h"
#include "rkmedia_mb_pool.h"
#include "rkmedia_vdec.h"

using namespace std::chrono_literals;

TEST(MbPool, HandsOutItsBuffersUntilReleasedAndWakesAWaiterOnDestroy)
{
    MB_POOL_PARAM_S p{};
    p.u32Cnt = 2;
    p.enMediaType = MB_TYPE_H264;
    // u32Size stays 0, so the buffer size has to come from these dimensions: 64 * 48 * 3 / 2 =
    // 4608 bytes for NV12.
    p.stImageInfo = {64, 48, 64, 48, IMAGE_TYPE_NV12};
    MEDIA_BUFFER_POOL pool = RK_MPI_MB_POOL_Create(&p);
    ASSERT_NE(pool, nullptr);

    MEDIA_BUFFER a = RK_MPI_MB_POOL_GetBuffer(pool, RK_FALSE);
    MEDIA_BUFFER b = RK_MPI_MB_POOL_GetBuffer(pool, RK_FALSE);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(RK_MPI_MB_GetSize(a), 64u * 48 * 3 / 2); // size 0: one picture of the image information
    // Both buffers are out, and RK_FALSE asks for an answer at once instead of a wait.
    EXPECT_EQ(RK_MPI_MB_POOL_GetBuffer(pool, RK_FALSE), nullptr);

    // A shortened buffer comes back at the full size.
    EXPECT_EQ(RK_MPI_MB_SetSize(a, 10), RK_ERR_SYS_OK);
    RK_MPI_MB_ReleaseBuffer(a);
    // Taking the released buffer again also empties the pool, which the waiter below needs in
    // order to block.
    MEDIA_BUFFER again = RK_MPI_MB_POOL_GetBuffer(pool, RK_FALSE);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(RK_MPI_MB_GetSize(again), 64u * 48 * 3 / 2);

    // Starts as a non-null marker, so the nullptr checked after the join can only have come from
    // the woken call.
    MEDIA_BUFFER waited = reinterpret_cast<MEDIA_BUFFER>(1);
    std::thread waiter([&] { waited = RK_MPI_MB_POOL_GetBuffer(pool, RK_TRUE); });
    // Gives the thread time to get into its blocking call, so that the destroy meets a waiter
    // rather than a late caller.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(RK_MPI_MB_POOL_Destroy(pool), RK_ERR_SYS_OK);
    waiter.join();
    EXPECT_EQ(waited, nullptr);
    // Buffers in use outlive their pool.
    memset(RK_MPI_MB_GetPtr(b), 0x5a, RK_MPI_MB_GetSize(b));
    RK_MPI_MB_ReleaseBuffer(b);
    RK_MPI_MB_ReleaseBuffer(again);
    EXPECT_EQ(RK_MPI_MB_POOL_Destroy(pool), RK_ERR_SYS_UNEXIST);
}

TEST(MbPool, RefusesParametersWithoutASize)
{
    MB_POOL_PARAM_S p{};
    p.u32Cnt = 3;
    p.enMediaType = MB_TYPE_H264;
    // Neither a byte size nor image dimensions are set, so there is nothing to size the three
    // buffers from.
    EXPECT_EQ(RK_MPI_MB_POOL_Create(&p), nullptr);
    // The reverse case: a usable size of 100 bytes, but no buffers to make.
    p.u32Cnt = 0;
    p.u32Size = 100;
    EXPECT_EQ(RK_MPI_MB_POOL_Create(&p), nullptr);
}

// Annex-B packets of the fixture file, through the same filter as playback.
std::vector<std::vector<uint8_t>> annexb_packets(const std::string &path)
{
    std::vector<std::vector<uint8_t>> out;
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return out;
    avformat_find_stream_info(fmt, nullptr);
    int vs = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVBSFContext *bsf = nullptr;
    av_bsf_alloc(av_bsf_get_by_name("h264_mp4toannexb"), &bsf);
    // MP4 keeps the H.264 parameter sets in the stream's codec parameters, not in the packets. The
    // filter needs them before av_bsf_init to put them into its output, without which a decoder
    // could not start.
    avcodec_parameters_copy(bsf->par_in, fmt->streams[vs]->codecpar);
    av_bsf_init(bsf);
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        // A successful send takes over the packet's data and leaves pkt blank, which is why the
        // same packet can receive the filter's output.
        if (pkt->stream_index == vs && av_bsf_send_packet(bsf, pkt) == 0) {
            // One input may give several outputs, so the filter is drained before the next read.
            while (av_bsf_receive_packet(bsf, pkt) == 0) {
                out.emplace_back(pkt->data, pkt->data + pkt->size);
                av_packet_unref(pkt);
            }
        }
        // Frees packets of other streams and those the filter refused; after a drained send pkt is
        // already blank and this does nothing.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    av_bsf_free(&bsf);
    avformat_close_input(&fmt);
    return out;
}

TEST(Vdec, DecodesEachPacketIntoAnNv12PictureAtOnce)
{
    std::string path = make_test_mp4();
    ASSERT_FALSE(path.empty());
    auto packets = annexb_packets(path);
    // 4 s at 25 frames a second, one packet for each picture.
    ASSERT_EQ(packets.size(), 100u);

    VDEC_CHN_ATTR_S attr{RK_CODEC_TYPE_H264, VIDEO_MODE_STREAM, VIDEO_DECODEC_HADRWARE};
    ASSERT_EQ(RK_MPI_VDEC_CreateChn(5, &attr), RK_ERR_SYS_OK);
    EXPECT_EQ(RK_MPI_VDEC_CreateChn(5, &attr), RK_ERR_SYS_EXIST);
    // The file starts with a key frame and has no B-frames, so each packet can be decoded using
    // only those before it and none has to be held back for reordering.
    for (int i = 0; i < 3; i++) {
        MEDIA_BUFFER mb = RK_MPI_MB_CreateBuffer(static_cast<RK_U32>(packets[i].size()), RK_TRUE, 0);
        memcpy(RK_MPI_MB_GetPtr(mb), packets[i].data(), packets[i].size());
        EXPECT_EQ(RK_MPI_SYS_SendMediaBuffer(RK_ID_VDEC, 5, mb), RK_ERR_SYS_OK);
        RK_MPI_MB_ReleaseBuffer(mb);
        // A time-out of 0 does not wait: the picture must already be queued when the send returns.
        MEDIA_BUFFER pic = RK_MPI_SYS_GetMediaBuffer(RK_ID_VDEC, 5, 0);
        ASSERT_NE(pic, nullptr) << "packet " << i << " gave no picture";
        MB_IMAGE_INFO_S info{};
        ASSERT_EQ(RK_MPI_MB_GetImageInfo(pic, &info), RK_ERR_SYS_OK);
        EXPECT_EQ(info.enImgType, IMAGE_TYPE_NV12);
        EXPECT_EQ(info.u32Width, 320u);
        EXPECT_EQ(info.u32Height, 240u);
        EXPECT_EQ(RK_MPI_MB_GetSize(pic), 320u * 240 * 3 / 2);
        RK_MPI_MB_ReleaseBuffer(pic);
    }
    // Garbage is refused without a picture, and the stream goes on.
    MEDIA_BUFFER junk = RK_MPI_MB_CreateBuffer(64, RK_TRUE, 0);
    // Bytes of 0xff contain no Annex-B start code, so no unit can be found in the buffer.
    memset(RK_MPI_MB_GetPtr(junk), 0xff, 64);
    RK_MPI_SYS_SendMediaBuffer(RK_ID_VDEC, 5, junk);
    RK_MPI_MB_ReleaseBuffer(junk);
    EXPECT_EQ(RK_MPI_SYS_GetMediaBuffer(RK_ID_VDEC, 5, 0), nullptr);
    EXPECT_EQ(RK_MPI_VDEC_DestroyChn(5), RK_ERR_SYS_OK);

    VDEC_CHN_ATTR_S bad{RK_CODEC_TYPE_NONE, VIDEO_MODE_STREAM, VIDEO_DECODEC_HADRWARE};
    // The codec type is checked at creation, so channel 6 never exists and needs no destroy.
    EXPECT_EQ(RK_MPI_VDEC_CreateChn(6, &bad), RK_ERR_SYS_NOT_SUPPORT);
}
