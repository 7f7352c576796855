// Fuzz target: the local agent's messages through the shared-memory block, as the program's link
// thread takes them. The input is a series of messages of five 32-bit fields each (type, data and
// the three arguments, as the agent writes them into the block); every whole one goes to the
// handler the link thread calls once the agent has set the block's flag.
#include <cstring>

#include "fuzz_support.h"
#include "sensor/m_rtsp.h"
#include "socket/client_internal.h"

namespace {
constexpr size_t kRecord = 5 * sizeof(int32_t);
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_root();
    agent_set_stream_start_delay_ms(0);
    for (size_t at = 0; at + kRecord <= size; at += kRecord) {
        int32_t f[5];
        memcpy(f, data + at, sizeof(f));
        shm_msg msg{};
        msg.type = f[0];
        msg.data = f[1];
        msg.arg1 = f[2];
        msg.arg2 = f[3];
        msg.arg3 = f[4];
        agent_shm_handle(msg);
    }
    return 0;
}
