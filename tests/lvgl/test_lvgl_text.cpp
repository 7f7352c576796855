// The text decoder over its whole input class: every code point in each of its lengths, and the
// forms that are no UTF-8 (overlong, surrogates, past U+10FFFF, stray and cut sequences), each
// read as the characters it stands for and measured as their glyphs.
#include "lvgl_test_display.h"
#include "src/lv_internal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// UTF-8 as the standard writes it.
std::string encoded(uint32_t cp)
{
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | cp >> 6);
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | cp >> 12);
        s += char(0x80 | (cp >> 6 & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | cp >> 18);
        s += char(0x80 | (cp >> 12 & 0x3F));
        s += char(0x80 | (cp >> 6 & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

std::vector<uint32_t> decoded(const std::string &s)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        size_t before = i;
        out.push_back(lvi::utf8_next(s.data(), s.size(), &i));
        if (i <= before) {
            ADD_FAILURE() << "no progress at byte " << before;
            break;
        }
    }
    return out;
}

// The width the measure must give: the glyphs' advances and a letter space between two.
int width_of(const std::vector<uint32_t> &cps, int letter_space)
{
    int w = 0;
    for (uint32_t cp : cps)
        w += lv_font_get_glyph_width(nullptr, cp, 0);
    return w + (cps.size() > 1 ? letter_space * int(cps.size() - 1) : 0);
}

std::string hex(const std::string &s)
{
    std::string h;
    char b[4];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02X ", c);
        h += b;
    }
    return h;
}

constexpr uint32_t R = 0xFFFD;

} // namespace

TEST(LvglText, EveryCodePointAndEveryMalformedFormDecodesAndMeasures)
{
    test_display d(50, 50);
    // Every scalar value, in the length the standard gives it, comes back whole.
    for (uint32_t cp = 0; cp <= 0x10FFFF; cp++) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        const std::string s = encoded(cp) + "A";
        size_t i = 0;
        const uint32_t got = lvi::utf8_next(s.data(), s.size(), &i);
        if (got != cp || i != s.size() - 1) {
            ADD_FAILURE() << std::hex << "U+" << cp << " read as U+" << got << " over " << i << " bytes";
            break;
        }
    }
    struct row {
        const char *what;
        std::string bytes;
        std::vector<uint32_t> cps;
    };
    const row rows[] = {
        {"one byte", "A", {'A'}},
        {"two bytes", "\xC3\xA9", {0xE9}},
        {"three bytes", "\xE4\xB8\xAD", {0x4E2D}},
        {"four bytes, an emoji", "\xF0\x9F\x98\x80", {0x1F600}},
        {"an emoji in a name", "Cafe\xF0\x9F\x98\x80" "5G", {'C', 'a', 'f', 'e', 0x1F600, '5', 'G'}},
        {"the last of each length", "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF", {0x7F, 0x7FF, 0xFFFF, 0x10FFFF}},
        {"beside the surrogates", "\xED\x9F\xBF\xEE\x80\x80", {0xD7FF, 0xE000}},
        {"overlong '/' in two", "\xC0\xAF", {R, R}},
        {"overlong in two, C1", "\xC1\xBF", {R, R}},
        {"overlong in three", "\xE0\x9F\xBF", {R, R, R}},
        {"overlong NUL in three", "\xE0\x80\x80", {R, R, R}},
        {"overlong in four", "\xF0\x8F\xBF\xBF", {R, R, R, R}},
        {"a high surrogate", "\xED\xA0\x80", {R, R, R}},
        {"a low surrogate", "\xED\xBF\xBF", {R, R, R}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"a lead that never starts", "\xF5\x80\x80\x80", {R, R, R, R}},
        {"FE and FF", "\xFE\xFF", {R, R}},
        {"a stray continuation", "a\x80" "b\xBF", {'a', R, 'b', R}},
        {"two bytes cut at the end", "x\xC3", {'x', R}},
        {"three bytes cut at the end", "x\xE2\x82", {'x', R}},
        {"four bytes cut at the end", "x\xF0\x9F\x98", {'x', R}},
        {"four bytes cut by a letter", "\xF0\x9F\x98" "A", {R, 'A'}},
        {"three bytes cut by a letter", "\xE2" "A", {R, 'A'}},
        {"cut by a new lead", "\xC3\xC3\xA9", {R, 0xE9}},
        {"U+FFFD itself", "\xEF\xBF\xBD", {R}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.what) + ": " + hex(r.bytes));
        EXPECT_EQ(decoded(r.bytes), r.cps);
        for (int ls : {0, 3})
            EXPECT_EQ(lvi::text_width(nullptr, r.bytes.data(), r.bytes.size(), ls), width_of(r.cps, ls)) << ls;
    }
    // A glyph the font has in each length, so the measure is of drawn characters too.
    EXPECT_GT(width_of({0xE9}, 0), 0);
    EXPECT_GT(width_of({0x4E2D}, 0), 0);
}

// No letter is left out unseen: every class of code point a name may hold is drawn with a
// width, the ones no face has as the replacement sign, so "IMG_😀four" never reads "IMG_four".
// Controls alone stay without a glyph.
TEST(LvglText, ALetterNoFaceHasTakesTheReplacementSign)
{
    test_display d(50, 50);
    const int replacement = lv_font_get_glyph_width(nullptr, R, 0);
    ASSERT_GT(replacement, 0) << "a face or the question mark stands for U+FFFD";
    std::vector<uint32_t> letters = {0x1F600, 0x1D538, 0x20000, 0xE000, 0xD7FF, 0xFDD0, 0x2FFFF};
    for (uint32_t plane = 1; plane <= 16; plane++)
        for (uint32_t low : {0x0000u, 0xFFFDu})
            letters.push_back(plane << 16 | low);
    for (uint32_t cp : letters) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << cp);
        EXPECT_GT(lv_font_get_glyph_width(nullptr, cp, 0), 0);
        const std::string name = "IMG_" + encoded(cp) + "four";
        EXPECT_GT(lvi::text_width(nullptr, name.data(), name.size(), 0),
                  lvi::text_width(nullptr, "IMG_four", 8, 0));
    }
    for (uint32_t cp : {0x01u, 0x1Bu, 0x7Fu})
        EXPECT_EQ(lv_font_get_glyph_width(nullptr, cp, 0), 0) << cp;
}
