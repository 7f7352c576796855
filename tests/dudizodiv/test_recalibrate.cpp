// The module's KT/BT stage, calibration points and the rebuilt NUC-T table.
#include <algorithm>

#include "dz_fixture.h"

namespace {

struct ktbt_arrays {
    std::vector<uint16_t> kt = std::vector<uint16_t>(KTBT_ROWS, 16384);
    std::vector<int16_t> bt = std::vector<int16_t>(KTBT_ROWS, 0);
};

std::vector<uint16_t> reversed(std::vector<uint16_t> v)
{
    std::reverse(v.begin(), v.end());
    return v;
}

TEST(Ktbt, RowOfTheSensorReading)
{
    ktbt_arrays a;
    for (int r = 0; r < KTBT_ROWS; r++)
        a.bt[r] = static_cast<int16_t>(r);
    struct row_case {
        ktbt_param p;
        uint16_t sensor;
        int row;
    };
    const row_case cases[] = {
        {{16384, 0, 0}, 11, 10},     {{16384, 0, 0}, 0, 0},      {{16384, 0, 0}, 1201, 1200},
        {{16384, 0, 0}, 5000, 1200}, {{16384, -20, 0}, 11, 0},   {{16384, 0, 100}, 300, 199},
        {{8192, 5, 0}, 100, 54},
    };
    for (const row_case &c : cases) {
        const ktbt_record rec = {c.p, a.kt.data(), a.bt.data(), c.sensor};
        uint16_t out = 0;
        ASSERT_EQ(ktbt_correct_process(&rec, 1000, &out), 0);
        EXPECT_EQ(out, 1000 + c.row) << c.p.k0 << " " << c.p.d << " " << c.p.c << " " << c.sensor;
    }
}

TEST(Ktbt, IdentityClampAndInverse)
{
    ktbt_arrays a;
    const ktbt_param p = {16384, 0, 0};
    ktbt_record rec = {p, a.kt.data(), a.bt.data(), 50};
    for (uint16_t nuc : {0, 1234, 16383}) {
        uint16_t out = 1;
        ASSERT_EQ(ktbt_correct_process(&rec, nuc, &out), 0);
        EXPECT_EQ(out, nuc);
    }
    a.bt[49] = 30000;
    uint16_t out = 0;
    ASSERT_EQ(ktbt_correct_process(&rec, 1000, &out), 0);
    EXPECT_EQ(out, 16383);
    a.bt[49] = -30000;
    ASSERT_EQ(ktbt_correct_process(&rec, 1000, &out), 0);
    EXPECT_EQ(out, 0);

    // The reverse stage undoes the forward one, up to its two truncations.
    a.kt[49] = 20000;
    a.bt[49] = -300;
    for (uint16_t corrected : {500, 4000, 12000}) {
        uint16_t raw = 0;
        ASSERT_EQ(reverse_ktbt_correct(&p, a.kt.data(), a.bt.data(), nullptr, 50, corrected, &raw), 0);
        ASSERT_EQ(ktbt_correct_process(&rec, raw, &out), 0);
        EXPECT_NEAR(out, corrected, 2);
    }
    // Below the row's offset there is no NUC: 0, not a wrapped 16383.
    a.bt[49] = 1000;
    ASSERT_EQ(reverse_ktbt_correct(&p, a.kt.data(), a.bt.data(), nullptr, 50, 500, &out), 0);
    EXPECT_EQ(out, 0);

    log_capture cap(1);
    a.kt[49] = 0;
    out = 7;
    EXPECT_EQ(reverse_ktbt_correct(&p, a.kt.data(), a.bt.data(), nullptr, 50, 500, &out), -1);
    EXPECT_EQ(reverse_ktbt_correct(&p, nullptr, a.bt.data(), nullptr, 50, 500, &out), -1);
    EXPECT_EQ(reverse_ktbt_correct(nullptr, a.kt.data(), a.bt.data(), nullptr, 50, 500, &out), -1);
    EXPECT_EQ(ktbt_correct_process(nullptr, 1, &out), -1);
    EXPECT_EQ(out, 7);
    const std::string log = cap.take();
    for (const char *text : {"kt of row 49 is 0", "kt_array or bt_array is NULL", "ktbt_param or new_nuc is NULL",
                             "data is null"})
        EXPECT_TRUE(has_error(log, "temp_correct.cpp", text)) << text;
}

TEST(Recalibration, EnvFactorFromDistanceAndAir)
{
    const std::vector<uint16_t> nuc_t = high_gain_table();
    const std::vector<uint16_t> clear(TAU_TABLE_SIZE, 16384);
    const std::vector<uint16_t> opaque(TAU_TABLE_SIZE, 0);
    env_factor f{};
    env_correct_param param = {5, 1.0f, 0.8f, 25, 25, {}, 0};
    ASSERT_EQ(calc_env_factor_with_dist_and_env_temp(&param, clear.data(), nuc_t.data(), &f), 0);
    EXPECT_EQ(f.K_E, 16384);
    EXPECT_EQ(f.B_E, 0);

    struct refusal_case {
        float ems;
        const std::vector<uint16_t> &air;
        const char *text;
    };
    for (const refusal_case &c : {refusal_case{1.0f, opaque, "new TAU is invalid"},
                                  refusal_case{0.00001f, clear, "new EMS is invalid"},
                                  refusal_case{1.5f, clear, "new EMS is invalid"}}) {
        log_capture cap(1);
        param.ems = c.ems;
        f = {3, 3};
        EXPECT_EQ(calc_env_factor_with_dist_and_env_temp(&param, c.air.data(), nuc_t.data(), &f), -1);
        EXPECT_EQ(f.K_E, 3);
        EXPECT_TRUE(has_error(cap.take(), "temp_correct.cpp", c.text)) << c.ems;
    }
}

TEST(Recalibration, UserDefinedNucByMode)
{
    const std::vector<uint16_t> nuc_t = high_gain_table();
    // Both kinds of transmittance table are 3584 values; fully clear air reads 16384 from either.
    const std::vector<uint16_t> clear(TAU_TABLE_SIZE, 16384);
    ktbt_arrays module;
    ktbt_arrays user;
    const multi_point_calib_array arrays = {module.kt.data(), module.bt.data(), nuc_t.data(), clear.data()};
    const user_ktbt_array user_arrays = {user.kt.data(), user.bt.data()};
    const env_correct_param param = {5, 1.0f, 0.8f, 25, 25, {16384, 0, 0}, 100};
    const float temps[2] = {35.0f, 40.0f};

    uint16_t n35 = 0;
    uint16_t n40 = 0;
    ASSERT_EQ(reverse_calc_NUC_with_nuc_t(nuc_t.data(), &n35, 35.0f), 0);
    ASSERT_EQ(reverse_calc_NUC_with_nuc_t(nuc_t.data(), &n40, 40.0f), 0);
    for (int mode : {0, 3, 4, 6, 7}) {
        uint16_t out[2] = {};
        ASSERT_EQ(multi_point_calc_user_defined_nuc(&param, mode, &arrays, &user_arrays, temps, out), 0) << mode;
        // The identity stage's reverse rounds half a NUC down.
        EXPECT_EQ(out[0], n35 - 1) << mode;
        EXPECT_EQ(out[1], n40) << mode;
    }

    log_capture cap(1);
    const user_ktbt_array missing = {nullptr, user.bt.data()};
    uint16_t out[2] = {};
    EXPECT_EQ(multi_point_calc_user_defined_nuc(&param, 0, &arrays, &missing, temps, out), -1);
    EXPECT_EQ(multi_point_calc_user_defined_nuc(&param, 0, &arrays, &user_arrays, nullptr, out), -1);
    const std::string log = cap.take();
    EXPECT_TRUE(has_error(log, "temp_correct.cpp", "multi_point_calib_array is invalid"));
    EXPECT_TRUE(has_error(log, "temp_correct.cpp", "input param is invalid"));
}

TEST(Recalibration, LinearInterp)
{
    const float x[] = {0, 1, 2, 4};
    const float y[] = {0, 10, 20, 40};
    const linear_interp_param set = {x, y, 4};
    struct interp_case {
        float at;
        float want;
    };
    for (const interp_case &c : {interp_case{0, 0}, interp_case{1.5f, 15}, interp_case{3, 30}, interp_case{4, 40},
                                 interp_case{5, 50}, interp_case{-1, -10}}) {
        float out = 0;
        ASSERT_EQ(LinearInterp(&set, &out, c.at), 0);
        EXPECT_FLOAT_EQ(out, c.want) << c.at;
    }
    const float x2[] = {1, 3};
    const float y2[] = {10, 30};
    const linear_interp_param two = {x2, y2, 2};
    float out = 0;
    ASSERT_EQ(LinearInterp(&two, &out, 2), 0);
    EXPECT_FLOAT_EQ(out, 20);

    const float flat_x[] = {0, 1, 1, 1, 2};
    struct refusal_case {
        linear_interp_param set;
        const char *text;
    };
    const refusal_case cases[] = {
        {{x, y, 1}, "size is invalid"},
        {{x, y, 0}, "size is invalid"},
        {{nullptr, y, 4}, "arr_x or arr_y is invalid"},
        {{flat_x, y, 5}, "arr_x[2] equals its neighbour"},
    };
    for (const refusal_case &c : cases) {
        log_capture cap(1);
        out = -3;
        EXPECT_EQ(LinearInterp(&c.set, &out, 1), -1) << c.text;
        EXPECT_EQ(out, -3);
        EXPECT_TRUE(has_error(cap.take(), "temp_correct.cpp", c.text)) << c.text;
    }
}

TEST(Recalibration, HotModeAndPointHelpers)
{
    const std::vector<uint16_t> rising = high_gain_table();
    struct hot_case {
        const char *name;
        std::vector<uint16_t> table;
        int hot;
    };
    std::vector<uint16_t> flat_then_rising(NUC_TABLE_SIZE, 500);
    flat_then_rising[4000] = 501;
    std::vector<uint16_t> flat_then_falling(NUC_TABLE_SIZE, 500);
    flat_then_falling[4000] = 499;
    const hot_case cases[] = {
        {"rising", rising, 0},
        {"falling", reversed(rising), 1},
        {"flat then rising", flat_then_rising, 0},
        {"flat then falling", flat_then_falling, 1},
        {"constant", std::vector<uint16_t>(NUC_TABLE_SIZE, 500), 0},
    };
    for (const hot_case &c : cases)
        EXPECT_EQ(hotmode_check(c.table.data()), c.hot) << c.name;

    uint16_t v[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(hotmode_reverse(v, 5, v), 0);
    EXPECT_EQ(std::vector<uint16_t>(v, v + 5), (std::vector<uint16_t>{5, 4, 3, 2, 1}));

    calib_point pts[] = {{5, 50}, {3, 70}, {4, 60}, {9, 10}};
    ASSERT_EQ(calib_point_sort(pts, 4), 0);
    const uint16_t outputs[] = {3, 4, 5, 9};
    const uint16_t settings[] = {10, 50, 60, 70};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(pts[i].output_nuc, outputs[i]);
        EXPECT_EQ(pts[i].setting_nuc, settings[i]);
    }
}

TEST(Recalibration, NewTableMakesPointsReadTheirSetting)
{
    const std::vector<uint16_t> table = high_gain_table();
    std::vector<uint16_t> fresh(NUC_TABLE_SIZE);

    const calib_point same[] = {{4000, 4000}, {9000, 9000}};
    ASSERT_EQ(multi_point_calc_new_nuc_table(table.data(), same, 2, fresh.data()), 0);
    EXPECT_EQ(fresh, table);

    // Three points, given out of order: the device that measures an output NUC now shows the
    // temperature of its setting NUC.
    const calib_point pts[] = {{11000, 10000}, {6000, 5000}, {8100, 7900}};
    const std::vector<calib_point> before(pts, pts + 3);
    ASSERT_EQ(multi_point_calc_new_nuc_table(table.data(), pts, 3, fresh.data()), 0);
    for (const calib_point &p : pts)
        EXPECT_NEAR(fresh[p.output_nuc / 2], table[p.setting_nuc / 2], 1) << p.output_nuc;
    EXPECT_TRUE(std::is_sorted(fresh.begin(), fresh.end()));
    EXPECT_EQ(*std::min_element(fresh.begin(), fresh.end()), table.front());
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(pts[i].output_nuc, before[i].output_nuc);
        EXPECT_EQ(pts[i].setting_nuc, before[i].setting_nuc);
    }
    EXPECT_EQ(table, high_gain_table());
}

TEST(Recalibration, HotTableKeepsItsOrder)
{
    const std::vector<uint16_t> cold = high_gain_table();
    const std::vector<uint16_t> hot = reversed(cold);
    const calib_point pts[] = {{6000, 5000}, {11000, 10000}};
    std::vector<uint16_t> fresh(NUC_TABLE_SIZE);
    ASSERT_EQ(multi_point_calc_new_nuc_table(hot.data(), pts, 2, fresh.data()), 0);
    EXPECT_EQ(hot, reversed(cold));
    EXPECT_EQ(hotmode_check(fresh.data()), 1);

    // The same as rebuilding the rising copy with complemented points, returned reversed.
    const calib_point complemented[] = {{16384 - 6000, 16384 - 5000}, {16384 - 11000, 16384 - 10000}};
    std::vector<uint16_t> rising(NUC_TABLE_SIZE);
    ASSERT_EQ(multi_point_calc_new_nuc_table(cold.data(), complemented, 2, rising.data()), 0);
    EXPECT_EQ(fresh, reversed(rising));
}

TEST(Recalibration, NewTableRefusals)
{
    const std::vector<uint16_t> table = high_gain_table();
    std::vector<uint16_t> fresh(NUC_TABLE_SIZE, 0x5555);
    const calib_point one[] = {{4000, 4000}};
    const calib_point twins[] = {{4000, 5000}, {6000, 5000}, {7000, 8000}};
    struct refusal_case {
        const calib_point *pts;
        int count;
        const char *text;
    };
    for (const refusal_case &c : {refusal_case{one, 1, "input param is invalid"},
                                  refusal_case{twins, 3, "two points have one setting value 5000"}}) {
        log_capture cap(1);
        EXPECT_EQ(multi_point_calc_new_nuc_table(table.data(), c.pts, c.count, fresh.data()), -1);
        EXPECT_TRUE(has_error(cap.take(), "temp_correct.cpp", c.text)) << c.text;
    }
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), 0x5555), NUC_TABLE_SIZE);
}

TEST(Recalibration, OnePointCorrectsOnlyItsRegion)
{
    const std::vector<uint16_t> table = high_gain_table();
    struct region_case {
        const char *name;
        calib_point third;
        int from, to;
    };
    const region_case cases[] = {
        {"low end", {3300, 3000}, 0, 2000},
        {"middle", {7300, 7000}, 2000, 5000},
        {"high end", {12300, 12000}, 5000, NUC_TABLE_SIZE},
    };
    for (const region_case &c : cases) {
        SCOPED_TRACE(c.name);
        const calib_point pts[] = {{4300, 4000}, {10300, 10000}, c.third};
        std::vector<uint16_t> full(NUC_TABLE_SIZE);
        std::vector<uint16_t> out(NUC_TABLE_SIZE);
        ASSERT_EQ(multi_point_calc_new_nuc_table(table.data(), pts, 3, full.data()), 0);
        ASSERT_EQ(multi_point_calc_one_point_correct(table.data(), pts, 3, out.data()), 0);
        int changed = 0;
        for (int i = 0; i < NUC_TABLE_SIZE; i++) {
            const bool inside = i >= c.from && i < c.to;
            ASSERT_EQ(out[i], inside ? full[i] : table[i]) << i;
            changed += out[i] != table[i];
        }
        EXPECT_GT(changed, 0);
    }

    // A falling table comes back falling; the input stays as it was.
    const std::vector<uint16_t> hot = reversed(table);
    const calib_point pts[] = {{12000, 12300}, {6000, 6300}, {9000, 9300}};
    std::vector<uint16_t> out(NUC_TABLE_SIZE);
    ASSERT_EQ(multi_point_calc_one_point_correct(hot.data(), pts, 3, out.data()), 0);
    EXPECT_EQ(hot, reversed(table));
    EXPECT_EQ(hotmode_check(out.data()), 1);
    EXPECT_NE(out, hot);
}

TEST(Recalibration, OnePointRefusals)
{
    const std::vector<uint16_t> table = high_gain_table();
    const calib_point backwards[] = {{6000, 6000}, {5000, 5000}, {7000, 7000}};
    const calib_point two[] = {{5000, 5000}, {6000, 6000}};
    const calib_point third_on_first[] = {{5300, 5000}, {6000, 6000}, {5000, 5000}};
    std::vector<uint16_t> out(NUC_TABLE_SIZE, 0x5555);
    log_capture cap(1);
    EXPECT_EQ(multi_point_calc_one_point_correct(table.data(), backwards, 3, out.data()), -1);
    EXPECT_EQ(multi_point_calc_one_point_correct(table.data(), two, 2, out.data()), -1);
    EXPECT_EQ(multi_point_calc_one_point_correct(table.data(), third_on_first, 3, out.data()), -1);
    const std::string log = cap.take();
    EXPECT_TRUE(has_error(log, "temp_correct.cpp",
                          "the sencond temperature point must greater than the first temperature point.6000 5000"));
    EXPECT_TRUE(has_error(log, "temp_correct.cpp", "temp num is in valid."));
    EXPECT_TRUE(has_error(log, "temp_correct.cpp", "multi_point_calc_new_nuc_table failed"));
    EXPECT_EQ(std::count(out.begin(), out.end(), 0x5555), NUC_TABLE_SIZE);
}

} // namespace
