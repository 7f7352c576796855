// Every negative answer: the faults of the internal error codes, the refusal of an
// unauthenticated caller and the bare HTTP errors; a 401 carries a fresh Digest challenge while
// authentication is required.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "onvif/onvif/onvif.h"
#include "onvif/onvif/onvif_pkt.h"
#include "onvif/onvif/soap.h"
#include "tool/m_log.h"

namespace {

// The challenge outlives requests; written and read only on the HTTP receive thread. Realm and
// qop never change.
soap_auth_challenge g_challenge = {"", "auth", "quillmartenco", 0};

// These short names keep the table rows readable. The Sender code blames the request and the
// Receiver code blames the device. The prefixes s and ter are plain text here, so the envelope
// written by build_err_rly_xml has to bind them to their namespaces.
constexpr const char *S = "s:Sender";
constexpr const char *R = "s:Receiver";
constexpr const char *IAV = "ter:InvalidArgVal";
constexpr const char *ACT = "ter:Action";
constexpr const char *OP = "ter:OperationProhibited";

// Row i holds internal code -(i + 1); a null code marks the gap that gets the default fault.
constexpr soap_fault kFaults[] = {
    {S, IAV, "ter:InvalidIPv4Address", "Invalid IPv4 Address"},
    {S, IAV, "ter:InvalidIPv6Address", "Invalid IPv6 Address"},
    {S, IAV, "ter:InvalidDnsName", "Invalid DNS Name"},
    {S, IAV, "ter:ServiceNotSupported", "Service Not Supported"},
    {S, IAV, "ter:PortAlreadyInUse", "Port Already In Use"},
    {S, IAV, "ter:InvalidGatewayAddress", "Invalid Gateway Address"},
    {S, IAV, "ter:InvalidHostname", "Invalid Hostname"},
    {S, "ter:MissingAttr", nullptr, "Missing Attribute"},
    {S, IAV, "ter:InvalidDateTime", "Invalid Datetime"},
    {S, IAV, "ter:InvalidTimeZone", "Invalid Timezone"},
    {S, IAV, "ter:ProfileExists", "Profile Exist"},
    {R, ACT, "ter:MaxNVTProfiles", "Max Profiles"},
    {S, IAV, "ter:NoProfile", "Profile Not Exist"},
    {S, ACT, "ter:DeletionOfFixedProfile", "Deleting Fixed Profile"},
    {S, IAV, "ter:NoConfig", "Config Not Exist"},
    {S, IAV, "ter:NoPTZProfile", "PTZ Profile Not Exist"},
    {S, ACT, "ter:NoHomePosition", "No Home Position"},
    {S, ACT, "ter:NoToken", "The requested token does not exist."},
    {S, ACT, "ter:PresetExist", "The requested name already exist for another preset."},
    {S, ACT, "ter:TooManyPresets", "Maximum number of Presets reached."},
    {S, ACT, "ter:MovingPTZ", "Preset cannot be set while PTZ unit is moving."},
    {S, IAV, "ter:NoEntity", "No such PTZ Node on the device"},
    {S, IAV, "ter:InvalidNetworkInterface", "The supplied network interface token does not exist"},
    {S, IAV, "ter:InvalidMtuValue", "The MTU value is invalid"},
    {S, IAV, "ter:ConfigModify", "The configuration parameters are not possible to set"},
    {S, IAV, "ter:ConfigurationConflict", "The new settings conflicts with other uses of the configuration"},
    {S, IAV, "ter:InvalidPosition", "Invalid Postion"},
    {S, IAV, "ter:TooManyScopes", "The requested scope list exceeds the supported number of scopes"},
    {S, IAV, "ter:FixedScope", "Trying to Remove fixed scope parameter, command rejected"},
    {S, IAV, "ter:NoScope", "Trying to Remove scope which does not exist"},
    {S, OP, "ter:ScopeOverwrite", "Scope Overwrite"},
    {S, IAV, "wsrf-rw:ResourceUnknownFault", "ResourceUnknownFault"},
    {S, IAV, "ter:NoSource", "The requested VideoSource does not exist"},
    {R, ACT, "ter:CannotOverwriteHome", "The home position is fixed and cannot be overwritten"},
    {S, IAV, "ter:SettingsInvalid", "The requested settings are incorrect"},
    {R, "ter:ActionNotSupported", "ter:NoImagingForSource", "The requested VideoSource does not support imaging settings"},
    {S, OP, "ter:UsernameClash", "Username already exists"},
    {S, OP, "ter:PasswordTooLong", "The password is too long"},
    {S, OP, "ter:UsernameTooLong", "The username is too long"},
    {S, OP, "ter:Password", "Too weak password"},
    {S, ACT, "ter:TooManyUsers", "Maximum number of supported users exceeded"},
    {S, OP, "ter:AnonymousNotAllowed", "User level anonymous is not allowed"},
    {S, OP, "ter:UsernameTooShort", "The username is too short"},
    {S, IAV, "ter:UsernameMissing", "Username not recognized"},
    {S, IAV, "ter:FixedUser", "Username may not be deleted"},
    {R, ACT, "ter:MaxOSDs", "The maximum number of supported OSDs has been reached"},
    {S, IAV, "ter:InvalidStreamSetup", "Speci" "fication of Stream Type or Transport part in StreamSetup is not supported"},
    {S, IAV, "ter:BadConfiguration", "The configuration is invalid"},
    {R, ACT, "ter:MaxRecordings", "Max recordings"},
    {S, IAV, "ter:NoRecording", "The RecordingToken does not reference an existing recording"},
    {R, ACT, "ter:CannotDelete", "Can not delete"},
    {R, ACT, "ter:MaxTracks", "Max tracks"},
    {S, IAV, "ter:NoTrack", "The TrackToken does not reference an existing track of the recording"},
    {R, ACT, "ter:MaxRecordingJobs", "The maximum number of recording jobs that the device can handle has been reached"},
    {R, ACT, "ter:MaxReceivers", "Max receivers"},
    {S, IAV, "ter:NoRecordingJob", "The JobToken does not reference an existing job"},
    {S, IAV, "ter:BadMode", "The Mode is invalid"},
    {S, IAV, "ter:InvalidToken", "The Token is not valid"},
    {S, IAV, "ter:InvalidRule", "The suggested rules configuration is not valid on the device"},
    {S, IAV, "ter:RuleAlreadyExistent", "The same rule name exists already in the configuration"},
    {R, ACT, "ter:TooManyRules", "There is not enough space in the device to add the rules to the configuration"},
    {nullptr, nullptr, nullptr, nullptr},
    {S, IAV, "ter:RuleNotExistent", "The rule name or names do not exist"},
    {S, IAV, "ter:NameAlreadyExistent", "The same analytics module name exists already in the configuration"},
    {R, ACT, "ter:TooManyModules",
     "There is not enough space in the device to add the analytics modules to the configuration"},
    {S, IAV, "ter:InvalidModule", "The suggested module configuration is not valid on the device"},
    {S, IAV, "ter:NameNotExistent", "The analytics module with the requested name does not exist"},
    {S, IAV, "wsntw:InvalidFilterFault", "InvalidFilterFault"},
    {S, IAV, "wsntw:InvalidTopicExpressionFault", "InvalidTopicExpressionFault"},
    {S, IAV, "wsntw:TopicNotSupportedFault", "TopicNotSupportedFault"},
    {S, IAV, "wsntw:InvalidMessageContentExpressionFault", "InvalidMessageContentExpressionFault"},
};
// Pins the row count to the lower bound -71 tested in soap_fault_of. It catches an added or lost
// row but not two swapped ones, so new codes go at the end and the number changes in both places.
static_assert(sizeof(kFaults) / sizeof(kFaults[0]) == 71);

} // namespace

// Hands out the live struct, not a copy. A stale flag set through this pointer appears in the next
// 401 challenge, provided no other error reply goes out first, because soap_http_err_rly clears
// the flag each time it builds one.
soap_auth_challenge *soap_auth_state() { return &g_challenge; }

// Translates an internal code to its fault by position in kFaults. It returns false and leaves
// *out untouched when the code has no row of its own; the copied struct holds pointers to string
// literals, so the caller frees nothing.
bool soap_fault_of(int err, soap_fault *out)
{
    // Zero, positive codes and anything below -71 have no row and must not reach the index
    // calculation.
    if (err > -1 || err < -71)
        return false;
    // Code -1 reads row 0, -13 reads row 12 (Profile Not Exist) and -71 reads row 70, the last.
    const soap_fault &f = kFaults[-err - 1];
    // Code -62 lands on the null row 61 and is reported as unknown, just like a code out of range.
    if (!f.code)
        return false;
    *out = f;
    return true;
}

// Builds the complete HTTP response in one buffer, sends it and returns its byte count, or -1 if
// formatting or allocation fails. With len 0 it becomes a bare HTTP error without a body.
int soap_http_err_rly(http_cln *p_user, http_msg *rx_msg, int err_code, const char *err_str, const char *p_xml,
                      int len)
{
    // A negative length, or a length without a body, is reduced to a reply with headers only, so
    // Content-Length always matches what is copied below.
    if (len < 0 || (len > 0 && !p_xml))
        len = 0;
    // Only a refusal for want of credentials carries a challenge, each with a nonce of its own:
    // other replies leave every client's nonce alone.
    char challenge[512] = "";
    if ((g_onvif_cfg.flags & ONVIF_FLAG_NEED_AUTH) && err_code == 401) {
        // The new nonce replaces the shared one, so it must be made before the header text is
        // formatted from it.
        soap_digest_nonce_make(g_challenge.nonce, sizeof(g_challenge.nonce));
        // The header brings its own line end and must fit into 512 bytes whole; a cut would run it
        // into the Connection header. For other replies the string stays empty and adds no line at
        // all.
        snprintf(challenge, sizeof(challenge),
                 "WWW-Authenticate: Digest realm=\"%s\", qop=\"%s\", nonce=\"%s\"%s\r\n", g_challenge.realm,
                 g_challenge.qop, g_challenge.nonce, g_challenge.stale ? ", stale=true" : "");
    }
    // The flag counts for one reply: it is cleared after the challenge is formatted, and also when
    // this reply carried none.
    g_challenge.stale = 0;
    std::string ctt_line = soap_content_type_line(rx_msg);
    // The first pass only measures. Its format and arguments must stay identical to the second
    // pass below, or hlen no longer marks where the body starts. The content type line has to end
    // in its own line break.
    int hlen = snprintf(nullptr, 0,
                        "HTTP/1.1 %d %s\r\nServer: qsoap/2.8\r\n%sContent-Length: %d\r\n%sConnection: close\r\n\r\n",
                        err_code, err_str, ctt_line.c_str(), len, challenge);
    if (hlen < 0)
        return -1;
    // With a 200 byte header and a 50 byte body this allocates 251 bytes: the body starts at
    // offset 200, the terminator sits at 250 and 250 bytes are sent.
    char *buf = (char *)malloc((size_t)hlen + (size_t)len + 1);
    if (!buf)
        return -1;
    snprintf(buf, (size_t)hlen + 1,
             "HTTP/1.1 %d %s\r\nServer: qsoap/2.8\r\n%sContent-Length: %d\r\n%sConnection: close\r\n\r\n", err_code,
             err_str, ctt_line.c_str(), len, challenge);
    if (len > 0)
        memcpy(buf + hlen, p_xml, (size_t)len);
    // The terminator is for the log line, which prints the buffer as a string; it is not part of
    // the bytes sent.
    buf[hlen + len] = '\0';
    log_print("TX >> %s\r\n\r\n", buf);
    http_cln_send(p_user, buf, hlen + len);
    free(buf);
    return hlen + len;
}

// Writes the fault envelope into a temporary buffer and passes it on with the given HTTP status. A
// result of -1 from the allocation or the length check means that nothing was sent.
int soap_err_rly(http_cln *p_user, http_msg *rx_msg, const char *code, const char *subcode, const char *subcode_ex,
                 const char *reason, int http_err_code, const char *http_err_str)
{
    printf("soap_err_rly\r\n");
    char *p_xml = (char *)malloc(SOAP_RLY_BUF_SIZE);
    if (!p_xml)
        return -1;
    int len = build_err_rly_xml(p_xml, SOAP_RLY_BUF_SIZE, code, subcode, subcode_ex, reason);
    int ret = -1;
    // The last byte is reserved for the terminator, so a length outside 0 to SOAP_RLY_BUF_SIZE - 1
    // is not a usable envelope and ret stays -1.
    if (len >= 0 && len <= SOAP_RLY_BUF_SIZE - 1)
        ret = soap_http_err_rly(p_user, rx_msg, http_err_code, http_err_str, p_xml, len);
    // Can be freed at once, because soap_http_err_rly copied the envelope into its own send
    // buffer.
    free(p_xml);
    return ret;
}

// The fallback for codes without a table row and for handlers that have no more precise fault to
// give. It goes out as HTTP 400.
int soap_err_def_rly(http_cln *p_user, http_msg *rx_msg)
{
    M_LOGE("soap_err_def_rly.\r\n");
    return soap_err_rly(p_user, rx_msg, "s:Receiver", "ter:ActionNotSupported", nullptr, "Action Not Implemented", 400,
                        "Bad Request");
}

// Sends a fault chosen by the caller as HTTP 400. A null subcode_ex stands for a fault without a
// third level, as in the Missing Attribute row.
int soap_err_def2_rly(http_cln *p_user, http_msg *rx_msg, const char *code, const char *subcode,
                      const char *subcode_ex, const char *reason)
{
    M_LOGE("soap_err_def2_rly.\r\n");
    return soap_err_rly(p_user, rx_msg, code, subcode, subcode_ex, reason, 400, "Bad Request");
}

// Here errcode is the HTTP status, not an internal code. Passing 401 while authentication is
// required adds the Digest challenge; another status sends the same fault without one.
int soap_security_rly(http_cln *p_user, http_msg *rx_msg, int errcode)
{
    M_LOGE("soap_security_rly.\r\n");
    return soap_err_rly(p_user, rx_msg, "s:Sender", "ter:NotAuthorized", nullptr, "Sender not Authorized", errcode,
                        "Not Authorized");
}

// The usual way from an operation's result to a reply. For -13 the caller gets Sender,
// InvalidArgVal, NoProfile; for -62 or -100 it gets the default fault. Call it only for a failure,
// since 0 would also produce the default fault.
int soap_build_err_rly(http_cln *p_user, http_msg *rx_msg, int err)
{
    soap_fault f;
    if (!soap_fault_of(err, &f))
        return soap_err_def_rly(p_user, rx_msg);
    return soap_err_def2_rly(p_user, rx_msg, f.code, f.subcode, f.subcode_ex, f.reason);
}
