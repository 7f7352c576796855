// What the device offers: the capability tree, the service list and each service's
// capabilities, all from one set of values in the model.
#include <initializer_list>

#include "onvif/onvif/onvif.h"
#include "onvif/onvif/onvif_enum.h"
#include "onvif/onvif/onvif_pkt.h"

namespace {

// Internal to this source through the unnamed namespace, so the event replies can have their own
// function of the same name without a clash at link time. Any nonzero value reads as true.
const char *tf(int v) { return v ? "true" : "false"; }

// One line of a capability table. A row holds a copy of the flag, taken when the table is built
// inside the function, so the tables must stay local: a static one would keep the values of the
// first call.
struct flag_row {
    // Goes out as an element name or an attribute name, so it must be a legal XML name. It passes
    // through the escaping %s, which leaves names such as X.509Token as they are.
    const char *name;
    int value;
};

// Child elements <tt:name>true|false</tt:name> in row order.
template <size_t N> void elements(onvif_writer &w, const flag_row (&rows)[N])
{
    // N comes from the array itself, so adding a row needs no count to be updated. The name is
    // passed twice, for the opening and the closing tag: {"DynDNS", 0} becomes a DynDNS element
    // holding false.
    for (const flag_row &r : rows)
        w.put("<tt:%s>%s</tt:%s>", r.name, tf(r.value), r.name);
}

// The same tables written as attributes. Each one starts with a space, so the caller must have
// left a start tag open, without its closing bracket, and must close it afterwards. {"IPFilter",
// 1} appends a space and then IPFilter="true".
template <size_t N> void attributes(onvif_writer &w, const flag_row (&rows)[N])
{
    for (const flag_row &r : rows)
        w.put(" %s=\"%s\"", r.name, tf(r.value));
}

// The element form of the device capabilities, as used in the GetCapabilities tree.
// DeviceServiceCapabilities below reports the same model fields as attributes, so a new flag
// usually needs a place in both.
void build_DeviceCapabilities_xml(onvif_writer &w)
{
    const ONVIF_CFG &c = g_onvif_cfg;
    const onvif_DevicesCapabilities &d = c.DevCapabilities;
    w.put("<tt:Device><tt:XAddr>%s</tt:XAddr><tt:Network>", c.device_xaddr);
    const flag_row net[] = {{"IPFilter", d.IPFilter}, {"ZeroConfiguration", d.ZeroConfiguration},
                            {"IPVersion6", d.IPVersion6}, {"DynDNS", d.DynDNS}};
    elements(w, net);
    // Dot11Configuration is kept out of the table above because it sits one level deeper, inside
    // an Extension, and that Extension has to come after the plain network flags.
    w.put("<tt:Extension><tt:Dot11Configuration>%s</tt:Dot11Configuration></tt:Extension></tt:Network>",
          tf(d.Dot11Configuration));
    w.text("<tt:System>");
    const flag_row sys[] = {{"DiscoveryResolve", d.DiscoveryResolve}, {"DiscoveryBye", d.DiscoveryBye},
                            {"RemoteDiscovery", d.RemoteDiscovery},   {"SystemBackup", d.SystemBackup},
                            {"SystemLogging", d.SystemLogging},       {"FirmwareUpgrade", d.FirmwareUpgrade}};
    elements(w, sys);
    // Repeats the SupportedVersions element from newest to oldest, with the major number fixed in
    // the markup: 2.42, 2.20, 2.10 and 2.0. The minor is a plain integer, so the last one prints
    // as 0, not 00.
    for (int minor : {42, 20, 10, 0})
        w.put("<tt:SupportedVersions><tt:Major>2</tt:Major><tt:Minor>%d</tt:Minor></tt:SupportedVersions>", minor);
    w.text("<tt:Extension>");
    // These four flags belong inside the System extension, so they need their own table after the
    // version list and cannot be merged into sys.
    const flag_row sysx[] = {{"HttpFirmwareUpgrade", d.HttpFirmwareUpgrade},
                             {"HttpSystemBackup", d.HttpSystemBackup},
                             {"HttpSystemLogging", d.HttpSystemLogging},
                             {"HttpSupportInformation", d.HttpSupportInformation}};
    elements(w, sysx);
    w.text("</tt:Extension></tt:System>");
    // Constant: this tree reports no input connectors and no relay outputs, whatever the model
    // holds.
    w.text("<tt:IO><tt:InputConnectors>0</tt:InputConnectors><tt:RelayOutputs>0</tt:RelayOutputs></tt:IO>");
    w.text("<tt:Security>");
    const flag_row sec[] = {{"TLS1.1", d.TLS11},
                            {"TLS1.2", d.TLS12},
                            {"OnboardKeyGeneration", d.OnboardKeyGeneration},
                            {"AccessPolicyConfig", d.AccessPolicyConfig},
                            {"X.509Token", d.X509Token},
                            {"SAMLToken", d.SAMLToken},
                            {"KerberosToken", d.KerberosToken},
                            {"RELToken", d.RELToken}};
    elements(w, sec);
    // TLS1.0 is missing from the table above because it opens the extension here, with Dot1X and
    // the remaining entries nested in a second extension. SupportedEAPMethod is a number and goes
    // out with %d, so it could not be a flag row anyway.
    w.put("<tt:Extension><tt:TLS1.0>%s</tt:TLS1.0><tt:Extension><tt:Dot1X>%s</tt:Dot1X>"
          "<tt:SupportedEAPMethod>%d</tt:SupportedEAPMethod><tt:RemoteUserHandling>%s</tt:RemoteUserHandling>"
          "</tt:Extension></tt:Extension></tt:Security></tt:Device>",
          tf(d.TLS10), tf(d.Dot1X), d.SupportedEAPMethods, tf(d.RemoteUserHandling));
}

void build_EventsCapabilities_xml(onvif_writer &w)
{
    // Only the three support flags appear in this form. The limits on producers and pull points,
    // and the storage flag, are reported by the attribute form further down.
    const onvif_EventCapabilities &e = g_onvif_cfg.EventCapabilities;
    w.put("<tt:Events><tt:XAddr>%s</tt:XAddr><tt:WSSubscriptionPolicySupport>%s</tt:WSSubscriptionPolicySupport>"
          "<tt:WSPullPointSupport>%s</tt:WSPullPointSupport><tt:WSPausableSubscriptionManagerInterfaceSupport>%s"
          "</tt:WSPausableSubscriptionManagerInterfaceSupport></tt:Events>",
          g_onvif_cfg.event_xaddr, tf(e.WSSubscriptionPolicySupport), tf(e.WSPullPointSupport),
          tf(e.WSPausableSubscriptionManagerInterfaceSupport));
}

void build_ImagingCapabilities_xml(onvif_writer &w)
{
    w.put("<tt:Imaging><tt:XAddr>%s</tt:XAddr></tt:Imaging>", g_onvif_cfg.image_xaddr);
}

void build_MediaCapabilities_xml(onvif_writer &w)
{
    // The profile limit is wrapped in an extension of its own, after the streaming flags. The same
    // field feeds MediaServiceCapabilities, which keeps the two answers in agreement.
    const onvif_MediaCapabilities &m = g_onvif_cfg.MediaCapabilities;
    w.put("<tt:Media><tt:XAddr>%s</tt:XAddr><tt:StreamingCapabilities><tt:RTPMulticast>%s</tt:RTPMulticast>"
          "<tt:RTP_TCP>%s</tt:RTP_TCP><tt:RTP_RTSP_TCP>%s</tt:RTP_RTSP_TCP></tt:StreamingCapabilities>"
          "<tt:Extension><tt:ProfileCapabilities><tt:MaximumNumberOfProfiles>%d</tt:MaximumNumberOfProfiles>"
          "</tt:ProfileCapabilities></tt:Extension></tt:Media>",
          g_onvif_cfg.media_xaddr, tf(m.RTPMulticast), tf(m.RTP_TCP), tf(m.RTP_RTSP_TCP), m.MaximumNumberOfProfiles);
}

void build_PTZCapabilities_xml(onvif_writer &w)
{
    w.put("<tt:PTZ><tt:XAddr>%s</tt:XAddr></tt:PTZ>", g_onvif_cfg.ptz_xaddr);
}

void build_DeviceServiceCapabilities_xml(onvif_writer &w)
{
    const onvif_DevicesCapabilities &d = g_onvif_cfg.DevCapabilities;
    // The start tag is deliberately left without its closing bracket, because attributes() appends
    // to it. The put() after the table adds the numeric attributes and only then closes the tag;
    // text written in between would break the document.
    w.text("<tds:Capabilities><tds:Network");
    const flag_row net1[] = {{"IPFilter", d.IPFilter}, {"ZeroConfiguration", d.ZeroConfiguration},
                             {"IPVersion6", d.IPVersion6}, {"DynDNS", d.DynDNS},
                             {"Dot11Configuration", d.Dot11Configuration}};
    attributes(w, net1);
    // Dot1XConfigurations and NTP are counts and use %d, while their neighbours are flags. Running
    // a count through tf() would turn 3 into true.
    w.put(" Dot1XConfigurations=\"%d\" HostnameFromDHCP=\"%s\" NTP=\"%d\" DHCPv6=\"%s\"></tds:Network>",
          d.Dot1XConfigurations, tf(d.HostnameFromDHCP), d.NTP, tf(d.DHCPv6));
    w.text("<tds:Security");
    const flag_row sec[] = {{"TLS1.0", d.TLS10},
                            {"TLS1.1", d.TLS11},
                            {"TLS1.2", d.TLS12},
                            {"OnboardKeyGeneration", d.OnboardKeyGeneration},
                            {"AccessPolicyConfig", d.AccessPolicyConfig},
                            {"DefaultAccessPolicy", d.DefaultAccessPolicy},
                            {"Dot1X", d.Dot1X},
                            {"RemoteUserHandling", d.RemoteUserHandling},
                            {"X.509Token", d.X509Token},
                            {"SAMLToken", d.SAMLToken},
                            {"KerberosToken", d.KerberosToken},
                            {"UsernameToken", d.UsernameToken},
                            {"HttpDigest", d.HttpDigest},
                            {"RELToken", d.RELToken}};
    attributes(w, sec);
    // Ends the Security start tag opened before the table. The attribute is called
    // SupportedEAPMethods here, while the element form uses the singular; both print the same
    // field.
    w.put(" SupportedEAPMethods=\"%d\" MaxUsers=\"%d\"></tds:Security>", d.SupportedEAPMethods, d.MaxUsers);
    w.text("<tds:System");
    const flag_row sys[] = {{"DiscoveryResolve", d.DiscoveryResolve},
                            {"DiscoveryBye", d.DiscoveryBye},
                            {"RemoteDiscovery", d.RemoteDiscovery},
                            {"SystemBackup", d.SystemBackup},
                            {"SystemLogging", d.SystemLogging},
                            {"FirmwareUpgrade", d.FirmwareUpgrade},
                            {"HttpFirmwareUpgrade", d.HttpFirmwareUpgrade},
                            {"HttpSystemBackup", d.HttpSystemBackup},
                            {"HttpSystemLogging", d.HttpSystemLogging},
                            {"HttpSupportInformation", d.HttpSupportInformation}};
    attributes(w, sys);
    // The leading bracket finishes the System start tag left open above. This element has no
    // numeric attributes, so plain text is enough to close it.
    w.text("></tds:System></tds:Capabilities>");
}

void build_MediaServiceCapabilities_xml(onvif_writer &w)
{
    const onvif_MediaCapabilities &m = g_onvif_cfg.MediaCapabilities;
    w.put("<trt:Capabilities SnapshotUri=\"%s\" Rotation=\"%s\" VideoSourceMode=\"%s\" OSD=\"%s\">", tf(m.SnapshotUri),
          tf(m.Rotation), tf(m.VideoSourceMode), tf(m.OSD));
    // Child elements can only start once the Capabilities start tag is complete, which is why the
    // four service-wide flags are written first, in a call of their own.
    w.put("<trt:ProfileCapabilities MaximumNumberOfProfiles=\"%d\" />", m.MaximumNumberOfProfiles);
    w.put("<trt:StreamingCapabilities RTPMulticast=\"%s\" RTP_TCP=\"%s\" RTP_RTSP_TCP=\"%s\" NonAggregateControl=\"%s\" "
          "NoRTSPStreaming=\"%s\" />",
          tf(m.RTPMulticast), tf(m.RTP_TCP), tf(m.RTP_RTSP_TCP), tf(m.NonAggregateControl), tf(m.NoRTSPStreaming));
    w.text("</trt:Capabilities>");
}

void build_EventServiceCapabilities_xml(onvif_writer &w)
{
    // Mixes flags and limits in a single format string, so the arguments have to keep the order of
    // the placeholders: three flags, two integers, then the storage flag.
    const onvif_EventCapabilities &e = g_onvif_cfg.EventCapabilities;
    w.put("<tev:Capabilities WSSubscriptionPolicySupport=\"%s\" WSPullPointSupport=\"%s\" "
          "WSPausableSubscriptionManagerInterfaceSupport=\"%s\" MaxNotificationProducers=\"%d\" MaxPullPoints=\"%d\" "
          "PersistentNotificationStorage=\"%s\"></tev:Capabilities>",
          tf(e.WSSubscriptionPolicySupport), tf(e.WSPullPointSupport),
          tf(e.WSPausableSubscriptionManagerInterfaceSupport), e.MaxNotificationProducers, e.MaxPullPoints,
          tf(e.PersistentNotificationStorage));
}

void build_PTZServiceCapabilities_xml(onvif_writer &w)
{
    const onvif_PTZCapabilities &p = g_onvif_cfg.PTZCapabilities;
    w.put("<tptz:Capabilities EFlip=\"%s\" Reverse=\"%s\" GetCompatibleConfigurations=\"%s\" />", tf(p.EFlip),
          tf(p.Reverse), tf(p.GetCompatibleConfigurations));
}

void build_ImagingServiceCapabilities_xml(onvif_writer &w)
{
    w.put("<timg:Capabilities ImageStabilization=\"%s\" />", tf(g_onvif_cfg.ImagingCapabilities.ImageStabilization));
}

void build_Version_xml(onvif_writer &w, int major, int minor)
{
    w.put("<tds:Version><tt:Major>%d</tt:Major><tt:Minor>%d</tt:Minor></tds:Version>", major, minor);
}

} // namespace

// argv may be null, which means the same as asking for all categories; otherwise it must point to
// an int. A value outside the cases is not an error here: the reply is then a well-formed document
// with an empty Capabilities element.
int build_GetCapabilities_rly_xml(char *p_buf, int mlen, const void *argv)
{
    int category = argv ? *(const int *)argv : CapabilityCategory_All;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.text("<tds:GetCapabilitiesResponse><tds:Capabilities>");
    switch (category) {
    // The blocks follow the order of the standard's Capabilities type: device, events, imaging,
    // media, PTZ, extension. The closing Extension is written only for the full tree, not for a
    // single category.
    case CapabilityCategory_All:
        build_DeviceCapabilities_xml(w);
        build_EventsCapabilities_xml(w);
        build_ImagingCapabilities_xml(w);
        build_MediaCapabilities_xml(w);
        build_PTZCapabilities_xml(w);
        w.text("<tt:Extension></tt:Extension>");
        break;
    case CapabilityCategory_Device: build_DeviceCapabilities_xml(w); break;
    case CapabilityCategory_Events: build_EventsCapabilities_xml(w); break;
    case CapabilityCategory_Imaging: build_ImagingCapabilities_xml(w); break;
    case CapabilityCategory_Media: build_MediaCapabilities_xml(w); break;
    case CapabilityCategory_PTZ: build_PTZCapabilities_xml(w); break;
    default: break;
    }
    w.text("</tds:Capabilities></tds:GetCapabilitiesResponse>");
    w.tail();
    return w.finish();
}

int build_GetServices_rly_xml(char *p_buf, int mlen, const void *argv)
{
    bool with_caps = argv != nullptr;
    ONVIF_CFG &c = g_onvif_cfg;
    // Runs parallel to rows below and is read with the same index, so the two must keep the same
    // order: device, media, events, PTZ, imaging. Adding a service means adding an entry at the
    // same position in both.
    const char *xaddrs[] = {c.device_xaddr, c.media_xaddr, c.event_xaddr, c.ptz_xaddr, c.image_xaddr};
    struct row {
        const char *ns;
        // The device service is fixed at 1 and therefore listed in each reply; the other rows copy
        // their support flag from the model.
        int present;
        // Every row needs a writer here, since it is called without a null check once capabilities
        // were asked for.
        void (*caps)(onvif_writer &);
    } rows[] = {
        {"http://www.onvif.org/ver10/device/wsdl", 1, build_DeviceServiceCapabilities_xml},
        {"http://www.onvif.org/ver10/media/wsdl", c.MediaCapabilities.support, build_MediaServiceCapabilities_xml},
        {"http://www.onvif.org/ver10/events/wsdl", c.EventCapabilities.support, build_EventServiceCapabilities_xml},
        {"http://www.onvif.org/ver20/ptz/wsdl", c.PTZCapabilities.support, build_PTZServiceCapabilities_xml},
        {"http://www.onvif.org/ver20/imaging/wsdl", c.ImagingCapabilities.support, build_ImagingServiceCapabilities_xml},
    };
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.text("<tds:GetServicesResponse>");
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
        // Skipping keeps the index in step with xaddrs. With PTZ unsupported, index 3 is passed
        // over and imaging, at index 4, still finds its own address.
        if (!rows[i].present)
            continue;
        w.put("<tds:Service><tds:Namespace>%s</tds:Namespace><tds:XAddr>%s</tds:XAddr>", rows[i].ns, xaddrs[i]);
        // Capabilities sit between the address and the version, as the service type in the
        // standard orders them, so this block cannot be moved below the version.
        if (with_caps) {
            w.text("<tds:Capabilities>");
            rows[i].caps(w);
            w.text("</tds:Capabilities>");
        }
        // The same version, 2.42, is given for each listed service; it matches the newest entry in
        // the device tree's version list.
        build_Version_xml(w, 2, 42);
        w.text("</tds:Service>");
    }
    w.text("</tds:GetServicesResponse>");
    w.tail();
    return w.finish();
}

int build_GetServiceCapabilities_rly_xml(char *p_buf, int mlen, const void *argv)
{
    // Null falls back to the device service, unlike GetCapabilities, where null means all
    // categories.
    int category = argv ? *(const int *)argv : CapabilityCategory_Device;
    struct row {
        int category;
        // Stored with its prefix, because the opening and closing tags are both built from this
        // one string. The prefixes have to be declared by the envelope that head() writes.
        const char *element;
        void (*caps)(onvif_writer &);
    } rows[] = {
        {CapabilityCategory_Device, "tds:GetServiceCapabilitiesResponse", build_DeviceServiceCapabilities_xml},
        {CapabilityCategory_Events, "tev:GetServiceCapabilitiesResponse", build_EventServiceCapabilities_xml},
        {CapabilityCategory_Imaging, "timg:GetServiceCapabilitiesResponse", build_ImagingServiceCapabilities_xml},
        {CapabilityCategory_Media, "trt:GetServiceCapabilitiesResponse", build_MediaServiceCapabilities_xml},
        {CapabilityCategory_PTZ, "tptz:GetServiceCapabilitiesResponse", build_PTZServiceCapabilities_xml},
    };
    onvif_writer w(p_buf, mlen);
    // The action must be settled before the body starts, as it belongs to the header. Of the five
    // services only events gets one here; the others pass null.
    w.head(category == CapabilityCategory_Events
               ? "http://www.onvif.org/ver10/events/wsdl/EventPortType/GetServiceCapabilitiesResponse"
               : nullptr);
    // At most one row matches. A category without a row is not reported as an error: the reply is
    // then an envelope with nothing in its body.
    for (const row &r : rows) {
        if (r.category != category)
            continue;
        w.put("<%s>", r.element);
        r.caps(w);
        w.put("</%s>", r.element);
    }
    w.tail();
    return w.finish();
}
