// The module command set, one row per command: what reaches the register window for given
// arguments, what the caller gets for given reply bytes, and the refusals.
#include "sdk_fixture.h"

namespace {

using Lines = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

const std::string kLongTail = "w 1d08 0000000000000000"; // long header, second half, no data

struct Row {
    const char *name;
    std::function<int()> call;
    Bytes reply;        // the module's reply to the row's query
    int code;
    Lines lines;        // register accesses without the status polls
    std::function<void()> check; // the caller's outputs
};

// Outputs the rows write into.
struct Outs {
    uint8_t b1 = 0, b2 = 0;
    int16_t s16 = 0;
    uint16_t u16 = 0;
    uint16_t u16s[8] = {};
    uint8_t bytes[64] = {};
};

} // namespace

TEST_P(CommandTest, EveryCommandFramesItsArgumentsAndTurnsItsReply)
{
    Outs o;
    const preview_params preview = {1, 1, 256, 192, 25, 8};
    const uint8_t two[2] = {0x01, 0x02};
    const uint8_t abcd[2] = {0xAB, 0xCD};
    const std::vector<Row> rows = {
        // Video output.
        {"y16_preview_start", [&] { return y16_preview_start(1, 2); }, {}, 0, {"w 1d00 0a01010000020000"}, {}},
        {"y16_preview_stop", [&] { return y16_preview_stop(3); }, {}, 0, {"w 1d00 0a02030000000000"}, {}},
        {"preview_start", [&] { return preview_start(&preview); }, {}, 0,
         {"w 9d00 0fc1000000000008", "w 1d08 0180010000c01908"}, {}},
        {"preview_stop", [&] { return preview_stop(2); }, {}, 0, {"w 1d00 0f02020000000000"}, {}},
        {"cmd_080f_send", [&] { return cmd_080f_send(7); }, {}, 0, {"w 1d00 0f08070000000000"}, {}},
        // Shutter, temperatures, lens cover.
        {"shutter_trigger", [&] { return shutter_trigger(0); }, {}, 0, {"w 1d00 0dc1000000000000"}, {}},
        {"shutter_status_get", [&] { return shutter_status_get(&o.b1, &o.b2); }, {0x01, 0x02}, 0,
         {"w 1d00 0c83000000000002", "r 1d08 2"},
         [&] {
             EXPECT_EQ(o.b1, 1);
             EXPECT_EQ(o.b2, 2);
         }},
        {"shutter_ctl_set", [&] { return shutter_ctl_set(1); }, {}, 0, {"w 1d00 0c41010000000000"}, {}},
        {"shutter_open_set", [&] { return shutter_open_set(1); }, {}, 0, {"w 1d00 0c42010000000000"}, {}},
        {"shutter_vtemp_get", [&] { return shutter_vtemp_get(&o.s16); }, {0xFF, 0x38}, 0,
         {"w 1d00 0c89000000000002", "r 1d08 2"}, [&] { EXPECT_EQ(o.s16, -200); }},
        {"cur_vtemp_get", [&] { return cur_vtemp_get(&o.s16); }, {0x01, 0x2C}, 0,
         {"w 1d00 0d8b000000000002", "r 1d08 2"}, [&] { EXPECT_EQ(o.s16, 300); }},
        {"lens_vtemp_get", [&] { o.s16 = 5; return lens_vtemp_get(&o.s16); }, {}, -20, {},
         [&] { EXPECT_EQ(o.s16, 0); }},
        {"tecless_temp_area_get", [&] { return tecless_temp_area_get(&o.b1); }, {0x03}, 0,
         {"w 1d00 0d8a000000000001", "r 1d08 1"}, [&] { EXPECT_EQ(o.b1, 3); }},
        {"rmcover_sts_switch on", [&] { return rmcover_sts_switch(1); }, {}, 0, {"w 1d00 0d0d000000000000"}, {}},
        {"rmcover_sts_switch off", [&] { return rmcover_sts_switch(0); }, {}, 0, {"w 1d00 0d05000000000000"}, {}},
        {"rmcover_sts_switch 2", [&] { return rmcover_sts_switch(2); }, {}, -1, {}, {}},
        {"rmcover_auto_calc", [&] { return rmcover_auto_calc(4); }, {}, 0, {"w 1d00 0d0e040000000000"}, {}},
        {"rmcover_auto_calc 3", [&] { return rmcover_auto_calc(3); }, {}, -1, {}, {}},
        {"cmd_0c0d_send", [&] { return cmd_0c0d_send(); }, {}, 0, {"w 1d00 0d0c000000000000"}, {}},
        {"cmd_0f0d_send", [&] { return cmd_0f0d_send(); }, {}, 0, {"w 1d00 0d0f000000000000"}, {}},
        // Pseudo-colour and measurement settings.
        {"pseudo_color_get", [&] { return pseudo_color_get(2, &o.b1); }, {0x07}, 0,
         {"w 1d00 0984020000000001", "r 1d08 1"}, [&] { EXPECT_EQ(o.b1, 7); }},
        {"pseudo_color_set", [&] { return pseudo_color_set(0, 5); }, {}, 0, {"w 9d00 09c4000000000001", "w 1d08 05"},
         {}},
        {"pseudo_color_set 19", [&] { return pseudo_color_set(0, 19); }, {}, -1, {}, {}},
        {"pseudo_color_set 0", [&] { return pseudo_color_set(0, 0); }, {}, -1, {}, {}},
        {"tpd_distance_get", [&] { return tpd_distance_get(o.bytes); }, {0x12, 0x34}, 0,
         {"w 1d00 0e82000000000002", "r 1d08 2"}, [&] { EXPECT_EQ(sdk_hex(o.bytes, 2), "1234"); }},
        {"tpd_distance_set", [&] { return tpd_distance_set(two); }, {}, 0, {"w 9d00 0e02000000000002", "w 1d08 0102"},
         {}},
        {"tpd_ems_get", [&] { return tpd_ems_get(&o.b1); }, {0x5F}, 0, {"w 1d00 0e81000000000001", "r 1d08 1"},
         [&] { EXPECT_EQ(o.b1, 0x5F); }},
        {"tpd_ems_set", [&] { return tpd_ems_set(95); }, {}, 0, {"w 9d00 0e01000000000001", "w 1d08 5f"}, {}},
        {"tpd_ktbt_recal_1point", [&] { return tpd_ktbt_recal_1point(3000); }, {}, 0,
         {"w 9d00 0ec4000000000002", "w 1d08 0bb8"}, {}},
        {"tpd_ktbt_recal_2point", [&] { return tpd_ktbt_recal_2point(1, 4000); }, {}, 0,
         {"w 9d00 0ec5010000000002", "w 1d08 0fa0"}, {}},
        {"tpd_ktbt_recal_2point 2", [&] { return tpd_ktbt_recal_2point(2, 4000); }, {}, -1, {}, {}},
        // Temperature statistics and overlays.
        {"tpd_cmd_8111_get", [&] { return tpd_cmd_8111_get(&o.s16); }, {0xFF, 0xFE}, 0,
         {"w 9d00 1181000000000000", "w 1d08 0000000000000002", "r 1d10 2"}, [&] { EXPECT_EQ(o.s16, -2); }},
        {"tpd_cmd_8211_get", [&] { return tpd_cmd_8211_get(&o.s16); }, {0x00, 0x10}, 0,
         {"w 9d00 1182000000000000", "w 1d08 0000000000000002", "r 1d10 2"}, [&] { EXPECT_EQ(o.s16, 16); }},
        {"tpd_frame_info_get", [&] { return tpd_frame_info_get(o.u16s); },
         {0x12, 0x34, 0x0F, 0x00, 0, 3, 0, 4, 0, 5, 0xFF, 0xFF}, 0,
         {"w 9d00 1183000000000000", "w 1d08 000000000000000c", "r 1d10 12"},
         [&] {
             EXPECT_EQ(o.u16s[0], 0x1234);
             EXPECT_EQ(o.u16s[1], 0x0F00);
             EXPECT_EQ(o.u16s[5], 0xFFFF);
         }},
        {"tpd_nuc_value_get", [&] { return tpd_nuc_value_get(0x00140010, &o.u16); }, {0x12, 0xC0}, 0,
         {"w 9d00 1186000000100014", "w 1d08 0000000000000002", "r 1d10 2"}, [&] { EXPECT_EQ(o.u16, 0x12C0); }},
        {"tpd_cmd_8911_get", [&] { return tpd_cmd_8911_get(0x00020001, 0x00040003, o.u16s); },
         {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0x80, 0x07}, 0,
         {"w 9d00 1189000000010002", "w 1d08 000300040000000e", "r 1d10 14"},
         [&] {
             EXPECT_EQ(o.u16s[0], 1);
             EXPECT_EQ(o.u16s[6], 0x8007);
         }},
        {"tpd_rect_info_get", [&] { return tpd_rect_info_get(0x00020001, 0x00040003, o.u16s); },
         {0, 9, 0, 8, 0, 7, 0, 6, 0, 5, 0, 4, 0, 3}, 0,
         {"w 9d00 118c000000010002", "w 1d08 000300040000000e", "r 1d10 14"},
         [&] {
             EXPECT_EQ(o.u16s[0], 9);
             EXPECT_EQ(o.u16s[6], 3);
         }},
        {"tpd_show_point_temp", [&] { return tpd_show_point_temp(1, 11, 0x00140010); }, {}, 0,
         {"w 9d00 110fff0b00100014", kLongTail}, {}},
        {"tpd_show_point_temp 12", [&] { return tpd_show_point_temp(1, 12, 0x00140010); }, {}, -1, {}, {}},
        {"tpd_hide_point_temp", [&] { return tpd_hide_point_temp(0, 3); }, {}, 0,
         {"w 9d00 11107f0300000000", kLongTail}, {}},
        {"tpd_hide_point_temp -1", [&] { return tpd_hide_point_temp(0, -1); }, {}, -1, {}, {}},
        {"tpd_show_rect_temp", [&] { return tpd_show_rect_temp(0, 20, 0x00020001, 0x00040003); }, {}, 0,
         {"w 9d00 11137f1400010002", "w 1d08 0003000400000000"}, {}},
        {"tpd_hide_rect_temp", [&] { return tpd_hide_rect_temp(1, 2); }, {}, 0,
         {"w 9d00 1114ff0200000000", kLongTail}, {}},
        {"tpd_cmd_1511_set", [&] { return tpd_cmd_1511_set(3, 0x00ABCDEF); }, {}, 0,
         {"w 9d00 111500037f7f7f00", "w 1d08 efcdab0000000000"}, {}},
        {"tpd_cmd_1611_set", [&] { return tpd_cmd_1611_set(9); }, {}, 0, {"w 9d00 1116000900000000", kLongTail}, {}},
        // Zoom and defective pixels.
        {"zoom_center_up", [&] { return zoom_center_up(0, 4); }, {}, 0, {"w 9d00 1201000400000000", kLongTail}, {}},
        {"zoom_center_down", [&] { return zoom_center_down(1, 2); }, {}, 0, {"w 9d00 1202010200000000", kLongTail},
         {}},
        {"zoom_cmd_0312_set", [&] { return zoom_cmd_0312_set(0, 4, 0x00140010); }, {}, 0,
         {"w 9d00 1203000400100014", kLongTail}, {}},
        {"zoom_cmd_0412_set", [&] { return zoom_cmd_0412_set(0, 4, 0x00140010); }, {}, 0,
         {"w 9d00 1204000400100014", kLongTail}, {}},
        {"dpc_point_add", [&] { return dpc_point_add(0x0014000A); }, {}, 0,
         {"w 9d00 130100000000000a", "w 1d08 0000001400000000"}, {}},
        {"dpc_point_remove", [&] { return dpc_point_remove(0x0014000A); }, {}, 0,
         {"w 9d00 130200000000000a", "w 1d08 0000001400000000"}, {}},
        {"add_pseudo_dead_pixel", [&] { return add_pseudo_dead_pixel(6, 1); }, {}, 0,
         {"w 9d00 03c20002620c0002", "w 1d08 ffff"}, {}},
        {"add_pseudo_dead_pixel 4", [&] { return add_pseudo_dead_pixel(4, 0); }, {}, -1, {}, {}},
        // Properties.
        {"set_prop_auto_shutter_params", [&] { return set_prop_auto_shutter_params(6, 3); }, {}, 0,
         {"w 9d00 14c2000600000003", kLongTail}, {}},
        {"get_prop_auto_shutter_params", [&] { return get_prop_auto_shutter_params(1, &o.s16); }, {0x00, 0x3C}, 0,
         {"w 9d00 1482000100000000", "w 1d08 0000000000000002", "r 1d10 2"}, [&] { EXPECT_EQ(o.s16, 60); }},
        {"set_prop_image_params unchecked", [&] { return set_prop_image_params(8, 1000); }, {}, 0,
         {"w 9d00 14c30008000003e8", kLongTail}, {}},
        {"set_prop_image_params flyer", [&] { return set_prop_image_params(10, 1); }, {}, 0,
         {"w 9d00 14c8000000000000", "w 9d08 0000000000000001", "w 1d10 01"}, {}},
        {"get_prop_image_params", [&] { return get_prop_image_params(4, &o.s16); }, {0x80, 0x00}, 0,
         {"w 9d00 1483000400000000", "w 1d08 0000000000000002", "r 1d10 2"}, [&] { EXPECT_EQ(o.s16, -32768); }},
        {"get_prop_image_params flyer", [&] { return get_prop_image_params(10, &o.s16); }, {0x01}, 0,
         {"w 9d00 1488000000000000", "w 1d08 0000000000000001", "r 1d10 1"}, [&] { EXPECT_EQ(o.s16, 1); }},
        {"set_prop_c414_params", [&] { return set_prop_c414_params(2, -1); }, {}, 0,
         {"w 9d00 14c40002ffffffff", kLongTail}, {}},
        {"get_prop_8414_params", [&] { return get_prop_8414_params(1, &o.s16); }, {0x00, 0x00, 0xFF, 0x9C}, 0,
         {"w 9d00 1484000100000000", "w 1d08 0000000000000004", "r 1d10 4"}, [&] { EXPECT_EQ(o.s16, -100); }},
        {"set_prop_tpd_params", [&] { return set_prop_tpd_params(3, 95); }, {}, 0,
         {"w 9d00 14c500030000005f", kLongTail}, {}},
        {"get_prop_tpd_params", [&] { return get_prop_tpd_params(5, &o.s16); }, {0x00, 0x01}, 0,
         {"w 9d00 1485000500000000", "w 1d08 0000000000000002", "r 1d10 2"}, [&] { EXPECT_EQ(o.s16, 1); }},
        {"get_prop_tpd_params 6", [&] { return get_prop_tpd_params(6, &o.s16); }, {}, -1, {},
         [&] { EXPECT_EQ(o.s16, 0); }},
        {"get_prop_tpd_params 8", [&] { return get_prop_tpd_params(8, &o.s16); }, {}, -26, {},
         [&] { EXPECT_EQ(o.s16, 1); }},
        {"set_prop_flyer_mode_status", [&] { return set_prop_flyer_mode_status(0); }, {}, 0,
         {"w 9d00 14c8000000000000", "w 9d08 0000000000000001", "w 1d10 00"}, {}},
        {"get_prop_flyer_mode_status", [&] { return get_prop_flyer_mode_status(&o.b1); }, {0x01}, 0,
         {"w 9d00 1488000000000000", "w 1d08 0000000000000001", "r 1d10 1"}, [&] { EXPECT_EQ(o.b1, 1); }},
        {"set_prop_cd14", [&] { return set_prop_cd14(0x1234); }, {}, 0, {"w 9d00 14cd123400000000", kLongTail}, {}},
        {"get_prop_8d14", [&] { return get_prop_8d14(&o.b1); }, {0x09}, 0,
         {"w 9d00 148d000000000000", "w 1d08 0000000000000001", "r 1d10 1"}, [&] { EXPECT_EQ(o.b1, 9); }},
        {"prop_cmd_send", [&] { return prop_cmd_send(2); }, {}, 0, {"w 9d00 1401000200000000", kLongTail}, {}},
        // System, identity and configuration.
        {"restore_default_cfg", [&] { return restore_default_cfg(2); }, {}, 0, {"w 1d00 010e020000000000"}, {}},
        {"config_save", [&] { return config_save(5); }, {}, 0, {"w 1d00 010b050000000000"}, {}},
        {"spi_config_load", [&] { return spi_config_load(3); }, {}, 0, {"w 1d00 010c030000000000"}, {}},
        {"spi_config_load 5", [&] { return spi_config_load(5); }, {}, -1, {}, {}},
        {"get_device_info 3", [&] { return get_device_info(3, o.bytes); }, {0x41, 0x42}, 0,
         {"w 1d00 058403000000001a", "r 1d08 26"}, [&] { EXPECT_EQ(sdk_hex(o.bytes, 3), "414200"); }},
        {"get_device_info 4", [&] { return get_device_info(4, o.bytes); }, {1, 10, 6, 0}, 0,
         {"w 1d00 0584040000000004", "r 1d08 4"}, [&] { EXPECT_EQ(sdk_hex(o.bytes, 4), "010a0600"); }},
        {"get_device_info 8", [&] { return get_device_info(8, o.bytes); }, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0,
         {"w 1d00 0b8200000000000a", "r 1d08 10"}, [&] { EXPECT_EQ(sdk_hex(o.bytes, 4), "06070809"); }},
        {"get_device_info 9", [&] { return get_device_info(9, o.bytes); }, {}, 0, {}, {}},
        {"get_device_info_ext", [&] { return get_device_info_ext(o.bytes); }, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, 0,
         {"w 1d00 0b8200000000000a", "r 1d08 10"}, [&] { EXPECT_EQ(sdk_hex(o.bytes, 4), "03020100"); }},
        {"get_pn", [&] { return get_pn(o.bytes); }, {'P', 'N'}, 0, {"w 1d00 0584060000000040", "r 1d08 64"},
         [&] { EXPECT_EQ(sdk_hex(o.bytes, 3), "504e00"); }},
        {"get_sn", [&] { return get_sn(o.bytes); }, {'S', 'N'}, 0, {"w 1d00 0584070000000040", "r 1d08 64"},
         [&] { EXPECT_EQ(sdk_hex(o.bytes, 3), "534e00"); }},
        {"set_pn", [&] { return set_pn(); }, {}, -20, {}, {}},
        {"set_sn", [&] { return set_sn(); }, {}, -20, {}, {}},
        {"cmd_0106_send", [&] { return cmd_0106_send(); }, {}, 0, {"w 1d00 0601000000000000"}, {}},
        {"cmd_0206_send", [&] { return cmd_0206_send(); }, {}, 0, {"w 1d00 0602000000000000"}, {}},
        {"cmd_0306_send", [&] { return cmd_0306_send(); }, {}, 0, {"w 1d00 0603000000000000"}, {}},
        {"cmd_0701_send", [&] { return cmd_0701_send(); }, {}, 0, {"w 1d00 0107000000000000"}, {}},
        {"sys_reset_to_update_fw", [&] { return sys_reset_to_update_fw(); }, {}, 0, {"w 1d00 0507000000000000"}, {}},
        {"sys_reset_to_rom", [&] { return sys_reset_to_rom(); }, {}, 0, {"w 1d00 0508000000000000"}, {}},
        {"sys_cmd_0e05_send", [&] { return sys_cmd_0e05_send(); }, {}, 0, {"w 1d00 050e000000000000"}, {}},
        {"cmd_8110_get", [&] { return cmd_8110_get(1, 2, 3); }, {0x00, 0x01}, 0,
         {"w 9d00 1081000300000001", "w 1d08 0000000200000002", "r 1d10 2"}, {}},
        {"cmd_c110_set", [&] { return cmd_c110_set(1, 2, 3); }, {}, 0,
         {"w 9d00 10c1000300000001", "w 1d08 0000000200000000"}, {}},
        // Flash, memory and external data.
        {"spi_read", [&] { return spi_read(0x1000, 4, o.bytes); }, {1, 2, 3, 4}, 0,
         {"w 1d00 0182000010000004", "r 1d08 4"}, [&] { EXPECT_EQ(sdk_hex(o.bytes, 4), "01020304"); }},
        {"spi_write", [&] { return spi_write(0x2000, 2, abcd); }, {}, 0, {"w 9d00 01c2000020000002", "w 1d08 abcd"},
         {}},
        {"spi_erase_sector", [&] { return spi_erase_sector(0x10000, 10); }, {}, 0,
         {"w 1d00 0108000100000008", "w 1d00 0108000180000002"}, {}},
        {"spi_erase_sector of the flash's last sector", [&] { return spi_erase_sector(0xFF000, 1); }, {}, 0,
         {"w 1d00 0108000ff0000001"}, {}},
        // Refused before any sector goes: past the end of the 1 MiB flash, or a count without bound.
        {"spi_erase_sector past the end", [&] { return spi_erase_sector(0xFF000, 2); }, {}, -1, {}, {}},
        {"spi_erase_sector beyond the flash", [&] { return spi_erase_sector(0x100000, 1); }, {}, -1, {}, {}},
        {"spi_erase_sector without bound", [&] { return spi_erase_sector(0, 0xFFFFFFFF); }, {}, -1, {}, {}},
        {"spi_write_tag", [&] { return spi_write_tag(); }, {}, 0, {"w 1d00 0109000000000000"}, {}},
        {"spi_id_get", [&] { return spi_id_get(o.bytes); }, {0, 0, 0xEF, 0x40, 0x14, 0}, 0,
         {"w 1d00 0181000000000006", "r 1d08 6"}, [&] { EXPECT_EQ(sdk_hex(o.bytes, 6), "0000ef401400"); }},
        {"spi_status_set", [&] { return spi_status_set(1, 0); }, {}, 0, {"w 9d00 01c6010000000001", "w 1d08 00"}, {}},
        {"spi_status_get", [&] { return spi_status_get(1, &o.b1); }, {0x02}, 0,
         {"w 1d00 0186010000000001", "r 1d08 1"}, [&] { EXPECT_EQ(o.b1, 2); }},
        {"mem_read", [&] { return mem_read(0x100, 3, o.bytes); }, {7, 8, 9}, 0, {"w 1d00 0382000001000003", "r 1d08 3"},
         [&] { EXPECT_EQ(sdk_hex(o.bytes, 3), "070809"); }},
        {"mem_write", [&] { return mem_write(0x100, 2, abcd); }, {}, 0, {"w 9d00 03c2000001000002", "w 1d08 abcd"}, {}},
        {"isp_data_read", [&] { return isp_data_read(1, o.bytes, 4); }, {4, 3, 2, 1}, 0,
         {"w 1d00 0881010000000004", "r 1d08 4"}, [&] { EXPECT_EQ(sdk_hex(o.bytes, 4), "04030201"); }},
        {"isp_data_write", [&] { return isp_data_write(2, abcd, 2); }, {}, 0,
         {"w 9d00 08c1020000000002", "w 1d08 abcd"}, {}},
        {"xdata_read", [&] { return xdata_read(0x000C, 1, &o.b1); }, {}, 0, {"w 1d00 8001000c", "r 1d04 1"},
         [&] { EXPECT_EQ(o.b1, 2); }},
        {"xdata_write", [&] { return xdata_write(0x0010, 2, two); }, {}, 0, {"w 1d00 81020010", "w 1d04 0102"}, {}},
        {"device_status_get", [&] { return device_status_get(0x000C, 1, &o.b1); }, {}, 0,
         {"w 1d00 8001000c", "r 1d04 1"}, [&] { EXPECT_EQ(o.b1, 2); }},
        {"device_status_get beyond the short framing", [&] { return device_status_get(0xDA000, 48, o.bytes); }, {},
         -1, {}, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        vdmodule_journal_clear();
        vdmodule_with([&](vdmodule_state &m) {
            m.replies.clear();
            if (!row.reply.empty())
                m.replies.push_back(row.reply);
        });
        EXPECT_EQ(row.call(), row.code);
        EXPECT_EQ(sdk_bus_lines(), row.lines);
        if (row.check)
            row.check();
    }
}

TEST_P(CommandTest, RefusalsLogTheirMessageBeforeAnyBusAccess)
{
    struct Row {
        const char *name;
        std::function<int()> call;
        int code;
        const char *message;
    };
    const std::vector<Row> rows = {
        {"image BRIGHTNESS", [] { return set_prop_image_params(3, 256); }, -1, "parameter BRIGHTNESS out of range"},
        {"image TNR", [] { return set_prop_image_params(0, 4); }, -1, "parameter TNR out of range"},
        {"image SNR", [] { return set_prop_image_params(1, -1); }, -1, "parameter SNR out of range"},
        {"image DDE", [] { return set_prop_image_params(2, 5); }, -1, "parameter DDE out of range"},
        {"image CONTRAST", [] { return set_prop_image_params(4, 300); }, -1, "parameter CONTRAST out of range"},
        {"image AGC", [] { return set_prop_image_params(5, 6); }, -1, "parameter AGC out of range"},
        {"image MAX_GAIN", [] { return set_prop_image_params(6, 256); }, -1, "parameter MAX_GAIN out of range"},
        {"image BOS", [] { return set_prop_image_params(7, 256); }, -1, "parameter BOS out of range"},
        {"image MIRROR_FLIP", [] { return set_prop_image_params(9, 4); }, -1, "parameter MIRROR_FLIP out of range"},
        {"shutter MIN_INTERVAL", [] { return set_prop_auto_shutter_params(1, 3); }, -1,
         "parameter MIN_INTERVAL out of range"},
        {"shutter MAX_INTERVAL", [] { return set_prop_auto_shutter_params(2, 656); }, -1,
         "parameter MAX_INTERVAL out of range"},
        {"shutter ANY_INTERVAL", [] { return set_prop_auto_shutter_params(6, 656); }, -1,
         "parameter ANY_INTERVAL out of range"},
        {"shutter 1ST delay", [] { return set_prop_auto_shutter_params(9, -1); }, -1,
         "parameter PREVIEW_START_1ST_DELAY out of range"},
        {"shutter gain delay", [] { return set_prop_auto_shutter_params(12, 700); }, -1,
         "parameter CHANGE_GAIN_2ND_DELAY out of range"},
        {"tpd DISTANCE", [] { return set_prop_tpd_params(0, 0x8000); }, -1, "parameter DISTANCE out of range"},
        {"tpd TU", [] { return set_prop_tpd_params(1, 229); }, -1, "parameter TU out of range"},
        {"tpd TA", [] { return set_prop_tpd_params(2, 901); }, -1, "parameter TA out of range"},
        {"tpd EMS", [] { return set_prop_tpd_params(3, 0); }, -1, "parameter EMS out of range"},
        {"tpd TAU", [] { return set_prop_tpd_params(4, 129); }, -1, "parameter TAU out of range"},
        {"tpd 7", [] { return set_prop_tpd_params(7, 0); }, -1, "error parameter"},
        {"palette", [] { return pseudo_color_set(0, 19); }, -1, "parameter error"},
        {"overlay index", [] { return tpd_show_point_temp(1, 12, 0); }, -1, "point_idx out of the range"},
        {"cover switch", [] { return rmcover_sts_switch(2); }, -1, "parameter:en_sts error"},
        {"cover scale", [] { return rmcover_auto_calc(3); }, -1, "parameter:zoom_scale error"},
        {"dead pixel x", [] { return add_pseudo_dead_pixel(4, 0); }, -1, "x coordinate is invalid"},
        {"config area 5", [] { return spi_config_load(5); }, -1, "error parameter"},
        {"lens temperature", [] {
             int16_t v;
             return lens_vtemp_get(&v);
         }, -20, "unsupported command"},
        {"update without image", [] { return update_fw(nullptr, UPDATE_FW_SIZE); }, -1, "data is empty"},
        {"update of 0x3FFFF bytes", [] {
             static uint8_t image[UPDATE_FW_SIZE];
             return update_fw(image, UPDATE_FW_SIZE - 1);
         }, -1, "error data size"},
        // Every getter refuses a null output.
        {"shutter_status_get", [] { return shutter_status_get(nullptr, nullptr); }, -1, "parameter error"},
        {"shutter_vtemp_get", [] { return shutter_vtemp_get(nullptr); }, -1, "parameter error"},
        {"cur_vtemp_get", [] { return cur_vtemp_get(nullptr); }, -1, "parameter error"},
        {"lens_vtemp_get", [] { return lens_vtemp_get(nullptr); }, -1, "parameter error"},
        {"tecless_temp_area_get", [] { return tecless_temp_area_get(nullptr); }, -1, "parameter error"},
        {"pseudo_color_get", [] { return pseudo_color_get(0, nullptr); }, -1, "parameter error"},
        {"tpd_distance_get", [] { return tpd_distance_get(nullptr); }, -1, "parameter error"},
        {"tpd_distance_set", [] { return tpd_distance_set(nullptr); }, -1, "parameter error"},
        {"tpd_ems_get", [] { return tpd_ems_get(nullptr); }, -1, "parameter error"},
        {"tpd_cmd_8111_get", [] { return tpd_cmd_8111_get(nullptr); }, -1, "parameter error"},
        {"tpd_cmd_8211_get", [] { return tpd_cmd_8211_get(nullptr); }, -1, "parameter error"},
        {"tpd_frame_info_get", [] { return tpd_frame_info_get(nullptr); }, -1, "parameter error"},
        {"tpd_nuc_value_get", [] { return tpd_nuc_value_get(0, nullptr); }, -1, "parameter error"},
        {"tpd_cmd_8911_get", [] { return tpd_cmd_8911_get(0, 0, nullptr); }, -1, "parameter error"},
        {"tpd_rect_info_get", [] { return tpd_rect_info_get(0, 0, nullptr); }, -1, "parameter error"},
        {"get_prop_auto_shutter_params", [] { return get_prop_auto_shutter_params(0, nullptr); }, -1,
         "parameter error"},
        {"get_prop_image_params", [] { return get_prop_image_params(0, nullptr); }, -1, "parameter error"},
        {"get_prop_8414_params", [] { return get_prop_8414_params(0, nullptr); }, -1, "parameter error"},
        {"get_prop_tpd_params", [] { return get_prop_tpd_params(0, nullptr); }, -1, "parameter error"},
        {"get_prop_flyer_mode_status", [] { return get_prop_flyer_mode_status(nullptr); }, -1, "handle is empty"},
        {"get_prop_8d14", [] { return get_prop_8d14(nullptr); }, -1, "parameter error"},
        {"get_device_info", [] { return get_device_info(0, nullptr); }, -1, "parameter error"},
        {"get_device_info_ext", [] { return get_device_info_ext(nullptr); }, -1, "parameter error"},
        {"get_pn", [] { return get_pn(nullptr); }, -1, "parameter error"},
        {"get_sn", [] { return get_sn(nullptr); }, -1, "parameter error"},
        {"spi_read", [] { return spi_read(0, 4, nullptr); }, -1, "parameter error"},
        {"spi_id_get", [] { return spi_id_get(nullptr); }, -1, "parameter error"},
        {"spi_status_get", [] { return spi_status_get(0, nullptr); }, -1, "parameter error"},
        {"mem_read", [] { return mem_read(0, 4, nullptr); }, -1, "parameter error"},
        {"isp_data_read", [] { return isp_data_read(0, nullptr, 4); }, -1, "parameter error"},
        {"xdata_read", [] { return xdata_read(0, 1, nullptr); }, -1, "parameter error"},
        {"preview_start", [] { return preview_start(nullptr); }, -1, "parameter error"},
        {"get_tpd_kt_array", [] { return get_tpd_kt_array(nullptr); }, -1, "data is null"},
        {"get_tpd_bt_array", [] { return get_tpd_bt_array(nullptr); }, -1, "data is null"},
        {"get_tpd_nuc_t_array", [] { return get_tpd_nuc_t_array(nullptr); }, -1, "data is null"},
        {"set_tpd_kt_array", [] { return set_tpd_kt_array(nullptr); }, -1, "data is null"},
        {"set_tpd_bt_array", [] { return set_tpd_bt_array(nullptr); }, -1, "data is null"},
        {"set_tpd_nuc_t_array", [] { return set_tpd_nuc_t_array(nullptr); }, -1, "data is null"},
        {"set_tpd_nuc_t_array_to_ddr", [] { return set_tpd_nuc_t_array_to_ddr(nullptr); }, -1, "data is null"},
        {"get_tpd_nuc_t", [] { return get_tpd_nuc_t(nullptr); }, -1, "nuc_t_table is NULL"},
        {"get_tpd_calib_param", [] { return get_tpd_calib_param(nullptr); }, -1, "data is null"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        vdmodule_journal_clear();
        sdk_log_capture();
        EXPECT_EQ(row.call(), row.code);
        EXPECT_TRUE(vdmodule_accesses().empty());
        ASSERT_FALSE(sdk_log_lines().empty());
        EXPECT_NE(sdk_log_lines()[0].find(std::string("] ") + row.message), std::string::npos)
            << sdk_log_lines()[0];
    }
}

TEST_P(CommandTest, RangeEdgesThatPass)
{
    struct Row {
        const char *name;
        std::function<int()> call;
    };
    const Row rows[] = {
        {"ANY_INTERVAL has no lower bound", [] { return set_prop_auto_shutter_params(6, 3); }},
        {"shutter switch unchecked", [] { return set_prop_auto_shutter_params(0, 99); }},
        {"MIN_INTERVAL at its bounds", [] { return set_prop_auto_shutter_params(1, 5) | set_prop_auto_shutter_params(1, 655); }},
        {"image index 8 unchecked", [] { return set_prop_image_params(8, 1000); }},
        {"DISTANCE just below 0x8000", [] { return set_prop_tpd_params(0, 0x7FFF); }},
        {"gain select unchecked", [] { return set_prop_tpd_params(5, 7); }},
        {"dead pixel x = 6", [] { return add_pseudo_dead_pixel(6, 0); }},
        {"palette 18", [] { return pseudo_color_set(1, 18); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        vdmodule_journal_clear();
        EXPECT_EQ(row.call(), 0);
        EXPECT_FALSE(vdmodule_commands().empty());
    }
}

// Every checked module parameter at both of its bounds (sent) and one step outside each
// (refused with its message, nothing sent).
TEST_P(CommandTest, EveryCheckedParameterAtAndBeyondItsBounds)
{
    struct Bound {
        const char *name;
        int (*set)(int index, int value);
        int index, lo, hi;
    };
    const Bound bounds[] = {
        {"MIN_INTERVAL", set_prop_auto_shutter_params, 1, 5, 655},
        {"MAX_INTERVAL", set_prop_auto_shutter_params, 2, 5, 655},
        {"ANY_INTERVAL", set_prop_auto_shutter_params, 6, 0, 655},
        {"PREVIEW_START_1ST_DELAY", set_prop_auto_shutter_params, 9, 0, 655},
        {"PREVIEW_START_2ND_DELAY", set_prop_auto_shutter_params, 10, 0, 655},
        {"CHANGE_GAIN_1ST_DELAY", set_prop_auto_shutter_params, 11, 0, 655},
        {"CHANGE_GAIN_2ND_DELAY", set_prop_auto_shutter_params, 12, 0, 655},
        {"TNR", set_prop_image_params, 0, 0, 3},
        {"SNR", set_prop_image_params, 1, 0, 3},
        {"DDE", set_prop_image_params, 2, 0, 4},
        {"BRIGHTNESS", set_prop_image_params, 3, 0, 255},
        {"CONTRAST", set_prop_image_params, 4, 0, 255},
        {"AGC", set_prop_image_params, 5, 0, 5},
        {"MAX_GAIN", set_prop_image_params, 6, 0, 255},
        {"BOS", set_prop_image_params, 7, 0, 255},
        {"MIRROR_FLIP", set_prop_image_params, 9, 0, 3},
        {"DISTANCE", set_prop_tpd_params, 0, 0, 0x7FFF},
        {"TU", set_prop_tpd_params, 1, 230, 900},
        {"TA", set_prop_tpd_params, 2, 230, 900},
        {"EMS", set_prop_tpd_params, 3, 1, 128},
        {"TAU", set_prop_tpd_params, 4, 1, 128},
    };
    for (const Bound &b : bounds) {
        for (int value : {b.lo, b.hi}) {
            SCOPED_TRACE(std::string(b.name) + " " + std::to_string(value));
            vdmodule_journal_clear();
            EXPECT_EQ(b.set(b.index, value), 0);
            EXPECT_FALSE(vdmodule_commands().empty());
        }
        for (int value : {b.lo - 1, b.hi + 1}) {
            SCOPED_TRACE(std::string(b.name) + " " + std::to_string(value));
            vdmodule_journal_clear();
            sdk_log_capture();
            EXPECT_EQ(b.set(b.index, value), -1);
            EXPECT_TRUE(vdmodule_accesses().empty());
            ASSERT_FALSE(sdk_log_lines().empty());
            EXPECT_NE(sdk_log_lines()[0].find(std::string("] parameter ") + b.name + " out of range"), std::string::npos)
                << sdk_log_lines()[0];
        }
    }
}

TEST_P(CommandTest, SettingsReachTheModule)
{
    ASSERT_EQ(set_prop_image_params(3, 200), 0);
    ASSERT_EQ(pseudo_color_set(0, 5), 0);
    ASSERT_EQ(shutter_ctl_set(1), 0);
    uint8_t block_bytes[8];
    const preview_params preview = {0, 0, 256, 192, 25, 8};
    ASSERT_EQ(preview_start(&preview), 0);
    int16_t brightness = 0;
    uint8_t palette = 0;
    ASSERT_EQ(get_prop_image_params(3, &brightness), 0);
    ASSERT_EQ(pseudo_color_get(0, &palette), 0);
    EXPECT_EQ(brightness, 200);
    EXPECT_EQ(palette, 5);
    vdmodule_with([&](vdmodule_state &m) {
        EXPECT_EQ(m.shutter_auto, 1);
        EXPECT_TRUE(m.streaming);
        std::copy(m.preview.begin(), m.preview.end(), block_bytes);
    });
    EXPECT_EQ(sdk_hex(block_bytes, 8), "0000010000c01908");
    EXPECT_EQ(preview_stop(0), 0);
    vdmodule_with([](vdmodule_state &m) { EXPECT_FALSE(m.streaming); });
}

TEST_P(CommandTest, LongCommandGivesThePollCountBack)
{
    vdcmd_poll_count_set(500);
    EXPECT_EQ(cmd_0f0d_send(), 0);
    EXPECT_EQ(vdcmd_poll_count_get(), 500);
    // With the module busy for longer than the caller's count, the raised count still waits.
    vdmodule_with([](vdmodule_state &m) { m.busy_rounds = 600; });
    vdmodule_journal_clear();
    EXPECT_EQ(cmd_0f0d_send(), 0);
    EXPECT_EQ(sdk_status_reads(), 601);
    EXPECT_EQ(vdcmd_poll_count_get(), 500);
}
