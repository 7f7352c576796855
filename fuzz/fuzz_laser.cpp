// Fuzz target: the laser range finder's replies on its serial line. Each step is a command byte
// and the reply the module gives to it (a length byte and its bytes); the commands are those the
// program runs: the start-up check, single and continuous measurements, the stop, and the reads
// of the continuous stream that follow no request.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tool/m_laser_rang.h"
#include "tool/m_thread.h"

namespace {

fuzz_serial *g_line = nullptr;
std::string g_reply;
bool g_pending = false;

void on_send(int, const void *, int)
{
    if (g_pending) {
        g_line->reply(reinterpret_cast<const uint8_t *>(g_reply.data()), g_reply.size());
        g_pending = false;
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
    static fuzz_serial line("/dev/ttyS2");
    g_line = &line;
    uart_set_wait_divisor(3000);
    uart_set_send_observer(on_send);
    if (laser_rang_init() != 0)
        abort();
    ready = true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setup_once();
    fuzz_reader in(data, size);
    while (in.left() > 0) {
        uint8_t cmd = in.u8();
        g_reply = in.chunk();
        g_pending = true;
        int distance = 0;
        uint8_t out[LASER_REPLY_MAX];
        switch (cmd % 6) {
        case 0: rang_checkConnect(); break;
        case 1: one_gauge(&distance); break;
        case 2: continuous_gauge_once(&distance); break;
        case 3: stop_continuous_gauge(); break;
        case 4: // the continuous stream: replies that answer no request of their own
            on_send(0, nullptr, 0);
            rec_continuous_val(&distance);
            break;
        default:
            on_send(0, nullptr, 0);
            get_recvData(out);
            break;
        }
        g_pending = false;
    }
    g_line->drain();
    return 0;
}
