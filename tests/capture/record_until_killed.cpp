// A recording that runs until it is killed: a small encoder and the multiplexer at 25 pictures
// a second, one piece named by the first argument (a device path). After each picture has
// reached the multiplexer it prints the picture's number, so that whoever kills it knows how
// much of the recording was handed over before the cut.
// With --card-bytes=N the card holds only N bytes of the file (a full card): the recording
// runs until the multiplexer reports a write failure, then stops as the recorder does.
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "rkmedia/host_rkmedia.h"
#include "rkmedia_api.h"
#include "rkmedia_muxer.h"
#include "rkmedia_venc.h"

namespace {

constexpr int kW = 320, kH = 240, kFps = 25;
const char *piece_name = nullptr;

std::atomic<bool> write_failed{false};

RK_S32 name_piece(RK_VOID *, RK_CHAR *name, RK_U32)
{
    snprintf(name, MUXER_FILE_NAME_LEN, "%s", piece_name);
    return 0;
}

void muxer_event(RK_EVENT_HANDLE, void *event)
{
    auto *ev = static_cast<EVENT_S *>(event);
    if (ev->type == MUXER_EVENT_ERR_CREATE_FILE_FAIL || ev->type == MUXER_EVENT_ERR_WRITE_FILE_FAIL)
        write_failed = true;
}

} // namespace

int main(int argc, char **argv)
{
    long card_bytes = -1;
    if (argc == 3 && strncmp(argv[2], "--card-bytes=", 13) == 0)
        card_bytes = atol(argv[2] + 13);
    if (argc < 2 || (argc == 3 && card_bytes < 0) || argc > 3 || strcmp(argv[1], "--help") == 0) {
        fprintf(stderr, "usage: record_until_killed DEVICE_PATH.mp4 [--card-bytes=N]   (VR_ROOT names the root)\n");
        return 2;
    }
    piece_name = argv[1];
    if (card_bytes >= 0)
        host_muxer_set_card_room(card_bytes);
    VENC_CHN_ATTR_S v{};
    v.stVencAttr = {RK_CODEC_TYPE_H264, IMAGE_TYPE_NV12, kW, kH, 100, 0, kW, kH, 0, {}};
    v.stRcAttr.enRcMode = VENC_RC_MODE_H264VBR;
    v.stRcAttr.stH264Vbr = {kFps, kFps, 1, kFps, 1, 0, 1000000};
    MUXER_CHN_ATTR_S m{};
    m.enMode = MUXER_TYPE_MP4;
    m.stSplitAttr.enSplitType = MUXER_SPLIT_TYPE_TIME;
    m.stSplitAttr.u32TimeLenSec = 3600;
    m.stSplitAttr.enSplitNameType = MUXER_SPLIT_NAME_TYPE_CALLBACK;
    m.stSplitAttr.stNameCallBackAttr.pcbRequestFileNames = name_piece;
    m.stVideoStreamParam = {RK_CODEC_TYPE_H264, IMAGE_TYPE_NV12, kW, kH, 1000000, kFps, 100, 41};
    MPP_CHN_S venc{RK_ID_VENC, 0, 0};
    MUXER_CHN_S mux_in{RK_ID_MUXER, MUXER_CHN_TYPE_VIDEO, 0};
    MPP_CHN_S events{RK_ID_MUXER, 0, 0};
    if (RK_MPI_VENC_CreateChn(0, &v) != 0 || RK_MPI_MUXER_EnableChn(0, &m) != 0 ||
        RK_MPI_SYS_RegisterEventCb(&events, nullptr, muxer_event) != 0 ||
        RK_MPI_MUXER_Bind(&venc, &mux_in) != 0 || RK_MPI_MUXER_StreamStart(0) != 0) {
        fprintf(stderr, "record_until_killed: the recorder did not start\n");
        return 1;
    }
    MB_IMAGE_INFO_S info{kW, kH, kW, kH, IMAGE_TYPE_NV12};
    // On a full card: a few seconds at most, then the stop.
    for (long i = 0; card_bytes < 0 || (i < 250 && !write_failed); i++) {
        MEDIA_BUFFER mb = RK_MPI_MB_CreateImageBuffer(&info, RK_FALSE, 0);
        if (!mb)
            return 1;
        auto *p = static_cast<uint8_t *>(RK_MPI_MB_GetPtr(mb));
        memset(p, static_cast<int>(i * 5) & 0xff, kW * kH);
        memset(p + kW * kH, 128, kW * kH / 2);
        RK_MPI_MB_SetTimestamp(mb, static_cast<RK_U64>(i) * 1000000 / kFps);
        RK_MPI_SYS_SendMediaBuffer(RK_ID_VENC, 0, mb);
        RK_MPI_MB_ReleaseBuffer(mb);
        if (!host_venc_wait_idle(0, 30000))
            return 1;
        printf("%ld\n", i);
        fflush(stdout);
        timespec pace{0, 1000000000L / kFps};
        nanosleep(&pace, nullptr);
    }
    RK_MPI_MUXER_StreamStop(0);
    RK_MPI_MUXER_UnBind(&venc, &mux_in);
    RK_MPI_MUXER_DisableChn(0);
    RK_MPI_VENC_DestroyChn(0);
    printf("stopped%s\n", write_failed ? " after a write failure" : "");
    return 0;
}
