// The recorder: blend encoder channel -> H.264 encoder -> MP4 multiplexer, split by time.
#include "sensor/m_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "lvgl.h"
#include "rkmedia_muxer.h"
#include "rkmedia_venc.h"
#include "sensor/jl_module.h"
#include "sensor/m_cvbs.h"
#include "sensor/m_mp4_scan.h"
#include "sensor/m_rtsp.h"
#include "sensor/m_uiBuff_to_viBuff.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "ui/common.h"
#include "tool/m_clock.h"

namespace {

constexpr RK_U32 kBitRate = 4194304;
constexpr RK_U32 kFps = 50;
constexpr RK_U32 kGop = 50;
constexpr int kVideoNameLen = 64;

const media_chn rec_venc_chn{RK_ID_VENC, 1, 1};
const MUXER_CHN_S rec_muxer_in{RK_ID_MUXER, MUXER_CHN_TYPE_VIDEO, 1};
const media_chn rec_muxer_chn{RK_ID_MUXER, 0, 1};
const media_chn rec_event_chn{RK_ID_MUXER, 1, 1};

// The handle record the multiplexer passes back: mode id, channel id.
struct muxer_handle_t {
    int mode_id;
    int chn_id;
};
muxer_handle_t rec_handle{RK_ID_MUXER, 1};

struct recorder_state_t {
    std::atomic<int> segment_seconds{0};
    // record_path is set by the main thread and read by the split callback.
    std::mutex path_lock;
    char record_path[RECORD_PATH_LEN] = {0};
    std::atomic<bool> initialised{false};
    std::atomic<int> stopped{1};
    // video_name is written by the multiplexer's thread before file_state.
    std::mutex name_lock;
    char video_name[kVideoNameLen] = {0};
    std::atomic<int> file_state{0};
    // 1 from a file the multiplexer could not make, write or finish until the next start.
    std::atomic<int> failed{0};
};

recorder_state_t rec;

void make_stamp(char *out, size_t size)
{
    struct tm t;
    if (!m_clock_now_fields(&t))
        M_LOGE("the clock cannot be read: the name carries the epoch");
    snprintf(out, size, "%4d%02d%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
             t.tm_sec);
}

// Takes down what a failed init made (the encoder, and the multiplexer and their binding as
// far as they were made), so that the next init finds the channels free; -1.
int init_failed(bool muxer, bool muxer_bound)
{
    if (muxer_bound)
        RK_MPI_MUXER_UnBind(&rec_venc_chn, &rec_muxer_in);
    if (muxer)
        RK_MPI_MUXER_DisableChn(rec_muxer_chn.s32ChnId);
    RK_MPI_VENC_DestroyChn(rec_venc_chn.s32ChnId);
    return -1;
}

} // namespace

void m_recorder_set_video_time(unsigned num)
{
    static constexpr int minutes[] = {5, 10, 20};
    int sec = 60 * (num < 3 ? minutes[num] : 30);
    rec.segment_seconds = sec;
    M_LOGI("%s: num %d set_video_TimeLenSec %d", __func__, num, sec);
}

int m_recorder_get_video_time()
{
    return rec.segment_seconds;
}

int set_record_file_path(const char *dir)
{
    std::lock_guard<std::mutex> g(rec.path_lock);
    memset(rec.record_path, 0, sizeof(rec.record_path));
    if (!dir || strlen(dir) >= sizeof(rec.record_path)) {
        M_LOGE("record directory does not fit %zu bytes", sizeof(rec.record_path));
        return -1;
    }
    snprintf(rec.record_path, sizeof(rec.record_path), "%s", dir);
    return 0;
}

int m_recorder_init()
{
    if (rec.initialised) {
        M_LOGI("no need m_recorder_init");
        return -1;
    }
    m_ui_vi_blend_init();
    m_ui_vi_blend_start();
    media_chn src = get_blend_enc_chn();
    const int seconds = rec.segment_seconds;
    M_LOGI("set_video_TimeLenSec:%d", seconds);
    const RK_U32 w = static_cast<RK_U32>(lv_disp_get_hor_res(nullptr));
    const RK_U32 h = static_cast<RK_U32>(lv_disp_get_ver_res(nullptr));

    VENC_CHN_ATTR_S venc{};
    venc.stVencAttr.enType = RK_CODEC_TYPE_H264;
    venc.stVencAttr.imageType = IMAGE_TYPE_NV12;
    venc.stVencAttr.u32VirWidth = w;
    venc.stVencAttr.u32VirHeight = h;
    venc.stVencAttr.u32PicWidth = w;
    venc.stVencAttr.u32PicHeight = h;
    venc.stVencAttr.u32Profile = 100;
    venc.stRcAttr.enRcMode = VENC_RC_MODE_H264VBR;
    venc.stRcAttr.stH264Vbr.u32Gop = kGop;
    venc.stRcAttr.stH264Vbr.u32SrcFrameRateNum = kFps;
    venc.stRcAttr.stH264Vbr.u32SrcFrameRateDen = 1;
    venc.stRcAttr.stH264Vbr.fr32DstFrameRateNum = kFps;
    venc.stRcAttr.stH264Vbr.fr32DstFrameRateDen = 1;
    venc.stRcAttr.stH264Vbr.u32MaxBitRate = kBitRate;
    int r = RK_MPI_VENC_CreateChn(rec_venc_chn.s32ChnId, &venc);
    if (r != 0) {
        M_LOGE("ERROR: create VENC[0] error! ret=%d", r);
        return -1;
    }
    M_LOGI("stH264Vbr.u32Gop :%d u32MaxBitRate %d", kGop, kBitRate);

    MUXER_CHN_ATTR_S mux{};
    mux.enMode = MUXER_TYPE_MP4;
    mux.pcOutputFile = nullptr;
    mux.bLapseRecord = RK_FALSE;
    mux.stSplitAttr.enSplitType = MUXER_SPLIT_TYPE_TIME;
    mux.stSplitAttr.u32TimeLenSec = static_cast<RK_U32>(seconds);
    mux.stSplitAttr.enSplitNameType = MUXER_SPLIT_NAME_TYPE_CALLBACK;
    mux.stSplitAttr.stNameCallBackAttr.pcbRequestFileNames = GetRecordFileName;
    mux.stSplitAttr.stNameCallBackAttr.pCallBackHandle = &rec_handle;
    M_LOGI("%s:stMuxerAttr.stSplitAttr.u32TimeLenSec %d", __func__, seconds);
    M_LOGI("#MuxerTest: use split name callback type, cb:%p, handle:%p...",
           reinterpret_cast<void *>(GetRecordFileName), static_cast<void *>(&rec_handle));
    mux.stVideoStreamParam.enCodecType = RK_CODEC_TYPE_H264;
    mux.stVideoStreamParam.enImageType = IMAGE_TYPE_NV12;
    mux.stVideoStreamParam.u16Width = static_cast<RK_U16>(w);
    mux.stVideoStreamParam.u16Height = static_cast<RK_U16>(h);
    mux.stVideoStreamParam.u32BitRate = kBitRate;
    mux.stVideoStreamParam.u16Fps = kFps;
    mux.stVideoStreamParam.u16Profile = 100;
    mux.stVideoStreamParam.u16Level = 41;
    mux.u32MuxerId = static_cast<RK_U32>(rec_muxer_chn.s32ChnId);
    r = RK_MPI_MUXER_EnableChn(rec_muxer_chn.s32ChnId, &mux);
    if (r != 0) {
        M_LOGE("Create MUXER[0] failed! ret=%d", r);
        return init_failed(false, false);
    }
    M_LOGI("stMuxerAttr.stVideoStreamParam.u16Fps %d", kFps);

    r = RK_MPI_SYS_RegisterEventCb(&rec_event_chn, &rec_handle, muxer_event_cb);
    if (r != 0) {
        M_LOGE("Register event callback failed! ret=%d", r);
        return init_failed(true, false);
    }
    r = RK_MPI_MUXER_Bind(&rec_venc_chn, &rec_muxer_in);
    if (r != 0) {
        M_LOGE("ERROR: Bind VENC[0] and MUXER[0]:VIDEO error! ret=%d", r);
        return init_failed(true, false);
    }
    r = RK_MPI_SYS_Bind(&src, &rec_venc_chn);
    if (r != 0) {
        M_LOGE("ERROR: Bind VI[0] and VENC[0] error! ret=%d", r);
        return init_failed(true, true);
    }
    M_LOGI("init finish is not audio_chn");
    rec.initialised = true;
    return 0;
}

int m_recorder_start()
{
    if (rec.stopped == 0)
        return -1;
    m_recorder_init();
    rec.failed = 0;
    M_LOGI("### Start muxer stream...");
    int r = RK_MPI_MUXER_StreamStart(rec_muxer_chn.s32ChnId);
    if (r != 0) {
        M_LOGE("Muxer start stream failed! ret=%d", r);
        return -1;
    }
    rec.stopped = 0;
    return 0;
}

int m_recorder_stop()
{
    rec.file_state = 0;
    if (rec.stopped != 0)
        return -1;
    M_LOGI("### Stop muxer stream...");
    int r = RK_MPI_MUXER_StreamStop(rec_muxer_chn.s32ChnId);
    if (r != 0) {
        M_LOGE("Muxer stop stream failed! ret=%d", r);
        return -1;
    }
    m_recorder_uninit();
    rec.stopped = 1;
    if (get_rtsp_stop_state() == 1 && get_cvbs_media_state() == 0)
        m_ui_vi_blend_uninit();
    rec_closeSec();
    return 0;
}

int m_recorder_uninit()
{
    media_chn src = get_blend_enc_chn();
    int r = RK_MPI_MUXER_UnBind(&rec_venc_chn, &rec_muxer_in);
    if (r != 0) {
        M_LOGE("ERROR: UnBind VENC[0] and MUXER[0] error! ret=%d", r);
        return -1;
    }
    r = RK_MPI_SYS_UnBind(&src, &rec_venc_chn);
    if (r != 0) {
        M_LOGE("ERROR: UnBind VI[0] and VENC[0] error! ret=%d", r);
        return -1;
    }
    r = RK_MPI_MUXER_DisableChn(rec_muxer_chn.s32ChnId);
    if (r != 0) {
        M_LOGE("ERROR: Destroy MUXER[0] error! ret=%d", r);
        return -1;
    }
    r = RK_MPI_VENC_DestroyChn(rec_venc_chn.s32ChnId);
    if (r != 0) {
        M_LOGE("ERROR: Destroy VENC[0] error! ret=%d", r);
        return -1;
    }
    rec.initialised = false;
    return 0;
}

int m_recorder_get_stop_state()
{
    return rec.stopped;
}

int m_recorder_get_fail_state()
{
    return rec.failed;
}

int m_recorder_get_FileName(char *dst)
{
    if (rec.file_state == 0 || !dst)
        return -1;
    char name[kVideoNameLen], dir[RECORD_PATH_LEN];
    {
        std::lock_guard<std::mutex> g(rec.name_lock);
        snprintf(name, sizeof(name), "%s", rec.video_name);
    }
    {
        std::lock_guard<std::mutex> g(rec.path_lock);
        snprintf(dir, sizeof(dir), "%s", rec.record_path);
    }
    // An ended file is reported only when it is on the card and plays: a finish that lost its
    // file (the card was taken away under the recording) is a failure, never a saved recording.
    if (rec.file_state == 2) {
        int fd = m_path_open_file(m_path(name), O_RDONLY);
        int picture = fd >= 0 ? m_recorder_mp4_has_picture(fd) : -1;
        if (fd >= 0)
            close(fd);
        if (picture != 1) {
            M_LOGE("%s is not on the card as a recording that plays: not saved", name);
            rec.failed = 1;
            return -1;
        }
    }
    // The bare name: what follows the directory, or what follows the last '/'.
    const char *bare = name;
    size_t n = strlen(dir);
    if (n && strncmp(name, dir, n) == 0 && name[n] == '/')
        bare = name + n + 1;
    else if (const char *slash = strrchr(name, '/'))
        bare = slash + 1;
    size_t len = strnlen(bare, RECORD_NAME_LEN - 1);
    memcpy(dst, bare, len);
    M_LOGI("%s", bare);
    rec_openSec();
    return 0;
}

int recorder_feed_frame(MEDIA_BUFFER mb)
{
    if (!rec.initialised)
        return 0;
    media_chn enc = get_blend_enc_chn();
    RK_MPI_SYS_SendMediaBuffer(enc.enModId, enc.s32ChnId, mb);
    return 1;
}

int GetRecordFileName(void *handle, char *file_name, unsigned file_index)
{
    if (!file_name) {
        M_LOGE("Error: pcFileName is null");
        return -1;
    }
    M_LOGI("Handle:%p idx:%u, fileIndex:%d, ...", handle,
           handle ? static_cast<unsigned>(static_cast<muxer_handle_t *>(handle)->mode_id) : 0u, file_index);
    // After a failure the recording ends: no further file is begun, also when the card is back.
    if (rec.failed) {
        M_LOGE("no new file: the recording failed");
        return -1;
    }
    char stamp[32];
    make_stamp(stamp, sizeof(stamp));
    int n;
    {
        std::lock_guard<std::mutex> g(rec.path_lock);
        if (!rec.record_path[0]) {
            M_LOGE("no record directory");
            return -1;
        }
        n = snprintf(file_name, MUXER_FILE_NAME_LEN, "%s/VID_%s.mp4", rec.record_path, stamp);
    }
    if (n >= kVideoNameLen) {
        // The name could not be reported back in full: refuse it rather than lose the file's name.
        M_LOGE("record file name too long: %s", file_name);
        return -1;
    }
    M_LOGI("NewRecordFileName:[%s]", file_name);
    return 0;
}

void muxer_event_cb(void *handle, void *event)
{
    M_LOGD("handle:%p event:%p", handle, event);
    int mode_id = -1, chn_id = -1;
    if (handle) {
        mode_id = static_cast<muxer_handle_t *>(handle)->mode_id;
        chn_id = static_cast<muxer_handle_t *>(handle)->chn_id;
    }
    if (!event)
        return;
    const auto *ev = static_cast<const EVENT_S *>(event);
    char file[sizeof(ev->text) + 1] = {0};
    memcpy(file, ev->text, sizeof(ev->text));
    M_LOGI("mode:%d chn:%d event:%u file:%s value:%d", mode_id, chn_id, ev->type, file, ev->value);
    if (ev->type == MUXER_EVENT_ERR_CREATE_FILE_FAIL || ev->type == MUXER_EVENT_ERR_WRITE_FILE_FAIL) {
        // The main screen's status tick ends the recording as the user's stop would.
        M_LOGE("the card refused the recording (%s): %s",
               ev->type == MUXER_EVENT_ERR_CREATE_FILE_FAIL ? "file not made" : "write failed", file);
        rec.failed = 1;
        return;
    }
    if (ev->type != MUXER_EVENT_FILE_BEGIN && ev->type != MUXER_EVENT_FILE_END)
        return;
    {
        std::lock_guard<std::mutex> g(rec.name_lock);
        memset(rec.video_name, 0, sizeof(rec.video_name));
        memcpy(rec.video_name, file, strnlen(file, sizeof(rec.video_name) - 1));
        M_LOGI("### %s: videoName:%s", __func__, rec.video_name);
    }
    if (ev->type == MUXER_EVENT_FILE_BEGIN) {
        M_LOGI("MUXER_EVENT_FILE_BEGIN");
        rec.file_state = 1;
    } else {
        M_LOGI("MUXER_EVENT_FILE_END");
        rec.file_state = 2;
    }
}

namespace {

// Whether name is "VID_<anything>" with the ending given.
bool video_name(const std::string &name, const std::string &ending)
{
    return name.size() > 4 + ending.size() && name.compare(0, 4, "VID_") == 0 &&
           name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
}

} // namespace

int m_recorder_mp4_has_picture(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    if (st.st_size < 8)
        return 0; // cut before its first box header was whole
    Mp4Scan scan;
    mp4_scan(fd, &scan, true);
    if (!scan.ftyp)
        return -1; // not ours, or past the largest file the card holds
    if (scan.picture)
        return 1;
    // An index that places no whole picture in the file, or no picture data at all: nothing can
    // be decoded. Data without any index (a copy of a file whose index comes last, cut before it)
    // is no cut recording of ours: it stays.
    return scan.index || !scan.data ? 0 : -1;
}

int m_recorder_clean_cut_files(const char *dir)
{
    if (!dir)
        return 0;
    const std::string folder = m_path(dir);
    std::vector<std::string> names;
    if (!m_path_dir_names(folder, &names))
        return 0;
    // The file as it stands, through a checked descriptor: -1 (not there, not a regular file,
    // not ours, data no index places), 0 (no picture) or 1; mp4: it begins as an MP4 (or is cut
    // before its first box header).
    auto picture = [&](const std::string &name, bool *mp4 = nullptr) {
        int fd = m_path_open_file(folder + "/" + name, O_RDONLY);
        if (mp4)
            *mp4 = false;
        if (fd < 0)
            return -1;
        int r = m_recorder_mp4_has_picture(fd);
        if (mp4) {
            struct stat st;
            Mp4Scan scan;
            if (r != -1 || (fstat(fd, &st) == 0 && st.st_size < 8))
                *mp4 = true;
            else
                *mp4 = (mp4_scan(fd, &scan), scan.ftyp);
        }
        close(fd);
        return r;
    };
    int changed = 0;
    for (const std::string &name : names) {
        const std::string path = folder + "/" + name;
        if (video_name(name, ".mp4")) {
            if (picture(name) != 0)
                continue;
            if (unlink(path.c_str()) == 0) {
                M_LOGI("removed %s/%s: the recording was cut before its first picture", dir, name.c_str());
                changed++;
            }
        } else if (video_name(name, ".mp4.tmp")) {
            const std::string original = name.substr(0, name.size() - 4);
            struct stat st;
            // The recording stays as it was (its fragments play); the copy is the one to go.
            bool keep = lstat((folder + "/" + original).c_str(), &st) != 0 && errno == ENOENT && picture(name) == 1;
            if (keep && rename(path.c_str(), (folder + "/" + original).c_str()) == 0) {
                M_LOGI("completed %s/%s from the copy of its interrupted finish", dir, original.c_str());
                changed++;
            } else if (bool mp4; !keep && (picture(name, &mp4), mp4) && unlink(path.c_str()) == 0) {
                M_LOGI("removed %s/%s: the copy of an interrupted finish", dir, name.c_str());
                changed++;
            }
        }
    }
    if (changed)
        m_path_sync_dir(folder);
    M_LOGI("recordings in %s checked: %d changed", dir, changed);
    return changed;
}
