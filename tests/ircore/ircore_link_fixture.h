// A link connected to a scripted core, for the command and transfer tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ircore_fixture.h"
#include "sensor/jl_uart.h"
#include "tool/m_thread.h"

// The link's waits (3 s, 70 s, 6 min) shrink tenfold for every test; the port is closed after each.
class ShortWaitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_root();
        uart_set_wait_divisor(10);
    }
    void TearDown() override
    {
        jl_uart_deinit();
        uart_set_wait_divisor(1);
    }
};

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_root();
        // The link's waits (3 s, 70 s, 6 min) shrink tenfold; tests of silence shrink them further.
        uart_set_wait_divisor(10);
        core = std::make_unique<scripted_core>();
        ASSERT_EQ(jl_uart_init(), 0x7609);
        core->clear();
    }
    void TearDown() override
    {
        jl_uart_deinit();
        core.reset();
        uart_set_wait_divisor(1);
    }
    // Answers the next requests with the given reply payloads, in order (then echoes).
    void answer_with(std::vector<bytes> payloads)
    {
        auto left = std::make_shared<std::vector<bytes>>(std::move(payloads));
        core->set_answer([left](const bytes &req) -> std::vector<bytes> {
            if (left->empty())
                return scripted_core::defaults(req);
            bytes p = left->front();
            left->erase(left->begin());
            return {test_frame(req[1], 0x01, p)};
        });
    }
    std::unique_ptr<scripted_core> core;
};
