// The application package writer: a scrambled, checksummed package built from a plain file, in
// the format the reader (CDevUpdate.h) checks.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes output: the input's bytes followed by b2, b1, b0, all scrambled, then their
// CRC-16/XMODEM, high byte first. Paths are the build host's own. 0, or -1 with no output left
// (a read shorter than the input's length or a failed write included).
int app_pack_make(const char *input, uint8_t b0, uint8_t b1, uint8_t b2, const char *output);

// The writer's CRC: the reader's crc16_xmodem.
uint16_t pack_crc16(const uint8_t *data, size_t length);
// stored = rotate-right-3(plain XOR 0x5A), in place.
void pak_scramble(uint8_t *data, size_t length);

// Creates every missing directory on the way to the device path's last part (mode 0775).
// 0, or -1 when a directory cannot be made.
int make_parent_dirs(const char *path);
