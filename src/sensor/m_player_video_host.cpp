// The deadline of a video's open and probe on the host: VR_PLAYER_OPEN_DEADLINE_MS=N (1 to the
// device's own) shortens it, so that tests can play a video longer than it without waiting it out.
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "sensor/m_player_video.h"

int player_open_deadline_ms()
{
    const char *text = getenv("VR_PLAYER_OPEN_DEADLINE_MS");
    int ms = 0;
    if (!text)
        return PLAYER_OPEN_DEADLINE_MS;
    const char *end = text + strlen(text);
    auto [at, ec] = std::from_chars(text, end, ms);
    return ec == std::errc() && at == end && ms >= 1 && ms <= PLAYER_OPEN_DEADLINE_MS ? ms : PLAYER_OPEN_DEADLINE_MS;
}
