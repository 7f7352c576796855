// H.264 byte-stream helpers of the media stand-in: the NAL units of an access unit, and the one
// change the stand-in's encoder makes to its sequence parameter sets.
#include <cstdint>
#include <vector>

#include "rkm_internal.h"

namespace rkm {

std::vector<Nal> split_nals(const uint8_t *d, size_t n)
{
    std::vector<Nal> out;
    size_t i = 0;
    auto code_at = [&](size_t k) { return k + 3 <= n && d[k] == 0 && d[k + 1] == 0 && d[k + 2] == 1; };
    while (i < n && !code_at(i))
        i++;
    while (i < n) {
        size_t begin = (i > 0 && d[i - 1] == 0) ? i - 1 : i;
        size_t payload = i + 3;
        size_t j = payload;
        while (j < n && !code_at(j))
            j++;
        size_t end = j;
        if (j < n && end > payload && d[end - 1] == 0)
            end--; // the zero belongs to the next four-byte start code
        if (payload < n)
            out.push_back({d[payload] & 0x1f, d + begin, end - begin});
        i = j;
    }
    return out;
}

namespace {

// Exp-Golomb reading over a parameter set's payload (emulation-prevention bytes taken out).
class Bits {
public:
    explicit Bits(const std::vector<uint8_t> &b) : b_(b) {}
    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }
    uint32_t u(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; i++) {
            if (pos_ >= b_.size() * 8) {
                ok_ = false;
                return 0;
            }
            v = v << 1 | ((b_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
            pos_++;
        }
        return v;
    }
    uint32_t ue()
    {
        int zeros = 0;
        while (ok_ && u(1) == 0)
            if (++zeros > 31)
                ok_ = false;
        return ok_ ? static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + u(zeros)) : 0;
    }
    void skip_ue(int n)
    {
        for (int i = 0; i < n; i++)
            ue();
    }

private:
    const std::vector<uint8_t> &b_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// The bit of the payload (after the NAL header) that holds fixed_frame_rate_flag; 0 when the
// set has no timing or cannot be read.
size_t fixed_rate_bit(const std::vector<uint8_t> &rbsp)
{
    Bits r(rbsp);
    const uint32_t profile = r.u(8);
    r.u(16); // constraint flags, level
    r.ue();  // its id
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
        profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
        profile == 135) {
        const uint32_t chroma = r.ue();
        if (chroma == 3)
            r.u(1);
        r.skip_ue(2); // bit depths
        r.u(1);
        if (r.u(1)) { // scaling matrices
            for (int i = 0; i < (chroma != 3 ? 8 : 12) && r.ok(); i++) {
                if (!r.u(1))
                    continue;
                int last = 8, next = 8;
                for (int j = 0; j < (i < 6 ? 16 : 64) && r.ok(); j++) {
                    if (next != 0) {
                        const uint32_t v = r.ue();
                        const int delta = v & 1 ? static_cast<int>((v + 1) / 2) : -static_cast<int>(v / 2);
                        next = (last + delta + 256) % 256;
                    }
                    last = next == 0 ? last : next;
                }
            }
        }
    }
    r.ue(); // log2 of the largest frame number
    const uint32_t poc = r.ue();
    if (poc == 0) {
        r.ue();
    } else if (poc == 1) {
        r.u(1);
        r.skip_ue(2);
        const uint32_t cycle = r.ue();
        if (cycle > 255)
            return 0;
        r.skip_ue(static_cast<int>(cycle));
    }
    r.ue();                // reference frames
    r.u(1);                // gaps allowed
    r.skip_ue(2);          // width and height in macroblocks
    if (!r.u(1))           // frame_mbs_only
        r.u(1);
    r.u(1);                // direct 8x8 inference
    if (r.u(1))            // cropping
        r.skip_ue(4);
    if (!r.u(1))           // no VUI
        return 0;
    if (r.u(1) && r.u(8) == 255) // aspect ratio
        r.u(32);
    if (r.u(1)) // overscan
        r.u(1);
    if (r.u(1)) { // video signal type
        r.u(5);
        if (r.u(1))
            r.u(24);
    }
    if (r.u(1)) // chroma location
        r.skip_ue(2);
    if (!r.u(1)) // timing
        return 0;
    r.u(32);
    r.u(32);
    const size_t at = r.pos();
    r.u(1);
    return r.ok() ? at : 0;
}

} // namespace

bool sps_clear_fixed_frame_rate(std::vector<uint8_t> *nal)
{
    // The payload without emulation-prevention bytes.
    std::vector<uint8_t> rbsp;
    int zeros = 0;
    for (size_t i = 1; i < nal->size(); i++) {
        const uint8_t b = (*nal)[i];
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        rbsp.push_back(b);
    }
    const size_t bit = fixed_rate_bit(rbsp);
    if (bit == 0)
        return false;
    rbsp[bit / 8] &= static_cast<uint8_t>(~(0x80 >> (bit % 8)));
    // Written again with the prevention bytes the new payload needs.
    std::vector<uint8_t> out{(*nal)[0]};
    zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    *nal = std::move(out);
    return true;
}

} // namespace rkm
