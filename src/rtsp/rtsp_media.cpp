/*
 * Connects the live stream's hooks to the RTSP server through a callback table, and plays AVI and
 * G.711 files as test sources. For an AVI, rtsp_avi_start walks the chunks, notes the frame time,
 * index and "movi" position in the session, and then starts a video and an audio thread. Both
 * fetch their frames with AVI_ReadIdex from one shared FILE, so avi_lock covers each seek and
 * read. init_lock guards the started flag, and params_lock the parameter sets that rtsp_describe
 * announces.
 */
#include "rtsp/rtsp_media.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "rtsp/rtsp_log.h"
#include "rtsp/rtsp_nal.h"
#include "rtsp/rtsp_rtp.h"
#include "tool/m_path.h"

namespace {
std::mutex init_lock;
int rtsp_started = 0;
// Zero means not open. Descriptor and offset are shared by all sessions, which therefore read on
// from one common place in the file.
int g711_fd = 0;
off_t g711_offset = 0;

// The stream's own parameter sets and rate, when the frame source named them.
std::mutex params_lock;
media_desc stream_params{};

constexpr int default_rtsp_port = 8554;
constexpr int default_tunnel_port = 8089;
constexpr const char default_avi[] = "rtsp_test.avi";
constexpr const char g711_path[] = "/userdata/test.g711";
constexpr int avi_video_buf = 184320;
constexpr int avi_audio_buf = 2048;

// The result is the length left in the request, not what rtsp_readFrame returns, so the hook has
// to set req->len.
int read_frame_entry(stream_frame_req *req)
{
    rtsp_readFrame(req);
    return req->len;
}

// The one-second sleep follows a failed read as well; only a null fd returns at once. End of file
// gives 0.
int read_entry(int *fd, char *buf, int size)
{
    if (!fd)
        return -1;
    ssize_t n = read(*fd, buf, size);
    sleep(1);
    return n < 0 ? -1 : static_cast<int>(n);
}

int two_ints(int, int) { return 0; }

// The entries are matched by position, so their order must follow the fields of rtsp_callbacks.
const rtsp_callbacks media_table = {
    rtp_start_stream, rtp_stop_stream, rtsp_describe, rtsp_open, rtsp_close, read_entry,
    rtsp_pause,       rtsp_start,      0,             read_frame_entry, two_ints, nullptr,
};

// Built byte by byte, so host byte order and alignment do not matter: 10 27 00 00 (hex) gives
// 10000. The top byte is widened first because 0x80 or more shifted by 24 does not fit an int.
uint32_t le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void print_field(const char *name, long v) { rtsp_plain_write("%s(%d)\n", name, static_cast<int>(v)); }

// Reads n bytes of chunk data, zero-filling what the chunk does not hold.
void read_data(FILE *f, off_t pos, uint32_t chunk_size, uint8_t *out, size_t n)
{
    memset(out, 0, n);
    // A chunk of 40 bytes read for 56 gives 40 bytes of data and 16 zeros. If the file ends early,
    // the partial data is wiped too, so a caller sees all that was wanted or only zeros.
    size_t want = chunk_size < n ? chunk_size : n;
    if (fseeko(f, pos, SEEK_SET) == 0 && fread(out, 1, want, f) != want)
        memset(out, 0, n);
}

void sleep_us(long us)
{
    if (us <= 0)
        return;
    timespec ts{us / 1000000, (us % 1000000) * 1000};
    // nanosleep writes the time left back into ts, so a signal makes it continue the wait rather
    // than start it again.
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

// Looked at once per frame, so a stop takes effect only after the current send and sleep.
bool stopping(const rtsp_session *s) { return s->stream_stop.load() || s->close_flag.load(); }

// Sends the "00dc" frames in index order from the first. The end of the index and a failed read
// look the same here: both set stream_stop, which ends the audio thread too.
void *avi_video_thread(void *arg)
{
    auto *s = static_cast<rtsp_session *>(arg);
    char *buf = static_cast<char *>(malloc(avi_video_buf));
    int index = 0;
    while (buf && !stopping(s)) {
        int n = AVI_ReadIdex(s, &index, buf, avi_video_buf, 0);
        if (n < 0) {
            s->stream_stop = 1;
            break;
        }
        if (nal_send(s, reinterpret_cast<uint8_t *>(buf), n, 1) < 0) {
            rtsp_plain_write("nal_send error");
            s->stream_stop = 1;
            break;
        }
        // Reading and sending take about 5 ms of the frame time; a short frame time waits nothing.
        unsigned us = s->avi_us_per_frame;
        // A frame time of 33333 us waits 28333 us, one of 4000 us waits nothing, and a missing one
        // (0) waits 40000 us, about 25 frames a second.
        sleep_us(us == 0 ? 40000 : (us > 5000 ? static_cast<long>(us) - 5000 : 0));
    }
    free(buf);
    return nullptr;
}

void *avi_audio_thread(void *arg)
{
    auto *s = static_cast<rtsp_session *>(arg);
    char buf[avi_audio_buf];
    int index = 0;
    while (!stopping(s)) {
        int n = AVI_ReadIdex(s, &index, buf, sizeof(buf), 1);
        if (n < 0) {
            s->stream_stop = 1;
            break;
        }
        if (rtp_send_g711(s, reinterpret_cast<uint8_t *>(buf), n, 0) < 0) {
            rtsp_plain_write("nal_send error");
            s->stream_stop = 1;
            break;
        }
        // A fixed pace; nothing in the file's headers changes it.
        sleep_us(170000);
    }
    return nullptr;
}

// Only "avih" (frame time) and "idx1" (index place and size) change the session; the other known
// chunks are just printed. Unknown chunks also give 0, so the walk passes over them.
int chunk_handler(rtsp_session *s, FILE *f, const uint8_t *hdr, off_t pos)
{
    uint32_t size = le32(hdr + 4);
    uint8_t d[56];
    if (memcmp(hdr, "avih", 4) == 0) {
        rtsp_plain_write("T_AVIMainHeader ###############\n");
        // The data starts 8 bytes into the chunk, after its four-character id and its size.
        read_data(f, pos + 8, size, d, 56);
        const char *names[] = {"uiMicroSecPerFrame", "uiMaxBytesPerSec", "uiPaddingGranularity", "uiFlags",
                               "uiTotalFrames", "uiInitialFrames", "uiStreams", "uiSuggestedBufferSize",
                               "uiWidth", "uiHeight"};
        for (int i = 0; i < 10; i++)
            print_field(names[i], le32(d + 4 * i));
        s->avi_us_per_frame = le32(d);
    } else if (memcmp(hdr, "strh", 4) == 0) {
        rtsp_plain_write("T_AVIStreamHeader ###############\n");
        read_data(f, pos + 8, size, d, 56);
        print_field("uiFlags", le32(d + 8));
        print_field("wPriority", le16(d + 12));
        print_field("wLanguage", le16(d + 14));
        const char *names[] = {"uiInitialFrames", "uiScale", "uiRate", "uiStart", "uiLength",
                               "uiSuggestedBufferSize", "uiQuality", "uiSampleSize"};
        for (int i = 0; i < 8; i++)
            print_field(names[i], le32(d + 16 + 4 * i));
        print_field("uwLeft", le16(d + 48));
        print_field("uwTop", le16(d + 50));
        print_field("uwRight", le16(d + 52));
        print_field("uwBottom", le16(d + 54));
    } else if (memcmp(hdr, "strf", 4) == 0) {
        rtsp_plain_write("T_AVIBitmapInfoHeader ###############\n");
        read_data(f, pos + 8, size, d, 40);
        print_field("uiSize", le32(d));
        print_field("uiWidth", le32(d + 4));
        print_field("uiHeight", le32(d + 8));
        print_field("uiPlanes", le16(d + 12));
        print_field("uiBitCount", le16(d + 14));
        // Printing resumes at offset 20: bytes 16 to 19, the compression code, are left out.
        const char *names[] = {"uiSizeImage", "uiXPelsPerMeter", "uiYPelsPerMeter", "uiClrUsed", "uiClrImportant"};
        for (int i = 0; i < 5; i++)
            print_field(names[i], le32(d + 20 + 4 * i));
    } else if (memcmp(hdr, "ISFT", 4) == 0) {
        rtsp_plain_write("ISFT_FLAG ###############\n");
    } else if (memcmp(hdr, "idx1", 4) == 0) {
        rtsp_plain_write("T_AVIIndex ###############\n");
        // This hands the file to the session: rtsp_avi_start sees from it that an index was found,
        // and rtsp_avi_close closes it later.
        s->avi = f;
        s->avi_idx_off = pos + 8;
        s->avi_idx_size = size;
    }
    return 0;
}

// The senders start once the walk is over: they seek and read the same file.
int start_senders(rtsp_session *s)
{
    // rtsp_avi_close destroys the lock and clears the flag, so each new start makes a fresh one.
    if (!s->avi_lock_ok) {
        pthread_mutex_init(&s->avi_lock, nullptr);
        s->avi_lock_ok = true;
    }
    // Must be cleared before the threads exist, or they would see the previous stop and leave at
    // once.
    s->stream_stop = 0;
    pthread_attr_t attr;
    rtsp_thread_attr(&attr);
    if (pthread_create(&s->avi_thread[0], &attr, avi_video_thread, s) == 0)
        s->has_avi_thread[0] = true;
    if (pthread_create(&s->avi_thread[1], &attr, avi_audio_thread, s) == 0)
        s->has_avi_thread[1] = true;
    pthread_attr_destroy(&attr);
    // When just one thread could be created the result is -1, but that thread is running and its
    // flag stays set, so it still has to be stopped and joined.
    return s->has_avi_thread[0] && s->has_avi_thread[1] ? 0 : -1;
}

// Walks the chunks of a RIFF or LIST parent that starts at `parent` and ends at `end`.
int chunk_walk(rtsp_session *s, FILE *f, off_t parent, off_t end, int depth)
{
    // RIFF and LIST headers take 12 bytes (id, size, type word), and the first child follows them.
    off_t pos = parent + 12;
    while (pos < end) {
        uint8_t hdr[12];
        if (fseeko(f, pos, SEEK_SET) != 0 || fread(hdr, 1, 12, f) != 12)
            return -1;
        uint32_t size = le32(hdr + 4);
        if (memcmp(hdr, "LIST", 4) == 0) {
            // The frames inside "movi" are not walked, as the index leads to them. Lists nested
            // deeper than the depth limit are skipped whole, which bounds the recursion.
            if (memcmp(hdr + 8, "movi", 4) == 0)
                s->avi_movi_off = pos + 8; // index offsets may count from the "movi" word
            else if (depth < 8 && chunk_walk(s, f, pos, pos + 8 + size, depth + 1) < 0)
                return -1;
        } else if (chunk_handler(s, f, hdr, pos) < 0) {
            return -1;
        }
        pos += 8 + static_cast<off_t>(size);
        // Chunks start at even offsets: one at 100 with 5 data bytes ends at 113, so the next is
        // at 114.
        pos += pos & 1;
    }
    return 0;
}

// Resolves where an index offset points: some writers count from the file start, most from "movi".
off_t chunk_position(rtsp_session *s, const uint8_t *entry)
{
    off_t off = le32(entry + 8);
    // The base is -1 while undecided, 0 for the file start and 1 for "movi". It is settled once
    // per file, by the first entry to be read: if the entry's own id stands at its offset counted
    // from the file start, the base is 0. This moves the file position, so the caller holds
    // avi_lock.
    if (s->avi_offset_base < 0) {
        uint8_t id[4];
        // Set before the test, so a failed seek or read also settles on "movi".
        s->avi_offset_base = 1;
        if (fseeko(s->avi, off, SEEK_SET) == 0 && fread(id, 1, 4, s->avi) == 4 && memcmp(id, entry, 4) == 0)
            s->avi_offset_base = 0;
    }
    // With the "movi" word at 2048, an entry offset of 4 means 2052.
    return s->avi_offset_base ? s->avi_movi_off + off : off;
}
} // namespace

int rtp_start_stream(int sub_chn)
{
    RTSP_LOGW("rtp_start_stream\n");
    rtsp_startStream(sub_chn);
    return 0;
}

int rtp_stop_stream(int stream_type)
{
    RTSP_LOGW("rtp_stop_stream\n");
    rtsp_stopStream(stream_type);
    return 0;
}

// Gives the number of media written: 1, or 0 when desc has no room or the main channel is neither
// 0 (JPEG) nor 1 (H.264).
int rtsp_describe(media_desc *desc, int max, int main_chn, int sub_chn)
{
    (void)sub_chn;
    if (max < 1 || (main_chn != 0 && main_chn != 1)) {
        RTSP_LOGE("Param is error\n");
        return 0;
    }
    desc[0] = media_desc{0, main_chn == 0 ? RTSP_CODEC_JPEG : RTSP_CODEC_H264, 90000, 0};
    if (desc[0].codec == RTSP_CODEC_H264) {
        // The lock makes lengths, sets and rate all come from the same rtsp_set_stream_params
        // call.
        std::lock_guard<std::mutex> g(params_lock);
        desc[0].sps_len = stream_params.sps_len;
        desc[0].pps_len = stream_params.pps_len;
        memcpy(desc[0].sps, stream_params.sps, sizeof(desc[0].sps));
        memcpy(desc[0].pps, stream_params.pps, sizeof(desc[0].pps));
        desc[0].frame_rate = stream_params.frame_rate;
    }
    return 1;
}

// A null set clears what was stored and gives 0. Lengths are checked before anything is written,
// so a refused call leaves the earlier sets in force.
int rtsp_set_stream_params(const uint8_t *sps, int sps_len, const uint8_t *pps, int pps_len, double rate)
{
    std::lock_guard<std::mutex> g(params_lock);
    if (!sps || !pps) {
        stream_params = media_desc{};
        return 0;
    }
    if (sps_len < 4 || sps_len > RTSP_PARAM_SET_MAX || pps_len < 1 || pps_len > RTSP_PARAM_SET_MAX)
        return -1;
    // Clearing first leaves no tail of a longer earlier set, as rtsp_describe copies the whole
    // arrays.
    stream_params = media_desc{};
    stream_params.sps_len = sps_len;
    memcpy(stream_params.sps, sps, static_cast<size_t>(sps_len));
    stream_params.pps_len = pps_len;
    memcpy(stream_params.pps, pps, static_cast<size_t>(pps_len));
    stream_params.frame_rate = rate > 0 ? rate : 0;
    return 0;
}

// The results are not copies, so they are good only while the access unit's buffer is. Later sets
// of the same type are ignored.
bool rtsp_find_param_sets(const uint8_t *au, int len, const uint8_t **sps, int *sps_len, const uint8_t **pps,
                          int *pps_len)
{
    *sps = *pps = nullptr;
    *sps_len = *pps_len = 0;
    rtsp_each_nal(au, len, [&](const uint8_t *nal, int n) {
        // The low five bits of the first byte are the NAL unit type: 0x67 gives 7 (sequence set),
        // 0x68 gives 8 (picture set). An empty unit counts as type 0 and is passed over.
        int type = n > 0 ? nal[0] & 0x1f : 0;
        if (type == 7 && !*sps) {
            *sps = nal;
            *sps_len = n;
        } else if (type == 8 && !*pps) {
            *pps = nal;
            *pps_len = n;
        }
    });
    return *sps && *pps;
}

int rtsp_open(int)
{
    RTSP_LOGW("rtsp_open\n");
    return 0;
}

int rtsp_close(int)
{
    RTSP_LOGW("rtsp_close\n");
    return 0;
}

int rtsp_pause()
{
    RTSP_LOGW("rtsp_pause\n");
    return 0;
}

int rtsp_start()
{
    RTSP_LOGW("rtsp_start\n");
    return 0;
}

int rtsp_startRtsp_ports(int rtsp_port, int tunnel_port)
{
    rtsp_serv_init();
    int r = rtsp_register_callbacks(&media_table, rtsp_port, tunnel_port);
    RTSP_LOGW("rtsp url: [rtsp://ip:port/stream/av1_0]\n");
    return r;
}

int rtsp_startRtsp() { return rtsp_startRtsp_ports(default_rtsp_port, default_tunnel_port); }

// Success is 1, not 0; -1 means already running or not able to start. The lock is held through the
// start-up, so of two callers at once only one starts the server.
int rtsp_init_ports(int rtsp_port, int tunnel_port)
{
    std::lock_guard<std::mutex> lk(init_lock);
    if (rtsp_started)
        return -1;
    RTSP_LOGI("rtsp init\n");
    // A server that could not listen (a port in use) is not running: say so.
    if (rtsp_startRtsp_ports(rtsp_port, tunnel_port) == -1)
        return -1;
    rtsp_started = 1;
    return 1;
}

int rtsp_init() { return rtsp_init_ports(default_rtsp_port, default_tunnel_port); }

int rtsp_uninit()
{
    std::lock_guard<std::mutex> lk(init_lock);
    if (!rtsp_started)
        return -1;
    RTSP_LOGW("rtsp uninit\n");
    // Stopped before the flag is cleared and under the same lock, so a new init waits until this
    // has finished.
    rtsp_serv_stop();
    rtsp_started = 0;
    return 0;
}

int rtsp_avi_start(rtsp_session *s, const char *path)
{
    // A PLAY after PAUSE starts again: the senders of the last start have been joined.
    rtsp_avi_close(s);
    const char *name = path ? path : default_avi;
    FILE *f = fopen(name, "rb");
    if (!f) {
        rtsp_plain_write("open file %s failed!\n", name);
        return -1;
    }
    uint8_t riff[12];
    if (fread(riff, 1, 12, f) != 12 || memcmp(riff, "RIFF", 4) != 0) {
        fclose(f);
        return -1;
    }
    // Makes chunk_position decide the offset base anew for this file.
    s->avi_offset_base = -1;
    // The RIFF size does not count the first 8 bytes: a size of 1000 means the walk ends at 1008.
    int r = chunk_walk(s, f, 0, 8 + static_cast<off_t>(le32(riff + 4)), 0);
    // rtsp_avi_close left s->avi null, so it equals f only if this walk met an "idx1" chunk. Until
    // then the file is still this function's to close.
    if (s->avi != f) {
        fclose(f); // no index: nothing to play
        return -1;
    }
    // If the walk failed after finding the index, the file stays open in the session until
    // rtsp_avi_close.
    return r < 0 ? r : start_senders(s);
}

// The sender threads must have ended before this, since it destroys the lock they take and closes
// the file they read. A repeated call finds flag and pointer cleared and does nothing.
void rtsp_avi_close(rtsp_session *s)
{
    if (s->avi_lock_ok) {
        pthread_mutex_destroy(&s->avi_lock);
        s->avi_lock_ok = false;
    }
    if (s->avi) {
        fclose(s->avi);
        s->avi = nullptr;
    }
}

// The offset is that of the chunk's 8-byte header, which is skipped. It moves the position of the
// shared file, so AVI_ReadIdex calls it with avi_lock held.
int AVI_ReadFrame(FILE *f, off_t offset, int size, char *buf, int capacity)
{
    if (size > capacity) {
        rtsp_plain_write(" [RECORD] The frame is to large\n ");
        return -1;
    }
    if (fseeko(f, offset + 8, SEEK_SET) != 0 || fread(buf, 1, size, f) != static_cast<size_t>(size))
        return -1;
    if (size >= 4)
        RTSP_LOGD("avi file vedio [%02X] [%02X] [%02X] [%02X]\n", static_cast<uint8_t>(buf[0]),
                  static_cast<uint8_t>(buf[1]), static_cast<uint8_t>(buf[2]), static_cast<uint8_t>(buf[3]));
    return size;
}

// Finds the next index entry of the wanted kind and reads its frame; gives the length, or -1 at
// the end of the index or on failure. The index counts entries of both kinds, and each sender
// keeps its own, so video entries met by the audio sender are stepped over.
int AVI_ReadIdex(rtsp_session *s, int *index, char *buf, int capacity, int kind)
{
    if (!s->avi || !s->avi_lock_ok)
        return -1;
    RTSP_LOGD("StartReadPos = %d\n", *index);
    const char *want = kind == 0 ? "00dc" : "01wb";
    pthread_mutex_lock(&s->avi_lock);
    int ret = -1;
    // Entries are 16 bytes long, so entry 10 lies 160 bytes into the index.
    if (fseeko(s->avi, s->avi_idx_off + off_t{16} * *index, SEEK_SET) == 0) {
        while (off_t{16} * *index < s->avi_idx_size) {
            // An entry holds the chunk id at 0, flags at 4, the offset at 8 and the length at 12.
            uint8_t e[16];
            if (fseeko(s->avi, s->avi_idx_off + off_t{16} * *index, SEEK_SET) != 0 || fread(e, 1, 16, s->avi) != 16)
                break;
            RTSP_LOGD("aReadSize = %d\n", 16);
            (*index)++;
            if (kind == 0)
                rtsp_plain_write("[%d] [%d] [%d] [%d]\n", static_cast<int>(le32(e + 12)), static_cast<int>(le32(e + 8)),
                                 static_cast<int>(le32(e)), static_cast<int>(le32(e + 4)));
            if (memcmp(e, want, 4) != 0)
                continue;
            // The index has already moved on, so a frame that cannot be read is not tried again.
            ret = AVI_ReadFrame(s->avi, chunk_position(s, e), static_cast<int>(le32(e + 12)), buf, capacity);
            if (kind == 0)
                RTSP_LOGD("frameLen = %d\n", ret);
            break;
        }
    }
    pthread_mutex_unlock(&s->avi_lock);
    return ret;
}

// A frame of 160 bytes is 20 ms of G.711 at 8000 bytes a second; the 19 ms sleep leaves about 1 ms
// for reading and sending.
int rtsp_g711_file_send(rtsp_session *s)
{
    if (g711_fd <= 0) {
        g711_fd = m_path_open_file(m_path(g711_path), O_RDONLY);
        if (g711_fd < 0) {
            g711_fd = 0;
            return -1;
        }
    }
    uint8_t buf[512] = {0};
    if (lseek(g711_fd, g711_offset, SEEK_SET) < 0)
        return -1;
    ssize_t n = read(g711_fd, buf, 160);
    sleep_us(19000);
    if (n <= 0)
        return -1;
    // A short last read still sends 160 bytes, the rest being the zeros of buf. The offset then
    // lies past the end, so the next call gives -1 until rtsp_g711_file_close rewinds it.
    g711_offset += 160;
    return rtp_send_g711(s, buf, 160, 0);
}

void rtsp_g711_file_close()
{
    if (g711_fd > 0)
        close(g711_fd);
    g711_fd = 0;
    g711_offset = 0;
}
