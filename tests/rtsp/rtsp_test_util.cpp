#include "rtsp_test_util.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "rtsp/rtsp_log.h"
#include "rtsp/rtsp_media.h"
#include "support/test_temp.h"

std::atomic<int> test_stream_amount{0};
std::atomic<int> test_stream_starts{0};
namespace {
std::atomic<int> test_seq{0};
}

// Every read gives a new small access unit: an IDR slice behind a 4-byte start code.
void rtsp_startStream(int type)
{
    if (type == 0 || type == 1) {
        test_stream_amount++;
        test_stream_starts++;
    }
}

void rtsp_stopStream(int type)
{
    if (type != 0 && type != 1)
        return;
    int c = test_stream_amount.load();
    while (c > 0 && !test_stream_amount.compare_exchange_weak(c, c - 1)) {
    }
}

int rtsp_readFrame(stream_frame_req *req)
{
    if (test_stream_amount.load() == 0) {
        req->len = 0;
        return -3;
    }
    static const unsigned char au[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0x43, 0x10};
    memcpy(req->buf, au, sizeof(au));
    req->len = sizeof(au);
    req->last_no = ++test_seq;
    return 0;
}

int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
    socklen_t len = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

int tcp_connect(int port, int local_port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (local_port) {
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in la{};
        la.sin_family = AF_INET;
        la.sin_port = htons(static_cast<uint16_t>(local_port));
        la.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr *>(&la), sizeof(la)) < 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_text(int fd, const std::string &text)
{
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

static bool read_byte(int fd, char *c, std::chrono::steady_clock::time_point end)
{
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        ssize_t n = recv(fd, c, 1, 0);
        if (n == 1)
            return true;
        if (n == 0)
            return false;
    }
}

std::string read_reply(int fd, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string s;
    char c;
    while (s.size() < 4 || s.compare(s.size() - 4, 4, "\r\n\r\n") != 0) {
        if (!read_byte(fd, &c, end))
            return "";
        if (s.empty() && c == '$') { // skip an interleaved packet in front of the reply
            char h[3];
            for (char &b : h)
                if (!read_byte(fd, &b, end))
                    return "";
            int len = (static_cast<unsigned char>(h[1]) << 8) | static_cast<unsigned char>(h[2]);
            for (int i = 0; i < len; i++)
                if (!read_byte(fd, &c, end))
                    return "";
            continue;
        }
        s += c;
    }
    size_t cl = s.find("Content-Length: ");
    if (cl != std::string::npos) {
        int n = atoi(s.c_str() + cl + 16);
        for (int i = 0; i < n; i++) {
            if (!read_byte(fd, &c, end))
                return "";
            s += c;
        }
    }
    return s;
}

bool peer_closes(int fd, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
            return true;
    }
}

std::vector<std::string> read_interleaved(int fd, int channel, int timeout_ms, size_t max_packets)
{
    std::vector<std::string> out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char c;
    while (out.size() < max_packets && read_byte(fd, &c, end)) {
        if (c != '$')
            continue; // a reply line in between
        char h[3];
        bool ok = true;
        for (char &b : h)
            ok = ok && read_byte(fd, &b, end);
        if (!ok)
            break;
        int len = (static_cast<unsigned char>(h[1]) << 8) | static_cast<unsigned char>(h[2]);
        std::string pkt;
        for (int i = 0; i < len && ok; i++) {
            ok = read_byte(fd, &c, end);
            pkt += c;
        }
        if (!ok)
            break;
        if (h[0] == channel)
            out.push_back(pkt);
    }
    return out;
}

std::string file_text(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool wait_for(const std::atomic<int> &v, int want, int timeout_ms)
{
    for (int i = 0; i < timeout_ms / 10; i++) {
        if (v.load() == want)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return v.load() == want;
}

bool wait_until(bool (*pred)(), int timeout_ms)
{
    for (int i = 0; i < timeout_ms / 10; i++) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

test_server::test_server(int reaper_tick_ms, int idle_limit)
{
    root = test_temp_dir("vr_rtsp");
    setenv("VR_ROOT", root.c_str(), 0);
    log_path = root + "/rtsp.log";
    rtsp_log_set_file(log_path.c_str());
    rtsp_log_set_quiet(1);
    rtsp_set_reaper_timing(reaper_tick_ms, idle_limit);
    for (int attempt = 0; attempt < 5 && !ok; attempt++) {
        port = free_port();
        tunnel_port = free_port();
        ok = port != tunnel_port && rtsp_init_ports(port, tunnel_port) == 1;
    }
}

test_server::~test_server()
{
    rtsp_uninit();
    rtsp_log_set_file(nullptr);
    rtsp_set_reaper_timing(1000, 90);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

std::string request(const std::string &method, int port, const std::string &path, int cseq, const std::string &extra)
{
    return method + " rtsp://127.0.0.1:" + std::to_string(port) + path + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
           "\r\n" + extra + "\r\n";
}

std::string b64(const std::string &in)
{
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                     static_cast<unsigned char>(in[i + 2]);
        out += {a[v >> 18 & 63], a[v >> 12 & 63], a[v >> 6 & 63], a[v & 63]};
    }
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size())
            v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += {a[v >> 18 & 63], a[v >> 12 & 63], i + 1 < in.size() ? a[v >> 6 & 63] : '=', '='};
    }
    return out;
}

std::string setup_tcp(int port, int cseq, int track, const std::string &session)
{
    return request("SETUP", port, "/stream/av1_0/track" + std::to_string(track), cseq,
                   "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(2 * track) + "-" +
                       std::to_string(2 * track + 1) + "\r\n" + (session.empty() ? "" : "Session: " + session + "\r\n"));
}

int streaming_client(int port)
{
    int fd = tcp_connect(port);
    if (fd < 0)
        return -1;
    if (!send_text(fd, setup_tcp(port, 1)) || read_reply(fd).find("200 OK") == std::string::npos ||
        !send_text(fd, request("PLAY", port, "/stream/av1_0", 2)) ||
        read_reply(fd).find("200 OK") == std::string::npos) {
        close(fd);
        return -1;
    }
    return fd;
}

int open_fds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d))
        n++;
    closedir(d);
    return n;
}
