// The phone-app control server (TCP port 8080): byte frames with a CRC, one thread per client,
// and the commands they carry (heart beat, set time, get and set parameter, device function).
#pragma once

#include <cstdint>

// Frame: 0xFB, L (u32 LE, bytes from offset 1 to the end of the payload = 22 + payload size),
// command, status, 16 reserved bytes, payload, CRC-16/XMODEM of bytes 1..L (u16 LE).
constexpr uint8_t TCP_PACK_HEAD = 0xFB;
constexpr int TCP_PACK_HEAD_LEN = 5;      // head and length
constexpr int TCP_PACK_FIXED_LEN = 22;    // L of an empty payload
constexpr int TCP_PACK_MIN_SIZE = 25;     // the smallest frame, L + 3
constexpr uint32_t TCP_PACK_MAX_LEN = 65536; // a larger L ends the connection
constexpr int TCP_SERVER_PORT = 8080;

// Reply status bytes.
constexpr uint8_t TCP_STATUS_DONE = 0x00;
constexpr uint8_t TCP_STATUS_REFUSED = 0x33;
constexpr uint8_t TCP_STATUS_UNKNOWN = 0xFD;

// A received frame after its check; payload is a heap copy the dispatcher frees.
struct tcp_pack {
    uint8_t head;
    uint32_t length;
    uint8_t cmd;
    uint8_t status;
    uint8_t reserved[16];
    uint8_t *payload;
    uint16_t crc;
};

// What the listener hands to a client thread (each thread gets its own copy).
struct tcp_client_info {
    int fd;
    char ip[16];
};

// Server start and stop: -1 when already running or not running.
int socket_main_init();
int socket_main_uninit();
void *socket_main_therad(void *arg);
void *tcp_client(void *info);

// n once n bytes arrived; -2 when the receive failed or the peer closed; n <= 0 returns n.
int recv_all(int fd, void *buffer, int n);
// One raw frame (L + 3 bytes, caller frees *frame); -1 bad head (5 bytes dropped), -2 closed.
int recvMsg(int fd, uint8_t **frame);
// Payload size with out->payload allocated; -1 bad length, -2 bad head, -3 bad CRC.
int recPack_to_data(const uint8_t *raw, int size, tcp_pack *out);
uint16_t crc16_xmodem(const uint8_t *bytes, int count);
// count, or -1 when a send failed.
int tcp_send_all(int fd, const void *bytes, int count);
// Frame size, or -1. A payload starting with 0x33 goes out with 0x03 there (the caller's byte
// is changed). fd 0: the frame is copied to out (payload size + 25 bytes) instead of sent.
int tcp_send_reply(int fd, uint8_t cmd, uint8_t status, uint8_t *payload, int size, uint8_t *out);

// Dispatch of one raw frame, and the command handlers (0 or the writer's result; negative on
// failure).
void recData_to_fun(int fd, const uint8_t *raw, int size);
int message_heart_beat(int fd, uint8_t *payload, int size);
int set_devTime(int fd, uint8_t *payload, int size);
int get_devParam(int fd, uint8_t *payload, int size);
int set_devParam(int fd, uint8_t *payload, int size);
int set_devFun(int fd, uint8_t *payload, int size);

// Parameter setters (0, or -1 for a value out of range); each queues one mailbox command.
int set_zoom(int id, const uint8_t *value);
int set_ir_image_mode(int id, const uint8_t *value);
int set_ir_palette(int id, const uint8_t *value);
int set_laser_start(int id, const uint8_t *value);
int set_scene_mode(int id, const uint8_t *mode, const uint8_t *value, const uint8_t *noise);
int set_ui_start(int id, const uint8_t *value);
int set_shutter(int argument);

// Parameter getters: one byte each (three for the custom scene); 0.
int get_zoom(uint8_t *out);
int get_ir_image_mode(uint8_t *out);
int get_ir_palette(uint8_t *out);
int get_cvbs_state(uint8_t *out);
int get_laser_mode(uint8_t *out);
int get_laser_state(uint8_t *out);
int get_ui_compose(uint8_t *out);
int get_dev_param7(uint8_t *mode, uint8_t *value, uint8_t *noise);

// Device-information reply to a get request for parameter 3.
int tcp_return_Devinfo(int fd);
// The analogue-output report [4, state] (command '3').
int tcp_send_cvbs_param(int fd);
// The analogue-output switch of the interface reports its state here; 0.
int tcp_sendCVBS_state(int state);
// Unsolicited device-information frame (command byte 3, status 0x1F).
int tcp_sendDev_info(int fd);
