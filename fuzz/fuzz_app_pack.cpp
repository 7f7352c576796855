// Fuzz target: the application package on the removable storage, read by AppUpdatePro as the
// update screen does (check only, or check and install "/oem/app.pak"). The first byte's low bit
// picks the mode; with its third bit set the model field is made this device's, and with its
// second bit set the package's CRC is sealed, so the reader goes past its checks to the version
// and the body.
#include "fuzz_support.h"
#include "tool/CDevUpdate.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_root();
    if (size < 1)
        return 0;
    std::string pack(reinterpret_cast<const char *>(data + 1), size - 1);
    if ((data[0] & 4) && pack.size() >= APP_PACK_TAIL_LEN) {
        std::string field(APP_DEVICE_MODEL);
        field.resize(APP_MODEL_LEN, '\0');
        for (char &c : field) { // stored = rotate-right-3(plain XOR 0x5A)
            const auto x = static_cast<uint8_t>(static_cast<uint8_t>(c) ^ 0x5A);
            c = static_cast<char>(static_cast<uint8_t>(x >> 3 | x << 5));
        }
        pack.replace(pack.size() - APP_PACK_CRC_LEN - APP_MODEL_LEN, APP_MODEL_LEN, field);
    }
    if ((data[0] & 2) && pack.size() >= APP_PACK_CRC_LEN) {
        size_t n = pack.size() - APP_PACK_CRC_LEN;
        uint16_t crc = crc16_xmodem(reinterpret_cast<const uint8_t *>(pack.data()), n);
        pack[n] = static_cast<char>(crc >> 8);
        pack[n + 1] = static_cast<char>(crc & 0xFF);
    }
    fuzz_write("/mnt/ums/vr_app_fuzz.pak", pack);
    char version[APP_VERSION_LEN + 1] = {};
    char model[APP_MODEL_LEN + 1] = {};
    AppUpdatePro("vr_app", version, model, data[0] & 1);
    return 0;
}
