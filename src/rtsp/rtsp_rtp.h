// RTP: header templates, H.264 / JPEG / G.711 packetisers, UDP and interleaved sends,
// the stream thread, the per-session frame ring and the frame registries.
#pragma once

#include <cstdint>

#include "rtsp/rtsp_serv.h"

// Fills a 12-byte RTP header template for a codec (random sequence, timestamp, SSRC); -1 for
// an unknown codec.
int rtp_header_init(uint8_t hdr[12], int codec);
uint32_t rtp_timestamp(int audio);
// Whether an RTCP datagram (a compound packet) holds a sender or receiver report with a report
// block about the stream whose SSRC is given: the player reports on what it receives of it. Any
// other bytes, an empty report among them, are not a report on the stream.
bool rtcp_reports_on(const uint8_t *p, int len, uint32_t ssrc);
// The SSRC a session's track sends with (its header template's).
uint32_t rtp_track_ssrc(const rtsp_session *s, int track);

void rtsp_stream_thread(rtsp_session *s);
int rtsp_send_stream(rtsp_session *s);

int send_stream_h264(rtsp_session *s, const uint8_t *data, int len);
int send_stream_mjpeg(rtsp_session *s, const uint8_t *data, int len);
int send_stream_audio(rtsp_session *s, const uint8_t *data, int len);

// One H.264 access unit (Annex B) as RTP after RFC 6184.
int nal_send(rtsp_session *s, const uint8_t *data, int len, int via_sink);
// One baseline JPEG picture as RTP after RFC 2435.
int rtp_send_jpeg(rtsp_session *s, const uint8_t *data, int len);
int jpeg_get_qtables(rtsp_session *s, const uint8_t *data, int len);
int rtp_send_g711(rtsp_session *s, const uint8_t *data, int len, int via_sink);

int rtp_send_packet(rtsp_session *s, const uint8_t *packet, int len, int track);
int udp_send_rtp(rtsp_session *s, const uint8_t *packet, int len, int track);
int tcp_send_rtp(rtsp_session *s, const uint8_t *packet, int len, int track);

void frame_list_init(frame_ring *ring, pthread_mutex_t *lock);
int frame_list_write(frame_ring *ring, const char *data, int len, int type);
int frame_list_read(frame_ring *ring, char *out, int capacity, int *type, int *key);
void frame_list_free(frame_ring *ring);

struct rtp_dispense_entry {
    int *id;
    frame_ring *ring;
    rtp_dispense_entry *next;
};
struct rtp_dispense_list {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    rtp_dispense_entry *head = nullptr;
};
int rtp_register_vedio_dispense_list(rtp_dispense_entry *entry, int id, rtp_dispense_list *reg);
int rtp_register_audio_dispense_list(rtp_dispense_entry *entry, int id, rtp_dispense_list *reg);
int rtp_delete_vedio_dispense_list(rtp_dispense_list *reg, int id);
int rtp_dispense_video(rtp_dispense_list *reg, const char *data, int len);
int rtp_dispense_audio(rtp_dispense_list *reg, const char *data, int len);
