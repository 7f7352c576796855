// Host back end of the bus requests: a descriptor opened on $VR_ROOT/dev/<node> reaches the
// simulator listening at $VR_ROOT/sim/bus/<node> (see host_bus.h); any other descriptor, or a
// node without a simulator, gets the kernel's answer, which for the root's plain files is a
// failure as on a board without that chip.
#include <linux/i2c-dev.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host_bus.h"
#include "platform/host_root.h"
#include "tool/m_bus.h"

namespace {

// The simulator's socket for the node fd is open on, or "" when fd is not a root device.
std::string sim_socket_path(int fd)
{
    // Resolved once and kept for the life of the process. The links under /proc/self/fd give paths
    // with symbolic links already resolved, so the root needs realpath too, or the prefix test
    // below would miss a root reached through a link.
    static const std::string root = [] {
        char real[PATH_MAX];
        const char *r = host_root();
        return (r && *r && realpath(r, real)) ? std::string(real) : std::string();
    }();
    if (root.empty())
        return "";
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof(target) - 1);
    if (n <= 0)
        return "";
    // readlink adds no terminator; the one byte held back from its size leaves room for this one.
    target[n] = '\0';
    std::string dev = root + "/dev/";
    std::string path(target);
    // The slash at the end of dev keeps a sibling such as /r/dev2/x from matching. With root /r, a
    // descriptor on /r/dev/spi0 gives /r/sim/bus/spi0; the bare folder and nodes in subfolders
    // give "".
    if (path.compare(0, dev.size(), dev) != 0 || path.size() == dev.size())
        return "";
    std::string node = path.substr(dev.size());
    if (node.find('/') != std::string::npos)
        return "";
    return root + "/sim/bus/" + node;
}

// One connection for one request, closed with the object. Whatever fails while connecting leaves
// sock_ at -1, so callers must test up() before exchange() and hand the request to the kernel when
// it is false.
class SimLink {
public:
    explicit SimLink(int fd)
    {
        std::string path = sim_socket_path(fd);
        sockaddr_un addr{};
        // An equal length is refused as well, since sun_path must also hold the terminating zero
        // copied below.
        if (path.empty() || path.size() >= sizeof(addr.sun_path))
            return;
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        sock_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sock_ >= 0 && connect(sock_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
            close(sock_);
            sock_ = -1;
        }
    }
    ~SimLink()
    {
        if (sock_ >= 0)
            close(sock_);
    }
    // A copy would close the same descriptor a second time.
    SimLink(const SimLink &) = delete;
    SimLink &operator=(const SimLink &) = delete;
    bool up() const { return sock_ >= 0; }

    // One request and its reply; the reply's result, or -EIO when the link broke.
    int exchange(uint32_t kind, int32_t arg, const std::vector<uint8_t> &payload, std::vector<uint8_t> &reply)
    {
        host_bus_head head{HOST_BUS_MAGIC, kind, arg, static_cast<uint32_t>(payload.size())};
        if (!host_bus_send_all(sock_, &head, sizeof(head)) ||
            (!payload.empty() && !host_bus_send_all(sock_, payload.data(), payload.size())))
            return -EIO;
        host_bus_head back{};
        // The announced length is checked before the resize, so a broken peer cannot make the
        // program allocate more than the limit.
        if (!host_bus_recv_all(sock_, &back, sizeof(back)) || back.magic != HOST_BUS_MAGIC ||
            back.length > HOST_BUS_MAX_PAYLOAD)
            return -EIO;
        reply.resize(back.length);
        if (back.length && !host_bus_recv_all(sock_, reply.data(), reply.size()))
            return -EIO;
        // This may itself be a negative errno from the simulator; callers pass those to fail().
        return back.arg;
    }

private:
    int sock_ = -1;
};

// Turns a negative errno into the ioctl convention: fail(-EIO) sets errno to EIO and returns -1.
int fail(int result)
{
    errno = -result;
    return -1;
}

// Appends the raw bytes of v in host order, so T must be a plain struct or integer without
// pointers.
template <typename T> void put(std::vector<uint8_t> &out, const T &v)
{
    const auto *p = reinterpret_cast<const uint8_t *>(&v);
    out.insert(out.end(), p, p + sizeof(v));
}

// size is the width of the caller's variable; on the socket the value is a uint32_t whatever the
// width.
struct SpiScalar {
    unsigned long request;
    uint32_t op;
    size_t size; // 1 or 4 bytes
    bool get;
};
constexpr SpiScalar kSpiScalars[] = {
    {SPI_IOC_WR_MODE, HOST_SPI_SET_MODE, 1, false},     {SPI_IOC_RD_MODE, HOST_SPI_GET_MODE, 1, true},
    {SPI_IOC_WR_BITS_PER_WORD, HOST_SPI_SET_BITS, 1, false}, {SPI_IOC_RD_BITS_PER_WORD, HOST_SPI_GET_BITS, 1, true},
    {SPI_IOC_WR_MAX_SPEED_HZ, HOST_SPI_SET_SPEED, 4, false}, {SPI_IOC_RD_MAX_SPEED_HZ, HOST_SPI_GET_SPEED, 4, true},
};

// Sends the whole transfer table first, then the transmit bytes. Transfers of 2 and 3 bytes make 2
// * 12 + 5 = 29 payload bytes.
int spi_message(SimLink &link, const spi_ioc_transfer *xfers, size_t count)
{
    std::vector<uint8_t> payload;
    size_t total = 0;
    for (size_t i = 0; i < count; i++) {
        host_bus_spi_xfer x{xfers[i].len, xfers[i].speed_hz, xfers[i].delay_usecs, xfers[i].bits_per_word, 0};
        put(payload, x);
        total += xfers[i].len;
    }
    // Data may take half the payload limit, 524288 bytes, which leaves the other half for the
    // table.
    if (total > HOST_BUS_MAX_PAYLOAD / 2)
        return fail(-EMSGSIZE);
    for (size_t i = 0; i < count; i++) {
        const auto *tx = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(xfers[i].tx_buf));
        if (tx)
            payload.insert(payload.end(), tx, tx + xfers[i].len);
        else
            payload.insert(payload.end(), xfers[i].len, 0);
    }
    std::vector<uint8_t> reply;
    int ret = link.exchange(HOST_BUS_SPI, HOST_SPI_MESSAGE, payload, reply);
    if (ret < 0)
        return fail(ret);
    size_t at = 0;
    for (size_t i = 0; i < count; i++) {
        auto *rx = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(xfers[i].rx_buf));
        // A short reply fills what it can: for two transfers of 4 bytes and a reply of 6, the
        // second gets 2 and the rest of its buffer stays untouched. The size test keeps the
        // subtraction from wrapping.
        size_t n = std::min<size_t>(xfers[i].len, reply.size() > at ? reply.size() - at : 0);
        if (rx && n)
            memcpy(rx, reply.data() + at, n);
        // Advances even without a receive buffer, because the reply holds bytes for every
        // transfer.
        at += xfers[i].len;
    }
    return ret;
}

} // namespace

int m_bus_i2c_rdwr(int fd, struct i2c_msg *msgs, int count)
{
    SimLink link(fd);
    // Unusable arguments take the kernel path too, so the caller gets the errno of a real ioctl.
    if (!link.up() || !msgs || count <= 0) {
        i2c_rdwr_ioctl_data data{msgs, static_cast<__u32>(count)};
        return ioctl(fd, I2C_RDWR, &data);
    }
    std::vector<uint8_t> payload;
    for (int i = 0; i < count; i++)
        put(payload, host_bus_i2c_msg{msgs[i].addr, msgs[i].flags, msgs[i].len, 0});
    // Read messages add only their table entry. A one-byte register write followed by a two-byte
    // read sends 8 + 8 + 1 = 17 bytes and expects 2 back.
    for (int i = 0; i < count; i++)
        if (!(msgs[i].flags & I2C_M_RD))
            payload.insert(payload.end(), msgs[i].buf, msgs[i].buf + msgs[i].len);
    std::vector<uint8_t> reply;
    int ret = link.exchange(HOST_BUS_I2C, count, payload, reply);
    if (ret < 0)
        return fail(ret);
    size_t at = 0;
    for (int i = 0; i < count; i++) {
        if (!(msgs[i].flags & I2C_M_RD))
            continue;
        size_t n = std::min<size_t>(msgs[i].len, reply.size() > at ? reply.size() - at : 0);
        memcpy(msgs[i].buf, reply.data() + at, n);
        // Steps by the length asked for, not the bytes copied, so later messages keep their place
        // in the reply.
        at += msgs[i].len;
    }
    return ret;
}

int m_spi_request(int fd, unsigned long request, void *arg)
{
    SimLink link(fd);
    if (!link.up())
        return ioctl(fd, request, arg);
    // A message request carries the byte size of its transfer array in its number, so it differs
    // with the count and cannot be a row of kSpiScalars. Two transfers of 32 bytes give a size of
    // 64 and a count of 2.
    if (_IOC_TYPE(request) == SPI_IOC_MAGIC && _IOC_NR(request) == 0 && _IOC_DIR(request) == _IOC_WRITE) {
        size_t count = _IOC_SIZE(request) / sizeof(spi_ioc_transfer);
        if (!arg || count == 0)
            return fail(-EINVAL);
        return spi_message(link, static_cast<const spi_ioc_transfer *>(arg), count);
    }
    for (const SpiScalar &s : kSpiScalars) {
        if (s.request != request)
            continue;
        if (!arg)
            return fail(-EFAULT);
        std::vector<uint8_t> payload, reply;
        // Starts at zero so that a one-byte set leaves the upper three bytes clear.
        uint32_t value = 0;
        if (!s.get) {
            memcpy(&value, arg, s.size); // little-endian host: a byte lands in the low bits
            put(payload, value);
        }
        int ret = link.exchange(HOST_BUS_SPI, static_cast<int32_t>(s.op), payload, reply);
        if (ret < 0)
            return fail(ret);
        if (s.get) {
            // The reply must hold the full four bytes even for a one-byte get; only s.size of them
            // go to the caller, whose variable may be no wider.
            if (reply.size() < sizeof(value))
                return fail(-EIO);
            memcpy(&value, reply.data(), sizeof(value));
            memcpy(arg, &value, s.size);
        }
        return ret;
    }
    // With a simulator connected, a request outside the table is refused here and does not fall
    // back to the kernel.
    return fail(-ENOTTY);
}
