// The device model: records, built-in defaults, finders by token and the build at start.
#include "onvif/onvif/onvif.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "onvif/bm/util.h"
#include "onvif/onvif/onvif_cfg.h"
#include "onvif/onvif/onvif_enum.h"
#include "tool/m_log.h"
#include "tool/m_clock.h"

// The one device model that the builders, finders and add functions work on. It owns its lists as
// heap records, so pointers handed out by the finders go stale when onvif_init rebuilds it.
ONVIF_CFG g_onvif_cfg;
// Holds the counters behind generated names such as V_SRC_000, next to handles and addresses of
// the running service. onvif_init zeroes the counters, so numbering starts over with each build.
ONVIF_CLS g_onvif_runtime;

namespace {

constexpr const char *kDefaultNtp = "pool.ntp.org";
constexpr const char *kMulticastAddr = "239.0.1.0";
constexpr int kMulticastPort = 32002;
constexpr int kMulticastTTL = 2;

// These two text buffers are returned to callers and overwritten by the next call of the same
// function.
char g_uuid[64];
unsigned int g_uuid_calls;
char g_local_ip[32];
// Counts interfaces for their "ethN" tokens. It is kept outside the model, so onvif_init has to
// reset it separately.
int g_netif_idx;

// Every list record is a heap record with the link first; the model frees them at the next build.
template <typename T> T *append(T *&head)
{
    // cppcheck-suppress legacyUninitvar ; value-initialised
    T *r = new (std::nothrow) T{};
    if (!r)
        return nullptr;
    // Walks the link pointers rather than the records, so an empty list needs no case of its own.
    // Adding at the tail keeps the order of creation, and the first record stays the head that the
    // add functions refer to.
    T **pp = &head;
    while (*pp)
        pp = &(*pp)->next;
    *pp = r;
    return r;
}

// The link is read before its record is deleted. The head ends as nullptr, so a second call does
// nothing.
template <typename T> void free_list(T *&head)
{
    while (head) {
        T *n = head->next;
        delete head;
        head = n;
    }
}

// Used for profiles and for the video and audio lists, where a token matches in any letter case.
// The first match wins; a null token finds nothing.
template <typename T> T *find_nocase(T *head, const char *token)
{
    if (!token)
        return nullptr;
    for (T *r = head; r; r = r->next)
        if (strcasecmp(r->token, token) == 0)
            return r;
    return nullptr;
}

// Used for the PTZ and metadata lists, where the letter case of a token counts.
template <typename T> T *find_exact(T *head, const char *token)
{
    if (!token)
        return nullptr;
    for (T *r = head; r; r = r->next)
        if (strcmp(r->token, token) == 0)
            return r;
    return nullptr;
}

void default_multicast(onvif_multicast_cfg &m)
{
    snprintf(m.IPv4Address, sizeof(m.IPv4Address), "%s", kMulticastAddr);
    m.Port = kMulticastPort;
    m.TTL = kMulticastTTL;
    m.AutoStart = 0;
}

// Has to run before g_onvif_cfg is zeroed, or the list heads are lost and the records leak. A new
// list in the model needs its line here. The PTZ configuration that profiles point to is shared
// and is freed once, through its own list.
void free_model()
{
    ONVIF_CFG &c = g_onvif_cfg;
    free_list(c.v_src);
    free_list(c.v_src_cfg);
    free_list(c.v_enc_cfg);
    free_list(c.a_src);
    free_list(c.a_src_cfg);
    free_list(c.a_enc_cfg);
    free_list(c.profiles);
    free_list(c.ptz_node);
    free_list(c.ptz_cfg);
    free_list(c.osds);
    free_list(c.metadata_cfg);
    free_list(c.network.interfaces);
}

void video_defaults(ONVIF_CFG &c)
{
    // The video source configurations added later copy the token of this first source; without it
    // onvif_add_video_source_cfg returns nullptr.
    if (onvif_video_source *v = append(c.v_src)) {
        snprintf(v->token, sizeof(v->token), "VideoSourceToken");
        v->Framerate = 25.0f;
        v->Width = 1280;
        v->Height = 720;
    }
    c.VideoSourceConfigurationOptions = {{0, 100}, {0, 100}, {320, 1280}, {240, 720}};

    onvif_VideoEncoderOptions &o = c.VideoEncoderConfigurationOptions;
    constexpr onvif_resolution kRes[] = {{1920, 1280}, {1280, 720}, {640, 480}, {352, 288}, {320, 240}};
    o.QualityRange = {0, 100};
    o.JPEGFlag = o.MPEG4Flag = o.H264Flag = 1;
    // The three codecs advertise the same five sizes, so each of the option arrays must have room
    // for all of kRes.
    for (size_t i = 0; i < sizeof(kRes) / sizeof(kRes[0]); i++)
        o.JPEGRes[i] = o.MPEG4Res[i] = o.H264Res[i] = kRes[i];
    o.JPEGFrameRate = {1, 30};
    o.JPEGEncInterval = {5, 60};
    o.MPEG4GovLength = o.H264GovLength = {10, 60};
    o.MPEG4FrameRate = o.H264FrameRate = {1, 30};
    o.MPEG4EncInterval = o.H264EncInterval = {5, 60};
    o.Mpeg4SP = 1;
    // High too: the profile the live stream is.
    o.H264Baseline = o.H264Main = o.H264High = 1;
}

void audio_defaults(ONVIF_CFG &c)
{
    if (onvif_audio_source *a = append(c.a_src)) {
        snprintf(a->token, sizeof(a->token), "AudioSourceToken");
        a->Channels = 2;
    }
    onvif_AudioEncoderOptions &o = c.AudioEncoderConfigurationOptions;
    constexpr int kBitrates[] = {64, 80, 128};
    constexpr int kRates[] = {8, 12, 25, 32, 48};
    o.count = 3;
    for (int e = 0; e < 3; e++) {
        // The index doubles as the encoding value, 0 to 2, and each encoding offers the same bit
        // rates and sample rates.
        o.opt[e].Encoding = e;
        o.opt[e].BitrateCount = 3;
        for (int i = 0; i < 3; i++)
            o.opt[e].BitrateList[i] = kBitrates[i];
        o.opt[e].SampleRateCount = 5;
        for (int i = 0; i < 5; i++)
            o.opt[e].SampleRateList[i] = kRates[i];
    }
}

// Fills the current settings and then the ranges offered for them. The two go together: the
// exposure time of 4000 lies within 0..40000, and the far limit of 1000 is the top of 0..1000.
// Change a range and check the matching setting.
void imaging_defaults(ONVIF_CFG &c)
{
    onvif_ImagingSettings &s = c.ImagingSettings;
    s.BacklightCompensationFlag = 1;
    s.BacklightCompensationMode = 0;
    s.BacklightCompensationLevel = 10.0f;
    s.BrightnessFlag = s.ColorSaturationFlag = s.ContrastFlag = 1;
    s.Brightness = s.ColorSaturation = s.Contrast = 50.0f;
    s.ExposureFlag = 1;
    s.ExposureMode = 0;
    s.ExposurePriority = 0;
    s.WindowBottom = 1.0f;
    s.WindowTop = 0;
    s.WindowRight = 1.0f;
    s.WindowLeft = 0;
    s.MinExposureTime = 10.0f;
    s.MaxExposureTime = 40000.0f;
    s.MinGain = 0;
    s.MaxGain = 100.0f;
    s.MinIris = 0;
    s.MaxIris = 10.0f;
    s.ExposureTime = 4000.0f;
    s.Gain = 100.0f;
    s.Iris = 10.0f;
    s.FocusFlag = 1;
    s.AutoFocusMode = 0;
    s.DefaultSpeed = 100.0f;
    s.NearLimit = 100.0f;
    s.FarLimit = 1000.0f;
    s.IrCutFilterFlag = 1;
    s.IrCutFilter = 2;
    s.SharpnessFlag = 1;
    s.Sharpness = 50.0f;
    s.WideDynamicRangeFlag = 1;
    s.WideDynamicMode = 0;
    s.WideDynamicLevel = 50.0f;
    s.WhiteBalanceFlag = 1;
    s.WhiteBalanceMode = 0;
    s.CrGain = s.CbGain = 10.0f;

    onvif_ImagingOptions &o = c.ImagingOptions;
    o.flags = 0xFFF;
    o.BacklightFlags = 0x7;
    o.ExposureFlags = 0x1FFF;
    o.FocusFlags = 0x1F;
    o.WdrFlags = 0x7;
    o.WbFlags = 0xF;
    o.BacklightCompensationLevel = o.Brightness = o.ColorSaturation = o.Contrast = {0, 100};
    // Equal ends pin the value: the minimum exposure time can only be 10, just as the minimum gain
    // below can only be 0.
    o.MinExposureTime = {10, 10};
    o.MaxExposureTime = {10, 320000};
    o.MinGain = {0, 0};
    o.MaxGain = {0, 100};
    o.MinIris = o.MaxIris = {0, 10};
    o.ExposureTime = {0, 40000};
    o.Gain = o.Iris = {0, 100};
    o.DefaultSpeed = o.NearLimit = {0, 100};
    o.FarLimit = {0, 1000};
    o.Sharpness = o.WideDynamicRangeLevel = o.YrGain = o.YbGain = {0, 100};
}

void metadata_osd_defaults(ONVIF_CFG &c)
{
    if (onvif_metadata_cfg *m = append(c.metadata_cfg)) {
        // The flag and PTZStatus are set together, while PTZPosition stays off.
        m->flags = META_F_PTZSTATUS;
        snprintf(m->Name, sizeof(m->Name), "MetadataConfiguration");
        snprintf(m->token, sizeof(m->token), "MetadataToken");
        m->Analytics = 0;
        m->SessionTimeout = 60;
        m->PTZStatus = 1;
        m->PTZPosition = 0;
        default_multicast(m->Multicast);
    }
    c.MetadataConfigurationOptions.PanTiltStatusSupported = 1;
    c.MetadataConfigurationOptions.ZoomStatusSupported = 1;

    onvif_OSDOptions &o = c.OSDConfigurationOptions;
    o.MaximumNumberOfOSDs = 5;
    o.PlainText = 4;
    o.Date = o.Time = o.DateAndTime = 1;
    o.TypeText = 1;
    o.PosUpperLeft = o.PosUpperRight = o.PosLowerLeft = o.PosLowerRight = o.PosCustom = 1;
    o.TextPlain = o.TextDate = o.TextTime = o.TextDateAndTime = 1;
    o.FontSizeRange = {16, 64};
    constexpr const char *kDates[] = {"MM/dd/yyyy", "dd/MM/yyyy", "yyyy/MM/dd", "yyyy-MM-dd"};
    constexpr const char *kTimes[] = {"hh:mm:ss tt", "HH:mm:ss"};
    for (const char *d : kDates)
        snprintf(o.DateFormat[o.DateFormatCount++], sizeof(o.DateFormat[0]), "%s", d);
    for (const char *t : kTimes)
        snprintf(o.TimeFormat[o.TimeFormatCount++], sizeof(o.TimeFormat[0]), "%s", t);
}

// Appends one record per non-loopback interface, in the kernel's order and from at most
// MAX_NET_IFS listed. If the socket cannot be opened the list stays as it was.
void scan_interfaces(ONVIF_CFG &c)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return;
    struct ifreq reqs[MAX_NET_IFS];
    struct ifconf ifc;
    ifc.ifc_len = sizeof(reqs);
    ifc.ifc_req = reqs;
    int n = ioctl(fd, SIOCGIFCONF, &ifc) == 0 ? ifc.ifc_len / (int)sizeof(struct ifreq) : 0;
    for (int i = 0; i < n; i++) {
        struct ifreq fr = reqs[i];
        if (ioctl(fd, SIOCGIFFLAGS, &fr) == 0 && (fr.ifr_flags & IFF_LOOPBACK))
            continue;
        onvif_net_interface *nif = append(c.network.interfaces);
        // Leaves the loop instead of returning, so the socket is still closed and the interfaces
        // recorded so far remain.
        if (!nif)
            break;
        // The token is a running number and independent of the system's own name, which goes into
        // Name: an interface called wlan0 may have the token eth0.
        snprintf(nif->token, sizeof(nif->token), "eth%d", g_netif_idx++);
        nif->enabled = 1;
        nif->IPv4Enabled = 1;
        nif->DHCP = 0;
        nif->flags = NETIF_F_INFO | NETIF_F_IPV4 | NETIF_F_NAME;
        // inet_ntoa returns a static buffer, so its text is copied before the next address is
        // converted.
        snprintf(nif->IPv4Address, sizeof(nif->IPv4Address), "%s",
                 inet_ntoa(sockaddr_ipv4(reqs[i].ifr_addr)));
        snprintf(nif->Name, sizeof(nif->Name), "%.99s", reqs[i].ifr_name);
        nif->PrefixLength = 24;
        // Each query overwrites the union inside fr, so every one starts from a fresh copy of the
        // listed record.
        fr = reqs[i];
        if (ioctl(fd, SIOCGIFNETMASK, &fr) == 0)
            nif->PrefixLength = get_prefix_len_by_mask(inet_ntoa(sockaddr_ipv4(fr.ifr_netmask)));
        fr = reqs[i];
        if (ioctl(fd, SIOCGIFMTU, &fr) == 0) {
            nif->MTU = fr.ifr_mtu;
            // The flag is raised only after the MTU was really read, which tells a known value
            // from the zero a new record starts with.
            nif->flags |= NETIF_F_MTU;
        }
        fr = reqs[i];
        if (ioctl(fd, SIOCGIFHWADDR, &fr) == 0) {
            const unsigned char *m = (const unsigned char *)fr.ifr_hwaddr.sa_data;
            snprintf(nif->HwAddress, sizeof(nif->HwAddress), "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3],
                     m[4], m[5]);
        }
    }
    close(fd);
}

// Called after onvif_load_cfg, so the values written here replace whatever that call put into the
// same fields.
void network_defaults(ONVIF_CFG &c)
{
    onvif_network &n = c.network;
    n.DiscoveryMode = 0;
    // One byte is held back because gethostname need not add a NUL when it cuts a long name. The
    // last byte is still zero from the memset in onvif_init.
    gethostname(n.HostName, sizeof(n.HostName) - 1);
    n.HostFromDHCP = 0;
    n.DNSFromDHCP = 0;
    n.SearchDomainFlag = 1;
    snprintf(n.DNSServer[0], sizeof(n.DNSServer[0]), "%s", get_default_gateway_fallback());
    n.NTPFromDHCP = 0;
    snprintf(n.NTPServer[0], sizeof(n.NTPServer[0]), "%s", kDefaultNtp);
    // These lists are filled by position, so reordering the members of the struct would silently
    // change what each number means. Only the first port slot is in use.
    n.HTTP = {1, 1, {8088, 0, 0, 0}};
    n.HTTPS = {1, 0, {443, 0, 0, 0}};
    n.RTSP = {1, 1, {554, 0, 0, 0}};
    const char *gw = get_default_gateway();
    // The routing table decides when it has a default route; the fixed address steps in only when
    // get_default_gateway returns nullptr.
    snprintf(n.Gateway[0], sizeof(n.Gateway[0]), "%s", gw ? gw : get_default_gateway_fallback());
    scan_interfaces(c);
}

void ptz_defaults(ONVIF_CFG &c)
{
    if (onvif_ptz_node *p = append(c.ptz_node)) {
        p->flags = 0xFF; // every space of the table
        snprintf(p->token, sizeof(p->token), "NODE_000");
        snprintf(p->Name, sizeof(p->Name), "PTZNode");
        // Absolute zoom runs from 0 to 1, while relative and continuous moves are signed, since
        // there the sign gives the direction.
        p->AbsPanX = p->AbsPanY = {-1, 1};
        p->AbsZoom = {0, 1};
        p->RelPanX = p->RelPanY = {-1, 1};
        p->RelZoom = {-1, 1};
        p->ConPanX = p->ConPanY = {-1, 1};
        p->ConZoom = {-1, 1};
        p->PanTiltSpeed = {0, 1};
        p->ZoomSpeed = {0, 1};
        p->MaximumNumberOfPresets = MAX_PTZ_PRESETS;
        p->HomeSupported = 1;
        p->FixedHomePositionFlag = 1;
        p->FixedHomePosition = 0;
        p->ExtFlags[0] = p->ExtFlags[1] = p->ExtFlags[2] = 1;
    }
    if (onvif_ptz_cfg *p = append(c.ptz_cfg)) {
        p->flags = PTZCFG_F_SPEED | PTZCFG_F_TIMEOUT | PTZCFG_F_PTLIMITS | PTZCFG_F_ZLIMITS | PTZCFG_F_DIRECTION |
                   PTZCFG_F_SPEED_PT | PTZCFG_F_SPEED_Z | PTZCFG_F_EFLIP | PTZCFG_F_REVERSE;
        snprintf(p->Name, sizeof(p->Name), "PTZConfiguration");
        snprintf(p->token, sizeof(p->token), "PTZConfigurationToken");
        // Must equal the token of the node above, letter case included, because
        // onvif_find_ptz_node compares exactly.
        snprintf(p->NodeToken, sizeof(p->NodeToken), "NODE_000");
        p->PanSpeed = p->TiltSpeed = p->ZoomSpeed = 0.5f;
        // Lies inside the offered PTZTimeout range of 1 to 100 set below; the speeds of 0.5
        // likewise fit the node's 0 to 1.
        p->DefaultTimeout = 5;
        p->PanMin = p->TiltMin = -1;
        p->PanMax = p->TiltMax = 1;
        p->ZoomMin = 0;
        p->ZoomMax = 1;
        p->EFlipMode = 0;
        p->ReverseMode = 0;
    }
    onvif_PTZConfigurationOptions &o = c.PTZConfigurationOptions;
    o.PTZTimeout = {1, 100};
    o.DirectionFlag = 1;
    o.EFlipOFF = o.EFlipON = 1;
    o.ReverseOFF = o.ReverseON = o.ReverseAUTO = 1;
}

void capability_defaults(ONVIF_CFG &c)
{
    onvif_DevicesCapabilities &d = c.DevCapabilities;
    // Cleared first, so a capability not named below reads 0 and is reported as absent. The media
    // capabilities are treated the same way.
    d = {};
    d.DynDNS = 1;
    d.HostnameFromDHCP = 1;
    d.NTP = 2;
    d.DiscoveryResolve = 1;
    d.SystemBackup = d.SystemLogging = d.FirmwareUpgrade = 1;
    d.HttpFirmwareUpgrade = d.HttpSystemBackup = d.HttpSystemLogging = d.HttpSupportInformation = 1;
    d.UsernameToken = d.HttpDigest = 1;
    d.MaxUsers = MAX_USERS;

    onvif_MediaCapabilities &m = c.MediaCapabilities;
    m = {};
    m.SnapshotUri = 1;
    m.OSD = 1;
    m.RTP_TCP = m.RTP_RTSP_TCP = 1;
    m.MaximumNumberOfProfiles = MAX_PROFILE_NUMS;
    m.support = 1;

    // Filled by position like the network ports: the order of the struct members gives these
    // numbers their meaning.
    c.PTZCapabilities = {1, 1, 0, 1};
    c.EventCapabilities = {0, 0, 0, 0, 10, 0, 1};
    c.ImagingCapabilities = {0, 1};
}

void xaddrs(ONVIF_CFG &c, const char *ip, int port)
{
    snprintf(c.device_xaddr, sizeof(c.device_xaddr), "http://%s:%d/device_service", ip, port);
    snprintf(c.media_xaddr, sizeof(c.media_xaddr), "http://%s:%d/media_service", ip, port);
    snprintf(c.ptz_xaddr, sizeof(c.ptz_xaddr), "http://%s:%d/ptz_service", ip, port);
    snprintf(c.event_xaddr, sizeof(c.event_xaddr), "http://%s:%d/event_service", ip, port);
    snprintf(c.image_xaddr, sizeof(c.image_xaddr), "http://%s:%d/image_service", ip, port);
}

} // namespace

// Returns 36 characters in the 8-4-4-4-12 pattern, held in a static buffer. srand reseeds the
// generator shared by the whole process.
const char *onvif_uuid_create()
{
    int64_t us = 0;
    m_clock_wall_us(&us); // without a clock the call count alone seeds it
    // The call count keeps two calls within the same microsecond from getting the same seed and so
    // the same text.
    srand((unsigned int)us + g_uuid_calls++);
    unsigned int v[8];
    // The remainder is at most 65534, so each value fits the four hex digits the format gives it.
    for (unsigned int &x : v)
        x = (unsigned int)rand() % 65535;
    snprintf(g_uuid, sizeof(g_uuid), "%04x%04x-%04x-%04x-%04x-%04x%04x%04x", v[0], v[1], v[2], v[3], v[4], v[5], v[6],
             v[7]);
    return g_uuid;
}

// Never returns nullptr: without a usable interface the text is empty, which callers can test by
// its first character.
const char *onvif_get_local_ip()
{
    uint32_t ip = net_get_local_ip();
    if (!ip) {
        g_local_ip[0] = '\0';
        return g_local_ip;
    }
    struct in_addr a;
    a.s_addr = ip;
    snprintf(g_local_ip, sizeof(g_local_ip), "%s", inet_ntoa(a));
    return g_local_ip;
}

// Serves profile indexes 0 and 1; any other index leaves buf as an empty string. A configured
// server_ip takes precedence over the detected address in the form with a port.
void onvif_default_stream_uri(int profile_index, char *buf, int size)
{
    static const char *const kPaths[] = {"/stream/av1_0", "/stream/av1_1"};
    if (size <= 0)
        return;
    buf[0] = '\0';
    if (profile_index < 0 || profile_index > 1)
        return;
    const char *ip = g_onvif_cfg.server_ip[0] ? g_onvif_cfg.server_ip : onvif_get_local_ip();
    int port = onvif_get_rtsp_port();
    // Without a known RTSP port the URL names none, which by convention means 554, and the path is
    // the built-in one.
    if (port <= 0) {
        snprintf(buf, (size_t)size, "rtsp://%s%s", onvif_get_local_ip(), kPaths[profile_index]);
        return;
    }
    // The second stream sits beside the handed-over one, on the same server.
    const char *path = onvif_get_rtsp_path();
    char alt[256];
    if (profile_index == 1) {
        snprintf(alt, sizeof(alt), "%s", kPaths[1]);
        path = alt;
    }
    snprintf(buf, (size_t)size, "rtsp://%s:%d%s", ip, port, path);
}

// The finders return pointers into the model, not copies: a change through them changes the
// device, and the caller must not free them.
onvif_profile *onvif_find_profile(const char *token) { return find_nocase(g_onvif_cfg.profiles, token); }
onvif_video_source *onvif_find_video_source(const char *token) { return find_nocase(g_onvif_cfg.v_src, token); }
onvif_video_source_cfg *onvif_find_video_source_cfg(const char *token)
{
    return find_nocase(g_onvif_cfg.v_src_cfg, token);
}
onvif_audio_source *onvif_find_audio_source(const char *token) { return find_nocase(g_onvif_cfg.a_src, token); }
onvif_audio_source_cfg *onvif_find_audio_source_cfg(const char *token)
{
    return find_nocase(g_onvif_cfg.a_src_cfg, token);
}
onvif_video_encoder_cfg *onvif_find_video_encoder_cfg(const char *token)
{
    return find_nocase(g_onvif_cfg.v_enc_cfg, token);
}
onvif_audio_encoder_cfg *onvif_find_audio_encoder_cfg(const char *token)
{
    return find_nocase(g_onvif_cfg.a_enc_cfg, token);
}
// From here on the match is exact, so "node_000" does not find "NODE_000".
onvif_ptz_node *onvif_find_ptz_node(const char *token) { return find_exact(g_onvif_cfg.ptz_node, token); }
onvif_ptz_cfg *onvif_find_ptz_cfg(const char *token) { return find_exact(g_onvif_cfg.ptz_cfg, token); }
onvif_metadata_cfg *onvif_find_metadata_cfg(const char *token) { return find_exact(g_onvif_cfg.metadata_cfg, token); }

// The token of an OSD sits inside its cfg member, where the shared find templates cannot reach it.
onvif_osd *onvif_find_osd(const char *token)
{
    if (!token)
        return nullptr;
    for (onvif_osd *o = g_onvif_cfg.osds; o; o = o->next)
        if (strcmp(o->cfg.token, token) == 0)
            return o;
    return nullptr;
}

// Both sides must match exactly. onvif_add_video_source_cfg does not look for duplicates, so a
// caller that wants one configuration per size has to ask here first.
onvif_video_source_cfg *onvif_find_video_source_cfg_by_size(int w, int h)
{
    for (onvif_video_source_cfg *v = g_onvif_cfg.v_src_cfg; v; v = v->next)
        if (v->width == w && v->height == h)
            return v;
    return nullptr;
}

onvif_video_source_cfg *onvif_add_video_source_cfg(int w, int h)
{
    if (!g_onvif_cfg.v_src)
        return nullptr; // cannot happen with the built-in source
    onvif_video_source_cfg *v = append(g_onvif_cfg.v_src_cfg);
    if (!v)
        return nullptr;
    // The zeros are fixed text, not padding: index 3 gives V_SRC_003 and index 10 gives
    // V_SRC_0010. The counter only rises between builds, so a token is not handed out twice.
    snprintf(v->Name, sizeof(v->Name), "V_SRC_00%d", g_onvif_runtime.v_src_idx);
    snprintf(v->token, sizeof(v->token), "V_SRC_00%d", g_onvif_runtime.v_src_idx);
    g_onvif_runtime.v_src_idx++;
    v->width = w;
    v->height = h;
    snprintf(v->SourceToken, sizeof(v->SourceToken), "%s", g_onvif_cfg.v_src->token);
    return v;
}

// Copies the settings of tmpl, which must not be null, but not its identity: name, token, use
// count and multicast address are set anew.
onvif_video_encoder_cfg *onvif_add_video_encoder_cfg(const onvif_video_encoder_cfg *tmpl)
{
    onvif_video_encoder_cfg *v = append(g_onvif_cfg.v_enc_cfg);
    if (!v)
        return nullptr;
    // The assignment below copies the whole record, link included. Saving and restoring next keeps
    // the template's neighbours out of this list.
    onvif_video_encoder_cfg *next = v->next;
    *v = *tmpl;
    v->next = next;
    snprintf(v->Name, sizeof(v->Name), "V_ENC_00%d", g_onvif_runtime.v_enc_idx);
    snprintf(v->token, sizeof(v->token), "V_ENC_00%d", g_onvif_runtime.v_enc_idx);
    g_onvif_runtime.v_enc_idx++;
    v->UseCount = 0;
    default_multicast(v->Multicast);
    return v;
}

// Compares only the listed encoding settings. Name, token, use count and multicast are ignored,
// since onvif_add_video_encoder_cfg sets those itself.
onvif_video_encoder_cfg *onvif_find_video_encoder_cfg_like(const onvif_video_encoder_cfg *t)
{
    for (onvif_video_encoder_cfg *v = g_onvif_cfg.v_enc_cfg; v; v = v->next)
        if (v->Width == t->Width && v->Height == t->Height && v->Quality == t->Quality &&
            v->SessionTimeout == t->SessionTimeout && v->FrameRateLimit == t->FrameRateLimit &&
            v->EncodingInterval == t->EncodingInterval && v->BitrateLimit == t->BitrateLimit &&
            v->Encoding == t->Encoding)
            return v;
    return nullptr;
}

// Follows the video version: the new record refers to the first audio source by token, and without
// a source nothing is added.
onvif_audio_source_cfg *onvif_add_audio_source_cfg()
{
    if (!g_onvif_cfg.a_src)
        return nullptr;
    onvif_audio_source_cfg *a = append(g_onvif_cfg.a_src_cfg);
    if (!a)
        return nullptr;
    snprintf(a->Name, sizeof(a->Name), "A_SRC_00%d", g_onvif_runtime.a_src_idx);
    snprintf(a->token, sizeof(a->token), "A_SRC_00%d", g_onvif_runtime.a_src_idx);
    g_onvif_runtime.a_src_idx++;
    snprintf(a->SourceToken, sizeof(a->SourceToken), "%s", g_onvif_cfg.a_src->token);
    return a;
}

onvif_audio_encoder_cfg *onvif_add_audio_encoder_cfg(const onvif_audio_encoder_cfg *tmpl)
{
    onvif_audio_encoder_cfg *a = append(g_onvif_cfg.a_enc_cfg);
    if (!a)
        return nullptr;
    // As with the video encoder, the link has to survive the copy of the whole record.
    onvif_audio_encoder_cfg *next = a->next;
    *a = *tmpl;
    a->next = next;
    snprintf(a->Name, sizeof(a->Name), "A_ENC_00%d", g_onvif_runtime.a_enc_idx);
    snprintf(a->token, sizeof(a->token), "A_ENC_00%d", g_onvif_runtime.a_enc_idx);
    g_onvif_runtime.a_enc_idx++;
    a->UseCount = 0;
    default_multicast(a->Multicast);
    return a;
}

// Equal timeout, sample rate, bit rate and encoding make a match; the identity fields do not
// count.
onvif_audio_encoder_cfg *onvif_find_audio_encoder_cfg_like(const onvif_audio_encoder_cfg *t)
{
    for (onvif_audio_encoder_cfg *a = g_onvif_cfg.a_enc_cfg; a; a = a->next)
        if (a->SessionTimeout == t->SessionTimeout && a->SampleRate == t->SampleRate && a->Bitrate == t->Bitrate &&
            a->Encoding == t->Encoding)
            return a;
    return nullptr;
}

// The PTZ configuration is not attached here. onvif_init does that in one loop for the profiles
// that exist by then, so one added later has to be given its own.
onvif_profile *onvif_add_profile(int fixed)
{
    onvif_profile *p = append(g_onvif_cfg.profiles);
    if (!p)
        return nullptr;
    snprintf(p->name, sizeof(p->name), "PROFILE_00%d", g_onvif_runtime.profile_idx);
    snprintf(p->token, sizeof(p->token), "PROFILE_00%d", g_onvif_runtime.profile_idx);
    g_onvif_runtime.profile_idx++;
    p->fixed = fixed;
    return p;
}

// The profile token matches in any letter case, the preset token only exactly. The result points
// into the profile's own array and lasts as long as the profile.
onvif_ptz_preset *onvif_find_preset(const char *profile_token, const char *preset_token)
{
    onvif_profile *p = onvif_find_profile(profile_token);
    if (!p || !preset_token)
        return nullptr;
    for (onvif_ptz_preset &s : p->presets)
        if (strcmp(s.token, preset_token) == 0)
            return &s;
    return nullptr;
}

// "Free" means vacant: it looks up the first unused slot and releases nothing. The slot is not
// marked, so until the caller sets used, another call returns the same one. nullptr means an
// unknown profile or no slot left.
onvif_ptz_preset *onvif_free_preset(const char *profile_token)
{
    onvif_profile *p = onvif_find_profile(profile_token);
    if (!p)
        return nullptr;
    for (onvif_ptz_preset &s : p->presets)
        if (!s.used)
            return &s;
    return nullptr;
}

// Returns the stored password itself, not a copy. nullptr means there is no such user, which
// differs from a user whose password is empty. Names are compared with letter case.
const char *onvif_get_user_password(const char *username)
{
    if (!username || !*username)
        return nullptr;
    for (const onvif_user &u : g_onvif_cfg.users)
        if (u.Username[0] && strcmp(u.Username, username) == 0)
            return u.Password;
    return nullptr;
}

// The order matters: old records are freed, the globals cleared, built-in defaults set, then the
// configuration loaded over them. Network, PTZ and capability values come after the load, and the
// service addresses last because they need the final host and port.
void onvif_init()
{
    // The previous run's records go first: the model is rebuilt whole at every start.
    free_model();
    // cppcheck-suppress memsetClassFloat ; IEEE zero
    memset(&g_onvif_cfg, 0, sizeof(g_onvif_cfg));
    // These four handles are carried across the memset so that the contexts, the message list and
    // its semaphore remain reachable after a restart.
    pps_ctx *keep_fl = g_onvif_runtime.eua_fl;
    pps_ctx *keep_ul = g_onvif_runtime.eua_ul;
    LINKED_LIST *keep_list = g_onvif_runtime.msg_list;
    SYS_SEM keep_sem = g_onvif_runtime.msg_mutex;
    memset(&g_onvif_runtime, 0, sizeof(g_onvif_runtime));
    g_onvif_runtime.eua_fl = keep_fl;
    g_onvif_runtime.eua_ul = keep_ul;
    g_onvif_runtime.msg_list = keep_list;
    g_onvif_runtime.msg_mutex = keep_sem;
    // Zero is a valid descriptor, so the cleared value would not mean "no socket".
    g_onvif_runtime.discovery_fd = -1;
    g_netif_idx = 0;

    ONVIF_CFG &c = g_onvif_cfg;
    snprintf(c.EndpointReference, sizeof(c.EndpointReference), "%s", onvif_uuid_create());
    c.server_port = 8081;
    c.simulate_interval = 60;
    c.flags |= ONVIF_FLAG_SIMULATE;
    c.renew_interval = 60;
    c.SystemDateTime.DateTimeType = SetDateTimeType_NTP;
    c.SystemDateTime.DaylightSavings = 0;
    c.SystemDateTime.TimeZoneFlag = 1;
    onvif_get_tz(c.SystemDateTime.TZ, sizeof(c.SystemDateTime.TZ));
    video_defaults(c);
    audio_defaults(c);
    imaging_defaults(c);
    metadata_osd_defaults(c);

    // Placed after the media defaults so that what it sets stands over them, and after the
    // counters are cleared so that records added from here on are numbered from 0.
    onvif_load_cfg();

    network_defaults(c);
    ptz_defaults(c);
    onvif_event_init();
    // Runs once both the profiles and the PTZ configuration exist. All profiles share the one
    // configuration, and its UseCount rises by one for each: two profiles add 2.
    for (onvif_profile *p = c.profiles; p; p = p->next) {
        p->ptz_cfg = c.ptz_cfg;
        if (c.ptz_cfg)
            c.ptz_cfg->UseCount++;
    }
    // 0 and 0xFFFF count as "not set" and give 8081. Only the runtime port is replaced;
    // c.server_port keeps its value.
    g_onvif_runtime.local_port = (c.server_port == 0 || c.server_port == 0xFFFF) ? 8081 : c.server_port;
    const char *ip = c.server_ip[0] ? c.server_ip : onvif_get_local_ip();
    // Both sources are addresses of at most 31 characters.
    snprintf(g_onvif_runtime.local_ip, sizeof(g_onvif_runtime.local_ip), "%.*s", (int)sizeof(g_onvif_runtime.local_ip) - 1, ip);
    capability_defaults(c);
    xaddrs(c, g_onvif_runtime.local_ip, g_onvif_runtime.local_port);
}
