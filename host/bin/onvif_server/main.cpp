// Runs the ONVIF server alone: the stream address it advertises is handed over as the network
// services would, and SIGINT or SIGTERM stop it. Its working directory holds "lumox.txt" and
// "snapshot.jpg".
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "onvif/OnvifModule.h"
#include "tool/m_path.h"

namespace {

// A handler may interrupt main anywhere: this type is written in one piece, and volatile makes the
// loop read it again each time.
volatile sig_atomic_t g_quit = 0;

void on_signal(int) { g_quit = 1; }

void usage()
{
    printf("usage: onvif_server [--rtsp-port N] [--rtsp-path P]\n"
           "  Serves ONVIF on the port of $VR_ROOT/oem/config.xml (8081 by default) and WS-Discovery on 3702.\n"
           "  --rtsp-port N  port of the advertised stream (8554)\n"
           "  --rtsp-path P  path of the advertised stream (/stream/av1_0)\n");
}

} // namespace

int main(int argc, char **argv)
{
    int port = 8554;
    std::string path = "/stream/av1_0";
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            usage();
            return 0;
        }
        // An option given last, without its value, falls through to the usage text and exit status
        // 1.
        if (!strcmp(argv[i], "--rtsp-port") && i + 1 < argc) {
            char *end = nullptr;
            long v = strtol(argv[++i], &end, 10);
            // The whole argument must be a number, so "8554x" is refused; 0 is refused too.
            if (!end || *end || v < 1 || v > 65535) {
                fprintf(stderr, "onvif_server: bad port %s\n", argv[i]);
                return 1;
            }
            port = (int)v;
        } else if (!strcmp(argv[i], "--rtsp-path") && i + 1 < argc) {
            path = argv[++i];
        } else {
            usage();
            return 1;
        }
    }
    m_path_check_root("onvif_server");

    struct sigaction sa{};
    // The braces above clear the flags and the mask, so only the handler needs setting.
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writing to a connection the client has closed then fails with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    // Comes before the start, so the services have the stream address from their first answer on.
    onvif_set_rtsp_info(port, path.c_str());
    m_onvif_init();
    printf("onvif_server: running\n");
    fflush(stdout);
    while (!g_quit)
        pause();
    m_onvif_uninit();
    printf("onvif_server: stopped\n");
    return 0;
}
