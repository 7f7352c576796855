// The module SDK against the simulated module, on either register transport.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "data_rw.h"
#include "falcon_cmd.h"
#include "i2c.h"
#include "vdcmd.h"
#include "vdmodule/vdmodule.h"
#include "zuvivedo.h"

enum class SdkBus { i2c, usb };

inline void PrintTo(SdkBus bus, std::ostream *os)
{
    *os << (bus == SdkBus::i2c ? "plain I2C" : "I2C over USB");
}

// Selects the transport and attaches a fresh module on it, with the SDK's log captured.
// Each test program defines the buses it can reach.
void sdk_bus_attach(SdkBus bus);
void sdk_bus_detach(SdkBus bus);
// Plain I2C to the module through the I2C seam, on "/dev/i2c-3" under the test root.
void sdk_i2c_attach();
void sdk_i2c_detach();

// The SDK's log lines since the capture started, and whether one contains text.
void sdk_log_capture();
std::vector<std::string> sdk_log_lines();
bool sdk_log_has(const std::string &text);

std::string sdk_hex(const uint8_t *bytes, size_t length);
std::string sdk_hex(const std::vector<uint8_t> &bytes);
// The module's journal without the status polls: "w 1d00 0a01..." for a write, "r 1d08 2"
// for a read of two bytes.
std::vector<std::string> sdk_bus_lines();
// Status polls the module saw.
int sdk_status_reads();

class SdkBusTest : public ::testing::TestWithParam<SdkBus> {
protected:
    void SetUp() override { sdk_bus_attach(GetParam()); }
    void TearDown() override { sdk_bus_detach(GetParam()); }
};

class FramerTest : public SdkBusTest {};
class CommandTest : public SdkBusTest {};
class StressTest : public SdkBusTest {};

inline std::string sdk_bus_name(const ::testing::TestParamInfo<SdkBus> &info)
{
    return info.param == SdkBus::i2c ? "I2c" : "Usb";
}
