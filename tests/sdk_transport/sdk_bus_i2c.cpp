// This program reaches the module over plain I2C only; it keeps the system's libusb.
#include "sdk_fixture.h"

void sdk_bus_attach(SdkBus)
{
    sdk_i2c_attach();
    ASSERT_EQ(vdcmd_init(VDCMD_TRANSPORT_I2C), 0);
}

void sdk_bus_detach(SdkBus)
{
    sdk_i2c_detach();
}

INSTANTIATE_TEST_SUITE_P(Bus, FramerTest, ::testing::Values(SdkBus::i2c), sdk_bus_name);
INSTANTIATE_TEST_SUITE_P(Bus, CommandTest, ::testing::Values(SdkBus::i2c), sdk_bus_name);
INSTANTIATE_TEST_SUITE_P(Bus, StressTest, ::testing::Values(SdkBus::i2c), sdk_bus_name);
