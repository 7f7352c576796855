// Values a caller should never pass, each refused by the SDK's temperature and image libraries
// with an error status and nothing written, or brought into the result's range: no write past a
// buffer, no signed overflow, no NaN or 65535 standing in for a temperature or a NUC value.
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "dz_fixture.h"
#include "ruzuzaradavu.h"

namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr uint32_t kSize = 16u | 12u << 16; // 16 x 12
constexpr uint16_t kUntouched = 0xBEEF;

// Outputs a row writes into; each starts as kUntouched so a refusal can show it wrote nothing.
struct outs {
    std::vector<uint16_t> frame = std::vector<uint16_t>(16 * 12, 4000);
    std::vector<uint16_t> values = std::vector<uint16_t>(9, kUntouched); // room for 3 x 3
    std::vector<uint16_t> tau_table = std::vector<uint16_t>(TAU_TABLE_SIZE, 12000);
    std::vector<uint16_t> blurred = std::vector<uint16_t>(16 * 12, kUntouched);
    uint16_t u16 = kUntouched;
    float f = -1234.5f;
    uint8_t flag = 77;
};

struct hostile_row {
    const char *what;
    std::function<int(outs &)> call;
    int code;                                // 0: accepted, its result checked by in_range
    std::function<bool(const outs &)> in_range; // for refusals: the outputs are untouched
};

bool untouched(const outs &o)
{
    for (uint16_t v : o.values)
        if (v != kUntouched)
            return false;
    for (uint16_t v : o.blurred)
        if (v != kUntouched)
            return false;
    return o.u16 == kUntouched && o.f == -1234.5f && o.flag == 77;
}

const nuc_coef_param kCoef = {-8000, 40 << 20, 0};
const ktbt_param kNoKtbt = {0, 0, 0};

} // namespace

TEST(HostileValues, RefusedOrBroughtIntoRange)
{
    const hostile_row rows[] = {
        // Neighbourhoods: n is taken as a byte, so -1 would be 255 x 255 values.
        {"square n = -1", [](outs &o) { return get_pixel_square_array(o.frame.data(), kSize, 3, 3, -1, o.values.data()); }, -1, untouched},
        {"square n = 0", [](outs &o) { return get_pixel_square_array(o.frame.data(), kSize, 3, 3, 0, o.values.data()); }, -1, untouched},
        {"square n = 259", [](outs &o) { return get_pixel_square_array(o.frame.data(), kSize, 3, 3, 259, o.values.data()); }, -1, untouched},
        {"row n = -1", [](outs &o) { return get_pixel_horz_neighb_array(o.frame.data(), kSize, 3, 3, -1, o.values.data()); }, -1, untouched},
        {"column n = -3", [](outs &o) { return get_pixel_vert_neighb_array(o.frame.data(), kSize, 3, 3, -3, o.values.data()); }, -1, untouched},
        // Radiometric correction.
        {"correct, emissivity NaN", [](outs &o) { return temp_correct(16384, &o.f, kNan, 25, 30); }, -1, untouched},
        {"correct, air infinite", [](outs &o) { return temp_correct(16384, &o.f, 1, kInf, 30); }, -1, untouched},
        {"correct, measured NaN", [](outs &o) { return temp_correct(16384, &o.f, 1, 25, kNan); }, -1, untouched},
        {"correct, measured -infinite", [](outs &o) { return temp_correct(16384, &o.f, 1, 25, -kInf); }, -1, untouched},
        {"reverse, object NaN", [](outs &o) { return reverse_temp_correct(16384, &o.f, 1, 25, kNan); }, -1, untouched},
        {"reverse, emissivity infinite", [](outs &o) { return reverse_temp_correct(16384, &o.f, kInf, 25, 30); }, -1, untouched},
        // NUC values of temperatures: 14 bits at most.
        {"NUC of NaN degrees", [](outs &o) { return calculate_nuc_with_nuc_factor(&kCoef, &o.u16, kNan); }, -1, untouched},
        {"NUC of infinite degrees", [](outs &o) { return calculate_nuc_with_nuc_factor(&kCoef, &o.u16, kInf); }, -1, untouched},
        {"NUC of 1e6 degrees", [](outs &o) { return calculate_nuc_with_nuc_factor(&kCoef, &o.u16, 1e6f); }, 0,
         [](const outs &o) { return o.u16 == NUC_MAX; }},
        {"NUC of NaN kelvin", [](outs &o) { return reverse_calc_NUC_with_env_correct(&kCoef, &o.u16, NAN); }, -1, untouched},
        {"NUC of infinite kelvin", [](outs &o) { return reverse_calc_NUC_with_env_correct(&kCoef, &o.u16, HUGE_VAL); }, -1, untouched},
        // Transmittance: at most 16384, the whole of it.
        {"recalc, distance NaN", [](outs &o) { return recalc_tau(12000, 2000, &o.u16, kNan, 0.1f); }, -1, untouched},
        {"recalc, coefficient infinite", [](outs &o) { return recalc_tau(12000, 2000, &o.u16, 5, kInf); }, -1, untouched},
        {"recalc, factor far above 1", [](outs &o) { return recalc_tau(16000, 100, &o.u16, 50, -1); }, 0,
         [](const outs &o) { return o.u16 == 16384; }},
        {"air row of NaN", [](outs &o) { return get_temp_read_index(&o.u16, kNan); }, -1, untouched},
        {"tau, air NaN", [](outs &o) { return read_tau(o.tau_table.data(), &o.u16, 0.5f, kNan, 5); }, -1, untouched},
        {"tau, humidity NaN", [](outs &o) { return read_tau(o.tau_table.data(), &o.u16, kNan, 25, 5); }, -1, untouched},
        {"tau, distance infinite", [](outs &o) { return read_tau(o.tau_table.data(), &o.u16, 0.5f, 25, kInf); }, -1, untouched},
        {"tau of a table above 1", [](outs &o) {
             std::fill(o.tau_table.begin(), o.tau_table.end(), 60000);
             return read_tau(o.tau_table.data(), &o.u16, 0.5f, 25, 5);
         }, 0, [](const outs &o) { return o.u16 == 16384; }},
        // Emissivity correction.
        {"emissivity column of NaN", [](outs &o) { return get_compatible_ems_read_index_of_ems_table(&o.u16, kNan); }, -1, untouched},
        {"emissivity of NaN", [](outs &o) { return read_compatible_ems_with_target_temp_and_org_ems(o.tau_table.data(), &o.f, 30, kNan); }, -1, untouched},
        {"emissivity at NaN degrees", [](outs &o) { return read_compatible_ems_with_target_temp_and_org_ems(o.tau_table.data(), &o.f, kNan, 0.9f); }, -1, untouched},
        {"distance correction, distance NaN", [](outs &o) {
             env_correct_param p{kNan, 0.95f, 0.5f, 25, 25, kNoKtbt, 0};
             return enhance_distance_temp_correct(&p, o.tau_table.data(), &o.f, 30) != 0 ? -1 : 0;
         }, -1, untouched},
        // Frame statistics and blur.
        {"overexposure share -0.1", [](outs &o) { return overexposure_detect(o.frame.data(), kSize, 3000, &o.flag, -0.1f); }, -1, untouched},
        {"overexposure share NaN", [](outs &o) { return overexposure_detect(o.frame.data(), kSize, 3000, &o.flag, kNan); }, -1, untouched},
        {"gain switch bright share NaN", [](outs &o) { return gain_switch_detect(o.frame.data(), kSize, {kNan, 9000, 0.1f, 3000}, &o.flag); }, -1, untouched},
        {"gain switch dark share -1", [](outs &o) { return gain_switch_detect(o.frame.data(), kSize, {0.1f, 9000, -1, 3000}, &o.flag); }, -1, untouched},
        {"blur of width 0", [](outs &o) { return gaussian_filter(o.frame.data(), kSize, 0, o.blurred.data(), 1.0f); }, -1, untouched},
        {"blur of width -3", [](outs &o) { return gaussian_filter(o.frame.data(), kSize, -3, o.blurred.data(), 1.0f); }, -1, untouched},
    };
    for (const hostile_row &row : rows) {
        SCOPED_TRACE(row.what);
        outs o;
        EXPECT_EQ(row.call(o), row.code);
        EXPECT_TRUE(row.in_range(o));
    }
}
