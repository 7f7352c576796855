// Fuzz target: the phone app's control connection. The input is what the app sends; a client
// thread's loop reads it frame by frame and dispatches each to its command, with the recording
// stand-ins of the mailbox, the range display and the device getters behind the commands.
#include <sys/socket.h>

#include "fuzz_support.h"
#include "socket/f_socket.h"
#include "socket/socket_standins.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_root();
    standins().reset();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        abort();
    // Room for the whole input and every reply, so neither side waits for the other.
    int big = 4 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    size_t done = 0;
    while (done < size) {
        ssize_t n = send(sv[1], data + done, size - done, MSG_NOSIGNAL);
        if (n <= 0)
            abort();
        done += static_cast<size_t>(n);
    }
    shutdown(sv[1], SHUT_WR);
    // The client thread's loop, until the app's side has nothing more.
    for (;;) {
        uint8_t *raw = nullptr;
        int n = recvMsg(sv[0], &raw);
        if (n == -2) {
            free(raw);
            break;
        }
        if (n >= 0)
            recData_to_fun(sv[0], raw, n);
        free(raw);
    }
    close(sv[0]);
    close(sv[1]);
    return 0;
}
