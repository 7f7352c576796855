// Ini file access: key scheme, missing integers, the dump format and text values that the ini
// library would otherwise cut.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_root.h"
#include "support/test_sync_order.h"
#include "support/test_utf8.h"
#include "tool/m_ini.h"
#include "tool/m_path.h"

namespace fs = std::filesystem;

class IniFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = test_root();
        fs::create_directories(root + "/cfg/ini");
        fs::create_directories(root + "/oem/qox_res/ini");
        test_clear_shell_log();
    }
    std::string root;
};

TEST_F(IniFile, MissingFileIsCreatedEmptyAndIntegersReadMissing)
{
    fs::remove(root + "/cfg/ini/t_missing.ini");
    ASSERT_EQ(ini_file_load("/cfg/ini/t_missing.ini"), 0);
    EXPECT_TRUE(fs::exists(root + "/cfg/ini/t_missing.ini"));
    EXPECT_EQ(ini_file_read_int("INI_LANG"), INI_INT_MISSING);
    EXPECT_EQ(INI_INT_MISSING, -9999);
    EXPECT_EQ(ini_file_read_str("INI_WIFI_AP_SSID"), nullptr);
    EXPECT_EQ(ini_file_read_str(""), nullptr);
    EXPECT_EQ(ini_file_read_str(nullptr), nullptr);
}

TEST_F(IniFile, ReadsValuesByTheirKeyScheme)
{
    test_write_file(root + "/cfg/ini/t_read.ini", "[setting]\n"
                                                  "INI_PALETTE = 3\n"
                                                  "ini_text = hello\n"
                                                  "ini_neg = -12\n"
                                                  "[div_b3]\nini_div_x = 40\n"
                                                  "[div_group_b]\nini_div_cfg_num = 2\n"
                                                  "[wifi]\nini_mode = 1\n");
    ASSERT_EQ(ini_file_load("/cfg/ini/t_read.ini"), 0);
    struct Case {
        const char *what;
        int got;
        int want;
    };
    const Case cases[] = {
        {"case-insensitive key", ini_file_read_int("ini_palette"), 3},
        {"upper-case lookup", ini_file_read_int("INI_PALETTE"), 3},
        {"negative", ini_file_read_int("INI_NEG"), -12},
        {"plain text is no number", ini_file_read_int("INI_TEXT"), -9999},
        {"absent", ini_file_read_int("INI_ZOOM"), -9999},
        {"div section", ini_file_read_int_div('B', 3, "INI_DIV_X"), 40},
        {"div other number", ini_file_read_int_div('B', 4, "INI_DIV_X"), -9999},
        {"div group", ini_file_read_int_div_group('B', "INI_DIV_CFG_NUM"), 2},
        {"wifi", ini_file_read_int_wifi("INI_MODE"), 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

TEST_F(IniFile, SaveWritesTheLibraryDumpFormat)
{
    fs::remove(root + "/cfg/ini/t_dump.ini");
    ASSERT_EQ(ini_file_load("/cfg/ini/t_dump.ini"), 0);
    ASSERT_EQ(ini_file_write_int("INI_PALETTE", 2), 0);
    ASSERT_EQ(ini_file_write_str("INI_WIFI_AP_SSID", "OVIS"), 0);
    // A reticle value of group B, configuration 3 creates its section first.
    ASSERT_EQ(ini_file_write_int_div('B', 3, "INI_DIV_Y", -5), 0);
    ASSERT_EQ(ini_file_save("/cfg/ini/t_dump.ini"), 0);
    EXPECT_EQ(test_read_file(root + "/cfg/ini/t_dump.ini"), "\n[setting]\n"
                                                             "ini_palette                    = 2\n"
                                                             "ini_wifi_ap_ssid               = OVIS\n"
                                                             "\n"
                                                             "\n[div_b3]\n"
                                                             "ini_div_y                      = -5\n"
                                                             "\n"
                                                             "\n");
}

// Section names that begin alike ("div_b1" and "div_b10") each keep only their own keys, in a
// whole save and in a save of one section.
TEST_F(IniFile, SectionsWhoseNamesBeginAlikeKeepTheirOwnKeys)
{
    fs::remove(root + "/cfg/ini/t_alike.ini");
    ASSERT_EQ(ini_file_load("/cfg/ini/t_alike.ini"), 0);
    ASSERT_EQ(ini_file_write_int_div('B', 1, "INI_DIV_X", 1), 0);
    ASSERT_EQ(ini_file_write_int_div('B', 10, "INI_DIV_X", 10), 0);
    ASSERT_EQ(ini_file_save("/cfg/ini/t_alike.ini"), 0);
    EXPECT_EQ(test_read_file(root + "/cfg/ini/t_alike.ini"), "\n[div_b1]\n"
                                                               "ini_div_x                      = 1\n"
                                                               "\n"
                                                               "\n[div_b10]\n"
                                                               "ini_div_x                      = 10\n"
                                                               "\n"
                                                               "\n");
    ASSERT_EQ(ini_file_save_section("/cfg/ini/t_alike.ini", "div_b1"), 0);
    EXPECT_EQ(test_read_file(root + "/cfg/ini/t_alike.ini"), "\n[div_b1]\n"
                                                               "ini_div_x                      = 1\n"
                                                               "\n");
    fs::remove(root + "/cfg/ini/t_alike.ini");
}

TEST_F(IniFile, TextValuesLoadBackUnchanged)
{
    const char *values[] = {
        "pass;word", "#hash", "a # b ; c", " lead", "trail ", "back\\", "\"quoted\"", "it's;here", "plain", "",
    };
    fs::remove(root + "/cfg/ini/t_text.ini");
    ASSERT_EQ(ini_file_load("/cfg/ini/t_text.ini"), 0);
    for (size_t i = 0; i < std::size(values); i++)
        ASSERT_EQ(ini_file_write_str(("K" + std::to_string(i)).c_str(), values[i]), 0);
    ASSERT_EQ(ini_file_save("/cfg/ini/t_text.ini"), 0);
    ASSERT_EQ(ini_file_load("/cfg/ini/t_text.ini"), 0);
    for (size_t i = 0; i < std::size(values); i++) {
        const char *got = ini_file_read_str(("K" + std::to_string(i)).c_str());
        ASSERT_NE(got, nullptr) << values[i];
        EXPECT_STREQ(got, values[i]);
    }
}

// A value with a line break would end its line and start a key of its own: refused, logged, and
// the stored value kept, so the saved file loads back with exactly its keys.
TEST_F(IniFile, ValuesWithALineBreakAreRefusedAndTheFileKeepsItsKeys)
{
    const char *values[] = {"S1\nini_lang = 0", "n\nsync;reboot", "a\rb", "\n[evil]\nk = v", "tail\n"};
    fs::remove(root + "/cfg/ini/t_lines.ini");
    ASSERT_EQ(ini_file_load("/cfg/ini/t_lines.ini"), 0);
    ASSERT_EQ(ini_file_write_str("K", "before"), 0);
    const size_t log_from = test_read_file(root + "/var/log/vr_app.log").size();
    for (const char *v : values) {
        EXPECT_EQ(ini_file_write_str("K", v), -1) << v;
        EXPECT_EQ(ini_file_write_str_wifi("K", v), -1) << v;
    }
    EXPECT_EQ(ini_file_write_str("K\nini_lang", "x"), -1) << "nor in a key";
    ASSERT_EQ(ini_file_save("/cfg/ini/t_lines.ini"), 0);
    const std::string text = test_read_file(root + "/cfg/ini/t_lines.ini");
    EXPECT_EQ(text.find("ini_lang"), std::string::npos) << text;
    EXPECT_EQ(text.find("evil"), std::string::npos) << text;
    ASSERT_EQ(ini_file_load("/cfg/ini/t_lines.ini"), 0);
    EXPECT_STREQ(ini_file_read_str("K"), "before");
    const std::string log = test_read_file(root + "/var/log/vr_app.log").substr(log_from);
    EXPECT_NE(log.find("value of K holds a line break, not stored"), std::string::npos) << log;
}

// Every byte a text value can hold, alone, inside a value, after and before a backslash, next
// to a blank and beside both quote marks: the value is stored and the ini library reads it back
// from the saved file unchanged, or it is refused and the value stored before it stays.
TEST_F(IniFile, EveryByteOfATextValueLoadsBackOrIsRefused)
{
    std::vector<std::string> values = {"", "a\"b'c", "a\"b'c;d", "\"';", " \"x'", "x'\"#"};
    // And whole characters of every class: each plane's first and last code point, U+FFFE and
    // U+FFFF, the C1 controls, the line and paragraph separators, the byte-order mark, 4-byte
    // letters, and the UTF-8 forms of a surrogate.
    std::vector<uint32_t> points = {0x80, 0x85, 0x9F, 0x7FF, 0x800, 0xFFFD, 0xFFFE, 0xFFFF, 0x2028, 0x2029, 0xFEFF,
                                    0x1F600, 0x1D538};
    for (uint32_t plane = 1; plane <= 16; plane++)
        for (uint32_t low : {0x0000u, 0xFFFEu, 0xFFFFu})
            points.push_back(plane << 16 | low);
    for (uint32_t cp : points)
        for (const std::string &v : {test_utf8(cp), "a" + test_utf8(cp) + "z", " " + test_utf8(cp) + " "})
            values.push_back(v);
    values.push_back("a\xed\xa0\x80z");
    for (int b = 1; b < 256; b++) {
        const std::string c(1, (char)b);
        for (const std::string &v : {c, "a" + c + "z", "\\" + c, c + "\\", " " + c, c + " ", "\"" + c + "'"})
            values.push_back(v);
    }
    fs::remove(root + "/cfg/ini/t_bytes.ini");
    ASSERT_EQ(ini_file_load("/cfg/ini/t_bytes.ini"), 0);
    std::vector<std::string> want(values.size());
    for (size_t i = 0; i < values.size(); i++) {
        const std::string key = "K" + std::to_string(i);
        ASSERT_EQ(ini_file_write_str(key.c_str(), "before"), 0);
        want[i] = ini_file_write_str(key.c_str(), values[i].c_str()) == 0 ? values[i] : "before";
        EXPECT_TRUE(want[i] == values[i] || values[i].find_first_of("\r\n") != std::string::npos ||
                    (values[i].find('"') != std::string::npos && values[i].find('\'') != std::string::npos))
            << "refused without a reason: " << testing::PrintToString(values[i]);
    }
    ASSERT_EQ(ini_file_save("/cfg/ini/t_bytes.ini"), 0);
    ASSERT_EQ(ini_file_load("/cfg/ini/t_bytes.ini"), 0);
    for (size_t i = 0; i < values.size(); i++) {
        const char *got = ini_file_read_str(("K" + std::to_string(i)).c_str());
        EXPECT_EQ(got ? std::string(got) : std::string("(none)"), want[i])
            << "written " << testing::PrintToString(values[i]);
    }
}

// The save's failure and its reason reach the program's log, not only standard output.
TEST_F(IniFile, SaveToAnUnwritablePathWritesNothing)
{
    ASSERT_EQ(ini_file_load("/cfg/ini/t_dump.ini"), 0);
    const size_t log_from = test_read_file(root + "/var/log/vr_app.log").size();
    EXPECT_EQ(ini_file_save("/no/such/dir/x.ini"), -1);
    EXPECT_FALSE(fs::exists(root + "/no/such/dir/x.ini"));
    const std::string log = test_read_file(root + "/var/log/vr_app.log").substr(log_from);
    EXPECT_NE(log.find("/no/such/dir/x.ini not saved: create failed: No such file or directory"), std::string::npos)
        << log;
}

// A file larger than an ini file may be is refused by its size, before the ini library reads
// it: the dictionary held stays, the file is left as it is, and the log says why. A file of
// exactly the largest size is read.
// What an editor or another program leaves in a file is read as meant: a byte-order mark, CRLF
// line ends, comment and blank lines of any length. A setting line longer than any setting is
// left out with a log line; the rest of the file is read.
TEST_F(IniFile, ByteOrderMarkLineEndsAndLongLinesAreReadAsMeant)
{
    const struct {
        const char *what;
        std::string text;
        const char *log; // the line the load logs, or none
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF[setting]\nini_palette = 3\nini_zoom = 2\n", nullptr},
        {"CRLF", "[setting]\r\nini_palette = 3\r\nini_zoom = 2\r\n", nullptr},
        {"mark and CRLF", "\xEF\xBB\xBF[setting]\r\nini_palette = 3\r\nini_zoom = 2\r\n", nullptr},
        {"long comment", "[setting]\n; " + std::string(5000, 'c') + "\nini_palette = 3\nini_zoom = 2\n", nullptr},
        {"long comment at the end, unterminated",
         "[setting]\nini_palette = 3\nini_zoom = 2\n# " + std::string(70000, 'c'), nullptr},
        {"long blank line", "[setting]\nini_palette = 3\n" + std::string(3000, ' ') + "\nini_zoom = 2\n", nullptr},
        {"long setting", "[setting]\nini_palette = 3\nini_other = " + std::string(4000, 'v') + "\nini_zoom = 2\n",
         "/cfg/ini/t_forms.ini line 3 holds 4012 bytes, longer than any setting: left out"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        test_write_file(root + "/cfg/ini/t_forms.ini", c.text);
        const size_t log_from = test_read_file(root + "/var/log/vr_app.log").size();
        ASSERT_EQ(ini_file_load("/cfg/ini/t_forms.ini"), 0);
        EXPECT_EQ(ini_file_read_int("INI_PALETTE"), 3);
        EXPECT_EQ(ini_file_read_int("INI_ZOOM"), 2);
        EXPECT_EQ(ini_file_read_str("INI_OTHER"), nullptr);
        const std::string log = test_read_file(root + "/var/log/vr_app.log").substr(log_from);
        if (c.log) {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("left out"), std::string::npos) << log;
        }
        EXPECT_EQ(test_read_file(root + "/cfg/ini/t_forms.ini"), c.text) << "the file itself is not changed";
    }
}

// An integer is a whole decimal number: any other text reads as not stored (its user then takes
// the default), never as the number it begins with or a number in another base.
TEST_F(IniFile, IntegersAreWholeDecimalNumbersOnly)
{
    const struct {
        const char *text;
        int want;
    } cases[] = {
        {"5", 5},
        {"-12", -12},
        {"+4", 4},
        {"010", 10},
        {"08", 8},
        {"0", 0},
        {"\"6\"", 6},
        {"5 ; a note", 5},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"5 colours", INI_INT_MISSING},
        {"0x10", INI_INT_MISSING},
        {"1e3", INI_INT_MISSING},
        {"3.5", INI_INT_MISSING},
        {"1 2", INI_INT_MISSING},
        {"", INI_INT_MISSING},
        {"-", INI_INT_MISSING},
        {"--1", INI_INT_MISSING},
        {"abc", INI_INT_MISSING},
        {"2147483648", INI_INT_MISSING},
        {"-2147483649", INI_INT_MISSING},
        {"99999999999999999999", INI_INT_MISSING},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        test_write_file(root + "/cfg/ini/t_num.ini", std::string("[setting]\nini_palette = ") + c.text + "\n");
        ASSERT_EQ(ini_file_load("/cfg/ini/t_num.ini"), 0);
        EXPECT_EQ(ini_file_read_int("INI_PALETTE"), c.want);
        // The check of a file that would replace the user's reads it the same way, and tells
        // text that is no number from an absent key.
        ASSERT_EQ(ini_check_load("/cfg/ini/t_num.ini"), 0);
        int v = 12345;
        EXPECT_EQ(ini_check_read_int("setting", "ini_palette", &v), c.want == INI_INT_MISSING ? -1 : 0);
        if (c.want != INI_INT_MISSING) {
            EXPECT_EQ(v, c.want);
        }
        EXPECT_EQ(ini_check_read_int("setting", "ini_zoom", &v), 1);
        ini_check_free();
    }
}

// The check never creates the file it checks nor touches the loaded configuration.
TEST_F(IniFile, CheckLoadLeavesTheLoadedDictionaryAndCreatesNothing)
{
    test_write_file(root + "/cfg/ini/t_main.ini", "[setting]\nini_palette = 2\n");
    ASSERT_EQ(ini_file_load("/cfg/ini/t_main.ini"), 0);
    fs::remove(root + "/cfg/ini/t_none.ini");
    EXPECT_EQ(ini_check_load("/cfg/ini/t_none.ini"), -1);
    EXPECT_FALSE(fs::exists(root + "/cfg/ini/t_none.ini"));
    test_write_file(root + "/cfg/ini/t_other.ini", "[setting]\nini_palette = 7\n");
    ASSERT_EQ(ini_check_load("/cfg/ini/t_other.ini"), 0);
    EXPECT_EQ(ini_check_has_section("setting"), 1);
    EXPECT_EQ(ini_file_read_int("INI_PALETTE"), 2);
    ini_check_free();
    EXPECT_EQ(ini_check_has_section("setting"), 0);
}

TEST_F(IniFile, FileLargerThanTheBoundIsNotRead)
{
    const std::string file = root + "/cfg/ini/t_large.ini";
    test_write_file(file, "[setting]\nini_palette = 4\n");
    ASSERT_EQ(ini_file_load("/cfg/ini/t_large.ini"), 0);
    ASSERT_EQ(ini_file_read_int("INI_PALETTE"), 4);

    // Comment lines fill it: the library reads them fast, so only the size decides.
    auto of_size = [](size_t size) {
        std::string text = "[setting]\nini_palette = 6\n";
        const std::string comment = "; " + std::string(97, 'x') + "\n";
        while (text.size() + comment.size() <= size)
            text += comment;
        return text + std::string(size - text.size() - 1, ';') + "\n";
    };
    const std::string large = of_size(INI_FILE_MAX_BYTES + 1);
    test_write_file(file, large);
    const size_t log_from = test_read_file(root + "/var/log/vr_app.log").size();
    EXPECT_EQ(ini_file_load("/cfg/ini/t_large.ini"), INI_LOAD_TOO_LARGE);
    EXPECT_EQ(ini_file_read_int("INI_PALETTE"), 4) << "the dictionary held before";
    EXPECT_EQ(test_read_file(file), large);
    const std::string log = test_read_file(root + "/var/log/vr_app.log").substr(log_from);
    EXPECT_NE(log.find("/cfg/ini/t_large.ini holds " + std::to_string(INI_FILE_MAX_BYTES + 1) + " bytes"),
              std::string::npos)
        << log;

    test_write_file(file, of_size(INI_FILE_MAX_BYTES));
    ASSERT_EQ(fs::file_size(file), static_cast<uintmax_t>(INI_FILE_MAX_BYTES));
    ASSERT_EQ(ini_file_load("/cfg/ini/t_large.ini"), 0);
    EXPECT_EQ(ini_file_read_int("INI_PALETTE"), 6);
    fs::remove(file);
}

// A save writes a file beside the target and puts it in place only when whole. When that file
// cannot be made, the save fails and the file from before stays whole, and loads as it was.
TEST_F(IniFile, SaveThatCannotWriteItsTemporaryFileKeepsTheLastFile)
{
    const std::string file = root + "/cfg/ini/t_keep.ini";
    fs::remove(file);
    fs::remove_all(file + ".tmp");
    ASSERT_EQ(ini_file_load("/cfg/ini/t_keep.ini"), 0);
    ASSERT_EQ(ini_file_write_int("INI_PALETTE", 2), 0);
    ASSERT_EQ(ini_file_write_str("INI_WIFI_AP_SSID", "OVIS"), 0);
    ASSERT_EQ(ini_file_save("/cfg/ini/t_keep.ini"), 0);
    const std::string before = test_read_file(file);
    ASSERT_NE(before.find("ini_palette"), std::string::npos) << before;

    fs::create_directory(file + ".tmp"); // where the temporary file would go
    ASSERT_EQ(ini_file_write_int("INI_PALETTE", 5), 0);
    ASSERT_EQ(ini_file_write_str("INI_WIFI_AP_SSID", "OTHER"), 0);
    EXPECT_EQ(ini_file_save("/cfg/ini/t_keep.ini"), -1);
    EXPECT_EQ(ini_file_save_setting("/cfg/ini/t_keep.ini"), -1);
    EXPECT_EQ(test_read_file(file), before);
    ASSERT_EQ(ini_file_load("/cfg/ini/t_keep.ini"), 0);
    EXPECT_EQ(ini_file_read_int("INI_PALETTE"), 2);
    ASSERT_NE(ini_file_read_str("INI_WIFI_AP_SSID"), nullptr);
    EXPECT_STREQ(ini_file_read_str("INI_WIFI_AP_SSID"), "OVIS");

    // Once the way is free the next save goes through.
    fs::remove(file + ".tmp");
    ASSERT_EQ(ini_file_write_int("INI_PALETTE", 5), 0);
    EXPECT_EQ(ini_file_save("/cfg/ini/t_keep.ini"), 0);
    EXPECT_FALSE(fs::exists(file + ".tmp"));
    ASSERT_EQ(ini_file_load("/cfg/ini/t_keep.ini"), 0);
    EXPECT_EQ(ini_file_read_int("INI_PALETTE"), 5);
    fs::remove(file);
}

// A folder of the root that links out of it: the save is refused and reported, nothing is written
// outside. A link standing for the file itself is replaced by the saved file, inside the root.
TEST_F(IniFile, SaveNeverWritesThroughALinkOutOfTheRoot)
{
    std::string out = test_temp_dir("vr_ini_outside");
    test_write_file(out + "/config.ini", "[setting]\nini_lang = 1\n");
    ASSERT_EQ(ini_file_load("/cfg/ini/t_dump.ini"), 0);
    fs::create_directories(root + "/cfg/linked");
    fs::remove_all(root + "/cfg/linked");
    fs::create_directory_symlink(out, root + "/cfg/linked");
    size_t log_from = test_read_file(root + "/var/log/vr_app.log").size();
    EXPECT_EQ(ini_file_save("/cfg/linked/config.ini"), -1);
    EXPECT_EQ(test_read_file(out + "/config.ini"), "[setting]\nini_lang = 1\n");
    EXPECT_FALSE(fs::exists(out + "/config.ini.tmp"));
    EXPECT_NE(test_read_file(root + "/var/log/vr_app.log").find("refused to write", log_from), std::string::npos);
    fs::remove(root + "/cfg/linked");

    fs::create_symlink(out + "/config.ini", root + "/cfg/ini/t_linked.ini");
    EXPECT_EQ(ini_file_save("/cfg/ini/t_linked.ini"), 0);
    EXPECT_FALSE(fs::is_symlink(root + "/cfg/ini/t_linked.ini"));
    EXPECT_EQ(test_read_file(out + "/config.ini"), "[setting]\nini_lang = 1\n");
    fs::remove(root + "/cfg/ini/t_linked.ini");
}

TEST_F(IniFile, FixedSaveAlwaysCopiesTheFactoryFileToTheUserCopy)
{
    fs::remove(root + "/oem/qox_res/ini/config_ranging_fixed.ini");
    ASSERT_EQ(ini_file_load_FIX("/oem/qox_res/ini/config_ranging_fixed.ini"), 0);
    ASSERT_EQ(ini_file_write_int_FIX("INI_BC_SW", 1), 0);
    test_clear_shell_log();
    EXPECT_EQ(ini_file_save_FIX("/oem/qox_res/ini/config_ranging_fixed.ini"), 0);
    EXPECT_EQ(test_shell_log(),
              (std::vector<std::string>{"cp /oem/qox_res/ini/config_ranging_fixed.ini /cfg/ini/config_ranging_fixed.ini.new",
                                        "sync",
                                        "mv /cfg/ini/config_ranging_fixed.ini.new /cfg/ini/config_ranging_fixed.ini",
                                        "sync"}));
    EXPECT_EQ(test_read_file(root + "/cfg/ini/config_ranging_fixed.ini"),
              test_read_file(root + "/oem/qox_res/ini/config_ranging_fixed.ini"));
    ASSERT_EQ(ini_file_load_FIX("/cfg/ini/config_ranging_fixed.ini"), 0);
    EXPECT_EQ(ini_file_read_int_FIX("INI_BC_SW"), 1);
}

// Every saver of the settings, the reticle and ranging stores and the bad-pixel list replaces
// its file the same way: the new file on the storage before the rename, the folder after.
TEST_F(IniFile, EverySaveSyncsTheFileBeforeItsRenameAndTheFolderAfter)
{
    test_write_file(root + "/cfg/ini/t_sync.ini", "[setting]\nINI_LANG = 2\n[div_a1]\nini_div_x = 4\n"
                                                  "[div_group_a]\nini_div_cfg_num = 1\n[wifi]\nini_mode = 1\n");
    ASSERT_EQ(ini_file_load("/cfg/ini/t_sync.ini"), 0);
    ASSERT_EQ(ini_bad_file_load("/cfg/ini/t_sync_bad.ini"), 0);
    ASSERT_EQ(ini_file_write_int_bad_num("ini_bad_num", 1), 0);
    ASSERT_EQ(ini_file_load_FIX("/oem/qox_res/ini/config_ranging_fixed.ini"), 0);
    const struct {
        const char *what;
        int (*save)(const char *);
        const char *path;
    } cases[] = {
        {"settings", ini_file_save, "/cfg/ini/t_sync.ini"},
        {"setting section", ini_file_save_setting, "/cfg/ini/t_sync_setting.ini"},
        {"reticles", ini_file_save_div, "/cfg/ini/t_sync_div.ini"},
        {"reticle groups", ini_file_save_div_group, "/cfg/ini/t_sync_group.ini"},
        {"wifi", ini_file_save_wifi, "/cfg/ini/t_sync_wifi.ini"},
        {"ranging and ballistics", ini_file_save_FIX, "/oem/qox_res/ini/config_ranging_fixed.ini"},
        {"bad pixels", ini_bad_file_save, "/cfg/ini/t_sync_bad.ini"},
        {"bad pixel section", [](const char *p) { return ini_bad_file_save_section(p, "bad_num"); },
         "/cfg/ini/t_sync_bad_num.ini"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        test_sync_order order;
        ASSERT_EQ(c.save(c.path), 0);
        EXPECT_EQ(order.check(m_path(c.path)), "");
    }
}

TEST_F(IniFile, BadPixelSections)
{
    fs::remove(root + "/cfg/ini/bad_save.ini");
    ASSERT_EQ(ini_bad_file_load("/cfg/ini/bad_save.ini"), 0);
    ASSERT_EQ(ini_file_write_int_bad(3, "X", 17), 0);
    ASSERT_EQ(ini_file_write_int_bad_num("NUM", 4), 0);
    ASSERT_EQ(ini_bad_file_save("/cfg/ini/bad_save.ini"), 0);
    std::string text = test_read_file(root + "/cfg/ini/bad_save.ini");
    EXPECT_NE(text.find("[bad_3]\nx                              = 17\n"), std::string::npos) << text;
    ASSERT_EQ(ini_bad_file_load("/cfg/ini/bad_save.ini"), 0);
    EXPECT_EQ(ini_file_read_int_bad(3, "X"), 17);
    EXPECT_EQ(ini_file_read_int_bad_num("NUM"), 4);
}

// A folder name made from outside text (the backup's serial number and lens) names one entry of
// its folder, never a path out of it.
TEST(PathName, OneEntryOfItsFolderOnly)
{
    struct {
        const char *name;
        bool ok;
    } rows[] = {
        {"SN42_25mm", true},  {"SN;touch x_25mm", true}, {"a..b", true},      {".hidden", true},
        {"", false},          {".", false},              {"..", false},       {"../../oem/x_25mm", false},
        {"a/b", false},       {"/abs", false},           {"a\nb", false},     {"a\x01" "b", false},
        {"a\x7f", false},
    };
    for (const auto &r : rows)
        EXPECT_EQ(m_path_name_ok(r.name), r.ok) << r.name;
}
