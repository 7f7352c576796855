// The reply documents: the shared envelope frame, the fault body and the response builders.
#pragma once

#include <stdarg.h>
#include <stddef.h>

// Internal code of a reply that would not fit its buffer: answered with the default fault.
constexpr int ONVIF_ERR_NO_ROOM = -1000;

// Bounded appends into one reply buffer; once something did not fit, every later append is
// dropped and finish() reports the failure instead of a cut document.
struct onvif_writer {
    // Borrowed from the builder's caller, which passes it as p_buf. The struct neither allocates
    // nor frees it, so it has to stay valid for as long as the writer is used.
    char *buf;
    // Capacity given by the caller as mlen. It is a signed int, so a zero or negative capacity can
    // reach the constructor and is dealt with there.
    int size;
    // Current write position, starting at 0. It becomes the builder's return value, so it only
    // counts as a document length while full is still false.
    int off;
    // Sticky failure mark. Builders make dozens of appends without checking any of them, and this
    // flag is what lets the single check in finish() cover the whole document.
    bool full;

    // A capacity of zero or less starts the writer out full: with s = 0 the appends are dropped
    // and finish() gives -1000 rather than a length of 0. The pointer itself is not checked.
    onvif_writer(char *b, int s) : buf(b), size(s), off(0), full(size <= 0) {}
    // Markup from fmt; each %s argument is a value and goes in escaped.
    void put(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    // Markup from a constant, as written.
    void text(const char *s);
    // One value, escaped.
    void value(const char *s);
    // The length is passed separately, so a caller can hand over part of a longer string. No
    // escaping is promised here, unlike put() and value().
    void append(const char *s, size_t n);
    // Any nonzero v counts as true. The two words are constants without markup characters, so they
    // can take the unescaped path.
    void boolean(int v) { text(v ? "true" : "false"); }
    // The frame before the response element; action is the addressing header's action or null.
    void head(const char *action);
    // Counterpart of head(), with no argument of its own. The builders call it after closing their
    // response element and directly before finish(); leaving it out would leave the envelope open.
    void tail();
    // Call it last and return its result unchanged. A builder thus yields either a length of zero
    // or more, or a negative code, and a partly filled buffer is not mistaken for a reply.
    int finish() const { return full ? ONVIF_ERR_NO_ROOM : off; }
};

// Takes its texts as separate strings instead of the argv pointer used by the reply builders, so
// it cannot be called through a function pointer of their type.
int build_err_rly_xml(char *p_buf, int mlen, const char *code, const char *subcode, const char *subcode_ex,
                      const char *reason);
// The shape shared by the reply builders: output buffer, its capacity, and an untyped argument.
// What argv must point to differs per builder and the compiler cannot check it, so look at the
// definition before passing anything. The result is a length or a negative code.
int build_GetDeviceInformation_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetSystemDateAndTime_rly_xml(char *p_buf, int mlen, const void *argv);

// Device service.
int build_SystemReboot_rly_xml(char *p_buf, int mlen, const void *argv);
int build_SetSystemFactoryDefault_rly_xml(char *p_buf, int mlen, const void *argv);
int build_SetSystemDateAndTime_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetSystemLog_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetScopes_rly_xml(char *p_buf, int mlen, const void *argv);
int build_AddScopes_rly_xml(char *p_buf, int mlen, const void *argv);
int build_SetScopes_rly_xml(char *p_buf, int mlen, const void *argv);
int build_RemoveScopes_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetHostname_rly_xml(char *p_buf, int mlen, const void *argv);
int build_SetHostname_rly_xml(char *p_buf, int mlen, const void *argv);
int build_SetHostnameFromDHCP_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetNetworkProtocols_rly_xml(char *p_buf, int mlen, const void *argv);
int build_SetNetworkProtocols_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetNetworkDefaultGateway_rly_xml(char *p_buf, int mlen, const void *argv);
int build_SetNetworkDefaultGateway_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetDiscoveryMode_rly_xml(char *p_buf, int mlen, const void *argv);
int build_SetDiscoveryMode_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetDNS_rly_xml(char *p_buf, int mlen, const void *argv);
int build_SetDNS_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetNTP_rly_xml(char *p_buf, int mlen, const void *argv);
int build_SetNTP_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetNetworkInterfaces_rly_xml(char *p_buf, int mlen, const void *argv);
int build_SetNetworkInterfaces_rly_xml(char *p_buf, int mlen, const void *argv);

// Capabilities and services.
int build_GetCapabilities_rly_xml(char *p_buf, int mlen, const void *argv);
// Only whether argv is null matters: null lists the services alone, non-null adds each one's
// capabilities. The pointed-to value is not read, so a pointer to a false flag still asks for
// capabilities.
int build_GetServices_rly_xml(char *p_buf, int mlen, const void *argv);
// argv points to an int holding a capability category; null selects the device service. One
// builder serves five services, which differ in the prefix of the response element.
int build_GetServiceCapabilities_rly_xml(char *p_buf, int mlen, const void *argv);

// Media profiles and configurations.
int build_GetProfiles_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetProfile_rly_xml(char *p_buf, int mlen, const void *argv);
int build_CreateProfile_rly_xml(char *p_buf, int mlen, const void *argv);
int build_DeleteProfile_rly_xml(char *p_buf, int mlen, const void *argv);
int build_AddVideoSourceConfiguration_rly_xml(char *p_buf, int mlen, const void *argv);
int build_RemoveVideoSourceConfiguration_rly_xml(char *p_buf, int mlen, const void *argv);
int build_AddAudioSourceConfiguration_rly_xml(char *p_buf, int mlen, const void *argv);
int build_RemoveAudioSourceConfiguration_rly_xml(char *p_buf, int mlen, const void *argv);
int build_AddVideoEncoderConfiguration_rly_xml(char *p_buf, int mlen, const void *argv);
int build_RemoveVideoEncoderConfiguration_rly_xml(char *p_buf, int mlen, const void *argv);
int build_AddAudioEncoderConfiguration_rly_xml(char *p_buf, int mlen, const void *argv);
int build_RemoveAudioEncoderConfiguration_rly_xml(char *p_buf, int mlen, const void *argv);
int build_SetVideoSourceConfiguration_rly_xml(char *p_buf, int mlen, const void *argv);
int build_SetAudioSourceConfiguration_rly_xml(char *p_buf, int mlen, const void *argv);
int build_SetVideoEncoderConfiguration_rly_xml(char *p_buf, int mlen, const void *argv);
int build_SetAudioEncoderConfiguration_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetVideoSourceConfigurations_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetAudioSourceConfigurations_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetVideoEncoderConfigurations_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetAudioEncoderConfigurations_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetCompatibleVideoSourceConfigurations_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetCompatibleAudioSourceConfigurations_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetCompatibleVideoEncoderConfigurations_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetCompatibleAudioEncoderConfigurations_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetVideoSourceConfiguration_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetAudioSourceConfiguration_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetVideoEncoderConfiguration_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetAudioEncoderConfiguration_rly_xml(char *p_buf, int mlen, const void *argv);

// Sources, options and addresses.
int build_GetVideoSources_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetAudioSources_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetVideoSourceConfigurationOptions_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetAudioSourceConfigurationOptions_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetVideoEncoderConfigurationOptions_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetAudioEncoderConfigurationOptions_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetStreamUri_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetSnapshotUri_rly_xml(char *p_buf, int mlen, const void *argv);

// Fragments shared with the other services' replies.
struct onvif_profile;
// Declared by name only, since the fragments below take pointers. Code that reads the fields needs
// the full definitions from the model headers.
struct onvif_ptz_cfg;
struct onvif_metadata_cfg;
// Writes the inside of a configuration only. The caller opens the element with its token attribute
// and closes it afterwards, which lets different replies wrap the same content in different
// elements.
void build_PTZConfiguration_xml(onvif_writer &w, const onvif_ptz_cfg *c);
void build_MetadataConfiguration_xml(onvif_writer &w, const onvif_metadata_cfg *c);
void build_ImagingSettings_xml(onvif_writer &w);

// Event service.
struct onvif_notify_message;
int build_GetEventProperties_rly_xml(char *p_buf, int mlen, const void *argv);
// argv is the new subscription. Null gives -1 with the buffer untouched, whereas the pull point
// builder below gives -32 for the same case.
int build_Subscribe_rly_xml(char *p_buf, int mlen, const void *argv);
int build_Unsubscribe_rly_xml(char *p_buf, int mlen, const void *argv);
int build_Renew_rly_xml(char *p_buf, int mlen, const void *argv);
int build_CreatePullPointSubscription_rly_xml(char *p_buf, int mlen, const void *argv);
// Changes state besides writing: it moves the subscription's pullpoint_time forward, so a second
// call with the same request does not repeat the entries already passed. Do not call it just to
// measure a reply.
int build_PullMessages_rly_xml(char *p_buf, int mlen, const void *argv);
int build_SetSynchronizationPoint_rly_xml(char *p_buf, int mlen, const void *argv);
// An outgoing message rather than a reply, hence no rly in its name. argv is the head of a chain
// of messages linked through next.
int build_Notify_xml(char *p_buf, int mlen, const void *argv);
// Writes the children of one NotificationMessage element; the caller supplies the enclosing tags.
// Both the pull reply and the Notify message go through it, so a change here alters both.
void build_NotificationMessage_xml(onvif_writer &w, const onvif_notify_message *m);

// PTZ service.
int build_GetNodes_rly_xml(char *p_buf, int mlen, const void *argv);
// argv is the node token as a C string. An unknown token yields -22 and no document.
int build_GetNode_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetConfigurations_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetConfiguration_rly_xml(char *p_buf, int mlen, const void *argv);
// argv is a configuration token. Two lookups can fail here: -15 means no such configuration, -22
// means that the node it names does not exist.
int build_GetConfigurationOptions_rly_xml(char *p_buf, int mlen, const void *argv);
// The PTZ prefix separates this from the imaging status builder. Parameter lists are identical, so
// without the prefixes both would be one and the same C++ function.
int build_PTZ_GetStatus_rly_xml(char *p_buf, int mlen, const void *argv);
// argv is the token to report back as a C string, not a profile or a preset structure. Null is
// accepted and gives an empty token element.
int build_SetPreset_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetPresets_rly_xml(char *p_buf, int mlen, const void *argv);
// From here to the end of the PTZ group the replies are constant and argv is ignored, so null will
// do. Results of the operation itself have to be reported by other means.
int build_AddPTZConfiguration_rly_xml(char *p_buf, int mlen, const void *argv);
int build_RemovePTZConfiguration_rly_xml(char *p_buf, int mlen, const void *argv);
int build_ContinuousMove_rly_xml(char *p_buf, int mlen, const void *argv);
int build_PTZ_Stop_rly_xml(char *p_buf, int mlen, const void *argv);
int build_AbsoluteMove_rly_xml(char *p_buf, int mlen, const void *argv);
int build_RelativeMove_rly_xml(char *p_buf, int mlen, const void *argv);
int build_RemovePreset_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GotoPreset_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GotoHomePosition_rly_xml(char *p_buf, int mlen, const void *argv);
int build_SetHomePosition_rly_xml(char *p_buf, int mlen, const void *argv);
int build_SetConfiguration_rly_xml(char *p_buf, int mlen, const void *argv);

// Imaging, users, firmware, OSDs, metadata and the remaining media replies.
int build_GetImagingSettings_rly_xml(char *p_buf, int mlen, const void *argv);
int build_SetImagingSettings_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetOptions_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetMoveOptions_rly_xml(char *p_buf, int mlen, const void *argv);
int build_Move_rly_xml(char *p_buf, int mlen, const void *argv);
int build_IMG_GetStatus_rly_xml(char *p_buf, int mlen, const void *argv);
// Carries the IMG prefix for the same reason as the status builder above: the PTZ service has a
// Stop operation too.
int build_IMG_Stop_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetUsers_rly_xml(char *p_buf, int mlen, const void *argv);
int build_CreateUsers_rly_xml(char *p_buf, int mlen, const void *argv);
int build_DeleteUsers_rly_xml(char *p_buf, int mlen, const void *argv);
int build_SetUser_rly_xml(char *p_buf, int mlen, const void *argv);
int build_StartFirmwareUpgrade_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetWsdlUrl_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetOSDs_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetOSD_rly_xml(char *p_buf, int mlen, const void *argv);
int build_SetOSD_rly_xml(char *p_buf, int mlen, const void *argv);
int build_CreateOSD_rly_xml(char *p_buf, int mlen, const void *argv);
int build_DeleteOSD_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetOSDOptions_rly_xml(char *p_buf, int mlen, const void *argv);
int build_StartMulticastStreaming_rly_xml(char *p_buf, int mlen, const void *argv);
int build_StopMulticastStreaming_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetMetadataConfigurations_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetMetadataConfiguration_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetCompatibleMetadataConfigurations_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetMetadataConfigurationOptions_rly_xml(char *p_buf, int mlen, const void *argv);
int build_SetMetadataConfiguration_rly_xml(char *p_buf, int mlen, const void *argv);
int build_AddMetadataConfiguration_rly_xml(char *p_buf, int mlen, const void *argv);
int build_RemoveMetadataConfiguration_rly_xml(char *p_buf, int mlen, const void *argv);
int build_GetGuaranteedNumberOfVideoEncoderInstances_rly_xml(char *p_buf, int mlen, const void *argv);
