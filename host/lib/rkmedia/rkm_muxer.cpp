// Multiplexer channels: H.264 access units from a bound encoder into MP4 files through
// libavformat, cut by time at IDR pictures, each piece named by the split callback.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_root.h"
#include "tool/m_path.h"
#include "rkm_internal.h"
#include "rkmedia_muxer.h"

using namespace rkm;

namespace {

constexpr AVRational kMicro{1, 1000000};

// Room left on the card for the multiplexer's files (host_muxer_set_card_room); -1: no limit.
std::atomic<long long> card_room{-1};

// Takes up to n bytes of the card's room; what may be written.
size_t take_room(size_t n)
{
    long long room = card_room.load();
    for (;;) {
        if (room < 0)
            return n;
        long long take = std::min<long long>(room, static_cast<long long>(n));
        if (card_room.compare_exchange_weak(room, room - take))
            return static_cast<size_t>(take);
    }
}
constexpr AVRational kTimescale{1, 90000};

// Test seam: while "$VR_ROOT/sim/card-fault" holds "ENOSPC" (a full card) or "EIO" (a failing or
// removed one; any other text counts as this), every file the multiplexer creates or writes
// fails with that error. 0 while the file is absent.
int card_fault()
{
    const char *root = host_root();
    if (!root || !*root)
        return 0;
    const std::string path = std::string(root) + "/sim/card-fault";
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[16] = {};
    struct stat st;
    bool file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ssize_t n = file ? read(fd, text, sizeof(text) - 1) : -1;
    close(fd);
    if (!file || n < 0)
        return 0;
    return strncmp(text, "ENOSPC", 6) == 0 ? ENOSPC : EIO;
}

// A file as it was opened, to learn whether its name still leads to it.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
};

bool same_file(const std::string &path, const FileId &id)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_dev == id.dev && st.st_ino == id.ino;
}

// libavformat input and output over a descriptor the root opened, so that a link planted at a
// file's path cannot lead a recording out of the root.
class FdIo {
public:
    FdIo() = default;
    FdIo(const FdIo &) = delete;
    FdIo &operator=(const FdIo &) = delete;
    ~FdIo() { close(); }

    // false with nothing open when the file cannot be opened or the context not made.
    bool open(const std::string &path, bool write)
    {
        if (write) {
            if (int fault = card_fault()) {
                errno = fault;
                return false;
            }
        }
        // A new file only: a name that is taken (two starts in one second) never overwrites a
        // recording.
        fd_ = host_root_open(path, write ? O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC : O_RDONLY | O_CLOEXEC, 0644);
        if (fd_ < 0)
            return false;
        struct stat st;
        if (fstat(fd_, &st) == 0)
            id_ = FileId{st.st_dev, st.st_ino};
        constexpr int kBuf = 64 * 1024;
        auto *buf = static_cast<unsigned char *>(av_malloc(kBuf));
        if (buf)
            pb_ = avio_alloc_context(buf, kBuf, write ? 1 : 0, this, write ? nullptr : read_cb,
                                     write ? write_cb : nullptr, seek_cb);
        if (!pb_) {
            av_free(buf);
            close();
            return false;
        }
        return true;
    }

    // Writes what is buffered; false when the descriptor refused some of it.
    bool close()
    {
        bool ok = !failed_;
        if (pb_) {
            if (pb_->write_flag) {
                avio_flush(pb_);
                ok = ok && !failed_ && pb_->error == 0;
            }
            av_freep(&pb_->buffer);
            avio_context_free(&pb_);
        }
        if (fd_ >= 0 && ::close(fd_) != 0)
            ok = false;
        fd_ = -1;
        failed_ = false;
        return ok;
    }

    // Forces what the context holds and what reached the descriptor to the card; false when
    // either failed. After a failed write, what did reach the file is still forced there.
    bool sync(bool data_only)
    {
        if (fd_ < 0)
            return false;
        if (pb_ && pb_->write_flag && !failed_)
            avio_flush(pb_);
        bool synced = m_path_sync_fd(fd_, data_only) == 0;
        return !failed_ && synced;
    }

    // Cuts the file back to size bytes (what was whole before a write failed).
    void truncate(int64_t size)
    {
        if (fd_ >= 0 && ftruncate(fd_, static_cast<off_t>(size)) == 0)
            written_ = size;
    }

    AVIOContext *pb() const { return pb_; }
    bool failed() const { return failed_; }
    const FileId &id() const { return id_; }
    // Bytes that have reached the file.
    int64_t written() const { return written_; }

private:
    static int read_cb(void *opaque, uint8_t *buf, int size)
    {
        ssize_t n = ::read(static_cast<FdIo *>(opaque)->fd_, buf, static_cast<size_t>(size));
        return n > 0 ? static_cast<int>(n) : (n == 0 ? AVERROR_EOF : AVERROR(errno));
    }

    static int write_cb(void *opaque, uint8_t *buf, int size)
    {
        auto *self = static_cast<FdIo *>(opaque);
        if (int fault = card_fault()) {
            self->failed_ = true;
            return AVERROR(fault);
        }
        int left = size;
        while (left > 0) {
            size_t room = take_room(static_cast<size_t>(left));
            if (room == 0) {
                self->failed_ = true;
                return AVERROR(ENOSPC);
            }
            ssize_t n = ::write(self->fd_, buf, room);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                self->failed_ = true;
                return AVERROR(n < 0 ? errno : ENOSPC);
            }
            buf += n;
            left -= static_cast<int>(n);
            self->written_ += n;
        }
        return size;
    }

    static int64_t seek_cb(void *opaque, int64_t offset, int whence)
    {
        int fd = static_cast<FdIo *>(opaque)->fd_;
        if (whence == AVSEEK_SIZE) {
            struct stat st;
            return fstat(fd, &st) == 0 ? st.st_size : AVERROR(errno);
        }
        off_t r = lseek(fd, offset, whence & ~AVSEEK_FORCE);
        return r < 0 ? AVERROR(errno) : r;
    }

    int fd_ = -1;
    AVIOContext *pb_ = nullptr;
    bool failed_ = false;
    int64_t written_ = 0;
    FileId id_;
};

// Forces the names in a file's folder to the card (a new file, a rename).
void sync_folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        m_path_sync_dir(path.substr(0, slash ? slash : 1));
}

// Rewrites a finished fragmented file as an ordinary MP4 (one index with the duration, as
// players expect) beside it, then puts it in its place. The fragmented file stays as it is
// until the rename, so a cut on the way loses nothing.
bool defragment(const std::string &path)
{
    const std::string tmp = path + ".tmp";
    unlink(tmp.c_str()); // left by a cut during an earlier rewrite
    FdIo in_io, out_io;
    AVFormatContext *in = avformat_alloc_context();
    AVFormatContext *out = nullptr;
    bool ok = in && in_io.open(path, false);
    if (ok) {
        in->pb = in_io.pb();
        ok = avformat_open_input(&in, nullptr, nullptr, nullptr) == 0; // frees in on failure
    }
    ok = ok && in->nb_streams == 1 && avformat_alloc_output_context2(&out, nullptr, "mp4", nullptr) >= 0 && out;
    AVStream *os = ok ? avformat_new_stream(out, nullptr) : nullptr;
    ok = os && avcodec_parameters_copy(os->codecpar, in->streams[0]->codecpar) >= 0;
    if (ok) {
        os->codecpar->codec_tag = 0;
        os->time_base = in->streams[0]->time_base;
        os->avg_frame_rate = in->streams[0]->avg_frame_rate;
        ok = out_io.open(tmp, true);
    }
    if (ok) {
        out->pb = out_io.pb();
        ok = avformat_write_header(out, nullptr) >= 0;
    }
    AVPacket *pkt = ok ? av_packet_alloc() : nullptr;
    ok = ok && pkt;
    while (ok) {
        int r = av_read_frame(in, pkt);
        if (r == AVERROR_EOF)
            break;
        if (r < 0) {
            ok = false;
            break;
        }
        av_packet_rescale_ts(pkt, in->streams[0]->time_base, os->time_base);
        pkt->stream_index = 0;
        pkt->pos = -1;
        ok = av_write_frame(out, pkt) >= 0;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    ok = ok && av_write_trailer(out) >= 0;
    // On the card before it takes the recording's name: a cut after the rename finds it whole.
    ok = ok && out_io.sync(false);
    ok = out_io.close() && ok;
    if (out)
        avformat_free_context(out);
    if (in)
        avformat_close_input(&in);
    in_io.close();
    if (ok)
        ok = rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok)
        unlink(tmp.c_str());
    sync_folder_of(path);
    return ok;
}

// A piece is named and its file made when the stream starts (or a split begins the next one),
// so the recorder learns the name at once, as on the device; the pictures follow from the
// first IDR picture on. It is written as fragments of at most half a second, so a cut (power,
// SIGKILL) leaves a playable file missing no more than that, and becomes an ordinary MP4 when
// it ends. A piece that never got a picture is removed: no empty file stays behind. A file that
// cannot be made or written ends the channel's recording: what reached the card up to its last
// whole fragment is kept and reported ended, and no further piece begins until the stream is
// started again.
class MuxerChannel : public Channel {
public:
    MuxerChannel(const MPP_CHN_S &id, const MUXER_CHN_ATTR_S &attr) : Channel(id), attr_(attr) {}
    ~MuxerChannel() override
    {
        std::lock_guard<std::mutex> g(lock_);
        running_ = false;
        end_piece(false, false);
        join_finishers();
    }

    int input(Buffer *mb) override
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!running_ || broken_ || mb->size == 0)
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
            end_piece(true, true);
        // A piece can only begin where a decoder can begin.
        if (!oc_ && (!idr || headers.empty()))
            return RK_ERR_SYS_OK;
        if (!io_ && !begin_piece()) {
            broken_ = true;
            return RK_ERR_SYS_OK;
        }
        if (!oc_ && !write_header(headers, mb->timestamp)) {
            broken_ = true;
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
            // Each fragment starts at its first picture's own time. The writer gives a
            // fragment's last picture the nominal length and would otherwise start the next
            // fragment where that length ends: a picture that came later than one period after
            // the one before (a dropped frame, a slower input, the first picture's own fragment)
            // would be moved back to that time, and the file would run short of the capture times.
            av_opt_set(oc_->priv_data, "movflags", "+frag_discont", 0);
            bool ok = av_write_frame(oc_, pkt) >= 0 && !io_->failed();
            // The first picture goes to the card as its own fragment at once: a cut in the
            // first second then leaves a file that plays, not a header alone.
            if (ok && !synced_once_)
                ok = av_write_frame(oc_, nullptr) >= 0 && !io_->failed();
            if (ok)
                ok = keep_on_card(mb->timestamp);
            if (ok) {
                good_bytes_ = io_->written(); // every call ends on a whole fragment
            } else {
                broken_ = true;
                end_piece(true, false);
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
        broken_ = !begin_piece();
        return RK_ERR_SYS_OK;
    }

    int stream_stop()
    {
        std::lock_guard<std::mutex> g(lock_);
        bool was = running_;
        running_ = false;
        end_piece(true, false);
        join_finishers();
        return was ? RK_ERR_SYS_OK : RK_ERR_SYS_NOTREADY;
    }

private:
    // Forces the fragments written since the last sync to the card, at most every
    // kSyncIntervalUs of recording (and at once for the first one, with the file's name in
    // its folder): what a power cut loses is bounded by that and a fragment. Lock held.
    bool keep_on_card(uint64_t now)
    {
        if (io_->written() == synced_bytes_)
            return true;
        if (synced_once_ && now - last_sync_ < kSyncIntervalUs)
            return true;
        if (!io_->sync(true))
            return false;
        if (!synced_once_)
            sync_folder_of(path_);
        synced_once_ = true;
        synced_bytes_ = io_->written();
        last_sync_ = now;
        return true;
    }

    // The rate the file's header gives: the one asked for, but no more than the video input
    // sends (the encoder codes what comes).
    int file_fps() const
    {
        const int asked = attr_.stVideoStreamParam.u16Fps ? attr_.stVideoStreamParam.u16Fps : 25;
        return std::min(asked, vi_frames_per_second());
    }

    int64_t frame_duration() const
    {
        return av_rescale_q(1, AVRational{1, file_fps()}, st_->time_base);
    }

    void report(MUXER_EVENT_E type, const std::string &file, int value)
    {
        EVENT_S ev{};
        ev.type = type;
        ev.value = value;
        snprintf(ev.text, sizeof(ev.text), "%s", file.c_str());
        event(&ev);
    }

    // Names the next piece and makes its file. Lock held.
    bool begin_piece()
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
        auto io = std::make_unique<FdIo>();
        if (path.empty() || !io->open(path, true)) {
            report(MUXER_EVENT_ERR_CREATE_FILE_FAIL, name, 0);
            return false;
        }
        io_ = std::move(io);
        header_bytes_ = INT64_MAX;
        good_bytes_ = 0;
        synced_once_ = false;
        synced_bytes_ = 0;
        name_ = name;
        path_ = path;
        report(MUXER_EVENT_FILE_BEGIN, name_, static_cast<int>(index_ - 1));
        return true;
    }

    // Starts the named piece's MP4 at an IDR picture with its parameter sets. Lock held.
    bool write_header(const std::vector<uint8_t> &headers, uint64_t ts)
    {
        if (avformat_alloc_output_context2(&oc_, nullptr, "mp4", nullptr) < 0 || !oc_) {
            oc_ = nullptr;
            report(MUXER_EVENT_ERR_CREATE_FILE_FAIL, name_, 0);
            end_piece(false, false);
            return false;
        }
        oc_->pb = io_->pb();
        oc_->flush_packets = 1; // a fragment goes to the file as soon as it is made
        st_ = avformat_new_stream(oc_, nullptr);
        const MUXER_VIDEO_STREAM_PARAM_S &v = attr_.stVideoStreamParam;
        st_->time_base = kTimescale;
        st_->avg_frame_rate = AVRational{file_fps(), 1};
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
        AVDictionary *opts = nullptr;
        av_dict_set(&opts, "movflags", "+empty_moov+default_base_moof", 0);
        av_dict_set(&opts, "frag_duration", kFragmentUs, 0);
        int r = avformat_write_header(oc_, &opts);
        av_dict_free(&opts);
        if (r >= 0)
            avio_flush(oc_->pb);
        header_bytes_ = io_->written();
        good_bytes_ = header_bytes_;
        if (r < 0 || io_->failed()) {
            avformat_free_context(oc_); // no trailer after a header that failed
            oc_ = nullptr;
            st_ = nullptr;
            report(MUXER_EVENT_ERR_CREATE_FILE_FAIL, name_, 0);
            end_piece(false, false);
            return false;
        }
        file_start_ = ts;
        last_dts_ = -1;
        return true;
    }

    // Ends the piece being written: its last fragment, then the ordinary MP4 (on a worker when
    // the recording goes on into the next piece). A piece without a picture is removed and not
    // reported as ended. A piece whose writes failed is cut back to its last whole fragment and
    // kept as it is (there is no room for a second copy on a full card). The end is reported only
    // for a file that is still at its name; a failed write, or a finish that cannot find or
    // complete the file, is reported as a write failure. Lock held.
    void end_piece(bool tell, bool background)
    {
        if (!io_)
            return;
        bool ok = true;
        if (oc_) {
            // The fragmenting writer returns the size of its closing index: not an error.
            ok = av_write_trailer(oc_) >= 0 && !io_->failed();
            avformat_free_context(oc_); // the descriptor's context is the FdIo's
            oc_ = nullptr;
            st_ = nullptr;
        }
        int64_t kept = io_->written();
        if (io_->failed()) {
            io_->truncate(good_bytes_);
            kept = good_bytes_;
            ok = false;
        }
        // The whole fragmented file on the card before it is rewritten and renamed; what reached
        // it before a failure is forced there too.
        ok = io_->sync(false) && ok;
        const FileId id = io_->id();
        ok = io_->close() && ok;
        io_.reset();
        // Pictures are on the card only past the header (a full card may have refused them all).
        if (kept <= header_bytes_) {
            unlink(path_.c_str());
            return;
        }
        bool finished = true; // a finish on a worker reports its own failure
        if (ok && background) {
            join_finishers(); // the one before, a whole piece ago
            finishers_.emplace_back([this, path = path_, name = name_, id] {
                if (!finish(path, id))
                    report(MUXER_EVENT_ERR_WRITE_FILE_FAIL, name, 0);
            });
        } else {
            finished = ok ? finish(path_, id) : same_file(path_, id);
        }
        if (!tell)
            return;
        if (!ok || !finished)
            report(MUXER_EVENT_ERR_WRITE_FILE_FAIL, name_, 0);
        if (finished)
            report(MUXER_EVENT_FILE_END, name_, 0);
    }

    // Makes a whole piece an ordinary MP4; true when it is at its name afterwards, as an
    // ordinary MP4 or (no room for the copy) still fragmented.
    static bool finish(const std::string &path, const FileId &id)
    {
        if (defragment(path))
            return true;
        if (same_file(path, id))
            return true;
        fprintf(stderr, "muxer: %s is no longer at its name: not finished\n", path.c_str());
        return false;
    }

    void join_finishers()
    {
        for (std::thread &t : finishers_)
            t.join();
        finishers_.clear();
    }

    static std::string host_path(const char *device_path);

    static constexpr const char *kFragmentUs = "500000";
    static constexpr uint64_t kSyncIntervalUs = 1000000;

    MUXER_CHN_ATTR_S attr_;
    std::mutex lock_;
    bool running_ = false;
    bool broken_ = false; // a file could not be made or written: nothing more until a new start
    std::unique_ptr<FdIo> io_; // the piece's file, from its naming to its end
    AVFormatContext *oc_ = nullptr; // from its first picture on
    AVStream *st_ = nullptr;
    std::string name_, path_;
    uint64_t file_start_ = 0;
    int64_t last_dts_ = -1;
    int64_t header_bytes_ = INT64_MAX; // no header written yet
    int64_t good_bytes_ = 0; // the file up to its last whole fragment
    bool synced_once_ = false; // the piece's first fragment is on the card
    int64_t synced_bytes_ = 0;
    uint64_t last_sync_ = 0; // picture time of the last sync
    RK_U32 index_ = 0;
    std::vector<std::thread> finishers_; // pieces being made ordinary after a split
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

void host_muxer_set_card_room(long long bytes)
{
    card_room = bytes;
}
