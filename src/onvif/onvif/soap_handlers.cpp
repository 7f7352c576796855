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
    // Logging sits in this lookup, so a handler that takes no input still calls it to leave its
    // trace.
    M_LOGD("soap_%s", action);
    return xml_node_soap_get(body, action);
}

// Returns the text of a child element, or null when the element is absent, has no text or has
// empty text, so callers need a single test. The pointer leads into the request's XML tree and is
// valid only as long as that tree.
const char *token_text(xml_node *req, const char *name)
{
    xml_node *n = xml_node_soap_get(req, name);
    return n && n->data && n->data[0] ? n->data : nullptr;
}

// Sends the same fault that code -8 yields through the table, without going through the lookup.
int missing_attr(Req *u, Msg *m) { return soap_err_def2_rly(u, m, "s:Sender", "ter:MissingAttr", nullptr, "Missing Attribute"); }

// Pattern 1: no input.
int no_input(Req *u, Msg *m, xml_node *body, const char *action, soap_build_fn build)
{
    // The result is dropped on purpose: the call is made for its log line, and the builder gets
    // null because it needs nothing from the request.
    request_of(body, action);
    return soap_build_send_rly(u, m, build, nullptr);
}

// Selects the reply of one_token when the token is missing. MISSING_ATTR and MISSING_CODE8 take
// different routes to the same Missing Attribute fault, while MISSING_DEFAULT answers Action Not
// Implemented.
enum missing_kind { MISSING_ATTR, MISSING_CODE8, MISSING_DEFAULT };

// Pattern 2: one token passed to the builder.
int one_token(Req *u, Msg *m, xml_node *body, const char *action, const char *element, missing_kind missing,
              soap_build_fn build)
{
    // A present but empty element counts as missing, so the builder is never called with an empty
    // token from here.
    const char *token = token_text(request_of(body, action), element);
    if (!token) {
        if (missing == MISSING_DEFAULT)
            return soap_err_def_rly(u, m);
        // Row 7 of the fault table holds code -8: Sender, MissingAttr, no third level.
        if (missing == MISSING_CODE8)
            return soap_build_err_rly(u, m, -8);
        return missing_attr(u, m);
    }
    // Whether the token names an existing entry is not checked here; that question is left to the
    // builder and to soap_build_send_rly.
    return soap_build_send_rly(u, m, build, token);
}

// Pattern 3: one profile token applied by the operation.
int token_op(Req *u, Msg *m, xml_node *body, const char *action, int (*op)(const char *), soap_build_fn build)
{
    // The element name is fixed, so this pattern suits only actions whose single input is a
    // profile.
    const char *token = token_text(request_of(body, action), "ProfileToken");
    if (!token)
        return soap_build_err_rly(u, m, -8);
    // Zero means success. Any other value goes through the fault table, so -13 becomes Profile Not
    // Exist and a value without a row becomes the default fault.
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
    // The record starts cleared, so a field that the parser does not fill has a defined value when
    // the operation reads it.
    T rec{};
    // The parser's codes share the operation's numbering and end up in the same fault table. A
    // failed parse returns here, before the model is touched.
    int r = parse(req, &rec);
    if (r)
        return soap_build_err_rly(u, m, r);
    // The operation gets a pointer to the record and may write to it, so a builder that receives
    // the record sees it as the operation left it.
    r = op(&rec);
    if (r)
        return soap_build_err_rly(u, m, r);
    // With pass_request at its default of false the builder receives null. The record lives on
    // this stack frame, so a builder must not keep the pointer.
    return soap_build_send_rly(u, m, build, pass_request ? &rec : nullptr);
}

// Pattern 5: parser only, the builder takes the record.
template <typename T>
int parse_only(Req *u, Msg *m, xml_node *body, const char *action, int (*parse)(xml_node *, T *), soap_build_fn build)
{
    // Cleared first for the same reason as in parse_op; here it is the builder that reads the
    // fields left out by the request.
    T rec{};
    int r = parse(request_of(body, action), &rec);
    if (r)
        return soap_build_err_rly(u, m, r);
    // No operation runs in this pattern, so the model is not changed by the handler itself. The
    // builder works from the parsed record, which is gone once this call returns.
    return soap_build_send_rly(u, m, build, &rec);
}

// The list actions: a parser into an array of the model's entries, then the operation.
template <typename T>
int list_op(Req *u, Msg *m, xml_node *body, const char *action, int (*parse)(xml_node *, T *, int),
            int (*op)(T *, int), int cap, soap_build_fn build, bool echo)
{
    // One array size serves both users and scopes, so cap must not exceed MAX_SCOPE_NUMS. All
    // entries start cleared.
    T list[MAX_SCOPE_NUMS] = {};
    // The parser is told the capacity and its result is only an error code, so no count of filled
    // entries comes back.
    int r = parse(request_of(body, action), list, cap);
    if (r)
        return soap_build_err_rly(u, m, r);
    // The operation is given the capacity too, not a count. It has to recognise unused entries by
    // their cleared contents.
    r = op(list, cap);
    if (r)
        return soap_build_err_rly(u, m, r);
    // With echo the builder receives the array after the operation has run over it; otherwise it
    // receives null.
    return soap_build_send_rly(u, m, build, echo ? list : nullptr);
}

// Declares a handler with the signature the action table expects. The fourth parameter, the
// Header, is left unnamed, so handlers that read the Header spell out their signature instead.
#define H(name) int soap_##name(Req *u, Msg *m, xml_node *body, xml_node *)

// ---------------------------------------------------------------- pattern 1
#define NO_INPUT(name) \
    H(name) { return no_input(u, m, body, #name, build_##name##_rly_xml); }
// Each line defines a complete handler. The name is pasted into both the function and its builder,
// so GetScopes becomes soap_GetScopes calling build_GetScopes_rly_xml, and it is also the element
// name looked up in the Body.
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
    // Follows the same steps as parse_op but is written out in order to log the failing code.
    ContinuousMove_REQ rec{};
    int r = parse_ContinuousMove(request_of(body, "ContinuousMove"), &rec);
    // The operation runs only on a successful parse, and r then carries whichever error came first
    // to the single test below.
    if (r == 0)
        r = onvif_ContinuousMove(&rec);
    if (r) {
        M_LOGE("ret : %d\n", r);
        return soap_build_err_rly(u, m, r);
    }
    return soap_build_send_rly(u, m, build_ContinuousMove_rly_xml, nullptr);
}

// Written out because the reply needs one field of the record rather than null or the whole
// record.
H(SetPreset)
{
    SetPreset_REQ rec{};
    int r = parse_SetPreset(request_of(body, "SetPreset"), &rec);
    if (r == 0)
        r = onvif_SetPreset(&rec);
    if (r)
        return soap_build_err_rly(u, m, r);
    // The token is read from the record after the operation, which received a pointer to it, so a
    // value stored there by the operation is the one answered.
    return soap_build_send_rly(u, m, build_SetPreset_rly_xml, rec.PresetToken);
}

// Differs from parse_op in that the operation takes only the video source token, not the parsed
// record.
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

// Like SetPreset, it answers with a token taken from the record after the operation has run, here
// the one inside the OSD part.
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
    // Starts as an empty string, so the operation gets a terminated token even if the parser
    // writes nothing.
    char token[100] = "";
    parse_DeleteOSD(request_of(body, "DeleteOSD"), token, sizeof(token));
    // The parser reports no error to this handler. A missing token therefore reaches the operation
    // as an empty string, and the operation's result decides between reply and fault.
    int r = onvif_DeleteOSD(token);
    if (r)
        return soap_build_err_rly(u, m, r);
    return soap_build_send_rly(u, m, build_DeleteOSD_rly_xml, nullptr);
}

// A pure read: the token goes straight to the builder, empty if the request gave none, and no
// operation or fault is chosen here.
H(GetOSD)
{
    char token[100] = "";
    parse_GetOSD(request_of(body, "GetOSD"), token, sizeof(token));
    return soap_build_send_rly(u, m, build_GetOSD_rly_xml, token);
}

// Several users can arrive in one request, up to MAX_USERS. The reply is built without data, so
// echo is false.
H(CreateUsers)
{
    return list_op<onvif_user>(u, m, body, "CreateUsers", parse_Users, onvif_CreateUsers, MAX_USERS,
                               build_CreateUsers_rly_xml, false);
}

// Has its own parser but still fills onvif_user entries, which lets it share list_op with the
// other user actions.
H(DeleteUsers)
{
    return list_op<onvif_user>(u, m, body, "DeleteUsers", parse_DeleteUsers, onvif_DeleteUsers, MAX_USERS,
                               build_DeleteUsers_rly_xml, false);
}

// Reads the same user list as CreateUsers, through the same parser; only the operation decides
// whether entries are created or changed.
H(SetUser)
{
    return list_op<onvif_user>(u, m, body, "SetUser", parse_Users, onvif_SetUser, MAX_USERS, build_SetUser_rly_xml,
                               false);
}

// Answers with the token held in the record after the operation, so the caller learns which
// profile was created.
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

// Has no fault path: mode stays 0 if the parser stores nothing, the operation is applied in either
// case and the normal reply follows.
H(SetDiscoveryMode)
{
    int mode = 0;
    parse_SetDiscoveryMode(request_of(body, "SetDiscoveryMode"), &mode);
    onvif_SetDiscoveryMode(mode);
    return soap_build_send_rly(u, m, build_SetDiscoveryMode_rly_xml, nullptr);
}

// Shares parse_ScopeItems with RemoveScopes, whereas SetScopes has a parser of its own.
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

// The one list action with echo on: its builder receives the scope array as the operation left it,
// so changes the operation makes to the entries reach the reply.
H(RemoveScopes)
{
    return list_op<onvif_scope>(u, m, body, "RemoveScopes", parse_ScopeItems, onvif_RemoveScopes, MAX_SCOPE_NUMS,
                                build_RemoveScopes_rly_xml, true);
}

// ---------------------------------------------------------------- pattern 5
#define PARSE_ONLY(name, Rec) \
    H(name) { return parse_only<Rec>(u, m, body, #name, parse_##name, build_##name##_rly_xml); }
// As with the other generators, the name selects the parser and the builder. Several of these
// actions share GetConfigurationOptions_REQ, so a change to that record affects all of them.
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
    // Tells whether a capability category may be asked for. Four services depend on their support
    // flag in the configuration; the remaining known categories are always offered.
    const ONVIF_CFG &c = g_onvif_cfg;
    switch (category) {
    case CapabilityCategory_PTZ: return c.PTZCapabilities.support;
    case CapabilityCategory_Media: return c.MediaCapabilities.support;
    case CapabilityCategory_Events: return c.EventCapabilities.support;
    case CapabilityCategory_Imaging: return c.ImagingCapabilities.support;
    // Categories without a flag pass, such as Device and All, while a negative number counts as no
    // service at all.
    default: return category >= 0;
    }
}

H(GetCapabilities)
{
    const char *cat = token_text(request_of(body, "GetCapabilities"), "Category");
    // Without a Category, or with an empty one, the request means all categories. Text that
    // converts to a negative number fails the test below and gets No Such Service.
    int category = cat ? onvif_StringToCapabilityCategory(cat) : CapabilityCategory_All;
    if (!service_offered(category))
        return soap_err_def2_rly(u, m, "s:Receiver", "ter:ActionNotSupported", "ter:NoSuchService", "No Such Service");
    // Passes the address of a local variable, so the builder has to read it during this call.
    return soap_build_send_rly(u, m, build_GetCapabilities_rly_xml, &category);
}

// The same action name serves several services, and the request itself does not say which. The
// address it was sent to decides.
H(GetServiceCapabilities)
{
    request_of(body, "GetServiceCapabilities");
    // A request without an address is treated as an empty string, which matches no word and so
    // falls back to the device service.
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
    // The first word found anywhere in the address wins, so the order of the rows matters: an
    // address containing both media and ptz is answered as media.
    for (const auto &r : routes) {
        if (strstr(url, r.word)) {
            category = r.category;
            break;
        }
    }
    return soap_build_send_rly(u, m, build_GetServiceCapabilities_rly_xml, &category);
}

// The builder takes a pointer that doubles as a switch: null leaves capabilities out, non-null
// asks for them.
H(GetServices)
{
    // A missing or empty element reaches parse_Bool as null.
    int include = parse_Bool(token_text(request_of(body, "GetServices"), "IncludeCapability"));
    return soap_build_send_rly(u, m, build_GetServices_rly_xml, include ? &include : nullptr);
}

// Picks the access log only when LogType is Access in any letter case. Other text, or no LogType,
// selects 0.
H(GetSystemLog)
{
    const char *type = token_text(request_of(body, "GetSystemLog"), "LogType");
    int access = type && strcasecmp(type, "Access") == 0 ? 1 : 0;
    return soap_build_send_rly(u, m, build_GetSystemLog_rly_xml, &access);
}

// Treats the reset as hard only when the text is Hard in any letter case; a missing element or
// other text gives 0.
H(SetSystemFactoryDefault)
{
    const char *kind = token_text(request_of(body, "SetSystemFactoryDefault"), "FactoryDefault");
    int hard = kind && strcasecmp(kind, "Hard") == 0;
    // The reply goes out before the reset, since the reset may end the connection before an answer
    // could be written. It is carried out whatever the send returned.
    int r = soap_build_send_rly(u, m, build_SetSystemFactoryDefault_rly_xml, nullptr);
    onvif_SetSystemFactoryDefault(hard);
    return r;
}

// Needs the same order as the factory reset: answer first, then restart, and return the length of
// the reply already sent.
H(SystemReboot)
{
    request_of(body, "SystemReboot");
    int r = soap_build_send_rly(u, m, build_SystemReboot_rly_xml, nullptr);
    onvif_SystemReboot();
    return r;
}

// Fixes the three fault codes for host name errors and leaves the reason text to the caller, which
// separates a bad name from a bad argument.
int hostname_fault(Req *u, Msg *m, const char *reason)
{
    return soap_err_def2_rly(u, m, "s:Sender", "ter:InvalidArgVal", "ter:InvalidHostname", reason);
}

H(SetHostname)
{
    xml_node *name = xml_node_soap_get(request_of(body, "SetHostname"), "Name");
    // Only an absent Name is refused. An empty one is a valid request with its own meaning below.
    if (!name)
        return hostname_fault(u, m, "Invalid ArgVal");
    bool has_text = name->data && name->data[0];
    // An empty Name passes null and 1, the same call that SetHostnameFromDHCP makes for true. Text
    // such as cam1 passes the name and 0.
    int r = onvif_SetHostname(has_text ? name->data : nullptr, has_text ? 0 : 1);
    if (r == 0)
        return soap_build_send_rly(u, m, build_SetHostname_rly_xml, nullptr);
    // Code -7 is the host name row of the fault table. It is tested by hand so that other failures
    // keep the same fault codes but get the Invalid ArgVal reason.
    return hostname_fault(u, m, r == -7 ? "Invalid Hostname" : "Invalid ArgVal");
}

// Uses the same operation as SetHostname, so switching to DHCP and naming the device by hand meet
// in one place.
H(SetHostnameFromDHCP)
{
    const char *v = token_text(request_of(body, "SetHostnameFromDHCP"), "FromDHCP");
    if (!v)
        return soap_err_def_rly(u, m);
    // True hands over no name and the flag 1. Otherwise the name already in the configuration is
    // applied again with the flag 0, which ends DHCP naming without needing a new name.
    int r = strcasecmp(v, "true") == 0 ? onvif_SetHostname(nullptr, 1)
                                       : onvif_SetHostname(g_onvif_cfg.network.HostName, 0);
    if (r == 0)
        return soap_build_send_rly(u, m, build_SetHostnameFromDHCP_rly_xml, nullptr);
    // Only -7 gets the host name fault; other failures fall through to the default one.
    if (r == -7)
        return hostname_fault(u, m, "Invalid Hostname");
    return soap_err_def_rly(u, m);
}

// ---------------------------------------------------------------- events

// The subscription named by the Header's To (the WS-Addressing destination).
const char *header_to(xml_node *header)
{
    // Absent and empty both give null, so callers can treat them alike. The text belongs to the
    // request's XML tree.
    xml_node *to = xml_node_soap_get(header, "To");
    return to && to->data && to->data[0] ? to->data : nullptr;
}

// The event requests' own refusals, in the faults WS-BaseNotification and the event service name.
int event_err_rly(Req *u, Msg *m, int r, const char *termination_fault)
{
    // These two codes are tested before the table lookup because their fault depends on the event
    // request. The caller supplies the termination fault: one name for a new subscription, another
    // for Renew.
    if (r == SOAP_BAD_TERMINATION_TIME)
        return soap_err_def2_rly(u, m, "s:Sender", "ter:InvalidArgVal", termination_fault,
                                 "The termination time is neither a duration nor a time to come");
    if (r == SOAP_BAD_PULL_LIMITS)
        return soap_err_def2_rly(u, m, "s:Sender", "ter:InvalidArgVal", "tev:PullMessagesFaultResponse",
                                 "The Timeout or MessageLimit is not a whole number in range");
    // What is left is an ordinary internal code and takes the usual route through the fault table.
    return soap_build_err_rly(u, m, r);
}

H(Subscribe)
{
    Subscribe_REQ rec{};
    int r = parse_Subscribe(request_of(body, "Subscribe"), &rec);
    // Caller address and user name are filled in after the parse, so they come from the connection
    // and the sign-in and not from anything the parser stored. A name too long for the field is
    // cut and still terminated.
    rec.requester = u->rip;
    snprintf(rec.user, sizeof(rec.user), "%s", soap_signed_in_user());
    // Receives the new subscription from the operation. It stays null until then and is passed to
    // the builder only when r is 0.
    onvif_event_subscription *s = nullptr;
    if (r == 0)
        r = onvif_Subscribe(&rec, &s);
    if (r)
        return event_err_rly(u, m, r, "wsntw:UnacceptableInitialTerminationTimeFault");
    return soap_build_send_rly(u, m, build_Subscribe_rly_xml, s);
}

// Runs the same steps as Subscribe with its own record, operation and builder, so a change to how
// requester or user is recorded belongs in both.
H(CreatePullPointSubscription)
{
    CreatePullPointSubscription_REQ rec{};
    int r = parse_CreatePullPointSubscription(request_of(body, "CreatePullPointSubscription"), &rec);
    rec.requester = u->rip;
    snprintf(rec.user, sizeof(rec.user), "%s", soap_signed_in_user());
    onvif_event_subscription *s = nullptr;
    if (r == 0)
        r = onvif_CreatePullPointSubscription(&rec, &s);
    // Shares the termination fault for new subscriptions with Subscribe, because here too the time
    // is the first one asked for.
    if (r)
        return event_err_rly(u, m, r, "wsntw:UnacceptableInitialTerminationTimeFault");
    return soap_build_send_rly(u, m, build_CreatePullPointSubscription_rly_xml, s);
}

// Needs the Header, so it is declared without the H macro. The subscription is named by the To
// element there and not by anything in the Body.
int soap_Unsubscribe(Req *u, Msg *m, xml_node *body, xml_node *header)
{
    request_of(body, "Unsubscribe");
    const char *to = header_to(header);
    // Without a destination there is nothing to look up, so the request is refused before the
    // operation runs.
    if (!to)
        return soap_err_def2_rly(u, m, "s:Sender", "ter:MissingAttr", nullptr, "Missing Attibute");
    // Address and signed-in user go along with the name, so the operation can compare them with
    // those recorded when the subscription was made.
    int r = onvif_Unsubscribe(to, u->rip, soap_signed_in_user());
    if (r)
        return soap_build_err_rly(u, m, r);
    return soap_build_send_rly(u, m, build_Unsubscribe_rly_xml, nullptr);
}

// Reads the destination from the Header and the new time from the Body, and joins both in one
// record for the operation.
int soap_Renew(Req *u, Msg *m, xml_node *body, xml_node *header)
{
    Renew_REQ rec{};
    // Stored before the parse. Unlike in Unsubscribe, a missing To is not refused here but goes on
    // as an empty reference.
    snprintf(rec.ProducterReference, sizeof(rec.ProducterReference), "%s", header_to(header) ? header_to(header) : "");
    int r = parse_Renew(request_of(body, "Renew"), &rec);
    if (r == 0)
        r = onvif_Renew(&rec, u->rip, soap_signed_in_user());
    // Uses the termination fault for existing subscriptions, not the initial one used at creation.
    if (r)
        return event_err_rly(u, m, r, "wsntw:UnacceptableTerminationTimeFault");
    return soap_build_send_rly(u, m, build_Renew_rly_xml, nullptr);
}

// Finds the pull point by the address of the request, not by the Header as Unsubscribe and Renew
// do, and lets the operation store its results in the record that the builder then reads.
H(PullMessages)
{
    PullMessages_REQ rec{};
    // The request's target names the pull point: the request line's word after the method.
    const char *url = m->request_url ? m->request_url : "";
    char target[256] = "";
    // Measures up to the first blank, tab or line end, because the stored address can be followed
    // by the rest of the request line.
    size_t n = strcspn(url, " \t\r\n");
    // Up to 255 characters fit beside the terminator. A longer address leaves target empty instead
    // of being cut, since a shortened name could match a different pull point.
    if (n < sizeof(target)) {
        memcpy(target, url, n);
        target[n] = '\0';
    }
    int r = parse_PullMessages(request_of(body, "PullMessages"), &rec);
    if (r == 0)
        r = onvif_PullMessages(&rec, target, u->rip, soap_signed_in_user());
    // No termination fault name is supplied, as this request sets no termination time.
    if (r)
        return event_err_rly(u, m, r, nullptr);
    // The builder gets the record after the operation, unlike Subscribe, where it gets the
    // subscription.
    return soap_build_send_rly(u, m, build_PullMessages_rly_xml, &rec);
}

// ---------------------------------------------------------------- PTZ and imaging by address

H(GetStatus)
{
    // PTZ and imaging both define this action, with different tokens and replies, so the address
    // selects the branch. An address that names neither gets the default fault.
    xml_node *req = request_of(body, "GetStatus");
    const char *url = m->request_url ? m->request_url : "";
    // Tested first, so an address containing both words is handled as PTZ.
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

// Splits by address like GetStatus, but only the PTZ branch calls an operation; the imaging branch
// checks for a token and builds its reply.
H(Stop)
{
    const char *url = m->request_url ? m->request_url : "";
    // Returns before the lookup below, because parse_op performs its own and the action would
    // otherwise be logged twice.
    if (strstr(url, "ptz"))
        return parse_op<PTZ_Stop_REQ>(u, m, body, "Stop", parse_PTZ_Stop, onvif_Stop, build_PTZ_Stop_rly_xml);
    xml_node *req = request_of(body, "Stop");
    if (strstr(url, "image")) {
        const char *token = token_text(req, "VideoSourceToken");
        return token ? soap_build_send_rly(u, m, build_IMG_Stop_rly_xml, token) : soap_err_def_rly(u, m);
    }
    return soap_err_def_rly(u, m);
}

// Resembles token_op, but only one failure keeps its specific fault; the others collapse into the
// default one.
H(RemovePTZConfiguration)
{
    const char *token = token_text(request_of(body, "RemovePTZConfiguration"), "ProfileToken");
    if (!token)
        return missing_attr(u, m);
    int r = onvif_RemovePTZConfiguration(token);
    if (r == 0)
        return soap_build_send_rly(u, m, build_RemovePTZConfiguration_rly_xml, nullptr);
    // The strings repeat the table row of -13, so a change to that row has to be made here as
    // well.
    if (r == -13)
        return soap_err_def2_rly(u, m, "s:Sender", "ter:InvalidArgVal", "ter:NoProfile", "Profile Not Exist");
    return soap_err_def_rly(u, m);
}

// Takes no input; the operation fills the record that the reply is built from.
H(StartFirmwareUpgrade)
{
    request_of(body, "StartFirmwareUpgrade");
    onvif_UpgradeRly rly{};
    // The result is read the other way round from the other operations here: 0 means the upgrade
    // cannot start, and non-zero leads to the normal reply.
    if (onvif_StartFirmwareUpgrade(&rly) == 0)
        return soap_err_def_rly(u, m);
    return soap_build_send_rly(u, m, build_StartFirmwareUpgrade_rly_xml, &rly);
}

H(UpgradeSystemFirmware)
{
    // Answered with silence: the connection closes without a reply.
    printf("soap_UpgradeSystemFirmware\r\n");
    // Zero reports that no bytes were sent.
    return 0;
}

#undef H

// Each row ties an action name to its handler and to the access class it requires. The handlers do
// not test that class themselves, so the value given here is what a caller of soap_find_action has
// to enforce. The ACCESS_PRE_AUTH rows are the ones meant to be answered before sign-in, which
// makes a change to that column a change of who may call the action.
constexpr soap_action kActions[] = {
    {"GetDeviceInformation", soap_GetDeviceInformation, ACCESS_READ_SYSTEM},
    {"GetCapabilities", soap_GetCapabilities, ACCESS_PRE_AUTH},
    {"GetProfiles", soap_GetProfiles, ACCESS_READ_MEDIA},
    {"GetProfile", soap_GetProfile, ACCESS_READ_MEDIA},
    {"CreateProfile", soap_CreateProfile, ACCESS_ACTUATE},
    {"DeleteProfile", soap_DeleteProfile, ACCESS_ACTUATE},
    {"AddVideoSourceConfiguration", soap_AddVideoSourceConfiguration, ACCESS_ACTUATE},
    {"RemoveVideoSourceConfiguration", soap_RemoveVideoSourceConfiguration, ACCESS_ACTUATE},
    {"AddAudioSourceConfiguration", soap_AddAudioSourceConfiguration, ACCESS_ACTUATE},
    {"RemoveAudioSourceConfiguration", soap_RemoveAudioSourceConfiguration, ACCESS_ACTUATE},
    {"AddVideoEncoderConfiguration", soap_AddVideoEncoderConfiguration, ACCESS_ACTUATE},
    {"RemoveVideoEncoderConfiguration", soap_RemoveVideoEncoderConfiguration, ACCESS_ACTUATE},
    {"AddAudioEncoderConfiguration", soap_AddAudioEncoderConfiguration, ACCESS_ACTUATE},
    {"RemoveAudioEncoderConfiguration", soap_RemoveAudioEncoderConfiguration, ACCESS_ACTUATE},
    {"GetSystemDateAndTime", soap_GetSystemDateAndTime, ACCESS_PRE_AUTH},
    {"SetSystemDateAndTime", soap_SetSystemDateAndTime, ACCESS_WRITE_SYSTEM},
    {"GetStreamUri", soap_GetStreamUri, ACCESS_READ_MEDIA},
    {"GetNetworkInterfaces", soap_GetNetworkInterfaces, ACCESS_READ_SYSTEM},
    {"SetNetworkInterfaces", soap_SetNetworkInterfaces, ACCESS_WRITE_SYSTEM},
    {"GetVideoSources", soap_GetVideoSources, ACCESS_READ_MEDIA},
    {"GetAudioSources", soap_GetAudioSources, ACCESS_READ_MEDIA},
    {"GetVideoEncoderConfigurations", soap_GetVideoEncoderConfigurations, ACCESS_READ_MEDIA},
    {"GetCompatibleVideoEncoderConfigurations", soap_GetCompatibleVideoEncoderConfigurations, ACCESS_READ_MEDIA},
    {"GetAudioEncoderConfigurations", soap_GetAudioEncoderConfigurations, ACCESS_READ_MEDIA},
    {"GetCompatibleAudioEncoderConfigurations", soap_GetCompatibleAudioEncoderConfigurations, ACCESS_READ_MEDIA},
    {"GetVideoSourceConfigurations", soap_GetVideoSourceConfigurations, ACCESS_READ_MEDIA},
    {"GetVideoSourceConfiguration", soap_GetVideoSourceConfiguration, ACCESS_READ_MEDIA},
    {"GetVideoSourceConfigurationOptions", soap_GetVideoSourceConfigurationOptions, ACCESS_READ_MEDIA},
    {"SetVideoSourceConfiguration", soap_SetVideoSourceConfiguration, ACCESS_ACTUATE},
    {"GetAudioSourceConfigurations", soap_GetAudioSourceConfigurations, ACCESS_READ_MEDIA},
    {"GetCompatibleAudioSourceConfigurations", soap_GetCompatibleAudioSourceConfigurations, ACCESS_READ_MEDIA},
    {"GetAudioSourceConfigurationOptions", soap_GetAudioSourceConfigurationOptions, ACCESS_READ_MEDIA},
    {"GetAudioSourceConfiguration", soap_GetAudioSourceConfiguration, ACCESS_READ_MEDIA},
    {"SetAudioSourceConfiguration", soap_SetAudioSourceConfiguration, ACCESS_ACTUATE},
    {"GetVideoEncoderConfiguration", soap_GetVideoEncoderConfiguration, ACCESS_READ_MEDIA},
    {"SetVideoEncoderConfiguration", soap_SetVideoEncoderConfiguration, ACCESS_ACTUATE},
    {"GetAudioEncoderConfiguration", soap_GetAudioEncoderConfiguration, ACCESS_READ_MEDIA},
    {"SetAudioEncoderConfiguration", soap_SetAudioEncoderConfiguration, ACCESS_ACTUATE},
    {"GetVideoEncoderConfigurationOptions", soap_GetVideoEncoderConfigurationOptions, ACCESS_READ_MEDIA},
    {"GetAudioEncoderConfigurationOptions", soap_GetAudioEncoderConfigurationOptions, ACCESS_READ_MEDIA},
    {"GetCompatibleVideoSourceConfigurations", soap_GetCompatibleVideoSourceConfigurations, ACCESS_READ_MEDIA},
    {"SystemReboot", soap_SystemReboot, ACCESS_UNRECOVERABLE},
    {"SetSystemFactoryDefault", soap_SetSystemFactoryDefault, ACCESS_UNRECOVERABLE},
    {"GetSystemLog", soap_GetSystemLog, ACCESS_READ_SYSTEM_SENSITIVE},
    {"GetServices", soap_GetServices, ACCESS_PRE_AUTH},
    {"GetSnapshotUri", soap_GetSnapshotUri, ACCESS_READ_MEDIA},
    {"GetScopes", soap_GetScopes, ACCESS_READ_SYSTEM},
    {"AddScopes", soap_AddScopes, ACCESS_WRITE_SYSTEM},
    {"SetScopes", soap_SetScopes, ACCESS_WRITE_SYSTEM},
    {"RemoveScopes", soap_RemoveScopes, ACCESS_WRITE_SYSTEM},
    {"GetHostname", soap_GetHostname, ACCESS_PRE_AUTH},
    {"SetHostname", soap_SetHostname, ACCESS_WRITE_SYSTEM},
    {"SetHostnameFromDHCP", soap_SetHostnameFromDHCP, ACCESS_WRITE_SYSTEM},
    {"GetNetworkProtocols", soap_GetNetworkProtocols, ACCESS_READ_SYSTEM},
    {"SetNetworkProtocols", soap_SetNetworkProtocols, ACCESS_WRITE_SYSTEM},
    {"GetNetworkDefaultGateway", soap_GetNetworkDefaultGateway, ACCESS_READ_SYSTEM},
    {"SetNetworkDefaultGateway", soap_SetNetworkDefaultGateway, ACCESS_WRITE_SYSTEM},
    {"GetDiscoveryMode", soap_GetDiscoveryMode, ACCESS_READ_SYSTEM},
    {"SetDiscoveryMode", soap_SetDiscoveryMode, ACCESS_WRITE_SYSTEM},
    {"GetDNS", soap_GetDNS, ACCESS_READ_SYSTEM},
    {"SetDNS", soap_SetDNS, ACCESS_WRITE_SYSTEM},
    {"GetNTP", soap_GetNTP, ACCESS_READ_SYSTEM},
    {"SetNTP", soap_SetNTP, ACCESS_WRITE_SYSTEM},
    {"GetServiceCapabilities", soap_GetServiceCapabilities, ACCESS_PRE_AUTH},
    {"GetEventProperties", soap_GetEventProperties, ACCESS_READ_MEDIA},
    {"Subscribe", soap_Subscribe, ACCESS_READ_MEDIA},
    {"Unsubscribe", soap_Unsubscribe, ACCESS_READ_MEDIA},
    {"Renew", soap_Renew, ACCESS_READ_MEDIA},
    {"CreatePullPointSubscription", soap_CreatePullPointSubscription, ACCESS_READ_MEDIA},
    {"PullMessages", soap_PullMessages, ACCESS_READ_MEDIA},
    {"SetSynchronizationPoint", soap_SetSynchronizationPoint, ACCESS_READ_MEDIA},
    {"GetWsdlUrl", soap_GetWsdlUrl, ACCESS_PRE_AUTH},
    {"GetNodes", soap_GetNodes, ACCESS_READ_MEDIA},
    {"GetNode", soap_GetNode, ACCESS_READ_MEDIA},
    {"GetConfigurations", soap_GetConfigurations, ACCESS_READ_MEDIA},
    {"GetConfiguration", soap_GetConfiguration, ACCESS_READ_MEDIA},
    {"AddPTZConfiguration", soap_AddPTZConfiguration, ACCESS_ACTUATE},
    {"RemovePTZConfiguration", soap_RemovePTZConfiguration, ACCESS_ACTUATE},
    {"GetConfigurationOptions", soap_GetConfigurationOptions, ACCESS_READ_MEDIA},
    {"GetStatus", soap_GetStatus, ACCESS_READ_MEDIA},
    {"ContinuousMove", soap_ContinuousMove, ACCESS_ACTUATE},
    {"Stop", soap_Stop, ACCESS_ACTUATE},
    {"AbsoluteMove", soap_AbsoluteMove, ACCESS_ACTUATE},
    {"RelativeMove", soap_RelativeMove, ACCESS_ACTUATE},
    {"SetPreset", soap_SetPreset, ACCESS_ACTUATE},
    {"GetPresets", soap_GetPresets, ACCESS_READ_MEDIA},
    {"RemovePreset", soap_RemovePreset, ACCESS_ACTUATE},
    {"GotoPreset", soap_GotoPreset, ACCESS_ACTUATE},
    {"GotoHomePosition", soap_GotoHomePosition, ACCESS_ACTUATE},
    {"SetHomePosition", soap_SetHomePosition, ACCESS_ACTUATE},
    {"GetGuaranteedNumberOfVideoEncoderInstances", soap_GetGuaranteedNumberOfVideoEncoderInstances, ACCESS_READ_MEDIA},
    {"GetImagingSettings", soap_GetImagingSettings, ACCESS_READ_MEDIA},
    {"SetImagingSettings", soap_SetImagingSettings, ACCESS_ACTUATE},
    {"GetOptions", soap_GetOptions, ACCESS_READ_MEDIA},
    {"GetMoveOptions", soap_GetMoveOptions, ACCESS_READ_MEDIA},
    {"Move", soap_Move, ACCESS_ACTUATE},
    {"GetUsers", soap_GetUsers, ACCESS_READ_SYSTEM_SECRET},
    {"CreateUsers", soap_CreateUsers, ACCESS_WRITE_SYSTEM},
    {"DeleteUsers", soap_DeleteUsers, ACCESS_WRITE_SYSTEM},
    {"SetUser", soap_SetUser, ACCESS_WRITE_SYSTEM},
    {"UpgradeSystemFirmware", soap_UpgradeSystemFirmware, ACCESS_UNRECOVERABLE},
    {"StartFirmwareUpgrade", soap_StartFirmwareUpgrade, ACCESS_UNRECOVERABLE},
    {"GetOSDs", soap_GetOSDs, ACCESS_READ_MEDIA},
    {"GetOSD", soap_GetOSD, ACCESS_READ_MEDIA},
    {"SetOSD", soap_SetOSD, ACCESS_ACTUATE},
    {"GetOSDOptions", soap_GetOSDOptions, ACCESS_READ_MEDIA},
    {"CreateOSD", soap_CreateOSD, ACCESS_ACTUATE},
    {"DeleteOSD", soap_DeleteOSD, ACCESS_ACTUATE},
    {"SetConfiguration", soap_SetConfiguration, ACCESS_ACTUATE},
    {"StartMulticastStreaming", soap_StartMulticastStreaming, ACCESS_ACTUATE},
    {"StopMulticastStreaming", soap_StopMulticastStreaming, ACCESS_ACTUATE},
    {"GetMetadataConfigurations", soap_GetMetadataConfigurations, ACCESS_READ_MEDIA},
    {"GetMetadataConfiguration", soap_GetMetadataConfiguration, ACCESS_READ_MEDIA},
    {"GetCompatibleMetadataConfigurations", soap_GetCompatibleMetadataConfigurations, ACCESS_READ_MEDIA},
    {"GetMetadataConfigurationOptions", soap_GetMetadataConfigurationOptions, ACCESS_READ_MEDIA},
    {"SetMetadataConfiguration", soap_SetMetadataConfiguration, ACCESS_ACTUATE},
    {"AddMetadataConfiguration", soap_AddMetadataConfiguration, ACCESS_ACTUATE},
    {"RemoveMetadataConfiguration", soap_RemoveMetadataConfiguration, ACCESS_ACTUATE},
};

// Makes a dropped or added row a build error until the number is updated with it. A handler
// defined above but not listed in the table cannot be found by name.
static_assert(sizeof(kActions) / sizeof(kActions[0]) == 118);

} // namespace

// Looks an action up by name and returns its table row, or null for an unknown name, which the
// caller must check. The row is constant static data, so the pointer stays valid and is not freed.
const soap_action *soap_find_action(const char *name)
{
    // Scans in table order and stops at the first match, so if two rows matched a name the earlier
    // one would win. soap_strcmp alone decides what counts as a match.
    for (const soap_action &a : kActions)
        if (soap_strcmp(name, a.name) == 0)
            return &a;
    return nullptr;
}
