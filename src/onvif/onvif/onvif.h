// The ONVIF device model: built at every start from built-in defaults and the configuration
// file, changed only by the ONVIF operations, never saved.
#pragma once

#include <time.h>
#include <stdint.h>

#include "onvif/bm/ppstack.h"

// These limits size arrays embedded in the structs below, so raising one enlarges each object that
// holds such an array. MAX_PTZ_PRESETS is paid per profile: a preset takes 224 bytes with 4-byte
// ints and floats, so 100 of them add 22400 bytes to each onvif_profile. MAX_NET_IFS and
// MAX_PROFILE_NUMS size no array here, because interfaces and profiles are linked lists; code that
// adds to those lists has to count for itself.
constexpr int MAX_USERS = 10;
constexpr int MAX_SCOPE_NUMS = 100;
constexpr int MAX_PTZ_PRESETS = 100;
constexpr int MAX_DNS_SEARCHDOMAIN = 4;
constexpr int MAX_DNS_SERVER = 2;
constexpr int MAX_NTP_SERVER = 2;
constexpr int MAX_GATEWAY = 2;
constexpr int MAX_SERVER_PORT = 4;
constexpr int MAX_RES_NUMS = 8;
constexpr int MAX_NET_IFS = 8;
constexpr int MAX_PROFILE_NUMS = 10;

// Single bits combined in ONVIF_CFG::flags. That field is a uint8_t, so a new flag must not go
// above 0x80.
enum { ONVIF_FLAG_NEED_AUTH = 0x01, ONVIF_FLAG_SIMULATE = 0x02, ONVIF_FLAG_LOG = 0x04 };

// A slot of the fixed user table. An empty Username marks it as free, so clearing Username[0] is
// enough to release the slot for the configuration loader's search.
struct onvif_user {
    // Set to 1 for users that come from the configuration file.
    int fixed;
    char Username[64];
    char Password[64];
    int UserLevel;
};

// A slot of the fixed scope table, free while scope[0] is zero. The text holds at most 127 bytes
// and its terminator.
struct onvif_scope {
    char scope[128];
    int fixed;
};

struct onvif_DeviceInformation {
    char Manufacturer[64];
    char Model[64];
    char FirmwareVersion[64];
    char SerialNumber[64];
    char HardwareId[64];
};

// Embedded by value in the video encoder, audio encoder and metadata configurations, so each has
// its own address and port, and changing one leaves the others alone.
struct onvif_multicast_cfg {
    char IPv4Address[32];
    int Port;
    int TTL;
    int AutoStart;
};

struct onvif_video_source {
    // The link sits inside the object, here and in the other list types below, so an object can be
    // in one list at a time, and next must be read before the object is freed.
    onvif_video_source *next;
    char token[100];
    float Framerate;
    int Width;
    int Height;
};

struct onvif_video_source_cfg {
    onvif_video_source_cfg *next;
    char Name[100];
    // Counts the profiles that point here. The loader adds one per assignment: two profiles of
    // 1920x1080 share one entry and add 2. Code that sets or clears a profile's pointer has to
    // change the count with it.
    int UseCount;
    char token[100];
    // Names the source by its token, not by a pointer, so a source whose token changes would no
    // longer be found from here.
    char SourceToken[100];
    int x, y, width, height;
};

// Tells which groups of onvif_video_encoder_cfg are filled: the rate fields, the MPEG4 pair or the
// H264 pair. Several bits can be set at once.
enum { VENC_F_RATE = 0x01, VENC_F_MPEG4 = 0x02, VENC_F_H264 = 0x04 };

// Serves both as a list entry and as a template. The loader fills a zeroed one on the stack and
// passes it to the lookup and then to the add function, so in a template next, Name, token and
// UseCount carry nothing.
struct onvif_video_encoder_cfg {
    onvif_video_encoder_cfg *next;
    uint32_t flags;
    char Name[100];
    int UseCount;
    char token[100];
    // A VideoEncoding_ value. In loaded entries it decides which codec pair below can be filled:
    // an H264 entry keeps Mpeg4GovLength and Mpeg4Profile at zero.
    int Encoding;
    int Width;
    int Height;
    int Quality;
    int FrameRateLimit;
    int EncodingInterval;
    int BitrateLimit;
    // From the file this pair is read only if the encoding is MPEG4 and an mpeg4 element exists;
    // VENC_F_MPEG4 records that. The H264 pair follows the same rule with its own bit.
    int Mpeg4GovLength;
    int Mpeg4Profile;
    int H264GovLength;
    int H264Profile;
    onvif_multicast_cfg Multicast;
    int SessionTimeout;
};

struct onvif_audio_source {
    onvif_audio_source *next;
    char token[100];
    int Channels;
};

struct onvif_audio_source_cfg {
    onvif_audio_source_cfg *next;
    char Name[100];
    int UseCount;
    char token[100];
    char SourceToken[100];
};

// Like its video counterpart, also filled as a zeroed template for the lookup and add functions,
// but with no flags word: its fields have no optional groups.
struct onvif_audio_encoder_cfg {
    onvif_audio_encoder_cfg *next;
    char Name[100];
    int UseCount;
    char token[100];
    int Encoding;
    int Bitrate;
    int SampleRate;
    onvif_multicast_cfg Multicast;
    int SessionTimeout;
};

struct onvif_float_range {
    float Min;
    float Max;
};

// One slot of the array inside a profile, not a list entry. A pointer to it is valid only as long
// as that profile exists.
struct onvif_ptz_preset {
    int used;
    int PanTiltFlag;
    int ZoomFlag;
    char Name[100];
    char token[100];
    float pan;
    float tilt;
    float zoom;
};

struct onvif_ptz_node {
    onvif_ptz_node *next;
    uint32_t flags;
    char token[100];
    char Name[100];
    onvif_float_range AbsPanX, AbsPanY, AbsZoom;
    onvif_float_range RelPanX, RelPanY, RelZoom;
    onvif_float_range ConPanX, ConPanY, ConZoom;
    onvif_float_range PanTiltSpeed, ZoomSpeed;
    int MaximumNumberOfPresets;
    int HomeSupported;
    int FixedHomePositionFlag;
    int FixedHomePosition;
    int ExtFlags[4];
};

// The last bit, 0x100, needs more than eight bits: copied into a uint8_t it would become 0 and be
// lost. The flags field is therefore 32 bits wide.
enum { PTZCFG_F_SPEED = 0x01, PTZCFG_F_TIMEOUT = 0x02, PTZCFG_F_PTLIMITS = 0x04, PTZCFG_F_ZLIMITS = 0x08,
       PTZCFG_F_DIRECTION = 0x10, PTZCFG_F_SPEED_PT = 0x20, PTZCFG_F_SPEED_Z = 0x40, PTZCFG_F_EFLIP = 0x80,
       PTZCFG_F_REVERSE = 0x100 };

struct onvif_ptz_cfg {
    onvif_ptz_cfg *next;
    uint32_t flags;
    char Name[100];
    int UseCount;
    char token[100];
    // Ties the configuration to its node by token, so the link is resolved by a search and can
    // fail if no node carries that token.
    char NodeToken[100];
    float PanSpeed, TiltSpeed, ZoomSpeed;
    int DefaultTimeout;
    float PanMin, PanMax, TiltMin, TiltMax, ZoomMin, ZoomMax;
    int EFlipMode;
    int ReverseMode;
};

enum { META_F_ANALYTICS = 0x01, META_F_PTZSTATUS = 0x02 };

struct onvif_metadata_cfg {
    onvif_metadata_cfg *next;
    uint32_t flags;
    char Name[100];
    int UseCount;
    char token[100];
    int Analytics;
    int SessionTimeout;
    int PTZStatus;
    int PTZPosition;
    onvif_multicast_cfg Multicast;
};

struct onvif_osd_color {
    int present;
    float X, Y, Z;
    char Colorspace[64];
    int TransparentFlag;
    int Transparent;
};

// One OSD as its request lays it out, stored whole.
struct onvif_OSDConfiguration {
    // This is also the key that a search for a stored OSD has to compare, as onvif_osd adds no
    // token of its own.
    char token[100];
    char VideoSourceConfigurationToken[100];
    int Type;
    int PosType;
    int PosFlag;
    float PosX, PosY;
    int TextFlag;
    int TextType;
    char DateFormat[64];
    char TimeFormat[64];
    int FontSizeFlag;
    int FontSize;
    onvif_osd_color FontColor;
    onvif_osd_color BackgroundColor;
    char PlainText[256];
    int ImageFlag;
    char ImgPath[256];
};

// Adds just the list link around the request's layout. Assigning to cfg replaces a whole OSD while
// next, and so the list, stays intact.
struct onvif_osd {
    onvif_osd *next;
    onvif_OSDConfiguration cfg;
};

// Bundles configurations by pointer and presets by value. The configurations live in the lists of
// ONVIF_CFG and can be shared by several profiles, so deleting a profile must release its use of
// them, not free them.
struct onvif_profile {
    onvif_profile *next;
    // The six pointers are optional. The loader sets the video and audio ones only if the profile
    // names such a part and an entry was found or added, so readers must allow for null.
    onvif_video_source_cfg *v_src_cfg;
    onvif_video_encoder_cfg *v_enc_cfg;
    onvif_audio_source_cfg *a_src_cfg;
    onvif_audio_encoder_cfg *a_enc_cfg;
    onvif_ptz_cfg *ptz_cfg;
    onvif_metadata_cfg *metadata_cfg;
    onvif_ptz_preset presets[MAX_PTZ_PRESETS];
    char name[100];
    char token[100];
    // Taken from the configuration if it gives a text, otherwise from onvif_default_stream_uri,
    // which leaves it empty from the third profile on.
    char stream_uri[300];
    // The loader creates its profiles with 1 here, through the argument of onvif_add_profile.
    int fixed;
    int multicasting;
};

enum { NETIF_F_INFO = 0x01, NETIF_F_IPV4 = 0x02, NETIF_F_MTU = 0x04, NETIF_F_NAME = 0x08 };

struct onvif_net_interface {
    onvif_net_interface *next;
    char token[100];
    int enabled;
    uint32_t flags;
    char Name[100];
    char HwAddress[32];
    int MTU;
    int IPv4Enabled;
    char IPv4Address[32];
    int PrefixLength;
    int DHCP;
};

struct onvif_net_protocol {
    int present;
    int Enabled;
    // Up to four ports for one protocol, with no count stored beside them; unused entries can be
    // told only by their value.
    int Port[MAX_SERVER_PORT];
};

struct onvif_network {
    int DiscoveryMode;
    // Head of a linked list, unlike the name servers and gateways below, which are fixed arrays of
    // text.
    onvif_net_interface *interfaces;
    char HostName[100];
    int HostFromDHCP;
    int HostRebootNeeded;
    int SearchDomainFlag;
    int DNSFromDHCP;
    char SearchDomain[MAX_DNS_SEARCHDOMAIN][64];
    char DNSServer[MAX_DNS_SERVER][32];
    int NTPFromDHCP;
    char NTPServer[MAX_NTP_SERVER][32];
    onvif_net_protocol HTTP, HTTPS, RTSP;
    char Gateway[MAX_GATEWAY][32];
};

struct onvif_SystemDateTime {
    int DateTimeType;
    int DaylightSavings;
    int TimeZoneFlag;
    char TZ[32];
};

struct onvif_DevicesCapabilities {
    int IPFilter, ZeroConfiguration, IPVersion6, DynDNS, Dot11Configuration, HostnameFromDHCP, DHCPv6;
    int Dot1XConfigurations, NTP;
    int DiscoveryResolve, DiscoveryBye, RemoteDiscovery, SystemBackup, SystemLogging, FirmwareUpgrade;
    int HttpFirmwareUpgrade, HttpSystemBackup, HttpSystemLogging, HttpSupportInformation;
    int TLS10, TLS11, TLS12, OnboardKeyGeneration, AccessPolicyConfig, DefaultAccessPolicy, Dot1X;
    int RemoteUserHandling, X509Token, SAMLToken, KerberosToken, UsernameToken, HttpDigest, RELToken;
    int SupportedEAPMethods, MaxUsers;
};

struct onvif_MediaCapabilities {
    int SnapshotUri, Rotation, VideoSourceMode, OSD, RTPMulticast, RTP_TCP, RTP_RTSP_TCP;
    int NonAggregateControl, NoRTSPStreaming, MaximumNumberOfProfiles;
    // The media, PTZ, event and imaging capabilities each carry this field; the device
    // capabilities have none.
    int support;
};

struct onvif_PTZCapabilities {
    int EFlip, Reverse, GetCompatibleConfigurations;
    int support;
};

struct onvif_EventCapabilities {
    int WSSubscriptionPolicySupport, WSPullPointSupport, WSPausableSubscriptionManagerInterfaceSupport;
    int PersistentNotificationStorage, MaxNotificationProducers, MaxPullPoints;
    int support;
};

struct onvif_ImagingCapabilities {
    int ImageStabilization;
    int support;
};

// The integer twin of onvif_float_range; the two are separate types, so a range cannot be passed
// where the other kind is expected.
struct onvif_int_range {
    int Min;
    int Max;
};

struct onvif_resolution {
    int w;
    int h;
};

struct onvif_VideoSourceConfigurationOptions {
    onvif_int_range XRange, YRange, WidthRange, HeightRange;
};

struct onvif_VideoEncoderOptions {
    int JPEGFlag, MPEG4Flag, H264Flag;
    onvif_int_range QualityRange;
    // No count is stored for the three resolution tables, so a reader has to stop at MAX_RES_NUMS
    // and recognise unused entries by their w and h.
    onvif_resolution JPEGRes[MAX_RES_NUMS];
    onvif_int_range JPEGFrameRate, JPEGEncInterval;
    onvif_resolution MPEG4Res[MAX_RES_NUMS];
    onvif_int_range MPEG4GovLength, MPEG4FrameRate, MPEG4EncInterval;
    int Mpeg4SP, Mpeg4ASP;
    onvif_resolution H264Res[MAX_RES_NUMS];
    onvif_int_range H264GovLength, H264FrameRate, H264EncInterval;
    int H264Baseline, H264Main, H264Extended, H264High;
};

struct onvif_AudioEncoderOption {
    int Encoding;
    // BitrateCount and SampleRateCount tell how many of the eight entries are filled; neither may
    // exceed 8.
    int BitrateList[8];
    int BitrateCount;
    int SampleRateList[8];
    int SampleRateCount;
};

struct onvif_AudioEncoderOptions {
    // Room for three encodings. count gives the filled entries from the front and must stay within
    // 3.
    onvif_AudioEncoderOption opt[3];
    int count;
};

// Holds current values, while onvif_ImagingOptions holds the ranges. Each group has its own Flag
// field, needed because 0 can be a real value of, say, Brightness and cannot stand for a missing
// one.
struct onvif_ImagingSettings {
    int BacklightCompensationFlag;
    int BacklightCompensationMode;
    float BacklightCompensationLevel;
    int BrightnessFlag;
    float Brightness;
    int ColorSaturationFlag;
    float ColorSaturation;
    int ContrastFlag;
    float Contrast;
    int ExposureFlag;
    int ExposureMode;
    int ExposurePriority;
    float WindowBottom, WindowTop, WindowRight, WindowLeft;
    float MinExposureTime, MaxExposureTime, MinGain, MaxGain, MinIris, MaxIris, ExposureTime, Gain, Iris;
    int FocusFlag;
    int AutoFocusMode;
    float DefaultSpeed, NearLimit, FarLimit;
    int IrCutFilterFlag;
    int IrCutFilter;
    int SharpnessFlag;
    float Sharpness;
    int WideDynamicRangeFlag;
    int WideDynamicMode;
    float WideDynamicLevel;
    int WhiteBalanceFlag;
    int WhiteBalanceMode;
    float CrGain, CbGain;
};

// Group bits of the imaging options, in the order the options reply tests them.
enum {
    // The infrared filter spends one bit per mode, so it needs no second flags word. Groups such
    // as exposure and focus have one bit here and their details in a word of their own in
    // onvif_ImagingOptions.
    IMGOPT_IRCUT_ON = 1 << 0, IMGOPT_IRCUT_OFF = 1 << 1, IMGOPT_IRCUT_AUTO = 1 << 2, IMGOPT_BACKLIGHT = 1 << 3,
    IMGOPT_BRIGHTNESS = 1 << 4, IMGOPT_SATURATION = 1 << 5, IMGOPT_CONTRAST = 1 << 6, IMGOPT_EXPOSURE = 1 << 7,
    IMGOPT_FOCUS = 1 << 8, IMGOPT_SHARPNESS = 1 << 9, IMGOPT_WDR = 1 << 10, IMGOPT_WB = 1 << 11,
};

struct onvif_ImagingOptions {
    // Combines IMGOPT_ bits. A group with its own word below is described by both: the bit here
    // for the group and that word for its parts.
    uint32_t flags;
    uint32_t BacklightFlags; // bit 0 ON, bit 1 OFF, bit 2 Level
    uint32_t ExposureFlags;  // bits 0..12 as the options reply lists them
    uint32_t FocusFlags;     // bit 0 AUTO, bit 1 MANUAL, bits 2..4 the ranges
    uint32_t WdrFlags;       // bit 0 ON, bit 1 OFF, bit 2 Level
    uint32_t WbFlags;        // bit 0 AUTO, bit 1 MANUAL, bits 2..3 the gains
    onvif_float_range BacklightCompensationLevel, Brightness, ColorSaturation, Contrast;
    onvif_float_range MinExposureTime, MaxExposureTime, MinGain, MaxGain, MinIris, MaxIris, ExposureTime, Gain, Iris;
    onvif_float_range DefaultSpeed, NearLimit, FarLimit, Sharpness, WideDynamicRangeLevel, YrGain, YbGain;
};

struct onvif_MetadataConfigurationOptions {
    int PanTiltStatusSupported, ZoomStatusSupported;
    int PanTiltPositionSupportedFlag, PanTiltPositionSupported;
    int ZoomPositionSupportedFlag, ZoomPositionSupported;
};

struct onvif_PTZConfigurationOptions {
    onvif_int_range PTZTimeout;
    int DirectionFlag;
    // The modes are separate fields, not one value, because several can be offered together.
    int EFlipOFF, EFlipON;
    int ReverseOFF, ReverseON, ReverseAUTO;
};

struct onvif_OSDOptions {
    int MaximumNumberOfOSDs, PlainText, Date, Time, DateAndTime, ImageFlag, Image;
    int TypeText, TypeImage, TypeExtended;
    int PosUpperLeft, PosUpperRight, PosLowerLeft, PosLowerRight, PosCustom;
    int TextPlain, TextDate, TextTime, TextDateAndTime;
    onvif_int_range FontSizeRange;
    char DateFormat[8][32];
    // Gives the filled entries of DateFormat, at most eight; the time formats and image paths have
    // their own counts.
    int DateFormatCount;
    char TimeFormat[8][32];
    int TimeFormatCount;
    char ImagePath[8][256];
    int ImagePathCount;
};

// The whole model in one object. Users and scopes are fixed tables, while sources, configurations
// and profiles hang off the list heads below. Assigning the struct copies those heads but not the
// entries, so both copies would then share the same lists.
struct ONVIF_CFG {
    // Eight bits wide, so an inverted mask is cast back to uint8_t before it is applied.
    uint8_t flags;
    char server_ip[32];
    uint16_t server_port;
    onvif_user users[MAX_USERS];
    onvif_scope scopes[MAX_SCOPE_NUMS];
    onvif_DeviceInformation DeviceInformation;
    onvif_network network;
    onvif_SystemDateTime SystemDateTime;
    int renew_interval;
    int simulate_interval;
    char EndpointReference[64];

    // From here to metadata_cfg the fields are list heads, null for an empty list. The profiles
    // point into the configuration lists, so an entry may be freed only once no profile refers to
    // it.
    onvif_video_source *v_src;
    onvif_video_source_cfg *v_src_cfg;
    onvif_video_encoder_cfg *v_enc_cfg;
    onvif_audio_source *a_src;
    onvif_audio_source_cfg *a_src_cfg;
    onvif_audio_encoder_cfg *a_enc_cfg;
    onvif_profile *profiles;
    onvif_ptz_node *ptz_node;
    onvif_ptz_cfg *ptz_cfg;
    onvif_osd *osds;
    onvif_metadata_cfg *metadata_cfg;

    onvif_DevicesCapabilities DevCapabilities;
    onvif_MediaCapabilities MediaCapabilities;
    char media_xaddr[100];
    onvif_PTZCapabilities PTZCapabilities;
    char ptz_xaddr[100];
    onvif_EventCapabilities EventCapabilities;
    char event_xaddr[100];
    onvif_ImagingCapabilities ImagingCapabilities;
    char image_xaddr[100];
    char device_xaddr[100];
    onvif_VideoSourceConfigurationOptions VideoSourceConfigurationOptions;
    onvif_VideoEncoderOptions VideoEncoderConfigurationOptions;
    onvif_AudioEncoderOptions AudioEncoderConfigurationOptions;
    onvif_ImagingSettings ImagingSettings;
    onvif_ImagingOptions ImagingOptions;
    onvif_MetadataConfigurationOptions MetadataConfigurationOptions;
    onvif_PTZConfigurationOptions PTZConfigurationOptions;
    onvif_OSDOptions OSDConfigurationOptions;
};

// Separate bits, so one can be set or cleared without touching the other.
enum { ONVIF_RUN_TIMER = 0x01, ONVIF_RUN_DISCOVERY = 0x02 };

// State of the running service, such as threads, socket and message list, kept apart from the
// configured model in ONVIF_CFG.
struct ONVIF_CLS {
    uint32_t sys_timer_run;
    int v_src_idx, a_src_idx, v_enc_idx, a_enc_idx, profile_idx;
    char local_ip[32];
    int local_port;
    pps_ctx *eua_fl;
    pps_ctx *eua_ul;
    LINKED_LIST *msg_list;
    SYS_SEM msg_mutex;
    pthread_t timer_id;
    int discovery_fd;
    pthread_t discovery_id;
};

extern ONVIF_CFG g_onvif_cfg;
extern ONVIF_CLS g_onvif_runtime;

// The RTSP port and path handed over at start; they outlive restarts.
int onvif_get_rtsp_port();
const char *onvif_get_rtsp_path();

void onvif_init();
const char *onvif_uuid_create();
const char *onvif_get_local_ip();
// The stream address a profile gets when its configuration names none; "" beyond the second.
void onvif_default_stream_uri(int profile_index, char *buf, int size);

onvif_profile *onvif_find_profile(const char *token);
onvif_video_source *onvif_find_video_source(const char *token);
onvif_video_source_cfg *onvif_find_video_source_cfg(const char *token);
onvif_audio_source *onvif_find_audio_source(const char *token);
onvif_audio_source_cfg *onvif_find_audio_source_cfg(const char *token);
onvif_video_encoder_cfg *onvif_find_video_encoder_cfg(const char *token);
onvif_audio_encoder_cfg *onvif_find_audio_encoder_cfg(const char *token);
onvif_ptz_node *onvif_find_ptz_node(const char *token);
onvif_ptz_cfg *onvif_find_ptz_cfg(const char *token);
onvif_osd *onvif_find_osd(const char *token);
onvif_metadata_cfg *onvif_find_metadata_cfg(const char *token);

// Matches by size, not by token. The loader asks here first and adds an entry only on null, which
// lets profiles of equal size share one.
onvif_video_source_cfg *onvif_find_video_source_cfg_by_size(int w, int h);
onvif_video_source_cfg *onvif_add_video_source_cfg(int w, int h);
// The result can be null, and callers must check it before they assign it to a profile or raise
// UseCount. The same goes for the other add functions.
onvif_video_encoder_cfg *onvif_add_video_encoder_cfg(const onvif_video_encoder_cfg *tmpl);
// Searches by content for an entry like the template, which has no token yet. It is the first half
// of the loader's find-or-add step.
onvif_video_encoder_cfg *onvif_find_video_encoder_cfg_like(const onvif_video_encoder_cfg *tmpl);
onvif_audio_source_cfg *onvif_add_audio_source_cfg();
onvif_audio_encoder_cfg *onvif_add_audio_encoder_cfg(const onvif_audio_encoder_cfg *tmpl);
onvif_audio_encoder_cfg *onvif_find_audio_encoder_cfg_like(const onvif_audio_encoder_cfg *tmpl);
onvif_profile *onvif_add_profile(int fixed);
// Needs both tokens, since presets are stored per profile.
onvif_ptz_preset *onvif_find_preset(const char *profile_token, const char *preset_token);
onvif_ptz_preset *onvif_free_preset(const char *profile_token);
const char *onvif_get_user_password(const char *username);

// Time texts of the event service and the time zone of the date-and-time defaults.
void onvif_get_time_str(char *buf, int size, int offset);
void onvif_format_time_str(char *buf, int size, time_t t, int offset);
void onvif_get_tz(char *buf, int size);

// Event service and discovery start and stop.
void onvif_event_init();
void onvif_event_deinit();
void onvif_timer_init();
void onvif_timer_deinit();
void onvif_probe_init();
void onvif_probe_deinit();
