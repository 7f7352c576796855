// Imaging, user, firmware, OSD, metadata and multicast replies.
#include <stdio.h>

#include "onvif/onvif/onvif.h"
#include "onvif/onvif/onvif_devmgmt.h"
#include "onvif/onvif/onvif_enum.h"
#include "onvif/onvif/onvif_imaging.h"
#include "onvif/onvif/onvif_pkt.h"
#include "onvif/onvif/soap_parser.h"

namespace {

// Gives the lower-case words that XML Schema uses for booleans. Any nonzero value counts as true,
// so 2 prints "true" just as 1 does.
const char *tf(int v) { return v ? "true" : "false"; }

// Builds a reply whose body never varies: head, one ready-made element, tail. It takes no request
// data and checks nothing, so a request that should fail has to be turned down before this is
// called.
int fixed(char *p_buf, int mlen, const char *element)
{
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.text(element);
    w.tail();
    return w.finish();
}

// Writes one allowed interval, rounded to one decimal: a Min of 0 and a Max of 100 come out as
// "0.0" and "100.0". The name goes in twice, for the opening and the closing tag, so both must
// stay in the argument list.
void range(onvif_writer &w, const char *name, const onvif_float_range &r)
{
    w.put("<tt:%s><tt:Min>%0.1f</tt:Min><tt:Max>%0.1f</tt:Max></tt:%s>", name, (double)r.Min, (double)r.Max, name);
}

// Writes an OSD colour under the tag the caller picks, so font and background share one layout.
// The caller tests the colour's present field first; this function writes the element
// unconditionally.
void color(onvif_writer &w, const char *tag, const onvif_osd_color &c)
{
    // Transparent is an attribute of the opening tag, so the choice has to be made before any
    // child is written. Without the flag the attribute is left out altogether rather than sent as
    // 0.
    if (c.TransparentFlag)
        w.put("<tt:%s Transparent=\"%d\">", tag, c.Transparent);
    else
        w.put("<tt:%s>", tag);
    w.put("<tt:Color X=\"%0.1f\" Y=\"%0.1f\" Z=\"%0.1f\"></tt:Color></tt:%s>", (double)c.X, (double)c.Y, (double)c.Z,
          tag);
}

// Writes the inside of one OSD without its enclosing element. The list reply and the single reply
// wrap it in differently named elements, and they add the token themselves.
void build_OSD_xml(onvif_writer &w, const onvif_OSDConfiguration &o)
{
    w.put("<tt:VideoSourceConfigurationToken>%s</tt:VideoSourceConfigurationToken><tt:Type>%s</tt:Type>"
          "<tt:Position><tt:Type>%s</tt:Type><tt:Pos x=\"%0.2f\" y=\"%0.2f\"></tt:Pos></tt:Position>",
          o.VideoSourceConfigurationToken, onvif_OSDTypeToString(o.Type), onvif_OSDPosTypeToString(o.PosType),
          (double)o.PosX, (double)o.PosY);
    // Type 1 is an image and ends with its path; type 0 is text and goes on below. Any other type
    // stops after the position, so the reply stays well formed but has no content part.
    if (o.Type == 1) {
        w.put("<tt:Image><tt:ImgPath>%s</tt:ImgPath></tt:Image>", o.ImgPath);
        return;
    }
    if (o.Type != 0)
        return;
    w.put("<tt:TextString><tt:Type>%s</tt:Type>", onvif_OSDTextTypeToString(o.TextType));
    // The text type decides which strings follow: 0 the plain text, 1 the date format, 2 the time
    // format, 3 both formats with the date first. An unlisted value adds no string, yet the font
    // size and colours below are still written.
    switch (o.TextType) {
    case 1: w.put("<tt:DateFormat>%s</tt:DateFormat>", o.DateFormat); break;
    case 2: w.put("<tt:TimeFormat>%s</tt:TimeFormat>", o.TimeFormat); break;
    case 3: w.put("<tt:DateFormat>%s</tt:DateFormat><tt:TimeFormat>%s</tt:TimeFormat>", o.DateFormat, o.TimeFormat); break;
    case 0: w.put("<tt:PlainText>%s</tt:PlainText>", o.PlainText); break;
    default: break;
    }
    if (o.FontSizeFlag)
        w.put("<tt:FontSize>%d</tt:FontSize>", o.FontSize);
    if (o.FontColor.present)
        color(w, "FontColor", o.FontColor);
    if (o.BackgroundColor.present)
        color(w, "BackgroundColor", o.BackgroundColor);
    w.text("</tt:TextString>");
}

// Shared frame for the imaging replies that depend on an existing video source. argv is the source
// token as a C string; an unknown one returns -33 before the writer is created, so nothing has
// been put in the buffer. Otherwise body writes the part between head and tail. It receives only
// the writer, so a body that needs the source itself can't use this helper.
template <typename F> int source_reply(char *p_buf, int mlen, const void *argv, F body)
{
    if (!onvif_find_video_source((const char *)argv))
        return -33;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    body(w);
    w.tail();
    return w.finish();
}

// Writes the whole linked list of metadata configurations inside the given response element. The
// element name comes with its prefix but without angle brackets, because it is used for both tags.
// An empty list gives an empty response element, not an error.
void metadata_list(onvif_writer &w, const char *element)
{
    w.put("<%s>", element);
    for (const onvif_metadata_cfg *c = g_onvif_cfg.metadata_cfg; c; c = c->next) {
        w.put("<trt:Configurations token=\"%s\">", c->token);
        build_MetadataConfiguration_xml(w, c);
        w.text("</trt:Configurations>");
    }
    w.put("</%s>", element);
}

} // namespace

// Defines one public builder per line, with the name pasted in: SetUser becomes
// build_SetUser_rly_xml. The signature matches the hand-written builders, and the request argument
// is left unnamed because it is ignored.
#define FIXED(name, element)                                                                                        \
    int build_##name##_rly_xml(char *p_buf, int mlen, const void *) { return fixed(p_buf, mlen, element); }
FIXED(SetImagingSettings, "<timg:SetImagingSettingsResponse />")
FIXED(Move, "<timg:MoveResponse />")
FIXED(CreateUsers, "<tds:CreateUsersResponse />")
FIXED(DeleteUsers, "<tds:DeleteUsersResponse />")
FIXED(SetUser, "<tds:SetUserResponse />")
FIXED(SetOSD, "<trt:SetOSDResponse />")
FIXED(DeleteOSD, "<trt:DeleteOSDResponse />")
FIXED(StartMulticastStreaming, "<trt:StartMulticastStreamingResponse />")
FIXED(StopMulticastStreaming, "<trt:StopMulticastStreamingResponse />")
FIXED(SetMetadataConfiguration, "<trt:SetMetadataConfigurationResponse />")
FIXED(AddMetadataConfiguration, "<trt:AddMetadataConfigurationResponse />")
FIXED(RemoveMetadataConfiguration, "<trt:RemoveMetadataConfigurationResponse />")
FIXED(GetWsdlUrl, "<tds:GetWsdlUrlResponse><tds:WsdlUrl>http://www.onvif.org/</tds:WsdlUrl></tds:GetWsdlUrlResponse>")
FIXED(GetGuaranteedNumberOfVideoEncoderInstances,
      "<tptz:GetGuaranteedNumberOfVideoEncoderInstancesResponse><trt:TotalNumber>6</trt:TotalNumber><trt:JPEG>1"
      "</trt:JPEG><trt:H264>5</trt:H264><trt:MPEG4>2</trt:MPEG4></tptz:GetGuaranteedNumberOfVideoEncoderInstancesResponse>")
#undef FIXED

int build_GetImagingSettings_rly_xml(char *p_buf, int mlen, const void *argv)
{
    // The token is only checked for existence. The settings writer gets no source, so the token
    // has no influence on which values are sent.
    return source_reply(p_buf, mlen, argv, [](onvif_writer &w) {
        w.text("<timg:GetImagingSettingsResponse><timg:ImagingSettings>");
        build_ImagingSettings_xml(w);
        w.text("</timg:ImagingSettings></timg:GetImagingSettingsResponse>");
    });
}

// Reports which imaging settings can be changed and within what limits. The top-level flags decide
// whether a group appears at all, and each group's own flags then pick its modes and ranges. The
// ONVIF schema defines these children as a sequence, so keep the order of the blocks when adding
// one.
int build_GetOptions_rly_xml(char *p_buf, int mlen, const void *argv)
{
    return source_reply(p_buf, mlen, argv, [](onvif_writer &w) {
        const onvif_ImagingOptions &o = g_onvif_cfg.ImagingOptions;
        w.text("<timg:GetOptionsResponse><timg:ImagingOptions>");
        if (o.flags & IMGOPT_BACKLIGHT) {
            w.text("<tt:BacklightCompensation>");
            // Here bit 2 means OFF and bit 1 means ON, the reverse of the wide dynamic range flags
            // further down. The two blocks can't share a helper without mapping the bits.
            if (o.BacklightFlags & 2)
                w.text("<tt:Mode>OFF</tt:Mode>");
            if (o.BacklightFlags & 1)
                w.text("<tt:Mode>ON</tt:Mode>");
            if (o.BacklightFlags & 4)
                range(w, "Level", o.BacklightCompensationLevel);
            w.text("</tt:BacklightCompensation>");
        }
        if (o.flags & IMGOPT_BRIGHTNESS)
            range(w, "Brightness", o.Brightness);
        if (o.flags & IMGOPT_SATURATION)
            range(w, "ColorSaturation", o.ColorSaturation);
        if (o.flags & IMGOPT_CONTRAST)
            range(w, "Contrast", o.Contrast);
        if (o.flags & IMGOPT_EXPOSURE) {
            w.text("<tt:Exposure>");
            // The position in this table is the bit number in ExposureFlags: bits 0 and 1 are the
            // modes, bits 2 and 3 the priorities. Reordering the entries would change what each
            // flag announces.
            const char *words[] = {"<tt:Mode>AUTO</tt:Mode>", "<tt:Mode>MANUAL</tt:Mode>",
                                   "<tt:Priority>LowNoise</tt:Priority>", "<tt:Priority>FrameRate</tt:Priority>"};
            for (int b = 0; b < 4; b++)
                if (o.ExposureFlags & (1u << b))
                    w.text(words[b]);
            // Continues the same flag word, with entry b belonging to bit b + 4, so the nine
            // ranges use bits 4 to 12. For example, ExposureFlags 0x11 has bits 0 and 4 set and
            // yields mode AUTO plus the MinExposureTime range.
            const struct {
                const char *name;
                const onvif_float_range *r;
            } ranges[] = {{"MinExposureTime", &o.MinExposureTime}, {"MaxExposureTime", &o.MaxExposureTime},
                          {"MinGain", &o.MinGain},                 {"MaxGain", &o.MaxGain},
                          {"MinIris", &o.MinIris},                 {"MaxIris", &o.MaxIris},
                          {"ExposureTime", &o.ExposureTime},       {"Gain", &o.Gain},
                          {"Iris", &o.Iris}};
            for (int b = 0; b < 9; b++)
                if (o.ExposureFlags & (1u << (b + 4)))
                    range(w, ranges[b].name, *ranges[b].r);
            w.text("</tt:Exposure>");
        }
        if (o.flags & IMGOPT_FOCUS) {
            w.text("<tt:Focus>");
            // Modes and ranges are independent bits, so a value of 5 offers AUTO and a
            // DefaultSpeed range but neither MANUAL nor the limits.
            if (o.FocusFlags & 1)
                w.text("<tt:AutoFocusModes>AUTO</tt:AutoFocusModes>");
            if (o.FocusFlags & 2)
                w.text("<tt:AutoFocusModes>MANUAL</tt:AutoFocusModes>");
            if (o.FocusFlags & 4)
                range(w, "DefaultSpeed", o.DefaultSpeed);
            if (o.FocusFlags & 8)
                range(w, "NearLimit", o.NearLimit);
            if (o.FocusFlags & 16)
                range(w, "FarLimit", o.FarLimit);
            w.text("</tt:Focus>");
        }
        // The filter modes have no enclosing element. Each supported mode repeats the same element
        // directly under the options, which is why each has its own top-level flag.
        if (o.flags & IMGOPT_IRCUT_ON)
            w.text("<tt:IrCutFilterModes>ON</tt:IrCutFilterModes>");
        if (o.flags & IMGOPT_IRCUT_OFF)
            w.text("<tt:IrCutFilterModes>OFF</tt:IrCutFilterModes>");
        if (o.flags & IMGOPT_IRCUT_AUTO)
            w.text("<tt:IrCutFilterModes>AUTO</tt:IrCutFilterModes>");
        if (o.flags & IMGOPT_SHARPNESS)
            range(w, "Sharpness", o.Sharpness);
        // A group flag with no inner flags set still produces an empty element, here as in the
        // other groups.
        if (o.flags & IMGOPT_WDR) {
            w.text("<tt:WideDynamicRange>");
            if (o.WdrFlags & 1)
                w.text("<tt:Mode>ON</tt:Mode>");
            if (o.WdrFlags & 2)
                w.text("<tt:Mode>OFF</tt:Mode>");
            if (o.WdrFlags & 4)
                range(w, "Level", o.WideDynamicRangeLevel);
            w.text("</tt:WideDynamicRange>");
        }
        if (o.flags & IMGOPT_WB) {
            w.text("<tt:WhiteBalance>");
            if (o.WbFlags & 1)
                w.text("<tt:Mode>AUTO</tt:Mode>");
            if (o.WbFlags & 2)
                w.text("<tt:Mode>MANUAL</tt:Mode>");
            if (o.WbFlags & 4)
                range(w, "YrGain", o.YrGain);
            if (o.WbFlags & 8)
                range(w, "YbGain", o.YbGain);
            w.text("</tt:WhiteBalance>");
        }
        w.text("</timg:ImagingOptions></timg:GetOptionsResponse>");
    });
}

// The options element is deliberately empty: the source exists, but no kind of focus move is
// offered for it.
int build_GetMoveOptions_rly_xml(char *p_buf, int mlen, const void *argv)
{
    return source_reply(p_buf, mlen, argv, [](onvif_writer &w) {
        w.text("<timg:GetMoveOptionsResponse><timg:MoveOptions></timg:MoveOptions></timg:GetMoveOptionsResponse>");
    });
}

// Doesn't go through source_reply, because it needs the source itself and has a second way to
// fail. Both the lookup and the status query come before the writer, so -33 or -1 is returned
// without a half-written reply.
int build_IMG_GetStatus_rly_xml(char *p_buf, int mlen, const void *argv)
{
    onvif_video_source *src = onvif_find_video_source((const char *)argv);
    if (!src)
        return -33;
    onvif_FocusStatus st;
    if (onvif_get_focus_status(src, &st) != 0)
        return -1;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.text("<timg:GetStatusResponse>");
    // Bit 1 says there is a focus status to report. Without it the client still gets a successful
    // response, only with nothing inside.
    if (st.flags & 1) {
        w.put("<timg:Status><tt:FocusStatus20><tt:Position>%0.1f</tt:Position><tt:MoveStatus>%s</tt:MoveStatus>",
              (double)st.position, onvif_MoveStatusToString(st.move_status));
        // The error text needs both its flag, bit 2, and a non-empty string. With flags 3 and an
        // empty string, position and move status are sent and the error element is left out.
        if ((st.flags & 2) && st.error[0])
            w.put("<tt:Error>%s</tt:Error>", st.error);
        w.text("</tt:FocusStatus20></timg:Status>");
    }
    w.text("</timg:GetStatusResponse>");
    w.tail();
    return w.finish();
}

int build_IMG_Stop_rly_xml(char *, int, const void *argv)
{
    // There is no focus to stop: an existing source answers "not supported".
    return onvif_find_video_source((const char *)argv) ? -36 : -33;
}

// Walks the fixed user table. An empty name marks an unused slot, which is skipped wherever it
// lies, so gaps between users do no harm. Only name and level are sent; passwords must stay out of
// this reply.
int build_GetUsers_rly_xml(char *p_buf, int mlen, const void *)
{
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.text("<tds:GetUsersResponse>");
    for (const onvif_user &u : g_onvif_cfg.users)
        if (u.Username[0])
            w.put("<tds:User><tt:Username>%s</tt:Username><tt:UserLevel>%s</tt:UserLevel></tds:User>", u.Username,
                  onvif_UserLevelToString(u.UserLevel));
    w.text("</tds:GetUsersResponse>");
    w.tail();
    return w.finish();
}

int build_StartFirmwareUpgrade_rly_xml(char *p_buf, int mlen, const void *argv)
{
    // The upload address and both times come from the caller, so there is nothing to answer
    // without them and null returns -1.
    const onvif_UpgradeRly *r = (const onvif_UpgradeRly *)argv;
    if (!r)
        return -1;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    // Both times are whole seconds written as XML durations: a delay of 5 becomes PT5S.
    w.put("<tds:StartFirmwareUpgradeResponse><tds:UploadUri>%s</tds:UploadUri><tds:UploadDelay>PT%dS</tds:UploadDelay>"
          "<tds:ExpectedDownTime>PT%dS</tds:ExpectedDownTime></tds:StartFirmwareUpgradeResponse>",
          r->UploadUri, r->UploadDelay, r->ExpectedDownTime);
    w.tail();
    return w.finish();
}

int build_GetOSDs_rly_xml(char *p_buf, int mlen, const void *argv)
{
    const GetOSDs_REQ *req = (const GetOSDs_REQ *)argv;
    // The configuration token is optional. It is checked only when the request exists, bit 1 of
    // its flags is set and the token isn't empty; in that case an unknown source gives -15. A null
    // request is accepted.
    if (req && (req->flags & 1) && req->ConfigurationToken[0] && !onvif_find_video_source(req->ConfigurationToken))
        return -15;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.text("<trt:GetOSDsResponse>");
    for (const onvif_osd *o = g_onvif_cfg.osds; o; o = o->next) {
        w.put("<trt:OSDs token=\"%s\">", o->cfg.token);
        build_OSD_xml(w, o->cfg);
        w.text("</trt:OSDs>");
    }
    w.text("</trt:GetOSDsResponse>");
    w.tail();
    return w.finish();
}

// argv is the OSD token. The lookup comes first, so an unknown token returns -15 with no reply
// started.
int build_GetOSD_rly_xml(char *p_buf, int mlen, const void *argv)
{
    const onvif_osd *o = onvif_find_osd((const char *)argv);
    if (!o)
        return -15;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.put("<trt:GetOSDResponse><trt:OSD token=\"%s\">", o->cfg.token);
    build_OSD_xml(w, o->cfg);
    w.text("</trt:OSD></trt:GetOSDResponse>");
    w.tail();
    return w.finish();
}

// argv is the token of the newly created OSD, not a request structure. Null is written as an empty
// token, since passing it to %s would be undefined.
int build_CreateOSD_rly_xml(char *p_buf, int mlen, const void *argv)
{
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.put("<trt:CreateOSDResponse><trt:OSDToken>%s</trt:OSDToken></trt:CreateOSDResponse>",
          argv ? (const char *)argv : "");
    w.tail();
    return w.finish();
}

int build_GetOSDOptions_rly_xml(char *p_buf, int mlen, const void *)
{
    const onvif_OSDOptions &o = g_onvif_cfg.OSDConfigurationOptions;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    // The start tag is left open on purpose: the per-kind limits that follow are attributes of
    // this same element, and the tag is closed only after the loop. Nothing else may be written in
    // between.
    w.put("<trt:GetOSDOptionsResponse><trt:OSDOptions><tt:MaximumNumberOfOSDs Total=\"%d\"", o.MaximumNumberOfOSDs);
    const struct {
        int n;
        const char *name;
    } counts[] = {{o.Image, "Image"}, {o.PlainText, "PlainText"}, {o.Date, "Date"}, {o.Time, "Time"},
                  {o.DateAndTime, "DateAndTime"}};
    // A count of zero leaves the attribute out. With 2 for Image and 0 for the rest, only
    // Image="2" follows the total.
    for (const auto &c : counts)
        if (c.n)
            w.put(" %s=\"%d\"", c.name, c.n);
    w.text("></tt:MaximumNumberOfOSDs>");
    // Each table pairs a support flag with its ONVIF word, and the table order is the output
    // order. A new type, position or text kind needs only a new entry.
    const struct {
        int on;
        const char *word;
    } types[] = {{o.TypeText, "Text"}, {o.TypeImage, "Image"}, {o.TypeExtended, "Extended"}},
      positions[] = {{o.PosLowerLeft, "LowerLeft"}, {o.PosLowerRight, "LowerRight"}, {o.PosUpperLeft, "UpperLeft"},
                     {o.PosUpperRight, "UpperRight"}, {o.PosCustom, "Custom"}},
      texts[] = {{o.TextPlain, "Plain"}, {o.TextDate, "Date"}, {o.TextTime, "Time"}, {o.TextDateAndTime, "DateAndTime"}};
    for (const auto &t : types)
        if (t.on)
            w.put("<tt:Type>%s</tt:Type>", t.word);
    for (const auto &p : positions)
        if (p.on)
            w.put("<tt:PositionOption>%s</tt:PositionOption>", p.word);
    w.text("<tt:TextOption>");
    for (const auto &t : texts)
        if (t.on)
            w.put("<tt:Type>%s</tt:Type>", t.word);
    w.put("<tt:FontSizeRange><tt:Min>%d</tt:Min><tt:Max>%d</tt:Max></tt:FontSizeRange>", o.FontSizeRange.Min,
          o.FontSizeRange.Max);
    // The counts come with the lists; only what the lists hold is written.
    for (int i = 0; i < o.DateFormatCount && i < 8; i++)
        w.put("<tt:DateFormat>%s</tt:DateFormat>", o.DateFormat[i]);
    for (int i = 0; i < o.TimeFormatCount && i < 8; i++)
        w.put("<tt:TimeFormat>%s</tt:TimeFormat>", o.TimeFormat[i]);
    w.text("</tt:TextOption>");
    // The image section depends on its own flag, not on the path count, so it can appear without
    // any paths in it.
    if (o.ImageFlag) {
        w.text("<tt:ImageOption>");
        for (int i = 0; i < o.ImagePathCount && i < 8; i++)
            w.put("<tt:ImagePath>%s</tt:ImagePath>", o.ImagePath[i]);
        w.text("</tt:ImageOption>");
    }
    w.text("</trt:OSDOptions></trt:GetOSDOptionsResponse>");
    w.tail();
    return w.finish();
}

int build_GetMetadataConfigurations_rly_xml(char *p_buf, int mlen, const void *)
{
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    metadata_list(w, "trt:GetMetadataConfigurationsResponse");
    w.tail();
    return w.finish();
}

// Differs from the plain list only in the response name and in requiring a known profile, with -13
// otherwise. Every configuration is listed, whichever profile was asked about.
int build_GetCompatibleMetadataConfigurations_rly_xml(char *p_buf, int mlen, const void *argv)
{
    if (!onvif_find_profile((const char *)argv))
        return -13;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    metadata_list(w, "trt:GetCompatibleMetadataConfigurationsResponse");
    w.tail();
    return w.finish();
}

// Looks up one configuration by token and returns -15 if there is none. Its body comes from the
// same builder as the lists, so single and list replies describe a configuration alike.
int build_GetMetadataConfiguration_rly_xml(char *p_buf, int mlen, const void *argv)
{
    const onvif_metadata_cfg *c = onvif_find_metadata_cfg((const char *)argv);
    if (!c)
        return -15;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.put("<trt:GetMetadataConfigurationResponse><trt:Configuration token=\"%s\">", c->token);
    build_MetadataConfiguration_xml(w, c);
    w.text("</trt:Configuration></trt:GetMetadataConfigurationResponse>");
    w.tail();
    return w.finish();
}

int build_GetMetadataConfigurationOptions_rly_xml(char *p_buf, int mlen, const void *argv)
{
    const GetMetadataConfigurationOptions_REQ *req = (const GetMetadataConfigurationOptions_REQ *)argv;
    // Bit 2 of the flags marks the profile token as given. An absent, unflagged or empty token
    // passes, and only a named but unknown profile gives -13. The options themselves come from the
    // global configuration and don't vary by profile.
    if (req && (req->flags & 2) && req->ProfileToken[0] && !onvif_find_profile(req->ProfileToken))
        return -13;
    const onvif_MetadataConfigurationOptions &o = g_onvif_cfg.MetadataConfigurationOptions;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.put("<trt:GetMetadataConfigurationOptionsResponse><trt:Options><tt:PTZStatusFilterOptions>"
          "<tt:PanTiltStatusSupported>%s</tt:PanTiltStatusSupported><tt:ZoomStatusSupported>%s</tt:ZoomStatusSupported>",
          tf(o.PanTiltStatusSupported), tf(o.ZoomStatusSupported));
    // The two status capabilities above are always stated, while the position ones are optional.
    // Their flag says whether the value is known, so a missing element differs from an explicit
    // "false".
    if (o.PanTiltPositionSupportedFlag)
        w.put("<tt:PanTiltPositionSupported>%s</tt:PanTiltPositionSupported>", tf(o.PanTiltPositionSupported));
    if (o.ZoomPositionSupportedFlag)
        w.put("<tt:ZoomPositionSupported>%s</tt:ZoomPositionSupported>", tf(o.ZoomPositionSupported));
    w.text("</tt:PTZStatusFilterOptions></trt:Options></trt:GetMetadataConfigurationOptionsResponse>");
    w.tail();
    return w.finish();
}
