// PTZ operations: the model records positions and presets; nothing moves on the device.
#include "onvif/onvif/onvif_ptz.h"

#include <string.h>

int onvif_get_ptz_status(onvif_profile *profile, onvif_PTZStatus *status)
{
    if (!profile || !status)
        return -1;
    memset(status, 0, sizeof(*status));
    status->flags = PTZ_STATUS_POSITION | PTZ_STATUS_MOVE;
    status->position_flags = 3;
    status->move_flags = 3;
    onvif_get_time_str(status->utc_time, sizeof(status->utc_time), 0);
    return 0;
}
