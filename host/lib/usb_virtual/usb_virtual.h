// A libusb stand-in with virtual USB Video Class cameras. Programs that link it ahead of the
// system's libusb (and export its symbols) run the real libuvc on it: each camera offers bulk
// YUY2 at 256x192 and 256x384 and one MJPEG size, all at 25 fps, answers probe and commit,
// sends the frames a test queues, and hands its vendor requests to a handler of the test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A vendor control request: the bytes moved, or a negative libusb code.
using usb_virtual_vendor_fn = std::function<int(uint8_t type, uint8_t request, uint16_t value,
                                                uint16_t index, uint8_t *data, uint16_t length)>;

struct usb_virtual_camera {
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    std::string product; // empty: the camera has no product string
    usb_virtual_vendor_fn vendor;
    uint16_t mjpeg_width = 640;
    uint16_t mjpeg_height = 480;
};

// What the host committed last.
struct usb_virtual_commit {
    int commits = 0;
    uint8_t format_index = 0; // 1 YUY2, 2 MJPEG
    uint8_t frame_index = 0;
    uint32_t interval = 0; // 100 ns units
};

constexpr uint8_t USB_VIRTUAL_STREAM_ENDPOINT = 0x81;

// Attaches a camera; returns its id. Cameras stay attached until usb_virtual_detach_all.
int usb_virtual_attach(const usb_virtual_camera &camera);
// Detaches every camera and forgets their queued frames and scripts.
void usb_virtual_detach_all();
// Queues one frame for the camera's streaming endpoint.
void usb_virtual_queue_frame(int id, const std::vector<uint8_t> &frame);
// Waits until every queued frame has been handed to the host; false after timeout_ms.
bool usb_virtual_wait_sent(int id, int timeout_ms);
usb_virtual_commit usb_virtual_last_commit(int id);
// Results of libusb_reset_device and libusb_clear_halt on the camera (0 at attach).
void usb_virtual_script_reset(int id, int result);
void usb_virtual_script_clear_halt(int id, int result);
// "reset" and "clear_halt 0x81" lines, in order.
std::vector<std::string> usb_virtual_events(int id);
// Device handles open now, over all cameras.
int usb_virtual_open_handles();
