// Imaging operations on the model: settings are checked against the options and stored; the
// camera is not touched.
#pragma once

#include "onvif/onvif/onvif.h"
#include "onvif/onvif/soap_parser.h"

struct onvif_FocusStatus {
    uint32_t flags; // bit 0 status present, bit 1 error present
    float position;
    int move_status;
    char error[100];
};

int onvif_SetImagingSettings(SetImagingSettings_REQ *req);
int onvif_Move(const char *video_source_token);
int onvif_get_focus_status(onvif_video_source *src, onvif_FocusStatus *status);
// The range rule of every requested value: inside min..max with 0.01 of tolerance; a value that
// is not a number or infinite is outside every range.
bool onvif_in_range(float v, float min, float max);
