// Reading the program's log and pressing its keys from tests that run vr_app.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

// How often what stands in text (overlapping matches count).
inline size_t test_count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The lines of a log text that are not the program's own: each line of vr_app.log starts with
// its time and level ("12:34:56.789 <6> "), holds no control character, and does not begin with
// forged (a caller's text made to look like a line of the program's). Empty when all are.
inline std::vector<std::string> test_log_foreign_lines(const std::string &log, const std::string &forged = "")
{
    std::vector<std::string> bad;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? log.size() : end + 1;
        auto digit = [&](size_t i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
        bool stamped = line.size() > 16 && digit(0) && digit(1) && line[2] == ':' && digit(3) && digit(4) &&
                       line[5] == ':' && digit(6) && digit(7) && line[8] == '.' && digit(9) && digit(10) &&
                       digit(11) && line[12] == ' ' && line[13] == '<' && digit(14) && line[15] == '>' &&
                       line[16] == ' ';
        bool controls = false;
        for (unsigned char c : line)
            controls = controls || c < 0x20 || c == 0x7f;
        if (!stamped || controls || (!forged.empty() && line.compare(0, forged.size(), forged) == 0))
            bad.push_back(line);
    }
    return bad;
}

// Now on the clock the program has key events stamped on (the monotonic clock).
inline timeval test_key_clock_now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return {ts.tv_sec, static_cast<suseconds_t>(ts.tv_nsec / 1000)};
}

// Key records as the kernel writes them to the key device at path, stamped with the key events'
// clock (or with at, on a clock of the test's own): each followed by its report end, all in one
// write.
inline void test_key_events(const std::string &path, int code, std::initializer_list<int> values,
                            const timeval *at = nullptr)
{
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << path;
    std::vector<input_event> ev;
    timeval now = at ? *at : test_key_clock_now();
    for (int v : values) {
        input_event e;
        memset(&e, 0, sizeof(e));
        e.input_event_sec = now.tv_sec;
        e.input_event_usec = now.tv_usec;
        e.type = EV_KEY;
        e.code = static_cast<uint16_t>(code);
        e.value = v;
        ev.push_back(e);
        e.type = EV_SYN;
        e.code = 0;
        e.value = 0;
        ev.push_back(e);
    }
    size_t bytes = ev.size() * sizeof(input_event);
    ASSERT_EQ(::write(fd, ev.data(), bytes), static_cast<ssize_t>(bytes));
    close(fd);
}
