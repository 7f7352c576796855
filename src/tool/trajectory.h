// Trimmed mean of sensor samples and the projectile-trajectory formulas (metres, seconds,
// degrees; g = 9.81).
#pragma once

// Mean of count values without their smallest and largest one into *out; 1. Fewer than three
// values: 0, *out untouched.
int trimmed_mean(const float *values, int count, float *out);

struct projectile {
    double speed;     // initial speed, m/s
    double angle_deg; // launch angle
    double range;
    double flight_time;
    double peak_height;
};
// Fills range, flight time and peak height from speed and angle; sin of the angle.
double projectile_solve(projectile *p);
// Asks for speed and angle on the console and prints the solution; 0.
int projectile_console_demo();

double deg_to_rad(double x);
// With the module's shot (900 m/s at 45 degrees): time to cover x metres horizontally, and the
// horizontal and vertical displacement after t seconds.
double time_to_distance(double x);
double horizontal_at(double t);
double vertical_at(double t);
// Prints the displacements of that shot at 1000 m; 0.
int trajectory_demo();

// Prints "name(value)" and a newline; the print's result.
int print_name_value(const char *name, int value);
