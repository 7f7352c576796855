// One handler per action: read the request, apply the operation to the model, answer with the
// action's builder or a fault. The table keeps the dispatch order.
#include "onvif/onvif/soap_handlers.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "onvif/onvif/onvif.h"
#include "onvif/onvif/onvif_devmgmt.h"
#include "onvif/onvif/onvif_enum.h"
#include "onvif/onvif/onvif_event.h"
#include "onvif/onvif/onvif_imaging.h"
#include "onvif/onvif/onvif_ptz.h"
#include "tool/m_log.h"
#include "onvif/onvif/onvif_media.h"
#include "onvif/onvif/onvif_pkt.h"
#include "onvif/onvif/soap.h"
#include "onvif/onvif/soap_parser.h"

namespace {

using Req = http_cln;
using Msg = http_msg;

// The request element: the Body's child with the action's name.
xml_node *request_of(xml_node *body, const char *action)
{
    printf("soap_%s\r\n", action);
    return xml_node_soap_get(body, action);
}

const char *token_text(xml_node *req, const char *name)
{
    xml_node *n = xml_node_soap_get(req, name);
    return n && n->data && n->data[0] ? n->data : nullptr;
}

int missing_attr(Req *u, Msg *m) { return soap_err_def2_rly(u, m, "s:Sender", "ter:MissingAttr", nullptr, "Missing Attribute"); }

// Pattern 1: no input.
int no_input(Req *u, Msg *m, xml_node *body, const char *action, soap_build_fn build)
{
    request_of(body, action);
    return soap_build_send_rly(u, m, build, nullptr);
}

enum missing_kind { MISSING_ATTR, MISSING_CODE8, MISSING_DEFAULT };

// Pattern 2: one token passed to the builder.
int one_token(Req *u, Msg *m, xml_node *body, const char *action, const char *element, missing_kind missing,
              soap_build_fn build)
{
    const char *token = token_text(request_of(body, action), element);
    if (!token) {
        if (missing == MISSING_DEFAULT)
            return soap_err_def_rly(u, m);
        if (missing == MISSING_CODE8)
            return soap_build_err_rly(u, m, -8);
        return missing_attr(u, m);
    }
    return soap_build_send_rly(u, m, build, token);
}

// Pattern 3: one profile token applied by the operation.
int token_op(Req *u, Msg *m, xml_node *body, const char *action, int (*op)(const char *), soap_build_fn build)
{
    const char *token = token_text(request_of(body, action), "ProfileToken");
    if (!token)
        return soap_build_err_rly(u, m, -8);
    int r = op(token);
    if (r)
        return soap_build_err_rly(u, m, r);
    return soap_build_send_rly(u, m, build, nullptr);
}

// Pattern 4: parser, then operation, then the builder with no argument or the given one.
template <typename T>
int parse_op(Req *u, Msg *m, xml_node *body, const char *action, int (*parse)(xml_node *, T *), int (*op)(T *),
             soap_build_fn build, bool pass_request = false)
{
    xml_node *req = request_of(body, action);
    T rec{};
    int r = parse(req, &rec);
    if (r)
        return soap_build_err_rly(u, m, r);
    r = op(&rec);
    if (r)
        return soap_build_err_rly(u, m, r);
    return soap_build_send_rly(u, m, build, pass_request ? &rec : nullptr);
}

// Pattern 5: parser only, the builder takes the record.
template <typename T>
int parse_only(Req *u, Msg *m, xml_node *body, const char *action, int (*parse)(xml_node *, T *), soap_build_fn build)
{
    T rec{};
    int r = parse(request_of(body, action), &rec);
    if (r)
        return soap_build_err_rly(u, m, r);
    return soap_build_send_rly(u, m, build, &rec);
}

// The list actions: a parser into an array of the model's entries, then the operation.
template <typename T>
int list_op(Req *u, Msg *m, xml_node *body, const char *action, int (*parse)(xml_node *, T *, int),
            int (*op)(T *, int), int cap, soap_build_fn build, bool echo)
{
    T list[MAX_SCOPE_NUMS] = {};
    int r = parse(request_of(body, action), list, cap);
    if (r)
        return soap_build_err_rly(u, m, r);
    r = op(list, cap);
    if (r)
        return soap_build_err_rly(u, m, r);
    return soap_build_send_rly(u, m, build, echo ? list : nullptr);
}

#define H(name) int soap_##name(Req *u, Msg *m, xml_node *body, xml_node *)

// ---------------------------------------------------------------- pattern 1
#define NO_INPUT(name) \
    H(name) { return no_input(u, m, body, #name, build_##name##_rly_xml); }
NO_INPUT(GetDeviceInformation)
NO_INPUT(GetProfiles)
NO_INPUT(GetSystemDateAndTime)
NO_INPUT(GetNetworkInterfaces)
NO_INPUT(GetVideoSources)
NO_INPUT(GetAudioSources)
NO_INPUT(GetVideoEncoderConfigurations)
NO_INPUT(GetAudioEncoderConfigurations)
NO_INPUT(GetVideoSourceConfigurations)
NO_INPUT(GetAudioSourceConfigurations)
NO_INPUT(GetScopes)
NO_INPUT(GetHostname)
NO_INPUT(GetNetworkProtocols)
NO_INPUT(GetNetworkDefaultGateway)
NO_INPUT(GetDiscoveryMode)
NO_INPUT(GetDNS)
NO_INPUT(GetNTP)
NO_INPUT(GetEventProperties)
NO_INPUT(SetSynchronizationPoint)
NO_INPUT(GetWsdlUrl)
NO_INPUT(GetNodes)
NO_INPUT(GetConfigurations)
NO_INPUT(GetUsers)
NO_INPUT(GetOSDOptions)
NO_INPUT(GetMetadataConfigurations)
#undef NO_INPUT

// ---------------------------------------------------------------- pattern 2
#define ONE_TOKEN(name, element, missing) \
    H(name) { return one_token(u, m, body, #name, element, missing, build_##name##_rly_xml); }
ONE_TOKEN(GetProfile, "ProfileToken", MISSING_ATTR)
ONE_TOKEN(GetCompatibleVideoSourceConfigurations, "ProfileToken", MISSING_ATTR)
ONE_TOKEN(GetCompatibleAudioSourceConfigurations, "ProfileToken", MISSING_ATTR)
ONE_TOKEN(GetVideoSourceConfiguration, "ConfigurationToken", MISSING_ATTR)
ONE_TOKEN(GetAudioSourceConfiguration, "ConfigurationToken", MISSING_ATTR)
ONE_TOKEN(GetVideoEncoderConfiguration, "ConfigurationToken", MISSING_ATTR)
ONE_TOKEN(GetAudioEncoderConfiguration, "ConfigurationToken", MISSING_ATTR)
ONE_TOKEN(GetCompatibleVideoEncoderConfigurations, "ProfileToken", MISSING_CODE8)
ONE_TOKEN(GetCompatibleAudioEncoderConfigurations, "ProfileToken", MISSING_CODE8)
ONE_TOKEN(GetSnapshotUri, "ProfileToken", MISSING_DEFAULT)
ONE_TOKEN(GetPresets, "ProfileToken", MISSING_ATTR)
ONE_TOKEN(GetCompatibleMetadataConfigurations, "ProfileToken", MISSING_CODE8)
ONE_TOKEN(GetGuaranteedNumberOfVideoEncoderInstances, "ConfigurationToken", MISSING_CODE8)
ONE_TOKEN(GetMetadataConfiguration, "ConfigurationToken", MISSING_CODE8)
ONE_TOKEN(GetImagingSettings, "VideoSourceToken", MISSING_CODE8)
ONE_TOKEN(GetOptions, "VideoSourceToken", MISSING_CODE8)
ONE_TOKEN(GetMoveOptions, "VideoSourceToken", MISSING_CODE8)
ONE_TOKEN(GetNode, "tptz:NodeToken", MISSING_DEFAULT)
ONE_TOKEN(GetConfiguration, "tptz:PTZConfigurationToken", MISSING_DEFAULT)
ONE_TOKEN(GetConfigurationOptions, "ConfigurationToken", MISSING_DEFAULT)
#undef ONE_TOKEN

// ---------------------------------------------------------------- pattern 3
#define TOKEN_OP(name) \
    H(name) { return token_op(u, m, body, #name, onvif_##name, build_##name##_rly_xml); }
TOKEN_OP(DeleteProfile)
TOKEN_OP(RemoveVideoSourceConfiguration)
TOKEN_OP(RemoveAudioSourceConfiguration)
TOKEN_OP(RemoveVideoEncoderConfiguration)
TOKEN_OP(RemoveAudioEncoderConfiguration)
TOKEN_OP(SetHomePosition)
TOKEN_OP(StartMulticastStreaming)
TOKEN_OP(StopMulticastStreaming)
TOKEN_OP(RemoveMetadataConfiguration)
#undef TOKEN_OP

// ---------------------------------------------------------------- pattern 4
#define PARSE_OP(name, Rec) \
    H(name) { return parse_op<Rec>(u, m, body, #name, parse_##name, onvif_##name, build_##name##_rly_xml); }
PARSE_OP(AddVideoSourceConfiguration, AddConfiguration_REQ)
PARSE_OP(AddAudioSourceConfiguration, AddConfiguration_REQ)
PARSE_OP(AddVideoEncoderConfiguration, AddConfiguration_REQ)
PARSE_OP(AddAudioEncoderConfiguration, AddConfiguration_REQ)
PARSE_OP(SetSystemDateAndTime, SetSystemDateAndTime_REQ)
PARSE_OP(SetNetworkInterfaces, SetNetworkInterfaces_REQ)
PARSE_OP(SetVideoSourceConfiguration, SetVideoSourceConfiguration_REQ)
PARSE_OP(SetAudioSourceConfiguration, SetAudioSourceConfiguration_REQ)
PARSE_OP(SetVideoEncoderConfiguration, SetVideoEncoderConfiguration_REQ)
PARSE_OP(SetAudioEncoderConfiguration, SetAudioEncoderConfiguration_REQ)
PARSE_OP(SetNetworkProtocols, SetNetworkProtocols_REQ)
PARSE_OP(SetNetworkDefaultGateway, SetNetworkDefaultGateway_REQ)
PARSE_OP(SetDNS, SetDNS_REQ)
PARSE_OP(SetNTP, SetNTP_REQ)
PARSE_OP(AddPTZConfiguration, AddConfiguration_REQ)
PARSE_OP(AbsoluteMove, AbsoluteMove_REQ)
PARSE_OP(RelativeMove, RelativeMove_REQ)
PARSE_OP(RemovePreset, RemovePreset_REQ)
PARSE_OP(GotoPreset, GotoPreset_REQ)
PARSE_OP(GotoHomePosition, GotoHomePosition_REQ)
PARSE_OP(SetImagingSettings, SetImagingSettings_REQ)
PARSE_OP(SetOSD, OSD_REQ)
PARSE_OP(SetConfiguration, SetConfiguration_REQ)
PARSE_OP(SetMetadataConfiguration, SetMetadataConfiguration_REQ)
PARSE_OP(AddMetadataConfiguration, AddConfiguration_REQ)
#undef PARSE_OP

H(ContinuousMove)
{
    ContinuousMove_REQ rec{};
    int r = parse_ContinuousMove(request_of(body, "ContinuousMove"), &rec);
    if (r == 0)
        r = onvif_ContinuousMove(&rec);
    if (r) {
        M_LOGE("ret : %d\n", r);
        return soap_build_err_rly(u, m, r);
    }
    return soap_build_send_rly(u, m, build_ContinuousMove_rly_xml, nullptr);
}

H(SetPreset)
{
    SetPreset_REQ rec{};
    int r = parse_SetPreset(request_of(body, "SetPreset"), &rec);
    if (r == 0)
        r = onvif_SetPreset(&rec);
    if (r)
        return soap_build_err_rly(u, m, r);
    return soap_build_send_rly(u, m, build_SetPreset_rly_xml, rec.PresetToken);
}

H(Move)
{
    Move_REQ rec{};
    int r = parse_Move(request_of(body, "Move"), &rec);
    if (r == 0)
        r = onvif_Move(rec.VideoSourceToken);
    if (r)
        return soap_build_err_rly(u, m, r);
    return soap_build_send_rly(u, m, build_Move_rly_xml, nullptr);
}

H(CreateOSD)
{
    OSD_REQ rec{};
    int r = parse_CreateOSD(request_of(body, "CreateOSD"), &rec);
    if (r == 0)
        r = onvif_CreateOSD(&rec);
    if (r)
        return soap_build_err_rly(u, m, r);
    return soap_build_send_rly(u, m, build_CreateOSD_rly_xml, rec.OSD.token);
}

H(DeleteOSD)
{
    char token[100] = "";
    parse_DeleteOSD(request_of(body, "DeleteOSD"), token, sizeof(token));
    int r = onvif_DeleteOSD(token);
    if (r)
        return soap_build_err_rly(u, m, r);
    return soap_build_send_rly(u, m, build_DeleteOSD_rly_xml, nullptr);
}

H(GetOSD)
{
    char token[100] = "";
    parse_GetOSD(request_of(body, "GetOSD"), token, sizeof(token));
    return soap_build_send_rly(u, m, build_GetOSD_rly_xml, token);
}

H(CreateUsers)
{
    return list_op<onvif_user>(u, m, body, "CreateUsers", parse_Users, onvif_CreateUsers, MAX_USERS,
                               build_CreateUsers_rly_xml, false);
}

H(DeleteUsers)
{
    return list_op<onvif_user>(u, m, body, "DeleteUsers", parse_DeleteUsers, onvif_DeleteUsers, MAX_USERS,
                               build_DeleteUsers_rly_xml, false);
}

H(SetUser)
{
    return list_op<onvif_user>(u, m, body, "SetUser", parse_Users, onvif_SetUser, MAX_USERS, build_SetUser_rly_xml,
                               false);
}

H(CreateProfile)
{
    xml_node *req = request_of(body, "CreateProfile");
    CreateProfile_REQ rec{};
    int r = parse_CreateProfile(req, &rec);
    if (r == 0)
        r = onvif_CreateProfile(&rec);
    if (r)
        return soap_build_err_rly(u, m, r);
    return soap_build_send_rly(u, m, build_CreateProfile_rly_xml, rec.Token);
}

H(SetDiscoveryMode)
{
    int mode = 0;
    parse_SetDiscoveryMode(request_of(body, "SetDiscoveryMode"), &mode);
    onvif_SetDiscoveryMode(mode);
    return soap_build_send_rly(u, m, build_SetDiscoveryMode_rly_xml, nullptr);
}

H(AddScopes)
{
    return list_op<onvif_scope>(u, m, body, "AddScopes", parse_ScopeItems, onvif_AddScopes, MAX_SCOPE_NUMS,
                                build_AddScopes_rly_xml, false);
}

H(SetScopes)
{
    return list_op<onvif_scope>(u, m, body, "SetScopes", parse_SetScopes, onvif_SetScopes, MAX_SCOPE_NUMS,
                                build_SetScopes_rly_xml, false);
}

H(RemoveScopes)
{
    return list_op<onvif_scope>(u, m, body, "RemoveScopes", parse_ScopeItems, onvif_RemoveScopes, MAX_SCOPE_NUMS,
                                build_RemoveScopes_rly_xml, true);
}

// ---------------------------------------------------------------- pattern 5
#define PARSE_ONLY(name, Rec) \
    H(name) { return parse_only<Rec>(u, m, body, #name, parse_##name, build_##name##_rly_xml); }
PARSE_ONLY(GetStreamUri, GetStreamUri_REQ)
PARSE_ONLY(GetVideoSourceConfigurationOptions, GetConfigurationOptions_REQ)
PARSE_ONLY(GetAudioSourceConfigurationOptions, GetConfigurationOptions_REQ)
PARSE_ONLY(GetVideoEncoderConfigurationOptions, GetConfigurationOptions_REQ)
PARSE_ONLY(GetAudioEncoderConfigurationOptions, GetConfigurationOptions_REQ)
PARSE_ONLY(GetOSDs, GetOSDs_REQ)
PARSE_ONLY(GetMetadataConfigurationOptions, GetMetadataConfigurationOptions_REQ)
#undef PARSE_ONLY

// ---------------------------------------------------------------- special handlers

bool service_offered(int category)
{
    const ONVIF_CFG &c = g_onvif_cfg;
    switch (category) {
    case CapabilityCategory_PTZ: return c.PTZCapabilities.support;
    case CapabilityCategory_Media: return c.MediaCapabilities.support;
    case CapabilityCategory_Events: return c.EventCapabilities.support;
    case CapabilityCategory_Imaging: return c.ImagingCapabilities.support;
    default: return category >= 0;
    }
}

H(GetCapabilities)
{
    const char *cat = token_text(request_of(body, "GetCapabilities"), "Category");
    int category = cat ? onvif_StringToCapabilityCategory(cat) : CapabilityCategory_All;
    if (!service_offered(category))
        return soap_err_def2_rly(u, m, "s:Receiver", "ter:ActionNotSupported", "ter:NoSuchService", "No Such Service");
    return soap_build_send_rly(u, m, build_GetCapabilities_rly_xml, &category);
}

H(GetServiceCapabilities)
{
    request_of(body, "GetServiceCapabilities");
    const char *url = m->request_url ? m->request_url : "";
    const struct {
        const char *word;
        int category;
    } routes[] = {{"media", CapabilityCategory_Media},
                  {"device", CapabilityCategory_Device},
                  {"image", CapabilityCategory_Imaging},
                  {"ptz", CapabilityCategory_PTZ},
                  {"event", CapabilityCategory_Events}};
    int category = CapabilityCategory_Device;
    for (const auto &r : routes) {
        if (strstr(url, r.word)) {
            category = r.category;
            break;
        }
    }
    return soap_build_send_rly(u, m, build_GetServiceCapabilities_rly_xml, &category);
}

H(GetServices)
{
    int include = parse_Bool(token_text(request_of(body, "GetServices"), "IncludeCapability"));
    return soap_build_send_rly(u, m, build_GetServices_rly_xml, include ? &include : nullptr);
}

H(GetSystemLog)
{
    const char *type = token_text(request_of(body, "GetSystemLog"), "LogType");
    int access = type && strcasecmp(type, "Access") == 0 ? 1 : 0;
    return soap_build_send_rly(u, m, build_GetSystemLog_rly_xml, &access);
}

H(SetSystemFactoryDefault)
{
    const char *kind = token_text(request_of(body, "SetSystemFactoryDefault"), "FactoryDefault");
    int hard = kind && strcasecmp(kind, "Hard") == 0;
    int r = soap_build_send_rly(u, m, build_SetSystemFactoryDefault_rly_xml, nullptr);
    onvif_SetSystemFactoryDefault(hard);
    return r;
}

H(SystemReboot)
{
    request_of(body, "SystemReboot");
    int r = soap_build_send_rly(u, m, build_SystemReboot_rly_xml, nullptr);
    onvif_SystemReboot();
    return r;
}

int hostname_fault(Req *u, Msg *m, const char *reason)
{
    return soap_err_def2_rly(u, m, "s:Sender", "ter:InvalidArgVal", "ter:InvalidHostname", reason);
}

H(SetHostname)
{
    xml_node *name = xml_node_soap_get(request_of(body, "SetHostname"), "Name");
    if (!name)
        return hostname_fault(u, m, "Invalid ArgVal");
    bool has_text = name->data && name->data[0];
    int r = onvif_SetHostname(has_text ? name->data : nullptr, has_text ? 0 : 1);
    if (r == 0)
        return soap_build_send_rly(u, m, build_SetHostname_rly_xml, nullptr);
    return hostname_fault(u, m, r == -7 ? "Invalid Hostname" : "Invalid ArgVal");
}

H(SetHostnameFromDHCP)
{
    const char *v = token_text(request_of(body, "SetHostnameFromDHCP"), "FromDHCP");
    if (!v)
        return soap_err_def_rly(u, m);
    int r = strcasecmp(v, "true") == 0 ? onvif_SetHostname(nullptr, 1)
                                       : onvif_SetHostname(g_onvif_cfg.network.HostName, 0);
    if (r == 0)
        return soap_build_send_rly(u, m, build_SetHostnameFromDHCP_rly_xml, nullptr);
    if (r == -7)
        return hostname_fault(u, m, "Invalid Hostname");
    return soap_err_def_rly(u, m);
}

// ---------------------------------------------------------------- events

// The subscription named by the Header's To (the WS-Addressing destination).
const char *header_to(xml_node *header)
{
    xml_node *to = xml_node_soap_get(header, "To");
    return to && to->data && to->data[0] ? to->data : nullptr;
}

H(Subscribe)
{
    Subscribe_REQ rec{};
    int r = parse_Subscribe(request_of(body, "Subscribe"), &rec);
    onvif_event_subscription *s = nullptr;
    if (r == 0)
        r = onvif_Subscribe(&rec, &s);
    if (r)
        return soap_build_err_rly(u, m, r);
    return soap_build_send_rly(u, m, build_Subscribe_rly_xml, s);
}

H(CreatePullPointSubscription)
{
    CreatePullPointSubscription_REQ rec{};
    int r = parse_CreatePullPointSubscription(request_of(body, "CreatePullPointSubscription"), &rec);
    onvif_event_subscription *s = nullptr;
    if (r == 0)
        r = onvif_CreatePullPointSubscription(&rec, &s);
    if (r)
        return soap_build_err_rly(u, m, r);
    return soap_build_send_rly(u, m, build_CreatePullPointSubscription_rly_xml, s);
}

int soap_Unsubscribe(Req *u, Msg *m, xml_node *body, xml_node *header)
{
    request_of(body, "Unsubscribe");
    const char *to = header_to(header);
    if (!to)
        return soap_err_def2_rly(u, m, "s:Sender", "ter:MissingAttr", nullptr, "Missing Attibute");
    int r = onvif_Unsubscribe(to);
    if (r)
        return soap_build_err_rly(u, m, r);
    return soap_build_send_rly(u, m, build_Unsubscribe_rly_xml, nullptr);
}

int soap_Renew(Req *u, Msg *m, xml_node *body, xml_node *header)
{
    Renew_REQ rec{};
    snprintf(rec.ProducterReference, sizeof(rec.ProducterReference), "%s", header_to(header) ? header_to(header) : "");
    int r = parse_Renew(request_of(body, "Renew"), &rec);
    if (r == 0)
        r = onvif_Renew(&rec);
    if (r)
        return soap_build_err_rly(u, m, r);
    return soap_build_send_rly(u, m, build_Renew_rly_xml, nullptr);
}

H(PullMessages)
{
    PullMessages_REQ rec{};
    const char *url = m->request_url ? m->request_url : "";
    const char *at = strstr(url, "/event_service/");
    unsigned int index = 0;
    // No index in the address names no subscription.
    rec.index = at && sscanf(at, "/event_service/%u", &index) == 1 ? index : (unsigned int)MAX_NUM_EUA;
    int r = parse_PullMessages(request_of(body, "PullMessages"), &rec);
    if (r == 0)
        r = onvif_PullMessages(&rec);
    if (r)
        return soap_build_err_rly(u, m, r);
    return soap_build_send_rly(u, m, build_PullMessages_rly_xml, &rec);
}

// ---------------------------------------------------------------- PTZ and imaging by address

H(GetStatus)
{
    xml_node *req = request_of(body, "GetStatus");
    const char *url = m->request_url ? m->request_url : "";
    if (strstr(url, "ptz")) {
        const char *token = token_text(req, "ProfileToken");
        return token ? soap_build_send_rly(u, m, build_PTZ_GetStatus_rly_xml, token) : soap_err_def_rly(u, m);
    }
    if (strstr(url, "image")) {
        const char *token = token_text(req, "VideoSourceToken");
        return token ? soap_build_send_rly(u, m, build_IMG_GetStatus_rly_xml, token) : soap_err_def_rly(u, m);
    }
    return soap_err_def_rly(u, m);
}

H(Stop)
{
    const char *url = m->request_url ? m->request_url : "";
    if (strstr(url, "ptz"))
        return parse_op<PTZ_Stop_REQ>(u, m, body, "Stop", parse_PTZ_Stop, onvif_Stop, build_PTZ_Stop_rly_xml);
    xml_node *req = request_of(body, "Stop");
    if (strstr(url, "image")) {
        const char *token = token_text(req, "VideoSourceToken");
        return token ? soap_build_send_rly(u, m, build_IMG_Stop_rly_xml, token) : soap_err_def_rly(u, m);
    }
    return soap_err_def_rly(u, m);
}

H(RemovePTZConfiguration)
{
    const char *token = token_text(request_of(body, "RemovePTZConfiguration"), "ProfileToken");
    if (!token)
        return missing_attr(u, m);
    int r = onvif_RemovePTZConfiguration(token);
    if (r == 0)
        return soap_build_send_rly(u, m, build_RemovePTZConfiguration_rly_xml, nullptr);
    if (r == -13)
        return soap_err_def2_rly(u, m, "s:Sender", "ter:InvalidArgVal", "ter:NoProfile", "Profile Not Exist");
    return soap_err_def_rly(u, m);
}

H(StartFirmwareUpgrade)
{
    request_of(body, "StartFirmwareUpgrade");
    onvif_UpgradeRly rly{};
    if (onvif_StartFirmwareUpgrade(&rly) == 0)
        return soap_err_def_rly(u, m);
    return soap_build_send_rly(u, m, build_StartFirmwareUpgrade_rly_xml, &rly);
}

H(UpgradeSystemFirmware)
{
    // Answered with silence: the connection closes without a reply.
    printf("soap_UpgradeSystemFirmware\r\n");
    return 0;
}

#undef H

constexpr soap_action kActions[] = {
    {"GetDeviceInformation", soap_GetDeviceInformation},
    {"GetCapabilities", soap_GetCapabilities},
    {"GetProfiles", soap_GetProfiles},
    {"GetProfile", soap_GetProfile},
    {"CreateProfile", soap_CreateProfile},
    {"DeleteProfile", soap_DeleteProfile},
    {"AddVideoSourceConfiguration", soap_AddVideoSourceConfiguration},
    {"RemoveVideoSourceConfiguration", soap_RemoveVideoSourceConfiguration},
    {"AddAudioSourceConfiguration", soap_AddAudioSourceConfiguration},
    {"RemoveAudioSourceConfiguration", soap_RemoveAudioSourceConfiguration},
    {"AddVideoEncoderConfiguration", soap_AddVideoEncoderConfiguration},
    {"RemoveVideoEncoderConfiguration", soap_RemoveVideoEncoderConfiguration},
    {"AddAudioEncoderConfiguration", soap_AddAudioEncoderConfiguration},
    {"RemoveAudioEncoderConfiguration", soap_RemoveAudioEncoderConfiguration},
    {"GetSystemDateAndTime", soap_GetSystemDateAndTime},
    {"SetSystemDateAndTime", soap_SetSystemDateAndTime},
    {"GetStreamUri", soap_GetStreamUri},
    {"GetNetworkInterfaces", soap_GetNetworkInterfaces},
    {"SetNetworkInterfaces", soap_SetNetworkInterfaces},
    {"GetVideoSources", soap_GetVideoSources},
    {"GetAudioSources", soap_GetAudioSources},
    {"GetVideoEncoderConfigurations", soap_GetVideoEncoderConfigurations},
    {"GetCompatibleVideoEncoderConfigurations", soap_GetCompatibleVideoEncoderConfigurations},
    {"GetAudioEncoderConfigurations", soap_GetAudioEncoderConfigurations},
    {"GetCompatibleAudioEncoderConfigurations", soap_GetCompatibleAudioEncoderConfigurations},
    {"GetVideoSourceConfigurations", soap_GetVideoSourceConfigurations},
    {"GetVideoSourceConfiguration", soap_GetVideoSourceConfiguration},
    {"GetVideoSourceConfigurationOptions", soap_GetVideoSourceConfigurationOptions},
    {"SetVideoSourceConfiguration", soap_SetVideoSourceConfiguration},
    {"GetAudioSourceConfigurations", soap_GetAudioSourceConfigurations},
    {"GetCompatibleAudioSourceConfigurations", soap_GetCompatibleAudioSourceConfigurations},
    {"GetAudioSourceConfigurationOptions", soap_GetAudioSourceConfigurationOptions},
    {"GetAudioSourceConfiguration", soap_GetAudioSourceConfiguration},
    {"SetAudioSourceConfiguration", soap_SetAudioSourceConfiguration},
    {"GetVideoEncoderConfiguration", soap_GetVideoEncoderConfiguration},
    {"SetVideoEncoderConfiguration", soap_SetVideoEncoderConfiguration},
    {"GetAudioEncoderConfiguration", soap_GetAudioEncoderConfiguration},
    {"SetAudioEncoderConfiguration", soap_SetAudioEncoderConfiguration},
    {"GetVideoEncoderConfigurationOptions", soap_GetVideoEncoderConfigurationOptions},
    {"GetAudioEncoderConfigurationOptions", soap_GetAudioEncoderConfigurationOptions},
    {"GetCompatibleVideoSourceConfigurations", soap_GetCompatibleVideoSourceConfigurations},
    {"SystemReboot", soap_SystemReboot},
    {"SetSystemFactoryDefault", soap_SetSystemFactoryDefault},
    {"GetSystemLog", soap_GetSystemLog},
    {"GetServices", soap_GetServices},
    {"GetSnapshotUri", soap_GetSnapshotUri},
    {"GetScopes", soap_GetScopes},
    {"AddScopes", soap_AddScopes},
    {"SetScopes", soap_SetScopes},
    {"RemoveScopes", soap_RemoveScopes},
    {"GetHostname", soap_GetHostname},
    {"SetHostname", soap_SetHostname},
    {"SetHostnameFromDHCP", soap_SetHostnameFromDHCP},
    {"GetNetworkProtocols", soap_GetNetworkProtocols},
    {"SetNetworkProtocols", soap_SetNetworkProtocols},
    {"GetNetworkDefaultGateway", soap_GetNetworkDefaultGateway},
    {"SetNetworkDefaultGateway", soap_SetNetworkDefaultGateway},
    {"GetDiscoveryMode", soap_GetDiscoveryMode},
    {"SetDiscoveryMode", soap_SetDiscoveryMode},
    {"GetDNS", soap_GetDNS},
    {"SetDNS", soap_SetDNS},
    {"GetNTP", soap_GetNTP},
    {"SetNTP", soap_SetNTP},
    {"GetServiceCapabilities", soap_GetServiceCapabilities},
    {"GetEventProperties", soap_GetEventProperties},
    {"Subscribe", soap_Subscribe},
    {"Unsubscribe", soap_Unsubscribe},
    {"Renew", soap_Renew},
    {"CreatePullPointSubscription", soap_CreatePullPointSubscription},
    {"PullMessages", soap_PullMessages},
    {"SetSynchronizationPoint", soap_SetSynchronizationPoint},
    {"GetWsdlUrl", soap_GetWsdlUrl},
    {"GetNodes", soap_GetNodes},
    {"GetNode", soap_GetNode},
    {"GetConfigurations", soap_GetConfigurations},
    {"GetConfiguration", soap_GetConfiguration},
    {"AddPTZConfiguration", soap_AddPTZConfiguration},
    {"RemovePTZConfiguration", soap_RemovePTZConfiguration},
    {"GetConfigurationOptions", soap_GetConfigurationOptions},
    {"GetStatus", soap_GetStatus},
    {"ContinuousMove", soap_ContinuousMove},
    {"Stop", soap_Stop},
    {"AbsoluteMove", soap_AbsoluteMove},
    {"RelativeMove", soap_RelativeMove},
    {"SetPreset", soap_SetPreset},
    {"GetPresets", soap_GetPresets},
    {"RemovePreset", soap_RemovePreset},
    {"GotoPreset", soap_GotoPreset},
    {"GotoHomePosition", soap_GotoHomePosition},
    {"SetHomePosition", soap_SetHomePosition},
    {"GetGuaranteedNumberOfVideoEncoderInstances", soap_GetGuaranteedNumberOfVideoEncoderInstances},
    {"GetImagingSettings", soap_GetImagingSettings},
    {"SetImagingSettings", soap_SetImagingSettings},
    {"GetOptions", soap_GetOptions},
    {"GetMoveOptions", soap_GetMoveOptions},
    {"Move", soap_Move},
    {"GetUsers", soap_GetUsers},
    {"CreateUsers", soap_CreateUsers},
    {"DeleteUsers", soap_DeleteUsers},
    {"SetUser", soap_SetUser},
    {"UpgradeSystemFirmware", soap_UpgradeSystemFirmware},
    {"StartFirmwareUpgrade", soap_StartFirmwareUpgrade},
    {"GetOSDs", soap_GetOSDs},
    {"GetOSD", soap_GetOSD},
    {"SetOSD", soap_SetOSD},
    {"GetOSDOptions", soap_GetOSDOptions},
    {"CreateOSD", soap_CreateOSD},
    {"DeleteOSD", soap_DeleteOSD},
    {"SetConfiguration", soap_SetConfiguration},
    {"StartMulticastStreaming", soap_StartMulticastStreaming},
    {"StopMulticastStreaming", soap_StopMulticastStreaming},
    {"GetMetadataConfigurations", soap_GetMetadataConfigurations},
    {"GetMetadataConfiguration", soap_GetMetadataConfiguration},
    {"GetCompatibleMetadataConfigurations", soap_GetCompatibleMetadataConfigurations},
    {"GetMetadataConfigurationOptions", soap_GetMetadataConfigurationOptions},
    {"SetMetadataConfiguration", soap_SetMetadataConfiguration},
    {"AddMetadataConfiguration", soap_AddMetadataConfiguration},
    {"RemoveMetadataConfiguration", soap_RemoveMetadataConfiguration},
};

static_assert(sizeof(kActions) / sizeof(kActions[0]) == 118);

} // namespace

const soap_action *soap_find_action(const char *name)
{
    for (const soap_action &a : kActions)
        if (soap_strcmp(name, a.name) == 0)
            return &a;
    return nullptr;
}
