// The shared-memory link below its thread, for the fuzz target: what the link's thread does with
// one message the agent left in the block.
#pragma once

#include "socket/client.h"

// Type 180 sets the stream channel (arg1-arg3) and, after the start pause, the stream state
// (data); type 187 and any other are logged and dropped. The block's text is not read.
void agent_shm_handle(const shm_msg &msg);
