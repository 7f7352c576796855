// Temperature measurement on a module's temperature frame: points, lines and rectangles, each
// pixel smoothed by a trimmed mean of its neighbourhood. Results are in the frame's own unit.
// Functions return 0 or a negative code (-1 bad argument, -2 out of memory) after an error line.
#pragma once

#include <cstdint>

// A frame's size travels packed: width in the low 16 bits, height in the high 16 bits.
constexpr uint32_t temp_frame_size(uint16_t width, uint16_t height)
{
    return static_cast<uint32_t>(width) | static_cast<uint32_t>(height) << 16;
}

struct temp_line {
    int32_t x1, y1, x2, y2; // end points, both inclusive
};

struct temp_rect {
    int32_t x, y, w, h; // columns x .. x + w - 1, rows y .. y + h - 1
};

struct temp_rect_result {
    uint16_t max, min, avg;
    int32_t max_x, max_y;
    int32_t min_x, min_y;
};

struct line_point {
    int32_t x, y;
};

// 0: errors and debug lines print; 1: errors only; other: silent. Returns level.
int mztemp_log_level_set(int level);
const char *mztemp_version_get(void);

int get_point_temp(const uint16_t *frame, uint32_t size, int x, int y, uint16_t *out);
int get_line_temp(const uint16_t *frame, uint32_t size, temp_line line, temp_rect_result *out);
int get_rect_temp(const uint16_t *frame, uint32_t size, temp_rect rect, temp_rect_result *out);
int get_horz_line_temp(const uint16_t *frame, uint32_t size, temp_line line, temp_rect_result *out);
int get_vert_line_temp(const uint16_t *frame, uint32_t size, temp_line line, temp_rect_result *out);
int get_slope_line_temp(const uint16_t *frame, uint32_t size, int x1, int y1, int x2, int y2,
                        temp_rect_result *out);

// Fills count points of a sloped line from its start point (the end with the smaller x).
int get_point_set(int x0, int y0, uint16_t count, line_point *out, float slope);

// Neighbourhoods of n values (n odd); positions off the frame or the line take the centre value.
int get_pixel_square_array(const uint16_t *frame, uint32_t size, int x, int y, int n, uint16_t *out);
int get_pixel_horz_neighb_array(const uint16_t *frame, uint32_t size, int x, int y, int n,
                                uint16_t *out);
int get_pixel_vert_neighb_array(const uint16_t *frame, uint32_t size, int x, int y, int n,
                                uint16_t *out);
int get_pixel_slope_neighb_array(const uint16_t *frame, const line_point *points, int width, int index,
                                 int n, int count, uint16_t *out);

// Mean without one smallest and one largest value, rounded half up; count > 2.
int get_array_average_value(const uint16_t *values, int count, uint16_t *out);

// 3: high < low; 1: above high; 2: below low; 0: within.
int check_point_temp_alarm(int high, int low, uint16_t value);
int check_area_temp_alarm(int high, int low, temp_rect_result result);
