// The ONVIF server's factory configuration and the route table it reads its gateway from.
#include "mkroot.h"

namespace {

// Supplies two fixed texts, an XML configuration and a routing table, and writes each to its own
// path through the mkroot helpers. Both are compile-time constants, so the content does not depend
// on the context, which is only passed on to the helpers.
constexpr const char *kConfigXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<config>
    <server_ip>127.0.0.1</server_ip>
    <server_port>8081</server_port>
    <need_auth>0</need_auth>
    <log_enable>0</log_enable>
    <information>
        <Manufacturer>Quillmarten</Manufacturer>
        <Model>VR-Sight</Model>
        <FirmwareVersion>1.0.0</FirmwareVersion>
        <SerialNumber>VR0000000001</SerialNumber>
        <HardwareId>VR-HW-1</HardwareId>
    </information>
    <profile>
        <video_source>
            <width>1280</width>
            <height>720</height>
        </video_source>
        <video_encoder>
            <width>1024</width>
            <height>768</height>
            <quality>4</quality>
            <session_timeout>60</session_timeout>
            <framerate>50</framerate>
            <encoding_interval>1</encoding_interval>
            <bitrate_limit>2048</bitrate_limit>
            <encoding>H264</encoding>
            <h264>
                <gov_length>50</gov_length>
                <h264_profile>High</h264_profile>
            </h264>
        </video_encoder>
    </profile>
    <scope>onvif://www.onvif.org/type/video_encoder</scope>
    <scope>onvif://www.onvif.org/name/VR-Sight</scope>
    <scope>onvif://www.onvif.org/location/country/china</scope>
</config>
)";

// The wireless interface's routes as the kernel lists them: addresses in memory byte order.
constexpr const char *kRoute =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "wlan0\t00000000\t0100A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
    "wlan0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";

// The default route has destination and mask 0 and flags 0003, up plus gateway. Its gateway
// 0100A8C0 is read from the right, as C0, A8, 00, 01, which gives 192, 168, 0, 1. The second
// route, flags 0001, has gateway 0 because its subnet is reached directly.
void mkroot_onvif(const MkrootCtx &ctx)
{
    mk_dir(ctx, "/proc/net");
    mk_file(ctx, "/oem/config.xml", kConfigXml);
    mk_file(ctx, "/proc/net/route", kRoute);
}

} // namespace

// The registration can stand outside the unnamed namespace because names declared there stay
// visible in the same translation unit.
MKROOT_STEP(20, mkroot_onvif);
