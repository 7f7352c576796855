// Hostile JPEG files built by the tests: a valid progressive grey picture followed by many tiny
// AC scans, each a single run of empty bands over every block. Every such scan costs a decoder a
// walk over all blocks, for a few bytes of file.
#pragma once

#include <turbojpeg.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test_jpeg_detail {

// Bits written first-bit-first into JPEG entropy data (0xFF followed by a stuffed 0x00).
struct bit_writer {
    std::string out;
    uint32_t acc = 0;
    int n = 0;
    void put(uint32_t bits, int count)
    {
        for (int i = count - 1; i >= 0; i--) {
            acc = acc << 1 | ((bits >> i) & 1);
            if (++n == 8)
                flush_byte();
        }
    }
    void flush_byte()
    {
        out.push_back(static_cast<char>(acc));
        if ((acc & 0xFF) == 0xFF)
            out.push_back('\0');
        acc = 0;
        n = 0;
    }
    void finish()
    {
        while (n != 0)
            put(1, 1);
    }
};

} // namespace test_jpeg_detail

// A side x side grey progressive JPEG (TurboJPEG's own) with extra_scans more AC scans before its
// end; "" when TurboJPEG fails.
inline std::string test_jpeg_scan_bomb(int side, int extra_scans)
{
    std::vector<unsigned char> px(static_cast<size_t>(side) * side);
    for (size_t i = 0; i < px.size(); i++)
        px[i] = static_cast<unsigned char>((i % side + i / side) & 0xFF);
    tjhandle t = tjInitCompress();
    unsigned char *jpg = nullptr;
    unsigned long size = 0;
    int r = tjCompress2(t, px.data(), side, 0, side, TJPF_GRAY, &jpg, &size, TJSAMP_GRAY, 75, TJFLAG_PROGRESSIVE);
    tjDestroy(t);
    if (r != 0) {
        tjFree(jpg);
        return "";
    }
    std::string file(reinterpret_cast<char *>(jpg), size);
    tjFree(jpg);
    if (extra_scans <= 0)
        return file;
    std::string body = file.substr(0, file.size() - 2); // without its end marker
    // AC table 0 anew: the symbols EOB0 .. EOB14, each a 4-bit code equal to its run class.
    std::string dht = "\xFF\xC4";
    dht += '\0';
    dht += static_cast<char>(2 + 1 + 16 + 15);
    dht += '\x10';
    for (int len = 1; len <= 16; len++)
        dht += static_cast<char>(len == 4 ? 15 : 0);
    for (int c = 0; c <= 14; c++)
        dht += static_cast<char>(c << 4);
    body += dht;
    // One scan: the first AC band of component 1, every block ending its band at once.
    const std::string sos("\xFF\xDA\x00\x08\x01\x01\x00\x01\x3F\x00", 10);
    test_jpeg_detail::bit_writer w;
    long blocks = static_cast<long>((side + 7) / 8) * ((side + 7) / 8);
    for (long left = blocks; left > 0;) {
        long run = left < 32767 ? left : 32767;
        int cls = 0;
        while ((2L << cls) <= run)
            cls++;
        w.put(static_cast<uint32_t>(cls), 4);
        if (cls > 0)
            w.put(static_cast<uint32_t>(run - (1L << cls)), cls);
        left -= run;
    }
    w.finish();
    std::string scan = sos + w.out;
    body.reserve(body.size() + scan.size() * static_cast<size_t>(extra_scans) + 2);
    for (int i = 0; i < extra_scans; i++)
        body += scan;
    body += "\xFF\xD9";
    return body;
}
