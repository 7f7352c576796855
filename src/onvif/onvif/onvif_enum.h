// The ONVIF schema words of the enumerations the model stores as small integers.
#pragma once

// Declares, for each enumeration, one function from value to word and one from word to value, and
// names the values of those enumerations that have constants below. The constants are indexes into
// the word tables of onvif_enum.cpp, so both must change together and in the same order.
#define ONVIF_ENUM(name)                                                                                           \
    const char *onvif_##name##ToString(int value);                                                                 \
    int onvif_StringTo##name(const char *str);

ONVIF_ENUM(CapabilityCategory)
ONVIF_ENUM(VideoEncoding)
ONVIF_ENUM(AudioEncoding)
ONVIF_ENUM(H264Profile)
ONVIF_ENUM(Mpeg4Profile)
ONVIF_ENUM(UserLevel)
ONVIF_ENUM(MoveStatus)
ONVIF_ENUM(OSDType)
ONVIF_ENUM(OSDPosType)
ONVIF_ENUM(OSDTextType)
ONVIF_ENUM(BacklightCompensationMode)
ONVIF_ENUM(ExposureMode)
ONVIF_ENUM(ExposurePriority)
ONVIF_ENUM(AutoFocusMode)
ONVIF_ENUM(WideDynamicMode)
ONVIF_ENUM(IrCutFilterMode)
ONVIF_ENUM(WhiteBalanceMode)
ONVIF_ENUM(EFlipMode)
ONVIF_ENUM(ReverseMode)
ONVIF_ENUM(DiscoveryMode)
ONVIF_ENUM(SetDateTimeType)
ONVIF_ENUM(StreamType)
ONVIF_ENUM(TransportProtocol)
ONVIF_ENUM(TrackType)
ONVIF_ENUM(PropertyOperation)
ONVIF_ENUM(RecordingStatus)
ONVIF_ENUM(SearchState)

#undef ONVIF_ENUM

enum { CapabilityCategory_All = 0, CapabilityCategory_Analytics, CapabilityCategory_Device, CapabilityCategory_Events,
       CapabilityCategory_Imaging, CapabilityCategory_Media, CapabilityCategory_PTZ };
// An unknown encoding text is read as H264, value 2, not as the first entry.
enum { VideoEncoding_JPEG = 0, VideoEncoding_MPEG4, VideoEncoding_H264 };
enum { AudioEncoding_G711 = 0, AudioEncoding_G726, AudioEncoding_AAC };
// An unknown level text becomes User, value 2; falling back to 0 would make it Administrator.
enum { UserLevel_Administrator = 0, UserLevel_Operator, UserLevel_User, UserLevel_Anonymous, UserLevel_Extended };
enum { SetDateTimeType_Manual = 0, SetDateTimeType_NTP };
enum { PropertyOperation_Initialized = 0, PropertyOperation_Deleted, PropertyOperation_Changed };
