/*
 * Builds the SDP text that answers DESCRIBE, line by line into the caller's buffer.
 * make_sdp_description writes the session lines, asks the session's describe callback for the
 * media descriptors, keeps them in the session and then writes one block for each descriptor it
 * can describe. An H.264 or JPEG block first has its fmtp line made in a separate buffer, with the
 * parameter sets turned to Base64. All text goes through add, which moves one shared position
 * forward, so the first append that fails ends the description with an error code.
 */
#include "rtsp/rtsp_sdp.h"

#include <arpa/inet.h>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <netinet/in.h>

#include "rtsp/rtsp_log.h"
#include "tool/m_clock.h"

namespace {
// The parameter sets the description advertises: Main profile, level 4.0, 4:2:0.
constexpr uint8_t fixed_sps[] = {0x67, 0x4D, 0xC0, 0x28, 0x8D, 0x8D, 0x40, 0x3C, 0x01, 0x12, 0xF2, 0xC2, 0x00,
                                 0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x03, 0x00, 0x79, 0x1E, 0x11, 0x08, 0xD4};
constexpr uint8_t fixed_pps[] = {0x68, 0xCE, 0x3C, 0x80};
constexpr char b64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends to the text; false when it would not fit.
bool add(char *buf, int size, int *pos, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
// The position moves only after a complete append. With size 10 and position 6, three characters
// and their NUL fit; four do not.
bool add(char *buf, int size, int *pos, const char *fmt, ...)
{
    if (*pos >= size)
        return false;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + *pos, size - *pos, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text needs, so a result equal to the room left
    // already means the NUL pushed out a character.
    if (n < 0 || n >= size - *pos) {
        // Cuts off the partial text, so the buffer still ends after the last complete append.
        buf[*pos] = 0;
        return false;
    }
    *pos += n;
    return true;
}
} // namespace

// Returns out, or null when the sizes do not allow the encoding; nothing has been written to out
// then. Empty input gives an empty string.
char *av_base64_encode(char *out, int out_size, const uint8_t *in, int in_size)
{
    // The upper bound keeps in_size + 2 below within an int: 1073741822 + 2 is 2^30.
    if (in_size < 0 || in_size > 1073741822 || out_size <= 0)
        return nullptr;
    // Four input bytes make two groups, 8 characters, so out_size must be at least 9.
    if (4LL * ((in_size + 2) / 3) >= out_size)
        return nullptr; // the text and its NUL must fit
    for (int i = 0; i < in_size; i++)
        rtsp_plain_write("%02X \n", in[i]);
    rtsp_plain_write("\n");
    char *o = out;
    int i = 0;
    for (; i + 2 < in_size; i += 3) {
        uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        *o++ = b64_alphabet[(v >> 18) & 63];
        *o++ = b64_alphabet[(v >> 12) & 63];
        *o++ = b64_alphabet[(v >> 6) & 63];
        *o++ = b64_alphabet[v & 63];
    }
    // One or two bytes are left over. The fixed PPS ends in a lone 0x80, which becomes "gA==", and
    // the whole set becomes "aM48gA==".
    if (i < in_size) {
        uint32_t v = in[i] << 16;
        if (i + 1 < in_size)
            v |= in[i + 1] << 8;
        *o++ = b64_alphabet[(v >> 18) & 63];
        *o++ = b64_alphabet[(v >> 12) & 63];
        *o++ = i + 1 < in_size ? b64_alphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    *o = 0;
    return out;
}

namespace {
// Whether the media side gave the stream's own parameter sets (else the fixed pair stands).
bool own_sets(const media_desc *d)
{
    // At least 4 SPS bytes are required because make_fmtp_line reads bytes 1 to 3 for the profile
    // and level.
    return d && d->sps_len >= 4 && d->sps_len <= RTSP_PARAM_SET_MAX && d->pps_len > 0 &&
           d->pps_len <= RTSP_PARAM_SET_MAX;
}
} // namespace

int make_fmtp_line(rtsp_session *s, char *buf, int size, const media_desc *d)
{
    (void)s;
    // Both sets come from the same source: if either length is out of range, the fixed pair
    // replaces both. A null d also selects the fixed pair.
    bool own = own_sets(d);
    const uint8_t *sps_bytes = own ? d->sps : fixed_sps;
    const uint8_t *pps_bytes = own ? d->pps : fixed_pps;
    int sps_len = own ? d->sps_len : static_cast<int>(sizeof(fixed_sps));
    int pps_len = own ? d->pps_len : static_cast<int>(sizeof(fixed_pps));
    // 128 characters hold the Base64 of at most 93 bytes (124 characters and the NUL); a longer
    // set makes the line fail with -1.
    char sps[128], pps[128];
    if (!av_base64_encode(sps, sizeof(sps), sps_bytes, sps_len) || !av_base64_encode(pps, sizeof(pps), pps_bytes, pps_len))
        return -1;
    // The three bytes after the NAL header give profile-level-id: 4DC028 for the fixed SPS.
    int n = snprintf(buf, size, "a=fmtp:%d packetization-mode=1;profile-level-id=%02X%02X%02X;sprop-parameter-sets=%s,%s\r\n",
                     96, sps_bytes[1], sps_bytes[2], sps_bytes[3], sps, pps);
    return (n < 0 || n >= size) ? -1 : 0;
}

namespace {
// The picture rate line: the stream's own rate when known, the fixed 30 for a description
// without the stream's parameter sets, none for a stream that does not say its rate.
bool add_frame_rate(char *buf, int size, int *pos, const media_desc &d)
{
    if (!own_sets(&d))
        return add(buf, size, pos, "a=framerate:30\r\n");
    // Leaving the line out is no failure, so the caller's chain of appends goes on.
    if (d.frame_rate <= 0)
        return true;
    // %.6g drops trailing zeros: 25 prints as "25", 30000/1001 as "29.97".
    return add(buf, size, pos, "a=framerate:%.6g\r\n", d.frame_rate);
}
} // namespace

int make_sdp_description(rtsp_session *s, char *buf, int size)
{
    int pos = 0;
    char local[INET_ADDRSTRLEN] = "0.0.0.0";
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    if (getsockname(s->out_fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0 && sa.sin_family == AF_INET)
        inet_ntop(AF_INET, &sa.sin_addr, local, sizeof(local));
    // The session id is the time in seconds: in 64 bits, as long on a 32-bit target turns
    // negative after 2038 and a session id is digits only. 0 when the clock cannot be read.
    int64_t session_id = 0;
    m_clock_wall_sec(&session_id);
    if (!add(buf, size, &pos, "v=0\r\n") ||
        !add(buf, size, &pos, "o=- %lld %d IN IP4 %s\r\n", static_cast<long long>(session_id), 1, local))
        return -1;
    if (!s->cb)
        RTSP_LOGW("#############################\n");
    if (s->cb && s->cb->describe) {
        int n = s->cb->describe(s->desc, RTSP_MAX_DESC, s->main_chn, s->sub_chn);
        // The count is capped at the size of s->desc, which the loop below indexes. A negative
        // result is kept and caught by the next check. Without a describe callback the session's
        // earlier count stands.
        s->ndesc = n > RTSP_MAX_DESC ? RTSP_MAX_DESC : n;
    }
    if (s->ndesc <= 0) {
        RTSP_LOGE("get media describe failed\n");
        return -1;
    }
    if (!add(buf, size, &pos, "c=IN IP4 0.0.0.0\r\n") || !add(buf, size, &pos, "t=0 0\r\n") ||
        !add(buf, size, &pos, "a=control:*\r\n"))
        return -1;
    RTSP_LOGD("sessp->ndesc:%d\n", s->ndesc);
    char fmtp[512];
    for (int i = 0; i < s->ndesc; i++) {
        const media_desc &d = s->desc[i];
        RTSP_LOGD("sessp->media:%d\n", d.media);
        // Stays true for a media 0 entry with another codec, which adds no lines and does not fail
        // the description.
        bool ok = true;
        if (d.media == 1) {
            int pt;
            // 0 and 8 are the static RTP payload types of G.711 mu-law and A-law.
            if (d.codec == RTSP_CODEC_PCMU)
                pt = 0;
            else if (d.codec == RTSP_CODEC_PCMA)
                pt = 8;
            else
                return -3;
            // Audio is track1 and video track0, whatever their order among the descriptors.
            ok = add(buf, size, &pos, "m=audio 0 RTP/AVP %d\r\n", pt) &&
                 add(buf, size, &pos, "a=rtpmap:%d %s/8000/1\r\n", pt, pt == 8 ? "pcma" : "pcmu") &&
                 add(buf, size, &pos, "a=fmtp:%d packetization-mode=1\r\n", pt) &&
                 add(buf, size, &pos, "a=control:track%d\r\n", 1) && add(buf, size, &pos, "a=range:npt=0-\r\n");
        } else if (d.media == 0 && d.codec == RTSP_CODEC_H264) {
            if (make_fmtp_line(s, fmtp, sizeof(fmtp), &d) < 0)
                return -1;
            // The fmtp line goes in through "%s", so its text is never read as a format.
            ok = add(buf, size, &pos, "s=H.264\r\n") && add(buf, size, &pos, "m=video 0 RTP/AVP %d\r\n", 96) &&
                 add(buf, size, &pos, "a=rtpmap:%d H264/90000\r\n", 96) && add_frame_rate(buf, size, &pos, d) &&
                 add(buf, size, &pos, "a=control:track%d\r\n", 0) &&
                 (!d.track_attr || add(buf, size, &pos, "a=x-ZEVazez-track:VIDEO001\r\n")) &&
                 add(buf, size, &pos, "%s", fmtp);
        } else if (d.media == 0 && d.codec == RTSP_CODEC_JPEG) {
            if (make_fmtp_line(s, fmtp, sizeof(fmtp)) < 0)
                return -2;
            // 26 is the static RTP payload type of JPEG.
            ok = add(buf, size, &pos, "s= Streaming Media v2020.11.05\r\n") &&
                 add(buf, size, &pos, "i= Streaming Media v2020.11.05\r\n") &&
                 add(buf, size, &pos, "a=tool: Streaming Media v2020.11.05\r\n") &&
                 add(buf, size, &pos, "a=range:npt=0-\r\n") && add(buf, size, &pos, "m=video 0 RTP/AVP %d\r\n", 26) &&
                 add(buf, size, &pos, "a=x-dimensions:640,480 \r\n") &&
                 add(buf, size, &pos, "a=control:track%d\r\n", 0) &&
                 (!d.track_attr || add(buf, size, &pos, "a=x-track:VIDEO001\r\n")) && add(buf, size, &pos, "%s", fmtp);
        } else if (d.media != 0) {
            RTSP_LOGE("unknown media type\n");
            return -4;
        }
        if (!ok)
            return -1;
    }
    // The length leaves out the terminating NUL.
    return pos;
}
