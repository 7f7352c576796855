// The application package reader. The package is read once, in pieces of 1 MiB: each piece goes
// into the checksum and, when installing, is unscrambled and written beside the installed package,
// which is replaced only once the checksum of the whole file matched.
#include "tool/CDevUpdate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tool/m_log.h"
#include "tool/m_path.h"

namespace {

constexpr const char *kStorageDir = "/mnt/ums/";
constexpr const char *kInstallPath = "/oem/app.pak";
// Written first and renamed over the package, so that a failed write leaves the old one whole.
constexpr const char *kInstallTmp = "/oem/app.pak.part";
constexpr uint8_t kScrambleKey = 0x5A;
constexpr uint16_t kCrcPoly = 0x1021;
// The package is read, checked and installed a piece at a time, whatever its size.
constexpr size_t kPieceSize = 1 << 20;
// Pieces written between two syncs of the new package.
constexpr size_t kSyncPieces = 4;

constexpr std::array<uint16_t, 256> crc_table()
{
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; i++) {
        uint16_t c = static_cast<uint16_t>(i << 8);
        for (int b = 0; b < 8; b++)
            c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ kCrcPoly : c << 1);
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint16_t, 256> kCrcTable = crc_table();

// Slicing tables: kSlice[k][b] is the CRC of byte b followed by k zero bytes. The CRC is linear
// and its register is two bytes wide, so the CRC of 16 bytes is the XOR of each byte's entry in
// the table of its distance from the end, with the register folded into the first two bytes.
constexpr size_t kSliceBytes = 16;
using slice_tables = std::array<std::array<uint16_t, 256>, kSliceBytes>;

constexpr slice_tables slice_table()
{
    slice_tables t{};
    t[0] = kCrcTable;
    for (size_t k = 1; k < kSliceBytes; k++)
        for (size_t b = 0; b < 256; b++) {
            uint16_t prev = t[k - 1][b];
            t[k][b] = static_cast<uint16_t>((prev << 8) ^ kCrcTable[prev >> 8]);
        }
    return t;
}
constexpr slice_tables kSlice = slice_table();

struct file_closer {
    void operator()(FILE *f) const { fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

struct dir_closer {
    void operator()(DIR *d) const { closedir(d); }
};
using dir_ptr = std::unique_ptr<DIR, dir_closer>;

// Copies a NUL-padded field out of the package and terminates it.
void copy_field(char *dst, const uint8_t *src, size_t len)
{
    memcpy(dst, src, len);
    dst[len] = '\0';
}

// Why the last install could not write the package (an errno; 0 when it wrote it or the package
// itself was refused).
std::atomic<int> install_write_errno{0};
// Why the last read refused the package (APP_PACK_*).
std::atomic<int> read_refusal{APP_PACK_OK};

// The model field of a package's tail (scrambled as stored), unscrambled: the text before its
// first NUL.
std::string tail_model(const uint8_t *tail)
{
    uint8_t model[APP_MODEL_LEN];
    memcpy(model, tail + APP_VERSION_LEN, APP_MODEL_LEN);
    pak_unscramble(model, APP_MODEL_LEN);
    const auto *end = static_cast<const uint8_t *>(memchr(model, '\0', APP_MODEL_LEN));
    return std::string(reinterpret_cast<const char *>(model), end ? static_cast<size_t>(end - model) : APP_MODEL_LEN);
}

// Reads the dotted whole number at *p (at most 9 digits), moving past it; false when none.
bool version_part(const char *&p, long *out)
{
    if (!isdigit(static_cast<unsigned char>(*p)))
        return false;
    long v = 0;
    int digits = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); p++)
        if (++digits <= 9)
            v = v * 10 + (*p - '0');
    if (digits > 9)
        return false;
    *out = v;
    return true;
}

// The parts of a version ("1.2.3"), or an empty list when it is not dotted whole numbers.
std::vector<long> version_parts(const char *text)
{
    std::vector<long> parts;
    const char *p = text ? text : "";
    for (;;) {
        long v = 0;
        if (!version_part(p, &v))
            return {};
        parts.push_back(v);
        if (*p == '\0')
            return parts;
        if (*p++ != '.')
            return {};
    }
}

void install_write_failed(int err)
{
    install_write_errno = err ? err : EIO;
    M_LOGE("write %s failed, the old package kept: %s", kInstallPath, strerror(install_write_errno));
}

// The unscrambled body was written beside the package; it replaces the package only when whole.
bool finish_install(FILE *out, const std::string &tmp)
{
    int err = 0;
    bool ok = fflush(out) == 0;
    if (!ok)
        err = errno;
    ok = m_path_sync_fd(fileno(out)) == 0 && ok;
    if (!ok && !err)
        err = errno;
    ok = fclose(out) == 0 && ok;
    if (!ok && !err)
        err = errno;
    if (ok && m_path_rename(tmp, m_path(kInstallPath)) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        install_write_failed(err);
        unlink(tmp.c_str());
        return false;
    }
    // The new name on the storage too: a cut now must not bring the old package back.
    const std::string installed = m_path(kInstallPath);
    m_path_sync_dir(installed.substr(0, installed.rfind('/')));
    return true;
}

} // namespace

uint16_t crc16_xmodem_bytewise(const uint8_t *data, size_t length)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < length; i++)
        crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

uint16_t crc16_xmodem_update(uint16_t crc, const uint8_t *data, size_t length)
{
    size_t i = 0;
    for (; i + kSliceBytes <= length; i += kSliceBytes) {
        const uint8_t *d = data + i;
        unsigned c = kSlice[15][(crc >> 8) ^ d[0]] ^ kSlice[14][(crc & 0xFF) ^ d[1]];
        c ^= kSlice[13][d[2]] ^ kSlice[12][d[3]] ^ kSlice[11][d[4]] ^ kSlice[10][d[5]];
        c ^= kSlice[9][d[6]] ^ kSlice[8][d[7]] ^ kSlice[7][d[8]] ^ kSlice[6][d[9]];
        c ^= kSlice[5][d[10]] ^ kSlice[4][d[11]] ^ kSlice[3][d[12]] ^ kSlice[2][d[13]];
        c ^= kSlice[1][d[14]] ^ kSlice[0][d[15]];
        crc = static_cast<uint16_t>(c);
    }
    for (; i < length; i++)
        crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

uint16_t crc16_xmodem(const uint8_t *data, size_t length)
{
    return crc16_xmodem_update(0, data, length);
}

int pak_crc_check(const uint8_t *data, size_t length, uint16_t expected)
{
    uint16_t crc = crc16_xmodem(data, length);
    if (crc == expected)
        return 0;
    printf("crc_calc:0x%x-crc:0x%x\n", expected, crc);
    return -1;
}

void pak_unscramble(uint8_t *data, size_t length)
{
    // Sixteen bytes at a time with the compiler's vector type, so that every build runs it so.
    typedef uint8_t bytes16 __attribute__((vector_size(16)));
    size_t i = 0;
    for (; i + sizeof(bytes16) <= length; i += sizeof(bytes16)) {
        bytes16 b;
        memcpy(&b, data + i, sizeof b);
        b = ((b << 3) | (b >> 5)) ^ kScrambleKey;
        memcpy(data + i, &b, sizeof b);
    }
    for (; i < length; i++) {
        uint8_t b = data[i];
        data[i] = static_cast<uint8_t>(((b << 3) | (b >> 5)) ^ kScrambleKey);
    }
}

int pak_verify(uint8_t *data, size_t size)
{
    if (size < APP_PACK_CRC_LEN)
        return -1;
    size_t n = size - APP_PACK_CRC_LEN;
    uint16_t stored = static_cast<uint16_t>(data[n] << 8 | data[n + 1]);
    if (pak_crc_check(data, n, stored) != 0) {
        printf("Crc fail!\n");
        return -1;
    }
    pak_unscramble(data, n);
    return 0;
}

int find_update_file(const char *prefix, char *path, size_t path_size)
{
    dir_ptr dir(opendir(m_path(kStorageDir).c_str()));
    if (!dir) {
        perror("Open dir error...");
        return 0;
    }
    const size_t prefix_len = strlen(prefix);
    while (dirent *e = readdir(dir.get())) {
        struct stat st;
        // A link is no package: only the card's own regular files count.
        if (fstatat(dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        printf("d_name:%s\n", e->d_name);
        if (strlen(e->d_name) <= prefix_len || strncmp(e->d_name, prefix, prefix_len) != 0)
            continue;
        int n = snprintf(path, path_size, "%s%s", kStorageDir, e->d_name);
        if (n < 0 || static_cast<size_t>(n) >= path_size) {
            M_LOGE("name too long for the path: %s", e->d_name);
            continue;
        }
        printf("Find update file:%s\n", path);
        return 1;
    }
    return 0;
}

long long app_package_find(const char *prefix, char *path, size_t path_size)
{
    if (!find_update_file(prefix, path, path_size)) {
        printf("can not find update file %s\n", prefix);
        return -1;
    }
    struct stat st;
    if (stat(m_path(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        M_LOGE("can not open %s!", path);
        return -1;
    }
    return static_cast<long long>(st.st_size);
}

bool app_package_size_ok(long long size)
{
    return size >= static_cast<long long>(APP_PACK_TAIL_LEN) && size <= static_cast<long long>(APP_PACK_MAX_SIZE);
}

int AppUpdatePro(const char *prefix, char *version, char *model, int mode)
{
    return app_package_read(prefix, version, model, mode, nullptr);
}

int app_version_compare(const char *a, const char *b)
{
    const std::vector<long> pa = version_parts(a), pb = version_parts(b);
    if (pa.empty() || pb.empty())
        return pa.empty() == pb.empty() ? 0 : pa.empty() ? -1 : 1;
    for (size_t i = 0; i < std::max(pa.size(), pb.size()); i++) {
        const long x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

int app_package_refusal()
{
    return read_refusal.load();
}

int app_package_read(const char *prefix, char *version, char *model, int mode, const std::atomic<int> *stop,
                     std::string *found)
{
    install_write_errno = 0;
    read_refusal = APP_PACK_BAD;
    char path[512];
    if (app_package_find(prefix, path, sizeof(path)) < 0)
        return -1;
    if (found)
        *found = path;
    M_LOGI("local_update_name:%s,app_pack_name:%s ", prefix, path);
    file_ptr in(m_path_fopen(m_path(path), "rb"));
    struct stat st;
    if (!in || fstat(fileno(in.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
        M_LOGE("can not open %s!", path);
        return -1;
    }
    // The size of the open file counts: the one looked at before may have been replaced since.
    if (!app_package_size_ok(st.st_size)) {
        M_LOGE("%s: %lld bytes, a package has %zu to %llu", path, static_cast<long long>(st.st_size),
               APP_PACK_TAIL_LEN, static_cast<unsigned long long>(APP_PACK_MAX_SIZE));
        return -1;
    }
    const size_t n = static_cast<size_t>(st.st_size);
    const size_t body = n - APP_PACK_TAIL_LEN;
    const size_t checked = n - APP_PACK_CRC_LEN;
    // The model first, before a byte is written: another device's program is never installed.
    uint8_t first_tail[APP_PACK_TAIL_LEN];
    if (pread(fileno(in.get()), first_tail, sizeof(first_tail), static_cast<off_t>(body)) !=
        static_cast<ssize_t>(sizeof(first_tail))) {
        M_LOGE("read %s: fewer than %zu bytes", path, n);
        return -1;
    }
    if (const std::string offered = tail_model(first_tail); offered != APP_DEVICE_MODEL) {
        M_LOGE("%s refused: a package for model %s, not %s", path, offered.c_str(), APP_DEVICE_MODEL);
        read_refusal = APP_PACK_OTHER_MODEL;
        return -1;
    }
    const bool install = mode != 0 && body > 0;
    const std::string tmp = m_path(kInstallTmp);
    file_ptr out;
    if (install) {
        out.reset(m_path_fopen_write(tmp, "wb"));
        if (!out) {
            M_LOGE("fopen file fail");
            install_write_failed(errno);
            return -1;
        }
    }
    // Whatever ends the read early takes the half-written copy with it.
    auto fail = [&]() {
        if (out) {
            fclose(out.release());
            unlink(tmp.c_str());
        }
        return -1;
    };
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kPieceSize]);
    if (!piece) {
        printf("no memory for %zu bytes\n", kPieceSize);
        return fail();
    }
    uint8_t tail[APP_PACK_TAIL_LEN] = {};
    uint16_t crc = 0;
    for (size_t at = 0; at < n;) {
        if (stop && stop->load() != 0) {
            M_LOGI("package read stopped at %zu of %zu bytes", at, n);
            return fail();
        }
        const size_t want = std::min(kPieceSize, n - at);
        if (fread(piece.get(), 1, want, in.get()) != want) {
            M_LOGE("read %s: fewer than %zu bytes", path, n);
            return fail();
        }
        if (at < checked)
            crc = crc16_xmodem_update(crc, piece.get(), std::min(want, checked - at));
        for (size_t i = 0; i < want; i++)
            if (at + i >= body)
                tail[at + i - body] = piece[i];
        if (install && at < body) {
            const size_t len = std::min(want, body - at);
            pak_unscramble(piece.get(), len);
            if (fwrite(piece.get(), 1, len, out.get()) != len) {
                install_write_failed(errno);
                return fail();
            }
            // Written out as it goes, so the last sync is short and never holds back the other
            // writers of the file system (the interface's own files) for long.
            if ((at / kPieceSize + 1) % kSyncPieces == 0 &&
                (fflush(out.get()) != 0 || m_path_sync_fd(fileno(out.get()), true) != 0)) {
                install_write_failed(errno);
                return fail();
            }
        }
        at += want;
    }
    const uint16_t stored = static_cast<uint16_t>(tail[APP_PACK_TAIL_LEN - 2] << 8 | tail[APP_PACK_TAIL_LEN - 1]);
    // The tail whose model was taken is the one the checksum covers (the file did not change).
    if (memcmp(tail, first_tail, sizeof(tail)) != 0) {
        M_LOGE("%s changed while it was read", path);
        return fail();
    }
    if (crc != stored) {
        printf("crc_calc:0x%x-crc:0x%x\n", stored, crc);
        printf("Crc fail!\n");
        printf("App verify fail!\n");
        return fail();
    }
    pak_unscramble(tail, APP_PACK_TAIL_LEN - APP_PACK_CRC_LEN);
    M_LOGI("App verify Success");
    copy_field(version, tail, APP_VERSION_LEN);
    M_LOGI("%zu:APP_VERSION:%s", n, version);
    copy_field(model, tail + APP_VERSION_LEN, APP_MODEL_LEN);
    M_LOGI("APP_MODEL:%s", model);
    if (mode == 0) {
        read_refusal = APP_PACK_OK;
        return 0;
    }
    if (body == 0) {
        M_LOGE("empty body, %s left as it was", kInstallPath);
        return -1;
    }
    if (!finish_install(out.release(), tmp))
        return -1;
    read_refusal = APP_PACK_OK;
    return 0;
}

int app_package_write_error()
{
    return install_write_errno.load();
}
