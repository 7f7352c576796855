// Each enumeration is one table of words plus what an unknown value or text gives.
#include "onvif/onvif/onvif_enum.h"

#include <strings.h>

#include "tool/m_log.h"

namespace {

// Translates between the small integers of the model and their schema words. The WORDS macro
// builds one constant table for each enumeration, in which a word's index is its value, and
// ENUM_FUNCS generates the public pair of functions that pass that table to to_string and
// from_string. Neither direction fails: input outside the table gives the table's own fallback.
// The tables are constant, so the lookups share no changing state.
struct enum_table {
    const char *const *words;
    int count;
    const char *other_word; // ToString of a value outside the table
    int unknown_value;      // StringTo of an unknown text
};

// Testing v >= 0 first keeps a negative value from indexing before the table. For VideoEncoding, 1
// gives "MPEG4" while 9 or -1 gives "H264".
const char *to_string(const enum_table &t, int v) { return v >= 0 && v < t.count ? t.words[v] : t.other_word; }

// Case is ignored, so "h264" gives 2 for VideoEncoding. Null is treated like an unknown text.
int from_string(const enum_table &t, const char *s)
{
    if (s)
        for (int i = 0; i < t.count; i++)
            if (strcasecmp(s, t.words[i]) == 0)
                return i;
    return t.unknown_value;
}

// The count comes from the array itself, so a new word needs no second edit. Words must keep the
// order of the matching constants in onvif_enum.h; inserting one in the middle shifts the values
// after it.
#define WORDS(name, other, unknown, ...)                                                                           \
    constexpr const char *k##name##Words[] = {__VA_ARGS__};                                                       \
    constexpr enum_table k##name = {k##name##Words, (int)(sizeof(k##name##Words) / sizeof(k##name##Words[0])),    \
                                    other, unknown};

// An unknown value of -1 lets the caller tell a bad text from a real entry; tables with a fallback
// of 0 or more hide that difference.
WORDS(CapabilityCategory, "All", -1, "All", "Analytics", "Device", "Events", "Imaging", "Media", "PTZ")
WORDS(VideoEncoding, "H264", 2, "JPEG", "MPEG4", "H264")
WORDS(AudioEncoding, "G711", 0, "G711", "G726", "AAC")
WORDS(H264Profile, "Baseline", 0, "Baseline", "Main", "Extended", "High")
WORDS(Mpeg4Profile, "SP", 0, "SP", "ASP")
WORDS(UserLevel, "User", 2, "Administrator", "Operator", "User", "Anonymous", "Extended")
WORDS(MoveStatus, "IDLE", 0, "IDLE", "MOVING", "UNKNOWN")
WORDS(OSDType, "Text", 0, "Text", "Image", "Extended")
WORDS(OSDPosType, "UpperLeft", 0, "UpperLeft", "UpperRight", "LowerLeft", "LowerRight", "Custom")
WORDS(OSDTextType, "Plain", 0, "Plain", "Date", "Time", "DateAndTime")
WORDS(BacklightCompensationMode, "OFF", 0, "OFF", "ON")
WORDS(ExposureMode, "AUTO", 0, "AUTO", "MANUAL")
WORDS(ExposurePriority, "LowNoise", 0, "LowNoise", "FrameRate")
WORDS(AutoFocusMode, "AUTO", 0, "AUTO", "MANUAL")
WORDS(WideDynamicMode, "OFF", 0, "OFF", "ON")
WORDS(IrCutFilterMode, "ON", 0, "ON", "OFF", "AUTO")
WORDS(WhiteBalanceMode, "AUTO", 0, "AUTO", "MANUAL")
WORDS(EFlipMode, "OFF", 0, "OFF", "ON", "Extended")
WORDS(ReverseMode, "OFF", 0, "OFF", "ON", "AUTO", "Extended")
WORDS(DiscoveryMode, "Discoverable", 0, "Discoverable", "NonDiscoverable")
WORDS(SetDateTimeType, "Manual", 0, "Manual", "NTP")
WORDS(StreamType, "RTP_Unicast", -1, "RTP-Unicast", "RTP-Multicast")
WORDS(TransportProtocol, "UDP", -1, "UDP", "TCP", "RTSP", "HTTP")
WORDS(TrackType, "Video", -1, "Video", "Audio", "Metadata", "Extended")
WORDS(PropertyOperation, "Initialized", -1, "Initialized", "Deleted", "Changed")
WORDS(RecordingStatus, "Initialized", 5, "Initialized", "Recording", "Stopped", "Removing", "Removed", "Unknown")
WORDS(SearchState, "Queued", 3, "Queued", "Searching", "Completed", "Unknown")

#undef WORDS

} // namespace

// Pastes the name into both function names and the table name, so a use compiles only after WORDS
// has defined that table.
#define ENUM_FUNCS(name)                                                                                           \
    const char *onvif_##name##ToString(int value) { return to_string(k##name, value); }                            \
    int onvif_StringTo##name(const char *str) { return from_string(k##name, str); }

ENUM_FUNCS(VideoEncoding)
ENUM_FUNCS(AudioEncoding)
ENUM_FUNCS(H264Profile)
ENUM_FUNCS(Mpeg4Profile)
ENUM_FUNCS(UserLevel)
ENUM_FUNCS(MoveStatus)
ENUM_FUNCS(OSDType)
ENUM_FUNCS(OSDPosType)
ENUM_FUNCS(OSDTextType)
ENUM_FUNCS(BacklightCompensationMode)
ENUM_FUNCS(ExposureMode)
ENUM_FUNCS(ExposurePriority)
ENUM_FUNCS(AutoFocusMode)
ENUM_FUNCS(WideDynamicMode)
ENUM_FUNCS(IrCutFilterMode)
ENUM_FUNCS(WhiteBalanceMode)
ENUM_FUNCS(EFlipMode)
ENUM_FUNCS(ReverseMode)
ENUM_FUNCS(DiscoveryMode)
ENUM_FUNCS(SetDateTimeType)
ENUM_FUNCS(StreamType)
ENUM_FUNCS(TransportProtocol)
ENUM_FUNCS(TrackType)
ENUM_FUNCS(PropertyOperation)
ENUM_FUNCS(RecordingStatus)
ENUM_FUNCS(SearchState)

#undef ENUM_FUNCS

const char *onvif_CapabilityCategoryToString(int value) { return to_string(kCapabilityCategory, value); }

// Written out instead of generated because it also logs the text; null is logged as an empty
// string, as a null for %s is undefined.
int onvif_StringToCapabilityCategory(const char *str)
{
    M_LOGD("str : %s", str ? str : "");
    return from_string(kCapabilityCategory, str);
}
