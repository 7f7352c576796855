// This program runs libuvc on the libusb stand-in: the module answers the virtual camera's
// vendor requests, and plain I2C as well.
#include "sdk_fixture.h"
#include "usb_virtual/usb_virtual.h"

void sdk_bus_attach(SdkBus bus)
{
    sdk_i2c_attach();
    if (bus == SdkBus::i2c) {
        ASSERT_EQ(vdcmd_init(VDCMD_TRANSPORT_I2C), 0);
        return;
    }
    usb_virtual_detach_all();
    usb_virtual_attach({0x1234, 0x5678, "falcon", vdmodule_usb_vendor});
    ASSERT_EQ(uvc_camera_init(), 0);
    ASSERT_EQ(uvc_camera_open(0x5678, 0x1234, "falcon"), 0);
    ASSERT_EQ(vdcmd_init_usb(), 0);
    vdmodule_journal_clear();
}

void sdk_bus_detach(SdkBus bus)
{
    if (bus == SdkBus::usb) {
        uvc_camera_release();
        usb_virtual_detach_all();
    }
    sdk_i2c_detach();
}

INSTANTIATE_TEST_SUITE_P(Bus, FramerTest, ::testing::Values(SdkBus::usb), sdk_bus_name);
INSTANTIATE_TEST_SUITE_P(Bus, CommandTest, ::testing::Values(SdkBus::usb), sdk_bus_name);
INSTANTIATE_TEST_SUITE_P(Bus, StressTest, ::testing::Values(SdkBus::usb), sdk_bus_name);
