// Multiplexer channels: H.264 access units from a bound encoder into MP4 files through
// libavformat, cut by time at IDR pictures, each piece named by the split callback.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "rkm_internal.h"
#include "rkmedia_muxer.h"

using namespace rkm;

namespace {

constexpr AVRational kMicro{1, 1000000};
constexpr AVRational kTimescale{1, 90000};

// NAL units of an Annex-B access unit: type and the unit with its start code.
struct Nal {
    int type;
    const uint8_t *start; // at the start code
    size_t size;
};

std::vector<Nal> split_nals(const uint8_t *d, size_t n)
{
    std::vector<Nal> out;
    size_t i = 0;
    auto code_at = [&](size_t k) { return k + 3 <= n && d[k] == 0 && d[k + 1] == 0 && d[k + 2] == 1; };
    while (i < n && !code_at(i))
        i++;
    while (i < n) {
        size_t begin = (i > 0 && d[i - 1] == 0) ? i - 1 : i;
        size_t payload = i + 3;
        size_t j = payload;
        while (j < n && !code_at(j))
            j++;
        size_t end = j;
        if (j < n && end > payload && d[end - 1] == 0)
            end--; // the zero belongs to the next four-byte start code
        if (payload < n)
            out.push_back({d[payload] & 0x1f, d + begin, end - begin});
        i = j;
    }
    return out;
}

class MuxerChannel : public Channel {
public:
    MuxerChannel(const MPP_CHN_S &id, const MUXER_CHN_ATTR_S &attr) : Channel(id), attr_(attr) {}
    ~MuxerChannel() override { close_file(false); }

    int input(Buffer *mb) override
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!running_ || mb->size == 0)
            return RK_ERR_SYS_OK;
        std::vector<Nal> nals = split_nals(mb->ptr, mb->size);
        bool idr = false;
        std::vector<uint8_t> headers;
        for (const Nal &n : nals) {
            if (n.type == 5)
                idr = true;
            if (n.type == 7 || n.type == 8)
                headers.insert(headers.end(), n.start, n.start + n.size);
        }
        const uint64_t split_us = static_cast<uint64_t>(attr_.stSplitAttr.u32TimeLenSec) * 1000000;
        if (oc_ && idr && split_us && mb->timestamp - file_start_ >= split_us)
            close_file(true);
        if (!oc_) {
            // A piece can only begin where a decoder can begin.
            if (!idr || headers.empty())
                return RK_ERR_SYS_OK;
            if (!open_file(headers, mb->timestamp))
                return RK_ERR_SYS_OK;
        }
        AVPacket *pkt = av_packet_alloc();
        if (!pkt)
            return RK_ERR_SYS_NOMEM;
        if (av_new_packet(pkt, static_cast<int>(mb->size)) == 0) {
            memcpy(pkt->data, mb->ptr, mb->size);
            int64_t ts = av_rescale_q(static_cast<int64_t>(mb->timestamp - file_start_), kMicro, st_->time_base);
            if (ts <= last_dts_)
                ts = last_dts_ + 1; // time stamps must rise in a file
            pkt->pts = pkt->dts = ts;
            pkt->duration = frame_duration();
            pkt->stream_index = st_->index;
            if (idr)
                pkt->flags |= AV_PKT_FLAG_KEY;
            last_dts_ = ts;
            if (av_write_frame(oc_, pkt) < 0) {
                report(MUXER_EVENT_ERR_WRITE_FILE_FAIL, name_, 0);
                close_file(true);
            }
        }
        av_packet_free(&pkt);
        return RK_ERR_SYS_OK;
    }

    void stop() override { stream_stop(); }

    int stream_start()
    {
        std::lock_guard<std::mutex> g(lock_);
        if (running_)
            return RK_ERR_SYS_BUSY;
        running_ = true;
        return RK_ERR_SYS_OK;
    }

    int stream_stop()
    {
        std::lock_guard<std::mutex> g(lock_);
        bool was = running_;
        running_ = false;
        close_file(true);
        return was ? RK_ERR_SYS_OK : RK_ERR_SYS_NOTREADY;
    }

private:
    int64_t frame_duration() const
    {
        int fps = attr_.stVideoStreamParam.u16Fps ? attr_.stVideoStreamParam.u16Fps : 25;
        return av_rescale_q(1, AVRational{1, fps}, st_->time_base);
    }

    void report(MUXER_EVENT_E type, const std::string &file, int value)
    {
        EVENT_S ev{};
        ev.type = type;
        ev.value = value;
        snprintf(ev.text, sizeof(ev.text), "%s", file.c_str());
        event(&ev);
    }

    bool open_file(const std::vector<uint8_t> &headers, uint64_t ts)
    {
        char name[MUXER_FILE_NAME_LEN] = {0};
        const MUXER_SPLIT_ATTR_S &sa = attr_.stSplitAttr;
        if (sa.enSplitNameType == MUXER_SPLIT_NAME_TYPE_CALLBACK && sa.stNameCallBackAttr.pcbRequestFileNames) {
            if (sa.stNameCallBackAttr.pcbRequestFileNames(sa.stNameCallBackAttr.pCallBackHandle, name, index_) != 0)
                return false;
            name[sizeof(name) - 1] = 0;
        } else if (attr_.pcOutputFile) {
            snprintf(name, sizeof(name), "%s", attr_.pcOutputFile);
        }
        index_++;
        if (!name[0])
            return false;
        // The names are the device's paths; the files live under the root.
        std::string path = host_path(name);
        if (path.empty() || avformat_alloc_output_context2(&oc_, nullptr, "mp4", path.c_str()) < 0 || !oc_) {
            oc_ = nullptr;
            report(MUXER_EVENT_ERR_CREATE_FILE_FAIL, name, 0);
            return false;
        }
        st_ = avformat_new_stream(oc_, nullptr);
        const MUXER_VIDEO_STREAM_PARAM_S &v = attr_.stVideoStreamParam;
        st_->time_base = kTimescale;
        st_->avg_frame_rate = AVRational{v.u16Fps ? v.u16Fps : 25, 1};
        AVCodecParameters *par = st_->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AV_CODEC_ID_H264;
        par->width = v.u16Width;
        par->height = v.u16Height;
        par->bit_rate = v.u32BitRate;
        par->profile = v.u16Profile;
        par->level = v.u16Level;
        par->extradata = static_cast<uint8_t *>(av_mallocz(headers.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (par->extradata) {
            memcpy(par->extradata, headers.data(), headers.size());
            par->extradata_size = static_cast<int>(headers.size());
        }
        if (avio_open(&oc_->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(oc_, nullptr) < 0) {
            if (oc_->pb)
                avio_closep(&oc_->pb);
            avformat_free_context(oc_);
            oc_ = nullptr;
            st_ = nullptr;
            report(MUXER_EVENT_ERR_CREATE_FILE_FAIL, name, 0);
            return false;
        }
        name_ = name;
        file_start_ = ts;
        last_dts_ = -1;
        report(MUXER_EVENT_FILE_BEGIN, name_, static_cast<int>(index_ - 1));
        return true;
    }

    void close_file(bool tell)
    {
        if (!oc_)
            return;
        bool ok = av_write_trailer(oc_) == 0;
        avio_closep(&oc_->pb);
        avformat_free_context(oc_);
        oc_ = nullptr;
        st_ = nullptr;
        if (!ok && tell)
            report(MUXER_EVENT_ERR_WRITE_FILE_FAIL, name_, 0);
        if (tell)
            report(MUXER_EVENT_FILE_END, name_, 0);
    }

    static std::string host_path(const char *device_path);

    MUXER_CHN_ATTR_S attr_;
    std::mutex lock_;
    bool running_ = false;
    AVFormatContext *oc_ = nullptr;
    AVStream *st_ = nullptr;
    std::string name_;
    uint64_t file_start_ = 0;
    int64_t last_dts_ = -1;
    RK_U32 index_ = 0;
};

std::shared_ptr<MuxerChannel> muxer_get(MUXER_CHN chn)
{
    return std::dynamic_pointer_cast<MuxerChannel>(chn_get(RK_ID_MUXER, chn));
}

MPP_CHN_S record_of(const MUXER_CHN_S &m)
{
    return MPP_CHN_S{RK_ID_MUXER, 0, m.s32ChnId};
}

} // namespace

#include "platform/host_root.h"
#include "tool/m_path.h"

std::string MuxerChannel::host_path(const char *device_path)
{
    // A link that leads out of the device root gives no path: the file is not created.
    std::string path = m_path(device_path);
    return host_root_contains(path) ? path : "";
}

extern "C" {

RK_S32 RK_MPI_MUXER_EnableChn(MUXER_CHN chn, MUXER_CHN_ATTR_S *attr)
{
    if (!attr)
        return RK_ERR_SYS_NULL_PTR;
    if (chn < 0 || chn >= 16 || attr->enMode != MUXER_TYPE_MP4 ||
        attr->stVideoStreamParam.enCodecType != RK_CODEC_TYPE_H264 || attr->stVideoStreamParam.u16Width == 0 ||
        attr->stVideoStreamParam.u16Height == 0)
        return RK_ERR_SYS_ILLEGAL_PARAM;
    if (chn_get(RK_ID_MUXER, chn))
        return RK_ERR_SYS_EXIST;
    return chn_add(std::make_shared<MuxerChannel>(MPP_CHN_S{RK_ID_MUXER, 0, chn}, *attr));
}

RK_S32 RK_MPI_MUXER_DisableChn(MUXER_CHN chn)
{
    ChannelPtr c = chn_get(RK_ID_MUXER, chn);
    if (!c)
        return RK_ERR_SYS_UNEXIST;
    return chn_remove(RK_ID_MUXER, c->id().s32DevId, chn);
}

RK_S32 RK_MPI_MUXER_StreamStart(MUXER_CHN chn)
{
    auto c = muxer_get(chn);
    return c ? c->stream_start() : RK_ERR_SYS_UNEXIST;
}

RK_S32 RK_MPI_MUXER_StreamStop(MUXER_CHN chn)
{
    auto c = muxer_get(chn);
    return c ? c->stream_stop() : RK_ERR_SYS_UNEXIST;
}

RK_S32 RK_MPI_MUXER_Bind(const MPP_CHN_S *src, const MUXER_CHN_S *dst)
{
    if (!src || !dst)
        return RK_ERR_SYS_NULL_PTR;
    if (dst->enModId != RK_ID_MUXER || dst->enChnType != MUXER_CHN_TYPE_VIDEO)
        return RK_ERR_SYS_NOT_SUPPORT;
    return chn_bind(*src, record_of(*dst));
}

RK_S32 RK_MPI_MUXER_UnBind(const MPP_CHN_S *src, const MUXER_CHN_S *dst)
{
    if (!src || !dst)
        return RK_ERR_SYS_NULL_PTR;
    return chn_unbind(*src, record_of(*dst));
}

} // extern "C"
