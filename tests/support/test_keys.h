// Reading the program's log and pressing its keys from tests that run vr_app.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/time.h>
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

// Key records as the kernel writes them to the key device at path, stamped with the time (or
// with at, on a clock of the test's own): each followed by its report end, all in one write.
inline void test_key_events(const std::string &path, int code, std::initializer_list<int> values,
                            const timeval *at = nullptr)
{
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << path;
    std::vector<input_event> ev;
    timeval now;
    if (at)
        now = *at;
    else
        gettimeofday(&now, nullptr);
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
