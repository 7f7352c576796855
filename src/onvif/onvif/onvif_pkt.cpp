// The envelope frame every reply shares, the fault body, and the device-information and clock
// replies. Model texts go in as stored, without escaping.
#include "onvif/onvif/onvif_pkt.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "onvif/onvif/onvif.h"
#include "onvif/onvif/onvif_enum.h"

namespace {

constexpr const char *kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

struct ns_row {
    const char *prefix;
    const char *uri;
};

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
constexpr const char *kTail = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

} // namespace

void onvif_writer::put(const char *fmt, ...)
{
    if (full)
        return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + off, (size_t)(size - off), fmt, ap);
    va_end(ap);
    if (n < 0 || n >= size - off) {
        full = true;
        buf[off] = '\0';
        return;
    }
    off += n;
}

void onvif_writer::text(const char *s) { put("%s", s ? s : ""); }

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

int build_err_rly_xml(char *p_buf, int mlen, const char *code, const char *subcode, const char *subcode_ex,
                      const char *reason)
{
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.put("<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>%s</SOAP-ENV:Value>", code);
    w.put("<SOAP-ENV:Subcode><SOAP-ENV:Value>%s</SOAP-ENV:Value>", subcode);
    if (subcode_ex)
        w.put("<SOAP-ENV:Subcode><SOAP-ENV:Value>%s</SOAP-ENV:Value></SOAP-ENV:Subcode>", subcode_ex);
    w.text("</SOAP-ENV:Subcode></SOAP-ENV:Code>");
    w.put("<SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">%s</SOAP-ENV:Text></SOAP-ENV:Reason></SOAP-ENV:Fault>",
          reason);
    w.tail();
    return w.full ? -1 : w.off;
}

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
    time_t now = time(nullptr);
    struct tm t;
    gmtime_r(&now, &t);
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.put("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>%s</tt:DateTimeType>"
          "<tt:DaylightSavings>%s</tt:DaylightSavings>",
          onvif_SetDateTimeTypeToString(s.DateTimeType), s.DaylightSavings ? "true" : "false");
    if (s.TimeZoneFlag && s.TZ[0])
        w.put("<tt:TimeZone><tt:TZ>%s</tt:TZ></tt:TimeZone>", s.TZ);
    w.put("<tt:UTCDateTime><tt:Time><tt:Hour>%d</tt:Hour><tt:Minute>%d</tt:Minute><tt:Second>%d</tt:Second>"
          "</tt:Time><tt:Date><tt:Year>%d</tt:Year><tt:Month>%d</tt:Month><tt:Day>%d</tt:Day></tt:Date>"
          "</tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>",
          t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    w.tail();
    return w.finish();
}
