// Pseudo-colour palettes for infrared back-ends that deliver a grey picture.
#pragma once

#include <cstdint>

constexpr int PALETTE_NUM = 5;

// Selects palette 0..4; -1 (selection unchanged) for any other index.
int setPallet(int index);
// Colours count pixels of 2 bytes (the first is the grey level) into 3 bytes each.
void palette_get_colors(const unsigned char *src, int count, unsigned char *dst);
// The 3 bytes of entry grey of palette index (for tests and tools); null for a bad index.
const uint8_t *palette_entry(int index, int grey);
