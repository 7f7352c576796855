// Photos: one JPEG of the composed picture per request through the JPEG encoder, and the
// frozen-view picture of the main screen.
#pragma once

#include "rkmedia_api.h"

// Bytes of the name take_photo_file_name hands back, terminator included.
constexpr int PHOTO_NAME_LEN = 32;
// Bytes of the photo directory, terminator included.
constexpr int PHOTO_DIR_LEN = 64;

int m_photo_init();
// 0 when the request reached the encoder, -1 when the encoder refused it.
int m_photo_takePhoto();
// The blend stage's hand-over; 1 when the buffer went to the encoder channel, else 0.
int photo_feed_frame(MEDIA_BUFFER mb);
void jpeg_packet_cb(MEDIA_BUFFER mb);
// Directory of the next photos; -1 (and no directory) when it does not fit.
int set_photo_file_path(const char *dir);
// The bare name of the photo written last (dst holds PHOTO_NAME_LEN bytes); 0, or -1 when no
// new photo is ready (dst untouched).
int take_photo_file_name(char *dst);
// 1 when the picture of the photo under way came from the encoder and could not be written to
// the card (no name follows), else 0.
int m_photo_get_fail_state();
int m_photo_uninit();
// Ends a photo: removes the encoder and, when no other consumer runs, the blend stage.
int m_photo_input_pause();
// After the storage is mounted: removes what a photo cut between its write and its rename left
// in the folder (a device path), the "IMG_*.jpg.tmp" files, each with a log line; nothing else
// is touched. The number removed.
int m_photo_clean_cut_files(const char *dir);
// Writes an RGB888 or ARGB8888 media buffer as "/oem/host_post.jpg"; 0 or -1.
int p_freeze_save_jpeg(MEDIA_BUFFER mb);

// Snapshot paths offered beside the encoder (not used by the system).
int takePhoto_save_jpeg(char *name);
int save_jpeg(MEDIA_BUFFER mb);
void photo_save_cancel();
void *photo_teardown_thread(void *arg);
void photo_bmp_request(int on);
int photo_bmp_on_frame(MEDIA_BUFFER mb);
