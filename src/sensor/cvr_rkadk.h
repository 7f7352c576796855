// A second, application-kit based way to take photos, record, stream and test the encoder.
// Offered by the video pipeline; the device's own photo, recording and stream do not use it.
#pragma once

#include "rkadk.h"

// Texts put before the generated file names (at most 127 bytes are kept).
void cvr_photo_set_dir(const char *prefix);
void cvr_recorder_set_dir(const char *prefix);

int cvr_photo_init(int cam);
int cvr_photo_deinit(int cam);
int cvr_photo_TakePhoto();
// Photo data callback: writes "<prefix><UTC stamp>.jpg".
void PhotoDataRecv(RKADK_U8 *data, RKADK_U32 length);

int cvr_disp_init(int cam);
int cvr_disp_deinit(int cam);

// File-name callback: count names "<prefix><UTC stamp to the minute>.mp4".
RKADK_S32 cvr_recorder_make_filename(RKADK_MW_PTR recorder, RKADK_U32 count,
                                     RKADK_CHAR (*names)[RKADK_MAX_FILE_PATH_LEN]);
int cvr_recorder_start(int cam);
int cvr_recorder_stop();

// RTSP on port 554, "/live/main_stream".
int cvr_rtsp_start(int cam);
int cvr_rtsp_stop();

// Encoder test: the coded stream of one camera stream goes to a file until the process ends.
RKADK_S32 VencDataCb(RKADK_VIDEO_STREAM_S *frame);
int VideoTest(int cam, const char *path, int stream);
int cvr_video_test();
