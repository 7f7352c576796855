// Trimmed mean of sensor samples and the projectile-trajectory formulas.
#include "tool/trajectory.h"

#include <cmath>
#include <cstdio>

#include "tool/m_number.h"

namespace {

constexpr double kGravity = 9.81;
constexpr double kShotSpeed = 900.0;
constexpr double kShotElevationDeg = 45.0;

// Time of the last trajectory_demo.
double demo_time = 0;

} // namespace

// Sums all values while tracking both extremes, then takes one of each out: 1, 2 and 9.9 give
// (12.9 - 9.9 - 1) / 1 = 2. Of equal extremes only one is dropped, so 5, 5 and 1 give 5.
int trimmed_mean(const float *values, int count, float *out)
{
    // Three values at least keep the divisor count - 2 at 1 or more.
    if (!values || !out || count < 3)
        return 0;
    // The extremes are kept as floats: whole-number tracking would take 9 out of a 9.9 and
    // shift the mean.
    float lo = values[0], hi = values[0], sum = 0;
    for (int i = 0; i < count; i++) {
        sum += values[i];
        if (values[i] > hi)
            hi = values[i];
        if (values[i] < lo)
            lo = values[i];
    }
    *out = (sum - hi - lo) / static_cast<float>(count - 2);
    return 1;
}

// Assumes launch and landing at the same height, without drag. 100 m/s at 30 degrees gives s =
// 0.5, about 10.19 s of flight, 882.8 m of range and a peak of 127.4 m.
double projectile_solve(projectile *p)
{
    double a = p->angle_deg * M_PI / 180;
    double s = sin(a);
    p->flight_time = 2 * p->speed * s / kGravity;
    // Needs the flight time set just above.
    p->range = p->speed * cos(a) * p->flight_time;
    p->peak_height = (p->speed * s) * (p->speed * s) / (2 * kGravity);
    return s;
}

int projectile_console_demo()
{
    projectile p{};
    // Each answer a whole line holding one number; anything else counts as 0.
    auto ask = [](const char *prompt, double *out) {
        printf("%s", prompt);
        // The prompt has no newline, so it could stay in the buffer while fgets waits.
        fflush(stdout);
        char line[64];
        if (!fgets(line, sizeof(line), stdin) || !m_real_in(line, -1e9, 1e9, out))
            *out = 0;
    };
    ask("请输入初始速度（m/s）：", &p.speed);
    ask("请输入发射角度（度）：", &p.angle_deg);
    projectile_solve(&p);
    printf("飞行时间：%.2f s\n", p.flight_time);
    printf("飞行距离：%.2f m\n", p.range);
    printf("最大高度：%.2f m\n", p.peak_height);
    return 0;
}

double deg_to_rad(double x)
{
    return x * 0.017453292519943295;
}

// Inverse of horizontal_at: 1000 m at about 636.4 m/s takes 1.571 s.
double time_to_distance(double x)
{
    return x / (cos(deg_to_rad(kShotElevationDeg)) * kShotSpeed);
}

double horizontal_at(double t)
{
    return cos(deg_to_rad(kShotElevationDeg)) * kShotSpeed * t;
}

// Rise at constant speed less the fall 0.5 * g * t * t: at 1.571 s about 1000 - 12.1 = 987.9 m.
double vertical_at(double t)
{
    return sin(deg_to_rad(kShotElevationDeg)) * kShotSpeed * t - kGravity * 0.5 * t * t;
}

int trajectory_demo()
{
    demo_time = time_to_distance(1000);
    double v = vertical_at(demo_time);
    printf("Horizontal displacement: %f meters\n", horizontal_at(demo_time));
    printf("Vertical displacement: %f meters\n", v);
    printf("Impact distance from ground: %f meters\n", fabs(v));
    return 0;
}

int print_name_value(const char *name, int value)
{
    return printf("%s(%d)\n", name ? name : "", value);
}
