// PTZ and imaging operations on the model; nothing moves on the device.
#pragma once

#include "onvif/onvif/onvif.h"
#include "onvif/onvif/soap_parser.h"

enum { PTZ_STATUS_POSITION = 0x01, PTZ_STATUS_MOVE = 0x02, PTZ_STATUS_ERROR = 0x04 };

struct onvif_PTZStatus {
    uint32_t flags;
    uint32_t position_flags; // bit 0 pan/tilt, bit 1 zoom
    float pan, tilt, zoom;
    uint32_t move_flags; // bit 0 pan/tilt, bit 1 zoom
    int move_pantilt, move_zoom;
    char error[100];
    char utc_time[64];
};

// The status of a profile's PTZ: always at rest at the origin.
int onvif_get_ptz_status(onvif_profile *profile, onvif_PTZStatus *status);

int onvif_ContinuousMove(ContinuousMove_REQ *req);
int onvif_AbsoluteMove(AbsoluteMove_REQ *req);
int onvif_RelativeMove(RelativeMove_REQ *req);
int onvif_Stop(PTZ_Stop_REQ *req);
int onvif_GotoHomePosition(GotoHomePosition_REQ *req);
int onvif_SetHomePosition(const char *profile_token);
int onvif_SetPreset(SetPreset_REQ *req);
int onvif_RemovePreset(RemovePreset_REQ *req);
int onvif_GotoPreset(GotoPreset_REQ *req);
int onvif_SetConfiguration(SetConfiguration_REQ *req);
