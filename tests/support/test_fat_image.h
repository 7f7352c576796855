// A FAT16 card image that a test makes with the FAT tools (mkfs.vfat, mtools: no mount) and then
// changes entry by entry, to leave on it what a power cut inside a rename leaves: a folder entry
// pointed at another chain, an entry removed, a chain freed.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/test_process.h"
#include "support/test_root.h"

// The FAT tools on the image, with their output kept out of the test's.
inline int fat_tool(const std::string &command)
{
    return test_sh("MTOOLS_SKIP_CHECK=1 " + command + " >/dev/null 2>&1");
}

inline std::string fat_quote(const std::string &s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A fresh 16 MiB FAT16 image (clusters of 2 KiB).
inline bool fat_make(const std::string &img)
{
    std::remove(img.c_str());
    return fat_tool("mkfs.vfat -C -F 16 -s 4 " + fat_quote(img) + " 16384") == 0;
}

inline bool fat_mkdir(const std::string &img, const std::string &dir)
{
    return fat_tool("mmd -i " + fat_quote(img) + " " + fat_quote("::/" + dir)) == 0;
}

// Writes data as the file path ("DIR/NAME") of the image; scratch is a file the test may use.
inline bool fat_put(const std::string &img, const std::string &path, const std::string &data, const std::string &scratch)
{
    test_write_file(scratch, data);
    return fat_tool("mcopy -o -i " + fat_quote(img) + " " + fat_quote(scratch) + " " + fat_quote("::/" + path)) == 0;
}

// The file's bytes, or nothing when the image has no such file.
inline std::optional<std::string> fat_get(const std::string &img, const std::string &path, const std::string &scratch)
{
    std::remove(scratch.c_str());
    if (fat_tool("mcopy -n -i " + fat_quote(img) + " " + fat_quote("::/" + path) + " " + fat_quote(scratch)) != 0)
        return std::nullopt;
    return test_read_file(scratch);
}

// The image's entries and its table, as the bytes of the image.
class FatImage {
public:
    explicit FatImage(std::string path) : path_(std::move(path)), b_(test_read_file(path_))
    {
        bps_ = u16(11);
        spc_ = static_cast<uint8_t>(b_[13]);
        fats_ = static_cast<uint8_t>(b_[16]);
        fat_len_ = u16(22) * bps_;
        fat0_ = u16(14) * bps_;
        root_ = fat0_ + fats_ * fat_len_;
        root_slots_ = u16(17);
        data_ = root_ + root_slots_ * 32;
    }

    void save() const { test_write_file(path_, b_); }

    // The slots of an entry of the folder dir ("" the top): its long-name slots, then its own.
    std::vector<size_t> slots(const std::string &dir, const std::string &name) const
    {
        std::vector<size_t> pending;
        std::string long_name;
        for (size_t at : folder_slots(dir)) {
            const auto first = static_cast<uint8_t>(b_[at]);
            if (first == 0)
                break;
            if (first == 0xE5) {
                pending.clear();
                long_name.clear();
                continue;
            }
            pending.push_back(at);
            if (static_cast<uint8_t>(b_[at + 11]) == 0x0F) {
                long_name = long_part(at) + long_name;
                continue;
            }
            const std::string n = long_name.empty() ? short_name(at) : long_name;
            if (n == name)
                return pending;
            pending.clear();
            long_name.clear();
        }
        return {};
    }

    uint16_t start(size_t entry) const { return u16(entry + 26); }
    uint32_t size(size_t entry) const { return u16(entry + 28) | (static_cast<uint32_t>(u16(entry + 30)) << 16); }
    void point(size_t entry, uint16_t start, uint32_t size)
    {
        put16(entry + 26, start);
        put16(entry + 28, static_cast<uint16_t>(size));
        put16(entry + 30, static_cast<uint16_t>(size >> 16));
    }
    // Marks the slots free, as a removal does.
    void remove(const std::vector<size_t> &slots)
    {
        for (size_t at : slots)
            b_[at] = static_cast<char>(0xE5);
    }
    // Frees every cluster of the chain in every table.
    void free_chain(uint16_t first)
    {
        for (uint16_t c : chain(first))
            for (unsigned f = 0; f < fats_; f++)
                put16(fat0_ + f * fat_len_ + 2u * c, 0);
    }
    // The bytes of the slots, to put back later (a removal taken back).
    std::string slot_bytes(const std::vector<size_t> &slots) const
    {
        std::string out;
        for (size_t at : slots)
            out += b_.substr(at, 32);
        return out;
    }
    void put_slots(const std::vector<size_t> &slots, const std::string &bytes)
    {
        for (size_t i = 0; i < slots.size(); i++)
            b_.replace(slots[i], 32, bytes.substr(i * 32, 32));
    }

private:
    uint16_t u16(size_t at) const
    {
        return static_cast<uint16_t>(static_cast<uint8_t>(b_[at]) | (static_cast<uint8_t>(b_[at + 1]) << 8));
    }
    void put16(size_t at, uint16_t v)
    {
        b_[at] = static_cast<char>(v & 0xFF);
        b_[at + 1] = static_cast<char>(v >> 8);
    }
    std::vector<uint16_t> chain(uint16_t c) const
    {
        std::vector<uint16_t> out;
        while (c >= 2 && c < 0xFFF8 && out.size() < 65536) {
            out.push_back(c);
            c = u16(fat0_ + 2u * c);
        }
        return out;
    }
    std::vector<size_t> folder_slots(const std::string &dir) const
    {
        std::vector<size_t> out;
        if (dir.empty()) {
            for (size_t i = 0; i < root_slots_; i++)
                out.push_back(root_ + 32 * i);
            return out;
        }
        const auto entry = slots("", dir);
        if (entry.empty())
            return out;
        const size_t cluster = static_cast<size_t>(spc_) * bps_;
        for (uint16_t c : chain(start(entry.back())))
            for (size_t i = 0; i < cluster / 32; i++)
                out.push_back(data_ + (c - 2u) * cluster + 32 * i);
        return out;
    }
    std::string long_part(size_t at) const
    {
        std::string out;
        for (size_t off : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) {
            const uint16_t ch = u16(at + off);
            if (ch == 0 || ch == 0xFFFF)
                break;
            out += static_cast<char>(ch < 0x80 ? ch : '?'); // the tests' names are ASCII
        }
        return out;
    }
    std::string short_name(size_t at) const
    {
        auto trim = [](std::string s) { return s.substr(0, s.find_last_not_of(' ') + 1); };
        std::string base = trim(b_.substr(at, 8)), ext = trim(b_.substr(at + 8, 3));
        const auto flags = static_cast<uint8_t>(b_[at + 12]);
        for (char &c : base)
            c = (flags & 0x08) ? static_cast<char>(tolower(c)) : c;
        for (char &c : ext)
            c = (flags & 0x10) ? static_cast<char>(tolower(c)) : c;
        return ext.empty() ? base : base + "." + ext;
    }

    std::string path_;
    std::string b_;
    unsigned bps_ = 512, spc_ = 1, fats_ = 2;
    size_t fat_len_ = 0, fat0_ = 0, root_ = 0, root_slots_ = 0, data_ = 0;
};
