// Links to the local agent: a client on the Unix-domain socket "/tmp/vr_agent" and a System V
// shared-memory mailbox (key 1234) served by a thread. Both carry the same small message.
#pragma once

#include <cstdint>

// Message types.
enum {
    AGENT_MSG_START_SERVER = 180, // from the agent: set up and start the stream
    AGENT_MSG_QUIET = 111,        // from the agent: handed over without a console line
    AGENT_MSG_CLOSED = 120,       // local: the agent closed the connection
    AGENT_MSG_RECONNECT = 121,    // first message after a reconnect
    AGENT_MSG_UNINIT = 131,       // the client stops
    AGENT_MSG_INIT = 179,         // first message after the first connect
    AGENT_MSG_TYPE187 = 187,
};

// 276 bytes in the host's byte order; rest is zero in every message sent.
struct agent_msg {
    int32_t type;
    int32_t data;
    int32_t arg1;
    int32_t arg2;
    int32_t arg3;
    char rest[256];
};
static_assert(sizeof(agent_msg) == 276);

using agent_msg_callback = int (*)(agent_msg *msg);

struct agent_client {
    int fd; // 0 while not connected
    agent_msg_callback callback;
};

// The shared-memory block: flag 0 empty, 1 a message for this program, 2 one written by it.
struct shm_msg {
    int32_t flag;
    int32_t type;
    int32_t data;
    int32_t arg1;
    int32_t arg2;
    int32_t arg3;
    char text[1024];
};
static_assert(sizeof(shm_msg) == 1048);

constexpr int AGENT_SHM_KEY = 1234;

agent_msg *agent_msg_new();
void agent_send_init(int fd, int type);
void agent_send_uninit(int fd);
void agent_send_pause_msg(int fd, int type);
void agent_send_pause_msg2(int fd, int type);
int send_cmd_to_server(int type, int data);
int agent_send_type187();

// A prepared send: frees buf and the request itself.
struct agent_send_req {
    int fd;
    agent_msg *buf;
    int len;
    int flags;
};
int agent_send_msg_free(agent_send_req *req);

// Connects (retrying every 10 ms) and sends a first message of that type; -1 for no client or a
// socket path that does not fit a socket address.
int agent_connect(agent_client *client, int type);
// Connects with type 179 and starts the receive thread; 0 or -1.
int agent_client_start(agent_client *client);
// Sends type 131 and closes fd (the client's own connection stays closed); 0.
int agent_client_stop(int fd);
int agent_client_stop_default();
// -1 when the peer closed the connection (or the peek failed), else 0; consumes nothing.
int agent_check_alive(int fd);
// The client's message handler: type 180 sets up the stream channel and, 1 s later, its state.
int rec_server_msg_CallBack(agent_msg *msg);
// For tests: the pause of type 180 before the stream state is set (1000 ms).
void agent_set_stream_start_delay_ms(int ms);

void agent_shm_server_start();
void *agent_shm_server_thread(void *arg);
// Writes a message for the agent into the block (flag 2); nothing before the block is attached.
void set_shm_data(int type, int data, const char *text);
