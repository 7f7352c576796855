// Fuzz target: what an RTSP client sends, through the server's own connection handling. The first
// byte picks the connection: a plain RTSP connection, served by the connection thread's body
// (rtsp_thread: the reader, the request parser and its methods, replies going back on the
// connection); or the POST leg of a tunnel, read by the listener's handshake thread, paired by
// its x-sessioncookie ("3d1f2a") with a GET leg opened before it, and then served Base64 by the
// connection thread the pairing starts. The media side describes one H.264 track and has no
// frames; every session, its connection and stream threads are closed by the server's stop.
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "rtsp/rtsp_list.h"
#include "rtsp/rtsp_media.h"
#include "rtsp/rtsp_request.h"
#include "rtsp/rtsp_serv.h"
#include "rtsp/rtsp_serv_internal.h"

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

// The GET leg every tunnel input pairs with; its cookie is the one the seeds' POST requests carry.
constexpr char kGetLeg[] = "GET /live HTTP/1.0\r\nx-sessioncookie: 3d1f2a\r\nAccept: application/x-rtsp-tunnelled\r\n\r\n";

// A connected pair of sockets with room for everything one input makes the server send.
void big_pair(int sv[2])
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        abort();
    int big = 4 << 20;
    for (int i = 0; i < 2; i++) {
        setsockopt(sv[i], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
        setsockopt(sv[i], SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    }
}

void send_all(int fd, const uint8_t *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n <= 0)
            abort();
        done += static_cast<size_t>(n);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_root();
    static const bool ready = [] {
        rtsp_serv_init();
        rtsp_serv.cb = kMedia;
        return true;
    }();
    (void)ready;
    if (size < 1)
        return 0;
    bool tunnel = data[0] & 1;
    data++;
    size--;
    int sv[2];
    big_pair(sv);
    send_all(sv[1], data, size);
    shutdown(sv[1], SHUT_WR);

    int get_leg[2] = {-1, -1};
    if (tunnel) {
        big_pair(get_leg);
        if (rtsp_internal::tunnel_get(get_leg[0], kGetLeg) < 0)
            abort();
        // The handshake thread's body, run here: it reads the POST request and pairs the legs.
        rtsp_serv.handshakes++;
        rtsp_internal::http_handshake_thread(reinterpret_cast<void *>(static_cast<intptr_t>(sv[0])));
    } else {
        rtsp_session *s = rtsp_session_new(RTSP_CONN_PLAIN);
        if (!s)
            abort();
        s->in_fd = s->out_fd = sv[0];
        pthread_mutex_lock(&rtsp_serv.list_lock);
        rtsp_list_append(rtsp_serv.sessions, s);
        pthread_mutex_unlock(&rtsp_serv.list_lock);
        rtsp_thread(s);
    }
    // Joins the connection and stream threads and frees every session with its sockets.
    rtsp_serv_stop();
    close(sv[1]);
    if (get_leg[1] >= 0)
        close(get_leg[1]);
    return 0;
}
