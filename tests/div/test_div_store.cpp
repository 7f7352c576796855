// The reticle configuration store: loading with defaults, the stored dynamic type, the group
// switch over stored, missing and partly stored configurations, and the power-off reset.
#include "div/div_fixture.h"

#include <set>

namespace {

int slot_default(int id)
{
    return id == INI_DIV_TYPE || id == INI_DIV_COLOR || id == INI_DIV_DYNAMIC_TYPE || id == INI_DIV_DYNAMIC_COLOR;
}

// Stored configurations of group A: full ones (values 10 n + id) and partial ones (the first
// 40 keys only), with the current number.
std::string group_text(int current, const std::set<int> &full, const std::set<int> &partial = {})
{
    std::string s = "[setting]\nini_div_group_cfg_num = 65\n[div_group_A]\nINI_DIV_CFG_NUM = " +
                    std::to_string(current) + "\n";
    for (int n : full)
        s += div_section_text(n, 10 * n);
    for (int n : partial)
        s += div_section_text(n, 10 * n, 40);
    return s;
}

void expect_record_of(int n)
{
    for (int id = 0; id < INI_DIV_NUM; id++)
        ASSERT_EQ(ini_int_div[id], id == INI_DIV_TYPE ? n : 10 * n + id) << "slot " << ini_div_key[id];
}

void expect_section_of(const std::string &text, int n)
{
    auto sec = ini_section(text, "div_a" + std::to_string(n));
    ASSERT_EQ(sec.size(), static_cast<size_t>(INI_DIV_NUM)) << "div_a" << n;
    for (int id = 0; id < INI_DIV_NUM; id++) {
        std::string key = ini_div_key[id];
        for (char &c : key)
            c = static_cast<char>(tolower(c));
        ASSERT_EQ(sec[key], std::to_string(id == INI_DIV_TYPE ? n : 10 * n + id)) << key;
    }
}

} // namespace

TEST_F(DivTest, FreshDictionaryLoadsConfigurationZeroWithEveryDefault)
{
    load_div_group('A');
    EXPECT_EQ(ini_int_div_group[INI_DIV_CFG_NUM], 0);
    for (int id = 0; id < INI_DIV_NUM; id++)
        EXPECT_EQ(ini_int_div[id], slot_default(id)) << ini_div_key[id];
    auto sec = ini_section(saved_config(), "div_a0");
    EXPECT_EQ(sec.size(), static_cast<size_t>(INI_DIV_NUM));
    EXPECT_EQ(sec["ini_div_type"], "1");
    EXPECT_EQ(sec["ini_div_dynamic_color"], "1");
    EXPECT_EQ(sec["ini_bc_mrad_y11"], "0");
}

TEST_F(DivTest, StoredValuesLoadAndBrokenOnesTakeTheirDefault)
{
    load_config(std::string("[div_group_A]\nINI_DIV_CFG_NUM = 2\n[div_A2]\nINI_DIV_TYPE = 4\n"
                            "INI_DIV_COLOR = -9999\nINI_DIV_X = 17\nINI_DIV_DYNAMIC_TYPE = 0\n"
                            "INI_DIV_DYNAMIC_COLOR = 5\nINI_BC_CM_Y3 = 2500\n"));
    load_div_group('A');
    EXPECT_EQ(ini_int_div_group[INI_DIV_CFG_NUM], 2);
    const struct {
        int id;
        int value;
    } cases[] = {
        {INI_DIV_TYPE, 4}, {INI_DIV_COLOR, 1}, {INI_DIV_X, 17}, {INI_DIV_DYNAMIC_TYPE, 1},
        {INI_DIV_DYNAMIC_COLOR, 5}, {INI_BC_MARK_FIRST + 6 * 2 + 1, 2500}, {INI_DIV_Y, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ini_int_div[c.id], c.value) << ini_div_key[c.id];
    auto sec = ini_section(saved_config(), "div_a2");
    EXPECT_EQ(sec["ini_div_dynamic_type"], "0") << "the record says 1, the file keeps 0";
    EXPECT_EQ(sec["ini_div_color"], "1") << "-9999 counts as missing";
    EXPECT_EQ(sec.size(), static_cast<size_t>(INI_DIV_NUM));
}

TEST_F(DivTest, MarksOnlyReadLeavesTheHeadAlone)
{
    load_config("[div_A0]\nINI_DIV_TYPE = 7\nINI_BC_Y1 = 1500\n");
    ini_int_div[INI_DIV_TYPE] = 3;
    ini_int_div[INI_BC_MARK_FIRST + 7] = 99;
    read_ini_div_bc('A', 0);
    EXPECT_EQ(ini_int_div[INI_DIV_TYPE], 3);
    EXPECT_EQ(ini_int_div[INI_BC_MARK_FIRST], 1500);
    EXPECT_EQ(ini_int_div[INI_BC_MARK_FIRST + 7], 0);
}

TEST_F(DivTest, GroupSwitchStepsToTheNextStoredConfiguration)
{
    const struct {
        int current;
        std::set<int> full;
        std::set<int> partial;
        int expected;
    } cases[] = {
        {1, {1, 2, 3}, {}, 2},
        {5, {1, 2, 5}, {}, 1},
        {3, {3}, {}, 3},          // tries 4, 5, 1, 2 and stays
        {1, {1, 3}, {2}, 3},      // the partly stored one is skipped
        {2, {2}, {1, 3, 4, 5}, 2}, // every other one partial: stays, untouched
        {4, {1, 4}, {5}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("from " + std::to_string(c.current));
        load_config(group_text(c.current, c.full, c.partial));
        load_div_group('A');
        expect_record_of(c.current);

        EXPECT_EQ(set_div_line_group_sw('A'), 'A');
        EXPECT_EQ(ini_int_div_group[INI_DIV_CFG_NUM], c.expected);
        expect_record_of(c.expected);
        // The switch saved the file itself.
        std::string file = test_read_file(root_file(kDivConfig));
        EXPECT_EQ(ini_section(file, "div_group_a")["ini_div_cfg_num"], std::to_string(c.expected));
        expect_section_of(file, c.expected);
        for (int n : c.partial)
            EXPECT_EQ(ini_section(file, "div_a" + std::to_string(n)).size(), 40u) << "partial " << n;
    }
}

TEST_F(DivTest, GroupSwitchDoesNothingWhenItMayNot)
{
    const struct {
        const char *name;
        int mode_switch;
        std::string text;
        int result;
    } cases[] = {
        {"reticle mode off", 0, group_text(1, {1, 2}), 'A'},
        {"no configuration", 1, group_text(0, {1, 2}), 0},
        {"group record missing", 1, std::string("[div_A1]\n"), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        load_config(c.text);
        ini_int_div_group[INI_DIV_CFG_NUM] = 0;
        load_div_group('A');
        if (std::string(c.name) == "group record missing")
            ini_int_div_group[INI_DIV_CFG_NUM] = 1;
        int before = ini_int_div_group[INI_DIV_CFG_NUM];
        ini_int[INI_DIV_MODE_SWITCH] = c.mode_switch;
        std::string file_before = test_read_file(root_file(kDivConfig));
        EXPECT_EQ(set_div_line_group_sw('A'), c.result);
        EXPECT_EQ(ini_int_div_group[INI_DIV_CFG_NUM], before);
        EXPECT_EQ(test_read_file(root_file(kDivConfig)), file_before) << "nothing saved";
    }
}

TEST_F(DivTest, PartialCandidateLeavesTheRecordUntouched)
{
    load_config(group_text(1, {1}, {2}));
    load_div_group('A');
    EXPECT_EQ(read_ini_div_state('A', 2), -1);
    expect_record_of(1);
    EXPECT_EQ(read_ini_div_state('A', 1), 0);
    expect_record_of(1);
}

TEST_F(DivTest, PoweroffResetMakesConfigurationOneCurrentAndSaves)
{
    load_div_group('A');
    ASSERT_EQ(ini_int_div_group[INI_DIV_CFG_NUM], 0);
    poweroff_div_reset();
    EXPECT_EQ(ini_int_div_group[INI_DIV_CFG_NUM], 1);
    std::string file = test_read_file(root_file(kDivConfig));
    EXPECT_EQ(ini_section(file, "div_group_a")["ini_div_cfg_num"], "1");
    EXPECT_EQ(ini_section(file, "div_a1").size(), static_cast<size_t>(INI_DIV_NUM));
    char label[48];
    div_group_text_format(label, sizeof(label));
    EXPECT_STREQ(label, "A1-0m");

    // With a configuration it leaves everything alone.
    load_config(group_text(3, {3}));
    load_div_group('A');
    std::string before = test_read_file(root_file(kDivConfig));
    poweroff_div_reset();
    EXPECT_EQ(ini_int_div_group[INI_DIV_CFG_NUM], 3);
    EXPECT_EQ(test_read_file(root_file(kDivConfig)), before);
}

TEST_F(DivTest, GroupNumberOutsideTheConfigurationsCountsAsMissing)
{
    for (const char *bad : {"9", "-2"}) {
        load_config(std::string("[div_group_A]\nINI_DIV_CFG_NUM = ") + bad + "\n");
        ini_int_div_group[INI_DIV_CFG_NUM] = 2;
        EXPECT_EQ(read_ini_div_group('A'), -1) << bad;
        EXPECT_EQ(ini_int_div_group[INI_DIV_CFG_NUM], 2) << bad;
    }
}
