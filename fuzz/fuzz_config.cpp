// Fuzz target: the configuration files and the string table as the program loads them at start:
// the first byte picks the file (main configuration, fixed ranging configuration, string table
// under a language taken from the next byte), the rest is its text. The factory copies stay
// good, so a refused main configuration is replaced by the factory one as on the device.
#include "fuzz_support.h"
#include "ui/common.h"

namespace {

void setup_once()
{
    static bool ready = false;
    if (ready)
        return;
    fuzz_write("/oem/qox_res/ini/config.ini", "[setting]\nini_lang = 0\n");
    fuzz_write("/oem/qox_res/ini/config_ranging_fixed.ini",
               "[settings]\nini_ranging_x_fixed = 0\nini_ranging_y_fixed = 0\n");
    ready = true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_root();
    setup_once();
    if (size < 2)
        return 0;
    const uint8_t *text = data + 2;
    size_t n = size - 2;
    switch (data[0] % 3) {
    case 0:
        fuzz_write("/cfg/ini/config.ini", text, n);
        loading_ini_res();
        break;
    case 1:
        fuzz_write("/cfg/ini/config_ranging_fixed.ini", text, n);
        loading_fixed_ini_res();
        break;
    default:
        fuzz_write("/oem/qox_res/string/string.txt", text, n);
        ini_set_int(INI_LANG, static_cast<int8_t>(data[1]));
        loading_string_res();
        for (int id = 0; id < STRING_RES_ROWS; id++)
            string_res.row(id);
        free_string_res();
        break;
    }
    return 0;
}
