// Fuzz target: what an RTSP client sends. The first byte picks the connection: a plain RTSP
// connection, or a tunnel whose POST leg first sends its HTTP request and then the RTSP requests
// in Base64. The connection's reader takes the bytes and every request goes through the request
// parser and its method, replies going back on the connection, as the connection thread does.
// The media side describes one H.264 track and has no frames; streams started by a PLAY are
// stopped and joined with the session at the end of each input.
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "rtsp/rtsp_media.h"
#include "rtsp/rtsp_request.h"
#include "rtsp/rtsp_serv.h"

// The program's encoder side, which the media glue calls: no frames here.
void rtsp_startStream(int) {}
void rtsp_stopStream(int) {}
int rtsp_readFrame(stream_frame_req *req)
{
    req->len = 0;
    return 0;
}

namespace {

int describe(media_desc *desc, int max, int, int)
{
    if (max < 1)
        return 0;
    desc[0] = media_desc{0, RTSP_CODEC_H264, 90000, 1};
    return 1;
}

int start_stream(int) { return 0; }
int stop_stream(int) { return 0; }
int read_frame(stream_frame_req *req)
{
    req->len = 0;
    return 0;
}

const rtsp_callbacks kMedia = [] {
    rtsp_callbacks cb{};
    cb.describe = describe;
    cb.start_stream = start_stream;
    cb.stop_stream = stop_stream;
    cb.read_frame = read_frame;
    return cb;
}();

// One message of the session's reader through the parser; -1 ends the connection.
int handle_message(rtsp_session *s)
{
    int len = rtsp_read_message(&s->rx, s->in_fd, s->recv_buf, RTSP_RECV_SIZE - 1);
    if (len < 0)
        return -1;
    s->recv_buf[len] = 0;
    if (s->recv_buf[0] == '$')
        return 0;
    return rtsp_parse_request(s) < 0 ? -1 : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_root();
    if (size < 1)
        return 0;
    bool tunnel = data[0] & 1;
    data++;
    size--;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        abort();
    int big = 4 << 20;
    for (int fd : sv) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = send(sv[1], data + done, size - done, MSG_NOSIGNAL);
        if (n <= 0)
            abort();
        done += static_cast<size_t>(n);
    }
    shutdown(sv[1], SHUT_WR);

    rtsp_session *s = rtsp_session_new(tunnel ? RTSP_CONN_TUNNEL : RTSP_CONN_PLAIN);
    s->cb = &kMedia;
    s->in_fd = sv[0];
    s->out_fd = tunnel ? dup(sv[0]) : sv[0];
    bool open = true;
    if (tunnel) {
        // The POST leg's HTTP request, read as the handshake does; what came behind it is the
        // start of the Base64 text.
        auto hs = std::make_unique<rtsp_reader>();
        hs->plain_only = true;
        static char msg[RTSP_TUNNEL_LIMIT + 1];
        int n = rtsp_read_message(hs.get(), sv[0], msg, RTSP_TUNNEL_LIMIT);
        if (n > 0) {
            msg[n] = 0;
            parse_request_http(msg, s);
            s->rx.b64 = true;
            memcpy(s->rx.raw, hs->data, static_cast<size_t>(hs->len));
            s->rx.raw_len = hs->len;
        } else {
            open = false;
        }
    }
    while (open) {
        if (handle_message(s) < 0)
            break;
        if (s->close_flag.load())
            break;
    }
    rtsp_closeRtspSession(s);
    close(sv[1]);
    return 0;
}
