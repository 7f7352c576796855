// The reticle configuration on the real main screen, built in this process over a display in
// memory with ircore_sim as the core: start-up's application with no configuration makes
// configuration 1 current and shows its label and picture; the save dialog lands on the screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "div/div_fixture.h"
#include "div/div_screen_env.h"
#include "display/lv_port.h"
#include "lv_host_tree.h"
#include "lvgl.h"
#include "pipeline/sim_fixture.h"
#include "sensor/jl_uart.h"
#include "support/screen_env.h"
#include "tool/m_io_poll.h"
#include "ui/main_view.h"
#include "ui_toolkit/toolkit_fixture.h"


std::unique_ptr<test_display> g_disp;
std::unique_ptr<test_keypad> g_keys;

namespace {
std::unique_ptr<SimCore> g_core;
} // namespace

lv_obj_t *find_shown(lv_obj_t *root, const std::string &what)
{
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(root); i++) {
        lv_obj_t *c = lv_obj_get_child(root, static_cast<int32_t>(i));
        if (lv_obj_check_type(c, &lv_label_class) && what == lv_label_get_text(c) && shown(c))
            return c;
        if (lv_obj_check_type(c, &lv_img_class) && shown(c)) {
            const void *src = lv_img_get_src(c);
            if (src && lv_img_src_get_type(src) == LV_IMG_SRC_VARIABLE &&
                lv_host_tree_src_name(src).find(what) != std::string::npos)
                return c;
        }
        if (lv_obj_t *f = find_shown(c, what))
            return f;
    }
    return nullptr;
}

namespace {

class screen_environment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(main_screen_env_start(g_core, g_disp, g_keys)); }
    void TearDown() override
    {
        main_screen_env_stop(g_core, g_disp, g_keys);
        free_string_res();
    }
};
const auto *screen_env = ::testing::AddGlobalTestEnvironment(new screen_environment);

} // namespace

TEST(DivScreen, StartupWithoutConfigurationMakesOneCurrentAndShowsIt)
{
    ASSERT_TRUE(main_view_obj);
    // The main screen's start-up has applied the fresh root's configuration, which was none.
    EXPECT_EQ(ini_int_div_group[INI_DIV_CFG_NUM], 1);
    EXPECT_TRUE(find_shown(main_view_obj, "A1-0m"));
    // Again from no configuration, as a reset leaves the group.
    ini_int_div_group[INI_DIV_CFG_NUM] = 0;
    write_ini_div_group('A');
    ASSERT_EQ(ini_file_save(kDivConfig), 0);
    set_div_line_label_text("");
    set_div_line_type(4);
    apply_div_startup_cfg();
    EXPECT_EQ(ini_int_div_group[INI_DIV_CFG_NUM], 1);
    EXPECT_TRUE(find_shown(main_view_obj, "A1-0m"));
    EXPECT_TRUE(find_shown(main_view_obj, "icon_div_line_1_1.png")) << "the reticle of configuration 1";
    std::string file = test_read_file(root_file(kDivConfig));
    EXPECT_EQ(ini_section(file, "div_group_a")["ini_div_cfg_num"], "1");
    auto sec = ini_section(file, "div_a1");
    EXPECT_EQ(sec.size(), static_cast<size_t>(INI_DIV_NUM));
    EXPECT_EQ(sec["ini_div_type"], "1");

    // Started again with the configuration, it only puts the label back.
    set_div_line_label_text("");
    apply_div_startup_cfg();
    EXPECT_EQ(ini_int_div_group[INI_DIV_CFG_NUM], 1);
    EXPECT_TRUE(find_shown(main_view_obj, "A1-0m"));

    // Russian labels carry the Cyrillic metre.
    ini_int[INI_LANG] = 3;
    ini_int_div[INI_DISTANCE] = 250;
    set_div_group_text();
    EXPECT_TRUE(find_shown(main_view_obj, "A1-250м"));
    ini_int[INI_LANG] = 0;
    ini_int_div[INI_DISTANCE] = 0;
    set_div_group_text();
}

TEST(DivScreen, SaveDialogSitsInTheMiddleOfTheScreenWithItsTwoButtons)
{
    for (int id : {50, 51})
        free(string_res.rows[id]);
    string_res.rows[50] = strdup("Yes");
    string_res.rows[51] = strdup("No");
    yes_no_dialog("Save A1?", div_cfg_yes_no_event_handler);
    lv_obj_t *box = yes_no_dialog_obj();
    ASSERT_TRUE(box);
    lv_obj_update_layout(box);
    lv_area_t a;
    lv_obj_get_coords(box, &a);
    EXPECT_EQ(lv_area_get_width(&a), 1440 / 2 + 100);
    EXPECT_EQ(lv_area_get_height(&a), 1080 / 3 + 60);
    EXPECT_EQ((a.x1 + a.x2 + 1) / 2, 720);
    EXPECT_EQ((a.y1 + a.y2 + 1) / 2, 540);
    lv_obj_t *yes = find_shown(box, "Yes");
    lv_obj_t *no = find_shown(box, "No");
    ASSERT_TRUE(yes && no);
    lv_area_t y, n;
    lv_obj_get_coords(lv_obj_get_parent(yes), &y);
    lv_obj_get_coords(lv_obj_get_parent(no), &n);
    EXPECT_EQ(720 - (y.x1 + y.x2 + 1) / 2, (n.x1 + n.x2 + 1) / 2 - 720) << "symmetric about the centre";
    g_disp->render();
    save_shot(*g_disp, "div_save_dialog");
    yes_no_dialog_close();
    EXPECT_FALSE(yes_no_dialog_obj());
}
