// Namespaces of the test process's own: a network namespace with its loopback up, for tests that
// bind fixed ports, and an IPC namespace, for tests that use fixed System V keys (other test
// programs on this machine use the same ones at the same time).
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace test_netns_detail {
inline bool write_text(const char *path, const std::string &text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}
} // namespace test_netns_detail

namespace test_netns_detail {
// unshare(flags), with a user namespace of our own first when the privilege is missing; "" or why
// not. Only for a process that has not started threads yet (or its main thread before any).
inline std::string unshare_own(int flags)
{
    if (unshare(flags) == 0)
        return "";
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (errno != EPERM || unshare(CLONE_NEWUSER | flags) != 0)
        return std::string("unshare: ") + strerror(errno);
    write_text("/proc/self/setgroups", "deny");
    if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return "user namespace id maps refused";
    return "";
}
} // namespace test_netns_detail

// Moves the calling thread (call it from the main thread before any other thread starts) into a
// new network namespace; "" on success, else why not. Threads started later inherit it.
inline std::string test_private_net()
{
    static std::string result = [] {
        std::string err = test_netns_detail::unshare_own(CLONE_NEWNET);
        if (!err.empty())
            return err;
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return std::string("socket: ") + strerror(errno);
        ifreq ifr{};
        strncpy(ifr.ifr_name, "lo", sizeof(ifr.ifr_name) - 1);
        bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
        err = up ? "" : std::string("loopback up: ") + strerror(errno);
        close(s);
        return err;
    }();
    return result;
}

// The same for a new IPC namespace.
inline std::string test_private_ipc()
{
    static std::string result = test_netns_detail::unshare_own(CLONE_NEWIPC);
    return result;
}
