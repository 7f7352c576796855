// Start and stop of the ONVIF server as one unit: model, log, pools, HTTP server, timer and
// discovery up in that order, down in the reverse.
#include "onvif/OnvifModule.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "onvif/bm/http.h"
#include "onvif/onvif/onvif.h"
#include "tool/m_log.h"

namespace {

struct onvif_glue_t {
    std::mutex lock; // start and stop may come from different threads
    bool started = false;
    int rtsp_port = 0;
    char rtsp_path[256] = "";
};

onvif_glue_t g_glue;
http_srv onvif_http_srv;

} // namespace

int onvif_get_rtsp_port() { return g_glue.rtsp_port; }
const char *onvif_get_rtsp_path() { return g_glue.rtsp_path; }

int onvif_set_rtsp_info(int port, const char *path)
{
    g_glue.rtsp_port = port;
    snprintf(g_glue.rtsp_path, sizeof(g_glue.rtsp_path), "%s", path ? path : "");
    return 0;
}

void onvif_start()
{
    onvif_init();
    if (g_onvif_cfg.flags & ONVIF_FLAG_LOG)
        log_init("lumox.txt");
    M_LOGD("Corvane onvif server version 3.7\r\n");
    M_LOGD("Onvif server running at %s:%d\r\n", g_onvif_runtime.local_ip, g_onvif_runtime.local_port);
    sys_buf_init();
    http_msg_buf_init(16);
    http_srv_init(&onvif_http_srv, inet_addr(g_onvif_runtime.local_ip), (uint16_t)g_onvif_runtime.local_port, 16);
    onvif_timer_init();
    onvif_probe_init();
}

void onvif_stop()
{
    onvif_probe_deinit();
    onvif_timer_deinit();
    http_srv_deinit(&onvif_http_srv);
    http_msg_buf_deinit();
    sys_buf_deinit();
    log_close();
}

int m_onvif_init()
{
    std::lock_guard<std::mutex> g(g_glue.lock);
    if (g_glue.started)
        return -1;
    M_LOGD("onvif init\n");
    onvif_start();
    g_glue.started = true;
    return 1;
}

int m_onvif_uninit()
{
    std::lock_guard<std::mutex> g(g_glue.lock);
    if (!g_glue.started)
        return -1;
    M_LOGD("onvif uninit\n");
    onvif_stop();
    g_glue.started = false;
    return 0;
}
