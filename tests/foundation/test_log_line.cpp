// The log sink writes one line per call, whatever a value in it holds: line breaks, terminal
// controls and bytes that are no UTF-8 are written visibly, so no value starts a line of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>

#include "support/test_keys.h"
#include "support/test_root.h"
#include "tool/m_log.h"

// The wall clock as the program reads it, set by a test (the program links with
// "LINKER:--wrap=clock_gettime"); the real clock otherwise.
std::atomic<bool> fake_clock_on{false};
std::atomic<int64_t> fake_sec{0}, fake_nsec{0};

extern "C" int __real_clock_gettime(clockid_t id, timespec *ts);
extern "C" int __wrap_clock_gettime(clockid_t id, timespec *ts)
{
    if (id == CLOCK_REALTIME && fake_clock_on && ts) {
        ts->tv_sec = static_cast<time_t>(fake_sec.load());
        ts->tv_nsec = static_cast<long>(fake_nsec.load());
        return 0;
    }
    return __real_clock_gettime(id, ts);
}

namespace {

void test_fake_wall_clock(int64_t sec, int64_t nsec)
{
    fake_sec = sec;
    fake_nsec = nsec;
    fake_clock_on = true;
}

void test_fake_wall_clock_off()
{
    fake_clock_on = false;
}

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

// Every class of code point through the sink itself, at both ends of each class: what the log
// may show as it is stays as it is, a character that would break or fake a line is escaped, and
// bytes that are no character (surrogates, over-long forms, past U+10FFFF) are written as bytes.
TEST(LogLine, EveryCodePointClassAtItsEndsThroughTheSink)
{
    const std::string path = test_root() + "/var/log/vr_app.log";
    const struct {
        const char *what;
        std::string in, out;
    } rows[] = {
        {"last control", "\x1f", "\\x1f"},
        {"first printable", " ", " "},
        {"last ASCII", "~", "~"},
        {"DEL", "\x7f", "\\x7f"},
        {"first C1", "\xc2\x80", "\\u0080"},
        {"last C1", "\xc2\x9f", "\\u009f"},
        {"first after C1", "\xc2\xa0", "\xc2\xa0"},
        {"last two-byte", "\xdf\xbf", "\xdf\xbf"},
        {"over-long two-byte", "\xc1\xbf", "\\xc1\\xbf"},
        {"first three-byte", "\xe0\xa0\x80", "\xe0\xa0\x80"},
        {"over-long three-byte", "\xe0\x9f\xbf", "\\xe0\\x9f\\xbf"},
        {"before the line separator", "\xe2\x80\xa7", "\xe2\x80\xa7"},
        {"line separator", "\xe2\x80\xa8", "\\u2028"},
        {"paragraph separator", "\xe2\x80\xa9", "\\u2029"},
        {"after them", "\xe2\x80\xaa", "\xe2\x80\xaa"},
        {"last before the surrogates", "\xed\x9f\xbf", "\xed\x9f\xbf"},
        {"first surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"last high surrogate", "\xed\xaf\xbf", "\\xed\\xaf\\xbf"},
        {"first low surrogate", "\xed\xb0\x80", "\\xed\\xb0\\x80"},
        {"last surrogate", "\xed\xbf\xbf", "\\xed\\xbf\\xbf"},
        {"first after the surrogates", "\xee\x80\x80", "\xee\x80\x80"},
        {"last three-byte", "\xef\xbf\xbf", "\xef\xbf\xbf"},
        {"first four-byte", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
        {"over-long four-byte", "\xf0\x8f\xbf\xbf", "\\xf0\\x8f\\xbf\\xbf"},
        {"last code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"past the last", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"no lead byte", "\xf5\x80", "\\xf5\\x80"},
        {"lone continuation", "\x80", "\\x80"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        size_t from = test_read_file(path).size();
        M_LOGI("cp<%s>", r.in.c_str());
        std::string log = test_read_file(path).substr(from);
        EXPECT_NE(log.find("cp<" + r.out + ">\n"), std::string::npos) << log;
        EXPECT_EQ(test_count_of(log, "\n"), 1u) << log;
    }
}

// The log's stamp is the time of day however the clock reads: before 1970 as after.
TEST(LogLine, StampBefore1970IsAWholeTimeOfDay)
{
    const std::string path = test_root() + "/var/log/vr_app.log";
    const struct {
        int64_t sec, nsec;
        const char *stamp;
    } rows[] = {
        {-19, 68000000, "23:59:41.068 <6>"}, // 1969-12-31 23:59:41.068
        {-1, 999000000, "23:59:59.999 <6>"},
        {0, 0, "00:00:00.000 <6>"},
        {86399, 5000000, "23:59:59.005 <6>"},
    };
    setenv("TZ", "UTC", 1);
    tzset();
    for (const auto &r : rows) {
        SCOPED_TRACE(r.stamp);
        size_t from = test_read_file(path).size();
        test_fake_wall_clock(r.sec, r.nsec);
        M_LOGI("stamp row");
        test_fake_wall_clock_off();
        std::string log = test_read_file(path).substr(from);
        EXPECT_EQ(log.rfind(r.stamp, 0), 0u) << log;
    }
}

} // namespace
