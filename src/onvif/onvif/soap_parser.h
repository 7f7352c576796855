// Request parsers: one action's request element into a fixed-size record the operation
// applies. Records start zeroed; texts are cut to their field; nothing is allocated.
#pragma once

#include <time.h>
#include <stdint.h>

#include "onvif/bm/hxml.h"
#include "onvif/onvif/onvif.h"

struct PTZ_VECTOR {
    uint8_t flags; // bit 0 PanTilt, bit 1 Zoom
    float x;
    float y;
    float z;
};

struct FLOAT_RANGE {
    float Min;
    float Max;
};

constexpr int MAX_EVENT_EXPR = 10;

struct EVENT_FILTER {
    char TopicExpression[MAX_EVENT_EXPR][128];
    char MessageContent[MAX_EVENT_EXPR][256];
};

struct ContinuousMove_REQ {
    uint8_t flags;
    char ProfileToken[100];
    PTZ_VECTOR Velocity;
    int Timeout;
};

struct PTZ_Stop_REQ {
    uint8_t flags;
    char ProfileToken[100];
    int PanTilt;
    int Zoom;
};

struct AbsoluteMove_REQ {
    uint8_t flags;
    char ProfileToken[100];
    PTZ_VECTOR Position;
    PTZ_VECTOR Speed;
};

struct RelativeMove_REQ {
    uint8_t flags;
    char ProfileToken[100];
    PTZ_VECTOR Translation;
    PTZ_VECTOR Speed;
};

struct SetPreset_REQ {
    uint8_t flags;
    char ProfileToken[100];
    char PresetToken[100];
    char PresetName[100];
};

struct RemovePreset_REQ {
    char ProfileToken[100];
    char PresetToken[100];
};

struct GotoPreset_REQ {
    uint8_t flags;
    char ProfileToken[100];
    char PresetToken[100];
    PTZ_VECTOR Speed;
};

struct GotoHomePosition_REQ {
    uint8_t flags;
    char ProfileToken[100];
    PTZ_VECTOR Speed;
};

struct AddConfiguration_REQ {
    char ProfileToken[100];
    char ConfigurationToken[100];
};

struct CreateProfile_REQ {
    uint8_t flags;
    char Name[100];
    char Token[100];
};

struct GetStreamUri_REQ {
    char ProfileToken[100];
    int Stream;
    int Protocol;
};

struct GetConfigurationOptions_REQ {
    uint8_t flags; // bit 0 ProfileToken, bit 1 ConfigurationToken
    char ProfileToken[100];
    char ConfigurationToken[100];
};

struct GetMetadataConfigurationOptions_REQ {
    uint8_t flags; // bit 0 ConfigurationToken, bit 1 ProfileToken
    char ConfigurationToken[256];
    char ProfileToken[100];
};

struct GetOSDs_REQ {
    uint8_t flags;
    char ConfigurationToken[100];
};

struct SetDNS_REQ {
    uint8_t flags;
    int FromDHCP;
    char SearchDomain[MAX_DNS_SEARCHDOMAIN][64];
    char DNSServer[MAX_DNS_SERVER][32];
};

struct SetNTP_REQ {
    int FromDHCP;
    char NTPServer[MAX_NTP_SERVER][32];
};

struct SetNetworkProtocols_REQ {
    int HTTPFlag, HTTPEnabled;
    int HTTPSFlag, HTTPSEnabled;
    int RTSPFlag, RTSPEnabled;
    int HTTPPort[MAX_SERVER_PORT];
    int HTTPSPort[MAX_SERVER_PORT];
    int RTSPPort[MAX_SERVER_PORT];
};

struct SetNetworkDefaultGateway_REQ {
    char IPv4Address[MAX_GATEWAY][32];
};

struct SetNetworkInterfaces_REQ {
    uint8_t flags; // bit 0 MTU, bit 1 IPv4
    char InterfaceToken[100];
    onvif_net_interface NetworkInterface;
};

struct SetSystemDateAndTime_REQ {
    uint8_t UTCDateTimeFlag;
    uint8_t TimeZoneFlag;
    int DaylightSavings;
    int DateTimeType;
    char TZ[32];
    int Hour, Minute, Second, Year, Month, Day;
};

struct SetVideoEncoderConfiguration_REQ {
    uint8_t flags; // bit 0 RateControl, bit 1 MPEG4, bit 2 H264
    char Name[100];
    int UseCount;
    char token[100];
    int Encoding;
    int Width, Height;
    int Quality;
    int FrameRateLimit, EncodingInterval, BitrateLimit;
    int Mpeg4GovLength, Mpeg4Profile;
    int H264GovLength, H264Profile;
    onvif_multicast_cfg Multicast;
    int SessionTimeout;
    int ForcePersistence;
};

struct SetAudioEncoderConfiguration_REQ {
    char Name[100];
    int UseCount;
    char token[100];
    int Encoding;
    int Bitrate;
    int SampleRate;
    onvif_multicast_cfg Multicast;
    int SessionTimeout;
    int ForcePersistence;
};

struct SetVideoSourceConfiguration_REQ {
    char Name[100];
    int UseCount;
    char token[100];
    char SourceToken[100];
    int x, y, width, height;
    int ForcePersistence;
};

struct SetAudioSourceConfiguration_REQ {
    char Name[100];
    int UseCount;
    char token[100];
    char SourceToken[100];
    int ForcePersistence;
};

struct SetMetadataConfiguration_REQ {
    uint8_t flags; // bit 0 Analytics, bit 1 PTZStatus
    char Name[100];
    char token[100];
    int Analytics;
    int SessionTimeout;
    int PTZStatus;
    int PTZPosition;
    onvif_multicast_cfg Multicast;
    int ForcePersistence;
};

// Which imaging settings a request carries, one bit per item.
enum {
    IMG_F_BACKLIGHT = 1 << 0, IMG_F_BRIGHTNESS = 1 << 1, IMG_F_SATURATION = 1 << 2, IMG_F_CONTRAST = 1 << 3,
    IMG_F_EXPOSURE = 1 << 4, IMG_F_FOCUS = 1 << 5, IMG_F_IRCUT = 1 << 6, IMG_F_SHARPNESS = 1 << 7,
    IMG_F_WDR = 1 << 8, IMG_F_WB = 1 << 9,
};
enum {
    IMG_E_PRIORITY = 1 << 0, IMG_E_MINEXP = 1 << 1, IMG_E_MAXEXP = 1 << 2, IMG_E_MINGAIN = 1 << 3,
    IMG_E_MAXGAIN = 1 << 4, IMG_E_MINIRIS = 1 << 5, IMG_E_MAXIRIS = 1 << 6, IMG_E_EXPTIME = 1 << 7,
    IMG_E_GAIN = 1 << 8, IMG_E_IRIS = 1 << 9,
};

struct SetImagingSettings_REQ {
    uint8_t flags;
    char VideoSourceToken[100];
    int ForcePersistence;
    uint32_t SettingsFlags;
    uint8_t BacklightLevelFlag;
    uint32_t ExposureFlags;
    uint8_t FocusFlags; // bit 0 DefaultSpeed, bit 1 NearLimit, bit 2 FarLimit
    uint8_t WdrLevelFlag;
    uint8_t WbFlags; // bit 0 CrGain, bit 1 CbGain
    onvif_ImagingSettings ImagingSettings;
};

struct Move_REQ {
    char VideoSourceToken[100];
    uint8_t flags; // bit 0 Absolute, bit 1 Relative, bit 2 Continuous
    uint8_t AbsoluteFlags;
    float AbsolutePosition, AbsoluteSpeed;
    uint8_t RelativeFlags;
    float RelativeDistance, RelativeSpeed;
    float ContinuousSpeed;
};

struct Subscribe_REQ {
    uint8_t flags; // bit 0 Filter, bit 1 InitialTerminationTime
    char ConsumerReference[256];
    int InitialTerminationTime;
    EVENT_FILTER Filter;
    uint32_t requester; // the peer address that asks (network order)
    char user[64]; // the user signed in for the request ("" while sign-in is off)
};

struct Renew_REQ {
    char ProducterReference[256];
    int TerminationTime;
};

struct CreatePullPointSubscription_REQ {
    uint8_t flags;
    EVENT_FILTER Filter;
    int InitialTerminationTime;
    uint32_t requester; // the peer address that asks (network order)
    char user[64]; // the user signed in for the request ("" while sign-in is off)
};

struct PullMessages_REQ {
    unsigned int index;
    int Timeout;
    int MessageLimit;
};

struct OSD_REQ {
    uint8_t flags; // bit 0 TextString, bit 1 Image
    onvif_OSDConfiguration OSD;
};

struct SetConfiguration_REQ {
    uint8_t flags; // bit 0 DefaultPTZSpeed, 1 DefaultPTZTimeout, 2 PanTiltLimits, 3 ZoomLimits, 4 Extension
    char Name[100];
    int UseCount;
    char token[100];
    char NodeToken[100];
    PTZ_VECTOR DefaultPTZSpeed;
    int DefaultPTZTimeout;
    FLOAT_RANGE PanTiltX, PanTiltY, ZoomX;
    uint8_t PTControlDirectionFlag;
    uint8_t DirectionFlags; // bit 0 EFlip, bit 1 Reverse
    int EFlipMode;
    int ReverseMode;
    int ForcePersistence;
};

// Refusals of the event requests that have a fault of their own, outside the internal codes:
// a termination time that is neither a positive duration nor a time to come, and a PullMessages
// Timeout or MessageLimit that is not a whole number in range.
constexpr int SOAP_BAD_TERMINATION_TIME = -1001;
constexpr int SOAP_BAD_PULL_LIMITS = -1002;

int parse_Bool(const char *text);
// 1 on success with *seconds set; 0 for a text that is not an XML duration whole, or one whose
// seconds do not fit an int.
int parse_XSDDuration(const char *text, int *seconds);
// 1 on success with *seconds since the epoch; 0 for a text that is not an XML date and time
// whole, with every field in its range (the day within its month, a zone within 14 hours).
int parse_XSDDatetime(const char *text, time_t *seconds);

int parse_ContinuousMove(xml_node *p_node, ContinuousMove_REQ *req);
int parse_PTZ_Stop(xml_node *p_node, PTZ_Stop_REQ *req);
int parse_AbsoluteMove(xml_node *p_node, AbsoluteMove_REQ *req);
int parse_RelativeMove(xml_node *p_node, RelativeMove_REQ *req);
int parse_SetPreset(xml_node *p_node, SetPreset_REQ *req);
int parse_RemovePreset(xml_node *p_node, RemovePreset_REQ *req);
int parse_GotoPreset(xml_node *p_node, GotoPreset_REQ *req);
int parse_GotoHomePosition(xml_node *p_node, GotoHomePosition_REQ *req);
int parse_AddConfiguration(xml_node *p_node, AddConfiguration_REQ *req);
int parse_AddMetadataConfiguration(xml_node *p_node, AddConfiguration_REQ *req);
int parse_CreateProfile(xml_node *p_node, CreateProfile_REQ *req);
int parse_GetStreamUri(xml_node *p_node, GetStreamUri_REQ *req);
int parse_GetConfigurationOptions(xml_node *p_node, GetConfigurationOptions_REQ *req);
int parse_GetMetadataConfigurationOptions(xml_node *p_node, GetMetadataConfigurationOptions_REQ *req);
int parse_SetVideoSourceConfiguration(xml_node *p_node, SetVideoSourceConfiguration_REQ *req);
int parse_SetAudioSourceConfiguration(xml_node *p_node, SetAudioSourceConfiguration_REQ *req);
int parse_SetVideoEncoderConfiguration(xml_node *p_node, SetVideoEncoderConfiguration_REQ *req);
int parse_SetAudioEncoderConfiguration(xml_node *p_node, SetAudioEncoderConfiguration_REQ *req);
int parse_SetMetadataConfiguration(xml_node *p_node, SetMetadataConfiguration_REQ *req);
int parse_SetConfiguration(xml_node *p_node, SetConfiguration_REQ *req);
int parse_SetSystemDateAndTime(xml_node *p_node, SetSystemDateAndTime_REQ *req);
int parse_ScopeItems(xml_node *p_node, onvif_scope *scopes, int max);
int parse_SetScopes(xml_node *p_node, onvif_scope *scopes, int max);
int parse_SetDiscoveryMode(xml_node *p_node, int *mode);
int parse_SetDNS(xml_node *p_node, SetDNS_REQ *req);
int parse_SetNTP(xml_node *p_node, SetNTP_REQ *req);
int parse_SetNetworkProtocols(xml_node *p_node, SetNetworkProtocols_REQ *req);
int parse_SetNetworkDefaultGateway(xml_node *p_node, SetNetworkDefaultGateway_REQ *req);
int parse_SetNetworkInterfaces(xml_node *p_node, SetNetworkInterfaces_REQ *req);
int parse_SetImagingSettings(xml_node *p_node, SetImagingSettings_REQ *req);
int parse_Move(xml_node *p_node, Move_REQ *req);
int parse_Users(xml_node *p_node, onvif_user *users, int max);
int parse_DeleteUsers(xml_node *p_node, onvif_user *users, int max);
int parse_GetOSDs(xml_node *p_node, GetOSDs_REQ *req);
int parse_GetOSD(xml_node *p_node, char *token, int size);
int parse_OSD(xml_node *p_node, OSD_REQ *req);
int parse_Subscribe(xml_node *p_node, Subscribe_REQ *req);
int parse_Renew(xml_node *p_node, Renew_REQ *req);
int parse_CreatePullPointSubscription(xml_node *p_node, CreatePullPointSubscription_REQ *req);
int parse_PullMessages(xml_node *p_node, PullMessages_REQ *req);

// The actions that share one body keep their own names.
int parse_AddVideoSourceConfiguration(xml_node *p_node, AddConfiguration_REQ *req);
int parse_AddVideoEncoderConfiguration(xml_node *p_node, AddConfiguration_REQ *req);
int parse_AddAudioSourceConfiguration(xml_node *p_node, AddConfiguration_REQ *req);
int parse_AddAudioEncoderConfiguration(xml_node *p_node, AddConfiguration_REQ *req);
int parse_AddPTZConfiguration(xml_node *p_node, AddConfiguration_REQ *req);
int parse_GetVideoSourceConfigurationOptions(xml_node *p_node, GetConfigurationOptions_REQ *req);
int parse_GetVideoEncoderConfigurationOptions(xml_node *p_node, GetConfigurationOptions_REQ *req);
int parse_GetAudioSourceConfigurationOptions(xml_node *p_node, GetConfigurationOptions_REQ *req);
int parse_GetAudioEncoderConfigurationOptions(xml_node *p_node, GetConfigurationOptions_REQ *req);
int parse_CreateOSD(xml_node *p_node, OSD_REQ *req);
int parse_SetOSD(xml_node *p_node, OSD_REQ *req);
int parse_DeleteOSD(xml_node *p_node, char *token, int size);
