// Transmittance tables, their grids and files, emissivity correction and distance correction.
#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "dz_fixture.h"
#include "support/test_temp.h"

namespace {

using cell_fn = std::function<uint16_t(int, int)>;

// An air-transmittance table whose value tells band, row and column apart.
std::vector<uint16_t> air_table()
{
    // Values rise linearly with row and column, so the expected result of an interpolated read can
    // be worked out by hand: halfway between columns 39 and 40 adds 395, two fifths of the way
    // from row 6 to row 7 adds 640.
    std::vector<uint16_t> t(TAU_TABLE_SIZE);
    for (int band = 0; band < 4; band++)
        for (int row = 0; row < TAU_AIR_ROWS; row++)
            for (int col = 0; col < TAU_DIST_COUNT; col++)
                t[band * TAU_BAND_SIZE + row * TAU_DIST_COUNT + col] =
                    static_cast<uint16_t>(8000 + band * 1000 + row * 100 + col * 10);
    return t;
}

// A correction table of rows x cols, behind a header when one is asked for.
std::vector<uint16_t> correct_table(bool header, uint16_t version, int rows, int cols, const cell_fn &value)
{
    // Counted in 16-bit words, not bytes, because it offsets indices into the uint16_t vector.
    const int skip = header ? CORRECT_HEADER_BYTES / 2 : 0;
    std::vector<uint16_t> t(skip + rows * cols);
    if (header) {
        // The version sits in word 1 and words 2 and 3 are filled with ones. Word 0 keeps the zero
        // the vector was created with.
        t[1] = version;
        t[2] = t[3] = 0xFFFF;
    }
    // Cells are stored row by row straight after the header, so the same r and c land skip words
    // later when there is one.
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++)
            t[skip + r * cols + c] = value(r, c);
    return t;
}

// Keeps row and column readable in the value as long as there are fewer than 100 columns: row 23,
// column 87 gives 3387. A wrong cell in a failed check can be read off directly.
uint16_t row_col(int r, int c)
{
    return static_cast<uint16_t>(1000 + r * 100 + c);
}

TEST(TauGrid, DistanceLists)
{
    // Positions count from 1, unlike the column indices elsewhere, which count from 0. A distance
    // of 0 marks a position outside the list, so position 65 is 0 in the short list but 60 m in
    // the long one, and positions 0 and 89 are outside both.
    struct dist_case {
        int i;
        double d;
        double long_d;
    };
    for (const dist_case &c : {dist_case{1, 0.25, 0.25}, dist_case{20, 1.2, 1.2}, dist_case{21, 1.3, 1.3},
                               dist_case{38, 4.0, 4.0}, dist_case{46, 8, 8}, dist_case{47, 9, 9},
                               dist_case{52, 14, 14}, dist_case{64, 50, 50}, dist_case{65, 0, 60},
                               dist_case{68, 0, 90}, dist_case{69, 0, 100}, dist_case{78, 0, 280},
                               dist_case{79, 0, 300}, dist_case{82, 0, 450}, dist_case{83, 0, 500},
                               dist_case{88, 0, 1000}, dist_case{89, 0, 0}, dist_case{0, 0, 0}}) {
        EXPECT_NEAR(distance_calculate(c.i), c.d, 1e-9) << c.i;
        EXPECT_NEAR(new_distance_calculate(c.i), c.long_d, 1e-9) << c.i;
    }
    // Both lists must agree over the whole short list, so a column found there stands for the same
    // distance in the long one: position 40 is column 39, 5 m.
    for (int i = 1; i <= TAU_DIST_COUNT; i++)
        EXPECT_NEAR(new_distance_calculate(i), distance_calculate(i), 1e-9) << i;
    EXPECT_EQ(dist_list_init(), 0);
    EXPECT_EQ(new_dist_list_init(), 0);

    log_capture cap(1);
    EXPECT_EQ(distance_calculate(65), 0);
    EXPECT_TRUE(has_error(cap.take(), "temp_correct.cpp", "x is invalid"));
}

TEST(TauGrid, Indices)
{
    using index_fn = std::function<int(uint16_t *, double)>;
    // The lambdas narrow the value to float explicitly, which lets all the searches share one
    // signature and one table of cases.
    const index_fn dist_read = [](uint16_t *o, double v) { return get_dist_read_index(o, static_cast<float>(v)); };
    const index_fn dist_write = [](uint16_t *o, double v) { return get_dist_write_index(o, static_cast<float>(v)); };
    const index_fn temp_read = [](uint16_t *o, double v) { return get_temp_read_index(o, static_cast<float>(v)); };
    const index_fn temp_write = [](uint16_t *o, double v) { return get_temp_write_index(o, static_cast<float>(v)); };
    const index_fn hum = [](uint16_t *o, double v) { return get_hum_index(o, static_cast<float>(v)); };
    const index_fn target_read = get_target_temp_read_index;
    const index_fn target_write = get_target_temp_write_index;
    struct index_case {
        const char *name;
        const index_fn &fn;
        double value;
        int index; // -1: refused
    };
    // Reads take the grid point at or below the value, so 5.2 m gives column 39 (5.0 m), while
    // writes accept grid points only and refuse 5.1 m. Reading refuses 50 m, though writing takes
    // it as column 63. Humidity bands start at 0, 0.3, 0.5 and 0.7, each including its lower
    // bound. Target temperatures are in kelvin, 25 K a row from 248.15: 298.15 is row 2, and reads
    // outside the grid are held to rows 0 and 55.
    const index_case cases[] = {
        {"dist read", dist_read, 0.25, 0},       {"dist read", dist_read, 0.3, 1},
        {"dist read", dist_read, 5.0, 39},       {"dist read", dist_read, 5.2, 39},
        {"dist read", dist_read, 49.99, 62},     {"dist read", dist_read, 49.9995, 62},
        {"dist read", dist_read, 50.0, -1},      {"dist read", dist_read, 0.24, -1},
        {"dist write", dist_write, 0.25, 0},     {"dist write", dist_write, 5.0, 39},
        {"dist write", dist_write, 50.0, 63},    {"dist write", dist_write, 5.1, -1},
        {"dist write", dist_write, 50.01, -1},   {"dist write", dist_write, 0.2, -1},
        {"temp read", temp_read, -10, 0},        {"temp read", temp_read, -5, 0},
        {"temp read", temp_read, 25, 6},         {"temp read", temp_read, 27, 6},
        {"temp read", temp_read, 52, 11},        {"temp read", temp_read, 54.9995, 13},
        {"temp read", temp_read, 55, 13},        {"temp read", temp_read, 60, 12},
        {"temp write", temp_write, -5, 0},       {"temp write", temp_write, 25, 6},
        {"temp write", temp_write, 55, 12},      {"temp write", temp_write, 27, -1},
        {"temp write", temp_write, 56, -1},      {"hum", hum, 0, 0},
        {"hum", hum, 0.29, 0},                   {"hum", hum, 0.3, 1},
        {"hum", hum, 0.5, 2},                    {"hum", hum, 0.69, 2},
        {"hum", hum, 0.7, 3},                    {"hum", hum, 1.0, 3},
        {"hum", hum, 1.01, -1},                  {"hum", hum, -0.1, -1},
        {"target read", target_read, 200, 0},    {"target read", target_read, 248.15, 0},
        {"target read", target_read, 298.15, 2}, {"target read", target_read, 310, 2},
        {"target read", target_read, 1623.15, 55}, {"target read", target_read, 2000, 55},
        {"target write", target_write, 298.15, 2}, {"target write", target_write, 1623.15, 55},
        {"target write", target_write, 300, -1}, {"target write", target_write, 248, -1},
    };
    log_capture cap(2);
    for (const index_case &c : cases) {
        // 999 is not an expected index in any case, so finding it afterwards proves that a refused
        // search left the output alone.
        uint16_t out = 999;
        const int ret = c.fn(&out, c.value);
        if (c.index < 0) {
            EXPECT_EQ(ret, -1) << c.name << " " << c.value;
            EXPECT_EQ(out, 999) << c.name << " " << c.value;
        } else {
            EXPECT_EQ(ret, 0) << c.name << " " << c.value;
            EXPECT_EQ(out, c.index) << c.name << " " << c.value;
        }
    }
}

TEST(TauRead, AirTable)
{
    std::vector<uint16_t> t = air_table();
    struct read_case {
        const char *name;
        float hum, ta, dist;
        double tau;
        double tolerance;
    };
    // The sums spell out base, band, row and column. Humidity 0.8 is band 3, 25 °C is row 6 and 5
    // m is column 39. At 27 °C and 5.25 m the read lies 2/5 between rows and half way between
    // columns: 640 + 395. At -2 °C the row is not interpolated, so only the distance adds its 5.
    const read_case cases[] = {
        {"a grid point", 0.8f, 25, 5, 8000 + 3000 + 600 + 390, 0},
        {"row 0 only along distance", 0.8f, -2, 5.25f, 8000 + 3000 + 395, 0},
        {"55 °C reads row 13", 0.8f, 55, 5, 8000 + 3000 + 1300 + 390, 0},
        {"between rows and columns", 0.8f, 27, 5.25f, 8000 + 3000 + 640 + 395, 1},
        {"just below 50 m", 0.1f, 25, 49.9995f, 8000 + 600 + 630, 1},
    };
    for (const read_case &c : cases) {
        uint16_t tau = 0;
        ASSERT_EQ(read_tau(t.data(), &tau, c.hum, c.ta, c.dist), 0) << c.name;
        EXPECT_NEAR(tau, c.tau, c.tolerance) << c.name;
    }

    ASSERT_EQ(write_tau(t.data(), 777, 0.8f, 25, 5), 0);
    // Checks the cell directly as well as through read_tau, since a write and a read sharing the
    // same wrong offset would still agree with each other.
    EXPECT_EQ(t[3 * TAU_BAND_SIZE + 6 * TAU_DIST_COUNT + 39], 777);
    uint16_t tau = 0;
    ASSERT_EQ(read_tau(t.data(), &tau, 0.8f, 25, 5), 0);
    EXPECT_EQ(tau, 777);

    // Neither 27 °C nor 5.1 m is a grid point, so both writes must be refused and the whole table
    // must stay as it was.
    const std::vector<uint16_t> before = t;
    log_capture cap(1);
    EXPECT_EQ(write_tau(t.data(), 5, 0.8f, 27, 5), -1);
    EXPECT_EQ(write_tau(t.data(), 5, 0.8f, 25, 5.1f), -1);
    EXPECT_EQ(t, before);
    // A marker that the three refused reads below must leave in place.
    tau = 3;
    EXPECT_EQ(read_tau(nullptr, &tau, 0.8f, 25, 5), -1);
    EXPECT_EQ(read_tau(t.data(), &tau, 0.8f, 25, 50), -1);
    EXPECT_EQ(read_tau(t.data(), &tau, 2.0f, 25, 5), -1);
    EXPECT_EQ(tau, 3);
    const std::string log = cap.take();
    // Five refused calls, five different messages. Only their presence is checked, not their
    // order.
    for (const char *text : {"temp is invalid", "d is invalid", "correct table is NULL", "dist is invalid",
                             "humidity is invalid"})
        EXPECT_TRUE(has_error(log, "temp_correct.cpp", text)) << text;
}

TEST(TauRead, TargetTemperatureTable)
{
    const cell_fn v = [](int r, int c) { return static_cast<uint16_t>(2000 + r * 100 + c * 10); };
    // The calls below are the same for both layouts and pass nothing but the table pointer, so the
    // functions have to recognise the header from the table's contents.
    for (bool header : {false, true}) {
        SCOPED_TRACE(header ? "with header" : "without header");
        std::vector<uint16_t> t = correct_table(header, 0, 56, 64, v);
        struct read_case {
            float target, dist;
            uint16_t tau;
        };
        // Rows are 25 K apart from -25 °C. 25 °C is row 2 and 5 m column 39: 2000 + 200 + 390. 35
        // °C lies 2/5 of the way to row 3 and adds 40. -30 °C and 1400 °C are held to rows 0 and
        // 55, yet 5.25 m is still interpolated along row 0.
        for (const read_case &c : {read_case{25, 5, 2590}, read_case{35, 5, 2630}, read_case{-30, 5, 2390},
                                   read_case{-30, 5.25f, 2395}, read_case{1400, 5, 7890}}) {
            uint16_t tau = 0;
            ASSERT_EQ(read_tau_with_target_temp_and_dist(t.data(), &tau, c.target, c.dist), 0);
            EXPECT_EQ(tau, c.tau) << c.target << " " << c.dist;
        }
        // With a header these are the words correct_table filled in, without one the first four
        // cells. The write goes to row 2, column 39, so they must survive either way.
        const std::vector<uint16_t> head(t.begin(), t.begin() + 4);
        ASSERT_EQ(write_tau_with_target_temp_and_dist(t.data(), 4321, 25, 5), 0);
        uint16_t tau = 0;
        ASSERT_EQ(read_tau_with_target_temp_and_dist(t.data(), &tau, 25, 5), 0);
        EXPECT_EQ(tau, 4321);
        EXPECT_EQ(std::vector<uint16_t>(t.begin(), t.begin() + 4), head);

        const std::vector<uint16_t> before = t;
        log_capture cap(1);
        // 26 °C lies between two rows; a write has no single cell to go to and must change
        // nothing.
        EXPECT_EQ(write_tau_with_target_temp_and_dist(t.data(), 1, 26, 5), -1);
        EXPECT_EQ(t, before);
        EXPECT_TRUE(has_error(cap.take(), "temp_correct.cpp", "target tempperature is invalid"));
    }
}

TEST(TauRead, CompatibleVersions)
{
    const std::vector<uint16_t> v300 = correct_table(true, 300, 45, 88, row_col);
    const std::vector<uint16_t> v100 = correct_table(true, 100, 42, 88, row_col);
    const std::vector<uint16_t> v0 = correct_table(false, 0, 56, 64, row_col);
    struct read_case {
        const char *name;
        const std::vector<uint16_t> &table;
        float target, dist;
        uint16_t tau;
    };
    // Each case falls on a grid point or is held to an edge, so the result is exactly one cell and
    // shows which list was used. In the version 300 table, 550 °C is row 23 and 600 °C row 24,
    // where 25 K steps would have given row 25. The tables with a header reach 1000 m at column
    // 87, the one without ends with 50 m at column 63.
    const read_case cases[] = {
        {"list C, last distance", v300, 550, 1000, row_col(23, 87)},
        {"list C steps by 50 K, long list", v300, 600, 100, row_col(24, 68)},
        {"list C, last row along distance", v300, 1700, 5, row_col(44, 39)},
        {"list C, last row and column", v300, 2000, 2000, row_col(44, 87)},
        {"list B", v100, 25, 100, row_col(2, 68)},
        {"list A, no header", v0, 25, 5, row_col(2, 39)},
        {"list A, last distance", v0, 25, 50, row_col(2, 63)},
    };
    for (const read_case &c : cases) {
        uint16_t tau = 0;
        ASSERT_EQ(read_compatible_tau_with_target_temp_and_dist(c.table.data(), &tau, c.target, c.dist), 0) << c.name;
        EXPECT_EQ(tau, c.tau) << c.name;
    }

    // Level 0 is needed here because the messages checked below are debug lines, not errors.
    log_capture cap(0);
    uint16_t tau = 0;
    // Both calls succeed although the distance is outside the grid. The first is held to the last
    // row and column, the source of indices 44 and 87; the second is nearer than the first
    // distance, 0.25 m.
    ASSERT_EQ(read_compatible_tau_with_target_temp_and_dist(v300.data(), &tau, 2000, 2000), 0);
    ASSERT_EQ(read_compatible_tau_with_target_temp_and_dist(v300.data(), &tau, 25, 0.1f), 0);
    const std::string log = cap.take();
    for (const char *text : {"dist is too long", "dist is too short", "target_temp index=44", "dist index=87"})
        EXPECT_TRUE(has_line(log, "debug", "temp_correct.cpp", text)) << text;
}

TEST(EmsCorrection, ProjectTable)
{
    const double row0[EMS_TABLE_COLS] = {0.99, 0.98, 0.97, 0.96, 0.94, 0.93, 0.92, 0.91, 0.90, 0.89,
                                         0.88, 0.86, 0.85, 0.84, 0.83, 0.81, 0.80, 0.79, 0.77, 0.75};
    for (int c = 0; c < EMS_TABLE_COLS; c++) {
        EXPECT_DOUBLE_EQ(ems_table_value(0, c), row0[c]) << c;
        // Row 5 falls evenly by 0.01 a column, from 0.99 to 0.80, unlike row 0 above.
        EXPECT_DOUBLE_EQ(ems_table_value(5, c), (99 - c) / 100.0) << c;
        for (int r = 0; r < EMS_TABLE_ROWS; r++) {
            const double v = ems_table_value(r, c);
            EXPECT_GE(v, 0.61);
            EXPECT_LE(v, 0.99);
            EXPECT_DOUBLE_EQ(std::round(v * 100) / 100, v);
            // Rows 0, 5 and 85 act as anchors: any other row must stay between the values its two
            // surrounding anchors have in the same column. The 1e-12 slack absorbs floating-point
            // rounding.
            const int anchor_lo = r <= 5 ? 0 : 5;
            const int anchor_hi = r <= 5 ? 5 : 85;
            EXPECT_GE(v, std::min(ems_table_value(anchor_lo, c), ems_table_value(anchor_hi, c)) - 1e-12);
            EXPECT_LE(v, std::max(ems_table_value(anchor_lo, c), ems_table_value(anchor_hi, c)) + 1e-12);
        }
    }
    EXPECT_DOUBLE_EQ(ems_table_value(85, 0), 0.98);
    EXPECT_DOUBLE_EQ(ems_table_value(85, 19), 0.61);
}

TEST(EmsCorrection, GridSearches)
{
    struct row_case {
        double kelvin;
        uint16_t row;
    };
    // Rows are 10 K apart with row 0 at 223.15 K, and the nearest one wins, a tie going to the
    // hotter row: 278.14 K is still row 5 (273.15 K), 278.15 K is row 6. Temperatures beyond
    // either end are held to rows 0 and 85.
    for (const row_case &c : {row_case{220, 0}, row_case{223.15, 0}, row_case{273.15, 5}, row_case{278.14, 5},
                              row_case{278.15, 6}, row_case{1068.15, 85}, row_case{1073.1495, 85},
                              row_case{1073.15, 85}, row_case{1100, 85}}) {
        uint16_t row = 999;
        ASSERT_EQ(get_compatible_target_temp_read_index_of_ems_table(&row, c.kelvin), 0);
        EXPECT_EQ(row, c.row) << c.kelvin;
    }
    struct col_case {
        float ems;
        int col;
    };
    // Columns are 0.01 apart, from 0.99 at column 0 to 0.80 at column 19. The nearest wins, so
    // 0.954 is column 4 and 0.955 column 3. Unlike the row search, values outside the grid are
    // refused, not held to the edge.
    for (const col_case &c : {col_case{0.99f, 0}, col_case{0.951f, 4}, col_case{0.954f, 4}, col_case{0.955f, 3},
                              col_case{0.956f, 3}, col_case{0.80f, 19}, col_case{0.79f, -1},
                              col_case{0.995f, -1}}) {
        uint16_t col = 999;
        EXPECT_EQ(get_compatible_ems_read_index_of_ems_table(&col, c.ems), c.col < 0 ? -1 : 0) << c.ems;
        EXPECT_EQ(col, c.col < 0 ? 999 : c.col) << c.ems;
    }

    const std::vector<uint16_t> v300 = correct_table(true, 300, 45, 88, row_col);
    const std::vector<uint16_t> v256 = correct_table(true, 256, 42, 88, row_col);
    const std::vector<uint16_t> v0 = correct_table(false, 0, 56, 64, row_col);
    struct ems_case {
        const char *name;
        const std::vector<uint16_t> &table;
        float target, ems, want;
    };
    // The given emissivity picks a column and the target temperature a row. 0.951 is column 4,
    // which holds 0.95 at 0 °C but 0.94 in the row for -50 °C. An emissivity outside the grid
    // comes back unchanged with success, and so does each one read with the version 256 table or
    // the table without a header.
    const ems_case cases[] = {
        {"nearest grid emissivity at 0 °C", v300, 0, 0.951f, 0.95f},
        {"a tie takes the larger", v300, 0, 0.955f, 0.96f},
        {"cold row", v300, -50, 0.951f, 0.94f},
        {"outside the grid", v300, 0, 0.79f, 0.79f},
        {"version 256", v256, 0, 0.951f, 0.951f},
        {"version 256, hot", v256, 500, 0.951f, 0.951f},
        {"no header", v0, 0, 0.951f, 0.951f},
    };
    for (const ems_case &c : cases) {
        float out = 0;
        ASSERT_EQ(read_compatible_ems_with_target_temp_and_org_ems(c.table.data(), &out, c.target, c.ems), 0) << c.name;
        EXPECT_FLOAT_EQ(out, c.want) << c.name;
    }
}

TEST(DistanceCorrection, AirHelpers)
{
    struct vapour_case {
        float hum, ta;
        double p;
        double tolerance;
    };
    // Results are held between 800 and 3000: dry air gives the lower limit, and saturated air at
    // 40 °C, well above 3000 Pa in reality, the upper. In between it is humidity times saturation
    // pressure, about 0.5 x 2337 at 20 °C.
    for (const vapour_case &c : {vapour_case{1.0f, 40, 3000, 0}, vapour_case{0.0f, 25, 800, 0},
                                 vapour_case{0.5f, 20, 1168.47, 0.05}}) {
        float p = 0;
        ASSERT_EQ(calculate_vapor_pressure(&p, c.hum, c.ta), 0);
        EXPECT_NEAR(p, c.p, c.tolerance) << c.hum << " " << c.ta;
    }
    struct coef_case {
        float kelvin;
        double coef;
    };
    // The coefficient is 0 just below 0 °C and at 1000 °C. The pair at 410.14 K and 410.15 K
    // checks that the curve does not jump there.
    for (const coef_case &c : {coef_case{273.14f, 0}, coef_case{300, -0.01506}, coef_case{410.14f, -0.04},
                               coef_case{410.15f, -0.04}, coef_case{1000, -0.14301},
                               coef_case{1273.15f, 0}}) {
        // Starting from 1 makes sure that an expected 0 was really written.
        float k = 1;
        ASSERT_EQ(calculate_coef(&k, c.kelvin), 0);
        EXPECT_NEAR(k, c.coef, 1e-4) << c.kelvin;
    }
    struct tau_case {
        uint16_t tau;
        uint32_t pressure;
        float dist, coef;
        double want;
    };
    // 1425 is the pressure that leaves the value as it is, even at 100 m. At twice that pressure
    // the factor is distance to the power of the coefficient: 11000 x 100^-0.04 is about 9149. At
    // 0.5 m the same power would raise the value to about 11310, but it has to stay unchanged.
    for (const tau_case &c : {tau_case{11000, 2850, 0.5f, -0.04f, 11000}, tau_case{11000, 1425, 100, -0.04f, 11000},
                              tau_case{11000, 2850, 100, -0.04f, 9149}}) {
        uint16_t out = 0;
        ASSERT_EQ(recalc_tau(c.tau, c.pressure, &out, c.dist, c.coef), 0);
        EXPECT_NEAR(out, c.want, 2) << c.dist << " " << c.pressure;
    }
    log_capture cap(1);
    float p = 0;
    EXPECT_EQ(calculate_vapor_pressure(&p, 1.01f, 20), -1);
    EXPECT_EQ(calculate_coef(nullptr, 300), -1);
    EXPECT_EQ(recalc_tau(1, 1, nullptr, 1, 1), -1);
    const std::string log = cap.take();
    for (const char *text : {"x is invalid", "coef is invalid", "new_tau is invalid"})
        EXPECT_TRUE(has_error(log, "temp_correct.cpp", text)) << text;
}

TEST(DistanceCorrection, EnhanceLogsItsSteps)
{
    // The same value in every cell makes both reads return 14000, whatever rows the two passes
    // select.
    const std::vector<uint16_t> table = correct_table(true, 300, 45, 88, [](int, int) { return uint16_t{14000}; });
    const env_correct_param param = {5.0f, 0.95f, 0.5f, 25.0f, 60.0f, {}, 0};
    log_capture cap(0);
    float out = 0;
    ASSERT_EQ(enhance_distance_temp_correct(&param, table.data(), &out, 100.0f), 0);
    // Through air that lets 85 % through, a 100 °C reading belongs to a hotter object.
    EXPECT_GT(out, 100.0f);
    EXPECT_LT(out, 200.0f);

    std::vector<std::string> steps;
    // Keeps only what enhance_distance_temp_correct logs itself and drops the lines of its
    // helpers. The marker searched for is 32 characters long, so the substring starts right at the
    // message.
    for (const std::string &line : log_lines(cap.take())) {
        const size_t at = line.find("/enhance_distance_temp_correct] ");
        if (at != std::string::npos)
            steps.push_back(line.substr(at + 32));
    }
    // The order matters: a first correction comes from the table alone, then the table is read
    // again and the transmittance adjusted for vapour pressure before the second correction.
    const std::vector<std::string> want = {
        "tu does not affect the correction result", "corrected ems = ", "first read  tau=14000",
        "first correct temp=", "second read  tau=14000", "calculate vapor pressure=", "calculate  coef=",
        "calculate  tau3=", "second correct temp=",
    };
    // Stops the test on a different count, because the loop below indexes steps by the positions
    // of want.
    ASSERT_EQ(steps.size(), want.size());
    // Only the beginnings are compared, since calculated numbers follow some of these texts.
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(steps[i].substr(0, want[i].size()), want[i]) << i;
}

TEST(DistanceCorrection, EnhanceRefusals)
{
    const std::vector<uint16_t> table = correct_table(true, 300, 45, 88, [](int, int) { return uint16_t{14000}; });
    const std::vector<uint16_t> opaque = correct_table(true, 300, 45, 88, [](int, int) { return uint16_t{0}; });
    struct refusal_case {
        env_correct_param param;
        const std::vector<uint16_t> *table;
        const char *text;
    };
    // One thing is wrong in each case. The last has valid parameters and a table that lets nothing
    // through, so it gets past the input checks and fails in the correction itself.
    const refusal_case cases[] = {
        {{5, 1.5f, 0.5f, 25, 25, {}, 0}, &table, "ems is out of range"},
        {{5, 0.95f, -0.1f, 25, 25, {}, 0}, &table, "hum is out of range"},
        {{5, 0.95f, 0.5f, 25, 25, {}, 0}, nullptr, "env_correct_param or correct_table or new_temp is invalid"},
        {{5, 0.95f, 0.5f, 25, 25, {}, 0}, &opaque, "temp_correct failed"},
    };
    for (const refusal_case &c : cases) {
        log_capture cap(1);
        // The marker must still be there after a refusal: no partly corrected temperature may
        // reach the caller.
        float out = -1;
        EXPECT_EQ(enhance_distance_temp_correct(&c.param, c.table ? c.table->data() : nullptr, &out, 100), -1);
        EXPECT_EQ(out, -1);
        EXPECT_TRUE(has_error(cap.take(), "temp_correct.cpp", c.text)) << c.text;
    }
}

// The count includes the "." and ".." entries and the descriptor opendir itself uses. That surplus
// is the same on each call, so only the difference between two counts means anything.
int open_descriptors()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

// Gives each test its own directory holding a full table file in which an entry's value is its own
// index, so a read from the wrong offset shows up at once.
class TauFile : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = test_temp_dir("dz_tau");
        ASSERT_FALSE(dir_.empty());
        path_ = dir_ + "/tau_H.bin";
        std::vector<uint16_t> t(TAU_TABLE_SIZE);
        for (int i = 0; i < TAU_TABLE_SIZE; i++)
            t[i] = static_cast<uint16_t>(i);
        FILE *f = fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(t.data(), 2, t.size(), f), t.size());
        fclose(f);
    }
    // GoogleTest also runs this when an assertion in SetUp has failed, so a partly prepared
    // directory is removed too.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string dir_;
    std::string path_;
};

TEST_F(TauFile, ReadsAndWritesOneEntry)
{
    // Both counts are taken outside the block below, because capturing stdout holds descriptors of
    // its own until take() restores it.
    const int before = open_descriptors();
    std::string log;
    {
        log_capture cap(1);
        uint16_t v = 0;
        EXPECT_EQ(tau_data_read(path_.c_str(), 100, &v), 0);
        EXPECT_EQ(v, 100);
        EXPECT_EQ(tau_data_write(path_.c_str(), 200, 1234), 0);
        EXPECT_EQ(tau_data_read(path_.c_str(), 200, &v), 0);
        EXPECT_EQ(v, 1234);
        // The neighbour of the entry just written still holds its index, so the write touched two
        // bytes and no more.
        EXPECT_EQ(tau_data_read(path_.c_str(), 201, &v), 0);
        EXPECT_EQ(v, 201);

        v = 9;
        EXPECT_EQ(tau_data_read((dir_ + "/missing.bin").c_str(), 1, &v), -3);
        EXPECT_EQ(tau_data_write((dir_ + "/missing.bin").c_str(), 1, 1), -3);
        // TAU_TABLE_SIZE is the first index past the end. Reading it finds no data, and writing it
        // must not make the file longer, which the size check below confirms.
        EXPECT_EQ(tau_data_read(path_.c_str(), TAU_TABLE_SIZE, &v), -3);
        EXPECT_EQ(tau_data_write(path_.c_str(), TAU_TABLE_SIZE, 1), -3);
        EXPECT_EQ(tau_data_read(nullptr, 1, &v), -1);
        EXPECT_EQ(tau_data_read(path_.c_str(), 1, nullptr), -1);
        // Still the marker from before the failed calls: none of the refused reads stored
        // anything.
        EXPECT_EQ(v, 9);
        log = cap.take();
    }
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(std::filesystem::file_size(path_), 2u * TAU_TABLE_SIZE);
    // A write to a missing file must fail without creating it.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing.bin"));
    for (const char *text : {"file open fail", "file read fail", "file seek fail", "file_name or tau_value is NULL"})
        EXPECT_TRUE(has_error(log, "temp_correct.cpp", text)) << text;
}

} // namespace
