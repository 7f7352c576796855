// What the fuzz targets share: the device root they run in, files written into it, and a
// serial line whose far end the target plays.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

// The root named by VR_ROOT (scripts/fuzz.sh makes one per run and removes it); a private one
// under TMPDIR otherwise. Made once per process, before the first path is resolved.
inline const std::string &fuzz_root()
{
    static const std::string root = [] {
        const char *given = getenv("VR_ROOT");
        std::string r;
        if (given && *given) {
            r = given;
        } else {
            const char *tmp = getenv("TMPDIR");
            std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vr_fuzz.XXXXXX";
            if (!mkdtemp(tmpl.data()))
                abort();
            r = tmpl;
            setenv("VR_ROOT", r.c_str(), 1);
        }
        for (const char *d : {"/sim", "/var/log", "/dev", "/cfg/ini", "/mnt/ums", "/oem", "/tmp"})
            std::filesystem::create_directories(r + d);
        // Peers that went away are errors of the send, not the end of the process.
        signal(SIGPIPE, SIG_IGN);
        return r;
    }();
    return root;
}

// Writes bytes to a device path of the root (its folders made); false when it could not.
inline bool fuzz_write(const std::string &device_path, const uint8_t *data, size_t size)
{
    std::string path = fuzz_root() + device_path;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == size;
}

inline bool fuzz_write(const std::string &device_path, const std::string &text)
{
    return fuzz_write(device_path, reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

// A pseudo-terminal whose slave is linked at a device path of the root (e.g. "/dev/ttyS1"):
// the program opens the link as its serial port, the target writes the far end's bytes into
// the master and drains what the program sent.
struct fuzz_serial {
    int master = -1;

    explicit fuzz_serial(const std::string &device_path)
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            abort();
        fcntl(master, F_SETFL, O_NONBLOCK);
        // Raw from the start, so nothing is echoed or translated before the program opens it.
        int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave >= 0) {
            termios t;
            tcgetattr(slave, &t);
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
            close(slave);
        }
        std::string link = fuzz_root() + device_path;
        unlink(link.c_str());
        if (symlink(ptsname(master), link.c_str()) != 0)
            abort();
    }
    // Drops whatever the program wrote to the line.
    void drain() const
    {
        char buf[4096];
        while (read(master, buf, sizeof(buf)) > 0) {
        }
    }
    // The far end's reply. Bytes the program never reads fill the line's buffer; what no longer
    // fits is lost, as on a serial line.
    void reply(const uint8_t *data, size_t size) const
    {
        drain();
        if (size > 0 && write(master, data, size) < 0 && errno != EAGAIN)
            abort();
    }
};

// Reads an input from its front, so seed makers can write it plainly: zeros once it runs out.
struct fuzz_reader {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;

    fuzz_reader(const uint8_t *d, size_t n) : data(d), size(n) {}
    size_t left() const { return size - pos; }
    uint8_t u8() { return pos < size ? data[pos++] : 0; }
    uint16_t u16() { uint16_t lo = u8(); return static_cast<uint16_t>(lo | u8() << 8); }
    int16_t s16() { return static_cast<int16_t>(u16()); }
    bool flag() { return u8() & 1; }
    // The next n bytes (fewer at the end).
    const uint8_t *take(size_t n, size_t *got)
    {
        *got = n < left() ? n : left();
        const uint8_t *p = data + pos;
        pos += *got;
        return p;
    }
    // A chunk with a one-byte length in front.
    std::string chunk() { return chunk_of(u8()); }
    // A chunk with a two-byte (little-endian) length in front.
    std::string chunk16() { return chunk_of(u16()); }
    std::string chunk_of(size_t n)
    {
        size_t got;
        const uint8_t *p = take(n, &got);
        return std::string(reinterpret_cast<const char *>(p), got);
    }
};
