// Application-kit wrappers: thin sessions over the kit's photo, recorder, RTSP, stream and
// display functions, with the file names the device uses for its media.
#include "sensor/cvr_rkadk.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "tool/m_path.h"
#include "tool/m_clock.h"

namespace {

constexpr int kPrefixLen = 128;
constexpr int kThumbWidth = 160;
constexpr int kThumbHeight = 120;
constexpr int kRtspPort = 554;
constexpr const char *kRtspPath = "/live/main_stream";

char photo_prefix[kPrefixLen];
char record_prefix[kPrefixLen];
RKADK_PHOTO_ATTR_S photo_attr;
RKADK_MW_PTR recorder_handle = nullptr;
RKADK_MW_PTR rtsp_handle = nullptr;

// The encoder test's output file, written by the kit's stream thread.
std::mutex test_file_lock;
FILE *test_file = nullptr;

void set_prefix(char *dst, const char *prefix)
{
    memset(dst, 0, kPrefixLen);
    if (prefix)
        snprintf(dst, kPrefixLen, "%s", prefix);
}

// UTC now, to the second or to the minute.
std::string utc_stamp(bool seconds)
{
    struct tm t;
    m_clock_now_fields(&t); // the epoch's fields when the clock cannot be read
    char out[32];
    if (seconds)
        snprintf(out, sizeof(out), "%4d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                 t.tm_min, t.tm_sec);
    else
        snprintf(out, sizeof(out), "%4d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                 t.tm_min);
    return out;
}

void close_test_file()
{
    std::lock_guard<std::mutex> g(test_file_lock);
    if (test_file)
        fclose(test_file);
    test_file = nullptr;
}

} // namespace

void cvr_photo_set_dir(const char *prefix)
{
    set_prefix(photo_prefix, prefix);
}

void cvr_recorder_set_dir(const char *prefix)
{
    set_prefix(record_prefix, prefix);
}

int cvr_photo_init(int cam)
{
    memset(&photo_attr, 0, sizeof(photo_attr));
    photo_attr.u32CamID = static_cast<RKADK_U32>(cam);
    photo_attr.stThumbAttr.bThumbnail = 1;
    photo_attr.stThumbAttr.u32Width = kThumbWidth;
    photo_attr.stThumbAttr.u32Height = kThumbHeight;
    photo_attr.pfnPhotoDataProc = PhotoDataRecv;
    return RKADK_PHOTO_Init(&photo_attr);
}

int cvr_photo_deinit(int cam)
{
    return RKADK_PHOTO_DeInit(static_cast<RKADK_U32>(cam));
}

int cvr_photo_TakePhoto()
{
    if (RKADK_PHOTO_TakePhoto(&photo_attr)) {
        printf("[RKADK_E] %s: RKADK_PHOTO_TakePhoto failed\n", __func__);
        return -1;
    }
    return 0;
}

void PhotoDataRecv(RKADK_U8 *data, RKADK_U32 length)
{
    if (!data || length == 0) {
        printf("[RKADK_E] %s: Invalid photo data, u32DataLen = %u\n", __func__, length);
        return;
    }
    char name[kPrefixLen + 32];
    snprintf(name, sizeof(name), "%s%s.jpg", photo_prefix, utc_stamp(true).c_str());
    FILE *f = m_path_fopen_write(m_path(name), "wb");
    if (!f) {
        printf("[RKADK_E] %s: Create jpeg file(%s) failed\n", __func__, name);
        return;
    }
    // A photo that did not reach the card whole is no photo: said, and its remains removed.
    bool written = fwrite(data, 1, length, f) == length;
    if (fclose(f) != 0)
        written = false;
    if (!written) {
        printf("[RKADK_E] %s: Write jpeg file(%s) failed: %s\n", __func__, name, strerror(errno));
        unlink(m_path(name).c_str());
        return;
    }
    printf("[RKADK_D] %s: save jpeg to %s\n", __func__, name);
}

int cvr_disp_init(int cam)
{
    return RKADK_DISP_Init(static_cast<RKADK_U32>(cam));
}

int cvr_disp_deinit(int cam)
{
    return RKADK_DISP_DeInit(static_cast<RKADK_U32>(cam));
}

RKADK_S32 cvr_recorder_make_filename(RKADK_MW_PTR recorder, RKADK_U32 count,
                                     RKADK_CHAR (*names)[RKADK_MAX_FILE_PATH_LEN])
{
    printf("[RKADK_D] %s: u32FileCnt:%u, pRecorder:%p\n", __func__, count, recorder);
    if (!names)
        return -1;
    std::string stamp = utc_stamp(false);
    for (RKADK_U32 i = 0; i < count; i++)
        snprintf(names[i], RKADK_MAX_FILE_PATH_LEN, "%s%s.mp4", record_prefix, stamp.c_str());
    return 0;
}

int cvr_recorder_start(int cam)
{
    RKADK_RECORD_ATTR_S attr;
    memset(&attr, 0, sizeof(attr));
    attr.s32CamID = cam;
    attr.pfnRequestFileNames = cvr_recorder_make_filename;
    if (RKADK_RECORD_Create(&attr, &recorder_handle))
        return -1;
    if (RKADK_RECORD_Start(recorder_handle))
        return -1;
    printf("[RKADK_D] %s: recorder_start success\n\n", __func__);
    return 0;
}

int cvr_recorder_stop()
{
    if (RKADK_RECORD_Stop(recorder_handle))
        return -1;
    if (RKADK_RECORD_Destroy(recorder_handle))
        return -1;
    recorder_handle = nullptr;
    printf("[RKADK_D] %s: recorder_stop success\n\n", __func__);
    return 0;
}

int cvr_rtsp_start(int cam)
{
    int ret = RKADK_RTSP_Init(static_cast<RKADK_U32>(cam), kRtspPort, kRtspPath, &rtsp_handle);
    if (ret)
        printf("[RKADK_E] %s: RKADK_RTSP_Init failed(%d)\n", __func__, ret);
    return RKADK_RTSP_Start(rtsp_handle);
}

int cvr_rtsp_stop()
{
    RKADK_RTSP_Stop(rtsp_handle);
    RKADK_RTSP_DeInit(rtsp_handle);
    rtsp_handle = nullptr;
    return 0;
}

RKADK_S32 VencDataCb(RKADK_VIDEO_STREAM_S *frame)
{
    std::lock_guard<std::mutex> g(test_file_lock);
    if (test_file && frame && frame->pu8Addr) {
        fwrite(frame->pu8Addr, 1, frame->u32Len, test_file);
        printf("[RKADK_D] %s: #Write seq: %u, pts: %lld, size: %zu\n", __func__, frame->u32Seq,
               static_cast<long long>(frame->u64PTS), frame->u32Len);
    }
    return 0;
}

int VideoTest(int cam, const char *path, int stream)
{
    {
        std::lock_guard<std::mutex> g(test_file_lock);
        if (test_file)
            fclose(test_file);
        test_file = m_path_fopen_write(m_path(path), "w");
        if (!test_file) {
            printf("[RKADK_E] %s: open %s file failed, exit\n", __func__, path);
            return -1;
        }
    }
    RKADK_STREAM_VencRegisterCallback(static_cast<RKADK_U32>(cam), VencDataCb);
    int ret = RKADK_STREAM_VideoInit(static_cast<RKADK_U32>(cam), static_cast<RKADK_U32>(stream));
    if (ret) {
        printf("[RKADK_E] %s: RKADK_STREAM_VideoInit failed = %d\n", __func__, ret);
        close_test_file(); // a failed test leaves no open file behind
        return -1;
    }
    ret = RKADK_STREAM_VencStart(static_cast<RKADK_U32>(cam), static_cast<RKADK_U32>(stream), -1);
    if (ret) {
        printf("[RKADK_E] %s: RKADK_STREAM_VencStart failed\n", __func__);
        RKADK_STREAM_VideoDeInit(static_cast<RKADK_U32>(cam), static_cast<RKADK_U32>(stream));
        close_test_file();
        return -1;
    }
    printf("[RKADK_D] %s: initial finish\n\n", __func__);
    printf("\n#Usage: input 'quit' to exit programe!\nperess any other key to manual split file");
    for (;;)
        usleep(500 * 1000);
}

int cvr_video_test()
{
    return VideoTest(0, "/userdata/1.yuv", 0);
}
