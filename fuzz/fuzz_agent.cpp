// Fuzz target: the local agent's messages. The input is the agent's byte stream, cut into whole
// messages as the receive thread assembles them, each handed to the program's message handler
// (which sets up the stream channel and its state from the message's fields).
#include <cstring>

#include "fuzz_support.h"
#include "socket/client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_root();
    agent_set_stream_start_delay_ms(0);
    for (size_t at = 0; at < size; at += sizeof(agent_msg)) {
        agent_msg msg;
        // A message is handed over once all of it arrived; the rest of a cut one never is.
        if (size - at < sizeof(msg))
            break;
        memcpy(&msg, data + at, sizeof(msg));
        rec_server_msg_CallBack(&msg);
    }
    return 0;
}
