// H.264 sequence parameter sets: Exp-Golomb reading over the payload, never past its end.
#include "tool/m_h264.h"

#include <algorithm>
#include <iterator>

namespace {

class BitReader {
public:
    explicit BitReader(const std::vector<uint8_t> &b) : b_(b) {}
    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }
    uint32_t bits(int n)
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
        while (ok_ && bits(1) == 0)
            if (++zeros > 31) {
                ok_ = false;
                return 0;
            }
        if (!ok_)
            return 0;
        return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + bits(zeros));
    }
    int32_t se()
    {
        uint32_t v = ue();
        return v & 1 ? static_cast<int32_t>((v + 1) / 2) : -static_cast<int32_t>(v / 2);
    }
    void skip_ue(uint32_t n)
    {
        for (uint32_t i = 0; i < n && ok_; i++)
            ue();
    }

private:
    const std::vector<uint8_t> &b_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Where the video usability information says whether the rate is fixed; 0 when it has no timing.
size_t fixed_rate_bit(BitReader &r)
{
    if (!r.bits(1)) // no usability information
        return 0;
    if (r.bits(1) && r.bits(8) == 255) // aspect ratio
        r.bits(32);
    if (r.bits(1)) // overscan
        r.bits(1);
    if (r.bits(1)) { // video signal type
        r.bits(4);
        if (r.bits(1))
            r.bits(24);
    }
    if (r.bits(1)) // chroma location
        r.skip_ue(2);
    if (!r.bits(1)) // timing
        return 0;
    r.bits(32); // num_units_in_tick
    r.bits(32); // time_scale
    const size_t at = r.pos();
    r.bits(1);
    return r.ok() ? at : 0;
}

} // namespace

std::vector<uint8_t> h264_rbsp(const uint8_t *nal, size_t len)
{
    std::vector<uint8_t> rbsp;
    int zeros = 0;
    for (size_t i = 1; i < len; i++) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(nal[i]);
    }
    return rbsp;
}

std::vector<uint8_t> h264_nal(uint8_t header, const std::vector<uint8_t> &rbsp)
{
    std::vector<uint8_t> out{header};
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

bool h264_sps_read(const std::vector<uint8_t> &rbsp, H264Sps *out)
{
    BitReader r(rbsp);
    uint32_t profile = r.bits(8);
    r.bits(16); // constraint flags, level
    r.ue();     // parameter set id
    static constexpr uint32_t kHighProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    if (std::find(std::begin(kHighProfiles), std::end(kHighProfiles), profile) != std::end(kHighProfiles)) {
        uint32_t chroma = r.ue();
        if (chroma == 3)
            r.bits(1);
        r.ue();
        r.ue();
        r.bits(1);
        if (r.bits(1)) { // scaling matrices
            for (int i = 0; i < (chroma != 3 ? 8 : 12) && r.ok(); i++) {
                if (!r.bits(1))
                    continue;
                int last = 8, next = 8;
                for (int j = 0; j < (i < 6 ? 16 : 64) && r.ok(); j++) {
                    if (next != 0)
                        next = (last + r.se() + 256) % 256;
                    last = next == 0 ? last : next;
                }
            }
        }
    }
    r.ue(); // log2 of the largest frame number
    uint32_t poc_type = r.ue();
    if (poc_type == 0) {
        r.ue();
    } else if (poc_type == 1) {
        r.bits(1);
        r.se();
        r.se();
        uint32_t cycle = r.ue();
        if (cycle > 255)
            return false;
        r.skip_ue(cycle);
    }
    r.ue();     // reference frames
    r.bits(1);  // gaps allowed
    out->width_mbs = r.ue() + 1;
    out->height_map_units = r.ue() + 1;
    out->frame_mbs_only = r.bits(1) != 0;
    if (!r.ok())
        return false;
    if (!out->frame_mbs_only)
        r.bits(1); // adaptive frame and field
    r.bits(1);     // direct 8x8 inference
    if (r.bits(1)) // cropping
        r.skip_ue(4);
    out->fixed_rate_bit = r.ok() ? fixed_rate_bit(r) : 0;
    return true;
}
