// Photos through the JPEG encoder, bound to the blend stage's encoder channel for the moment
// of one photo, and the frozen-view picture.
#include "sensor/m_photo.h"

#include <libyuv.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "lvgl.h"
#include "rkmedia_venc.h"
#include "sensor/jl_module.h"
#include "sensor/m_cvbs.h"
#include "sensor/m_recorder.h"
#include "sensor/m_rtsp.h"
#include "sensor/m_uiBuff_to_viBuff.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_picture_pool.h"
#include "tool/m_system_files.h"
#include "tool/m_read_dir_fileName.h"
#include "tool/m_system_util.h"
#include "tool/m_thread.h"
#include "tool/m_clock.h"

namespace {

constexpr const char *kHostPost = "/oem/host_post.jpg";
constexpr const char *kPhotoDir = "/mnt/ums/Photo";
constexpr int kPathLen = 128;

const media_chn photo_chn{RK_ID_VENC, 2, 2};

struct photo_state_t {
    std::atomic<bool> initialised{false};
    // photo_dir is written by the main thread between photos; the callback reads it.
    std::mutex dir_lock;
    char photo_dir[PHOTO_DIR_LEN] = {0};
    // Written by the encoder's thread, read by the main thread: the next photo may be written
    // while the last one's name is read.
    std::mutex name_lock;
    char photo_name[PHOTO_NAME_LEN] = {0};
    std::atomic<bool> photo_ready{false};
    std::atomic<bool> photo_failed{false}; // the last picture could not be written

    // Software snapshot path.
    std::atomic<bool> save_request{false};
    std::mutex save_lock;
    char save_path[kPathLen] = {0};
    // BMP snapshot path.
    std::atomic<bool> bmp_request{false};
    int bmp_frames = 0;
};

photo_state_t photo_state;

// Names tried for the photos of one second.
constexpr int kPhotoNameTries = 100;

// UTC time stamp "YYYYMMDD_hhmmss".
void make_stamp(char *out, size_t size)
{
    struct tm t;
    if (!m_clock_now_fields(&t))
        M_LOGE("the clock cannot be read: the name carries the epoch");
    snprintf(out, size, "%4d%02d%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
             t.tm_sec);
}

// The n-th name of a photo of the second stamp: "IMG_<stamp>.jpg", then "IMG_<stamp>_<n>.jpg";
// name holds PHOTO_NAME_LEN bytes.
void photo_name(const char *stamp, int n, char *name)
{
    if (n == 0)
        snprintf(name, PHOTO_NAME_LEN, "IMG_%.15s.jpg", stamp);
    else
        snprintf(name, PHOTO_NAME_LEN, "IMG_%.15s_%d.jpg", stamp, n);
}

// Moves from to the free name to: false with EEXIST when a file already has that name. The card
// (vfat) takes no hard link, so the kernel's no-replace rename does it; where that is missing,
// the name is looked at first (this thread is the folder's only writer of new photos).
bool rename_no_replace(const std::string &from, const std::string &to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (access(to.c_str(), F_OK) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(from.c_str(), to.c_str()) == 0;
}

// Writes a photo of the second stamp into dir under a name no file there has: "IMG_<stamp>.jpg",
// or when a photo of the same second is there (two photos within a second, a clock set back)
// "IMG_<stamp>_1.jpg", "_2" and on, the pattern the media library lists. The picture is
// written under a temporary name, forced to the card and renamed, and then its folder is forced
// too: a power cut leaves the whole picture or none, never a part of it, and never replaces a
// photo that was there. name (PHOTO_NAME_LEN bytes) receives the bare name; false (nothing left
// behind) on any failure.
bool write_new_photo(const char *dir, const char *stamp, const void *data, size_t size, char *name)
{
    char first[kPathLen];
    if (snprintf(first, sizeof(first), "%s/IMG_%s.jpg", dir, stamp) >= static_cast<int>(sizeof(first)))
        return false;
    std::string folder = m_path(dir);
    std::string tmp = m_path(first) + ".tmp";
    FILE *fp = m_path_fopen_write(tmp, "w");
    if (!fp) {
        M_LOGE("cannot create %s: %s", first, strerror(errno));
        return false;
    }
    bool ok = fwrite(data, 1, size, fp) == size && fflush(fp) == 0 && m_path_sync_fd(fileno(fp)) == 0;
    if (fclose(fp) != 0)
        ok = false;
    bool placed = false;
    for (int n = 0; ok && !placed && n < kPhotoNameTries; n++) {
        photo_name(stamp, n, name);
        placed = rename_no_replace(tmp, folder + "/" + name);
        if (!placed && errno != EEXIST)
            ok = false;
    }
    if (!placed) {
        M_LOGE("cannot write %s: %s", first, ok ? "every name of its second is taken" : strerror(errno));
        unlink(tmp.c_str());
        return false;
    }
    if (strcmp(name, first + strlen(dir) + 1) != 0)
        M_LOGI("%s is taken: the photo is %s", first, name);
    m_path_sync_dir(folder);
    return true;
}

// Writes an RGB888 or ARGB8888 media buffer (B, G, R order) as a JPEG.
int save_buffer_jpeg(MEDIA_BUFFER mb, const char *path)
{
    MB_IMAGE_INFO_S info;
    if (!mb || RK_MPI_MB_GetImageInfo(mb, &info) != 0)
        return -1;
    const int w = static_cast<int>(info.u32Width), h = static_cast<int>(info.u32Height);
    const int stride = static_cast<int>(info.u32HorStride);
    const auto *src = static_cast<const uint8_t *>(RK_MPI_MB_GetPtr(mb));
    const size_t have = RK_MPI_MB_GetSize(mb);
    int bpp = info.enImgType == IMAGE_TYPE_ARGB8888 ? 4 : (info.enImgType == IMAGE_TYPE_RGB888 ? 3 : 0);
    if (!src || bpp == 0 || w <= 0 || h <= 0 || stride < w ||
        have < static_cast<size_t>(stride) * (h - 1) * bpp + static_cast<size_t>(w) * bpp) {
        M_LOGE("cannot save a picture of type %d, %dx%d", info.enImgType, w, h);
        return -1;
    }
    // The JPEG writer takes packed 3-byte pixels.
    PictureBuf bgr(static_cast<size_t>(w) * h * 3);
    if (!bgr.data())
        return -1;
    if (bpp == 4)
        libyuv::ARGBToRGB24(src, stride * 4, bgr.data(), w * 3, w, h);
    else
        for (int y = 0; y < h; y++)
            memcpy(bgr.data() + static_cast<size_t>(y) * w * 3, src + static_cast<size_t>(y) * stride * 3,
                   static_cast<size_t>(w) * 3);
    if (save_rgb_jpeg(bgr.data(), w, h, path) != 0)
        return -1;
    M_LOGI("save_jpeg:%s", path);
    return 0;
}

} // namespace

int set_photo_file_path(const char *dir)
{
    std::lock_guard<std::mutex> g(photo_state.dir_lock);
    memset(photo_state.photo_dir, 0, sizeof(photo_state.photo_dir));
    if (!dir || strlen(dir) >= sizeof(photo_state.photo_dir)) {
        M_LOGE("photo directory does not fit %zu bytes", sizeof(photo_state.photo_dir));
        return -1;
    }
    snprintf(photo_state.photo_dir, sizeof(photo_state.photo_dir), "%s", dir);
    return 0;
}

int take_photo_file_name(char *dst)
{
    if (!photo_state.photo_ready.exchange(false, std::memory_order_acquire))
        return -1;
    if (dst) {
        std::lock_guard<std::mutex> g(photo_state.name_lock);
        snprintf(dst, PHOTO_NAME_LEN, "%s", photo_state.photo_name);
    }
    return 0;
}

int m_photo_get_fail_state() { return photo_state.photo_failed.load() ? 1 : 0; }

int m_photo_init()
{
    m_ui_vi_blend_init();
    media_chn src = get_blend_enc_chn();
    int w = lv_disp_get_hor_res(nullptr), h = lv_disp_get_ver_res(nullptr);
    VENC_CHN_ATTR_S attr{};
    attr.stVencAttr.enType = RK_CODEC_TYPE_JPEG;
    attr.stVencAttr.imageType = IMAGE_TYPE_NV12;
    attr.stVencAttr.u32VirWidth = static_cast<RK_U32>(w);
    attr.stVencAttr.u32VirHeight = static_cast<RK_U32>(h);
    attr.stVencAttr.u32Profile = 0;
    attr.stVencAttr.bByFrame = 0;
    attr.stVencAttr.u32PicWidth = static_cast<RK_U32>(w);
    attr.stVencAttr.u32PicHeight = static_cast<RK_U32>(h);
    attr.stVencAttr.enRotation = 0;
    attr.stVencAttr.stAttrJpege.u32ZoomWidth = static_cast<RK_U32>(w);
    attr.stVencAttr.stAttrJpege.u32ZoomHeight = static_cast<RK_U32>(h);
    attr.stVencAttr.stAttrJpege.u32ZoomVirWidth = static_cast<RK_U32>(w);
    attr.stVencAttr.stAttrJpege.u32ZoomVirHeight = static_cast<RK_U32>(h);
    attr.stVencAttr.stAttrJpege.bZoomEnable = 1;
    int r = RK_MPI_VENC_CreateChn(photo_chn.s32ChnId, &attr);
    if (r != 0) {
        M_LOGE("Create Venc failed! ret=%d", r);
        return -1;
    }
    r = RK_MPI_SYS_RegisterOutCb(&photo_chn, jpeg_packet_cb);
    if (r != 0) {
        M_LOGE("Register Output callback failed! ret=%d", r);
        // The next init creates the encoder again.
        RK_MPI_VENC_DestroyChn(photo_chn.s32ChnId);
        return -1;
    }
    VENC_RECV_PIC_PARAM_S recv{0};
    RK_MPI_VENC_StartRecvFrame(photo_chn.s32ChnId, &recv);
    VENC_JPEG_PARAM_S jpeg{};
    jpeg.u32Qfactor = 99;
    RK_MPI_VENC_SetJpegParam(photo_chn.s32ChnId, &jpeg);
    r = RK_MPI_SYS_Bind(&src, &photo_chn);
    if (r != 0) {
        M_LOGE("Bind VI[1] to VENC[0]::JPEG failed! ret=%d", r);
        RK_MPI_VENC_DestroyChn(photo_chn.s32ChnId);
        return -1;
    }
    M_LOGI("initial finish");
    photo_state.initialised = true;
    return 0;
}

int m_photo_takePhoto()
{
    if (!photo_state.initialised)
        m_photo_init();
    // What a picture of an earlier photo left (one that came after its photo was given up)
    // says nothing of this one.
    photo_state.photo_ready = false;
    photo_state.photo_failed = false;
    m_ui_vi_blend_start();
    set_video_recorder_state(1);
    VENC_RECV_PIC_PARAM_S recv{1};
    if (RK_MPI_VENC_StartRecvFrame(photo_chn.s32ChnId, &recv) != 0) {
        M_LOGE("RK_MPI_VENC_StartRecvFrame failed!");
        return -1;
    }
    usleep(200 * 1000);
    media_chn src = get_blend_enc_chn();
    MEDIA_BUFFER mb = RK_MPI_SYS_GetMediaBuffer(src.enModId, src.s32ChnId, 1000);
    if (mb) {
        RK_MPI_SYS_SendMediaBuffer(photo_chn.enModId, photo_chn.s32ChnId, mb);
        RK_MPI_MB_ReleaseBuffer(mb);
    }
    return 0;
}

int photo_feed_frame(MEDIA_BUFFER mb)
{
    if (!photo_state.initialised)
        return 0;
    media_chn enc = get_blend_enc_chn();
    RK_MPI_SYS_SendMediaBuffer(enc.enModId, enc.s32ChnId, mb);
    return 1;
}

void jpeg_packet_cb(MEDIA_BUFFER mb)
{
    char stamp[32], dir[PHOTO_DIR_LEN], name[PHOTO_NAME_LEN] = {0};
    make_stamp(stamp, sizeof(stamp));
    {
        std::lock_guard<std::mutex> g(photo_state.dir_lock);
        snprintf(dir, sizeof(dir), "%s", photo_state.photo_dir);
    }
    const void *data = RK_MPI_MB_GetPtr(mb);
    size_t size = RK_MPI_MB_GetSize(mb);
    bool written = dir[0] && data && size > 0 && write_new_photo(dir, stamp, data, size, name);
    M_LOGI("file:%s/%s,size:%zu, mode:%d, channel:%d,timestamp:%lld", dir[0] ? dir : "(no directory)",
           written ? name : "(not written)", size, RK_MPI_MB_GetModeID(mb), RK_MPI_MB_GetChannelID(mb),
           static_cast<long long>(RK_MPI_MB_GetTimestamp(mb)));
    RK_MPI_MB_ReleaseBuffer(mb);
    // The main screen shows and lists the name: only a picture that is really there gets one.
    if (!written) {
        photo_state.photo_failed = true;
        return;
    }
    {
        std::lock_guard<std::mutex> g(photo_state.name_lock);
        memset(photo_state.photo_name, 0, sizeof(photo_state.photo_name));
        snprintf(photo_state.photo_name, sizeof(photo_state.photo_name), "%s", name);
    }
    photo_state.photo_ready.store(true, std::memory_order_release);
}

int m_photo_uninit()
{
    if (!photo_state.initialised)
        return -1;
    media_chn src = get_blend_enc_chn();
    int r = RK_MPI_SYS_UnBind(&src, &photo_chn);
    if (r != 0) {
        M_LOGE("ERROR: UnBind RGA[0] and VENC[2] error! ret=%d", r);
        return -1;
    }
    r = RK_MPI_VENC_DestroyChn(photo_chn.s32ChnId);
    if (r != 0) {
        M_LOGE("ERROR: Destroy VENC[0] error! ret=%d", r);
        return -1;
    }
    photo_state.initialised = false;
    return 0;
}

int m_photo_input_pause()
{
    M_LOGI("m_photo_input_pause");
    m_photo_uninit();
    if (get_rtsp_stop_state() == 1 && m_recorder_get_stop_state() != 0 && get_cvbs_media_state() == 0) {
        m_ui_vi_blend_uninit();
        return -1;
    }
    return 0;
}

int p_freeze_save_jpeg(MEDIA_BUFFER mb)
{
    return save_buffer_jpeg(mb, kHostPost);
}

int takePhoto_save_jpeg(char *name)
{
    char stamp[32];
    make_stamp(stamp, sizeof(stamp));
    {
        std::lock_guard<std::mutex> g(photo_state.save_lock);
        snprintf(photo_state.save_path, sizeof(photo_state.save_path), "%s/IMG_%s.jpg", kPhotoDir, stamp);
    }
    if (name)
        snprintf(name, PHOTO_NAME_LEN, "IMG_%.15s.jpg", stamp);
    m_ui_vi_blend_init();
    m_ui_vi_blend_start();
    photo_state.save_request = true;
    return createThreadSimple(1, 1, 0, photo_teardown_thread, nullptr);
}

int save_jpeg(MEDIA_BUFFER mb)
{
    if (!photo_state.save_request.exchange(false))
        return 0;
    char path[kPathLen];
    {
        std::lock_guard<std::mutex> g(photo_state.save_lock);
        snprintf(path, sizeof(path), "%s", photo_state.save_path);
    }
    return save_buffer_jpeg(mb, path);
}

void photo_save_cancel()
{
    photo_state.save_request = false;
    m_photo_input_pause();
}

void *photo_teardown_thread(void *)
{
    usleep(100 * 1000);
    m_photo_input_pause();
    return nullptr;
}

void photo_bmp_request(int on)
{
    photo_state.bmp_frames = 0;
    photo_state.bmp_request = on != 0;
}

int photo_bmp_on_frame(MEDIA_BUFFER mb)
{
    if (!photo_state.bmp_request)
        return 0;
    if (++photo_state.bmp_frames < 10)
        return 0;
    photo_state.bmp_request = false;
    // The BMP writer takes a whole 640 x 480 RGB888 frame and nothing else.
    MB_IMAGE_INFO_S info;
    if (RK_MPI_MB_GetImageInfo(mb, &info) != 0 || info.enImgType != IMAGE_TYPE_RGB888 || info.u32Width != 640 ||
        info.u32Height != 480 || info.u32HorStride != 640 || RK_MPI_MB_GetSize(mb) < 640u * 480 * 3)
        return -1;
    char stamp[32], path[kPathLen];
    make_stamp(stamp, sizeof(stamp));
    snprintf(path, sizeof(path), "%s/IMG_%s.bmp", kPhotoDir, stamp);
    return write_bmp24(static_cast<const unsigned char *>(RK_MPI_MB_GetPtr(mb)), 640, 480, path);
}

int m_photo_clean_cut_files(const char *dir)
{
    if (!dir)
        return 0;
    const std::string folder = m_path(dir);
    std::vector<std::string> names;
    if (!m_path_dir_names(folder, &names))
        return 0;
    const std::string prefix = "IMG_", ending = ".jpg.tmp";
    int removed = 0;
    for (const std::string &name : names) {
        if (name.size() <= prefix.size() + ending.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
            continue;
        // Whole or not, the picture was never posted. Only a regular file inside the root goes:
        // the checked open refuses a link, a folder or a FIFO planted under the name.
        const std::string path = folder + "/" + name;
        int fd = m_path_open_file(path, O_RDONLY);
        if (fd < 0)
            continue;
        close(fd);
        // A cut inside the rename left the photo's new name and this one on the same clusters, and
        // the card's check emptied the new name: the picture is here, and takes the last name of
        // its second (the one the rename had found free).
        const std::string stamp = name.substr(prefix.size(), name.size() - prefix.size() - ending.size());
        std::string last;
        for (int n = 0; n < kPhotoNameTries && stamp.size() <= 15; n++) {
            char taken[PHOTO_NAME_LEN];
            photo_name(stamp.c_str(), n, taken);
            if (access((folder + "/" + taken).c_str(), F_OK) == 0)
                last = taken;
        }
        if (!last.empty() &&
            file_leftover_takes_emptied_place(std::string(dir) + "/" + name, std::string(dir) + "/" + last))
            continue;
        if (unlink(path.c_str()) == 0) {
            M_LOGI("removed %s/%s: a photo cut before it took its name", dir, name.c_str());
            removed++;
        }
    }
    if (removed)
        m_path_sync_dir(folder);
    M_LOGI("photos in %s checked: %d removed", dir, removed);
    return removed;
}
