// The envelope frame every reply shares, the fault body, and the device-information and clock
// replies. Every value goes in through the escaping writer.
#include "onvif/onvif/onvif_pkt.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "onvif/onvif/onvif.h"
#include "onvif/bm/util.h"
#include "onvif/onvif/onvif_enum.h"
#include "tool/m_clock.h"
#include "tool/m_log.h"

namespace {

constexpr const char *kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// One xmlns declaration of the envelope.
struct ns_row {
    const char *prefix;
    const char *uri;
};

// The prefixes the builders write into their elements must be declared here, since head() is where
// they get bound to their addresses. An element with an undeclared prefix makes the reply invalid
// for a namespace-aware parser.
constexpr ns_row kNamespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope"},
    {"e", "http://www.w3.org/2003/05/soap-encoding"},
    {"wsa", "http://www.w3.org/2005/08/addressing"},
    {"tns1", "http://www.onvif.org/ver10/topics"},
    {"xs", "http://www.w3.org/2001/XMLSchema"},
    {"tt", "http://www.onvif.org/ver10/schema"},
    {"wsnt", "http://docs.oasis-open.org/wsn/b-2"},
    {"wstop", "http://docs.oasis-open.org/wsn/t-1"},
    {"tds", "http://www.onvif.org/ver10/device/wsdl"},
    {"trt", "http://www.onvif.org/ver10/media/wsdl"},
    {"tev", "http://www.onvif.org/ver10/events/wsdl"},
    {"tptz", "http://www.onvif.org/ver20/ptz/wsdl"},
    {"timg", "http://www.onvif.org/ver20/imaging/wsdl"},
    {"wsrf-rw", "http://docs.oasis-open.org/wsrf/rw-2"},
    {"wsntw", "http://docs.oasis-open.org/wsn/bw-2"},
    {"ter", "http://www.onvif.org/ver10/error"},
};

constexpr const char *kBodyStart = "<SOAP-ENV:Body>";
// Closes the Body and Envelope that head() opens, so the two must change together.
constexpr const char *kTail = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

} // namespace

// Adds n bytes whole or not at all. Once full is set, nothing more is added, so builders can write
// on without testing each call and look at the result once at the end.
void onvif_writer::append(const char *s, size_t n)
{
    if (full)
        return;
    // One byte is kept for the terminator, hence >= and not >. With size 10 and off 6, three bytes
    // fit and four do not. off therefore stays below size, which keeps the subtraction positive
    // before the cast.
    if (n >= (size_t)(size - off)) {
        full = true;
        buf[off] = '\0';
        return;
    }
    memcpy(buf + off, s, n);
    off += (int)n;
    buf[off] = '\0';
}

// Escapes straight into the free part of the buffer, so the text needs no temporary copy.
void onvif_writer::value(const char *s)
{
    if (full)
        return;
    int n = xml_escape(buf + off, (size_t)(size - off), s);
    // A negative result fails the whole reply. The terminator goes back to off, which cuts away
    // anything written of this value.
    if (n < 0) {
        full = true;
        buf[off] = '\0';
        return;
    }
    off += n;
}

// Each conversion is cut from the caller's literal format, which the compiler has checked.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// The format's text is markup and goes in as written; every %s argument is a value and goes in
// through the escaping writer, so no stored or requested text can end an element or an attribute.
void onvif_writer::put(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const char *f = fmt;
    // Each round copies the plain text up to the next percent sign, then handles one conversion. A
    // failed append or value sets full and ends the loop.
    while (*f && !full) {
        const char *pc = strchr(f, '%');
        if (!pc) {
            append(f, strlen(f));
            break;
        }
        append(f, (size_t)(pc - f));
        const char *q = pc + 1;
        // Skips flags, width and precision. The test of *q is needed because strchr also finds the
        // terminating zero of its string, so the end of the format would count as a match and the
        // scan would run past it. A star is not in the set, so a width taken from an argument ends
        // in the default case and fails the reply.
        while (*q && strchr("-+ #0123456789.", *q))
            q++;
        // The number of l letters decides which type va_arg reads below. A wrong type there would
        // also spoil the arguments that follow.
        int longs = 0;
        while (*q == 'l') {
            longs++;
            q++;
        }
        // Holds one conversion cut out of the format, from the percent sign to its letter, for
        // snprintf to use alone. For %02d that is four characters plus the terminator. The size
        // test leaves room for 23, and the test of *q catches a format that ends inside a
        // conversion.
        char spec[24];
        size_t slen = (size_t)(q + 1 - pc);
        if (!*q || slen >= sizeof(spec)) {
            full = true; // a format this writer does not know: fail the reply rather than guess
            break;
        }
        memcpy(spec, pc, slen);
        spec[slen] = '\0';
        char num[64];
        // Starts as failure, so a conversion letter that no case handles is refused by the check
        // after the switch.
        int n = -1;
        switch (*q) {
        case 's':
            // The value is written directly and in full, so a width or precision given with %s has
            // no effect. Setting n to 0 passes the check after the switch.
            value(va_arg(ap, const char *));
            n = 0;
            break;
        case '%':
            append("%", 1);
            n = 0;
            break;
        case 'd':
        case 'i':
        case 'c':
            // A char or short arrives as an int, because variable arguments are promoted; without
            // an l, int is the type to read.
            if (longs == 2)
                n = snprintf(num, sizeof(num), spec, va_arg(ap, long long));
            else if (longs == 1)
                n = snprintf(num, sizeof(num), spec, va_arg(ap, long));
            else
                n = snprintf(num, sizeof(num), spec, va_arg(ap, int));
            break;
        case 'u':
        case 'x':
        case 'X':
            if (longs == 2)
                n = snprintf(num, sizeof(num), spec, va_arg(ap, unsigned long long));
            else if (longs == 1)
                n = snprintf(num, sizeof(num), spec, va_arg(ap, unsigned long));
            else
                n = snprintf(num, sizeof(num), spec, va_arg(ap, unsigned));
            break;
        case 'f':
        case 'g':
        case 'e':
            // A float argument has already been promoted to double, so one read serves all three
            // letters.
            n = snprintf(num, sizeof(num), spec, va_arg(ap, double));
            break;
        default:
            break;
        }
        // snprintf returns the length it needed, so 64 or more means num holds a cut number. The
        // reply fails rather than carry a wrong value.
        if (n < 0 || n >= (int)sizeof(num)) {
            full = true;
            break;
        }
        // The %s and %% cases have already written their output; num is not filled for them.
        if (*q != 's' && *q != '%')
            append(num, (size_t)n);
        f = q + 1;
    }
    // The loop is left only by its condition or by break, so va_end is reached on every path. A
    // return inside the loop would skip it.
    va_end(ap);
}
#pragma GCC diagnostic pop

// Adds s as written, without escaping, so it is for fixed markup only; values belong in put().
// Null adds nothing.
void onvif_writer::text(const char *s) { append(s ? s : "", s ? strlen(s) : 0); }

// Must be the first call on a writer, with the content of the Body next and tail() last. A null
// action leaves out the Header element altogether.
void onvif_writer::head(const char *action)
{
    text(kXmlDecl);
    text("<SOAP-ENV:Envelope");
    for (const auto &ns : kNamespaces)
        put(" xmlns:%s=\"%s\"", ns.prefix, ns.uri);
    text(" >");
    if (action)
        put("<SOAP-ENV:Header><wsa:Action>%s</wsa:Action></SOAP-ENV:Header>", action);
    text(kBodyStart);
}

void onvif_writer::tail() { text(kTail); }

// The extra subcode is optional; null leaves it out. Returns the length of the text without its
// terminator, or -1 when the buffer was too small.
int build_err_rly_xml(char *p_buf, int mlen, const char *code, const char *subcode, const char *subcode_ex,
                      const char *reason)
{
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.put("<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>%s</SOAP-ENV:Value>", code);
    w.put("<SOAP-ENV:Subcode><SOAP-ENV:Value>%s</SOAP-ENV:Value>", subcode);
    // SOAP nests subcodes: the second one sits inside the first, which is why the first is closed
    // only after this.
    if (subcode_ex)
        w.put("<SOAP-ENV:Subcode><SOAP-ENV:Value>%s</SOAP-ENV:Value></SOAP-ENV:Subcode>", subcode_ex);
    w.text("</SOAP-ENV:Subcode></SOAP-ENV:Code>");
    w.put("<SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">%s</SOAP-ENV:Text></SOAP-ENV:Reason></SOAP-ENV:Fault>",
          reason);
    w.tail();
    return w.full ? -1 : w.off;
}

// The last parameter is unused but gives the function the same signature as builders that do read
// it, such as build_GetSystemLog_rly_xml.
int build_GetDeviceInformation_rly_xml(char *p_buf, int mlen, const void *)
{
    const onvif_DeviceInformation &d = g_onvif_cfg.DeviceInformation;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.put("<tds:GetDeviceInformationResponse><tds:Manufacturer>%s</tds:Manufacturer><tds:Model>%s</tds:Model>"
          "<tds:FirmwareVersion>%s</tds:FirmwareVersion><tds:SerialNumber>%s</tds:SerialNumber>"
          "<tds:HardwareId>%s</tds:HardwareId></tds:GetDeviceInformationResponse>",
          d.Manufacturer, d.Model, d.FirmwareVersion, d.SerialNumber, d.HardwareId);
    w.tail();
    return w.finish();
}

int build_GetSystemDateAndTime_rly_xml(char *p_buf, int mlen, const void *)
{
    const onvif_SystemDateTime &s = g_onvif_cfg.SystemDateTime;
    // The time comes from the system clock, while the type, the daylight mark and the zone come
    // from the model. The clock is read first, so a failure returns before anything is written to
    // the buffer.
    struct tm t;
    if (!m_clock_now_fields(&t)) {
        M_LOGE("GetSystemDateAndTime: the system clock cannot be read\r\n");
        return -1; // a fault, never a made-up date
    }
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.put("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>%s</tt:DateTimeType>"
          "<tt:DaylightSavings>%s</tt:DaylightSavings>",
          onvif_SetDateTimeTypeToString(s.DateTimeType), s.DaylightSavings ? "true" : "false");
    // The zone element is left out unless the flag is set and the text is not empty.
    if (s.TimeZoneFlag && s.TZ[0])
        w.put("<tt:TimeZone><tt:TZ>%s</tt:TZ></tt:TimeZone>", s.TZ);
    // struct tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 is written as
    // 2024 and 1.
    w.put("<tt:UTCDateTime><tt:Time><tt:Hour>%d</tt:Hour><tt:Minute>%d</tt:Minute><tt:Second>%d</tt:Second>"
          "</tt:Time><tt:Date><tt:Year>%d</tt:Year><tt:Month>%d</tt:Month><tt:Day>%d</tt:Day></tt:Date>"
          "</tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>",
          t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    w.tail();
    return w.finish();
}

// ---------------------------------------------------------------- device service

namespace {

// A reply whose response element is fixed text.
int fixed_reply(char *p_buf, int mlen, const char *element)
{
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    // Goes through text(), so the element is taken as finished markup and a percent sign in it
    // would have no special meaning.
    w.text(element);
    w.tail();
    return w.finish();
}

// XML Schema booleans are written in lower case; any non-zero value counts as true.
const char *tf(int v) { return v ? "true" : "false"; }

} // namespace

// Pastes name into the function name, so a row for SetDNS defines build_SetDNS_rly_xml. The
// functions are ordinary external ones and each still needs its declaration for callers.
#define FIXED_REPLY(name, element)                                                                                  \
    int build_##name##_rly_xml(char *p_buf, int mlen, const void *) { return fixed_reply(p_buf, mlen, element); }

// These rows only write the answer; carrying out the operation is not their task. A reply that has
// to report something from the request or the model needs a builder of its own, like those below.
FIXED_REPLY(SystemReboot, "<tds:SystemRebootResponse><tds:Message>Rebooting</tds:Message></tds:SystemRebootResponse>")
FIXED_REPLY(SetSystemFactoryDefault, "<tds:SetSystemFactoryDefaultResponse />")
FIXED_REPLY(SetSystemDateAndTime, "<tds:SetSystemDateAndTimeResponse></tds:SetSystemDateAndTimeResponse>")
FIXED_REPLY(AddScopes, "<tds:AddScopesResponse />")
FIXED_REPLY(SetScopes, "<tds:SetScopesResponse />")
FIXED_REPLY(SetHostname, "<tds:SetHostnameResponse />")
FIXED_REPLY(SetNetworkProtocols, "<tds:SetNetworkProtocolsResponse />")
FIXED_REPLY(SetNetworkDefaultGateway, "<tds:SetNetworkDefaultGatewayResponse />")
FIXED_REPLY(SetDiscoveryMode, "<tds:SetDiscoveryModeResponse />")
FIXED_REPLY(SetDNS, "<tds:SetDNSResponse />")
FIXED_REPLY(SetNTP, "<tds:SetNTPResponse />")
FIXED_REPLY(SetNetworkInterfaces,
            "<tds:SetNetworkInterfacesResponse><tds:RebootNeeded>false</tds:RebootNeeded></tds:SetNetworkInterfacesResponse>")
FIXED_REPLY(DeleteProfile, "<trt:DeleteProfileResponse />")
FIXED_REPLY(AddVideoSourceConfiguration, "<trt:AddVideoSourceConfigurationResponse />")
FIXED_REPLY(RemoveVideoSourceConfiguration, "<trt:RemoveVideoSourceConfigurationResponse />")
FIXED_REPLY(AddAudioSourceConfiguration, "<trt:AddAudioSourceConfigurationResponse />")
FIXED_REPLY(RemoveAudioSourceConfiguration, "<trt:RemoveAudioSourceConfigurationResponse />")
FIXED_REPLY(AddVideoEncoderConfiguration, "<trt:AddVideoEncoderConfigurationResponse />")
FIXED_REPLY(RemoveVideoEncoderConfiguration, "<trt:RemoveVideoEncoderConfigurationResponse />")
FIXED_REPLY(AddAudioEncoderConfiguration, "<trt:AddAudioEncoderConfigurationResponse />")
FIXED_REPLY(RemoveAudioEncoderConfiguration, "<trt:RemoveAudioEncoderConfigurationResponse />")
FIXED_REPLY(SetVideoSourceConfiguration, "<trt:SetVideoSourceConfigurationResponse />")
FIXED_REPLY(SetAudioSourceConfiguration, "<trt:SetAudioSourceConfigurationResponse />")
FIXED_REPLY(SetVideoEncoderConfiguration, "<trt:SetVideoEncoderConfigurationResponse />")
FIXED_REPLY(SetAudioEncoderConfiguration, "<trt:SetAudioEncoderConfigurationResponse />")

#undef FIXED_REPLY

int build_GetSystemLog_rly_xml(char *p_buf, int mlen, const void *argv)
{
    // argv points to an int holding the log type. Null counts as 0, and every value except 1
    // selects the System text.
    int type = argv ? *(const int *)argv : 0;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.put("<tds:GetSystemLogResponse><tds:SystemLog><tt:String>Test %s Log</tt:String></tds:SystemLog>"
          "</tds:GetSystemLogResponse>",
          type == 1 ? "Access" : "System");
    w.tail();
    return w.finish();
}

int build_GetScopes_rly_xml(char *p_buf, int mlen, const void *)
{
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.text("<tds:GetScopesResponse>");
    // Looks at every slot and skips the empty ones, so a gap left in the table does not hide the
    // scopes behind it.
    for (const onvif_scope &s : g_onvif_cfg.scopes)
        if (s.scope[0])
            w.put("<tds:Scopes><tt:ScopeDef>%s</tt:ScopeDef><tt:ScopeItem>%s</tt:ScopeItem></tds:Scopes>",
                  s.fixed ? "Fixed" : "Configurable", s.scope);
    w.text("</tds:GetScopesResponse>");
    w.tail();
    return w.finish();
}

int build_RemoveScopes_rly_xml(char *p_buf, int mlen, const void *argv)
{
    const onvif_scope *list = (const onvif_scope *)argv;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.text("<tds:RemoveScopesResponse>");
    // Here the first empty entry ends the list, unlike in build_GetScopes_rly_xml. The index is
    // tested before the entry is read, so a full list without an empty entry stops at
    // MAX_SCOPE_NUMS. A null list gives a response without items.
    for (int i = 0; list && i < MAX_SCOPE_NUMS && list[i].scope[0]; i++)
        w.put("<tt:ScopeItem>%s</tt:ScopeItem>", list[i].scope);
    w.text("</tds:RemoveScopesResponse>");
    w.tail();
    return w.finish();
}

int build_GetHostname_rly_xml(char *p_buf, int mlen, const void *)
{
    const onvif_network &n = g_onvif_cfg.network;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.put("<tds:GetHostnameResponse><tds:HostnameInformation><tt:FromDHCP>%s</tt:FromDHCP><tt:Name>%s</tt:Name>"
          "</tds:HostnameInformation></tds:GetHostnameResponse>",
          tf(n.HostFromDHCP), n.HostName);
    w.tail();
    return w.finish();
}

int build_SetHostnameFromDHCP_rly_xml(char *p_buf, int mlen, const void *)
{
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    // The reboot mark is read from the model when the reply is built, so the operation has to
    // update it beforehand.
    w.put("<tds:SetHostnameFromDHCPResponse><tds:RebootNeeded>%s</tds:RebootNeeded></tds:SetHostnameFromDHCPResponse>",
          tf(g_onvif_cfg.network.HostRebootNeeded));
    w.tail();
    return w.finish();
}

int build_GetNetworkProtocols_rly_xml(char *p_buf, int mlen, const void *)
{
    const onvif_network &n = g_onvif_cfg.network;
    // Ties the name used in the reply to its entry in the model; the order of the rows is the
    // order in the reply.
    struct row {
        const char *name;
        const onvif_net_protocol *p;
    } rows[] = {{"HTTP", &n.HTTP}, {"HTTPS", &n.HTTPS}, {"RTSP", &n.RTSP}};
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.text("<tds:GetNetworkProtocolsResponse>");
    for (const row &r : rows) {
        // present decides whether the protocol is listed at all; one that is present but switched
        // off is still listed, with Enabled false.
        if (!r.p->present)
            continue;
        w.put("<tds:NetworkProtocols><tt:Name>%s</tt:Name><tt:Enabled>%s</tt:Enabled>", r.name, tf(r.p->Enabled));
        // Port 0 marks an unused slot: 80, 0 and 8080 give two Port elements.
        for (int port : r.p->Port)
            if (port)
                w.put("<tt:Port>%d</tt:Port>", port);
        w.text("</tds:NetworkProtocols>");
    }
    w.text("</tds:GetNetworkProtocolsResponse>");
    w.tail();
    return w.finish();
}

int build_GetNetworkDefaultGateway_rly_xml(char *p_buf, int mlen, const void *)
{
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.text("<tds:GetNetworkDefaultGatewayResponse><tds:NetworkGateway>");
    // Empty slots are skipped. With no gateway set, the NetworkGateway element is still written,
    // without addresses.
    for (const auto &gw : g_onvif_cfg.network.Gateway)
        if (gw[0])
            w.put("<tt:IPv4Address>%s</tt:IPv4Address>", gw);
    w.text("</tds:NetworkGateway></tds:GetNetworkDefaultGatewayResponse>");
    w.tail();
    return w.finish();
}

int build_GetDiscoveryMode_rly_xml(char *p_buf, int mlen, const void *)
{
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.put("<tds:GetDiscoveryModeResponse><tds:DiscoveryMode>%s</tds:DiscoveryMode></tds:GetDiscoveryModeResponse>",
          onvif_DiscoveryModeToString(g_onvif_cfg.network.DiscoveryMode));
    w.tail();
    return w.finish();
}

int build_GetDNS_rly_xml(char *p_buf, int mlen, const void *)
{
    const onvif_network &n = g_onvif_cfg.network;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.put("<tds:GetDNSResponse><tds:DNSInformation><tt:FromDHCP>%s</tt:FromDHCP>", tf(n.DNSFromDHCP));
    // The flag governs all search domains together; with it set, empty slots are still skipped.
    if (n.SearchDomainFlag)
        for (const auto &d : n.SearchDomain)
            if (d[0])
                w.put("<tt:SearchDomain>%s</tt:SearchDomain>", d);
    // One setting picks the element name for all servers, so DHCP and manual entries do not mix in
    // a reply. The name goes through %s like a value, which is harmless as it holds no character
    // that needs escaping.
    const char *tag = n.DNSFromDHCP ? "tt:DNSFromDHCP" : "tt:DNSManual";
    for (const auto &s : n.DNSServer)
        if (s[0])
            w.put("<%s><tt:Type>IPv4</tt:Type><tt:IPv4Address>%s</tt:IPv4Address></%s>", tag, s, tag);
    w.text("</tds:DNSInformation></tds:GetDNSResponse>");
    w.tail();
    return w.finish();
}

int build_GetNTP_rly_xml(char *p_buf, int mlen, const void *)
{
    const onvif_network &n = g_onvif_cfg.network;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.put("<tds:GetNTPResponse><tds:NTPInformation><tt:FromDHCP>%s</tt:FromDHCP>", tf(n.NTPFromDHCP));
    // Chosen once for all servers, as in the DNS reply, and used for both the opening and the
    // closing tag.
    const char *tag = n.NTPFromDHCP ? "tt:NTPFromDHCP" : "tt:NTPManual";
    for (const auto &s : n.NTPServer) {
        if (!s[0])
            continue;
        // A server may be stored as an address or as a host name. The Type text and the element
        // after it must agree, so both are chosen together here.
        if (is_ip_address(s))
            w.put("<%s><tt:Type>IPv4</tt:Type><tt:IPv4Address>%s</tt:IPv4Address></%s>", tag, s, tag);
        else
            w.put("<%s><tt:Type>DNS</tt:Type><tt:DNSname>%s</tt:DNSname></%s>", tag, s, tag);
    }
    w.text("</tds:NTPInformation></tds:GetNTPResponse>");
    w.tail();
    return w.finish();
}

int build_GetNetworkInterfaces_rly_xml(char *p_buf, int mlen, const void *)
{
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.text("<tds:GetNetworkInterfacesResponse>");
    // Writes one element per interface in list order; an empty list gives a response without
    // interfaces.
    for (const onvif_net_interface *i = g_onvif_cfg.network.interfaces; i; i = i->next) {
        w.put("<tds:NetworkInterfaces token=\"%s\"><tt:Enabled>%s</tt:Enabled>", i->token, tf(i->enabled));
        // NETIF_F_INFO opens the group. Inside it the hardware address is always written, while
        // the name and the MTU each need their own flag.
        if (i->flags & NETIF_F_INFO) {
            w.text("<tt:Info>");
            if (i->flags & NETIF_F_NAME)
                w.put("<tt:Name>%s</tt:Name>", i->Name);
            w.put("<tt:HwAddress>%s</tt:HwAddress>", i->HwAddress);
            if (i->flags & NETIF_F_MTU)
                w.put("<tt:MTU>%d</tt:MTU>", i->MTU);
            w.text("</tt:Info>");
        }
        // Without this flag the whole IPv4 element is left out, which differs from an IPv4 element
        // with Enabled false.
        if (i->flags & NETIF_F_IPV4) {
            w.put("<tt:IPv4><tt:Enabled>%s</tt:Enabled><tt:Config>", tf(i->IPv4Enabled));
            // The same address and prefix length are written either way; only the element around
            // them changes. kind is passed twice below so that the opening and closing tags match.
            const char *kind = i->DHCP ? "FromDHCP" : "Manual";
            w.put("<tt:%s><tt:Address>%s</tt:Address><tt:PrefixLength>%d</tt:PrefixLength></tt:%s>", kind,
                  i->IPv4Address, i->PrefixLength, kind);
            // Taken from the same field as kind, so the DHCP value agrees with the element name
            // chosen above.
            w.put("<tt:DHCP>%s</tt:DHCP></tt:Config></tt:IPv4>", tf(i->DHCP));
        }
        w.text("</tds:NetworkInterfaces>");
    }
    w.text("</tds:GetNetworkInterfacesResponse>");
    w.tail();
    return w.finish();
}
