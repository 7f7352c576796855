// What the program reads of an H.264 sequence parameter set: the coded size (the player's bounds
// on a file from outside) and where its timing says whether the rate is fixed (the host's encoder
// states the rate as a most). The reading stops at the end of the payload: a set cut short or
// made up is read as far as it goes and refused there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A NAL unit's payload (after its header byte) without its emulation-prevention bytes.
std::vector<uint8_t> h264_rbsp(const uint8_t *nal, size_t len);
// The unit again from its header byte and a payload, with the prevention bytes the payload needs.
std::vector<uint8_t> h264_nal(uint8_t header, const std::vector<uint8_t> &rbsp);

struct H264Sps {
    uint32_t width_mbs = 0;        // coded width in macroblocks
    uint32_t height_map_units = 0; // coded height in map units (macroblock pairs when fields)
    bool frame_mbs_only = true;
    size_t fixed_rate_bit = 0;     // the payload's bit that holds fixed_frame_rate_flag; 0: no timing
};

// Reads a sequence parameter set's payload; false when it cannot be read up to its coded size.
bool h264_sps_read(const std::vector<uint8_t> &rbsp, H264Sps *out);
