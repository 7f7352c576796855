// Shared helpers of the temperature library's tests: the library's printed log, frames and
// NUC-T tables made from formulas.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "dudizodiv.h"
#include "temp_correct.h"

// Captures what the library prints at the given level; silent again afterwards.
class log_capture {
public:
    explicit log_capture(int level = 0)
    {
        mztemp_log_level_set(level);
        testing::internal::CaptureStdout();
    }
    ~log_capture()
    {
        if (!taken_)
            take();
    }
    std::string take()
    {
        taken_ = true;
        std::string out = testing::internal::GetCapturedStdout();
        mztemp_log_level_set(2);
        return out;
    }

private:
    bool taken_ = false;
};

inline std::vector<std::string> log_lines(const std::string &log)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = log.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(log.substr(start, nl - start));
    return lines;
}

// True when some line reads "dudizodiv <kind> [<file>:<line>/<function>] <text>".
inline bool has_line(const std::string &log, const std::string &kind, const std::string &file,
                     const std::string &text)
{
    static const std::regex form(R"(dudizodiv (error|debug) \[([a-z_]+\.cpp):\d+/\w+\] (.*))");
    for (const std::string &line : log_lines(log)) {
        std::smatch m;
        if (std::regex_match(line, m, form) && m[1] == kind && m[2] == file && m[3] == text)
            return true;
    }
    return false;
}

inline bool has_error(const std::string &log, const std::string &file, const std::string &text)
{
    return has_line(log, "error", file, text);
}

struct frame {
    uint16_t width;
    uint16_t height;
    std::vector<uint16_t> px;

    frame(uint16_t w, uint16_t h, const std::function<uint16_t(int, int)> &f) : width(w), height(h), px(w * h)
    {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                px[y * w + x] = f(x, y);
    }
    uint32_t size() const { return temp_frame_size(width, height); }
    const uint16_t *data() const { return px.data(); }
    uint16_t &at(int x, int y) { return px[y * width + x]; }
};

// A high-gain module curve: NUC 3000 at 253 K rising to about 10450 at 423 K.
constexpr nuc_coef_param high_gain_coef = {-2730, 10 << 20, 52429};

inline std::vector<uint16_t> high_gain_table()
{
    std::vector<uint16_t> t(NUC_TABLE_SIZE);
    generate_high_gain_nuc_t(&high_gain_coef, t.data());
    return t;
}
