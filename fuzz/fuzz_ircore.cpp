// Fuzz target: the infrared core's replies on its serial line, for the commands of every framing
// of the link (0x68 exchanges with and without data, the gk and bp framings, the compound
// readers, the table downloads). The first byte picks the command; then each reply is a two-byte length and its bytes,
// handed to the program as the core's answer to each request it sends.
#include <functional>
#include <vector>

#include "fuzz_support.h"
#include "sensor/jl_uart.h"
#include "tool/m_thread.h"

namespace {

std::vector<std::string> g_replies;
size_t g_next = 0;
bool g_echo = false;
fuzz_serial *g_line = nullptr;

uint16_t sum16(const std::vector<uint8_t> &f)
{
    return jl_frame_sum16(f.data(), static_cast<unsigned>(f.size()));
}

// Answers a request the way a healthy core does: its own class and payload, the chip word to the
// connection check and 640x512 to the size request.
std::vector<uint8_t> healthy_answer(const uint8_t *req, int len)
{
    if (len < 8 || req[0] != 0x68)
        return {};
    std::vector<uint8_t> payload(req + 8, req + len);
    if (req[1] == 0x01)
        payload = {0x09, 0x76};
    else if (req[1] == 0x20 && payload == std::vector<uint8_t>{0x01, 0x01})
        payload = {0x80, 0x02, 0x00, 0x02};
    std::vector<uint8_t> f = {0x68, req[1], static_cast<uint8_t>(payload.size()), 0x01, 0, 0, 0, 0};
    f.insert(f.end(), payload.begin(), payload.end());
    uint16_t s = sum16(f);
    f[6] = static_cast<uint8_t>(s);
    f[7] = static_cast<uint8_t>(s >> 8);
    return f;
}

void on_send(int, const void *data, int len)
{
    if (g_echo) {
        auto a = healthy_answer(static_cast<const uint8_t *>(data), len);
        g_line->reply(a.data(), a.size());
        return;
    }
    if (g_next < g_replies.size()) {
        const auto &r = g_replies[g_next++];
        g_line->reply(reinterpret_cast<const uint8_t *>(r.data()), r.size());
    } else {
        g_line->drain();
    }
}

void setup_once()
{
    static bool ready = false;
    if (ready)
        return;
    fuzz_root();
    static fuzz_serial line("/dev/ttyS1");
    g_line = &line;
    // A missing reply costs a millisecond, not three seconds.
    uart_set_wait_divisor(3000);
    uart_set_send_observer(on_send);
    g_echo = true;
    if (jl_uart_init() < 0)
        abort();
    g_echo = false;
    ready = true;
}

using command = std::function<void(fuzz_reader &)>;

const std::vector<command> &commands()
{
    static const std::vector<command> table = {
        [](fuzz_reader &) { jl_checkConnect(); },
        [](fuzz_reader &) { uint32_t v; jl_get_sw_version(&v); },
        [](fuzz_reader &) { uint32_t v; jl_get_hw_version(&v); },
        [](fuzz_reader &) { uint32_t v; jl_get_manufacturers(&v); },
        [](fuzz_reader &) { get_ir_mode(); },
        [](fuzz_reader &) { uint16_t w, h; get_pixels(&w, &h); },
        [](fuzz_reader &) { jl_get_bad_pixel_num(); },
        [](fuzz_reader &) { get_shutter_state(); },
        [](fuzz_reader &) { jl_cover_get_state(); },
        [](fuzz_reader &) { uint16_t v; jl_get_avg_value(&v); },
        [](fuzz_reader &) { uint16_t v; jl_get_vd_value(&v); },
        [](fuzz_reader &p) {
            int x, y;
            int w = p.u16() % 2001, h = p.u16() % 2001;
            jl_get_HotSpot_Point(w, h, p.flag(), &x, &y);
        },
        [](fuzz_reader &) { uint16_t v[7]; jl_get_bias_value(v); },
        [](fuzz_reader &) { get_bad_list(); },
        [](fuzz_reader &p) { jl_set_Pallet(p.u8()); },
        [](fuzz_reader &p) { jl_set_imageBrightness(p.u8()); },
        [](fuzz_reader &p) { jl_set_shutter_state(p.u8() % 6); },
        [](fuzz_reader &) { jl_cover_calib(); },
        [](fuzz_reader &) { jl_save_Parameter(); },
        [](fuzz_reader &) { jl_auto_scan_bad_pixel(); },
        [](fuzz_reader &p) {
            jl_set_zone_HotSpot(p.s16(), p.s16(),
                                p.s16(), p.s16());
        },
        [](fuzz_reader &p) {
            uint8_t payload[8] = {};
            unsigned char reply[64];
            gk_get_func_package(payload, 1 + p.u8() % 8, reply, sizeof(reply), 0);
        },
        [](fuzz_reader &p) {
            gk_set_image_Zoom(p.s16(), p.s16(),
                              p.u8(), p.flag());
        },
        [](fuzz_reader &) { jl_get_guogai_TI640(); },
        [](fuzz_reader &) { jl_stick_TI640(); },
        [](fuzz_reader &p) {
            unsigned char frame[16] = {0xAA, 0x55, 0x01, 8, 0};
            unsigned char reply[64];
            get_func_package_bp(frame, sizeof(frame), reply, p.u8() % 65, 0);
        },
        [](fuzz_reader &) {
            unsigned char frame[16] = {0xAA, 0x55, 0x02, 8, 0};
            set_func_package_bp(frame, sizeof(frame));
        },
        // The calibration tables the core sends, stored under the size it reports.
        [](fuzz_reader &) { get_G_data("/mnt/ums/G.bin"); },
        [](fuzz_reader &) { get_O_data("/mnt/ums/O.bin"); },
        [](fuzz_reader &p) {
            unsigned char frame[10] = {0x68, 0x30, 2, 0, 0, 0, 0, 0, 1, 2};
            unsigned char reply[JL_REPLY_MAX];
            get_func_package(frame, sizeof(frame), reply, p.u16() % (JL_REPLY_MAX + 1), 0);
        },
    };
    return table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setup_once();
    // Command, its argument bytes, then the replies in the order the requests go out.
    fuzz_reader in(data, size);
    const auto &table = commands();
    size_t pick = in.u8() % table.size();
    std::string args = in.chunk();
    g_replies.clear();
    g_next = 0;
    while (in.left() > 0)
        g_replies.push_back(in.chunk16());
    fuzz_reader a(reinterpret_cast<const uint8_t *>(args.data()), args.size());
    table[pick](a);
    g_line->drain();
    return 0;
}
