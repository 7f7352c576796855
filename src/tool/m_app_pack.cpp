// The application package writer, run on the build host: the input is read whole, three bytes
// are appended, everything is scrambled and checksummed, and the result replaces the output only
// once it is written whole.
#include "tool/m_app_pack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "tool/CDevUpdate.h"
#include "tool/m_log.h"
#include "tool/m_path.h"

namespace {

constexpr uint8_t kScrambleKey = 0x5A;
constexpr mode_t kDirMode = 0775;

struct file_closer {
    void operator()(FILE *f) const { fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// The whole input, or null. A read that ends before the length taken at the start is a failure:
// a package of half a file would still pass its own checksum.
std::unique_ptr<uint8_t[]> read_input(const char *input, size_t extra, size_t *size)
{
    // The package maker is a tool of the build machine: its paths are this machine's, as given.
    file_ptr in(fopen(input, "rb"));
    if (!in) {
        M_LOGE("fopen file fail");
        fprintf(stderr, "app_pack_make: cannot open %s: %s\n", input, strerror(errno));
        return nullptr;
    }
    off_t len = -1;
    if (fseeko(in.get(), 0, SEEK_END) == 0)
        len = ftello(in.get());
    if (len < 0 || fseeko(in.get(), 0, SEEK_SET) != 0) {
        M_LOGE("no length of %s", input);
        fprintf(stderr, "app_pack_make: cannot take the length of %s\n", input);
        return nullptr;
    }
    if (static_cast<uint64_t>(len) > SIZE_MAX - extra) {
        M_LOGE("%s is too large", input);
        fprintf(stderr, "app_pack_make: %s is too large to be read at once\n", input);
        return nullptr;
    }
    const size_t s = static_cast<size_t>(len);
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[s + extra]());
    if (!buf) {
        printf("calloc fail!\n");
        return nullptr;
    }
    printf("size:%zu\n", s);
    size_t got = fread(buf.get(), 1, s, in.get());
    if (got != s) {
        M_LOGE("read %zu of %zu bytes", got, s);
        fprintf(stderr, "app_pack_make: read %zu of %zu bytes of %s\n", got, s, input);
        return nullptr;
    }
    *size = s;
    return buf;
}

bool write_all(FILE *f, const uint8_t *data, size_t len)
{
    if (fwrite(data, 1, len, f) == len)
        return true;
    M_LOGE("write failed");
    return false;
}

} // namespace

uint16_t pack_crc16(const uint8_t *data, size_t length)
{
    return crc16_xmodem(data, length);
}

void pak_scramble(uint8_t *data, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        uint8_t b = static_cast<uint8_t>(data[i] ^ kScrambleKey);
        data[i] = static_cast<uint8_t>((b >> 3) | (b << 5));
    }
}

int app_pack_make(const char *input, uint8_t b0, uint8_t b1, uint8_t b2, const char *output)
{
    size_t s = 0;
    std::unique_ptr<uint8_t[]> buf = read_input(input, 3, &s);
    if (!buf)
        return -1;
    buf[s] = b2;
    buf[s + 1] = b1;
    buf[s + 2] = b0;
    M_LOGI("size=1:%x,size=2:%x", buf[s + 2], buf[s + 1]);
    const size_t n = s + 3;
    pak_scramble(buf.get(), n);
    uint16_t crc = pack_crc16(buf.get(), n);
    printf("crc16:0x%x\n", crc);
    const uint8_t tail[2] = {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};

    const std::string tmp = std::string(output) + ".part";
    file_ptr out(fopen(tmp.c_str(), "wb"));
    if (!out) {
        M_LOGE("fopen file fail");
        fprintf(stderr, "app_pack_make: cannot create %s: %s\n", tmp.c_str(), strerror(errno));
        return -1;
    }
    bool ok = write_all(out.get(), buf.get(), n) && write_all(out.get(), tail, sizeof(tail));
    ok = fclose(out.release()) == 0 && ok;
    if (!ok || rename(tmp.c_str(), output) != 0) {
        M_LOGE("write %s failed", output);
        fprintf(stderr, "app_pack_make: writing %s failed\n", output);
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

int make_parent_dirs(const char *path)
{
    std::string p = path ? path : "";
    for (size_t at = p.find('/', 1); at != std::string::npos; at = p.find('/', at + 1)) {
        const std::string dir = m_path(p.substr(0, at));
        struct stat st;
        // A link on the way could lead out of the device's tree: only real directories are walked.
        if (lstat(dir.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                continue;
            M_LOGE("%s is not a directory", dir.c_str());
            return -1;
        }
        if (mkdir(dir.c_str(), kDirMode) != 0) {
            M_LOGE("mkdir %s: %s", dir.c_str(), strerror(errno));
            return -1;
        }
        printf("%s is not exist but created sucess!\n", p.substr(0, at).c_str());
    }
    return 0;
}
