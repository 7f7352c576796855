// A display for the tools' unit tests: three screen-sized buffers in memory, and a copy of
// every buffer shown.
#pragma once

#include <cstdint>
#include <vector>

struct fake_display_state {
    int width = 1024;
    int height = 768;
    bool open_fails = false;
    bool is_open = false;
    std::vector<std::vector<uint32_t>> shown;
};

fake_display_state &fake_display();
// Back to a closed 1024x768 display with nothing shown.
void fake_display_reset(int width = 1024, int height = 768);
