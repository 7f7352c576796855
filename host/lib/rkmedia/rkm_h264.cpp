// H.264 byte-stream helpers of the media stand-in: the NAL units of an access unit, and the one
// change the stand-in's encoder makes to its sequence parameter sets.
#include <cstdint>
#include <vector>

#include "rkm_internal.h"
#include "tool/m_h264.h"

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

bool sps_clear_fixed_frame_rate(std::vector<uint8_t> *nal)
{
    if (nal->empty())
        return false;
    std::vector<uint8_t> rbsp = h264_rbsp(nal->data(), nal->size());
    H264Sps sps;
    if (!h264_sps_read(rbsp, &sps) || sps.fixed_rate_bit == 0)
        return false;
    rbsp[sps.fixed_rate_bit / 8] &= static_cast<uint8_t>(~(0x80u >> (sps.fixed_rate_bit % 8)));
    *nal = h264_nal((*nal)[0], rbsp);
    return true;
}

} // namespace rkm
