// The "wlan0" interface through the kernel's interface requests.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tool/m_system_files.h"

namespace {

constexpr const char *kWlan = "wlan0";

// One interface request on a throw-away socket; false with the error reported by perror.
bool wlan_request(unsigned long request, struct ifreq *ifr, bool quiet)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        if (!quiet)
            perror("socket");
        return false;
    }
    memset(ifr, 0, sizeof(*ifr));
    snprintf(ifr->ifr_name, sizeof(ifr->ifr_name), "%s", kWlan);
    bool ok = ioctl(fd, request, ifr) == 0;
    if (!ok && !quiet)
        perror("ioctl");
    close(fd);
    return ok;
}

} // namespace

int get_wlan_mac(char *buf, int size)
{
    struct ifreq ifr;
    if (!buf || size <= 0 || !wlan_request(SIOCGIFHWADDR, &ifr, false))
        return -1;
    const unsigned char *m = reinterpret_cast<const unsigned char *>(ifr.ifr_hwaddr.sa_data);
    return snprintf(buf, static_cast<size_t>(size), "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
}

int get_wlan_mac_tail(char *buf, int size)
{
    struct ifreq ifr;
    if (!buf || size <= 0 || !wlan_request(SIOCGIFHWADDR, &ifr, false))
        return -1;
    const unsigned char *m = reinterpret_cast<const unsigned char *>(ifr.ifr_hwaddr.sa_data);
    return snprintf(buf, static_cast<size_t>(size), "%02X%02X", m[4], m[5]);
}

int get_wlan_ip(char *buf)
{
    struct ifreq ifr;
    if (!buf || !wlan_request(SIOCGIFADDR, &ifr, true))
        return -1;
    const char *ip = inet_ntoa(reinterpret_cast<struct sockaddr_in *>(&ifr.ifr_addr)->sin_addr);
    memcpy(buf, ip, strnlen(ip, 15));
    return 0;
}

int wlan_is_up()
{
    struct ifreq ifr;
    if (!wlan_request(SIOCGIFFLAGS, &ifr, false))
        return -1;
    return (ifr.ifr_flags & IFF_UP) ? 1 : 0;
}
