// TCP socket steps of a server (create, bind, listen, accept) and of a client (connect).
#include "tool/m_system.h"
#include "tool/m_log.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int createSocket()
{
    // SOCK_CLOEXEC keeps the descriptor out of programs this process starts later.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        perror("socket");
        return -1;
    }
    // A restarted server must be able to bind its port again at once.
    int on = 1;
    // Both options must be set before bind to have an effect on it, so they belong to the
    // creation.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on)) < 0) {
        perror("setsockopt");
        close(fd);
        return -1;
    }
    printf("createSocket success, fd=%d\n", fd);
    return fd;
}

int bindSocket(int fd, int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // INADDR_ANY accepts connections on all IPv4 interfaces of the machine.
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) < 0) {
        perror("bind");
        return -1;
    }
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof(ip));
    printf("bindSocket success, ip: %s, port: %d\n", ip, port);
    return 0;
}

int setListen(int fd)
{
    if (listen(fd, 128) < 0) {
        perror("listen");
        return -1;
    }
    printf("setListen success ...\n");
    return 0;
}

int acceptConn(int fd, struct sockaddr *peer)
{
    // len tells accept4 how much room peer has. The close-on-exec flag is asked for again because
    // an accepted socket does not inherit it from the listening one.
    socklen_t len = sizeof(sockaddr_in);
    int cfd = accept4(fd, peer, peer ? &len : nullptr, SOCK_CLOEXEC);
    if (cfd < 0) {
        perror("accept");
        return -1;
    }
    M_LOGD("acceptConn success...");
    return cfd;
}

int connectToHost(int fd, const char *ip, int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton reads dotted decimal only; a host name is refused here, as no lookup is made.
    if (!ip || inet_pton(AF_INET, ip, &addr.sin_addr) != 1) {
        fprintf(stderr, "connect: bad address\n");
        return -1;
    }
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) < 0) {
        perror("connect");
        return -1;
    }
    printf("connectToHost success...\n");
    return 0;
}

int closeSocket(int fd)
{
    // Covers -1 from a failed create as well as a zeroed field, so standard input is not closed by
    // mistake.
    if (fd <= 0)
        return 0;
    int ret = close(fd);
    if (ret < 0)
        perror("close");
    return ret;
}

int socket_fd_off_zero(int fd)
{
    if (fd != 0)
        return fd;
    // The duplicate is the lowest free descriptor from 1 up. 0 is closed even when that fails, so
    // after -1 the caller has nothing left to close.
    int moved = fcntl(0, F_DUPFD_CLOEXEC, 1);
    close(0);
    return moved;
}
