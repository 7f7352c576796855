// Fuzz target: the files the program takes from the removable storage when it is mounted, the
// date ("currentDateTime.dat") and the serial number ("deviceSN.dat"), and the serial number it
// keeps ("/cfg/ini/deviceSN.dat"). The first byte picks the file; the rest is its content.
#include "fuzz_support.h"
#include "ui/common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_root();
    if (size < 1)
        return 0;
    switch (data[0] % 3) {
    case 0:
        fuzz_write("/mnt/ums/currentDateTime.dat", data + 1, size - 1);
        sync_udisk_time();
        break;
    case 1:
        fuzz_write("/mnt/ums/deviceSN.dat", data + 1, size - 1);
        sync_serial_number();
        get_serial_number();
        break;
    default:
        fuzz_write("/cfg/ini/deviceSN.dat", data + 1, size - 1);
        commp_serial_number();
        get_serial_number();
        break;
    }
    return 0;
}
