// The "wlan0" interface of the host root: its state lies in files that vr_mkroot and the Wi-Fi
// simulation write, never in the host's own interfaces.
//   /sys/class/net/wlan0/address    MAC "aa:bb:cc:dd:ee:ff"
//   /sys/class/net/wlan0/operstate  "up" or "down"
//   /sim/wlan0_ipv4                 dotted IPv4 address, absent while the interface has none
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "tool/m_path.h"
#include "tool/m_system_files.h"

namespace {

bool read_line(const char *device_path, char *out, size_t size)
{
    FILE *f = m_path_fopen(m_path(device_path), "r");
    if (!f)
        return false;
    bool ok = fgets(out, static_cast<int>(size), f) != nullptr;
    fclose(f);
    if (ok)
        out[strcspn(out, "\r\n")] = '\0';
    return ok && out[0];
}

bool read_mac(unsigned m[6])
{
    char line[64];
    if (!read_line("/sys/class/net/wlan0/address", line, sizeof(line))) {
        perror("ioctl");
        return false;
    }
    // Six pairs of hexadecimal digits joined by colons, blanks after them aside.
    auto hex = [](char c) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    const char *p = line;
    for (int i = 0; i < 6; i++, p += 3) {
        int hi = hex(p[0]);
        int lo = hi < 0 ? -1 : hex(p[1]);
        if (hi < 0 || lo < 0 || !(i == 5 ? p[2 + strspn(p + 2, " \t\r\n")] == '\0' : p[2] == ':')) {
            fprintf(stderr, "ioctl: bad address %s\n", line);
            return false;
        }
        m[i] = static_cast<unsigned>(hi * 16 + lo);
    }
    return true;
}

} // namespace

int get_wlan_mac(char *buf, int size)
{
    unsigned m[6];
    if (!buf || size <= 0 || !read_mac(m))
        return -1;
    return snprintf(buf, static_cast<size_t>(size), "%02X:%02X:%02X:%02X:%02X:%02X", m[0] & 0xff, m[1] & 0xff,
                    m[2] & 0xff, m[3] & 0xff, m[4] & 0xff, m[5] & 0xff);
}

int get_wlan_mac_tail(char *buf, int size)
{
    unsigned m[6];
    if (!buf || size <= 0 || !read_mac(m))
        return -1;
    return snprintf(buf, static_cast<size_t>(size), "%02X%02X", m[4] & 0xff, m[5] & 0xff);
}

int get_wlan_ip(char *buf)
{
    char line[64];
    if (!buf || !read_line("/sim/wlan0_ipv4", line, sizeof(line)))
        return -1;
    memcpy(buf, line, strnlen(line, 15));
    return 0;
}

int wlan_is_up()
{
    char line[32];
    if (!read_line("/sys/class/net/wlan0/operstate", line, sizeof(line))) {
        perror("ioctl");
        return -1;
    }
    return strcmp(line, "up") == 0 ? 1 : 0;
}
