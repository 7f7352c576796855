// Fuzz target: the bad-pixel list of the small infrared module, "/cfg/ini/bad_save.ini", loaded
// and handed pixel by pixel to the module (a stand-in here), then one pixel appended.
#include "fuzz_support.h"
#include "ui/common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_root();
    fuzz_write("/cfg/ini/bad_save.ini", data, size);
    if (loading_bad_data_res() == 0) {
        int n = get_ini_bad_num();
        for (int i = 0; i < n && i < 4096; i++)
            get_ini_bad_info(i);
        set_ini_bad_info(1, 2);
    }
    return 0;
}
