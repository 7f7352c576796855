// Playback of the device's MP4 recordings: FFmpeg demultiplexes, the "h264_mp4toannexb" filter
// makes Annex-B packets, and the video decoder, bound to the display output, shows them.
#pragma once

// The largest coded picture played: what the device's decoder takes (1920 x 1088 in all, either
// way round); a larger one is refused when the file is opened, before a buffer is sized from it.
constexpr int PLAYER_MAX_CODED_SIDE = 1920;
constexpr long PLAYER_MAX_CODED_PIXELS = 1920L * 1088;
// A duration the header gives beyond this many seconds is read as this many.
constexpr long PLAYER_MAX_DURATION_S = 0x7FFFFFFF;

constexpr int PLAYER_OPEN_DEADLINE_MS = 10000;
// The deadline of a file's open and probe, in milliseconds (10 s; on the host
// VR_PLAYER_OPEN_DEADLINE_MS shortens it, so that tests can play past it). Playback has none.
int player_open_deadline_ms();

// Opens the file; its duration in whole seconds, or a negative FFmpeg error code (also for
// a file without a video stream, a coded size past the bounds above, and while a playback runs).
int open_MP4File(const char *path);
// The whole playback of the opened file (player screen's worker thread): 0 at the end, -1
// when nothing was opened or the pool or the decoder chain could not be set up.
int mp4_to_h264();
int m_player_start();
int m_player_stop();
// The player screen's close action: ends the feeding loop.
void m_player_request_stop();
int m_player_get_pause();
void m_player_set_pause(int v);
