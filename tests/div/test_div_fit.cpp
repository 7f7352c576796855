// The drop fit and the aiming point, the trimmed mean and the trajectory formulas.
#include "div/div_fixture.h"

#include <climits>
#include <cmath>

#include "sensor/jl_module.h"
#include "tool/trajectory.h"

namespace {

constexpr int kMarkDistance[11] = {30, 60, 80, 100, 150, 200, 250, 300, 400, 500, 600};

void set_mark_drop(int k, int cm_x1000)
{
    ini_int_div[INI_BC_MARK_FIRST + 6 * (k - 1) + 1] = cm_x1000;
}

// drop(d) = -1e-6 d^3 - 2e-4 d^2 + 0.01 d + 2.5 cm: every mark's value is a whole thousandth.
double cubic(double d)
{
    return -1e-6 * d * d * d - 2e-4 * d * d + 0.01 * d + 2.5;
}

void set_marks_on_cubic(int mask)
{
    ini_int_div[INI_PITCH_VAL] = mask;
    for (int k = 1; k <= 11; k++)
        set_mark_drop(k, static_cast<int>(std::lround(cubic(kMarkDistance[k - 1]) * 1000)));
}

} // namespace

TEST_F(DivTest, FitThroughFourMarksOnACubicGivesThatCubic)
{
    set_marks_on_cubic(0x489); // marks 1, 4, 8, 11
    ballistic_init();
    EXPECT_EQ(Number_of_coefficients, 4);
    const int expected_index[] = {0, 3, 7, 10};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(index_ff[i], expected_index[i]);
    EXPECT_NEAR(ballistic_coefficients[3], -1e-6, 1e-12);
    EXPECT_NEAR(ballistic_coefficients[2], -2e-4, 1e-10);
    EXPECT_NEAR(ballistic_coefficients[1], 0.01, 1e-8);
    EXPECT_NEAR(ballistic_coefficients[0], 2.5, 1e-6);
    // The scaled integers, each within its truncation.
    const struct {
        int id;
        const char *key;
        int value;
    } cases[] = {{INI_BC_A, "ini_bc_a", -1000}, {INI_BC_B, "ini_bc_b", -200}, {INI_BC_C, "ini_bc_c", 100},
                 {INI_BC_D, "ini_bc_d", 2500}};
    auto fixed = ini_section(test_read_file(root_file(kDivFixed)), "settings");
    for (const auto &c : cases) {
        EXPECT_LE(std::abs(ini_fixed_int[c.id] - c.value), 1) << c.key;
        EXPECT_EQ(fixed[c.key], std::to_string(ini_fixed_int[c.id])) << c.key;
    }
    EXPECT_EQ(test_read_file(root_file(kDivFixedUser)), test_read_file(root_file(kDivFixed)));
    EXPECT_NEAR(ballistic_drop(450), cubic(450), 1e-6);
    EXPECT_NEAR(ballistic_drop_neg(450), -cubic(450), 1e-6);
}

TEST_F(DivTest, AllElevenMarksOnACubicGiveThatCubic)
{
    set_marks_on_cubic(0x7FF);
    ballistic_init();
    EXPECT_EQ(Number_of_coefficients, 11);
    for (double d : {30.0, 175.0, 600.0})
        EXPECT_NEAR(ballistic_drop(d), cubic(d), 1e-4) << d;
    fit_polynomial(0);
    EXPECT_NEAR(ballistic_drop(333), cubic(333), 1e-4);
}

TEST_F(DivTest, FewMarksGiveFiniteCurvesThroughThem)
{
    // n marks: degree n - 1 through them; none: zeros.
    const struct {
        int mask;
        int count;
    } cases[] = {{0, 0}, {0x1, 1}, {0x400, 1}, {0x9, 2}, {0x421, 3}, {0x7FF & ~0x7FE, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mask);
        ini_int_div[INI_PITCH_VAL] = c.mask;
        for (int k = 1; k <= 11; k++)
            set_mark_drop(k, k * k * 1000 - 7000 * k); // a parabola in k, not in d
        ballistic_init();
        EXPECT_EQ(Number_of_coefficients, c.count);
        for (double v : ballistic_coefficients)
            EXPECT_TRUE(std::isfinite(v));
        for (int i = 0; i < c.count; i++) {
            int k = index_ff[i] + 1;
            EXPECT_NEAR(ballistic_drop(kMarkDistance[k - 1]), (k * k * 1000 - 7000 * k) / 1000.0, 1e-6) << "mark " << k;
        }
        if (c.count == 0) {
            for (int id : {INI_BC_A, INI_BC_B, INI_BC_C, INI_BC_D})
                EXPECT_EQ(ini_fixed_int[id], 0);
        }
    }
}

TEST_F(DivTest, HugeDropsClampTheStoredIntegers)
{
    ini_int_div[INI_PITCH_VAL] = 0x3;
    set_mark_drop(1, INT_MAX);
    set_mark_drop(2, INT_MIN);
    ballistic_init();
    for (double v : ballistic_coefficients)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(ini_fixed_int[INI_BC_D], INT_MAX) << "c0 x 1000 is far past the int range";
    EXPECT_EQ(bc_double_to_int(NAN), 0);
    EXPECT_EQ(bc_double_to_int(-1e30), INT_MIN);
    EXPECT_EQ(bc_double_to_int(-2.9), -2);
}

TEST_F(DivTest, ExactCubicRoutinesSolveFourPoints)
{
    set_marks_on_cubic(0);
    double far[4], near[4];
    cubic_through_far_marks(far);
    cubic_through_near_marks(near);
    for (const double *c : {far, near}) {
        EXPECT_NEAR(c[0], -1e-6, 1e-11);
        EXPECT_NEAR(c[1], -2e-4, 1e-8);
        EXPECT_NEAR(c[2], 0.01, 1e-5);
        EXPECT_NEAR(c[3], 2.5, 1e-2);
    }
    double singular[4][5] = {};
    double out[4] = {1, 1, 1, 1};
    gauss_eliminate_4x5(singular);
    back_substitute_4(singular, out);
    for (double v : out)
        EXPECT_EQ(v, 0);
}

TEST_F(DivTest, AimingRowAtZoomOneAndTwoAndWithoutDistance)
{
    // One row covers 138.24 x 100 / 10 / 1080 = 1.28 cm at 100 m: 13.44 cm are 10.5 rows.
    ballistic_coefficients[0] = 13.44;
    ballistic_coefficients[1] = ballistic_coefficients[2] = ballistic_coefficients[3] = 0;
    ini_int_div[INI_DIV_Y] = 7;
    const struct {
        int zoom;
        double d;
        double y;
        int drop;
    } cases[] = {
        {1, 100, -3, -10}, // 7 - 10.5, truncated
        {2, 100, -21, -10}, // -10.5 x 2, the reticle offset left out
        {1, 0, 7, 0},
        {2, 0, 7, 0},
        {1, -50, 7, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("zoom " + std::to_string(c.zoom) + " d " + std::to_string(c.d));
        setVideoscale(c.zoom);
        ASSERT_EQ(get_video_scale(), c.zoom);
        ini_fixed_int[INI_BC_DROP] = 99;
        EXPECT_EQ(get_aim_spot_y(c.d), c.y);
        EXPECT_EQ(ini_fixed_int[INI_BC_DROP], c.drop);
        EXPECT_EQ(ini_section(test_read_file(root_file(kDivFixed)), "settings")["ini_bc_drop"],
                  std::to_string(c.drop));
    }
    setVideoscale(1);
}

TEST(TrimmedMean, LeavesOutTheRealSmallestAndLargest)
{
    const struct {
        std::vector<float> values;
        float mean;
    } cases[] = {
        {{1.5f, 2.5f, 9.9f}, 2.5f},
        {{9.9f, 2.5f, 1.5f}, 2.5f},
        {{1, 2, 3, 4}, 2.5f},
        {{-1.5f, -0.2f, 3.7f, 0.4f}, 0.1f},
        {{5, 5, 5}, 5},
        {{0.2f, 0.9f, 0.5f, 0.4f, 0.7f}, 0.5333333f},
    };
    for (const auto &c : cases) {
        float out = -1;
        EXPECT_EQ(trimmed_mean(c.values.data(), static_cast<int>(c.values.size()), &out), 1);
        EXPECT_NEAR(out, c.mean, 1e-5);
    }
    float two[] = {1, 2}, out = 42;
    EXPECT_EQ(trimmed_mean(two, 2, &out), 0);
    EXPECT_EQ(out, 42) << "left alone";
    EXPECT_EQ(trimmed_mean(nullptr, 0, &out), 0);
}

TEST(Trajectory, FormulasOfTheShot)
{
    projectile p{100, 30, 0, 0, 0};
    EXPECT_NEAR(projectile_solve(&p), 0.5, 1e-12);
    EXPECT_NEAR(p.flight_time, 100 / 9.81, 1e-9);
    EXPECT_NEAR(p.range, 100 * std::cos(M_PI / 6) * 100 / 9.81, 1e-9);
    EXPECT_NEAR(p.peak_height, 2500 / 19.62, 1e-9);
    EXPECT_NEAR(deg_to_rad(180), M_PI, 1e-15);
    for (double x : {100.0, 1000.0})
        EXPECT_NEAR(horizontal_at(time_to_distance(x)), x, 1e-9);
    double t = time_to_distance(1000);
    EXPECT_NEAR(t, 1000 / (900 * std::sqrt(0.5)), 1e-12);
    EXPECT_NEAR(vertical_at(t), 1000 - 4.905 * t * t, 1e-9) << "45 degrees: rise equals the run";
    EXPECT_EQ(trajectory_demo(), 0);
    EXPECT_EQ(print_name_value("rate", 30), static_cast<int>(std::string("rate(30)\n").size()));
}
