// WS-Discovery: answers probes on the multicast group with the device's scrambled stream address.
#pragma once

#include <netinet/in.h>

int onvif_udp_init();
int onvif_probe_net_rx(int fd);
int onvif_probe_rly(const char *msg_id, int fd, uint32_t rip, uint16_t rport);
int onvif_hello(int fd);
// The stream address in the XAddrs form and back; 0, or -1 when the result does not fit.
int onvif_xaddr_scramble(const char *text, char *out, int capacity);
int onvif_xaddr_unscramble(const char *hex, char *out, int capacity);
int onvif_scope_match(const char *list);
// A new heap text with the default stream address; the caller frees it.
char *onvif_rtsp_url_default();
