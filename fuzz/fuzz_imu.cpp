// Fuzz target: the inertial sensor's IIO buffer records. The input arrives in reads of
// fuzzer-chosen sizes into the reader's buffer, a record cut at the end of one read waits for the
// next, as the reader keeps it; every batch's acceleration and rate go through the filter step.
#include <cmath>
#include <cstring>

#include "fuzz_support.h"
#include "tool/imu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_root();
    fuzz_reader in(data, size);
    uint8_t buf[IMU_SAMPLE_BUFFER];
    size_t kept = 0;
    imu_attitude state;
    while (in.left() > 0) {
        size_t want = 1 + in.u16() % IMU_SAMPLE_BUFFER;
        if (want > IMU_SAMPLE_BUFFER - kept)
            want = IMU_SAMPLE_BUFFER - kept;
        size_t got;
        const uint8_t *p = in.take(want, &got);
        if (got == 0)
            break;
        memcpy(buf + kept, p, got);
        size_t have = kept + got;
        imu_records rec;
        size_t used = imu_parse_records(buf, have, &rec);
        if (used > have)
            abort();
        kept = have - used;
        memmove(buf, buf + used, kept);
        float first, second;
        if (rec.has_accel)
            imu_filter_step(&state, rec.gyro[0], rec.gyro[1], rec.gyro[2], rec.accel[0], rec.accel[1], rec.accel[2],
                            &first, &second);
        // Only a record cut at the end may wait, so the next read always has room.
        if (kept >= IMU_SAMPLE_BUFFER)
            abort();
    }
    return 0;
}
