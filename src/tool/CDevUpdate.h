// The application package reader: finds the package at the root of the removable storage,
// checks it and installs its body as "/oem/app.pak".
//
// A package of N bytes (N >= 20): body | version (6, NUL-padded) | model (12, NUL-padded) |
// CRC-16/XMODEM of bytes 0..N-3 as stored, high byte first. All but the CRC is scrambled byte by
// byte: stored = rotate-right-3(plain XOR 0x5A).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t APP_VERSION_LEN = 6;
constexpr size_t APP_MODEL_LEN = 12;
constexpr size_t APP_PACK_CRC_LEN = 2;
// Version, model and CRC: the smallest package.
constexpr size_t APP_PACK_TAIL_LEN = APP_VERSION_LEN + APP_MODEL_LEN + APP_PACK_CRC_LEN;

// This device's model and the version of the program it runs: a package is installed only when
// its model is this one (the information screen shows both).
constexpr const char *APP_DEVICE_MODEL = "OVIS";
constexpr const char *APP_SOFTWARE_VERSION = "1.0.0";

// Finds the package whose file name begins with prefix (at most APP_PACK_MAX_SIZE bytes), checks it and copies its version into
// version (APP_VERSION_LEN + 1 bytes) and its model into model (APP_MODEL_LEN + 1 bytes), both
// NUL-terminated. A package whose model is not APP_DEVICE_MODEL is refused before anything is
// written. Mode 0 only checks; any other mode also installs the body. 0 or -1; a failure leaves
// "/oem/app.pak" as it was.
int AppUpdatePro(const char *prefix, char *version, char *model, int mode);

// The largest package taken: 64 MiB. The body becomes the program's package in "/oem", beside
// the program's pictures and fonts; a build of the program is a few MiB, so 64 MiB leaves it
// room to grow many times over, and a file above it cannot be one and is refused unread.
constexpr uint64_t APP_PACK_MAX_SIZE = 64ull << 20;

// The size of the package file that AppUpdatePro would take (its path in path), or -1 when there
// is none. Reads nothing of it.
long long app_package_find(const char *prefix, char *path, size_t path_size);
// A package of that many bytes can be read: at least the tail, at most APP_PACK_MAX_SIZE.
bool app_package_size_ok(long long size);
// AppUpdatePro for a worker: the package is read in pieces of 1 MiB, and when stop (may be null)
// reads non-zero between two pieces the call ends with -1, "/oem/app.pak" as it was. The device
// path of the package read goes to found (may be null).
int app_package_read(const char *prefix, char *version, char *model, int mode, const std::atomic<int> *stop,
                     std::string *found = nullptr);

// Why the last read refused the package: APP_PACK_OTHER_MODEL for a package of another device,
// APP_PACK_BAD for any other refusal, APP_PACK_OK when it was taken.
enum { APP_PACK_OK = 0, APP_PACK_BAD = 1, APP_PACK_OTHER_MODEL = 2 };
int app_package_refusal();

// Compares two versions as dotted whole numbers ("1.0.10" is above "1.0.9", a missing part reads
// as 0): below 0, 0 or above 0 as a is older, the same or newer than b. A version that is not
// dotted whole numbers counts as older than every one that is.
int app_version_compare(const char *a, const char *b);

// Why the last install could not write "/oem/app.pak" (an errno such as ENOSPC for a full
// storage), 0 when the package itself was refused or the install succeeded.
int app_package_write_error();

// The first regular file of "/mnt/ums/" in directory order whose name is longer than prefix and
// begins with it: 1 and "/mnt/ums/<name>" in path (path_size bytes), else 0.
int find_update_file(const char *prefix, char *path, size_t path_size);

// CRC-16/XMODEM (polynomial 0x1021, initial 0, no final XOR), sixteen bytes per step through
// slicing tables; crc16_xmodem_bytewise is the one-byte-per-step form it must equal.
uint16_t crc16_xmodem(const uint8_t *data, size_t length);
uint16_t crc16_xmodem_bytewise(const uint8_t *data, size_t length);
// The CRC of more bytes after those that gave crc.
uint16_t crc16_xmodem_update(uint16_t crc, const uint8_t *data, size_t length);
// 0 when the CRC of the data is expected, else -1 (both printed).
int pak_crc_check(const uint8_t *data, size_t length, uint16_t expected);
void pak_unscramble(uint8_t *data, size_t length);
// Checks the CRC in the last two bytes against the bytes before it and, when it matches,
// unscrambles those bytes in place. 0 or -1 (the buffer then untouched).
int pak_verify(uint8_t *data, size_t size);
