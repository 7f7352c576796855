// The deadline of a video's open and probe on the device.
#include "sensor/m_player_video.h"

int player_open_deadline_ms()
{
    return PLAYER_OPEN_DEADLINE_MS;
}
