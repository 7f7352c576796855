// Helpers of the ONVIF server tests: a network namespace of the test's own, requests over
// loopback, and replies read to the end.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// Moves this process (and every thread and child it starts afterwards) into a network namespace
// with loopback up and the discovery group routed to it; false when that is not possible.
inline bool onvif_test_enter_netns()
{
    static int done = -1;
    if (done >= 0)
        return done == 1;
    done = 0;
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    if (system("ip link set lo up multicast on && ip route add 239.255.255.250/32 dev lo 2>/dev/null; exit 0") != 0)
        return false;
    done = 1;
    return true;
}

// Connects to 127.0.0.1:port; -1 on failure.
inline int onvif_test_connect(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, (sockaddr *)&a, sizeof(a)) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// Everything the peer sends until it closes, waiting at most timeout_s.
inline std::string onvif_test_read_all(int fd, int timeout_s = 10)
{
    timeval tv{timeout_s, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
            break;
        out.append(buf, (size_t)n);
    }
    return out;
}

// Sends one request on a new connection and returns the whole reply.
inline std::string onvif_test_request(int port, const std::string &request)
{
    int fd = onvif_test_connect(port);
    if (fd < 0)
        return "<no connection>";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string r = onvif_test_read_all(fd);
    close(fd);
    return r;
}

inline std::string onvif_test_soap(const std::string &body_xml, const std::string &content_type = "application/soap+xml")
{
    std::string env = "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>" + body_xml +
                      "</s:Body></s:Envelope>";
    return "POST /onvif/device_service HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + content_type +
           "\r\nContent-Length: " + std::to_string(env.size()) + "\r\n\r\n" + env;
}

// How often what occurs in s.
inline size_t onvif_test_count(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
        n++;
    return n;
}
