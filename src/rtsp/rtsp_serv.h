// RTSP 1.0 / RTP server with RTSP-over-HTTP tunnelling: server record, sessions, connections.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/types.h>

enum {
    // Streaming sessions served at once. A peer address streams all of them while no other asks;
    // with them all taken, one streaming more than its share gives one up to a peer that streams
    // less (rtsp_share_give_way).
    RTSP_MAX_STREAMS = 8,
    RTSP_RECV_SIZE = 4096,     // one request of at most 4,095 bytes and its NUL
    RTSP_TUNNEL_LIMIT = 8192,  // the HTTP request that opens a tunnel leg
    RTSP_MAX_PAYLOAD = 1460,   // largest RTP payload
    RTSP_MAX_DESC = 4,
    RTSP_PARAM_SET_MAX = 93,   // bytes of an H.264 parameter set the description carries (Base64 in 128)
    RTSP_RING_SIZE = 20,
    RTSP_FRAME_BUF = 2 * 1024 * 1024,
    RTSP_IDLE_LIMIT = 90,      // reaper ticks without traffic before a session is closed
    // Connection places held at once: plain connections, tunnels (a GET leg with its POST leg
    // is one client, one place) and tunnel requests still being read. With every place taken, the
    // places' rule (tool/m_places.h) makes a connection that does not stream give way, to a
    // newcomer that has sent a whole request line: one whose client hung up, else one that made
    // no request within RTSP_QUIET_MS of its accept, whatever their addresses; else, shared per
    // peer address, one of the address holding most (the newcomer counted with its new
    // connection), the one heard from longest ago; of the newcomer's own address when none holds
    // more. A newcomer that finds no place waits for one (RTSP_PENDING_MS).
    RTSP_MAX_CONNS = 32,
    // A connection must send its first request within this of its accept, or it is the first to
    // give way, to a newcomer from any address.
    RTSP_QUIET_MS = 3000,
    // A newcomer that finds every place taken waits this long for its request line and a place
    // (RTSP_MAX_CONNS of them at most); a place freed goes to the one that asked first.
    RTSP_PENDING_MS = 3000,
    // A stream whose socket has taken no bytes for this long while bytes wait (its player does not
    // read, its receive buffer full) gives its slot to a newcomer from any address before any
    // stream that is read.
    RTSP_UNREAD_MS = 2000,
    // A stream over TCP counts as read while its player takes, over each RTSP_UNREAD_MS, at least
    // this part (1/N) of the bytes the stream offers it (its pictures' bytes a second, those
    // skipped while the player was behind counted too): a player that reads at a quarter of the
    // stream's rate keeps its stream; one that takes a trickle of it is unread.
    RTSP_READ_SHARE = 10,
    // A stream over UDP whose player has sent no request and no receiver report on it for this
    // long counts as unread (players report every few seconds).
    RTSP_UNHEARD_MS = 25000,
    // Connections the kernel queues for the listener: a burst of clients (or of an attacker's
    // connections) must not overflow it, or a real client's connect waits for its retry.
    RTSP_LISTEN_BACKLOG = 64,
    RTSP_REQUEST_MS = 5000,    // a request (or a tunnel leg's HTTP request) must be whole this long after it starts
    // A connection that has never played a stream (set up or not), and a tunnel GET leg still
    // without its POST leg, is closed after this long without a request.
    RTSP_SILENT_MS = 10000,
    // Out of descriptors, the listener rests this long before it accepts again.
    RTSP_ACCEPT_REST_MS = 100,
    RTSP_REPLY_MS = 5000,      // a reply (or one interleaved packet) must be taken within this
    RTSP_THREAD_STACK = 256 * 1024, // stack of each connection, tunnel request and stream thread
};

enum { RTSP_CONN_TUNNEL = 0, RTSP_CONN_PLAIN = 1 };
enum { RTSP_LT_UDP = 0, RTSP_LT_TCP = 1, RTSP_LT_UDP_MCAST = 2, RTSP_LT_SHMEM = 17 };
enum { RTSP_PROTO_RTP = 0, RTSP_PROTO_RDT = 1, RTSP_PROTO_RAW = 2 };
enum { RTSP_CODEC_H264 = 0, RTSP_CODEC_PCMA = 1, RTSP_CODEC_PCMU = 2, RTSP_CODEC_JPEG = 3 };

// One media of the DESCRIBE answer, filled by the describe callback.
struct media_desc {
    int media;      // 0 video, 1 audio
    int codec;      // RTSP_CODEC_*
    int clock_rate;
    int track_attr; // 1: the video description names its track
    // The H.264 stream's own parameter sets and picture rate, when the media side knows them
    // (lengths 0 and rate 0 otherwise): a player decodes with the sets the description gives.
    int sps_len;
    int pps_len;
    uint8_t sps[RTSP_PARAM_SET_MAX];
    uint8_t pps[RTSP_PARAM_SET_MAX];
    double frame_rate;
};

// Frame request handed to the read-frame callback by the stream loop.
struct stream_frame_req {
    char *buf;       // RTSP_FRAME_BUF bytes, owned by the stream loop
    int len;         // in: capacity; out: frame length, 0 when there is no new frame
    int last_no;     // last frame number seen, -1 at first; kept by the callback
    int stream_type; // 0 or 1
    uint64_t ts_us;  // out: capture time stamp of the frame (microseconds), 0 when unknown
};
using stream_frame = stream_frame_req;

// The media side's entries, in table order.
struct rtsp_callbacks {
    int (*start_stream)(int sub_chn);
    int (*stop_stream)(int stream_type);
    int (*describe)(media_desc *desc, int max, int main_chn, int sub_chn);
    int (*open)(int);
    int (*close)(int main_chn);
    int (*read)(int *fd, char *buf, int size);
    int (*pause)();
    int (*start)();
    int value;
    int (*read_frame)(stream_frame_req *req);
    int (*func2)(int, int);
    void (*packet_sink)(const uint8_t *packet, int len);
};

struct UrlData {
    char *scheme;
    char *host;
    char *port;
    char *path;
    char *query;
    char *fragment;
    char *username;
    char *password;
};

struct rtsp_transport {
    int interleaved[2];
    int port[2];
    int client_port[2];
    int server_port[2];
    int ttl;
    int record;
    sockaddr_storage destination;
    char source[46];
    int protocol;
    int lower_transport;
    char shm_name[128];
    int shm_size;
    int given; // a Transport header was read for this track
};

struct rtsp_track {
    rtsp_transport transport;
    int setup;
    uint8_t rtp_hdr[12];
    int rtp_fd;
    int rtcp_fd;
};

struct frame_node {
    int type; // -1 empty, 0 video, 1 audio
    int frameLen;
    char *data;
    frame_node *next;
};

struct frame_ring {
    int size;
    int readPos; // 1-based
    int wirtePos;
    pthread_mutex_t *lock;
    frame_node *nodes;
};

// Values of the replay headers; kept for the record, read by nothing else.
struct rtsp_replay {
    int64_t range_start;
    int64_t range_end;
    int cseq;
    int onvif_replay;
    double scale;
    int rate_control;
    int immediate;
    int frames;
    int frames_interval;
    int max_interval;
};

// What a connection has received and not yet handed out as a message. Requests are parsed
// from here, so one receive can bring several of them; a tunnel's POST leg keeps its Base64
// text in raw until there is room to decode it into data.
struct rtsp_reader {
    bool b64;         // data is decoded from Base64 text
    bool plain_only;  // the HTTP request of a tunnel leg: no Base64, no body
    bool failed;      // the Base64 text was broken
    int nq;           // characters of an unfinished Base64 quad
    char quad[4];
    int raw_len;
    char raw[RTSP_TUNNEL_LIMIT];
    int len;
    char data[RTSP_TUNNEL_LIMIT];
};

struct rtsp_session {
    char url[1024];
    UrlData *purl;
    int kind;
    int main_chn;
    int sub_chn;
    int stream_type;
    uint8_t state;
    uint8_t method;
    int in_fd;
    int out_fd;
    int max_payload;

    pthread_t conn_thread, stream_thread, avi_thread[2];
    bool has_conn_thread, has_stream_thread, has_avi_thread[2];

    frame_ring frameHead;
    pthread_mutex_t ring_lock;
    pthread_mutex_t send_lock;

    char recv_buf[RTSP_RECV_SIZE];
    std::atomic<int> stream_stop;
    std::atomic<int> close_flag;
    std::atomic<int> idle;
    std::atomic<bool> stream_started; // this session holds one of the streaming slots (sessp_count)
    std::atomic<bool> played; // it has had a streaming slot: a paused player keeps the longer idle limit
    bool encoder_started;             // the media side's stream was started for this session
    std::atomic<int64_t> last_rx_ms;  // monotonic time of the last whole request (or of the accept)
    std::atomic<bool> spoke;          // a whole request has come from the client
    std::atomic<bool> handshaking;    // a tunnel GET leg listed while its thread still answers it
    std::atomic<int64_t> accepted_ms; // monotonic time of the accept (of the POST leg for a tunnel)
    // Since when the stream's socket has not taken what is sent on it (0 while it does); a
    // receiver report or a request counts as being heard (last_rx_ms), not as reading.
    std::atomic<int64_t> unread_since_ms;
    uint64_t stream_bytes; // written on the stream's TCP socket, by the stream thread
    uint64_t stream_taken; // of them, the most the player was seen to have taken
    // The bytes a second the stream offers its player (set by the stream thread); the window over
    // which its reading is judged (when it began, what had been taken then), when its player last
    // took bytes, and since when it has taken less than its share (0 while it keeps up).
    std::atomic<int64_t> offered_bps;
    int64_t read_window_ms;
    uint64_t read_window_taken;
    int64_t read_moved_ms;
    int64_t read_slow_since_ms;

    media_desc desc[RTSP_MAX_DESC];
    int ndesc;
    int cseq;
    int64_t session_id;
    const rtsp_callbacks *cb;
    rtsp_track track[2];
    char peer_addr[64];
    int peer_port;
    rtsp_replay replay;
    int max_interval;

    uint8_t qtable[2][64];
    uint64_t video_frames;
    uint64_t frames_skipped; // frames read but not sent while waiting for a key frame
    uint64_t frame_ts_us; // capture time of the frame being sent, 0 when unknown
    uint64_t last_ts_us;  // the time the last frame was sent with, 0 before the first

    // Tunnel: pairing cookie. The POST leg's Base64 text is decoded by the reader.
    char cookie[128];
    rtsp_reader rx;

    // AVI test source.
    FILE *avi;
    off_t avi_idx_off;
    off_t avi_idx_size;
    off_t avi_movi_off;
    int avi_offset_base; // -1 unknown, 0 absolute, 1 relative to "movi"
    pthread_mutex_t avi_lock;
    bool avi_lock_ok;
    unsigned avi_us_per_frame;
};

// Server record; one per process.
struct rtsp_server_rec {
    int rtsp_fd = -1;
    int tunnel_fd = -1;
    int rtsp_port = 554;
    uint16_t tunnel_port = 8089;
    std::atomic<int> listen_stop{0};
    std::atomic<int> reaper_stop{0};
    pthread_t listen_thread{}, reaper_thread{};
    bool listen_running = false, reaper_running = false;
    std::atomic<int> sessp_count{0};
    std::atomic<int> handshakes{0}; // tunnel legs still reading their HTTP request
    struct rtsp_list *sessions = nullptr;
    pthread_mutex_t list_lock = PTHREAD_MUTEX_INITIALIZER;
    rtsp_callbacks cb{};
};

extern rtsp_server_rec rtsp_serv;

int rtsp_serv_init();
// Registers the media side and starts listening. 0 running, -1 socket/thread failure,
// -2 the media side is not ready. A port of 0 keeps the default.
int rtsp_register_callbacks(const rtsp_callbacks *cb, int rtsp_port, int tunnel_port);
int rtsp_startRtspServ();
void rtsp_serv_stop();

// Thread attributes with the server's small stack; the caller destroys them.
void rtsp_thread_attr(pthread_attr_t *attr);
// Takes a streaming slot for the session unless all are taken (or it holds one); false then.
bool rtsp_take_stream_slot(rtsp_session *s);
// With every streaming slot taken: a stream whose player has not read it for RTSP_UNREAD_MS
// (the one unread longest) gives way to any asker; else, when the asking peer address streams
// less than its share (RTSP_MAX_STREAMS over the peers streaming, itself counted) and another
// streams more, a streaming session of the one streaming most (the one heard from longest ago:
// a request or a receiver report) gives way. True when one did; the slot is free once its
// thread has ended. take: false only asks whether one would.
bool rtsp_share_give_way(const char *asker, bool take = true);
// PLAY's slot: taken at once, or, every slot taken and a peer over its share, the slot it gives
// up (waited for a little while). False when none comes.
bool rtsp_take_shared_slot(rtsp_session *s);

// Whether a line (without its line end) is a whole request line: "METHOD target RTSP/1.0", or
// HTTP/1.x for a tunnel leg. Only a client that has sent one has made a real request.
bool rtsp_request_line(const char *line, int len);

// Reaper pace and idle limit; tests shorten them.
void rtsp_set_reaper_timing(int tick_ms, int idle_limit);

rtsp_session *rtsp_session_new(int kind);
int rtsp_closeRtspSession(rtsp_session *s);
// Stops the stream loop and the AVI senders of a session and waits for them to end.
void rtsp_join_stream_threads(rtsp_session *s);
int parse_request_http(const char *text, rtsp_session *s);

// Reads one message into buf through the connection's reader: an interleaved "$" frame, a
// request (with its body) or a request in Base64 tunnel text. Returns its length, -1 on
// time-out, error, closed connection or a message longer than limit.
int rtsp_read_message(rtsp_reader *rx, int fd, char *buf, int limit);
// True when the reader holds bytes of a next message (or broken tunnel text).
bool rtsp_reader_pending(rtsp_reader *rx);
// Ends the streaming of a session at once: stops its stream threads and gives its streaming
// slot back to the server (and the media side's share); later calls do nothing.
void rtsp_release_stream(rtsp_session *s);
// Writes all of it, waiting up to 5 s for the socket each time; 0 or -1. Never raises SIGPIPE.
int rtsp_write_all(int fd, const void *data, int len);

int av_base64_decode(uint8_t *out, const char *in, int out_size);
char *av_base64_encode(char *out, int out_size, const uint8_t *in, int in_size);

void *rtsp_thread(void *arg);
