// NAL units of an H.264 Annex B access unit.
#pragma once

#include <cstdint>

// Calls fn(nal, length) for each NAL unit of an access unit (start codes of three or four bytes;
// the zero that opens a four-byte code is not part of the unit before it).
template <typename Fn> void rtsp_each_nal(const uint8_t *d, int n, Fn fn)
{
    int start = -1;
    for (int i = 0; i + 2 < n; i++) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1)
            continue;
        if (start >= 0) {
            int end = i;
            while (end > start && d[end - 1] == 0)
                end--;
            fn(d + start, end - start);
        }
        start = i + 3;
        i += 2;
    }
    if (start >= 0 && start < n)
        fn(d + start, n - start);
}
