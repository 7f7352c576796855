// MP4 box surgery for the tests: finding boxes in a file made by ffmpeg and patching their fields,
// to make what a cut copy, a hostile file or a broken index looks like.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

struct Mp4Box {
    size_t at = 0;    // its header
    size_t head = 8;  // header bytes
    size_t size = 0;  // its whole length as its header gives it
    std::string type;
    size_t body() const { return at + head; }
    size_t end() const { return at + size; }
};

inline uint32_t mp4_get32(const std::string &b, size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8 | static_cast<uint8_t>(b[at + 3]);
}

inline void mp4_put32(std::string &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = static_cast<char>(v >> (24 - 8 * i) & 0xff);
}

// The boxes between from and to (the whole file by default), as far as their headers are whole.
inline std::vector<Mp4Box> mp4_boxes(const std::string &b, size_t from = 0, size_t to = std::string::npos)
{
    std::vector<Mp4Box> out;
    to = std::min(to, b.size());
    for (size_t at = from; at + 8 <= to;) {
        Mp4Box box;
        box.at = at;
        box.size = mp4_get32(b, at);
        box.type = b.substr(at + 4, 4);
        if (box.size == 1) {
            box.head = 16;
            box.size = static_cast<size_t>(static_cast<uint64_t>(mp4_get32(b, at + 8)) << 32 | mp4_get32(b, at + 12));
        } else if (box.size == 0) {
            box.size = to - at;
        }
        if (box.size < box.head)
            break;
        out.push_back(box);
        at += box.size;
    }
    return out;
}

// The first box along a path of types ("moov/trak/mdia/minf/stbl/stsz"); the first of a type at
// each level.
inline std::optional<Mp4Box> mp4_find(const std::string &b, const std::string &path)
{
    size_t from = 0, to = b.size();
    std::optional<Mp4Box> found;
    std::stringstream parts(path);
    for (std::string type; std::getline(parts, type, '/');) {
        found.reset();
        for (const Mp4Box &box : mp4_boxes(b, from, to))
            if (box.type == type) {
                found = box;
                break;
            }
        if (!found)
            return std::nullopt;
        from = found->body();
        to = std::min(found->end(), b.size());
    }
    return found;
}

// Every top-level box of a type, in file order.
inline std::vector<Mp4Box> mp4_top(const std::string &b, const std::string &type)
{
    std::vector<Mp4Box> out;
    for (const Mp4Box &box : mp4_boxes(b))
        if (box.type == type)
            out.push_back(box);
    return out;
}

// A clip whose sample tables declare count pictures in 12 bytes each: one constant size in the
// size table, one chunk of count pictures, one duration run of count. FFmpeg builds an index entry
// for each picture declared, whatever the file holds.
inline std::string mp4_sample_bomb(std::string clip, uint32_t count)
{
    const std::string stbl = "moov/trak/mdia/minf/stbl/";
    auto stsz = mp4_find(clip, stbl + "stsz"), stsc = mp4_find(clip, stbl + "stsc"),
         stts = mp4_find(clip, stbl + "stts");
    if (!stsz || !stsc || !stts)
        return "";
    mp4_put32(clip, stsz->body() + 4, 100); // every picture 100 bytes
    mp4_put32(clip, stsz->body() + 8, count);
    mp4_put32(clip, stsc->body() + 4, 1);   // one run of chunks
    mp4_put32(clip, stsc->body() + 12, count);
    mp4_put32(clip, stts->body() + 4, 1);   // one run of durations
    mp4_put32(clip, stts->body() + 8, count);
    return clip;
}

// Where each picture of a fragment lies in the file (offset, size), from its fragment header and
// run (the sizes per sample; the data offset from the fragment's start, as ffmpeg's
// "default_base_moof" writes them).
inline std::vector<std::pair<size_t, size_t>> mp4_fragment_pictures(const std::string &b, const Mp4Box &moof)
{
    std::vector<std::pair<size_t, size_t>> out;
    const std::string box = b.substr(moof.at, moof.size);
    auto run = mp4_find(box, "moof/traf/trun");
    if (!run)
        return out;
    const size_t at = moof.at + run->body();
    const uint32_t flags = mp4_get32(b, at) & 0xffffff, count = mp4_get32(b, at + 4);
    size_t p = at + 8;
    size_t data = moof.at;
    if (flags & 0x001) {
        data += static_cast<int32_t>(mp4_get32(b, p));
        p += 4;
    }
    if (flags & 0x004)
        p += 4;
    for (uint32_t i = 0; i < count && (flags & 0x200); i++) {
        p += flags & 0x100 ? 4 : 0;
        const size_t size = mp4_get32(b, p);
        p += 4 + (flags & 0x400 ? 4 : 0) + (flags & 0x800 ? 4 : 0);
        out.emplace_back(data, size);
        data += size;
    }
    return out;
}
