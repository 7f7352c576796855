// Playback back end: FFmpeg reads the MP4, the Annex-B filter turns its H.264 packets into a
// byte stream, and each packet goes through a pool buffer into the decoder, which is bound to
// the display output. Packets are paced by a fixed sleep; the player screen drives the flags.
#include "sensor/m_player_video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "hal/evdev.h"
#include "lvgl.h"
#include "rkmedia_api.h"
#include "rkmedia_mb_pool.h"
#include "rkmedia_vdec.h"
#include "sensor/jl_module.h"
#include "sensor/m_mp4_scan.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "ui/player.h"

namespace {

constexpr int kPacketSleepUs = 20000;  // 50 packets a second, whatever the time stamps say
constexpr int kPausePollUs = 20000;
constexpr int kStopWaitUs = 200000;
constexpr int kAutoPauseAfter = 10;    // the first packets show a picture, then the user starts it
constexpr int kPoolBuffers = 3;

const media_chn kVdecChn{RK_ID_VDEC, 0, 0};

// Guards the open input and its stream facts between open_MP4File and the playback thread.
std::mutex player_lock;
AVFormatContext *fmt_ctx = nullptr;
int video_stream_index = -1;
int audio_stream_index = -1;
int coded_width = 0;
int coded_height = 0;
int fps = 0;
bool playing = false; // mp4_to_h264 owns fmt_ctx

std::atomic<int> player_init_state{0};
std::atomic<int> player_run{0};
std::atomic<int> player_pause{0};
media_chn vo_chn{RK_ID_VO, 0, 0};

// Bounds of the probe that reads the first pictures for the stream's facts.
constexpr int64_t kProbeBytes = 2 << 20;
constexpr int64_t kProbeUs = 2 * AV_TIME_BASE;
constexpr int kProbeFrames = 50;
constexpr int kIoBufferBytes = 32 * 1024;

// The file as the demuxer reads it: the checked descriptor, read with pread up to `size` (the
// whole fragments of a recording cut inside a fragment's index, the whole file otherwise), and
// the deadline of the open and the probe, which every read tests while it is armed. The demuxer's
// own interrupt callback is no part of its reads: only this one deadline is, and disarming it is
// what lets a playback read on for as long as the video lasts.
struct PlayerInput {
    int fd = -1;
    int64_t size = 0;
    int64_t pos = 0;
    std::atomic<int64_t> deadline_ns{INT64_MAX};
};
PlayerInput input;
AVIOContext *input_io = nullptr;

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int past_open_deadline(void *opaque)
{
    return now_ns() > static_cast<PlayerInput *>(opaque)->deadline_ns.load() ? 1 : 0;
}

int input_read(void *opaque, uint8_t *buf, int n)
{
    auto *in = static_cast<PlayerInput *>(opaque);
    if (past_open_deadline(in))
        return AVERROR_EXIT;
    if (in->pos >= in->size)
        return AVERROR_EOF;
    const size_t want = static_cast<size_t>(std::min<int64_t>(n, in->size - in->pos));
    ssize_t got = pread(in->fd, buf, want, static_cast<off_t>(in->pos));
    if (got < 0)
        return AVERROR(errno);
    if (got == 0)
        return AVERROR_EOF;
    in->pos += got;
    return static_cast<int>(got);
}

int64_t input_seek(void *opaque, int64_t offset, int whence)
{
    auto *in = static_cast<PlayerInput *>(opaque);
    int64_t to;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return in->size;
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = in->pos + offset; break;
    case SEEK_END: to = in->size + offset; break;
    default: return AVERROR(EINVAL);
    }
    if (to < 0 || to > in->size)
        return AVERROR(EINVAL);
    in->pos = to;
    return to;
}

bool coded_size_ok(int w, int h)
{
    return w > 0 && h > 0 && w <= PLAYER_MAX_CODED_SIDE && h <= PLAYER_MAX_CODED_SIDE &&
           static_cast<long>(w) * h <= PLAYER_MAX_CODED_PIXELS;
}

void display_size(int *w, int *h)
{
    lv_disp_t *d = lv_disp_get_default();
    *w = d ? lv_disp_get_hor_res(d) : 0;
    *h = d ? lv_disp_get_ver_res(d) : 0;
    // Without a registered display the picture is shown at its own size.
    if (*w <= 0 || *h <= 0) {
        *w = coded_width;
        *h = coded_height;
    }
}

void close_input_locked()
{
    if (fmt_ctx)
        avformat_close_input(&fmt_ctx);
    fmt_ctx = nullptr;
    if (input_io) {
        av_freep(&input_io->buffer);
        avio_context_free(&input_io);
    }
    if (input.fd >= 0)
        close(input.fd);
    input.fd = -1;
    input.deadline_ns = INT64_MAX;
    video_stream_index = -1;
    audio_stream_index = -1;
}

// What the loop needs of the decoder chain; released in the reverse order of set-up.
struct PlaySession {
    AVPacket *pkt = nullptr;
    AVCodecContext *codec_ctx = nullptr;
    AVBSFContext *bsf = nullptr;
    MEDIA_BUFFER_POOL pool = nullptr;

    ~PlaySession()
    {
        av_packet_free(&pkt);
        av_bsf_free(&bsf);
        avcodec_free_context(&codec_ctx);
        if (pool)
            RK_MPI_MB_POOL_Destroy(pool);
    }
};

// The filter is optional: without it the packets go to the decoder as the file holds them.
AVBSFContext *bsf_open(const AVBitStreamFilter *filter, const AVCodecParameters *par)
{
    AVBSFContext *bsf = nullptr;
    if (!filter || av_bsf_alloc(filter, &bsf) < 0) {
        M_LOGE("Alloc bsf failed!");
        return nullptr;
    }
    if (avcodec_parameters_copy(bsf->par_in, par) < 0) {
        M_LOGE("Set Codec failed!");
        av_bsf_free(&bsf);
        return nullptr;
    }
    if (av_bsf_init(bsf) < 0) {
        M_LOGE("Init bsf failed!");
        av_bsf_free(&bsf);
        return nullptr;
    }
    return bsf;
}

// Tells the decoder that the file has ended, so that it gives out the pictures it holds back
// to reorder B-frames: an empty buffer.
void send_end_of_stream(MEDIA_BUFFER_POOL pool)
{
    MEDIA_BUFFER mb = RK_MPI_MB_POOL_GetBuffer(pool, RK_TRUE);
    if (!mb)
        return;
    RK_MPI_MB_SetSize(mb, 0);
    RK_MPI_SYS_SendMediaBuffer(kVdecChn.enModId, kVdecChn.s32ChnId, mb);
    RK_MPI_MB_ReleaseBuffer(mb);
}

// Hands one packet to the decoder through a pool buffer; false when it was skipped.
bool send_packet(MEDIA_BUFFER_POOL pool, const AVPacket *pkt)
{
    MEDIA_BUFFER mb = RK_MPI_MB_POOL_GetBuffer(pool, RK_TRUE);
    if (!mb) {
        printf("ERROR: no space left!\n");
        return false;
    }
    size_t room = RK_MPI_MB_GetSize(mb);
    if (pkt->size <= 0 || static_cast<size_t>(pkt->size) > room) {
        M_LOGE("packet of %d bytes does not fit the %zu-byte pool buffer, skipped", pkt->size, room);
        RK_MPI_MB_ReleaseBuffer(mb);
        return false;
    }
    memcpy(RK_MPI_MB_GetPtr(mb), pkt->data, static_cast<size_t>(pkt->size));
    RK_MPI_MB_SetSize(mb, static_cast<RK_U32>(pkt->size));
    RK_MPI_SYS_SendMediaBuffer(kVdecChn.enModId, kVdecChn.s32ChnId, mb);
    RK_MPI_MB_ReleaseBuffer(mb);
    return true;
}

} // namespace

int open_MP4File(const char *path)
{
    std::lock_guard<std::mutex> g(player_lock);
    if (playing)
        return AVERROR(EBUSY);
    close_input_locked();

    // The demuxer reads through the descriptor opened and checked here, so that a FIFO or a
    // folder under a video's name cannot block or confuse it.
    int fd = m_path_open_file(m_path(path), O_RDONLY);
    if (fd < 0) {
        M_LOGE("filePath:%s error", path);
        return AVERROR(errno);
    }
    // What the file may make the demuxer do is read from its boxes first: a table declaring
    // millions of pictures, an index of gigabytes or pictures larger than the decoder takes are
    // refused here, before FFmpeg sizes anything from them.
    Mp4Scan scan;
    mp4_scan(fd, &scan);
    const char *why = scan.refused[0]             ? scan.refused
                      : !scan.ftyp                ? "not an MP4 file"
                      : !scan.video               ? "no video track"
                      : !scan.h264                ? "its video is not H.264"
                      : !coded_size_ok(scan.coded_width, scan.coded_height) ? "its pictures are larger than the decoder takes"
                                                                             : nullptr;
    if (why) {
        M_LOGE("filePath:%s refused before it was opened: %s (coded size %dx%d)", path, why, scan.coded_width,
               scan.coded_height);
        close(fd);
        return AVERROR_INVALIDDATA;
    }
    // The probe's work has bounds of its own: the bytes and the time it reads ahead, the pictures
    // it decodes, and a deadline for the open and the probe together.
    input.fd = fd;
    input.size = scan.playable_bytes;
    input.pos = 0;
    uint8_t *buffer = static_cast<uint8_t *>(av_malloc(kIoBufferBytes));
    input_io = buffer ? avio_alloc_context(buffer, kIoBufferBytes, 0, &input, input_read, nullptr, input_seek) : nullptr;
    fmt_ctx = input_io ? avformat_alloc_context() : nullptr;
    if (!fmt_ctx) {
        if (!input_io)
            av_free(buffer);
        close_input_locked();
        return AVERROR(ENOMEM);
    }
    fmt_ctx->pb = input_io;
    fmt_ctx->probesize = kProbeBytes;
    fmt_ctx->max_analyze_duration = kProbeUs;
    fmt_ctx->fps_probe_size = kProbeFrames;
    input.deadline_ns = now_ns() + int64_t{player_open_deadline_ms()} * 1000000;
    fmt_ctx->interrupt_callback = {past_open_deadline, &input};
    int ret = avformat_open_input(&fmt_ctx, path, av_find_input_format("mp4"), nullptr);
    if (ret < 0) {
        M_LOGE("filePath:%s error", path);
        fmt_ctx = nullptr; // freed by the failed open
        close_input_locked();
        return ret;
    }
    {
        // The probe decodes no picture larger than the decoder takes, whatever a stream claims.
        std::vector<AVDictionary *> opts(fmt_ctx->nb_streams, nullptr);
        char pixels[24];
        snprintf(pixels, sizeof(pixels), "%ld", PLAYER_MAX_CODED_PIXELS);
        for (AVDictionary *&o : opts)
            av_dict_set(&o, "max_pixels", pixels, 0);
        ret = avformat_find_stream_info(fmt_ctx, opts.empty() ? nullptr : opts.data());
        for (AVDictionary *&o : opts)
            av_dict_free(&o);
    }
    // Playback reads on without a deadline, however long the video: it is stopped by the user
    // or the end of the file. The deadline itself is disarmed, for the reads and the demuxer.
    input.deadline_ns = INT64_MAX;
    fmt_ctx->interrupt_callback = {nullptr, nullptr};
    if (ret < 0) {
        M_LOGE("can not find stream info");
        close_input_locked();
        return ret;
    }
    // Only H.264 video can be played; anything else is refused here, not half-way through.
    video_stream_index = av_find_best_stream(fmt_ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video_stream_index < 0 || fmt_ctx->streams[video_stream_index]->codecpar->codec_id != AV_CODEC_ID_H264) {
        ret = video_stream_index < 0 ? video_stream_index : AVERROR_DECODER_NOT_FOUND;
        M_LOGE("filePath:%s has no H.264 video stream", path);
        close_input_locked();
        return ret;
    }
    AVStream *vs = fmt_ctx->streams[video_stream_index];
    coded_width = vs->codecpar->width;
    coded_height = vs->codecpar->height;
    M_LOGI("coded_width:w:%d,coded_height:%d", coded_width, coded_height);
    // The decoder's and the display's buffers are sized from the coded size: a picture larger
    // than the device decodes would take memory the device does not have.
    if (!coded_size_ok(coded_width, coded_height)) {
        M_LOGE("filePath:%s refused: coded size %dx%d, the decoder takes at most %d pixels a side and %ld in all",
               path, coded_width, coded_height, PLAYER_MAX_CODED_SIDE, PLAYER_MAX_CODED_PIXELS);
        close_input_locked();
        return AVERROR_INVALIDDATA;
    }
    if (vs->avg_frame_rate.num != 0 && vs->avg_frame_rate.den != 0)
        fps = vs->avg_frame_rate.num / vs->avg_frame_rate.den;
    M_LOGI("Video fps:%d", fps);

    // The header's duration is read whole and held to what the return value carries: a header
    // claiming years still plays, its clock then showing what it claims up to that bound.
    int64_t us = fmt_ctx->duration == AV_NOPTS_VALUE || fmt_ctx->duration < 0 ? 0 : fmt_ctx->duration;
    long long whole = us / 1000000;
    long duration = static_cast<long>(std::min<long long>(whole, PLAYER_MAX_DURATION_S));
    M_LOGI("Video duration: %ld S", duration);

    audio_stream_index = av_find_best_stream(fmt_ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    M_LOGI("-------------------- Input Video --------------------");
    av_dump_format(fmt_ctx, 0, path, 0);
    M_LOGI("-----------------------------------------------------");
    return static_cast<int>(duration);
}

int mp4_to_h264()
{
    AVCodecParameters *par = nullptr;
    int stream_index;
    int width, height, rate;
    {
        std::lock_guard<std::mutex> g(player_lock);
        if (!fmt_ctx || playing || video_stream_index < 0) {
            M_LOGE("%s: no video opened", __func__);
            return -1;
        }
        playing = true;
        par = fmt_ctx->streams[video_stream_index]->codecpar;
        stream_index = video_stream_index;
        width = coded_width;
        height = coded_height;
        rate = fps;
    }
    auto finish = [] {
        std::lock_guard<std::mutex> g(player_lock);
        close_input_locked();
        playing = false;
    };

    int ret = 0;
    {
        PlaySession s;
        s.pkt = av_packet_alloc();
        const AVBitStreamFilter *filter = av_bsf_get_by_name("h264_mp4toannexb");
        s.codec_ctx = avcodec_alloc_context3(nullptr);
        if (s.codec_ctx)
            avcodec_parameters_to_context(s.codec_ctx, par);

        MB_POOL_PARAM_S pool_param{};
        pool_param.u32Cnt = kPoolBuffers;
        pool_param.u32Size = 0;
        pool_param.enMediaType = MB_TYPE_H264;
        pool_param.bHardWare = RK_TRUE;
        pool_param.u16Flag = 1;
        pool_param.stImageInfo = {static_cast<RK_U32>(width), static_cast<RK_U32>(height),
                                  static_cast<RK_U32>(width), static_cast<RK_U32>(height), IMAGE_TYPE_NV12};
        s.pool = s.pkt ? RK_MPI_MB_POOL_Create(&pool_param) : nullptr;
        if (!s.pool) {
            printf("Create buffer pool for vo failed!\n");
            ret = -1;
        } else if (m_player_start() != 0) {
            M_LOGE("%s: m_player_start error!", __func__);
            ret = -1;
        }
        if (ret != 0) {
            finish();
            return ret;
        }

        s.bsf = bsf_open(filter, par);
        restart_auto_poweroff_time(1);

        int pkt_count = 0;
        int sent_count = 0;
        int cur_time = 0;
        bool file_ended = false;
        while (player_run == 1) {
            if (av_read_frame(fmt_ctx, s.pkt) < 0) {
                file_ended = true;
                break;
            }
            if (pkt_count == kAutoPauseAfter)
                player_pause = 1;
            while (player_pause == 1 && player_run == 1)
                usleep(kPausePollUs);
            if (player_run != 1) {
                av_packet_unref(s.pkt);
                break;
            }
            pkt_count++;
            if (s.pkt->stream_index != stream_index) {
                M_LOGD("cur_time:%d  !m_videoStreamIndex", cur_time);
                av_packet_unref(s.pkt);
                continue;
            }
            if (s.bsf) {
                av_bsf_send_packet(s.bsf, s.pkt);
                int res = av_bsf_receive_packet(s.bsf, s.pkt);
                if (res == AVERROR(EAGAIN) || res == AVERROR_EOF) {
                    M_LOGE("%s: av_bsf_receive_packet failed res=%d!", __func__, res);
                    av_packet_unref(s.pkt);
                    break;
                }
                if (res < 0)
                    M_LOGE("Receive Pkt failed!");
            }
            if (send_packet(s.pool, s.pkt)) {
                sent_count++;
                if (rate > 0 && sent_count % rate == 0) {
                    player_play_tick();
                    cur_time++;
                    printf("cur_time:%d\n", cur_time);
                }
            }
            av_packet_unref(s.pkt);
            usleep(kPacketSleepUs);
        }
        // Played to the end (not stopped): the last pictures are still in the decoder.
        if (file_ended && player_run == 1)
            send_end_of_stream(s.pool);
    }
    finish();
    m_player_stop();
    M_LOGI("mp4_to_h264 success");
    return 0;
}

int m_player_start()
{
    player_init_state = 1;
    player_run = 0;
    vo_chn = get_vo_chn();

    VDEC_CHN_ATTR_S vdec_attr{};
    vdec_attr.enCodecType = RK_CODEC_TYPE_H264;
    vdec_attr.enMode = VIDEO_MODE_STREAM;
    vdec_attr.enDecodecMode = VIDEO_DECODEC_HADRWARE;
    int ret = RK_MPI_VDEC_CreateChn(kVdecChn.s32ChnId, &vdec_attr);
    if (ret) {
        M_LOGE("Create Vdec[0] failed! ret=%d", ret);
        player_init_state = 0;
        return -1;
    }

    int w, h;
    display_size(&w, &h);
    VO_CHN_ATTR_S vo_attr{};
    vo_attr.pcDevNode = "/dev/dri/card0";
    vo_attr.emPlaneType = VO_PLANE_OVERLAY;
    vo_attr.enImgType = IMAGE_TYPE_NV12;
    vo_attr.u32Width = 0;
    vo_attr.u32Height = 0;
    vo_attr.u16Fps = 0;
    vo_attr.u16Zpos = 0;
    vo_attr.stImgRect = {0, 0, static_cast<RK_U32>(coded_width), static_cast<RK_U32>(coded_height)};
    vo_attr.stDispRect = {0, 0, static_cast<RK_U32>(w), static_cast<RK_U32>(h)};
    ret = RK_MPI_VO_CreateChn(vo_chn.s32ChnId, &vo_attr);
    if (ret) {
        M_LOGE("Create VO[1] failed! ret=%d", ret);
        // Nothing of a failed set-up stays behind to block the next playback.
        RK_MPI_VDEC_DestroyChn(kVdecChn.s32ChnId);
        player_init_state = 0;
        return -1;
    }

    ret = RK_MPI_SYS_Bind(&kVdecChn, &vo_chn);
    if (ret) {
        M_LOGE("Bind VDEC[1] to VO[1] failed! ret=%d", ret);
        RK_MPI_VO_DestroyChn(vo_chn.s32ChnId);
        RK_MPI_VDEC_DestroyChn(kVdecChn.s32ChnId);
        player_init_state = 0;
        return -1;
    }

    player_run = 1;
    restart_auto_poweroff_time(1);
    return 0;
}

int m_player_stop()
{
    player_init_state = 0;
    M_LOGI("%s:stplayer_initState %d", __func__, player_init_state.load());
    if (player_run == 1)
        usleep(kStopWaitUs);
    player_run = 0;

    int ret = RK_MPI_SYS_UnBind(&kVdecChn, &vo_chn);
    if (ret)
        M_LOGE("UnBind VDEC[1] to VO[01 failed! ret=%d", ret);
    ret = RK_MPI_VO_DestroyChn(vo_chn.s32ChnId);
    if (ret)
        M_LOGE("Destroy VO[1] failed! ret=%d", ret);
    ret = RK_MPI_VDEC_DestroyChn(kVdecChn.s32ChnId);
    if (ret)
        M_LOGE("Destroy VDEC[1] failed! ret=%d", ret);
    M_LOGI("m_player_stop success");
    restart_auto_poweroff_time(0);
    return 0;
}

void m_player_request_stop()
{
    player_init_state = 0;
    player_run = 0;
    usleep(kStopWaitUs);
}

int m_player_get_pause()
{
    return player_pause;
}

void m_player_set_pause(int v)
{
    player_pause = v;
}
