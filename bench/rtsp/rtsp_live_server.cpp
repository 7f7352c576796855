// The live stream of vr_app on its own, for the RTSP benchmark: the video input (drawn from
// the simulated core's state under VR_ROOT), the pull thread, the blend stage, the stream
// scaler and H.264 encoder, and the platform's RTSP streaming session. Runs until SIGINT or
// SIGTERM. VR_RTSP_PORT and VR_RTSP_TUNNEL_PORT move the ports (8554, 8089).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>

#include "display/lv_port.h"
#include "lvgl.h"
#include "sensor/jl_module.h"
#include "sensor/m_rtsp.h"
#include "sensor/m_uiBuff_to_viBuff.h"
#include "tool/m_path.h"

int main(int argc, char **argv)
{
    if (argc > 1) {
        bool help = strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0;
        fprintf(help ? stdout : stderr,
                "usage: VR_ROOT=DIR rtsp_live_server\n"
                "Serves the live stream of the video pipeline at rtsp://HOST:PORT/stream/av1_0 until\n"
                "SIGINT or SIGTERM (VR_RTSP_PORT, VR_RTSP_TUNNEL_PORT: ports, default 8554 and 8089).\n");
        return help ? 0 : 2;
    }
    m_path_check_root("rtsp_live_server");
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);

    lv_init();
    disp_port_init(0);
    if (jl_module_start() != 0) {
        fprintf(stderr, "rtsp_live_server: the video pipeline did not start\n");
        return 1;
    }
    if (rtsp_venc_init() != 0) {
        fprintf(stderr, "rtsp_live_server: the live stream did not start\n");
        jl_module_stop();
        return 1;
    }
    fprintf(stderr, "rtsp_live_server: serving\n");
    int sig = 0;
    sigwait(&set, &sig);
    rtsp_venc_uninit();
    set_cvbs_vi_state(0);
    m_ui_vi_blend_uninit();
    jl_module_stop();
    return 0;
}
