// The application package of the update tests: body "HELLO\n", version "1.2.3", model "OVIS"
// (this device's), as stored on the card.
#pragma once

#include <cstdint>
#include <string>

#include "support/test_hex.h"
#include "support/test_kernel_module.h"

constexpr const char *kUpdateFixtureHex = "42e3c2c2a20a6d8e0d8e2d4ba28162214b4b4b4b4b4b4b4b2e99";

// A package the way the format describes it, from its parts: each byte scrambled, then the
// checksum of the stored bytes.
inline uint8_t update_scramble(uint8_t plain)
{
    uint8_t x = static_cast<uint8_t>(plain ^ 0x5A);
    return static_cast<uint8_t>((x >> 3) | (x << 5));
}

// Bit by bit, as the format states it.
inline uint16_t update_crc_bitwise(const std::string &data)
{
    uint16_t crc = 0;
    for (unsigned char c : data) {
        crc ^= static_cast<uint16_t>(c << 8);
        for (int i = 0; i < 8; i++)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

inline std::string update_field(const std::string &text, size_t width)
{
    std::string f = text;
    f.resize(width, '\0');
    return f;
}

inline std::string update_package(const std::string &body, const std::string &version, const std::string &model)
{
    std::string plain = body + update_field(version, 6) + update_field(model, 12);
    std::string stored;
    for (unsigned char c : plain)
        stored.push_back(static_cast<char>(update_scramble(c)));
    uint16_t crc = update_crc_bitwise(stored);
    stored.push_back(static_cast<char>(crc >> 8));
    stored.push_back(static_cast<char>(crc & 0xFF));
    return stored;
}

// A kernel module as the driver must be.
inline std::string kernel_module(const std::string &tag)
{
    return test_kernel_module(tag);
}
