// Start and stop of the ONVIF server and the stream address it advertises.
#pragma once

// The RTSP stream address of the discovery and media answers; 0.
int onvif_set_rtsp_info(int port, const char *path);
// 1 started, -1 already running.
int m_onvif_init();
// 0 stopped, -1 not running.
int m_onvif_uninit();

// The server's own start and stop, run by the two calls above.
void onvif_start();
void onvif_stop();
