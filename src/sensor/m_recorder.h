// The recorder: the composed picture as H.264 in MP4 files through the encoder and the
// multiplexer, cut into pieces of a set length.
#pragma once

#include "rkmedia_api.h"

// Bytes of the name m_recorder_get_FileName writes, terminator included.
constexpr int RECORD_NAME_LEN = 32;
constexpr int RECORD_PATH_LEN = 64;

// 0, 1, 2, other: pieces of 5, 10, 20, 30 minutes.
void m_recorder_set_video_time(unsigned num);
int m_recorder_get_video_time();
// Directory of the recordings; -1 (and no directory) when it does not fit.
int set_record_file_path(const char *dir);
int m_recorder_init();
int m_recorder_start();
int m_recorder_stop();
int m_recorder_uninit();
// 1 when not recording.
int m_recorder_get_stop_state();
// 1 when, since the last start, a file of the recording could not be made, written or
// finished (a full, failing or removed card); no further file is begun then. The caller ends
// the recording as the user's stop does, and reports the failure.
int m_recorder_get_fail_state();
// The bare name of the file being written into dst (RECORD_NAME_LEN bytes, cleared by the
// caller); 0, or -1 before the first file began. A file that has ended is named only when it
// is on the card and holds a picture; otherwise -1, and the recording counts as failed.
int m_recorder_get_FileName(char *dst);
// The blend stage's hand-over; 1 when the buffer went to the encoder channel, else 0.
int recorder_feed_frame(MEDIA_BUFFER mb);
int GetRecordFileName(void *handle, char *file_name, unsigned file_index);

// After the storage is mounted: what a cut recording left in the folder of the recordings
// (a device path). A VID file that holds no whole picture is removed, and so is a ".tmp" copy
// of an interrupted finish beside its recording (one without its recording is put in its
// place when it is whole). Each change is logged; the number of files changed.
int m_recorder_clean_cut_files(const char *dir);
// Whether the MP4 file open on fd holds at least one whole picture: a fragment, or the index
// and the data of an ordinary file. -1 when it is no MP4 of ours (left alone), 0 or 1.
int m_recorder_mp4_has_picture(int fd);
void muxer_event_cb(void *handle, void *event);
