#include "falcon_cmd.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "vdcmd.h"
#include "zuvivedo.h"

namespace {

// Argument check that fails with the Part's message before any bus access.
#define NEED_OUT(ptr, msg)             \
    do {                               \
        if (!(ptr)) {                  \
            ZUVIVEDO_ERROR(msg);       \
            return -1;                 \
        }                              \
    } while (0)

void put_be16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

uint16_t be16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

int16_t be16s(const uint8_t *p)
{
    return static_cast<int16_t>(be16(p));
}

void be16_array(const uint8_t *in, uint16_t *out, size_t count)
{
    for (size_t i = 0; i < count; i++)
        out[i] = be16(in + 2 * i);
}

// Header byte 2 as the high byte of the standard header's 32-bit argument.
uint32_t b2(int value)
{
    return static_cast<uint32_t>(value & 0xFF) << 24;
}

// The wire carries x then y; the packed point holds y in its high half.
uint32_t point_to_wire(uint32_t point)
{
    return point << 16 | point >> 16;
}

void std_header(uint8_t header[8], uint16_t word, uint32_t arg)
{
    header[0] = static_cast<uint8_t>(word);
    header[1] = static_cast<uint8_t>(word >> 8);
    header[2] = static_cast<uint8_t>(arg >> 24);
    header[3] = static_cast<uint8_t>(arg >> 16);
    header[4] = static_cast<uint8_t>(arg >> 8);
    header[5] = static_cast<uint8_t>(arg);
    header[6] = 0;
    header[7] = 0;
}

int std_write(uint16_t word, uint32_t arg = 0, const uint8_t *data = nullptr, uint32_t length = 0)
{
    uint8_t header[8];
    std_header(header, word, arg);
    return standard_cmd_write(header, length, data);
}

int std_read(uint16_t word, uint32_t arg, uint8_t *out, uint32_t length)
{
    uint8_t header[8];
    std_header(header, word, arg);
    return standard_cmd_read(header, length, out);
}

int long_write(uint16_t word, uint16_t p16, uint32_t p1 = 0, uint32_t p2 = 0, const uint8_t *data = nullptr,
               uint32_t length = 0)
{
    uint8_t header[16] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
    return long_cmd_write(header, p16, p1, p2, length, data);
}

int long_read(uint16_t word, uint16_t p16, uint32_t p1, uint32_t p2, uint8_t *out, uint32_t length)
{
    uint8_t header[16] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
    return long_cmd_read(header, p16, p1, p2, length, out);
}

int long_read_s16(uint16_t word, uint16_t p16, int16_t *out)
{
    uint8_t reply[2] = {};
    int ret = long_read(word, p16, 0, 0, reply, sizeof(reply));
    if (ret == 0)
        *out = be16s(reply);
    return ret;
}

int std_read_s16(uint16_t word, int16_t *out)
{
    uint8_t reply[2] = {};
    int ret = std_read(word, 0, reply, sizeof(reply));
    if (ret == 0)
        *out = be16s(reply);
    return ret;
}

// Overlay slot: index, the 0x7F00 marker and the flag in bit 15.
uint16_t overlay_p16(int flag, int index)
{
    return static_cast<uint16_t>((index & 0xFF) | 0x7F00 | (flag ? 0x8000 : 0));
}

struct RangeRow {
    int index;
    const char *name;
    int lo;
    int hi;
};

constexpr RangeRow kAutoShutterRanges[] = {
    {1, "MIN_INTERVAL", 5, 655},
    {2, "MAX_INTERVAL", 5, 655},
    {6, "ANY_INTERVAL", 0, 655},
    {9, "PREVIEW_START_1ST_DELAY", 0, 655},
    {10, "PREVIEW_START_2ND_DELAY", 0, 655},
    {11, "CHANGE_GAIN_1ST_DELAY", 0, 655},
    {12, "CHANGE_GAIN_2ND_DELAY", 0, 655},
};

constexpr RangeRow kImageRanges[] = {
    {0, "TNR", 0, 3},         {1, "SNR", 0, 3},       {2, "DDE", 0, 4},
    {3, "BRIGHTNESS", 0, 255}, {4, "CONTRAST", 0, 255}, {5, "AGC", 0, 5},
    {6, "MAX_GAIN", 0, 255},   {7, "BOS", 0, 255},     {9, "MIRROR_FLIP", 0, 3},
};

constexpr RangeRow kTpdRanges[] = {
    {0, "DISTANCE", 0, 0x7FFF}, {1, "TU", 230, 900}, {2, "TA", 230, 900},
    {3, "EMS", 1, 128},         {4, "TAU", 1, 128},
};

// The row whose range the value leaves, or null when the value passes.
template <size_t N> const RangeRow *out_of_range(const RangeRow (&rows)[N], int index, int value)
{
    for (const RangeRow &row : rows)
        if (row.index == index)
            return (value < row.lo || value > row.hi) ? &row : nullptr;
    return nullptr;
}

constexpr int kImageFlyerMode = 10;
constexpr int kTpdGainSelect = 5;
constexpr uint32_t kSector = 0x1000;
constexpr uint32_t kEraseBatch = 8;

// Calibration tables in the module's flash, by the module's current gain.
struct FlashTable {
    uint32_t high_gain;
    uint32_t low_gain;
    uint32_t size;
    uint32_t erase_sectors;
    int isp_type;
    const char *isp_fail;
};
constexpr FlashTable kKtTable = {0xD8000, 0xD1000, TPD_KT_BT_SIZE, 1, 1, "isp_data_write kt failed"};
constexpr FlashTable kBtTable = {0xD9000, 0xD2000, TPD_KT_BT_SIZE, 1, 0, "isp_data_write bt failed"};
constexpr FlashTable kNucTTable = {0xDA000, 0xD3000, TPD_NUC_T_SIZE, 4, 2, "isp_data_write nuc-t failed"};
constexpr FlashTable kCalibTable = {0xDE000, 0xD7000, TPD_CALIB_PARAM_SIZE, 0, 0, nullptr};
constexpr uint32_t kNucTFixedAddress = 0xDA000;

// The table's flash address for the current gain, or -1 after "get current gain failed".
int64_t table_address(const FlashTable &table)
{
    int16_t gain = 0;
    if (get_prop_tpd_params(kTpdGainSelect, &gain) != 0) {
        ZUVIVEDO_ERROR("get current gain failed");
        return -1;
    }
    return gain == 0 ? table.low_gain : table.high_gain;
}

int table_get(const FlashTable &table, uint16_t *out)
{
    NEED_OUT(out, "data is null");
    int64_t address = table_address(table);
    if (address < 0)
        return -1;
    std::vector<uint8_t> raw(table.size);
    int ret = spi_read(static_cast<uint32_t>(address), table.size, raw.data());
    if (ret == 0)
        be16_array(raw.data(), out, table.size / 2);
    return ret;
}

std::vector<uint8_t> table_to_wire(const uint16_t *data, uint32_t size)
{
    std::vector<uint8_t> raw(size);
    for (uint32_t i = 0; i < size / 2; i++)
        put_be16(raw.data() + 2 * i, data[i]);
    return raw;
}

int table_set(const FlashTable &table, const uint16_t *data)
{
    NEED_OUT(data, "data is null");
    std::vector<uint8_t> raw = table_to_wire(data, table.size);
    // The working copy first, so the module measures with the new table at once.
    if (isp_data_write(table.isp_type, raw.data(), table.size) != 0) {
        ZUVIVEDO_ERROR("%s", table.isp_fail);
        return -1;
    }
    int64_t address = table_address(table);
    if (address < 0)
        return -1;
    if (spi_erase_sector(static_cast<uint32_t>(address), table.erase_sectors) != 0) {
        ZUVIVEDO_ERROR("spi_erase_sector failed");
        return -1;
    }
    return spi_write(static_cast<uint32_t>(address), table.size, raw.data());
}

} // namespace

// Video output.

int y16_preview_start(int source, int mode)
{
    return std_write(0x010A, b2(source) | (mode & 0xFF));
}

int y16_preview_stop(int source)
{
    return std_write(0x020A, b2(source));
}

int preview_start(const preview_params *params)
{
    NEED_OUT(params, "parameter error");
    uint8_t block[8] = {params->source, static_cast<uint8_t>(params->mode == 1 ? 0x80 : 0)};
    put_be16(block + 2, params->width);
    put_be16(block + 4, params->height);
    block[6] = params->fps;
    block[7] = params->last;
    return std_write(0xC10F, 0, block, sizeof(block));
}

int preview_stop(int source)
{
    return std_write(0x020F, b2(source));
}

int cmd_080f_send(int value)
{
    return std_write(0x080F, b2(value));
}

// Shutter, sensor temperatures, lens cover.

int shutter_trigger(int action)
{
    return std_write(0xC10D, b2(action));
}

int shutter_status_get(uint8_t *out1, uint8_t *out2)
{
    NEED_OUT(out1 && out2, "parameter error");
    uint8_t reply[2] = {};
    int ret = std_read(0x830C, 0, reply, sizeof(reply));
    if (ret == 0) {
        *out1 = reply[0];
        *out2 = reply[1];
    }
    return ret;
}

int shutter_ctl_set(int flag)
{
    return std_write(0x410C, b2(flag));
}

int shutter_open_set(int position)
{
    return std_write(0x420C, b2(position));
}

int shutter_vtemp_get(int16_t *out)
{
    NEED_OUT(out, "parameter error");
    return std_read_s16(0x890C, out);
}

int cur_vtemp_get(int16_t *out)
{
    NEED_OUT(out, "parameter error");
    return std_read_s16(0x8B0D, out);
}

int lens_vtemp_get(int16_t *out)
{
    NEED_OUT(out, "parameter error");
    *out = 0;
    ZUVIVEDO_ERROR("unsupported command");
    return -20;
}

int tecless_temp_area_get(uint8_t *out)
{
    NEED_OUT(out, "parameter error");
    return std_read(0x8A0D, 0, out, 1);
}

int rmcover_sts_switch(int en)
{
    if (en != 0 && en != 1) {
        ZUVIVEDO_ERROR("parameter:en_sts error");
        return -1;
    }
    return std_write(en ? 0x0D0D : 0x050D);
}

int rmcover_auto_calc(int zoom_scale)
{
    if (zoom_scale != 1 && zoom_scale != 2 && zoom_scale != 4) {
        ZUVIVEDO_ERROR("parameter:zoom_scale error");
        return -1;
    }
    return std_write(0x0E0D, b2(zoom_scale));
}

int cmd_0c0d_send()
{
    return std_write(0x0C0D);
}

int cmd_0f0d_send()
{
    // The module takes long over this one; the caller's poll count comes back afterwards.
    uint16_t saved = vdcmd_poll_count_get();
    vdcmd_poll_count_set(20000);
    int ret = std_write(0x0F0D);
    vdcmd_poll_count_set(saved);
    return ret;
}

// Pseudo-colour and measurement settings.

int pseudo_color_get(int channel, uint8_t *out)
{
    NEED_OUT(out, "parameter error");
    return std_read(0x8409, b2(channel), out, 1);
}

int pseudo_color_set(int channel, int palette)
{
    if (palette < 1 || palette > 18) {
        ZUVIVEDO_ERROR("parameter error");
        return -1;
    }
    uint8_t data = static_cast<uint8_t>(palette);
    return std_write(0xC409, b2(channel), &data, 1);
}

int tpd_distance_get(uint8_t *out)
{
    NEED_OUT(out, "parameter error");
    return std_read(0x820E, 0, out, 2);
}

int tpd_distance_set(const uint8_t *data)
{
    NEED_OUT(data, "parameter error");
    return std_write(0x020E, 0, data, 2);
}

int tpd_ems_get(uint8_t *out)
{
    NEED_OUT(out, "parameter error");
    return std_read(0x810E, 0, out, 1);
}

int tpd_ems_set(int value)
{
    uint8_t data = static_cast<uint8_t>(value);
    return std_write(0x010E, 0, &data, 1);
}

int tpd_ktbt_recal_1point(int temperature)
{
    uint8_t data[2];
    put_be16(data, static_cast<uint16_t>(temperature));
    return std_write(0xC40E, 0, data, sizeof(data));
}

int tpd_ktbt_recal_2point(int point, int temperature)
{
    if (point != 0 && point != 1) {
        ZUVIVEDO_ERROR("error parameter");
        return -1;
    }
    uint8_t data[2];
    put_be16(data, static_cast<uint16_t>(temperature));
    return std_write(0xC50E, b2(point), data, sizeof(data));
}

// Temperature statistics and overlays.

int tpd_cmd_8111_get(int16_t *out)
{
    NEED_OUT(out, "parameter error");
    return long_read_s16(0x8111, 0, out);
}

int tpd_cmd_8211_get(int16_t *out)
{
    NEED_OUT(out, "parameter error");
    return long_read_s16(0x8211, 0, out);
}

int tpd_frame_info_get(uint16_t out[6])
{
    NEED_OUT(out, "parameter error");
    uint8_t reply[12] = {};
    int ret = long_read(0x8311, 0, 0, 0, reply, sizeof(reply));
    if (ret == 0)
        be16_array(reply, out, 6);
    return ret;
}

int tpd_nuc_value_get(uint32_t point, uint16_t *out)
{
    NEED_OUT(out, "parameter error");
    uint8_t reply[2] = {};
    int ret = long_read(0x8611, 0, point_to_wire(point), 0, reply, sizeof(reply));
    if (ret == 0)
        *out = be16(reply);
    return ret;
}

namespace {

int read_seven(uint16_t word, uint32_t point1, uint32_t point2, uint16_t out[7])
{
    uint8_t reply[14] = {};
    int ret = long_read(word, 0, point_to_wire(point1), point_to_wire(point2), reply, sizeof(reply));
    if (ret == 0)
        be16_array(reply, out, 7);
    return ret;
}

bool overlay_index_ok(int index)
{
    if (index < 0 || index > 11) {
        ZUVIVEDO_ERROR("point_idx out of the range");
        return false;
    }
    return true;
}

} // namespace

int tpd_cmd_8911_get(uint32_t point1, uint32_t point2, uint16_t out[7])
{
    NEED_OUT(out, "parameter error");
    return read_seven(0x8911, point1, point2, out);
}

int tpd_rect_info_get(uint32_t point1, uint32_t point2, uint16_t out[7])
{
    NEED_OUT(out, "parameter error");
    return read_seven(0x8C11, point1, point2, out);
}

int tpd_show_point_temp(int flag, int index, uint32_t point)
{
    if (!overlay_index_ok(index))
        return -1;
    return long_write(0x0F11, overlay_p16(flag, index), point_to_wire(point));
}

int tpd_hide_point_temp(int flag, int index)
{
    if (!overlay_index_ok(index))
        return -1;
    return long_write(0x1011, overlay_p16(flag, index));
}

int tpd_show_rect_temp(int flag, int index, uint32_t point1, uint32_t point2)
{
    return long_write(0x1311, overlay_p16(flag, index), point_to_wire(point1), point_to_wire(point2));
}

int tpd_hide_rect_temp(int flag, int index)
{
    return long_write(0x1411, overlay_p16(flag, index));
}

int tpd_cmd_1511_set(int p, uint32_t value)
{
    // The value's three low bytes, lowest first, then a zero byte.
    uint32_t p2 = (value & 0xFF) << 24 | ((value >> 8) & 0xFF) << 16 | ((value >> 16) & 0xFF) << 8;
    return long_write(0x1511, static_cast<uint16_t>(p), 0x7F7F7F00, p2);
}

int tpd_cmd_1611_set(int p)
{
    return long_write(0x1611, static_cast<uint16_t>(p));
}

// Zoom and defective pixels.

namespace {

uint16_t zoom_p16(int a, int b)
{
    return static_cast<uint16_t>(a * 256 + b);
}

} // namespace

int zoom_center_up(int a, int b)
{
    return long_write(0x0112, zoom_p16(a, b));
}

int zoom_center_down(int a, int b)
{
    return long_write(0x0212, zoom_p16(a, b));
}

int zoom_cmd_0312_set(int a, int b, uint32_t point)
{
    return long_write(0x0312, zoom_p16(a, b), point_to_wire(point));
}

int zoom_cmd_0412_set(int a, int b, uint32_t point)
{
    return long_write(0x0412, zoom_p16(a, b), point_to_wire(point));
}

int dpc_point_add(uint32_t point)
{
    return long_write(0x0113, 0, point & 0xFFFF, point >> 16);
}

int dpc_point_remove(uint32_t point)
{
    return long_write(0x0213, 0, point & 0xFFFF, point >> 16);
}

int add_pseudo_dead_pixel(int x, int y)
{
    if ((x + 2) % 4 != 0) {
        ZUVIVEDO_ERROR("x coordinate is invalid");
        return -1;
    }
    const uint8_t dead[2] = {0xFF, 0xFF};
    return mem_write(static_cast<uint32_t>(x + y * 256 + 0x13000) * 2, sizeof(dead), dead);
}

int dpc_auto_calibration(int seconds)
{
    // Static block: byte 1 switches detection; dynamic block: byte 0.
    uint8_t sdpc[5] = {};
    uint8_t ddpc[14] = {};
    int ret = std_read(0x8109, b2(2), sdpc, sizeof(sdpc));
    if (ret != 0) {
        ZUVIVEDO_ERROR("read sdpc param failed:%d", ret);
        return ret;
    }
    sdpc[1] = 1;
    if ((ret = std_write(0xC109, b2(2), sdpc, sizeof(sdpc))) != 0) {
        ZUVIVEDO_ERROR("write sdpc param failed:%d", ret);
        return ret;
    }
    if ((ret = std_read(0x8109, b2(10), ddpc, sizeof(ddpc))) != 0) {
        ZUVIVEDO_ERROR("read ddpc param failed:%d", ret);
        return ret;
    }
    ddpc[0] = 1;
    if ((ret = std_write(0xC109, b2(10), ddpc, sizeof(ddpc))) != 0) {
        ZUVIVEDO_ERROR("write ddpc param failed:%d", ret);
        return ret;
    }
    std::this_thread::sleep_for(std::chrono::seconds(std::max(seconds, 0)));
    sdpc[1] = 0;
    if ((ret = std_write(0xC109, b2(2), sdpc, sizeof(sdpc))) != 0) {
        ZUVIVEDO_ERROR("write sdpc param failed:%d", ret);
        return ret;
    }
    ddpc[0] = 0;
    if ((ret = std_write(0xC109, b2(10), ddpc, sizeof(ddpc))) != 0) {
        ZUVIVEDO_ERROR("write ddpc param failed:%d", ret);
        return ret;
    }
    return 0;
}

// Properties.

int set_prop_auto_shutter_params(int index, int value)
{
    if (const RangeRow *row = out_of_range(kAutoShutterRanges, index, value)) {
        ZUVIVEDO_ERROR("parameter %s out of range", row->name);
        return -1;
    }
    return long_write(0xC214, static_cast<uint16_t>(index), static_cast<uint32_t>(value));
}

int get_prop_auto_shutter_params(int index, int16_t *out)
{
    NEED_OUT(out, "parameter error");
    return long_read_s16(0x8214, static_cast<uint16_t>(index), out);
}

int set_prop_image_params(int index, int value)
{
    if (index == kImageFlyerMode)
        return set_prop_flyer_mode_status(value);
    if (const RangeRow *row = out_of_range(kImageRanges, index, value)) {
        ZUVIVEDO_ERROR("parameter %s out of range", row->name);
        return -1;
    }
    return long_write(0xC314, static_cast<uint16_t>(index), static_cast<uint32_t>(value));
}

int get_prop_image_params(int index, int16_t *out)
{
    NEED_OUT(out, "parameter error");
    if (index == kImageFlyerMode) {
        uint8_t flag = 0;
        int ret = get_prop_flyer_mode_status(&flag);
        if (ret == 0)
            *out = flag;
        return ret;
    }
    return long_read_s16(0x8314, static_cast<uint16_t>(index), out);
}

int set_prop_c414_params(int index, int value)
{
    return long_write(0xC414, static_cast<uint16_t>(index), static_cast<uint32_t>(value));
}

int get_prop_8414_params(int index, int16_t *out)
{
    NEED_OUT(out, "parameter error");
    uint8_t reply[4] = {};
    int ret = long_read(0x8414, static_cast<uint16_t>(index), 0, 0, reply, sizeof(reply));
    if (ret == 0)
        *out = be16s(reply + 2);
    return ret;
}

int set_prop_tpd_params(int index, int value)
{
    if (index >= 6 && index <= 9) {
        ZUVIVEDO_ERROR("error parameter");
        return -1;
    }
    if (const RangeRow *row = out_of_range(kTpdRanges, index, value)) {
        ZUVIVEDO_ERROR("parameter %s out of range", row->name);
        return -1;
    }
    return long_write(0xC514, static_cast<uint16_t>(index), static_cast<uint32_t>(value));
}

int get_prop_tpd_params(int index, int16_t *out)
{
    NEED_OUT(out, "parameter error");
    if (index == 6) {
        *out = 0;
        ZUVIVEDO_ERROR("error parameter");
        return -1;
    }
    if (index >= 7 && index <= 9) {
        *out = 1;
        ZUVIVEDO_ERROR("error parameter");
        return -26;
    }
    return long_read_s16(0x8514, static_cast<uint16_t>(index), out);
}

int set_prop_flyer_mode_status(int flag)
{
    uint8_t data = static_cast<uint8_t>(flag);
    return long_write(0xC814, 0, 0, 0, &data, 1);
}

int get_prop_flyer_mode_status(uint8_t *out)
{
    NEED_OUT(out, "handle is empty");
    return long_read(0x8814, 0, 0, 0, out, 1);
}

int set_prop_cd14(int value)
{
    return long_write(0xCD14, static_cast<uint16_t>(value));
}

int get_prop_8d14(uint8_t *out)
{
    NEED_OUT(out, "parameter error");
    return long_read(0x8D14, 0, 0, 0, out, 1);
}

int prop_cmd_send(int value)
{
    return long_write(0x0114, static_cast<uint16_t>(value));
}

// System, identity and configuration.

int restore_default_cfg(int selector)
{
    return std_write(0x0E01, b2(selector));
}

int config_save(int area)
{
    return std_write(0x0B01, b2(area));
}

int spi_config_load(int area)
{
    if (area == 5) {
        ZUVIVEDO_ERROR("error parameter");
        return -1;
    }
    return std_write(0x0C01, b2(area));
}

namespace {

// Reply sizes of the device information types; type 8 has a command of its own.
constexpr uint32_t kDeviceInfoSize[] = {8, 8, 8, 26, 4, 50, 48, 16};
constexpr int kDeviceInfoExt = 8;
constexpr int kDeviceInfoPn = 6;
constexpr int kDeviceInfoSn = 7;
constexpr uint32_t kPnSnSize = 64;

} // namespace

int get_device_info(int type, uint8_t *out)
{
    NEED_OUT(out, "parameter error");
    if (type == kDeviceInfoExt)
        return get_device_info_ext(out);
    if (type < 0 || type >= static_cast<int>(std::size(kDeviceInfoSize)))
        return 0;
    return std_read(0x8405, b2(type), out, kDeviceInfoSize[type]);
}

int get_device_info_ext(uint8_t out[4])
{
    NEED_OUT(out, "parameter error");
    uint8_t reply[10] = {};
    int ret = std_read(0x820B, 0, reply, sizeof(reply));
    if (ret == 0)
        std::copy(reply + 6, reply + 10, out);
    return ret;
}

int get_pn(uint8_t out[64])
{
    NEED_OUT(out, "parameter error");
    return std_read(0x8405, b2(kDeviceInfoPn), out, kPnSnSize);
}

int get_sn(uint8_t out[64])
{
    NEED_OUT(out, "parameter error");
    return std_read(0x8405, b2(kDeviceInfoSn), out, kPnSnSize);
}

int set_pn()
{
    ZUVIVEDO_ERROR("unsupported command");
    return -20;
}

int set_sn()
{
    ZUVIVEDO_ERROR("unsupported command");
    return -20;
}

int cmd_0106_send()
{
    return std_write(0x0106);
}

int cmd_0206_send()
{
    return std_write(0x0206);
}

int cmd_0306_send()
{
    return std_write(0x0306);
}

int cmd_0701_send()
{
    return std_write(0x0701);
}

int sys_reset_to_update_fw()
{
    return std_write(0x0705);
}

int sys_reset_to_rom()
{
    return std_write(0x0805);
}

int sys_cmd_0e05_send()
{
    return std_write(0x0E05);
}

int cmd_8110_get(uint32_t a, uint32_t b, int c)
{
    uint8_t reply[2] = {};
    return long_read(0x8110, static_cast<uint16_t>(c), a, b, reply, sizeof(reply));
}

int cmd_c110_set(uint32_t a, uint32_t b, int c)
{
    return long_write(0xC110, static_cast<uint16_t>(c), a, b);
}

// Flash, memory and external data.

int spi_read(uint32_t address, uint32_t length, uint8_t *buffer)
{
    NEED_OUT(buffer || length == 0, "parameter error");
    return std_read(0x8201, address, buffer, length);
}

int spi_write(uint32_t address, uint32_t length, const uint8_t *data)
{
    NEED_OUT(data || length == 0, "parameter error");
    return std_write(0xC201, address, data, length);
}

int spi_erase_sector(uint32_t address, uint32_t count)
{
    // Sectors past the end of the flash do not exist: such an erase is refused whole, before any
    // sector goes, rather than wrapping the address or reporting success.
    if (address >= SPI_FLASH_SIZE || count > (SPI_FLASH_SIZE - address) / kSector) {
        ZUVIVEDO_ERROR("parameter error");
        return -1;
    }
    while (count > 0) {
        uint32_t batch = std::min(count, kEraseBatch);
        uint8_t header[8];
        std_header(header, 0x0801, address);
        header[7] = static_cast<uint8_t>(batch);
        int ret = standard_cmd_write(header, 0, nullptr);
        if (ret != 0)
            return ret;
        address += batch * kSector;
        count -= batch;
    }
    return 0;
}

int spi_write_tag()
{
    return std_write(0x0901);
}

int spi_id_get(uint8_t out[6])
{
    NEED_OUT(out, "parameter error");
    return std_read(0x8101, 0, out, 6);
}

int spi_status_set(int index, int value)
{
    uint8_t data = static_cast<uint8_t>(value);
    return std_write(0xC601, b2(index), &data, 1);
}

int spi_status_get(int index, uint8_t *out)
{
    NEED_OUT(out, "parameter error");
    return std_read(0x8601, b2(index), out, 1);
}

int mem_read(uint32_t address, uint32_t length, uint8_t *buffer)
{
    NEED_OUT(buffer || length == 0, "parameter error");
    return std_read(0x8203, address, buffer, length);
}

int mem_write(uint32_t address, uint32_t length, const uint8_t *data)
{
    NEED_OUT(data || length == 0, "parameter error");
    return std_write(0xC203, address, data, length);
}

int isp_data_read(int type, uint8_t *buffer, uint32_t length)
{
    NEED_OUT(buffer || length == 0, "parameter error");
    return std_read(0x8108, b2(type), buffer, length);
}

int isp_data_write(int type, const uint8_t *data, uint32_t length)
{
    NEED_OUT(data || length == 0, "parameter error");
    return std_write(0xC108, b2(type), data, length);
}

namespace {

constexpr uint8_t kXdataRead = 0x80;
constexpr uint8_t kXdataWrite = 0x81;
constexpr uint32_t kXdataMaxAddress = 0xFFFF;
constexpr uint32_t kXdataMaxLength = 255;

// The short header cannot carry more; a truncated request would move the wrong bytes.
bool xdata_fits(uint32_t address, uint32_t length)
{
    return address <= kXdataMaxAddress && length <= kXdataMaxLength;
}

void short_header(uint8_t header[4], uint8_t op, uint32_t address, uint32_t length)
{
    header[0] = op;
    header[1] = static_cast<uint8_t>(length);
    header[2] = static_cast<uint8_t>(address >> 8);
    header[3] = static_cast<uint8_t>(address);
}

} // namespace

int xdata_read(uint32_t address, uint32_t length, uint8_t *buffer)
{
    if (!buffer || !xdata_fits(address, length)) {
        ZUVIVEDO_ERROR("parameter error");
        return -1;
    }
    uint8_t header[4];
    short_header(header, kXdataRead, address, length);
    return short_cmd_read(header, length, buffer);
}

int xdata_write(uint32_t address, uint32_t length, const uint8_t *data)
{
    if ((!data && length) || !xdata_fits(address, length)) {
        ZUVIVEDO_ERROR("parameter error");
        return -1;
    }
    uint8_t header[4];
    short_header(header, kXdataWrite, address, length);
    return short_cmd_write(header, length, data);
}

int device_status_get(uint32_t address, uint32_t length, uint8_t *buffer)
{
    return xdata_read(address, length, buffer);
}

// Calibration tables.

int get_tpd_kt_array(uint16_t *out)
{
    return table_get(kKtTable, out);
}

int get_tpd_bt_array(uint16_t *out)
{
    return table_get(kBtTable, out);
}

int get_tpd_nuc_t_array(uint16_t *out)
{
    return table_get(kNucTTable, out);
}

int set_tpd_kt_array(const uint16_t *data)
{
    return table_set(kKtTable, data);
}

int set_tpd_bt_array(const uint16_t *data)
{
    return table_set(kBtTable, data);
}

int set_tpd_nuc_t_array(const uint16_t *data)
{
    return table_set(kNucTTable, data);
}

int set_tpd_nuc_t_array_to_ddr(const uint16_t *data)
{
    NEED_OUT(data, "data is null");
    std::vector<uint8_t> raw = table_to_wire(data, kNucTTable.size);
    if (isp_data_write(kNucTTable.isp_type, raw.data(), kNucTTable.size) != 0) {
        ZUVIVEDO_ERROR("isp_data_write nuc-t failed");
        return -1;
    }
    return 0;
}

int get_tpd_nuc_t(uint8_t *out)
{
    NEED_OUT(out, "nuc_t_table is NULL");
    uint8_t info[8] = {};
    int ret = get_device_info(0, info);
    if (ret != 0)
        return ret;
    if (info[3] != 0) {
        ZUVIVEDO_ERROR("CUSTOMER_MAIN_ID is wrong");
        return -26;
    }
    if (info[2] != 0x22 && info[2] != 0x23) {
        ZUVIVEDO_ERROR("CUSTOMER_SUB_ID is wrong");
        return -26;
    }
    return spi_read(kNucTFixedAddress, TPD_NUC_T_SIZE, out);
}

int get_tpd_calib_param(uint16_t out[3])
{
    NEED_OUT(out, "data is null");
    int64_t address = table_address(kCalibTable);
    if (address < 0)
        return -1;
    uint8_t raw[TPD_CALIB_PARAM_SIZE] = {};
    if (spi_read(static_cast<uint32_t>(address), sizeof(raw), raw) != 0) {
        ZUVIVEDO_ERROR("read temp param failed");
        return -1;
    }
    be16_array(raw, out, 3);
    return 0;
}

namespace {

// JEDEC makers of the flash chips the module carries, and the status register each keeps
// its protection bits in.
struct FlashMaker {
    uint8_t jedec;
    int status_index;
    uint8_t ignored_bits;
};
constexpr FlashMaker kFlashMakers[] = {
    {0xC2, 0, 0x00},
    {0xEF, 1, 0x02},
    {0xC8, 1, 0x00},
};

} // namespace

int flash_status_check()
{
    uint8_t id[6] = {};
    int ret = spi_id_get(id);
    if (ret != 0)
        return ret;
    auto maker = std::find_if(std::begin(kFlashMakers), std::end(kFlashMakers),
                              [&](const FlashMaker &m) { return m.jedec == id[2]; });
    if (maker == std::end(kFlashMakers))
        return -26;
    if ((ret = spi_status_set(maker->status_index, 0)) != 0)
        return ret;
    uint8_t status = 0xFF;
    if ((ret = spi_status_get(maker->status_index, &status)) != 0)
        return ret;
    return (status & ~maker->ignored_bits) == 0 ? 0 : -26;
}

namespace {

constexpr uint32_t kStateAddress = 0x000C;
constexpr uint8_t kStateUpdate = 1;
constexpr uint8_t kStateRunning = 2;
constexpr int kStatePolls = 1000;
constexpr uint32_t kFwSectors = UPDATE_FW_SIZE / kSector;

bool all_erased(const std::vector<uint8_t> &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

} // namespace

int update_fw(const uint8_t *image, uint32_t size)
{
    NEED_OUT(image, "data is empty");
    if (size != UPDATE_FW_SIZE) {
        ZUVIVEDO_ERROR("error data size");
        return -1;
    }
    ZUVIVEDO_DEBUG("update started");
    uint8_t state = 0;
    int ret = xdata_read(kStateAddress, 1, &state);
    if (ret != 0) {
        ZUVIVEDO_ERROR("read current device status failed");
        return ret;
    }
    ZUVIVEDO_DEBUG("current device status:%d", state);
    if (state == kStateRunning) {
        if (sys_reset_to_update_fw() != 0) {
            ZUVIVEDO_ERROR("sys_reset_to_update_fw failed");
            return -26;
        }
        // The module restarts into its loader; reads fail or show the old state meanwhile.
        for (int i = 0; i < kStatePolls; i++) {
            uint8_t now = 0;
            if (xdata_read(kStateAddress, 1, &now) == 0 && now == kStateUpdate) {
                state = now;
                break;
            }
            mzuvc_delay_ms(1);
        }
    }
    // Erasing a flash the loader does not own would leave the module without firmware.
    if (state != kStateUpdate) {
        ZUVIVEDO_ERROR("error status:%d", state);
        return -26;
    }
    if ((ret = flash_status_check()) != 0) {
        ZUVIVEDO_ERROR("flash status check failed");
        return ret;
    }
    if ((ret = spi_erase_sector(0, kFwSectors)) != 0) {
        ZUVIVEDO_ERROR("spi_erase_sector failed");
        return ret;
    }
    std::vector<uint8_t> sector(kSector);
    if ((ret = spi_read(0, kSector, sector.data())) != 0) {
        ZUVIVEDO_ERROR("spi_read first 4k failed:%d", ret);
        return ret;
    }
    if (!all_erased(sector)) {
        ZUVIVEDO_ERROR("flash first 4k check failed");
        return -26;
    }
    if ((ret = spi_read(UPDATE_FW_SIZE - kSector, kSector, sector.data())) != 0) {
        ZUVIVEDO_ERROR("spi_read last 4k failed:%d", ret);
        return ret;
    }
    if (!all_erased(sector)) {
        ZUVIVEDO_ERROR("flash last 4k check failed");
        return -26;
    }
    for (uint32_t s = 0; s < kFwSectors; s++) {
        ZUVIVEDO_DEBUG("cur sector:%d", s);
        const uint8_t *part = image + s * kSector;
        if ((ret = spi_write(s * kSector, kSector, part)) != 0)
            return ret;
        if ((ret = spi_read(s * kSector, kSector, sector.data())) != 0)
            return ret;
        if (!std::equal(sector.begin(), sector.end(), part)) {
            ZUVIVEDO_ERROR("data compare failed");
            return -26;
        }
    }
    if ((ret = spi_write_tag()) != 0) {
        ZUVIVEDO_ERROR("spi_write_tag failed");
        return ret;
    }
    if ((ret = sys_reset_to_rom()) != 0) {
        ZUVIVEDO_ERROR("sys_reset_to_rom failed");
        return ret;
    }
    ZUVIVEDO_DEBUG("update finished");
    return 0;
}
