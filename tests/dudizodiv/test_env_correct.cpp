// Environment factors, NUC conversions, NUC-T tables and the sample's re-mapping chain.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dz_fixture.h"

namespace {

// A linear curve, NUC(T) = 40 T - 8000: NUC 4000 at 300 K.
constexpr nuc_coef_param linear_coef = {-8000, 40 << 20, 0};

// Entry i is first + step * i, narrowed to 16 bits. The steepest ramp used here, 3000 + 4 * 8191 =
// 35764, still fits, so no table wraps and each stays sorted.
std::vector<uint16_t> ramp_table(int first, int step)
{
    std::vector<uint16_t> t(NUC_TABLE_SIZE);
    for (int i = 0; i < NUC_TABLE_SIZE; i++)
        t[i] = static_cast<uint16_t>(first + step * i);
    return t;
}

// The °C whose search target, (°C + 273.15) x 16 in single precision, is t16 as nearly as
// a float allows: ties between entries must be met exactly.
float celsius_of_sixteenths(double t16)
{
    // The target is rounded to float before the walk, because the comparison below is between
    // floats and a double target might never be equalled.
    const float want = static_cast<float>(t16);
    float c = static_cast<float>(t16 / 16 - 273.15);
    // Moves one float at a time towards the target, evaluating the same single-precision
    // expression as the search. If no float hits it exactly, the walk swings between two
    // neighbours until the 64 steps run out, and the result is one of them.
    for (int i = 0; i < 64 && (c + 273.15f) * 16 != want; i++)
        c = std::nextafter(c, (c + 273.15f) * 16 < want ? INFINITY : -INFINITY);
    return c;
}

// Module units count emissivity and transmittance in 1/128 and temperatures in whole kelvins; fine
// units use 1/16384 and 1/16 K. The same conditions go through both. Full scale gives K_E 16383
// from module units but 16384 from fine ones, a difference the expectations keep on purpose.
TEST(EnvFactor, ModuleAndFineUnits)
{
    env_factor f{};
    env_param env = {128, 128, 300, 300};
    ASSERT_EQ(calculate_KE_and_BE(&env, &linear_coef, GAIN_HIGH, &f), 0);
    EXPECT_EQ(f.K_E, 16383);
    EXPECT_EQ(f.B_E, 0);

    // Half the emissivity: the reflected temperature's NUC becomes the offset.
    env = {64, 128, 250, 300};
    // With emissivity 0.5 the gain doubles, 2 * 16383 = 32766, and the offset is NUC * (1 - 0.5) /
    // 0.5. The expected 4000 is the curve at the fourth member, 300 K. The third, 250 K, would
    // give 2000, so swapping the two temperatures fails here.
    ASSERT_EQ(calculate_KE_and_BE(&env, &linear_coef, GAIN_HIGH, &f), 0);
    EXPECT_EQ(f.K_E, 32766);
    EXPECT_EQ(f.B_E, 4000);

    // 300 * 16 is 300 K in sixteenths, and 16384 stands for 1.0 as 128 did above.
    env_param fine = {16384, 16384, 300 * 16, 300 * 16};
    ASSERT_EQ(calculate_new_KE_and_BE(&fine, &linear_coef, GAIN_HIGH, &f), 0);
    EXPECT_EQ(f.K_E, 16384);
    EXPECT_EQ(f.B_E, 0);
    fine = {8192, 16384, 250 * 16, 300 * 16};
    ASSERT_EQ(calculate_new_KE_and_BE(&fine, &linear_coef, GAIN_HIGH, &f), 0);
    EXPECT_EQ(f.K_E, 32768);
    EXPECT_EQ(f.B_E, 4000);
}

TEST(EnvFactor, RangesByGainMode)
{
    struct range_case {
        bool fine;
        env_param env;
        uint8_t gain;
        int ret;
        const char *text;
    };
    // The refused temperatures lie one unit outside a limit: 431 and 229 around 230..430 K, 874
    // past 873 K, 6881 past 430 * 16 and 13969 past 873 * 16. The values 431 and 6881 appear again
    // in low gain, where they must pass, which shows that the limit depends on the gain mode.
    const range_case cases[] = {
        {false, {128, 128, 431, 300}, GAIN_HIGH, -1, "Ta or Tu is invalid in high gain mode"},
        {false, {128, 128, 300, 229}, GAIN_HIGH, -1, "Ta or Tu is invalid in high gain mode"},
        {false, {128, 128, 431, 300}, GAIN_LOW, 0, nullptr},
        {false, {128, 128, 874, 300}, GAIN_LOW, -1, "Ta or Tu is invalid in low gain mode"},
        {false, {128, 128, 5000, 1}, 2, 0, nullptr},
        {false, {0, 128, 300, 300}, GAIN_HIGH, -1, "EMS is invalid"},
        {false, {128, 129, 300, 300}, GAIN_HIGH, -1, "TAU is invalid"},
        {true, {16385, 16384, 4800, 4800}, GAIN_HIGH, -1, "new EMS is invalid"},
        {true, {16384, 0, 4800, 4800}, GAIN_HIGH, -1, "new TAU is invalid"},
        {true, {16384, 16384, 6881, 4800}, GAIN_HIGH, -1, "new Ta or Tu is invalid in high gain mode"},
        {true, {16384, 16384, 6881, 4800}, GAIN_LOW, 0, nullptr},
        {true, {16384, 16384, 4800, 13969}, GAIN_LOW, -1, "new Ta or Tu is invalid in low gain mode"},
    };
    for (const range_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.env.EMS << " " << c.env.TAU << " " << c.env.TA << " " << c.env.TU);
        log_capture cap(1);
        // The -5 is a marker no valid factor here produces: if K_E still holds it after a refusal,
        // the operation gave up before writing its result.
        env_factor f = {-5, -5};
        const int ret = c.fine ? calculate_new_KE_and_BE(&c.env, &linear_coef, c.gain, &f)
                               : calculate_KE_and_BE(&c.env, &linear_coef, c.gain, &f);
        EXPECT_EQ(ret, c.ret);
        const std::string log = cap.take();
        if (c.text) {
            EXPECT_TRUE(has_error(log, "temp_correct.cpp", c.text)) << log;
            EXPECT_EQ(f.K_E, -5);
        } else {
            // Success must also be silent, so a case that passes but still logs a complaint is
            // caught.
            EXPECT_TRUE(log.empty()) << log;
        }
    }
}

// Taking the NUC from the table instead of the curve must give the same neutral factor for full
// emissivity and transmittance. Here module units reach 16384 exactly, unlike the 16383 of the
// curve version.
TEST(EnvFactor, FromTheNucTable)
{
    const std::vector<uint16_t> table = high_gain_table();
    env_factor f{};
    env_param env = {128, 128, 300, 300};
    ASSERT_EQ(calculate_org_KE_and_BE_with_nuc_t(&env, table.data(), GAIN_HIGH, &f), 0);
    EXPECT_EQ(f.K_E, 16384);
    EXPECT_EQ(f.B_E, 0);
    env_param fine = {16384, 16384, 4800, 4800};
    ASSERT_EQ(calculate_new_KE_and_BE_with_nuc_t(&fine, table.data(), GAIN_HIGH, &f), 0);
    EXPECT_EQ(f.K_E, 16384);
    EXPECT_EQ(f.B_E, 0);

    log_capture cap(1);
    EXPECT_EQ(calculate_org_KE_and_BE_with_nuc_t(&env, nullptr, GAIN_HIGH, &f), -1);
    // A table of zeros passes the null check but has no usable entry, so the failure comes from
    // the lookup inside the operation and must be passed on as -1 with its own message.
    const std::vector<uint16_t> empty(NUC_TABLE_SIZE, 0);
    EXPECT_EQ(calculate_new_KE_and_BE_with_nuc_t(&fine, empty.data(), GAIN_HIGH, &f), -1);
    const std::string log = cap.take();
    EXPECT_TRUE(has_error(log, "temp_correct.cpp", " env_param or nuc_table or env_factor is invalid"));
    EXPECT_TRUE(has_error(log, "temp_correct.cpp", "reverse calculate NUC value failed"));
}

// Both directions work in fixed point with K_E 16384 as 1.0. The results are 14-bit NUCs, so they
// are limited to 0..16383 and not to what uint16_t can hold: 40000 would fit in the type but must
// still become 16383, and -8000 must become 0 and not wrap to 57536.
TEST(NucConversion, ResultsClampTheirTrueValue)
{
    struct clamp_case {
        env_factor f;
        uint16_t nuc;
        uint16_t recalc;  // (nuc * K_E >> 14) - B_E
        uint16_t reverse; // ((nuc + B_E) << 14) / K_E
    };
    // The last row has a gain of 2. Applying it gives 3000 * 2 - 1000 = 5000, and removing it
    // gives (3000 + 1000) / 2 = 2000.
    const clamp_case cases[] = {
        {{16384, 0}, 5000, 5000, 5000},
        {{16384, 24000}, 16000, 0, 16383},     // true values -8000 and 40000
        {{16384, -20000}, 16000, 16383, 0},    // 36000 and -4000
        {{32768, 1000}, 3000, 5000, 2000},
    };
    for (const clamp_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.f.K_E << " " << c.f.B_E << " " << c.nuc);
        // No row expects 1, so an output the call left unwritten cannot pass as a result.
        uint16_t out = 1;
        ASSERT_EQ(recalc_NUC_with_env_correct(&c.f, c.nuc, &out), 0);
        EXPECT_EQ(out, c.recalc);
        ASSERT_EQ(reverse_calc_NUC_without_env_correct(&c.f, c.nuc, &out), 0);
        EXPECT_EQ(out, c.reverse);
    }

    struct curve_case {
        nuc_coef_param coef;
        double kelvin;
        uint16_t nuc;
    };
    // With P1 and P2 zero the curve is the constant P0, which isolates the clamp: -100000 must
    // give 0 and 20000 must give 16383, whatever the temperature.
    for (const curve_case &c : {curve_case{linear_coef, 300.0, 4000}, curve_case{{-100000, 0, 0}, 300.0, 0},
                                curve_case{{20000, 0, 0}, 300.0, 16383}}) {
        uint16_t out = 1;
        ASSERT_EQ(reverse_calc_NUC_with_env_correct(&c.coef, &out, c.kelvin), 0);
        EXPECT_EQ(out, c.nuc) << c.coef.P0 << " " << c.kelvin;
    }
    uint16_t out = 0;
    // 26.85 °C is 300 K, but neither 26.85 nor 273.15 is exact in binary, so the NUC may fall one
    // short of 4000 or one over.
    ASSERT_EQ(calculate_nuc_with_nuc_factor(&linear_coef, &out, 26.85f), 0);
    EXPECT_NEAR(out, 4000, 1);

    log_capture cap(1);
    // K_E is the divisor when the correction is removed, so zero has to be refused before the
    // division. The output keeps its 9.
    const env_factor zero = {0, 0};
    out = 9;
    EXPECT_EQ(reverse_calc_NUC_without_env_correct(&zero, 100, &out), -1);
    EXPECT_EQ(out, 9);
    EXPECT_EQ(recalc_NUC_with_env_correct(nullptr, 100, &out), -1);
    EXPECT_EQ(reverse_calc_NUC_with_env_correct(nullptr, &out, 300), -1);
    const std::string log = cap.take();
    EXPECT_TRUE(has_error(log, "temp_correct.cpp", "K_E is invalid"));
    EXPECT_TRUE(has_error(log, "temp_correct.cpp", "env_factor is NULL"));
    EXPECT_TRUE(has_error(log, "temp_correct.cpp", "nuc_factor is NULL"));
}

// The table has one entry for every two NUC values, so a match at index i is reported as NUC 2 *
// i. The cases cover a match within 1, a choice between two neighbours, targets outside the table,
// and both sort directions.
TEST(NucConversion, TableSearch)
{
    const std::vector<uint16_t> rising = ramp_table(3000, 1);   // 3000 .. 11191
    const std::vector<uint16_t> steps = ramp_table(3000, 4);    // 3000 .. 35764
    std::vector<uint16_t> plateau = rising;
    // The fill value refers to an element inside the filled range. That works because the element
    // is first overwritten with its own value. Entries 100 to 109 all become 3100 and entry 110 is
    // still 3110, so the table stays sorted.
    std::fill(plateau.begin() + 100, plateau.begin() + 110, plateau[100]);
    std::vector<uint16_t> falling = steps;
    std::reverse(falling.begin(), falling.end());
    struct search_case {
        const char *name;
        // Held by reference, so the vectors declared above must outlive the cases.
        const std::vector<uint16_t> &table;
        double t16;
        uint16_t nuc;
    };
    // In the steps table, entries 100 and 101 are 3400 and 3404. A target of 3401.2 picks index
    // 100, NUC 200, while the midpoint 3402 picks index 101, NUC 202. In the falling table index 8
    // is 4 above index 9, so falling[9] + 1.2 stays at 9, NUC 18, and falling[9] + 2.8 moves to 8,
    // NUC 16.
    const search_case cases[] = {
        {"first entry", rising, 3000.25, 0},
        {"entry i", rising, 3500, 1000},
        {"above the end searches the end minus 1", rising, 20000, 2 * 8190},
        {"below the start searches the start plus 1", rising, 100, 2},
        {"first of equal entries", plateau, 3100, 200},
        {"within 1 of an entry", steps, 3400.6, 200},
        {"nearer the lower entry", steps, 3401.2, 200},
        {"a tie goes up", steps, 3402, 202},
        {"nearer the upper entry", steps, 3402.8, 202},
        {"falling table, nearer the upper index", falling, falling[9] + 1.2, 18},
        {"falling table, nearer the lower index", falling, falling[9] + 2.8, 16},
    };
    for (const search_case &c : cases) {
        uint16_t nuc = 1;
        // The target goes through the helper because the tie case needs exactly 3402: an error of
        // one float would decide it by distance and no longer test the tie rule.
        EXPECT_EQ(reverse_calc_NUC_with_nuc_t(c.table.data(), &nuc, celsius_of_sixteenths(c.t16)), 0) << c.name;
        EXPECT_EQ(nuc, c.nuc) << c.name;
    }

    // Captured at level 0, unlike the other tests, because the debug lines are checked too.
    log_capture cap(0);
    const std::vector<uint16_t> zero(NUC_TABLE_SIZE, 0);
    uint16_t nuc = 5;
    EXPECT_EQ(reverse_calc_NUC_with_nuc_t(zero.data(), &nuc, 20.0f), -1);
    // A failed search sets its output to 0, whereas the refused conversions in the previous test
    // leave theirs untouched. Callers must go by the status, since 0 is also the valid result for
    // the first entry.
    EXPECT_EQ(nuc, 0);
    EXPECT_EQ(reverse_calc_NUC_with_nuc_t(rising.data(), &nuc, celsius_of_sixteenths(3500)), 0);
    const std::string log = cap.take();
    EXPECT_TRUE(has_error(log, "temp_correct.cpp", "reverse calculate failed"));
    EXPECT_TRUE(has_line(log, "debug", "temp_correct.cpp", "NUC_MAX=11191,NUC_MIN=3000"));
    EXPECT_TRUE(has_line(log, "debug", "temp_correct.cpp", "i=500,nuc_value=1000"));
}

// The entry is chosen by nuc / 2, so 3 reads index 1, 3001, and 16383 reads the last index, 8191.
// Larger values, up to 65535, also read the last entry and do not run past the table.
TEST(NucConversion, RemapTemp)
{
    const std::vector<uint16_t> table = ramp_table(3000, 1);
    struct remap_case {
        uint16_t nuc;
        uint16_t t16;
    };
    for (const remap_case &c : {remap_case{0, 3000}, remap_case{3, 3001}, remap_case{16383, 3000 + 8191},
                                remap_case{16384, 3000 + 8191}, remap_case{65535, 3000 + 8191}}) {
        uint16_t out = 0;
        ASSERT_EQ(remap_temp(table.data(), c.nuc, &out), 0);
        EXPECT_EQ(out, c.t16) << c.nuc;
    }
    log_capture cap(1);
    uint16_t out = 0;
    EXPECT_EQ(remap_temp(nullptr, 10, &out), -1);
    EXPECT_TRUE(has_error(cap.take(), "temp_correct.cpp", "nuc_table is NULL"));
}

TEST(NucTable, GeneratorsWriteEveryEntry)
{
    struct gen_case {
        const char *name;
        // A function pointer lets both generators go through the same checks with their own curve
        // and limits.
        int (*generate)(const nuc_coef_param *, uint16_t *);
        nuc_coef_param coef;
        uint16_t low;
        uint16_t high;
        double t_low;
        double t_high;
    };
    // The limits are whole kelvins in sixteenths: 253 * 16 = 4048 and 423 * 16 = 6768 for high
    // gain, 273 * 16 = 4368 and 823 * 16 = 13168 for low gain.
    const gen_case cases[] = {
        {"high gain", generate_high_gain_nuc_t, high_gain_coef, 4048, 6768, 253, 423},
        {"low gain", generate_low_gain_nuc_t, {-4000, 20 << 20, 0}, 4368, 13168, 273, 823},
    };
    for (const gen_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fill value 0xAAAA is 43690, far above any temperature these tables hold, so counting
        // it finds the entries that were never written.
        std::vector<uint16_t> t(NUC_TABLE_SIZE, 0xAAAA);
        ASSERT_EQ(c.generate(&c.coef, t.data()), 0);
        EXPECT_EQ(std::count(t.begin(), t.end(), 0xAAAA), 0);
        // The ends are limits of the range, not points on the curve: the low gain curve 20 T -
        // 4000 reaches NUC 0 at 200 K, yet the first entry must be 273 K.
        EXPECT_EQ(t.front(), c.low);
        EXPECT_EQ(t.back(), c.high);
        EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
        // A temperature's NUC by the curve reads the temperature back from the table.
        for (double k = c.t_low + 1; k < c.t_high; k += 7.5) {
            uint16_t nuc = 0;
            uint16_t t16 = 0;
            ASSERT_EQ(calculate_nuc_with_nuc_factor(&c.coef, &nuc, static_cast<float>(k - 273.15)), 0);
            ASSERT_EQ(remap_temp(t.data(), nuc, &t16), 0);
            // Two neighbouring NUCs share an entry. On the low gain curve they span 0.1 K, or 1.6
            // sixteenths, so the round trip cannot be exact and 2.5 leaves room for that and for
            // rounding.
            EXPECT_NEAR(t16, k * 16, 2.5) << k;
        }

        // A falling curve leaves nothing of what the memory held before.
        std::vector<uint16_t> f(NUC_TABLE_SIZE, 0xAAAA);
        // A negative slope makes NUC fall with temperature, the reverse of how the table is
        // normally filled. Only complete writing is checked here, not the values.
        const nuc_coef_param falling = {30000, -(c.coef.P1 >> 2), 0};
        ASSERT_EQ(c.generate(&falling, f.data()), 0);
        EXPECT_EQ(std::count(f.begin(), f.end(), 0xAAAA), 0);
    }
    log_capture cap(1);
    EXPECT_EQ(generate_low_gain_nuc_t(&high_gain_coef, nullptr), -1);
    EXPECT_TRUE(has_error(cap.take(), "temp_correct.cpp", "data is invalid"));
}

// With emissivity 1 and transmittance 16384 the surroundings have weight 1 - 1 = 0, so the
// measured temperature must come back unchanged whatever the air temperature is.
TEST(TempCorrect, IdentityAndInverse)
{
    for (float t : {-20.0f, 0.0f, 25.0f, 36.6f, 300.0f}) {
        float out = 0;
        ASSERT_EQ(temp_correct(16384, &out, 1.0f, 25.0f, t), 0);
        EXPECT_NEAR(out, t, 1e-3) << t;
    }
    // Through air at 25 °C a hot object reads cooler than it is; the correction undoes it.
    float seen = 0;
    float back = 0;
    // The object's share is 0.9 * 12000 / 16384, about 0.66, and the air supplies the rest. Mixing
    // the fourth powers of 373.15 K and 298.15 K this way gives about 79.5 °C as the reading.
    ASSERT_EQ(reverse_temp_correct(12000, &seen, 0.9f, 25.0f, 100.0f), 0);
    EXPECT_LT(seen, 100.0f);
    ASSERT_EQ(temp_correct(12000, &back, 0.9f, 25.0f, seen), 0);
    EXPECT_NEAR(back, 100.0f, 1e-3);

    log_capture cap(1);
    // One output serves all three refusals, so the 7 checked afterwards proves that none of them
    // wrote to it.
    float out = 7;
    EXPECT_EQ(temp_correct(16384, &out, 0.0005f, 25.0f, 30.0f), -1);
    EXPECT_EQ(temp_correct(0, &out, 1.0f, 25.0f, 30.0f), -1);
    EXPECT_EQ(reverse_temp_correct(0, &out, 1.0f, 25.0f, 30.0f), -1);
    EXPECT_EQ(out, 7);
    const std::vector<std::string> lines = log_lines(cap.take());
    // The five lines checked all belong to the first refusal: the emissivity, the transmittance
    // 16384, then the verdict, with an empty line after each of the two values. The refusals for
    // transmittance 0 follow, so the count is only a lower limit.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_NE(lines[0].find("/temp_correct] ems=0.000500"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "");
    EXPECT_NE(lines[2].find("/temp_correct] tau=16384"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "");
    EXPECT_NE(lines[4].find("/temp_correct] data is invalid"), std::string::npos) << lines[4];
}

// The fourth power of the measured temperature is mostly taken without pow: every result must
// still be the bits of the formula computed with pow, over the range a core measures, floats
// next to each other, and extremes.
TEST(TempCorrect, GivesTheBitsOfTheFormulaWithPow)
{
    auto formula = [](uint16_t tau, float ems, float ta, float measured) {
        // The product is computed twice, here in double for the share of the surroundings and
        // below in float for the divisor. The two can differ in the last bits, so merging them or
        // changing a type would break the bitwise comparison.
        const double g = static_cast<double>(ems) * tau / 16384;
        const float tm = static_cast<float>(measured + 273.15);
        double r = std::pow(static_cast<double>(tm), 4) - (1 - g) * std::pow(ta + 273.15, 4);
        // When the surroundings alone account for more than was measured, the remainder is
        // negative and its square root would be NaN. Setting it to 0 gives -273.15 °C.
        if (r < 0)
            r = 0;
        const float gf = ems * static_cast<float>(tau) / 16384.0f;
        return static_cast<float>(std::sqrt(std::sqrt(r / gf)) - 273.15);
    };
    std::vector<float> temps = {-273.15f, -273.0f, -300.0f, 0.0f, 1e-30f, -1e-30f, 1e30f, -1e30f, 3e38f, 25.0f};
    // A fixed seed gives the same temperatures in every run, so a failure can be repeated. The
    // multiplication relies on unsigned wraparound.
    uint32_t seed = 5;
    for (int i = 0; i < 150000; i++) {
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^24 and scaling by
        // 2100 spreads them over roughly -100 to 2000 °C.
        temps.push_back(-100.0f + static_cast<float>(seed >> 8) * (2100.0f / 16777216.0f));
    }
    // Fills the list up to 200000 with consecutive floats. The 49990 steps from 36.0 cover only
    // about 0.19 °C, dense enough to show a last-bit error that random samples may miss.
    for (float t = 36.0f; temps.size() < 200000; t = std::nextafter(t, 100.0f))
        temps.push_back(t);
    struct params {
        uint16_t tau;
        float ems, ta;
    };
    for (const params &p : {params{16384, 1.0f, 25.0f}, params{12000, 0.95f, 21.5f}, params{900, 0.3f, -10.0f}})
        for (float t : temps) {
            float out = 0;
            ASSERT_EQ(temp_correct(p.tau, &out, p.ems, p.ta, t), 0);
            const float want = formula(p.tau, p.ems, p.ta, t);
            // Bytes are compared because == would treat 0.0 and -0.0 as equal and would reject
            // identical NaNs.
            ASSERT_EQ(std::memcmp(&out, &want, sizeof out), 0) << t << " tau " << p.tau << ": " << out << " not " << want;
        }
}

// Recalibration keeps one coefficient pair and computes the other so that the chain of both reads
// the wanted temperature. Each result is therefore checked by feeding both pairs to
// env_temp_calculate, not by its coefficients.
TEST(KbRecalibration, PointsReadTheirTargets)
{
    const int32_t stage1[2] = {1024, 0};
    const int32_t stage2[2] = {1000, 500};
    int32_t fresh[2] = {};
    double t = 0;

    ASSERT_EQ(single_point_recalibrate_KB(stage1, 3000, fresh, 37.5), 0);
    ASSERT_EQ(env_temp_calculate(stage1, fresh, 3000, &t), 0);
    EXPECT_DOUBLE_EQ(t, 37.5);

    // Two readings with two targets fix both a slope and an offset. They are stored as 32-bit
    // integers, so the targets are met within 0.1 and not exactly.
    ASSERT_EQ(double_point_recalibrate_KB(stage2, 100, 200, 10.0, 20.0, fresh), 0);
    ASSERT_EQ(env_temp_calculate(stage2, fresh, 100, &t), 0);
    EXPECT_NEAR(t, 10.0, 0.1);
    ASSERT_EQ(env_temp_calculate(stage2, fresh, 200, &t), 0);
    EXPECT_NEAR(t, 20.0, 0.1);

    log_capture cap(1);
    const int32_t flat[2] = {0, 100};
    // The 42s must survive both refusals. Equal readings leave no difference to divide by, and a
    // first-stage K of 0 has the same effect because it maps different readings to one value.
    fresh[0] = fresh[1] = 42;
    EXPECT_EQ(double_point_recalibrate_KB(stage2, 150, 150, 10.0, 20.0, fresh), -1);
    EXPECT_EQ(double_point_recalibrate_KB(flat, 100, 200, 10.0, 20.0, fresh), -1);
    EXPECT_EQ(std::pair(fresh[0], fresh[1]), std::pair(42, 42));
    EXPECT_EQ(env_temp_calculate(nullptr, stage2, 1, &t), -1);
    const std::string log = cap.take();
    EXPECT_TRUE(has_error(log, "temp_correct.cpp", "readings are equal or K is 0"));
    EXPECT_TRUE(has_error(log, "temp_correct.cpp", "data is NULL"));
}

TEST(KtbtFactors, KnAndBn)
{
    const ktbt_param p = {16384, 0, 0};
    int32_t out[2] = {};
    ASSERT_EQ(calculate_Kn_and_Bn(&p, 10, 20, 1000, 500, out), 0);
    // The slope is 500 / 10 = 50 with 10 fractional bits, 50 * 1024 = 51200. The offset has the
    // same scale, 1000 * 1024 = 1024000 before the subtraction, and ends at -51200.
    EXPECT_EQ(out[0], 51200);             // (500 * 16384 / 10) >> 4
    EXPECT_EQ(out[1], 1024000 - 51200 * 21);

    log_capture cap(1);
    // A gain of 0 and two equal temperatures are both refused; equal ones would make the divisor
    // 0.
    const ktbt_param no_gain = {0, 0, 0};
    EXPECT_EQ(calculate_Kn_and_Bn(&no_gain, 10, 20, 1000, 500, out), -1);
    EXPECT_EQ(calculate_Kn_and_Bn(&p, 20, 20, 1000, 500, out), -1);
    EXPECT_TRUE(has_error(cap.take(), "temp_correct.cpp", "kt_info is invalid"));
}

TEST(NucHelpers, StartAndEndOfChange)
{
    const uint16_t v[] = {5, 5, 5, 6, 7, 7, 9, 9, 9};
    struct addr_case {
        uint16_t range[2];
        int count;
        int ret;
        uint16_t out[2];
    };
    // The search runs up from the first address and down from the second. From 0 the value first
    // changes at index 3, and going down from 8 the run of 9s begins at index 6. In the second
    // case index 5 lies in the run of 7s, which begins at 4.
    const addr_case cases[] = {
        {{0, 8}, 9, 0, {3, 6}},
        {{3, 5}, 9, 0, {4, 4}},
        {{6, 0}, 9, 0, {999, 999}}, // no change after 6, none at or below 0
        {{9, 2}, 9, -1, {999, 999}},
        {{0, 9}, 9, -1, {999, 999}},
    };
    log_capture cap(1);
    for (const addr_case &c : cases) {
        // Both entries start at 999 because finding no change returns 0 and leaves them as they
        // were. A caller that needs to tell this apart must preset them too.
        uint16_t out[2] = {999, 999};
        EXPECT_EQ(find_start_and_end_addr(v, c.range, c.count, out), c.ret);
        EXPECT_EQ(std::pair(out[0], out[1]), std::pair(c.out[0], c.out[1])) << c.range[0] << " " << c.range[1];
    }
    EXPECT_TRUE(has_error(cap.take(), "temp_correct.cpp", "start or end addr is invalid"));
}

TEST(NucHelpers, NucValueAndRatio)
{
    // 25 values at a corner: the buffer is the call's own and large enough.
    frame f(3, 3, [](int, int) { return uint16_t{100}; });
    f.at(0, 0) = 5000;
    uint16_t v = 0;
    // Of the 25 positions of a 5 x 5 window at the corner, 16 fall outside the frame and take the
    // centre's value. After one highest and one lowest value are dropped, 23 remain, and the + 11
    // rounds the division to nearest, giving 3509.
    ASSERT_EQ(get_NUC_value(f.data(), f.size(), 0, 0, &v), 0);
    EXPECT_EQ(v, (16 * 5000 + 7 * 100 + 11) / 23); // 17 x 5000 and 8 x 100, trimmed
    // From the opposite corner the window contains the 5000 once. It is dropped as the highest
    // value, so the average stays at 100.
    ASSERT_EQ(get_NUC_value(f.data(), f.size(), 2, 2, &v), 0);
    EXPECT_EQ(v, 100);

    struct ratio_case {
        uint16_t a, b, c, d, want;
    };
    // The result is (a - b) / (c - d) with 16384 as 1.0. A zero divisor gives 16384, a negative
    // numerator gives 0, and a ratio above 1, such as 900 / 200, is held at 16384.
    for (const ratio_case &c : {ratio_case{100, 0, 200, 0, 8192}, ratio_case{300, 100, 500, 100, 8192},
                                ratio_case{5, 5, 9, 9, 16384}, ratio_case{7, 1, 9, 9, 16384},
                                ratio_case{0, 100, 200, 0, 0}, ratio_case{900, 0, 200, 0, 16384}})
        EXPECT_EQ(calc_ratio_q14(c.a, c.b, c.c, c.d), c.want) << c.a << " " << c.b << " " << c.c << " " << c.d;
}

// The re-mapping of a measured temperature as the module sample chains it.
uint16_t remap_through_chain(const std::vector<uint16_t> &table, const env_factor &module_f,
                             const env_factor &new_f, double kelvin)
{
    uint16_t nuc = 0;
    uint16_t raw = 0;
    uint16_t fresh = 0;
    uint16_t t16 = 0;
    // Steps back from temperature to the NUC the module ended with, removes the module's factors
    // to get the raw NUC, applies the new ones and reads the table again. The order matters, since
    // the new factors apply to the raw NUC. EXPECT is used because ASSERT cannot return from a
    // function with a result.
    EXPECT_EQ(reverse_calc_NUC_with_nuc_t(table.data(), &nuc, static_cast<float>(kelvin - 273.15)), 0);
    EXPECT_EQ(reverse_calc_NUC_without_env_correct(&module_f, nuc, &raw), 0);
    EXPECT_EQ(recalc_NUC_with_env_correct(&new_f, raw, &fresh), 0);
    EXPECT_EQ(remap_temp(table.data(), fresh, &t16), 0);
    return t16;
}

TEST(SampleChain, RemapsAMeasuredTemperature)
{
    const std::vector<uint16_t> table = high_gain_table();
    const std::vector<uint16_t> air(TAU_TABLE_SIZE, 16384);
    uint16_t tau = 0;
    ASSERT_EQ(read_tau(air.data(), &tau, 0.8f, 27.0f, 5.0f), 0);
    // The new transmittance must be exactly full scale here; otherwise the unchanged-conditions
    // check further down would compare two different situations.
    ASSERT_EQ(tau, 16384);

    const env_param module_env = {128, 128, 300, 300};
    env_factor module_f{};
    ASSERT_EQ(calculate_KE_and_BE(&module_env, &high_gain_coef, GAIN_HIGH, &module_f), 0);
    // 300.15 K is 4802.4 sixteenths, and the cast cuts it to 4802.
    const int32_t t_air = static_cast<int32_t>((27 + 273.15) * 16);
    const env_param same = {16384, tau, t_air, t_air};
    env_factor same_f{};
    ASSERT_EQ(calculate_new_KE_and_BE(&same, &high_gain_coef, GAIN_HIGH, &same_f), 0);

    for (double kelvin : {260.0, 290.5, 300.15, 350.0, 400.25, 420.0})
        EXPECT_NEAR(remap_through_chain(table, module_f, same_f, kelvin), kelvin * 16, 2) << kelvin;

    // With less emissivity the object's own radiation counts for more: a warm one reads hotter.
    const env_param dull = {static_cast<int32_t>(0.9 * 16384), tau, t_air, t_air};
    env_factor dull_f{};
    ASSERT_EQ(calculate_new_KE_and_BE(&dull, &high_gain_coef, GAIN_HIGH, &dull_f), 0);
    EXPECT_GT(remap_through_chain(table, module_f, dull_f, 350.0), 350.0 * 16 + 16);
}

} // namespace

namespace {

// One variable of one operation: its range as the library's documentation gives it, the call
// with every other argument at a value inside its own range, and the text of the refusal.
struct bound_row {
    std::string what;
    // Takes a double for whole and real variables alike and converts it inside, so one loop can
    // drive all rows. It returns the operation's status.
    std::function<int(double)> call;
    double lo, hi;
    bool lo_in, hi_in; // the bound itself is inside
    double step;       // one beyond: 1 for a whole number, a hair for a real
    std::string text;
};

// Every factor operation (module and fine units, by the curve and by the table) in each gain
// mode that checks the temperatures: each of EMS, TAU, TA and TU.
void add_factor_rows(std::vector<bound_row> *rows, const std::vector<uint16_t> &table)
{
    struct op {
        const char *name;
        bool fine;
        std::function<int(const env_param &, uint8_t)> call;
    };
    const op ops[] = {
        {"module", false, [](const env_param &e, uint8_t g) { env_factor f; return calculate_KE_and_BE(&e, &linear_coef, g, &f); }},
        {"fine", true, [](const env_param &e, uint8_t g) { env_factor f; return calculate_new_KE_and_BE(&e, &linear_coef, g, &f); }},
        {"module by table", false,
         [&table](const env_param &e, uint8_t g) { env_factor f; return calculate_org_KE_and_BE_with_nuc_t(&e, table.data(), g, &f); }},
        {"fine by table", true,
         [&table](const env_param &e, uint8_t g) { env_factor f; return calculate_new_KE_and_BE_with_nuc_t(&e, table.data(), g, &f); }},
    };
    for (const op &o : ops) {
        // Half of full scale and 300 K (4800 sixteenths) lie inside the limits of both gain modes,
        // so a refusal can only come from the one variable being changed.
        const env_param mid = o.fine ? env_param{8192, 8192, 4800, 4800} : env_param{64, 64, 300, 300};
        const int32_t ems_max = o.fine ? 16384 : 128, t_min = o.fine ? 3680 : 230;
        const std::string pre = o.fine ? "new " : "";
        for (uint8_t gain : {uint8_t{GAIN_HIGH}, uint8_t{GAIN_LOW}}) {
            const bool high = gain == GAIN_HIGH;
            const int32_t t_max = o.fine ? (high ? 6880 : 13968) : (high ? 430 : 873);
            const std::string t_text = pre + "Ta or Tu is invalid in " + (high ? "high" : "low") + " gain mode";
            struct var {
                const char *name;
                // A pointer to member lets a single lambda set whichever of the four fields the
                // row is about.
                int32_t env_param::*field;
                int32_t lo, hi;
                std::string text;
            };
            const var vars[] = {{"EMS", &env_param::EMS, 1, ems_max, pre + "EMS is invalid"},
                                {"TAU", &env_param::TAU, 1, ems_max, pre + "TAU is invalid"},
                                {"TA", &env_param::TA, t_min, t_max, t_text},
                                {"TU", &env_param::TU, t_min, t_max, t_text}};
            for (const var &v : vars) {
                // The lambda outlives this loop and the ops array, so it takes copies of the call
                // and the field pointer. The table versions still refer to the caller's table,
                // which must live as long as the rows.
                auto call = o.call;
                auto field = v.field;
                rows->push_back({std::string(o.name) + (high ? ", high gain, " : ", low gain, ") + v.name,
                                 [call, field, mid, gain](double x) {
                                     // Each call starts from a new copy of the middle values, so
                                     // one probe leaves nothing behind for the next.
                                     env_param e = mid;
                                     e.*field = static_cast<int32_t>(x);
                                     return call(e, gain);
                                 },
                                 double(v.lo), double(v.hi), true, true, 1, v.text});
            }
        }
    }
}

} // namespace

TEST(Ranges, EveryBoundOfEveryVariableAndOneBeyond)
{
    const std::vector<uint16_t> table = high_gain_table();
    const std::vector<uint16_t> tau(TAU_TABLE_SIZE, 12000);
    std::vector<bound_row> rows;
    add_factor_rows(&rows, table);
    auto u16_of = [](int (*fn)(uint16_t *, float)) {
        return [fn](double x) { uint16_t o; return fn(&o, static_cast<float>(x)); };
    };
    // Large enough to survive the conversion to float, where neighbours near 55 are about 0.000004
    // apart, and about 8 steps of 1/16384, so a fine-unit emissivity moves as well. It is also
    // below the 0.001 margins of the write columns.
    const double hair = 0.0005;
    rows.push_back({"write column of a distance", u16_of(get_dist_write_index), 0.249, 50.001, false, false, hair, "d is invalid"});
    // The lower bound belongs to the range and the upper does not: 0.25 is taken, while 50 itself
    // must be refused.
    rows.push_back({"read column of a distance", u16_of(get_dist_read_index), 0.25, 50, true, false, hair, "dist is invalid"});
    rows.push_back({"write row of an air temperature", u16_of(get_temp_write_index), -5, 55, true, true, hair, "temp is invalid"});
    rows.push_back({"band of a humidity", u16_of(get_hum_index), 0, 1, true, true, hair, "humidity is invalid"});
    rows.push_back({"write row of a target temperature",
                    [](double x) { uint16_t o; return get_target_temp_write_index(&o, x); }, 248.149, 1623.151, false,
                    false, hair, "target tempperature is invalid"});
    rows.push_back({"vapour pressure's humidity",
                    [](double x) { float o; return calculate_vapor_pressure(&o, static_cast<float>(x), 20); }, 0, 1, true,
                    true, hair, "x is invalid"});
    auto enhance = [&tau](bool ems) {
        // The flag is copied because it is a parameter that ends when enhance returns, while the
        // table is referenced and outlives the rows. All other inputs stay at values inside their
        // ranges.
        return [&tau, ems](double x) {
            env_correct_param p{5, 0.95f, 0.5f, 25, 25, {0, 0, 0}, 0};
            (ems ? p.ems : p.hum) = static_cast<float>(x);
            float out;
            return enhance_distance_temp_correct(&p, tau.data(), &out, 30) != 0 ? -1 : 0;
        };
    };
    rows.push_back({"distance correction's emissivity", enhance(true), 0, 1, true, true, hair, "ems is out of range"});
    rows.push_back({"distance correction's humidity", enhance(false), 0, 1, true, true, hair, "hum is out of range"});
    // Emissivity 0 is refused here but accepted by the distance correction above, so the two rows
    // differ in their lower bound.
    rows.push_back({"factor by distance, emissivity",
                    [&tau, &table](double x) {
                        env_correct_param p{5, static_cast<float>(x), 0.5f, 25, 25, {0, 0, 0}, 0};
                        env_factor f;
                        return calc_env_factor_with_dist_and_env_temp(&p, tau.data(), table.data(), &f);
                    },
                    0, 1, false, true, hair, "new EMS is invalid"});

    // Refused with its own text, or not refused for this variable (a later step may still fail).
    auto refused = [](const bound_row &r, double x) {
        log_capture cap(1);
        const int ret = r.call(x);
        // The text decides, not the status: a probe inside the range may still fail in a later
        // step for another reason, and that must not count as a refusal of this variable.
        const bool said = has_error(cap.take(), "temp_correct.cpp", r.text);
        EXPECT_TRUE(!said || ret != 0) << r.what << " at " << x << ": refused with status 0";
        return said;
    };
    for (const bound_row &r : rows) {
        SCOPED_TRACE(r.what);
        for (int side = 0; side < 2; side++) {
            // The step is signed to point outward on both sides, so bound + out is always beyond
            // the range and bound - out inside it. For a lower bound of 230 with step 1 these are
            // 229 and 231.
            const double bound = side ? r.hi : r.lo, out = side ? r.step : -r.step;
            const bool in = side ? r.hi_in : r.lo_in;
            // An inclusive bound is taken and the next value beyond it refused; an open bound is
            // refused and the value inside it taken.
            if (in) {
                EXPECT_FALSE(refused(r, bound)) << bound;
            } else {
                EXPECT_FALSE(refused(r, bound - out)) << bound - out;
                // A bound such as 0.249 has no exact float, and its rounded value may fall on
                // either side, so the bound itself is tried only when the conversion keeps it, as
                // with 0 or 50.
                if (static_cast<float>(bound) == bound) { // as the operation's float sees it
                    EXPECT_TRUE(refused(r, bound)) << bound;
                }
            }
            EXPECT_TRUE(refused(r, bound + out)) << bound + out;
        }
    }
    // Any other gain mode leaves the temperatures unchecked.
    env_factor f;
    // EMS and TAU stay valid because only the temperature check depends on the gain mode; 1 K and
    // 100000 K would be refused in high and in low gain.
    const env_param far = {64, 64, 1, 100000};
    EXPECT_EQ(calculate_KE_and_BE(&far, &linear_coef, 2, &f), 0);
}
