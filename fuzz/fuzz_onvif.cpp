// Fuzz target: what an ONVIF client sends. The first byte switches authentication on or off, the
// second seeds the cut; the rest arrives in chunks of those sizes on one connection and goes
// through the receive path, the HTTP parser and the SOAP dispatch.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "onvif/bm/http.h"
#include "onvif/onvif/onvif.h"

namespace {

bool g_ready = false;

void setup_once()
{
    if (g_ready)
        return;
    fuzz_root();
    fuzz_write("/oem/config.xml",
               "<c><server_ip>127.0.0.1</server_ip><user><username>admin</username><password>pw</password></user>"
               "<profile><video_source><width>1280</width><height>720</height></video_source></profile></c>");
    onvif_init();
    sys_buf_init();
    http_msg_buf_init(16);
    g_ready = true;
}

void drain(int fd)
{
    char buf[65536];
    while (read(fd, buf, sizeof(buf)) > 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setup_once();
    if (size < 2)
        return 0;
    if (data[0] & 1)
        g_onvif_cfg.flags |= ONVIF_FLAG_NEED_AUTH;
    else
        g_onvif_cfg.flags &= (uint8_t)~ONVIF_FLAG_NEED_AUTH;
    uint8_t seed = data[1];
    data += 2;
    size -= 2;

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    int big = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    fcntl(sv[1], F_SETFL, O_NONBLOCK);

    http_cln *cln = (http_cln *)calloc(1, sizeof(http_cln));
    cln->cfd = sv[0];
    size_t pos = 0;
    bool alive = true;
    while (pos < size && alive) {
        size_t chunk = 1 + (seed % 97);
        seed = (uint8_t)(seed * 31 + 7);
        if (chunk > size - pos)
            chunk = size - pos;
        if (write(sv[1], data + pos, chunk) < 0)
            break;
        pos += chunk;
        // The receive thread reads what poll reported; one read per arrival here. A connection
        // with a reply still to send is read no more.
        alive = http_tcp_rx(cln) == 1 && cln->cfd > 0 && !cln->replying;
        drain(sv[1]);
    }
    free(cln->dyn_recv_buf);
    free(cln->tx_buf);
    if (cln->cfd > 0)
        close(cln->cfd);
    free(cln);
    close(sv[1]);
    return 0;
}
