// Local agent links: the client on the agent's Unix-domain socket with its receive thread, and
// the shared-memory mailbox server.
#include "socket/client.h"
#include "socket/client_internal.h"

#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "sensor/m_rtsp.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_system.h"
#include "tool/m_thread.h"

namespace {

constexpr const char *kAgentSocket = "/tmp/vr_agent";
constexpr auto kConnectPause = std::chrono::milliseconds(10);
constexpr int kConnectFailuresPerLine = 200; // one console line every 201 failures
constexpr auto kReconnectFailedPause = std::chrono::seconds(1);
// The pause between setting up the stream channel and its state; tests shorten it.
std::atomic<int> stream_start_delay_ms{1000};
constexpr auto kShmPollPeriod = std::chrono::milliseconds(40);
constexpr int kShmTextCopy = 4;

// Sends and closes of the agent connection: a sender never writes on a descriptor that the
// receive thread has just closed (and the system may have handed out again).
std::mutex link_lock;
int agent_fd = 0;
agent_client *started_client = nullptr;
bool client_stopped = false;
// The receive thread of the started client, joined by the stop before it closes the connection.
pthread_t recv_tid{};
bool recv_joinable = false;

// The shared-memory block, once attached; the lock orders this program's writers.
std::atomic<shm_msg *> shm_block{nullptr};
std::shared_mutex shm_lock;

// Sends all of msg on fd; the caller holds link_lock. Returns the bytes sent, or -1.
int send_locked(int fd, const agent_msg *msg, int flags)
{
    if (fd <= 0)
        return -1;
    const auto *p = reinterpret_cast<const uint8_t *>(msg);
    size_t sent = 0;
    while (sent < sizeof(*msg)) {
        ssize_t r = send(fd, p + sent, sizeof(*msg) - sent, flags | MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        sent += static_cast<size_t>(r);
    }
    return static_cast<int>(sent);
}

// Builds a message of that type (and data) and sends it on fd; msg_error names a failed
// allocation. 0, or -1 when no message could be made.
int send_new(int fd, int type, int data, const char *msg_error)
{
    agent_msg *msg = agent_msg_new();
    if (!msg) {
        printf("%s\n", msg_error);
        return -1;
    }
    msg->type = type;
    msg->data = data;
    {
        std::lock_guard<std::mutex> lock(link_lock);
        send_locked(fd, msg, 0);
    }
    free(msg);
    return 0;
}

// Closes the receive thread's connection unless somebody closed it already; false when the
// client was stopped meanwhile.
bool close_lost_connection(agent_client *client, int fd)
{
    std::lock_guard<std::mutex> lock(link_lock);
    if (client->fd == fd) {
        closeSocket(fd);
        client->fd = 0;
        if (agent_fd == fd)
            agent_fd = 0;
    }
    return !client_stopped;
}

void hand_over(agent_client *client, agent_msg *msg)
{
    if (msg->type != AGENT_MSG_QUIET)
        printf("VR-Client : callback msgtype:%d \n", msg->type);
    if (client->callback)
        client->callback(msg);
}

void print_banner()
{
    static constexpr const char *kLines[] = {
        "**************************************",
        "*                                    *",
        "*   VR-Client : agent link lost      *",
        "*   VR-Client : reconnecting ...     *",
        "*                                    *",
        "**************************************",
    };
    for (const char *line : kLines)
        printf("\033[32m%s\033[0m\n", line);
}

void *agent_recv_thread(void *arg)
{
    auto *client = static_cast<agent_client *>(arg);
    agent_msg msg;
    size_t have = 0;
    for (;;) {
        int fd;
        {
            std::lock_guard<std::mutex> lock(link_lock);
            if (client_stopped)
                break;
            fd = client->fd;
        }
        if (fd <= 0) {
            print_banner();
            if (agent_connect(client, AGENT_MSG_RECONNECT) < 0) {
                printf("VR-Client : connect_to_vrserver error!\n");
                std::this_thread::sleep_for(kReconnectFailedPause);
            }
            have = 0;
            continue;
        }
        if (have == 0)
            memset(&msg, 0, sizeof(msg));
        // A message is handed over once all of it arrived, however the stream cut it.
        ssize_t r = recv(fd, reinterpret_cast<uint8_t *>(&msg) + have, sizeof(msg) - have, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r > 0) {
            have += static_cast<size_t>(r);
            if (have == sizeof(msg)) {
                hand_over(client, &msg);
                have = 0;
            }
            continue;
        }
        if (r < 0)
            printf("VR-Client : fail to receivel!\n%s\n", strerror(errno));
        else
            printf("VR-Client : the connect has been closed!\n");
        have = 0;
        if (!close_lost_connection(client, fd))
            break;
        memset(&msg, 0, sizeof(msg));
        msg.type = AGENT_MSG_CLOSED;
        hand_over(client, &msg);
    }
    return nullptr;
}

} // namespace

agent_msg *agent_msg_new()
{
    auto *msg = static_cast<agent_msg *>(calloc(1, sizeof(agent_msg)));
    if (!msg)
        printf("malloc msg error!\n");
    return msg;
}

void agent_send_init(int fd, int type)
{
    send_new(fd, type, 0, "new init msg error");
}

void agent_send_uninit(int fd)
{
    send_new(fd, AGENT_MSG_UNINIT, 0, "new uninit msg error");
}

void agent_send_pause_msg(int fd, int type)
{
    send_new(fd, type, 0, "new pause msg error");
}

void agent_send_pause_msg2(int fd, int type)
{
    send_new(fd, type, 0, "new pause msg error");
}

int send_cmd_to_server(int type, int data)
{
    int fd;
    {
        std::lock_guard<std::mutex> lock(link_lock);
        fd = agent_fd;
    }
    if (send_new(fd, type, data, "new init msg error") < 0)
        return -1;
    M_LOGD("%s:msgtype %d data %d", __func__, type, data);
    return 0;
}

int agent_send_type187()
{
    int fd;
    {
        std::lock_guard<std::mutex> lock(link_lock);
        fd = agent_fd;
    }
    return send_new(fd, AGENT_MSG_TYPE187, 0, "new init msg error");
}

int agent_send_msg_free(agent_send_req *req)
{
    if (!req)
        return 0;
    int sent = -1;
    if (req->buf && req->len == static_cast<int>(sizeof(agent_msg))) {
        std::lock_guard<std::mutex> lock(link_lock);
        sent = send_locked(req->fd, req->buf, req->flags);
    }
    printf("VR-Client : num:%d send msg_length:%d msg->type:%d\n", sent, static_cast<int>(sizeof(agent_msg)),
           req->buf ? req->buf->type : 0);
    free(req->buf);
    free(req);
    return 0;
}

int agent_connect(agent_client *client, int type)
{
    if (!client)
        return -1;
    std::string path = m_path(kAgentSocket);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) {
        // A cut path would reach some other socket.
        printf("VR-Client : socket path too long for a socket address: %s\n", path.c_str());
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int failures = 0;
    int fd;
    for (;;) {
        {
            // A stop during a reconnect ends the attempts: the stop waits for this thread.
            std::lock_guard<std::mutex> lock(link_lock);
            if (client_stopped && type == AGENT_MSG_RECONNECT)
                return -1;
        }
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0)
            fd = socket_fd_off_zero(fd); // 0 reads as "not connected"
        if (fd < 0) {
            printf("VR-Client : cannot create communication socke.\nError:%s\n", strerror(errno));
            std::this_thread::sleep_for(kConnectPause);
            continue;
        }
        bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
        if (ok) {
            printf("VR-Client : connect_to_vrserver!\n");
        } else {
            int err = errno;
            close(fd);
            client->fd = 0;
            if (failures > kConnectFailuresPerLine - 1) {
                printf("VR-Client : cannot connect to the server.Error:%s\n", strerror(err));
                failures = 0;
            } else {
                failures++;
            }
        }
        std::this_thread::sleep_for(kConnectPause);
        if (ok)
            break;
    }
    {
        std::lock_guard<std::mutex> lock(link_lock);
        client->fd = fd;
        agent_fd = fd;
    }
    agent_send_init(fd, type);
    return 0;
}

int agent_client_start(agent_client *client)
{
    if (!client)
        return -1;
    {
        std::lock_guard<std::mutex> lock(link_lock);
        client_stopped = false;
        started_client = client;
    }
    if (agent_connect(client, AGENT_MSG_INIT) < 0) {
        printf("VR-Client : connect_to_vrserver error!\n");
        return -1;
    }
    // Made under the lock, so that a stop (which may come as soon as the agent has our first
    // message) either finds the thread to join or stops the client before the thread exists.
    std::lock_guard<std::mutex> lock(link_lock);
    if (client_stopped)
        return 0;
    pthread_t tid;
    int err = pthread_create(&tid, nullptr, agent_recv_thread, client);
    if (err != 0) {
        printf("VR-Client : can't creat recv_msg_ex thread.\nError:%s\n", strerror(err));
        return -1;
    }
    recv_tid = tid;
    recv_joinable = true;
    return 0;
}

int agent_client_stop(int fd)
{
    agent_send_uninit(fd);
    bool join = false;
    pthread_t tid{};
    {
        std::lock_guard<std::mutex> lock(link_lock);
        // The started client's connection, or, while it reconnects (no connection), the client.
        if (started_client && started_client->fd == fd && fd >= 0) {
            // The receive thread wakes from the shutdown (or gives up reconnecting), finds the
            // client stopped and ends; the connection is closed here, once, after it has ended.
            client_stopped = true;
            if (fd > 0)
                shutdown(fd, SHUT_RDWR);
            started_client->fd = 0;
            if (recv_joinable) {
                // Stopped from its own callback, the thread ends on its own.
                join = !pthread_equal(recv_tid, pthread_self());
                if (join)
                    tid = recv_tid;
                else
                    pthread_detach(recv_tid);
                recv_joinable = false;
            }
        }
        if (agent_fd == fd)
            agent_fd = 0;
    }
    if (join)
        pthread_join(tid, nullptr);
    std::lock_guard<std::mutex> lock(link_lock);
    closeSocket(fd);
    return 0;
}

int agent_client_stop_default()
{
    int fd;
    {
        std::lock_guard<std::mutex> lock(link_lock);
        fd = agent_fd;
    }
    return agent_client_stop(fd);
}

int agent_check_alive(int fd)
{
    char byte;
    ssize_t r = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r == 0)
        return -1;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        return -1;
    return 0;
}

void agent_set_stream_start_delay_ms(int ms)
{
    stream_start_delay_ms = ms < 0 ? 0 : ms;
}

int rec_server_msg_CallBack(agent_msg *msg)
{
    if (!msg)
        return 0;
    M_LOGD("[rec_server_msg] : msgtype %d data %d", msg->type, msg->data);
    if (msg->type == AGENT_MSG_START_SERVER) {
        set_rtsp_rga_chn(msg->arg1, msg->arg2, msg->arg3);
        std::this_thread::sleep_for(std::chrono::milliseconds(stream_start_delay_ms.load()));
        set_rtsp_stop_state(msg->data);
    }
    return 0;
}

// ----------------------------------------------------------------- shared memory

void agent_shm_handle(const shm_msg &msg)
{
    switch (msg.type) {
    case AGENT_MSG_START_SERVER:
        printf("vr-app : MSG_START_SERVER!\n");
        set_rtsp_rga_chn(msg.arg1, msg.arg2, msg.arg3);
        std::this_thread::sleep_for(std::chrono::milliseconds(stream_start_delay_ms.load()));
        set_rtsp_stop_state(msg.data);
        break;
    case AGENT_MSG_TYPE187:
        break;
    default:
        printf("Server : default!\n");
        break;
    }
}

void agent_shm_server_start()
{
    createThreadSimple(1, 1, 0, agent_shm_server_thread, nullptr);
}

void *agent_shm_server_thread(void *)
{
    int id = shmget(AGENT_SHM_KEY, sizeof(shm_msg), 0666 | IPC_CREAT);
    void *at = id < 0 ? reinterpret_cast<void *>(-1) : shmat(id, nullptr, 0);
    if (at == reinterpret_cast<void *>(-1)) {
        // Only this link is lost; the rest of the program goes on.
        fprintf(stderr, "shmat failed\n");
        return nullptr;
    }
    auto *block = static_cast<shm_msg *>(at);
    std::atomic_ref<int32_t> flag(block->flag);
    // Emptied before the block is announced: an agent that writes as soon as it reads the line
    // does not see its first message wiped.
    flag.store(0, std::memory_order_release);
    printf("\nMemory attached at %lX\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(at)));
    fflush(stdout);
    shm_block.store(block, std::memory_order_release);
    for (;;) {
        // The agent writes the message, then the flag: acquire makes the message visible.
        while (flag.load(std::memory_order_acquire) != 1)
            std::this_thread::sleep_for(kShmPollPeriod);
        shm_msg msg{};
        msg.type = block->type;
        msg.data = block->data;
        msg.arg1 = block->arg1;
        msg.arg2 = block->arg2;
        msg.arg3 = block->arg3;
        agent_shm_handle(msg);
        flag.store(0, std::memory_order_release);
    }
    return nullptr;
}

void set_shm_data(int type, int data, const char *text)
{
    std::unique_lock<std::shared_mutex> lock(shm_lock);
    shm_msg *block = shm_block.load(std::memory_order_acquire);
    if (!block)
        return;
    block->type = type;
    block->data = data;
    size_t n = text ? strnlen(text, kShmTextCopy) : 0;
    memcpy(block->text, text ? text : "", n);
    block->text[n] = '\0';
    std::atomic_ref<int32_t>(block->flag).store(2, std::memory_order_release);
    printf("%s: flag %d msgtype %d data %d str_data %s\n", "set_shm_data", 2, type, data, block->text);
}
