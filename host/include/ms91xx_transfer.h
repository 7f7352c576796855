// MacroSilicon MS91xx USB display adapter: set-up of the video path and frame transfer over an
// open libusb device handle. Results are 0 or a negative libusb error code.
#pragma once

#include <libusb.h>

#ifdef __cplusplus
extern "C" {
#endif

int ms91xx_claimInterface(libusb_device_handle *handle, int interface_number);
int ms91xx_releaseInterface(libusb_device_handle *handle, int interface_number);
// Frames are taken only while transfer is started.
int ms91xx_set_start_trans(libusb_device_handle *handle, int start);
int ms91xx_set_power_on(libusb_device_handle *handle, int on);
int ms91xx_set_video_on(libusb_device_handle *handle, int on);
// One whole frame per bulk transfer, shown when the frame trigger changes.
int ms91xx_set_transfer_mode_frame(libusb_device_handle *handle);
// color_space: in-memory code in the high nibble, video-in code in the low nibble.
int ms91xx_set_video_in(libusb_device_handle *handle, int width, int height, int color_space, int reserved);
int ms91xx_set_video_out(libusb_device_handle *handle, int mode, int output, int width, int height);
int ms91xx_usbBulkTransfer(libusb_device_handle *handle, int endpoint, const void *data, int size, int timeout_ms);
int ms91xx_frame_trigger_switch(libusb_device_handle *handle, int trigger);
int ms91xx_xdata_write(libusb_device_handle *handle, int address, int value);

#ifdef __cplusplus
}
#endif
