// Host-only controls of the media stand-in, for tests and the simulators.
#pragma once

#include <cstdint>
#include <vector>

// While paused, no video input produces frames (a camera that stopped delivering).
void host_vi_set_paused(bool paused);
// Lossless mode, for tests whose counts depend on every frame getting through: a producer
// whose channel queue is full waits (up to 10 s) for the puller or the coder to take a buffer
// instead of dropping the oldest. Off by default: the live path drops as a busy device does.
void host_rkmedia_set_lossless(bool on);
// Waits until encoder channel chn has coded every picture handed to it, so that a test can
// feed with back-pressure (the live path keeps dropping when the coder falls behind).
// False when the time is up or there is no such channel.
bool host_venc_wait_idle(int chn, int timeout_ms);
// Called from an H.264 encoder channel's output callback by what takes its output (the stream
// server): from then on the channel codes a picture only while wanted() says somebody takes
// them, and the first picture wanted again is an IDR picture. A hardware encoder codes for
// nothing; the host's software coder need not.
void host_venc_set_demand(bool (*wanted)());
// Pictures encoder channel chn has coded since it was made; -1 when there is no such channel.
long host_venc_frames(int chn);
// A card with this many bytes free for the multiplexer's files: writes past them fail with
// ENOSPC, as on a full card. -1 (the default): no limit.
void host_muxer_set_card_room(long long bytes);
// Media buffers mapped afresh since the program started (a released buffer of a size in use is
// kept mapped and handed out again): steady at steady state.
long host_mb_fresh_count();
// Frames the video input has produced since the program started.
long host_vi_frame_count();
// Frames video output channel chn has shown since the program started.
long host_vo_frame_count(int chn);
// The last frame shown by output channel chn, as its image rectangle in B, G, R bytes.
// False when the channel has shown nothing (or its image type is not RGB888).
bool host_vo_last_frame(int chn, std::vector<uint8_t> *bgr, int *width, int *height);

// Stage stamps: while recording, every stage a picture of video-input frame seq (counted from 1)
// passes is noted with the moment, on the monotonic clock, in the order the stages met it, and
// with the processor time the thread that did the stage's work had used by then.
enum HostStage {
    HOST_STAGE_VI = 0,   // the video input made the frame (chn: its channel)
    HOST_STAGE_RGA = 1,  // an RGA channel finished its picture (chn: the RGA channel)
    HOST_STAGE_VO = 2,   // a video output channel put it on the screen's video plane
    HOST_STAGE_VENC = 3, // an encoder channel coded it
    HOST_STAGE_WINDOW = 4, // the host window showed a screen with it
};
struct HostStageStamp {
    int stage;
    int chn;
    uint64_t seq;
    uint64_t capture_us; // the capture time the picture carried there (its media time stamp)
    uint64_t at_us;
    int tid;         // the thread that met the stage
    uint64_t cpu_us; // that thread's processor time so far
};
void host_stamps_record(bool on);
// The stamps recorded so far, in order; the record starts empty again.
std::vector<HostStageStamp> host_stamps_take();
void host_stamp_stage(int stage, int chn, uint64_t seq, uint64_t capture_us);
