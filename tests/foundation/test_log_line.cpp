// The log sink writes one line per call, whatever a value in it holds: line breaks, terminal
// controls and bytes that are no UTF-8 are written visibly, so no value starts a line of its own.
#include <gtest/gtest.h>

#include <string>

#include "support/test_keys.h"
#include "support/test_root.h"
#include "tool/m_log.h"

namespace {

TEST(LogLine, ControlsAndBrokenUtf8AreWrittenVisibly)
{
    struct Row {
        std::string in, out;
    } rows[] = {
        {"plain [a][b:1]:text", "plain [a][b:1]:text"},
        {"ends with its own line end\r\n", "ends with its own line end"},
        {"a\nFORGED admin signed in", "a\\nFORGED admin signed in"},
        {"a\r\n12:00:00.000 <6> [x][y:1]:forged", "a\\r\\n12:00:00.000 <6> [x][y:1]:forged"},
        {"esc \x1b[2J bel \x07 tab \t del \x7f", "esc \\x1b[2J bel \\x07 tab \\t del \\x7f"},
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"C1 \xc2\x85 \xc2\x9b line sep \xe2\x80\xa8 para \xe2\x80\xa9", "C1 \\u0085 \\u009b line sep \\u2028 para \\u2029"},
        {"broken \xff\xfe \xc3 \xed\xa0\x80 \xc0\xaf \xf4\x90\x80\x80",
         "broken \\xff\\xfe \\xc3 \\xed\\xa0\\x80 \\xc0\\xaf \\xf4\\x90\\x80\\x80"},
        {"cut at the end \xe2\x82", "cut at the end \\xe2\\x82"},
        {"\n\n", ""},
    };
    for (const Row &r : rows)
        EXPECT_EQ(m_log_line_text(r.in.c_str()), r.out) << r.in;
    EXPECT_EQ(m_log_line_text(nullptr), "");
}

// Through the host sink into the root's vr_app.log: one line per call, each the program's own.
TEST(LogLine, EveryCallIsOneLineOfTheFile)
{
    const std::string path = test_root() + "/var/log/vr_app.log";
    size_t from = test_read_file(path).size();
    const char *values[] = {"LF\nFORGED", "CR\rFORGED", "CRLF\r\nFORGED", "ESC\x1b]0;title\x07", "\n", "", "tail\n\n"};
    for (const char *v : values)
        M_LOGI("value[%s]", v);
    m_log_sink(M_LOG_INFO, "raw line from another writer\nFORGED");
    std::string log = test_read_file(path).substr(from);
    EXPECT_EQ(test_count_of(log, "\n"), std::size(values) + 1) << log;
    EXPECT_TRUE(test_log_foreign_lines(log).empty()) << log;
    EXPECT_NE(log.find("value[ESC\\x1b]0;title\\x07]"), std::string::npos) << log;
}

} // namespace
