// Loopback clients, a test frame source and a running server for the RTSP tests.
#pragma once

#include <atomic>
#include <string>
#include <vector>

// The path of the stream the tests ask for.
inline const std::string stream_path = "/stream/av1_0";

// A TCP port on 127.0.0.1 that nothing listens on right now.
int free_port();
// Connects to 127.0.0.1:port (optionally from a given local port); -1 on failure.
int tcp_connect(int port, int local_port = 0);
bool send_text(int fd, const std::string &text);
// One reply: head up to the empty line and the body its Content-Length names. Empty on
// time-out or when the peer closed first.
std::string read_reply(int fd, int timeout_ms = 30000);
// True when the peer closes the connection within the time.
bool peer_closes(int fd, int timeout_ms = 30000);
// Reads interleaved "$" frames for a while; returns the RTP packets of the channel.
std::vector<std::string> read_interleaved(int fd, int channel, int timeout_ms, size_t max_packets = 1000000);
std::string file_text(const std::string &path);
// Descriptors this process holds open right now.
int open_fds();
bool wait_for(const std::atomic<int> &v, int want, int timeout_ms);
bool wait_until(bool (*pred)(), int timeout_ms);

// The test frame source behind rtsp_startStream / rtsp_stopStream / rtsp_readFrame.
extern std::atomic<int> test_stream_amount;
extern std::atomic<int> test_stream_starts;

// A server on free ports with its log copied to a file of a fresh root; stops on destruction.
struct test_server {
    int port = 0;
    int tunnel_port = 0;
    std::string root;
    std::string log_path;
    bool ok = false;
    test_server(int reaper_tick_ms = 1000, int idle_limit = 90);
    ~test_server();
    std::string log() const { return file_text(log_path); }
};

// A request with the usual head: "METHOD rtsp://127.0.0.1:PORT/PATH RTSP/1.0\r\nCSeq: N\r\n" + extra + "\r\n".
std::string request(const std::string &method, int port, const std::string &path, int cseq,
                    const std::string &extra = "");
// Base64 (RFC 4648, padded) of a text, as a tunnel client sends it.
std::string b64(const std::string &in);
// SETUP of a track of "/stream/av1_0" over interleaved TCP (channels 2 x track and the next).
std::string setup_tcp(int port, int cseq, int track = 0, const std::string &session = "");
// A client that streams over interleaved TCP (SETUP without DESCRIBE, then PLAY); -1 on failure.
int streaming_client(int port);
